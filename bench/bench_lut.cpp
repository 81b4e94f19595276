// Evaluations per second of a display-like pipeline (input curves, 3 x 3 matrix with offsets, output
// curves) through the float and the default 16-bit evaluators, with parametric and with tabulated curves.

#include "kro_profile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr size_t kPoints = 4096; // inputs cycled through, so the branch predictor cannot learn them

// Power curves, either parametric (float evaluation by formula) or as 4096-entry 16-bit tables.
kroToneCurve* Curve(double g, bool tabulated)
{
    if (!tabulated) return kroBuildGamma(NULL, g);
    std::vector<uint16_t> t(4096);
    for (size_t i = 0; i < t.size(); i++) t[i] = _kroRoundToWord(65535.0 * std::pow(i / 4095.0, g));
    return kroBuildTabulatedToneCurve16(NULL, (uint32_t)t.size(), t.data());
}

kroStage* Gammas(double g, bool tabulated)
{
    kroToneCurve* c[3] = {Curve(g, tabulated), Curve(g, tabulated), Curve(g, tabulated)};
    kroStage* s = kroStageAllocToneCurves(NULL, 3, c);
    kroFreeToneCurveTriple(c);
    return s;
}

kroPipeline* CurvesMatrixCurves(bool tabulated)
{
    static const double m[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
    static const double off[3] = {0.001, 0.002, 0.003};
    kroPipeline* p = kroPipelineAlloc(NULL, 3, 3);
    kroPipelineInsertStage(p, kroAtEnd, Gammas(2.2, tabulated));
    kroPipelineInsertStage(p, kroAtEnd, kroStageAllocMatrix(NULL, 3, 3, m, off));
    kroPipelineInsertStage(p, kroAtEnd, Gammas(1 / 2.4, tabulated));
    return p;
}

void BM_EvalFloat(benchmark::State& state)
{
    kroPipeline* p = CurvesMatrixCurves(state.range(0) != 0);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> in(kPoints * 3);
    for (float& v : in) v = u(rng);
    float out[3];
    size_t i = 0;
    for (auto _ : state) {
        kroPipelineEvalFloat(&in[i * 3], out, p);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
    kroPipelineFree(p);
}
BENCHMARK(BM_EvalFloat)->ArgName("tabulated")->Arg(0)->Arg(1);

void BM_Eval16(benchmark::State& state)
{
    kroPipeline* p = CurvesMatrixCurves(state.range(0) != 0);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> u(0, 65535);
    std::vector<uint16_t> in(kPoints * 3);
    for (uint16_t& v : in) v = (uint16_t)u(rng);
    uint16_t out[3];
    size_t i = 0;
    for (auto _ : state) {
        kroPipelineEval16(&in[i * 3], out, p);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
    kroPipelineFree(p);
}
BENCHMARK(BM_Eval16)->ArgName("tabulated")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
