// The viewing-condition preset record: the built-in table, equality, the stream record byte for byte,
// the list form, the Base64 preset text, the bounded readers, and the "vclist" settings value read back
// by a fresh process.
#include "ViewingConditionsEntry.h"

#include "qt_app.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using ViewingConditionsEntryTest = QtApp;

namespace {

// Big-endian builders for hand-made records.
void Put8(QByteArray& b, quint8 v) { b.append(static_cast<char>(v)); }
void Put32(QByteArray& b, quint32 v)
{
    for (int s = 24; s >= 0; s -= 8) Put8(b, static_cast<quint8>(v >> s));
}
void PutDouble(QByteArray& b, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int s = 56; s >= 0; s -= 8) Put8(b, static_cast<quint8>(bits >> s));
}
void PutName(QByteArray& b, const QString& name)
{
    Put32(b, static_cast<quint32>(name.size() * 2));
    for (QChar c : name) {
        Put8(b, static_cast<quint8>(c.unicode() >> 8));
        Put8(b, static_cast<quint8>(c.unicode()));
    }
}
QByteArray Record(bool builtin, const QString& name, double X, double Y, double Z, double Yb, double La,
                  double surround, quint32 discount)
{
    QByteArray b;
    Put8(b, builtin ? 1 : 0);
    PutName(b, name);
    for (double v : {X, Y, Z, Yb, La, surround}) PutDouble(b, v);
    Put32(b, discount);
    return b;
}
QByteArray Record(const ViewingConditionsEntry& e)
{
    return Record(e.builtin, e.name, e.X, e.Y, e.Z, e.Yb, e.La, e.surround, static_cast<quint32>(e.discount));
}

QByteArray Hex(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

QByteArray Written(const ViewingConditionsEntry& e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << e;
    return bytes;
}

QByteArray WrittenList(const QList<ViewingConditionsEntry>& list)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << list;
    return bytes;
}

ViewingConditionsEntry UserPreset(const QString& name, double La)
{
    ViewingConditionsEntry e = ViewingConditionsEntry::builtins().at(4);
    e.builtin = false;
    e.name = name;
    e.La = La;
    return e;
}

} // namespace

TEST_F(ViewingConditionsEntryTest, FirstBuiltinPresetWritesItsEightyOneBytes)
{
    QByteArray expected = Hex("01 00000018");
    for (char c : QByteArray("ICC Standard")) {
        expected.append('\0');
        expected.append(c);
    }
    expected += Hex("40581AE147AE147B" "4059000000000000" "40549F5C28F5C28F" "4034000000000000"
                    "403FD47AE147AE14" "4000000000000000" "00000001");
    ASSERT_EQ(expected.size(), 81);

    const ViewingConditionsEntry& icc = ViewingConditionsEntry::builtins().at(0);
    EXPECT_EQ(Written(icc).toHex(' '), expected.toHex(' '));
    const QString text = ViewingConditionsEntry::toPresetText(icc);
    EXPECT_EQ(text.size(), 108);
    EXPECT_EQ(text, QString::fromLatin1(expected.toBase64()));
    EXPECT_FALSE(text.endsWith(QLatin1Char('=')));
}

TEST_F(ViewingConditionsEntryTest, EveryBuiltinPresetSurvivesRecordTextAndList)
{
    const QList<ViewingConditionsEntry>& presets = ViewingConditionsEntry::builtins();
    ASSERT_EQ(presets.size(), ViewingConditionsEntry::kBuiltinCount);
    for (const ViewingConditionsEntry& p : presets) {
        SCOPED_TRACE(p.name.toStdString());
        EXPECT_TRUE(p.isUsable());
        EXPECT_EQ(Written(p), Record(p));

        QByteArray bytes = Written(p);
        QDataStream in(bytes);
        ViewingConditionsEntry back;
        ASSERT_TRUE(ViewingConditionsEntry::read(in, back));
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(back, p);
        EXPECT_EQ(back.name, p.name);

        ViewingConditionsEntry fromText;
        ASSERT_TRUE(ViewingConditionsEntry::fromPresetText(ViewingConditionsEntry::toPresetText(p), fromText));
        EXPECT_EQ(fromText, p);
        EXPECT_EQ(memcmp(&fromText.X, &p.X, sizeof p.X), 0);
        EXPECT_EQ(fromText.La, p.La);  // bit for bit, not only within the tolerance
    }
    QByteArray listBytes = WrittenList(presets);
    ASSERT_EQ(listBytes.left(4), Hex("0000000B"));
    QDataStream in(listBytes);
    QList<ViewingConditionsEntry> back;
    in >> back;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(back, presets);
}

TEST_F(ViewingConditionsEntryTest, EqualityAllowsATenThousandthAndNothingInNameOrFlag)
{
    const ViewingConditionsEntry base = UserPreset(QStringLiteral("Mine"), 22.0);
    struct Case {
        const char* what;
        void (*change)(ViewingConditionsEntry&);
        bool equal;
    };
    static const Case kCases[] = {
        {"La + 0.00005", [](ViewingConditionsEntry& e) { e.La += 0.00005; }, true},
        {"La - 0.00005", [](ViewingConditionsEntry& e) { e.La -= 0.00005; }, true},
        {"La + 0.001", [](ViewingConditionsEntry& e) { e.La += 0.001; }, false},
        {"X + 0.001", [](ViewingConditionsEntry& e) { e.X += 0.001; }, false},
        {"Y + 0.001", [](ViewingConditionsEntry& e) { e.Y += 0.001; }, false},
        {"Z + 0.001", [](ViewingConditionsEntry& e) { e.Z += 0.001; }, false},
        {"Yb + 0.001", [](ViewingConditionsEntry& e) { e.Yb += 0.001; }, false},
        {"surround + 0.001", [](ViewingConditionsEntry& e) { e.surround += 0.001; }, false},
        {"discount 0", [](ViewingConditionsEntry& e) { e.discount = 0; }, false},
        {"discount 2", [](ViewingConditionsEntry& e) { e.discount = 2; }, false},
        {"name in other case", [](ViewingConditionsEntry& e) { e.name = QStringLiteral("mine"); }, false},
        {"name with a blank", [](ViewingConditionsEntry& e) { e.name += QLatin1Char(' '); }, false},
        {"built-in flag", [](ViewingConditionsEntry& e) { e.builtin = true; }, false},
        {"La NaN", [](ViewingConditionsEntry& e) { e.La = std::nan(""); }, false},
    };
    EXPECT_TRUE(base == base);
    for (const Case& c : kCases) {
        ViewingConditionsEntry other = base;
        c.change(other);
        EXPECT_EQ(base == other, c.equal) << c.what;
        EXPECT_EQ(other == base, c.equal) << c.what;
        EXPECT_EQ(base != other, !c.equal) << c.what;
    }
}

TEST_F(ViewingConditionsEntryTest, BuiltinPresetsAreTheElevenStandardViewingConditions)
{
    struct Row {
        const char* name;
        bool d65;
        double La, surround;
    };
    static const Row kTable[] = {
        {"ICC Standard", false, 31.83, 2},
        {"ISO 3664:2009 P2 - Practical Reflection Print", true, 32, 2},
        {"CIE 116:1995  Print evaluation", false, 64, 2},
        {"ISO 3664:2009 P1 - Critical print evaluation environment", false, 127, 2},
        {"Monitor in typical work environment", true, 22, 2},
        {"Bright monitor in bright work environment", false, 42, 2},
        {"Monitor in darkened work environment", false, 4, 1},
        {"Projector in dim environment", false, 10, 1},
        {"Projector in dark environment", false, 10, 0},
        {"Photo CD - original scene outdoors", false, 320, 2},
        {"Original scene - bright Outdoors", false, 2000, 2},
    };
    const QList<ViewingConditionsEntry>& presets = ViewingConditionsEntry::builtins();
    ASSERT_EQ(presets.size(), 11);
    EXPECT_EQ(&presets, &ViewingConditionsEntry::builtins());  // one list for the whole run
    for (int i = 0; i < 11; ++i) {
        const Row& r = kTable[i];
        const ViewingConditionsEntry& p = presets.at(i);
        SCOPED_TRACE(i);
        EXPECT_TRUE(p.builtin);
        EXPECT_EQ(p.name, QString::fromLatin1(r.name));
        // D50 and D65 as ICC.1 and CIE 15 give them, Y scaled to 100.
        EXPECT_EQ(p.X, r.d65 ? 95.047 : 96.42);
        EXPECT_EQ(p.Y, 100.0);
        EXPECT_EQ(p.Z, r.d65 ? 108.883 : 82.49);
        EXPECT_EQ(p.Yb, 20.0);
        EXPECT_EQ(p.La, r.La);
        EXPECT_EQ(p.surround, r.surround);
        EXPECT_EQ(p.discount, 1);

        const kroCAM16Conditions c = p.conditions();
        EXPECT_EQ(c.Xw, p.X);
        EXPECT_EQ(c.Yw, p.Y);
        EXPECT_EQ(c.Zw, p.Z);
        EXPECT_EQ(c.Yb, p.Yb);
        EXPECT_EQ(c.La, p.La);
        EXPECT_EQ(c.surround, p.surround);
        EXPECT_EQ(c.discount, p.discount);
    }
}

TEST_F(ViewingConditionsEntryTest, RecordReaderTakesNullEmptyAndAnyNonZeroFlag)
{
    struct Case {
        QByteArray bytes;
        bool builtin;
        bool nullName;
        QString name;
    };
    QByteArray nullName = Record(false, QString(), 95.047, 100, 108.883, 20, 22, 2, 1);
    nullName.replace(1, 4, Hex("FFFFFFFF"));
    QByteArray flag80 = Record(true, QStringLiteral("x"), 95.047, 100, 108.883, 20, 22, 2, 1);
    flag80[0] = char(0x80);
    QByteArray flagFF = flag80;
    flagFF[0] = char(0xFF);
    const Case kCases[] = {
        {nullName, false, true, QString()},
        {Record(false, QString(), 95.047, 100, 108.883, 20, 22, 2, 1), false, false, QString()},
        {flag80, true, false, QStringLiteral("x")},
        {flagFF, true, false, QStringLiteral("x")},
        {Record(false, QString::fromUtf8("Zw\xC3\xB6lf \xE2\x82\xAC"), 95.047, 100, 108.883, 20, 22, 2, 1), false,
         false, QString::fromUtf8("Zw\xC3\xB6lf \xE2\x82\xAC")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        ASSERT_EQ(c.bytes.size(), 57 + 2 * c.name.size());
        QDataStream in(c.bytes);
        ViewingConditionsEntry e;
        ASSERT_TRUE(ViewingConditionsEntry::read(in, e));
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(e.builtin, c.builtin);
        EXPECT_EQ(e.name.isNull(), c.nullName);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.La, 22.0);
        EXPECT_EQ(e.discount, 1);
        // Written back, a null name stays null and an empty one empty; the flag becomes 01.
        QByteArray again = c.bytes;
        again[0] = c.builtin ? 1 : 0;
        EXPECT_EQ(Written(e).toHex(), again.toHex());
    }
}

TEST_F(ViewingConditionsEntryTest, RefusedRecordsLeaveTheEntryAndSetTheStatus)
{
    const ViewingConditionsEntry sentinel = UserPreset(QStringLiteral("untouched"), 22.0);
    const QByteArray good = Written(ViewingConditionsEntry::builtins().at(0));
    auto withLength = [](QByteArray b, quint32 n) {
        QByteArray len;
        Put32(len, n);
        return b.replace(1, 4, len);
    };
    auto usable = [](double Y, double Yb, double La) {
        return Record(false, QStringLiteral("u"), 96.42, Y, 82.49, Yb, La, 2, 1);
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        QByteArray bytes;
        QDataStream::Status status;
    };
    std::vector<Case> cases = {
        {"odd name length", withLength(good, 23), QDataStream::ReadCorruptData},
        {"name longer than the record", withLength(good, 200), QDataStream::ReadPastEnd},
        {"name length 0x7FFFFFFE", withLength(good, 0x7FFFFFFEu), QDataStream::ReadPastEnd},
        {"name length 0xFFFFFFFE", withLength(good, 0xFFFFFFFEu), QDataStream::ReadCorruptData},
        {"La 0", usable(100, 20, 0), QDataStream::ReadCorruptData},
        {"La negative", usable(100, 20, -5), QDataStream::ReadCorruptData},
        {"Yb 0", usable(100, 0, 22), QDataStream::ReadCorruptData},
        {"Y 0", usable(0, 20, 22), QDataStream::ReadCorruptData},
        {"La NaN", usable(100, 20, nan), QDataStream::ReadCorruptData},
        {"Yb infinite", usable(100, inf, 22), QDataStream::ReadCorruptData},
        {"X infinite", Record(false, {}, inf, 100, 82.49, 20, 22, 2, 1), QDataStream::ReadCorruptData},
        {"surround NaN", Record(false, {}, 96.42, 100, 82.49, 20, 22, nan, 1), QDataStream::ReadCorruptData},
    };
    // Every cut of the 81-byte record, from nothing to one byte short.
    for (int n = 0; n < good.size(); ++n) cases.push_back({"cut short", good.left(n), QDataStream::ReadPastEnd});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
        ViewingConditionsEntry e = sentinel;
        QDataStream in(c.bytes);
        EXPECT_FALSE(ViewingConditionsEntry::read(in, e));
        EXPECT_EQ(in.status(), c.status);
        EXPECT_EQ(e, sentinel);
        EXPECT_EQ(e.name, sentinel.name);

        e = sentinel;
        QDataStream viaOperator(c.bytes);
        viaOperator >> e;
        EXPECT_NE(viaOperator.status(), QDataStream::Ok);
        EXPECT_EQ(e, sentinel);

        e = sentinel;
        EXPECT_FALSE(ViewingConditionsEntry::fromPresetText(QString::fromLatin1(c.bytes.toBase64()), e));
        EXPECT_EQ(e, sentinel);
    }

    // A stream that has already failed reads nothing more.
    QDataStream failed(good);
    failed.setStatus(QDataStream::ReadCorruptData);
    ViewingConditionsEntry e = sentinel;
    EXPECT_FALSE(ViewingConditionsEntry::read(failed, e));
    EXPECT_EQ(e, sentinel);
}

TEST_F(ViewingConditionsEntryTest, PresetTextIsOneRecordInStrictBase64)
{
    const ViewingConditionsEntry sentinel = UserPreset(QStringLiteral("untouched"), 22.0);
    const ViewingConditionsEntry mine = UserPreset(QStringLiteral("Mine"), 50.0);  // 65 bytes: padded
    const QString text = ViewingConditionsEntry::toPresetText(mine);
    EXPECT_EQ(text.size(), 88);
    EXPECT_TRUE(text.endsWith(QStringLiteral("=")));
    ViewingConditionsEntry e = sentinel;
    ASSERT_TRUE(ViewingConditionsEntry::fromPresetText(text, e));
    EXPECT_EQ(e, mine);

    const QString kRefused[] = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("!!!!"),
        text.left(40) + QStringLiteral("*") + text.mid(41),             // a character outside Base64
        QString::fromLatin1((Written(mine) + "tail").toBase64()),       // bytes after the record
        QString::fromLatin1(Written(mine).left(60).toBase64()),         // a record cut short
    };
    for (const QString& t : kRefused) {
        e = sentinel;
        EXPECT_FALSE(ViewingConditionsEntry::fromPresetText(t, e)) << t.toStdString();
        EXPECT_EQ(e, sentinel) << t.toStdString();
    }
}

TEST_F(ViewingConditionsEntryTest, ListReaderIsBoundedByTheBytesAndStopsAtTheFirstBadRecord)
{
    const ViewingConditionsEntry first = ViewingConditionsEntry::builtins().at(8);
    const ViewingConditionsEntry kept = UserPreset(QStringLiteral("already there"), 30.0);
    // The smallest records: 57 bytes each, with an empty name.
    const QByteArray small = Record(false, QString(), 95.047, 100, 108.883, 20, 22, 2, 1);
    ASSERT_EQ(small.size(), 57);
    auto list = [](qint32 count, const QByteArray& records) {
        QByteArray b;
        Put32(b, static_cast<quint32>(count));
        return b + records;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        bool whole;
        int appended;  // records appended after `kept`
        QDataStream::Status status;
    };
    const QByteArray firstBytes = Written(first);
    const Case kCases[] = {
        {"count 0", list(0, {}), true, 0, QDataStream::Ok},
        {"count -1", list(-1, small), true, 0, QDataStream::Ok},
        {"count INT_MIN", list(std::numeric_limits<qint32>::min(), {}), true, 0, QDataStream::Ok},
        {"two smallest records", list(2, small + small), true, 2, QDataStream::Ok},
        {"no count", QByteArray("\0\0", 2), false, 0, QDataStream::ReadPastEnd},
        // A count the bytes cannot hold is refused before any record is read.
        {"count 3 over two records", list(3, small + small), false, 0, QDataStream::ReadPastEnd},
        {"count INT_MAX over three records", list(std::numeric_limits<qint32>::max(), small + small + small),
         false, 0, QDataStream::ReadPastEnd},
        // A bad record ends the list; those before it stay.
        {"third record cut short", list(3, firstBytes + small + small.left(56)), false, 2,
         QDataStream::ReadPastEnd},
        {"second record with La 0", list(3, firstBytes + Record(false, {}, 1, 100, 1, 20, 0, 2, 1) + small), false,
         1, QDataStream::ReadCorruptData},
        {"second record with an odd name", list(2, firstBytes + QByteArray(small).replace(1, 4, Hex("00000001"))),
         false, 1, QDataStream::ReadCorruptData},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        QList<ViewingConditionsEntry> got = {kept};
        QDataStream in(c.bytes);
        EXPECT_EQ(ViewingConditionsEntry::readList(in, got), c.whole);
        EXPECT_EQ(in.status(), c.status);
        ASSERT_EQ(got.size(), 1 + c.appended);
        EXPECT_EQ(got.at(0), kept);
        if (c.appended > 0 && c.bytes.mid(4, firstBytes.size()) == firstBytes) {
            EXPECT_EQ(got.at(1), first);
        }

        QList<ViewingConditionsEntry> viaOperator = {kept};
        QDataStream again(c.bytes);
        again >> viaOperator;
        EXPECT_EQ(again.status(), c.status);
        EXPECT_EQ(viaOperator, got);
    }
}
