// Stages, checked against closed forms: matrices and curves against the same maths done here, CLUTs
// sampled from affine maps (which interpolation reproduces), the CIE Lab formulas, and the ICC 16-bit
// Lab encodings of version 2 (L x 652.8, (a + 128) x 256) and version 4 (L x 655.35, (a + 128) x 257).

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using StagePtr = kroStageHolder;

using Stages = RecordingLastError;

// Runs a stage's EvalPtr directly, with no pipeline around it, and returns just the output
// channels the stage declares. Most stage tests judge a stage through this helper alone. The input
// is taken by value because it is padded here, so callers pass only the values the stage reads. s
// must not be null, since both the function pointer and the channel count come from it.
std::vector<float> Eval(const kroStage* s, std::vector<float> in)
{
    // Both buffers get the full channel limit, so a stage that touches more channels than the
    // caller supplied still stays inside the vectors; the added inputs read as 0.
    in.resize(KRO_MAX_STAGE_CHANNELS, 0.0f);
    // A channel the stage does not write keeps -7 and fails its comparison, where a 0 could pass
    // for a real result.
    std::vector<float> out(KRO_MAX_STAGE_CHANNELS, -7.0f);
    s->EvalPtr(in.data(), out.data(), s);
    // Cut to the stage's own output count, so that comparisons of whole vectors see no filler.
    out.resize(kroStageOutputChannels(s));
    return out;
}

// CIE 1976 L*a*b* to XYZ, written from the definition (D50 white of the ICC PCS).
void LabToXYZ(double L, double a, double b, double xyz[3])
{
    const double white[3] = {0.9642, 1.0, 0.8249};
    // L = 100 gives fy = 116/116 = 1, and with a = b = 0 all three ratios are 1, so the result is
    // the white point itself.
    const double fy = (L + 16.0) / 116.0;
    const double f[3] = {fy + a / 500.0, fy, fy - b / 200.0};
    const double eps = 6.0 / 29.0;
    for (int i = 0; i < 3; i++) {
        // Cube above 6/29, straight line below it; both give (6/29)^3 at the joint. L = 5 takes
        // the line: fy = 21/116 = 0.181 is below 0.207, so Y is about 0.0055.
        const double t = f[i] > eps ? f[i] * f[i] * f[i] : 3.0 * eps * eps * (f[i] - 4.0 / 29.0);
        xyz[i] = t * white[i];
    }
}

// ------------------------------------------------------------------------------------------------
// Matrices, clipping, identity
// ------------------------------------------------------------------------------------------------

TEST_F(Stages, MatrixComputesRowsTimesInputsPlusOffsets)
{
    // Coefficients are stored row by row: the first three belong to output 0 and the last three to
    // output 1.
    const double m[6] = {0.5, -0.25, 2.0, 1.5, 0.125, -1.0}; // 2 rows, 3 columns
    const double off[2] = {0.75, -0.5};
    StagePtr s(kroStageAllocMatrix(NULL, 2, 3, m, off));
    ASSERT_TRUE(s);
    EXPECT_EQ(kroStageInputChannels(s.get()), 3u);
    EXPECT_EQ(kroStageOutputChannels(s.get()), 2u);
    EXPECT_EQ(kroStageType(s.get()), (uint32_t)kroStageTypeMatrix);

    // Output 0 is 0.1 - 0.15 - 0.8 + 0.75 = -0.1 and output 1 is 0.3 + 0.075 + 0.4 - 0.5 = 0.275.
    const std::vector<float> out = Eval(s.get(), {0.2f, 0.6f, -0.4f});
    EXPECT_NEAR(out[0], 0.5 * 0.2 - 0.25 * 0.6 + 2.0 * -0.4 + 0.75, 1e-6);
    EXPECT_NEAR(out[1], 1.5 * 0.2 + 0.125 * 0.6 - 1.0 * -0.4 - 0.5, 1e-6);

    // Without offsets, and unclipped beyond 0..1.
    StagePtr t(kroStageAllocMatrix(NULL, 2, 3, m, NULL));
    // A NULL offset array counts as zeros: 0.5 x 2 + 2 x 1 = 3 and 1.5 x 2 - 1 x 1 = 2.
    const std::vector<float> o2 = Eval(t.get(), {2.0f, 0.0f, 1.0f});
    EXPECT_NEAR(o2[0], 3.0, 1e-6);
    EXPECT_NEAR(o2[1], 2.0, 1e-6);
}

// Unit range covers L 0..100 but a and b -128..127, so the middle code gives L = 50 while a and b
// become 0.5 x 255 - 128 = -0.5. Exact neutral sits at 128/255, not at 0.5.
TEST_F(Stages, UnitRangeToLabMapsMidGreyToPcsUnits)
{
    StagePtr s(_kroStageAllocUnitRangeToLab(NULL));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Implements, (uint32_t)kroStageRoleUnitRangeToLab);
    const std::vector<float> out = Eval(s.get(), {0.5f, 0.5f, 0.5f});
    EXPECT_NEAR(out[0], 50.0, 1e-5);
    EXPECT_NEAR(out[1], -0.5, 1e-5);
    EXPECT_NEAR(out[2], -0.5, 1e-5);
}

// Runs each pair as back(to(v)) and expects v again. It also pins the role tags: Type says how a
// stage computes, Implements which conversion it stands for, and a stage needs both to be
// recognised.
TEST_F(Stages, UnitRangeStagesInvertEachOtherAndKeepTheirRoles)
{
    // One conversion and its inverse, held as constructor pointers with the role each built stage
    // must carry. The first constructor's stage is evaluated first.
    struct Pair {
        kroStage* (*to)(kroContext);
        kroStage* (*back)(kroContext);
        uint32_t roleTo, roleBack;
    };
    const Pair pairs[] = {
        {_kroStageAllocLabToUnitRange, _kroStageAllocUnitRangeToLab, kroStageRoleLabToUnitRange,
         kroStageRoleUnitRangeToLab},
        {_kroStageAllocXYZToUnitRange, _kroStageAllocUnitRangeToXYZ, kroStageRoleXYZToUnitRange,
         kroStageRoleUnitRangeToXYZ},
        {_kroStageAllocLabV2ToV4, _kroStageAllocLabV4ToV2, kroStageRoleLabV2ToV4, kroStageRoleLabV4ToV2},
    };
    for (const Pair& p : pairs) {
        StagePtr a(p.to(NULL)), b(p.back(NULL));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Type, (uint32_t)kroStageTypeMatrix);
        EXPECT_EQ(a->Implements, p.roleTo);
        EXPECT_EQ(b->Implements, p.roleBack);
        // The same numbers serve every pair whatever units they would mean there, because an
        // affine map and its inverse cancel for any input as long as nothing is clipped.
        const std::vector<float> v = {0.3f, 0.7f, 0.1f};
        const std::vector<float> r = Eval(b.get(), Eval(a.get(), v));
        // The Lab pair sets the tolerance: 0.7 becomes 128.7/255, about 0.505, where float
        // rounding is up to 3e-8, and the way back multiplies that by 255 to about 7.6e-6.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(r[i], v[i], 1e-5) << "role " << std::hex << p.roleTo;
    }

    // XYZ: 1.0 in PCS units is 32768/65535 in unit range (the ICC 1.15 encoding read as 16 bits).
    StagePtr x(_kroStageAllocXYZToUnitRange(NULL));
    EXPECT_NEAR(Eval(x.get(), {1.0f, 1.0f, 1.0f})[1], 32768.0 / 65535.0, 1e-7);
}

// Checks two builds of the same conversion, one a matrix and one a set of tables. Both Lab channel
// types need the same factor, since 655.35/652.8 and 257/256 are equal, so one curve shape can
// serve L, a and b alike.
TEST_F(Stages, LabVersion2CodesBecomeVersion4Codes)
{
    StagePtr m(_kroStageAllocLabV2ToV4(NULL));
    StagePtr t(_kroStageAllocLabV2ToV4Tables(NULL));
    ASSERT_TRUE(m && t);
    EXPECT_EQ(t->Type, (uint32_t)kroStageTypeCurveSet);
    EXPECT_EQ(t->Implements, (uint32_t)kroStageRoleLabV2ToV4);

    // The first colour has code 0 in every channel and L = 100 is the top of the version 2 scale,
    // 65280, which must become 65535.
    const double labs[][3] = {{0, -128, -128}, {50, 0, 0}, {100, 0, 0}, {23.5, 64.25, -99.0}, {87.0, 127.0, 12.5}};
    for (const auto& lab : labs) {
        const double v2[3] = {lab[0] * 652.8, (lab[1] + 128) * 256.0, (lab[2] + 128) * 256.0};
        const double v4[3] = {lab[0] * 655.35, (lab[1] + 128) * 257.0, (lab[2] + 128) * 257.0};
        std::vector<float> in(3);
        // Stages work on floats where 1.0 stands for code 65535, so the codes are divided here and
        // the results multiplied back below.
        for (int i = 0; i < 3; i++) in[i] = (float)(v2[i] / 65535.0);
        const std::vector<float> om = Eval(m.get(), in), ot = Eval(t.get(), in);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(om[i] * 65535.0, v4[i], 0.02) << "matrix, L " << lab[0];
            // The tables hold whole 16-bit entries, so they may be off by a code, where the matrix
            // carries only float error.
            EXPECT_NEAR(ot[i] * 65535.0, v4[i], 1.0) << "tables, L " << lab[0];
        }
    }

    // The curve still belongs to the stage, so it is only read here and not freed.
    const kroToneCurve* c = _kroStageCurveSetCurves(t.get())[0];
    // With 258 entries the nodes lie 65535/257 = 255 codes apart, so node 256 falls exactly on
    // 65280, the version 2 code of L = 100, and no interpolation blurs the white point.
    ASSERT_EQ(kroGetToneCurveEstimatedTableEntries(c), 258u);
    const uint16_t* tab = kroGetToneCurveEstimatedTable(c);
    EXPECT_EQ(tab[0], 0);
    // Node 128 is input code 32640; times 257/256 that is 32767.5, stored as 32768.
    EXPECT_EQ(tab[128], 32768);
    EXPECT_EQ(tab[256], 65535);
    // The last node lies above version 2 white: 65535 x 257/256 is 65791 and does not fit in a
    // word, so it is held at 65535.
    EXPECT_EQ(tab[257], 65535);
}

// Both stages hand values through untouched where they do not clip, which is why the vectors are
// compared for exact equality.
TEST_F(Stages, ClipNegativesAndIdentity)
{
    StagePtr c(_kroStageAllocClipNegatives(NULL, 3));
    ASSERT_TRUE(c);
    // Only the lower side is clipped: -0.1 becomes 0, while 1.5 passes although it is above the
    // unit range.
    EXPECT_EQ(Eval(c.get(), {-0.1f, 0.2f, 1.5f}), (std::vector<float>{0.0f, 0.2f, 1.5f}));

    StagePtr i(kroStageAllocIdentity(NULL, 5));
    ASSERT_TRUE(i);
    EXPECT_EQ(kroStageType(i.get()), (uint32_t)kroStageTypeIdentity);
    EXPECT_EQ(Eval(i.get(), {-1, 0.5f, 2, 3, 4}), (std::vector<float>{-1, 0.5f, 2, 3, 4}));
}

// ------------------------------------------------------------------------------------------------
// Curve sets
// ------------------------------------------------------------------------------------------------

TEST_F(Stages, CurveSetEvaluatesEachChannelThroughItsOwnCopy)
{
    // Each channel gets a different exponent, so a stage that mixed up its curves or used one for
    // all channels would miss at x = 0.5.
    kroToneCurve* curves[3] = {kroBuildGamma(NULL, 2.2), kroBuildGamma(NULL, 1.0), kroBuildGamma(NULL, 0.45)};
    StagePtr s(kroStageAllocToneCurves(NULL, 3, curves));
    kroFreeToneCurveTriple(curves); // the stage holds copies
    ASSERT_TRUE(s);
    for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        const std::vector<float> out = Eval(s.get(), {x, x, x});
        EXPECT_NEAR(out[0], std::pow(x, 2.2), 1e-6);
        EXPECT_NEAR(out[1], x, 1e-6);
        EXPECT_NEAR(out[2], std::pow(x, 0.45), 1e-6);
    }

    StagePtr id(_kroStageAllocIdentityCurves(NULL, 4));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->Type, (uint32_t)kroStageTypeCurveSet);
    // A curve set that changes nothing keeps its curve type and is marked as identity only through
    // Implements.
    EXPECT_EQ(id->Implements, (uint32_t)kroStageTypeIdentity);
    EXPECT_EQ(Eval(id.get(), {0.25f, 0.5f, 0.75f, 1.0f}), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));

    // A stage without channels cannot be built; the constructor answers null.
    EXPECT_EQ(kroStageAllocToneCurves(NULL, 0, NULL), nullptr);
}

// Channel 0 passes through, while channels 1 and 2 share the curve y = (1 - (1 -
// x)^(1/2.4))^(1/2.4). It fixes 0 and 1 and lifts the middle: x = 0.5 gives about 0.562.
TEST_F(Stages, Type108CurvesFollowTheirClosedForm)
{
    StagePtr s(_kroStageAllocType108Curves(NULL));
    ASSERT_TRUE(s);
    const double g = 2.4;
    for (float x : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}) {
        const std::vector<float> out = Eval(s.get(), {x, x, x});
        const double y = std::pow(1.0 - std::pow(1.0 - x, 1.0 / g), 1.0 / g);
        EXPECT_NEAR(out[0], x, 1e-6);
        EXPECT_NEAR(out[1], y, 1e-5) << x;
        EXPECT_NEAR(out[2], y, 1e-5) << x;
    }
}

// ------------------------------------------------------------------------------------------------
// Lab and XYZ
// ------------------------------------------------------------------------------------------------

TEST_F(Stages, LabToXYZStageMatchesTheCieFormulas)
{
    // Both directions are needed at once: the forward stage is compared with LabToXYZ above, then
    // its output is fed to the reverse stage.
    StagePtr s(_kroStageAllocLab2XYZ(NULL));
    StagePtr r(_kroStageAllocXYZ2Lab(NULL));
    ASSERT_TRUE(s && r);
    EXPECT_EQ(s->Type, (uint32_t)kroStageTypeLab2XYZ);

    // The list reaches both branches of the formula. L = 5 is on the straight part for all three
    // values, and (30, -60, 70) gives a Z slightly below 0, which the stage must deliver
    // unclipped.
    const double labs[][3] = {{100, 0, 0}, {50, 0, 0}, {5, 0, 0}, {62.5, 40, -30}, {30, -60, 70}, {90, 10, 95}};
    for (const auto& lab : labs) {
        double xyz[3];
        LabToXYZ(lab[0], lab[1], lab[2], xyz);
        // The stage expects Lab in unit range, not in PCS units: (50, 0, 0) goes in as 0.5,
        // 128/255, 128/255.
        const std::vector<float> in = {(float)(lab[0] / 100.0), (float)((lab[1] + 128) / 255.0),
                                       (float)((lab[2] + 128) / 255.0)};
        const std::vector<float> out = Eval(s.get(), in);
        // The stage's XYZ is divided by KRO_XYZ_ENCODING_MAX, so it is scaled back before it is
        // compared with the plain CIE values.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i] * KRO_XYZ_ENCODING_MAX, xyz[i], 2e-6) << "L " << lab[0];

        // And back to the same unit-range Lab.
        const std::vector<float> back = Eval(r.get(), out);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], in[i], 2e-6) << "L " << lab[0];
    }
}

// ------------------------------------------------------------------------------------------------
// CLUTs
// ------------------------------------------------------------------------------------------------

// out = 0.1 + 0.3 x0 + 0.2 x1 + 0.4 x2 and out' = 0.7 - 0.5 x0 + 0.25 x2: affine, so every
// interpolation reproduces it exactly between the nodes.
kroBool AffineSampler16(const uint16_t In[], uint16_t Out[], void*)
{
    // In holds the position of the node as codes 0..65535, so dividing gives the unit-range
    // coordinate.
    const double x0 = In[0] / 65535.0, x1 = In[1] / 65535.0, x2 = In[2] / 65535.0;
    // The coefficients keep both results inside the unit range: the first runs from 0.1 to 1.0 and
    // the second from 0.2 to 0.95. Were one to leave it, clamping would bend the map and
    // interpolation would no longer reproduce it.
    Out[0] = _kroRoundToWord(65535.0 * (0.1 + 0.3 * x0 + 0.2 * x1 + 0.4 * x2));
    Out[1] = _kroRoundToWord(65535.0 * (0.7 - 0.5 * x0 + 0.25 * x2));
    return TRUE;
}

// Float twin of AffineSampler16, without the rounding to words. The coefficients must stay equal
// in both samplers and in e0 and e1 of the test below.
kroBool AffineSamplerFloat(const float In[], float Out[], void*)
{
    Out[0] = (float)(0.1 + 0.3 * In[0] + 0.2 * In[1] + 0.4 * In[2]);
    Out[1] = (float)(0.7 - 0.5 * In[0] + 0.25 * In[2]);
    return TRUE;
}

TEST_F(Stages, SampledClutsReproduceAnAffineMapInBothPrecisions)
{
    // Each input has its own number of points, so mixing up the strides of two inputs would give
    // wrong values.
    const uint32_t grid[3] = {5, 9, 17};
    StagePtr s16(kroStageAllocCLut16bitGranular(NULL, grid, 3, 2, NULL));
    StagePtr sf(kroStageAllocCLutFloatGranular(NULL, grid, 3, 2, NULL));
    ASSERT_TRUE(s16 && sf);
    ASSERT_TRUE(kroStageSampleCLut16bit(s16.get(), AffineSampler16, NULL, 0));
    ASSERT_TRUE(kroStageSampleCLutFloat(sf.get(), AffineSamplerFloat, NULL, 0));
    // Each sampler only fits its own precision.
    EXPECT_FALSE(kroStageSampleCLut16bit(sf.get(), AffineSampler16, NULL, 0));
    EXPECT_FALSE(kroStageSampleCLutFloat(s16.get(), AffineSamplerFloat, NULL, 0));

    // The payload type depends on the stage type; this cast is valid because the stage was built
    // as a CLUT.
    const _kroStageCLutData* d = (const _kroStageCLutData*)kroStageData(s16.get());
    // nEntries counts stored values rather than nodes: 765 nodes with 2 outputs make 1530.
    EXPECT_EQ(d->nEntries, 5u * 9u * 17u * 2u);
    EXPECT_FALSE(d->HasFloatValues);
    EXPECT_TRUE(((const _kroStageCLutData*)kroStageData(sf.get()))->HasFloatValues);

    // A fixed seed gives the same points in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 200; k++) {
        const std::vector<float> x = {u(rng), u(rng), u(rng)};
        const double e0 = 0.1 + 0.3 * x[0] + 0.2 * x[1] + 0.4 * x[2];
        const double e1 = 0.7 - 0.5 * x[0] + 0.25 * x[2];
        const std::vector<float> o16 = Eval(s16.get(), x), of = Eval(sf.get(), x);
        // Each 16-bit node is off by at most half a code, and a weighted mean of nodes by no more
        // than that; the rest of the two codes is room for rounding during evaluation.
        EXPECT_NEAR(o16[0], e0, 2.0 / 65535.0);
        EXPECT_NEAR(o16[1], e1, 2.0 / 65535.0);
        EXPECT_NEAR(of[0], e0, 1e-5);
        EXPECT_NEAR(of[1], e1, 1e-5);
    }
}

// These constructors take one point count for all inputs and a ready table, unlike the granular
// ones with a count per input.
TEST_F(Stages, GivenTablesAreCopiedAndSameSizeFormsAgree)
{
    // 2 inputs, 2 points each, 1 output: the bilinear surface through the four corners.
    const uint16_t t16[4] = {0, 10000, 40000, 65535};
    const float tf[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    StagePtr a(kroStageAllocCLut16bit(NULL, 2, 2, 1, t16));
    StagePtr b(kroStageAllocCLutFloat(NULL, 2, 2, 1, tf));
    ASSERT_TRUE(a && b);
    // Node (0, 1) is entry 1: the last input varies fastest.
    EXPECT_NEAR(Eval(a.get(), {0.0f, 1.0f})[0], 10000.0 / 65535.0, 1e-6);
    // Node (1, 0) is entry 1 x 2 + 0 = 2, the value 40000.
    EXPECT_NEAR(Eval(a.get(), {1.0f, 0.0f})[0], 40000.0 / 65535.0, 1e-6);
    // At the centre all corners weigh the same, giving 1.75/4 = 0.4375. Splitting the square along
    // its (0, 0) to (1, 1) diagonal would give 0.5 instead, so this point tells the two methods
    // apart.
    EXPECT_NEAR(Eval(b.get(), {0.5f, 0.5f})[0], (0.0 + 0.25 + 0.5 + 1.0) / 4, 1e-6);
    // The stage must own its table, since the caller's array may go away first.
    EXPECT_NE(((const _kroStageCLutData*)kroStageData(a.get()))->Tab.T, t16);
}

// Nodes that store their own coordinates form an affine map, so interpolation gives the input back
// to within one 16-bit code. As with the identity curves, Type stays CLUT and the role says
// identity.
TEST_F(Stages, IdentityClutReturnsItsInputs)
{
    StagePtr s(_kroStageAllocIdentityCLut(NULL, 4));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Type, (uint32_t)kroStageTypeCLut);
    EXPECT_EQ(s->Implements, (uint32_t)kroStageTypeIdentity);
    const std::vector<float> in = {0.1f, 0.9f, 0.5f, 0.33f};
    const std::vector<float> out = Eval(s.get(), in);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(out[i], in[i], 1.0 / 65535.0);
}

// Passed as Cargo to RecordSampler, it logs the visited nodes and says when to stop. Use a fresh
// one for each run, because the log is never cleared.
struct Visits {
    std::vector<std::vector<uint16_t>> inputs;
    // Must be set before sampling: the callback is not told how many inputs there are, and with 0
    // it would log empty nodes.
    uint32_t nIn = 0;
    // Negative means run to the end; otherwise the call that brings the log to this length answers
    // FALSE.
    int stopAfter = -1;
};

// Logs the node first and decides afterwards, so the stopping call is in the log too.
kroBool RecordSampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    Visits* v = (Visits*)Cargo;
    v->inputs.emplace_back(In, In + v->nIn);
    // Out is null when a grid is sliced without a table. Otherwise the value carries the order of
    // the visit: 1001 for the first node, 1002 for the second.
    if (Out != NULL) Out[0] = (uint16_t)(1000 + v->inputs.size());
    return v->stopAfter < 0 || (int)v->inputs.size() < v->stopAfter;
}

// Tables are filled in this order, so it has to match the way the evaluators index them.
TEST_F(Stages, SamplingVisitsNodesWithTheLastInputFastest)
{
    // The middle of three points is 65535/2 = 32767.5, which the expected list shows rounded up to
    // 32768.
    const uint32_t grid[2] = {2, 3};
    StagePtr s(kroStageAllocCLut16bitGranular(NULL, grid, 2, 1, NULL));
    ASSERT_TRUE(s);
    Visits v;
    v.nIn = 2;
    ASSERT_TRUE(kroStageSampleCLut16bit(s.get(), RecordSampler, &v, 0));
    const std::vector<std::vector<uint16_t>> expected = {{0, 0},     {0, 32768},     {0, 65535},
                                                         {65535, 0}, {65535, 32768}, {65535, 65535}};
    EXPECT_EQ(v.inputs, expected);

    // Slicing the same grid without a table visits the same nodes in the same order.
    Visits w;
    w.nIn = 2;
    ASSERT_TRUE(kroSliceSpace16(2, grid, RecordSampler, &w));
    EXPECT_EQ(w.inputs, expected);
}

TEST_F(Stages, SamplingStoresUnlessInspectingAndStopsWhenTheSamplerSaysSo)
{
    StagePtr s(kroStageAllocCLut16bit(NULL, 3, 2, 1, NULL));
    ASSERT_TRUE(s);
    // Points into the stage's own table, so it shows what sampling has stored without asking for
    // the data again.
    const uint16_t* T = ((const _kroStageCLutData*)kroStageData(s.get()))->Tab.T;

    Visits inspect;
    inspect.nIn = 2;
    ASSERT_TRUE(kroStageSampleCLut16bit(s.get(), RecordSampler, &inspect, KRO_SAMPLER_INSPECT));
    EXPECT_EQ(inspect.inputs.size(), 9u);
    // RecordSampler writes 1001 and up whenever it gets an output, so zeros mean that inspection
    // discarded the results.
    for (int i = 0; i < 9; i++) EXPECT_EQ(T[i], 0) << "inspection wrote node " << i;

    Visits stop;
    stop.nIn = 2;
    stop.stopAfter = 4;
    // The fourth call answers FALSE. By then three nodes are stored and stay so: a stopped run
    // reports failure but does not undo its work.
    EXPECT_FALSE(kroStageSampleCLut16bit(s.get(), RecordSampler, &stop, 0));
    EXPECT_EQ(stop.inputs.size(), 4u);
    EXPECT_EQ(T[0], 1001);
    EXPECT_EQ(T[2], 1003);
    EXPECT_EQ(T[3], 0) << "the node whose sampler said stop is not stored";

    // Not CLUTs: refused.
    StagePtr m(kroStageAllocIdentity(NULL, 2));
    EXPECT_FALSE(kroStageSampleCLut16bit(m.get(), RecordSampler, &stop, 0));
    EXPECT_FALSE(kroStageSampleCLut16bit(NULL, RecordSampler, &stop, 0));
}

// Sampler for slicing in float: it logs the first input only and insists that no output buffer is
// offered, as there is no table to fill.
kroBool FloatInputs(const float In[], float Out[], void* Cargo)
{
    std::vector<float>* v = (std::vector<float>*)Cargo;
    v->push_back(In[0]);
    EXPECT_EQ(Out, nullptr);
    return TRUE;
}

TEST_F(Stages, SlicingRefusesSixteenInputsAndEmptyGrids)
{
    std::vector<float> seen;
    const uint32_t five[1] = {5};
    ASSERT_TRUE(kroSliceSpaceFloat(1, five, FloatInputs, &seen));
    ASSERT_EQ(seen.size(), 5u);
    // The float form visits the same quantised positions as the 16-bit form, so this node is not
    // exactly 0.25.
    EXPECT_FLOAT_EQ(seen[1], (float)(16384.0 / 65535.0)); // node 1 of 5 quantises to 16384 (16383.75)
    EXPECT_FLOAT_EQ(seen[4], 1.0f);

    std::vector<uint32_t> grid(16, 2);
    Visits v;
    EXPECT_FALSE(kroSliceSpace16(16, grid.data(), RecordSampler, &v));
    // A dimension with one point has no interval to divide, so the grid is refused.
    const uint32_t bad[2] = {1, 33};
    EXPECT_FALSE(kroSliceSpace16(2, bad, RecordSampler, &v));
    // Both refusals must come before the first callback, so the log stays empty.
    EXPECT_TRUE(v.inputs.empty());
}

// Node i of n is i x 65535/(n - 1), rounded: the first is always 0 and the last 65535.
TEST_F(Stages, QuantizedNodesSpreadOverTheWholeWordRange)
{
    EXPECT_EQ(_kroQuantizeVal(0, 17), 0);
    EXPECT_EQ(_kroQuantizeVal(8, 17), 32768); // 32767.5 rounds up
    EXPECT_EQ(_kroQuantizeVal(16, 17), 65535);
    EXPECT_EQ(_kroQuantizeVal(1, 3), 32768);
}

// ------------------------------------------------------------------------------------------------
// Sizes and limits
// ------------------------------------------------------------------------------------------------

TEST_F(Stages, ClutGridSizesFollowTheNodeLimit)
{
    // 8 nodes with 3 outputs each give 24 values.
    const uint32_t g222[3] = {2, 2, 2};
    StagePtr a(kroStageAllocCLut16bitGranular(NULL, g222, 3, 3, NULL));
    ASSERT_TRUE(a);
    EXPECT_EQ(((const _kroStageCLutData*)kroStageData(a.get()))->nEntries, 24u);

    // 255 points per side: 16581375 nodes.
    StagePtr big(kroStageAllocCLut16bit(NULL, 255, 3, 1, NULL));
    ASSERT_TRUE(big);
    EXPECT_EQ(((const _kroStageCLutData*)kroStageData(big.get()))->nEntries, 16581375u);

    // 256 per side and a 1-point dimension are refused without a message.
    g_error = LastError();
    EXPECT_EQ(kroStageAllocCLut16bit(NULL, 256, 3, 1, NULL), nullptr);
    const uint32_t g1[2] = {1, 33};
    EXPECT_EQ(kroStageAllocCLut16bitGranular(NULL, g1, 2, 1, NULL), nullptr);
    EXPECT_EQ(g_error.count, 0);

    // Sixteen inputs: error 2.
    std::vector<uint32_t> g16(16, 2);
    EXPECT_EQ(kroStageAllocCLut16bitGranular(NULL, g16.data(), 16, 1, NULL), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);
    EXPECT_EQ(g_error.text, "Too many input channels (16 channels, max=15)");
}

TEST_F(Stages, ClutTablesBeyondTheAllocatorCapAreRefusedBeforeAnyAllocation)
{
    // 135056925 nodes pass every grid check; x 8 outputs x 4 bytes is 4321821600 bytes, which would wrap
    // to about 25.6 MiB in 32 bits.
    FailingAllocator mem;
    // This context is separate from the NULL one used elsewhere and needs its own handler before
    // its errors reach g_error.
    kroSetLogErrorHandlerTHR(mem.ctx(), RecordError);
    const uint32_t grid[4] = {31, 255, 255, 67};
    EXPECT_EQ(kroStageAllocCLutFloatGranular(mem.ctx(), grid, 4, 8, NULL), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);
    // In 16 bits the same grid still needs 2160910800 bytes, so this form must be refused as well.
    EXPECT_EQ(kroStageAllocCLut16bitGranular(mem.ctx(), grid, 4, 8, NULL), nullptr);
    // Stage headers may be allocated, so the check is for no request of 1 MiB or more rather than
    // for none at all.
    EXPECT_LT(FailingAllocator::Largest(), 1u << 20) << "a table block was requested";

    // 33554432 nodes x 5 outputs: 335 MB in 16 bits, 671 MB (beyond the cap) in float.
    const uint32_t g2[2] = {8192, 4096};
    EXPECT_EQ(kroStageAllocCLutFloatGranular(mem.ctx(), g2, 2, 5, NULL), nullptr);
    EXPECT_LT(FailingAllocator::Largest(), 1u << 20);
}

// Each constructor is tried one channel above the limit, since Eval and other callers size their
// buffers by KRO_MAX_STAGE_CHANNELS. The limit itself must still work.
TEST_F(Stages, ConstructorsRefuseChannelCountsBeyondTheStageLimit)
{
    const uint32_t over = KRO_MAX_STAGE_CHANNELS + 1;
    // Large enough for over x 3 and for 3 x over, so either matrix call is handed a full array.
    std::vector<double> m((size_t)over * 3, 0.0);
    EXPECT_EQ(kroStageAllocIdentity(NULL, over), nullptr);
    EXPECT_EQ(kroStageAllocToneCurves(NULL, over, NULL), nullptr);
    EXPECT_EQ(_kroStageAllocClipNegatives(NULL, over), nullptr);
    EXPECT_EQ(kroStageAllocMatrix(NULL, over, 3, m.data(), NULL), nullptr);
    EXPECT_EQ(kroStageAllocMatrix(NULL, 3, over, m.data(), NULL), nullptr);
    EXPECT_EQ(kroStageAllocCLut16bit(NULL, 2, 3, over, NULL), nullptr);
    EXPECT_EQ(_kroStageAllocPlaceholder(NULL, 0x74657374u, over, 1, NULL, NULL, NULL, NULL), nullptr);
    // CLUTs have a tighter limit of their own, 15 inputs.
    EXPECT_EQ(_kroStageAllocIdentityCLut(NULL, 16), nullptr);
    EXPECT_EQ(kroStageAllocMatrix(NULL, 0, 3, m.data(), NULL), nullptr);

    StagePtr full(kroStageAllocIdentity(NULL, KRO_MAX_STAGE_CHANNELS));
    EXPECT_TRUE(full);
    std::vector<double> m2((size_t)KRO_MAX_STAGE_CHANNELS * KRO_MAX_STAGE_CHANNELS, 1.0);
    StagePtr wide(kroStageAllocMatrix(NULL, KRO_MAX_STAGE_CHANNELS, KRO_MAX_STAGE_CHANNELS, m2.data(), NULL));
    EXPECT_TRUE(wide);
}

// ------------------------------------------------------------------------------------------------
// Copies and memory
// ------------------------------------------------------------------------------------------------

TEST_F(Stages, CopiesOwnTheirDataAndKeepTypeAndRole)
{
    // Three inputs and two outputs, as AffineSampler16 reads and writes.
    StagePtr clut(kroStageAllocCLut16bit(NULL, 3, 3, 2, NULL));
    ASSERT_TRUE(kroStageSampleCLut16bit(clut.get(), AffineSampler16, NULL, 0));
    StagePtr copy(kroStageDup(clut.get()));
    ASSERT_TRUE(copy);
    const std::vector<float> x = {0.3f, 0.6f, 0.9f};
    const std::vector<float> before = Eval(copy.get(), x);
    EXPECT_EQ(before, Eval(clut.get(), x));

    // Resampling the original leaves the copy alone.
    Visits v;
    v.nIn = 3;
    // Overwrites the first output of every node in the original, so a shared table would change
    // what the copy returns.
    ASSERT_TRUE(kroStageSampleCLut16bit(clut.get(), RecordSampler, &v, 0));
    EXPECT_EQ(Eval(copy.get(), x), before);

    StagePtr lab(_kroStageAllocLabToUnitRange(NULL));
    StagePtr labCopy(kroStageDup(lab.get()));
    ASSERT_TRUE(labCopy);
    EXPECT_EQ(labCopy->Implements, (uint32_t)kroStageRoleLabToUnitRange);
    EXPECT_EQ(Eval(labCopy.get(), {50, 0, 0}), Eval(lab.get(), {50, 0, 0}));

    StagePtr tables(_kroStageAllocLabV2ToV4Tables(NULL));
    StagePtr tablesCopy(kroStageDup(tables.get()));
    ASSERT_TRUE(tablesCopy);
    // Two stages holding one curve would both free it, so the copy needs curves of its own.
    EXPECT_NE(_kroStageCurveSetCurves(tablesCopy.get())[1], _kroStageCurveSetCurves(tables.get())[1]);
    EXPECT_EQ(Eval(tablesCopy.get(), {0.5f, 0.25f, 0.75f}), Eval(tables.get(), {0.5f, 0.25f, 0.75f}));

    EXPECT_EQ(kroStageDup(NULL), nullptr);
}

// Makes the allocations of each constructor fail in turn, then does the same with kroStageDup on
// the finished stage.
TEST_F(Stages, EveryAllocationFailureGivesNullWithoutLeaks)
{
    FailingAllocator mem;
    const kroContext ctx = mem.ctx();
    const double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double off[3] = {1, 2, 3};
    const uint32_t grid[3] = {3, 4, 5};

    using Builder = kroStage* (*)(kroContext);
    // A lambda converts to the plain pointer type Builder only if it captures nothing, so the
    // arrays are reached through static pointers.
    static const double* s_m = m;
    static const double* s_off = off;
    static const uint32_t* s_grid = grid;
    const Builder builders[] = {
        [](kroContext c) { return kroStageAllocToneCurves(c, 3, NULL); },
        [](kroContext c) { return kroStageAllocMatrix(c, 3, 3, s_m, s_off); },
        [](kroContext c) { return kroStageAllocCLut16bitGranular(c, s_grid, 3, 3, NULL); },
        [](kroContext c) { return kroStageAllocCLutFloatGranular(c, s_grid, 3, 3, NULL); },
        [](kroContext c) { return _kroStageAllocIdentityCLut(c, 3); },
        [](kroContext c) { return _kroStageAllocLabV2ToV4Tables(c); },
        [](kroContext c) { return _kroStageAllocType108Curves(c); },
        [](kroContext c) { return _kroStageAllocLab2XYZ(c); },
    };

    for (size_t b = 0; b < std::size(builders); b++) {
        SCOPED_TRACE("builder " + std::to_string(b));
        ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext) {
                // The stage is freed inside the callback, so a block still live afterwards is a
                // leak and not a result in use.
                kroStage* s = builders[b](ctx);
                const bool built = s != NULL;
                if (built) kroStageFree(s);
                return built;
            },
            {.maxAllocations = 200});
        // And its copy, under the same pressure.
        kroStage* s = builders[b](ctx);
        ASSERT_NE(s, nullptr);
        ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext) {
                kroStage* c = kroStageDup(s);
                const bool copied = c != NULL;
                if (copied) kroStageFree(c);
                return copied;
            },
            {.maxAllocations = 100});
        kroStageFree(s);
    }
}

} // namespace
