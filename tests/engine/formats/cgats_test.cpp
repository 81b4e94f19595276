// CGATS/IT8 documents: model, reader and writer, checked against real measurement files written by an
// independent tool and against the C library's own number conversions.

#include "kro_holders.h"
#include "kro_formats.h"
#include "kro_profile.h"

#include "error_capture.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes CGATS texts through the whole engine: a file or a block of memory is parsed into a
// document, read by property, field and patch, changed, and saved back to text. Doc owns each
// document and frees it at the end of its scope, while errors collect in g_log, which g_errors
// names for searches by message. Property and cell calls act on the table last selected in the
// document, so the order of selection and reading matters. Values from real files are compared
// with rows split by the test's own code, and number conversions with the C library. The later
// part refuses allocations step by step and checks that loading and saving then fail without
// leaks.
const std::string kData = std::string(KRO_TEST_DATA_DIR) + "/cgats/";

using Doc = kroIT8Holder;

// Every error message of the global context, as the shared record keeps them.
std::vector<std::string>& g_errors = g_log.texts;

// Messages add up over a test, so one that expects the same text twice has to clear g_errors in
// between, or the first message would satisfy the second search.
class CgatsTest : public CapturingErrors {
protected:

    // Searches for a fragment in all messages held, not just the last one, because a message can
    // carry a file name and line number in front and one failure can log more than one message.
    static bool ErrorContains(const std::string& part)
    {
        for (const auto& e : g_errors)
            if (e.find(part) != std::string::npos) return true;
        return false;
    }
};

Doc FromText(const std::string& text)
{
    // The size leaves out the terminating NUL, so the reader has to stop at the length it is
    // given.
    return Doc(kroIT8LoadFromMem(nullptr, text.data(), static_cast<uint32_t>(text.size())));
}

// Saves twice: the call without a buffer reports the size, NUL included, and the second fills a
// block of just that size. A failed save is recorded as a test failure, but the function still
// returns.
std::string SaveText(kroIT8Document* d)
{
    uint32_t size = 0;
    EXPECT_TRUE(kroIT8SaveToMem(d, nullptr, &size));
    std::string out(size, '\0');
    EXPECT_TRUE(kroIT8SaveToMem(d, out.data(), &size));
    EXPECT_EQ(out.size(), size);
    out.resize(size - 1); // drop the NUL
    return out;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode leaves line ends as they are, so that comparisons with saved text are made byte
    // for byte.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The data rows of each table of a CGATS file, split on white space by this test itself.
std::vector<std::vector<std::vector<std::string>>> IndependentRows(const std::string& text)
{
    std::vector<std::vector<std::vector<std::string>>> tables;
    std::istringstream in(text);
    std::string line;
    bool inData = false;
    while (std::getline(in, line)) {
        // A file with CR LF line ends leaves a CR at the end of the line, and with it neither
        // section marker would compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "BEGIN_DATA") {
            inData = true;
            // Each data section starts a new table, so an index into the result is the document's
            // table number as long as every table has data.
            tables.emplace_back();
            continue;
        }
        if (line == "END_DATA") {
            inData = false;
            continue;
        }
        if (!inData) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        // Splitting at white space fits files whose cells hold no quoted blanks; the text "a b" in
        // quotes would count as two words here.
        for (std::string w; words >> w;) row.push_back(w);
        if (!row.empty()) tables.back().push_back(row);
    }
    return tables;
}

// Every table, property and cell of two documents agree.
void ExpectSameDocument(kroIT8Document* a, kroIT8Document* b, const std::string& what)
{
    // A failed ASSERT leaves only this helper and the caller goes on. The counts are asserted
    // first because the loops below index both documents by them.
    ASSERT_EQ(kroIT8TableCount(a), kroIT8TableCount(b)) << what;
    for (uint32_t t = 0; t < kroIT8TableCount(a); t++) {
        // Selecting a table changes the document, so both are left at their last table when the
        // comparison ends.
        ASSERT_EQ(kroIT8SetTable(a, t), static_cast<int32_t>(t));
        ASSERT_EQ(kroIT8SetTable(b, t), static_cast<int32_t>(t));
        EXPECT_STREQ(kroIT8GetSheetType(a), kroIT8GetSheetType(b)) << what << " table " << t;

        char** pa = nullptr;
        char** pb = nullptr;
        const uint32_t na = kroIT8EnumProperties(a, &pa);
        const uint32_t nb = kroIT8EnumProperties(b, &pb);
        ASSERT_EQ(na, nb) << what << " table " << t;
        for (uint32_t i = 0; i < na; i++) {
            EXPECT_STREQ(pa[i], pb[i]) << what;
            // Comments stand in the property list under a name that starts with '#'. Their place
            // in the list is compared, but not their text.
            if (pa[i][0] != '#') {
                EXPECT_STREQ(kroIT8GetProperty(a, pa[i]), kroIT8GetProperty(b, pb[i])) << what << " " << pa[i];
            }
        }

        char** fa = nullptr;
        char** fb = nullptr;
        const int nfa = kroIT8EnumDataFormat(a, &fa);
        ASSERT_EQ(nfa, kroIT8EnumDataFormat(b, &fb)) << what;
        for (int i = 0; i < nfa; i++) EXPECT_STREQ(fa[i], fb[i]) << what;

        // Read from a alone, since the loop above has already compared the properties of both
        // documents.
        const int sets = static_cast<int>(kroIT8GetPropertyDbl(a, "NUMBER_OF_SETS"));
        // Two null cells count as equal, so a value missing in one document has to be missing in
        // the other as well.
        for (int s = 0; s < sets; s++)
            for (int f = 0; f < nfa; f++)
                ASSERT_STREQ(kroIT8GetDataRowCol(a, s, f), kroIT8GetDataRowCol(b, s, f))
                    << what << " table " << t << " set " << s << " field " << f;
    }
}

// ---------------------------------------------------------------------------
// Real files

struct RealFile {
    const char* name;
    // Type of the first table exactly as read, trailing blanks included: "CTI3   " in
    // disp-srgb.ti3, but "CTI3" in the hand-written file.
    const char* sheet0;
    // One pair of sets and fields per table, so the length of the vector is also the expected
    // number of tables.
    std::vector<std::pair<int, int>> setsFields;
};

const RealFile kRealFiles[] = {
    {"disp-ebu.ti3", "CTI3   ", {{300, 7}}},
    {"disp-p3d65.ti3", "CTI3   ", {{300, 7}}},
    {"disp-p3dci.ti3", "CTI3   ", {{300, 7}}},
    {"disp-rec2020.ti3", "CTI3   ", {{300, 7}}},
    {"disp-rec709.ti3", "CTI3   ", {{300, 7}}},
    {"disp-srgb.ti3", "CTI3   ", {{300, 7}}},
    {"disp-srgb-crlf.ti3", "CTI3   ", {{300, 7}}},
    {"disp.ti1", "CTI1   ", {{300, 7}, {8, 7}, {9, 7}}},
    {"hand-keyword-unquoted.ti3", "CTI3", {{4, 7}}},
    {"vcgt-extracted.cal", "CAL    ", {{256, 4}}},
    {"vcgt-gamma.cal", "CAL    ", {{256, 4}}},
};

TEST_F(CgatsTest, RealFilesParseWithTheirTablesAndValues)
{
    for (const RealFile& rf : kRealFiles) {
        SCOPED_TRACE(rf.name);
        const std::string path = kData + rf.name;
        Doc d(kroIT8LoadFromFile(nullptr, path.c_str()));
        ASSERT_TRUE(d) << (g_errors.empty() ? "" : g_errors.back());
        ASSERT_EQ(kroIT8TableCount(d.get()), rf.setsFields.size());
        EXPECT_STREQ(kroIT8GetSheetType(d.get()), rf.sheet0);

        const auto rows = IndependentRows(ReadFile(path));
        ASSERT_EQ(rows.size(), rf.setsFields.size());
        for (uint32_t t = 0; t < rf.setsFields.size(); t++) {
            ASSERT_EQ(kroIT8SetTable(d.get(), t), static_cast<int32_t>(t));
            const auto [sets, fields] = rf.setsFields[t];
            EXPECT_EQ(kroIT8EnumDataFormat(d.get(), nullptr), fields);
            EXPECT_EQ(kroIT8GetPropertyDbl(d.get(), "NUMBER_OF_SETS"), sets);
            // Checked before the loops, which use the listed counts to index the rows split by the
            // test.
            ASSERT_EQ(static_cast<int>(rows[t].size()), sets);
            for (int s = 0; s < sets; s++) {
                ASSERT_EQ(static_cast<int>(rows[t][s].size()), fields);
                for (int f = 0; f < fields; f++) {
                    const double expected = strtod(rows[t][s][f].c_str(), nullptr);
                    // The limit grows with the value: 1e-9 for an expected 0, and about 1e-7 for
                    // an expected 100.
                    EXPECT_NEAR(kroIT8GetDataRowColDbl(d.get(), s, f), expected, 1e-9 * (1 + std::fabs(expected)))
                        << "table " << t << " set " << s << " field " << f;
                }
            }
            // Table 0 was compared with sheet0 above. The later tables of disp.ti1 have a bare
            // CTI1, without the trailing blanks of the first.
            if (t > 0) {
                EXPECT_STREQ(kroIT8GetSheetType(d.get()), "CTI1");
            }
        }
    }
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(CgatsTest, RealFilePropertiesAndLookupsByName)
{
    Doc d(kroIT8LoadFromFile(nullptr, (kData + "disp-srgb.ti3").c_str()));
    ASSERT_TRUE(d);
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "DEVICE_CLASS"), "DISPLAY");
    // Written in lower case on purpose, as is xyz_y below: property and field names are matched
    // without regard to case.
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "color_rep"), "RGB_XYZ");
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "CREATED"), "Thu Jan 01 00:00:00 2026");
    EXPECT_EQ(kroIT8FindDataFormat(d.get(), "xyz_y"), 5);
    // Names in this file start at 1 and rows at 0, so patch "300" is row 299. The call at the end
    // of this block goes the other way, from row 4 to the name "5".
    EXPECT_EQ(kroIT8GetPatchByName(d.get(), "300"), 299);
    EXPECT_DOUBLE_EQ(kroIT8GetDataDbl(d.get(), "1", "XYZ_Z"), 108.905);
    char name[1024];
    EXPECT_STREQ(kroIT8GetPatchName(d.get(), 4, name), "5");

    // The 2nd and 3rd tables of the chart file are indexed by INDEX, not SAMPLE_ID.
    Doc ti1(kroIT8LoadFromFile(nullptr, (kData + "disp.ti1").c_str()));
    ASSERT_TRUE(ti1);
    ASSERT_EQ(kroIT8SetTable(ti1.get(), 1), 1);
    EXPECT_STREQ(kroIT8GetProperty(ti1.get(), "DENSITY_EXTREME_VALUES"), "8");
    // Patch names are looked up in the index column, so it has to be switched before the read of
    // patch "6" below.
    EXPECT_TRUE(kroIT8SetIndexColumn(ti1.get(), "INDEX"));
    EXPECT_DOUBLE_EQ(kroIT8GetDataDbl(ti1.get(), "6", "XYZ_X"), 28.8428);
}

TEST_F(CgatsTest, CrlfFileReadsLikeItsLfTwin)
{
    Doc lf(kroIT8LoadFromFile(nullptr, (kData + "disp-srgb.ti3").c_str()));
    Doc crlf(kroIT8LoadFromFile(nullptr, (kData + "disp-srgb-crlf.ti3").c_str()));
    ASSERT_TRUE(lf && crlf);
    ExpectSameDocument(lf.get(), crlf.get(), "crlf");
}

TEST_F(CgatsTest, KeywordDeclarationsAndUnquotedWordsAreStatements)
{
    Doc d(kroIT8LoadFromFile(nullptr, (kData + "hand-keyword-unquoted.ti3").c_str()));
    ASSERT_TRUE(d);
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "DEVICE_CLASS"), "DISPLAY");
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "LUMINANCE_XYZ_CDM2"), "95.05 100.00 108.91");
    // Unquoted, the date is a run of statements: CREATED Thu / Jan 01 / 00:00:00 2026.
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "CREATED"), "Thu");
    // The number 01 is stored by its value and so reads back as 1. The key on the next line has
    // lost a leading zero in the same way, from 00:00:00 to 0:00:00.
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "Jan"), "1");
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "0:00:00"), "2026");
}

TEST_F(CgatsTest, SavingAndReparsingKeepsEveryRealFile)
{
    ScratchDir dir("cgats_test");
    for (const RealFile& rf : kRealFiles) {
        SCOPED_TRACE(rf.name);
        Doc d(kroIT8LoadFromFile(nullptr, (kData + rf.name).c_str()));
        ASSERT_TRUE(d);
        const std::string text = SaveText(d.get());
        Doc again = FromText(text);
        ASSERT_TRUE(again) << (g_errors.empty() ? "" : g_errors.back());
        ExpectSameDocument(d.get(), again.get(), "memory");
        // Saving the reparsed document has to give the same bytes, so further round trips change
        // nothing.
        EXPECT_EQ(SaveText(again.get()), text) << "the writer is not stable";

        // The same name is used for every fixture, so from the second one on the save replaces an
        // existing file.
        const std::string out = dir.Path("out.ti3");
        ASSERT_TRUE(kroIT8SaveToFile(d.get(), out.c_str()));
        EXPECT_EQ(ReadFile(out), text);
        Doc fromFile(kroIT8LoadFromFile(nullptr, out.c_str()));
        ASSERT_TRUE(fromFile);
        ExpectSameDocument(d.get(), fromFile.get(), "file");
    }
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.ti3"}) << "a temporary file was left behind";
}

TEST_F(CgatsTest, FilesThatAreNotCgatsAreRefused)
{
    for (const char* name : {"negative-chart.cht", "negative-not-cgats.txt"}) {
        Doc d(kroIT8LoadFromFile(nullptr, (kData + name).c_str()));
        EXPECT_FALSE(d) << name;
        // The same text is tried from memory as well, which shows that the refusal rests on the
        // content and not on the file name.
        const std::string text = ReadFile(kData + name);
        EXPECT_FALSE(FromText(text)) << name;
    }
    EXPECT_FALSE(kroIT8LoadFromFile(nullptr, (kData + "no-such-file.ti3").c_str()));
    EXPECT_TRUE(ErrorContains("not found"));
}

// ---------------------------------------------------------------------------
// Numbers

// Runs the body under a German locale, whose decimal separator is a comma, when one exists.
template <typename Fn>
bool UnderGermanLocale(Fn fn)
{
    // Copied into a string of its own, since a later setlocale call may overwrite the text that
    // this one returned.
    const std::string saved = setlocale(LC_ALL, nullptr);
    bool ran = false;
    // Systems spell the name of this locale differently; the first spelling that setlocale accepts
    // is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro"}) {
        if (setlocale(LC_ALL, name)) {
            ran = true;
            break;
        }
    }
    if (ran) fn();
    // The locale belongs to the whole process, so it is put back before returning; the tests that
    // compare with snprintf need a decimal point.
    setlocale(LC_ALL, saved.c_str());
    return ran;
}

TEST_F(CgatsTest, NumbersReadAndPrintTheSameUnderAnyLocale)
{
    // Collects texts instead of checking them, so that the results under both locales can be
    // compared as whole vectors. Numeric comparisons go in as "1" or "0".
    auto work = [] {
        std::vector<std::string> out;
        Doc d(kroIT8Alloc(nullptr));
        kroIT8SetPropertyDbl(d.get(), "A", 0.5);
        kroIT8SetPropertyDbl(d.get(), "B", -1234.25);
        kroIT8SetPropertyUncooked(d.get(), "C", "1.5e3");
        out.push_back(kroIT8GetProperty(d.get(), "A"));
        out.push_back(kroIT8GetProperty(d.get(), "B"));
        out.push_back(std::to_string(kroIT8GetPropertyDbl(d.get(), "C") == 1500.0));
        Doc f(kroIT8LoadFromFile(nullptr, (kData + "disp-srgb.ti3").c_str()));
        out.push_back(std::to_string(f && kroIT8GetDataRowColDbl(f.get(), 1, 1) == 36.4435));
        out.push_back(f ? SaveText(f.get()) : "");
        return out;
    };
    const auto inC = work();
    EXPECT_EQ(inC[0], "0.5");
    EXPECT_EQ(inC[1], "-1234.25");
    EXPECT_EQ(inC[2], "1");
    EXPECT_EQ(inC[3], "1");
    std::vector<std::string> inGerman;
    // The checks under the first locale have already run at this point, so skipping gives up only
    // the comparison between locales.
    if (!UnderGermanLocale([&] { inGerman = work(); }))
        GTEST_SKIP() << "no de_DE locale on this machine";
    EXPECT_EQ(inGerman, inC);
}

TEST_F(CgatsTest, DoublePrinterMatchesTheCLibraryInTheCLocale)
{
    // Mixes flags, widths and precisions, and includes formats with text around the conversion,
    // such as "x=%.5g;".
    const char* formats[] = {"%.10g", "%g", "%G", "%.3f", "%f", "%e", "%.2E", "%+08.2f", "% .4g", "%-10.3g|",
                             "%#.3g", "%#.0f", "%10.4e", "x=%.5g;", "%.0e", "%.17g", "%012.4G", "%.1g"};
    // Chosen around the places where the output changes form: %g prints 100000 in full but 1e6 as
    // 1e+06, because the exponent 6 reaches the default precision. -0.0 has to keep its sign, and
    // 5e-324 is the smallest positive double.
    const double values[] = {0.0, -0.0, 0.1, 1e20, 1e-10, 123456789.0, 0.000123456, 2.5, -3.14159, 1e300,
                             5e-324, 99999.95, 0.5, 1.0, 100000, 1e6, 9.9999999e-5, 12345.678, -1e-5};
    // snprintf follows the numeric locale of the process, so it can serve as the reference only
    // while that locale is "C".
    ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    char mine[256], libc[256];
    for (const char* fmt : formats)
        for (double v : values) {
            _kroIT8FormatDouble(mine, sizeof mine, fmt, v);
            snprintf(libc, sizeof libc, fmt, v);
            EXPECT_STREQ(mine, libc) << fmt << " of " << v;
        }
    // A fixed seed repeats the same numbers in every run, so a reported mismatch can be
    // reproduced.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> ex(-30, 30);
    std::uniform_int_distribution<int> digits(0, 8);
    for (int i = 0; i < 20000; i++) {
        double v = mant(rng) * std::pow(10.0, ex(rng));
        if (i % 2) v = std::round(v * std::pow(10.0, digits(rng))) / std::pow(10.0, digits(rng)); // short decimals
        // 17 significant digits identify a double, so %.17g shows differences in the last bits
        // that the shorter formats round away.
        for (const char* fmt : {"%.10g", "%g", "%.15g", "%.17g", "%.3G"}) {
            _kroIT8FormatDouble(mine, sizeof mine, fmt, v);
            snprintf(libc, sizeof libc, fmt, v);
            ASSERT_STREQ(mine, libc) << fmt << " of " << v;
        }
    }
    // Anything but one floating conversion falls back to the default.
    for (const char* bad : {"%s", "%d", "%n%g", "%g%g", "plain", "%*g"}) {
        // "%*g" would need a width and "%g%g" a second number, and neither is passed. Each of
        // these formats is therefore replaced as a whole, and 0.25 prints plainly.
        _kroIT8FormatDouble(mine, sizeof mine, bad, 0.25);
        EXPECT_STREQ(mine, "0.25") << bad;
    }
}

TEST_F(CgatsTest, DecimalParserIsExactOnShortestRoundTripText)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> ex(-300, 300);
    char text[64];
    for (int i = 0; i < 20000; i++) {
        // The binary exponent runs in steps of 3 from -900 to 900, which keeps v clear of overflow
        // and of the subnormal range, where precision is lost.
        const double v = std::ldexp(mant(rng), ex(rng) * 3);
        snprintf(text, sizeof text, "%.17g", v);
        // The 17 digits name one double only, so a correctly rounding parser has to return v
        // itself and no tolerance is allowed.
        ASSERT_EQ(_kroIT8ParseFloat(text), v) << text;
    }
    struct Case { const char* text; double value; };
    // A number ends at the first character that does not belong to it, so "12abc" is 12, and an
    // empty text is 0. "-1e-400" underflows to zero; since -0.0 equals 0.0, its sign is not
    // checked here.
    const Case cases[] = {{"1.5e3", 1500}, {"-.5", -0.5}, {"12abc", 12}, {"+7", 7}, {"", 0}, {"1e400", HUGE_VAL},
                          {"-1e-400", -0.0}, {"0.000", 0}, {"3.", 3}, {"1.25E-2", 0.0125}};
    for (const Case& c : cases) EXPECT_EQ(_kroIT8ParseFloat(c.text), c.value) << c.text;
    EXPECT_EQ(_kroIT8ParseFloat(nullptr), 0.0);
}

TEST_F(CgatsTest, TokenizerNumbersBecomeTheSpecifiedCellTexts)
{
    struct Case { const char* value; const char* cell; };
    // A number is stored by value and printed again: 0b101 gives 5, 1.5e3 gives 1500, and -0x10
    // gives 16 without its sign. 2147483648 is one more than a signed 32-bit integer holds and
    // still keeps all its digits. 007B loses its zeros but stays a word.
    const Case cases[] = {
        {"-0x10", "16"}, {"0b101", "5"}, {"2147483648", "2147483648"}, {"2147483647", "2147483647"},
        {"12abc", "12abc"}, {"007B", "7B"}, {"1A", "1A"}, {"-12", "-12"}, {"0.00000", "0"},
        {"95.0455", "95.0455"}, {"1.5e3", "1500"}, {"\"a b\"", "a b"}, {"'x\"y'", "x\"y"},
        {"+5", "+5"}, {"$x", "$x"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("CGATS.17\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\n"
                                             "V\nEND_DATA_FORMAT\nBEGIN_DATA\n") + c.value + "\nEND_DATA\n";
        Doc d = FromText(text);
        ASSERT_TRUE(d) << c.value;
        EXPECT_STREQ(kroIT8GetDataRowCol(d.get(), 0, 0), c.cell) << c.value;
    }
    // Hexadecimal and binary numbers have to fit a signed 32-bit integer: 0x80000000 is
    // 2147483648, one too many. Unlike the decimal 2147483648 above, they are refused and not
    // turned into a real.
    for (const char* bad : {"0x80000000", "0b111111111111111111111111111111111"}) {
        const std::string text = std::string("CGATS.17\nA ") + bad + "\n";
        EXPECT_FALSE(FromText(text)) << bad;
    }
    EXPECT_TRUE(ErrorContains("Invalid hexadecimal number"));
    EXPECT_TRUE(ErrorContains("Invalid binary number"));
}

// ---------------------------------------------------------------------------
// Sniffing and grammar

TEST_F(CgatsTest, SniffingTellsCgatsFromOtherText)
{
    // words is the expected return value, where 0 means that the text is not taken for CGATS. A
    // first line of one or two words passes, one of three does not, and a control character or an
    // open quote is refused too.
    struct Case { std::string text; int words; };
    const Case cases[] = {
        {"CGATS.17\nA 1\n", 1},
        {"NUMBER_OF_FIELDS 2\nX\n", 2},
        {"short\n", 0},                                      // fewer than 10 bytes
        {"one two three\nA 1\n", 0},
        {"A \"open quote\nA 1 2 3\n", 0},
        {"A \"b c d\" \nxxxxxxx", 2},                         // blanks inside quotes are not word breaks
        {std::string(140, 'x') + "\n", 0},                    // no line end in the first 132 bytes
        {"CGATS\x01.17\nA 1\n", 0},
        {"\n\nBOXES 51\n", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_kroIT8SniffText(reinterpret_cast<const uint8_t*>(c.text.data()),
                                   static_cast<uint32_t>(c.text.size())),
                  c.words)
            << c.text;
}

TEST_F(CgatsTest, SheetTypesOfFirstAndLaterTables)
{
    const std::string oneTable = "NUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nA\nEND_DATA_FORMAT\n"
                                 "BEGIN_DATA\n1\nEND_DATA\n";
    // A first line of two words is a statement: no sheet types are read at all.
    Doc d = FromText(oneTable + "LATER\n" + oneTable);
    ASSERT_TRUE(d);
    ASSERT_EQ(kroIT8TableCount(d.get()), 2u);
    // No type line was read, so the table keeps the CGATS.17 that a new document starts with.
    EXPECT_STREQ(kroIT8GetSheetType(d.get()), "CGATS.17");

    Doc e = FromText("CGATS.17\n" + oneTable + "\n\n\"QUOTED TYPE\"\n" + oneTable + "IT8.7/2 \n" + oneTable +
                     oneTable + "\n");
    ASSERT_TRUE(e) << (g_errors.empty() ? "" : g_errors.back());
    ASSERT_EQ(kroIT8TableCount(e.get()), 4u) << "a trailing line end must not start a table";
    // The last table follows the one before it directly and starts with a statement of two words,
    // so its type is empty.
    const char* expected[] = {"CGATS.17", "QUOTED TYPE", "IT8.7/2", ""};
    for (uint32_t t = 0; t < 4; t++) {
        kroIT8SetTable(e.get(), t);
        EXPECT_STREQ(kroIT8GetSheetType(e.get()), expected[t]) << t;
    }
}

TEST_F(CgatsTest, DataSectionCounts)
{
    const std::string head = "CGATS.17\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nA B\n"
                             "END_DATA_FORMAT\nBEGIN_DATA\n";
    // The header makes room for 2 x 2 = 4 values. Three are accepted, because the second set has
    // been started, and the cell without a value reads as null.
    Doc three = FromText(head + "1 2\n3\nEND_DATA\n");
    ASSERT_TRUE(three);
    EXPECT_STREQ(kroIT8GetDataRowCol(three.get(), 1, 0), "3");
    EXPECT_EQ(kroIT8GetDataRowCol(three.get(), 1, 1), nullptr);

    // Values fill the rows in order, so the fifth one goes to row 4 / 2 = 2, while the valid rows
    // are 0 and 1.
    EXPECT_FALSE(FromText(head + "1 2 3 4 5\nEND_DATA\n"));
    EXPECT_TRUE(ErrorContains("Patch 2 out of range, there are 2 patches"));
    g_errors.clear();
    // Here a whole set is missing, which is an error, whereas the set started but not filled above
    // was accepted.
    EXPECT_FALSE(FromText(head + "1 2\nEND_DATA\n"));
    EXPECT_TRUE(ErrorContains("Count mismatch. NUMBER_OF_SETS was 2, found 1"));
    g_errors.clear();
    EXPECT_FALSE(FromText("CGATS.17\nNUMBER_OF_FIELDS 3\nBEGIN_DATA_FORMAT\nEND_DATA_FORMAT\n"));
    EXPECT_TRUE(ErrorContains("Count mismatch. NUMBER_OF_FIELDS was 3, found 0"));
    EXPECT_TRUE(ErrorContains(": Line 5, ")) << g_errors.back();

    // A table of no sets writes an empty data section, which reads back.
    Doc empty(kroIT8Alloc(nullptr));
    kroIT8SetPropertyDbl(empty.get(), "NUMBER_OF_FIELDS", 1);
    kroIT8SetPropertyDbl(empty.get(), "NUMBER_OF_SETS", 0);
    ASSERT_TRUE(kroIT8SetDataFormat(empty.get(), 0, "A"));
    // With no sets even row 0 lies out of range, so the cell is refused and the data section stays
    // empty.
    EXPECT_FALSE(kroIT8SetDataRowCol(empty.get(), 0, 0, "x"));
    Doc back = FromText(SaveText(empty.get()));
    ASSERT_TRUE(back) << g_errors.back();
}

TEST_F(CgatsTest, CountsFromTheTextAreCheckedBeforeAllocating)
{
    struct Case { const char* header; const char* message; };
    // The bound applies to fields and sets together: 500 fields with 401 sets are refused, while
    // 500 with 400 are accepted at the end of this test. Negative counts are refused with the same
    // message.
    const Case cases[] = {
        {"NUMBER_OF_FIELDS 32766\nNUMBER_OF_SETS 32766\n", "AllocateDataSet: too much data"},
        {"NUMBER_OF_FIELDS 500\nNUMBER_OF_SETS 401\n", "AllocateDataSet: too much data"},
        {"NUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 2147483647\n", "AllocateDataSet: too much data"},
        {"NUMBER_OF_FIELDS -5\nNUMBER_OF_SETS 1\n", "AllocateDataSet: too much data"},
        {"NUMBER_OF_FIELDS 40000\n", "Wrong NUMBER_OF_FIELDS"},
    };
    for (const Case& c : cases) {
        g_errors.clear();
        // A header without a set count is followed by a format section, where the number of fields
        // is checked. The others go straight to a data section, where the cells would be
        // allocated.
        const std::string fmt = std::string(c.header).find("SETS") == std::string::npos
                                    ? "BEGIN_DATA_FORMAT\nA\nEND_DATA_FORMAT\n" : "BEGIN_DATA\n1\nEND_DATA\n";
        EXPECT_FALSE(FromText(std::string("CGATS.17\n") + c.header + fmt)) << c.header;
        EXPECT_TRUE(ErrorContains(c.message)) << c.header;
    }
    // A count written as a huge real is read with the integer conversion (its leading digits), so it
    // neither allocates nor overflows the callers that read it back as a double.
    Doc huge = FromText("CGATS.17\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1.0e116\nBEGIN_DATA_FORMAT\nA\n"
                        "END_DATA_FORMAT\nBEGIN_DATA\n7\nEND_DATA\n");
    ASSERT_TRUE(huge);
    // The property keeps the real value, but the integer conversion stops at the point in
    // "1.0e116" and gives 1. The table therefore has the single row 0, and row 1 reads as null.
    EXPECT_STREQ(kroIT8GetProperty(huge.get(), "NUMBER_OF_SETS"), "1e+116");
    EXPECT_STREQ(kroIT8GetDataRowCol(huge.get(), 0, 0), "7");
    EXPECT_EQ(kroIT8GetDataRowCol(huge.get(), 1, 0), nullptr);

    Doc ok(kroIT8Alloc(nullptr));
    kroIT8SetPropertyDbl(ok.get(), "NUMBER_OF_FIELDS", 500);
    kroIT8SetPropertyDbl(ok.get(), "NUMBER_OF_SETS", 400);
    // Row 399 and column 499 are the last cell of the largest table tried here, so the whole block
    // has to be there.
    EXPECT_TRUE(kroIT8SetDataRowCol(ok.get(), 399, 499, "last"));
}

TEST_F(CgatsTest, SyntaxErrorsNameTheLineAndNeverTreatTextAsAFormat)
{
    struct Case { std::string text; std::string message; };
    // Each text breaks one rule, and its message has to say which. The last one holds printf
    // conversions: they have to appear unchanged in the message, which shows that text from the
    // input is passed as an argument and not as the format.
    const Case cases[] = {
        {"CGATS.17\nA 1\n\x01\n", "Line 3, Unrecognized character: 0x1"},
        {"CGATS.17\nA 1\n\xe4\n", "Unrecognized character: 0xe4"},
        {"CGATS.17\n1.5 2\n", "expected keyword or identifier"},
        {"CGATS.17\nKEYWORD BEGIN_DATA\n", "Keyword expected"},
        {"CGATS.17\nWEIGHTING_FUNCTION D50\n", "Invalid value 'D50' for property 'WEIGHTING_FUNCTION'."},
        {"CGATS.17\nWEIGHTING_FUNCTION \"D50\"\n", "Invalid value for property 'WEIGHTING_FUNCTION'."},
        {"CGATS.17\nNUMBER_OF_FIELDS 1\nNUMBER_OF_FIELDS 1\n", "duplicate key <NUMBER_OF_FIELDS>"},
        {"CGATS.17\nNUMBER_OF_FIELDS 1\nBEGIN_DATA_FORMAT A\n", "Expected separator"},
        {"CGATS.17\nNUMBER_OF_FIELDS 1\nBEGIN_DATA_FORMAT\n1\n", "Sample type expected"},
        {"CGATS.17\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\nBEGIN_DATA\nKEYWORD\n", "Sample data expected"},
        {"CGATS.17\nWEIGHTING_FUNCTION %s%n%x\n", "Invalid value '%s%n%x' for property"},
    };
    for (const Case& c : cases) {
        g_errors.clear();
        EXPECT_FALSE(FromText(c.text)) << c.text;
        ASSERT_FALSE(g_errors.empty()) << c.text;
        EXPECT_TRUE(ErrorContains(c.message)) << c.text << " gave " << g_errors.back();
        // The file name stands in front of ": Line " and is empty for a text from memory.
        // Searching backwards from position 0 finds the fragment only at the very start.
        EXPECT_EQ(g_errors.back().rfind(": Line ", 0), 0u) << "memory texts have an empty file name";
    }
}

TEST_F(CgatsTest, PairPropertiesSplitIntoSubkeys)
{
    // The value is a list of subkey and value pairs, split at ';' and then at ','. Blanks around
    // each part are dropped, but the one inside "2 degree" stays.
    Doc d = FromText("CGATS.17\nWEIGHTING_FUNCTION \"ILLUMINANT , D50; OBSERVER,2 degree \"\n");
    ASSERT_TRUE(d);
    EXPECT_STREQ(kroIT8GetPropertyMulti(d.get(), "WEIGHTING_FUNCTION", "illuminant"), "D50");
    EXPECT_STREQ(kroIT8GetPropertyMulti(d.get(), "WEIGHTING_FUNCTION", "OBSERVER"), "2 degree");
    const char** subs = nullptr;
    ASSERT_EQ(kroIT8EnumPropertyMulti(d.get(), "WEIGHTING_FUNCTION", &subs), 2u);
    EXPECT_STREQ(subs[0], "ILLUMINANT");
    EXPECT_STREQ(subs[1], "OBSERVER");
    EXPECT_EQ(kroIT8EnumPropertyMulti(d.get(), "ABSENT", &subs), 0u);
    // A property that is absent gives a count of 0 and also clears the pointer, which still held
    // the list from the call above.
    EXPECT_EQ(subs, nullptr);
    const std::string text = SaveText(d.get());
    // The writer does not rebuild the list: each pair becomes a line of its own under the same
    // keyword.
    EXPECT_NE(text.find("WEIGHTING_FUNCTION\t\"ILLUMINANT,D50\"\nWEIGHTING_FUNCTION\t\"OBSERVER,2 degree\"\n"),
              std::string::npos) << text;
}

TEST_F(CgatsTest, LabelCellsPointAtTables)
{
    const std::string text =
        "CGATS.17\nTARGET \"IT8\"\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nSAMPLE_ID LABEL\n"
        "END_DATA_FORMAT\nBEGIN_DATA\nA1 TARGET\nA2 other\nEND_DATA\n"
        "SECOND\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nX\nEND_DATA_FORMAT\nBEGIN_DATA\n7\nEND_DATA\n";
    Doc d = FromText(text);
    ASSERT_TRUE(d);
    // The cell TARGET names a header keyword, so after reading it holds three parts: the label,
    // the number of the table with that keyword, and the keyword's value. "other" names no keyword
    // and stays as it was.
    EXPECT_STREQ(kroIT8GetData(d.get(), "A1", "LABEL"), "TARGET 0 IT8");
    EXPECT_STREQ(kroIT8GetData(d.get(), "A2", "LABEL"), "other");
    // The type asked for is compared with the third part of the cell, IT8, without regard to case,
    // and the result is the table number from the second part.
    EXPECT_EQ(kroIT8SetTableByLabel(d.get(), "A1", nullptr, "it8"), 0);
    EXPECT_EQ(kroIT8SetTableByLabel(d.get(), "A1", "", "CGATS"), -1);
    // "other" has no table number in it, so the lookup gives -1, just as a type that does not
    // match does above.
    EXPECT_EQ(kroIT8SetTableByLabel(d.get(), "A2", nullptr, nullptr), -1);
}

// ---------------------------------------------------------------------------
// Model

TEST_F(CgatsTest, PropertyListRules)
{
    Doc d(kroIT8Alloc(nullptr));
    ASSERT_TRUE(d);
    EXPECT_STREQ(kroIT8GetSheetType(d.get()), "CGATS.17");
    EXPECT_TRUE(kroIT8SetPropertyStr(d.get(), "ORIGINATOR", "first"));
    EXPECT_TRUE(kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_FIELDS", 3));
    // A count can be set only once, and the different case does not make it another key.
    // ORIGINATOR below is an ordinary text, so setting it again replaces the value.
    EXPECT_FALSE(kroIT8SetPropertyDbl(d.get(), "number_of_fields", 4));
    EXPECT_TRUE(ErrorContains("duplicate key <number_of_fields>"));
    EXPECT_TRUE(kroIT8SetPropertyStr(d.get(), "originator", "second"));
    EXPECT_FALSE(kroIT8SetPropertyStr(d.get(), "EMPTY", ""));
    EXPECT_FALSE(kroIT8SetComment(d.get(), ""));
    EXPECT_TRUE(kroIT8SetComment(d.get(), "two\nlines"));
    EXPECT_TRUE(kroIT8SetPropertyDbl(d.get(), "TENTH", 0.1));
    EXPECT_TRUE(kroIT8SetPropertyDbl(d.get(), "BIG", 1e20));
    EXPECT_TRUE(kroIT8SetPropertyHex(d.get(), "MASK", 255));
    EXPECT_TRUE(kroIT8SetPropertyUncooked(d.get(), "RAW", "1.5e3"));
    EXPECT_TRUE(kroIT8SetPropertyUncooked(d.get(), "NEG", "-.5"));

    char** names = nullptr;
    // Refused calls leave nothing in the list, and the second ORIGINATOR takes the place of the
    // first, so eight entries remain, in the order in which they were first set. The comment
    // counts as one of them.
    ASSERT_EQ(kroIT8EnumProperties(d.get(), &names), 8u);
    const char* expected[] = {"ORIGINATOR", "NUMBER_OF_FIELDS", "# ", "TENTH", "BIG", "MASK", "RAW", "NEG"};
    for (int i = 0; i < 8; i++) EXPECT_STREQ(names[i], expected[i]);
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "ORIGINATOR"), "second");
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "TENTH"), "0.1");
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "BIG"), "1e+20");
    // A property set as hexadecimal reads back in decimal; the form 0xFF appears only in the
    // written text.
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "MASK"), "255");
    // The uncooked text "1.5e3" is turned into a number only when it is read as one.
    EXPECT_EQ(kroIT8GetPropertyDbl(d.get(), "RAW"), 1500.0);
    EXPECT_EQ(kroIT8GetPropertyDbl(d.get(), "NEG"), -0.5);
    EXPECT_EQ(kroIT8GetPropertyDbl(d.get(), "ABSENT"), 0.0);
    EXPECT_EQ(kroIT8GetProperty(d.get(), "ABSENT"), nullptr);

    // The format applies to numbers set after this call, so 1 / 3 is stored as 0.333. Passing null
    // below brings back the default of ten significant digits.
    kroIT8DefineDblFormat(d.get(), "%.3f");
    kroIT8SetPropertyDbl(d.get(), "THIRD", 1.0 / 3);
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "THIRD"), "0.333");
    kroIT8DefineDblFormat(d.get(), nullptr);
    kroIT8SetPropertyDbl(d.get(), "THIRD", 1.0 / 3);
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "THIRD"), "0.3333333333");
}

TEST_F(CgatsTest, TablesAndCellsKeepToTheirBounds)
{
    Doc d(kroIT8Alloc(nullptr));
    // Selecting the number just past the last table creates that table. After this call 2 would be
    // next, so 3 is out of sequence.
    EXPECT_EQ(kroIT8SetTable(d.get(), 1), 1);
    EXPECT_STREQ(kroIT8GetSheetType(d.get()), "");
    EXPECT_EQ(kroIT8SetTable(d.get(), 3), -1);
    EXPECT_TRUE(ErrorContains("Table 3 is out of sequence"));
    // Tables 2 to 253 bring the count to 254, the most a document takes, so number 254 is refused
    // next.
    for (uint32_t t = 2; t < 254; t++) ASSERT_EQ(kroIT8SetTable(d.get(), t), static_cast<int32_t>(t));
    EXPECT_EQ(kroIT8SetTable(d.get(), 254), -1);
    EXPECT_TRUE(ErrorContains("Too many tables"));
    EXPECT_EQ(kroIT8TableCount(d.get()), 254u);

    ASSERT_EQ(kroIT8SetTable(d.get(), 0), 0);
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_FIELDS", 3);
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_SETS", 2);
    // With 3 fields and 2 sets the last cell is row 1, column 2; the calls that follow step over
    // each bound by one.
    EXPECT_TRUE(kroIT8SetDataRowCol(d.get(), 1, 2, "x"));
    EXPECT_FALSE(kroIT8SetDataRowCol(d.get(), 2, 0, "x"));
    EXPECT_TRUE(ErrorContains("Patch 2 out of range, there are 2 patches"));
    EXPECT_FALSE(kroIT8SetDataRowCol(d.get(), 0, 3, "x"));
    EXPECT_TRUE(ErrorContains("Sample 3 out of range, there are 3 samples"));
    EXPECT_FALSE(kroIT8SetDataRowCol(d.get(), -1, 0, "x"));
    g_errors.clear();
    // Reading outside the table returns null without logging anything, while the writes above log
    // an error.
    EXPECT_EQ(kroIT8GetDataRowCol(d.get(), 5, 0), nullptr);
    EXPECT_EQ(kroIT8GetDataRowCol(d.get(), 0, -1), nullptr);
    EXPECT_TRUE(g_errors.empty());
    EXPECT_FALSE(kroIT8SetDataFormat(d.get(), 3, "D"));
    EXPECT_TRUE(ErrorContains("More than NUMBER_OF_FIELDS fields."));
    EXPECT_TRUE(kroIT8SetDataRowColDbl(d.get(), 0, 0, 2.5));
    EXPECT_EQ(kroIT8GetDataRowColDbl(d.get(), 0, 0), 2.5);
}

TEST_F(CgatsTest, SetDataByNameFillsPatchesInOrder)
{
    Doc d(kroIT8Alloc(nullptr));
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_FIELDS", 2);
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_SETS", 2);
    ASSERT_TRUE(kroIT8SetDataFormat(d.get(), 0, "SAMPLE_ID"));
    ASSERT_TRUE(kroIT8SetDataFormat(d.get(), 1, "VALUE"));
    EXPECT_FALSE(kroIT8SetData(d.get(), "P1", "MISSING", "1"));
    // Setting SAMPLE_ID for an unknown patch gives it the next free row: P1 gets row 0 and P2 row
    // 1, so nothing is left for P3.
    EXPECT_TRUE(kroIT8SetData(d.get(), "P1", "SAMPLE_ID", "P1"));
    EXPECT_TRUE(kroIT8SetData(d.get(), "P2", "SAMPLE_ID", "P2"));
    EXPECT_FALSE(kroIT8SetData(d.get(), "P3", "SAMPLE_ID", "P3"));
    EXPECT_TRUE(ErrorContains("Couldn't add more patches 'P3'"));
    // Any other field needs a patch that is already there. "p2" is found in spite of its case,
    // while P9 below is refused and not added.
    EXPECT_TRUE(kroIT8SetDataDbl(d.get(), "p2", "value", 0.25));
    EXPECT_FALSE(kroIT8SetData(d.get(), "P9", "VALUE", "1"));
    EXPECT_EQ(kroIT8GetDataDbl(d.get(), "P2", "VALUE"), 0.25);
    EXPECT_EQ(kroIT8GetPatchByName(d.get(), "P2"), 1);
    // The row of P1 exists, but its VALUE was never set, so the cell is null and not an empty
    // text.
    EXPECT_EQ(kroIT8GetData(d.get(), "P1", "VALUE"), nullptr);
    // The name is also returned when no buffer is passed. The std::string makes the comparison one
    // of texts and not of pointers.
    EXPECT_EQ(kroIT8GetPatchName(d.get(), 1, nullptr), std::string("P2"));
}

// ---------------------------------------------------------------------------
// Writer

TEST_F(CgatsTest, WriterOutputIsFixedCharacterByCharacter)
{
    Doc d(kroIT8Alloc(nullptr));
    kroIT8SetPropertyStr(d.get(), "ORIGINATOR", "Vorelix test");
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_FIELDS", 2);
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_SETS", 1);
    kroIT8SetComment(d.get(), "line one\nline two");
    kroIT8SetPropertyHex(d.get(), "MASK", 255);
    kroIT8SetDataFormat(d.get(), 0, "SAMPLE_ID");
    kroIT8SetDataFormat(d.get(), 1, "VALUE");
    kroIT8SetDataRowCol(d.get(), 0, 0, "A1");
    kroIT8SetDataRowCol(d.get(), 0, 1, "x y");
    // Properties come out in the order in which they were set, with the comment among them and
    // framed by lines of a single '#'. Text properties are quoted and numbers are not. A cell is
    // quoted only where it has to be, so A1 stays bare and "x y" does not.
    const std::string expected = "CGATS.17\n"
                                 "ORIGINATOR\t\"Vorelix test\"\n"
                                 "NUMBER_OF_FIELDS\t2\n"
                                 "NUMBER_OF_SETS\t1\n"
                                 "#\n# line one\n# line two\n#\n"
                                 "MASK\t0xFF\n"
                                 "BEGIN_DATA_FORMAT\n SAMPLE_ID\tVALUE\nEND_DATA_FORMAT\n"
                                 "BEGIN_DATA\n A1\t\"x y\"\nEND_DATA\n";
    EXPECT_EQ(SaveText(d.get()), expected);
}

TEST_F(CgatsTest, TextsThatNeedQuotingReadBackUnchanged)
{
    Doc d(kroIT8Alloc(nullptr));
    // Long enough to overrun or be cut by any smaller fixed buffer between the document, the text
    // and the reader.
    const std::string longValue(5000, 'v');
    kroIT8SetPropertyStr(d.get(), "LONG", longValue.c_str());
    kroIT8SetPropertyStr(d.get(), "DESCRIPTOR", "My \"best\" profile");
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_FIELDS", 4);
    kroIT8SetPropertyDbl(d.get(), "NUMBER_OF_SETS", 1);
    // Written bare, none of these would come back: an empty cell would vanish, '#' would start a
    // comment, the apostrophe would open a quoted text, and bytes above 127 are not accepted
    // outside quotes.
    const char* cells[] = {"", "caf\xc3\xa9", "a#b", "it's"};
    for (int f = 0; f < 4; f++) {
        kroIT8SetDataFormat(d.get(), f, ("C" + std::to_string(f)).c_str());
        kroIT8SetDataRowCol(d.get(), 0, f, cells[f]);
    }
    Doc back = FromText(SaveText(d.get()));
    ASSERT_TRUE(back) << g_errors.back();
    EXPECT_EQ(kroIT8GetProperty(back.get(), "LONG"), longValue);
    EXPECT_STREQ(kroIT8GetProperty(back.get(), "DESCRIPTOR"), "My \"best\" profile");
    for (int f = 0; f < 4; f++) EXPECT_STREQ(kroIT8GetDataRowCol(back.get(), 0, f), cells[f]) << f;
}

TEST_F(CgatsTest, SavingToMemoryThatIsTooSmallFails)
{
    Doc d(kroIT8LoadFromFile(nullptr, (kData + "hand-keyword-unquoted.ti3").c_str()));
    ASSERT_TRUE(d);
    uint32_t needed = 0;
    ASSERT_TRUE(kroIT8SaveToMem(d.get(), nullptr, &needed));
    ASSERT_GT(needed, 300u);

    std::vector<char> small(10, 'Z');
    uint32_t size = 10;
    EXPECT_FALSE(kroIT8SaveToMem(d.get(), small.data(), &size));
    // The failed call still reports the full size, so a caller can allocate that much and try
    // again.
    EXPECT_EQ(size, needed);
    EXPECT_TRUE(ErrorContains("Write to memory overflows in CGATS parser"));
    // The part that did fit is not left behind as if it were a result: the block starts with a NUL
    // and reads as an empty text.
    EXPECT_EQ(small[0], '\0');

    char none = 'Z';
    size = 0;
    EXPECT_FALSE(kroIT8SaveToMem(d.get(), &none, &size));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(none, 'Z') << "a block of size 0 must not be written";

    std::vector<char> exact(needed - 1);
    // The reported size counts the NUL, so one byte less fails even though every character of the
    // text would fit.
    size = needed - 1;
    EXPECT_FALSE(kroIT8SaveToMem(d.get(), exact.data(), &size)) << "no room for the NUL";
    std::vector<char> fits(needed);
    size = needed;
    EXPECT_TRUE(kroIT8SaveToMem(d.get(), fits.data(), &size));
    EXPECT_EQ(fits[needed - 1], '\0');
}

TEST_F(CgatsTest, SavingToAFileChecksFirstAndReplacesOnlyOnSuccess)
{
    ScratchDir dir("cgats_test");
    const std::string target = dir.Path("keep.ti3");
    dir.Write("keep.ti3", "old contents");

    // This document has no fields and no data, so it cannot be written. That has to be found
    // before the target is touched, which is why the old contents survive.
    Doc noData(kroIT8Alloc(nullptr));
    kroIT8SetPropertyStr(noData.get(), "ORIGINATOR", "x");
    EXPECT_FALSE(kroIT8SaveToFile(noData.get(), target.c_str()));
    EXPECT_EQ(ReadFile(target), "old contents");

    Doc good(kroIT8LoadFromFile(nullptr, (kData + "hand-keyword-unquoted.ti3").c_str()));
    ASSERT_TRUE(good);
    EXPECT_FALSE(kroIT8SaveToFile(good.get(), dir.Path("no-such-dir/x.ti3").c_str()));
    // 0640 is not the mode that a new file gets under the common umask of 022, so finding it again
    // points to the file that was replaced.
    chmod(target.c_str(), 0640);
    ASSERT_TRUE(kroIT8SaveToFile(good.get(), target.c_str()));
    EXPECT_EQ(ReadFile(target), SaveText(good.get()));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"keep.ti3"});

    // A target that is not a regular file is refused and left alone.
    ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
    // Opening a FIFO for writing can wait until somebody reads from it, so the refusal also keeps
    // the call from hanging.
    EXPECT_FALSE(kroIT8SaveToFile(good.get(), dir.Path("pipe").c_str()));
    ASSERT_EQ(lstat(dir.Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(dir.Path("pipe").c_str());

    // Writes that fail midway (the file size limit) give FALSE; the old file stays whole.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails instead and the engine can report it.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    dir.Write("keep.ti3", "old contents");
    struct rlimit small = saved;
    // Lowers only the soft limit, so that it can be raised again below. This document needs more
    // than 300 bytes, as the test of saving to memory asserts, so 100 bytes stop the write
    // partway.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const kroBool saved100 = kroIT8SaveToFile(good.get(), target.c_str());
    // The limit and the handler go back before any check runs, so that nothing the checks write
    // runs into the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved100);
    EXPECT_TRUE(ErrorContains("Write to file error in CGATS parser"));
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"keep.ti3"});

    // Through a symbolic link, the file it names is replaced and the link stays.
    ASSERT_EQ(symlink("keep.ti3", dir.Path("link.ti3").c_str()), 0);
    ASSERT_TRUE(kroIT8SaveToFile(good.get(), dir.Path("link.ti3").c_str()));
    // lstat looks at the link itself, where stat would follow it and report the file behind it.
    ASSERT_EQ(lstat(dir.Path("link.ti3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), SaveText(good.get()));
}

// ---------------------------------------------------------------------------
// Included files

TEST_F(CgatsTest, IncludesAreRegularFilesBesideTheIncluder)
{
    ScratchDir dir("cgats_test");
    dir.Write("part.inc", "ORIGINATOR \"from the included file\"\n");
    dir.Write("main.ti3", "CGATS.17\n$INCLUDE \"part.inc\"\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\n"
                          "BEGIN_DATA_FORMAT\nA\nEND_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n");
    Doc d(kroIT8LoadFromFile(nullptr, dir.Path("main.ti3").c_str()));
    ASSERT_TRUE(d) << (g_errors.empty() ? "" : g_errors.back());
    EXPECT_STREQ(kroIT8GetProperty(d.get(), "ORIGINATOR"), "from the included file");

    struct Case { std::string line; std::string message; };
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    // A FIFO could block the reader and /dev/zero never ends, so an included file has to be a
    // regular one, named relative to the file that includes it. The name also has to be quoted:
    // without quotes even the existing part.inc is refused.
    const Case cases[] = {
        {"$INCLUDE \"fifo\"", "is not a regular file"},
        {".INCLUDE \"/dev/zero\"", "must be named relative"},
        {"$INCLUDE \"missing.inc\"", "not found"},
        {"$INCLUDE \".\"", "is not a regular file"},
        {"$INCLUDE part.inc", "Filename expected"},
        {"$INCLUDE \"self.ti3\"", "Too many recursion levels"},
    };
    for (const Case& c : cases) {
        g_errors.clear();
        // The recursion case works only if the file carries the name that it includes. The other
        // cases share bad.ti3, which is overwritten each time.
        const std::string name = c.message == "Too many recursion levels" ? "self.ti3" : "bad.ti3";
        dir.Write(name, "CGATS.17\n" + c.line + "\n");
        EXPECT_FALSE(Doc(kroIT8LoadFromFile(nullptr, dir.Path(name).c_str()))) << c.line;
        EXPECT_TRUE(ErrorContains(c.message)) << c.line << " gave " << (g_errors.empty() ? "" : g_errors.back());
    }
}

TEST_F(CgatsTest, TextsFromMemoryIncludeNothing)
{
    // Both spellings of the directive are refused, for absolute and relative names alike. A text
    // from memory has no file of its own beside which a relative name could be looked up.
    for (const char* line : {"$INCLUDE \"/dev/zero\"", ".include \"part.inc\"", "$INCLUDE \"/tmp/fifo\""}) {
        g_errors.clear();
        EXPECT_FALSE(FromText(std::string("CGATS.17\n") + line + "\n")) << line;
        EXPECT_TRUE(ErrorContains("Includes are not allowed in texts read from memory")) << line;
    }
}

// ---------------------------------------------------------------------------
// Tokenizer in .cube mode

TEST_F(CgatsTest, CubeModeKnowsItsOwnKeywords)
{
    Doc d(kroIT8Alloc(nullptr));
    // Works on the tokenizer directly, without a parser in between, so that symbols can be checked
    // one at a time.
    d->tok.CubeMode = TRUE;
    _kroIT8AttachText(d.get(), "lut_3d_size 17\nLUT_3D_INPUT_RANGE LUT_1D_INPUT_RANGE TITLE BEGIN_DATA "
                               "$INCLUDE\n0.5 -1 2\n1 2\n");
    // The lower case lut_3d_size is still a keyword, while BEGIN_DATA and $INCLUDE, which mean
    // something in CGATS texts, are plain identifiers in this mode.
    const _kroIT8Symbol expected[] = {kroIT8SymLut3DSize, kroIT8SymInteger, kroIT8SymEOLN,
                                      kroIT8SymLut3DInputRange, kroIT8SymLut1DInputRange, kroIT8SymTitle,
                                      kroIT8SymIdent, kroIT8SymIdent, kroIT8SymEOLN};
    for (_kroIT8Symbol s : expected) {
        _kroIT8InSymbol(d.get());
        EXPECT_EQ(d->tok.sy, s);
    }
    // Steps from the line end onto 0.5, since reading numbers begins with the current symbol and
    // does not fetch one first.
    _kroIT8InSymbol(d.get());
    double v[3];
    ASSERT_TRUE(_kroIT8ReadNumbers(d.get(), 3, v));
    EXPECT_EQ(v[0], 0.5);
    EXPECT_EQ(v[1], -1.0);
    EXPECT_EQ(v[2], 2.0);
    // The remaining line holds two numbers where three are asked for, so the call fails and does
    // not make up a value.
    EXPECT_FALSE(_kroIT8ReadNumbers(d.get(), 3, v));
    EXPECT_TRUE(ErrorContains("Number expected"));
}

} // namespace

// ---------------------------------------------------------------------------
// Allocation failures

#include "cpp_heap_watch.h"
#include "failing_allocator.h"

#include <functional>

namespace {

int g_quietErrors = 0;
// Replaces the capturing handler during the sweeps. That one keeps messages in a vector of
// strings, and storing them would use the C++ heap that the engine must not touch.
void CountQuietly(kroContext, uint32_t, const char*) { g_quietErrors++; }

// A document that takes every path that builds text: an included file, a label cell pointing at a
// header keyword, a pair property, a hex property, a comment and a second table.
const char kIncluded[] = "ORIGINATOR \"from the included file\"\n";
const char kSweptBody[] =
    "TARGET \"IT8.7/2 reference chart\"\nCOMPUTATIONAL_PARAMETER \"reference white, paper; observer, 2 degree\"\n"
    "NUMBER_OF_FIELDS 3\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nSAMPLE_ID LABEL VALUE\nEND_DATA_FORMAT\n"
    "BEGIN_DATA\nA1 TARGET 0.25\nA2 \"two words\" 1e3\nEND_DATA\n"
    "SECOND\nNUMBER_OF_FIELDS 1\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nX\nEND_DATA_FORMAT\nBEGIN_DATA\n7\nEND_DATA\n";

// What a complete load of the swept document holds.
void ExpectSweptDocument(kroIT8Document* d, bool included, const std::string& what)
{
    ASSERT_EQ(kroIT8TableCount(d), 2u) << what;
    ASSERT_EQ(kroIT8SetTable(d, 0), 0);
    // The label cell is complete only if the lookup after parsing succeeded as well, so a load
    // that ran out of memory there cannot pass as whole.
    EXPECT_STREQ(kroIT8GetData(d, "A1", "LABEL"), "TARGET 0 IT8.7/2 reference chart") << what;
    EXPECT_STREQ(kroIT8GetPropertyMulti(d, "COMPUTATIONAL_PARAMETER", "observer"), "2 degree") << what;
    // Only the text read from a file contains the include, as texts from memory may not include
    // anything.
    if (included) {
        EXPECT_STREQ(kroIT8GetProperty(d, "ORIGINATOR"), "from the included file") << what;
    }
    EXPECT_EQ(kroIT8GetDataDbl(d, "A2", "VALUE"), 1000.0) << what;
}

// Runs op with every allocation of the C++ heap refused: it must neither throw nor reach for that heap.
template <typename Op>
void ExpectNoCppHeapUse(Op op)
{
    bool threw = false;
    long cppAllocations = 0;
    {
        // The watch lives in a block of its own, so that it is gone before the assertions, whose
        // messages need the C++ heap themselves.
        CppHeapWatch watch(true);
        try {
            op();
        } catch (...) {
            // Remembered and reported later: an assertion at this point would run while the heap
            // is still refused.
            threw = true;
        }
        cppAllocations = watch.Count();
    }
    ASSERT_FALSE(threw) << "an exception crossed the C API";
    ASSERT_EQ(cppAllocations, 0) << "the C++ heap was used";
}

// Still failing with this many allocations granted fails a sweep.
constexpr int kSweepLimit = 4999;

TEST_F(CgatsTest, EveryFailedAllocationFailsCleanlyAndNothingUsesTheCppHeap)
{
    ScratchDir dir("cgats_test");
    dir.Write("part.inc", kIncluded);
    dir.Write("main.ti3", std::string("CGATS.17\n$INCLUDE \"part.inc\"\n") + kSweptBody);
    const std::string memoryText = std::string("CGATS.17\n") + kSweptBody;
    const std::string mainPath = dir.Path("main.ti3");
    // The names are long enough that a std::string holding the path could not keep it in its own
    // small buffer, so any such string inside the engine would show as use of the C++ heap.
    const std::string target = dir.Path("target-file-with-a-long-name.ti3");
    const std::string link = dir.Path("link-to-the-target.ti3");
    dir.Write("target-file-with-a-long-name.ti3", "old contents");
    ASSERT_EQ(symlink("target-file-with-a-long-name.ti3", link.c_str()), 0);

    FailingAllocator mem;
    const kroContext ctx = mem.ctx();
    kroSetLogErrorHandlerTHR(ctx, CountQuietly);
    kroSetLogErrorHandler(CountQuietly); // the writer reports file errors on the global context
    // Taken once the context exists, so that its own blocks do not count as leaks when the number
    // is compared at the end.
    const long baseline = FailingAllocator::Live();

    // Loading: NULL with nothing left behind until the budget suffices, then the whole document.
    struct Load {
        const char* what;
        bool included;
        std::function<kroIT8Document*()> run;
    };
    const Load loads[] = {
        {"file with an include", true, [&] { return kroIT8LoadFromFile(ctx, mainPath.c_str()); }},
        {"memory", false,
         [&] { return kroIT8LoadFromMem(ctx, memoryText.data(), static_cast<uint32_t>(memoryText.size())); }},
    };
    for (const Load& l : loads) {
        SCOPED_TRACE(l.what);
        ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext) {
                // A raw pointer carries the result out of the watched call, and Doc takes it over
                // only afterwards, so just the engine's work is under watch.
                kroIT8Document* raw = nullptr;
                ExpectNoCppHeapUse([&] { raw = l.run(); });
                Doc d(raw);
                if (d) {
                    FailingAllocator::Unmetered checking;
                    ExpectSweptDocument(d.get(), l.included, l.what);
                }
                // Tells the sweep whether this budget was enough. A loaded document is freed on
                // return, so each run starts from the same state.
                return static_cast<bool>(d);
            },
            {.maxAllocations = kSweepLimit});
    }

    // Saving and looking up labels: FALSE (or -1), the target file untouched and no file left beside it,
    // until the budget suffices. What the document gains on the way is its own, freed with it.
    // A property set by the program is a keyword the writer must still register, in document memory.
    Doc d(kroIT8LoadFromFile(ctx, mainPath.c_str()));
    ASSERT_TRUE(d);
    ASSERT_TRUE(kroIT8SetPropertyStr(d.get(), "SET_BY_THE_PROGRAM", "a value"));
    // The same file and the same added property, loaded without the metered context, supply the
    // expected text and take nothing from the allocation budget.
    Doc twin(kroIT8LoadFromFile(nullptr, mainPath.c_str()));
    ASSERT_TRUE(twin);
    ASSERT_TRUE(kroIT8SetPropertyStr(twin.get(), "SET_BY_THE_PROGRAM", "a value"));
    const std::string expected = SaveText(twin.get());
    struct Step {
        const char* what;
        bool writesTarget;
        std::function<bool()> run;
        std::function<void()> check;
    };
    // The extra byte is for the NUL, which the reported size includes, so the sizes match exactly
    // after a complete save.
    std::vector<char> out(expected.size() + 1);
    const Step steps[] = {
        {"save to memory", false,
         [&] {
             // The size is both input and output, so every attempt has to set it again.
             uint32_t size = static_cast<uint32_t>(out.size());
             return kroIT8SaveToMem(d.get(), out.data(), &size) && size == out.size();
         },
         [&] { EXPECT_STREQ(out.data(), expected.c_str()); }},
        {"save to a file through a link", true, [&] { return kroIT8SaveToFile(d.get(), link.c_str()) != FALSE; },
         [&] { EXPECT_EQ(ReadFile(target), expected); }},
        {"table by label", false,
         [&] {
             // The label cell is in table 0, so that table is selected first in case the current
             // one is another.
             return kroIT8SetTable(d.get(), 0) == 0 &&
                    kroIT8SetTableByLabel(d.get(), "A1", nullptr, "IT8.7/2") == 0;
         },
         [] {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int needed = ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext) {
                bool saved = false;
                ExpectNoCppHeapUse([&] { saved = s.run(); });
                // ASSERT macros return without a value and cannot stand in a function that returns
                // bool, hence the inner lambda.
                [&] {
                    if (s.writesTarget && !saved) {
                        ASSERT_EQ(ReadFile(target), "old contents");
                    }
                    // The four entries are part.inc, main.ti3, the target and the link; a fifth
                    // would be a temporary file left behind.
                    ASSERT_EQ(dir.Files().size(), 4u) << "a file was left beside the target";
                }();
                return saved;
            },
            {.maxAllocations = kSweepLimit, .blocksMayOutliveRuns = true});
        if (needed >= 0) s.check();
    }
    // What the saves added to the document is freed with it, so the document has to go before the
    // blocks are counted.
    d.reset();
    EXPECT_EQ(FailingAllocator::Live(), baseline) << "the swept calls leaked";
}

// Argyll CMS's own reference charts (FograStrip3.ti1, ColorChecker.ti2) declare NUMBER_OF_FIELDS 9 and name 8
// columns, and their rows hold 8 values; Argyll reads them as tables of the 8 named columns. The fixtures are
// hand-written in that shape; Argyll's fakeread reads them with 8 fields and 3 and 4 sets.
TEST_F(CgatsTest, FieldsDeclaredBeyondTheNamesAreTheNamedColumns)
{
    struct Case {
        const char* file;
        int sets;
        const char* last[8]; // the last row, column by column
        const char* sample;  // a column of patch 1, and its value
        double value;
    };
    const Case cases[] = {
        {"hand-fields-beyond-names.ti1", 3, {"3", "0", "0", "0", "0", "88.5", "91.2", "74.6"}, "XYZ_X", 15.2},
        {"hand-fields-beyond-names.ti2", 4, {"4", "B2", "0", "0", "0", "85.5", "89.25", "71"}, "RGB_G", 0.25},
    };
    for (const Case& c : cases) {
        const std::string path = kData + c.file;
        // Loads each fixture both ways, since the reading of the columns must not depend on where
        // the text comes from.
        for (bool fromFile : {true, false}) {
            Doc d = fromFile ? Doc(kroIT8LoadFromFile(nullptr, path.c_str())) : FromText(ReadFile(path));
            ASSERT_TRUE(d) << c.file << ": " << (g_errors.empty() ? "" : g_errors.back());
            char** names = nullptr;
            ASSERT_EQ(kroIT8EnumDataFormat(d.get(), &names), 8) << c.file;
            EXPECT_STREQ(names[7], "XYZ_Z") << c.file;
            // The property is corrected from 9 to the 8 named columns, so code that loops up to
            // NUMBER_OF_FIELDS stays within the fields that exist.
            EXPECT_STREQ(kroIT8GetProperty(d.get(), "NUMBER_OF_FIELDS"), "8") << c.file;
            EXPECT_EQ(kroIT8GetPropertyDbl(d.get(), "NUMBER_OF_SETS"), c.sets) << c.file;
            for (int f = 0; f < 8; f++)
                EXPECT_STREQ(kroIT8GetDataRowCol(d.get(), c.sets - 1, f), c.last[f]) << c.file << " field " << f;
            // Index 8 would be the ninth field that was declared but never named; it has no cell.
            EXPECT_EQ(kroIT8GetDataRowCol(d.get(), c.sets - 1, 8), nullptr) << c.file;
            EXPECT_EQ(kroIT8GetDataDbl(d.get(), "1", c.sample), c.value) << c.file;

            // A saved copy declares the 8 columns it writes and reads back the same.
            const std::string saved = SaveText(d.get());
            // Were the declared 9 written out instead, the saved text would again disagree with
            // its own column names.
            EXPECT_NE(saved.find("NUMBER_OF_FIELDS\t8\n"), std::string::npos) << saved;
            Doc again = FromText(saved);
            ASSERT_TRUE(again) << saved;
            EXPECT_EQ(SaveText(again.get()), saved);
        }
    }
    // The second table of the .ti1 declares what it names and is read as before.
    Doc d(kroIT8LoadFromFile(nullptr, (kData + cases[0].file).c_str()));
    ASSERT_TRUE(d);
    ASSERT_EQ(kroIT8TableCount(d.get()), 2u);
    ASSERT_EQ(kroIT8SetTable(d.get(), 1), 1);
    EXPECT_EQ(kroIT8EnumDataFormat(d.get(), nullptr), 8);
    EXPECT_STREQ(kroIT8GetDataRowCol(d.get(), 1, 6), "19.25");
}

TEST_F(CgatsTest, ColumnCountsThatDisagreeOtherwiseStayRefused)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Values are laid out by the number of names. With two names and two sets there is room for 4
    // values, so the fifth of six asks for patch 2. With two names and three values, the third
    // value starts a second set, so 2 sets are found where 3 were declared.
    const Case cases[] = {
        // More names than fields.
        {"CGATS.17\nNUMBER_OF_FIELDS 2\nBEGIN_DATA_FORMAT\nA B C\nEND_DATA_FORMAT\n", "More than NUMBER_OF_FIELDS fields."},
        // Fields declared and none named.
        {"CGATS.17\nNUMBER_OF_FIELDS 2\nBEGIN_DATA_FORMAT\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 2\nEND_DATA\n",
         "Count mismatch. NUMBER_OF_FIELDS was 2, found 0"},
        // Two names, and rows of the three declared values: more values than the sets hold.
        {"CGATS.17\nNUMBER_OF_FIELDS 3\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nA B\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2 3\n4 5 6\n"
         "END_DATA\n",
         "Patch 2 out of range, there are 2 patches"},
        // Two names and one row of the three declared values: two sets, not the three declared.
        {"CGATS.17\nNUMBER_OF_FIELDS 3\nNUMBER_OF_SETS 3\nBEGIN_DATA_FORMAT\nA B\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2 3\n"
         "END_DATA\n",
         "Count mismatch. NUMBER_OF_SETS was 3, found 2"},
        // A data row longer than the names, in a table that declares as many fields as it names.
        {"CGATS.17\nNUMBER_OF_FIELDS 2\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nA B\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2 3\n"
         "END_DATA\n",
         "Patch 1 out of range, there are 1 patches"},
    };
    for (const Case& c : cases) {
        g_errors.clear();
        EXPECT_FALSE(FromText(c.text)) << c.text;
        EXPECT_TRUE(ErrorContains(c.message)) << c.text << "\ngot: " << (g_errors.empty() ? "" : g_errors.back());
    }
}

} // namespace

// Every new header entry is looked up along its list, so a text of very many distinct keys would take
// time in the square of their number (50,000 keys took minutes). Such texts are refused at a bound far
// above any real file; texts up to it still read, in tables of their own or spread over several.
TEST_F(CgatsTest, TextsOfVeryManyHeaderKeysAreRefusedAtTheBound)
{
    // Each key carries its table and its own number, so no two are equal; a repeated key would
    // replace a value and the list would not grow.
    auto keysText = [](uint32_t tables, uint32_t keysPerTable) {
        std::string text;
        for (uint32_t t = 0; t < tables; ++t) {
            text += "CGATS.17\n";
            for (uint32_t k = 0; k < keysPerTable; ++k)
                text += "KEY_" + std::to_string(t) + "_" + std::to_string(k) + " \"v" + std::to_string(k) + "\"\n";
            text += "NUMBER_OF_FIELDS 1\nBEGIN_DATA_FORMAT\nSAMPLE_ID\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\nA\nEND_DATA\n";
        }
        return text;
    };
    {
        Doc d = FromText(keysText(1, 4000));
        ASSERT_TRUE(d) << "a table of 4000 header keys is refused";
        // Reading the last key back shows that the table was read to its end and not cut off
        // silently.
        EXPECT_STREQ(kroIT8GetProperty(d.get(), "KEY_0_3999"), "v3999");
    }
    g_errors.clear();
    // 4000 keys pass and 5000 do not, so the bound for one table lies between the two.
    EXPECT_FALSE(FromText(keysText(1, 5000))) << "a table of 5000 header keys is read";
    EXPECT_TRUE(ErrorContains("Too many header entries"));

    g_errors.clear();
    const auto start = std::chrono::steady_clock::now();
    // 3500 keys are fewer than the 4000 that one table was allowed above, so this refusal has to
    // come from a bound on the whole text.
    EXPECT_FALSE(FromText(keysText(6, 3500))) << "21000 header keys over six tables are read";
    EXPECT_TRUE(ErrorContains("Too many header entries"));
    // Refused long before the quadratic time would show; generous for sanitizer builds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
