// Tone curves: construction, evaluation, the parametric-curve plug-in kind,
// reversal, joining, smoothing, the table tests and the gamma estimate.

#include "kro_holders.h"
#include "kro_profile.h"

#include <gtest/gtest.h>

#include "error_capture.h"
#include "failing_allocator.h"

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Curves built by the tests are held in kroToneCurveHolder, so they are released when a test ends,
// while errors the engine reports land in g_log, which the CapturingErrors base supplies. Tests
// that count codes or expect silence after an earlier failure must reset g_log themselves, because
// entries pile up within a test.
class Curves : public CapturingErrors {
protected:
    // Matches the error code together with its message text, so a refusal for the wrong reason
    // does not satisfy a test.
    static bool Logged(uint32_t code, const std::string& text) { return g_log.Has(code, text); }
};

using CurvePtr = kroToneCurveHolder;

// IEC 61966-2.1 (sRGB) decoding as types 4 and 5.
const double kSrgb4[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
// The two extra parameters of type 5 are zero here, so it has to give the same curve as type 4 and
// one set of expected numbers serves both.
const double kSrgb5[7] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0, 0};

// Builds a registration record from pairs of type number and parameter count, all sharing one
// evaluator. The list must fit the record's fixed arrays, since nothing here checks its length; an
// empty list leaves nFunctions at 0 for the caller to fill in.
kroParametricCurvesPlugin MakeCurvesPlugin(std::initializer_list<std::pair<int32_t, uint32_t>> types,
                                           kroCurveTypeEvaluator fn)
{
    // Value initialisation matters: nFunctions starts at 0 and serves as the write index below,
    // and unused slots stay zero.
    kroParametricCurvesPlugin p{};
    p.base.Magic = kroPluginMagic;
    p.base.ExpectedVersion = KRO_ENGINE_VERSION;
    p.base.Type = kroPluginKindParametricCurves;
    p.base.Next = NULL;
    for (auto [type, count] : types) {
        p.FunctionTypes[p.nFunctions] = type;
        p.ParameterCount[p.nFunctions] = count;
        p.nFunctions++;
    }
    p.Evaluator = fn;
    return p;
}

// A plug-in formula that is easy to recognise: P0 x + P1 (and its inverse).
double LineEvaluator(int32_t type, const double P[], double x)
{
    // The sign of the type selects the direction: positive is the formula, negative its inverse.
    // With P = {0.5, 0.25}, 0.8 gives 0.65, and (0.65 - 0.25) / 0.5 leads back to 0.8. P[0] must
    // not be 0 when the inverse is used.
    if (type > 0) return P[0] * x + P[1];
    return (x - P[1]) / P[0];
}

// Expected codes go through the engine's own rounding, so comparisons with its tables can demand
// equality. Some callers add noise that leaves 0..65535 and rely on this to bring the value back
// to a 16-bit code.
uint16_t RoundCode(double v) { return _kroRoundToWord(v); }

} // namespace

// ---------------------------------------------------------------------------
// Parametric types

TEST_F(Curves, SrgbDecodingMatchesPublishedValuesAsType4And5)
{
    // Inside std::pair both arrays decay to const double*, which gives the two pairs one type
    // although the arrays differ in length; the list could not be formed otherwise.
    for (auto [type, params] : {std::pair{4, kSrgb4}, std::pair{5, kSrgb5}}) {
        CurvePtr c(kroBuildParametricToneCurve(NULL, type, params));
        ASSERT_NE(c, nullptr) << "type " << type;
        EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 0.5f), 0.214041, 1e-6) << "type " << type;
        // 0.04045 is where the linear part meets the power part: 0.04045 / 12.92 = 0.0031308, and
        // the power formula gives nearly the same there. A wrong threshold or slope would show at
        // this point.
        EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 0.04045f), 0.0031308, 1e-7) << "type " << type;
        EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 1.0f), 1.0, 1e-6) << "type " << type;

        // The inverse is requested by negating the type while passing the forward parameters
        // unchanged; the caller does not invert them.
        CurvePtr inv(kroBuildParametricToneCurve(NULL, -type, params));
        ASSERT_NE(inv, nullptr);
        EXPECT_NEAR(kroEvalToneCurveFloat(inv.get(), 0.214041f), 0.5, 1e-6) << "type " << -type;
        EXPECT_NEAR(kroEvalToneCurveFloat(inv.get(), 0.0031308f), 0.04045, 1e-6) << "type " << -type;
    }
}

// Builds each listed type and its negative from one parameter set, then sends 1001 points through
// the forward curve and the inverse. The largest departure from x must stay below 1e-6, which
// leaves room for the float results of both evaluations.
TEST_F(Curves, EveryBuiltInTypeAndItsNegativeAreInverses)
{
    struct Case {
        int32_t type;
        std::vector<double> params;
    };
    const Case cases[] = {
        {1, {2.2}},
        {2, {2.2, 0.9, 0.1}},
        {3, {2.2, 0.9, 0.1, 0.05}},
        {4, {kSrgb4, kSrgb4 + 5}},
        {5, {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0.01, 0.01}},
        {6, {2.2, 0.9, 0.1, 0.05}},
        {7, {1.5, 0.5, 9.0, 1.0, 0.0}},
        {8, {0.5, 2.0, 1.0, 0.0, -0.4}},
        {108, {2.0}},
        {109, {3.0}},
    };
    for (const Case& c : cases) {
        // The parameter lists differ in length, so they are copied into a zero-filled array of the
        // maximum size; the builder then gets a full-length array even for a type that lists one
        // value.
        double p[KRO_MAX_CURVE_PARAMS] = {0};
        std::copy(c.params.begin(), c.params.end(), p);
        CurvePtr f(kroBuildParametricToneCurve(NULL, c.type, p));
        CurvePtr finv(kroBuildParametricToneCurve(NULL, -c.type, p));
        ASSERT_NE(f, nullptr) << c.type;
        ASSERT_NE(finv, nullptr) << c.type;
        double worst = 0;
        for (int i = 0; i <= 1000; i++) {
            const float x = (float)(i / 1000.0);
            worst = std::max(worst, (double)fabs(kroEvalToneCurveFloat(finv.get(), kroEvalToneCurveFloat(f.get(), x)) - x));
        }
        EXPECT_LT(worst, 1e-6) << "type " << c.type << " and " << -c.type;
    }
}

TEST_F(Curves, ParametricEdgeValues)
{
    // 1.00005 is near enough to 1 to be treated as the identity, which is why b passes negative
    // input through. For type 6 the order is exponent, scale, offset, added constant, so line6
    // means (1 x + 0)^1 + 0.1 and -2 gives -1.9.
    const double g22[] = {2.2}, g1[] = {1.00005}, line6[] = {1, 1, 0, 0.1};
    CurvePtr a(kroBuildParametricToneCurve(NULL, 1, g22));
    CurvePtr b(kroBuildParametricToneCurve(NULL, 1, g1));
    CurvePtr c(kroBuildParametricToneCurve(NULL, 6, line6));
    EXPECT_EQ(kroEvalToneCurveFloat(a.get(), -0.5f), 0.0f) << "a real power clips negative input";
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(b.get(), -0.5f), -0.5f) << "an identity power passes it through";
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), -2.0f), -1.9f) << "type 6 with g = 1 is an unclipped line";
    EXPECT_NEAR(kroEvalToneCurveFloat(a.get(), 0.5f), 0.217637640824031, 1e-7);

    // An overflowing formula is held at the curve's open ends.
    const double huge[] = {1.0, 10.0, 400.0, 0.0, 0.0};
    // At x = 1 this asks for 10 to the power 400, far beyond the range of a double (about
    // 1.8e308). The infinite result has to come back as the engine's finite open-end constant, not
    // as an infinity or a NaN.
    CurvePtr d(kroBuildParametricToneCurve(NULL, 8, huge));
    ASSERT_NE(d, nullptr);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(d.get(), 1.0f), KRO_CURVE_PLUS_INF);
}

TEST_F(Curves, GammaTableSizeDependsOnTheExponent)
{
    // An exponent close enough to 1 needs just the two end points, since interpolation between 0
    // and 65535 is already the identity: 1.0005 still counts, 1.002 does not. Either way the table
    // must start at 0 and end at 65535.
    for (auto [g, entries] : {std::pair{1.0, 2u}, {1.0005, 2u}, {1.002, 4096u}, {2.2, 4096u}}) {
        CurvePtr c(kroBuildGamma(NULL, g));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(kroGetToneCurveEstimatedTableEntries(c.get()), entries) << "gamma " << g;
        const uint16_t* t = kroGetToneCurveEstimatedTable(c.get());
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[entries - 1], 65535);
    }
    CurvePtr c(kroBuildGamma(NULL, 2.2));
    const uint16_t* t = kroGetToneCurveEstimatedTable(c.get());
    // Entry i of a 4096-entry table stands for the input i / 4095, so entry 2048 can be compared
    // exactly. Input 0x8000 falls at position 2047.53 between two entries, so the next check
    // allows one code for interpolation.
    EXPECT_EQ(t[2048], RoundCode(65535.0 * pow(2048.0 / 4095.0, 2.2)));
    EXPECT_NEAR(kroEvalToneCurve16(c.get(), 0x8000), 65535.0 * pow(0x8000 / 65535.0, 2.2), 1.0) << "between entries";
}

TEST_F(Curves, UnknownParametricTypeIsRefused)
{
    const double p[10] = {1};
    EXPECT_EQ(kroBuildParametricToneCurve(NULL, 9, p), nullptr);
    EXPECT_TRUE(Logged(kroErrorUnsupported, "Invalid parametric curve type 9"));

    // The sign is kept in the stored type, so a query can tell an inverse curve from a forward
    // one.
    CurvePtr inv(kroBuildParametricToneCurve(NULL, -4, kSrgb4));
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(kroGetToneCurveParametricType(inv.get()), -4);
}

// ---------------------------------------------------------------------------
// Tables, segments and queries

TEST_F(Curves, TableLengthLimits)
{
    // A NULL table with a non-zero length is accepted, which lets the limit be tested without
    // supplying data. 65530 is the last length allowed and 65531 the first refused.
    CurvePtr ok(kroBuildTabulatedToneCurve16(NULL, 65530, NULL));
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(kroBuildTabulatedToneCurve16(NULL, 65531, NULL), nullptr);
    EXPECT_TRUE(Logged(kroErrorRange, "Couldn't create tone curve of more than 65530 entries"));
    EXPECT_EQ(kroBuildTabulatedToneCurve16(NULL, 0, NULL), nullptr);
    EXPECT_TRUE(Logged(kroErrorRange, "Couldn't create tone curve with zero segments and no table"));
}

TEST_F(Curves, FloatTableIsHeldConstantOutsideItsRange)
{
    // Zero entries are refused silently here, whereas the 16-bit builder reports a range error for
    // the same request.
    EXPECT_EQ(kroBuildTabulatedToneCurveFloat(NULL, 0, NULL), nullptr);
    EXPECT_TRUE(g_log.codes.empty());

    std::vector<float> v = {0.2f, 0.8f};
    CurvePtr c(kroBuildTabulatedToneCurveFloat(NULL, 2, v.data()));
    ASSERT_NE(c, nullptr);
    v[0] = v[1] = 0.0f; // the curve holds its own copy
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), -1.0f), 0.2f);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.0f), 0.2f);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 2.0f), 0.8f);
    EXPECT_TRUE(kroIsToneCurveMultisegment(c.get()));
    EXPECT_EQ(kroGetToneCurveParametricType(c.get()), 0);
    // The samples sit in the middle segment, index 1, marked by type 0, between the two that hold
    // the end values. Indices -1 and 3 lie just outside the list and must give NULL instead of
    // reading past it.
    EXPECT_EQ(kroGetToneCurveSegment(1, c.get())->Type, 0);
    EXPECT_EQ(kroGetToneCurveSegment(-1, c.get()), nullptr);
    EXPECT_EQ(kroGetToneCurveSegment(3, c.get()), nullptr);
    // The value 0.5 corresponds to 32767.5 in 16 bits, which rounds up to 0x8000.
    EXPECT_EQ(kroEvalToneCurve16(c.get(), 0x8000), 0x8000) << "0.2 + 0.6 x 0.5 = 0.5";
}

TEST_F(Curves, SegmentedCurveOutsideEverySegmentIsMinusInfinity)
{
    kroToneCurveSegment seg{};
    seg.x0 = 0;
    seg.x1 = 1;
    seg.Type = 1;
    seg.Params[0] = 2.0;
    CurvePtr c(kroBuildSegmentedToneCurve(NULL, 1, &seg));
    ASSERT_NE(c, nullptr);
    // The lower bound x0 is excluded from a segment, so x = 0 belongs to none although x0 is 0.
    // The float result is the minus-infinity constant, and the 16-bit table stores 0 for the same
    // input.
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.0f), KRO_CURVE_MINUS_INF);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.5f), 0.25f);
    EXPECT_EQ(kroGetToneCurveEstimatedTable(c.get())[0], 0);
    EXPECT_FALSE(kroIsToneCurveMultisegment(c.get()));
}

TEST_F(Curves, TableCurveEvaluatesThroughSixteenBits)
{
    const uint16_t t[] = {0, 0x4000, 0xFFFF};
    CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 3, t));
    // With three entries the middle one stands at 32767.5. Input 32767 interpolates to 16384 x
    // 32767 / 32767.5 = 16383.75, which rounds to 0x4000.
    EXPECT_EQ(kroEvalToneCurve16(c.get(), 0x7FFF), 0x4000) << "0x7FFF is just below the middle entry";
    EXPECT_EQ(kroEvalToneCurve16(c.get(), 0xFFFF), 0xFFFF);
    // 0.5 rounds to the code 0x8000, one step past the middle entry.
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.5f), kroEvalToneCurve16(c.get(), 0x8000) / 65535.0f);
    // Code 0x8000 is half a code past the middle entry, on the steeper second interval, so the
    // result is near 16384.75 rather than the 16383.75 that equals 0.25. Two codes of tolerance
    // cover that shift and the rounding.
    EXPECT_NEAR(kroEvalToneCurveFloat(c.get(), 0.5f), 0.25, 2.0 / 65535);
}

TEST_F(Curves, CopyIsDeepAndEqual)
{
    std::vector<float> v = {0.0f, 0.1f, 0.5f, 1.0f};
    CurvePtr c(kroBuildTabulatedToneCurveFloat(NULL, 4, v.data()));
    CurvePtr d(kroDupToneCurve(c.get()));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(kroGetToneCurveSegment(1, d.get())->SampledPoints, kroGetToneCurveSegment(1, c.get())->SampledPoints);
    EXPECT_NE(kroGetToneCurveEstimatedTable(d.get()), kroGetToneCurveEstimatedTable(c.get()));
    // The source is freed before the copy is evaluated, so a copy that still pointed into it would
    // be reading released memory. The reference curve is therefore rebuilt from v, and equality is
    // exact because both run the same arithmetic on the same samples.
    c.reset();
    for (float x : {-1.0f, 0.1f, 0.4f, 0.9f, 3.0f}) {
        CurvePtr ref(kroBuildTabulatedToneCurveFloat(NULL, 4, v.data()));
        EXPECT_EQ(kroEvalToneCurveFloat(d.get(), x), kroEvalToneCurveFloat(ref.get(), x));
    }
    EXPECT_EQ(kroDupToneCurve(NULL), nullptr);
}

TEST_F(Curves, OversizedOrEmptySampledSegmentsAreRefused)
{
    float few[4] = {0, 0.3f, 0.6f, 1};
    kroToneCurveSegment seg{};
    seg.x0 = KRO_CURVE_MINUS_INF;
    seg.x1 = KRO_CURVE_PLUS_INF;
    seg.Type = 0;
    seg.SampledPoints = few;
    // 2^30 floats are 4 GiB: the byte count must not wrap to 0.
    for (uint32_t n : {0x40000000u, 0x20000001u, 0xFFFFFFFFu, 0u}) {
        seg.nGridPoints = n;
        // Clearing the log on each pass lets the size check prove that a refusal reports exactly
        // one error. Since few holds four floats, the refusal must also come before the samples
        // are copied.
        g_log = {};
        EXPECT_EQ(kroBuildSegmentedToneCurve(NULL, 1, &seg), nullptr) << n;
        ASSERT_EQ(g_log.codes.size(), 1u) << n;
        EXPECT_EQ(g_log.codes[0], (uint32_t)kroErrorRange);
    }
    seg.nGridPoints = 4;
    seg.SampledPoints = NULL;
    EXPECT_EQ(kroBuildSegmentedToneCurve(NULL, 1, &seg), nullptr);

    CurvePtr g(kroBuildGamma(NULL, 2.0));
    // Joining sizes its result from the caller's count too, so the same 2^30 wrap and the zero
    // count are tried there.
    EXPECT_EQ(kroJoinToneCurve(NULL, g.get(), g.get(), 0x40000000u), nullptr);
    EXPECT_EQ(kroJoinToneCurve(NULL, g.get(), g.get(), 0), nullptr);
}

TEST_F(Curves, SegmentOfUnknownTypeIsRefused)
{
    // The segment covers the whole axis and is otherwise valid, so the unknown type is the sole
    // reason to refuse it. The message is the one the parametric builder gives.
    kroToneCurveSegment seg{};
    seg.x0 = KRO_CURVE_MINUS_INF;
    seg.x1 = KRO_CURVE_PLUS_INF;
    seg.Type = 77;
    EXPECT_EQ(kroBuildSegmentedToneCurve(NULL, 1, &seg), nullptr);
    EXPECT_TRUE(Logged(kroErrorUnsupported, "Invalid parametric curve type 77"));
}

TEST_F(Curves, AllocationFailuresLeakNothing)
{
    FailingAllocator mem;
    kroContext ctx = mem.ctx();
    ASSERT_NE(ctx, nullptr);

    const float v[5] = {0, 0.1f, 0.3f, 0.7f, 1};
    const uint16_t t[5] = {0, 100, 20000, 40000, 65535};
    // The source is built before allocations are made to fail. It lives in ctx because the
    // reversing and copying builders receive no context of their own and have just this curve to
    // work from.
    kroToneCurve* src = kroBuildTabulatedToneCurve16(ctx, 5, t);
    ASSERT_NE(src, nullptr);

    using Builder = kroToneCurve* (*)(kroContext, const float*, const kroToneCurve*);
    // Lambdas without captures convert to plain function pointers, so builders with different
    // arguments fit in one array; each ignores what it does not need.
    const Builder builders[] = {
        [](kroContext c, const float* f, const kroToneCurve*) { return kroBuildTabulatedToneCurveFloat(c, 5, f); },
        [](kroContext c, const float*, const kroToneCurve*) { return kroBuildGamma(c, 2.2); },
        [](kroContext, const float*, const kroToneCurve* s) { return kroReverseToneCurve(s); },
        [](kroContext, const float*, const kroToneCurve* s) { return kroDupToneCurve(s); },
        [](kroContext c, const float*, const kroToneCurve* s) { return kroJoinToneCurve(c, s, s, 64); },
    };
    for (size_t b = 0; b < std::size(builders); b++) {
        SCOPED_TRACE("builder " + std::to_string(b));
        // The callback reports whether a curve was built and frees it at once, so a successful run
        // leaves nothing allocated either. A failed builder must return NULL and give back
        // whatever it had obtained before the failure.
        ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext) {
                kroToneCurve* c = builders[b](ctx, v, src);
                const bool built = c != NULL;
                if (built) kroFreeToneCurve(c);
                return built;
            },
            {.maxAllocations = 64});
    }
    kroFreeToneCurve(src);
}

// ---------------------------------------------------------------------------
// The parametric-curves plug-in kind

TEST_F(Curves, PluginTypesAreSearchedFirstWithTheirParameterCounts)
{
    // Type 109 also exists as a built-in, so registering it here shows that the plug-in takes
    // precedence. The declared count of 2 decides how much of params is copied: the sevens from
    // index 2 on must not reach the segment.
    kroParametricCurvesPlugin p = MakeCurvesPlugin({{109, 2}}, LineEvaluator);
    ASSERT_TRUE(kroPlugin(&p));
    const double params[10] = {0.5, 0.25, 7, 7, 7};
    CurvePtr c(kroBuildParametricToneCurve(NULL, 109, params));
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.5f), 0.5f) << "the plug-in's 0.5 x + 0.25";
    const kroToneCurveSegment* s = kroGetToneCurveSegment(0, c.get());
    EXPECT_EQ(s->Params[1], 0.25) << "two parameters copied";
    EXPECT_EQ(s->Params[2], 0.0) << "the rest left 0";

    kroUnregisterPlugins();
    const double k[1] = {3.0};
    CurvePtr builtIn(kroBuildParametricToneCurve(NULL, 109, k));
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(builtIn.get(), 0.5f), 0.5f);
    // The sigmoid is 1 / (1 + exp(-k (2x - 1))), shifted and scaled so that 0 and 1 map to
    // themselves. For k = 3 and x = 0.25 the exponent is 1.5 and the result about 0.149, whereas
    // the plug-in's line would give 0.375.
    EXPECT_NEAR(kroEvalToneCurveFloat(builtIn.get(), 0.25f),
                0.5 / (1 / (1 + exp(-3.0)) - 0.5) * (1 / (1 + exp(1.5)) - 0.5) + 0.5, 1e-6)
        << "the built-in sigmoid again";
}

TEST_F(Curves, CopiesKeepTheirFormulaAfterThePluginIsGone)
{
    kroParametricCurvesPlugin p = MakeCurvesPlugin({{109, 2}, {150, 2}}, LineEvaluator);
    ASSERT_TRUE(kroPlugin(&p));
    const double params[10] = {0.5, 0.25};
    CurvePtr c109(kroBuildParametricToneCurve(NULL, 109, params));
    CurvePtr c150(kroBuildParametricToneCurve(NULL, 150, params));
    ASSERT_NE(c150, nullptr);
    // Unregistering comes before copying, so the copies must take the evaluator from the source
    // curve. Looking 109 up again would find the built-in sigmoid, and 150 would not be found at
    // all. The expected value is 0.5 x 0.8 + 0.25 = 0.65.
    kroUnregisterPlugins();

    CurvePtr d109(kroDupToneCurve(c109.get()));
    CurvePtr d150(kroDupToneCurve(c150.get()));
    ASSERT_NE(d109, nullptr);
    ASSERT_NE(d150, nullptr);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(d109.get(), 0.8f), 0.65f) << "not the built-in sigmoid";
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(d150.get(), 0.8f), 0.65f);

    // Reversal uses the inverse form of the same collection.
    CurvePtr r(kroReverseToneCurve(d150.get()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kroGetToneCurveParametricType(r.get()), -150);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(r.get(), 0.65f), 0.8f);

    // A type no collection knows any more cannot be built afresh.
    EXPECT_EQ(kroBuildParametricToneCurve(NULL, 150, params), nullptr);
}

TEST_F(Curves, PluginRecordsThatCannotBeHonouredAreRefused)
{
    // The first type is valid and the second asks for 11 parameters, one more than the 10 accepted
    // further down. Registration is all or nothing, so type 150 must remain unknown as well.
    kroParametricCurvesPlugin tooMany = MakeCurvesPlugin({{150, 1}, {151, 11}}, LineEvaluator);
    EXPECT_FALSE(kroPlugin(&tooMany));
    ASSERT_EQ(g_log.codes.size(), 1u);
    EXPECT_EQ(g_log.codes[0], (uint32_t)kroErrorRange);
    const double params[10] = {1, 0};
    EXPECT_EQ(kroBuildParametricToneCurve(NULL, 150, params), nullptr) << "nothing of the record is registered";

    kroParametricCurvesPlugin noFn = MakeCurvesPlugin({{150, 1}}, NULL);
    EXPECT_FALSE(kroPlugin(&noFn));

    // A count beyond the 20 slots is cut to 20 without complaint.
    kroParametricCurvesPlugin wide = MakeCurvesPlugin({}, LineEvaluator);
    // The 20 slots receive types 200 to 219, and nFunctions is then set to 1000 by hand. Building
    // type 219 afterwards shows that the cut keeps the last real slot.
    for (int i = 0; i < KRO_MAX_TYPES_IN_CURVES_PLUGIN; i++) {
        wide.FunctionTypes[i] = 200 + i;
        wide.ParameterCount[i] = 10;
    }
    wide.nFunctions = 1000;
    g_log = {};
    EXPECT_TRUE(kroPlugin(&wide));
    EXPECT_TRUE(g_log.codes.empty());
    CurvePtr last(kroBuildParametricToneCurve(NULL, 219, params));
    EXPECT_NE(last, nullptr);
}

TEST_F(Curves, DuplicatedContextOwnsItsCurveCollections)
{
    kroParametricCurvesPlugin p = MakeCurvesPlugin({{150, 2}}, LineEvaluator);
    kroContext a = kroCreateContext(&p, NULL);
    ASSERT_NE(a, nullptr);
    kroContext b = kroDupContext(a, NULL);
    ASSERT_NE(b, nullptr);
    kroDeleteContext(a); // frees a's pool; b must not read it

    const double params[10] = {2, 0};
    CurvePtr c(kroBuildParametricToneCurve(b, 150, params));
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(kroEvalToneCurveFloat(c.get(), 0.25f), 0.5f);
    EXPECT_EQ(kroBuildParametricToneCurve(NULL, 150, params), nullptr) << "the global context never had it";
    // The curve was built in b, so it has to be released before b is deleted; left to its holder,
    // it would be freed at the end of the test, after its context had gone.
    c.reset();
    kroDeleteContext(b);
}

// ---------------------------------------------------------------------------
// Reversal and joining

namespace {

// The table interval rule, written out plainly: the first interval that holds
// v, from the top for an ascending table, from the bottom otherwise.
int NaiveInterval(double v, const std::vector<uint16_t>& T)
{
    // n counts the intervals, one fewer than the entries, so a table of one entry has none and
    // gives -1.
    const int n = (int)T.size() - 1;
    if (n < 1) return -1;
    // Both ends are included, so a value equal to a shared entry lies in two intervals and the
    // search direction decides. In {0, 0, 65535} the value 0 is in intervals 0 and 1; searching
    // from the top returns 1, the edge of the flat run. Tables with equal ends are searched from
    // the bottom.
    auto holds = [&](int i) { return std::min(T[i], T[i + 1]) <= v && v <= std::max(T[i], T[i + 1]); };
    if (T[0] < T[n]) {
        for (int i = n - 1; i >= 0; i--)
            if (holds(i)) return i;
    }
    else {
        for (int i = 0; i < n; i++)
            if (holds(i)) return i;
    }
    return -1;
}

std::vector<uint16_t> NaiveReverse(const std::vector<uint16_t>& T, uint32_t s)
{
    // Inverts the table at s evenly spaced outputs: find the interval holding y, then follow its
    // straight line backwards to a position. Equal ends count as ascending here, although
    // NaiveInterval searches such a table from the bottom. Both sizes must be at least 2, as each
    // is used less one as a divisor.
    const bool ascending = !(T.back() < T.front());
    const double n = (double)T.size() - 1;
    std::vector<uint16_t> out(s);
    // The line is declared outside the loop on purpose: when no interval holds y, the last line
    // found is extended to it. Before the first match it is zero, which gives position 0.
    double a = 0, b = 0;
    for (uint32_t i = 0; i < s; i++) {
        const double y = i * 65535.0 / (s - 1);
        const int j = NaiveInterval(y, T);
        double r = a * y + b;
        if (j >= 0) {
            const double x1 = T[j], x2 = T[j + 1], y1 = j * 65535.0 / n, y2 = (j + 1) * 65535.0 / n;
            if (x1 == x2)
                r = ascending ? y2 : y1;
            else {
                // Values are the abscissa here because the table is being inverted. For {0, 16384,
                // 65535} and y = 8192, interval 0 runs from position 0 to 32767.5, so a is about
                // 2, b is 0 and the result 16383.75 rounds to 16384. A flat interval would divide
                // by zero, so it is handled above.
                a = (y2 - y1) / (x2 - x1);
                b = y2 - a * x2;
                r = a * y + b;
            }
        }
        out[i] = RoundCode(r);
    }
    return out;
}

// Returns a copy, so the values stay valid after the curve is changed or freed. The curve must not
// be NULL.
std::vector<uint16_t> TableOf(const kroToneCurve* c)
{
    const uint16_t* t = kroGetToneCurveEstimatedTable(c);
    return std::vector<uint16_t>(t, t + kroGetToneCurveEstimatedTableEntries(c));
}

} // namespace

TEST_F(Curves, ReversingAParametricCurveIsExact)
{
    CurvePtr g(kroBuildGamma(NULL, 2.2));
    CurvePtr r(kroReverseToneCurve(g.get()));
    ASSERT_NE(r, nullptr);
    // Reversal flips the sign of the type and keeps the parameters, so no table inversion takes
    // part and the result is as accurate as the formula.
    EXPECT_EQ(kroGetToneCurveParametricType(r.get()), -1);
    EXPECT_EQ(kroGetToneCurveSegment(0, r.get())->Params[0], 2.2);
    EXPECT_NEAR(kroEvalToneCurveFloat(r.get(), 0.217637640824031f), 0.5, 1e-6);
}

TEST_F(Curves, ReversingTheTwoEntryIdentityGivesTheIdentity)
{
    const uint16_t t[] = {0, 65535};
    CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 2, t));
    CurvePtr r(kroReverseToneCurve(c.get()));
    // The reversed curve gets 4096 entries even though its source has two, so its size does not
    // follow the source's.
    ASSERT_EQ(kroGetToneCurveEstimatedTableEntries(r.get()), 4096u);
    const uint16_t* rt = kroGetToneCurveEstimatedTable(r.get());
    for (int i = 0; i < 4096; i++) ASSERT_EQ(rt[i], RoundCode(i * 65535.0 / 4095.0)) << i;
}

TEST_F(Curves, ReversalKeepsTheFirstMatchOnFlatRunsAtBothEnds)
{
    // Ascending: 0 for entries 0..99, a ramp, 65535 from entry 3996 on.
    std::vector<uint16_t> up(4096);
    for (int i = 0; i < 4096; i++) up[i] = RoundCode(std::clamp((i - 99) / (3996.0 - 99.0), 0.0, 1.0) * 65535.0);
    CurvePtr cu(kroBuildTabulatedToneCurve16(NULL, 4096, up.data()));
    CurvePtr ru(kroReverseToneCurve(cu.get()));
    const std::vector<uint16_t> rup = TableOf(ru.get());
    // Searching from the top, the first interval holding 0 runs from entry 99 to 100, so the
    // answer is position 99, or 1584 in 16 bits. For 65535 the topmost interval is flat, and the
    // ascending rule takes its upper end.
    EXPECT_EQ(rup.front(), RoundCode(99 * 65535.0 / 4095.0)) << "0 maps to the last entry of the low run";
    EXPECT_EQ(rup.back(), 65535) << "the top run maps to its last entry";
    EXPECT_EQ(rup, NaiveReverse(up, 4096));

    // Descending: the same runs mirrored; the lowest interval wins.
    std::vector<uint16_t> down(up.rbegin(), up.rend());
    CurvePtr cd(kroBuildTabulatedToneCurve16(NULL, 4096, down.data()));
    CurvePtr rd(kroReverseToneCurve(cd.get()));
    const std::vector<uint16_t> rdown = TableOf(rd.get());
    EXPECT_EQ(rdown.back(), 0) << "65535 maps to the first entry of the high run";
    // Searching from the bottom, the first interval holding 0 runs from entry 3995 to 3996, which
    // gives position 3996, or 63951. The value 65535 already meets the flat interval 0 and takes
    // its lower end, 0.
    EXPECT_EQ(rdown.front(), RoundCode(3996 * 65535.0 / 4095.0)) << "0 maps to the first entry of the low run";
    EXPECT_EQ(rdown, NaiveReverse(down, 4096));
}

TEST_F(Curves, ReversalOfIrregularTablesFollowsTheIntervalRule)
{
    // A fixed seed repeats the same tables on each run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 80; trial++) {
        const uint32_t n = 2 + rng() % 700;
        std::vector<uint16_t> t(n);
        // A noisy ramp (some rising, some falling) with flat stretches and dips;
        // every fourth one sorted, so flat runs but no dips.
        const bool rising = trial % 2 == 0;
        for (uint32_t i = 0; i < n; i++) {
            double v = 65535.0 * i / (n - 1);
            if (!rising) v = 65535.0 - v;
            v += (double)(rng() % 4001) - 2000.0;
            // Copying the previous entry creates flat runs; the noise of up to 2000 codes creates
            // the dips.
            if (rng() % 5 == 0 && i > 0) v = t[i - 1];
            t[i] = RoundCode(v);
        }
        // Of each four trials, numbers 0 and 1 are sorted, one rising and one falling, and the
        // other two keep their dips. Reversing after the sort retains the flat runs in a
        // descending table.
        if (trial % 4 < 2) {
            std::sort(t.begin(), t.end());
            if (!rising) std::reverse(t.begin(), t.end());
        }
        CurvePtr c(kroBuildTabulatedToneCurve16(NULL, n, t.data()));
        const uint32_t s = 2 + rng() % 3000;
        CurvePtr r(kroReverseToneCurveEx(s, c.get()));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(TableOf(r.get()), NaiveReverse(t, s)) << "trial " << trial << ", " << n << " entries";

        const kroInterpParams* p = c->InterpParams;
        for (int k = 0; k < 200; k++) {
            // Half codes are included because reversal looks up y = i x 65535 / (s - 1), which is
            // usually not a whole number.
            const double v = (double)(rng() % 65536) + (rng() % 2 ? 0.5 : 0.0);
            ASSERT_EQ(_kroTableInterval(v, t.data(), p), NaiveInterval(v, t)) << v;
        }
    }
}

TEST_F(Curves, JoiningGammaWithItselfGivesTheIdentity)
{
    CurvePtr g(kroBuildGamma(NULL, 2.2));
    // Joining evaluates the first curve and then the inverse of the second, so a curve joined with
    // itself should return its input. The points i / 255 coincide with the 256 entries, which
    // keeps interpolation out of the comparison.
    CurvePtr j(kroJoinToneCurve(NULL, g.get(), g.get(), 256));
    ASSERT_NE(j, nullptr);
    for (int i = 0; i < 256; i++) {
        const float t = i / 255.0f;
        EXPECT_NEAR(kroEvalToneCurveFloat(j.get(), t), t, 1.0 / 65535) << i;
    }
}

TEST_F(Curves, ReverseThenJoinOfATableCurveIsTheIdentityWithinACode)
{
    // Table curves evaluate through 16 bits, so the intermediate X(t) carries
    // half a code of rounding, magnified by the inverse's slope 1 / X'(t).
    // Where the curve's slope is at least 1 the join is the identity within a
    // code; elsewhere within 1 + 1 / slope codes.
    struct Shape {
        const char* name;
        double (*f)(double);
        double (*slope)(double);
    };
    const Shape shapes[] = {
        {"gamma 1.8", [](double x) { return pow(x, 1.8); }, [](double x) { return 1.8 * pow(x, 0.8); }},
        {"sRGB",
         [](double x) { return x < kSrgb4[4] ? x * kSrgb4[3] : pow(x * kSrgb4[1] + kSrgb4[2], kSrgb4[0]); },
         [](double x) {
             return x < kSrgb4[4] ? kSrgb4[3] : kSrgb4[0] * kSrgb4[1] * pow(x * kSrgb4[1] + kSrgb4[2], kSrgb4[0] - 1);
         }},
        {"quadratic blend", [](double x) { return 0.5 * x + 0.5 * x * x; }, [](double x) { return 0.5 + x; }},
    };
    for (const Shape& sh : shapes) {
        std::vector<uint16_t> t(4096);
        for (int i = 0; i < 4096; i++) t[i] = RoundCode(sh.f(i / 4095.0) * 65535.0);
        CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 4096, t.data()));
        CurvePtr j(kroJoinToneCurve(NULL, c.get(), c.get(), 4096));
        ASSERT_NE(j, nullptr);
        int worstSteep = 0;
        for (int v = 0; v < 65536; v++) {
            const double slope = sh.slope(v / 65535.0);
            const int err = abs((int)kroEvalToneCurve16(j.get(), (uint16_t)v) - v);
            // The quadratic blend has slope 0.5 + x, so it is held to one code from x = 0.5
            // upwards. Below that the allowance grows: a slope of 0.5 permits 3 codes, and one of
            // 0.25 on another shape permits 5.
            if (slope >= 1.0) {
                worstSteep = std::max(worstSteep, err);
            }
            else if (slope > 0.05) { // flatter toes are not resolved by the 4096-entry table itself
                ASSERT_LE(err, 1.0 + 1.0 / slope) << sh.name << " at " << v;
            }
        }
        EXPECT_LE(worstSteep, 1) << sh.name;
    }
}

// ---------------------------------------------------------------------------
// Smoothing

namespace {

// The same weighted least-squares problem, (W + lambda D'D) z = W y with D the
// second-difference operator, solved in double precision. The normal matrix is
// symmetric positive definite with two bands on each side of the diagonal: it is
// assembled row by row of D into band storage and solved by a banded L D L'
// factorisation (L unit lower with two sub-diagonals). Lists are 0-based here.
std::vector<double> BandedWhittaker(const std::vector<double>& w, const std::vector<double>& y, double lambda)
{
    const int m = (int)y.size();
    // band[k][i] holds A(i + k, i) for k = 0, 1, 2.
    std::vector<double> band[3] = {std::vector<double>(m, 0.0), std::vector<double>(m, 0.0),
                                   std::vector<double>(m, 0.0)};
    // The weights lie on the main diagonal alone; the second differences supply the rest. Positive
    // weights keep the pivots positive, so the factorisation needs no row exchanges.
    for (int i = 0; i < m; i++) band[0][i] = w[i];
    for (int r = 0; r + 2 < m; r++) { // each row of D: (1, -2, 1) at r, r+1, r+2
        const double d[3] = {1, -2, 1};
        // One row of D adds lambda times 1, 4, 1 to the diagonal, -2, -2 to the first band and 1
        // to the second. Just the lower triangle is stored, hence b <= a. Away from the ends three
        // rows overlap, giving 6, -4 and 1 times lambda.
        for (int a = 0; a < 3; a++)
            for (int b = 0; b <= a; b++) band[a - b][r + b] += lambda * d[a] * d[b];
    }

    // A = L D L': D(j) and the sub-diagonals l1(j) = L(j+1, j), l2(j) = L(j+2, j).
    std::vector<double> D(m), l1(m, 0.0), l2(m, 0.0);
    // Columns must be taken in increasing order, since the pivot subtracts what the two previous
    // columns contribute. The j conditions drop the terms that would fall outside the matrix at
    // either end.
    for (int j = 0; j < m; j++) {
        double dj = band[0][j];
        if (j >= 1) dj -= l1[j - 1] * l1[j - 1] * D[j - 1];
        if (j >= 2) dj -= l2[j - 2] * l2[j - 2] * D[j - 2];
        D[j] = dj;
        if (j + 1 < m) {
            double a1 = band[1][j];
            if (j >= 1) a1 -= l2[j - 1] * l1[j - 1] * D[j - 1];
            l1[j] = a1 / dj;
        }
        // The second band needs no correction: an earlier column would have to reach three rows
        // below its diagonal, and the factor has two sub-diagonals.
        if (j + 2 < m) l2[j] = band[2][j] / dj;
    }

    // L u = W y, then L' z = u / D.
    std::vector<double> z(m);
    // z first holds the forward solution u and is then overwritten from the end. The backward pass
    // reads z[i + 1] and z[i + 2], which are final by then, so no second list is needed.
    for (int i = 0; i < m; i++) {
        double u = w[i] * y[i];
        if (i >= 1) u -= l1[i - 1] * z[i - 1];
        if (i >= 2) u -= l2[i - 2] * z[i - 2];
        z[i] = u;
    }
    for (int i = m - 1; i >= 0; i--) {
        double v = z[i] / D[i];
        if (i + 1 < m) v -= l1[i] * z[i + 1];
        if (i + 2 < m) v -= l2[i] * z[i + 2];
        z[i] = v;
    }
    return z;
}

} // namespace

TEST_F(Curves, SmootherSolvesTheWeightedLeastSquaresProblem)
{
    std::mt19937 rng(99);
    struct Case {
        int m;
        float lambda;
    };
    for (const Case& c : {Case{4, 1.0f}, Case{5, 0.5f}, Case{6, 20.0f}, Case{50, 3.0f}, Case{300, 100.0f}, Case{1000, 0.01f}}) {
        std::vector<double> w(c.m), y(c.m);
        // smooth2 counts from 1, so its lists have one extra element and index 0 goes unused,
        // while the double-precision lists start at 0. Hence the i + 1 when filling and comparing.
        std::vector<float> wf(c.m + 1), yf(c.m + 1), zf(c.m + 1);
        for (int i = 0; i < c.m; i++) {
            // Weights run from 0.5 to 1.49: uneven, so that ignoring them would show, but
            // positive, so that the system can be solved.
            w[i] = 0.5 + (rng() % 100) / 100.0;
            y[i] = 65535.0 * i / (c.m - 1) + (double)(rng() % 2001) - 1000.0;
            wf[i + 1] = (float)w[i];
            yf[i + 1] = (float)y[i];
        }
        ASSERT_TRUE(smooth2(NULL, wf.data(), yf.data(), zf.data(), c.lambda, c.m));
        const std::vector<double> z = BandedWhittaker(w, y, c.lambda);
        double worst = 0;
        for (int i = 0; i < c.m; i++) worst = std::max(worst, fabs(zf[i + 1] - z[i]));
        EXPECT_LT(worst, 1.0) << "within a 16-bit code of the double solution: m " << c.m << ", lambda " << c.lambda;
    }
}

TEST_F(Curves, SmootherRefusesWhatItCannotSolve)
{
    // 4098 elements are enough for 4097 points counted from 1, so the last refusal concerns the
    // work lists and not these arrays. Three points are one too few, as 4 are solved above, and
    // 0.00005 is too small a lambda where 0.01 still works.
    std::vector<float> w(4098, 1.0f), y(4098, 1.0f), z(4098);
    EXPECT_FALSE(smooth2(NULL, w.data(), y.data(), z.data(), 1.0f, 3));
    EXPECT_FALSE(smooth2(NULL, w.data(), y.data(), z.data(), 0.00005f, 10));
    EXPECT_FALSE(smooth2(NULL, w.data(), y.data(), z.data(), 1.0f, 4097)) << "beyond its work lists";
}

TEST_F(Curves, SmoothingACurveStoresTheSolutionOrReportsWhy)
{
    // Linear tables are left alone.
    std::vector<uint16_t> id(4096);
    for (int i = 0; i < 4096; i++) id[i] = RoundCode(i * 65535.0 / 4095.0);
    CurvePtr lin(kroBuildTabulatedToneCurve16(NULL, 4096, id.data()));
    EXPECT_TRUE(kroSmoothToneCurve(lin.get(), 10.0));
    EXPECT_EQ(TableOf(lin.get()), id);

    EXPECT_FALSE(kroSmoothToneCurve(NULL, 1.0));

    std::vector<uint16_t> big(4097, 1000);
    CurvePtr tooBig(kroBuildTabulatedToneCurve16(NULL, 4097, big.data()));
    EXPECT_FALSE(kroSmoothToneCurve(tooBig.get(), 1.0));
    EXPECT_TRUE(Logged(kroErrorRange, "kroSmoothToneCurve: Too many points."));

    // Three points pass the upper limit but are too few for the solver, so the failure arrives
    // under the solver's message rather than the size message.
    const uint16_t three[] = {0, 50000, 65535};
    CurvePtr small(kroBuildTabulatedToneCurve16(NULL, 3, three));
    EXPECT_FALSE(kroSmoothToneCurve(small.get(), 1.0));
    EXPECT_TRUE(Logged(kroErrorRange, "kroSmoothToneCurve: Function smooth2 failed."));

    // A noisy rising curve: the stored table is the rounded solution of the problem.
    std::mt19937 rng(5);
    std::vector<uint16_t> noisy(256);
    std::vector<double> w(256, 1.0), y(256);
    for (int i = 0; i < 256; i++) {
        const double x = i / 255.0;
        noisy[i] = RoundCode(65535.0 * (0.5 * x + 0.5 * x * x) + (double)(rng() % 201) - 100.0);
        y[i] = noisy[i];
    }
    CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 256, noisy.data()));
    // The earlier three-point failure logged the same text, so the log is cleared for the next
    // check to prove a new report. The table must also be unchanged after the failure, because the
    // smoothing that follows starts from it.
    g_log = {};
    EXPECT_FALSE(kroSmoothToneCurve(c.get(), 0.00005));
    EXPECT_TRUE(Logged(kroErrorRange, "kroSmoothToneCurve: Function smooth2 failed."));
    EXPECT_EQ(TableOf(c.get()), noisy);

    ASSERT_TRUE(kroSmoothToneCurve(c.get(), 5.0));
    const std::vector<double> z = BandedWhittaker(w, y, 5.0);
    const std::vector<uint16_t> smoothed = TableOf(c.get());
    // The solution can stray outside 0..65535 near the ends, where a 16-bit table cannot follow,
    // so it is clamped first. One code of tolerance covers rounding and the difference in
    // precision.
    for (int i = 0; i < 256; i++) EXPECT_NEAR(smoothed[i], std::clamp(z[i], 0.0, 65535.0), 1.0) << i;
}

TEST_F(Curves, SmoothingADescendingTableFailsUnlessChecksAreWarnings)
{
    std::vector<uint16_t> down(256);
    for (int i = 0; i < 256; i++) down[i] = RoundCode(65535.0 * (1 - pow(i / 255.0, 2.0)));
    CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 256, down.data()));
    EXPECT_FALSE(kroSmoothToneCurve(c.get(), 2.0));
    EXPECT_TRUE(Logged(kroErrorRange, "kroSmoothToneCurve: Non-Monotonic."));
    EXPECT_EQ(TableOf(c.get()), down) << "left as it was";

    g_log = {};
    // A negative lambda turns the table checks into warnings: the message is still logged, but the
    // call succeeds and stores the result. The log was cleared so that the message must come from
    // this call.
    EXPECT_TRUE(kroSmoothToneCurve(c.get(), -2.0));
    EXPECT_TRUE(Logged(kroErrorRange, "kroSmoothToneCurve: Non-Monotonic."));
    EXPECT_NE(TableOf(c.get()), down) << "the smoothed table is stored";
}

// ---------------------------------------------------------------------------
// Tests on tables and the gamma estimate

TEST_F(Curves, MonotonicAllowsStepsBackOfTwoCodes)
{
    std::vector<uint16_t> t(64);
    for (int i = 0; i < 64; i++) t[i] = (uint16_t)(i * 1000);
    for (auto [dip, expected] : {std::pair{2, true}, {3, false}}) {
        std::vector<uint16_t> u = t;
        // Entry 29 is 29000, so a dip of 2 makes entry 30 equal to 28998 before the rise resumes
        // at 31000. Reversing the list turns the same dip into a step up within a descending
        // table, so both directions share one tolerance.
        u[30] = (uint16_t)(u[29] - dip);
        CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 64, u.data()));
        EXPECT_EQ((bool)kroIsToneCurveMonotonic(c.get()), expected) << "step down by " << dip;

        std::vector<uint16_t> d(u.rbegin(), u.rend());
        CurvePtr cd(kroBuildTabulatedToneCurve16(NULL, 64, d.data()));
        EXPECT_TRUE(kroIsToneCurveDescending(cd.get()));
        EXPECT_EQ((bool)kroIsToneCurveMonotonic(cd.get()), expected) << "descending, step up by " << dip;
    }
    // A single entry has no neighbour to compare with, so it counts as monotonic and not as
    // descending.
    const uint16_t one[] = {1234};
    CurvePtr single(kroBuildTabulatedToneCurve16(NULL, 1, one));
    EXPECT_TRUE(kroIsToneCurveMonotonic(single.get()));
    EXPECT_FALSE(kroIsToneCurveDescending(single.get()));
}

TEST_F(Curves, LinearMeansWithinFifteenCodesOfTheIdentity)
{
    std::vector<uint16_t> t(1024);
    for (int i = 0; i < 1024; i++) t[i] = RoundCode(i * 65535.0 / 1023.0);
    for (auto [offset, expected] : {std::pair{15, true}, {16, false}}) {
        std::vector<uint16_t> u = t;
        // One entry in the middle, about 32031, is moved, far from both ends so the addition
        // cannot overflow. A single entry 16 codes off is enough to make the curve non-linear.
        u[500] = (uint16_t)(u[500] + offset);
        CurvePtr c(kroBuildTabulatedToneCurve16(NULL, 1024, u.data()));
        EXPECT_EQ((bool)kroIsToneCurveLinear(c.get()), expected) << offset;
    }
    CurvePtr g(kroBuildGamma(NULL, 1.0));
    EXPECT_TRUE(kroIsToneCurveLinear(g.get()));
}

TEST_F(Curves, GammaEstimate)
{
    CurvePtr g(kroBuildGamma(NULL, 2.2));
    EXPECT_NEAR(kroEstimateGamma(g.get(), 0.01), 2.2, 0.001);

    // Building from NULL gives a table with no slope to measure, and -1 is the answer for a curve
    // that no gamma describes.
    CurvePtr flat(kroBuildTabulatedToneCurve16(NULL, 256, NULL));
    EXPECT_EQ(kroEstimateGamma(flat.get(), 0.01), -1.0);

    CurvePtr srgb(kroBuildParametricToneCurve(NULL, 4, kSrgb4));
    EXPECT_EQ(kroEstimateGamma(srgb.get(), 0.01), -1.0) << "sRGB is not one power";
    // The second argument is the spread tolerated between the estimates along the curve. sRGB
    // fails at 0.01, but with 1.0 the average is accepted and lands near 2.2.
    EXPECT_NEAR(kroEstimateGamma(srgb.get(), 1.0), 2.2, 0.1);
}

// ---------------------------------------------------------------------------
// The built-in sigmoid (type 109) at and near zero steepness

namespace {

// The curve's own parametric formula in double precision, before the float rounding
// of kroEvalToneCurveFloat.
double FormulaOf(const kroToneCurve* c, double x)
{
    const kroToneCurveSegment* s = kroGetToneCurveSegment(0, c);
    // Calls the evaluator stored for segment 0 directly, without choosing a segment for x or
    // holding the result within limits. It therefore suits curves made of a single parametric
    // segment, as the sigmoids here are.
    return c->Evals[0](s->Type, s->Params, x);
}

CurvePtr BuiltInSigmoid(int32_t type, double k)
{
    // One value is enough because type 109 takes one parameter. The result may be NULL, so callers
    // check it before use.
    const double params[1] = {k};
    return CurvePtr(kroBuildParametricToneCurve(NULL, type, params));
}

} // namespace

TEST_F(Curves, SigmoidOfZeroSteepnessIsItsLimitTheIdentityInFloatAndSixteenBits)
{
    // At zero steepness the plain formula is 0 / 0, since 1 / (1 + exp(0)) - 0.5 is 0 in both
    // scale and numerator. The limit has to be handled apart, and equality is exact because the
    // identity involves no rounding.
    for (int32_t type : {109, -109}) {
        CurvePtr c = BuiltInSigmoid(type, 0.0);
        ASSERT_NE(c, nullptr) << "type " << type;
        const uint32_t n = kroGetToneCurveEstimatedTableEntries(c.get());
        ASSERT_EQ(n, 4096u);
        const uint16_t* t = kroGetToneCurveEstimatedTable(c.get());
        for (uint32_t i = 0; i < n; i++) {
            const double x = i / 4095.0;
            ASSERT_EQ(FormulaOf(c.get(), x), x) << "type " << type << " at " << x;
            const float fx = kroEvalToneCurveFloat(c.get(), (float)x);
            ASSERT_EQ(fx, (float)x) << "type " << type << " at " << x;
            ASSERT_EQ(t[i], RoundCode(65535.0 * fx)) << "type " << type << ": table entry " << i
                                                     << " is not the rounded float value";
        }
        // The limit holds beyond 0..1 too.
        for (float x : {-0.25f, 1.5f}) EXPECT_EQ(kroEvalToneCurveFloat(c.get(), x), x) << "type " << type;
    }
}

TEST_F(Curves, SigmoidOfZeroSteepnessRoundTripsThroughItsInverse)
{
    CurvePtr f = BuiltInSigmoid(109, 0.0);
    ASSERT_NE(f, nullptr);
    CurvePtr r(kroReverseToneCurve(f.get()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kroGetToneCurveParametricType(r.get()), -109);
    for (int i = 0; i <= 1000; i++) {
        const float x = (float)(i / 1000.0);
        EXPECT_EQ(kroEvalToneCurveFloat(r.get(), kroEvalToneCurveFloat(f.get(), x)), x);
    }
    // Steps of 257 visit 256 codes including both ends, as 255 x 257 = 65535. The 32-bit counter
    // can pass 65535 and end the loop, where a 16-bit one would wrap.
    for (uint32_t code = 0; code <= 65535; code += 257)
        EXPECT_NEAR(kroEvalToneCurve16(r.get(), kroEvalToneCurve16(f.get(), (uint16_t)code)), code, 1) << code;
}

TEST_F(Curves, SigmoidNearZeroSteepnessMeetsTheLimit)
{
    // With z = 2x - 1 the curve is 2y - 1 = tanh(k z / 2) / tanh(k / 2)
    // = z (1 + k^2 (1 - z^2) / 12 + O(k^4)): the identity up to a term in k^2.
    for (int32_t type : {109, -109}) {
        CurvePtr flat = BuiltInSigmoid(type, 0.0);
        ASSERT_NE(flat, nullptr);
        const uint16_t* t0 = kroGetToneCurveEstimatedTable(flat.get());
        // These values fail in different ways in a plain formula: at 1e-9 most digits cancel, at
        // 1e-17 exp(k) rounds to 1 and leaves 0 / 0, and for 1e-300 the square underflows to 0.
        // The negative value checks that the sign of k does no harm.
        for (double k : {1e-9, -1e-9, 1e-17, 1e-300}) {
            CurvePtr c = BuiltInSigmoid(type, k);
            ASSERT_NE(c, nullptr);
            const uint16_t* t = kroGetToneCurveEstimatedTable(c.get());
            for (uint32_t i = 0; i < 4096; i++) {
                const double x = i / 4095.0;
                ASSERT_NEAR(FormulaOf(c.get(), x), x, 1e-15) << "type " << type << ", k " << k << " at " << x;
                ASSERT_EQ(t[i], t0[i]) << "type " << type << ", k " << k << ": table entry " << i;
            }
        }
    }

    // The k^2 term itself, where it is still far above double precision and the
    // k^4 term below it. The inverse takes it off again.
    const double k = 1e-4;
    // With k = 1e-4 the correction is still measurable: at x = 0.3, z is -0.4 and the term is
    // about 1.4e-10, against a tolerance of 1e-16. Returning the plain identity for such k would
    // fail here. The term vanishes at 0, 0.5 and 1, so the other points carry the test.
    CurvePtr f = BuiltInSigmoid(109, k);
    CurvePtr inv = BuiltInSigmoid(-109, k);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(inv, nullptr);
    for (double x : {0.0, 0.1, 0.3, 0.5, 0.77, 1.0}) {
        const double z = 2 * x - 1;
        const double series = 0.5 + 0.5 * z * (1 + k * k * (1 - z * z) / 12);
        EXPECT_NEAR(FormulaOf(f.get(), x), series, 1e-16) << x;
        EXPECT_NEAR(FormulaOf(inv.get(), FormulaOf(f.get(), x)), x, 1e-15) << x;
    }
}
