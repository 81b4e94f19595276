// libFuzzer harness: .cube text is read into a device link, whose pipelines are read and evaluated at a few
// points; its tags are decoded and the link saved to memory and to a file, and both images reopened. A link
// that reads must save: every layout a .cube makes (a lone table, a shaper, or both) fits a tag type, so a
// refused save is a finding. The one save no ICC table can make is of table values outside 0..1 (a .cube
// may hold them; 8- and 16-bit tables cannot), which the writers refuse.
//
// The reader takes a file name, so the bytes go into an anonymous in-memory file named through /proc.

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// TRUE when a table of the pipeline holds a value no 16-bit code stands for.
bool HoldsValuesBeyondUnitRange(const kroPipeline* lut)
{
    for (const kroStage* mpe = kroPipelineGetPtrToFirstStage(lut); mpe != nullptr; mpe = kroStageNext(mpe)) {
        if (kroStageType(mpe) != kroStageTypeCLut) continue;
        const auto* d = static_cast<const _kroStageCLutData*>(kroStageData(mpe));
        if (d == nullptr || !d->HasFloatValues) continue;
        for (uint32_t i = 0; i < d->nEntries; ++i) {
            const double x = (double)d->Tab.TFloat[i] * 65535.0 + 0.5;
            if (!(x >= 0.0 && x < 65536.0)) return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        kroSetLogErrorHandler(Quiet);
        fd = memfd_create("fuzz_cube", 0);
        if (fd < 0) __builtin_trap();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (size > (8u << 20)) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();

    kroHPROFILE p = kroCreateDeviceLinkFromCubeFile(path);
    if (p == nullptr) return 0;

    const kroPipeline* lut = static_cast<const kroPipeline*>(kroReadTag(p, KRO_SIG('A', '2', 'B', '0')));
    if (lut == nullptr || kroPipelineInputChannels(lut) != 3 || kroPipelineOutputChannels(lut) != 3)
        __builtin_trap();
    EvaluatePipeline(lut);
    ReadEveryPipeline(p);

    const TagCensus census = DecodeEveryTag(p);
    if (SaveAndReopen(p, census).empty() && !HoldsValuesBeyondUnitRange(lut))
        abort(); /* a device link read from a .cube cannot be saved */
    kroCloseProfile(p);
    return 0;
}
