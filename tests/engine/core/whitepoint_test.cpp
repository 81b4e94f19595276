// D50, colour temperature and chromatic adaptation.

#include "kro_profile.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks how the engine turns a colour temperature into a white point and back, how it builds the
// matrix that adapts one white to another, and how it derives an RGB to XYZ matrix from primaries.
// Expected values come from published figures or from formulas worked out here, so the engine is
// not measured only against itself. Tests that inspect logged errors use this fixture and read the
// shared g_log record; the others judge by return values and results. Where bad input is refused,
// the output is filled beforehand and must still hold that value afterwards.
class WhitePointErrors : public CapturingErrors {};

kroxyY xyY(double x, double y)
{
    // Luminance is fixed at 1, so the points built here differ in chromaticity alone.
    return kroxyY{x, y, 1.0};
}

TEST(D50White, ConstantsAgree)
{
    const kroXYZ* d50 = kroD50_XYZ();
    // Compared without a tolerance: later tests repeat 0.9642 and 0.8249 as literals for the D50
    // target, so a changed digit has to show here first.
    EXPECT_EQ(d50->X, 0.9642);
    EXPECT_EQ(d50->Y, 1.0);
    EXPECT_EQ(d50->Z, 0.8249);

    kroxyY expected;
    kroXYZ2xyY(&expected, d50);
    const kroxyY* xy = kroD50_xyY();
    // Must equal the converted XYZ constant to the last bit: x = 0.9642 / (0.9642 + 1 + 0.8249) =
    // 0.9642 / 2.7891, about 0.3457.
    EXPECT_EQ(xy->x, expected.x);
    EXPECT_EQ(xy->y, expected.y);
    EXPECT_EQ(xy->Y, 1.0);
    EXPECT_NEAR(xy->x, 0.3457, 1e-4);
    EXPECT_NEAR(xy->y, 0.3585, 1e-4);
    EXPECT_EQ(kroD50_xyY(), xy); // one shared value
}

TEST_F(WhitePointErrors, DaylightLocus)
{
    struct Case {
        double T, x, y, tol;
    };
    // The CIE daylight locus: (0.31271, 0.32912) at 6504 K, (0.3457, 0.3587) at 5000 K.
    const Case cases[] = {
        {6504, 0.31271, 0.32912, 1e-5},
        {5000, 0.3457, 0.3587, 1e-4},
    };
    for (const Case& c : cases) {
        kroxyY w;
        ASSERT_TRUE(kroWhitePointFromTemp(&w, c.T)) << c.T;
        EXPECT_NEAR(w.x, c.x, c.tol) << c.T << " K";
        EXPECT_NEAR(w.y, c.y, c.tol) << c.T << " K";
        EXPECT_EQ(w.Y, 1.0);
    }

    // The two ranges of the locus meet at 7000 K.
    kroxyY lo, hi;
    ASSERT_TRUE(kroWhitePointFromTemp(&lo, 7000));
    // The two temperatures are a thousandth of a kelvin apart, so a difference of 1e-4 could come
    // only from a jump between the two formulas.
    ASSERT_TRUE(kroWhitePointFromTemp(&hi, 7000.001));
    EXPECT_NEAR(lo.x, hi.x, 1e-4);
    EXPECT_NEAR(lo.y, hi.y, 1e-4);
    // The ends of the range are accepted.
    EXPECT_TRUE(kroWhitePointFromTemp(&lo, 4000));
    EXPECT_TRUE(kroWhitePointFromTemp(&lo, 25000));
    // None of the calls above may log an error, so 4000 and 25000 count as inside while 3999 and
    // 25001 are refused in the next test.
    EXPECT_TRUE(g_log.codes.empty());
}

TEST_F(WhitePointErrors, TemperatureOutsideTheDaylightRangeFails)
{
    // NaN compares false with both bounds, so a check of the form T < 4000 || T > 25000 would let
    // it through.
    for (double T : {3999.0, 25001.0, 0.0, -6500.0, (double)NAN}) {
        // Clearing the log for each temperature makes the count of one below belong to this call
        // alone.
        g_log = {};
        kroxyY w = {7, 7, 7};
        EXPECT_FALSE(kroWhitePointFromTemp(&w, T)) << T;
        EXPECT_EQ(w.x, 7);
        EXPECT_EQ(w.y, 7);
        ASSERT_EQ(g_log.codes.size(), 1u) << T;
        EXPECT_EQ(g_log.codes[0], (uint32_t)kroErrorRange);
        EXPECT_EQ(g_log.texts[0], "kroWhitePointFromTemp: invalid temp");
    }
}

TEST(ColourTemperature, DaylightWhitesComeBack)
{
    kroxyY w;
    double T = 0;
    ASSERT_TRUE(kroWhitePointFromTemp(&w, 5000));
    ASSERT_TRUE(kroTempFromWhitePoint(&T, &w));
    // The way back is not an exact inverse: daylight lies beside the black body locus from which a
    // correlated temperature is read, so 5000 returns as about 4999.7 and 6504 as about 6502.
    EXPECT_NEAR(T, 4999.7, 0.5);

    ASSERT_TRUE(kroWhitePointFromTemp(&w, 6504));
    ASSERT_TRUE(kroTempFromWhitePoint(&T, &w));
    EXPECT_NEAR(T, 6502.0, 0.5);

    for (double t = 4000; t <= 25000; t += 500) {
        ASSERT_TRUE(kroWhitePointFromTemp(&w, t));
        ASSERT_TRUE(kroTempFromWhitePoint(&T, &w)) << t;
        // Half a percent allows 20 K at 4000 K and 125 K at 25000 K.
        EXPECT_NEAR(T, t, 0.005 * t) << t << " K daylight";
    }
}

// The Planckian locus in CIE 1960 (u, v) from Krystek's rational approximation
// (1985; within 8e-5 from 1000 K to 15000 K), as x, y: a black body's
// chromaticity computed without the engine.
kroxyY PlanckianChromaticity(double T)
{
    const double u = (0.860117757 + 1.54118254e-4 * T + 1.28641212e-7 * T * T) /
                     (1 + 8.42420235e-4 * T + 7.08145163e-7 * T * T);
    const double v = (0.317398726 + 4.22806245e-5 * T + 4.20481691e-8 * T * T) /
                     (1 - 2.89741816e-5 * T + 1.61456053e-7 * T * T);
    // Denominator shared by both coordinates. At 3000 K, u is about 0.2505 and v about 0.3477, so
    // d is about 1.7196 and the point is near (0.437, 0.404).
    const double d = 2 * u - 8 * v + 4;
    return kroxyY{3 * u / d, 2 * v / d, 1.0};
}

TEST(ColourTemperature, PlanckianWhitesAndIlluminantA)
{
    // The published 3000 K Planckian chromaticity; the approximation is close to it.
    const kroxyY published = xyY(0.43695, 0.40410);
    const kroxyY computed = PlanckianChromaticity(3000);
    // Ties the local approximation to a published point before the sweeps below use it as their
    // reference; a wrong coefficient would otherwise look like an engine error.
    EXPECT_NEAR(computed.x, published.x, 5e-4);
    EXPECT_NEAR(computed.y, published.y, 5e-4);

    double T = 0;
    ASSERT_TRUE(kroTempFromWhitePoint(&T, &published));
    EXPECT_NEAR(T, 3000, 1.0);

    // Illuminant A: a black body at 2856 K.
    const kroxyY A = xyY(0.44757, 0.40745);
    ASSERT_TRUE(kroTempFromWhitePoint(&T, &A));
    EXPECT_NEAR(T, 2856, 1.5);

    // Black bodies read back within a few kelvin, including the 300-350 mired
    // band (2860 K to 3330 K).
    for (double t = 1700; t <= 12000; t *= 1.02) {
        const kroxyY w = PlanckianChromaticity(t);
        ASSERT_TRUE(kroTempFromWhitePoint(&T, &w)) << t;
        EXPECT_NEAR(T, t, 2e-3 * t) << t << " K black body";
    }
    // Samples the band in finer steps and with a tighter limit: 4 K, where the 0.2 percent of the
    // loop above would allow 5.6 K at 2800 K.
    for (double t = 2800; t <= 3400; t += 25) {
        const kroxyY w = PlanckianChromaticity(t);
        ASSERT_TRUE(kroTempFromWhitePoint(&T, &w)) << t;
        EXPECT_NEAR(T, t, 4.0) << t << " K black body";
    }
}

TEST(ColourTemperature, PointsOutsideTheTableFail)
{
    // Beyond the 600 mired line (below about 1667 K) and near-monochromatic points far off the locus.
    const kroxyY cases[] = {xyY(0.60, 0.38), xyY(0.70, 0.29), xyY(0.17, 0.005)};
    for (const kroxyY& w : cases) {
        // No temperature is negative, so finding -1 afterwards shows that the failed call did not
        // write to T.
        double T = -1;
        EXPECT_FALSE(kroTempFromWhitePoint(&T, &w)) << w.x << ", " << w.y;
        EXPECT_EQ(T, -1);
    }
}

TEST(ColourTemperatureDeathTest, NullArgumentsAreProgrammingErrors)
{
    kroxyY w = xyY(0.3, 0.3);
    double T;
    // The pattern is the text of the failed assertion with NULL expanded, hence the escaped
    // parentheses. The call runs in a child process, so its abort does not end this test.
    EXPECT_DEATH(kroWhitePointFromTemp(NULL, 5000), "WhitePoint != \\(\\(void\\*\\)0\\)");
    EXPECT_DEATH(kroTempFromWhitePoint(NULL, &w), "TempK != \\(\\(void\\*\\)0\\)");
    EXPECT_DEATH(kroTempFromWhitePoint(&T, NULL), "WhitePoint != \\(\\(void\\*\\)0\\)");
}

void ExpectMatNear(const kroMAT3& a, const double (&b)[3][3], double tol)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(a.v[i].n[j], b[i][j], tol) << "element " << i << "," << j;
}

TEST(ChromaticAdaptation, BradfordMatchesPublishedD65ToD50)
{
    // Lindbloom's Bradford matrix for D65 (0.95047, 1, 1.08883) to D50 (0.96422, 1, 0.82521).
    const kroXYZ d65 = {0.95047, 1.0, 1.08883};
    const kroXYZ d50 = {0.96422, 1.0, 0.82521};
    const double expected[3][3] = {
        {1.0478112, 0.0228866, -0.0501270},
        {0.0295424, 0.9904844, -0.0170491},
        {-0.0092345, 0.0150436, 0.7521316},
    };
    kroMAT3 m;
    // A NULL cone matrix selects Bradford, as the expected values confirm.
    ASSERT_TRUE(_kroBuildAdaptationMatrix(&m, NULL, &d65, &d50));
    ExpectMatNear(m, expected, 1e-6);

    // It takes one white onto the other.
    kroVEC3 w, out;
    _kroVEC3init(&w, d65.X, d65.Y, d65.Z);
    _kroMAT3eval(&out, &m, &w);
    EXPECT_NEAR(out.n[0], d50.X, 1e-12);
    EXPECT_NEAR(out.n[1], d50.Y, 1e-12);
    EXPECT_NEAR(out.n[2], d50.Z, 1e-12);

    // D50 to D50 is the identity.
    ASSERT_TRUE(_kroBuildAdaptationMatrix(&m, NULL, kroD50_XYZ(), kroD50_XYZ()));
    const double ident[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ExpectMatNear(m, ident, 1e-9);
}

TEST(ChromaticAdaptation, IdentityConeSpaceScalesXYZ)
{
    const kroXYZ from = {0.5, 1.0, 2.0}, to = {1.0, 0.5, 1.0};
    kroMAT3 cone;
    _kroMAT3identity(&cone);
    kroMAT3 m;
    // With an identity cone matrix the cone responses are X, Y and Z themselves, so the result is
    // the diagonal of to / from: 1 / 0.5 = 2, 0.5 / 1 = 0.5 and 1 / 2 = 0.5.
    ASSERT_TRUE(_kroBuildAdaptationMatrix(&m, &cone, &from, &to));
    const double expected[3][3] = {{2, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
    ExpectMatNear(m, expected, 1e-15);
}

TEST(ChromaticAdaptation, DegenerateInputsFail)
{
    const kroXYZ black = {0, 0, 0};
    // Not zero, yet refused like black, so a comparison with exactly 0 would not be enough.
    const kroXYZ tiny = {1e-5, 1e-5, 1e-5};
    const kroXYZ nan = {NAN, 1, 1};
    const kroXYZ inf = {1, INFINITY, 1};
    kroMAT3 m;
    _kroMAT3identity(&m);
    EXPECT_FALSE(_kroBuildAdaptationMatrix(&m, NULL, &black, kroD50_XYZ()));
    EXPECT_FALSE(_kroBuildAdaptationMatrix(&m, NULL, &tiny, kroD50_XYZ()));
    EXPECT_FALSE(_kroBuildAdaptationMatrix(&m, NULL, &nan, kroD50_XYZ()));
    EXPECT_FALSE(_kroBuildAdaptationMatrix(&m, NULL, kroD50_XYZ(), &inf));

    kroMAT3 singular = {};
    // Both whites are good here; the all-zero cone matrix has no inverse, so there is no way back
    // from cone space to XYZ.
    EXPECT_FALSE(_kroBuildAdaptationMatrix(&m, &singular, kroD50_XYZ(), kroD50_XYZ()));
    EXPECT_TRUE(_kroMAT3isIdentity(&m)); // untouched

    kroXYZ r = {7, 7, 7};
    const kroXYZ v = {0.3, 0.4, 0.5};
    EXPECT_FALSE(kroAdaptToIlluminant(&r, &black, kroD50_XYZ(), &v));
    EXPECT_EQ(r.X, 7);
}

TEST(ChromaticAdaptation, AdaptingAValue)
{
    const kroXYZ v = {0.3, 0.4, 0.5};
    kroXYZ r;
    ASSERT_TRUE(kroAdaptToIlluminant(&r, kroD50_XYZ(), kroD50_XYZ(), &v));
    EXPECT_NEAR(r.X, v.X, 1e-12);
    EXPECT_NEAR(r.Y, v.Y, 1e-12);
    EXPECT_NEAR(r.Z, v.Z, 1e-12);

    // The source white lands on the illuminant.
    const kroXYZ d65 = {0.95047, 1.0, 1.08883};
    ASSERT_TRUE(kroAdaptToIlluminant(&r, &d65, kroD50_XYZ(), &d65));
    // The target is the engine's own D50, 0.9642 and 0.8249, not the slightly different 0.96422
    // and 0.82521 of the published Bradford matrix.
    EXPECT_NEAR(r.X, 0.9642, 1e-12);
    EXPECT_NEAR(r.Y, 1.0, 1e-12);
    EXPECT_NEAR(r.Z, 0.8249, 1e-12);
}

TEST(PrimariesMatrix, SrgbColorantsAdaptedToD50)
{
    const kroxyY d65 = xyY(0.3127, 0.3290);
    const kroxyYPrimaries srgb = {xyY(0.64, 0.33), xyY(0.30, 0.60), xyY(0.15, 0.06)};
    kroMAT3 m;
    ASSERT_TRUE(_kroPrimariesToXYZMatrix(&m, &d65, &srgb));

    // The colorants of the familiar sRGB profile: columns red, green, blue.
    const double expected[3][3] = {
        {0.4361, 0.3851, 0.1431},
        {0.2225, 0.7169, 0.0606},
        {0.0139, 0.0971, 0.7141},
    };
    ExpectMatNear(m, expected, 5e-4);

    // White in, D50 out; the luminances add up to 1.
    kroVEC3 one, out;
    _kroVEC3init(&one, 1, 1, 1);
    _kroMAT3eval(&out, &m, &one);
    EXPECT_NEAR(out.n[0], 0.9642, 1e-9);
    EXPECT_NEAR(out.n[1], 1.0, 1e-9);
    EXPECT_NEAR(out.n[2], 0.8249, 1e-9);
    // Row 1 holds the Y of the three colorants: 0.2225 + 0.7169 + 0.0606 = 1.
    EXPECT_NEAR(m.v[1].n[0] + m.v[1].n[1] + m.v[1].n[2], 1.0, 1e-9);

    // The Y of the white does not scale the result.
    const kroxyY d65half = {0.3127, 0.3290, 0.5};
    kroMAT3 m2;
    ASSERT_TRUE(_kroPrimariesToXYZMatrix(&m2, &d65half, &srgb));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(m2.v[i].n[j], m.v[i].n[j], 1e-12);

    // A D50 white needs no adaptation: columns are the scaled primaries.
    ASSERT_TRUE(_kroPrimariesToXYZMatrix(&m, kroD50_xyY(), &srgb));
    // Scaling a primary keeps X / Y equal to x / y, about 1.939 for red; an adaptation step would
    // mix X, Y and Z and change that ratio.
    EXPECT_NEAR(m.v[0].n[0] / m.v[1].n[0], 0.64 / 0.33, 1e-9);
}

TEST(PrimariesMatrix, DegeneratePrimariesOrWhiteFail)
{
    const kroxyY d65 = xyY(0.3127, 0.3290);
    const kroxyYPrimaries same = {xyY(0.3, 0.3), xyY(0.3, 0.3), xyY(0.3, 0.3)};
    const kroxyYPrimaries srgb = {xyY(0.64, 0.33), xyY(0.30, 0.60), xyY(0.15, 0.06)};
    const kroxyY flat = xyY(0.3, 0.0);
    kroMAT3 m;
    _kroMAT3identity(&m);
    // Three equal primaries give a matrix without an inverse, so no scale factors can be found
    // that add up to the white.
    EXPECT_FALSE(_kroPrimariesToXYZMatrix(&m, &d65, &same));
    // A white with y = 0 has no XYZ, since the conversion divides by y.
    EXPECT_FALSE(_kroPrimariesToXYZMatrix(&m, &flat, &srgb));
    EXPECT_TRUE(_kroMAT3isIdentity(&m));
}

} // namespace
