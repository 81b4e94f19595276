/*
 * Turns entries of a settings store into typed values that are ready to use. The named readers
 * pass their key, absent value and range to one of the general readers, which fetch the entry
 * through Stored and, for numbers, judge it through Number. An entry that cannot be understood
 * takes the same path as a missing one, so callers get no error to handle. The clamp functions at
 * the end put numbers from elsewhere through matching limits without touching a store.
 */
#include "SettingsKeys.h"

#include <QMetaType>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>

namespace SettingsKeys {

namespace {

QVariant Stored(const QSettings* settings, QAnyStringView key)
{
    // The invalid QVariant has a type that none of the checks below accept, so a null store and a
    // missing key both end at the absent value.
    return settings != nullptr ? settings->value(key) : QVariant();
}

// Bool is left out on purpose: QVariant would convert true to 1.0, and readInt would then take a
// flag for a number.
bool IsNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

// The stored value as a number; nothing for a value of another kind, a text that is not a decimal
// number, and NaN.
std::optional<double> Number(const QVariant& v)
{
    double d = 0.0;
    if (IsNumberType(v.typeId())) {
        d = v.toDouble();
    } else if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The text "nan" parses successfully, and std::clamp would hand NaN on unchanged because its
    // comparisons are all false.
    if (std::isnan(d)) return std::nullopt;
    return d;
}

} // namespace

// Clamping comes before rounding: for 7..64, a stored 1e12 gives 64 and "22.5" gives 23 (halves go
// away from zero). The absent value is returned as passed, without clamping.
int readInt(const QSettings* settings, QAnyStringView key, int absent, int lo, int hi)
{
    const std::optional<double> d = Number(Stored(settings, key));
    if (!d) return absent;
    // Clamped while still a double, so that huge values and infinities cannot overflow the conversion.
    return (int)std::lround(std::clamp(*d, (double)lo, (double)hi));
}

double readDouble(const QSettings* settings, QAnyStringView key, double absent, double lo, double hi)
{
    const std::optional<double> d = Number(Stored(settings, key));
    return d ? std::clamp(*d, lo, hi) : absent;
}

// The stored bool has to be tested first, since Number rejects that type. Text that is neither
// word goes on to Number, so "0.0" is false, "2" is true and "yes" gives the absent value.
bool readBool(const QSettings* settings, QAnyStringView key, bool absent)
{
    const QVariant v = Stored(settings, key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    }
    const std::optional<double> d = Number(v);
    return d ? *d != 0.0 : absent;
}

// The type is checked because QVariant::toString would also turn a stored number into text. The
// text is not trimmed, and a stored empty text looks the same as a missing key.
QString readText(const QSettings* settings, QAnyStringView key)
{
    const QVariant v = Stored(settings, key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

int readIccVersion(const QSettings* settings)
{
    return readInt(settings, IccVersion, IccVersionAbsent);
}

// The sign is judged after rounding: a stored 0.4 becomes 0 and gives index 0, while 0.5 becomes 1
// and gives index 1.
int readIccVersionIndex(const QSettings* settings)
{
    return readIccVersion(settings) > 0 ? 1 : 0;
}

int readGridLstar(const QSettings* settings)
{
    return readInt(settings, GridLstar, GridLstarAbsent, GridLstarMin, GridLstarMax);
}

int readGridCurves(const QSettings* settings)
{
    return readInt(settings, GridCurves, GridCurvesAbsent, GridCurvesMin, GridCurvesMax);
}

double readSigmoidSh(const QSettings* settings)
{
    return readDouble(settings, SigmoidSh, SigmoidShAbsent, SigmoidShMin, SigmoidShMax);
}

// Shares its key with readSigmoidSh but not its lower end: a stored 0.5 is 0.5 here and 1.0 there.
double readSigmoidShForDialog(const QSettings* settings)
{
    return readDouble(settings, SigmoidSh, SigmoidShAbsent, SigmoidShDialogMin, SigmoidShMax);
}

bool readAddMatShaper(const QSettings* settings)
{
    return readBool(settings, AddMatShaper, AddMatShaperAbsent);
}

// An unreadable entry also gives true here and false in readAddMatShaper; a readable one gives the
// same answer in both.
bool readAddMatShaperForDialog(const QSettings* settings)
{
    return readBool(settings, AddMatShaper, AddMatShaperDialogAbsent);
}

bool readOnlyMatShaper(const QSettings* settings)
{
    return readBool(settings, OnlyMatShaper, OnlyMatShaperAbsent);
}

int readAssociate(const QSettings* settings)
{
    return readInt(settings, Associate, AssociateAbsent, AssociateMin, AssociateMax);
}

int readDrawCurveRes(const QSettings* settings)
{
    return readInt(settings, DrawCurveRes, DrawCurveResAbsent, DrawCurveResMin, DrawCurveResMax);
}

bool readUndecorated(const QSettings* settings)
{
    return readBool(settings, Undecorated, UndecoratedAbsent);
}

QString readProofDir(const QSettings* settings)
{
    return readText(settings, ProofDir);
}

QString readProofPrf(const QSettings* settings)
{
    return readText(settings, ProofPrf);
}

QString readImgDir(const QSettings* settings)
{
    return readText(settings, ImgDir);
}

QString readImgPrf(const QSettings* settings)
{
    return readText(settings, ImgPrf);
}

// Both results keep the index that readIccVersionIndex would give for the input: -3 becomes 0 and
// 4 becomes 1.
int clampAdoptedIccVersion(int version)
{
    return version > 0 ? 1 : 0;
}

int clampAdoptedGridLstar(int points)
{
    return std::clamp(points, GridLstarMin, GridLstarMax);
}

int clampAdoptedGridCurves(int points)
{
    return std::clamp(points, GridCurvesMin, GridCurvesMax);
}

// NaN needs its own test, as in Number, because std::clamp would let it through.
double clampAdoptedSigmoidSh(double slope)
{
    if (std::isnan(slope)) return SigmoidShAbsent;
    return std::clamp(slope, SigmoidShMin, SigmoidShMax);
}

} // namespace SettingsKeys
