// CAM16 model: building a model, and the per-node Forward and Reverse that sampling an
// appearance table runs about 36,000 times per rebuild.

#include "krocam16.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Its first three numbers are the white that Grid and the round trip scale their nodes to, so the
// last node of each grid is exactly this white.
constexpr kroCAM16Conditions kIccStandard = {96.42, 100, 82.49, 20, 31.83, 2, 1};
constexpr kroCAM16Conditions kDimPartial = {96.42, 100, 82.49, 20, 4, 1, 0};

// A 17^3 grid of XYZ over the white's range, the shape of a sampled table.
std::vector<kroXYZ> Grid()
{
    std::vector<kroXYZ> g;
    // Dividing by n - 1 = 16 puts node 0 at zero and node 16 at the full white value; i = 8 gives
    // X = 48.21. The grid has 4,913 nodes.
    const int n = 17;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++)
                g.push_back({96.42 * i / (n - 1), 100.0 * j / (n - 1), 82.49 * k / (n - 1)});
    return g;
}

void BM_Init(benchmark::State& state)
{
    // Argument 0 picks kIccStandard and 1 picks kDimPartial; both have static storage, so the
    // address passed below stays valid.
    const kroCAM16Conditions& vc = state.range(0) ? kDimPartial : kIccStandard;
    for (auto _ : state) {
        kroCAM16Model* m = kroCIECAM16Init(NULL, &vc);
        benchmark::DoNotOptimize(m);
        // Freed inside the loop, so the time covers a model's whole life and memory does not grow
        // with the iteration count.
        kroCIECAM16Done(m);
    }
}
BENCHMARK(BM_Init)->Arg(0)->Arg(1);

void BM_Forward(benchmark::State& state)
{
    // Built once outside the loop, so its cost stays out of the Forward figure.
    kroCAM16Model* m = kroCIECAM16Init(NULL, &kIccStandard);
    const std::vector<kroXYZ> grid = Grid();
    size_t i = 0;
    kroCAM16Correlates c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kroCIECAM16Forward(m, &grid[i], &c));
        benchmark::DoNotOptimize(c);
        // Wraps to the first node, so any iteration count works and the average covers dark and
        // light nodes alike.
        if (++i == grid.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    kroCIECAM16Done(m);
}
BENCHMARK(BM_Forward);

void BM_Reverse(benchmark::State& state)
{
    const uint32_t flags = (uint32_t)state.range(0);
    kroCAM16Model* m = kroCIECAM16Init(NULL, &kIccStandard);
    std::vector<kroCAM16Correlates> corr;
    // The temporary grid lives until the loop ends, so the reference x stays valid. This
    // preparation is not timed.
    for (const kroXYZ& x : Grid()) {
        kroCAM16Correlates c;
        // Reverse is timed only on correlates that Forward really produced and whose J is above
        // zero. The timed loop reads corr[0] at once, so some node must pass this test.
        if (kroCIECAM16Forward(m, &x, &c) && c.J > 0) corr.push_back(c);
    }
    size_t i = 0;
    kroXYZ out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kroCIECAM16Reverse(m, flags, &corr[i], &out));
        benchmark::DoNotOptimize(out);
        if (++i == corr.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    kroCIECAM16Done(m);
}
BENCHMARK(BM_Reverse)->Arg(0)->Arg(KRO_CAM16_Q | KRO_CAM16_S)->Arg(KRO_CAM16_M);

// One table's worth of work: Forward and Reverse over 33^3 nodes.
void BM_RoundTrip33Cube(benchmark::State& state)
{
    kroCAM16Model* m = kroCIECAM16Init(NULL, &kIccStandard);
    const int n = 33;
    for (auto _ : state) {
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++)
                for (int d = 0; d < n; d++) {
                    const kroXYZ x = {96.42 * a / (n - 1), 100.0 * b / (n - 1), 82.49 * d / (n - 1)};
                    kroCAM16Correlates c;
                    kroXYZ y;
                    // Reverse reads c, so it runs only after Forward has reported success.
                    if (kroCIECAM16Forward(m, &x, &c)) kroCIECAM16Reverse(m, 0, &c, &y);
                    benchmark::DoNotOptimize(y);
                }
    }
    // Counts nodes, 35,937 per iteration, so the rate compares with the one-node benchmarks above.
    state.SetItemsProcessed(state.iterations() * n * n * n);
    kroCIECAM16Done(m);
}
BENCHMARK(BM_RoundTrip33Cube)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
