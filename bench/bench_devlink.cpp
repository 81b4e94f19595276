// Writing a transform as a profile, as the program does on every edit of its adjusted display profile:
// a Lab-to-RGB transform through five profiles (a Lab refinement, a black-point scaling step, the base
// display, a curves link and a .cube link) written with kroFlagClutPreLinearization |
// kroFlagGuessDeviceClass and a grid of 23, 33 or 64 points, at version 4.4 and 2.1. The transform is
// built once; each iteration writes the profile and closes it.

#include "kro_holders.h"
#include "kro_xform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::string DataPath(const char* name)
{
    std::string path = __FILE__;
    return path.substr(0, path.rfind('/')) + "/../tests/data/" + name;
}

struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;

// The program's chain, from Lab (version 4 encoding) to 16-bit RGB; NULL when a part is missing.
kroHTRANSFORM ProgramTransform()
{
    kroProfileHolder refine(kroOpenProfileFromFile(DataPath("profiles/abstract-lab-refine.icc").c_str(), "r"));
    kroProfileHolder blackScale(kroCreateBCHSWabstractProfile(17, 2.0, 0.97, 0, 0, 5000, 5000));
    kroProfileHolder display(kroOpenProfileFromFile(DataPath("profiles/disp-srgb-shaper-matrix.icc").c_str(), "r"));
    kroToneCurveHolder gamma(kroBuildGamma(NULL, 1.1));
    kroToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
    kroProfileHolder curveLink(kroCreateLinearizationDeviceLink(KRO_SIG('R', 'G', 'B', ' '), curves));
    kroProfileHolder cubeLink(kroCreateDeviceLinkFromCubeFile(DataPath("cube/link-srgb-to-p3d65.cube").c_str()));
    if (!refine || !blackScale || !display || !curveLink || !cubeLink) return NULL;
    kroHPROFILE chain[5] = {refine.get(), blackScale.get(), display.get(), curveLink.get(), cubeLink.get()};
    return kroCreateMultiprofileTransform(chain, 5, KRO_FORMAT_LAB_16, KRO_FORMAT_RGB_16,
                                          kroIntentRelativeColorimetric, 0);
}

void BM_WriteProgramProfile(benchmark::State& state)
{
    Xform t(ProgramTransform());
    if (!t) {
        state.SkipWithError("the program's chain does not link");
        return;
    }
    const double version = state.range(1) == 4 ? 4.4 : 2.1;
    const uint32_t flags =
        kroFlagClutPreLinearization | kroFlagGuessDeviceClass | kroFlagGridPoints((uint32_t)state.range(0));
    for (auto _ : state) {
        kroHPROFILE h = kroTransform2DeviceLink(t.get(), version, flags);
        if (h == NULL) {
            state.SkipWithError("the profile was not written");
            return;
        }
        benchmark::DoNotOptimize(h);
        kroCloseProfile(h);
    }
}
BENCHMARK(BM_WriteProgramProfile)
    ->ArgNames({"grid", "version"})
    ->ArgsProduct({{23, 33, 64}, {4, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
