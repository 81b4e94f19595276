// Built-in profiles: headers, tags in writing order, and what their pipelines do, checked against
// published values (IEC 61966-2-1 sRGB through colord's profile, Björn Ottosson's OkLab pairs) and
// closed forms.

#include <gtest/gtest.h>

#include "error_capture.h"
#include "failing_allocator.h"
#include "kro_holders.h"
#include "kro_profile.h"
#include "signature.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using Profile = kroProfileHolder;
using Pipeline = kroPipelineHolder;
using Curve = kroToneCurveHolder;

// A file that can't be opened leaves the stream at its end, so the result is an empty vector and
// no error is raised here. The caller has to notice the loss through a later check.
Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Saves in two calls: the first passes no buffer and only asks for the size, the second fills a
// vector of that size. A failure of either call, or a size of 0, comes back as an empty vector, so
// callers test for emptiness.
Bytes Save(kroHPROFILE h)
{
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h, NULL, &size) || size == 0) return {};
    Bytes b(size);
    if (!kroSaveProfileToMem(h, b.data(), &size)) return {};
    return b;
}

// Sends a profile through its saved bytes, so what a test then reads is the written form and not
// the objects the builder left in memory. A failed save gives an empty holder, which the callers'
// ASSERT_TRUE stops on.
Profile Reopen(kroHPROFILE h)
{
    const Bytes b = Save(h);
    if (b.empty()) return Profile();
    return Profile(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
}

// ICC files store numbers with the high byte first: 00 00 00 0B reads as 11. Each byte is widened
// before its shift, because a byte of 0x80 or more moved up by 24 would not fit a signed int.
// There is no range check, so at + 3 must lie inside b.
uint32_t Get32(const Bytes& b, size_t at)
{
    return ((uint32_t)b[at] << 24) | ((uint32_t)b[at + 1] << 16) | ((uint32_t)b[at + 2] << 8) | b[at + 3];
}

// Lists the signatures by directory index. Comparing the list with Sigs() therefore checks three
// things at once: no tag is absent, none is extra, and the order is the expected one.
std::vector<uint32_t> TagOrder(kroHPROFILE h)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < kroGetTagCount(h); i++) v.push_back(kroGetTagSignature(h, i));
    return v;
}

std::vector<uint32_t> Sigs(std::initializer_list<const char*> names)
{
    std::vector<uint32_t> v;
    for (const char* n : names) v.push_back(Sig(n));
    return v;
}

// The buffer starts zeroed, so if the call writes nothing the result is an empty string and the
// comparison in the test fails plainly.
std::string Description(kroHPROFILE h)
{
    char buf[256] = {0};
    kroGetProfileInfoASCII(h, kroInfoDescription, "en", "US", buf, sizeof buf);
    return buf;
}

// Expected header values. The tests fill it by position, so the order of the fields matters:
// version, device class, colour space, PCS, rendering intent. The four integers share one type,
// and the compiler would not notice two of them swapped.
struct Header {
    double version;
    uint32_t cls, space, pcs, intent;
};

// Uses EXPECT and not ASSERT, so one run reports every header field that differs. The version is a
// double and is compared with a small tolerance, as 4.4 has no exact binary form.
void ExpectHeader(kroHPROFILE h, const Header& e)
{
    EXPECT_NEAR(kroGetProfileVersion(h), e.version, 1e-9);
    EXPECT_EQ(kroGetDeviceClass(h), e.cls);
    EXPECT_EQ(kroGetColorSpace(h), e.space);
    EXPECT_EQ(kroGetPCS(h), e.pcs);
    EXPECT_EQ(kroGetHeaderRenderingIntent(h), e.intent);
}

// Chromaticity x, y and luminance Y = 1, the form the builders take a white point in.
const kroxyY kD65 = {0.3127, 0.3290, 1.0};

} // namespace

// ================================================================== RGB and gray

TEST(BuiltinProfiles, sRGBColorantsMatchColordProfile)
{
    Profile ours(kroCreate_sRGBProfile());
    ASSERT_TRUE(ours);
    ExpectHeader(ours.get(), {4.4, Sig("mntr"), Sig("RGB "), Sig("XYZ "), 0});
    EXPECT_EQ(Description(ours.get()), "sRGB built-in");
    // The order is part of the check: blue's colorant comes before green's, while the curves run
    // red, green, blue.
    EXPECT_EQ(TagOrder(ours.get()), Sigs({"desc", "cprt", "wtpt", "chad", "rXYZ", "bXYZ", "gXYZ", "rTRC", "gTRC",
                                          "bTRC", "chrm"}));

    // colord's profile was adapted with a 'chad' that differs from the Bradford D65 (0.3127, 0.3290) to
    // D50 matrix by up to 6e-4, which leaves its green X 2.2e-4 away from the exact adaptation.
    const Bytes ref = ReadFile(std::string(KRO_TEST_DATA_DIR) + "/profiles/sRGB.icc");
    // An unreadable reference file arrives here as zero bytes. The assertion below ends the test
    // before any tag of it is read.
    Profile theirs(kroOpenProfileFromMem(ref.data(), (uint32_t)ref.size()));
    ASSERT_TRUE(theirs);
    // IEC 61966-2-1: the D65 RGB-to-XYZ matrix (columns R, G, B), Bradford-adapted to D50.
    const double iec[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    // Rows give X, Y, Z at D50 and columns take X, Y, Z at D65. For red's X: 1.047886 x 0.4124 +
    // 0.022919 x 0.2126 - 0.050216 x 0.0193 = 0.43605.
    const double bradford[3][3] = {
        {1.047886, 0.022919, -0.050216}, {0.029582, 0.990484, -0.017079}, {-0.009252, 0.015073, 0.751678}};
    // In R, G, B order, unlike the tag order above, because the index c also picks the column of
    // the iec matrix.
    const char* names[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int c = 0; c < 3; c++) {
        const kroXYZ* a = (const kroXYZ*)kroReadTag(ours.get(), Sig(names[c]));
        const kroXYZ* b = (const kroXYZ*)kroReadTag(theirs.get(), Sig(names[c]));
        // Both pointers are dereferenced on the next line, so a missing tag has to end the test
        // here.
        ASSERT_TRUE(a && b) << names[c];
        const double got[3] = {a->X, a->Y, a->Z}, colord[3] = {b->X, b->Y, b->Z};
        for (int i = 0; i < 3; i++) {
            const double adapted = bradford[i][0] * iec[0][c] + bradford[i][1] * iec[1][c] + bradford[i][2] * iec[2][c];
            // Two separate comparisons: a close one with the matrix computed here, and a slightly
            // wider one with colord's numbers, which carry the deviation described above.
            EXPECT_NEAR(got[i], adapted, 2e-4) << names[c] << " component " << i;
            EXPECT_NEAR(got[i], colord[i], 2.5e-4) << names[c] << " component " << i;
        }
    }
    // The transfer curve: IEC 61966-2-1, linear below 0.04045.
    const kroToneCurve* trc = (const kroToneCurve*)kroReadTag(ours.get(), Sig("gTRC"));
    ASSERT_NE(trc, nullptr);
    // One probe for each branch of the curve: 0.5 lies on the power part and gives about 0.2140,
    // 0.02 lies on the linear part and gives about 0.001548.
    EXPECT_NEAR(kroEvalToneCurveFloat(trc, 0.5f), std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-6);
    EXPECT_NEAR(kroEvalToneCurveFloat(trc, 0.02f), 0.02 / 12.92, 1e-7);
}

TEST(BuiltinProfiles, sRGBStoresItsCurveOnce)
{
    Profile h(kroCreate_sRGBProfile());
    ASSERT_TRUE(h);
    // Checked twice: here through the link the engine reports in memory, and below through the
    // offsets in the saved bytes.
    EXPECT_EQ(kroTagLinkedTo(h.get(), Sig("gTRC")), Sig("rTRC"));
    EXPECT_EQ(kroTagLinkedTo(h.get(), Sig("bTRC")), Sig("rTRC"));
    const Bytes b = Save(h.get());
    ASSERT_FALSE(b.empty());
    uint32_t off[3] = {0}, size[3] = {0};
    const uint32_t trcs[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
    // The ICC header takes 128 bytes, then comes the tag count, then 12-byte entries from 132 on:
    // signature, offset, size. Entry 2, for example, starts at 156, with its offset at 160 and its
    // size at 164.
    for (uint32_t i = 0; i < Get32(b, 128); i++)
        for (int c = 0; c < 3; c++)
            if (Get32(b, 132 + 12 * i) == trcs[c]) {
                off[c] = Get32(b, 136 + 12 * i);
                size[c] = Get32(b, 140 + 12 * i);
            }
    // Without this check the test would also pass if no curve tag were found, since all three
    // offsets would still be 0 and equal.
    EXPECT_NE(off[0], 0u);
    EXPECT_EQ(off[1], off[0]);
    EXPECT_EQ(off[2], off[0]);
    EXPECT_EQ(size[1], size[0]);
    EXPECT_EQ(size[2], size[0]);
}

TEST(BuiltinProfiles, RGBBuilderWritesOnlyWhatItIsGiven)
{
    // Only a white point is given: the colorants and curves must be left out, not written with
    // default values.
    Profile white(kroCreateRGBProfile(&kD65, NULL, NULL));
    ASSERT_TRUE(white);
    EXPECT_EQ(TagOrder(white.get()), Sigs({"desc", "cprt", "wtpt", "chad"}));
    const kroXYZ* wtpt = (const kroXYZ*)kroReadTag(white.get(), Sig("wtpt"));
    ASSERT_NE(wtpt, nullptr);
    // The white tag holds D50 although D65 was passed in. The original white can only be recovered
    // through 'chad', which is why the next check multiplies it out.
    EXPECT_DOUBLE_EQ(wtpt->X, 0.9642);
    // 'chad' takes the white to D50.
    const double* chad = (const double*)kroReadTag(white.get(), Sig("chad"));
    ASSERT_NE(chad, nullptr);
    kroXYZ w;
    kroxyY2XYZ(&w, &kD65);
    const double d50[3] = {0.9642, 1.0, 0.8249};
    // The matrix is stored row by row, so row i starts at 3 * i. Applied to the D65 white as XYZ,
    // the rows must give the three D50 components.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(chad[3 * i] * w.X + chad[3 * i + 1] * w.Y + chad[3 * i + 2] * w.Z, d50[i], 1e-9);

    // Three distinct curves are stored three times; nothing at all gives only the texts.
    Curve a(kroBuildGamma(NULL, 1.8)), b(kroBuildGamma(NULL, 2.0)), c(kroBuildGamma(NULL, 2.2));
    kroToneCurve* curves[3] = {a.get(), b.get(), c.get()};
    Profile three(kroCreateRGBProfile(NULL, NULL, curves));
    ASSERT_TRUE(three);
    EXPECT_EQ(TagOrder(three.get()), Sigs({"desc", "cprt", "rTRC", "gTRC", "bTRC"}));
    // A result of 0 means the tag is not linked to another one, the opposite of the shared sRGB
    // curves.
    EXPECT_EQ(kroTagLinkedTo(three.get(), Sig("bTRC")), 0u);
    Profile bare(kroCreateRGBProfile(NULL, NULL, NULL));
    ASSERT_TRUE(bare);
    EXPECT_EQ(TagOrder(bare.get()), Sigs({"desc", "cprt"}));
    EXPECT_EQ(Description(bare.get()), "RGB built-in");
    char cprt[64];
    kroGetProfileInfoASCII(bare.get(), kroInfoCopyright, "en", "US", cprt, sizeof cprt);
    EXPECT_STREQ(cprt, "No copyright, use freely");
}

TEST(BuiltinProfiles, GrayBuilderKeepsItsOwnWhite)
{
    Curve g(kroBuildGamma(NULL, 2.2));
    Profile h(kroCreateGrayProfile(&kD65, g.get()));
    ASSERT_TRUE(h);
    ExpectHeader(h.get(), {4.4, Sig("mntr"), Sig("GRAY"), Sig("XYZ "), 0});
    EXPECT_EQ(TagOrder(h.get()), Sigs({"desc", "cprt", "wtpt", "kTRC"}));
    const kroXYZ* wtpt = (const kroXYZ*)kroReadTag(h.get(), Sig("wtpt"));
    ASSERT_NE(wtpt, nullptr);
    // From chromaticity to XYZ with Y = 1: X = x / y, about 0.9505, and Z = (1 - x - y) / y, about
    // 1.0891. Unlike the RGB builder, this one leaves the white at D65 and writes no 'chad'.
    EXPECT_NEAR(wtpt->X, 0.3127 / 0.3290, 1e-12);
    EXPECT_NEAR(wtpt->Z, (1 - 0.3127 - 0.3290) / 0.3290, 1e-12);
    EXPECT_EQ(Description(h.get()), "gray built-in");

    Pipeline in(_kroReadInputLUT(h.get(), 0));
    ASSERT_TRUE(in);
    float gray = 0.5f, xyz[3];
    kroPipelineEvalFloat(&gray, xyz, in.get());
    // The pipeline's floats are XYZ divided by KRO_XYZ_ENCODING_MAX, so the result is scaled back
    // first. Index 1 is Y, which must equal the curve's value, 0.5 to the power 2.2, about 0.2176.
    EXPECT_NEAR(xyz[1] * KRO_XYZ_ENCODING_MAX, std::pow(0.5, 2.2), 1e-5);
}

// ================================================================== device links

TEST(BuiltinProfiles, LinearizationLinkAppliesItsCurvesAndNamesItsMaker)
{
    // A different exponent for each channel makes swapped or repeated curves visible. With the
    // inputs below: 0.5 stays 0.5, 0.5 squared is 0.25, and the square root of 0.25 is 0.5.
    Curve g1(kroBuildGamma(NULL, 1.0)), g2(kroBuildGamma(NULL, 2.0)), g3(kroBuildGamma(NULL, 0.5));
    kroToneCurve* curves[3] = {g1.get(), g2.get(), g3.get()};
    Profile h(kroCreateLinearizationDeviceLink(Sig("RGB "), curves));
    ASSERT_TRUE(h);
    ExpectHeader(h.get(), {4.4, Sig("link"), Sig("RGB "), Sig("RGB "), 0});
    EXPECT_EQ(TagOrder(h.get()), Sigs({"desc", "cprt", "A2B0", "pseq", "psid"}));

    Profile r = Reopen(h.get());
    ASSERT_TRUE(r);
    Pipeline lut(_kroReadDevicelinkLUT(r.get(), 0));
    ASSERT_TRUE(lut);
    const float in[3] = {0.5f, 0.5f, 0.25f};
    float out[3];
    kroPipelineEvalFloat(in, out, lut.get());
    EXPECT_NEAR(out[0], 0.5f, 1e-5);
    EXPECT_NEAR(out[1], 0.25f, 1e-5);
    EXPECT_NEAR(out[2], 0.5f, 1e-5);

    const kroProfileSequenceDescription* seq = (const kroProfileSequenceDescription*)kroReadTag(r.get(), Sig("pseq"));
    ASSERT_NE(seq, nullptr);
    // Must hold before Entries[0] is touched.
    ASSERT_EQ(seq->Count, 1u);
    char text[64];
    kroMLUgetASCII(seq->Entries[0].Manufacturer, NULL, NULL, text, sizeof text);
    EXPECT_STREQ(text, "Vorelix");
    kroMLUgetASCII(seq->Entries[0].Model, NULL, NULL, text, sizeof text);
    EXPECT_STREQ(text, "Linearization built-in");
}

TEST_F(CapturingErrors, InkLimitingLinkScalesColorantsAboveTheLimit)
{
    Profile h(kroCreateInkLimitingDeviceLink(Sig("CMYK"), 300));
    ASSERT_TRUE(h);
    ExpectHeader(h.get(), {4.4, Sig("link"), Sig("CMYK"), Sig("CMYK"), 0});
    EXPECT_EQ(TagOrder(h.get()), Sigs({"desc", "cprt", "A2B0", "pseq", "psid"}));
    const kroPipeline* lut = (const kroPipeline*)kroReadTag(h.get(), Sig("A2B0"));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(kroPipelineStageCount(lut), 3u);

    // The 2/3 comes from keeping K whole: 300 % less 100 % of K leaves 200 % for the 300 % of C, M
    // and Y, and 65535 x 2/3 = 43690. The second case sums to 50 + 25 + 0 + 100 = 175 %, so it
    // stays as it is.
    struct Case {
        uint16_t in[4], out[4];
    };
    // Full ink: 400 % scaled to 300 % by C, M, Y x 2/3. Below the limit nothing changes. Nodes of the
    // 17-point grid (multiples of 4096 - 4096/16) are exact.
    const Case cases[] = {
        {{65535, 65535, 65535, 65535}, {43690, 43690, 43690, 65535}},
        {{32768, 16384, 0, 65535}, {32768, 16384, 0, 65535}},
        {{0, 0, 0, 65535}, {0, 0, 0, 65535}},
    };
    for (const Case& c : cases) {
        uint16_t out[4];
        kroPipelineEval16(c.in, out, lut);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(out[i], c.out[i], 1) << "channel " << i;
    }

    // A limit out of range is reported but still yields a profile, one that behaves as if 400 had
    // been passed. Both halves are checked: the logged message and the untouched full ink.
    Profile over(kroCreateInkLimitingDeviceLink(Sig("CMYK"), 500));
    ASSERT_TRUE(over);
    EXPECT_TRUE(g_log.Has(kroErrorRange, "InkLimiting: Limit should be between 1..400"));
    const kroPipeline* full = (const kroPipeline*)kroReadTag(over.get(), Sig("A2B0"));
    ASSERT_NE(full, nullptr);
    uint16_t out[4];
    const uint16_t all[4] = {65535, 65535, 65535, 65535};
    kroPipelineEval16(all, out, full); // a 400 % limit keeps full ink
    EXPECT_EQ(out[0], 65535);

    // Empties the log, so that the check below can only be met by an error from the next call. A
    // colour space other than CMYK is refused outright, with no profile returned.
    g_log = {};
    EXPECT_EQ(kroCreateInkLimitingDeviceLink(Sig("RGB "), 300), nullptr);
    EXPECT_TRUE(g_log.Has(kroErrorColorSpaceMismatch, "InkLimiting: Only CMYK currently supported"));
}

// ================================================================== identity abstract profiles

TEST(BuiltinProfiles, IdentityAbstractProfiles)
{
    Profile lab2(kroCreateLab2Profile(NULL));
    ASSERT_TRUE(lab2);
    ExpectHeader(lab2.get(), {2.1, Sig("abst"), Sig("Lab "), Sig("Lab "), 0});
    EXPECT_EQ(TagOrder(lab2.get()), Sigs({"desc", "cprt", "wtpt", "chad", "A2B0"}));
    EXPECT_EQ(Description(lab2.get()), "Lab identity built-in");
    const kroPipeline* clut = (const kroPipeline*)kroReadTag(lab2.get(), Sig("A2B0"));
    ASSERT_NE(clut, nullptr);
    // The two Lab identities differ in how they are built: this version 2 profile holds a single
    // table stage, the version 4 one below a single set of curves.
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(clut, 1, kroStageTypeCLut, NULL));

    Profile lab4(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(lab4);
    ExpectHeader(lab4.get(), {4.4, Sig("abst"), Sig("Lab "), Sig("Lab "), 0});
    EXPECT_EQ(TagOrder(lab4.get()), Sigs({"desc", "cprt", "wtpt", "A2B0"}));
    const kroXYZ* w = (const kroXYZ*)kroReadTag(lab4.get(), Sig("wtpt"));
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->X, 0.9642, 1e-4); // D50 from its chromaticity
    EXPECT_NEAR(w->Z, 0.8249, 1e-4);
    const kroPipeline* curves = (const kroPipeline*)kroReadTag(lab4.get(), Sig("A2B0"));
    ASSERT_NE(curves, nullptr);
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(curves, 1, kroStageTypeCurveSet, NULL));

    Profile xyz(kroCreateXYZProfile());
    ASSERT_TRUE(xyz);
    ExpectHeader(xyz.get(), {4.4, Sig("abst"), Sig("XYZ "), Sig("XYZ "), 0});
    EXPECT_EQ(TagOrder(xyz.get()), Sigs({"desc", "cprt", "wtpt", "chad", "A2B0"}));
    EXPECT_EQ(Description(xyz.get()), "XYZ identity built-in");
    kroMAT3 chad;
    ASSERT_TRUE(_kroReadCHAD(&chad, xyz.get()));
    // The white here is already D50, so the adaptation has nothing to do, yet the tag is still
    // written.
    EXPECT_TRUE(_kroMAT3isIdentity(&chad));

    // Each one maps every colour to itself once saved and read back.
    for (kroHPROFILE h : {lab2.get(), lab4.get(), xyz.get()}) {
        Profile r = Reopen(h);
        ASSERT_TRUE(r);
        Pipeline lut(_kroReadDevicelinkLUT(r.get(), 0));
        ASSERT_TRUE(lut);
        const float in[3] = {0.3f, 0.6f, 0.45f};
        float out[3];
        kroPipelineEvalFloat(in, out, lut.get());
        // The tolerance is a little more than one step of 16-bit data, 1 / 65535 or about 1.5e-5,
        // which is the rounding a saved table can bring.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], in[i], 2e-5) << Description(h) << " channel " << i;
    }
}

TEST(BuiltinProfiles, NullProfileMapsEveryLabToBlack)
{
    Profile h(kroCreateNULLProfile());
    ASSERT_TRUE(h);
    ExpectHeader(h.get(), {4.4, Sig("prtr"), Sig("GRAY"), Sig("Lab "), 0});
    EXPECT_EQ(TagOrder(h.get()), Sigs({"desc", "cprt", "B2A0", "wtpt"}));
    Pipeline lut(_kroReadOutputLUT(h.get(), 0));
    ASSERT_TRUE(lut);
    EXPECT_EQ(kroPipelineOutputChannels(lut.get()), 1u);
    for (float L : {0.0f, 0.5f, 1.0f}) {
        const float in[3] = {L, 0.2f, 0.8f};
        // Starts at 1, so a pipeline that wrote nothing would fail the check for 0.
        float out = 1;
        kroPipelineEvalFloat(in, &out, lut.get());
        EXPECT_EQ(out, 0.0f);
    }
}

// ================================================================== OkLab

TEST(BuiltinProfiles, OkLabMatchesPublishedPairs)
{
    Profile h(kroCreate_OkLabProfile(NULL));
    ASSERT_TRUE(h);
    ExpectHeader(h.get(), {4.4, Sig("spac"), Sig("3CLR"), Sig("XYZ "), 1});
    EXPECT_EQ(TagOrder(h.get()), Sigs({"B2A0", "A2B0"}));
    // The profile's device side is OkLab, so the output direction (B2A0) goes from XYZ to OkLab
    // and the input direction (A2B0) goes back.
    Pipeline toOk(_kroReadOutputLUT(h.get(), 0)), fromOk(_kroReadInputLUT(h.get(), 0));
    ASSERT_TRUE(toOk && fromOk);

    // Björn Ottosson, "A perceptual color space for image processing" (2020): XYZ (D65) and OkLab, three
    // decimals. The XYZ values are brought to D50 with the profile's own Bradford D65-to-D50 matrix.
    // The pure Z stimulus is left out: its L cone response is negative and the engine's power curves
    // give 0 below 0 (the published value takes the real cube root).
    struct Pair {
        double xyz[3], lab[3];
    };
    const Pair pairs[] = {
        {{0.950, 1.000, 1.089}, {1.000, 0.000, 0.000}},
        {{1.000, 0.000, 0.000}, {0.450, 1.236, -0.019}},
        {{0.000, 1.000, 0.000}, {0.922, -0.671, 0.263}},
    };
    const double D65toD50[3][3] = {
        {1.047886, 0.022919, -0.050216}, {0.029582, 0.990484, -0.017079}, {-0.009252, 0.015073, 0.751678}};
    // For the first pair the matrix turns (0.950, 1.000, 1.089) into about (0.9637, 1.0000,
    // 0.8249), close to D50, which is then divided by the encoding maximum to suit the pipeline.
    for (const Pair& p : pairs) {
        float pcs[3], ok[3], back[3];
        for (int i = 0; i < 3; i++)
            pcs[i] = (float)((D65toD50[i][0] * p.xyz[0] + D65toD50[i][1] * p.xyz[1] + D65toD50[i][2] * p.xyz[2]) /
                             KRO_XYZ_ENCODING_MAX);
        kroPipelineEvalFloat(pcs, ok, toOk.get());
        // The published numbers are rounded to three decimals, up to 5e-4 off by themselves, hence
        // the wide tolerance.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(ok[i], p.lab[i], 1.5e-3) << "XYZ " << p.xyz[0] << " " << p.xyz[1];
        // The way back starts from the computed ok and not from the published values, so their
        // rounding plays no part and the tolerance can be tighter.
        kroPipelineEvalFloat(ok, back, fromOk.get());
        for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], pcs[i], 1e-4);
    }

    // D50, the PCS white, is OkLab's white.
    const float white[3] = {(float)(0.9642 / KRO_XYZ_ENCODING_MAX), (float)(1.0 / KRO_XYZ_ENCODING_MAX),
                            (float)(0.8249 / KRO_XYZ_ENCODING_MAX)};
    float ok[3];
    kroPipelineEvalFloat(white, ok, toOk.get());
    EXPECT_NEAR(ok[0], 1.0, 1e-3);
    EXPECT_NEAR(ok[1], 0.0, 1e-3);
    EXPECT_NEAR(ok[2], 0.0, 1e-3);
}

// ================================================================== BCHSW

namespace {

// The abstract profile as the engine reads it back from its saved bytes.
Pipeline BchswLut(uint32_t points, double bright, double contrast, double hue, double sat, uint32_t t1, uint32_t t2,
                  Profile* keep)
{
    // A failed build, a failed reopening and a failed read all end in an empty Pipeline, which the
    // callers assert on.
    Profile h(kroCreateBCHSWabstractProfile(points, bright, contrast, hue, sat, t1, t2));
    if (!h) return Pipeline();
    *keep = Reopen(h.get());
    // The reopened profile is handed to the caller through keep. The tests declare keep before the
    // pipeline, so the pipeline is released first.
    if (!*keep) return Pipeline();
    return Pipeline(_kroReadDevicelinkLUT(keep->get(), 0));
}

// Encodes to 16 bits, evaluates and decodes again, so its results include the rounding of the
// 16-bit path besides the table's interpolation.
void EvalLab16(const kroPipeline* lut, const kroLab& in, kroLab* out)
{
    uint16_t w[3], o[3];
    kroFloat2LabEncoded(w, &in);
    kroPipelineEval16(w, o, lut);
    kroLabEncoded2Float(out, o);
}

} // namespace

TEST(BuiltinProfiles, BchswHeaderAndTags)
{
    // Neutral settings: brightness 0, contrast 1, hue 0, saturation 0 and two equal temperatures.
    // Contrast is a factor, so its neutral value is 1 and not 0.
    Profile h(kroCreateBCHSWabstractProfile(17, 0, 1, 0, 0, 5000, 5000));
    ASSERT_TRUE(h);
    ExpectHeader(h.get(), {2.1, Sig("abst"), Sig("Lab "), Sig("Lab "), 0});
    EXPECT_EQ(TagOrder(h.get()), Sigs({"desc", "cprt", "wtpt", "A2B0"}));
    EXPECT_EQ(Description(h.get()), "BCHS built-in");
    const Bytes b = Save(h.get());
    ASSERT_FALSE(b.empty());
    Profile r(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
    ASSERT_TRUE(kroReadTag(r.get(), Sig("A2B0")));
    // Asked of the reopened profile, so this is the type found in the saved bytes: 'mft2', the ICC
    // table type with 16-bit entries.
    EXPECT_EQ(_kroTagDecodedType(r.get(), Sig("A2B0")), Sig("mft2"));
}

TEST(BuiltinProfiles, BchswNeutralSettingsMapLabToItself)
{
    Profile keep;
    Pipeline lut = BchswLut(33, 0, 1, 0, 0, 6500, 6500, &keep);
    ASSERT_TRUE(lut);
    // The loops visit 21 x 17 x 17 = 6069 colours. Only the largest difference is kept and checked
    // once, so a fault gives one message instead of thousands.
    int worst = 0;
    for (int L = 0; L <= 100; L += 5)
        for (int a = -120; a <= 120; a += 15)
            for (int b = -120; b <= 120; b += 15) {
                const kroLab in = {(double)L, (double)a, (double)b};
                uint16_t w[3], o[3];
                kroFloat2LabEncoded(w, &in);
                kroPipelineEval16(w, o, lut.get());
                for (int i = 0; i < 3; i++) worst = std::max(worst, std::abs((int)o[i] - (int)w[i]));
            }
    EXPECT_LE(worst, 1);
}

TEST(BuiltinProfiles, BchswAdjustmentsFollowLCh)
{
    // Lightness x contrast + brightness, chroma + saturation, hue + hue angle: checked away from the
    // clipping edges, within what a 33-point table interpolates.
    struct Case {
        double bright, contrast, hue, sat;
    };
    const Case cases[] = {{10, 1, 0, 0}, {0, 0.8, 0, 0}, {0, 1, 30, 0}, {0, 1, 0, 10}, {-5, 1.1, -20, 5}};
    // The last probe is neutral: it has no chroma of its own, so the cases with a saturation value
    // have to move it off the gray axis.
    const kroLab probes[] = {{50, 20, -10}, {40, -30, 25}, {65, 5, 40}, {30, 0, 0}};
    for (const Case& c : cases) {
        Profile keep;
        Pipeline lut = BchswLut(33, c.bright, c.contrast, c.hue, c.sat, 5000, 5000, &keep);
        ASSERT_TRUE(lut);
        for (const kroLab& p : probes) {
            kroLCh lch;
            kroLab2LCh(&lch, &p);
            // Contrast is applied before brightness: with 1.1 and -5, L = 50 gives 55 - 5 = 50.
            // The other order would give 49.5.
            lch.L = lch.L * c.contrast + c.bright;
            lch.C += c.sat;
            // The angle isn't wrapped. The first probe has a hue of about 333.4 degrees, and
            // adding 30 gives 363.4, which is the same direction as 3.4.
            lch.h += c.hue;
            kroLab want, got;
            kroLCh2Lab(&want, &lch);
            EvalLab16(lut.get(), p, &got);
            EXPECT_LT(kroDeltaE(&want, &got), 0.5)
                << "bright " << c.bright << " contrast " << c.contrast << " hue " << c.hue << " sat " << c.sat
                << " at L " << p.L << ": got " << got.L << " " << got.a << " " << got.b << ", want " << want.L << " "
                << want.a << " " << want.b;
        }
    }
}

TEST(BuiltinProfiles, BchswWhitePointShiftFollowsTheTwoWhites)
{
    Profile keep;
    Pipeline lut = BchswLut(33, 0, 1, 0, 0, 5000, 6500, &keep);
    ASSERT_TRUE(lut);
    kroxyY s, d;
    ASSERT_TRUE(kroWhitePointFromTemp(&s, 5000));
    ASSERT_TRUE(kroWhitePointFromTemp(&d, 6500));
    kroXYZ ws, wd;
    kroxyY2XYZ(&ws, &s);
    kroxyY2XYZ(&wd, &d);
    // The expected colour is found by reading Lab against the 5000 K white and writing it against
    // the 6500 K one. A neutral gray therefore doesn't stay neutral: it has less Z than the new
    // white's gray, so b rises above 0.
    for (const kroLab& p : {kroLab{50, 0, 0}, kroLab{70, 20, -20}}) {
        kroXYZ xyz;
        kroLab want, got;
        kroLab2XYZ(&ws, &xyz, &p);
        kroXYZ2Lab(&wd, &want, &xyz);
        EvalLab16(lut.get(), p, &got);
        EXPECT_LT(kroDeltaE(&want, &got), 0.5) << "at L " << p.L;
    }
    // Temperatures without a daylight white give no profile.
    EXPECT_EQ(kroCreateBCHSWabstractProfile(17, 0, 1, 0, 0, 1000, 6500), nullptr);
}

// ================================================================== failures

TEST(BuiltinProfiles, FailedAllocationsCloseThePartialProfile)
{
    FailingAllocator fa;
    const kroContext ctx = fa.ctx();
    // The curve is built in the default context, outside the failing allocator, so only the
    // builders' own allocations are made to fail.
    Curve g(kroBuildGamma(NULL, 2.2));
    kroToneCurve* three[3] = {g.get(), g.get(), g.get()};
    const kroxyYPrimaries prim = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    // The lambdas capture by reference and must not outlive the curve, the array and the primaries
    // above. Each returns a new profile that the loop below closes.
    const std::vector<std::pair<const char*, std::function<kroHPROFILE()>>> builders = {
        {"RGB", [&] { return kroCreateRGBProfileTHR(ctx, &kD65, &prim, three); }},
        {"gray", [&] { return kroCreateGrayProfileTHR(ctx, &kD65, g.get()); }},
        {"sRGB", [&] { return kroCreate_sRGBProfileTHR(ctx); }},
        {"linearization", [&] { return kroCreateLinearizationDeviceLinkTHR(ctx, Sig("RGB "), three); }},
        {"ink", [&] { return kroCreateInkLimitingDeviceLinkTHR(ctx, Sig("CMYK"), 250); }},
        {"Lab2", [&] { return kroCreateLab2ProfileTHR(ctx, NULL); }},
        {"Lab4", [&] { return kroCreateLab4ProfileTHR(ctx, &kD65); }},
        {"XYZ", [&] { return kroCreateXYZProfileTHR(ctx); }},
        {"OkLab", [&] { return kroCreate_OkLabProfile(ctx); }},
        {"BCHSW", [&] { return kroCreateBCHSWabstractProfileTHR(ctx, 9, 5, 1.1, 10, 5, 5000, 6000); }},
        {"NULL", [&] { return kroCreateNULLProfileTHR(ctx); }},
    };
    for (const auto& builder : builders) {
        // Names the builder in each failure message, since all of them run through the same code.
        SCOPED_TRACE(builder.first);
        ExpectFailsCleanlyAtEveryAllocation(
            fa,
            [&](kroContext) {
                // The context parameter is left unnamed because the builders have already captured
                // ctx, which comes from the same fa.
                kroHPROFILE h = builder.second();
                // The outcome is noted before the close, after which the handle must not be used.
                // Closing here also means that a successful build leaves no profile behind.
                const bool built = h != NULL;
                kroCloseProfile(h);
                return built;
            },
            {.maxAllocations = 300});
    }
}
