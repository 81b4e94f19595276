// libFuzzer harness: .cube text is read into a device link, whose pipeline is then evaluated at a few
// points and the profile saved to memory and freed.
//
// The reader takes a file name, so the bytes go into an anonymous in-memory file named through /proc.

#include "kro.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

static void Quiet(kroContext, uint32_t, const char*) {}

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
    float sink = 0;
    static const float kPoints[][3] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}, {-1, 2, 0.5f}, {1, 0, 0}};
    for (const auto& in : kPoints) {
        float out[3];
        kroPipelineEvalFloat(in, out, lut);
        sink += out[0] + out[1] + out[2];
    }
    uint32_t needed = 0;
    if (kroSaveProfileToMem(p, nullptr, &needed) && needed > 0) {
        std::vector<uint8_t> bytes(needed);
        kroSaveProfileToMem(p, bytes.data(), &needed);
    }
    kroCloseProfile(p);
    __asm__ volatile("" : : "r"(sink));
    return 0;
}
