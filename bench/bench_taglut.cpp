// Reading and writing LUT tags with a 33-point 3-to-3 grid: 'mAB ' (curves, CLUT, curves) and 'mft2'
// (256-entry tables), both made by writing a pipeline into memory first.

#include "kro_profile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kGrid = 33;

// Drops log messages, so that they do not mix with the benchmark's output.
void Quiet(kroContext, uint32_t, const char*) {}

// The handlers named directly, so that the benchmark links them.
kroTagTypeEntry Handler(kroTagTypeSignature sig)
{
    if (sig == KRO_SIG('m', 'f', 't', '2'))
        return {sig, _kroType_LUT16_Read, _kroType_LUT16_Write, _kroPipelineKind::Dup, _kroPipelineKind::Free, NULL,
                0x04400000};
    // Any signature other than 'mft2' gets these functions, while the entry keeps the signature it
    // was given.
    return {sig, _kroType_LUTA2B_Read, _kroType_LUTA2B_Write, _kroPipelineKind::Dup, _kroPipelineKind::Free, NULL,
            0x04400000};
}

kroStage* Curves(double gamma)
{
    std::vector<uint16_t> t(256);
    // Entry k holds (k / 255)^gamma scaled to 16 bits: for gamma 2.2, k = 0 gives 0, k = 128 about
    // 14386 and k = 255 gives 65535.
    for (int k = 0; k < 256; k++) t[k] = _kroRoundToWord(65535.0 * std::pow(k / 255.0, gamma));
    kroToneCurve* c = kroBuildTabulatedToneCurve16(NULL, 256, t.data());
    // All three channels point at one curve, so it is freed once below; freeing each entry of set
    // would free it three times.
    kroToneCurve* set[3] = {c, c, c};
    kroStage* s = kroStageAllocToneCurves(NULL, 3, set);
    kroFreeToneCurve(c);
    return s;
}

kroPipeline* GridPipeline()
{
    kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
    std::vector<uint16_t> table(kGrid * kGrid * kGrid * 3);
    // Fills the grid with repeatable, scattered values by keeping bits 16 to 31 of the product: k
    // = 1 gives 40503, k = 2 gives 15470.
    for (size_t k = 0; k < table.size(); k++) table[k] = (uint16_t)((k * 2654435761u) >> 16);
    kroPipelineInsertStage(lut, kroAtEnd, Curves(2.2));
    kroPipelineInsertStage(lut, kroAtEnd, kroStageAllocCLut16bit(NULL, kGrid, 3, 3, table.data()));
    kroPipelineInsertStage(lut, kroAtEnd, Curves(1 / 2.2));
    return lut;
}

// The whole tag, type base first; empty when the type cannot be written here.
std::vector<uint8_t> WriteTag(kroTagTypeSignature sig, const kroPipeline* lut)
{
    // 1 MiB is ample for the grid, which takes 33^3 x 3 = 107811 values, or 215622 bytes at 16
    // bits each.
    std::vector<uint8_t> buf(1 << 20);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, buf.data(), (uint32_t)buf.size(), "w");
    kroTagTypeEntry h = Handler(sig);
    // The order matters: the type base has to precede the payload, and a failure in either step
    // stops the chain.
    const bool ok = h.WritePtr != NULL && _kroWriteTypeBase(io, sig) && h.WritePtr(&h, io, const_cast<kroPipeline*>(lut), 1);
    // UsedSpace must be read before the handler is closed. An empty result is how callers learn of
    // a failure.
    buf.resize(ok ? io->UsedSpace : 0);
    kroCloseIOhandler(io);
    return buf;
}

// Builds the tag once, untimed; each iteration then opens it, skips the type base, decodes, frees
// and closes.
void ReadLut(benchmark::State& state, kroTagTypeSignature sig)
{
    kroSetLogErrorHandler(Quiet);
    kroPipeline* lut = GridPipeline();
    std::vector<uint8_t> tag = WriteTag(sig, lut);
    kroPipelineFree(lut);
    if (tag.empty()) {
        state.SkipWithError("the tag could not be written (curve handlers missing?)");
        return;
    }
    kroTagTypeEntry h = Handler(sig);
    for (auto _ : state) {
        kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, tag.data(), (uint32_t)tag.size(), "r");
        _kroReadTypeBase(io);
        uint32_t n = 0;
        // The size passed is the payload's, without the 8 bytes of type base already consumed.
        void* p = h.ReadPtr(&h, io, &n, (uint32_t)tag.size() - 8);
        if (p == NULL) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
        h.FreePtr(&h, p);
        kroCloseIOhandler(io);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)tag.size());
}

// The time includes WriteTag's allocation and zeroing of its 1 MiB buffer, not only the encoding;
// the pipeline is built once beforehand.
void WriteLut(benchmark::State& state, kroTagTypeSignature sig)
{
    kroSetLogErrorHandler(Quiet);
    kroPipeline* lut = GridPipeline();
    for (auto _ : state) {
        std::vector<uint8_t> tag = WriteTag(sig, lut);
        if (tag.empty()) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(tag.data());
    }
    kroPipelineFree(lut);
}

void BM_ReadLutAtoB33(benchmark::State& state) { ReadLut(state, KRO_SIG('m', 'A', 'B', ' ')); }
void BM_ReadLut16Grid33(benchmark::State& state) { ReadLut(state, KRO_SIG('m', 'f', 't', '2')); }
void BM_WriteLutAtoB33(benchmark::State& state) { WriteLut(state, KRO_SIG('m', 'A', 'B', ' ')); }
void BM_WriteLut16Grid33(benchmark::State& state) { WriteLut(state, KRO_SIG('m', 'f', 't', '2')); }

} // namespace

BENCHMARK(BM_ReadLutAtoB33)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLut16Grid33)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLutAtoB33)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLut16Grid33)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
