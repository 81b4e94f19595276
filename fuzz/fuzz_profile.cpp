// Opens arbitrary bytes as a profile from memory, reads every tag of its directory (as objects and
// as raw bytes) and saves it to memory. Whatever a save produces must open again.

#include "kro_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000) return 0;

    kroHPROFILE h = kroOpenProfileFromMem(data, (uint32_t)size);
    if (h == NULL) return 0;

    const uint32_t n = kroGetTagCount(h);
    for (uint32_t i = 0; i < n; ++i) {
        const kroTagSignature sig = kroGetTagSignature(h, i);
        (void)kroReadTag(h, sig);
        uint8_t head[16];
        (void)kroReadRawTag(h, sig, head, sizeof head);
    }

    uint32_t needed = 0;
    if (kroSaveProfileToMem(h, NULL, &needed)) {
        std::vector<uint8_t> out(needed);
        uint32_t room = needed;
        if (kroSaveProfileToMem(h, out.data(), &room)) {
            kroHPROFILE again = kroOpenProfileFromMem(out.data(), needed);
            if (again == NULL) abort(); /* a save wrote something that is not a profile */
            kroCloseProfile(again);
        }
        if (needed > 1) {
            room = needed - 1;
            if (kroSaveProfileToMem(h, out.data(), &room)) abort(); /* too small a block accepted */
        }
    }
    kroCloseProfile(h);
    return 0;
}
