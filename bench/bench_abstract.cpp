// The abstract appearance profile: one build at the application's grids (33^3 nodes, each a
// CAM16 forward and reverse), and the same build followed by what the program does with it
// next, a 16-bit Lab transform through it or that transform written as a 33-point link.

#include "kroabstract.h"
#include "krosigmoid.h"

#include <benchmark/benchmark.h>

namespace {

constexpr kroCAM16Conditions kIccStandard = {96.42, 100, 82.49, 20, 31.83, 2, 1};
constexpr kroCAM16Conditions kDimPartial = {96.42, 100, 82.49, 20, 4, 1, 0};

struct Curves {
    kroToneCurve* lightness;
    kroToneCurve* chroma;
    Curves()
    {
        static const bool registered = kroPlugin(kroSigmoidals()) != FALSE;
        (void)registered;
        lightness = kroBuildGamma(NULL, 0.9);
        chroma = kroBuildGamma(NULL, 1.1);
    }
    ~Curves()
    {
        kroFreeToneCurve(lightness);
        kroFreeToneCurve(chroma);
    }
};

kroHPROFILE Build(const Curves& c, int grid, uint32_t version)
{
    return kroxCreateAbstractProfileFromCIECAM16(NULL, &kIccStandard, &kDimPartial, 0, c.lightness, c.chroma, NULL,
                                                 5, version, 4096, grid, grid);
}

void BM_Build(benchmark::State& state)
{
    const Curves curves;
    const int grid = (int)state.range(0);
    const uint32_t version = state.range(1) ? 0x04400000u : 0x02100000u;
    for (auto _ : state) {
        kroHPROFILE h = Build(curves, grid, version);
        benchmark::DoNotOptimize(h);
        kroCloseProfile(h);
    }
    state.SetItemsProcessed(state.iterations() * grid * grid * grid);
}
BENCHMARK(BM_Build)->Args({33, 1})->Args({33, 0})->Args({17, 1})->Unit(benchmark::kMillisecond);

// Build, then a Lab -> Lab transform through the profile with 16-bit formats.
void BM_BuildAndTransform(benchmark::State& state)
{
    const Curves curves;
    for (auto _ : state) {
        kroHPROFILE h = Build(curves, 33, 0x04400000u);
        kroHPROFILE chain[1] = {h};
        kroHTRANSFORM t = kroCreateMultiprofileTransform(chain, 1, KRO_FORMAT_LAB_16, KRO_FORMAT_LAB_16, 0, 0);
        benchmark::DoNotOptimize(t);
        kroDeleteTransform(t);
        kroCloseProfile(h);
    }
}
BENCHMARK(BM_BuildAndTransform)->Unit(benchmark::kMillisecond);

// Build, then the transform through it resampled into a 33-point link.
void BM_BuildAndLink(benchmark::State& state)
{
    const Curves curves;
    for (auto _ : state) {
        kroHPROFILE h = Build(curves, 33, 0x04400000u);
        kroHPROFILE chain[1] = {h};
        kroHTRANSFORM t = kroCreateMultiprofileTransform(chain, 1, KRO_FORMAT_LAB_DBL, KRO_FORMAT_LAB_DBL, 0,
                                                         kroFlagGridPoints(33));
        kroHPROFILE link = t != NULL ? kroTransform2DeviceLink(t, 4.4, kroFlagGridPoints(33)) : NULL;
        benchmark::DoNotOptimize(link);
        if (link != NULL) kroCloseProfile(link);
        kroDeleteTransform(t);
        kroCloseProfile(h);
    }
}
BENCHMARK(BM_BuildAndLink)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
