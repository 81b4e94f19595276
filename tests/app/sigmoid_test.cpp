// The program's sigmoidal tone-curve types 109 to 115: the plug-in record, the formulas
// against closed forms written independently with tanh/atanh, the exact inverse pairs,
// the negative forms that are deliberately not inverses, and the curves the engine
// builds from them in the global and in a user context.

#include "krosigmoid.h"

#include "kro_holders.h"

#include <gtest/gtest.h>

#include "error_capture.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each formula is checked at two levels. The first tests call the record's evaluator directly
// through Eval and compare it in double precision with the tanh and atanh references or with
// hand-worked values. The later tests build curves through the engine with Build and compare those
// with the same references or with Eval, at a looser tolerance because curves are evaluated in
// float. The engine tests depend on registration order: a type must fail before the plug-in is
// registered, and built-in curves must be made before it takes over type 109. They read failures
// from the log that their fixture captures.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Absolute tolerance for results computed wholly in double. Engine checks use 1e-6 instead, since
// kroEvalToneCurveFloat takes and returns float.
constexpr double kTight = 1e-12;

// S_k written independently: L(t) - 1/2 = tanh(t/2) / 2, so the normalised logistic
// curve is 1/2 + tanh(k (x - 1/2)) / (2 tanh(k/2)). Even in k.
double RefS(double k, double x)
{
    // k must not be 0, where this becomes 0/0. At x = 1 the two tanh terms cancel, giving 0.5 +
    // 0.5 = 1 for any other k.
    return 0.5 + 0.5 * std::tanh(k * (x - 0.5)) / std::tanh(k / 2);
}

// Its inverse, solved for x: 1/2 + atanh((2y - 1) tanh(k/2)) / k. Also even in k.
double RefSInv(double k, double y)
{
    // For y in 0..1 the atanh argument stays within plus or minus tanh(k/2), so it is finite. At y
    // = 1 atanh returns k/2, and 0.5 + (k/2)/k = 1. Here too k must not be 0.
    return 0.5 + std::atanh((2 * y - 1) * std::tanh(k / 2)) / k;
}

// Needs no registration, because it calls the function pointer in the record. A negative type
// selects the inverse form.
double Eval(int32_t type, double p0, double p1, double x)
{
    // Entries after the first two are zero-filled, so the evaluator gets a full-length parameter
    // array.
    const double params[KRO_MAX_CURVE_PARAMS] = {p0, p1};
    return kroSigmoidals()->Evaluator(type, params, x);
}

// Returns n evenly spaced points with both ends included: 21 points give steps of 0.05 and a last
// point of exactly 1. n must be at least 2, or the division is 0/0.
std::vector<double> UnitGrid(int n = 21)
{
    std::vector<double> g;
    for (int i = 0; i < n; i++) g.push_back((double)i / (n - 1));
    return g;
}

// Both signs and both gentle and steep curves. Zero is left out because RefS and RefSInv divide by
// terms that vanish there; it has its own test.
const double kSteepness[] = {-9, -3, -0.5, 0.25, 1, 2.5, 9};

using CurvePtr = kroToneCurveHolder;

// A null ctx means the global context. A refused type shows up as a holder equal to nullptr, so
// callers test for that before using get().
CurvePtr Build(kroContext ctx, int32_t type, double p0, double p1)
{
    const double params[KRO_MAX_CURVE_PARAMS] = {p0, p1};
    return CurvePtr(kroBuildParametricToneCurve(ctx, type, params));
}

// Tests that register the plug-in leave the global context as they found it.
using SigmoidCurves = CapturingErrors;

// ---------------------------------------------------------------------------
// The record

TEST(SigmoidRecord, IsOneStaticParametricCurvesRecordOfSevenTypes)
{
    const kroParametricCurvesPlugin* p = kroSigmoidals();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, kroSigmoidals()) << "the same record every time";
    EXPECT_EQ(p->base.Magic, 0x61637070u);
    EXPECT_EQ(p->base.ExpectedVersion, 2190u);
    EXPECT_EQ(p->base.Type, 0x70617248u);
    EXPECT_EQ(p->base.Next, nullptr);
    ASSERT_EQ(p->nFunctions, 7u);
    const int32_t types[7] = {109, 110, 111, 112, 113, 114, 115};
    // Only 109 and 112 take a single parameter. The engine test below relies on this: for those
    // two types the second value passed to Build is not stored.
    const uint32_t counts[7] = {1, 2, 2, 1, 2, 2, 2};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(p->FunctionTypes[i], types[i]) << "slot " << i;
        EXPECT_EQ(p->ParameterCount[i], counts[i]) << "slot " << i;
    }
    for (int i = 7; i < KRO_MAX_TYPES_IN_CURVES_PLUGIN; i++) {
        EXPECT_EQ(p->FunctionTypes[i], 0) << "unused slot " << i;
        EXPECT_EQ(p->ParameterCount[i], 0u) << "unused slot " << i;
    }
    EXPECT_NE(p->Evaluator, nullptr);
    EXPECT_EQ(KRO_SIGMOID_PLAIN, 109);
    EXPECT_EQ(KRO_SIGMOID_SHIFTED, 115);
}

TEST(SigmoidRecord, TypesOutsideTheCollectionGiveZero)
{
    // The neighbours 108 and 116 catch a range test that is off by one, in both signs. The
    // smallest int32_t has no positive counterpart, so an evaluator that negates the type before
    // checking it would overflow here.
    for (int32_t t : {0, 1, -1, 108, -108, 116, -116, 200, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max()})
        EXPECT_EQ(Eval(t, 2, 0.3, 0.4), 0.0) << "type " << t;
}

// ---------------------------------------------------------------------------
// The S-curves

TEST(SigmoidFormulas, PlainSCurveFixesEndsAndMiddleAndIsPointSymmetric)
{
    for (double k : kSteepness) {
        EXPECT_NEAR(Eval(109, k, 0, 0.0), 0.0, kTight) << "k " << k;
        EXPECT_NEAR(Eval(109, k, 0, 0.5), 0.5, kTight) << "k " << k;
        EXPECT_NEAR(Eval(109, k, 0, 1.0), 1.0, kTight) << "k " << k;
        for (double x : UnitGrid()) {
            const double y = Eval(109, k, 0, x);
            EXPECT_NEAR(y, RefS(k, x), kTight) << "k " << k << " x " << x;
            EXPECT_NEAR(Eval(109, k, 0, 1 - x), 1 - y, kTight) << "symmetric about (0.5, 0.5)";
            // Flipping k flips the sign of both tanh terms, and their quotient stays the same.
            // Type 111 differs: there a negative k selects the inverse curve.
            EXPECT_NEAR(Eval(109, -k, 0, x), y, kTight) << "the sign of k does not matter";
            EXPECT_NEAR(Eval(-109, k, 0, x), RefSInv(k, x), kTight) << "k " << k << " x " << x;
        }
    }
}

TEST(SigmoidFormulas, ZeroSteepnessIsTheIdentityWhateverTheOffset)
{
    // The comparisons are exact and include points outside 0..1, so x itself must come back,
    // neither clipped nor sent through the formula, which would be 0/0. For type 110 a plain power
    // would give x^0 + 0.2 = 1.2 instead of x.
    for (double x : {-0.3, 0.0, 0.25, 0.5, 1.0, 1.7}) {
        EXPECT_EQ(Eval(109, 0, 0, x), x);
        EXPECT_EQ(Eval(-109, 0, 0, x), x);
        EXPECT_EQ(Eval(111, 0, 0.6, x), x) << "the offset waits for the steepness";
        EXPECT_EQ(Eval(-111, 0, 0.6, x), x);
        EXPECT_EQ(Eval(110, 0, 0.6, x), x);
        EXPECT_EQ(Eval(-110, 0, 0.6, x), x);
        EXPECT_EQ(Eval(112, 0, 0.6, x), x) << "112's offset is its first parameter";
        EXPECT_EQ(Eval(-112, 0, 0.6, x), x);
    }
    EXPECT_TRUE(std::isnan(Eval(109, kNaN, 0, 0.25))) << "a NaN steepness is not zero";
}

TEST(SigmoidFormulas, SCurveWithOffsetShiftsByAThird)
{
    // Only positive k is listed, since the sign is applied by hand below to reach the inverse
    // branch. Results are not clipped: with o = -1, x = 0 gives -1/3.
    for (double k : {0.5, 2.5, 9.0})
        for (double o : {-1.0, 0.3, 1.0}) {
            EXPECT_NEAR(Eval(111, k, o, 0.0), o / 3, kTight);
            EXPECT_NEAR(Eval(111, k, o, 0.5), 0.5 + o / 3, kTight);
            EXPECT_NEAR(Eval(111, k, o, 1.0), 1 + o / 3, kTight);
            for (double x : UnitGrid()) {
                EXPECT_NEAR(Eval(111, k, o, x), RefS(k, x) + o / 3, kTight);
                EXPECT_NEAR(Eval(111, -k, o, x), RefSInv(k, x) + o / 3, kTight) << "k < 0: inverse S-curve";
                // Type 114 is one minus type 111, for either sign of k.
                EXPECT_NEAR(Eval(114, k, o, x), 1 - (RefS(k, x) + o / 3), kTight);
                EXPECT_NEAR(Eval(114, -k, o, x), 1 - (RefSInv(k, x) + o / 3), kTight);
            }
        }
    // Worked through: RefSInv(2, 0.25) is about 0.2995, and the offset adds 0.3 / 3, giving about
    // 0.3995.
    EXPECT_NEAR(Eval(111, -2, 0.3, 0.25), RefSInv(2, 0.25) + 0.1, kTight);
    for (double x : {-0.5, 0.25, 1.5}) {
        // Unlike 111, which drops its offset at k = 0, 114 still applies it: x = 0.25 gives 1 -
        // 0.35 = 0.65.
        EXPECT_NEAR(Eval(114, 0, 0.3, x), 1 - (x + 0.1), kTight) << "k = 0 keeps 114's offset";
        EXPECT_NEAR(Eval(-114, 0, 0.3, x), 1 - (x - 0.1), kTight);
    }
}

TEST(SigmoidFormulas, ShiftedSCurveTakesTheWholeOffsetOnItsInput)
{
    for (double k : kSteepness)
        for (double o : {-0.25, 0.1}) {
            // The offset is added to x before the S-curve, so the fixed points move left by o.
            // With o = 0.1 the middle value 0.5 is reached at x = 0.4.
            EXPECT_NEAR(Eval(115, k, o, -o), 0.0, kTight);
            EXPECT_NEAR(Eval(115, k, o, 0.5 - o), 0.5, kTight);
            EXPECT_NEAR(Eval(115, k, o, 1 - o), 1.0, kTight);
            for (double x : UnitGrid()) {
                EXPECT_NEAR(Eval(115, k, o, x - o), RefS(k, x), kTight);
                // The inverse takes the shift off last, after undoing the S-curve, which is why
                // -115 is a true inverse with an offset.
                EXPECT_NEAR(Eval(-115, k, o, x), RefSInv(k, x) - o, kTight);
            }
        }
    // 0.5, 0.25 and 0.75 are exact in binary, so exact comparison works here.
    EXPECT_EQ(Eval(115, 0, 0.25, 0.5), 0.75) << "k = 0: the shift alone";
    EXPECT_EQ(Eval(-115, 0, 0.25, 0.5), 0.25);
}

// ---------------------------------------------------------------------------
// Power and offset types

TEST(SigmoidFormulas, PowerTypesNeverRaiseANegativeBase)
{
    // One evaluation with its hand-worked result; what is printed on failure to name the branch
    // being tested.
    struct Case {
        int32_t type;
        double p0, p1, x, expected;
        const char* what;
    };
    // An exponent close enough to 1 counts as linear, and then a negative base passes through
    // instead of being replaced by 0. For 113 the exponent is 1/g, so g = 1 / 1.00005 reaches that
    // branch. For -110 and -113 the base is x - o/3, so x = 0.05 with o = 0.3 is already negative.
    // g = 0 has its own result because 1/g would divide by zero.
    const Case cases[] = {
        {110, 2, 0.3, 0.5, 0.25 + 0.1, "x^g + o/3"},
        {110, 2, 0.3, -0.5, 0.1, "negative base: o/3"},
        {110, 1.00005, 0.3, -0.5, -0.4, "exponent near 1: the base itself"},
        {-110, 2, 0.3, 0.35, 0.5, "sqrt(0.35 - 0.1)"},
        {-110, 2, 0.3, 0.05, 0.0, "base -0.05: 0"},
        {-110, 1.00005, 0.3, 0.05, -0.05, "base -0.05, exponent near 1: the base"},
        {113, 2, 0.3, 0.25, 1 - (0.5 + 0.1), "1 - (x^(1/g) + o/3)"},
        {113, 2, 0.3, -0.5, 1 - 0.1, "negative base: 1 - o/3"},
        {113, 1 / 1.00005, 0.3, -0.5, 1 - (-0.5 + 0.1), "1/g near 1: 1 - (x + o/3)"},
        {113, 0, 0.3, 0.25, -0.25, "g = 0: -x"},
        {-113, 2, 0.3, 0.35, 1 - 0.0625, "1 - (x - o/3)^g"},
        {-113, 2, 0.3, 0.05, 1.0, "base -0.05: 1"},
        {-113, 1 / 1.00005, 0.3, 0.05, 1.05, "base -0.05, 1/g near 1: 1 - base"},
        {-113, 0, 0.3, 0.25, -0.25, "g = 0: -x"},
        {112, 0.6, 99, 0.5, 0.7, "x + P0/3; P1 unused"},
        {-112, 0.6, 99, 0.5, 0.3, "x - P0/3"},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Eval(c.type, c.p0, c.p1, c.x), c.expected, kTight)
            << "type " << c.type << " (" << c.p0 << ", " << c.p1 << ") at " << c.x << ": " << c.what;

    // A NaN base is "not negative": it takes the power branch instead of giving 0.
    EXPECT_TRUE(std::isnan(Eval(110, 2, 0.3, kNaN)));
    EXPECT_TRUE(std::isnan(Eval(-110, 2, 0.3, kNaN)));
    EXPECT_TRUE(std::isnan(Eval(-113, 2, 0.3, kNaN)));
}

// ---------------------------------------------------------------------------
// Inverse forms

TEST(SigmoidInverses, NegativeTypesUndoTheirPositiveTypesExactly)
{
    // A parameter set whose negative type must undo the positive type in both orders.
    struct Pair {
        int32_t type;
        double p0, p1;
        double lo;  // the smallest value the inverse form accepts without clipping
    };
    std::vector<Pair> pairs;
    for (double k : kSteepness) {
        pairs.push_back({109, k, 0, 0});
        pairs.push_back({115, k, -128.0 / 65535, 0});
        pairs.push_back({115, k, 0.2, 0});
    }
    // Below o/3 = 0.1 the base of -110 is negative, and for exponents away from 1 the result is 0.
    // Type 110 would turn that back into 0.1 rather than y, so the second round trip starts at
    // 0.1.
    for (double g : {0.45, 1.0, 2.2}) pairs.push_back({110, g, 0.3, 0.1});
    // Here o/3 is -0.2, so the base y + 0.2 stays positive down to y = 0 and no lower limit is
    // needed.
    pairs.push_back({110, 2.2, -0.6, 0});
    pairs.push_back({112, 0.6, 0, 0});
    pairs.push_back({112, -1, 0, 0});

    for (const Pair& p : pairs)
        for (double x : UnitGrid()) {
            EXPECT_NEAR(Eval(-p.type, p.p0, p.p1, Eval(p.type, p.p0, p.p1, x)), x, kTight)
                << "inverse after type " << p.type << " (" << p.p0 << ", " << p.p1 << ") at " << x;
            // Maps the 0..1 grid onto lo..1: with lo = 0.1, the grid point 0.5 becomes 0.55.
            const double y = p.lo + (1 - p.lo) * x;
            EXPECT_NEAR(Eval(p.type, p.p0, p.p1, Eval(-p.type, p.p0, p.p1, y)), y, kTight)
                << "type " << p.type << " (" << p.p0 << ", " << p.p1 << ") after its inverse at " << y;
        }
}

TEST(SigmoidInverses, OffsetFormsOf111To114AreTheirOwnFormulasNotInverses)
{
    const double o = 0.3;
    for (double k : {0.5, 2.0, 9.0})
        for (double x : UnitGrid()) {
            // The offset comes off after the inverse S-curve, not before it.
            EXPECT_NEAR(Eval(-111, k, o, x), RefSInv(k, x) - o / 3, kTight);
            EXPECT_NEAR(Eval(-111, -k, o, x), RefS(k, x) - o / 3, kTight);
            EXPECT_NEAR(Eval(-114, k, o, x), 1 - (RefSInv(k, x) - o / 3), kTight);
            EXPECT_NEAR(Eval(-114, -k, o, x), 1 - (RefS(k, x) - o / 3), kTight);
        }
    for (double g : {0.5, 2.0})
        for (double x : {0.15, 0.5, 1.0})
            EXPECT_NEAR(Eval(-113, g, o, x), 1 - std::pow(x - o / 3, g), kTight) << "g " << g << " x " << x;

    // With the offset the round trips miss; without it -111 is the inverse of 111.
    EXPECT_GT(std::fabs(Eval(-111, 2, o, Eval(111, 2, o, 0.3)) - 0.3), 0.01);
    // The miss is large: 113 takes 0.3 to about 0.352, and -113 takes that to about 0.936.
    EXPECT_GT(std::fabs(Eval(-113, 2, o, Eval(113, 2, o, 0.3)) - 0.3), 0.01);
    EXPECT_GT(std::fabs(Eval(-114, 2, o, Eval(114, 2, o, 0.3)) - 0.3), 0.01);
    for (double x : UnitGrid()) {
        EXPECT_NEAR(Eval(-111, 2, 0, Eval(111, 2, 0, x)), x, kTight);
        EXPECT_NEAR(Eval(-111, -2, 0, Eval(111, -2, 0, x)), x, kTight);
    }
}

// ---------------------------------------------------------------------------
// Through the engine

TEST_F(SigmoidCurves, RegisteredTypesBuildCurvesWithTheirParameterCounts)
{
    // Starts at 110 because the engine has a 109 of its own, which would build even before
    // registration.
    for (int32_t t = 110; t <= 115; t++) {
        EXPECT_EQ(Build(NULL, t, 2, 0.3), nullptr) << "type " << t << " unknown before registering";
        EXPECT_EQ(g_log.texts.back(), "Invalid parametric curve type " + std::to_string(t));
        EXPECT_EQ(g_log.codes.back(), (uint32_t)kroErrorUnsupported);
    }
    ASSERT_TRUE(kroPlugin(kroSigmoidals()));

    for (int32_t t = 109; t <= 115; t++)
        for (int32_t type : {t, -t}) {
            CurvePtr c = Build(NULL, type, 2, 0.3);
            ASSERT_NE(c, nullptr) << "type " << type;
            EXPECT_EQ(kroGetToneCurveParametricType(c.get()), type);
            const kroToneCurveSegment* s = kroGetToneCurveSegment(0, c.get());
            // Build passes 0.3 to every type, but the engine keeps only as many parameters as the
            // record declares. The stored second value is therefore 0 for these two, and the
            // expected value is computed with 0 as well.
            const bool oneParam = (t == 109 || t == 112);
            EXPECT_EQ(s->Params[1], oneParam ? 0.0 : 0.3) << "type " << type;
            for (float x : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f})
                EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), x), Eval(type, 2, oneParam ? 0 : 0.3, x), 1e-6)
                    << "type " << type << " at " << x;
        }

    // Reversing a one-segment curve gives the negated type with the same formula collection.
    CurvePtr c111 = Build(NULL, 111, 2, 0.3);
    // The reversed curve uses -111's own formula, so with an offset it is not the mathematical
    // inverse of c111: 0.1 comes off after the inverse S-curve.
    CurvePtr r(kroReverseToneCurve(c111.get()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kroGetToneCurveParametricType(r.get()), -111);
    EXPECT_NEAR(kroEvalToneCurveFloat(r.get(), 0.4f), RefSInv(2, 0.4f) - 0.1, 1e-6);
}

TEST_F(SigmoidCurves, PluginSigmoidMatchesTheBuiltInAndAlsoTakesZeroSteepness)
{
    // These must be built before kroPlugin, while 109 still means the engine's own formula. They
    // keep it after registration, so both versions can be compared side by side.
    std::vector<CurvePtr> builtIn;
    for (double k : kSteepness) builtIn.push_back(Build(NULL, 109, k, 0));
    CurvePtr builtInFlat = Build(NULL, 109, 0, 0);
    ASSERT_NE(builtInFlat, nullptr);
    EXPECT_EQ(kroEvalToneCurveFloat(builtInFlat.get(), 0.25f), 0.25f) << "the built-in takes the limit, the identity";

    ASSERT_TRUE(kroPlugin(kroSigmoidals()));
    for (size_t i = 0; i < builtIn.size(); i++) {
        ASSERT_NE(builtIn[i], nullptr);
        CurvePtr plugin = Build(NULL, 109, kSteepness[i], 0);
        ASSERT_NE(plugin, nullptr);
        for (double x : UnitGrid(101)) {
            // The reference gets the same rounded float as the curves; otherwise the rounding of x
            // would count as a curve error.
            const float fx = (float)x;
            EXPECT_NEAR(kroEvalToneCurveFloat(plugin.get(), fx), kroEvalToneCurveFloat(builtIn[i].get(), fx), 1e-6)
                << "k " << kSteepness[i] << " x " << x;
            EXPECT_NEAR(kroEvalToneCurveFloat(plugin.get(), fx), RefS(kSteepness[i], fx), 1e-6);
        }
        const uint32_t n = kroGetToneCurveEstimatedTableEntries(plugin.get());
        // Equal sizes are required before the loop below, which indexes both tables with one
        // count.
        ASSERT_EQ(n, kroGetToneCurveEstimatedTableEntries(builtIn[i].get()));
        const uint16_t* a = kroGetToneCurveEstimatedTable(plugin.get());
        const uint16_t* b = kroGetToneCurveEstimatedTable(builtIn[i].get());
        // The uint16_t entries are promoted to int, so the difference can be negative without
        // wrapping. One step is allowed for rounding.
        for (uint32_t j = 0; j < n; j++) ASSERT_LE(std::abs(a[j] - b[j]), 1) << "table entry " << j;
    }

    CurvePtr flat = Build(NULL, 109, 0, 0);
    ASSERT_NE(flat, nullptr);
    const uint32_t n = kroGetToneCurveEstimatedTableEntries(flat.get());
    const uint16_t* t = kroGetToneCurveEstimatedTable(flat.get());
    for (uint32_t j = 0; j < n; j++)
        ASSERT_EQ(t[j], (uint16_t)std::lround(65535.0 * j / (n - 1))) << "k = 0 tabulates the identity";
    EXPECT_EQ(kroEvalToneCurveFloat(flat.get(), 0.25f), 0.25f);
}

TEST_F(SigmoidCurves, CurvesKeepTheirFormulaAcrossUnregistering)
{
    ASSERT_TRUE(kroPlugin(kroSigmoidals()));
    CurvePtr flat = Build(NULL, 109, 0, 0);
    CurvePtr shifted = Build(NULL, 115, 3, -128.0 / 65535);
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(shifted, nullptr);
    kroUnregisterPlugins();

    // The copies are made after unregistering, so duplication has to carry the formula along, as a
    // new lookup of 115 would find nothing.
    CurvePtr flatCopy(kroDupToneCurve(flat.get()));
    CurvePtr shiftedCopy(kroDupToneCurve(shifted.get()));
    ASSERT_NE(flatCopy, nullptr);
    ASSERT_NE(shiftedCopy, nullptr);
    EXPECT_EQ(kroEvalToneCurveFloat(flatCopy.get(), 0.25f), 0.25f) << "still the plug-in's 109";
    EXPECT_NEAR(kroEvalToneCurveFloat(shiftedCopy.get(), 0.25f), RefS(3, 0.25 - 128.0 / 65535), 1e-6);

    CurvePtr fresh = Build(NULL, 109, 0, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(kroEvalToneCurveFloat(fresh.get(), 0.25f), 0.25f) << "the built-in's limit at k = 0 is the identity too";
    EXPECT_EQ(Build(NULL, 115, 3, 0), nullptr);
}

TEST_F(SigmoidCurves, RegisteringInAUserContextLeavesTheGlobalOneAlone)
{
    kroContext ctx = kroCreateContext(NULL, NULL);
    ASSERT_NE(ctx, nullptr);
    // Set before the first build in this context, which is meant to fail and report an error.
    kroSetLogErrorHandlerTHR(ctx, CaptureHandler);
    EXPECT_EQ(Build(ctx, 113, 2, 0.3), nullptr);
    ASSERT_TRUE(kroPluginTHR(ctx, kroSigmoidals()));
    {
        // The inner scope releases this curve before its context is deleted below.
        CurvePtr c = Build(ctx, 113, 2, 0.3);
        ASSERT_NE(c, nullptr);
        EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 0.25f), 1 - (0.5 + 0.1), 1e-6);
        EXPECT_EQ(Build(NULL, 113, 2, 0.3), nullptr) << "the global context does not know 113";

        kroContext copy = kroDupContext(ctx, NULL);
        ASSERT_NE(copy, nullptr);
        CurvePtr d = Build(copy, -115, 3, 0.1);
        EXPECT_NE(d, nullptr) << "a duplicated context keeps the plug-in";
        // Released by hand because the copied context is deleted on the next line, before d would
        // go out of scope.
        d.reset();
        kroDeleteContext(copy);
    }
    kroDeleteContext(ctx);

    // The plug-in can also be given at creation, with no separate kroPluginTHR call.
    kroContext withPlugin = kroCreateContext(kroSigmoidals(), NULL);
    ASSERT_NE(withPlugin, nullptr);
    // k = -2 selects the inverse S-curve, so the value expected at 0.25 is about 1 - 0.3995 =
    // 0.6005.
    CurvePtr c = Build(withPlugin, 114, -2, 0.3);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 0.25f), 1 - (RefSInv(2, 0.25) + 0.1), 1e-6);
    c.reset();
    kroDeleteContext(withPlugin);
}

TEST_F(SigmoidCurves, RegisteringTwiceStillEvaluatesOnce)
{
    ASSERT_TRUE(kroPlugin(kroSigmoidals()));
    ASSERT_TRUE(kroPlugin(kroSigmoidals()));
    CurvePtr c = Build(NULL, 112, 0.6, 0);
    ASSERT_NE(c, nullptr);
    // One application gives 0.5 + 0.6 / 3 = 0.7; adding the offset twice would give 0.9.
    EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 0.5f), 0.7, 1e-6);
    EXPECT_EQ(kroSigmoidals()->nFunctions, 7u) << "the record itself is never changed";
}

} // namespace
