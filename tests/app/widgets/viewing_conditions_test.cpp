/*
 * Drives the viewing conditions dialog as a user would and checks what its widgets, its preset
 * list and its settings file hold afterwards. Each test builds a fresh Harness, normally adds a
 * user preset because the built-in ones cannot be edited, then types, clicks or sets values and
 * reads the linked widgets back. Presets also travel as text through toCGATS and fromCGATS, and as
 * a stored list under the key "vclist". Modal boxes are answered by callbacks handed to WhenModal,
 * which have to be set up before the click or call that opens the box.
 */
#include "ViewingConditions.h"

#include "qt_app.h"

#include "kro.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDoubleSpinBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

using ViewingConditionsTest = QtApp;

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// One dialog over a real INI settings file in a scratch folder, shown on the offscreen screen.
struct Harness {
    // Members are destroyed in reverse order: first the dialog, which was given the raw settings
    // pointer, then the settings, and last the folder that holds their file. Keep this order when
    // adding members.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ViewingConditions> dlg;

    Harness()
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        dlg = std::make_unique<ViewingConditions>(settings.get(), QStringLiteral("vclist"));
    }

    // Finds a child by object name and type. The lookup reports a wrong name with EXPECT, since
    // ASSERT works only in functions returning void, so the test goes on with a null pointer.
    template <class W> W* get(const char* name) const
    {
        W* w = dlg->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* combo(const char* name) const { return get<QComboBox>(name); }
    QDoubleSpinBox* dspin(const char* name) const { return get<QDoubleSpinBox>(name); }
    QSpinBox* spin(const char* name) const { return get<QSpinBox>(name); }
    QSlider* slider(const char* name) const { return get<QSlider>(name); }

    // Adds a user preset with built-in preset 0's conditions under name and selects it; returns its index.
    int addUser(const QString& name)
    {
        // Works on a copy of preset 0. The changed name makes it differ from the presets already
        // listed, so fromCGATS appends it: with 11 built-ins the first call returns 11, and a
        // second call with another name returns 12.
        ViewingConditionsEntry entry = ViewingConditionsEntry::builtins().at(0);
        entry.builtin = false;
        entry.name = name;
        const int index = dlg->fromCGATS(ViewingConditions::toCGATS(entry));
        // Filling the dialog's own preset list also loads the chosen preset into the fields, which
        // unlocks them for editing because the entry is not built-in.
        dlg->fillCombo(combo("comboPreset"), index);
        return index;
    }

    void show()
    {
        // The window is activated and its pending events are handled so that the focus and key
        // events sent by type() and the tests reach a window that is really up.
        dlg->show();
        dlg->activateWindow();
        QCoreApplication::processEvents();
    }

    // Replaces a spin box's number by typing, as a user selects the field's text and types.
    static void type(QAbstractSpinBox* box, const QString& text)
    {
        // Selecting all first makes the keys replace the old number instead of being inserted into
        // it. No Enter or focus change follows, so the checks after a call see what the dialog
        // does while the user is still typing.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }
};

// Uses the default locale, as the spin boxes do, so the decimal separator matches their text.
// 0.44757 becomes "0.4476" where the separator is a point.
QString fourDecimals(double v) { return QLocale().toString(v, 'f', 4); }

// Kang, Moon, Hong, Lee, Cho and Kim (2002): cubic-spline fit of the Planckian locus, 1667 K to 25000 K.
void KangPlanckian(double T, double& x, double& y)
{
    // The fit is a polynomial in 1000 / T. For 2000 K, t is 0.5, which gives x = 0.5269 and from
    // it y = 0.4133, within 0.0003 of the published row used below.
    const double t = 1e3 / T, t2 = t * t, t3 = t2 * t;
    x = T <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t + 0.179910
                  : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    // y is computed from x, not from T, but T picks the piece. The y curve has an extra break at
    // 2222 K that the x curve does not have.
    if (T <= 2222)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
}

} // namespace

// Checks the table in two ways: tightly against a few published rows, then loosely along almost
// its whole length against an independent formula, which would expose a wrong row between the
// published ones.
TEST_F(ViewingConditionsTest, PlanckianTableFollowsTheBlackBodyLocus)
{
    Harness h;
    // Published black-body chromaticities (CIE 1931 2 degree observer).
    struct Row { int K; double x, y; };
    static const Row kPublished[] = {
        {1000, 0.652750056, 0.344462227}, {1500, 0.585716902, 0.393121906}, {2000, 0.52667628, 0.413297275},
        {2500, 0.476993298, 0.41367529},  {2850, 0.447991568, 0.407559832}, {2860, 0.447229536, 0.407339742},
        {3000, 0.436929834, 0.404073617}, {3500, 0.405302374, 0.390715097}, {4000, 0.380438429, 0.37674607},
    };
    for (const Row& r : kPublished) {
        double x = 0, y = 0;
        ASSERT_TRUE(h.dlg->getLowerTable(r.K, x, y)) << r.K;
        EXPECT_NEAR(x, r.x, 5e-6) << r.K << " K";
        EXPECT_NEAR(y, r.y, 5e-6) << r.K << " K";
    }
    // Starts at the first multiple of ten inside the fit's range, which begins at 1667 K. The
    // tolerance is 1e-3 rather than 5e-6 because the fit is itself an approximation.
    for (int K = 1670; K <= 3990; K += 10) {
        double x = 0, y = 0, kx = 0, ky = 0;
        ASSERT_TRUE(h.dlg->getLowerTable(K, x, y)) << K;
        KangPlanckian(K, kx, ky);
        EXPECT_NEAR(x, kx, 1e-3) << K << " K";
        EXPECT_NEAR(y, ky, 1e-3) << K << " K";
    }

    // Temperatures are rounded down to the row below; outside 1000..4000 nothing is stored.
    double x = 0, y = 0, x0 = 0, y0 = 0;
    // 2859 is one kelvin short of the 2860 row, so rounding to the nearest row would fail here.
    // Both calls must read the same row, which is why the comparison is exact.
    ASSERT_TRUE(h.dlg->getLowerTable(2859, x, y));
    ASSERT_TRUE(h.dlg->getLowerTable(2850, x0, y0));
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    for (int K : {999, 4001, 0, -5, 25000}) {
        // Neither -7 nor -8 can be a chromaticity, so finding them unchanged after the call proves
        // that a refused temperature leaves the caller's variables alone. 999 and 4001 are the
        // first values outside each end.
        double ux = -7, uy = -8;
        EXPECT_FALSE(h.dlg->getLowerTable(K, ux, uy)) << K;
        EXPECT_EQ(ux, -7);
        EXPECT_EQ(uy, -8);
    }
}

// A typed temperature is resolved in steps: an illuminant with exactly that temperature wins,
// otherwise the black-body table serves below 4000 K and the daylight locus above it. The cases
// sit on both sides of each border.
TEST_F(ViewingConditionsTest, TypedTemperatureSelectsTheIlluminantOrTheLocus)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    h.show();
    kroxyY day4001;
    // The expected values for "Other" are taken from the engine and the table directly, so the
    // cases test which source the dialog picks, not the numbers in it.
    ASSERT_TRUE(kroWhitePointFromTemp(&day4001, 4001));
    double planck2850x = 0, planck2850y = 0;
    ASSERT_TRUE(h.dlg->getLowerTable(2850, planck2850x, planck2850y));

    struct Case { const char* typed; const char* white; double x, y; const char* comment; };
    // 2855 and 2856 differ by one kelvin, yet only the second is illuminant A; the first falls to
    // the 2850 K row. 4000 is F11 while 4001 has no illuminant and is already daylight. 5000 must
    // give F8 and not D50, whose temperature in this dialog is 5003.
    const Case cases[] = {
        {"2856", "A", 0.44757, 0.40745, "Incandescent / Tungsten"},
        {"2855", "Other", planck2850x, planck2850y, "Other"},
        {"4000", "F11", 0.38052, 0.37713, "Philips TL84, Ultralume 40"},
        {"4001", "Other", day4001.x, day4001.y, "Other"},
        {"4150", "F6", 0.3779, 0.38835, "Lite White Fluorescent"},
        {"5000", "F8", 0.34588, 0.35875, "D50 simulator, Sylvania F40 Design 50"},
    };
    for (const Case& c : cases) {
        Harness::type(h.spin("editTempK"), QString::fromLatin1(c.typed));
        EXPECT_EQ(h.spin("editTempK")->value(), QString::fromLatin1(c.typed).toInt());
        EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QString::fromLatin1(c.white)) << c.typed;
        EXPECT_EQ(h.dspin("editX")->text(), fourDecimals(c.x)) << c.typed;
        EXPECT_EQ(h.dspin("editY")->text(), fourDecimals(c.y)) << c.typed;
        EXPECT_EQ(h.get<QLabel>("labelWhitePointCmt")->text(), QString::fromLatin1(c.comment)) << c.typed;
    }
    EXPECT_EQ(h.dspin("editX")->text(), fourDecimals(0.34588));
    // The 2850 K row as published, shown with four decimals.
    Harness::type(h.spin("editTempK"), QStringLiteral("2855"));
    EXPECT_EQ(h.dspin("editX")->text(), fourDecimals(0.4480));
    EXPECT_EQ(h.dspin("editY")->text(), fourDecimals(0.4076));

    // From 4000 K up the white is the engine's CIE daylight locus.
    for (int K : {4001, 4999, 6000, 7001, 9300, 15000, 25000}) {
        // The fields keep four decimals, so a shown value may be off by up to 0.00005; the
        // tolerance of 5.1e-5 leaves a little room for floating point. List item 0 is "Other", so
        // none of these temperatures may select an illuminant.
        h.spin("editTempK")->setValue(K);
        kroxyY day;
        ASSERT_TRUE(kroWhitePointFromTemp(&day, K));
        EXPECT_NEAR(h.dspin("editX")->value(), day.x, 5.1e-5) << K;
        EXPECT_NEAR(h.dspin("editY")->value(), day.y, 5.1e-5) << K;
        EXPECT_EQ(h.combo("comboWhitePoint")->currentIndex(), 0) << K;
    }
}

// A typed chromaticity works the other way round from a typed temperature: it picks the illuminant
// and the temperature, and must leave x and y as they were entered.
TEST_F(ViewingConditionsTest, TypedChromaticityFindsTheIlluminantWithinATenThousandth)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    h.show();
    // x and y are typed one after the other, so the dialog first sees the new x with the old
    // preset's y. Only the state after both fields are in is checked.
    Harness::type(h.dspin("editX"), QStringLiteral("0.3127"));
    Harness::type(h.dspin("editY"), QStringLiteral("0.3290"));
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("D65"));
    EXPECT_EQ(h.spin("editTempK")->value(), 6504);
    EXPECT_EQ(h.get<QLabel>("labelWhitePointCmt")->text(), QStringLiteral("Noon Daylight: Television, sRGB color space"));

    // One step of the last decimal away from D65's 0.3127 still counts as D65; the next step,
    // 0.3129, is too far and turns the white into "Other".
    Harness::type(h.dspin("editX"), QStringLiteral("0.3128"));
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("D65"));
    EXPECT_EQ(h.spin("editTempK")->value(), 6504);

    Harness::type(h.dspin("editX"), QStringLiteral("0.3129"));
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("Other"));
    // With no illuminant near, the temperature comes from the engine's estimate for this white,
    // cut to whole kelvins by the cast rather than rounded.
    const kroxyY white = {0.3129, 0.3290, 1.0};
    double K = 0;
    ASSERT_TRUE(kroTempFromWhitePoint(&K, &white));
    EXPECT_EQ(h.spin("editTempK")->value(), static_cast<int>(K));
    // The white stays where it was typed.
    EXPECT_DOUBLE_EQ(h.dspin("editX")->value(), 0.3129);
    EXPECT_DOUBLE_EQ(h.dspin("editY")->value(), 0.3290);

    // Choosing a named white puts in its temperature and chromaticity.
    h.combo("comboWhitePoint")->setCurrentIndex(h.combo("comboWhitePoint")->findText(QStringLiteral("E")));
    EXPECT_EQ(h.spin("editTempK")->value(), 5454);
    EXPECT_EQ(h.dspin("editX")->text(), fourDecimals(1.0 / 3.0));
    // The dialog has just written the temperature, x and y itself. Had one of them been taken for
    // user input, the choice could have moved off "E".
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("E"));
}

// Three widgets show one number: the slider holds it in tenths, and the list item follows its
// whole part, so 0.7 is item 0 and 1.5 is item 1. Each of them is used once as the source.
TEST_F(ViewingConditionsTest, SurroundFieldSliderAndComboFollowEachOther)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    h.show();
    QDoubleSpinBox* field = h.dspin("editSurround");
    QSlider* slider = h.slider("sliderSurround");
    QComboBox* combo = h.combo("comboSurround");

    struct Typed { const char* text; int slider, item; };
    // 0.35 is 3.5 tenths and must give slider 3, which tells cutting off from rounding. 2.0 is the
    // top of the range and the only value here that reaches item 2.
    for (const Typed& c : {Typed{"1.5", 15, 1}, Typed{"2.0", 20, 2}, Typed{"0.35", 3, 0}, Typed{"1", 10, 1}}) {
        // Rewritten with two decimals in the default locale, because a box that expects a decimal
        // comma would not read "1.5" as intended.
        Harness::type(field, QLocale().toString(QString::fromLatin1(c.text).toDouble(), 'f', 2));
        EXPECT_EQ(slider->value(), c.slider) << c.text;
        EXPECT_EQ(combo->currentIndex(), c.item) << c.text;
    }

    slider->setValue(7);
    EXPECT_DOUBLE_EQ(field->value(), 0.7);
    EXPECT_EQ(combo->currentIndex(), 0);
    slider->setFocus();
    // The End key moves the slider through its own key handling to its maximum, 20, so this covers
    // a keyboard user as well as the setValue call above.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(field->value(), 2.0);
    EXPECT_EQ(combo->currentIndex(), 2);

    // Choosing an item sets the round value it stands for, so the 2.0 left by the slider becomes
    // 1.0 and the slider goes to 10.
    combo->setCurrentIndex(1);
    EXPECT_DOUBLE_EQ(field->value(), 1.0);
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Dark surround (night, cinema theater)  "));
}

// Slider positions are not proportional to the luminance: 60 stands for 139 cd/m2 and 120 for
// 4100. The lux label is computed from the field, whichever of the two widgets was moved.
TEST_F(ViewingConditionsTest, AdaptingLuminanceAndBackgroundFollowTheirSliders)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    h.show();
    QDoubleSpinBox* La = h.dspin("editLa");
    QSlider* slider = h.slider("sliderLa");
    QLabel* lux = h.get<QLabel>("labelLux");

    // 5 pi La lux, rounded: 31.83 cd/m2 is 499.98 lux.
    La->setValue(20.0);
    Harness::type(La, QLocale().toString(31.83, 'f', 2));
    EXPECT_DOUBLE_EQ(La->value(), 31.83);
    EXPECT_EQ(slider->value(), 35);
    EXPECT_EQ(lux->text(), QStringLiteral("500 lux"));

    struct Slid { int v; double La; const char* lux; };
    // 139 cd/m2 times 5 pi is 2183.4, shown as 2183 lux, and 0.8 gives 12.57, shown as 13.
    // Positions 0 and 1 both mean 0.8, so a slider that was set again from the field could not
    // keep both; the last check in the loop catches that.
    for (const Slid& c : {Slid{60, 139, "2183 lux"}, Slid{0, 0.8, "13 lux"}, Slid{50, 76, "1194 lux"},
                          Slid{1, 0.8, "13 lux"}, Slid{120, 4100, "64403 lux"}}) {
        slider->setValue(c.v);
        EXPECT_DOUBLE_EQ(La->value(), c.La) << c.v;
        EXPECT_EQ(lux->text(), QString::fromLatin1(c.lux)) << c.v;
        EXPECT_EQ(slider->value(), c.v) << "the slider stays where it was put";
    }

    // The background has the same whole-number scale in the field and on the slider, so values
    // pass over unchanged in both directions.
    Harness::type(h.spin("editYb"), QStringLiteral("42"));
    EXPECT_EQ(h.slider("sliderYb")->value(), 42);
    h.slider("sliderYb")->setValue(77);
    EXPECT_EQ(h.spin("editYb")->value(), 77);
}

// Counts signals to show that the values the dialog writes into its own widgets are not handled as
// new input. The checks on final values in the other tests could pass even if the widgets had set
// each other several times.
TEST_F(ViewingConditionsTest, ChangesTheDialogMakesStartNoSecondChain)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    h.show();
    ASSERT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("D50"));
    // The spies are attached after the preset is loaded, so its own changes are not counted. The
    // preset's white is D50, which means that 2856 K has to change the temperature, x, y and the
    // illuminant.
    QSignalSpy temp(h.spin("editTempK"), &QSpinBox::valueChanged);
    QSignalSpy x(h.dspin("editX"), &QDoubleSpinBox::valueChanged);
    QSignalSpy y(h.dspin("editY"), &QDoubleSpinBox::valueChanged);
    QSignalSpy white(h.combo("comboWhitePoint"), &QComboBox::currentIndexChanged);

    // One temperature: the dialog puts in x, y and the illuminant once each, and what it sets does not
    // come back as a guess that moves the temperature again.
    h.spin("editTempK")->setValue(2856);
    EXPECT_EQ(temp.count(), 1);
    EXPECT_EQ(x.count(), 1);
    EXPECT_EQ(y.count(), 1);
    EXPECT_EQ(white.count(), 1);

    // One chromaticity: an illuminant and its temperature, nothing more.
    temp.clear(); x.clear(); y.clear(); white.clear();
    // After the first edit the white is A's x, 0.4476, with y 0.3290, a passing state that may get
    // a temperature of its own. The second edit completes D65. That allows two temperature
    // changes, one per edit; a third would mean the dialog answered itself.
    h.dspin("editY")->setValue(0.3290);
    h.dspin("editX")->setValue(0.3127);
    EXPECT_EQ(x.count(), 1);
    EXPECT_EQ(y.count(), 1);
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("D65"));
    EXPECT_EQ(temp.last().at(0).toInt(), 6504);
    EXPECT_LE(temp.count(), 2);

    // The La slider set by the field is not read back into the field.
    QSignalSpy La(h.dspin("editLa"), &QDoubleSpinBox::valueChanged);
    // Slider positions are whole numbers and stand for luminances of their own, so reading
    // position 46 back could replace the 64 just entered. One signal and an unchanged 64 show that
    // this does not happen.
    h.dspin("editLa")->setValue(64.0);
    EXPECT_EQ(La.count(), 1);
    EXPECT_DOUBLE_EQ(h.dspin("editLa")->value(), 64.0);
    EXPECT_EQ(h.slider("sliderLa")->value(), 46);
}

TEST_F(ViewingConditionsTest, BuiltinPresetsAreReadOnlyAndShownInYellow)
{
    Harness h;
    const int user = h.addUser(QStringLiteral("Mine"));
    h.show();
    // The list mixes combo boxes, spin boxes, sliders and a check box; they are looked up as plain
    // QWidget so that one loop can check the enabled state of all of them. A new editing widget
    // belongs in this list.
    const char* editing[] = {"comboWhitePoint", "editTempK", "editX", "editY", "comboSurround", "editSurround",
                             "sliderSurround", "editYb", "sliderYb", "editLa", "sliderLa", "checkBoxDiscounting"};

    // Locked fields must still show the preset's values, so the checks below cover both. Cloning
    // and closing stay possible for a built-in preset, saving and removing do not. The label
    // follows from La: 4 times 5 pi is 62.8, shown as 63 lux.
    h.dlg->fillCombo(h.combo("comboPreset"), 6);  // Monitor in darkened work environment: D50, La 4, dim
    for (const char* name : editing) EXPECT_FALSE(h.get<QWidget>(name)->isEnabled()) << name;
    EXPECT_FALSE(h.get<QPushButton>("btnSave")->isEnabled());
    EXPECT_FALSE(h.get<QToolButton>("btnRemove")->isEnabled());
    EXPECT_TRUE(h.get<QToolButton>("btnAdd")->isEnabled());
    EXPECT_TRUE(h.get<QPushButton>("btnClose")->isEnabled());
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("D50"));
    EXPECT_EQ(h.spin("editTempK")->value(), 5003);
    EXPECT_DOUBLE_EQ(h.dspin("editLa")->value(), 4.0);
    EXPECT_EQ(h.combo("comboSurround")->currentIndex(), 1);
    EXPECT_EQ(h.slider("sliderSurround")->value(), 10);
    EXPECT_EQ(h.spin("editYb")->value(), 20);
    EXPECT_EQ(h.slider("sliderYb")->value(), 20);
    EXPECT_TRUE(h.get<QCheckBox>("checkBoxDiscounting")->isChecked());
    EXPECT_EQ(h.get<QLabel>("labelLux")->text(), QStringLiteral("63 lux"));

    EXPECT_EQ(h.dlg->styleSheet(),
              QStringLiteral("QWidget::disabled {\ncolor: yellow;\n}\nQPushButton::disabled {\ncolor: gray;\n}"));
    // The style sheet text alone does not prove what is painted, so the disabled field is drawn
    // into an image and its yellow pixels are counted. The colour limits are loose because
    // smoothed digits blend with the background.
    const QImage text = h.dspin("editLa")->grab().toImage();
    int yellow = 0;
    for (int py = 0; py < text.height(); ++py)
        for (int px = 0; px < text.width(); ++px) {
            const QColor c = text.pixelColor(px, py);
            if (c.red() > 200 && c.green() > 200 && c.blue() < 90) ++yellow;
        }
    EXPECT_GT(yellow, 3) << "a disabled field's digits are drawn in yellow";
    SaveShot(h.dlg.get(), QStringLiteral("viewing_conditions_builtin"));

    // Going back to a user preset has to unlock every widget again and replace the built-in
    // preset's La of 4 with this one's 31.83.
    h.dlg->fillCombo(h.combo("comboPreset"), user);
    for (const char* name : editing) EXPECT_TRUE(h.get<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(h.get<QPushButton>("btnSave")->isEnabled());
    EXPECT_TRUE(h.get<QToolButton>("btnRemove")->isEnabled());
    EXPECT_DOUBLE_EQ(h.dspin("editLa")->value(), 31.83);
    SaveShot(h.dlg.get(), QStringLiteral("viewing_conditions_user"));
}

// The list starts with the 11 built-in presets at 0 to 10, and user presets follow in the order
// they were added, so "Mine" is 11 and "Yours" is 12.
TEST_F(ViewingConditionsTest, FillComboListsEveryPresetWithItsIcon)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    h.addUser(QStringLiteral("Yours"));
    ASSERT_EQ(h.dlg->titles().size(), 13);
    EXPECT_EQ(h.dlg->titles().at(0), QStringLiteral("ICC Standard"));
    EXPECT_EQ(h.dlg->titles().at(12), QStringLiteral("Yours"));

    // A box that does not belong to the dialog, because fillCombo can fill any combo box. Filling
    // again replaces the entries, and an index outside the list, such as 99 or -1, selects the
    // first one.
    QComboBox box;
    QSignalSpy changed(&box, &QComboBox::currentIndexChanged);
    h.dlg->fillCombo(&box, 12);
    EXPECT_EQ(box.count(), 13);
    EXPECT_EQ(box.currentIndex(), 12);
    h.dlg->fillCombo(&box, 99);
    EXPECT_EQ(box.currentIndex(), 0);
    // Moving to item 5 makes the fall back to item 0 visible. That move sends a signal itself,
    // hence the clear() before the silent filling is tested.
    box.setCurrentIndex(5);
    changed.clear();
    h.dlg->fillCombo(&box, -1);
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(changed.count(), 0) << "filling is silent";
    EXPECT_FALSE(box.signalsBlocked());

    // Samples the middle of each icon. Blue tells the two kinds apart: little of it for a built-in
    // preset, much of it for a user's.
    const QColor builtin = box.itemIcon(3).pixmap(16, 16).toImage().pixelColor(8, 8);
    const QColor user = box.itemIcon(11).pixmap(16, 16).toImage().pixelColor(8, 8);
    EXPECT_FALSE(box.itemIcon(0).isNull());
    EXPECT_LT(builtin.blue(), 80);
    EXPECT_GT(user.blue(), 150);

    // -1 and 13, the size of the list, are the nearest invalid indexes on either side, and both
    // must give null rather than an entry.
    EXPECT_EQ(h.dlg->conditions(-1), nullptr);
    EXPECT_EQ(h.dlg->conditions(13), nullptr);
    ASSERT_NE(h.dlg->conditions(12), nullptr);
    EXPECT_EQ(h.dlg->conditions(12)->name, QStringLiteral("Yours"));
    EXPECT_EQ(h.dlg->conditions(10)->name, QStringLiteral("Original scene - bright Outdoors"));

    // The dialog's own list also loads the preset it selects.
    h.dlg->fillCombo(h.combo("comboPreset"), 1);
    EXPECT_EQ(h.combo("comboWhitePoint")->currentText(), QStringLiteral("D65"));
    EXPECT_DOUBLE_EQ(h.dspin("editLa")->value(), 32.0);
}

// Covers the three ways out of the name box: a free name accepted, the box cancelled, and a name
// that is already in the list.
TEST_F(ViewingConditionsTest, CloneProposesAFreeNameAndRefusesATakenOne)
{
    Harness h;
    h.show();
    h.dlg->fillCombo(h.combo("comboPreset"), 0);
    QString proposal, label, title;
    // The click below does not return until the name box is closed, so the answer is arranged
    // beforehand. An ASSERT in the callback leaves only the callback, which is why the returned
    // flag is checked in the test body as well.
    auto accepted = WhenModal([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(input, nullptr);
        proposal = input->textValue();
        label = input->labelText();
        title = input->windowTitle();
        input->accept();
    });
    QTest::mouseClick(h.get<QToolButton>("btnAdd"), Qt::LeftButton);
    ASSERT_TRUE(*accepted);
    EXPECT_EQ(proposal, QStringLiteral("ICC Standard - Copy"));
    EXPECT_EQ(label, QStringLiteral("Clone preset as:"));
    EXPECT_EQ(title, QGuiApplication::applicationDisplayName());
    ASSERT_EQ(h.dlg->titles().size(), 12);
    EXPECT_EQ(h.combo("comboPreset")->currentIndex(), 11);
    const ViewingConditionsEntry* clone = h.dlg->conditions(11);
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->builtin);
    EXPECT_EQ(clone->name, QStringLiteral("ICC Standard - Copy"));
    // The clone must equal its source in every compared field except the name and the built-in
    // flag, so the expected entry is preset 0 with just these two replaced.
    ViewingConditionsEntry expected = ViewingConditionsEntry::builtins().at(0);
    expected.builtin = false;
    expected.name = clone->name;
    EXPECT_TRUE(*clone == expected);
    EXPECT_TRUE(h.get<QPushButton>("btnSave")->isEnabled());
    EXPECT_FALSE(h.settings->contains(QStringLiteral("vclist"))) << "a clone is written with the next Save";

    // Preset 0 is selected again so that the same source is cloned twice. "ICC Standard - Copy" is
    // now taken, so the proposal gets a number.
    h.combo("comboPreset")->setCurrentIndex(0);
    auto second = WhenModal([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(input, nullptr);
        proposal = input->textValue();
        input->reject();
    });
    QTest::mouseClick(h.get<QToolButton>("btnAdd"), Qt::LeftButton);
    ASSERT_TRUE(*second);
    EXPECT_EQ(proposal, QStringLiteral("ICC Standard - Copy (1)"));
    EXPECT_EQ(h.dlg->titles().size(), 12) << "a cancelled clone adds nothing";

    // A taken name: the critical box, and nothing added.
    QString boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    // Declared outside the callback because the inner box is answered from within the outer
    // callback, while the result is checked after both have closed.
    std::shared_ptr<bool> boxAnswered;
    auto named = WhenModal([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(input, nullptr);
        input->setTextValue(QStringLiteral("Monitor in typical work environment"));
        // The complaint about the taken name appears once the name box has been accepted, so its
        // answer has to be arranged before accept() is called.
        boxAnswered = WhenModal([&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            boxText = message->text();
            boxIcon = message->icon();
            message->button(QMessageBox::Ok)->click();
        });
        input->accept();
    });
    QTest::mouseClick(h.get<QToolButton>("btnAdd"), Qt::LeftButton);
    ASSERT_TRUE(*named);
    // The pointer is tested first: it stays null if the outer callback stopped before it arranged
    // the second answer.
    ASSERT_TRUE(boxAnswered && *boxAnswered);
    EXPECT_EQ(boxText, QStringLiteral("'Monitor in typical work environment' already exists."));
    EXPECT_EQ(boxIcon, QMessageBox::Critical);
    EXPECT_EQ(h.dlg->titles().size(), 12);
}

// Removing differs from cloning in that it is stored at once, without Save. Cancelling has to
// leave both the list and the file as they were.
TEST_F(ViewingConditionsTest, RemoveAsksAndWritesTheUserList)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    const int yours = h.addUser(QStringLiteral("Yours"));
    h.show();
    ASSERT_EQ(h.combo("comboPreset")->currentIndex(), yours);

    QString text;
    auto cancelled = WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    QTest::mouseClick(h.get<QToolButton>("btnRemove"), Qt::LeftButton);
    ASSERT_TRUE(*cancelled);
    EXPECT_EQ(text, QStringLiteral("Remove Yours?"));
    EXPECT_EQ(h.dlg->titles().size(), 13);
    EXPECT_FALSE(h.settings->contains(QStringLiteral("vclist")));

    auto yes = WhenModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(h.get<QToolButton>("btnRemove"), Qt::LeftButton);
    ASSERT_TRUE(*yes);
    ASSERT_EQ(h.dlg->titles().size(), 12);
    EXPECT_EQ(h.dlg->titles().last(), QStringLiteral("Mine"));
    EXPECT_EQ(h.combo("comboPreset")->currentIndex(), 0);

    // Writes pending changes out before a second QSettings object opens the same file. Only user
    // presets are stored, so one entry is expected although the dialog lists 12.
    h.settings->sync();
    QSettings reread(h.settings->fileName(), QSettings::IniFormat);
    const QList<ViewingConditionsEntry> stored = reread.value(QStringLiteral("vclist")).value<QList<ViewingConditionsEntry>>();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).name, QStringLiteral("Mine"));

    // A built-in preset is never removed, whatever the answer.
    auto builtin = WhenModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    // The remove button is disabled for the built-in preset that is now selected, so the slot is
    // called by name. The question is still asked, and answering Yes must change nothing.
    QMetaObject::invokeMethod(h.dlg.get(), "removeConditions");
    ASSERT_TRUE(*builtin);
    EXPECT_EQ(h.dlg->titles().size(), 12);
}

TEST_F(ViewingConditionsTest, SaveWritesTheEditedPresetAndAccepts)
{
    Harness h;
    int index = h.addUser(QStringLiteral("Mine"));
    // edit() runs the dialog modally, so all the editing and the click on Save happen in this
    // callback while edit() is waiting further down.
    auto answered = WhenModal([&](QWidget* w) {
        ASSERT_EQ(w, h.dlg.get());
        h.combo("comboWhitePoint")->setCurrentIndex(h.combo("comboWhitePoint")->findText(QStringLiteral("D65")));
        h.dspin("editLa")->setValue(64);
        h.spin("editYb")->setValue(30);
        h.dspin("editSurround")->setValue(1.25);
        // The preset starts with this box ticked, so one click clears it and the saved discount
        // becomes 0.
        QTest::mouseClick(h.get<QCheckBox>("checkBoxDiscounting"), Qt::LeftButton);
        QTest::mouseClick(h.get<QPushButton>("btnSave"), Qt::LeftButton);
    });
    EXPECT_EQ(h.dlg->edit(index), QDialog::Accepted);
    ASSERT_TRUE(*answered);
    EXPECT_EQ(index, 11);

    const ViewingConditionsEntry* saved = h.dlg->conditions(11);
    ASSERT_NE(saved, nullptr);
    // The white shown is D65 to four decimals, Y = 100.
    EXPECT_NEAR(saved->X, 0.3127 / 0.3290 * 100, 1e-9);
    EXPECT_DOUBLE_EQ(saved->Y, 100.0);
    EXPECT_NEAR(saved->Z, (1 - 0.3127 - 0.3290) / 0.3290 * 100, 1e-9);
    EXPECT_DOUBLE_EQ(saved->La, 64.0);
    EXPECT_DOUBLE_EQ(saved->Yb, 30.0);
    EXPECT_DOUBLE_EQ(saved->surround, 1.25);
    EXPECT_EQ(saved->discount, 0);
    EXPECT_EQ(saved->name, QStringLiteral("Mine"));
    EXPECT_FALSE(saved->builtin);

    h.settings->sync();
    QSettings reread(h.settings->fileName(), QSettings::IniFormat);
    const QList<ViewingConditionsEntry> stored = reread.value(QStringLiteral("vclist")).value<QList<ViewingConditionsEntry>>();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.at(0) == *saved);

    // A new dialog on the same store starts with the saved list; Close keeps it and returns Rejected.
    ViewingConditions again(&reread, QStringLiteral("vclist"));
    ASSERT_EQ(again.titles().size(), 12);
    EXPECT_TRUE(*again.conditions(11) == *saved);
    int shown = 11;
    auto closed = WhenModal([&](QWidget* w) {
        ASSERT_EQ(w, &again);
        QTest::mouseClick(again.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    EXPECT_EQ(again.edit(shown), QDialog::Rejected);
    ASSERT_TRUE(*closed);
    EXPECT_EQ(shown, 11);
}

// Save turns x and y into X, Y and Z by dividing by y, so y = 0 has no result. With x + y = 1
// nothing is left for Z, and 0.6 with 0.5 would make it -20. Such a white must be refused before
// the preset or the file is touched.
TEST_F(ViewingConditionsTest, SaveRefusesAWhiteThatIsNoColour)
{
    struct Case { const char* what; double x, y; };
    const Case cases[] = {
        {"Other (x = y = 0)", 0.0, 0.0},
        {"y = 0", 0.3, 0.0},
        {"x + y = 1", 0.6, 0.4},
        {"x + y above 1", 0.6, 0.5},
    };
    for (const Case& c : cases) {
        // Every case gets its own dialog and settings file, so a list stored or changed by one
        // case cannot hide the result of the next.
        Harness h;
        const int index = h.addUser(QStringLiteral("Mine"));
        // Copied by value, because conditions() points to the dialog's own entry and a pointer
        // would show any change on both sides of the comparison.
        const ViewingConditionsEntry before = *h.dlg->conditions(index);
        h.show();
        // The first case reaches its white by choosing "Other", item 0, instead of entering
        // numbers, as a user may do before filling in x and y.
        if (c.x == 0.0 && c.y == 0.0) {
            h.combo("comboWhitePoint")->setCurrentIndex(0);
        } else {
            h.dspin("editX")->setValue(c.x);
            h.dspin("editY")->setValue(c.y);
        }
        QString text, title;
        auto warned = WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(h.get<QPushButton>("btnSave"), Qt::LeftButton);
        EXPECT_TRUE(*warned) << c.what;
        EXPECT_TRUE(text.contains(QStringLiteral("not a colour"))) << c.what;
        EXPECT_EQ(title, QGuiApplication::applicationDisplayName());
        // A refusal keeps the dialog open with the user's input, so the white can be corrected and
        // saved again.
        EXPECT_TRUE(h.dlg->isVisible()) << c.what;
        EXPECT_NE(h.dlg->result(), QDialog::Accepted) << c.what;
        EXPECT_TRUE(*h.dlg->conditions(index) == before) << c.what;
        EXPECT_TRUE(std::isfinite(h.dlg->conditions(index)->X)) << c.what;
        h.settings->sync();
        EXPECT_FALSE(h.settings->contains(QStringLiteral("vclist"))) << c.what;
    }
}

// Turning a preset into text and back has to find the preset it came from. Text that matches no
// preset adds one, so the size of the list is checked along with each returned index.
TEST_F(ViewingConditionsTest, PresetTextsMapBackToTheirPresets)
{
    Harness h;
    const QList<ViewingConditionsEntry>& builtins = ViewingConditionsEntry::builtins();
    ASSERT_EQ(builtins.size(), 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(h.dlg->fromCGATS(ViewingConditions::toCGATS(builtins.at(i))), i);
    EXPECT_EQ(h.dlg->titles().size(), 11);
    // 108 characters of Base64 are 27 groups of four, which means a record of 79 to 81 bytes. A
    // change in the record's layout would show up here.
    EXPECT_EQ(ViewingConditions::toCGATS(builtins.at(0)).size(), 108);

    ViewingConditionsEntry near = builtins.at(4);
    // Numbers are compared with a tolerance: 0.00005 off in La still means preset 4, while 0.001
    // off, tried next, is a different preset and is appended at index 11.
    near.La += 0.00005;
    EXPECT_EQ(h.dlg->fromCGATS(ViewingConditions::toCGATS(near)), 4);
    EXPECT_EQ(h.dlg->titles().size(), 11);

    ViewingConditionsEntry off = builtins.at(4);
    off.La += 0.001;
    const QString text = ViewingConditions::toCGATS(off);
    EXPECT_EQ(h.dlg->fromCGATS(text), 11);
    ASSERT_NE(h.dlg->conditions(11), nullptr);
    EXPECT_TRUE(h.dlg->conditions(11)->builtin) << "kept with its flag as stored";
    EXPECT_DOUBLE_EQ(h.dlg->conditions(11)->La, off.La);
    EXPECT_EQ(h.dlg->fromCGATS(text), 11) << "the same text finds the preset it added";
    EXPECT_EQ(h.dlg->titles().size(), 12);
    EXPECT_FALSE(h.settings->contains(QStringLiteral("vclist"))) << "added in memory only";
}

TEST_F(ViewingConditionsTest, HostilePresetTextsNameNoPresetAndAddNothing)
{
    Harness h;
    h.addUser(QStringLiteral("Mine"));
    // Builds the text of an otherwise usable preset after one change, so a refusal can only come
    // from that change. The parameter is a plain function pointer, so the lambdas passed in must
    // not capture anything.
    auto text = [](void (*change)(ViewingConditionsEntry&)) {
        ViewingConditionsEntry e = ViewingConditionsEntry::builtins().at(0);
        e.builtin = false;
        e.name = QStringLiteral("Hostile");
        change(e);
        return ViewingConditions::toCGATS(e);
    };
    const QString whole = text([](ViewingConditionsEntry&) {});
    QByteArray record = QByteArray::fromBase64(whole.toLatin1());
    // The cut-off case below keeps the first 40 bytes, which only shortens the record if it is
    // longer than that.
    ASSERT_GT(record.size(), 40);

    struct Case { const char* what; QString text; };
    const Case cases[] = {
        {"La = 0", text([](ViewingConditionsEntry& e) { e.La = 0; })},
        {"Yb = 0", text([](ViewingConditionsEntry& e) { e.Yb = 0; })},
        {"white Y = 0", text([](ViewingConditionsEntry& e) { e.Y = 0; })},
        {"NaN La", text([](ViewingConditionsEntry& e) { e.La = std::numeric_limits<double>::quiet_NaN(); })},
        {"infinite X", text([](ViewingConditionsEntry& e) { e.X = std::numeric_limits<double>::infinity(); })},
        {"record cut short", QString::fromLatin1(record.left(40).toBase64())},
        {"name longer than the bytes", QString::fromLatin1(QByteArray::fromHex("00 7ffffff0 0041").toBase64())},
        {"garbage Base64", QStringLiteral("!!!*** not a preset ***???")},
        {"empty text", QString()},
    };
    for (const Case& c : cases) {
        // -1 stands for no preset. The size and the last title are checked after every case, so an
        // entry added by mistake is reported next to the text that caused it.
        EXPECT_EQ(h.dlg->fromCGATS(c.text), -1) << c.what;
        ASSERT_EQ(h.dlg->titles().size(), 12) << c.what;
        EXPECT_EQ(h.dlg->titles().last(), QStringLiteral("Mine")) << c.what;
    }
    EXPECT_EQ(h.dlg->fromCGATS(whole), 12) << "the same record, usable, is kept";
}
