// CIE CAM16 model: published hue, exact round trips, viewing-condition edge cases
// and the refusal of conditions and inputs for which the model has no meaning.

#include "krocam16.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr kroCAM16Conditions kIccStandard = {96.42, 100, 82.49, 20, 31.83, 2, 1};

// The worked example of the published CAM16 model: D65 white, La = 318.31, average surround.
constexpr kroCAM16Conditions kPublishedExample = {95.05, 100, 108.88, 20, 318.31, 2, 0};

struct ModelDeleter {
    void operator()(kroCAM16Model* m) const { kroCIECAM16Done(m); }
};
using ModelPtr = std::unique_ptr<kroCAM16Model, ModelDeleter>;

ModelPtr MakeModel(const kroCAM16Conditions& vc)
{
    return ModelPtr(kroCIECAM16Init(NULL, &vc));
}

double MaxAbsDiff(const kroXYZ& a, const kroXYZ& b)
{
    return std::fmax(std::fabs(a.X - b.X), std::fmax(std::fabs(a.Y - b.Y), std::fabs(a.Z - b.Z)));
}

// Correlates with every field the flags do not select set to NaN, so that reading one
// of them would spoil the result.
kroCAM16Correlates OnlySelected(const kroCAM16Correlates& c, uint32_t flags)
{
    kroCAM16Correlates r = {kNaN, kNaN, kNaN, kNaN, kNaN, c.h};
    if (flags & KRO_CAM16_Q)
        r.Q = c.Q;
    else
        r.J = c.J;
    if (flags & KRO_CAM16_S)
        r.s = c.s;
    else if (flags & KRO_CAM16_M)
        r.M = c.M;
    else
        r.C = c.C;
    return r;
}

const uint32_t kAllFlagCombinations[] = {0,
                                         KRO_CAM16_Q,
                                         KRO_CAM16_M,
                                         KRO_CAM16_S,
                                         KRO_CAM16_Q | KRO_CAM16_M,
                                         KRO_CAM16_Q | KRO_CAM16_S,
                                         KRO_CAM16_M | KRO_CAM16_S,
                                         KRO_CAM16_Q | KRO_CAM16_M | KRO_CAM16_S};

} // namespace

TEST(CAM16Forward, HueMatchesThePublishedWorkedExample)
{
    ModelPtr m = MakeModel(kPublishedExample);
    ASSERT_NE(m, nullptr);
    const kroXYZ xyz = {19.01, 20.00, 21.78};
    kroCAM16Correlates c;
    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &xyz, &c));
    EXPECT_NEAR(c.h, 217.06795977, 1e-6);
}

TEST(CAM16Init, AdaptationAndLuminanceFactorsMatchThePublishedExample)
{
    // FL, n, Nbb and D do not depend on the z factor or the compression offset.
    ModelPtr m = MakeModel(kPublishedExample);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->FL, 1.16754446, 1e-8);
    EXPECT_NEAR(m->n, 0.2, 1e-15);
    EXPECT_NEAR(m->Nbb, 1.0003040045593807, 1e-12);
    EXPECT_NEAR(m->Ncb, m->Nbb, 0);
    EXPECT_NEAR(m->D, 0.99446869, 1e-7);
    EXPECT_NEAR(m->z, 1.48 + 0.29 * std::sqrt(0.2), 1e-15);
}

TEST(CAM16RoundTrip, IccStandardPrimariesAndGreyComeBackForThePresetFlags)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ colours[] = {{41.24, 21.26, 1.93}, {18.05, 7.22, 95.05}, {20, 20, 20}};
    const uint32_t flags[] = {0, KRO_CAM16_Q | KRO_CAM16_S, KRO_CAM16_M};
    for (const kroXYZ& in : colours) {
        kroCAM16Correlates c;
        ASSERT_TRUE(kroCIECAM16Forward(m.get(), &in, &c));
        for (uint32_t f : flags) {
            kroXYZ out;
            ASSERT_TRUE(kroCIECAM16Reverse(m.get(), f, &c, &out));
            EXPECT_LT(MaxAbsDiff(in, out), 1e-9) << "XYZ " << in.X << " " << in.Y << " " << in.Z << " flags " << f;
        }
    }
}

TEST(CAM16RoundTrip, GridFromNearBlackToBeyondSrgbComesBackUnderEveryFlagCombination)
{
    // Rec. 2020 primaries (D65): their gamut reaches well outside sRGB's.
    const double rec2020[3][3] = {{0.636958, 0.144617, 0.168881},
                                  {0.262700, 0.677998, 0.059302},
                                  {0.000000, 0.028073, 1.060985}};
    const double levels[] = {0, 0.002, 0.01, 0.05, 0.2, 0.5, 1.0, 1.2};
    const kroCAM16Conditions conditions[] = {
        kIccStandard,
        {95.047, 100, 108.883, 20, 22, 2, 1}, // monitor, D65
        {96.42, 100, 82.49, 20, 10, 0, 0},    // projector in the dark, partial adaptation
        {96.42, 100, 82.49, 20, 4, 1, 1},     // darkened room, dim surround
        {96.42, 100, 82.49, 20, 2000, 2, 1},  // bright outdoors
        {109.85, 100, 35.58, 10, 50, 1.5, 0}, // illuminant A white, surround between dim and average
    };

    for (const kroCAM16Conditions& vc : conditions) {
        ModelPtr m = MakeModel(vc);
        ASSERT_NE(m, nullptr);
        int checked = 0;
        for (double r : levels)
            for (double g : levels)
                for (double b : levels) {
                    const double rgb[3] = {r, g, b};
                    double v[3];
                    for (int i = 0; i < 3; i++)
                        v[i] = 100 * (rec2020[i][0] * rgb[0] + rec2020[i][1] * rgb[1] + rec2020[i][2] * rgb[2]);
                    const kroXYZ in = {v[0], v[1], v[2]};
                    kroCAM16Correlates c;
                    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &in, &c));
                    ASSERT_GE(c.h, 0);
                    ASSERT_LT(c.h, 360);
                    for (uint32_t f : kAllFlagCombinations) {
                        const kroCAM16Correlates sel = OnlySelected(c, f);
                        kroXYZ out;
                        ASSERT_TRUE(kroCIECAM16Reverse(m.get(), f, &sel, &out));
                        EXPECT_LT(MaxAbsDiff(in, out), 1e-9)
                            << "La " << vc.La << " RGB " << r << " " << g << " " << b << " flags " << f;
                        checked++;
                    }
                }
        EXPECT_EQ(checked, 8 * 8 * 8 * 8);
    }
}

TEST(CAM16Forward, WhiteHasFullLightnessAndNoChromaWhenDiscounted)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ white = {96.42, 100, 82.49};
    kroCAM16Correlates c;
    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &white, &c));
    EXPECT_NEAR(c.J, 100, 1e-12);
    EXPECT_NEAR(c.C, 0, 1e-6);
    EXPECT_NEAR(c.M, 0, 1e-6);

    kroCAM16Conditions partial = kIccStandard;
    partial.discount = 0;
    ModelPtr p = MakeModel(partial);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(kroCIECAM16Forward(p.get(), &white, &c));
    EXPECT_NEAR(c.J, 100, 1e-12) << "the white defines J = 100 at any degree of adaptation";
}

TEST(CAM16Forward, BlackHasNoLightnessChromaOrSaturation)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ black = {0, 0, 0};
    kroCAM16Correlates c;
    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &black, &c));
    EXPECT_EQ(c.J, 0);
    EXPECT_EQ(c.Q, 0);
    EXPECT_EQ(c.C, 0);
    EXPECT_EQ(c.M, 0);
    EXPECT_EQ(c.s, 0);
}

TEST(CAM16Reverse, ZeroLightnessGivesBlackAndSucceeds)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    struct Case {
        uint32_t flags;
        double J, Q;
    };
    const Case cases[] = {{0, 0, 50}, {0, -3, 50}, {KRO_CAM16_Q, 50, 0}, {KRO_CAM16_Q | KRO_CAM16_S, 50, -1}};
    for (const Case& k : cases) {
        const kroCAM16Correlates c = {k.J, k.Q, 30, 30, 30, 120};
        kroXYZ out = {1, 2, 3};
        ASSERT_TRUE(kroCIECAM16Reverse(m.get(), k.flags, &c, &out)) << "flags " << k.flags;
        EXPECT_EQ(out.X, 0);
        EXPECT_EQ(out.Y, 0);
        EXPECT_EQ(out.Z, 0);
    }
}

TEST(CAM16Reverse, HueAnglesAreTakenModulo360)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroCAM16Correlates at10 = {50, 0, 40, 0, 0, 10};
    kroCAM16Correlates at370 = at10;
    at370.h = 370;
    kroXYZ a, b;
    ASSERT_TRUE(kroCIECAM16Reverse(m.get(), 0, &at10, &a));
    ASSERT_TRUE(kroCIECAM16Reverse(m.get(), 0, &at370, &b));
    EXPECT_LT(MaxAbsDiff(a, b), 1e-9);
}

TEST(CAM16Reverse, SaturatedResponsesDecompressToTheLimitInsteadOfDividingByZero)
{
    // A lightness this high pushes every compressed response past 400. With no chroma and
    // full adaptation, each cone channel becomes 1e10 scaled back by the white's factor, so
    // the result is the white times 1e8.
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroCAM16Correlates c = {1e6, 0, 0, 0, 0, 0};
    kroXYZ out;
    ASSERT_TRUE(kroCIECAM16Reverse(m.get(), 0, &c, &out));
    EXPECT_NEAR(out.X / 1e8, 96.42, 1e-6);
    EXPECT_NEAR(out.Y / 1e8, 100, 1e-6);
    EXPECT_NEAR(out.Z / 1e8, 82.49, 1e-6);
}

TEST(CAM16Init, SurroundInterpolatesAndIsClampedToDarkAndAverage)
{
    struct Case {
        double surround, c, F;
    };
    const Case cases[] = {{0, 0.525, 0.8},    {0.5, 0.5575, 0.85}, {1, 0.59, 0.9}, {1.5, 0.64, 0.95},
                          {2, 0.69, 1.0},     {-1, 0.525, 0.8},    {7, 0.69, 1.0}};
    for (const Case& k : cases) {
        kroCAM16Conditions vc = kIccStandard;
        vc.surround = k.surround;
        ModelPtr m = MakeModel(vc);
        ASSERT_NE(m, nullptr) << "surround " << k.surround;
        EXPECT_NEAR(m->c, k.c, 1e-12) << "surround " << k.surround;
        EXPECT_NEAR(m->F, k.F, 1e-12) << "surround " << k.surround;
        EXPECT_EQ(m->Nc, m->F);
        EXPECT_GE(m->surround, 0);
        EXPECT_LE(m->surround, 2);
    }
}

TEST(CAM16Init, DegreeOfAdaptationFollowsAdaptingLuminanceUnlessDiscounted)
{
    kroCAM16Conditions vc = {96.42, 100, 82.49, 20, 4, 1, 0};
    ModelPtr m = MakeModel(vc);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->D, 0.9 * (1 - std::exp(-0.5) / 3.6), 1e-12);
    EXPECT_NEAR(m->D, 0.748, 5e-4);

    vc.discount = 1;
    ModelPtr d = MakeModel(vc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->D, 1.0);
}

TEST(CAM16Init, RefusesConditionsThatMakeTheModelMeaningless)
{
    struct Case {
        const char* what;
        kroCAM16Conditions vc;
    };
    const Case cases[] = {
        {"La zero", {96.42, 100, 82.49, 20, 0, 2, 1}},
        {"La negative", {96.42, 100, 82.49, 20, -10, 2, 1}},
        {"La so low the white has no achromatic response", {96.42, 100, 82.49, 20, 1e-9, 2, 1}},
        {"La NaN", {96.42, 100, 82.49, 20, kNaN, 2, 1}},
        {"La infinite", {96.42, 100, 82.49, 20, kInf, 2, 1}},
        {"Yb zero", {96.42, 100, 82.49, 0, 31.83, 2, 1}},
        {"Yb negative", {96.42, 100, 82.49, -20, 31.83, 2, 1}},
        {"Yb NaN", {96.42, 100, 82.49, kNaN, 31.83, 2, 1}},
        {"white Y zero", {96.42, 0, 82.49, 20, 31.83, 2, 1}},
        {"white Y negative", {96.42, -100, 82.49, 20, 31.83, 2, 1}},
        {"white X infinite", {kInf, 100, 82.49, 20, 31.83, 2, 1}},
        {"white Z NaN", {96.42, 100, kNaN, 20, 31.83, 2, 1}},
        {"white with a negative S cone response", {96.42, 100, -50, 20, 31.83, 2, 1}},
        {"white with a negative L cone response", {-200, 100, 82.49, 20, 31.83, 2, 1}},
        {"surround NaN", {96.42, 100, 82.49, 20, 31.83, kNaN, 1}},
        {"surround infinite", {96.42, 100, 82.49, 20, 31.83, kInf, 1}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(kroCIECAM16Init(NULL, &k.vc), nullptr) << k.what;
}

TEST(CAM16Forward, NonFiniteInputFails)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ inputs[] = {{kNaN, 20, 20}, {20, kInf, 20}, {20, 20, -kInf}};
    for (const kroXYZ& in : inputs) {
        kroCAM16Correlates c;
        EXPECT_FALSE(kroCIECAM16Forward(m.get(), &in, &c)) << in.X << " " << in.Y << " " << in.Z;
    }
}

TEST(CAM16Reverse, NonFiniteInputFails)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    struct Case {
        uint32_t flags;
        kroCAM16Correlates c;
    };
    const Case cases[] = {
        {0, {kNaN, 0, 20, 0, 0, 90}},           {0, {50, 0, 20, 0, 0, kNaN}},
        {0, {50, 0, 20, 0, 0, kInf}},           {0, {kInf, 0, 20, 0, 0, 90}},
        {0, {50, 0, kNaN, 0, 0, 90}},           {KRO_CAM16_Q, {50, kNaN, 20, 0, 0, 90}},
        {KRO_CAM16_M, {50, 0, 20, kInf, 0, 90}}, {KRO_CAM16_S, {50, 0, 20, 0, kNaN, 90}},
    };
    for (const Case& k : cases) {
        kroXYZ out;
        EXPECT_FALSE(kroCIECAM16Reverse(m.get(), k.flags, &k.c, &out))
            << "J " << k.c.J << " Q " << k.c.Q << " C " << k.c.C << " M " << k.c.M << " s " << k.c.s << " h "
            << k.c.h;
    }
}

TEST(CAM16Init, ModelLivesInItsContextsMemoryAndAllocationFailureGivesNull)
{
    FailingAllocator mem;
    kroContext ctx = mem.ctx();
    ASSERT_NE(ctx, nullptr);

    const long before = FailingAllocator::Live();
    kroCAM16Model* m = kroCIECAM16Init(ctx, &kIccStandard);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ContextID, ctx);
    EXPECT_EQ(FailingAllocator::Live(), before + 1);
    kroCIECAM16Done(m);
    EXPECT_EQ(FailingAllocator::Live(), before);

    mem.FailAfter(0);
    EXPECT_EQ(kroCIECAM16Init(ctx, &kIccStandard), nullptr);
    mem.Succeed();

    kroCIECAM16Done(NULL);
}
