// Colour conversions, ICC encodings, colour differences and colour-space tables.

#include "kro_profile.h"
#include "signature.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// ------------------------------------------------------------------------
// Conversions
// ------------------------------------------------------------------------

TEST(LabConversion, WhiteBlackAndMidGrey)
{
    kroLab lab;
    // The NULL white stands for D50, so D50 measured against itself gives ratios of exactly 1 and
    // the results can be compared almost exactly.
    kroXYZ2Lab(NULL, &lab, kroD50_XYZ());
    EXPECT_DOUBLE_EQ(lab.L, 100.0);
    EXPECT_DOUBLE_EQ(lab.a, 0.0);
    EXPECT_DOUBLE_EQ(lab.b, 0.0);

    const kroXYZ black = {0, 0, 0};
    kroXYZ2Lab(NULL, &lab, &black);
    // Black takes the linear branch, where 116 x (16/116) - 16 may leave a rounding residue, hence
    // a tolerance and not an exact zero.
    EXPECT_NEAR(lab.L, 0, 1e-12);
    EXPECT_NEAR(lab.a, 0, 1e-12);
    EXPECT_NEAR(lab.b, 0, 1e-12);

    // 18 % grey: L* = 116 x 0.18^(1/3) - 16.
    const kroXYZ grey = {0.18 * 0.9642, 0.18, 0.18 * 0.8249};
    // Scaling the white by one factor keeps all three ratios at 0.18, so a and b must vanish: 116
    // x 0.5646 - 16 is about 49.496.
    kroXYZ2Lab(NULL, &lab, &grey);
    EXPECT_NEAR(lab.L, 49.4961, 1e-4);
    EXPECT_NEAR(lab.a, 0, 1e-9);
    EXPECT_NEAR(lab.b, 0, 1e-9);

    // A white other than D50: its own white is L* 100.
    const kroXYZ d65 = {0.95047, 1.0, 1.08883};
    kroXYZ2Lab(&d65, &lab, &d65);
    EXPECT_DOUBLE_EQ(lab.L, 100.0);
    EXPECT_NEAR(lab.a, 0, 1e-12);
}

TEST(LabConversion, LinearSegmentBelowTheThreshold)
{
    // Below (6/29)^3 the CIE formula is L* = 903.2963 Y (kappa = (29/3)^3).
    const kroXYZ dark = {0.001 * 0.9642, 0.001, 0.001 * 0.8249};
    kroLab lab;
    kroXYZ2Lab(NULL, &lab, &dark);
    // 24389/27 is kappa as an exact fraction, so the expected L is about 0.9033. The threshold is
    // about 0.008856, well above 0.001.
    EXPECT_NEAR(lab.L, 0.001 * 24389.0 / 27.0, 1e-9);

    // Blue-ish chroma: a* = 500 (f(X) - f(Y)) with a linear X.
    const kroXYZ c = {0.005 * 0.9642, 0.2, 0.3 * 0.8249};
    kroXYZ2Lab(NULL, &lab, &c);
    // X / Xn is 0.005, on the linear segment: (4.516 + 16) / 116 is about 0.1769. The other two
    // ratios, 0.2 and 0.3, take the cube root, so one colour uses both branches.
    const double fx = (24389.0 / 27.0 * 0.005 + 16) / 116, fy = std::cbrt(0.2), fz = std::cbrt(0.3);
    EXPECT_NEAR(lab.a, 500 * (fx - fy), 1e-9);
    EXPECT_NEAR(lab.b, 200 * (fy - fz), 1e-9);
}

TEST(LabConversion, RoundTripThroughXYZ)
{
    const kroXYZ whites[] = {{0.9642, 1.0, 0.8249}, {0.95047, 1.0, 1.08883}};
    for (const kroXYZ& w : whites)
        for (double L = 0; L <= 100; L += 12.5)
            for (double a = -120; a <= 120; a += 40)
                for (double b = -120; b <= 120; b += 40) {
                    // The grid goes beyond real colours. At L 0 and a -120, f(X) = 16/116 -
                    // 120/500 is about -0.102, which makes X negative. Clamping in either
                    // direction would break the round trip.
                    const kroLab in = {L, a, b};
                    kroXYZ xyz;
                    kroLab out;
                    kroLab2XYZ(&w, &xyz, &in);
                    kroXYZ2Lab(&w, &out, &xyz);
                    EXPECT_NEAR(out.L, L, 1e-9);
                    EXPECT_NEAR(out.a, a, 1e-9);
                    EXPECT_NEAR(out.b, b, 1e-9);
                }

    // NULL white is D50.
    const kroLab lab = {50, 20, -30};
    kroXYZ x1, x2;
    kroLab2XYZ(NULL, &x1, &lab);
    kroLab2XYZ(kroD50_XYZ(), &x2, &lab);
    // Exact equality is right here: both calls do the same arithmetic with the same white.
    EXPECT_EQ(x1.X, x2.X);
    EXPECT_EQ(x1.Y, x2.Y);
    EXPECT_EQ(x1.Z, x2.Z);
}

TEST(XyYConversion, ChromaticityOfD50AndRoundTrip)
{
    kroxyY xyY;
    kroXYZ2xyY(&xyY, kroD50_XYZ());
    // The divisor is the sum of the white's components: 0.9642 + 1.0 + 0.8249 = 2.7891.
    EXPECT_NEAR(xyY.x, 0.9642 / 2.7891, 1e-15);
    EXPECT_NEAR(xyY.y, 1.0 / 2.7891, 1e-15);
    EXPECT_EQ(xyY.Y, 1.0);

    const kroxyY in = {0.64, 0.33, 0.2126};
    kroXYZ xyz;
    kroxyY2XYZ(&xyz, &in);
    EXPECT_NEAR(xyz.X, 0.64 / 0.33 * 0.2126, 1e-15);
    // z is what remains of the chromaticity, 1 - 0.64 - 0.33 = 0.03, and Z = z / y x Y, about
    // 0.0193.
    EXPECT_NEAR(xyz.Z, 0.03 / 0.33 * 0.2126, 1e-15);
    kroXYZ2xyY(&xyY, &xyz);
    EXPECT_NEAR(xyY.x, 0.64, 1e-15);
    EXPECT_NEAR(xyY.y, 0.33, 1e-15);
    // Y is carried through both conversions without arithmetic, so it must come back bit for bit.
    EXPECT_EQ(xyY.Y, 0.2126);
}

TEST(LChConversion, HueQuadrantsAndNeutrals)
{
    struct Case {
        kroLab lab;
        double C, h;
    };
    // The 3-4-5 triangles give C = 5 in each quadrant, and the remaining rows lie on an axis or at
    // the neutral point. A negative angle has 360 added: for a 3, b -4 it is -53.13 + 360 =
    // 306.87. A neutral has no real hue and reports 0.
    const Case cases[] = {
        {{50, 0, 0}, 0, 0},
        {{50, 0, -10}, 10, 270},
        {{50, 3, 4}, 5, 53.13010235415598},
        {{50, -3, 4}, 5, 126.86989764584402},
        {{50, -3, -4}, 5, 233.13010235415598},
        {{50, 3, -4}, 5, 306.86989764584402},
        {{50, -7, 0}, 7, 180},
    };
    for (const Case& c : cases) {
        kroLCh lch;
        kroLab2LCh(&lch, &c.lab);
        EXPECT_EQ(lch.L, 50);
        EXPECT_NEAR(lch.C, c.C, 1e-12);
        EXPECT_NEAR(lch.h, c.h, 1e-9) << "a " << c.lab.a << " b " << c.lab.b;
        EXPECT_GE(lch.h, 0);
        EXPECT_LE(lch.h, 360);

        kroLab back;
        // The inverse must restore the signs of a and b, which C alone has lost.
        kroLCh2Lab(&back, &lch);
        EXPECT_NEAR(back.a, c.lab.a, 1e-12);
        EXPECT_NEAR(back.b, c.lab.b, 1e-12);
    }
}

// ------------------------------------------------------------------------
// Encodings
// ------------------------------------------------------------------------

TEST(LabEncoding, Version4AndVersion2Codes)
{
    // Both encodings are checked from one colour because their scales differ: version 4 puts L 100
    // at 0xFFFF and uses 257 codes per unit of a and b, version 2 puts it at 0xFF00 and uses 256.
    struct Case {
        kroLab lab;
        uint16_t v4[3], v2[3];
    };
    // For a = -10, version 4 gives (128 - 10) x 257 = 30326 and version 2 gives 118 x 256 = 30208.
    // L 50 is 32767.5 in version 4 and rounds up to 32768. In version 2, a = 127.9 still fits:
    // 255.9 x 256 rounds to 65510, or 0xFFE6.
    const Case cases[] = {
        {{100, 127, -128}, {0xFFFF, 0xFFFF, 0x0000}, {0xFF00, 0xFF00, 0x0000}},
        {{100, 0, 0}, {0xFFFF, 0x8080, 0x8080}, {0xFF00, 0x8000, 0x8000}},
        {{0, 0, 0}, {0x0000, 0x8080, 0x8080}, {0x0000, 0x8000, 0x8000}},
        {{50, -10, 20}, {32768, 30326, 38036}, {32640, 30208, 37888}},
        // Out of range values clamp; version 2 reaches further.
        {{150, 200, -300}, {0xFFFF, 0xFFFF, 0x0000}, {0xFFFF, 0xFFFF, 0x0000}},
        {{-5, 127.9, -129}, {0x0000, 0xFFFF, 0x0000}, {0x0000, 0xFFE6, 0x0000}},
        {{100.390625, 127.99609375, 0}, {0xFFFF, 0xFFFF, 0x8080}, {0xFFFF, 0xFFFF, 0x8000}},
    };
    for (const Case& c : cases) {
        uint16_t w[3];
        kroFloat2LabEncoded(w, &c.lab);
        for (int i = 0; i < 3; i++) EXPECT_EQ(w[i], c.v4[i]) << "v4, L " << c.lab.L << " channel " << i;
        kroFloat2LabEncodedV2(w, &c.lab);
        for (int i = 0; i < 3; i++) EXPECT_EQ(w[i], c.v2[i]) << "v2, L " << c.lab.L << " channel " << i;
    }

    // NaN encodes as the bottom of the range rather than an arbitrary code.
    const kroLab nan = {NAN, NAN, NAN};
    uint16_t w[3];
    // Converting a NaN to an integer is undefined in C, so the encoder has to deal with it before
    // the cast.
    kroFloat2LabEncoded(w, &nan);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
}

TEST(LabEncoding, DecodingInvertsEncoding)
{
    const uint16_t v4[3] = {0xFFFF, 0xFFFF, 0};
    kroLab lab;
    kroLabEncoded2Float(&lab, v4);
    EXPECT_NEAR(lab.L, 100, 1e-12);
    EXPECT_NEAR(lab.a, 127, 1e-12);
    EXPECT_NEAR(lab.b, -128, 1e-12);

    const uint16_t v2[3] = {0xFF00, 0x8000, 0x8000};
    kroLabEncoded2FloatV2(&lab, v2);
    EXPECT_NEAR(lab.L, 100, 1e-12);
    // Exact, because 0x8000 / 256 - 128 involves no rounding. L is compared with a tolerance, as
    // its scale of 652.8 is not a binary fraction.
    EXPECT_EQ(lab.a, 0);
    EXPECT_EQ(lab.b, 0);

    // Every code survives decode and encode in both versions.
    for (uint32_t c = 0; c <= 0xFFFF; c += 7) {
        // The step of 7 samples the code range. The middle channel runs downwards from 0xFFFF,
        // which brings in the top code that c itself does not reach: it stops at 65534.
        const uint16_t in[3] = {(uint16_t)c, (uint16_t)(0xFFFF - c), (uint16_t)c};
        uint16_t out[3];
        kroLabEncoded2Float(&lab, in);
        kroFloat2LabEncoded(out, &lab);
        // ASSERT stops at the first mismatch, where EXPECT could print thousands of lines.
        for (int i = 0; i < 3; i++) ASSERT_EQ(out[i], in[i]) << "v4 code " << in[i];
        // The same codes are now read as version 2. Those above 0xFF00 decode to L over 100 and
        // must still survive, so the decoder may not clamp at 100.
        kroLabEncoded2FloatV2(&lab, in);
        kroFloat2LabEncodedV2(out, &lab);
        for (int i = 0; i < 3; i++) ASSERT_EQ(out[i], in[i]) << "v2 code " << in[i];
    }
}

TEST(XYZEncoding, FixedPointOneFifteen)
{
    struct Case {
        kroXYZ xyz;
        uint16_t w[3];
    };
    // 1.0 is 0x8000, so X 0.9642 becomes 0.9642 x 32768 = 31594.9, rounded to 31595. The largest
    // code is 65535 / 32768 = 1.999969. A Y of zero or less blanks X and Z as well, even when they
    // are positive.
    const Case cases[] = {
        {{1, 1, 1}, {0x8000, 0x8000, 0x8000}},
        {{0.9642, 1.0, 0.8249}, {31595, 0x8000, 27030}},
        {{0.5, 0, 0.7}, {0, 0, 0}},   // no luminance: black
        {{0.5, -1, 0.7}, {0, 0, 0}},  // negative luminance: black
        {{2.5, 1, -0.2}, {0xFFFF, 0x8000, 0}}, // clamped to 0..1.999969
        {{1.999969482421875, 0.5, 0}, {0xFFFF, 0x4000, 0}},
    };
    for (const Case& c : cases) {
        uint16_t w[3];
        kroFloat2XYZEncoded(w, &c.xyz);
        for (int i = 0; i < 3; i++) EXPECT_EQ(w[i], c.w[i]) << "X " << c.xyz.X << " channel " << i;
    }

    const uint16_t w[3] = {0x8000, 0xFFFF, 0x0001};
    kroXYZ xyz;
    kroXYZEncoded2Float(&xyz, w);
    // Dividing by 32768, a power of two, is exact in binary, so these three need no tolerance.
    EXPECT_EQ(xyz.X, 1.0);
    EXPECT_EQ(xyz.Y, 1.999969482421875);
    EXPECT_EQ(xyz.Z, 1.0 / 32768);
}

// ------------------------------------------------------------------------
// Colour differences
// ------------------------------------------------------------------------

struct DeltaCase {
    kroLab a, b;
    // Given to four decimals, which is why the comparison allows 1e-4.
    double expected;
};

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data, and mathematical observations", Table 1.
const DeltaCase kSharma2005[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(ColourDifference, Ciede2000MatchesPublishedPairsInBothOrders)
{
    // Counts from 1 so that a failure message gives the row's place in the table.
    int pair = 1;
    for (const DeltaCase& c : kSharma2005) {
        EXPECT_NEAR(kroCIE2000DeltaE(&c.a, &c.b, 1, 1, 1), c.expected, 1e-4) << "pair " << pair;
        // The formula is symmetric, and swapping the colours tests the choice of mean hue. Rows 10
        // and 11 show how delicate that is: moving b from 0.0010 to 0.0011 changes the result from
        // 7.1792 to 7.2195.
        EXPECT_NEAR(kroCIE2000DeltaE(&c.b, &c.a, 1, 1, 1), c.expected, 1e-4) << "pair " << pair << " reversed";
        pair++;
    }
}

TEST(ColourDifference, Ciede2000ParametricWeightsScaleTheirTerms)
{
    // A pure lightness difference about L 50 (SL = 1): Kl divides it.
    const kroLab a = {48, 0, 0}, b = {52, 0, 0};
    EXPECT_NEAR(kroCIE2000DeltaE(&a, &b, 1, 1, 1), 4, 1e-12);
    EXPECT_NEAR(kroCIE2000DeltaE(&a, &b, 2, 1, 1), 2, 1e-12);
    EXPECT_NEAR(kroCIE2000DeltaE(&a, &a, 1, 1, 1), 0, 1e-12);
}

TEST(ColourDifference, Cie76IsEuclidean)
{
    // The differences are 3, 4 and 0, so the distance is exactly 5.
    const kroLab a = {50, 10, -20}, b = {53, 14, -20};
    EXPECT_DOUBLE_EQ(kroDeltaE(&a, &b), 5.0);
    EXPECT_DOUBLE_EQ(kroDeltaE(&b, &a), 5.0);
    EXPECT_EQ(kroDeltaE(&a, &a), 0.0);
}

TEST(ColourDifference, Cie94SeparatesLightnessChromaAndHue)
{
    // Lightness is not weighted.
    const kroLab l1 = {40, 30, 40}, l2 = {47, 30, 40};
    EXPECT_NEAR(kroCIE94DeltaE(&l1, &l2), 7, 1e-12);

    // A chroma step at one hue: dC / (1 + 0.048 sqrt(C1 C2)).
    const kroLab c1 = {50, 30, 40}, c2 = {50, 60, 80}; // C 50 and 100
    // The weight uses the geometric mean of the two chromas, sqrt(50 x 100) = 70.7, so the result
    // is about 50 / 4.394 = 11.38.
    EXPECT_NEAR(kroCIE94DeltaE(&c1, &c2), 50 / (1 + 0.048 * std::sqrt(5000.0)), 1e-9);

    // A hue rotation at constant chroma: the chord / (1 + 0.014 C).
    const kroLab h1 = {50, 50, 0}, h2 = {50, 0, 50};
    // Both chromas are 50 and the hues are 90 degrees apart. The chord is 70.7 and the divisor
    // 1.7, which gives about 41.6.
    EXPECT_NEAR(kroCIE94DeltaE(&h1, &h2), 50 * std::sqrt(2.0) / (1 + 0.014 * 50), 1e-9);
}

TEST(ColourDifference, CmcWeightsAndDarkColours)
{
    const kroLab black = {0, 0, 0};
    const kroLab black2 = {0, 5, 5};
    // Two colours at L 0 count as equal even though a and b differ by 5 each.
    EXPECT_EQ(kroCMCdeltaE(&black, &black2, 2, 1), 0.0);

    // Neutral pair below L 16: SL = 0.511, no chroma or hue term.
    const kroLab d1 = {10, 0, 0}, d2 = {12, 0, 0};
    // The third argument divides the lightness term: 2 / 0.511 is about 3.91, and passing 2 halves
    // it in the next line.
    EXPECT_NEAR(kroCMCdeltaE(&d1, &d2, 1, 1), 2 / 0.511, 1e-9);
    EXPECT_NEAR(kroCMCdeltaE(&d1, &d2, 2, 1), 1 / 0.511, 1e-9);

    // Above L 16: SL = 0.040975 L / (1 + 0.01765 L) of the first colour.
    const kroLab g1 = {50, 0, 0}, g2 = {52, 0, 0};
    // The weight is taken from the first colour, L 50, where it is about 1.088. Swapping the
    // arguments would therefore change the result, unlike in the CIE formulas above.
    EXPECT_NEAR(kroCMCdeltaE(&g1, &g2, 1, 1), 2 / (0.040975 * 50 / (1 + 0.01765 * 50)), 1e-9);

    // A pure chroma step at hue 0: SC = 0.0638 C1 / (1 + 0.0131 C1) + 0.638.
    const kroLab c1 = {50, 20, 0}, c2 = {50, 22, 0};
    // About 1.011 + 0.638 = 1.649. The fourth argument scales this chroma weight, so passing 2
    // halves the difference below.
    const double sc = 0.0638 * 20 / (1 + 0.0131 * 20) + 0.638;
    EXPECT_NEAR(kroCMCdeltaE(&c1, &c2, 1, 1), 2 / sc, 1e-9);
    EXPECT_NEAR(kroCMCdeltaE(&c1, &c2, 1, 2), 1 / sc, 1e-9);
}

TEST(ColourDifference, BfdOfNeutralsIsTheBfdLightnessDifference)
{
    // CIE Y from L*, then L_BFD = 54.6 log10(Y + 1.5) - 9.6.
    auto lbfd = [](double L) {
        // The inverse of L*, with its cube and linear parts meeting at L 8. The result is on a 0
        // to 100 scale: L 50 gives a Y of about 18.42.
        const double Y = L > 8 ? 100 * std::pow((L + 16) / 116, 3) : 100 * L / 903.3;
        return 54.6 * std::log10(Y + 1.5) - 9.6;
    };
    const kroLab a = {50, 0, 0}, b = {60, 0, 0};
    // With no chroma or hue difference the lightness term is left alone, about 9.41 here. The
    // reversed call must give the same positive number.
    EXPECT_NEAR(kroBFDdeltaE(&a, &b), lbfd(60) - lbfd(50), 1e-9);
    EXPECT_NEAR(kroBFDdeltaE(&b, &a), lbfd(60) - lbfd(50), 1e-9);
    // Both lie under L 8, so this pair covers the linear part of the conversion to Y.
    const kroLab d1 = {3, 0, 0}, d2 = {5, 0, 0};
    EXPECT_NEAR(kroBFDdeltaE(&d1, &d2), lbfd(5) - lbfd(3), 1e-9);

    // A chromatic pair: positive, symmetric in size, zero for equal colours.
    const kroLab c1 = {50, 20, 10}, c2 = {52, 24, 6};
    const double e = kroBFDdeltaE(&c1, &c2);
    EXPECT_GT(e, 0);
    // NaN or infinity would point to a division by zero or a bad root in the chroma and hue terms.
    EXPECT_TRUE(std::isfinite(e));
    EXPECT_NEAR(kroBFDdeltaE(&c1, &c1), 0, 1e-12);
}

// ------------------------------------------------------------------------
// Colour-space tables
// ------------------------------------------------------------------------

TEST(ColorSpaceTable, PixelTypeCodesAndSignatures)
{
    struct Case {
        int code;
        const char* sig;
        int back; // the code the signature maps back to
    };
    // The mapping does not simply reverse: codes 1 and 3 both give GRAY, which comes back as 3,
    // and 10 and 30 both give Lab, which comes back as 10. Hence the separate column for the
    // return code.
    const Case cases[] = {
        {1, "GRAY", 3},  {3, "GRAY", 3},  {2, "RGB ", 4},  {4, "RGB ", 4},  {5, "CMY ", 5},  {6, "CMYK", 6},
        {7, "YCbr", 7},  {8, "Luv ", 8},  {9, "XYZ ", 9},  {10, "Lab ", 10}, {30, "Lab ", 10}, {11, "LuvK", 11},
        {12, "HSV ", 12}, {13, "HLS ", 13}, {14, "Yxy ", 14}, {15, "MCH1", 15}, {23, "MCH9", 23}, {24, "MCHA", 24},
        {29, "MCHF", 29},
    };
    for (const Case& c : cases) {
        const kroColorSpaceSignature sig = Sig(c.sig);
        EXPECT_EQ(_kroICCcolorSpace(c.code), sig) << "code " << c.code;
        EXPECT_EQ(_kroVKROcolorSpace(sig), c.back) << c.sig;
    }
    // Values on either side of the table, including the unused 0 and a negative, give a zero
    // signature.
    for (int code : {0, 31, -1, 100}) EXPECT_EQ(_kroICCcolorSpace(code), 0u) << "code " << code;

    // 'nCLR' maps like 'MCHn'.
    EXPECT_EQ(_kroVKROcolorSpace(Sig("1CLR")), 15);
    EXPECT_EQ(_kroVKROcolorSpace(Sig("9CLR")), 23);
    // The channel count is a hexadecimal digit and the code is that count + 14: A is 10 and gives
    // 24, F is 15 and gives 29.
    EXPECT_EQ(_kroVKROcolorSpace(Sig("ACLR")), 24);
    EXPECT_EQ(_kroVKROcolorSpace(Sig("FCLR")), 29);
    EXPECT_EQ(_kroVKROcolorSpace(Sig("abcd")), 0);
    // 0 and G lie just outside the digits 1 to F, so both are unknown and give 0.
    EXPECT_EQ(_kroVKROcolorSpace(Sig("0CLR")), 0);
    EXPECT_EQ(_kroVKROcolorSpace(Sig("MCHG")), 0);
}

TEST(ColorSpaceTable, ChannelCounts)
{
    struct Case {
        const char* sig;
        int n;
    };
    const Case cases[] = {
        {"GRAY", 1}, {"MCH1", 1}, {"1CLR", 1}, {"MCH2", 2}, {"2CLR", 2}, {"XYZ ", 3}, {"Lab ", 3},
        {"Luv ", 3}, {"YCbr", 3}, {"Yxy ", 3}, {"RGB ", 3}, {"HSV ", 3}, {"HLS ", 3}, {"CMY ", 3},
        {"MCH3", 3}, {"3CLR", 3}, {"CMYK", 4}, {"LuvK", 4}, {"MCH4", 4}, {"4CLR", 4}, {"MCH9", 9},
        {"9CLR", 9}, {"MCHA", 10}, {"ACLR", 10}, {"MCHF", 15}, {"FCLR", 15},
    };
    for (const Case& c : cases) {
        const kroColorSpaceSignature sig = Sig(c.sig);
        EXPECT_EQ(kroChannelsOfColorSpace(sig), c.n) << c.sig;
        // The two functions agree on known spaces and differ in return type, hence the cast.
        EXPECT_EQ(kroChannelsOf(sig), (uint32_t)c.n) << c.sig;
    }
    // For an unknown signature one function reports -1 and the other falls back to 3. Callers that
    // must detect an unknown space need the first.
    EXPECT_EQ(kroChannelsOfColorSpace(Sig("abcd")), -1);
    EXPECT_EQ(kroChannelsOf(Sig("abcd")), 3u);
    EXPECT_EQ(kroChannelsOfColorSpace(0), -1);
}

TEST(ColorSpaceTable, WhiteAndBlackEndPoints)
{
    struct Case {
        const char* sig;
        uint32_t n;
        // Sized for four channels. Shorter rows are filled up with zeros, which are not compared
        // because the loop stops at n.
        uint16_t white[4], black[4];
    };
    // Ink spaces run the other way: no ink is white and full ink is black. Lab white and black
    // share 0x8080, the neutral code of the version 4 encoding.
    const Case cases[] = {
        {"GRAY", 1, {0xFFFF}, {0}},
        {"RGB ", 3, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}},
        {"Lab ", 3, {0xFFFF, 0x8080, 0x8080}, {0, 0x8080, 0x8080}},
        {"CMYK", 4, {0, 0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"CMY ", 3, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}},
    };
    for (const Case& c : cases) {
        const kroColorSpaceSignature sig = Sig(c.sig);
        const uint16_t* w = nullptr;
        const uint16_t* b = nullptr;
        uint32_t n = 0;
        // ASSERT and not EXPECT, because the loop below reads through both pointers.
        ASSERT_TRUE(_kroWhiteBlackEndPoints(sig, &w, &b, &n)) << c.sig;
        ASSERT_EQ(n, c.n) << c.sig;
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(w[i], c.white[i]) << c.sig << " white " << i;
            EXPECT_EQ(b[i], c.black[i]) << c.sig << " black " << i;
        }
        // Any output may be left out.
        EXPECT_TRUE(_kroWhiteBlackEndPoints(sig, NULL, NULL, NULL));
        EXPECT_TRUE(_kroWhiteBlackEndPoints(sig, NULL, &b, NULL));
    }
    const uint16_t* w = nullptr;
    // 99 and the null pointer are markers: a refused space must leave the outputs as the caller
    // set them.
    uint32_t n = 99;
    EXPECT_FALSE(_kroWhiteBlackEndPoints(Sig("XYZ "), &w, NULL, &n));
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(n, 99u);
    EXPECT_FALSE(_kroWhiteBlackEndPoints(Sig("MCH5"), NULL, NULL, NULL));
}

TEST(ColorSpaceTable, ReasonableGridPoints)
{
    struct Case {
        const char* sig;
        uint32_t flags, expected;
    };
    // A size in bits 16 to 23 overrides the presets: 0x00110000 holds 0x11, which is 17. Otherwise
    // the size falls as channels rise, because the nodes multiply: 33 to the power 3 is 35937,
    // while 7 to the power 5 is already 16807. The unknown "abcd" is treated as three channels and
    // gets 33.
    const Case cases[] = {
        {"RGB ", 0x00110000, 17},
        {"CMYK", kroFlagGridPoints(9), 9},
        {"RGB ", kroFlagGridPoints(255) | kroFlagHighResPrecalc, 255},
        {"MCH5", 0, 7},   {"CMYK", 0, 17},  {"RGB ", 0, 33},  {"GRAY", 0, 33},  {"abcd", 0, 33},
        {"MCH5", 0x400, 7}, {"CMYK", 0x400, 23}, {"RGB ", 0x400, 49}, {"GRAY", 0x400, 49},
        {"MCH5", 0x800, 6}, {"CMYK", 0x800, 17}, {"RGB ", 0x800, 17}, {"GRAY", 0x800, 33},
        {"CMYK", 0xC00, 23}, // high resolution wins
        {"RGB ", 0x01000000, 33}, // bits above 23 are not a grid size
    };
    for (const Case& c : cases) {
        const kroColorSpaceSignature sig = Sig(c.sig);
        EXPECT_EQ(_kroReasonableGridpointsByColorspace(sig, c.flags), c.expected)
            << c.sig << " flags 0x" << std::hex << c.flags;
    }
}

} // namespace
