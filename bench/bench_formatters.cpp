// Pixels per second through the stock formatters: one line unpacked and packed again, single
// thread, the way a transform worker walks a line (an alpha copy first where the layout has one).

#include "kro_xform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kLine = 4096; // pixels per call, about what one worker slice gets

// Single bits OR-ed into a format word to ask for the layouts of the last two benchmarks.
constexpr uint32_t kPremultiplied = 0x800000;
constexpr uint32_t kPlanar = 0x1000;

// The low three bits hold the bytes per sample. Eight does not fit in three bits, so 0 stands for
// it.
uint32_t SampleBytes(uint32_t word)
{
    const uint32_t b = word & 7;
    return b == 0 ? 8 : b;
}

// Adds the four-bit count at bit 3 and the three-bit count at bit 7, so extra samples take up room
// in the line too. For 0x44001C the counts are 3 and 0, with 4 bytes each: 12 bytes per pixel.
uint32_t Samples(uint32_t word)
{
    return ((word >> 3) & 15) + ((word >> 7) & 7);
}

// A line of random samples; floats in 0..1 so that every value is an ordinary one.
std::vector<uint8_t> MakeLine(uint32_t word)
{
    const uint32_t n = kLine * Samples(word);
    std::vector<uint8_t> line(n * SampleBytes(word));
    // The fixed seed gives the same samples in every run, so timings can be compared.
    std::mt19937 rng(99);
    // Random bytes read as floats could be infinities, NaNs or denormals, which may run at another
    // speed, so four-byte samples with the 0x400000 bit are drawn as real numbers instead.
    if ((word & 0x400000) && SampleBytes(word) == 4) {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (uint32_t i = 0; i < n; i++) {
            const float v = u(rng);
            // The line is a byte array, so the float is copied in as bytes rather than stored
            // through a cast pointer.
            std::memcpy(&line[i * 4], &v, 4);
        }
    } else {
        for (uint8_t& b : line) b = (uint8_t)rng();
    }
    return line;
}

// The value type is a template parameter, so the choice between float and 16-bit formatters is
// made at compile time and adds no branch per pixel.
template <bool kFloatValues>
void RunFormatters(benchmark::State& state, uint32_t word, bool copyAlpha)
{
    const uint32_t kind = kFloatValues ? 1 : 0;
    const kroFormatter unpackF = _kroGetFormatter(NULL, word, kroFormatterInput, kind);
    const kroFormatter packF = _kroGetFormatter(NULL, word, kroFormatterOutput, kind);
    // Tests the very pointers that the loop will call, and skips the benchmark if either is null.
    if ((kFloatValues ? (void*)unpackF.FmtFloat : (void*)unpackF.Fmt16) == nullptr ||
        (kFloatValues ? (void*)packF.FmtFloat : (void*)packF.Fmt16) == nullptr) {
        state.SkipWithError("no stock formatter for this word yet");
        return;
    }
    const std::vector<uint8_t> in = MakeLine(word);
    std::vector<uint8_t> out(in.size());
    // An 8-bit format gives 4096 bytes and a 16-bit one 8192. It goes to every formatter call as
    // the stride.
    const uint32_t plane = kLine * SampleBytes(word); // bytes per plane

    // Starts zeroed; only the two format words and the flags are filled in for the formatters and
    // the alpha copy.
    _kroTransform_struct t{};
    t.InputFormat = t.OutputFormat = word;
    t.dwOriginalFlags = copyAlpha ? kroFlagCopyAlpha : 0;
    kroStride stride{};
    stride.BytesPerLineIn = stride.BytesPerLineOut = (uint32_t)in.size();
    stride.BytesPerPlaneIn = stride.BytesPerPlaneOut = plane;

    for (auto _ : state) {
        if (copyAlpha) _kroCopyExtraChannels(&t, in.data(), out.data(), kLine, 1, &stride);
        // Both pointers go back to the start of the line, since the previous iteration left them
        // advanced.
        uint8_t* src = const_cast<uint8_t*>(in.data());
        uint8_t* dst = out.data();
        if constexpr (kFloatValues) {
            // Holds one pixel between unpacking and packing.
            float v[16];
            for (uint32_t i = 0; i < kLine; i++) {
                // Each call returns the position of the next pixel, so the result must be fed into
                // the following call.
                src = unpackF.FmtFloat(&t, v, src, plane);
                dst = packF.FmtFloat(&t, v, dst, plane);
            }
        } else {
            uint16_t v[16];
            for (uint32_t i = 0; i < kLine; i++) {
                src = unpackF.Fmt16(&t, v, src, plane);
                dst = packF.Fmt16(&t, v, dst, plane);
            }
        }
        benchmark::DoNotOptimize(src);
        benchmark::DoNotOptimize(dst);
        // Makes the compiler treat the output bytes as read, so the packing stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // kIsRate divides the total by the elapsed time, which gives millions of pixels per second.
    state.counters["Mpx"] =
        benchmark::Counter((double)state.iterations() * kLine / 1e6, benchmark::Counter::kIsRate);
}

void BM_RGBA_8(benchmark::State& s)
{
    RunFormatters<false>(s, KRO_FORMAT_RGBA_8, false);
}
void BM_BGRA_8_CopyAlpha(benchmark::State& s)
{
    RunFormatters<false>(s, KRO_FORMAT_BGRA_8, true);
}
void BM_RGB_16(benchmark::State& s)
{
    RunFormatters<false>(s, KRO_FORMAT_RGB_16, false);
}
void BM_RGB_Float(benchmark::State& s)
{
    RunFormatters<true>(s, 0x44001C, false); // RGB, three single-precision floats
}
void BM_RGB_8_Planar(benchmark::State& s)
{
    RunFormatters<false>(s, KRO_FORMAT_RGB_8 | kPlanar, false);
}
void BM_RGBA_8_Premultiplied(benchmark::State& s)
{
    RunFormatters<false>(s, KRO_FORMAT_RGBA_8 | kPremultiplied, false);
}

BENCHMARK(BM_RGBA_8);
BENCHMARK(BM_BGRA_8_CopyAlpha);
BENCHMARK(BM_RGB_16);
BENCHMARK(BM_RGB_Float);
BENCHMARK(BM_RGB_8_Planar);
BENCHMARK(BM_RGBA_8_Premultiplied);

} // namespace

BENCHMARK_MAIN();
