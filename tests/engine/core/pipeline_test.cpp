// Pipelines: chaining rules, ownership, copies and the three evaluators, checked against the same
// maths done here in double precision.

#include "kro_holders.h"
#include "kro_profile.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using PipelinePtr = kroPipelineHolder;

// A display-like chain: per-channel power curves, a 3 x 3 matrix with offsets, output power curves.
const double kGammaIn[3] = {2.2, 1.8, 2.4};
// These exponents are the reciprocals of kGammaIn, so the output curves undo the input curves and
// only the matrix and offsets change the colour.
const double kGammaOut[3] = {1.0 / 2.2, 1.0 / 1.8, 1.0 / 2.4};
// Stored row by row, one row per output. With the offsets added, inputs in 0..1 give sums between
// 0.01 (all zeros, first row) and 0.97 (all ones, second row), so nothing reaches a clipping limit
// and the three evaluators can be compared over the whole range.
const double kMatrix[9] = {0.60, 0.25, 0.10, 0.20, 0.70, 0.05, 0.02, 0.10, 0.80};
const double kOffset[3] = {0.01, 0.02, 0.03};

// The three curves are freed as soon as the stage is built, so the stage must not depend on them
// afterwards. The caller owns the returned stage until it is inserted in a pipeline.
kroStage* Gammas(kroContext ctx, const double g[3])
{
    kroToneCurve* c[3] = {kroBuildGamma(ctx, g[0]), kroBuildGamma(ctx, g[1]), kroBuildGamma(ctx, g[2])};
    kroStage* s = kroStageAllocToneCurves(ctx, 3, c);
    kroFreeToneCurveTriple(c);
    return s;
}

// A stage that fails to allocate arrives as NULL, which insertion refuses, so one test covers both
// failures. The || stops at the first failure, and later stages are then never built. Freeing the
// pipeline also releases the stages inserted so far. On success the caller owns the result.
kroPipeline* CurvesMatrixCurves(kroContext ctx = NULL)
{
    kroPipeline* p = kroPipelineAlloc(ctx, 3, 3);
    if (p == NULL) return NULL;
    if (!kroPipelineInsertStage(p, kroAtEnd, Gammas(ctx, kGammaIn)) ||
        !kroPipelineInsertStage(p, kroAtEnd, kroStageAllocMatrix(ctx, 3, 3, kMatrix, kOffset)) ||
        !kroPipelineInsertStage(p, kroAtEnd, Gammas(ctx, kGammaOut))) {
        kroPipelineFree(p);
        return NULL;
    }
    return p;
}

// The same chain in double precision.
void CurvesMatrixCurvesByHand(const double in[3], double out[3])
{
    double lin[3];
    for (int i = 0; i < 3; i++) lin[i] = std::pow(in[i], kGammaIn[i]);
    for (int r = 0; r < 3; r++) {
        double t = kOffset[r];
        // Row r of the matrix starts at r * 3, so output 1 is 0.02 + 0.20 * lin[0] + 0.70 * lin[1]
        // + 0.05 * lin[2].
        for (int c = 0; c < 3; c++) t += kMatrix[r * 3 + c] * lin[c];
        // A negative base with a fractional exponent would make std::pow return NaN, so negative
        // sums become 0 first.
        out[r] = t < 0 ? 0 : std::pow(t, kGammaOut[r]);
    }
}

TEST(Pipeline, AllocAcceptsFifteenChannelsAndRefusesSixteen)
{
    PipelinePtr ok(kroPipelineAlloc(NULL, 15, 15));
    ASSERT_TRUE(ok);
    EXPECT_EQ(kroPipelineInputChannels(ok.get()), 15u);
    EXPECT_EQ(kroPipelineStageCount(ok.get()), 0u);
    EXPECT_EQ(kroPipelineGetPtrToFirstStage(ok.get()), nullptr);
    EXPECT_EQ(kroPipelineGetPtrToLastStage(ok.get()), nullptr);
    // The limit applies to inputs and outputs separately: 16 on either side is refused even though
    // the other side is 3.
    EXPECT_EQ(kroPipelineAlloc(NULL, 16, 3), nullptr);
    EXPECT_EQ(kroPipelineAlloc(NULL, 3, 16), nullptr);
    kroPipelineFree(NULL);
}

TEST(Pipeline, FloatEvaluationMatchesTheChainDoneByHand)
{
    PipelinePtr p(CurvesMatrixCurves());
    ASSERT_TRUE(p);
    // The fixed seed repeats the same 500 colours on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < 500; k++) {
        const double in[3] = {u(rng), u(rng), u(rng)};
        double want[3];
        CurvesMatrixCurvesByHand(in, want);
        // The reference is computed from the double inputs and the pipeline sees them rounded to
        // float, so the tolerance below covers that rounding as well as the float arithmetic in
        // the stages.
        const float fin[3] = {(float)in[0], (float)in[1], (float)in[2]};
        float out[3];
        kroPipelineEvalFloat(fin, out, p.get());
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], want[i], 2e-5) << in[0] << " " << in[1] << " " << in[2];
    }
}

TEST(Pipeline, SixteenBitEvaluationIsWithinOneCodeOfFloat)
{
    PipelinePtr p(CurvesMatrixCurves());
    ASSERT_TRUE(p);
    // 65535 is 15 * 4369 and 5 * 13107, so the grid has 16 x 16 x 6 points and lands exactly on
    // both ends of each axis. The counters are 32-bit because a 16-bit one would wrap past 65535
    // and the loop would not end.
    for (uint32_t r = 0; r <= 65535; r += 4369)
        for (uint32_t g = 0; g <= 65535; g += 4369)
            for (uint32_t b = 0; b <= 65535; b += 13107) {
                const uint16_t in[3] = {(uint16_t)r, (uint16_t)g, (uint16_t)b};
                const float fin[3] = {r / 65535.0f, g / 65535.0f, b / 65535.0f};
                uint16_t out[3];
                float fout[3];
                kroPipelineEval16(in, out, p.get());
                kroPipelineEvalFloat(fin, fout, p.get());
                for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], fout[i] * 65535.0, 1.0);
            }
}

TEST(Pipeline, EmptyPipelineCopiesInTheSixteenBitAndFloatForms)
{
    PipelinePtr p(kroPipelineAlloc(NULL, 3, 3));
    const uint16_t in[3] = {0, 65535, 12345};
    uint16_t out[3];
    kroPipelineEval16(in, out, p.get());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 65535);
    EXPECT_EQ(out[2], 12345);

    // Values outside 0..1 show that the float path does not clip when there are no stages.
    const float fin[3] = {-0.5f, 0.25f, 2.0f};
    float fout[3];
    kroPipelineEvalFloat(fin, fout, p.get());
    EXPECT_EQ(fout[0], -0.5f);
    EXPECT_EQ(fout[2], 2.0f);
}

TEST(Pipeline, InsertionChecksTheChainButKeepsTheStage)
{
    PipelinePtr p(kroPipelineAlloc(NULL, 3, 4));
    // Four rows of three: the first three outputs copy the inputs and the fourth is their sum. The
    // allocator takes rows (outputs) before columns (inputs), hence 4, 3 in the next call.
    const double m34[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    ASSERT_TRUE(kroPipelineInsertStage(p.get(), kroAtEnd, kroStageAllocMatrix(NULL, 4, 3, m34, NULL)));
    EXPECT_EQ(kroPipelineOutputChannels(p.get()), 4u);

    const double m13[3] = {1, 1, 1};
    kroStage* narrow = kroStageAllocMatrix(NULL, 1, 3, m13, NULL);
    // This stage wants three inputs but the previous one delivers four, so the chain check fails.
    // The stage is linked all the same, which is why the test must not free it and why the output
    // count drops to 1.
    EXPECT_FALSE(kroPipelineInsertStage(p.get(), kroAtEnd, narrow));
    EXPECT_EQ(kroPipelineGetPtrToLastStage(p.get()), narrow) << "the pipeline owns the stage anyway";
    EXPECT_EQ(kroPipelineOutputChannels(p.get()), 1u);

    // Arguments that cannot be inserted: nothing taken.
    kroStage* spare = kroStageAllocIdentity(NULL, 1);
    // A one-channel stage would fit after the one-output stage above, so these refusals come from
    // the arguments alone. The count stays at 2 and the caller still owns the spare stage, so it
    // has to free it.
    EXPECT_FALSE(kroPipelineInsertStage(p.get(), 2, spare));
    EXPECT_FALSE(kroPipelineInsertStage(NULL, kroAtEnd, spare));
    EXPECT_FALSE(kroPipelineInsertStage(p.get(), kroAtEnd, NULL));
    EXPECT_EQ(kroPipelineStageCount(p.get()), 2u);
    kroStageFree(spare);

    // Insertion at the beginning takes the new first stage's inputs.
    PipelinePtr q(kroPipelineAlloc(NULL, 3, 3));
    ASSERT_TRUE(kroPipelineInsertStage(q.get(), kroAtBegin, kroStageAllocIdentity(NULL, 3)));
    // Here m13 is read as three rows of one column, giving a 1 -> 3 stage in front of the 3 -> 3
    // identity.
    ASSERT_TRUE(kroPipelineInsertStage(q.get(), kroAtBegin, kroStageAllocMatrix(NULL, 3, 1, m13, NULL)));
    EXPECT_EQ(kroPipelineInputChannels(q.get()), 1u);
    EXPECT_EQ(kroStageType(kroPipelineGetPtrToFirstStage(q.get())), (uint32_t)kroStageTypeMatrix);
}

TEST(Pipeline, EndsBeyondFifteenChannelsFailTheChainWithoutChangingTheCounts)
{
    PipelinePtr p(kroPipelineAlloc(NULL, 3, 3));
    EXPECT_FALSE(kroPipelineInsertStage(p.get(), kroAtBegin, kroStageAllocIdentity(NULL, 20)));
    EXPECT_EQ(kroPipelineInputChannels(p.get()), 3u);
    EXPECT_EQ(kroPipelineOutputChannels(p.get()), 3u);

    // Wider stages inside the chain are fine (2 -> 40 -> 2); only the open end of 40 after the first
    // insertion fails the check.
    PipelinePtr q(kroPipelineAlloc(NULL, 2, 2));
    // With both inputs at 1, each of the 40 middle channels is 0.5 + 0.5 = 1, and each output is
    // 40 * 0.025 = 1.
    std::vector<double> up(40 * 2, 0.5), down(2 * 40, 0.025);
    EXPECT_FALSE(kroPipelineInsertStage(q.get(), kroAtEnd, kroStageAllocMatrix(NULL, 40, 2, up.data(), NULL)));
    // This succeeds because the refused 40-output stage stayed in the pipeline: the new stage
    // takes 40 inputs from it and closes the chain at 2 outputs.
    ASSERT_TRUE(kroPipelineInsertStage(q.get(), kroAtEnd, kroStageAllocMatrix(NULL, 2, 40, down.data(), NULL)));
    const float in[2] = {1.0f, 1.0f};
    float out[2];
    kroPipelineEvalFloat(in, out, q.get());
    EXPECT_NEAR(out[0], 1.0, 1e-6);
    EXPECT_NEAR(out[1], 1.0, 1e-6);
}

TEST(Pipeline, UnlinkHandsOutOrFreesTheEndStages)
{
    PipelinePtr p(CurvesMatrixCurves());
    // An invalid non-null address, so the call has to overwrite it before the pointer can be used
    // below.
    kroStage* got = (kroStage*)1;
    kroPipelineUnlinkStage(p.get(), kroAtBegin, &got);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(kroStageType(got), (uint32_t)kroStageTypeCurveSet);
    // The removed stage no longer points into the chain it came from, and the caller now owns it.
    EXPECT_EQ(kroStageNext(got), nullptr);
    kroStageFree(got);
    EXPECT_EQ(kroStageType(kroPipelineGetPtrToFirstStage(p.get())), (uint32_t)kroStageTypeMatrix);

    kroPipelineUnlinkStage(p.get(), kroAtEnd, NULL); // freed
    EXPECT_EQ(kroPipelineStageCount(p.get()), 1u);
    // 7 is neither end, so nothing is removed, but the result pointer is still cleared. Without
    // that, got would keep the address of the stage freed above.
    kroPipelineUnlinkStage(p.get(), 7, &got);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(kroPipelineStageCount(p.get()), 1u);
    kroPipelineUnlinkStage(p.get(), kroAtEnd, NULL);
    // Unlinking from an empty pipeline is allowed and hands back NULL.
    kroPipelineUnlinkStage(p.get(), kroAtEnd, &got);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(kroPipelineStageCount(p.get()), 0u);
}

TEST(Pipeline, CatAppendsCopiesAndCanDoubleItself)
{
    PipelinePtr a(kroPipelineAlloc(NULL, 0, 0));
    PipelinePtr empty(kroPipelineAlloc(NULL, 3, 3));
    ASSERT_TRUE(kroPipelineCat(a.get(), empty.get()));
    EXPECT_EQ(kroPipelineInputChannels(a.get()), 3u) << "two empty pipelines: the first takes the second's counts";

    PipelinePtr src(CurvesMatrixCurves());
    ASSERT_TRUE(kroPipelineCat(a.get(), src.get()));
    EXPECT_EQ(kroPipelineStageCount(a.get()), 3u);
    // Different addresses show that the stages were copied, so each pipeline can free its own
    // list.
    EXPECT_NE(kroPipelineGetPtrToFirstStage(a.get()), kroPipelineGetPtrToFirstStage(src.get()));

    // Appending a pipeline to itself doubles it once.
    ASSERT_TRUE(kroPipelineCat(a.get(), a.get()));
    // A loop that followed the live list would keep meeting the stages it had just appended; six
    // shows that it stopped after the original three.
    EXPECT_EQ(kroPipelineStageCount(a.get()), 6u);

    // The doubled chain is the hand chain applied twice.
    const double in[3] = {0.2, 0.5, 0.8};
    double once[3], twice[3];
    CurvesMatrixCurvesByHand(in, once);
    CurvesMatrixCurvesByHand(once, twice);
    const float fin[3] = {0.2f, 0.5f, 0.8f};
    float out[3];
    kroPipelineEvalFloat(fin, out, a.get());
    // The tolerance is wider than for a single pass because rounding errors from the first three
    // stages are carried through the next three.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], twice[i], 5e-5);

    // A mismatch is reported.
    PipelinePtr one(kroPipelineAlloc(NULL, 1, 1));
    ASSERT_TRUE(kroPipelineInsertStage(one.get(), kroAtEnd, kroStageAllocIdentity(NULL, 1)));
    // The doubled chain delivers three channels and this pipeline takes one.
    EXPECT_FALSE(kroPipelineCat(a.get(), one.get()));
}

TEST(Pipeline, CheckAndRetrieveStagesMatchesExactShapes)
{
    PipelinePtr p(CurvesMatrixCurves());
    kroStage *a = NULL, *b = NULL, *c = NULL;
    // The variable arguments are the expected types, as many as the count says, followed by the
    // same number of addresses that receive the stages.
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(p.get(), 3, kroStageTypeCurveSet, kroStageTypeMatrix,
                                                  kroStageTypeCurveSet, &a, &b, &c));
    EXPECT_EQ(a, kroPipelineGetPtrToFirstStage(p.get()));
    EXPECT_EQ(b, kroStageNext(a));
    EXPECT_EQ(c, kroPipelineGetPtrToLastStage(p.get()));
    // A NULL address means that the caller does not want that stage; the shape is still checked.
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(p.get(), 3, kroStageTypeCurveSet, kroStageTypeMatrix,
                                                  kroStageTypeCurveSet, NULL, NULL, NULL));
    // The first two types match, but the pipeline has three stages, so a matching prefix is not
    // enough.
    EXPECT_FALSE(kroPipelineCheckAndRetreiveStages(p.get(), 2, kroStageTypeCurveSet, kroStageTypeMatrix, &a, &b));
    EXPECT_FALSE(kroPipelineCheckAndRetreiveStages(p.get(), 3, kroStageTypeCurveSet, kroStageTypeCLut,
                                                  kroStageTypeCurveSet, &a, &b, &c));

    // Types, not roles: an identity curve set is still 'cvst'.
    PipelinePtr q(kroPipelineAlloc(NULL, 3, 3));
    kroPipelineInsertStage(q.get(), kroAtEnd, _kroStageAllocIdentityCurves(NULL, 3));
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(q.get(), 1, kroStageTypeCurveSet, NULL));
}

// ------------------------------------------------------------------------------------------------
// Copies and optimised evaluators
// ------------------------------------------------------------------------------------------------

TEST(Pipeline, CopyIsDeepAndKeepsTheFlag)
{
    PipelinePtr p(CurvesMatrixCurves());
    // The setter returns the previous value: FALSE on the first call, TRUE on the second.
    EXPECT_FALSE(kroPipelineSetSaveAs8bitsFlag(p.get(), TRUE));
    EXPECT_TRUE(kroPipelineSetSaveAs8bitsFlag(p.get(), TRUE));
    PipelinePtr q(kroPipelineDup(p.get()));
    ASSERT_TRUE(q);
    EXPECT_TRUE(_kroPipelineSaveAs8Bits(q.get()));
    EXPECT_NE(kroPipelineGetPtrToFirstStage(q.get()), kroPipelineGetPtrToFirstStage(p.get()));

    const uint16_t in[3] = {1000, 30000, 60000};
    uint16_t a[3], b[3];
    kroPipelineEval16(in, a, p.get());
    // The original is destroyed before the copy is evaluated, so a stage or table shared between
    // them would be read after being freed.
    p.reset();
    kroPipelineEval16(in, b, q.get());
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
    EXPECT_EQ(kroPipelineDup(NULL), nullptr);
}

// An optimised evaluator that reads a CLUT's interpolation record directly, as a resampled pipeline does.
void PlainClutEval(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const kroInterpParams* p = (const kroInterpParams*)Data;
    p->Interpolation.Lerp16(In, Out, p);
}

// An evaluator whose data it owns: adds a constant to every channel.
struct Bias {
    uint16_t add;
    // Points to a counter owned by the test. Copies made byte by byte share this address, so frees
    // of the original and of its copies add up in one place. The counter must outlive the
    // pipelines.
    int* frees;
};
void BiasEval(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const Bias* b = (const Bias*)Data;
    for (int i = 0; i < 3; i++) Out[i] = (uint16_t)(In[i] + b->add);
}
void BiasFree(kroContext ctx, void* Data)
{
    // The counter is reached through the block, so it has to be incremented before the block is
    // freed.
    ++*((Bias*)Data)->frees;
    _kroFree(ctx, Data);
}
void* BiasDup(kroContext ctx, const void* Data)
{
    return _kroDupMem(ctx, Data, sizeof(Bias));
}

// Sampler callback for filling a CLUT. The function is linear, so interpolating between nodes
// gives the same answer apart from rounding: 20000 becomes 45535.
kroBool Invert16(const uint16_t In[], uint16_t Out[], void*)
{
    for (int i = 0; i < 3; i++) Out[i] = (uint16_t)(65535 - In[i]);
    return TRUE;
}

TEST(Pipeline, CopyOfAnEvaluatorWithoutCopyableDataFallsBackToTheDefault)
{
    PipelinePtr p(kroPipelineAlloc(NULL, 3, 3));
    kroStage* clut = kroStageAllocCLut16bit(NULL, 17, 3, 3, NULL);
    ASSERT_TRUE(kroStageSampleCLut16bit(clut, Invert16, NULL, 0));
    ASSERT_TRUE(kroPipelineInsertStage(p.get(), kroAtEnd, clut));
    // The record belongs to the CLUT stage, so the pipeline only borrows it. That is why no free
    // or copy function is registered with it below.
    const kroInterpParams* params = ((const _kroStageCLutData*)kroStageData(clut))->Params;
    _kroPipelineSetOptimizationParameters(p.get(), PlainClutEval, (void*)params, NULL, NULL);

    PipelinePtr q(kroPipelineDup(p.get()));
    ASSERT_TRUE(q);
    p.reset(); // the record the original's evaluator used is gone with it

    const uint16_t in[3] = {0, 20000, 65535};
    uint16_t out[3];
    kroPipelineEval16(in, out, q.get());
    EXPECT_NEAR(out[0], 65535, 1);
    EXPECT_NEAR(out[1], 45535, 1);
    EXPECT_NEAR(out[2], 0, 1);
}

TEST(Pipeline, CopyDuplicatesOwnedEvaluatorDataAndEachFreesItsOwn)
{
    int frees = 0;
    PipelinePtr p(kroPipelineAlloc(NULL, 3, 3));
    // Allocated with the library's allocator and a NULL context because BiasFree releases it
    // through _kroFree. Once registered, the pipeline owns it and the test must not free it.
    Bias* b = (Bias*)_kroMalloc(NULL, sizeof(Bias));
    b->add = 5;
    b->frees = &frees;
    _kroPipelineSetOptimizationParameters(p.get(), BiasEval, b, BiasFree, BiasDup);

    PipelinePtr q(kroPipelineDup(p.get()));
    ASSERT_TRUE(q);
    const uint16_t in[3] = {1, 2, 3};
    uint16_t out[3];
    kroPipelineEval16(in, out, q.get());
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[2], 8);
    p.reset();
    // Only the original's block is gone. The copy still adds 5 afterwards (2 becomes 7), and the
    // count reaches 2 when the copy is destroyed.
    EXPECT_EQ(frees, 1);
    kroPipelineEval16(in, out, q.get());
    EXPECT_EQ(out[1], 7);
    q.reset();
    EXPECT_EQ(frees, 2);

    // Float evaluation is not affected by the 16-bit evaluator.
    PipelinePtr r(kroPipelineAlloc(NULL, 3, 3));
    Bias* c = (Bias*)_kroMalloc(NULL, sizeof(Bias));
    c->add = 100;
    c->frees = &frees;
    _kroPipelineSetOptimizationParameters(r.get(), BiasEval, c, BiasFree, BiasDup);
    const float fin[3] = {0.25f, 0.5f, 0.75f};
    float fout[3];
    kroPipelineEvalFloat(fin, fout, r.get());
    // With no stages, the float path passes 0.5 through unchanged; the bias of 100 applies to
    // 16-bit evaluation alone.
    EXPECT_EQ(fout[1], 0.5f);
}

// An evaluator that works on the pipeline itself (the identity copy of an empty pipeline).
void CopyInputs(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const kroPipeline* lut = (const kroPipeline*)Data;
    // The channel count is read from the pipeline behind Data, so a copy that kept the original's
    // address would read freed memory once the original is gone.
    for (uint32_t i = 0; i < kroPipelineInputChannels(lut); i++) Out[i] = In[i];
}

TEST(Pipeline, CopyOfAnEvaluatorOnThePipelineItselfUsesTheCopy)
{
    PipelinePtr p(kroPipelineAlloc(NULL, 2, 2));
    // The data pointer is the pipeline itself and no copy function is given, so duplication has to
    // replace it with the address of the new pipeline.
    _kroPipelineSetOptimizationParameters(p.get(), CopyInputs, p.get(), NULL, NULL);
    PipelinePtr q(kroPipelineDup(p.get()));
    p.reset();
    const uint16_t in[2] = {7, 65000};
    uint16_t out[2] = {0, 0};
    kroPipelineEval16(in, out, q.get());
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 65000);
}

TEST(Pipeline, CopyUnderAllocationFailuresGivesNullWithoutLeaks)
{
    FailingAllocator mem;
    // Built before the failure runs begin, so only the allocations made by the copy are put to the
    // test.
    kroPipeline* p = CurvesMatrixCurves(mem.ctx());
    ASSERT_TRUE(p);
    ExpectFailsCleanlyAtEveryAllocation(
        mem,
        [&](kroContext) {
            // Reports whether the copy succeeded and leaves nothing behind either way, since
            // freeing a NULL pipeline is allowed.
            kroPipeline* q = kroPipelineDup(p);
            const bool copied = q != NULL;
            kroPipelineFree(q);
            return copied;
        },
        {.maxAllocations = 200});
    kroPipelineFree(p);
}

// ------------------------------------------------------------------------------------------------
// Reverse evaluation
// ------------------------------------------------------------------------------------------------

TEST(Pipeline, ReverseOfIdentityIsTheTarget)
{
    PipelinePtr p(kroPipelineAlloc(NULL, 3, 3));
    ASSERT_TRUE(kroPipelineInsertStage(p.get(), kroAtEnd, kroStageAllocIdentity(NULL, 3)));
    const float target[3] = {0.2f, 0.4f, 0.6f};
    float result[3];
    ASSERT_TRUE(kroPipelineEvalReverseFloat(target, result, NULL, p.get()));
    for (int i = 0; i < 3; i++) EXPECT_NEAR(result[i], target[i], 1e-6);
}

TEST(Pipeline, ReverseRecoversTheInputOfAWellConditionedChain)
{
    PipelinePtr p(CurvesMatrixCurves());
    std::mt19937 rng(3);
    // The range stays away from 0, where the input power curves flatten out and a small change in
    // output corresponds to a large change in input.
    std::uniform_real_distribution<float> u(0.15f, 0.9f);
    for (int k = 0; k < 50; k++) {
        const float x[3] = {u(rng), u(rng), u(rng)};
        float target[3], result[3];
        kroPipelineEvalFloat(x, target, p.get());
        ASSERT_TRUE(kroPipelineEvalReverseFloat(target, result, NULL, p.get()));
        for (int i = 0; i < 3; i++) EXPECT_NEAR(result[i], x[i], 1e-3) << "sample " << k;
    }
}

TEST(Pipeline, ReverseHoldsTheFourthInputAndRefusesOtherShapes)
{
    // out_i = x_i x (1 - k) with k the fourth input, held at target[3].
    PipelinePtr p(kroPipelineAlloc(NULL, 4, 3));
    const double m[12] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0};
    ASSERT_TRUE(kroPipelineInsertStage(p.get(), kroAtEnd, kroStageAllocMatrix(NULL, 3, 4, m, NULL)));
    const float target[4] = {0.1f, 0.2f, 0.3f, 0.77f};
    float result[4];
    ASSERT_TRUE(kroPipelineEvalReverseFloat(target, result, NULL, p.get()));
    // The matrix halves the first three inputs, so the solution is 0.1 / 0.5 = 0.2 and 0.3 / 0.5 =
    // 0.6.
    EXPECT_NEAR(result[0], 0.2f, 1e-5);
    EXPECT_NEAR(result[2], 0.6f, 1e-5);
    // Compared exactly because the fourth value is carried over from the target, not solved for.
    EXPECT_EQ(result[3], 0.77f);

    PipelinePtr oneToThree(kroPipelineAlloc(NULL, 1, 3));
    const double col[3] = {1, 1, 1};
    ASSERT_TRUE(kroPipelineInsertStage(oneToThree.get(), kroAtEnd, kroStageAllocMatrix(NULL, 3, 1, col, NULL)));
    EXPECT_FALSE(kroPipelineEvalReverseFloat(target, result, NULL, oneToThree.get()));

    // All outputs the same: the Jacobian is singular.
    PipelinePtr flat(kroPipelineAlloc(NULL, 3, 3));
    // Each output is the sum of the inputs, so moving one input shifts all outputs equally and no
    // unique step towards the target exists. The call reports failure.
    const double same[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(kroPipelineInsertStage(flat.get(), kroAtEnd, kroStageAllocMatrix(NULL, 3, 3, same, NULL)));
    EXPECT_FALSE(kroPipelineEvalReverseFloat(target, result, NULL, flat.get()));
}

} // namespace
