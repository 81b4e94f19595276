// The adjustment record: records written and read back, the exact text the CGATS writer makes of one, the
// reader's rules for every key, records stored in a real profile's 'targ' tag, and crafted texts from
// hostile profiles.
#include "AdjustmentRecord.h"

#include "CurveEditorState.h"
#include "ViewingConditionsEntry.h"
#include "error_capture.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using R = AdjustmentRecord::ReadResult;

// Builds one editor state in the base64 text form a record stores for a curve row. The component
// defaults to 0; Filled passes 0, 1 and 2 for the rows of a group so that swapped rows would show.
QString State(qint32 family, double value = 0.0, double offset = 0.0, qint32 component = 0)
{
    CurveEditorState s;
    s.componentIndex = component;
    s.family = family;
    s.value = value;
    s.offset = offset;
    return s.toBase64();
}

QString TabulatedState()
{
    CurveEditorState s;
    s.family = CurveTabulated;
    s.smoothing = 0.25;
    for (int i = 0; i < 33; ++i) s.values.append(static_cast<float>(std::pow(i / 32.0, 2.2)));
    return s.toBase64();
}

QString PointListState()
{
    CurveEditorState s;
    s.family = CurvePointList;
    s.normalize = false;
    s.points = {{0.0f, 0.0f}, {0.3f, 0.45f}, {1.0f, 1.0f}};
    return s.toBase64();
}

QString Preset(int i) { return ViewingConditionsEntry::toPresetText(ViewingConditionsEntry::builtins().at(i)); }

// The base record of the tests: short texts that need no escaping, distinct states in the rows of
// a group, and a destination viewing condition. The fields it leaves alone keep their defaults,
// among them an empty cubeFile, so no CUBE_FILE line is written for it.
AdjustmentRecord Filled()
{
    AdjustmentRecord r;
    r.description = QStringLiteral("Tweaked sRGB");
    r.copyright = QStringLiteral("No copyright, use freely");
    r.baseIcc = QStringLiteral("*srgb");
    for (size_t i = 0; i < 3; ++i) {
        r.baseCurves[i] = State(CurvePreserve, 0, 0, static_cast<qint32>(i));
        r.correlates[i] = State(CurvePreserve, 0, 0, static_cast<qint32>(i));
        r.vcgt[i] = State(CurvePreserve, 0, 0, static_cast<qint32>(i));
    }
    r.destVC = Preset(0);
    return r;
}

// Starts from a fresh Filled() on every call, so a case differs from it in what its lambda changes
// and cases cannot affect one another.
AdjustmentRecord With(const std::function<void(AdjustmentRecord&)>& change)
{
    AdjustmentRecord r = Filled();
    change(r);
    return r;
}

// The size passed is without the terminating NUL. Both overloads hand over pointer and length, so
// texts with NUL bytes inside reach the reader whole.
R Read(const QByteArray& text, AdjustmentRecord& out) { return AdjustmentRecord::fromText(text.constData(), text.size(), out); }

R Read(const std::string& text, AdjustmentRecord& out) { return AdjustmentRecord::fromText(text.data(), text.size(), out); }

std::string Describe(const AdjustmentRecord& r)
{
    // Flattens the record for failure messages. 17 significant digits tell any two doubles apart,
    // so a sigmoid that is off in its last bit is visible.
    QStringList parts = {r.programVersion, QString::number(r.iccVersionIndex), QString::number(r.gridLstar),
                         QString::number(r.gridCurves), QString::number(r.sigmoid, 'g', 17),
                         QString::number(r.addMatShaper), QString::number(r.matShaperOnly), r.description, r.copyright,
                         QString::number(r.generator), r.cubeFile, r.baseIcc, QString::number(r.baseSingleCurve),
                         QString::number(r.useVcgt), QString::number(r.vcgtSingleCurve), r.destVC};
    for (const auto* group : {&r.baseCurves, &r.correlates, &r.vcgt})
        for (const QString& s : *group) parts << s;
    return parts.join(QStringLiteral(" | ")).toStdString();
}

// --------------------------------------------------------------------------------------- round trips

struct RoundTrip {
    const char* name;
    AdjustmentRecord record;
};

std::vector<RoundTrip> RoundTrips()
{
    // Grouped by what could break a round trip: characters that end a quoted value or a line,
    // numbers at their ends, switches in both positions, and cells that look like syntax. The
    // control-character row passes a length because its text contains a NUL; its literal is split
    // after \x7F, or the following c would be read as a hex digit of the same escape.
    return {
        {"defaults", AdjustmentRecord()},
        {"filled", Filled()},
        {"non-ASCII description", With([](auto& r) { r.description = QStringLiteral("Écran calibré – 表示 ✓ \U0001F308"); })},
        {"double quote", With([](auto& r) { r.description = QStringLiteral("My \"best\" screen"); })},
        {"both quotes", With([](auto& r) { r.copyright = QStringLiteral("it's \"mine\""); })},
        {"newline in a path", With([](auto& r) { r.cubeFile = QStringLiteral("/home/u/looks\nwarm.cube"); })},
        {"carriage return", With([](auto& r) { r.baseIcc = QStringLiteral("/tmp/a\r\nb.icc"); })},
        {"tab in a path", With([](auto& r) { r.baseIcc = QStringLiteral("/tmp/with\ttab.icc"); })},
        {"percent", With([](auto& r) { r.description = QStringLiteral("100% %22 %25 %"); })},
        {"backslash", With([](auto& r) { r.cubeFile = QStringLiteral("C:\\Looks\\\\warm.cube\\"); })},
        {"NUL and controls", With([](auto& r) { r.description = QString::fromUtf8("a\0b\x01\x1A\x7F" "c", 7); })},
        {"blanks around", With([](auto& r) { r.copyright = QStringLiteral("  padded\t "); })},
        {"hash and quotes", With([](auto& r) { r.description = QStringLiteral("# not a comment '"); })},
        {"empty texts", With([](auto& r) {
             // Empty texts are left out of the written record, so this case also needs the reader
             // to clear a field whose key is absent.
             r.description.clear();
             r.copyright.clear();
             r.cubeFile.clear();
         })},
        {"v2 settings", With([](auto& r) {
             r.iccVersionIndex = 1;
             r.gridLstar = 33;
             r.gridCurves = 4096;
             r.sigmoid = 2.5;
             r.addMatShaper = true;
             r.matShaperOnly = true;
         })},
        {"negative and extreme numbers", With([](auto& r) {
             r.iccVersionIndex = std::numeric_limits<int>::min();
             // The reader raises gridLstar below 7 and gridCurves below 16 to those floors, so the
             // grid values of a round trip must not lie below them. 17 is just over its floor, and
             // the sigmoid -0.125 is exact in binary.
             r.gridLstar = std::numeric_limits<int>::max();
             r.gridCurves = 17;
             r.sigmoid = -0.125;
         })},
        {"tiny sigmoid", With([](auto& r) { r.sigmoid = 1.5e-7; })},
        {"huge sigmoid", With([](auto& r) { r.sigmoid = 1e300; })},
        {"generator 1", With([](auto& r) { r.generator = 1; })},
        {"generator 2 with a .cube", With([](auto& r) {
             r.generator = 2;
             r.cubeFile = QStringLiteral("/usr/share/looks/teal orange.cube");
         })},
        {"generator 3", With([](auto& r) { r.generator = 3; })},
        {"switches off", With([](auto& r) {
             // Of these three, the single-curve switches are on and useVcgt is off in an unchanged
             // record. The two cases that set all three alike, and the mixed one after them, move
             // each switch off its default at least once.
             r.baseSingleCurve = false;
             r.useVcgt = false;
             r.vcgtSingleCurve = false;
         })},
        {"switches on", With([](auto& r) {
             r.baseSingleCurve = true;
             r.useVcgt = true;
             r.vcgtSingleCurve = true;
         })},
        {"mixed switches", With([](auto& r) {
             r.baseSingleCurve = false;
             r.useVcgt = true;
             r.vcgtSingleCurve = false;
             r.addMatShaper = true;
         })},
        {"DEST_VC of presets", With([](auto& r) { r.destVC = Preset(ViewingConditionsEntry::kBuiltinCount - 1); })},
        {"no DEST_VC", With([](auto& r) { r.destVC.clear(); })},
        {"editor families", With([](auto& r) {
             r.baseCurves = {State(CurveGamma, 2.2, 0.01), State(CurveSigmoidal, 1.4, -0.1, 1), TabulatedState()};
             r.correlates = {PointListState(), State(CurveOffset, 0, 0.05), State(CurvePureGamma, 0.8)};
             r.vcgt = {State(CurveInverseGamma, 1.8, 0, -1), State(CurvePlainSigmoid, 3.0), State(CurveInverseSigmoid, 2)};
         })},
        {"empty editor states", With([](auto& r) {
             // Clears a whole group and then just the middle row of another. The empty middle cell
             // has to keep its place, or the third row would move up to the second.
             r.baseCurves = {};
             r.vcgt[1].clear();
         })},
        // Cells the CGATS reader would otherwise take for numbers or statements.
        {"cells like numbers and keywords", With([](auto& r) {
             // Such cells must come back letter for letter. 0012 read as a number would return as
             // 12 and 1.50 as 1.5, and END_DATA taken as a word of the format would end the table
             // early.
             r.baseCurves = {QStringLiteral("0012"), QStringLiteral("-abc"), QStringLiteral("0x1F")};
             r.correlates = {QStringLiteral("END_DATA"), QStringLiteral("begin_data_format"), QStringLiteral("$INCLUDE")};
             r.vcgt = {QStringLiteral("1.50"), QStringLiteral("%41"), QStringLiteral("two words \"q\"\n")};
         })},
        {"version text", With([](auto& r) { r.programVersion = QStringLiteral("1.0"); })},
    };
}

TEST(AdjustmentRecord, EveryRecordReadsBackToTheSameValues)
{
    for (const RoundTrip& c : RoundTrips()) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray text = c.record.toText(&error);
        ASSERT_FALSE(text.isEmpty()) << error.toStdString();
        // The text is stored in a profile as a NUL-terminated string. A NUL in it would cut the
        // record short there, which is why even the control-character case must be written without
        // one.
        EXPECT_EQ(text.indexOf('\0'), -1);
        AdjustmentRecord back;
        // A value left from before. Where the text has no DESCRIPTION line, reading must still
        // replace it with an empty one.
        back.description = QStringLiteral("stale");
        ASSERT_EQ(Read(text, back), R::Ok) << text.toStdString();
        EXPECT_EQ(back, c.record) << "wrote  " << Describe(c.record) << "\nread   " << Describe(back) << "\n"
                                  << text.toStdString();
        // A terminating NUL counted in the size changes nothing.
        AdjustmentRecord withNul;
        // Reading size + 1 bytes is valid because QByteArray keeps a NUL behind its data. Tag
        // texts are counted with their terminator, so the reader has to accept this length too.
        ASSERT_EQ(AdjustmentRecord::fromText(text.constData(), static_cast<size_t>(text.size()) + 1, withNul), R::Ok);
        EXPECT_EQ(withNul, back);
        // Writing what was read gives the same text.
        EXPECT_EQ(back.toText(), text);
    }
}

// --------------------------------------------------------------------------------------- the written text

QStringList Lines(const QByteArray& text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

TEST(AdjustmentRecord, WritesTheThreeTablesInTheirOrderAndForms)
{
    AdjustmentRecord r = Filled();
    // One letter outside ASCII, to pin that the text is UTF-8, and then one state that occurs
    // nowhere else, so a correlates table written in another table's place is noticed.
    r.description = QStringLiteral("Écran");
    r.correlates[1] = State(CurveGamma, 1.1);
    const QString a = State(CurvePreserve, 0, 0, 0), b = State(CurvePreserve, 0, 0, 1), c = State(CurvePreserve, 0, 0, 2);
    const QString vc = Preset(0);
    // Pins the encoding of a Preserve state itself. The expected lines use a, b and c as computed,
    // so a change of the format would change both sides alike and pass unnoticed without this
    // line.
    ASSERT_EQ(a, QStringLiteral("AAAAAAAAAAEA"));  // an unlocked Preserve row of component 0

    // Numeric settings stand bare while texts, switches and the version are quoted. The settings
    // belong to the first table's header, and DEST_VC to the second's, ahead of its data. There is
    // no CUBE_FILE line between GENERATOR and BASE_ICC because the record has no cube file.
    const QStringList expected = {
        "PRAVELLE",
        "#",
        "# This profile has been created by Vorelix Pravelle",
        "#",
        "PRAVELLE_VERSION\t\"1.2\"",
        "ICC_VERSION_INDEX\t0",
        "ICC_GRIDS_LSTAR\t23",
        "ICC_GRIDS_CURVES\t1024",
        "ICC_SIGMOID_VAL\t3",
        "ICC_ADD_MAT_SHAPER\t\"0\"",
        "ICC_MAT_SHAPER_ONLY\t\"0\"",
        "DESCRIPTION\t\"Écran\"",
        "COPYRIGHT\t\"No copyright, use freely\"",
        "GENERATOR\t0",
        "BASE_ICC\t\"*srgb\"",
        "BASE_SINGLECURVE\t\"1\"",
        "ICC_USE_VCGT\t\"0\"",
        "VCGT_SINGLECURVE\t\"1\"",
        "#",
        "# Base curves",
        "#",
        "NUMBER_OF_FIELDS\t\"2\"",
        "NUMBER_OF_SETS\t\"3\"",
        "BEGIN_DATA_FORMAT",
        " SAMPLE_ID\tSLIDER_VALUE",
        "END_DATA_FORMAT",
        "BEGIN_DATA",
        " SLIDER_0\t" + a,
        " SLIDER_1\t" + b,
        " SLIDER_2\t" + c,
        "END_DATA",
        "",
        "#",
        "# CIE CAM16",
        "#",
        "DEST_VC\t\"" + vc + "\"",
        "NUMBER_OF_FIELDS\t\"2\"",
        "NUMBER_OF_SETS\t\"3\"",
        "BEGIN_DATA_FORMAT",
        " SAMPLE_ID\tSLIDER_VALUE",
        "END_DATA_FORMAT",
        "BEGIN_DATA",
        " SLIDER_0\t" + a,
        " SLIDER_1\t" + r.correlates[1],
        " SLIDER_2\t" + c,
        "END_DATA",
        "",
        "#",
        "# VCGT gamma",
        "#",
        "NUMBER_OF_FIELDS\t\"2\"",
        "NUMBER_OF_SETS\t\"3\"",
        "BEGIN_DATA_FORMAT",
        " SAMPLE_ID\tSLIDER_VALUE",
        "END_DATA_FORMAT",
        "BEGIN_DATA",
        " SLIDER_0\t" + a,
        " SLIDER_1\t" + b,
        " SLIDER_2\t" + c,
        "END_DATA",
        "",  // after the last line's break
    };
    EXPECT_EQ(Lines(r.toText()), expected);
}

TEST(AdjustmentRecord, WritesNumbersBareAndOtherSettingsInTheirForms)
{
    AdjustmentRecord r = Filled();
    r.iccVersionIndex = 1;
    r.gridLstar = 33;
    r.gridCurves = 4096;
    r.sigmoid = 2.5;
    r.addMatShaper = true;
    r.generator = 3;
    r.cubeFile = QStringLiteral("/looks/warm.cube");
    r.baseSingleCurve = false;
    r.useVcgt = true;
    const QStringList lines = Lines(r.toText());
    // Compares just the header from ICC_VERSION_INDEX on; the layout around it is pinned by the
    // test above. The expected list is consecutive, so a setting missing, added or out of order
    // shifts the rest.
    const int first = static_cast<int>(lines.indexOf(QStringLiteral("ICC_VERSION_INDEX\t1")));
    ASSERT_GE(first, 0);
    const QStringList expected = {"ICC_VERSION_INDEX\t1", "ICC_GRIDS_LSTAR\t33", "ICC_GRIDS_CURVES\t4096",
                                  "ICC_SIGMOID_VAL\t2.5", "ICC_ADD_MAT_SHAPER\t\"1\"", "ICC_MAT_SHAPER_ONLY\t\"0\"",
                                  "DESCRIPTION\t\"Tweaked sRGB\"", "COPYRIGHT\t\"No copyright, use freely\"",
                                  "GENERATOR\t3", "CUBE_FILE\t\"/looks/warm.cube\"", "BASE_ICC\t\"*srgb\"",
                                  "BASE_SINGLECURVE\t\"0\"", "ICC_USE_VCGT\t\"1\"", "VCGT_SINGLECURVE\t\"1\""};
    EXPECT_EQ(lines.mid(first, expected.size()), expected);
}

TEST(AdjustmentRecord, EmptyTextsAreAbsentAndReadBackEmpty)
{
    AdjustmentRecord r = Filled();
    r.description.clear();
    r.copyright.clear();
    r.cubeFile.clear();
    r.destVC.clear();
    const QByteArray text = r.toText();
    for (const char* key : {"DESCRIPTION", "COPYRIGHT", "CUBE_FILE", "DEST_VC"}) EXPECT_EQ(text.indexOf(key), -1) << key;
    AdjustmentRecord back = Filled();
    ASSERT_EQ(Read(text, back), R::Ok);
    EXPECT_TRUE(back.description.isEmpty() && back.copyright.isEmpty() && back.cubeFile.isEmpty() && back.destVC.isEmpty());
}

// Escapes only where a value would not read back; everything else is written as it is, and texts of other
// writers that hold '%' sequences this writer never makes read as they stand.
TEST(AdjustmentRecord, WritesPlainTextsAsTheyAreAndEscapesOnlyWhatWouldNotReadBack)
{
    struct Case {
        QString text;
        const char* line;  // the DESCRIPTION line as written
    };
    const Case cases[] = {
        {QStringLiteral("Tweaked sRGB"), "DESCRIPTION\t\"Tweaked sRGB\""},
        {QStringLiteral("C:\\tab\there 'x' é"), "DESCRIPTION\t\"C:\\tab\there 'x' é\""},
        {QStringLiteral("say \"hi\""), "DESCRIPTION\t\"say %22hi%22\""},
        {QStringLiteral("50%"), "DESCRIPTION\t\"50%25\""},
        {QStringLiteral("two\nlines\r"), "DESCRIPTION\t\"two%0Alines%0D\""},
    };
    // A percent sign is itself escaped, or a text that already contains %22 would come back with a
    // quote in its place. 50% becomes 50%25, and the quotes around hi become %22; tabs,
    // backslashes and single quotes stay as they are.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const AdjustmentRecord r = With([&](auto& rec) { rec.description = c.text; });
        EXPECT_TRUE(Lines(r.toText()).contains(QString::fromUtf8(c.line)));
    }

    // None of these is decoded: %20 and %41 stand for characters that need no escape, %2 and %g
    // are not two hex digits, and %0a has a lower-case digit where the writer uses %0A. A general
    // percent decoder would damage the paths and texts of other writers.
    const std::string foreign = "PRAVELLE\nDESCRIPTION \"50%20off %2 %g %0a %41\"\nBASE_ICC \"/a%20b.icc\"\n";
    AdjustmentRecord back;
    ASSERT_EQ(Read(foreign, back), R::Ok);
    EXPECT_EQ(back.description, QStringLiteral("50%20off %2 %g %0a %41"));
    EXPECT_EQ(back.baseIcc, QStringLiteral("/a%20b.icc"));
}

TEST(AdjustmentRecord, RefusesValuesThatCannotReadBackWithAMessage)
{
    struct Case {
        const char* name;
        AdjustmentRecord record;
        const char* mentions;
    };
    // Half of a surrogate pair has no UTF-8 form, so writing it would replace it by another
    // character and the description would not read back the same.
    QString lone(QChar(0xD800));
    const Case cases[] = {
        {"NaN sigmoid", With([](auto& r) { r.sigmoid = std::nan(""); }), "sigmoid"},
        {"infinite sigmoid", With([](auto& r) { r.sigmoid = -HUGE_VAL; }), "sigmoid"},
        {"lone surrogate", With([&](auto& r) { r.description = QStringLiteral("a") + lone; }), "description"},
        {"oversized", With([](auto& r) { r.vcgt[2] = QString(AdjustmentRecord::kMaxTextSize, QLatin1Char('A')); }),
         "larger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(c.record.toText(&error).isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions))) << error.toStdString();
        // The same refusal through writeTo. An empty profile makes the last check plain: a targ
        // tag there could come just from a write that should have been refused.
        kroHPROFILE h = kroCreateProfilePlaceholder(nullptr);
        error.clear();
        EXPECT_FALSE(c.record.writeTo(h, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(kroIsTag(h, kroTagCharTarget));
        kroCloseProfile(h);
    }
}

// --------------------------------------------------------------------------------------- reader rules

// A record text of another writer: table 0 with these header lines (the data rows named A0..A2), then
// `rest` for the other tables.
const char kTable0Data[] = "NUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nSAMPLE_ID SLIDER_VALUE\n"
                           "END_DATA_FORMAT\nBEGIN_DATA\nSLIDER_0 A0\nSLIDER_1 A1\nSLIDER_2 A2\nEND_DATA\n";
// The second and third tables. DEST_VC stands before the second one's counts because it belongs to
// that table's header. The cells name their table by letter and their row by number, so a mix-up
// can be read from the failure.
const char kTables12[] = "DEST_VC \"VC\"\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nSAMPLE_ID SLIDER_VALUE\n"
                         "END_DATA_FORMAT\nBEGIN_DATA\nSLIDER_0 B0\nSLIDER_1 B1\nSLIDER_2 B2\nEND_DATA\n"
                         "NUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nSAMPLE_ID SLIDER_VALUE\n"
                         "END_DATA_FORMAT\nBEGIN_DATA\nSLIDER_0 C0\nSLIDER_1 C1\nSLIDER_2 C2\nEND_DATA\n";

// header is pasted between the sheet type and the first table's counts, so its lines need their
// own line breaks. An empty rest leaves a text of one table.
std::string Text(const std::string& header, const std::string& rest = kTables12, const std::string& sheet = "PRAVELLE")
{
    return sheet + "\n" + header + kTable0Data + rest;
}

TEST(AdjustmentRecord, ReadsAnAbsentKeyByItsRule)
{
    AdjustmentRecord r;
    ASSERT_EQ(Read(Text(""), r), R::Ok);
    EXPECT_TRUE(r.programVersion.isEmpty());
    EXPECT_EQ(r.iccVersionIndex, 0);
    // Absent keys do not take the defaults of a new record. A new record is written with grids 23
    // and 1024 and the single-curve switches on, but a text without these keys reads as the lower
    // limits 7 and 16 with all five switches off.
    EXPECT_EQ(r.gridLstar, 7);
    EXPECT_EQ(r.gridCurves, 16);
    EXPECT_EQ(r.sigmoid, 0.0);
    EXPECT_FALSE(r.addMatShaper || r.matShaperOnly || r.baseSingleCurve || r.useVcgt || r.vcgtSingleCurve);
    EXPECT_EQ(r.generator, 0);
    EXPECT_TRUE(r.description.isEmpty() && r.copyright.isEmpty() && r.cubeFile.isEmpty() && r.baseIcc.isEmpty());
    EXPECT_EQ(r.destVC, QStringLiteral("VC"));
    EXPECT_EQ(r.baseCurves, (std::array<QString, 3>{"A0", "A1", "A2"}));
    EXPECT_EQ(r.correlates, (std::array<QString, 3>{"B0", "B1", "B2"}));
    EXPECT_EQ(r.vcgt, (std::array<QString, 3>{"C0", "C1", "C2"}));
}

TEST(AdjustmentRecord, ReadsEachKeyByItsRule)
{
    struct Case {
        const char* header;
        R result;
        // Null for the refused versions, where there is nothing to test; calling an empty
        // std::function would throw, so the check below looks at the expected result first.
        std::function<bool(const AdjustmentRecord&)> holds;
    };
    // The rules the rows fix: a version is compared as a number, so 1.2000001 is newer than 1.2,
    // and a text such as beta is accepted. A value that is not a whole int reads as absent, so
    // 2147483648 gives 0 and 23.5 gives the grid limit 7, while a readable 5 is raised to 7. A
    // switch is on for a nonzero integer, including -1. A sigmoid that is not finite becomes 0.
    const Case cases[] = {
        {"PRAVELLE_VERSION \"1.3\"\n", R::NewerVersion, nullptr},
        {"PRAVELLE_VERSION 1.3\n", R::NewerVersion, nullptr},
        {"PRAVELLE_VERSION \"1.2000001\"\n", R::NewerVersion, nullptr},
        {"PRAVELLE_VERSION \"2\"\n", R::NewerVersion, nullptr},
        {"PRAVELLE_VERSION \"1.2\"\n", R::Ok, [](auto& r) { return r.programVersion == "1.2"; }},
        {"PRAVELLE_VERSION \"1.0\"\n", R::Ok, [](auto& r) { return r.programVersion == "1.0"; }},
        {"PRAVELLE_VERSION \"beta\"\n", R::Ok, [](auto& r) { return r.programVersion == "beta"; }},
        {"ICC_VERSION_INDEX 1\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 1; }},
        {"ICC_VERSION_INDEX -3\n", R::Ok, [](auto& r) { return r.iccVersionIndex == -3; }},
        {"ICC_VERSION_INDEX \" 2 \"\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 2; }},
        {"ICC_VERSION_INDEX 2147483647\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 2147483647; }},
        {"ICC_VERSION_INDEX \"2147483648\"\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 0; }},
        {"ICC_VERSION_INDEX 99999999999\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 0; }},
        {"ICC_VERSION_INDEX 1.5\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 0; }},
        {"ICC_VERSION_INDEX \"0x10\"\n", R::Ok, [](auto& r) { return r.iccVersionIndex == 0; }},
        {"ICC_GRIDS_LSTAR 33\n", R::Ok, [](auto& r) { return r.gridLstar == 33; }},
        {"ICC_GRIDS_LSTAR 8\n", R::Ok, [](auto& r) { return r.gridLstar == 8; }},
        {"ICC_GRIDS_LSTAR 5\n", R::Ok, [](auto& r) { return r.gridLstar == 7; }},
        {"ICC_GRIDS_LSTAR -40\n", R::Ok, [](auto& r) { return r.gridLstar == 7; }},
        {"ICC_GRIDS_LSTAR many\n", R::Ok, [](auto& r) { return r.gridLstar == 7; }},
        {"ICC_GRIDS_LSTAR 23.5\n", R::Ok, [](auto& r) { return r.gridLstar == 7; }},
        {"ICC_GRIDS_CURVES 8\n", R::Ok, [](auto& r) { return r.gridCurves == 16; }},
        {"ICC_GRIDS_CURVES 17\n", R::Ok, [](auto& r) { return r.gridCurves == 17; }},
        {"ICC_GRIDS_CURVES \"lots\"\n", R::Ok, [](auto& r) { return r.gridCurves == 16; }},
        {"ICC_SIGMOID_VAL 2.75\n", R::Ok, [](auto& r) { return r.sigmoid == 2.75; }},
        {"ICC_SIGMOID_VAL -1e-3\n", R::Ok, [](auto& r) { return r.sigmoid == -1e-3; }},
        {"ICC_SIGMOID_VAL nan\n", R::Ok, [](auto& r) { return r.sigmoid == 0.0; }},
        {"ICC_SIGMOID_VAL 1e999\n", R::Ok, [](auto& r) { return r.sigmoid == 0.0; }},
        {"ICC_SIGMOID_VAL \"-1e999\"\n", R::Ok, [](auto& r) { return r.sigmoid == 0.0; }},
        {"ICC_ADD_MAT_SHAPER \"1\"\n", R::Ok, [](auto& r) { return r.addMatShaper; }},
        {"ICC_ADD_MAT_SHAPER 2\n", R::Ok, [](auto& r) { return r.addMatShaper; }},
        {"ICC_ADD_MAT_SHAPER \"-1\"\n", R::Ok, [](auto& r) { return r.addMatShaper; }},
        {"ICC_ADD_MAT_SHAPER \"0\"\n", R::Ok, [](auto& r) { return !r.addMatShaper; }},
        {"ICC_ADD_MAT_SHAPER \"true\"\n", R::Ok, [](auto& r) { return !r.addMatShaper; }},
        {"ICC_MAT_SHAPER_ONLY \"1\"\n", R::Ok, [](auto& r) { return r.matShaperOnly; }},
        {"BASE_SINGLECURVE \"1\"\n", R::Ok, [](auto& r) { return r.baseSingleCurve; }},
        {"ICC_USE_VCGT \"1\"\n", R::Ok, [](auto& r) { return r.useVcgt; }},
        {"VCGT_SINGLECURVE \"1\"\n", R::Ok, [](auto& r) { return r.vcgtSingleCurve; }},
        {"VCGT_SINGLECURVE \"99999999999\"\n", R::Ok, [](auto& r) { return !r.vcgtSingleCurve; }},
        {"GENERATOR 2\n", R::Ok, [](auto& r) { return r.generator == 2; }},
        {"GENERATOR 9\n", R::Ok, [](auto& r) { return r.generator == 9; }},
        {"GENERATOR \"cube\"\n", R::Ok, [](auto& r) { return r.generator == 0; }},
        {"DESCRIPTION \"Caf\xC3\xA9 \xE2\x9C\x93\"\n", R::Ok, [](auto& r) { return r.description == QStringLiteral("Café ✓"); }},
        {"DESCRIPTION 'single \"quoted\"'\n", R::Ok, [](auto& r) { return r.description == "single \"quoted\""; }},
        {"COPYRIGHT \"bad \xFF byte\"\n", R::Ok, [](auto& r) { return r.copyright == QStringLiteral("bad \uFFFD byte"); }},
        {"CUBE_FILE \"/a/b.cube\"\nBASE_ICC \"*srgb\"\n", R::Ok,
         [](auto& r) { return r.cubeFile == "/a/b.cube" && r.baseIcc == "*srgb"; }},
        {"description \"keys without regard to case\"\n", R::Ok,
         [](auto& r) { return r.description == "keys without regard to case"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        AdjustmentRecord r;
        const AdjustmentRecord before = r;
        EXPECT_EQ(Read(Text(c.header), r), c.result);
        if (c.result != R::Ok) EXPECT_EQ(r, before);  // a refused record changes nothing
        else EXPECT_TRUE(c.holds(r)) << Describe(r);
    }
}

TEST(AdjustmentRecord, TakesOnlyTheSheetTypePravelleForARecord)
{
    struct Case {
        std::string text;
        R result;
    };
    // The sheet type is compared exactly, unlike the keys, which are matched without regard to
    // case. A single carriage return after it is accepted, a blank is not. NotARecord means the
    // first line is wrong; once it is right, a text that cannot be parsed is Damaged, as with the
    // bare word or the open quote.
    const Case cases[] = {
        {Text("", kTables12, "CGATS.17"), R::NotARecord},
        {Text("", kTables12, "pravelle"), R::NotARecord},
        {Text("", kTables12, "PRAVELLE2"), R::NotARecord},
        {Text("", kTables12, "PRAVELLE "), R::NotARecord},
        {Text("", kTables12, "PRAVELLE x"), R::NotARecord},
        {Text("", kTables12, "  PRAVELLE"), R::NotARecord},  // two words on the first line: no sheet type
        {Text("", kTables12, "PRAVELLE\r"), R::Ok},
        {"CGATS TR 001", R::NotARecord},
        {"", R::NotARecord},
        {"PRAVELLE", R::Damaged},
        {"PRAVELLE\nDESCRIPTION \"open\nEND_DATA\n", R::Damaged},
        {"PRAVELLE\n\x01\x02\x03 junk\n", R::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24));
        ScopedErrorCapture quiet;
        AdjustmentRecord r;
        EXPECT_EQ(Read(c.text, r), c.result);
    }
    AdjustmentRecord r;
    EXPECT_EQ(AdjustmentRecord::fromText(nullptr, 10, r), R::NotARecord);
}

struct ProfileClose {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

Profile OpenData(const char* name)
{
    return Profile(kroOpenProfileFromFile((std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name).c_str(), "r"));
}

// The profile saved to memory and opened again, as a user reopens a saved file.
Profile Reopened(kroHPROFILE h)
{
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h, nullptr, &size) || size == 0) return nullptr;
    std::vector<uint8_t> bytes(size);
    if (!kroSaveProfileToMem(h, bytes.data(), &size)) return nullptr;
    return Profile(kroOpenProfileFromMem(bytes.data(), size));
}

// Puts a text into the targ tag as another program might have, bypassing the checks of writeTo.
// The call takes a NUL-terminated string, so the text ends at its first NUL. The result is the
// reopened copy, read from saved bytes.
Profile WithTarg(const char* profileName, const QByteArray& text)
{
    Profile h = OpenData(profileName);
    if (!h) return nullptr;
    kroMLU* mlu = kroMLUalloc(nullptr, 1);
    const bool ok = kroMLUsetASCII(mlu, "", "", text.constData()) && kroWriteTag(h.get(), kroTagCharTarget, mlu);
    kroMLUfree(mlu);
    return ok ? Reopened(h.get()) : nullptr;
}

// A text of many header keys would keep the CGATS reader busy for minutes: past the word limit it is
// refused unparsed. The sheet type, each key and each value count as a word; a quoted value is one.
TEST(AdjustmentRecord, RefusesTextsOfTooManyWordsUnparsed)
{
    const auto keys = [](size_t n, const char* value) {
        std::string t = "PRAVELLE\n";
        for (size_t i = 0; i < n; ++i) t += "K" + std::to_string(i) + " " + value + "\n";
        return t;
    };
    // The sheet type is one word and a pair two, so n pairs make 1 + 2n words and this is the
    // largest n within the limit. With a limit of 101 it would be 50 pairs, or 101 words; one pair
    // more gives 103.
    const size_t fit = (AdjustmentRecord::kMaxWords - 1) / 2;
    struct Case {
        std::string text;
        R result;
    };
    // Comments do not count, inside quotes a # is text, and a quoted value is one word however
    // long, even when it holds twice the limit in blanks. The row with a quote directly behind the
    // 1 makes three words of a line, which takes the same number of lines over the limit.
    const Case cases[] = {
        {keys(fit, "1"), R::Ok},
        {keys(fit + 1, "1"), R::Damaged},
        {keys(fit, "\"a quoted value of several words\""), R::Ok},
        {keys(fit, "'# not a comment'# a comment"), R::Ok},
        {keys(fit, "1 # a comment of several words"), R::Ok},
        {keys(fit, "1\"two\""), R::Damaged},  // a word and a quoted value without a blank between
        {"PRAVELLE\nDESCRIPTION \"" + std::string(AdjustmentRecord::kMaxWords * 2, ' ') + "\"\n", R::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        ScopedErrorCapture quiet;
        AdjustmentRecord r;
        EXPECT_EQ(Read(c.text, r), c.result);
    }

    // BASE_ICC comes after the pairs that exceed the limit. An empty answer shows that baseIccOf
    // applies the limit too, and does not search the text on its own.
    QByteArray many = QByteArray::fromStdString(keys(fit + 1, "1"));
    many += "BASE_ICC \"/p/base.icc\"\n";
    Profile h = WithTarg("sRGB.icc", many);
    ASSERT_TRUE(h);
    EXPECT_EQ(AdjustmentRecord::baseIccOf(h.get()), QString());
}

TEST(AdjustmentRecord, ReadsDataRowsByPositionAndMissingTablesAsEmpty)
{
    struct Case {
        const char* name;
        std::string text;
        std::array<QString, 3> base, correlates, vcgt;
        QString destVC;
    };
    const std::string table1 = "DEST_VC \"VC\"\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\n"
                               "SAMPLE_ID SLIDER_VALUE\nEND_DATA_FORMAT\nBEGIN_DATA\nSLIDER_0 B0\nSLIDER_1 B1\n"
                               "SLIDER_2 B2\nEND_DATA\n";
    // Position decides twice: the row number picks the slot and the second column gives the value,
    // whatever the names say. Swapped columns therefore yield S0, S1, S2, and a table with one
    // column yields nothing. A third row that is missing stays empty, and rows after the third are
    // ignored.
    const Case cases[] = {
        {"three tables", Text(""), {"A0", "A1", "A2"}, {"B0", "B1", "B2"}, {"C0", "C1", "C2"}, "VC"},
        {"two tables", Text("", table1), {"A0", "A1", "A2"}, {"B0", "B1", "B2"}, {}, "VC"},
        {"one table", Text("", ""), {"A0", "A1", "A2"}, {}, {}, ""},
        {"rows named out of order",
         "PRAVELLE\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nSAMPLE_ID SLIDER_VALUE\n"
         "END_DATA_FORMAT\nBEGIN_DATA\nSLIDER_2 X\nSLIDER_0 Y\nSLIDER_1 Z\nEND_DATA\n",
         {"X", "Y", "Z"}, {}, {}, ""},
        {"two rows",
         "PRAVELLE\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nSAMPLE_ID SLIDER_VALUE\n"
         "END_DATA_FORMAT\nBEGIN_DATA\nSLIDER_0 X\nSLIDER_1 Y\nEND_DATA\n",
         {"X", "Y", ""}, {}, {}, ""},
        {"five rows",
         "PRAVELLE\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 5\nBEGIN_DATA_FORMAT\nSAMPLE_ID SLIDER_VALUE\n"
         "END_DATA_FORMAT\nBEGIN_DATA\nS0 X\nS1 Y\nS2 Z\nS3 U\nS4 V\nEND_DATA\n",
         {"X", "Y", "Z"}, {}, {}, ""},
        {"one column",
         "PRAVELLE\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nSLIDER_VALUE\n"
         "END_DATA_FORMAT\nBEGIN_DATA\nX\nY\nZ\nEND_DATA\n",
         {}, {}, {}, ""},
        {"no data", "PRAVELLE\nDESCRIPTION \"only a header\"\n", {}, {}, {}, ""},
        {"columns swapped",
         "PRAVELLE\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nSLIDER_VALUE SAMPLE_ID\n"
         "END_DATA_FORMAT\nBEGIN_DATA\nX S0\nY S1\nZ S2\nEND_DATA\n",
         {"S0", "S1", "S2"}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdjustmentRecord r;
        ASSERT_EQ(Read(c.text, r), R::Ok);
        EXPECT_EQ(r.baseCurves, c.base);
        EXPECT_EQ(r.correlates, c.correlates);
        EXPECT_EQ(r.vcgt, c.vcgt);
        EXPECT_EQ(r.destVC, c.destVC);
    }
}

// ------------------------------------------------------------------------------------- in a profile

TEST(AdjustmentRecord, ReadsBackFromTheTargTagOfARealProfile)
{
    for (const char* name : {"sRGB.icc", "disp-p3d65-gamma-matrix.icc", "disp-ebu-lut.icc"}) {
        SCOPED_TRACE(name);
        Profile h = OpenData(name);
        ASSERT_TRUE(h);
        AdjustmentRecord r = Filled();
        // Quotes, a tab, a line break and letters outside ASCII meet the real tag format here. The
        // %s in the base path would be consumed if the text were ever used as a printf format.
        r.description = QStringLiteral("Écran \"calibré\" – 表示");
        r.cubeFile = QStringLiteral("/home/u/it's\ta \"look\".cube");
        r.baseIcc = QStringLiteral("/usr/share/color/icc/colord/%s\nRGB.icc");
        r.baseCurves[0] = TabulatedState();
        r.correlates[2] = PointListState();
        QString error;
        ASSERT_TRUE(r.writeTo(h.get(), &error)) << error.toStdString();
        Profile again = Reopened(h.get());
        ASSERT_TRUE(again);
        ASSERT_TRUE(kroIsTag(again.get(), kroTagCharTarget));

        AdjustmentRecord back;
        ASSERT_EQ(AdjustmentRecord::readFrom(again.get(), back), R::Ok);
        EXPECT_EQ(back, r) << Describe(back);
        EXPECT_EQ(AdjustmentRecord::baseIccOf(again.get()), r.baseIcc);

        // The tag holds the record's bytes up to their NUL, which the reader gets back as the text.
        const auto* mlu = static_cast<const kroMLU*>(kroReadTag(again.get(), kroTagCharTarget));
        ASSERT_NE(mlu, nullptr);
        // Asked without a buffer, the call gives the size including the terminator. With the fill
        // letter x in the buffer, the NUL compared at the end must have come from the tag.
        const uint32_t size = kroMLUgetASCII(mlu, "", "", nullptr, 0);
        const QByteArray text = r.toText();
        EXPECT_EQ(size, static_cast<uint32_t>(text.size()) + 1);
        QByteArray stored(static_cast<qsizetype>(size), 'x');
        ASSERT_EQ(kroMLUgetASCII(mlu, "", "", stored.data(), size), size);
        EXPECT_EQ(stored, text + '\0');
    }
}

TEST(AdjustmentRecord, ReadsOtherTargTagsAsNoRecordAndTakesTheirBaseIcc)
{
    ScopedErrorCapture quiet;
    Profile plain = OpenData("sRGB.icc");
    ASSERT_TRUE(plain);
    AdjustmentRecord r;
    // No targ tag at all: not a record and no base path, the same answer as for a null profile, so
    // callers need not look for the tag first.
    EXPECT_EQ(AdjustmentRecord::readFrom(plain.get(), r), R::NotARecord);
    EXPECT_EQ(AdjustmentRecord::baseIccOf(plain.get()), QString());
    EXPECT_EQ(AdjustmentRecord::readFrom(nullptr, r), R::NotARecord);
    EXPECT_EQ(AdjustmentRecord::baseIccOf(nullptr), QString());

    struct Case {
        QByteArray targ;
        R result;
        QString base;
    };
    // baseIccOf looks at the key and not at the sheet type or version, so it finds the path in a
    // foreign sheet and in a record too new to read. It decodes the escapes as the reader does:
    // %22 and %0A turn into a quote and a line break.
    const Case cases[] = {
        {"CGATS.17\nBASE_ICC \"/p/base.icc\"\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nX\n"
         "END_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n",
         R::NotARecord, "/p/base.icc"},
        {"CGATS TR 001", R::NotARecord, ""},
        {"PRAVELLE\nBASE_ICC \"/p/a%22b%0A.icc\"\n", R::Ok, "/p/a\"b\n.icc"},
        {"PRAVELLE\nPRAVELLE_VERSION \"1.3\"\nBASE_ICC \"*srgb\"\n", R::NewerVersion, "*srgb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targ.left(20).toStdString());
        Profile h = WithTarg("sRGB.icc", c.targ);
        ASSERT_TRUE(h);
        EXPECT_EQ(AdjustmentRecord::readFrom(h.get(), r), c.result);
        EXPECT_EQ(AdjustmentRecord::baseIccOf(h.get()), c.base);
    }
}

TEST(AdjustmentRecord, RefusesATargTextOverTheCapBeforeReadingIt)
{
    ScopedErrorCapture quiet;
    QByteArray text = "PRAVELLE\nDESCRIPTION \"";
    // The value alone is as long as the cap, so the header and the closing quote take the text
    // over it. The three ways to the text, through the tag, for the base path and directly, must
    // refuse it alike.
    text += QByteArray(static_cast<qsizetype>(AdjustmentRecord::kMaxTextSize), 'x');
    text += "\"\n";
    Profile h = WithTarg("sRGB.icc", text);
    ASSERT_TRUE(h);
    AdjustmentRecord r;
    EXPECT_EQ(AdjustmentRecord::readFrom(h.get(), r), R::Damaged);
    EXPECT_EQ(AdjustmentRecord::baseIccOf(h.get()), QString());
    EXPECT_EQ(Read(text, r), R::Damaged);
}

// --------------------------------------------------------------------------------------- crafted texts

TEST(AdjustmentRecord, CraftedTextsNeitherHangNorAbort)
{
    ScopedErrorCapture quiet;
    const QByteArray valid = Filled().toText();
    // Sizes and counts that a parser might trust: a row count at the int limit with no rows behind
    // it, more rows than declared, numbers and exponents of far more digits than a double holds.
    // The expected outcome is left open; what counts is that the reader returns.
    std::vector<std::string> texts = {
        "PRAVELLE\nDESCRIPTION \"" + std::string(4u << 20, 'd') + "\"\n",           // a long value
        "PRAVELLE\n" + std::string(1u << 20, 'K') + " 1\n",                         // a long key
        "PRAVELLE\nDESCRIPTION " + std::string(1u << 20, '"') + "\n",               // quotes only
        "PRAVELLE\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 2147483647\nBEGIN_DATA_FORMAT\nA B\nEND_DATA_FORMAT\n"
        "BEGIN_DATA\nEND_DATA\n",                                                   // a huge row count
        "PRAVELLE\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nA B\nEND_DATA_FORMAT\n"
        "BEGIN_DATA\nX Y\nZ W\nEND_DATA\n",                                         // more rows than declared
        "PRAVELLE\nICC_SIGMOID_VAL " + std::string(100000, '9') + "\n",             // a number of 100000 digits
        "PRAVELLE\nICC_SIGMOID_VAL 1e" + std::string(1000, '9') + "\n",             // an exponent of 1000 digits
    };
    std::string manyKeys = "PRAVELLE\n";  // would take hours to parse
    for (int i = 0; i < 200000; ++i) manyKeys += "K" + std::to_string(i) + " 1\n";
    texts.push_back(manyKeys);
    std::string manyTables = "PRAVELLE\n";
    for (int i = 0; i < 400; ++i) manyTables += kTable0Data;
    texts.push_back(manyTables);
    texts.push_back(valid.left(valid.size() / 2).toStdString());  // cut short
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(20240521);
    for (int i = 0; i < 50; ++i) {
        std::string junk = "PRAVELLE\n";
        // bounded(256) gives 0 to 255, so NUL bytes and invalid UTF-8 can occur. The sheet type in
        // front gets the junk past the first check and into the parser.
        for (int k = 0; k < 2000; ++k) junk += static_cast<char>(random.bounded(256));
        texts.push_back(junk);
        std::string flipped = valid.toStdString();
        // Overwrites up to eight bytes of a valid record. The first line is not spared, so some
        // texts may lose the sheet type and be no record at all.
        for (int k = 0; k < 8; ++k) flipped[random.bounded(static_cast<quint32>(flipped.size()))] = static_cast<char>(random.bounded(256));
        texts.push_back(flipped);
    }

    const auto start = std::chrono::steady_clock::now();
    for (const std::string& t : texts) {
        AdjustmentRecord r;
        const R got = Read(t, r);
        if (got == R::Ok) {  // whatever reads writes back to a record that reads the same
            // Whatever is accepted must also be writable: toText may not refuse it, since an empty
            // text would read as NotARecord. Comparing the second text with the first shows that
            // the form is stable after one write.
            const QByteArray again = r.toText();
            AdjustmentRecord second;
            ASSERT_EQ(Read(again, second), R::Ok);
            EXPECT_EQ(second.toText(), again);
        }
    }
    // Generous: a hang, not a speed, is what this looks for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
