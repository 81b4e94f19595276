// Throughput of whole transforms on one thread, on the synthetic images the peer benchmark makes
// (tools/peer-bench.sh runs both on this machine and prints the ratios), and the time to create the
// 8-bit transform to a LUT-based profile.
//
// Environment:
//   KRO_BENCH_SIZE      WxH of the images (default 64x64, enough for the smoke test; the peer
//                       comparison uses 4096x4096)
//   KRO_BENCH_PROFILES  folder of the test profiles (default: ../shared/testdata/profiles beside the
//                       source tree, or one folder further up)
//   KRO_BENCH_WRITE     a folder: each case writes its input and output image there once, as
//                       <case>-<image>.in and .out, raw bytes in the peer benchmark's layout

#include "kro_xform.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr kroPixelFormat kRgbaFloat = KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_EXTRA_SH(1) |
                                      KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4);

struct Size {
    uint32_t w = 64, h = 64;
};

Size ImageSize()
{
    Size s;
    if (const char* e = std::getenv("KRO_BENCH_SIZE")) {
        unsigned w = 0, h = 0;
        if (std::sscanf(e, "%ux%u", &w, &h) == 2 && w >= 2 && h >= 2 && w <= 16384 && h <= 16384) s = {w, h};
    }
    return s;
}

std::string ProfileDir()
{
    if (const char* e = std::getenv("KRO_BENCH_PROFILES")) return e;
    // The repository's bench folder; its checkout may sit one folder deeper, as a worktree.
    std::string here = __FILE__;
    here = here.substr(0, here.find_last_of('/'));
    for (const char* up : {"/../../shared/testdata/profiles", "/../../../shared/testdata/profiles"}) {
        const std::string dir = here + up;
        if (FILE* f = std::fopen((dir + "/v4-colord/sRGB.icc").c_str(), "rb")) {
            std::fclose(f);
            return dir;
        }
    }
    return here + "/../../shared/testdata/profiles";
}

enum class Image { Noise, Gradient };

// The peer benchmark's image: a 32-bit xorshift state from 0x12345678 advancing once per sample,
// whichever image is made; noise takes (s & 0xFF) / 255 (8-bit and float) or (s & 0xFFFF) / 65535
// (16-bit), the gradient R = x / (W - 1), G = y / (H - 1), B = (R + G) / 2 and A = 1. Values are
// rounded to 8 or 16 bits, or stored as floats.
std::vector<uint8_t> MakeImage(Image kind, uint32_t bytes, Size s)
{
    std::vector<uint8_t> img((size_t)s.w * s.h * 4 * bytes);
    uint32_t st = 0x12345678u;
    size_t at = 0;
    for (uint32_t y = 0; y < s.h; y++)
        for (uint32_t x = 0; x < s.w; x++)
            for (int c = 0; c < 4; c++) {
                st ^= st << 13;
                st ^= st >> 17;
                st ^= st << 5;
                double v;
                if (kind == Image::Noise) {
                    v = bytes == 2 ? (st & 0xFFFF) / 65535.0 : (st & 0xFF) / 255.0;
                } else {
                    const double gx = x / (double)(s.w - 1), gy = y / (double)(s.h - 1);
                    v = c == 0 ? gx : c == 1 ? gy : c == 2 ? (gx + gy) / 2 : 1.0;
                }
                if (bytes == 1) {
                    img[at] = (uint8_t)std::lround(v * 255);
                } else if (bytes == 2) {
                    const uint16_t w = (uint16_t)std::lround(v * 65535);
                    std::memcpy(&img[at], &w, 2);
                } else {
                    const float f = (float)v;
                    std::memcpy(&img[at], &f, 4);
                }
                at += bytes;
            }
    return img;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

struct Case {
    const char* name;
    const char* dst;
    kroPixelFormat format;
    uint32_t bytes;
};

const Case kCases[] = {
    {"matrix-shaper-rgba8", "v4-colord/AdobeRGB1998.icc", KRO_FORMAT_RGBA_8, 1},
    {"lut-rgba8", "v2-made/disp-rec2020-xyzlut.icc", KRO_FORMAT_RGBA_8, 1},
    {"matrix-shaper-rgba16", "v4-colord/AdobeRGB1998.icc", KRO_FORMAT_RGBA_16, 2},
    {"matrix-shaper-rgbaf", "v4-colord/AdobeRGB1998.icc", kRgbaFloat, 4},
};

kroHTRANSFORM Create(const Case& c)
{
    const std::string dir = ProfileDir();
    kroHPROFILE in = kroOpenProfileFromFile((dir + "/v4-colord/sRGB.icc").c_str(), "r");
    kroHPROFILE out = kroOpenProfileFromFile((dir + "/" + c.dst).c_str(), "r");
    kroHTRANSFORM t = NULL;
    if (in != NULL && out != NULL)
        t = kroCreateTransform(in, c.format, out, c.format, kroIntentPerceptual, kroFlagCopyAlpha);
    if (in != NULL) kroCloseProfile(in);
    if (out != NULL) kroCloseProfile(out);
    return t;
}

void BM_Transform(benchmark::State& state, const Case& c, Image kind)
{
    const Size s = ImageSize();
    kroHTRANSFORM t = Create(c);
    if (t == NULL) {
        state.SkipWithError("cannot open the profiles or create the transform");
        return;
    }
    const std::vector<uint8_t> in = MakeImage(kind, c.bytes, s);
    std::vector<uint8_t> out(in.size());
    const uint32_t line = s.w * 4 * c.bytes;
    for (auto _ : state) {
        kroDoTransformLineStride(t, in.data(), out.data(), s.w, s.h, line, line, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * s.w * s.h);
    state.counters["Mpx/s"] =
        benchmark::Counter((double)s.w * s.h / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
    if (const char* dir = std::getenv("KRO_BENCH_WRITE")) {
        const std::string base = std::string(dir) + "/" + c.name + (kind == Image::Noise ? "-noise" : "-gradient");
        WriteFile(base + ".in", in);
        WriteFile(base + ".out", out);
    }
    kroDeleteTransform(t);
}

// Creation of the 8-bit transform to the LUT profile: linking, prelinearisation and the fused worker.
void BM_CreateLutTransform(benchmark::State& state)
{
    const Case& c = kCases[1];
    const std::string dir = ProfileDir();
    kroHPROFILE in = kroOpenProfileFromFile((dir + "/v4-colord/sRGB.icc").c_str(), "r");
    kroHPROFILE out = kroOpenProfileFromFile((dir + "/" + c.dst).c_str(), "r");
    if (in == NULL || out == NULL) {
        state.SkipWithError("cannot open the profiles");
    } else {
        for (auto _ : state) {
            kroHTRANSFORM t = kroCreateTransform(in, c.format, out, c.format, kroIntentPerceptual, kroFlagCopyAlpha);
            benchmark::DoNotOptimize(t);
            if (t != NULL) kroDeleteTransform(t);
        }
    }
    if (in != NULL) kroCloseProfile(in);
    if (out != NULL) kroCloseProfile(out);
}

} // namespace

int main(int argc, char** argv)
{
    for (const Case& c : kCases)
        for (Image kind : {Image::Noise, Image::Gradient}) {
            const std::string name =
                std::string("BM_Transform/") + c.name + (kind == Image::Noise ? "/noise" : "/gradient");
            benchmark::RegisterBenchmark(name.c_str(), [&c, kind](benchmark::State& s) { BM_Transform(s, c, kind); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    benchmark::RegisterBenchmark("BM_CreateLutTransform", BM_CreateLutTransform)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
