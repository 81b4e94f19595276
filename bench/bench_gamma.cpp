// Tone-curve evaluation, reversal and joining.

#include "kro_profile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// The sRGB curve as exponent, scale, offset, linear slope and break point: ((x + 0.055) /
// 1.055)^2.4 from 0.04045 up, and x / 12.92 below. The two parts meet at about 0.00313.
const double kSrgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// Needs n of at least 2, because positions are divided by n - 1. The ends are exactly 0 and 65535;
// n = 3 with g = 2 gives 0, 16384, 65535.
std::vector<uint16_t> GammaTable(uint32_t n, double g)
{
    std::vector<uint16_t> t(n);
    for (uint32_t i = 0; i < n; i++) t[i] = _kroRoundToWord(65535.0 * pow((double)i / (n - 1), g));
    return t;
}

// The three kinds of curve: a bare 16-bit table, one parametric segment, and
// three segments around a float table.
kroToneCurve* MakeCurve(int kind)
{
    // The caller owns the curve returned and must free it.
    switch (kind) {
    case 0: {
        const std::vector<uint16_t> t = GammaTable(4096, 2.2);
        return kroBuildTabulatedToneCurve16(NULL, 4096, t.data());
    }
    case 1:
        return kroBuildParametricToneCurve(NULL, 4, kSrgb);
    default: {
        // Samples a 2.2 power curve as floats in 0..1, with 1023 as divisor so that the last entry
        // is exactly 1.
        std::vector<float> v(1024);
        for (int i = 0; i < 1024; i++) v[i] = (float)pow(i / 1023.0, 2.2);
        return kroBuildTabulatedToneCurveFloat(NULL, 1024, v.data());
    }
    }
}

const char* KindName(int kind) { return kind == 0 ? "table" : kind == 1 ? "parametric" : "segmented"; }

void BM_Eval16(benchmark::State& state)
{
    kroToneCurve* c = MakeCurve((int)state.range(0));
    state.SetLabel(KindName((int)state.range(0)));
    // Summing the results keeps the evaluations from being optimised away; unsigned wrap-around is
    // well defined, so overflow does not matter.
    uint32_t acc = 0;
    for (auto _ : state) {
        // 65535 is 17 times 3855, so this step visits both ends of the range.
        for (uint32_t v = 0; v < 65536; v += 17) acc += kroEvalToneCurve16(c, (uint16_t)v);
        benchmark::DoNotOptimize(acc);
    }
    // The 3856 evaluations of the loop above: 3855 steps and the starting zero. Change it together
    // with the step.
    state.SetItemsProcessed(state.iterations() * (65536 / 17 + 1));
    kroFreeToneCurve(c);
}
BENCHMARK(BM_Eval16)->Arg(0)->Arg(1)->Arg(2);

void BM_EvalFloat(benchmark::State& state)
{
    kroToneCurve* c = MakeCurve((int)state.range(0));
    state.SetLabel(KindName((int)state.range(0)));
    float acc = 0;
    for (auto _ : state) {
        // Multiplying by a constant reciprocal spreads 4096 inputs over 0..1 without a division in
        // the timed loop.
        for (int i = 0; i < 4096; i++) acc += kroEvalToneCurveFloat(c, (float)i * (1.0f / 4095.0f));
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    kroFreeToneCurve(c);
}
BENCHMARK(BM_EvalFloat)->Arg(0)->Arg(1)->Arg(2);

void BM_Reverse4096(benchmark::State& state)
{
    const std::vector<uint16_t> t = GammaTable(4096, 2.2);
    kroToneCurve* c = kroBuildTabulatedToneCurve16(NULL, 4096, t.data());
    for (auto _ : state) {
        // Only the reversal and the freeing of its result are timed; the source curve is built
        // once, before the loop.
        kroToneCurve* r = kroReverseToneCurveEx(4096, c);
        benchmark::DoNotOptimize(r);
        kroFreeToneCurve(r);
    }
    kroFreeToneCurve(c);
}
BENCHMARK(BM_Reverse4096)->Unit(benchmark::kMicrosecond);

void BM_Join4096(benchmark::State& state)
{
    // Two different exponents, so the joined curves are not the same table twice.
    const std::vector<uint16_t> tx = GammaTable(4096, 1.8), ty = GammaTable(4096, 2.2);
    kroToneCurve* x = kroBuildTabulatedToneCurve16(NULL, 4096, tx.data());
    kroToneCurve* y = kroBuildTabulatedToneCurve16(NULL, 4096, ty.data());
    for (auto _ : state) {
        kroToneCurve* j = kroJoinToneCurve(NULL, x, y, 4096);
        benchmark::DoNotOptimize(j);
        kroFreeToneCurve(j);
    }
    kroFreeToneCurve(x);
    kroFreeToneCurve(y);
}
BENCHMARK(BM_Join4096)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
