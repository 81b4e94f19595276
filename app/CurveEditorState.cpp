#include "CurveEditorState.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cfloat>
#include <cmath>

namespace {

// Counts at and above this are Qt's extended-size and null forms, which no editor record uses.
constexpr quint32 kFirstSpecialCount = 0xFFFFFFFEu;

bool HasValueAndOffset(qint32 family)
{
    return family == CurveGamma || family == CurveSigmoidal || family == CurveInverseGamma ||
           family == CurveInverseSigmoid;
}

bool HasValueOnly(qint32 family)
{
    return family == CurvePlainSigmoid || family == CurvePureGamma;
}

// One double of the record; false when the stream ran short or the number is not finite.
bool ReadFinite(QDataStream& in, double& d)
{
    in >> d;
    return in.status() == QDataStream::Ok && std::isfinite(d);
}

// One double that the editor keeps as a float: it must be finite there too.
bool ReadFiniteFloat(QDataStream& in, float& f)
{
    double d = 0.0;
    if (!ReadFinite(in, d) || std::fabs(d) > (double)FLT_MAX) return false;
    f = (float)d;
    return true;
}

bool ReadCount(QDataStream& in, quint32 limit, quint32& n)
{
    in >> n;
    return in.status() == QDataStream::Ok && n < kFirstSpecialCount && n <= limit;
}

bool WriteCount(QDataStream& out, qsizetype n)
{
    if (n < 0 || (quint64)n >= kFirstSpecialCount) {
        out.setStatus(QDataStream::WriteFailed);
        return false;
    }
    out << (quint32)n;
    return true;
}

// The whole record into r; false as soon as anything in it is refused or missing.
bool ReadRecord(QDataStream& in, CurveEditorState& r)
{
    in >> r.componentIndex >> r.family >> r.locked;
    if (in.status() != QDataStream::Ok || !CurveEditorState::isKnownFamily(r.family)) return false;

    if (HasValueAndOffset(r.family)) return ReadFinite(in, r.value) && ReadFinite(in, r.offset);
    if (HasValueOnly(r.family)) return ReadFinite(in, r.value);
    if (r.family == CurveOffset) return ReadFinite(in, r.offset);

    if (r.family == CurveTabulated) {
        quint32 n = 0;
        in >> r.normalize;
        if (in.status() != QDataStream::Ok || !ReadFinite(in, r.smoothing) ||
            !ReadCount(in, CurveEditorState::kMaxValues, n))
            return false;
        // Element by element: the count alone never sizes an allocation.
        for (quint32 i = 0; i < n; ++i) {
            float v = 0.0f;
            if (!ReadFiniteFloat(in, v)) return false;
            r.values.append(v);
        }
        return true;
    }

    if (r.family == CurvePointList) {
        quint32 n = 0;
        in >> r.normalize;
        if (in.status() != QDataStream::Ok || !ReadCount(in, CurveEditorState::kMaxPoints, n)) return false;
        // As Qt's map reader does: any order, a repeated x keeps its last y.
        for (quint32 i = 0; i < n; ++i) {
            float x = 0.0f, y = 0.0f;
            if (!ReadFiniteFloat(in, x) || !ReadFiniteFloat(in, y)) return false;
            r.points.insert(x, y);
        }
        return true;
    }
    return true;  // Preserve carries nothing more
}

} // namespace

bool CurveEditorState::isKnownFamily(qint32 family)
{
    switch (family) {
    case CurvePreserve:
    case CurveGamma:
    case CurveSigmoidal:
    case CurveOffset:
    case CurveTabulated:
    case CurvePlainSigmoid:
    case CurveInverseGamma:
    case CurveInverseSigmoid:
    case CurvePointList:
    case CurvePureGamma: return true;
    default: return false;
    }
}

// Field by field, giving the same bytes as Qt's container operators would: a 32-bit count, then each
// float as a double, the points in ascending x.
void CurveEditorState::write(QDataStream& out) const
{
    out << componentIndex << family << locked;
    if (HasValueAndOffset(family)) {
        out << value << offset;
    } else if (HasValueOnly(family)) {
        out << value;
    } else if (family == CurveOffset) {
        out << offset;
    } else if (family == CurveTabulated) {
        out << normalize << smoothing;
        if (!WriteCount(out, values.size())) return;
        for (float v : values) out << (double)v;
    } else if (family == CurvePointList) {
        out << normalize;
        if (!WriteCount(out, points.size())) return;
        for (auto it = points.cbegin(); it != points.cend(); ++it) out << (double)it.key() << (double)it.value();
    }
}

bool CurveEditorState::read(QDataStream& in)
{
    if (in.status() != QDataStream::Ok) return false;
    CurveEditorState r;
    if (!ReadRecord(in, r)) {
        // A short record has already set ReadPastEnd; anything else is corrupt.
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    *this = std::move(r);
    return true;
}

QByteArray CurveEditorState::toBytes() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    write(out);
    return bytes;
}

QString CurveEditorState::toBase64() const
{
    return QString::fromLatin1(toBytes().toBase64());
}

bool CurveEditorState::fromBase64(const QString& text)
{
    if (text.isEmpty()) return false;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return false;
    QDataStream in(decoded.decoded);
    return read(in);
}
