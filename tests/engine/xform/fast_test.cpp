// Fused workers against the generic loop they replace: unpack with the stock formatter, evaluate
// the pipeline's 16-bit (or float) evaluator, pack, after copying the extra channels. The records of
// the evaluators are built by hand with awkward values (shaper entries at the 32-bit limit, matrix
// rows that push sums below 0 and past the top, second shapers that are not multiples of 257), every
// format layout the fused workers accept, odd widths, several lines with padded strides, with and
// without copying alpha, and the baseline against the AVX2 kernels.

#include "kro_xform.h"
#include "krofast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Transform = struct _kroTransform_struct;

// The generic precalculated worker, as transforms run it without a fused worker.
void GenericWorker(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* s)
{
    _kroCopyExtraChannels(p, in, out, pixels, lines, s);
    const bool isFloat = _kroPixelFormatIsFloat(p->InputFormat) || _kroPixelFormatIsFloat(p->OutputFormat);
    uint16_t wIn[16] = {0}, wOut[16] = {0};
    float fIn[16] = {0}, fOut[16] = {0};
    for (uint32_t i = 0; i < lines; i++) {
        uint8_t* a = (uint8_t*)in + (size_t)i * s->BytesPerLineIn;
        uint8_t* o = (uint8_t*)out + (size_t)i * s->BytesPerLineOut;
        for (uint32_t j = 0; j < pixels; j++) {
            if (isFloat) {
                a = p->FromInputFloat(p, fIn, a, s->BytesPerPlaneIn);
                kroPipelineEvalFloat(fIn, fOut, p->Lut);
                o = p->ToOutputFloat(p, fOut, o, s->BytesPerPlaneOut);
            } else {
                a = p->FromInput(p, wIn, a, s->BytesPerPlaneIn);
                p->Lut->Eval16Fn(wIn, wOut, p->Lut->Data);
                o = p->ToOutput(p, wOut, o, s->BytesPerPlaneOut);
            }
        }
    }
}

// A transform record with stock formatters for the formats and a pipeline whose 16-bit evaluator is
// Eval with Data (owned by the pipeline when Free is given).
struct Record {
    Transform t;
    Record(kroPixelFormat in, kroPixelFormat out, kroPipeline* lut, uint32_t flags)
    {
        std::memset(&t, 0, sizeof t);
        t.InputFormat = in;
        t.OutputFormat = out;
        t.dwOriginalFlags = flags;
        t.Lut = lut;
        const bool isFloat = _kroPixelFormatIsFloat(in) || _kroPixelFormatIsFloat(out);
        if (isFloat) {
            t.FromInputFloat = _kroGetFormatter(NULL, in, kroFormatterInput, kroFormatterKindFloat).FmtFloat;
            t.ToOutputFloat = _kroGetFormatter(NULL, out, kroFormatterOutput, kroFormatterKindFloat).FmtFloat;
        } else {
            t.FromInput = _kroGetFormatter(NULL, in, kroFormatterInput, kroFormatterKind16).Fmt16;
            t.ToOutput = _kroGetFormatter(NULL, out, kroFormatterOutput, kroFormatterKind16).Fmt16;
        }
    }
};

// The layouts of three colour channels the fused workers take: orders and 0 to 2 extras.
std::vector<kroPixelFormat> Layouts(uint32_t bytes, bool isFloat)
{
    std::vector<kroPixelFormat> v;
    for (uint32_t extra = 0; extra <= 2; extra++)
        for (uint32_t rev = 0; rev <= 1; rev++)
            for (uint32_t swap = 0; swap <= 1; swap++)
                v.push_back(KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(bytes) |
                            KRO_EXTRA_SH(extra) | KRO_REVERSE_SH(rev) | KRO_SWAPFIRST_SH(swap) |
                            KRO_FLOAT_SH(isFloat ? 1 : 0));
    return v;
}

uint32_t PixelBytes(kroPixelFormat f)
{
    return (KRO_CHANNELS(f) + KRO_EXTRA(f)) * _kroBytesPerSample(f);
}

// Runs the fused worker chosen for the record in both kernel modes and the generic worker over the
// same random lines (widths odd, strides padded), and expects the same bytes, padding included.
void ExpectSameBytes(Record& r, uint32_t width, uint32_t lines, std::mt19937& rng, const std::string& what,
                     const std::vector<uint8_t>* fixedInput = nullptr)
{
    const kroTransformWorkerFn fused = _kroFastWorkerFor(&r.t, 1), portableFused = _kroFastWorkerFor(&r.t, 0);
    ASSERT_NE(fused, nullptr) << what << ": no fused worker chosen";
    ASSERT_NE(portableFused, nullptr) << what << ": no portable fused worker chosen";
    EXPECT_EQ(fused, _kroChooseFastWorker(&r.t)) << what << ": transforms get the best kernels";
    if (!_kroFastWorkersHaveAVX2()) {
        EXPECT_EQ(fused, portableFused) << what;
    }

    const uint32_t inLine = PixelBytes(r.t.InputFormat) * width + 5, outLine = PixelBytes(r.t.OutputFormat) * width + 3;
    std::vector<uint8_t> in(fixedInput ? fixedInput->size() : (size_t)inLine * lines);
    if (fixedInput) in = *fixedInput;
    else
        for (uint8_t& b : in) b = (uint8_t)rng();
    if (_kroPixelFormatIsFloat(r.t.InputFormat) && !fixedInput) {
        // Floats in 0..1 with a few outside, as images hold.
        std::uniform_real_distribution<float> u(-0.1f, 1.1f);
        for (size_t i = 0; i + 4 <= in.size(); i += 4) {
            const float f = u(rng);
            std::memcpy(&in[i], &f, 4);
        }
    }
    const kroStride stride = {inLine, outLine, 0, 0};
    std::vector<uint8_t> start((size_t)outLine * lines);
    for (uint8_t& b : start) b = (uint8_t)rng();

    std::vector<uint8_t> generic = start, best = start, portable = start;
    GenericWorker(&r.t, in.data(), generic.data(), width, lines, &stride);
    fused(&r.t, in.data(), best.data(), width, lines, &stride);
    portableFused(&r.t, in.data(), portable.data(), width, lines, &stride);

    for (size_t i = 0; i < generic.size(); i++) {
        ASSERT_EQ(best[i], generic[i]) << what << ": fused worker differs at byte " << i;
        ASSERT_EQ(portable[i], generic[i]) << what << ": portable kernel differs at byte " << i;
    }
}

// ------------------------------------------------------------------------
// Records
// ------------------------------------------------------------------------

void FreeWithContext(kroContext ctx, void* d) { _kroFree(ctx, d); }

// A matrix-shaper whose sums leave 0..16384 both ways and whose first shapers hold the 32-bit limit.
// With extreme set, one first-shaper entry is the 32-bit limit and sums run far outside 0..1, so long
// calls cannot use 32-bit sums; without it every term fits them.
kroPipeline* MatShaperPipeline(std::mt19937& rng, bool extreme = true)
{
    auto* d = (_kroMatShaper8Data*)_kroMallocZero(NULL, sizeof(_kroMatShaper8Data));
    int32_t* s1[3] = {d->Shaper1R, d->Shaper1G, d->Shaper1B};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 256; i++)
            s1[j][i] = (int32_t)std::floor(std::pow(i / 255.0, 1.8 + 0.2 * j) * 16384 + 0.5) + (int32_t)(rng() % 7) - 3;
    if (extreme) d->Shaper1G[255] = 0x7FFFFFFF;
    const int32_t m[3][3] = {{14000, 2000, 384}, {-3000, 19000, 500}, {200, -900, 17100}};
    std::memcpy(d->Mat, m, sizeof m);
    d->Off[0] = 0, d->Off[1] = 300, d->Off[2] = -200;
    uint16_t* s2[3] = {d->Shaper2R, d->Shaper2G, d->Shaper2B};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i <= 16384; i++) s2[k][i] = (uint16_t)(k == 0 ? (std::sqrt(i / 16384.0) * 255 + 0.5) * 257 : rng());
    kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
    _kroPipelineSetOptimizationParameters(lut, _kroEvalMatrixShaper8, d, FreeWithContext, NULL);
    return lut;
}

// A random 3-output CLUT of Grid points per side with stock interpolation parameters.
struct Clut {
    std::vector<uint16_t> table;
    kroInterpParams* params = nullptr;
    Clut(uint32_t grid, std::mt19937& rng) : table((size_t)grid * grid * grid * 3)
    {
        for (uint16_t& v : table) v = (uint16_t)rng();
        params = _kroComputeInterpParams(NULL, grid, 3, 3, table.data(), 0);
    }
    ~Clut() { _kroFreeInterpParams(params); }
};

// The 8-bit prelinearised record for the CLUT with curved input axes.
kroPipeline* Prelin8Pipeline(const Clut& c)
{
    auto* d = (_kroPrelin8Data*)_kroMallocZero(NULL, sizeof(_kroPrelin8Data));
    d->p = c.params;
    uint16_t* r[3] = {d->rx, d->ry, d->rz};
    uint32_t* n[3] = {d->X0, d->Y0, d->Z0};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 256; i++) {
            const uint16_t w = _kroRoundToWord(std::pow(i / 255.0, 1.0 + 0.3 * k) * 65535.0);
            const int32_t s = _kroScaleToFixedDomain((int32_t)w * (int32_t)c.params->Domain[k]);
            n[k][i] = c.params->opta[2 - k] * (uint32_t)(s >> 16);
            r[k][i] = (uint16_t)(s & 0xFFFF);
        }
    kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
    _kroPipelineSetOptimizationParameters(lut, _kroEvalPrelinClut8, d, FreeWithContext, NULL);
    return lut;
}

kroPipeline* Clut16Pipeline(const Clut& c)
{
    kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
    _kroPipelineSetOptimizationParameters(lut, _kroEvalPlainClut16, c.params, NULL, NULL);
    return lut;
}

// Parametric curves, a matrix with offsets and tabulated curves, evaluated in float.
kroPipeline* FloatPipeline()
{
    kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    kroToneCurve* c = kroBuildParametricToneCurve(NULL, 4, srgb);
    kroToneCurve* in[3] = {c, c, c};
    kroPipelineInsertStage(lut, kroAtEnd, kroStageAllocToneCurves(NULL, 3, in));
    const double m[9] = {0.7152, 0.2848, 0.0, 0.0, 1.02, -0.02, 0.0, 0.0411, 0.9589};
    const double off[3] = {0.001, -0.002, 0.0};
    kroPipelineInsertStage(lut, kroAtEnd, kroStageAllocMatrix(NULL, 3, 3, m, off));
    std::vector<uint16_t> t(1024);
    for (size_t i = 0; i < t.size(); i++) t[i] = _kroRoundToWord(std::pow(i / 1023.0, 1 / 2.2) * 65535.0);
    kroToneCurve* o = kroBuildTabulatedToneCurve16(NULL, (uint32_t)t.size(), t.data());
    kroToneCurve* out[3] = {o, c, o};
    kroPipelineInsertStage(lut, kroAtEnd, kroStageAllocToneCurves(NULL, 3, out));
    kroFreeToneCurve(c);
    kroFreeToneCurve(o);
    return lut;
}

// Every format pair, with and without copying alpha (same extra counts only with the flag).
template <typename F> void ForEachPair(const std::vector<kroPixelFormat>& ins, const std::vector<kroPixelFormat>& outs, F f)
{
    for (kroPixelFormat in : ins)
        for (kroPixelFormat out : outs)
            for (uint32_t flags : {0u, (uint32_t)kroFlagCopyAlpha}) {
                if (flags != 0 && KRO_EXTRA(in) != KRO_EXTRA(out)) continue;
                f(in, out, flags);
            }
}

std::string Name(kroPixelFormat in, kroPixelFormat out, uint32_t flags)
{
    char s[64];
    std::snprintf(s, sizeof s, "0x%X -> 0x%X%s", in, out, flags ? " copying alpha" : "");
    return s;
}

// All 2^24 RGB bytes as one line of packed RGB.
std::vector<uint8_t> AllRgbBytes()
{
    std::vector<uint8_t> v((size_t)3 << 24);
    for (uint32_t i = 0; i < (1u << 24); i++) {
        v[3 * (size_t)i] = (uint8_t)(i >> 16);
        v[3 * (size_t)i + 1] = (uint8_t)(i >> 8);
        v[3 * (size_t)i + 2] = (uint8_t)i;
    }
    return v;
}

// ------------------------------------------------------------------------
// Tests
// ------------------------------------------------------------------------

TEST(FastWorkers, MatrixShaperMatchesGenericForEveryLayout)
{
    std::mt19937 rng(1);
    for (const bool extreme : {true, false}) {
        kroPipeline* lut = MatShaperPipeline(rng, extreme);
        const kroPixelFormat optimised = KRO_OPTIMIZED_SH(1);
        std::vector<kroPixelFormat> outs = Layouts(1, false), words = Layouts(2, false);
        outs.insert(outs.end(), words.begin(), words.end());
        const std::string sums = extreme ? "64-bit sums, " : "32-bit sums, ";
        ForEachPair(Layouts(1, false), outs, [&](kroPixelFormat in, kroPixelFormat out, uint32_t flags) {
            Record r(in, out | (KRO_BYTES(out) == 1 ? optimised : 0), lut, flags | kroFlagNoCache);
            ExpectSameBytes(r, 37, 3, rng, "matrix-shaper " + Name(in, out, flags));
            ExpectSameBytes(r, 9001, 2, rng, "matrix-shaper, per-call tables, " + sums + Name(in, out, flags));
        });
        kroPipelineFree(lut);
    }
}

TEST(FastWorkers, MatrixShaperMatchesGenericOnAllRgbBytes)
{
    std::mt19937 rng(2);
    kroPipeline* lut = MatShaperPipeline(rng);
    Record r(KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8 | KRO_OPTIMIZED_SH(1), lut, kroFlagNoCache);
    const std::vector<uint8_t> all = AllRgbBytes();
    ExpectSameBytes(r, 1u << 24, 1, rng, "matrix-shaper, every RGB byte triple", &all);
    kroPipelineFree(lut);
}

TEST(FastWorkers, Prelinearised8BitClutMatchesGenericForEveryLayout)
{
    std::mt19937 rng(3);
    const Clut c(17, rng);
    kroPipeline* lut = Prelin8Pipeline(c);
    std::vector<kroPixelFormat> outs = Layouts(1, false), words = Layouts(2, false);
    outs.insert(outs.end(), words.begin(), words.end());
    ForEachPair(Layouts(1, false), outs, [&](kroPixelFormat in, kroPixelFormat out, uint32_t flags) {
        Record r(in, out, lut, flags);
        ExpectSameBytes(r, 41, 3, rng, "prelinearised CLUT " + Name(in, out, flags));
    });
    Record r(KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, lut, 0);
    const std::vector<uint8_t> all = AllRgbBytes();
    ExpectSameBytes(r, 1u << 24, 1, rng, "prelinearised CLUT, every RGB byte triple", &all);
    kroPipelineFree(lut);
}

TEST(FastWorkers, Clut16MatchesGenericForEveryLayout)
{
    std::mt19937 rng(4);
    for (uint32_t grid : {2u, 17u, 33u}) {
        const Clut c(grid, rng);
        kroPipeline* lut = Clut16Pipeline(c);
        std::vector<kroPixelFormat> ins = Layouts(2, false), bytes = Layouts(1, false);
        ins.insert(ins.end(), bytes.begin(), bytes.end());
        ForEachPair(ins, ins, [&](kroPixelFormat in, kroPixelFormat out, uint32_t flags) {
            Record r(in, out, lut, flags);
            ExpectSameBytes(r, 23, 3, rng, "16-bit CLUT " + Name(in, out, flags));
            // Long calls read a copy of the table widened to 32 bits.
            if (grid == 33) ExpectSameBytes(r, 9001, 2, rng, "16-bit CLUT, widened table, " + Name(in, out, flags));
        });
        kroPipelineFree(lut);
    }
}

TEST(FastWorkers, Clut16MatchesGenericAtTheEndsOfEveryAxis)
{
    std::mt19937 rng(5);
    const Clut c(33, rng);
    kroPipeline* lut = Clut16Pipeline(c);
    // Words near 0, node boundaries and 0xFFFF on each axis.
    std::vector<uint8_t> in;
    const uint16_t edges[] = {0, 1, 0x7FF, 0x800, 0x801, 0x8000, 0xFFFE, 0xFFFF};
    for (uint16_t a : edges)
        for (uint16_t b : edges)
            for (uint16_t d : edges)
                for (uint16_t w : {a, b, d}) {
                    in.push_back((uint8_t)w);
                    in.push_back((uint8_t)(w >> 8));
                }
    Record r(KRO_FORMAT_RGB_16, KRO_FORMAT_RGB_16, lut, 0);
    ExpectSameBytes(r, (uint32_t)(in.size() / 6), 1, rng, "16-bit CLUT at the axis ends", &in);
    kroPipelineFree(lut);
}

TEST(FastWorkers, FloatCurvesAndMatricesMatchStageByStageEvaluation)
{
    std::mt19937 rng(6);
    kroPipeline* lut = FloatPipeline();
    ForEachPair(Layouts(4, true), Layouts(4, true), [&](kroPixelFormat in, kroPixelFormat out, uint32_t flags) {
        Record r(in, out, lut, flags | kroFlagNoCache);
        ExpectSameBytes(r, 29, 3, rng, "float " + Name(in, out, flags));
    });
    Record r(Layouts(4, true)[0], Layouts(4, true)[0], lut, kroFlagNoCache);
    ExpectSameBytes(r, 5001, 3, rng, "float, with per-call memos");
    kroPipelineFree(lut);
}

TEST(FastWorkers, RefuseWhatTheyCannotRepeat)
{
    std::mt19937 rng(7);
    kroPipeline* lut = MatShaperPipeline(rng);
    const kroPixelFormat rgba = KRO_FORMAT_RGBA_8;
    const struct {
        kroPixelFormat in, out;
        uint32_t flags;
        const char* why;
    } cases[] = {
        {rgba | KRO_PREMUL_SH(1), rgba, 0, "premultiplied input"},
        {rgba, rgba | KRO_PREMUL_SH(1), 0, "premultiplied output"},
        {rgba | KRO_PLANAR_SH(1), rgba, 0, "planar input"},
        {rgba, rgba | KRO_MINISWHITE_SH(1), 0, "min-is-white output"},
        {rgba, KRO_FORMAT_RGBA_16 | KRO_BYTESWAP_SH(1), 0, "byte-swapped words"},
        {rgba, rgba, kroFlagNullTransform, "null transform"},
    };
    for (const auto& c : cases) {
        Record r(c.in, c.out, lut, c.flags);
        EXPECT_EQ(_kroChooseFastWorker(&r.t), nullptr) << c.why;
    }
    kroPipelineFree(lut);
}

TEST(FastWorkers, FallBackToTheGenericLoopWhenFormatsChange)
{
    std::mt19937 rng(8);
    kroPipeline* lut = MatShaperPipeline(rng);
    Record r(KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, lut, kroFlagNoCache);
    const kroTransformWorkerFn fused = _kroChooseFastWorker(&r.t);
    ASSERT_NE(fused, nullptr);
    // As kroChangeBuffersFormat leaves it: new formats and formatters, the same worker.
    r.t.OutputFormat = KRO_FORMAT_RGB_8 | KRO_MINISWHITE_SH(1);
    r.t.ToOutput = _kroGetFormatter(NULL, r.t.OutputFormat, kroFormatterOutput, kroFormatterKind16).Fmt16;
    std::vector<uint8_t> in(3 * 64), a(3 * 64), b(3 * 64);
    for (uint8_t& v : in) v = (uint8_t)rng();
    const kroStride s = {0, 0, 0, 0};
    GenericWorker(&r.t, in.data(), a.data(), 64, 1, &s);
    fused(&r.t, in.data(), b.data(), 64, 1, &s);
    EXPECT_EQ(a, b) << "a fused worker ran on formats it does not handle";
    kroPipelineFree(lut);
}

} // namespace

namespace {

// Whole transforms between the display profiles of the test data run a fused worker, which converts
// a random image (odd width, padded lines, copying alpha) to the bytes of the generic worker.
// The shared test profiles beside the checkout (or beside the folder of worktrees).
std::string TestProfile(const char* name)
{
    for (const char* up : {"/../../../shared/testdata/profiles/", "/../../../../shared/testdata/profiles/"}) {
        const std::string path = std::string(KRO_TEST_DATA_DIR) + up + name;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return path;
        }
    }
    return name;
}

TEST(FastWorkers, WholeTransformsMatchTheirGenericTwins)
{
    const kroPixelFormat rgbaFloat = KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_EXTRA_SH(1) |
                                     KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4);
    const struct {
        const char* dst;
        kroPixelFormat format;
    } cases[] = {
        {"v4-colord/AdobeRGB1998.icc", KRO_FORMAT_RGBA_8},
        {"v2-made/disp-rec2020-xyzlut.icc", KRO_FORMAT_RGBA_8},
        {"v4-colord/AdobeRGB1998.icc", KRO_FORMAT_RGBA_16},
        {"v4-colord/AdobeRGB1998.icc", rgbaFloat},
    };
    std::mt19937 rng(9);
    for (const auto& c : cases) {
        kroHPROFILE in = kroOpenProfileFromFile(TestProfile("v4-colord/sRGB.icc").c_str(), "r");
        kroHPROFILE out = kroOpenProfileFromFile(TestProfile(c.dst).c_str(), "r");
        if (in == NULL || out == NULL) GTEST_SKIP() << "test profiles not found";
        kroHTRANSFORM fast = kroCreateTransform(in, c.format, out, c.format, kroIntentPerceptual, kroFlagCopyAlpha);
        kroCloseProfile(in);
        kroCloseProfile(out);
        ASSERT_TRUE(fast != NULL) << c.dst;
        EXPECT_EQ(((Transform*)fast)->xform, _kroChooseFastWorker((Transform*)fast)) << c.dst << ": a fused worker runs";
        const uint32_t width = 301, lines = 5, bytes = 4 * _kroBytesPerSample(c.format), line = width * bytes + 6;
        std::vector<uint8_t> src((size_t)line * lines), a(src.size(), 0x5A), b(src.size(), 0x5A);
        for (uint8_t& v : src) v = (uint8_t)rng();
        if (KRO_FLOAT(c.format))
            for (size_t i = 0; i + 4 <= src.size(); i += 4) {
                const float f = (float)(rng() % 1000) / 999.0f;
                std::memcpy(&src[i], &f, 4);
            }
        const kroStride stride = {line, line, 0, 0};
        GenericWorker((Transform*)fast, src.data(), a.data(), width, lines, &stride);
        kroDoTransformLineStride(fast, src.data(), b.data(), width, lines, line, line, 0, 0);
        EXPECT_EQ(a, b) << c.dst << " format 0x" << std::hex << c.format;
        kroDeleteTransform(fast);
    }
}

} // namespace
