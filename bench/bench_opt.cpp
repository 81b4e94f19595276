// Pipeline optimisation: what making an 8-bit RGB transform's pipeline costs (open both profiles from
// memory, link, optimise, free), with the optimisation alone next to it, for the three shapes the
// optimiser builds from profiles: the matrix-shaper, the prelinearised CLUT and the resampled CLUT.
// Then the optimised 8-bit evaluators per pixel.

#include "kro_holders.h"
#include "kro_xform.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The profiles of the test data, found from this file's place in the source tree.
Bytes Load(const char* name)
{
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../tests/data/profiles/" + name;
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Pair {
    const char* from;
    const char* to;
};

// Matrix-shaper, prelinearised CLUT (Lab LUT output), resampled CLUT (the XYZ LUT's grey axis is not
// monotonic enough to be prelinearised, so it is sampled through the float pipeline at 33^3 nodes).
const Pair kPairs[] = {
    {"sRGB.icc", "AdobeRGB1998.icc"},
    {"sRGB.icc", "disp-ebu-lut.icc"},
    {"sRGB.icc", "disp-rec2020-xyzlut.icc"},
};

kroPipeline* Link(const Bytes& a, const Bytes& b)
{
    kroProfileHolder pa(kroOpenProfileFromMem(a.data(), (uint32_t)a.size()));
    kroProfileHolder pb(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
    if (pa == nullptr || pb == nullptr) return NULL;
    kroHPROFILE profiles[2] = {pa.get(), pb.get()};
    uint32_t intents[2] = {0, 0};
    kroBool bpc[2] = {FALSE, FALSE};
    double states[2] = {1.0, 1.0};
    return _kroLinkChain(NULL, 2, intents, profiles, bpc, states, 0);
}

kroPipeline* Optimize(kroPipeline* p)
{
    uint32_t in = KRO_FORMAT_RGB_8, out = KRO_FORMAT_RGB_8, flags = 0;
    _kroOptimizePipeline(NULL, &p, 0, &in, &out, &flags);
    return p;
}

void BM_Create8BitRgbPipeline(benchmark::State& state)
{
    const Pair& pair = kPairs[state.range(0)];
    const Bytes a = Load(pair.from), b = Load(pair.to);
    if (a.empty() || b.empty()) {
        state.SkipWithError("test profile not found");
        return;
    }
    for (auto _ : state) {
        kroPipeline* p = Optimize(Link(a, b));
        benchmark::DoNotOptimize(p);
        kroPipelineFree(p);
    }
    state.SetLabel(std::string(pair.from) + " -> " + pair.to);
}
BENCHMARK(BM_Create8BitRgbPipeline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Optimize8BitRgb(benchmark::State& state)
{
    const Pair& pair = kPairs[state.range(0)];
    const Bytes a = Load(pair.from), b = Load(pair.to);
    kroPipelineHolder linked(Link(a, b));
    if (linked == nullptr) {
        state.SkipWithError("test profile not found");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        kroPipeline* p = kroPipelineDup(linked.get());
        state.ResumeTiming();
        p = Optimize(p);
        benchmark::DoNotOptimize(p);
        state.PauseTiming();
        kroPipelineFree(p);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(pair.from) + " -> " + pair.to);
}
BENCHMARK(BM_Optimize8BitRgb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Pixels per second through the optimised 16-bit evaluator, on 8-bit words.
void BM_Eval8BitRgb(benchmark::State& state)
{
    const Pair& pair = kPairs[state.range(0)];
    const Bytes a = Load(pair.from), b = Load(pair.to);
    kroPipelineHolder p(Optimize(Link(a, b)));
    if (p == nullptr) {
        state.SkipWithError("test profile not found");
        return;
    }
    constexpr size_t kPoints = 4096;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> u(0, 255);
    std::vector<uint16_t> in(kPoints * 3);
    for (uint16_t& v : in) v = (uint16_t)(u(rng) * 257);
    uint16_t out[3];
    size_t i = 0;
    for (auto _ : state) {
        kroPipelineEval16(&in[i * 3], out, p.get());
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(pair.from) + " -> " + pair.to);
}
BENCHMARK(BM_Eval8BitRgb)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
