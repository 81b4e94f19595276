// The adjusted-profile builder: the adjusted display profile rebuilt from the base profile and the
// adjustments, in LUT mode or matrix-shaper mode, with the three expensive links cached by signature.
#include "Tessarine.h"

#include "ui_Tessarine.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <array>
#include <memory>

#include "AutoclosedProfile.h"
#include "ChannelModifier.h"
#include "SettingsKeys.h"
#include "ViewingConditions.h"
#include "kroabstract.h"

namespace {

// How many times each cached link has been built, in the order curves, CAM16, .cube.
std::array<int, 3> linkBuilds{};

// Grid points of the CAM16 link's table, for lightness and for the two chroma axes.
constexpr int32_t kCam16LightnessGrid = 33;
constexpr int32_t kCam16ChromaGrid = 33;

// Encoded ICC versions of the CAM16 link.
constexpr uint32_t kVersionWord4 = 0x04400000u;
constexpr uint32_t kVersionWord2 = 0x02100000u;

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
struct PipelineDeleter {
    void operator()(kroPipeline* p) const { kroPipelineFree(p); }
};
using PipelinePtr = std::unique_ptr<kroPipeline, PipelineDeleter>;

// Replaces the cached link when the signature changed (or nothing usable is cached), counting builds.
template <class Build>
kroHPROFILE Cached(AutoclosedProfile& holder, QString& stored, const QString& signature, int counter, Build build)
{
    if (holder.profile != nullptr && signature == stored) return holder.profile;
    kroHPROFILE built = build();
    ++linkBuilds[static_cast<size_t>(counter)];
    if (holder.profile != nullptr) kroCloseProfile(holder.profile);
    holder.profile = built;
    stored = signature;
    return built;
}

// The version 4 black-point scaling step: an XYZ abstract profile whose A2B0 maps
// XYZ to W (XYZ - b) / (W - b) per component, so that the version 4 perceptual reference black b goes
// to 0 and the D50 white W stays where it is. The pipeline runs in the engine's unit-range XYZ
// encoding (XYZ / (65535 / 32768)); the decoding to XYZ, the scaling and the encoding back are one
// matrix stage: the diagonal decode and encode cancel, leaving the matrix as it is and the offsets
// encoded by 32768 / 65535.
kroHPROFILE CreateBlackPointScaling()
{
    static constexpr double kBlack[3] = {0.00336, 0.0034731, 0.00287};
    ProfilePtr p(kroCreateXYZProfile());
    if (!p) return nullptr;
    const kroXYZ* d50 = kroD50_XYZ();
    const double white[3] = {d50->X, d50->Y, d50->Z};
    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double o[3];
    constexpr double kEncode = 32768.0 / 65535.0;
    for (int i = 0; i < 3; ++i) {
        m[i * 4] = white[i] / (white[i] - kBlack[i]);
        o[i] = -white[i] * kBlack[i] / (white[i] - kBlack[i]) * kEncode;
    }
    PipelinePtr lut(kroPipelineAlloc(nullptr, 3, 3));
    if (!lut) return nullptr;
    kroStage* scale = kroStageAllocMatrix(nullptr, 3, 3, m, o);
    if (scale == nullptr || !kroPipelineInsertStage(lut.get(), kroAtEnd, scale)) return nullptr;
    if (!kroWriteTag(p.get(), kroTagAToB0, lut.get())) return nullptr;
    return p.release();
}

// Copies the tag from one profile to another when the source has a readable one.
void CopyTag(kroHPROFILE from, kroHPROFILE to, kroTagSignature sig)
{
    const void* object = kroReadTag(from, sig);
    if (object != nullptr) kroWriteTag(to, sig, object);
}

// Whether the profile is an RGB matrix-shaper whose three colorants and three curves all read.
bool IsRgbMatrixShaper(kroHPROFILE profile)
{
    if (kroGetColorSpace(profile) != kroColorSpaceRGB || !kroIsMatrixShaper(profile)) return false;
    for (kroTagSignature sig : {kroTagRedColorant, kroTagGreenColorant, kroTagBlueColorant, kroTagRedTRC,
                                kroTagGreenTRC, kroTagBlueTRC})
        if (kroReadTag(profile, sig) == nullptr) return false;
    return true;
}

// A digest of the profile's bytes, telling one base profile from another whatever its handle; the
// handle itself for a profile that cannot be serialised.
QByteArray Fingerprint(kroHPROFILE profile)
{
    uint32_t size = 0;
    if (kroSaveProfileToMem(profile, nullptr, &size) && size != 0) {
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (kroSaveProfileToMem(profile, bytes.data(), &size))
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }
    return QByteArray::number(reinterpret_cast<quintptr>(profile), 16);
}

} // namespace

std::array<int, 3> Tessarine::linkBuildCounts()
{
    return linkBuilds;
}

const ViewingConditionsEntry* Tessarine::getViewingConditions() const
{
    if (ui_->cbDestVC->isChecked()) return viewingConditions_->conditions(ui_->comboDestVC->currentIndex());
    return viewingConditions_->conditions(0);
}

QString Tessarine::curves_signature() const
{
    if (ui_->singleCurve->isChecked()) return QStringLiteral("S") + ui_->chan_1->save();
    return QStringLiteral("M") + ui_->chan_1->save() + ui_->chan_2->save() + ui_->chan_3->save();
}

QString Tessarine::viewing_conditions_signature() const
{
    QString signature = QString::number(SettingsKeys::readIccVersion(settings_));
    if (ui_->cbDestVC->isChecked()) {
        const ViewingConditionsEntry* dest = viewingConditions_->conditions(ui_->comboDestVC->currentIndex());
        if (dest != nullptr) signature += QLatin1Char('(') + ViewingConditions::toCGATS(*dest) + QLatin1Char(')');
    }
    signature += ui_->corr_1->save() + ui_->corr_2->save() + ui_->corr_3->save();
    signature += QString::number(SettingsKeys::readSigmoidSh(settings_), 'g', 17);
    signature += QLatin1Char(' ') + QString::number(SettingsKeys::readGridCurves(settings_));
    return signature;
}

QString Tessarine::cube_file_signature() const
{
    if (cubePath_.isEmpty()) return QStringLiteral("E");
    const QFileInfo info(cubePath_);
    if (!info.exists() || !info.isFile()) return QStringLiteral("E");
    // The whole path, so that a table of the same name in another folder is another link, and the size
    // and the modification time to the millisecond, so that rewriting the file is seen.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) return QStringLiteral("E");
    return canonical + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

kroHPROFILE Tessarine::get_curves_devicelink()
{
    static AutoclosedProfile holder;
    static QString stored;
    return Cached(holder, stored, curves_signature(), 0, [this]() -> kroHPROFILE {
        CurvePtr curves[3];
        curves[0].reset(ui_->chan_1->curve());
        if (ui_->singleCurve->isChecked()) {
            if (curves[0]) {
                curves[1].reset(kroDupToneCurve(curves[0].get()));
                curves[2].reset(kroDupToneCurve(curves[0].get()));
            }
        } else {
            curves[1].reset(ui_->chan_2->curve());
            curves[2].reset(ui_->chan_3->curve());
        }
        if (!curves[0] || !curves[1] || !curves[2]) return nullptr;
        kroToneCurve* const list[3] = {curves[0].get(), curves[1].get(), curves[2].get()};
        return kroCreateLinearizationDeviceLink(kroColorSpaceRGB, list);
    });
}

kroHPROFILE Tessarine::get_viewing_conditions_devicelink()
{
    static AutoclosedProfile holder;
    static QString stored;

    const ViewingConditionsEntry* dest = getViewingConditions();
    const ViewingConditionsEntry* source = viewingConditions_->conditions(0);
    if (dest == nullptr || source == nullptr) {
        error(tr("Unable to access viewing conditions"));
        return nullptr;
    }
    const double steepness = SettingsKeys::readSigmoidSh(settings_);
    const int points = SettingsKeys::readGridCurves(settings_);
    const uint32_t version = SettingsKeys::readIccVersion(settings_) <= 0 ? kVersionWord4 : kVersionWord2;

    return Cached(holder, stored, viewing_conditions_signature(), 1, [&]() -> kroHPROFILE {
        uint32_t flags = 0;
        if (ui_->corr_1->componentIndex() != 0) flags |= KRO_CAM16_Q;
        switch (ui_->corr_2->componentIndex()) {
        case 1: flags |= KRO_CAM16_M; break;
        case 2: flags |= KRO_CAM16_S; break;
        default: break; // chroma C
        }
        const CurvePtr lightness(ui_->corr_1->curve());
        const CurvePtr chroma(ui_->corr_2->curve());
        const CurvePtr hue(ui_->corr_3->curve());
        const kroCAM16Conditions sourceVC = source->conditions();
        const kroCAM16Conditions destVC = dest->conditions();
        return kroxCreateAbstractProfileFromCIECAM16(nullptr, &sourceVC, &destVC, flags, lightness.get(), chroma.get(),
                                                     hue.get(), steepness, version, points, kCam16LightnessGrid,
                                                     kCam16ChromaGrid);
    });
}

kroHPROFILE Tessarine::get_cube_file_devicelink()
{
    static AutoclosedProfile holder;
    static QString stored;

    const QString signature = cube_file_signature();
    if (cubePath_.isEmpty()) {
        if (holder.profile != nullptr) kroCloseProfile(holder.profile);
        holder.profile = nullptr;
        stored = signature;
        return nullptr;
    }
    // A path whose link could not be built is tried again whatever the signature: Cached() rebuilds
    // whenever nothing is cached.
    return Cached(holder, stored, signature, 2, [this]() -> kroHPROFILE {
        return kroCreateDeviceLinkFromCubeFile(QFile::encodeName(cubePath_).constData());
    });
}

bool Tessarine::regenerateProfile()
{
    closeProfile(adjustedProfile_);

    const int iccVersion = SettingsKeys::readIccVersion(settings_);
    const bool version4 = iccVersion <= 0;
    const int grid = SettingsKeys::readGridLstar(settings_);

    if (SettingsKeys::readOnlyMatShaper(settings_)) {
        if (baseProfile_ == nullptr) return false;
        if (!IsRgbMatrixShaper(baseProfile_)) {
            // Said once for each base profile, not at every edit that rebuilds.
            const QByteArray fingerprint = Fingerprint(baseProfile_);
            if (fingerprint != refusedBase_) {
                refusedBase_ = fingerprint;
                error(tr("The base profile is not a matrix-shaper profile: a matrix-shaper-only profile is made "
                         "from the base profile's red, green and blue colorants (rXYZ, gXYZ, bXYZ) and tone "
                         "curves (rTRC, gTRC, bTRC), and this base profile lacks them. Choose a matrix-shaper "
                         "base profile, or turn matrix-shaper-only profiles off in the preferences."));
            }
            return false;
        }
        refusedBase_.clear();

        const int points = SettingsKeys::readGridCurves(settings_);
        ProfilePtr adjusted(kroCreateRGBProfile(nullptr, nullptr, nullptr));
        if (!adjusted) return false;
        for (kroTagSignature sig : {kroTagChromaticAdaptation, kroTagChromaticity, kroTagBlueColorant,
                                    kroTagGreenColorant, kroTagRedColorant})
            CopyTag(baseProfile_, adjusted.get(), sig);
        if (!kroWriteTag(adjusted.get(), kroTagMediaWhitePoint, kroD50_XYZ())) return false;
        kroSetProfileVersion(adjusted.get(), 2.2);

        CurvePtr user[3];
        user[0].reset(ui_->chan_1->curve());
        if (!ui_->singleCurve->isChecked()) {
            user[1].reset(ui_->chan_2->curve());
            user[2].reset(ui_->chan_3->curve());
        }
        const kroTagSignature trcs[3] = {kroTagRedTRC, kroTagGreenTRC, kroTagBlueTRC};
        const kroContext context = kroGetProfileContextID(adjusted.get());
        for (int i = 0; i < 3; ++i) {
            const kroToneCurve* base = static_cast<const kroToneCurve*>(kroReadTag(baseProfile_, trcs[i]));
            const kroToneCurve* curve = user[ui_->singleCurve->isChecked() ? 0 : i].get();
            if (base == nullptr || curve == nullptr || points < 2) return false;
            // The written curve is a copy: the joined one is freed here.
            const CurvePtr joined(kroJoinToneCurve(context, base, curve, static_cast<uint32_t>(points)));
            if (!joined || !kroWriteTag(adjusted.get(), trcs[i], joined.get())) return false;
        }
        adjustedProfile_ = adjusted.release();
    } else {
        refusedBase_.clear();

        // The chain from Lab to the display's RGB; every getter is asked, in the chain's order.
        std::array<kroHPROFILE, 5> chain{};
        uint32_t count = 0;
        chain[count++] = get_viewing_conditions_devicelink();
        ProfilePtr blackPoint;
        if (version4) {
            blackPoint.reset(CreateBlackPointScaling());
            chain[count++] = blackPoint.get();
        }
        chain[count++] = baseProfile_;
        chain[count++] = get_curves_devicelink();
        if (!cubePath_.isEmpty()) chain[count++] = get_cube_file_devicelink();
        if (std::any_of(chain.begin(), chain.begin() + count, [](kroHPROFILE p) { return p == nullptr; }))
            return false;

        const TransformPtr transform(kroCreateMultiprofileTransform(chain.data(), count, KRO_FORMAT_LAB_DBL,
                                                                    KRO_FORMAT_RGB_DBL, 0,
                                                                    kroFlagNoCache | kroFlagNoOptimize));
        if (!transform) return false;
        const uint32_t flags = kroFlagGridPoints(grid) | kroFlagGuessDeviceClass | kroFlagClutPreLinearization;
        ProfilePtr adjusted(kroTransform2DeviceLink(transform.get(), version4 ? 4.4 : 2.1, flags));
        if (!adjusted) return false;

        if (SettingsKeys::readAddMatShaper(settings_))
            for (kroTagSignature sig : {kroTagBlueColorant, kroTagGreenColorant, kroTagRedColorant, kroTagBlueTRC,
                                        kroTagGreenTRC, kroTagRedTRC})
                CopyTag(baseProfile_, adjusted.get(), sig);
        adjustedProfile_ = adjusted.release();
    }

    kroSetDeviceClass(adjustedProfile_, kroProfileClassDisplay);
    return true;
}
