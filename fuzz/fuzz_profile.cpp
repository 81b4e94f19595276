// Opens arbitrary bytes as a profile from memory, reads and evaluates every pipeline it offers, decodes every
// tag of its directory (as objects and as raw bytes), then saves it to memory and to a file. Whatever a save
// produces must open again, keep every tag and decode every tag that decoded before.

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000) return 0;
    static const bool quiet = [] {
        kroSetLogErrorHandler(Quiet);
        return true;
    }();
    (void)quiet;

    kroHPROFILE h = kroOpenProfileFromMem(data, (uint32_t)size);
    if (h == NULL) return 0;

    ReadEveryPipeline(h);
    const TagCensus census = DecodeEveryTag(h);
    (void)SaveAndReopen(h, census);
    kroCloseProfile(h);
    return 0;
}
