// The adjusted-profile builder: what the adjusted profile does to colours (compared with the base profile
// and with closed forms), which cached link each edit rebuilds, the .cube link's key, the matrix-shaper
// mode's joined curves and its refusal of table-only bases, and the settings that shape the table.
// Every window gets its own INI settings file and an in-memory display controller; the editors are driven
// through their public API and the builder is called directly through the probe below.
#include "Tessarine.h"

#include "ChannelModifier.h"
#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "ProfileReferences.h"
#include "SettingsKeys.h"
#include "ViewingConditionsEntry.h"
#include "krocam16.h"
#include "qt_app.h"
#include "window_fixture.h"

#include "kro_core.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILDER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BUILDER_TEST_ASAN 1
#endif
#ifndef BUILDER_TEST_ASAN
#include <malloc.h>
#endif

// The builder's private side, as the tests reach it.
struct TessarineBuildProbe {
    static bool Regenerate(Tessarine& w) { return w.regenerateProfile(); }
    static kroHPROFILE Adjusted(const Tessarine& w) { return w.adjustedProfile_; }
    static kroHPROFILE Base(const Tessarine& w) { return w.baseProfile_; }
    // Takes the profile as the window's base profile.
    static void SetBase(Tessarine& w, kroHPROFILE profile)
    {
        Tessarine::closeProfile(w.baseProfile_);
        w.baseProfile_ = profile;
    }
    static void SetCubePath(Tessarine& w, const QString& path) { w.cubePath_ = path; }
    static QString CubeSignature(const Tessarine& w) { return w.cube_file_signature(); }
    static kroHPROFILE CubeLink(Tessarine& w) { return w.get_cube_file_devicelink(); }
    static kroHPROFILE Cam16Link(Tessarine& w) { return w.get_viewing_conditions_devicelink(); }
    static std::array<int, 3> Builds() { return Tessarine::linkBuildCounts(); }
};

namespace {

using Probe = TessarineBuildProbe;

struct CurveDeleter {
    void operator()(kroToneCurve* c) const { kroFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<kroToneCurve, CurveDeleter>;
struct ProfileDeleter {
    void operator()(void* p) const { kroCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;
struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

using Rgb = std::array<double, 3>;

// The version 4 perceptual reference black and the D50 white of the black-point step.
constexpr double kBlack[3] = {0.00336, 0.0034731, 0.00287};
constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

const QString kDataDir = QStringLiteral(KRO_TEST_DATA_DIR);

// PCS Lab to a profile's RGB, through its PCS-to-device direction (perceptual).
class LabToRgb {
public:
    explicit LabToRgb(kroHPROFILE profile)
        : lab_(kroCreateLab4Profile(nullptr)),
          xf_(kroCreateTransform(lab_.get(), KRO_FORMAT_LAB_DBL, profile, KRO_FORMAT_RGB_DBL, 0, kroFlagNoCache))
    {
    }
    bool ok() const { return xf_ != nullptr; }
    Rgb operator()(const kroLab& lab) const
    {
        Rgb out{};
        kroDoTransform(xf_.get(), &lab, out.data(), 1);
        return out;
    }

private:
    ProfilePtr lab_;
    TransformPtr xf_;
};

// A profile's RGB to PCS Lab, through its device-to-PCS direction.
class RgbToLab {
public:
    explicit RgbToLab(kroHPROFILE profile)
        : lab_(kroCreateLab4Profile(nullptr)),
          xf_(kroCreateTransform(profile, KRO_FORMAT_RGB_DBL, lab_.get(), KRO_FORMAT_LAB_DBL, 0, kroFlagNoCache))
    {
    }
    bool ok() const { return xf_ != nullptr; }
    kroLab operator()(const Rgb& rgb) const
    {
        kroLab out{};
        kroDoTransform(xf_.get(), rgb.data(), &out, 1);
        return out;
    }

private:
    ProfilePtr lab_;
    TransformPtr xf_;
};

double MaxDiff(const Rgb& a, const Rgb& b)
{
    return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

// The black-point step in closed form: XYZ to W (XYZ - b) / (W - b), per component, on Lab.
kroLab ScaleBlack(const kroLab& lab)
{
    kroXYZ xyz;
    kroLab2XYZ(nullptr, &xyz, &lab);
    double v[3] = {xyz.X, xyz.Y, xyz.Z};
    for (int i = 0; i < 3; ++i) v[i] = kD50[i] * (v[i] - kBlack[i]) / (kD50[i] - kBlack[i]);
    const kroXYZ scaled = {v[0], v[1], v[2]};
    kroLab out;
    kroXYZ2Lab(nullptr, &out, &scaled);
    return out;
}

// The sRGB decoding (IEC 61966-2-1).
double SrgbDecode(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The number of grid points per axis of the CLUT in the profile's B2A0.
int B2A0GridPoints(kroHPROFILE profile)
{
    const auto* lut = static_cast<const kroPipeline*>(kroReadTag(profile, kroTagBToA0));
    if (lut == nullptr) return 0;
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != nullptr; s = kroStageNext(s)) {
        if (kroStageType(s) != kroStageTypeCLut) continue;
        const auto* data = static_cast<const _kroStageCLutData*>(kroStageData(s));
        return static_cast<int>(std::lround(std::cbrt(data->nEntries / 3.0)));
    }
    return 0;
}

class BuilderTest : public WindowFixture {
protected:
    static ChannelModifier* Editor(Tessarine& w, const char* name)
    {
        auto* editor = w.findChild<ChannelModifier*>(QString::fromLatin1(name));
        EXPECT_NE(editor, nullptr) << "no editor " << name;
        return editor;
    }

    static void SetGamma(ChannelModifier* editor, double gamma)
    {
        editor->setCurrentFunction(ChannelModifier::Gamma);
        editor->setValue(gamma);
        editor->setOffset(0.0);
    }

    // Lets the editors report their edits (and any rebuild they ask for) run, then rebuilds.
    static bool Settle(Tessarine& w)
    {
        Spin(80);
        return Probe::Regenerate(w);
    }

    // A copy of a fixture file at a path under the scratch folder.
    QString CopyFixture(const QString& fixture, const QString& relative)
    {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(kDataDir + QLatin1Char('/') + fixture, path)) << relative.toStdString();
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

};

using Delta = std::array<int, 3>;
Delta operator-(const Delta& a, const Delta& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// In-gamut PCS colours: the base's own RGB grid carried to Lab.
std::vector<std::pair<Rgb, kroLab>> GamutGrid(kroHPROFILE base, double lo, double hi, int steps)
{
    RgbToLab toLab(base);
    std::vector<std::pair<Rgb, kroLab>> grid;
    if (!toLab.ok()) return grid;
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b) {
                const double k = (hi - lo) / (steps - 1);
                const Rgb rgb = {lo + r * k, lo + g * k, lo + b * k};
                grid.emplace_back(rgb, toLab(rgb));
            }
    return grid;
}

TEST_F(BuilderTest, PreserveEverywhereReproducesTheBaseUpToTheBlackPointStep)
{
    struct Case {
        int version;
        int grid;
        double greys;   // largest RGB difference on the grey axis, from the expected RGB
        double colours; // and over every mid-tone colour
    };
    // The expected RGB is the base's own, after the black-point step (in closed form) for version 4
    // output. Greys go through exactly (what is left is the 33-point CAM16 table); colours are limited
    // by the written table: linear interpolation of Lab to gamma-encoded RGB between nodes 11.6 a*, b*
    // units apart at 23 points (about 0.036 in RGB at saturated mid-tones), 4.0 apart at 64.
    const Case cases[] = {{0, 23, 0.001, 0.045}, {1, 23, 0.001, 0.045}, {0, 64, 0.001, 0.005}, {1, 64, 0.001, 0.005}};
    for (const Case& c : cases) {
        settings_->setValue(SettingsKeys::IccVersion, c.version);
        settings_->setValue(SettingsKeys::GridLstar, c.grid);
        auto window = MakeWindow();
        ASSERT_TRUE(Probe::Regenerate(*window)) << "version setting " << c.version;
        kroHPROFILE base = Probe::Base(*window);
        LabToRgb throughBase(base), throughAdjusted(Probe::Adjusted(*window));
        ASSERT_TRUE(throughBase.ok() && throughAdjusted.ok());
        double greys = 0, colours = 0, greysFromBase = 0;
        for (const auto& [rgb, lab] : GamutGrid(base, 0.25, 0.75, 11)) {
            const Rgb adjusted = throughAdjusted(lab);
            const Rgb expected = c.version <= 0 ? throughBase(ScaleBlack(lab)) : rgb;
            const double d = MaxDiff(adjusted, expected);
            colours = std::max(colours, d);
            if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) {
                greys = std::max(greys, d);
                greysFromBase = std::max(greysFromBase, MaxDiff(adjusted, rgb));
            }
        }
        std::printf("version setting %d, %d points: mid-tone greys %.5f (from the base itself %.5f), colours %.5f\n",
                    c.version, c.grid, greys, greysFromBase, colours);
        EXPECT_LT(greys, c.greys) << "version setting " << c.version << ", " << c.grid << " points";
        EXPECT_LT(colours, c.colours) << "version setting " << c.version << ", " << c.grid << " points";
        // Version 4's black-point step darkens mid-greys visibly; version 2 leaves them.
        if (c.version <= 0)
            EXPECT_GT(greysFromBase, 0.004);
        else
            EXPECT_LT(greysFromBase, 0.001);
    }
}

TEST_F(BuilderTest, GammaTwoOnTheSingleCurveSquaresTheBaseRgb)
{
    auto window = MakeWindow();
    ASSERT_TRUE(window->findChild<QCheckBox*>(QStringLiteral("singleCurve"))->isChecked());
    ASSERT_TRUE(Probe::Regenerate(*window));
    LabToRgb plain(Probe::Adjusted(*window));
    ASSERT_TRUE(plain.ok());
    SetGamma(Editor(*window, "chan_1"), 2.0);
    ASSERT_TRUE(Settle(*window));
    LabToRgb squared(Probe::Adjusted(*window));
    ASSERT_TRUE(squared.ok());
    double worst = 0;
    for (double L : {30.0, 40.0, 50.0, 60.0, 70.0}) {
        const Rgb before = plain({L, 0, 0});
        const Rgb after = squared({L, 0, 0});
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::fabs(after[i] - before[i] * before[i]));
    }
    std::printf("gamma 2.0: greys differ from the squared RGB by %.5f\n", worst);
    EXPECT_LT(worst, 0.003);
    // Mid-grey darkens as x^2 says: about 0.47 becomes about 0.22.
    const Rgb mid = squared({50, 0, 0});
    EXPECT_NEAR(mid[1], plain({50, 0, 0})[1] * plain({50, 0, 0})[1], 0.003);
    EXPECT_LT(mid[1], 0.3);
}

TEST_F(BuilderTest, EachEditRebuildsOnlyItsOwnLink)
{
    settings_->setValue(SettingsKeys::IccVersion, 1); // no black-point step: L* reads back directly
    auto window = MakeWindow();
    ASSERT_TRUE(Probe::Regenerate(*window));
    kroHPROFILE base = Probe::Base(*window);
    RgbToLab backToLab(base);
    ASSERT_TRUE(backToLab.ok());

    // A rebuild with nothing changed builds nothing.
    Delta before = Probe::Builds();
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 0}));

    // A CAM16 lightness curve: J' = 100 (J / 100)^0.8 lightens mid-grey.
    const double g = 0.8;
    before = Probe::Builds();
    SetGamma(Editor(*window, "corr_1"), g);
    ASSERT_TRUE(Settle(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 1, 0})) << "a CAM16 edit rebuilds the CAM16 link only";

    // The expected lightness, from the CAM16 model under the ICC standard conditions directly.
    const ViewingConditionsEntry& icc = ViewingConditionsEntry::builtins()[0];
    const kroCAM16Conditions vc = icc.conditions();
    std::unique_ptr<kroCAM16Model, void (*)(kroCAM16Model*)> model(kroCIECAM16Init(nullptr, &vc), kroCIECAM16Done);
    ASSERT_NE(model, nullptr);
    LabToRgb adjusted(Probe::Adjusted(*window));
    ASSERT_TRUE(adjusted.ok());
    for (double L : {30.0, 50.0, 70.0}) {
        kroXYZ xyz;
        const kroLab grey = {L, 0, 0};
        kroLab2XYZ(nullptr, &xyz, &grey);
        const kroXYZ scaled = {xyz.X * 100, xyz.Y * 100, xyz.Z * 100};
        kroCAM16Correlates jch;
        ASSERT_TRUE(kroCIECAM16Forward(model.get(), &scaled, &jch));
        jch.J = 100 * std::pow(jch.J / 100, g);
        kroXYZ out;
        ASSERT_TRUE(kroCIECAM16Reverse(model.get(), 0, &jch, &out));
        const kroXYZ unit = {out.X / 100, out.Y / 100, out.Z / 100};
        kroLab expected;
        kroXYZ2Lab(nullptr, &expected, &unit);
        const kroLab got = backToLab(adjusted(grey));
        std::printf("J^%.1f: L* %.0f becomes %.3f, the model says %.3f\n", g, L, got.L, expected.L);
        EXPECT_GT(got.L, L + 2) << "L* " << L;
        EXPECT_NEAR(got.L, expected.L, 0.5) << "L* " << L;
    }

    // An RGB edit rebuilds the curves link only; a second RGB edit once more.
    before = Probe::Builds();
    SetGamma(Editor(*window, "chan_1"), 1.4);
    ASSERT_TRUE(Settle(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{1, 0, 0})) << "an RGB edit rebuilds the curves link only";
    // Switching to three curves with the same first row changes the curves key alone.
    before = Probe::Builds();
    window->findChild<QCheckBox*>(QStringLiteral("singleCurve"))->setChecked(false);
    ASSERT_TRUE(Settle(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{1, 0, 0}));
}

TEST_F(BuilderTest, CubeLinkIsKeyedOnTheWholePathTheSizeAndTheMillisecond)
{
    auto window = MakeWindow();
    const QString first = CopyFixture(QStringLiteral("cube/link-srgb-to-p3d65.cube"), QStringLiteral("a/look.cube"));
    const QString second = CopyFixture(QStringLiteral("cube/hand-shaper-1d-16.cube"), QStringLiteral("b/look.cube"));
    // Both files carry the same name and the same modification time, to the second and beyond.
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000000);
    for (const QString& path : {first, second}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    ASSERT_TRUE(Probe::Regenerate(*window)); // the other links, as this window's editors want them
    Probe::SetCubePath(*window, first);
    Delta before = Probe::Builds();
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 1}));
    LabToRgb throughFirst(Probe::Adjusted(*window));
    // The same unchanged file again: nothing is rebuilt.
    before = Probe::Builds();
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 0}));

    // Touching the file a millisecond later rebuilds the link.
    {
        QFile f(first);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp.addMSecs(1), QFileDevice::FileModificationTime));
    }
    before = Probe::Builds();
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 1})) << "a new modification time is a new link";

    // The table of the same name in another folder is a link of its own, and looks different.
    Probe::SetCubePath(*window, second);
    EXPECT_NE(Probe::CubeSignature(*window), QString());
    before = Probe::Builds();
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 1})) << "another folder's look.cube reused the first link";
    LabToRgb throughSecond(Probe::Adjusted(*window));
    ASSERT_TRUE(throughFirst.ok() && throughSecond.ok());
    EXPECT_GT(MaxDiff(throughFirst({60, 40, -30}), throughSecond({60, 40, -30})), 0.01);

    // A path through a symbolic link is the same file, and the same link.
    const QString alias = dir_.filePath(QStringLiteral("alias.cube"));
    ASSERT_TRUE(QFile::link(second, alias));
    Probe::SetCubePath(*window, alias);
    before = Probe::Builds();
    ASSERT_TRUE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 0}));

    // A deleted file: no key, no link, no profile.
    ASSERT_TRUE(QFile::remove(second));
    EXPECT_EQ(Probe::CubeSignature(*window), QStringLiteral("E"));
    EXPECT_FALSE(Probe::Regenerate(*window));
    EXPECT_EQ(Probe::Adjusted(*window), nullptr);
    // No .cube path: no link, and the chain has no .cube step.
    Probe::SetCubePath(*window, QString());
    EXPECT_EQ(Probe::CubeSignature(*window), QStringLiteral("E"));
    EXPECT_EQ(Probe::CubeLink(*window), nullptr);
    EXPECT_TRUE(Probe::Regenerate(*window));
}

TEST_F(BuilderTest, MatrixShaperModeJoinsTheBaseCurvesWithTheUserCurves)
{
    settings_->setValue(SettingsKeys::OnlyMatShaper, true);
    auto window = MakeWindow();
    window->findChild<QCheckBox*>(QStringLiteral("singleCurve"))->setChecked(false);
    // Red x^2, green x^0.5, blue preserved: the joined curves are Y^-1(sRGB(t)).
    SetGamma(Editor(*window, "chan_1"), 2.0);
    SetGamma(Editor(*window, "chan_2"), 0.5);
    ASSERT_TRUE(Settle(*window));
    kroHPROFILE adjusted = Probe::Adjusted(*window);
    ASSERT_NE(adjusted, nullptr);

    const kroTagSignature trcs[3] = {kroTagRedTRC, kroTagGreenTRC, kroTagBlueTRC};
    const double inverseGamma[3] = {0.5, 2.0, 1.0};
    for (int i = 0; i < 3; ++i) {
        const auto* trc = static_cast<const kroToneCurve*>(kroReadTag(adjusted, trcs[i]));
        ASSERT_NE(trc, nullptr) << "channel " << i;
        double worst = 0;
        for (int k = 0; k <= 20; ++k) {
            const double t = k / 20.0;
            const double expected = std::pow(SrgbDecode(t), inverseGamma[i]);
            worst = std::max(worst, std::fabs(kroEvalToneCurveFloat(trc, static_cast<float>(t)) - expected));
        }
        std::printf("joined TRC %d: largest difference from the closed form %.6f\n", i, worst);
        EXPECT_LT(worst, 2e-3) << "channel " << i;
    }
    // The base's colorants, a D50 white, version 2.2, a display profile.
    kroHPROFILE base = Probe::Base(*window);
    for (kroTagSignature sig : {kroTagRedColorant, kroTagGreenColorant, kroTagBlueColorant}) {
        const auto* a = static_cast<const kroXYZ*>(kroReadTag(adjusted, sig));
        const auto* b = static_cast<const kroXYZ*>(kroReadTag(base, sig));
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_DOUBLE_EQ(a->Y, b->Y);
    }
    const auto* white = static_cast<const kroXYZ*>(kroReadTag(adjusted, kroTagMediaWhitePoint));
    ASSERT_NE(white, nullptr);
    EXPECT_NEAR(white->X, 0.9642, 1e-4);
    EXPECT_NEAR(white->Y, 1.0, 1e-4);
    EXPECT_NEAR(white->Z, 0.8249, 1e-4);
    EXPECT_NEAR(kroGetProfileVersion(adjusted), 2.2, 1e-9);
    EXPECT_EQ(kroGetDeviceClass(adjusted), kroProfileClassDisplay);
    EXPECT_FALSE(kroIsTag(adjusted, kroTagBToA0));
}

TEST_F(BuilderTest, MatrixShaperModeRefusesATableOnlyBaseOncePerBase)
{
    settings_->setValue(SettingsKeys::OnlyMatShaper, true);
    auto window = MakeWindow();
    std::vector<QString> said;
    auto answer = [&said](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        said.push_back(box->text());
        box->button(QMessageBox::Ok)->click();
    };

    Probe::SetBase(*window, openProfileFromFile(kDataDir + QStringLiteral("/profiles/disp-ebu-lut.icc")));
    ASSERT_NE(Probe::Base(*window), nullptr);
    auto asked = WhenModal(answer, 2000);
    EXPECT_FALSE(Probe::Regenerate(*window));
    Spin(20);
    ASSERT_TRUE(*asked);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].contains(QStringLiteral("not a matrix-shaper"))) << said[0].toStdString();
    EXPECT_EQ(Probe::Adjusted(*window), nullptr);

    // Slider moves with the same base: refused without a word each time.
    asked = WhenModal(answer, 300);
    for (double gamma : {1.2, 1.4, 1.6}) {
        SetGamma(Editor(*window, "chan_1"), gamma);
        EXPECT_FALSE(Settle(*window));
    }
    Spin(350);
    EXPECT_FALSE(*asked);
    EXPECT_EQ(said.size(), 1u);

    // Another table-only base is said again; a matrix-shaper base is taken.
    Probe::SetBase(*window, openProfileFromFile(kDataDir + QStringLiteral("/profiles/disp-rec2020-xyzlut.icc")));
    asked = WhenModal(answer, 2000);
    EXPECT_FALSE(Probe::Regenerate(*window));
    Spin(20);
    EXPECT_TRUE(*asked);
    EXPECT_EQ(said.size(), 2u);
    Probe::SetBase(*window, openProfileFromFile(kDataDir + QStringLiteral("/profiles/disp-srgb-shaper-matrix.icc")));
    EXPECT_TRUE(Probe::Regenerate(*window));
    EXPECT_NE(Probe::Adjusted(*window), nullptr);
}

TEST_F(BuilderTest, MatrixShaperModeKeepsNoCurveOfAnySliderMove)
{
    settings_->setValue(SettingsKeys::OnlyMatShaper, true);
    auto window = MakeWindow();
    window->findChild<QCheckBox*>(QStringLiteral("singleCurve"))->setChecked(false);
    ChannelModifier* rows[3] = {Editor(*window, "chan_1"), Editor(*window, "chan_2"), Editor(*window, "chan_3")};
    auto moves = [&](int n) {
        for (int k = 0; k < n; ++k) {
            SetGamma(rows[k % 3], 0.8 + 0.01 * (k % 50));
            ASSERT_TRUE(Probe::Regenerate(*window));
        }
    };
    moves(30);
#ifndef BUILDER_TEST_ASAN
    // Each move builds three user curves and three joined 1024-point curves; kept, they would grow the
    // heap by several kilobytes a move. (Under AddressSanitizer the leak checker sees to it at exit.)
    const size_t before = mallinfo2().uordblks;
    moves(300);
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(before);
    std::printf("300 moves grew the heap by %ld bytes\n", grown);
    EXPECT_LT(grown, 64 * 1024);
#else
    moves(300);
#endif
}

TEST_F(BuilderTest, SettingsShapeTheWrittenTable)
{
    struct Case {
        int gridSetting;
        int gridPoints;
    };
    for (const Case& c : {Case{5, 7}, Case{100, 64}, Case{8, 8}, Case{23, 23}}) {
        settings_->setValue(SettingsKeys::GridLstar, c.gridSetting);
        auto window = MakeWindow();
        ASSERT_TRUE(Probe::Regenerate(*window));
        EXPECT_EQ(B2A0GridPoints(Probe::Adjusted(*window)), c.gridPoints) << "icc/grid_lstar " << c.gridSetting;
    }
    settings_->remove(SettingsKeys::GridLstar);

    struct Version {
        int setting;
        uint32_t linkWord;
        double profileVersion;
    };
    for (const Version& v : {Version{0, 0x04400000u, 4.4}, Version{1, 0x02100000u, 2.1}}) {
        settings_->setValue(SettingsKeys::IccVersion, v.setting);
        auto window = MakeWindow();
        ASSERT_TRUE(Probe::Regenerate(*window));
        kroHPROFILE adjusted = Probe::Adjusted(*window);
        EXPECT_EQ(kroGetEncodedICCversion(Probe::Cam16Link(*window)), v.linkWord) << "icc/version " << v.setting;
        EXPECT_NEAR(kroGetProfileVersion(adjusted), v.profileVersion, 1e-9) << "icc/version " << v.setting;
        EXPECT_EQ(kroGetDeviceClass(adjusted), kroProfileClassDisplay);
        EXPECT_TRUE(kroIsTag(adjusted, kroTagBToA0));
        EXPECT_FALSE(kroIsTag(adjusted, kroTagRedTRC)) << "no fallback tags unless asked";
        // The black-point step shows at the reference black: version 4 takes it to the display's black,
        // version 2 leaves it above.
        kroXYZ b = {kBlack[0], kBlack[1], kBlack[2]};
        kroLab blackLab;
        kroXYZ2Lab(nullptr, &blackLab, &b);
        const Rgb black = LabToRgb(adjusted)(blackLab);
        if (v.setting <= 0)
            EXPECT_LT(black[1], 0.01);
        else
            EXPECT_GT(black[1], 0.03);
    }

    // The fallback tags are copied when asked.
    settings_->setValue(SettingsKeys::AddMatShaper, true);
    auto window = MakeWindow();
    ASSERT_TRUE(Probe::Regenerate(*window));
    for (kroTagSignature sig : {kroTagRedColorant, kroTagGreenColorant, kroTagBlueColorant, kroTagRedTRC,
                                kroTagGreenTRC, kroTagBlueTRC})
        EXPECT_TRUE(kroIsTag(Probe::Adjusted(*window), sig));
}

TEST_F(BuilderTest, MissingDestinationConditionsAreSaidAndLeaveTheCacheAlone)
{
    auto window = MakeWindow();
    ASSERT_TRUE(Probe::Regenerate(*window));
    auto* enable = window->findChild<QCheckBox*>(QStringLiteral("cbDestVC"));
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("comboDestVC"));
    ASSERT_TRUE(enable != nullptr && combo != nullptr);
    enable->setChecked(true);
    Spin(30);
    {
        const QSignalBlocker blocker(combo);
        combo->addItem(QStringLiteral("gone"));
        combo->setCurrentIndex(combo->count() - 1);
    }
    QString text;
    auto asked = WhenModal([&text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    const Delta before = Probe::Builds();
    EXPECT_FALSE(Probe::Regenerate(*window));
    Spin(20);
    EXPECT_TRUE(*asked);
    EXPECT_EQ(text, QStringLiteral("Unable to access viewing conditions"));
    EXPECT_EQ(Probe::Builds() - before, (Delta{0, 0, 0}));
    EXPECT_EQ(Probe::Adjusted(*window), nullptr);
}

} // namespace
