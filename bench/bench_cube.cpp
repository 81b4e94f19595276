// Reading a .cube file into a device link: 65 points per side (274,625 data lines, about 8 MB), and 33
// points (35,937 lines) to show the time per line stays the same.

#include "kro.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// Writes an n-point table of a smooth colour change into a temporary file; returns its name.
std::string MakeCubeFile(int n)
{
    char name[] = "/tmp/bench_cube_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    FILE* f = fdopen(fd, "w");
    fprintf(f, "TITLE \"benchmark look\"\nLUT_3D_SIZE %d\n", n);
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                const double R = r / double(n - 1), G = g / double(n - 1), B = b / double(n - 1);
                fprintf(f, "%.6f %.6f %.6f\n", 0.9 * R + 0.05 * G * G, 0.8 * G + 0.1 * R * B, 0.7 * B + 0.2 * R);
            }
    fclose(f);
    return name;
}

void Quiet(kroContext, uint32_t, const char*) {}

void BM_ReadCube(benchmark::State& state)
{
    kroSetLogErrorHandler(Quiet);
    const int n = static_cast<int>(state.range(0));
    const std::string path = MakeCubeFile(n);
    if (path.empty()) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    for (auto _ : state) {
        kroHPROFILE p = kroCreateDeviceLinkFromCubeFile(path.c_str());
        if (!p) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        kroCloseProfile(p);
    }
    state.SetItemsProcessed(state.iterations() * n * n * n);
    remove(path.c_str());
}
BENCHMARK(BM_ReadCube)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
