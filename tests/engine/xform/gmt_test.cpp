// Gamut check of proofing transforms, total area coverage of printer profiles, clipping a Lab value
// into an a/b box and the gamma estimate of RGB profiles (with the rule of transform creation that
// keeps near-linear 16-bit RGB transforms unoptimised).

#include "kro_xform.h"

#include "error_capture.h"
#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ProfileCloser {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;

Profile OpenData(const char* name)
{
    const std::string path = std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name;
    return Profile(kroOpenProfileFromFile(path.c_str(), "r"));
}

// ---------------------------------------------------------------------------
// Total area coverage

// The printer was made by Argyll CMS's colprof with a 300% total ink limit ('targ' says
// TOTAL_INK_LIMIT "300.0"). Argyll's inverse tables stay a little under the limit (their largest
// total on a fine Lab grid is about 296.8%, at the dark neutral), and the detector samples L in six
// steps only, so it reads the darkest node: the estimate is a few percent under 300 and may not go
// above it by more than the 16-bit tables' rounding. A detector that missed a channel, used 0..1
// inks or the wrong direction would land far outside.
TEST(TotalAreaCoverage, ArgyllPrinterMadeWithA300PercentLimitIsNear300)
{
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(printer);
    const double tac = kroDetectTAC(printer.get());
    EXPECT_GE(tac, 290.0);
    EXPECT_LE(tac, 300.5);
}

TEST(TotalAreaCoverage, IsZeroForProfilesThatAreNoPrinters)
{
    Profile srgb(kroCreate_sRGBProfile());
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(srgb && lab);
    EXPECT_EQ(kroDetectTAC(srgb.get()), 0.0);
    EXPECT_EQ(kroDetectTAC(lab.get()), 0.0);
    EXPECT_EQ(kroDetectTAC(NULL), 0.0);
}


// ---------------------------------------------------------------------------
// Gamut check of proofing transforms

// Restores the global alarm codes after a test that set its own.
class AlarmCodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        kroGetAlarmCodes(saved);
        uint16_t codes[KRO_MAX_CHANNELS] = {0x1234, 0x5678, 0x9ABC};
        kroSetAlarmCodes(codes);
    }
    void TearDown() override { kroSetAlarmCodes(saved); }
    uint16_t saved[KRO_MAX_CHANNELS] = {};
};

// sRGB to sRGB seen through the printer: relative colorimetric on both steps, checked against the
// printer's gamut.
Xform GamutCheckingProof(kroHPROFILE srgb, kroHPROFILE printer)
{
    return Xform(kroCreateProofingTransform(srgb, KRO_FORMAT_RGB_16, srgb, KRO_FORMAT_RGB_16, printer,
                                            kroIntentRelativeColorimetric, kroIntentRelativeColorimetric,
                                            kroFlagGamutCheck));
}

TEST_F(AlarmCodes, ColoursThePrinterMakesPassAndSaturatedBlueAndGreenGetTheAlarm)
{
    Profile srgb(kroCreate_sRGBProfile());
    Profile printer = OpenData("prt-cmyk-lut.icc");
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(srgb && printer && lab);
    Xform proof = GamutCheckingProof(srgb.get(), printer.get());
    ASSERT_TRUE(proof);

    // In gamut by construction: what Argyll CMS's xicclu gives for moderate ink mixes of this printer
    // (oracle/prt-cmyk-lut.tsv, relative colorimetric), well inside both the printer's and sRGB's gamut.
    static const kroLab kPrinted[] = {
        {83.283133, 13.792980, 34.944538},  // C 0, M 25, Y 50
        {71.823613, 33.011749, 28.324064},  // M 50, Y 50
        {71.076896, -11.701217, 5.291394},  // C 25, Y 25, K 25
        {75.568660, 3.286782, 2.922078},    // C, M, Y 25
        {64.529581, 21.329106, -0.481333},  // C 25, M 50, Y 25
        {75.592036, -29.003737, 12.809746}, // C 50, Y 50
        {67.969866, -4.887604, -26.800051}, // C 50, M 25
    };
    Xform toRGB(kroCreateTransform(lab.get(), KRO_FORMAT_LAB_DBL, srgb.get(), KRO_FORMAT_RGB_16,
                                   kroIntentRelativeColorimetric, 0));
    Xform toLab(kroCreateTransform(srgb.get(), KRO_FORMAT_RGB_16, lab.get(), KRO_FORMAT_LAB_DBL,
                                   kroIntentRelativeColorimetric, 0));
    ASSERT_TRUE(toRGB && toLab);
    for (const kroLab& printed : kPrinted) {
        uint16_t in[3], out[3];
        kroDoTransform(toRGB.get(), &printed, in, 1);
        kroDoTransform(proof.get(), in, out, 1);
        const bool alarm = out[0] == 0x1234 && out[1] == 0x5678 && out[2] == 0x9ABC;
        EXPECT_FALSE(alarm) << "printable colour L " << printed.L << " a " << printed.a << " b " << printed.b;
        // Proofing moves a printable colour by the printer's own round trip: its B2A1 adds black
        // to these ink mixes and its A2B1 gives them back 0.4 to 3.1 dE away (measured on the profile
        // alone), well under the 5 dE a LUT profile's check allows.
        kroLab seen;
        kroDoTransform(toLab.get(), out, &seen, 1);
        EXPECT_LT(kroDeltaE(&seen, &printed), 4.0) << "L " << printed.L << " a " << printed.a << " b " << printed.b;
    }

    // A SWOP-like press prints neither the sRGB blue nor its green, cyan or magenta primaries and
    // secondaries, nor a black as deep as the display's.
    static const uint16_t kOutside[][3] = {
        {0, 0, 0xFFFF}, {0, 0xFFFF, 0}, {0, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0xFFFF}, {0, 0, 0},
    };
    for (const auto& in : kOutside) {
        uint16_t out[3];
        kroDoTransform(proof.get(), in, out, 1);
        EXPECT_EQ(out[0], 0x1234) << in[0] << " " << in[1] << " " << in[2];
        EXPECT_EQ(out[1], 0x5678) << in[0] << " " << in[1] << " " << in[2];
        EXPECT_EQ(out[2], 0x9ABC) << in[0] << " " << in[1] << " " << in[2];
    }

    // Paper white is printable and must not be flagged.
    const uint16_t white[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t out[3];
    kroDoTransform(proof.get(), white, out, 1);
    EXPECT_NE(out[0], 0x1234);
}

TEST(GamutCheck, TheCheckOfAnRGBImageHasOneCLUTWithThreeInputsAndOneOutput)
{
    Profile srgb(kroCreate_sRGBProfile());
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(srgb && printer);
    Xform proof = GamutCheckingProof(srgb.get(), printer.get());
    ASSERT_TRUE(proof);
    const kroPipeline* check = ((struct _kroTransform_struct*)proof.get())->GamutCheck;
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(kroPipelineInputChannels(check), 3u);
    EXPECT_EQ(kroPipelineOutputChannels(check), 1u);
    EXPECT_EQ(kroPipelineStageCount(check), 1u);
}

TEST(GamutCheck, APCSPositionOutside1To255IsRefusedWithItsValue)
{
    Profile srgb(kroCreate_sRGBProfile());
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(srgb && printer);
    kroHPROFILE chain[2] = {srgb.get(), printer.get()};
    kroBool bpc[2] = {FALSE, FALSE};
    uint32_t intents[2] = {1, 1};
    double states[2] = {1, 1};
    for (uint32_t position : {0u, 256u}) {
        ScopedErrorCapture errors;
        EXPECT_EQ(_kroBuildGamutCheck(NULL, chain, bpc, intents, states, position, printer.get()), nullptr);
        const std::string expected = "Wrong position of PCS. 1..255 expected, " + std::to_string(position) + " found.";
        EXPECT_TRUE(g_log.Has(kroErrorRange, expected)) << position;
    }
}

TEST(GamutCheck, FailedAllocationsGiveNoPipelineAndLeakNothing)
{
    Profile srgb(kroCreate_sRGBProfile());
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(srgb && printer);
    kroHPROFILE chain[4] = {srgb.get(), printer.get(), printer.get(), srgb.get()};
    kroBool bpc[4] = {FALSE, FALSE, FALSE, FALSE};
    uint32_t intents[4] = {1, 1, 1, 1};
    double states[4] = {1, 1, 1, 1};
    FailingAllocator mem;
    const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
        kroPipeline* check = _kroBuildGamutCheck(ctx, chain, bpc, intents, states, 1, printer.get());
        if (check == NULL) return false;
        kroPipelineFree(check);
        return true;
    });
    EXPECT_GT(n, 0);
}

// ---------------------------------------------------------------------------
// Gamma estimate and the no-optimise rule of 16-bit RGB transforms

// A display profile with Rec. 709 primaries, D65 white and a pure power law on all three channels.
Profile PowerLawRGB(double gamma)
{
    const kroxyY d65 = {0.3127, 0.3290, 1.0};
    const kroxyYPrimaries rec709 = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    kroToneCurve* curve = kroBuildGamma(NULL, gamma);
    if (curve == NULL) return Profile();
    kroToneCurve* const curves[3] = {curve, curve, curve};
    Profile p(kroCreateRGBProfile(&d65, &rec709, curves));
    kroFreeToneCurve(curve);
    return p;
}

TEST(RGBGamma, APowerLawProfileGivesItsExponent)
{
    // Y of grey i / 255 is (i / 255) ^ gamma up to the 16-bit input and the curve's own table.
    for (double gamma : {1.0, 1.5, 1.8, 2.2, 2.6}) {
        Profile p = PowerLawRGB(gamma);
        ASSERT_TRUE(p) << gamma;
        EXPECT_NEAR(kroDetectRGBProfileGamma(p.get(), 0.1), gamma, 0.02) << gamma;
    }
}

TEST(RGBGamma, SRGBIsAbout2Point2AndOnlyRGBDeviceProfilesHaveOne)
{
    // The sRGB curve (a linear toe, then exponent 2.4) is best fitted by a power law of about 2.2.
    Profile srgb(kroCreate_sRGBProfile());
    ASSERT_TRUE(srgb);
    EXPECT_NEAR(kroDetectRGBProfileGamma(srgb.get(), 0.1), 2.2, 0.05);

    Profile printer = OpenData("prt-cmyk-lut.icc");
    Profile lab(kroCreateLab4Profile(NULL));
    Profile link = OpenData("link-srgb-to-p3d65.icc"); // RGB, but a device link
    ASSERT_TRUE(printer && lab && link);
    EXPECT_EQ(kroDetectRGBProfileGamma(printer.get(), 0.1), -1.0);
    EXPECT_EQ(kroDetectRGBProfileGamma(lab.get(), 0.1), -1.0);
    EXPECT_EQ(kroDetectRGBProfileGamma(link.get(), 0.1), -1.0);
    EXPECT_EQ(kroDetectRGBProfileGamma(NULL, 0.1), -1.0);
}

TEST(RGBGamma, NearLinear16BitRGBTransformsKeepTheirExactPipeline)
{
    Profile srgb(kroCreate_sRGBProfile());
    ASSERT_TRUE(srgb);
    struct Case {
        double gamma;
        kroPixelFormat format;
        bool noOptimize;
    };
    // Below a gamma of 1.6 a 16-bit input keeps its pipeline: a CLUT would crush the shadows.
    static const Case kCases[] = {
        {1.0, KRO_FORMAT_RGB_16, true}, {1.5, KRO_FORMAT_RGB_16, true},  {1.7, KRO_FORMAT_RGB_16, false},
        {2.2, KRO_FORMAT_RGB_16, false}, {1.0, KRO_FORMAT_RGB_8, false}, {1.5, KRO_FORMAT_RGB_8, false},
    };
    for (const Case& c : kCases) {
        Profile p = PowerLawRGB(c.gamma);
        ASSERT_TRUE(p);
        Xform t(kroCreateTransform(p.get(), c.format, srgb.get(), c.format, kroIntentPerceptual, 0));
        ASSERT_TRUE(t);
        const uint32_t flags = ((struct _kroTransform_struct*)t.get())->dwOriginalFlags;
        EXPECT_EQ((flags & kroFlagNoOptimize) != 0, c.noOptimize)
            << "gamma " << c.gamma << (c.format == KRO_FORMAT_RGB_16 ? " 16-bit" : " 8-bit");
    }
    // sRGB itself (about 2.2) is resampled as usual.
    Xform t(kroCreateTransform(srgb.get(), KRO_FORMAT_RGB_16, srgb.get(), KRO_FORMAT_RGB_16, 0, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(((struct _kroTransform_struct*)t.get())->dwOriginalFlags & kroFlagNoOptimize, 0u);
}

// ---------------------------------------------------------------------------
// Clipping Lab into an a/b box

struct Box {
    double amax, amin, bmax, bmin;
};

bool InBox(const kroLab& v, const Box& box)
{
    return v.a >= box.amin && v.a <= box.amax && v.b >= box.bmin && v.b <= box.bmax;
}

TEST(DesaturateLab, ValuesInsideTheBoxAreLeftAlone)
{
    const Box box = {127, -128, 127, -128};
    static const kroLab kInside[] = {
        {50, 0, 0}, {0, 127, -128}, {100, -128, 127}, {30, 12.5, -99.25}, {75, 127, 127},
    };
    for (const kroLab& v : kInside) {
        kroLab w = v;
        EXPECT_TRUE(kroDesaturateLab(&w, box.amax, box.amin, box.bmax, box.bmin));
        EXPECT_EQ(std::memcmp(&w, &v, sizeof v), 0) << v.L << " " << v.a << " " << v.b;
    }
}

TEST(DesaturateLab, LightnessIsLimitedToZeroTo100)
{
    kroLab below = {-1, 20, 20};
    EXPECT_FALSE(kroDesaturateLab(&below, 127, -128, 127, -128));
    EXPECT_EQ(below.L, 0.0);
    EXPECT_EQ(below.a, 0.0);
    EXPECT_EQ(below.b, 0.0);

    kroLab above = {150, 20, 20};
    EXPECT_TRUE(kroDesaturateLab(&above, 127, -128, 127, -128));
    EXPECT_EQ(above.L, 100.0);
    EXPECT_EQ(above.a, 20.0);
    EXPECT_EQ(above.b, 20.0);
}

TEST(DesaturateLab, OnTheAxesOnlyTheOffendingCoordinateMoves)
{
    struct Case {
        kroLab in, expected;
    };
    static const Case kCases[] = {
        {{50, 200, 0}, {50, 127, 0}},   {{50, 0, 200}, {50, 0, 127}},
        {{50, -300, 0}, {50, -128, 0}}, {{50, 0, -300}, {50, 0, -128}},
    };
    for (const Case& c : kCases) {
        kroLab v = c.in;
        EXPECT_TRUE(kroDesaturateLab(&v, 127, -128, 127, -128));
        EXPECT_EQ(v.L, c.expected.L);
        EXPECT_EQ(v.a, c.expected.a) << c.in.a << " " << c.in.b;
        EXPECT_EQ(v.b, c.expected.b) << c.in.a << " " << c.in.b;
    }
}

// Outside the box, the value slides along its hue line towards the neutral axis and stops on the
// box's edge: same hue, inside the box, and on one of its sides. Hues include the diagonals, where
// the side that is met first changes, and the boxes are not symmetric around 0, so the diagonals
// are not where it changes.
TEST(DesaturateLab, EveryHueEndsOnTheBoxEdgeWithItsHueKept)
{
    static const Box kBoxes[] = {
        {127, -128, 127, -128},
        {60, -20, 30, -90},
        {100, -100, 100, -100},
    };
    static const kroLab kOutside[] = {
        {50, -200, 200},    {50, -200, 199.99}, {50, -199.99, 200}, // 135 degrees and either side
        {50, 199.99, -200}, {50, 200, -200},    {50, 200, -199.99}, // 315 degrees and either side
        {50, 200, 200},     {50, -200, -200},                       // 45 and 225 degrees
        {50, 300, 10},      {50, 10, 300},      {50, -300, 10},      {50, -10, -300},
        {50, 250, -120},    {50, -120, 250},    {50, -250, 120},     {50, 120, -250},
    };
    for (const Box& box : kBoxes)
        for (const kroLab& in : kOutside) {
            kroLab v = in;
            EXPECT_TRUE(kroDesaturateLab(&v, box.amax, box.amin, box.bmax, box.bmin));
            const std::string what = "(" + std::to_string(in.a) + ", " + std::to_string(in.b) + ") in box a " +
                                     std::to_string(box.amin) + ".." + std::to_string(box.amax);
            EXPECT_TRUE(InBox(v, box)) << what << " gave (" << v.a << ", " << v.b << ")";
            EXPECT_EQ(v.L, in.L) << what;
            EXPECT_NEAR(std::atan2(v.b, v.a), std::atan2(in.b, in.a), 1e-9) << what;
            const double edge = std::fmin(std::fmin(std::fabs(v.a - box.amax), std::fabs(v.a - box.amin)),
                                          std::fmin(std::fabs(v.b - box.bmax), std::fabs(v.b - box.bmin)));
            EXPECT_LT(edge, 1e-9) << what << " stopped inside the box";
        }
}

TEST(DesaturateLab, ABoxAwayFromTheNeutralAxisStillHoldsTheResult)
{
    // No hue line through such a box holds every hue; the value still ends inside it.
    const Box box = {50, 10, 40, 20};
    static const kroLab kOutside[] = {{50, -80, 5}, {50, 0, -70}, {50, 200, 200}, {50, -5, 100}};
    for (const kroLab& in : kOutside) {
        kroLab v = in;
        EXPECT_TRUE(kroDesaturateLab(&v, box.amax, box.amin, box.bmax, box.bmin));
        EXPECT_TRUE(InBox(v, box)) << in.a << " " << in.b << " gave " << v.a << " " << v.b;
    }
}

TEST(DesaturateLab, AHueThatIsNoNumberIsReportedAsAnInvalidAngle)
{
    ScopedErrorCapture errors;
    kroLab v = {50, std::nan(""), 20};
    EXPECT_FALSE(kroDesaturateLab(&v, 127, -128, 127, -128));
    EXPECT_TRUE(g_log.Has(kroErrorRange, "Invalid angle"));
}

} // namespace
