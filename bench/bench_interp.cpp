// Evaluations per second of the interpolation routines on typical table shapes.

#include "kro_profile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Must stay a power of two, because RunInterp wraps its index with a bit mask.
constexpr size_t kPoints = 4096; // inputs cycled through, so the branch predictor cannot learn them

// The grid size to the power of the input count: 35,937 nodes for 33 points and three inputs,
// 83,521 for 17 points and four.
size_t Nodes(uint32_t grid, uint32_t nIn)
{
    size_t n = 1;
    for (uint32_t k = 0; k < nIn; k++) n *= grid;
    return n;
}

// A smooth, non-linear table so that every tetrahedron and every cell is used.
template <typename T>
std::vector<T> MakeTable(uint32_t grid, uint32_t nIn, uint32_t nOut)
{
    std::vector<T> t(Nodes(grid, nIn) * nOut);
    for (size_t i = 0; i < t.size(); i++) {
        // A sine of the flat index, shifted into 0..1, so neighbouring entries differ and no cell
        // is constant.
        const double v = 0.5 + 0.5 * std::sin(0.37 * (double)i);
        if constexpr (sizeof(T) == 2) t[i] = (T)std::lround(65535.0 * v);
        else t[i] = (T)v;
    }
    return t;
}

template <typename T>
std::vector<T> MakeInputs(uint32_t nIn)
{
    // A fixed seed, so every run and every routine of the same shape sees the same inputs.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // The points lie one after another, nIn values each.
    std::vector<T> in(kPoints * nIn);
    for (auto& v : in) {
        if constexpr (sizeof(T) == 2) v = (T)std::lround(65535.0 * u(rng));
        else v = (T)u(rng);
    }
    return in;
}

template <typename T>
void RunInterp(benchmark::State& state, uint32_t grid, uint32_t nIn, uint32_t nOut, uint32_t flags)
{
    // T is uint16_t or float here, so its size alone tells them apart and selects both the flag
    // and the routine pointer.
    constexpr bool isFloat = sizeof(T) == 4;
    const std::vector<T> table = MakeTable<T>(grid, nIn, nOut);
    const std::vector<T> in = MakeInputs<T>(nIn);
    std::vector<T> out(nOut);
    // The table must stay alive while p is in use; it does, as p is freed before the function
    // returns.
    kroInterpParams* p =
        _kroComputeInterpParams(NULL, grid, nIn, nOut, table.data(), flags | (isFloat ? kroInterpFlagFloat : 0u));
    if (p == NULL) {
        state.SkipWithError("no routine");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const T* x = &in[i * nIn];
        // The routine is called directly through its pointer, so the figure is for one lookup
        // without any pipeline around it.
        if constexpr (isFloat) p->Interpolation.LerpFloat(x, out.data(), p);
        else p->Interpolation.Lerp16(x, out.data(), p);
        // Exposes the output buffer, so that together with the clobber below the stores count as
        // used.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        // Steps to the next point without a branch: 4095 + 1 = 4096, and 4096 & 4095 = 0.
        i = (i + 1) & (kPoints - 1);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    _kroFreeInterpParams(p);
}

void BM_Curve16_4096(benchmark::State& s) { RunInterp<uint16_t>(s, 4096, 1, 1, 0); }
void BM_Tetrahedral16_3to3_Grid33(benchmark::State& s) { RunInterp<uint16_t>(s, 33, 3, 3, 0); }
// Same table and inputs as the line above, with only the flag changed, so the two timings compare
// the methods directly.
void BM_Trilinear16_3to3_Grid33(benchmark::State& s) { RunInterp<uint16_t>(s, 33, 3, 3, kroInterpFlagTrilinear); }
void BM_TrilinearFloat_3to3_Grid33(benchmark::State& s) { RunInterp<float>(s, 33, 3, 3, kroInterpFlagTrilinear); }
void BM_TetrahedralFloat_3to3_Grid33(benchmark::State& s) { RunInterp<float>(s, 33, 3, 3, 0); }
// The coarser grid still makes a larger table, 501,126 bytes against 215,622 for 33 points and
// three inputs, so memory access weighs in this figure too.
void BM_Word16_4to3_Grid17(benchmark::State& s) { RunInterp<uint16_t>(s, 17, 4, 3, 0); }
void BM_Float_4to3_Grid17(benchmark::State& s) { RunInterp<float>(s, 17, 4, 3, 0); }

} // namespace

BENCHMARK(BM_Curve16_4096);
BENCHMARK(BM_Tetrahedral16_3to3_Grid33);
BENCHMARK(BM_Trilinear16_3to3_Grid33);
BENCHMARK(BM_TrilinearFloat_3to3_Grid33);
BENCHMARK(BM_TetrahedralFloat_3to3_Grid33);
BENCHMARK(BM_Word16_4to3_Grid17);
BENCHMARK(BM_Float_4to3_Grid17);

BENCHMARK_MAIN();
