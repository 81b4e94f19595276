// The sigmoidal curve types: the evaluator on its own for every type and its inverse
// form, and the float evaluation and curve build the CAM16 link runs through the engine.

#include "krosigmoid.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Typical parameters of each type: the steepness or exponent, and an offset.
const double kParams[7][KRO_MAX_CURVE_PARAMS] = {
    {2.5}, {2.2, 0.3}, {-3, 0.3}, {0.6}, {2.2, 0.3}, {3, 0.3}, {3, -128.0 / 65535},
};

void BM_Evaluator(benchmark::State& state)
{
    const int32_t type = (int32_t)state.range(0);
    const int32_t slot = (type < 0 ? -type : type) - KRO_SIGMOID_PLAIN;
    const kroCurveTypeEvaluator eval = kroSigmoidals()->Evaluator;
    const double* params = kParams[slot];
    state.SetLabel("type " + std::to_string(type));
    double acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) acc += eval(type, params, i * (1.0 / 1023));
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Evaluator)->DenseRange(109, 115)->DenseRange(-115, -109);

// kroEvalToneCurveFloat on a one-segment curve of the shifted S-curve and its inverse.
void BM_CurveEvalFloat(benchmark::State& state)
{
    static bool registered = kroPlugin(kroSigmoidals());
    benchmark::DoNotOptimize(registered);
    const int32_t type = (int32_t)state.range(0);
    kroToneCurve* c = kroBuildParametricToneCurve(NULL, type, kParams[6]);
    state.SetLabel("type " + std::to_string(type));
    float acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) acc += kroEvalToneCurveFloat(c, (float)i / 1023);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    kroFreeToneCurve(c);
}
BENCHMARK(BM_CurveEvalFloat)->Arg(115)->Arg(-115);

// Building a curve fills its 4096-entry table through the evaluator.
void BM_BuildCurve(benchmark::State& state)
{
    static bool registered = kroPlugin(kroSigmoidals());
    benchmark::DoNotOptimize(registered);
    for (auto _ : state) {
        kroToneCurve* c = kroBuildParametricToneCurve(NULL, KRO_SIGMOID_SHIFTED, kParams[6]);
        benchmark::DoNotOptimize(c);
        kroFreeToneCurve(c);
    }
}
BENCHMARK(BM_BuildCurve);

} // namespace

BENCHMARK_MAIN();
