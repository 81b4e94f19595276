// Black-preserving links of a CMYK printer to itself: what making the black-ink link and the black-plane
// link costs (the black plane solves the printer's colour at every CLUT node, so it is slow by design),
// next to the plain relative colorimetric link.

#include "kro_holders.h"
#include "kro_xform.h"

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
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void BM_LinkPrinterToItself(benchmark::State& state)
{
    const Bytes printer = Load("prt-cmyk-lut.icc");
    kroProfileHolder h(kroOpenProfileFromMem(printer.data(), (uint32_t)printer.size()));
    if (!h) {
        state.SkipWithError("prt-cmyk-lut.icc not found");
        return;
    }
    kroHPROFILE profiles[2] = {h.get(), h.get()};
    const uint32_t intent = (uint32_t)state.range(0);
    for (auto _ : state) {
        uint32_t intents[2] = {intent, intent};
        kroBool bpc[2] = {FALSE, FALSE};
        double states[2] = {1.0, 1.0};
        kroPipelineHolder lut(_kroLinkChain(NULL, 2, intents, profiles, bpc, states, 0));
        if (!lut) {
            state.SkipWithError("the link failed");
            return;
        }
        benchmark::DoNotOptimize(lut.get());
    }
}
// 1: relative colorimetric; 11: keeping black ink; 14: keeping the black plane.
BENCHMARK(BM_LinkPrinterToItself)->Arg(1)->Arg(11)->Arg(14)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
