// The curve editor state record on its own: its bytes against Qt's own container operators, round trips,
// and the records from hostile profiles that reading refuses as a whole.
#include "CurveEditorState.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Sets the three fields named here and leaves the rest at their defaults. The families that keep a
// list or a map start from it too, so their value and offset stay 0.
CurveEditorState Record(qint32 family, double value = 0.0, double offset = 0.0)
{
    CurveEditorState s;
    s.family = family;
    s.value = value;
    s.offset = offset;
    return s;
}

// The value and offset stay 0 because a Tabulated record does not write them. Numbers put there
// could not come back from a round trip.
CurveEditorState TabulatedRecord(QList<float> values, bool normalize = true, double smoothing = 0.0)
{
    CurveEditorState s = Record(CurveTabulated);
    s.values = std::move(values);
    s.normalize = normalize;
    s.smoothing = smoothing;
    return s;
}

// The map sorts by x and holds one y per x, so the order in which a caller lists the points has no
// effect on the record.
CurveEditorState PointListRecord(QMap<float, float> points, bool normalize = true)
{
    CurveEditorState s = Record(CurvePointList);
    s.points = std::move(points);
    s.normalize = normalize;
    return s;
}

// Bytes written by a function on a default stream.
QByteArray Bytes(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    // A default stream is big-endian and writes a float as an 8-byte double. The byte counts and
    // the hex text expected below rest on both settings.
    QDataStream out(&bytes, QIODevice::WriteOnly);
    write(out);
    return bytes;
}

// A read of the bytes into a record that starts as `before`; returns whether it was accepted.
bool ReadInto(const QByteArray& bytes, CurveEditorState& into, QDataStream::Status* status = nullptr)
{
    QDataStream in(bytes);
    const bool ok = into.read(in);
    // The status is taken whether or not the read was accepted, since the refusal tests need to
    // tell a short stream from a corrupt one.
    if (status != nullptr) *status = in.status();
    return ok;
}

// What a row with each field set to something that is not the default would read into.
CurveEditorState Sentinel()
{
    // Because no field is left alone, a refused read that had already stored part of its input
    // would show up as a difference from a fresh Sentinel().
    CurveEditorState s = TabulatedRecord({0.1f, 0.7f}, false, 2.5);
    s.componentIndex = 3;
    s.locked = true;
    s.value = 1.25;
    s.offset = -0.5;
    s.points = {{0.0f, 0.5f}};
    return s;
}

// A hand-made Tabulated record whose count says n (the values that follow are `present` zeros).
QByteArray TabulatedWithCount(quint32 n, quint32 present)
{
    return Bytes([=](QDataStream& out) {
        // The order is component index, family, locked, normalize, smoothing, count: 4 + 4 + 1 + 1
        // + 8 + 4 = 22 bytes before the first value. The count is written apart from the values,
        // so it can claim far more than follow.
        out << qint32(0) << qint32(CurveTabulated) << false << true << 0.0 << n;
        for (quint32 i = 0; i < present; ++i) out << 0.0;
    });
}

QByteArray PointListWithCount(quint32 n, quint32 present)
{
    return Bytes([=](QDataStream& out) {
        // A point list has no smoothing, so its count ends at byte 14 and each point adds 16
        // bytes, x before y. The x values 0, 1, 2 and so on are distinct and ascending, which
        // leaves the count as the thing to refuse.
        out << qint32(0) << qint32(CurvePointList) << false << true << n;
        for (quint32 i = 0; i < present; ++i) out << double(i) << 0.5;
    });
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(CurveEditorState, UnlockedPreserveInLabelModeIsNineBytes)
{
    const CurveEditorState s;
    // The bytes are component index 0 in four, family 1 in four and one zero for unlocked. Nine
    // bytes divide evenly into base64 groups of three, so the text has 12 characters and no
    // padding.
    EXPECT_EQ(s.toBytes(), QByteArray::fromHex("000000000000000100"));
    EXPECT_EQ(s.toBase64(), QStringLiteral("AAAAAAAAAAEA"));
}

// Each family writes only its own fields, and the lists and maps come out as Qt's container operators
// write them (a 32-bit count, every float as a double, the points in ascending x).
TEST(CurveEditorState, WritesEachFamilyAsQtContainerOperatorsWould)
{
    struct Case {
        CurveEditorState state;
        std::function<void(QDataStream&)> reference;
    };
    const QList<float> values = {0.0f, 0.25f, 0.5f, 1.0f};
    // Listed out of order on purpose: the map hands them out as -0.25, 0.5, 1.5, and the record
    // has to do the same.
    const QMap<float, float> points = {{1.5f, 0.9f}, {0.5f, 0.2f}, {-0.25f, 0.0f}};
    CurveEditorState locked = Record(CurveGamma, 1.7, 0.3);
    locked.locked = true;
    locked.componentIndex = 2;
    // Where a family leaves out a number, the record carries 9.0 or 2.2 in that field. Offset with
    // value 9.0 must write 0.45 alone, and Preserve must end after its header, so a stray field
    // would lengthen the bytes.
    const Case cases[] = {
        {Record(CurveGamma, 1.7, 0.3), [](QDataStream& o) { o << qint32(0) << qint32(2) << false << 1.7 << 0.3; }},
        {locked, [](QDataStream& o) { o << qint32(2) << qint32(2) << true << 1.7 << 0.3; }},
        {Record(CurveSigmoidal, -4.5, 0.1), [](QDataStream& o) { o << qint32(0) << qint32(4) << false << -4.5 << 0.1; }},
        {Record(CurveInverseGamma, 2.0, 0.2), [](QDataStream& o) { o << qint32(0) << qint32(64) << false << 2.0 << 0.2; }},
        {Record(CurveInverseSigmoid, 3.0, -0.2),
         [](QDataStream& o) { o << qint32(0) << qint32(128) << false << 3.0 << -0.2; }},
        {Record(CurveOffset, 9.0, 0.45), [](QDataStream& o) { o << qint32(0) << qint32(8) << false << 0.45; }},
        {Record(CurvePlainSigmoid, 2.5, 9.0), [](QDataStream& o) { o << qint32(0) << qint32(32) << false << 2.5; }},
        {Record(CurvePureGamma, 2.2, 9.0), [](QDataStream& o) { o << qint32(0) << qint32(512) << false << 2.2; }},
        {Record(CurvePreserve, 2.2, 9.0), [](QDataStream& o) { o << qint32(0) << qint32(1) << false; }},
        {TabulatedRecord(values, false, 0.75),
         [&](QDataStream& o) { o << qint32(0) << qint32(16) << false << false << 0.75 << values; }},
        {TabulatedRecord({}), [](QDataStream& o) { o << qint32(0) << qint32(16) << false << true << 0.0 << QList<float>(); }},
        {PointListRecord(points, true),
         [&](QDataStream& o) { o << qint32(0) << qint32(256) << false << true << points; }},
    };
    // Compared as hex so that a failure prints readable bytes.
    for (const Case& c : cases) EXPECT_EQ(c.state.toBytes().toHex(), Bytes(c.reference).toHex()) << "family " << c.state.family;
}

TEST(CurveEditorState, ReadsBackEveryFamilyExactly)
{
    // Exactly at the limit, the longest list that must still be read. The refusal test below goes
    // one further.
    QList<float> longest(CurveEditorState::kMaxValues, 0.5f);
    QMap<float, float> mostPoints;
    // Most sevenths have no exact float, yet a float widened to double and narrowed again gives
    // the same float, so the comparison needs no tolerance.
    for (quint32 i = 0; i < CurveEditorState::kMaxPoints; ++i) mostPoints.insert((float)i / 7.0f, (float)i);
    CurveEditorState listed = Record(CurveInverseSigmoid, -8.9, 0.99);
    listed.componentIndex = 5;
    listed.locked = true;
    // Fields a family does not write keep their defaults here, for instance value 0 in the Offset
    // record, because reading has nothing to restore them from.
    const CurveEditorState cases[] = {
        Record(CurvePreserve),
        Record(CurveGamma, 1.7, 0.3),
        Record(CurveSigmoidal, -4.5, 0.1),
        Record(CurveOffset, 0.0, 0.45),
        Record(CurveInverseGamma, 0.25, -1.0),
        listed,
        Record(CurvePlainSigmoid, 2.5),
        Record(CurvePureGamma, 4.0),
        TabulatedRecord({0.0f, 0.25f, 0.5f}, false, 1.5),
        TabulatedRecord(longest),
        TabulatedRecord({}),
        PointListRecord({{0.5f, 0.2f}, {1.5f, 0.9f}}, false),
        PointListRecord(mostPoints),
    };
    for (const CurveEditorState& c : cases) {
        CurveEditorState back;
        EXPECT_TRUE(ReadInto(c.toBytes(), back)) << "family " << c.family;
        EXPECT_EQ(back, c) << "family " << c.family;
        // The text form is read into a second new record, so it cannot pass on what the binary
        // read left behind.
        CurveEditorState fromText;
        EXPECT_TRUE(fromText.fromBase64(c.toBase64())) << "family " << c.family;
        EXPECT_EQ(fromText, c) << "family " << c.family;
    }
}

// Counts beyond the limits (Qt's extended and null forms included), non-finite numbers, numbers a float
// cannot hold and families the editor does not know: refused, the record untouched, the stream corrupt.
TEST(CurveEditorState, RefusesHostileRecordsAndKeepsItsFields)
{
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Writes the nine bytes common to all families. The family is passed as a qint32 so that it
    // takes four bytes, and numbers outside the known families can be given.
    const auto header = [](QDataStream& o, qint32 family) { o << qint32(0) << family << false; };
    // The two over-the-limit cases really carry all the entries they claim, so running out of
    // bytes cannot be the cause of the refusal. Family 3 is the bits of Preserve (1) and Gamma (2)
    // together, followed by two numbers as a Gamma record would have.
    const Case cases[] = {
        {"one value over the limit", TabulatedWithCount(CurveEditorState::kMaxValues + 1, CurveEditorState::kMaxValues + 1)},
        {"value count in extended form", TabulatedWithCount(0xFFFFFFFEu, 4)},
        {"null value count", TabulatedWithCount(0xFFFFFFFFu, 4)},
        {"one point over the limit", PointListWithCount(CurveEditorState::kMaxPoints + 1, CurveEditorState::kMaxPoints + 1)},
        {"point count in extended form", PointListWithCount(0xFFFFFFFEu, 4)},
        {"null point count", PointListWithCount(0xFFFFFFFFu, 4)},
        {"NaN value", Bytes([&](QDataStream& o) { header(o, CurveGamma); o << kNaN << 0.0; })},
        {"infinite offset", Bytes([&](QDataStream& o) { header(o, CurveSigmoidal); o << 1.0 << -kInf; })},
        {"infinite offset of Offset", Bytes([&](QDataStream& o) { header(o, CurveOffset); o << kInf; })},
        {"NaN value of PureGamma", Bytes([&](QDataStream& o) { header(o, CurvePureGamma); o << kNaN; })},
        {"NaN smoothing", Bytes([&](QDataStream& o) { header(o, CurveTabulated); o << true << kNaN << QList<float>{0.5f, 1.0f}; })},
        {"infinite list value", Bytes([&](QDataStream& o) {
             header(o, CurveTabulated);
             // The first value is good and the second is not, so a reader that stored values as it
             // went would leave a changed list behind.
             o << true << 0.0 << quint32(2) << 0.5 << kInf;
         })},
        {"list value beyond float", Bytes([&](QDataStream& o) {
             header(o, CurveTabulated);
             // 1e39 is finite as a double but above the largest float, about 3.4e38, so a check
             // for finite doubles alone would let it through.
             o << true << 0.0 << quint32(2) << 0.5 << 1e39;
         })},
        {"NaN point x", Bytes([&](QDataStream& o) { header(o, CurvePointList); o << true << quint32(2) << 0.0 << 0.0 << kNaN << 1.0; })},
        {"point y beyond float", Bytes([&](QDataStream& o) { header(o, CurvePointList); o << true << quint32(1) << 0.0 << -1e300; })},
        {"family 0", Bytes([&](QDataStream& o) { header(o, 0); })},
        {"family 3", Bytes([&](QDataStream& o) { header(o, 3); o << 1.0 << 0.0; })},
        {"family 1024", Bytes([&](QDataStream& o) { header(o, 1024); })},
        {"family -1", Bytes([&](QDataStream& o) { header(o, -1); })},
    };
    for (const Case& c : cases) {
        CurveEditorState s = Sentinel();
        // Starts as Ok so that the status found afterwards must have been set by the read.
        QDataStream::Status status = QDataStream::Ok;
        EXPECT_FALSE(ReadInto(c.bytes, s, &status)) << c.what;
        EXPECT_NE(status, QDataStream::Ok) << c.what;
        EXPECT_EQ(s, Sentinel()) << c.what;
        CurveEditorState t = Sentinel();
        // The same bytes as text must be refused by the same rules, again without touching the
        // record.
        EXPECT_FALSE(t.fromBase64(QString::fromLatin1(c.bytes.toBase64()))) << c.what;
        EXPECT_EQ(t, Sentinel()) << c.what;
    }
}

// Every proper prefix of a valid record of each family is short: refused as past its end.
TEST(CurveEditorState, RefusesEveryTruncationOfAValidRecord)
{
    const CurveEditorState cases[] = {
        Record(CurvePreserve), Record(CurveGamma, 1.7, 0.3), Record(CurveOffset, 0.0, 0.3),
        Record(CurvePureGamma, 2.2), TabulatedRecord({0.0f, 0.5f, 1.0f}, true, 0.5),
        PointListRecord({{0.0f, 0.1f}, {1.0f, 0.9f}}),
    };
    for (const CurveEditorState& c : cases) {
        const QByteArray whole = c.toBytes();
        // Lengths run from 0 to one less than the whole: a Preserve record is cut at 0 to 8 bytes,
        // a Gamma record at 0 to 24. The cuts fall inside numbers as well as between fields.
        for (qsizetype n = 0; n < whole.size(); ++n) {
            CurveEditorState s = Sentinel();
            QDataStream::Status status = QDataStream::Ok;
            EXPECT_FALSE(ReadInto(whole.left(n), s, &status)) << "family " << c.family << ", " << n << " bytes";
            // Short input has to be told apart from bad content, so this asks for the exact status
            // and not just for one other than Ok.
            EXPECT_EQ(status, QDataStream::ReadPastEnd) << "family " << c.family << ", " << n << " bytes";
            EXPECT_EQ(s, Sentinel()) << "family " << c.family << ", " << n << " bytes";
        }
    }
}

TEST(CurveEditorState, RefusesTextThatIsNotBase64)
{
    // Several of these are the valid nine-byte text with one thing wrong: a foreign character in
    // the middle, text after padding, a control character at the end. The empty text holds no
    // bytes, fewer than the header needs.
    for (const char* text : {"", "!!!!", "AAAA*AAAAAEA", "AAAAAAAAAAEA=A", "====", "AAAAAAAAAAE\x01"}) {
        CurveEditorState s = Sentinel();
        EXPECT_FALSE(s.fromBase64(QString::fromLatin1(text))) << '"' << text << '"';
        EXPECT_EQ(s, Sentinel()) << '"' << text << '"';
    }
    CurveEditorState s = Sentinel();
    // The unspoiled text shows that the refusals come from the spoiling. Reading it also returns
    // the list, the map and the numbers of the sentinel to their defaults, although a Preserve
    // record mentions none of them.
    ASSERT_TRUE(s.fromBase64(QStringLiteral("AAAAAAAAAAEA")));
    EXPECT_EQ(s, CurveEditorState());
}

// A point map read in any order, with a repeated x, becomes the map Qt's reader would make.
TEST(CurveEditorState, ReadsPointsInAnyOrderAsQtsMapReaderDoes)
{
    // The pairs are (1.0, 0.9), (0.0, 0.1), (1.0, 0.8). The later y for x = 1 replaces the earlier
    // one, which leaves two points from a count of three.
    const QByteArray bytes = Bytes([](QDataStream& o) {
        o << qint32(0) << qint32(CurvePointList) << false << true << quint32(3) << 1.0 << 0.9 << 0.0 << 0.1
          << 1.0 << 0.8;
    });
    CurveEditorState s;
    ASSERT_TRUE(ReadInto(bytes, s));
    const QMap<float, float> expected = {{0.0f, 0.1f}, {1.0f, 0.8f}};
    EXPECT_EQ(s.points, expected);
}
