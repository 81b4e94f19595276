// Pipeline optimisation: which fast form the optimiser picks for real and built profiles, how close
// the optimised evaluators stay to the pipeline evaluated in float, the white fix-up, the plug-in list,
// the edge cases of simplification and curve handling, and clean refusal when memory fails.

#include "kro_holders.h"
#include "kro_xform.h"

#include "error_capture.h"
#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRGB8 = KRO_FORMAT_RGB_8;
constexpr uint32_t kRGB16 = KRO_FORMAT_RGB_16;
constexpr uint32_t kCMYK8 = KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(1);
constexpr uint32_t kCMYK16 = KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(2);
constexpr uint32_t kRGBFloat = KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4) | KRO_FLOAT_SH(1);

std::string ProfilePath(const char* name)
{
    return std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name;
}

kroProfileHolder Open(const char* name, kroContext ctx = NULL)
{
    return kroProfileHolder(kroOpenProfileFromFileTHR(ctx, ProfilePath(name).c_str(), "r"));
}

// The interim link of two profiles (input LUT, PCS conversion, output LUT).
kroPipeline* Link(const char* from, const char* to, uint32_t intent = 0, kroContext ctx = NULL)
{
    kroProfileHolder a = Open(from, ctx), b = Open(to, ctx);
    if (a == nullptr || b == nullptr) return NULL;
    kroHPROFILE profiles[2] = {a.get(), b.get()};
    uint32_t intents[2] = {intent, intent};
    kroBool bpc[2] = {FALSE, FALSE};
    double states[2] = {1.0, 1.0};
    return _kroLinkChain(ctx, 2, intents, profiles, bpc, states, 0);
}

// An optimised pipeline next to an unoptimised copy of what it was made from.
struct Optimized {
    kroPipelineHolder lut;
    kroPipelineHolder ref;
    kroBool ok = FALSE;
    uint32_t in = 0, out = 0, flags = 0;
};

Optimized Optimize(kroPipeline* p, uint32_t in, uint32_t out, uint32_t flags = 0, uint32_t intent = 0,
                   kroContext ctx = NULL)
{
    Optimized r;
    r.lut.reset(p);
    r.ref.reset(kroPipelineDup(p));
    r.in = in;
    r.out = out;
    r.flags = flags;
    kroPipeline* raw = r.lut.release();
    r.ok = _kroOptimizePipeline(ctx, &raw, intent, &r.in, &r.out, &r.flags);
    r.lut.reset(raw);
    return r;
}

Optimized OptimizeLink(const char* from, const char* to, uint32_t in, uint32_t out, uint32_t flags = 0,
                       uint32_t intent = 0)
{
    kroPipeline* p = Link(from, to, intent);
    EXPECT_NE(p, nullptr) << from << " -> " << to;
    if (p == NULL) return Optimized{};
    return Optimize(p, in, out, flags, intent);
}

std::vector<kroStageTypeSignature> Types(const kroPipeline* p)
{
    std::vector<kroStageTypeSignature> t;
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(p); s != NULL; s = kroStageNext(s)) t.push_back(kroStageType(s));
    return t;
}

kroStage* Stage(const kroPipeline* p, size_t i)
{
    kroStage* s = kroPipelineGetPtrToFirstStage(p);
    while (s != NULL && i-- > 0) s = kroStageNext(s);
    return s;
}

const kroInterpParams* ClutParams(const kroStage* s)
{
    return ((const _kroStageCLutData*)kroStageData(s))->Params;
}

// The 16-bit evaluator a pipeline has before any optimisation.
kroPipelineEvaluator16 DefaultEvaluator()
{
    kroPipelineHolder p(kroPipelineAlloc(NULL, 3, 3));
    return p->Eval16Fn;
}

kroStage* CurvesOf(kroContext ctx, double g0, double g1, double g2)
{
    kroToneCurve* c[3] = {kroBuildGamma(ctx, g0), kroBuildGamma(ctx, g1), kroBuildGamma(ctx, g2)};
    kroStage* s = kroStageAllocToneCurves(ctx, 3, c);
    kroFreeToneCurveTriple(c);
    return s;
}

kroStage* Gammas(kroContext ctx, double g)
{
    return CurvesOf(ctx, g, g, g);
}

kroPipeline* PipelineOf(kroContext ctx, uint32_t in, uint32_t out, std::initializer_list<kroStage*> stages)
{
    kroPipeline* p = kroPipelineAlloc(ctx, in, out);
    for (kroStage* s : stages) EXPECT_TRUE(kroPipelineInsertStage(p, kroAtEnd, s));
    return p;
}

uint8_t ToByte(float v)
{
    return _kroRoundToByte(std::clamp(v, 0.0f, 1.0f) * 255.0);
}

// How far the optimised pipeline's 16-bit evaluator lies from a reference evaluated in float, in
// output codes, over a grid of inputs: the worst difference and the share of outputs within 2 codes.
// With bytes set the inputs are exact 8-bit codes (b x 257) and the outputs are compared as bytes, as
// the 8-bit formatters see them; otherwise in 16-bit codes.
struct Spread {
    int worst = 0;
    double within2 = 0;
};

Spread Differences(const kroPipeline* opt, const kroPipeline* ref, bool bytes, int levels)
{
    const uint32_t nIn = kroPipelineInputChannels(ref);
    const uint32_t nOut = kroPipelineOutputChannels(ref);
    std::vector<int> idx(nIn, 0);
    Spread s;
    long total = 0, close = 0;
    for (;;) {
        uint16_t in16[KRO_MAX_CHANNELS], out16[KRO_MAX_CHANNELS];
        float inF[KRO_MAX_CHANNELS], outF[KRO_MAX_CHANNELS];
        for (uint32_t c = 0; c < nIn; c++) {
            if (bytes) {
                const uint8_t b = (uint8_t)(idx[c] * 255 / (levels - 1));
                in16[c] = _kroFrom8to16(b);
                inF[c] = b / 255.0f;
            }
            else {
                in16[c] = (uint16_t)(idx[c] * 65535 / (levels - 1));
                inF[c] = in16[c] / 65535.0f;
            }
        }
        kroPipelineEval16(in16, out16, opt);
        kroPipelineEvalFloat(inF, outF, ref);
        for (uint32_t c = 0; c < nOut; c++) {
            const int d = bytes ? std::abs((int)_kroFrom16to8(out16[c]) - (int)ToByte(outF[c]))
                                : std::abs((int)out16[c] - (int)_kroRoundToWord(std::clamp(outF[c], 0.0f, 1.0f) * 65535.0));
            s.worst = std::max(s.worst, d);
            total++;
            close += d <= 2;
        }
        uint32_t c = 0;
        while (c < nIn && ++idx[c] == levels) idx[c++] = 0;
        if (c == nIn) break;
    }
    s.within2 = (double)close / (double)total;
    return s;
}

int MaxDifference(const Optimized& o, bool bytes, int levels)
{
    return Differences(o.lut.get(), o.ref.get(), bytes, levels).worst;
}

// ---------------------------------------------------------------------------------------------
// The shape chosen
// ---------------------------------------------------------------------------------------------

TEST(OptimizeShape, MatrixShaperProfilesWith8BitRgbBecomeTheMatrixShaperAndMarkAn8BitOutput)
{
    Optimized o = OptimizeLink("sRGB.icc", "AdobeRGB1998.icc", kRGB8, kRGB8);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(Types(o.lut.get()),
              (std::vector<kroStageTypeSignature>{kroStageTypeCurveSet, kroStageTypeMatrix, kroStageTypeCurveSet}));
    EXPECT_EQ(o.lut->Eval16Fn, _kroEvalMatrixShaper8);
    EXPECT_EQ(o.out, kRGB8 | KRO_OPTIMIZED_SH(1));
    EXPECT_EQ(o.in, kRGB8);
    EXPECT_TRUE(o.flags & kroFlagNoCache);

    // A 16-bit output keeps full second shapers and its format.
    Optimized w = OptimizeLink("sRGB.icc", "AdobeRGB1998.icc", kRGB8, kRGB16);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.lut->Eval16Fn, _kroEvalMatrixShaper8);
    EXPECT_EQ(w.out, kRGB16);
    const _kroMatShaper8Data* d = (const _kroMatShaper8Data*)w.lut->Data;
    bool allBytes = true;
    for (int i = 0; i <= 16384; i++) allBytes = allBytes && d->Shaper2R[i] % 257 == 0;
    EXPECT_FALSE(allBytes) << "16-bit output tables hold exact 8-bit steps only";
    const _kroMatShaper8Data* d8 = (const _kroMatShaper8Data*)o.lut->Data;
    for (int i = 0; i <= 16384; i += 97) EXPECT_EQ(d8->Shaper2G[i] % 257, 0) << i;
}

TEST(OptimizeShape, LutOutputProfileWith8BitRgbBecomesThePrelinearisedClut)
{
    Optimized o = OptimizeLink("sRGB.icc", "disp-ebu-lut.icc", kRGB8, kRGB8);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(Types(o.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCurveSet, kroStageTypeCLut}));
    EXPECT_EQ(o.lut->Eval16Fn, _kroEvalPrelinClut8);
    const _kroPrelin8Data* p8 = (const _kroPrelin8Data*)o.lut->Data;
    const kroInterpParams* clut = ClutParams(Stage(o.lut.get(), 1));
    EXPECT_EQ(p8->p, clut);
    EXPECT_EQ(clut->nSamples[0], 33u); // the default grid of RGB
    EXPECT_EQ(o.out, kRGB8) << "only the matrix-shaper marks the output";

    // 16-bit input takes it only on request, with the 16-bit record and no output curves.
    Optimized w = OptimizeLink("sRGB.icc", "disp-ebu-lut.icc", kRGB16, kRGB16, kroFlagClutPreLinearization);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(Types(w.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCurveSet, kroStageTypeCLut}));
    EXPECT_EQ(w.lut->Eval16Fn, _kroEvalPrelinClut16);
    const _kroPrelin16Data* p16 = (const _kroPrelin16Data*)w.lut->Data;
    EXPECT_EQ(p16->nInputs, 3u);
    EXPECT_EQ(p16->CLUTparams, ClutParams(Stage(w.lut.get(), 1)));
    kroToneCurve** curves = _kroStageCurveSetCurves(Stage(w.lut.get(), 0));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(p16->ParamsCurveIn16[i], curves[i]->InterpParams);
        EXPECT_EQ(p16->EvalCurveOut16[i], nullptr);
    }
}

TEST(OptimizeShape, SixteenBitInputIsResampledIntoAPlainClut)
{
    const struct {
        const char *from, *to;
        uint32_t in, out, grid;
    } cases[] = {
        {"sRGB.icc", "AdobeRGB1998.icc", kRGB16, kRGB16, 33},
        {"sRGB.icc", "disp-rec2020-xyzlut.icc", kRGB16, kRGB8, 33},
        // 8-bit RGB to RGB, but the grey axis of this XYZ LUT ripples back by up to 12 codes just past
        // the straightened 2% (its tetrahedra switch as the 16-bit XYZ inputs step): not monotonic
        // enough to be prelinearised.
        {"sRGB.icc", "disp-rec2020-xyzlut.icc", kRGB8, kRGB8, 33},
        {"prt-cmyk-lut.icc", "sRGB.icc", kCMYK16, kRGB16, 17},
        {"sRGB.icc", "prt-cmyk-lut.icc", kRGB8, kCMYK8, 33}, // 8-bit, but not RGB to RGB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Optimized o = OptimizeLink(c.from, c.to, c.in, c.out);
        ASSERT_TRUE(o.ok);
        ASSERT_EQ(Types(o.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCLut}));
        const kroInterpParams* p = ClutParams(Stage(o.lut.get(), 0));
        EXPECT_EQ(o.lut->Data, p) << "the plain CLUT evaluates on its own interpolation record";
        EXPECT_EQ(p->nSamples[0], c.grid);
        EXPECT_EQ(o.out, c.out);
    }
}

// Every node of a resampled CLUT holds the unoptimised pipeline evaluated in float at the node's
// inputs (the 16-bit node codes over 65535), rounded to a word; only the white node may be patched.
TEST(OptimizeShape, ResampledClutHoldsThePipelineAtItsNodes)
{
    const struct {
        const char *from, *to;
        uint32_t in, out;
    } cases[] = {
        {"sRGB.icc", "disp-rec2020-xyzlut.icc", kRGB8, kRGB8},
        {"prt-cmyk-lut.icc", "sRGB.icc", kCMYK16, kRGB16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Optimized o = OptimizeLink(c.from, c.to, c.in, c.out);
        ASSERT_EQ(Types(o.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCLut}));
        const _kroStageCLutData* d = (const _kroStageCLutData*)kroStageData(Stage(o.lut.get(), 0));
        const kroInterpParams* p = d->Params;
        const bool cmyk = p->nInputs == 4;
        uint32_t mismatches = 0, nodes = 0;
        for (uint32_t index = 0; index < d->nEntries; index += p->nOutputs, nodes++) {
            float in[4], out[4];
            uint32_t rest = nodes;
            bool white = true;
            for (int t = (int)p->nInputs - 1; t >= 0; t--) {
                const uint16_t w = _kroQuantizeVal(rest % p->nSamples[t], p->nSamples[t]);
                rest /= p->nSamples[t];
                in[t] = (float)(w / 65535.0);
                white = white && w == (cmyk ? 0 : 0xFFFF);
            }
            kroPipelineEvalFloat(in, out, o.ref.get());
            for (uint32_t k = 0; k < p->nOutputs; k++)
                if (d->Tab.T[index + k] != _kroRoundToWord(out[k] * 65535.0) && !white) mismatches++;
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(nodes, cmyk ? 17u * 17 * 17 * 17 : 33u * 33 * 33);
    }
}

TEST(OptimizeShape, CurveOnlyPipelinesJoinIntoTablesOrAnIdentity)
{
    // Two power curves in a row: x^(2.2 x 1.25) = x^2.75 on every channel.
    for (const uint32_t fmt : {kRGB8, kRGB16}) {
        const bool is8 = fmt == kRGB8;
        SCOPED_TRACE(is8 ? "8-bit" : "16-bit");
        Optimized o = Optimize(PipelineOf(NULL, 3, 3, {Gammas(NULL, 2.2), Gammas(NULL, 1.25)}), fmt, fmt);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(Types(o.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCurveSet}));
        EXPECT_EQ(o.lut->Eval16Fn, is8 ? _kroEvalCurveTables8 : _kroEvalCurveTables16);
        EXPECT_TRUE(o.flags & kroFlagNoCache);
        const _kroCurves16Data* c = (const _kroCurves16Data*)o.lut->Data;
        ASSERT_EQ(c->nCurves, 3u);
        ASSERT_EQ(c->nElements, is8 ? 256u : 65536u);
        const uint32_t step = is8 ? 1 : 61;
        for (uint32_t k = 0; k < c->nElements; k += step) {
            const double x = is8 ? k / 255.0 : k / 65535.0;
            EXPECT_NEAR(c->Curves[1][k], 65535.0 * std::pow(x, 2.75), 3.0) << k;
        }
        // The evaluator looks the high byte (8-bit) or the whole word up.
        const uint16_t in[3] = {0x8080, 0x40FF, 0xFFFF};
        uint16_t out[3];
        kroPipelineEval16(in, out, o.lut.get());
        for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], c->Curves[i][is8 ? in[i] >> 8 : in[i]]);
    }

    // A curve and its inverse join into an identity that copies the words.
    Optimized id = Optimize(PipelineOf(NULL, 3, 3, {Gammas(NULL, 2.2), Gammas(NULL, 1 / 2.2)}), kRGB8, kRGB8);
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(Types(id.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeIdentity}));
    EXPECT_EQ(id.lut->Eval16Fn, _kroCopyIdentity16);
    const uint16_t in[3] = {1, 0x7FFF, 0xFFFE};
    uint16_t out[3];
    kroPipelineEval16(in, out, id.lut.get());
    EXPECT_EQ(std::vector<uint16_t>(out, out + 3), std::vector<uint16_t>(in, in + 3));

    // Float formats are left to the float evaluator.
    Optimized f = Optimize(PipelineOf(NULL, 3, 3, {Gammas(NULL, 2.2), Gammas(NULL, 1.25)}), kRGBFloat, kRGBFloat);
    EXPECT_NE(f.lut->Eval16Fn, _kroEvalCurveTables16);
}

// ---------------------------------------------------------------------------------------------
// Accuracy of the optimised evaluators
// ---------------------------------------------------------------------------------------------

// 8-bit codes in, 8-bit codes out, against the unoptimised pipeline in float, on a grid of 18 levels
// per channel (8 for CMYK input). Almost every output is within 2 codes; the worst cases are where
// the representations run out of resolution, and their figures are bounds measured here:
// - matrix-shaper: the second shapers are indexed in 1.14 units, and near black a gamma-encoded output
//   moves 3 codes between the first two indices, so a dark channel of a saturated colour can be 3 off;
// - CLUTs: colours outside the output gamut, where the pipeline clips at 0 or 1 between two nodes and
//   interpolation cannot follow the clip (up to 29 codes for Rec. 2020 into DCI-P3, 20 for CMYK).
TEST(OptimizeAccuracy, EightBitEvaluatorsStayWithinTwoCodesOfTheFloatPipelineAlmostEverywhere)
{
    const struct {
        const char *from, *to;
        uint32_t in, out;
        kroPipelineEvaluator16 expected; // NULL: the plain CLUT
        int worst;
        double within2;
    } cases[] = {
        {"sRGB.icc", "AdobeRGB1998.icc", kRGB8, kRGB8, _kroEvalMatrixShaper8, 3, 0.999},
        {"ProPhotoRGB.icc", "sRGB.icc", kRGB8, kRGB8, _kroEvalMatrixShaper8, 3, 0.999},
        {"disp-srgb-shaper-matrix.icc", "WideGamutRGB.icc", kRGB8, kRGB8, _kroEvalMatrixShaper8, 3, 0.999},
        {"sRGB.icc", "disp-ebu-lut.icc", kRGB8, kRGB8, _kroEvalPrelinClut8, 5, 0.995},
        {"disp-ebu-lut.icc", "sRGB.icc", kRGB8, kRGB8, _kroEvalPrelinClut8, 8, 0.99},
        {"sRGB.icc", "disp-rec2020-xyzlut.icc", kRGB8, kRGB8, NULL, 2, 1.0},
        {"disp-rec2020-xyzlut.icc", "disp-p3dci-shaper-matrix.icc", kRGB8, kRGB8, NULL, 30, 0.95},
        {"sRGB.icc", "prt-cmyk-lut.icc", kRGB8, kCMYK8, NULL, 16, 0.98},
        {"prt-cmyk-lut.icc", "sRGB.icc", kCMYK8, kRGB8, NULL, 21, 0.98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Optimized o = OptimizeLink(c.from, c.to, c.in, c.out);
        ASSERT_TRUE(o.ok);
        if (c.expected != NULL) {
            EXPECT_EQ(o.lut->Eval16Fn, c.expected);
        }
        else {
            EXPECT_EQ(o.lut->Data, ClutParams(Stage(o.lut.get(), 0)));
        }
        const Spread s = Differences(o.lut.get(), o.ref.get(), true, KRO_CHANNELS(c.in) == 4 ? 8 : 18);
        EXPECT_LE(s.worst, c.worst);
        EXPECT_GE(s.within2, c.within2);
    }
}

// The fast 8-bit CLUT evaluator against the generic 16-bit tetrahedral interpolation of the same
// stages: the same CLUT read two ways, within one code everywhere.
TEST(OptimizeAccuracy, PrelinearisedEightBitEvaluatorAgreesWithTheGenericInterpolation)
{
    for (const auto& pair : {std::pair{"sRGB.icc", "disp-ebu-lut.icc"}, std::pair{"disp-ebu-lut.icc", "sRGB.icc"}}) {
        Optimized o = OptimizeLink(pair.first, pair.second, kRGB8, kRGB8);
        ASSERT_EQ(o.lut->Eval16Fn, _kroEvalPrelinClut8);
        EXPECT_LE(Differences(o.lut.get(), o.lut.get(), true, 52).worst, 1) << pair.first << " -> " << pair.second;
    }
}

// 16-bit codes in and out, on a grid of 16 levels per channel (8 for CMYK), measured: a plain 33-node
// CLUT of two matrix-shapers is within 15 codes (0.02%); CLUTs of LUT profiles are within 0.4 to 1.1%
// (265 to 707 codes, 1 to 3 8-bit codes), most of it near black, where the gamma-encoded output is
// steepest and the 16-bit tetrahedral interpolation of a 33-node grid is coarsest; CMYK input with 17
// nodes reaches 3202 codes (12.5 8-bit codes) in clipped dark colours, while 99% of its outputs are
// within 228. Keeping the gamma curves outside the CLUT puts a 16-bit linear CLUT in front of a
// 1/2.2 power: 1 linear code at black is 425 output codes.
TEST(OptimizeAccuracy, SixteenBitEvaluatorsStayCloseToTheFloatPipeline)
{
    const struct {
        const char *from, *to;
        uint32_t in, out, flags;
        int worst;
        double within2; // of outputs within 2 codes of 16 bits
        uint32_t intent = 0;
    } cases[] = {
        {"sRGB.icc", "AdobeRGB1998.icc", kRGB16, kRGB16, 0, 16, 0.3},
        {"sRGB.icc", "disp-rec2020-xyzlut.icc", kRGB16, kRGB16, 0, 280, 0.05},
        {"sRGB.icc", "disp-ebu-lut.icc", kRGB16, kRGB16, 0, 720, 0.05},
        {"sRGB.icc", "disp-ebu-lut.icc", kRGB16, kRGB16, kroFlagClutPreLinearization, 720, 0.05},
        {"sRGB.icc", "AdobeRGB1998.icc", kRGB16, kRGB16,
         kroFlagClutPreLinearization | kroFlagClutPostLinearization | kroFlagForceClut, 460, 0.85},
        // Relative colorimetric: at perceptual the version 4 sRGB forces black point compensation, which
        // pushes more of the printer's cyans below sRGB's zero, where resampling across the clip costs more.
        {"prt-cmyk-lut.icc", "sRGB.icc", kCMYK16, kRGB16, 0, 3300, 0.05, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " flags " + std::to_string(c.flags));
        Optimized o = OptimizeLink(c.from, c.to, c.in, c.out, c.flags, c.intent);
        ASSERT_TRUE(o.ok);
        const Spread s = Differences(o.lut.get(), o.ref.get(), false, KRO_CHANNELS(c.in) == 4 ? 8 : 16);
        EXPECT_LE(s.worst, c.worst);
        EXPECT_GE(s.within2, c.within2);
        // What the transform's 8-bit output would show of it.
        EXPECT_LE(s.worst / 257.0, 13.0);
    }
}

// ---------------------------------------------------------------------------------------------
// The matrix-shaper's fixed point
// ---------------------------------------------------------------------------------------------

TEST(MatrixShaper, WordsThatAreNotExactBytesAreRoundedToTheNearestByte)
{
    // An unpacker dividing premultiplied samples by alpha gives words such as 0x7FFF (byte 64 at alpha
    // 128): their low byte is 0xFF, a white, while the colour is a mid grey.
    Optimized o = OptimizeLink("sRGB.icc", "AdobeRGB1998.icc", kRGB8, kRGB8);
    ASSERT_EQ(o.lut->Eval16Fn, _kroEvalMatrixShaper8);
    for (const uint16_t w : {0x7FFF, 0x3F7F, 0x8000, 0x00FF, 0xFF00, 0x80FE, 0x0101}) {
        const uint16_t in[3] = {w, w, (uint16_t)(0xFFFF - w)};
        uint16_t out[3];
        kroPipelineEval16(in, out, o.lut.get());
        const float inF[3] = {_kroFrom16to8(w) / 255.0f, _kroFrom16to8(w) / 255.0f, _kroFrom16to8(0xFFFF - w) / 255.0f};
        float outF[3];
        kroPipelineEvalFloat(inF, outF, o.ref.get());
        for (int c = 0; c < 3; c++)
            EXPECT_LE(std::abs((int)_kroFrom16to8(out[c]) - (int)ToByte(outF[c])), 1) << "word " << w << " channel " << c;
    }
}

TEST(MatrixShaper, OffsetsAddInTheUnitsOfTheProducts)
{
    // Identity curves around 0.5 x + 0.1: full input gives 0.6, none gives 0.1; a split matrix takes
    // the second matrix's offset.
    const double half[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5};
    const double two[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    const double quarter[9] = {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25};
    const double off[3] = {0.1, 0.1, 0.1};
    kroPipeline* shapes[] = {
        PipelineOf(NULL, 3, 3, {Gammas(NULL, 1), kroStageAllocMatrix(NULL, 3, 3, half, off), Gammas(NULL, 1)}),
        PipelineOf(NULL, 3, 3,
                   {Gammas(NULL, 1), kroStageAllocMatrix(NULL, 3, 3, two, NULL),
                    kroStageAllocMatrix(NULL, 3, 3, quarter, off), Gammas(NULL, 1)}),
    };
    for (kroPipeline* p : shapes) {
        Optimized o = Optimize(p, kRGB8, kRGB16);
        ASSERT_TRUE(o.ok);
        ASSERT_EQ(o.lut->Eval16Fn, _kroEvalMatrixShaper8);
        const uint16_t white[3] = {0xFFFF, 0xFFFF, 0xFFFF}, black[3] = {0, 0, 0};
        uint16_t out[3];
        kroPipelineEval16(white, out, o.lut.get());
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], 0.6 * 65535, 8) << c;
        kroPipelineEval16(black, out, o.lut.get());
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], 0.1 * 65535, 8) << c;
    }
}

TEST(MatrixShaper, IdentityMatrixLeavesJoinedCurves)
{
    const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Optimized o = Optimize(PipelineOf(NULL, 3, 3,
                                      {CurvesOf(NULL, 2.2, 1.8, 2.4), kroStageAllocMatrix(NULL, 3, 3, eye, NULL),
                                       Gammas(NULL, 1.0 / 2.2)}),
                           kRGB8, kRGB8);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(Types(o.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCurveSet}));
    EXPECT_EQ(o.lut->Eval16Fn, _kroEvalCurveTables8);
    EXPECT_EQ(o.out, kRGB8);
    EXPECT_LE(MaxDifference(o, true, 52), 1);
}

// ---------------------------------------------------------------------------------------------
// Prelinearised CLUTs
// ---------------------------------------------------------------------------------------------

// A 2 x 2 x 2 CLUT whose corners are the cube's own corners at 0 and 0xFFFF: the identity, with the
// largest differences between nodes an 8-bit tetrahedral step can meet.
kroStage* CornerClut(kroContext ctx)
{
    uint16_t t[8 * 3];
    for (int n = 0; n < 8; n++) {
        t[n * 3 + 0] = (n & 4) ? 0xFFFF : 0;
        t[n * 3 + 1] = (n & 2) ? 0xFFFF : 0;
        t[n * 3 + 2] = (n & 1) ? 0xFFFF : 0;
    }
    return kroStageAllocCLut16bit(ctx, 2, 3, 3, t);
}

TEST(PrelinClut8, TwoNodeGridWithExtremeCornersInterpolatesWithoutOverflow)
{
    Optimized o = Optimize(PipelineOf(NULL, 3, 3, {CornerClut(NULL)}), kRGB8, kRGB8, kroFlagGridPoints(2));
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.lut->Eval16Fn, _kroEvalPrelinClut8);
    ASSERT_EQ(ClutParams(Stage(o.lut.get(), 1))->nSamples[0], 2u);
    // Every tetrahedron, with fractions up to the top of the cell.
    const uint8_t pts[][3] = {{250, 10, 128}, {10, 250, 128}, {128, 10, 250}, {250, 128, 10}, {10, 128, 250},
                              {128, 250, 10}, {255, 254, 1},  {200, 200, 200}, {254, 1, 255}, {192, 64, 255}};
    kroToneCurve** curves = _kroStageCurveSetCurves(Stage(o.lut.get(), 0));
    for (const auto& p : pts) {
        const uint16_t in[3] = {_kroFrom8to16(p[0]), _kroFrom8to16(p[1]), _kroFrom8to16(p[2])};
        uint16_t out[3];
        kroPipelineEval16(in, out, o.lut.get());
        for (int c = 0; c < 3; c++) {
            EXPECT_LE(std::abs((int)_kroFrom16to8(out[c]) - (int)p[c]), 1)
                << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << " channel " << c;
            // Exactly: along each axis the corners differ by 65535, so output c is the rounded
            // 16.16 fraction r of input c in the cell, (t + (t >> 16)) >> 16 with t = 65535 r + 0x8001.
            const int64_t w = kroEvalToneCurve16(curves[c], in[c]);
            const int64_t pos = w + (w + 0x7FFF) / 0xFFFF;
            const int64_t t = 65535 * (pos & 0xFFFF) + 0x8001;
            const int64_t expected = (pos >> 16) != 0 ? 0xFFFF : (t + (t >> 16)) >> 16;
            EXPECT_EQ(out[c], expected) << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << " channel " << c;
        }
    }
}

// The last curve of a pipeline with z entries at 0 and p entries at 0xFFFF (of 4096), rising in between;
// in front of it a matrix that keeps the grey axis away from the flat end, so that only the degenerate
// test of the last stage decides.
kroPipeline* FlatEndedPipeline(uint32_t zeros, uint32_t poles)
{
    std::vector<uint16_t> t(4096);
    const uint32_t riseFrom = zeros == 0 ? 0 : zeros - 1, riseTo = 4096 - (poles == 0 ? 1 : poles);
    for (uint32_t i = 0; i < 4096; i++) {
        if (i < zeros) t[i] = 0;
        else if (i >= 4096 - poles) t[i] = 0xFFFF;
        else t[i] = (uint16_t)std::lround(1 + (i - riseFrom) * 65533.0 / (riseTo - riseFrom));
    }
    kroToneCurve* c = kroBuildTabulatedToneCurve16(NULL, 4096, t.data());
    kroToneCurve* cs[3] = {c, c, c};
    kroStage* curves = kroStageAllocToneCurves(NULL, 3, cs);
    kroFreeToneCurve(c);
    // Zeros: the grey axis runs over 0.5 .. 1; poles: over 0 .. 0.5.
    const double half[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5};
    const double up[3] = {0.5, 0.5, 0.5};
    return PipelineOf(NULL, 3, 3, {kroStageAllocMatrix(NULL, 3, 3, half, zeros > 0 ? up : NULL), curves});
}

TEST(PrelinClut8, LastCurvesFlatOverMoreThanATwentiethOfTheirEntriesAreRefused)
{
    const struct {
        uint32_t zeros, poles;
        bool degenerate;
    } cases[] = {{204, 0, false}, {205, 0, true}, {0, 204, false}, {0, 205, true}, {1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.zeros) + " zeros, " + std::to_string(c.poles) + " poles");
        Optimized o = Optimize(FlatEndedPipeline(c.zeros, c.poles), kRGB8, kRGB8);
        ASSERT_TRUE(o.ok);
        if (c.degenerate) {
            EXPECT_EQ(Types(o.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCLut}))
                << "resampled without prelinearisation";
        }
        else {
            EXPECT_EQ(o.lut->Eval16Fn, _kroEvalPrelinClut8);
        }
    }
}

TEST(PrelinClut8, CurvesAreTheGreyAxisWithStraightEndsOverTwoPercent)
{
    Optimized o = OptimizeLink("sRGB.icc", "disp-ebu-lut.icc", kRGB8, kRGB8);
    ASSERT_EQ(o.lut->Eval16Fn, _kroEvalPrelinClut8);
    kroToneCurve** curves = _kroStageCurveSetCurves(Stage(o.lut.get(), 0));

    // The grey axis of the unoptimised pipeline, as the curves sample it.
    auto grey = [&](uint32_t i, int c) {
        const float v = (float)(i / 4095.0);
        const float in[3] = {v, v, v};
        float out[3];
        kroPipelineEvalFloat(in, out, o.ref.get());
        return (double)_kroRoundToWord(out[c] * 65535.0);
    };
    const uint32_t a = 82; // 2% of 4096, rounded
    for (int c = 0; c < 3; c++) {
        const uint16_t* t = curves[c]->Table16;
        ASSERT_EQ(curves[c]->nEntries, 4096u);
        const double e82 = grey(a, c), e4013 = grey(4095 - a, c);
        EXPECT_EQ(t[a], e82);
        EXPECT_EQ(t[2048], grey(2048, c));
        EXPECT_EQ(t[4095 - a - 1], grey(4095 - a - 1, c));
        for (uint32_t i = 0; i < a; i++) EXPECT_EQ(t[i], _kroRoundToWord(i * e82 / a)) << i;
        for (uint32_t i = 4095 - a; i < 4096; i++)
            EXPECT_EQ(t[i], _kroRoundToWord(e4013 + (i - (4095.0 - a)) * (65535 - e4013) / a)) << i;
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[4095], 0xFFFF);
    }
}

// ---------------------------------------------------------------------------------------------
// White fix-up
// ---------------------------------------------------------------------------------------------

// A pipeline that darkens white by 2%: a 3 x 3 scale that no simplification removes.
kroPipeline* DimmedWhite(kroContext ctx = NULL)
{
    const double dim[9] = {0.98, 0, 0, 0, 0.98, 0, 0, 0, 0.98};
    return PipelineOf(ctx, 3, 3, {kroStageAllocMatrix(ctx, 3, 3, dim, NULL)});
}

TEST(WhiteFixup, WhiteMapsExactlyToWhiteExceptForAbsoluteColorimetry)
{
    const uint16_t white[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    const struct {
        uint32_t in, out, flags, intent;
        bool fixed;
    } cases[] = {
        {kRGB8, kRGB8, 0, 0, true},                                    // prelinearised
        {kRGB16, kRGB16, 0, 1, true},                                  // resampled
        {kRGB8, kRGB8, 0, kroIntentAbsoluteColorimetric, false},       // intent 3
        {kRGB16, kRGB16, 0, kroIntentAbsoluteColorimetric, false},
        {kRGB16, kRGB16, kroFlagNoWhiteFixup, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("formats " + std::to_string(c.in) + ", intent " + std::to_string(c.intent));
        Optimized o = Optimize(DimmedWhite(), c.in, c.out, c.flags, c.intent);
        ASSERT_TRUE(o.ok);
        uint16_t out[3];
        kroPipelineEval16(white, out, o.lut.get());
        for (int i = 0; i < 3; i++) {
            if (c.fixed) {
                EXPECT_EQ(out[i], 0xFFFF);
            }
            else {
                EXPECT_NEAR(out[i], 0.98 * 65535, 2);
            }
        }
        if (c.intent == kroIntentAbsoluteColorimetric) {
            EXPECT_TRUE(o.flags & kroFlagNoWhiteFixup);
        }
    }

    // And for real profiles.
    for (const uint32_t fmt : {kRGB8, kRGB16}) {
        Optimized o = OptimizeLink("sRGB.icc", "disp-rec2020-xyzlut.icc", fmt, fmt);
        uint16_t out[3];
        kroPipelineEval16(white, out, o.lut.get());
        for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], 0xFFFF) << i;
    }
}

// A CLUT of n inputs and m outputs holding 0x1234 everywhere.
kroPipeline* FlatClut(uint32_t n, uint32_t m, uint32_t grid)
{
    kroStage* s = kroStageAllocCLut16bit(NULL, grid, n, m, NULL);
    _kroStageCLutData* d = (_kroStageCLutData*)kroStageData(s);
    for (uint32_t i = 0; i < d->nEntries; i++) d->Tab.T[i] = 0x1234;
    return PipelineOf(NULL, n, m, {s});
}

TEST(WhiteFixup, PatchesTheWhiteNodeOfOneThreeAndFourInputClutsOnly)
{
    const struct {
        kroColorSpaceSignature in, out;
        uint32_t nIn, nOut, grid;
        uint16_t whiteIn[4], whiteOut[4];
        bool patched;
    } cases[] = {
        {kroColorSpaceRGB, kroColorSpaceRGB, 3, 3, 9, {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF}, true},
        {kroColorSpaceGray, kroColorSpaceRGB, 1, 3, 5, {0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF}, true},
        {kroColorSpaceCMYK, kroColorSpaceRGB, 4, 3, 5, {0, 0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, true},
        {kroColorSpaceRGB, kroColorSpaceCMYK, 3, 4, 9, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0}, true},
        // Lab white's a and b (0x8080) fall between the nodes of 33 points.
        {kroColorSpaceLab, kroColorSpaceRGB, 3, 3, 33, {0xFFFF, 0x8080, 0x8080}, {0xFFFF, 0xFFFF, 0xFFFF}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nIn) + " -> " + std::to_string(c.nOut));
        kroPipelineHolder p(FlatClut(c.nIn, c.nOut, c.grid));
        EXPECT_EQ(_kroWhiteFixup(p.get(), c.in, c.out), c.patched ? TRUE : FALSE);
        uint16_t out[4];
        kroPipelineEval16(c.whiteIn, out, p.get());
        for (uint32_t i = 0; i < c.nOut; i++) EXPECT_EQ(out[i], c.patched ? c.whiteOut[i] : 0x1234) << i;
        // Only that node changed.
        const _kroStageCLutData* d = (const _kroStageCLutData*)kroStageData(Stage(p.get(), 0));
        uint32_t changed = 0;
        for (uint32_t i = 0; i < d->nEntries; i++) changed += d->Tab.T[i] != 0x1234;
        uint32_t expected = 0;
        for (uint32_t i = 0; i < c.nOut && c.patched; i++) expected += c.whiteOut[i] != 0x1234;
        EXPECT_EQ(changed, expected);
    }

    // Spaces without a white, or of other channel counts than the pipeline's, are left alone.
    kroPipelineHolder p(FlatClut(3, 3, 5));
    EXPECT_FALSE(_kroWhiteFixup(p.get(), kroColorSpaceXYZ, kroColorSpaceRGB));
    EXPECT_FALSE(_kroWhiteFixup(p.get(), kroColorSpaceCMYK, kroColorSpaceRGB));
}

TEST(WhiteFixup, WhiteWithinTheToleranceOrFarOffIsLeftAlone)
{
    // Off by more than 0xF000 in the first channel: deliberately not white (a negative, say).
    kroPipelineHolder p(FlatClut(3, 3, 5));
    _kroStageCLutData* d = (_kroStageCLutData*)kroStageData(Stage(p.get(), 0));
    const uint32_t last = d->nEntries - 3;
    d->Tab.T[last] = 0x0100;
    EXPECT_TRUE(_kroWhiteFixup(p.get(), kroColorSpaceRGB, kroColorSpaceRGB));
    EXPECT_EQ(d->Tab.T[last], 0x0100);
    EXPECT_EQ(d->Tab.T[last + 1], 0x1234);
}

// ---------------------------------------------------------------------------------------------
// Simplification and the optimiser's own rules
// ---------------------------------------------------------------------------------------------

TEST(Simplify, InverseMatricesVanishIntoAnIdentityCopy)
{
    const double m[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
    kroMAT3 a, inv;
    for (int i = 0; i < 9; i++) a.v[i / 3].n[i % 3] = m[i];
    ASSERT_TRUE(_kroMAT3inverse(&a, &inv));
    Optimized o = Optimize(PipelineOf(NULL, 3, 3,
                                      {kroStageAllocMatrix(NULL, 3, 3, m, NULL),
                                       kroStageAllocMatrix(NULL, 3, 3, &inv.v[0].n[0], NULL)}),
                           kRGB16, kRGB16);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(kroPipelineStageCount(o.lut.get()), 0u);
    EXPECT_EQ(o.lut->Eval16Fn, _kroCopyIdentity16);
    const uint16_t in[3] = {0, 0x1234, 0xFFFF};
    uint16_t out[3] = {1, 1, 1};
    kroPipelineEval16(in, out, o.lut.get());
    EXPECT_EQ(std::vector<uint16_t>(out, out + 3), std::vector<uint16_t>(in, in + 3));
}

TEST(Simplify, RemovesIdentitiesAndInversePairsAndJoinsMatrices)
{
    const double m1[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 1}, m2[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    kroPipelineHolder p(PipelineOf(NULL, 3, 3,
                                   {_kroStageAllocIdentityCurves(NULL, 3), _kroStageAllocXYZ2Lab(NULL),
                                    _kroStageAllocLab2XYZ(NULL), kroStageAllocMatrix(NULL, 3, 3, m1, NULL),
                                    kroStageAllocMatrix(NULL, 3, 3, m2, NULL), _kroStageAllocLabV2ToV4(NULL),
                                    _kroStageAllocLabV4ToV2(NULL), Gammas(NULL, 2.0)}));
    kroPipelineHolder ref(kroPipelineDup(p.get()));
    kroPipeline* raw = p.release();
    EXPECT_TRUE(_kroSimplifyPipeline(&raw));
    p.reset(raw);
    ASSERT_EQ(Types(p.get()), (std::vector<kroStageTypeSignature>{kroStageTypeMatrix, kroStageTypeCurveSet}));
    // The product is second x first.
    const double* d = ((const _kroStageMatrixData*)kroStageData(Stage(p.get(), 0)))->Double;
    const double expected[9] = {2, 0.2, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(d[i], expected[i]) << i;
    EXPECT_FALSE(_kroSimplifyPipeline(&raw)) << "a second pass has nothing to do";

    // Matrices with offsets are not joined.
    const double off[3] = {0.1, 0, 0};
    kroPipelineHolder q(PipelineOf(NULL, 3, 3,
                                   {kroStageAllocMatrix(NULL, 3, 3, m1, off), kroStageAllocMatrix(NULL, 3, 3, m2, NULL)}));
    raw = q.get();
    EXPECT_FALSE(_kroSimplifyPipeline(&raw));
    EXPECT_EQ(kroPipelineStageCount(q.get()), 2u);
}

// A one-input pipeline that looks colours of a named list up.
kroPipeline* NamedColorPipeline()
{
    kroNamedColorListHolder list(kroAllocNamedColorList(NULL, 2, 3, "", ""));
    const uint16_t pcs[3] = {0x8000, 0x8080, 0x8080}, dev[3] = {1, 2, 3};
    kroAppendNamedColor(list.get(), "one", pcs, dev);
    kroAppendNamedColor(list.get(), "two", pcs, dev);
    return PipelineOf(NULL, 1, 3, {_kroStageAllocNamedColor(list.get(), TRUE)});
}

TEST(OptimizePipeline, NamedColourPipelinesAreNeverOptimised)
{
    for (const uint32_t flags : {0u, (uint32_t)kroFlagForceClut}) {
        kroPipeline* p = NamedColorPipeline();
        kroPipeline* raw = p;
        uint32_t in = KRO_FORMAT_GRAY_16, out = kRGB16, f = flags;
        EXPECT_FALSE(_kroOptimizePipeline(NULL, &raw, 0, &in, &out, &f));
        EXPECT_EQ(raw, p);
        EXPECT_EQ(raw->Eval16Fn, DefaultEvaluator());
        EXPECT_EQ(Types(raw), (std::vector<kroStageTypeSignature>{kroStageTypeNamedColor}));
        kroPipelineFree(raw);
    }
}

TEST(OptimizePipeline, SixteenBitLabIsResampledOnlyWhenForced)
{
    kroProfileHolder lab(kroCreateLab4Profile(NULL)), srgb(kroCreate_sRGBProfile());
    kroHPROFILE profiles[2] = {lab.get(), srgb.get()};
    uint32_t intents[2] = {0, 0};
    kroBool bpc[2] = {FALSE, FALSE};
    double states[2] = {1, 1};

    Optimized plain = Optimize(_kroLinkChain(NULL, 2, intents, profiles, bpc, states, 0), KRO_FORMAT_LAB_16, kRGB16);
    EXPECT_EQ(plain.lut->Eval16Fn, DefaultEvaluator());
    for (kroStageTypeSignature t : Types(plain.lut.get())) EXPECT_NE(t, kroStageTypeCLut);

    Optimized forced = Optimize(_kroLinkChain(NULL, 2, intents, profiles, bpc, states, 0), KRO_FORMAT_LAB_16, kRGB16,
                                kroFlagForceClut);
    ASSERT_TRUE(forced.ok);
    ASSERT_EQ(Types(forced.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCLut}));
    EXPECT_EQ(forced.lut->Data, ClutParams(Stage(forced.lut.get(), 0)));
    // Lab white to sRGB white: the Lab white's a and b are between nodes, so the white is as sampled.
    const uint16_t labWhite[3] = {0xFFFF, 0x8080, 0x8080};
    uint16_t out[3];
    kroPipelineEval16(labWhite, out, forced.lut.get());
    for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], 0xFFFF, 400);
}

TEST(OptimizePipeline, NoOptimizeOnlySimplifiesAndEmptyPipelinesCopy)
{
    Optimized o = OptimizeLink("sRGB.icc", "disp-rec2020-xyzlut.icc", kRGB8, kRGB8, kroFlagNoOptimize);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.lut->Eval16Fn, DefaultEvaluator());

    Optimized e = Optimize(kroPipelineAlloc(NULL, 4, 4), kCMYK16, kCMYK16);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.lut->Eval16Fn, _kroCopyIdentity16);

    // Forced into a CLUT, an empty pipeline becomes a 2-point identity.
    Optimized f = Optimize(kroPipelineAlloc(NULL, 3, 3), kRGB16, kRGB16, kroFlagForceClut);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(Types(f.lut.get()), (std::vector<kroStageTypeSignature>{kroStageTypeCLut}));
    EXPECT_EQ(ClutParams(Stage(f.lut.get(), 0))->nSamples[0], 2u);
    const uint16_t in[3] = {0x1000, 0x8000, 0xF000};
    uint16_t out[3];
    kroPipelineEval16(in, out, f.lut.get());
    for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], in[i], 1);
}

TEST(OptimizePipeline, ResamplingKeepsCurvesOutsideTheClutOnRequest)
{
    Optimized o = OptimizeLink("sRGB.icc", "AdobeRGB1998.icc", kRGB16, kRGB16,
                               kroFlagClutPreLinearization | kroFlagClutPostLinearization | kroFlagForceClut);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(Types(o.lut.get()),
              (std::vector<kroStageTypeSignature>{kroStageTypeCurveSet, kroStageTypeCLut, kroStageTypeCurveSet}));
    ASSERT_EQ(o.lut->Eval16Fn, _kroEvalPrelinClut16);
    const _kroPrelin16Data* p16 = (const _kroPrelin16Data*)o.lut->Data;
    kroToneCurve** out = _kroStageCurveSetCurves(Stage(o.lut.get(), 2));
    for (int i = 0; i < 3; i++) EXPECT_EQ(p16->ParamsCurveOut16[i], out[i]->InterpParams);
    // A copy of the pipeline evaluates the same.
    kroPipelineHolder copy(kroPipelineDup(o.lut.get()));
    const uint16_t in[3] = {0x1234, 0x8000, 0xFEDC};
    uint16_t a[3], b[3];
    kroPipelineEval16(in, a, o.lut.get());
    kroPipelineEval16(in, b, copy.get());
    EXPECT_EQ(std::vector<uint16_t>(a, a + 3), std::vector<uint16_t>(b, b + 3));
}

// ---------------------------------------------------------------------------------------------
// Optimisation plug-ins
// ---------------------------------------------------------------------------------------------

std::vector<int> g_calls;

template <int Id, bool Takes> kroBool RecordingOptimizer(kroPipeline** Lut, uint32_t, uint32_t*, uint32_t*, uint32_t*)
{
    g_calls.push_back(Id);
    if (!Takes) return FALSE;
    _kroPipelineSetOptimizationParameters(*Lut, _kroCopyIdentity16, *Lut, NULL, NULL);
    return TRUE;
}

kroOptimizationPlugin OptPlugin(kroOPToptimizeFn fn)
{
    kroOptimizationPlugin p{};
    p.base.Magic = kroPluginMagic;
    p.base.ExpectedVersion = KRO_ENGINE_VERSION;
    p.base.Type = kroPluginKindOptimization;
    p.OptimizePtr = fn;
    return p;
}

TEST(OptimizationPlugins, AreAskedNewestFirstBeforeTheBuiltInsAndCopiedWithTheirContext)
{
    static kroOptimizationPlugin first = OptPlugin(RecordingOptimizer<1, true>);
    static kroOptimizationPlugin second = OptPlugin(RecordingOptimizer<2, false>);
    static kroOptimizationPlugin none = OptPlugin(NULL);

    kroContext ctx = kroCreateContext(NULL, NULL);
    EXPECT_FALSE(_kroRegisterOptimizationPlugin(ctx, &none.base)) << "a plug-in without a function";
    EXPECT_FALSE(kroPluginTHR(ctx, &none));
    ASSERT_TRUE(kroPluginTHR(ctx, &first));
    ASSERT_TRUE(kroPluginTHR(ctx, &second));
    kroContext copy = kroDupContext(ctx, NULL);

    for (kroContext c : {ctx, copy}) {
        g_calls.clear();
        Optimized o = Optimize(PipelineOf(c, 3, 3, {Gammas(c, 2.2), Gammas(c, 1.3)}), kRGB8, kRGB8, 0, 0, c);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(g_calls, (std::vector<int>{2, 1}));
        EXPECT_EQ(o.lut->Eval16Fn, _kroCopyIdentity16) << "the plug-in's result, not the joined curves";
        EXPECT_EQ(kroPipelineStageCount(o.lut.get()), 2u);
    }

    // NULL empties the list: the built-ins alone.
    EXPECT_TRUE(_kroRegisterOptimizationPlugin(ctx, NULL));
    g_calls.clear();
    Optimized o = Optimize(PipelineOf(ctx, 3, 3, {Gammas(ctx, 2.2), Gammas(ctx, 1.3)}), kRGB8, kRGB8, 0, 0, ctx);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(o.lut->Eval16Fn, _kroEvalCurveTables8);
    o = Optimized{};

    // The global context knows none of them.
    g_calls.clear();
    Optimized g = Optimize(PipelineOf(NULL, 3, 3, {Gammas(NULL, 2.2), Gammas(NULL, 1.3)}), kRGB8, kRGB8);
    EXPECT_TRUE(g_calls.empty());
    g = Optimized{};
    kroDeleteContext(copy);
    kroDeleteContext(ctx);
}

// ---------------------------------------------------------------------------------------------
// Memory failures
// ---------------------------------------------------------------------------------------------

// The attempt of a sweep: a pipeline made (unmetered) by build, optimised with the formats and flags;
// on refusal it must be the same pipeline, evaluating as before.
bool OptimizeUnderPressure(kroContext ctx, const std::function<kroPipeline*(kroContext)>& build, uint32_t in,
                           uint32_t out, uint32_t flags, kroPipelineEvaluator16 expected)
{
    kroPipeline* p;
    {
        FailingAllocator::Unmetered u;
        p = build(ctx);
        kroPipeline* raw = p;
        _kroSimplifyPipeline(&raw); // only what the optimisations do is under test
    }
    if (p == NULL) {
        ADD_FAILURE() << "set-up failed";
        return false;
    }
    const kroPipelineEvaluator16 before = p->Eval16Fn;
    const uint32_t nStages = kroPipelineStageCount(p);
    const float probe[4] = {0.2f, 0.5f, 0.9f, 0.1f};
    float was[16], now[16];
    kroPipelineEvalFloat(probe, was, p);

    kroPipeline* raw = p;
    uint32_t i = in, o = out, f = flags;
    const kroBool ok = _kroOptimizePipeline(ctx, &raw, 0, &i, &o, &f);
    if (ok) {
        EXPECT_EQ(raw->Eval16Fn, expected);
    }
    else {
        EXPECT_EQ(raw, p);
        EXPECT_EQ(raw->Eval16Fn, before);
        EXPECT_EQ(kroPipelineStageCount(raw), nStages);
        EXPECT_EQ(i, in);
        EXPECT_EQ(o, out);
        kroPipelineEvalFloat(probe, now, raw);
        for (uint32_t c = 0; c < kroPipelineOutputChannels(raw); c++) EXPECT_EQ(now[c], was[c]);
    }
    kroPipelineFree(raw);
    return ok != FALSE;
}

TEST(OptimizeMemory, EveryOptimisationRefusesCleanlyWhenMemoryFails)
{
    FailingAllocator mem;
    const kroContext ctx = mem.ctx();
    auto link = [](const char* a, const char* b) {
        return [a, b](kroContext c) { return Link(a, b, 0, c); };
    };
    const struct {
        const char* name;
        std::function<kroPipeline*(kroContext)> build;
        uint32_t in, out, flags;
        kroPipelineEvaluator16 expected;
    } cases[] = {
        {"matrix-shaper", link("sRGB.icc", "AdobeRGB1998.icc"), kRGB8, kRGB8, 0, _kroEvalMatrixShaper8},
        {"prelinearised 8-bit", link("sRGB.icc", "disp-ebu-lut.icc"), kRGB8, kRGB8, 0, _kroEvalPrelinClut8},
        {"prelinearised 16-bit", link("sRGB.icc", "disp-ebu-lut.icc"), kRGB16, kRGB16,
         kroFlagClutPreLinearization, _kroEvalPrelinClut16},
        {"joined curves 8-bit", [](kroContext c) { return PipelineOf(c, 3, 3, {Gammas(c, 2.2), Gammas(c, 1.3)}); },
         kRGB8, kRGB8, 0, _kroEvalCurveTables8},
        {"joined curves 16-bit", [](kroContext c) { return PipelineOf(c, 3, 3, {Gammas(c, 2.2), Gammas(c, 1.3)}); },
         kRGB16, kRGB16, 0, _kroEvalCurveTables16},
        {"resampled with curves kept", link("sRGB.icc", "AdobeRGB1998.icc"), kRGB16, kRGB16,
         kroFlagClutPreLinearization | kroFlagClutPostLinearization | kroFlagForceClut | kroFlagNoWhiteFixup,
         _kroEvalPrelinClut16},
        {"2-point prelinearised", [](kroContext c) { return PipelineOf(c, 3, 3, {CornerClut(c)}); }, kRGB8, kRGB8,
         kroFlagGridPoints(2), _kroEvalPrelinClut8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = ExpectFailsCleanlyAtEveryAllocation(
            mem, [&](kroContext cx) { return OptimizeUnderPressure(cx, c.build, c.in, c.out, c.flags, c.expected); });
        EXPECT_GT(n, 0);
    }

    // A join of matrices that cannot allocate its product leaves both.
    const double m1[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 1}, m2[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    kroPipeline* p;
    {
        FailingAllocator::Unmetered u;
        p = PipelineOf(ctx, 3, 3, {kroStageAllocMatrix(ctx, 3, 3, m1, NULL), kroStageAllocMatrix(ctx, 3, 3, m2, NULL)});
    }
    FailingAllocator::FailAfter(0);
    kroPipeline* raw = p;
    EXPECT_FALSE(_kroSimplifyPipeline(&raw));
    FailingAllocator::Succeed();
    EXPECT_EQ(kroPipelineStageCount(p), 2u);
    kroPipelineFree(p);
}

} // namespace
