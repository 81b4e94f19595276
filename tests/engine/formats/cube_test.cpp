// .cube files read into device links: channel order, shaper and table values against closed forms and
// against an independent engine's values, the header statements, and hostile files.

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "oracle.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// KRO_TEST_DATA_DIR comes from the build and has to be a string literal without a closing slash,
// since "/cube/" is joined to it here.
const std::string kData = std::string(KRO_TEST_DATA_DIR) + "/cube/";

constexpr kroTagSignature kA2B0 = KRO_SIG('A', '2', 'B', '0');
constexpr kroTagSignature kDesc = KRO_SIG('d', 'e', 's', 'c');

using Profile = kroProfileHolder;

// Every error message, as the shared record keeps them; a .cube file is refused as corrupt data only.
std::vector<std::string>& g_errors = g_log.texts;
// Checks the error code before the text is recorded, so a refusal under another code fails the
// running test even when its wording is the expected one. The tests then look the text up through
// g_errors.
void Collect(kroContext ctx, uint32_t code, const char* text)
{
    EXPECT_EQ(code, static_cast<uint32_t>(kroErrorCorruptData)) << text;
    CaptureHandler(ctx, code, text);
}

// Each test writes its files into a private temporary folder.
class CubeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assigning a fresh record empties g_log in place. The object stays where it is, so
        // g_errors, which refers to its texts member, remains valid and sees an empty list.
        g_log = {};
        // This handler serves the calls made without a context. Tests that bring their own context
        // install a handler on it with the THR form.
        kroSetLogErrorHandler(Collect);
    }
    // Collect is taken away after each test because its demand for corrupt data holds for these
    // tests and not for whatever runs next in the same program.
    void TearDown() override { kroSetLogErrorHandler(nullptr); }

    // Returns the path of the new file. The counter gives t0.cube, t1.cube and so on, so a test
    // that loops over many texts never reads a file left by an earlier turn.
    std::string Write(const std::string& bytes)
    {
        return dir_.Write("t" + std::to_string(written_++) + ".cube", bytes);
    }
    // The reader takes a path, so the text goes through a real file. The temporary path string
    // lives until the end of the whole expression, which keeps c_str() valid during the call. The
    // holder is empty when the file is refused.
    Profile Read(const std::string& text) { return Profile(kroCreateDeviceLinkFromCubeFile(Write(text).c_str())); }

    // Joins the recorded messages, one per line, for the failure output of an assertion. The
    // result is empty when nothing was reported.
    static std::string Errors()
    {
        std::string all;
        for (const auto& e : g_errors) all += e + "\n";
        return all;
    }

    ScratchDir dir_{"cube_test"};
    // Files written so far by this test. GoogleTest builds a new fixture object for each test, so
    // the numbering starts again at 0.
    int written_ = 0;
};

// The pointer is borrowed from the profile and no caller frees it, so the holder must outlive each
// use. Tests check it for null before they evaluate it, unless an earlier step has already shown
// that the profile was read.
const kroPipeline* LinkOf(const Profile& p)
{
    return static_cast<const kroPipeline*>(kroReadTag(p.get(), kA2B0));
}

// Both buffers hold three floats, so the pipeline must have three inputs and three outputs, which
// the first test checks for a link.
std::array<float, 3> Eval(const kroPipeline* lut, float r, float g, float b)
{
    const float in[3] = {r, g, b};
    std::array<float, 3> out{};
    kroPipelineEvalFloat(in, out.data(), lut);
    return out;
}

// A missing description gives a marker instead of an empty string, because an empty title is a
// result that tests expect from files without a TITLE statement.
std::string Title(const Profile& p)
{
    const auto* mlu = static_cast<const kroMLU*>(kroReadTag(p.get(), kDesc));
    if (mlu == nullptr) return "<no desc>";
    // Filled with zeros, so it is an empty string if nothing is written to it. Its 2048 bytes
    // exceed the 1023 that a link keeps of a title, so a cut that a test sees was made by the
    // reader and not by this buffer.
    char buf[2048] = {};
    kroMLUgetUTF8(mlu, "en", "US", buf, sizeof buf);
    return buf;
}

// The data lines of a 3-D table of n points per side sampled from f, red fastest as the format defines.
using NodeFn = std::function<std::array<double, 3>(double r, double g, double b)>;
// The function f gets coordinates from 0 to 1, for n = 3 the values 0, 0.5 and 1. The size n must
// be at least 2, because n - 1 is the divisor.
std::string TableLines(int n, const NodeFn& f)
{
    std::ostringstream s;
    // Nine significant digits are enough to carry a float through text unchanged, so rounding in
    // the file stays below the tolerances of the tests.
    s.precision(9);
    // The nesting sets the order of the lines: blue changes slowest and red fastest. With n = 2
    // the second line is f(1, 0, 0), the third f(0, 1, 0) and the fifth f(0, 0, 1).
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                const auto v = f(r / double(n - 1), g / double(n - 1), b / double(n - 1));
                s << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
            }
    return s.str();
}
// A whole file with one table and no other statement. Tests that need more header lines or a
// shaper call TableLines directly, because the table data has to come after them.
std::string Table(int n, const NodeFn& f) { return "LUT_3D_SIZE " + std::to_string(n) + "\n" + TableLines(n, f); }

// A map that tells every input and output channel apart.
std::array<double, 3> Skewed(double r, double g, double b)
{
    // Pure red gives 0.9, 0, 0.6, pure green 0.1, 0.5, 0.2 and pure blue 0.1, 0, 0.5, so a swapped
    // axis or column changes the result. The map is affine, so interpolation between nodes adds no
    // error and the formula can be used at any point.
    return {0.1 + 0.8 * r, 0.5 * g, 0.2 + 0.3 * b + 0.4 * r};
}

TEST_F(CubeTest, LinkHeaderAndTagsDescribeAnRgbDeviceLink)
{
    Profile p = Read("TITLE \"A look\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    ASSERT_TRUE(p) << Errors();
    // The header keeps the major version in the top byte and the minor version in the four bits
    // after it, so this is version 4.4.
    EXPECT_EQ(kroGetEncodedICCversion(p.get()), 0x04400000u);
    EXPECT_EQ(kroGetDeviceClass(p.get()), KRO_SIG('l', 'i', 'n', 'k'));
    EXPECT_EQ(kroGetColorSpace(p.get()), KRO_SIG('R', 'G', 'B', ' '));
    EXPECT_EQ(kroGetPCS(p.get()), KRO_SIG('R', 'G', 'B', ' '));
    EXPECT_EQ(kroGetHeaderRenderingIntent(p.get()), 0u);
    // The count comes first because the two checks after it read tags by index. It also rules out
    // a tag that nobody asked for.
    ASSERT_EQ(kroGetTagCount(p.get()), 2u);
    EXPECT_EQ(kroGetTagSignature(p.get(), 0), kDesc);
    EXPECT_EQ(kroGetTagSignature(p.get(), 1), kA2B0);
    EXPECT_FALSE(kroIsTag(p.get(), KRO_SIG('c', 'p', 'r', 't')));
    EXPECT_EQ(Title(p), "A look");

    const kroPipeline* lut = LinkOf(p);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(kroPipelineInputChannels(lut), 3u);
    EXPECT_EQ(kroPipelineOutputChannels(lut), 3u);
    // The pipeline must consist of the CLUT alone: a file without a shaper gets no curve stage in
    // front of its table.
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 1, kroStageTypeCLut, nullptr));
    // The identity table is the identity everywhere, not only at the nodes.
    for (float r : {0.f, 0.3f, 1.f})
        for (float g : {0.f, 0.55f, 1.f})
            for (float b : {0.f, 0.9f, 1.f}) {
                const auto o = Eval(lut, r, g, b);
                EXPECT_NEAR(o[0], r, 1e-6);
                EXPECT_NEAR(o[1], g, 1e-6);
                EXPECT_NEAR(o[2], b, 1e-6);
            }
}

// An identity table cannot reveal a reader that reverses both the axes and the output columns,
// because the two mistakes cancel. The changed node does reveal it: with both reversed, blue would
// go to black and red would stay red.
TEST_F(CubeTest, TableMapsRedGreenBlueAsTheFileDefines)
{
    // The second line of the file is the node red = 1, green = blue = 0: pure red goes to black and
    // pure blue stays blue.
    Profile p = Read("LUT_3D_SIZE 2\n0 0 0\n0 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    ASSERT_TRUE(p) << Errors();
    const kroPipeline* lut = LinkOf(p);
    ASSERT_NE(lut, nullptr);
    const auto red = Eval(lut, 1, 0, 0);
    const auto blue = Eval(lut, 0, 0, 1);
    EXPECT_NEAR(red[0], 0, 1e-6) << "red must map to black";
    EXPECT_NEAR(red[1], 0, 1e-6);
    EXPECT_NEAR(red[2], 0, 1e-6);
    EXPECT_NEAR(blue[0], 0, 1e-6) << "blue must stay blue";
    EXPECT_NEAR(blue[1], 0, 1e-6);
    EXPECT_NEAR(blue[2], 1, 1e-6);

    // A map with a different formula per channel, at the nodes of a 3-point grid and between them.
    Profile q = Read(Table(3, Skewed));
    ASSERT_TRUE(q) << Errors();
    lut = LinkOf(q);
    ASSERT_NE(lut, nullptr);
    // Red 0.25 and green 0.8 lie between the nodes 0, 0.5 and 1, so these points go through
    // interpolation, while the others in the lists fall on nodes.
    for (float r : {0.f, 0.25f, 0.5f, 1.f})
        for (float g : {0.f, 0.5f, 0.8f})
            for (float b : {0.f, 0.5f, 1.f}) {
                const auto want = Skewed(r, g, b);
                const auto o = Eval(lut, r, g, b);
                for (int c = 0; c < 3; c++) EXPECT_NEAR(o[c], want[c], 1e-6) << r << ' ' << g << ' ' << b << " c" << c;
            }

    // The CLUT node of red index r, green g, blue b sits at ((r * N) + g) * N + b, values in column order.
    const auto* data = static_cast<const _kroStageCLutData*>(kroStageData(kroPipelineGetPtrToFirstStage(lut)));
    // The union member TFloat is read next, which is valid only if the stage holds floats and not
    // 16-bit values.
    ASSERT_TRUE(data->HasFloatValues);
    const float* clut = data->Tab.TFloat;
    const int n = 3;
    for (int r = 0; r < n; r++)
        for (int g = 0; g < n; g++)
            for (int b = 0; b < n; b++) {
                const auto want = Skewed(r / 2.0, g / 2.0, b / 2.0);
                // In memory red is the slowest index, the reverse of the file. With n = 3 the node
                // with indices 1, 0, 0 is number 9 and starts at float 27, although it is the
                // second data line of the file.
                const float* node = clut + 3 * (((r * n) + g) * n + b);
                // No interpolation takes part here, so the bound can be tighter than for evaluated
                // points. Rounding a value between 0.5 and 1 to float costs at most about 3e-8.
                for (int c = 0; c < 3; c++) EXPECT_NEAR(node[c], want[c], 1e-7);
            }
}

TEST_F(CubeTest, ShaperAloneIsOneCurveSetInColumnOrder)
{
    // Two lines are the smallest shaper the reader accepts, and these two make a straight line, so
    // each channel must return its input.
    Profile p = Read("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    ASSERT_TRUE(p) << Errors();
    const kroPipeline* lut = LinkOf(p);
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 1, kroStageTypeCurveSet, nullptr));
    for (float x : {0.f, 0.2f, 0.77f, 1.f}) {
        const auto o = Eval(lut, x, x, x);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(o[c], x, 1e-6);
    }

    // The hand-written shaper: column c of line i is (i/15)^(1/g_c), g = 2.2, 1.8, 2.6.
    Profile s(kroCreateDeviceLinkFromCubeFile((kData + "hand-shaper-1d-16.cube").c_str()));
    ASSERT_TRUE(s) << Errors();
    // An empty description is wanted here, which differs from a missing one: that would come back
    // as the marker of Title.
    EXPECT_EQ(Title(s), "");
    lut = LinkOf(s);
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 1, kroStageTypeCurveSet, nullptr));
    const double gammas[3] = {2.2, 1.8, 2.6};
    for (int i = 0; i <= 15; i++) {
        const float x = i / 15.0f;
        // The same x goes to all three channels. Their gammas differ, so a column that ended up in
        // the wrong curve would show at every line but the first and the last, where all curves
        // meet.
        const auto o = Eval(lut, x, x, x);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(o[c], std::pow(i / 15.0, 1 / gammas[c]), 2e-6) << "line " << i;
    }
    // Between two entries the curve interpolates linearly.
    const auto mid = Eval(lut, 7.5f / 15, 7.5f / 15, 7.5f / 15);
    for (int c = 0; c < 3; c++) {
        // The input 7.5/15 lies halfway between entries 7 and 8, so each weighs one half. The true
        // power curve lies above this chord, by about 4e-4 for gamma 2.2, so the tolerance of 2e-6
        // tells linear interpolation from an evaluated curve.
        const double want = 0.5 * (std::pow(7 / 15.0, 1 / gammas[c]) + std::pow(8 / 15.0, 1 / gammas[c]));
        EXPECT_NEAR(mid[c], want, 2e-6);
    }
}

TEST_F(CubeTest, ShaperComesBeforeTable)
{
    // The shaper squares red; the table then swaps green and blue.
    std::string text = "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n0 0 0\n0.25 0.5 0.5\n1 1 1\n";
    // The data follows in the order of the stages: three shaper lines, then eight table lines. In
    // the shaper only the red column is bent, with 0.25 at the middle entry.
    text += TableLines(2, [](double r, double g, double b) { return std::array<double, 3>{r, b, g}; });
    Profile p = Read(text);
    ASSERT_TRUE(p) << Errors();
    const kroPipeline* lut = LinkOf(p);
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 2, kroStageTypeCurveSet, kroStageTypeCLut, nullptr, nullptr));
    // The shaper turns 0.5, 0.5, 1 into 0.25, 0.5, 1 and the table turns that into 0.25, 1, 0.5.
    // The values show that both stages act, while the stage check above pins their order.
    const auto o = Eval(lut, 0.5f, 0.5f, 1.0f);
    EXPECT_NEAR(o[0], 0.25, 1e-6);
    EXPECT_NEAR(o[1], 1.0, 1e-6);
    EXPECT_NEAR(o[2], 0.5, 1e-6);
}

TEST_F(CubeTest, DomainNormalisesEveryValue)
{
    Profile p = Read("DOMAIN_MAX 2 2 2\nLUT_1D_SIZE 2\n0 0 0\n2 1 0.5\n");
    ASSERT_TRUE(p) << Errors();
    const auto o = Eval(LinkOf(p), 1, 1, 1);
    EXPECT_NEAR(o[0], 1.0, 1e-6);
    EXPECT_NEAR(o[1], 0.5, 1e-6);
    EXPECT_NEAR(o[2], 0.25, 1e-6);

    // The hand-written table: normalised, every node is M x (r, g, b), and so is every point between.
    Profile t(kroCreateDeviceLinkFromCubeFile((kData + "hand-3d-5-domain-title.cube").c_str()));
    ASSERT_TRUE(t) << Errors();
    EXPECT_EQ(Title(t), "test 3-D table, size 5, matrix formula with domain");
    // Each row adds up to 1, so inputs from 0 to 1 give outputs from 0 to 1 and equal inputs stay
    // equal.
    const double M[3][3] = {{0.70, 0.20, 0.10}, {0.10, 0.80, 0.10}, {0.05, 0.15, 0.80}};
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < 200; i++) {
        const float in[3] = {u(rng), u(rng), u(rng)};
        const auto o = Eval(LinkOf(t), in[0], in[1], in[2]);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(o[c], M[c][0] * in[0] + M[c][1] * in[1] + M[c][2] * in[2], 2e-6);
    }
}

// Gives the largest absolute difference of any channel in any row. For an empty list it is 0,
// which would pass each bound, so callers check the number of rows first.
double MaxDifference(const kroPipeline* lut, const std::vector<OracleRow>& rows)
{
    double worst = 0;
    for (const OracleRow& r : rows) {
        const auto o = Eval(lut, (float)r.in[0], (float)r.in[1], (float)r.in[2]);
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::fabs(o[c] - r.out[c]));
    }
    return worst;
}

TEST_F(CubeTest, ArgyllTableAgreesWithTheLinkItWasWrittenFrom)
{
    Profile p(kroCreateDeviceLinkFromCubeFile((kData + "link-srgb-to-p3d65.cube").c_str()));
    ASSERT_TRUE(p) << Errors();
    const kroPipeline* lut = LinkOf(p);
    ASSERT_NE(lut, nullptr);

    // At every node the link gives the file's own line (red index fastest in the file).
    std::ifstream f(kData + "link-srgb-to-p3d65.cube");
    std::string line;
    std::vector<std::array<double, 3>> lines;
    // Data lines are told from statements and comments by their first character, a blank or a
    // digit. A line that began with a minus sign would be passed over, which the count after the
    // loop would show.
    while (std::getline(f, line))
        if (!line.empty() && (line[0] == ' ' || (line[0] >= '0' && line[0] <= '9'))) {
            std::array<double, 3> v{};
            std::istringstream(line) >> v[0] >> v[1] >> v[2];
            lines.push_back(v);
        }
    // The link has 17 points per side and 17^3 is 4913. The check also keeps the index into lines
    // within range in the loops below.
    ASSERT_EQ(lines.size(), 4913u);
    double worst = 0;
    for (int b = 0; b < 17; b++)
        for (int g = 0; g < 17; g++)
            for (int r = 0; r < 17; r++) {
                // Sixteenths are exact in binary, so the evaluation falls on the node itself and
                // interpolation adds nothing to the error.
                const auto o = Eval(lut, r / 16.0f, g / 16.0f, b / 16.0f);
                const auto& want = lines[r + 17 * (g + 17 * b)];
                for (int c = 0; c < 3; c++) worst = std::max(worst, std::fabs(o[c] - want[c]));
            }
    EXPECT_LT(worst, 1e-6);

    // Against the link's own output at the 4913 nodes: the .cube lines and the reference values were
    // both printed with 6 decimals and differ from each other by up to 2.1e-5.
    const std::vector<OracleRow> rows = ReadOracle("link-srgb-to-p3d65.tsv");
    // The reference file lists the nodes first and the 20 points between them after that. Both
    // slices below depend on this order and on the exact count.
    ASSERT_EQ(rows.size(), 4913u + 20u);
    const std::vector<OracleRow> nodes(rows.begin(), rows.begin() + 4913);
    EXPECT_LT(MaxDifference(lut, nodes), 2.5e-5);

    // Points between the nodes: both interpolate the same 17-point grid.
    const std::vector<OracleRow> between(rows.begin() + 4913, rows.end());
    EXPECT_LT(MaxDifference(lut, between), 5e-5);
}

TEST_F(CubeTest, HeaderStatementsAndComments)
{
    struct Case {
        const char* text;
        const char* title;
    };
    // A two-line identity shaper that completes each header with the default domain of 0 to 1.
    const std::string body = "0 0 0\n1 1 1\n";
    static const Case kAccepted[] = {
        {"# comment\nLUT_1D_SIZE 2\n# between\n", ""},
        {"lut_1d_size 2\nLUT_1D_INPUT_RANGE 0 1\n", ""},
        {"LUT_1D_SIZE 2\nLUT_3D_INPUT_RANGE 0.0 1.0\nTITLE 'single quotes'\n", "single quotes"},
        {"TITLE \"first\"\nTITLE \"second\"\r\nLUT_1D_SIZE 2\r\n\r\n", "second"},
        {"DOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 1 1 1\nLUT_1D_SIZE 2\n", ""},
        {"DOMAIN_MIN -1 -1e0 -10E-1\nDOMAIN_MAX 1 1 1\nLUT_1D_SIZE 2\n", ""},
    };
    for (const Case& c : kAccepted) {
        g_errors.clear();
        // With a domain of -1 to 1 the identity has to run from -1 to 1 as well, since (-1 + 1) /
        // 2 is 0 and (1 + 1) / 2 is 1. The plain body would start at 0.5 there and give 0.75 at
        // the middle instead of 0.5.
        Profile p = Read(std::string(c.text) + (strstr(c.text, "DOMAIN_MIN") ? "-1 -1 -1\n1 1 1\n" : body));
        ASSERT_TRUE(p) << c.text << Errors();
        EXPECT_EQ(Title(p), c.title) << c.text;
        const auto o = Eval(LinkOf(p), 0.5f, 0.5f, 0.5f);
        EXPECT_NEAR(o[1], 0.5, 1e-6) << c.text;
    }

    // A title longer than 1023 bytes is cut there, without splitting a character.
    const std::string longTitle = std::string(1022, 'a') + "\xC3\xA9tail";
    Profile p = Read("TITLE \"" + longTitle + "\"\nLUT_1D_SIZE 2\n" + body);
    ASSERT_TRUE(p) << Errors();
    // The two bytes of the accented letter would be bytes 1023 and 1024. Only the first would fit,
    // so the whole letter is dropped and the 1022 letters before it remain.
    EXPECT_EQ(Title(p), std::string(1022, 'a'));
}

TEST_F(CubeTest, BadFilesFailWithTheirMessage)
{
    // The text is a std::string because some cases contain zero bytes, at which a plain C string
    // would end. Those literals carry the s suffix, which keeps their full length.
    struct Case {
        std::string text;
        const char* message;
    };
    // Eight lines fill a table of size 2 exactly. After LUT_3D_SIZE 3, which asks for 27, they run
    // out, and with one more line after them something is left over.
    const std::string identity2 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    // Sizes such as 66 and 65537 are one past the limit. 2147483647 still fits a 32-bit integer
    // and is reported as too big, while 99999999999 does not and is refused as no size at all. In
    // the domain from -1.0e308 to 1.0e308 both ends are finite but their distance overflows a
    // double, and 1.0e300 is a finite double beyond the range of float.
    const std::vector<Case> cases = {
        // Sizes
        {"LUT_3D_SIZE 66\n0 0 0\n", "LUT size '66' is over maximum of 65"},
        {"LUT_3D_SIZE 2147483647\n0 0 0\n", "LUT size '2147483647' is over maximum of 65"},
        {"LUT_3D_SIZE 1\n0 0 0\n", "LUT size '1' is under minimum of 2"},
        {"LUT_3D_SIZE -8\n0 0 0\n", "LUT size '-8' is under minimum of 2"},
        {"LUT_3D_SIZE 0\n", "LUT size '0' is under minimum of 2"},
        {"LUT_1D_SIZE 65537\n0 0 0\n", "Shaper size '65537' is over maximum of 65536"},
        {"LUT_1D_SIZE 1\n0 0 0\n", "Shaper size '1' is under minimum of 2"},
        {"LUT_3D_SIZE 2.5\n", "LUT size expected"},
        {"LUT_1D_SIZE \"4\"\n", "Shaper size expected"},
        {"LUT_3D_SIZE 99999999999\n", "LUT size expected"},
        // Statements
        {"LUT_3D_INPUT_RANGE 0 2\nLUT_3D_SIZE 2\n" + identity2, "Unsupported format"},
        {"LUT_1D_INPUT_RANGE -0.1 1\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "Unsupported format"},
        {"LUT_IN_VIDEO_RANGE\nLUT_3D_SIZE 2\n" + identity2, "Unsupported format"},
        {"LUT_OUT_VIDEO_RANGE\n", "Unsupported format"},
        {"LUT_3D_SIZE 2\nSOMETHING 1\n" + identity2, "Unsupported format"},
        {"BEGIN_DATA\n", "Unsupported format"},
        {"TITLE untitled\n", "Title string expected"},
        {"DOMAIN_MIN 0 0\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "Number expected"},
        // Data
        {"LUT_3D_SIZE 2\n0 0\n", "Number expected"},
        {"LUT_3D_SIZE 2\n0 0 0 0\n", "Expected separator"},
        {"LUT_1D_SIZE 2\n0 0 0\n1 1", "Number expected"},
        {"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n", "Number expected"},
        {"LUT_3D_SIZE 3\n" + identity2, "Number expected"},
        {"LUT_3D_SIZE 2\n", "Number expected"},
        {"0 0 0\n", "Extra symbols found in file"},
        {"LUT_3D_SIZE 2\n" + identity2 + "1 1 1\n", "Extra symbols found in file"},
        {"LUT_3D_SIZE 2\n" + identity2 + "TITLE \"late\"\n", "Extra symbols found in file"},
        {"LUT_3D_SIZE 2\n0 0 x\n", "Number expected"},
        // Numbers that are not finite, domains that are no interval
        {"LUT_1D_SIZE 2\n0 0 0\n1 1.0e999 1\n", "Unsupported format"},
        {"LUT_1D_SIZE 2\n0 0 0\n1 -1e999 1\n", "Unsupported format"},
        {"DOMAIN_MAX 1 1.0e999 1\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "Unsupported format"},
        {"LUT_1D_INPUT_RANGE 0 1.0e999\n", "Unsupported format"},
        {"DOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "Unsupported format"},
        {"DOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.5 1\nLUT_1D_SIZE 2\n0 0.5 0\n1 0.5 1\n", "Unsupported format"},
        {"DOMAIN_MIN 0 0 -1.0e308\nDOMAIN_MAX 1 1 1.0e308\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "Unsupported format"},
        {"LUT_1D_SIZE 2\n0 0 0\n1 1 1.0e300\n", "Unsupported format"},
        // Bytes that are no text
        {"LUT_3D_SIZE 2\n\xC3\xA9\n", "Unrecognized character: 0xc3"},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "Unrecognized character: 0x89"},
        {"LUT_1D_SIZE 2\n0 0 0\n\0 1 1 1\n"s, "Number expected"},
        {"", "Unsupported format"},
        {"\n\n# only comments\n", "Unsupported format"},
    };
    for (const Case& c : cases) {
        g_errors.clear();
        Profile p = Read(c.text);
        EXPECT_FALSE(p) << c.text;
        // This must stop the test before back() is called, which is undefined for an empty vector.
        ASSERT_FALSE(g_errors.empty()) << c.text;
        // The last message is searched for the wanted text instead of compared with it, because
        // the path and the line number stand in front.
        EXPECT_NE(g_errors.back().find(c.message), std::string::npos)
            << "file:\n" << c.text << "\nwanted: " << c.message << "\ngot: " << Errors();
    }
}

TEST_F(CubeTest, MessagesNameTheFileAndLine)
{
    const std::string path = Write("# one\nLUT_3D_SIZE 2\n0 0 0\n0 0 x\n");
    Profile p(kroCreateDeviceLinkFromCubeFile(path.c_str()));
    EXPECT_FALSE(p);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], path + ": Line 4, Number expected");
}

TEST_F(CubeTest, MissingFileGivesNullWithoutMessage)
{
    // This name is never handed to Write, so there is no such file in the private folder.
    Profile p(kroCreateDeviceLinkFromCubeFile(dir_.Path("absent.cube").c_str()));
    EXPECT_FALSE(p);
    EXPECT_TRUE(g_errors.empty()) << Errors();
}

TEST_F(CubeTest, TinyFilesClaimingHugeTablesAllocateLittle)
{
    FailingAllocator a;
    // The handler from SetUp does not cover this context, so Collect is installed on it too and
    // checks the codes of these refusals as well.
    kroSetLogErrorHandlerTHR(a.ctx(), Collect);
    // The biggest table the reader accepts needs 65^3 nodes of three floats.
    const uint32_t biggest = 65u * 65u * 65u * 3u * sizeof(float);
    // The first three sizes are over the limits. The last two texts stay within them, so the
    // reader may allocate the tables, 3295500 bytes for 65 points per side, before it finds that
    // the data ends after one line.
    static const char* kTexts[] = {
        "LUT_3D_SIZE 2147483647\n0 0 0\n",
        "LUT_3D_SIZE 66\n0 0 0\n",
        "LUT_1D_SIZE 2000000000\n0 0 0\n",
        "LUT_3D_SIZE 65\n0 0 0\n",
        "LUT_1D_SIZE 65536\nLUT_3D_SIZE 65\n0 0 0\n",
    };
    for (const char* text : kTexts) {
        // The counters belong to the class and not to one allocator object, so each text starts by
        // clearing what the one before it left.
        FailingAllocator::ResetCounts();
        // The number of live blocks is compared with a starting value and not with 0, because the
        // context may hold blocks of its own.
        const long before = FailingAllocator::Live();
        Profile p(kroCreateDeviceLinkFromCubeFileTHR(a.ctx(), Write(text).c_str()));
        EXPECT_FALSE(p) << text;
        EXPECT_LE(FailingAllocator::Largest(), biggest) << text;
        EXPECT_EQ(FailingAllocator::Live(), before) << text << ": blocks left behind";
    }
}

// For tests that make allocations fail. Such failures need not be reported as corrupt data, which
// Collect would count as a test failure.
void Quiet(kroContext, uint32_t, const char*) {}

TEST_F(CubeTest, AllocationFailuresLeaveNothingBehind)
{
    FailingAllocator a;
    kroSetLogErrorHandlerTHR(a.ctx(), Quiet);
    // The file is written once, before the failures begin, so each run reads the same bytes.
    const std::string path =
        Write("TITLE \"t\"\nLUT_1D_SIZE 3\nLUT_3D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n" + TableLines(3, Skewed));
    ExpectFailsCleanlyAtEveryAllocation(
        a,
        [&](kroContext ctx) {
            Profile p(kroCreateDeviceLinkFromCubeFileTHR(ctx, path.c_str()));
            // A run that yields a link must yield the right one. A result built from a table that
            // was filled only in part would be caught here.
            if (p) {
                const auto o = Eval(LinkOf(p), 1, 0, 0);
                const auto want = Skewed(1, 0, 0);
                for (int c = 0; c < 3; c++) EXPECT_NEAR(o[c], want[c], 1e-6);
            }
            return static_cast<bool>(p);
        },
        {.maxAllocations = 400});
}

} // namespace

// ---------------------------------------------------------------------------
// Allocation failures through the shared failing allocator

#include "cpp_heap_watch.h"
#include "failing_allocator.h"

namespace {

TEST_F(CubeTest, EveryFailedAllocationFailsCleanlyAndNothingUsesTheCppHeap)
{
    FailingAllocator mem;
    kroSetLogErrorHandlerTHR(mem.ctx(), Quiet);
    // The title is longer than the inline buffer of the usual std::string implementations, so a
    // std::string copy of it inside the engine would need operator new and be counted.
    const std::string path =
        Write("TITLE \"a look with a title longer than a short string\"\nLUT_1D_SIZE 3\nLUT_3D_SIZE 3\n"
              "0 0 0\n0.5 0.5 0.5\n1 1 1\n" + TableLines(3, Skewed));
    ExpectFailsCleanlyAtEveryAllocation(
        mem,
        [&](kroContext ctx) {
            // Held raw at first, because the watch should cover the engine call and nothing else.
            kroHPROFILE raw = nullptr;
            bool threw = false;
            long cpp = 0;
            {
                // With true, each operator new on this thread fails, so a use of the C++ heap is
                // driven into its failure path as well as counted. The braces end the watch before
                // GoogleTest or the strings of the checks allocate.
                CppHeapWatch watch(true);
                // A failed operator new would surface as std::bad_alloc. It is caught here so that
                // it can be reported after the watch has ended.
                try {
                    raw = kroCreateDeviceLinkFromCubeFileTHR(ctx, path.c_str());
                } catch (...) {
                    threw = true;
                }
                // Has to be read while the watch is alive.
                cpp = watch.Count();
            }
            Profile p(raw);
            // ASSERT macros leave their function with a plain return, which does not compile in a
            // lambda that returns bool. The inner lambda returns void and gives them something to
            // leave, and the code after it still runs.
            [&] {
                ASSERT_FALSE(threw) << "an exception crossed the C API";
                ASSERT_EQ(cpp, 0) << "the C++ heap was used";
            }();
            if (p) {
                // Reading tags may allocate from the same context, and a failure there would be
                // one of the checks and not of the reader. This object keeps those allocations out
                // of the count while it lives.
                FailingAllocator::Unmetered checking;
                EXPECT_EQ(Title(p), "a look with a title longer than a short string");
                const auto o = Eval(LinkOf(p), 1, 0, 0);
                const auto want = Skewed(1, 0, 0);
                for (int c = 0; c < 3; c++) EXPECT_NEAR(o[c], want[c], 1e-6);
            }
            return static_cast<bool>(p);
        },
        {.maxAllocations = 4999});
}

// Files as some editors and tools save them: without a newline after the last line, with a UTF-8 byte-order
// mark first, or both. Each reads as the same table as the plain text.
TEST_F(CubeTest, LastLineWithoutNewlineAndLeadingByteOrderMarkReadAsThePlainFile)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string plain[] = {
        "TITLE \"Skewed\"\n" + Table(3, Skewed),
        "# a shaper then a table\nLUT_1D_SIZE 3\nLUT_3D_SIZE 2\n0 0 0\n0.25 0.5 0.75\n1 1 1\n" + TableLines(2, Skewed),
        "LUT_1D_SIZE 2\n0 0 0\n1 0.5 1\n",
    };
    // The link sampled on a grid that falls on and between the nodes.
    auto sample = [](const Profile& p) {
        std::vector<float> out;
        const kroPipeline* lut = LinkOf(p);
        if (lut == nullptr) return out;
        for (int i = 0; i < 125; i++) {
            // The number i is split into base 5 digits, one per channel: i = 37 has the digits 2,
            // 2, 1 and gives 0.5, 0.45, 0.25. The factor 0.9 moves green off the nodes except at
            // 0.
            const auto o = Eval(lut, (i % 5) / 4.f, (i / 5 % 5) / 4.f * 0.9f, (i / 25) / 4.f);
            out.insert(out.end(), o.begin(), o.end());
        }
        return out;
    };
    for (const std::string& text : plain) {
        Profile want = Read(text);
        ASSERT_TRUE(want) << text << Errors();
        // The next line cuts off the final byte, which has to be the newline for the variant to
        // test what is meant.
        ASSERT_EQ(text.back(), '\n');
        const std::string unterminated = text.substr(0, text.size() - 1);
        for (const std::string& variant : {unterminated, bom + text, bom + unterminated}) {
            g_errors.clear();
            Profile got = Read(variant);
            ASSERT_TRUE(got) << variant << Errors();
            EXPECT_EQ(Title(got), Title(want)) << variant;
            // Exact equality is intended: the same digits read into the same tables must give the
            // same floats, so no tolerance is needed.
            EXPECT_EQ(sample(got), sample(want)) << variant;
        }
    }

    // A mark alone is an empty file; a mark cut short, or one where a table starts, is no text.
    const struct {
        // Only a whole mark at the very start is skipped. When two follow each other, the second
        // is read as content, and its first byte is the one that the message names.
        std::string text, message;
    } refused[] = {
        {bom, "Unsupported format"},
        {"\xEF\xBB" + plain[2], "Unrecognized character: 0xef"},
        {"\xEF" + plain[2], "Unrecognized character: 0xef"},
        {bom + bom + plain[2], "Unrecognized character: 0xef"},
        {"LUT_1D_SIZE 2\n" + bom + "0 0 0\n1 1 1\n", "Unrecognized character: 0xef"},
    };
    for (const auto& c : refused) {
        g_errors.clear();
        EXPECT_FALSE(Read(c.text)) << c.text;
        ASSERT_FALSE(g_errors.empty()) << c.text;
        EXPECT_NE(g_errors.back().find(c.message), std::string::npos) << c.text << "\ngot: " << Errors();
    }
}

} // namespace
