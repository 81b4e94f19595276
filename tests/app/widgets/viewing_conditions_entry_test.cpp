// The viewing-condition preset record: the built-in table, equality, the stream record byte for byte,
// the list form, the Base64 preset text, the bounded readers, and the "vclist" settings value read back
// by a fresh process.
#include "ViewingConditionsEntry.h"

#include "qt_app.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QListWidget>
#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using ViewingConditionsEntryTest = QtApp;

namespace {

// Big-endian builders for hand-made records.
void Put8(QByteArray& b, quint8 v) { b.append(static_cast<char>(v)); }
// Shifts of 24, 16, 8 and 0 put the highest byte first, the order QDataStream uses by default, so
// 0x18 becomes 00 00 00 18.
void Put32(QByteArray& b, quint32 v)
{
    for (int s = 24; s >= 0; s -= 8) Put8(b, static_cast<quint8>(v >> s));
}
// Copies the bits instead of converting the value, so infinities and NaN reach the record
// unchanged and can be used in the refusal cases.
void PutDouble(QByteArray& b, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int s = 56; s >= 0; s -= 8) Put8(b, static_cast<quint8>(bits >> s));
}
// The length counts bytes, not characters, so a 12-character name is prefixed with 24. A null
// QString comes out with length 0 just like an empty one; the test for null names patches the
// length afterwards.
void PutName(QByteArray& b, const QString& name)
{
    Put32(b, static_cast<quint32>(name.size() * 2));
    for (QChar c : name) {
        Put8(b, static_cast<quint8>(c.unicode() >> 8));
        Put8(b, static_cast<quint8>(c.unicode()));
    }
}
// Builds the expected record without going through the entry's stream operator, so comparing the
// two checks the format itself. The layout is one flag byte, a four-byte name length, the name,
// six doubles and a four-byte discount: 57 bytes plus two for each UTF-16 unit of the name. The
// order of the doubles in the loop is part of the format.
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

// QByteArray::fromHex skips characters that are not hex digits, so the blanks used for grouping in
// the literals do no harm.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

// Leaves the stream at its default version, byte order and double precision, the same settings the
// reading streams in these tests use.
QByteArray Written(const ViewingConditionsEntry& e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << e;
    return bytes;
}

// The list form is a four-byte count followed by the records one after another, with no separators
// or sizes between them. A reader finds the next record only by reading the previous one to its
// end.
QByteArray WrittenList(const QList<ViewingConditionsEntry>& list)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << list;
    return bytes;
}

// Starts from row 4 of the built-in table so that the white point, Yb, surround and discount are
// already usable values. With the flag cleared and a positive La the result is a record the reader
// accepts, which is why it also serves as a sentinel.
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
    // Flag 1, then the name length: 12 characters of two bytes each are 24, or 0x18.
    QByteArray expected = Hex("01 00000018");
    for (char c : QByteArray("ICC Standard")) {
        expected.append('\0');
        expected.append(c);
    }
    // Six doubles take 48 bytes and the discount four, so the whole is 1 + 4 + 24 + 48 + 4 = 81.
    expected += Hex("40581AE147AE147B" "4059000000000000" "40549F5C28F5C28F" "4034000000000000"
                    "403FD47AE147AE14" "4000000000000000" "00000001");
    ASSERT_EQ(expected.size(), 81);

    const ViewingConditionsEntry& icc = ViewingConditionsEntry::builtins().at(0);
    EXPECT_EQ(Written(icc).toHex(' '), expected.toHex(' '));
    const QString text = ViewingConditionsEntry::toPresetText(icc);
    // 81 bytes are 27 groups of three, and each group becomes four characters: 27 * 4 = 108.
    // Nothing is left over, so no padding is expected at the end.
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
        // Sets the stream operator's output against the hand-built record, so a swapped field
        // fails here even if reader and writer swap it alike and the round trip below still
        // succeeds.
        EXPECT_EQ(Written(p), Record(p));

        QByteArray bytes = Written(p);
        QDataStream in(bytes);
        ViewingConditionsEntry back;
        ASSERT_TRUE(ViewingConditionsEntry::read(in, back));
        // Reading must use up exactly one record; a reader that stopped early or ran on would lose
        // its place in the list form.
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(back, p);
        EXPECT_EQ(back.name, p.name);

        ViewingConditionsEntry fromText;
        ASSERT_TRUE(ViewingConditionsEntry::fromPresetText(ViewingConditionsEntry::toPresetText(p), fromText));
        EXPECT_EQ(fromText, p);
        // The entry's own equality allows a small difference, so it cannot show that the text
        // keeps a number exactly. Comparing the memory can.
        EXPECT_EQ(memcmp(&fromText.X, &p.X, sizeof p.X), 0);
        EXPECT_EQ(fromText.La, p.La);  // bit for bit, not only within the tolerance
    }
    QByteArray listBytes = WrittenList(presets);
    // The count comes first, big-endian: 11 presets give 00 00 00 0B.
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
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(ViewingConditionsEntry&);
        bool equal;
    };
    // With La at 22, the values 22.00005 and 21.99995 still count as equal while 22.001 does not,
    // so the limit lies between those steps. The tolerance covers the six doubles only; name, flag
    // and discount must match exactly. NaN needs its own row because comparisons with it are
    // false, and a check written as "differs by more than the limit" would call it equal.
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
        // A fresh copy for each case keeps one change from adding to the next.
        ViewingConditionsEntry other = base;
        c.change(other);
        EXPECT_EQ(base == other, c.equal) << c.what;
        // Tried in both orders, since a tolerance on a signed difference could hold one way round
        // and not the other.
        EXPECT_EQ(other == base, c.equal) << c.what;
        EXPECT_EQ(base != other, !c.equal) << c.what;
    }
}

TEST_F(ViewingConditionsEntryTest, BuiltinPresetsAreTheElevenStandardViewingConditions)
{
    // Holds only what varies between the presets: the white point as a D65 or D50 choice, La and
    // surround. Yb 20, discount 1 and the set flag are the same for every row and are checked as
    // constants in the loop.
    struct Row {
        const char* name;
        bool d65;
        double La, surround;
    };
    // The order is part of what is tested, because other tests pick presets by index (0, 2, 4, 6
    // and 8). The two blanks in the CIE 116 name are intended and must survive.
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
        // These are exact comparisons, not ones within a tolerance: the table must hold the same
        // doubles as the literals here.
        EXPECT_EQ(p.Y, 100.0);
        EXPECT_EQ(p.Z, r.d65 ? 108.883 : 82.49);
        EXPECT_EQ(p.Yb, 20.0);
        EXPECT_EQ(p.La, r.La);
        EXPECT_EQ(p.surround, r.surround);
        EXPECT_EQ(p.discount, 1);

        // The conversion renames the white point from X, Y, Z to Xw, Yw, Zw and passes the other
        // fields on under their own names, with no scaling.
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
    // A null QString compares equal to an empty one, so the name alone cannot tell the first two
    // cases apart; nullName carries the difference.
    struct Case {
        QByteArray bytes;
        bool builtin;
        bool nullName;
        QString name;
    };
    QByteArray nullName = Record(false, QString(), 95.047, 100, 108.883, 20, 22, 2, 1);
    // The name length sits at offset 1, right after the flag. 0xFFFFFFFF there is QDataStream's
    // mark for a null string and no name bytes follow it, so the record keeps its 57 bytes.
    nullName.replace(1, 4, Hex("FFFFFFFF"));
    QByteArray flag80 = Record(true, QStringLiteral("x"), 95.047, 100, 108.883, 20, 22, 2, 1);
    // Flags with the low bit clear and with all bits set show that the reader tests for non-zero,
    // not for 1 or for the lowest bit.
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
        // Guards the hand-made bytes themselves. The last name has seven characters, two of them
        // outside ASCII, and gives 57 + 14 = 71.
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
    // Every refused read starts from this entry and must leave it as it was, so a reader has to
    // collect the fields elsewhere and assign them only once the whole record is accepted.
    const ViewingConditionsEntry sentinel = UserPreset(QStringLiteral("untouched"), 22.0);
    const QByteArray good = Written(ViewingConditionsEntry::builtins().at(0));
    // Takes the record by value, so `good` stays intact for the other cases. Only the claimed
    // length changes; the bytes after it stay as they are.
    auto withLength = [](QByteArray b, quint32 n) {
        QByteArray len;
        Put32(len, n);
        return b.replace(1, 4, len);
    };
    // Varies the three numbers that must be above zero and keeps the rest acceptable, so a refusal
    // can only come from the one value a case changes.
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
    // Three bytes of name, then numbers that would make a usable preset.
    QByteArray oddName = Hex("00 00000003") + QByteArray("abc") + good.mid(5 + 24);
    // ReadPastEnd means the bytes ran out, ReadCorruptData that they were there but not
    // acceptable. A claimed 200 bytes of name is even but more than the 76 left after the length,
    // hence past the end; 23 is odd and so corrupt. The three-byte name is followed by all 52
    // bytes of numbers, so a reader that allowed odd lengths would find a complete preset there.
    std::vector<Case> cases = {
        {"odd name length", withLength(good, 23), QDataStream::ReadCorruptData},
        {"three-byte name", oddName, QDataStream::ReadCorruptData},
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
        // Needs a new stream, since the first one is already in a failed state. The operator
        // returns the stream and not a bool, so its status is the only sign of a refusal.
        QDataStream viaOperator(c.bytes);
        viaOperator >> e;
        EXPECT_NE(viaOperator.status(), QDataStream::Ok);
        EXPECT_EQ(e, sentinel);

        e = sentinel;
        // The same bytes as Base64 text must be refused too, which ties the text reader to the
        // rules of the record reader.
        EXPECT_FALSE(ViewingConditionsEntry::fromPresetText(QString::fromLatin1(c.bytes.toBase64()), e));
        EXPECT_EQ(e, sentinel);
    }

    // A stream that has already failed reads nothing more.
    QDataStream failed(good);
    // The bytes are a good record, so only the status set here can make the read fail.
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
    // 57 + 2 * 4 = 65 bytes make 22 groups, the last with two bytes: 88 characters ending in a
    // single equals sign.
    EXPECT_EQ(text.size(), 88);
    EXPECT_TRUE(text.endsWith(QStringLiteral("=")));
    ViewingConditionsEntry e = sentinel;
    ASSERT_TRUE(ViewingConditionsEntry::fromPresetText(text, e));
    EXPECT_EQ(e, mine);

    // The last two rows are well-formed Base64: 65 + 4 = 69 bytes and a cut of 60 bytes both
    // divide by three. They have to be refused for the length of the record, not for the encoding.
    const QString kRefused[] = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("!!!!"),
        text.left(40) + QStringLiteral("*") + text.mid(41),             // a character outside Base64
        QString::fromLatin1((Written(mine) + "tail").toBase64()),       // bytes after the record
        QString::fromLatin1(Written(mine).left(60).toBase64()),         // a record cut short
    };
    for (const QString& t : kRefused) {
        // Reset each time, so that an entry damaged by one case cannot hide or cause a failure in
        // the next.
        e = sentinel;
        EXPECT_FALSE(ViewingConditionsEntry::fromPresetText(t, e)) << t.toStdString();
        EXPECT_EQ(e, sentinel) << t.toStdString();
    }
}

TEST_F(ViewingConditionsEntryTest, ListReaderIsBoundedByTheBytesAndStopsAtTheFirstBadRecord)
{
    const ViewingConditionsEntry first = ViewingConditionsEntry::builtins().at(8);
    // Stands in the list before the read, to show that the reader appends and does not clear what
    // the caller already has.
    const ViewingConditionsEntry kept = UserPreset(QStringLiteral("already there"), 30.0);
    // The smallest records: 57 bytes each, with an empty name.
    const QByteArray small = Record(false, QString(), 95.047, 100, 108.883, 20, 22, 2, 1);
    // 57 bytes is the least a record can take, so it gives the upper bound on how many records a
    // given number of bytes can hold.
    ASSERT_EQ(small.size(), 57);
    // The cast keeps the bit pattern, so a count of -1 is written as FF FF FF FF.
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
    // Zero and negative counts are an empty list, not an error. Three records need at least 3 * 57
    // = 171 bytes, so two small ones with 114 are refused at once. In the row with the cut third
    // record there are more than 171 bytes because the first name is long; the count passes, and
    // the fault only shows on the third record, after two have been appended.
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
        // Not every case begins with this preset; the row of two smallest records does not. The
        // check skips the four count bytes and looks at the data before expecting it.
        if (c.appended > 0 && c.bytes.mid(4, firstBytes.size()) == firstBytes) {
            EXPECT_EQ(got.at(1), first);
        }

        QList<ViewingConditionsEntry> viaOperator = {kept};
        QDataStream again(c.bytes);
        // The stream operator must also append after the entry already in the list, and must stop
        // at the same record with the same status.
        again >> viaOperator;
        EXPECT_EQ(again.status(), c.status);
        EXPECT_EQ(viaOperator, got);
    }
}

// ------------------------------------------------------------------------------- the "vclist" setting

namespace {

constexpr char kChildIniVar[] = "PRAVELLE_VCLIST_INI";
constexpr char kChildNoRegisterVar[] = "PRAVELLE_VCLIST_NO_REGISTER";
// Has to match the suite and test name of the child test exactly. Otherwise the filter selects
// nothing, no result lines come back and `valid` stays false.
constexpr char kChildTest[] = "ViewingConditionsEntryTest.ChildReadsTheVclistSettingItIsGiven";

// What the child process read: whether the value converted, the presets, and its peak resident size.
struct ChildResult {
    // True only if the child ended normally with exit code 0 and every preset line it printed
    // could be read back.
    bool ran = false;
    bool valid = false;
    QList<ViewingConditionsEntry> presets;
    // Stays -1 if no maxrss line arrives, which the check for a value above zero then catches.
    long maxRssKb = -1;
    QString output;
};

// Runs this test program again with only the child test, reading the INI file at path.
ChildResult ReadInFreshProcess(const QString& path, bool registerFirst = true)
{
    ChildResult r;
    QProcess child;
    // Starts from the parent's environment so that the child runs under the same platform
    // settings, and adds the path that makes the child test do its work.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildIniVar), path);
    if (!registerFirst) env.insert(QString::fromLatin1(kChildNoRegisterVar), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Error output joins standard output, so the text a test shows on failure holds everything the
    // child said.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(kChildTest)});
    // The second wait, after the kill, lets the process end before the QProcess object is
    // destroyed. `ran` is still false on this path, so callers stop at their first assertion.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        r.output = QStringLiteral("the child did not finish within 60 s");
        return r;
    }
    r.output = QString::fromUtf8(child.readAll());
    r.ran = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    for (const QString& line : r.output.split(QLatin1Char('\n'))) {
        // Result lines have exactly three fields separated by blanks, and anything else in the
        // test program's output is passed over. A preset fits in one field because Base64 text
        // contains no blanks, whatever its name holds.
        const QStringList f = line.trimmed().split(QLatin1Char(' '));
        if (f.size() != 3 || f.at(0) != QStringLiteral("vclist:")) continue;
        if (f.at(1) == QStringLiteral("valid")) r.valid = f.at(2) == QStringLiteral("1");
        if (f.at(1) == QStringLiteral("maxrss")) r.maxRssKb = f.at(2).toLong();
        if (f.at(1) == QStringLiteral("preset")) {
            ViewingConditionsEntry e;
            if (ViewingConditionsEntry::fromPresetText(f.at(2), e)) r.presets.append(e);
            else r.ran = false;
        }
    }
    return r;
}

// The bytes the settings store gives a QVariant holding a list: the type's header (Qt's encoding of a
// custom type, with its name), then the list form.
QByteArray VariantHeader()
{
    // An empty list is streamed as header plus a count of zero, so cutting the last four bytes
    // leaves a header to which any list bytes, good or damaged, can be attached.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);  // the version QSettings streams variants with
    out << QVariant::fromValue(QList<ViewingConditionsEntry>());
    return bytes.chopped(4);  // without the empty list's count
}

// Writes "vclist" as a variant whose stream form is the header and then listBytes, whatever they
// hold: stored as a byte array first, whose INI text differs only in its tag.
void WriteRawVclist(const QString& path, const QByteArray& listBytes)
{
    {
        // The inner scope ends the settings object before the file is edited by hand, so it has
        // nothing left to write over the edit.
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("vclist"), VariantHeader() + listBytes);
        s.sync();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    // Exactly one tag must be present, so that the replacement changes the tag and cannot also hit
    // the same text inside the data.
    ASSERT_EQ(text.count("@ByteArray("), 1);
    text.replace("@ByteArray(", "@Variant(");
    // The new tag is two characters shorter than the old one, so the previous content has to be
    // dropped and not merely overwritten.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Caps the process's address space at what it maps now plus `room` bytes; false under
// AddressSanitizer or when the mapping size cannot be read.
bool LimitAddressSpace(long room)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)room;
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    (void)room;
    return false;
#endif
#endif
    // The first field of statm is the size of the process's mappings in pages, not bytes.
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    const bool got = std::fscanf(statm, "%ld", &pages) == 1;
    std::fclose(statm);
    if (!got) return false;
    struct rlimit limit {};
    // Reads the present limits first so that the hard limit goes back unchanged; lowering only the
    // soft one needs no privilege.
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // With 4096-byte pages, 50000 pages and 256 MiB of room the cap is 204800000 + 268435456 =
    // 473235456 bytes. Allocations beyond it fail even if the memory would never be touched.
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + static_cast<rlim_t>(room);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace

// Runs only as the child of the tests below, which name the settings file in the environment. It
// registers the type before the settings store parses the value, as the program does at start-up.
TEST_F(ViewingConditionsEntryTest, ChildReadsTheVclistSettingItIsGiven)
{
    const QString path = qEnvironmentVariable(kChildIniVar);
    // In an ordinary run of the whole suite the variable is not set, and the test is skipped,
    // which does not count as a failure.
    if (path.isEmpty()) GTEST_SKIP() << "runs only as the child of the fresh-process settings tests";
    if (!qEnvironmentVariableIsSet(kChildNoRegisterVar)) ViewingConditionsEntry::registerMetaType();
    // A reader that allocated from a claimed size (a name of 2 GiB, a list of 2^31 presets) would fail
    // here, however little of that memory it touched. AddressSanitizer reserves terabytes of address
    // space up front, so its builds go without the limit.
    std::printf("vclist: limited %d\n", LimitAddressSpace(256L << 20) ? 1 : 0);
    // Opened only after the address-space limit is in place, so that parsing the value happens
    // under it.
    QSettings s(path, QSettings::IniFormat);
    const QVariant v = s.value(QStringLiteral("vclist"));
    // A variant that cannot be converted gives an empty list here, the same as a stored empty
    // list; the "valid" line is what tells the two apart.
    const QList<ViewingConditionsEntry> list = v.value<QList<ViewingConditionsEntry>>();
    std::printf("vclist: valid %d\n", v.isValid() && v.canConvert<QList<ViewingConditionsEntry>>() ? 1 : 0);
    for (const ViewingConditionsEntry& e : list)
        std::printf("vclist: preset %s\n", ViewingConditionsEntry::toPresetText(e).toLatin1().constData());
    struct rusage usage {};
    // On Linux ru_maxrss is the peak resident size in kilobytes, the unit the parent's bound is
    // written in.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("vclist: maxrss %ld\n", usage.ru_maxrss);
    // Output to a pipe is buffered in blocks, so the lines are pushed out here and do not depend
    // on the rest of the shutdown.
    std::fflush(stdout);
}

TEST_F(ViewingConditionsEntryTest, VclistSettingRoundTripsThroughAFreshProcess)
{
    ViewingConditionsEntry::registerMetaType();
    ViewingConditionsEntry::registerMetaType();  // a second call changes nothing
    // The short name must resolve to the list type itself, not to a separate type of its own.
    EXPECT_EQ(QMetaType::fromName("ViewingConditionsList"), QMetaType::fromType<QList<ViewingConditionsEntry>>());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<ViewingConditionsEntry> three = {ViewingConditionsEntry::builtins().at(2),
                                                 UserPreset(QString::fromUtf8("Dim \xE2\x80\x94 mine"), 7.5),
                                                 ViewingConditionsEntry::builtins().at(8)};
    const QString written = dir.filePath(QStringLiteral("written.ini"));
    {
        // The writer above has been destroyed by now, so this is a second settings object reading
        // in the same process. The child below then does it without any state from this one.
        QSettings s(written, QSettings::IniFormat);
        s.setValue(QStringLiteral("vclist"), QVariant::fromValue(three));
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }
    {
        QSettings s(written, QSettings::IniFormat);
        EXPECT_EQ(s.value(QStringLiteral("vclist")).value<QList<ViewingConditionsEntry>>(), three);
    }
    // The store wrote the type's header and then the list form, nothing else.
    const QString raw = dir.filePath(QStringLiteral("raw.ini"));
    WriteRawVclist(raw, WrittenList(three));
    // This also proves the helper: if a hand-tagged file equals the store's own byte for byte, the
    // damaged files made the same way differ from real ones only in their list bytes.
    EXPECT_EQ(FileBytes(raw), FileBytes(written));

    ChildResult r = ReadInFreshProcess(written);
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    EXPECT_TRUE(r.valid);
    ASSERT_EQ(r.presets.size(), 3) << r.output.toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.presets.at(i), three.at(i)) << i;
        EXPECT_EQ(r.presets.at(i).name, three.at(i).name) << i;
    }

    // Registration has to come before the store parses the value: without it the value is lost.
    r = ReadInFreshProcess(written, false);
    // The child must still exit cleanly; an unregistered type shows as an invalid value and not as
    // a crash.
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(r.presets.isEmpty());

    // An empty list must stay distinct from a lost value: both give no presets, but only this one
    // is valid.
    const QString empty = dir.filePath(QStringLiteral("empty.ini"));
    {
        QSettings s(empty, QSettings::IniFormat);
        // No sync is needed, as the QSettings destructor writes pending changes when the scope
        // ends.
        s.setValue(QStringLiteral("vclist"), QVariant::fromValue(QList<ViewingConditionsEntry>()));
    }
    r = ReadInFreshProcess(empty);
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.presets.isEmpty());
}

TEST_F(ViewingConditionsEntryTest, DamagedVclistSettingGivesItsGoodPrefixInAFreshProcess)
{
    ViewingConditionsEntry::registerMetaType();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray first = Written(ViewingConditionsEntry::builtins().at(6));
    const QByteArray second = Written(UserPreset(QStringLiteral("second"), 40.0));
    QByteArray flat = Written(UserPreset(QStringLiteral("flat"), 40.0));
    // Counted from the end: four bytes of discount, eight of surround and eight of La. In this
    // 65-byte record La therefore starts at offset 45, and eight zero bytes are the double 0.
    flat.replace(flat.size() - 4 - 2 * 8, 8, Hex("0000000000000000"));  // La 0
    auto list = [](qint32 count, const QByteArray& records) {
        QByteArray b;
        Put32(b, static_cast<quint32>(count));
        return b + records;
    };
    struct Case {
        const char* what;
        QByteArray listBytes;
        // How many presets must come back: the records ahead of the first bad one.
        int good;
    };
    // The counts of 2^31 - 1 and 0x10000000 exceed what the bytes can hold and give nothing, even
    // with good records behind the first. In the row where the file ends early, the first record's
    // 129 bytes and the 30 after it exceed 2 * 57 = 114, so the count passes and the first preset
    // is kept.
    const Case kCases[] = {
        {"count 0", list(0, {}), 0},
        {"huge count", list(std::numeric_limits<qint32>::max(), first + second + second), 0},
        {"count 0x10000000 and nothing", list(0x10000000, {}), 0},
        {"second record truncated", list(3, first + second.left(30) + QByteArray(200, 'x')), 1},
        {"file ends in the second record", list(2, first + second.left(30)), 1},
        {"second record with La 0", list(3, first + flat + second), 1},
        {"name length 0x7FFFFFFE", list(1, QByteArray(first).replace(1, 4, Hex("7FFFFFFE"))), 0},
        {"good list after a bad one", list(2, first + second), 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("damaged.ini"));
        // Every case uses the same path, so the old file goes first and the settings object does
        // not load the previous case's damaged value.
        QFile::remove(path);
        WriteRawVclist(path, c.listBytes);
        const ChildResult r = ReadInFreshProcess(path);
        // Damage in the file may cost presets but must not make the child fail or crash.
        ASSERT_TRUE(r.ran) << r.output.toStdString();
        ASSERT_EQ(r.presets.size(), c.good) << r.output.toStdString();
        if (c.good > 0) {
            EXPECT_EQ(r.presets.at(0), ViewingConditionsEntry::builtins().at(6));
        }
        // Nothing was allocated from the claimed sizes (the test program alone stays far below this).
        EXPECT_GT(r.maxRssKb, 0);
        // 1024 * 1024 kilobytes are 1 GiB, below the nearly 2 GiB that a name length of 0x7FFFFFFE
        // claims. Resident size counts only memory that was touched; untouched allocations are the
        // business of the address-space limit in the child.
        EXPECT_LT(r.maxRssKb, 1024L * 1024L);
    }
}

// The names as a preset list shows them, read back from the list form: a person looking at the PNG sees
// the double blank of the CIE 116 name and a user preset's non-Latin-1 characters intact.
TEST_F(ViewingConditionsEntryTest, NamesReadBackFromTheListFormShowInAList)
{
    // A copy, because the built-in list is shared by the whole run and must not gain the user
    // preset.
    QList<ViewingConditionsEntry> all = ViewingConditionsEntry::builtins();
    // The literal is split after \x94 because the E that follows is a hex digit and would
    // otherwise be read as part of the escape.
    all.append(UserPreset(QString::fromUtf8("Dim \xE2\x80\x94 mine (\xCE\x94" "E)"), 7.5));
    QByteArray bytes = WrittenList(all);
    QDataStream in(bytes);
    QList<ViewingConditionsEntry> back;
    ASSERT_TRUE(ViewingConditionsEntry::readList(in, back));
    ASSERT_EQ(back, all);

    QListWidget view;
    // Quotation marks around the name make blanks at either end visible. The arg calls apply only
    // to the last literal, before the joining, so a percent sign in a name is not taken for a
    // placeholder.
    for (const ViewingConditionsEntry& e : back)
        view.addItem((e.builtin ? QStringLiteral("[built-in] ") : QStringLiteral("[user] ")) + QLatin1Char('"') +
                     e.name + QStringLiteral("\"  La %1, surround %2").arg(e.La).arg(e.surround));
    view.resize(560, 230);
    view.show();
    Spin(20);
    EXPECT_EQ(view.count(), 12);
    // Item 2 is the preset with two blanks in its name. Numbers passed to arg drop trailing zeros,
    // so 64.0 is shown as 64.
    EXPECT_EQ(view.item(2)->text(), QStringLiteral("[built-in] \"CIE 116:1995  Print evaluation\"  La 64, surround 2"));
    EXPECT_FALSE(SaveShot(&view, QStringLiteral("viewing_conditions_entry_names")).isEmpty());
}
