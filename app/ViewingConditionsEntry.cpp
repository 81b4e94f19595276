#include "ViewingConditionsEntry.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The smallest record: built-in byte, name length, six doubles, the discount (a null or empty name).
constexpr qint64 kMinRecordBytes = 1 + 4 + 6 * 8 + 4;
constexpr quint32 kNullName = 0xFFFFFFFFu;

// Numbers go on the stream as 8-byte IEEE doubles whatever the stream's floating-point precision, so
// the record keeps its layout (and the list reader its lower bound per record) on any stream.
void WriteDouble(QDataStream& out, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    out << bits;
}

double ReadDouble(QDataStream& in)
{
    quint64 bits = 0;
    in >> bits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// What the device still holds; 0 when the stream has none.
qint64 BytesLeft(const QDataStream& in)
{
    const QIODevice* dev = in.device();
    return dev != nullptr ? dev->bytesAvailable() : 0;
}

// Reads a name of `bytes` bytes of UTF-16 in the stream's byte order, as QString's own stream form
// holds it. The length is checked against what the device still holds before anything is allocated,
// so a damaged length can neither make a huge string nor read past the record.
bool ReadName(QDataStream& in, quint32 bytes, QString& name)
{
    if (bytes == kNullName) {
        name = QString();
        return true;
    }
    if (bytes % 2 != 0 || bytes > static_cast<quint32>(std::numeric_limits<int>::max())) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (static_cast<qint64>(bytes) > BytesLeft(in)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    if (bytes == 0) {
        name = QString(QLatin1String(""));  // empty, not null: the two are written differently
        return true;
    }
    const qsizetype units = bytes / 2;
    QString s(units, Qt::Uninitialized);
    if (in.readRawData(reinterpret_cast<char*>(s.data()), static_cast<int>(bytes)) != static_cast<int>(bytes)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    if (in.byteOrder() == QDataStream::BigEndian)
        qFromBigEndian<char16_t>(s.data(), units, s.data());
    else
        qFromLittleEndian<char16_t>(s.data(), units, s.data());
    name = s;
    return true;
}

ViewingConditionsEntry Preset(const char* name, bool d65, double La, double surround)
{
    ViewingConditionsEntry e;
    e.builtin = true;
    e.name = QString::fromLatin1(name);
    e.X = d65 ? 95.047 : 96.42;
    e.Y = 100.0;
    e.Z = d65 ? 108.883 : 82.49;
    e.Yb = 20.0;
    e.La = La;
    e.surround = surround;
    e.discount = 1;
    return e;
}

bool Near(double a, double b) { return std::fabs(a - b) < 1e-4; }

} // namespace

bool ViewingConditionsEntry::operator==(const ViewingConditionsEntry& other) const
{
    return builtin == other.builtin && name == other.name && Near(X, other.X) && Near(Y, other.Y) &&
           Near(Z, other.Z) && Near(Yb, other.Yb) && Near(La, other.La) && Near(surround, other.surround) &&
           Near(static_cast<double>(discount), static_cast<double>(other.discount));
}

kroCAM16Conditions ViewingConditionsEntry::conditions() const
{
    kroCAM16Conditions c;
    c.Xw = X;
    c.Yw = Y;
    c.Zw = Z;
    c.Yb = Yb;
    c.La = La;
    c.surround = surround;
    c.discount = discount;
    return c;
}

bool ViewingConditionsEntry::isUsable() const
{
    const kroCAM16Conditions c = conditions();
    kroCAM16Model* model = kroCIECAM16Init(nullptr, &c);
    if (model == nullptr) return false;
    kroCIECAM16Done(model);
    return true;
}

const QList<ViewingConditionsEntry>& ViewingConditionsEntry::builtins()
{
    static const QList<ViewingConditionsEntry> presets = {
        Preset("ICC Standard", false, 31.83, 2),
        Preset("ISO 3664:2009 P2 - Practical Reflection Print", true, 32, 2),
        Preset("CIE 116:1995  Print evaluation", false, 64, 2),
        Preset("ISO 3664:2009 P1 - Critical print evaluation environment", false, 127, 2),
        Preset("Monitor in typical work environment", true, 22, 2),
        Preset("Bright monitor in bright work environment", false, 42, 2),
        Preset("Monitor in darkened work environment", false, 4, 1),
        Preset("Projector in dim environment", false, 10, 1),
        Preset("Projector in dark environment", false, 10, 0),
        Preset("Photo CD - original scene outdoors", false, 320, 2),
        Preset("Original scene - bright Outdoors", false, 2000, 2),
    };
    return presets;
}

// Qt 6 takes a registered type's stream operators and equality from the operators declared for it, so
// the settings store reads "vclist" with the bounded list reader below. A settings value names the
// type, and is parsed when first asked for: the registration has to come before that.
void ViewingConditionsEntry::registerMetaType()
{
    qRegisterMetaType<ViewingConditionsEntry>("ViewingConditionsEntry");
    qRegisterMetaType<QList<ViewingConditionsEntry>>("ViewingConditionsList");
}

QString ViewingConditionsEntry::toPresetText(const ViewingConditionsEntry& entry)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << entry;
    }
    return QString::fromLatin1(bytes.toBase64());
}

bool ViewingConditionsEntry::fromPresetText(const QString& text, ViewingConditionsEntry& entry)
{
    if (text.isEmpty()) return false;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return false;
    QDataStream in(decoded.decoded);
    ViewingConditionsEntry read;
    if (!ViewingConditionsEntry::read(in, read) || !in.atEnd()) return false;
    entry = read;
    return true;
}

bool ViewingConditionsEntry::read(QDataStream& in, ViewingConditionsEntry& entry)
{
    if (in.status() != QDataStream::Ok) return false;
    ViewingConditionsEntry e;
    qint8 builtin = 0;
    quint32 nameBytes = 0;
    in >> builtin >> nameBytes;
    if (in.status() != QDataStream::Ok) return false;
    if (!ReadName(in, nameBytes, e.name)) return false;
    e.builtin = builtin != 0;
    e.X = ReadDouble(in);
    e.Y = ReadDouble(in);
    e.Z = ReadDouble(in);
    e.Yb = ReadDouble(in);
    e.La = ReadDouble(in);
    e.surround = ReadDouble(in);
    in >> e.discount;
    if (in.status() != QDataStream::Ok) return false;
    if (!e.isUsable()) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    entry = e;
    return true;
}

bool ViewingConditionsEntry::readList(QDataStream& in, QList<ViewingConditionsEntry>& list)
{
    if (in.status() != QDataStream::Ok) return false;
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok) return false;
    if (count <= 0) return true;
    // Every record takes at least kMinRecordBytes, so a count the bytes cannot hold is refused before
    // anything is read or reserved.
    if (count > BytesLeft(in) / kMinRecordBytes) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    for (qint32 i = 0; i < count; ++i) {
        ViewingConditionsEntry e;
        if (!read(in, e)) return false;
        list.append(e);
    }
    return true;
}

QDataStream& operator<<(QDataStream& out, const ViewingConditionsEntry& entry)
{
    out << static_cast<qint8>(entry.builtin ? 1 : 0) << entry.name;
    for (double v : {entry.X, entry.Y, entry.Z, entry.Yb, entry.La, entry.surround}) WriteDouble(out, v);
    out << entry.discount;
    return out;
}

QDataStream& operator>>(QDataStream& in, ViewingConditionsEntry& entry)
{
    ViewingConditionsEntry::read(in, entry);
    return in;
}

QDataStream& operator<<(QDataStream& out, const QList<ViewingConditionsEntry>& list)
{
    out << static_cast<qint32>(list.size());
    for (const ViewingConditionsEntry& e : list) out << e;
    return out;
}

QDataStream& operator>>(QDataStream& in, QList<ViewingConditionsEntry>& list)
{
    ViewingConditionsEntry::readList(in, list);
    return in;
}
