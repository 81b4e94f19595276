// Profiles: what listing a folder of profiles costs per file (open from memory, read the header and
// the description, close), and saving a profile to memory (measure, then write).

#include "kro_profile.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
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
    // A file that cannot be opened yields an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Indexed by the benchmarks' range argument; DenseRange(0, 2) below covers these three entries, so
// the two change together.
const char* const kProfiles[] = {"disp-srgb-shaper-matrix.icc", "sRGB.icc", "link-srgb-to-p3d65.icc"};

// The file is loaded before the loop, so an iteration covers the open from memory, three header
// getters and the close. DoNotOptimize keeps the compiler from dropping results that nothing uses.
void BM_OpenReadHeader(benchmark::State& state)
{
    const Bytes p = Load(kProfiles[state.range(0)]);
    if (p.empty()) {
        state.SkipWithError("test profile not found");
        return;
    }
    for (auto _ : state) {
        kroHPROFILE h = kroOpenProfileFromMem(p.data(), (uint32_t)p.size());
        benchmark::DoNotOptimize(kroGetColorSpace(h));
        benchmark::DoNotOptimize(kroGetDeviceClass(h));
        benchmark::DoNotOptimize(kroGetProfileVersion(h));
        kroCloseProfile(h);
    }
    state.SetLabel(kProfiles[state.range(0)]);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.size());
}
BENCHMARK(BM_OpenReadHeader)->DenseRange(0, 2);

// Tries the description on a throwaway handle first, so that a read returning NULL is reported as
// a skip instead of timing a lookup that fails. The loop then opens a new handle per iteration and
// does not reuse the probe's.
void BM_OpenReadHeaderAndDescription(benchmark::State& state)
{
    const Bytes p = Load(kProfiles[state.range(0)]);
    kroHPROFILE probe = kroOpenProfileFromMem(p.data(), (uint32_t)p.size());
    const bool readable = probe != NULL && kroReadTag(probe, KRO_SIG('d', 'e', 's', 'c')) != NULL;
    kroCloseProfile(probe);
    if (!readable) {
        state.SkipWithError("no handler for the description's type in this build");
        return;
    }
    for (auto _ : state) {
        kroHPROFILE h = kroOpenProfileFromMem(p.data(), (uint32_t)p.size());
        benchmark::DoNotOptimize(kroGetColorSpace(h));
        benchmark::DoNotOptimize(kroReadTag(h, KRO_SIG('d', 'e', 's', 'c')));
        kroCloseProfile(h);
    }
    state.SetLabel(kProfiles[state.range(0)]);
}
BENCHMARK(BM_OpenReadHeaderAndDescription)->DenseRange(0, 2);

void BM_SaveToMem(benchmark::State& state)
{
    const Bytes p = Load(kProfiles[state.range(0)]);
    kroHPROFILE h = kroOpenProfileFromMem(p.data(), (uint32_t)p.size());
    if (h == NULL) {
        state.SkipWithError("test profile not found");
        return;
    }
    // Twice the source size leaves room for a saved form longer than the file read.
    Bytes out(p.size() * 2);
    for (auto _ : state) {
        uint32_t n = 0;
        // With no buffer this call only measures; the next one writes. room is set afresh in each
        // iteration because it is passed by pointer.
        kroSaveProfileToMem(h, NULL, &n);
        uint32_t room = (uint32_t)out.size();
        benchmark::DoNotOptimize(kroSaveProfileToMem(h, out.data(), &room));
    }
    kroCloseProfile(h);
    state.SetLabel(kProfiles[state.range(0)]);
    // The rate is based on the source file's size, not on the size measured into n.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.size());
}
BENCHMARK(BM_SaveToMem)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
