// Black point detection and the black point compensation built on it.
//
// The neutral fixtures are gray and RGB matrix-shapers whose tone curve Y = (a x + b)^g + c has a
// known black Yb = Y(0): the compensated transform between two of them must follow the ISO 18619 line
// Y' = Yd + (Y - Ys)(1 - Yd)/(1 - Ys). The printer's black points are checked against what Argyll CMS
// measured and wrote into the profile ('bkpt') and against its forward table as xicclu reads it.

#include <gtest/gtest.h>

#include "error_capture.h"
#include "failing_allocator.h"
#include "kro_holders.h"
#include "kro_xform.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using Profile = kroProfileHolder;
using Transform = kroHolder<void, kroDeleteTransform>;

constexpr kroPixelFormat kGrayDbl =
    KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_BYTES_SH(0) | KRO_FLOAT_SH(1);

// The black version 4 perceptual renderings aim at (ICC.1:2010, perceptual reference medium).
constexpr kroXYZ kV4PerceptualBlack = {0.00336, 0.0034731, 0.00287};

std::string DataPath(const char* name)
{
    return std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name;
}

Profile OpenData(const char* name, kroContext ctx = NULL)
{
    return Profile(kroOpenProfileFromFileTHR(ctx, DataPath(name).c_str(), "r"));
}

// The IEC 61966-3 curve Y = (a x + b)^2.2 + c (ICC parametric function 2, type 3 here) with b a small
// flare so that the curve is continuous at 0: Y(0) = b^2.2 + c = black and Y(1) = (a + b)^2.2 + c = 1.
constexpr double kGamma = 2.2, kFlare = 0.001;

kroToneCurve* CurveWithBlack(double black)
{
    const double c = black - std::pow(kFlare, kGamma);
    const double params[4] = {kGamma, std::pow(1.0 - c, 1.0 / kGamma) - kFlare, kFlare, c};
    return kroBuildParametricToneCurve(NULL, 3, params);
}

double CurveY(double black, double x)
{
    const double c = black - std::pow(kFlare, kGamma);
    return std::pow((std::pow(1.0 - c, 1.0 / kGamma) - kFlare) * x + kFlare, kGamma) + c;
}

Profile GrayWithBlack(double black)
{
    kroToneCurveHolder curve(CurveWithBlack(black));
    return Profile(kroCreateGrayProfile(kroD50_xyY(), curve.get()));
}

Profile RgbWithBlack(double black)
{
    // Rec. 709 primaries; under a D50 white the matrix sends every R = G = B to a multiple of D50.
    const kroxyYPrimaries primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    kroToneCurveHolder curve(CurveWithBlack(black));
    kroToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(kroCreateRGBProfile(kroD50_xyY(), &primaries, curves));
}

bool IsZero(const kroXYZ& v)
{
    return v.X == 0 && v.Y == 0 && v.Z == 0;
}

constexpr kroXYZ kSentinel = {-7, -7, -7};

// ---------------------------------------------------------------------------------------------
// Black point compensation between neutral fixtures
// ---------------------------------------------------------------------------------------------

struct NeutralCase {
    const char* name;
    bool rgb;
    double ys, yd;
};

const NeutralCase kNeutralCases[] = {
    {"gray, lighter destination black", false, 0.02, 0.05},
    {"gray, darker destination black", false, 0.05, 0.004},
    {"RGB, lighter destination black", true, 0.01, 0.03},
    {"RGB, darker destination black", true, 0.04, 0.002},
};

TEST(BlackPoint, MatrixShapersAnswerTheBlackOfTheirCurvesAsSourceAndDestination)
{
    for (const NeutralCase& c : kNeutralCases) {
        SCOPED_TRACE(c.name);
        Profile p = c.rgb ? RgbWithBlack(c.ys) : GrayWithBlack(c.ys);
        ASSERT_TRUE(p);
        for (uint32_t intent : {0u, 1u, 2u}) {
            kroXYZ src = kSentinel, dst = kSentinel;
            ASSERT_TRUE(kroDetectBlackPoint(&src, p.get(), intent, 0)) << "intent " << intent;
            ASSERT_TRUE(kroDetectDestinationBlackPoint(&dst, p.get(), intent, 0)) << "intent " << intent;
            // A neutral black: Ys times the D50 white.
            for (const kroXYZ& b : {src, dst}) {
                EXPECT_NEAR(b.X, c.ys * 0.9642, 1e-6) << "intent " << intent;
                EXPECT_NEAR(b.Y, c.ys, 1e-6) << "intent " << intent;
                EXPECT_NEAR(b.Z, c.ys * 0.8249, 1e-6) << "intent " << intent;
            }
        }
    }
}

TEST(BlackPoint, ALightDarkestColorantIsLimitedAndAWhiteOneIsTakenAsBlack)
{
    // Lab L of the gray's black: 60 is limited to L 50 (Y 0.184186), 97 reads as a space whose darkest
    // colorant is its white and gives L 0.
    struct Case {
        double L, expectedY;
    };
    for (const Case& c : {Case{60, 0.1841865}, Case{97, 0}}) {
        const double y = std::pow((c.L + 16) / 116, 3);
        Profile p = GrayWithBlack(y);
        ASSERT_TRUE(p);
        kroXYZ b = kSentinel;
        EXPECT_TRUE(kroDetectBlackPoint(&b, p.get(), kroIntentRelativeColorimetric, 0)) << "L " << c.L;
        EXPECT_NEAR(b.Y, c.expectedY, 1e-5) << "L " << c.L;
        EXPECT_NEAR(b.X, c.expectedY * 0.9642, 1e-5) << "L " << c.L;
    }
}

TEST(BlackPointCompensation, NeutralGreysFollowTheIso18619Line)
{
    Profile xyz(kroCreateXYZProfile());
    ASSERT_TRUE(xyz);
    for (const NeutralCase& c : kNeutralCases) {
        SCOPED_TRACE(c.name);
        Profile src = c.rgb ? RgbWithBlack(c.ys) : GrayWithBlack(c.ys);
        Profile dst = c.rgb ? RgbWithBlack(c.yd) : GrayWithBlack(c.yd);
        ASSERT_TRUE(src && dst);
        const kroPixelFormat fmt = c.rgb ? KRO_FORMAT_RGB_DBL : kGrayDbl;
        const uint32_t n = c.rgb ? 3 : 1;

        Transform bpc(kroCreateTransform(src.get(), fmt, dst.get(), fmt, kroIntentRelativeColorimetric,
                                         kroFlagBlackPointCompensation | kroFlagNoCache));
        Transform srcY(kroCreateTransform(src.get(), fmt, xyz.get(), KRO_FORMAT_XYZ_DBL,
                                          kroIntentRelativeColorimetric, kroFlagNoCache));
        Transform dstY(kroCreateTransform(dst.get(), fmt, xyz.get(), KRO_FORMAT_XYZ_DBL,
                                          kroIntentRelativeColorimetric, kroFlagNoCache));
        ASSERT_TRUE(bpc && srcY && dstY);

        for (int i = 0; i <= 20; i++) {
            const double v = i / 20.0;
            const double in[3] = {v, v, v};
            double out[3] = {-1, -1, -1};
            kroXYZ before, after;
            kroDoTransform(bpc.get(), in, out, 1);
            kroDoTransform(srcY.get(), in, &before, 1);
            kroDoTransform(dstY.get(), out, &after, 1);

            // The source curve itself, from its closed form.
            EXPECT_NEAR(before.Y, CurveY(c.ys, v), 1e-6) << "grey " << v;
            const double expected = c.yd + (before.Y - c.ys) * (1 - c.yd) / (1 - c.ys);
            EXPECT_NEAR(after.Y, expected, 1e-6) << "grey " << v;
            EXPECT_NEAR(after.X, expected * 0.9642, 1e-6) << "grey " << v;
            EXPECT_NEAR(after.Z, expected * 0.8249, 1e-6) << "grey " << v;
            // Black to black and white to white in device values too. The inverse curve rises about
            // 1800 device units per unit of Y at 0, so there float rounding of Y shows a thousandfold.
            if (i == 0 || i == 20) {
                const double tolerance = i == 0 ? 1e-4 : 1e-6;
                for (uint32_t k = 0; k < n; k++)
                    EXPECT_NEAR(out[k], v, tolerance) << "channel " << k << " of grey " << v;
            }
        }

        // Without compensation the blacks differ by what the line above removes.
        Transform plain(kroCreateTransform(src.get(), fmt, dst.get(), fmt, kroIntentRelativeColorimetric,
                                           kroFlagNoCache));
        ASSERT_TRUE(plain);
        const double black[3] = {0, 0, 0};
        double out[3];
        kroXYZ after;
        kroDoTransform(plain.get(), black, out, 1);
        kroDoTransform(dstY.get(), out, &after, 1);
        EXPECT_NEAR(after.Y, std::fmax(c.ys, c.yd), 1e-5) << "an uncompensated black is clipped, not moved";
    }
}

// ---------------------------------------------------------------------------------------------
// Version 4 perceptual black
// ---------------------------------------------------------------------------------------------

TEST(BlackPoint, Version4LutProfilesAtPerceptualAndSaturationAnswerTheReferenceBlack)
{
    // Two LUT-based profiles, a printer and a display, marked version 4.2.
    for (const char* name : {"prt-cmyk-lut.icc", "disp-ebu-lut.icc"}) {
        SCOPED_TRACE(name);
        Profile p = OpenData(name);
        ASSERT_TRUE(p);
        kroSetProfileVersion(p.get(), 4.2);
        ASSERT_FALSE(kroIsMatrixShaper(p.get()));
        for (uint32_t intent : {0u, 2u}) {
            kroXYZ src = kSentinel, dst = kSentinel;
            EXPECT_TRUE(kroDetectBlackPoint(&src, p.get(), intent, 0));
            EXPECT_TRUE(kroDetectDestinationBlackPoint(&dst, p.get(), intent, 0));
            for (const kroXYZ& b : {src, dst}) {
                EXPECT_EQ(b.X, kV4PerceptualBlack.X) << "intent " << intent;
                EXPECT_EQ(b.Y, kV4PerceptualBlack.Y) << "intent " << intent;
                EXPECT_EQ(b.Z, kV4PerceptualBlack.Z) << "intent " << intent;
            }
        }
    }

    // Linked at intent 0 the two share that black: the forced compensation changes nothing.
    Profile display = OpenData("disp-ebu-lut.icc"), printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(display && printer);
    kroSetProfileVersion(display.get(), 4.2);
    kroSetProfileVersion(printer.get(), 4.2);
    const kroPixelFormat cmyk16 = KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(2);
    Transform asked(kroCreateTransform(display.get(), KRO_FORMAT_RGB_16, printer.get(), cmyk16, 0,
                                       kroFlagBlackPointCompensation | kroFlagNoCache));
    Transform forced(kroCreateTransform(display.get(), KRO_FORMAT_RGB_16, printer.get(), cmyk16, 0, kroFlagNoCache));
    ASSERT_TRUE(asked && forced);
    const uint16_t in[4][3] = {{0, 0, 0}, {0x2000, 0x2000, 0x2000}, {0xFFFF, 0, 0x8000}, {0xFFFF, 0xFFFF, 0xFFFF}};
    uint16_t a[4][4], f[4][4];
    kroDoTransform(asked.get(), in, a, 4);
    kroDoTransform(forced.get(), in, f, 4);
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(a[i][k], f[i][k]) << "pixel " << i << " channel " << k;
}

// ---------------------------------------------------------------------------------------------
// The Argyll-made printer
// ---------------------------------------------------------------------------------------------

TEST(BlackPoint, PrinterBlackPointsAgreeWithWhatArgyllMeasured)
{
    Profile p = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(p);

    // Argyll wrote the printer's black, the darkest colour within its ink limit, as 'bkpt' XYZ
    // 0.0123 0.0125 0.0100 in the frame of the media white 0.7079 0.7355 0.5707. The detectors answer
    // relative colorimetric XYZ, where the media white is D50: a version 2 profile's relative values are
    // its media-relative ones scaled per component by D50 / media white (ICC.1 wtpt scaling). That
    // gives X 0.01675, Y 0.01700, Z 0.01445, Lab about (14.9, 0, -0.2): the compare is in Lab, so that
    // a lightness error reads as such.
    const kroXYZ measured = {0.0123 * 0.9642 / 0.7079, 0.0125 / 0.7355, 0.0100 * 0.8249 / 0.5707};
    kroLab measuredLab;
    kroXYZ2Lab(NULL, &measuredLab, &measured);

    struct Case {
        bool destination;
        uint32_t intent;
    };
    // The relative colorimetric source black is the perceptual rendering of Lab black (full ink is
    // beyond the ink limit); the destination blacks are where the round trip stops getting darker.
    for (const Case& c : {Case{false, 1}, Case{true, 0}, Case{true, 1}, Case{true, 2}}) {
        SCOPED_TRACE(std::string(c.destination ? "destination" : "source") + ", intent " + std::to_string(c.intent));
        kroXYZ b = kSentinel;
        ASSERT_TRUE(c.destination ? kroDetectDestinationBlackPoint(&b, p.get(), c.intent, 0)
                                  : kroDetectBlackPoint(&b, p.get(), c.intent, 0));
        kroLab lab;
        kroXYZ2Lab(NULL, &lab, &b);
        EXPECT_NEAR(lab.L, measuredLab.L, 1.5);
        EXPECT_NEAR(lab.a, measuredLab.a, 2.0);
        EXPECT_NEAR(lab.b, measuredLab.b, 2.0);
    }

    // As a source under the perceptual intent the black is the darkest colorant, full ink: xicclu reads
    // CMYK 100 100 100 100 through A2B0 as Lab (6.586007, -0.137990, 0.875984).
    kroXYZ full = kSentinel;
    ASSERT_TRUE(kroDetectBlackPoint(&full, p.get(), kroIntentPerceptual, 0));
    kroLab fullLab;
    kroXYZ2Lab(NULL, &fullLab, &full);
    EXPECT_NEAR(fullLab.L, 6.586007, 0.2);
    EXPECT_NEAR(fullLab.a, -0.137990, 0.3);
    EXPECT_NEAR(fullLab.b, 0.875984, 0.3);
}

// ---------------------------------------------------------------------------------------------
// No black point
// ---------------------------------------------------------------------------------------------

TEST(BlackPoint, ProfilesAndIntentsWithoutABlackAnswerZeroAndFalse)
{
    Profile printer = OpenData("prt-cmyk-lut.icc");
    Profile lab(kroCreateLab4Profile(NULL));
    Profile link = OpenData("link-srgb-to-p3d65.icc");
    ASSERT_TRUE(printer && lab && link);
    struct Case {
        const char* what;
        kroHPROFILE profile;
        uint32_t intent;
    };
    const Case cases[] = {
        {"absolute colorimetric", printer.get(), kroIntentAbsoluteColorimetric},
        {"a black-preserving intent", printer.get(), kroIntentPerceptualPreservingBlackInk},
        {"an abstract profile", lab.get(), kroIntentRelativeColorimetric},
        {"a device link", link.get(), kroIntentPerceptual},
    };
    for (const Case& c : cases) {
        kroXYZ src = kSentinel, dst = kSentinel;
        EXPECT_FALSE(kroDetectBlackPoint(&src, c.profile, c.intent, 0)) << c.what;
        EXPECT_FALSE(kroDetectDestinationBlackPoint(&dst, c.profile, c.intent, 0)) << c.what;
        EXPECT_TRUE(IsZero(src)) << c.what;
        EXPECT_TRUE(IsZero(dst)) << c.what;
    }
}

// A printer that can no longer be read device to PCS: its round trip cannot be built.
Profile PrinterWithoutDeviceToPcs(kroContext ctx = NULL)
{
    Profile p = OpenData("prt-cmyk-lut.icc", ctx);
    if (p)
        for (kroTagSignature t : {kroTagAToB0, kroTagAToB1, kroTagAToB2}) kroWriteTag(p.get(), t, NULL);
    return p;
}

// A display with a colorimetric PCS-to-device table and no device-to-PCS one: its initial black (the
// colorimetric black of the profile as a source) cannot be found.
Profile DisplayWithOnlyPcsToDevice()
{
    Profile p = OpenData("disp-ebu-lut.icc");
    if (!p) return p;
    const void* table = kroReadTag(p.get(), kroTagBToA0);
    if (table == NULL || !kroWriteTag(p.get(), kroTagBToA1, table)) return Profile();
    kroWriteTag(p.get(), kroTagAToB0, NULL);
    return p;
}

TEST(BlackPoint, DestinationWithoutTheTagsItNeedsAnswersZeroAndFalse)
{
    ScopedErrorCapture errors;
    Profile printer = PrinterWithoutDeviceToPcs();
    Profile display = DisplayWithOnlyPcsToDevice();
    ASSERT_TRUE(printer && display);
    ASSERT_TRUE(kroIsCLUT(printer.get(), kroIntentRelativeColorimetric, kroUsedAsOutput));
    ASSERT_TRUE(kroIsCLUT(display.get(), kroIntentRelativeColorimetric, kroUsedAsOutput));
    struct Case {
        const char* what;
        kroHPROFILE profile;
        uint32_t intent;
    };
    const Case cases[] = {
        {"printer, no round trip, relative", printer.get(), kroIntentRelativeColorimetric},
        {"printer, no round trip, perceptual", printer.get(), kroIntentPerceptual},
        {"display, no initial black", display.get(), kroIntentRelativeColorimetric},
    };
    for (const Case& c : cases) {
        kroXYZ b = kSentinel;
        EXPECT_FALSE(kroDetectDestinationBlackPoint(&b, c.profile, c.intent, 0)) << c.what;
        EXPECT_TRUE(IsZero(b)) << c.what << ": (" << b.X << ", " << b.Y << ", " << b.Z << ")";
    }
}

TEST(BlackPoint, FailedAllocationsLeaveZeroAndFalseAndNothingBehind)
{
    FailingAllocator mem;
    struct Case {
        const char* what;
        bool destination;
        uint32_t intent;
    };
    for (const Case& c : {Case{"destination, relative (perceptual black, round trip, fit)", true, 1},
                          Case{"destination, perceptual (round trip, fit)", true, 0},
                          Case{"source, perceptual (darker colorant)", false, 0}}) {
        SCOPED_TRACE(c.what);
        auto detect = [&c](kroXYZ* b, kroHPROFILE p) {
            return c.destination ? kroDetectDestinationBlackPoint(b, p, c.intent, 0)
                                 : kroDetectBlackPoint(b, p, c.intent, 0);
        };
        kroXYZ expected;
        {
            Profile p = OpenData("prt-cmyk-lut.icc");
            ASSERT_TRUE(p && detect(&expected, p.get()));
        }
        // Creating a transform drops optional parts (the colorant tables it keeps) when memory for them
        // fails: a detection may then still succeed, and must give the same black.
        AllocationSweep sweep;
        sweep.maxAllocations = 20000;
        sweep.successDespiteRefusal = true;
        const int n = ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext ctx) {
                Profile p;
                {
                    FailingAllocator::Unmetered setUp;
                    p = OpenData("prt-cmyk-lut.icc", ctx);
                }
                if (!p) {
                    ADD_FAILURE() << "cannot open the printer";
                    return false;
                }
                kroXYZ b = kSentinel;
                const kroBool ok = detect(&b, p.get());
                if (!ok) {
                    EXPECT_TRUE(IsZero(b)) << "(" << b.X << ", " << b.Y << ", " << b.Z << ")";
                }
                else {
                    EXPECT_EQ(b.X, expected.X);
                    EXPECT_EQ(b.Y, expected.Y);
                    EXPECT_EQ(b.Z, expected.Z);
                }
                p.reset();
                return ok != FALSE;
            },
            sweep);
        EXPECT_GT(n, 0);
    }
}

} // namespace
