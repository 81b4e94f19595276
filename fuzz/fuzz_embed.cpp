// libFuzzer harness: the embedded-profile reader over any bytes, as a JPEG or PNG file (or neither). A
// profile found is 1 .. KROX_MAX_EMBEDDED_PROFILE bytes; a JPEG's is made of the file's own bytes, so it
// is no longer than the file. The reader gives the same answer twice over the same bytes, and from a
// position inside a larger file. Bytes that open as a profile have their tags decoded.

#include "fuzz_support.h"

#include "kroembed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> ReadOnce(const uint8_t* data, size_t size, size_t offset)
{
    // fmemopen needs a buffer even for an empty file; a copy also keeps the input untouched.
    std::vector<uint8_t> copy(offset + size + 1, 0xA5);
    if (size > 0) memcpy(copy.data() + offset, data, size);
    FILE* f = fmemopen(copy.data(), offset + size, "rb");
    if (f == nullptr) __builtin_trap();
    if (offset > 0 && fseek(f, (long)offset, SEEK_SET) != 0) __builtin_trap();
    size_t found = 7;
    void* p = kroxReadEmbeddedProfile(f, &found);
    fclose(f);
    std::vector<uint8_t> out;
    if (p == nullptr) {
        if (found != 0) abort(); /* no profile, yet a size */
        return out;
    }
    if (found == 0 || found > KROX_MAX_EMBEDDED_PROFILE) abort(); /* a size outside 1 .. the bound */
    out.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + found);
    free(p);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        kroSetLogErrorHandler(Quiet);
        return true;
    }();
    (void)quiet;
    if (size > (1u << 20)) return 0;

    const std::vector<uint8_t> profile = ReadOnce(data, size, 0);
    if (ReadOnce(data, size, 0) != profile) abort();  /* two readings of the same bytes disagree */
    if (ReadOnce(data, size, 3) != profile) abort();  /* the reading depends on where the image starts */
    if (profile.empty()) return 0;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8 && profile.size() > size)
        abort(); /* a JPEG's profile longer than the file it was joined from */

    kroHPROFILE h = kroOpenProfileFromMem(profile.data(), (uint32_t)profile.size());
    if (h == nullptr) return 0;
    (void)DecodeEveryTag(h);
    kroCloseProfile(h);
    return 0;
}
