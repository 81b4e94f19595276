// What the threaded-workers plug-in gains on a 24-megapixel RGBA 8 image (6000 x 4000): one worker
// against eight, the plug-in registered in a context. First with a stand-in worker with per-pixel
// arithmetic (a 3 x 3 matrix and a clamp in floats, alpha carried over) on a record set up as
// transform creation sets it, so the figures speak for the scheduler alone; then a real transform,
// sRGB to a wide-gamut gamma 2.2 RGB, made in that context.

#include "kro_core.h"
#include "kro_xform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr uint32_t kLineBytes = kWidth * 4;

uint8_t Clamp8(float v)
{
    return v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)(v + 0.5f);
}

// RGBA 8 in, RGBA 8 out: a saturation matrix on the colour, alpha copied.
void MatrixWorker(struct _kroTransform_struct*, const void* in, void* out, uint32_t pixels, uint32_t lines,
                  const kroStride* stride)
{
    static const float m[3][3] = {{1.20f, -0.15f, -0.05f}, {-0.10f, 1.15f, -0.05f}, {-0.05f, -0.20f, 1.25f}};
    for (uint32_t y = 0; y < lines; y++) {
        const uint8_t* s = static_cast<const uint8_t*>(in) + (size_t)y * stride->BytesPerLineIn;
        uint8_t* d = static_cast<uint8_t*>(out) + (size_t)y * stride->BytesPerLineOut;
        for (uint32_t x = 0; x < pixels; x++, s += 4, d += 4) {
            const float r = s[0], g = s[1], b = s[2];
            d[0] = Clamp8(m[0][0] * r + m[0][1] * g + m[0][2] * b);
            d[1] = Clamp8(m[1][0] * r + m[1][1] * g + m[1][2] * b);
            d[2] = Clamp8(m[2][0] * r + m[2][1] * g + m[2][2] * b);
            d[3] = s[3];
        }
    }
}

// A context holding the plug-in for `workers` threads, and a transform record set up from it the way
// transform creation does: the scheduler as the transform function, the real worker kept aside.
class ThreadedSetup {
public:
    explicit ThreadedSetup(int32_t workers) : ctx_(kroCreateContext(kroThreadedExtensions(workers, 0), NULL))
    {
        std::memset(&t_, 0, sizeof t_);
        t_.ContextID = ctx_;
        t_.InputFormat = t_.OutputFormat = KRO_FORMAT_RGBA_8;
        t_.xform = MatrixWorker;
        const _kroParallelizationPluginChunkType* chunk = static_cast<const _kroParallelizationPluginChunkType*>(
            _kroContextGetClientChunk(ctx_, kroChunkParallelization));
        if (chunk != NULL && chunk->SchedulerFn != NULL) {
            t_.Worker = t_.xform;
            t_.xform = chunk->SchedulerFn;
            t_.MaxWorkers = chunk->MaxWorkers;
            t_.WorkerFlags = chunk->WorkerFlags;
        }
    }
    ~ThreadedSetup() { kroDeleteContext(ctx_); }
    ThreadedSetup(const ThreadedSetup&) = delete;
    ThreadedSetup& operator=(const ThreadedSetup&) = delete;

    bool ready() const { return ctx_ != NULL && t_.Worker != NULL; }
    void Run(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
    {
        const kroStride stride{kLineBytes, kLineBytes, 0, 0};
        t_.xform(&t_, in.data(), out.data(), kWidth, kHeight, &stride);
    }

private:
    kroContext ctx_;
    struct _kroTransform_struct t_;
};

std::vector<uint8_t> Image()
{
    std::vector<uint8_t> v((size_t)kLineBytes * kHeight);
    uint32_t seed = 1;
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = (uint8_t)(seed >> 24);
    }
    return v;
}

void SetRate(benchmark::State& state)
{
    state.counters["Mpx"] =
        benchmark::Counter((double)state.iterations() * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_Matrix24Mpx(benchmark::State& state)
{
    ThreadedSetup setup((int32_t)state.range(0));
    if (!setup.ready()) {
        state.SkipWithError("the plug-in did not register");
        return;
    }
    const std::vector<uint8_t> in = Image();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        setup.Run(in, out);
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
BENCHMARK(BM_Matrix24Mpx)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One worker and eight in turn on the same image; the time is the eight-worker call's, and
// "speedup" is how many times faster it ran than the one-worker call.
void BM_Matrix24MpxSpeedup8vs1(benchmark::State& state)
{
    ThreadedSetup one(1), eight(8);
    if (!one.ready() || !eight.ready()) {
        state.SkipWithError("the plug-in did not register");
        return;
    }
    const std::vector<uint8_t> in = Image();
    std::vector<uint8_t> out(in.size());
    double single = 0, multi = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        one.Run(in, out);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        eight.Run(in, out);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        single += std::chrono::duration<double>(t1 - t0).count();
        multi += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["speedup"] = multi > 0 ? single / multi : 0;
    SetRate(state);
}
BENCHMARK(BM_Matrix24MpxSpeedup8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);

// sRGB to an RGB space of the Rec. 2020 primaries and gamma 2.2, RGBA 8 with alpha copied, made in a
// context holding the plug-in for `workers` threads.
class RealTransform {
public:
    explicit RealTransform(int32_t workers) : ctx_(kroCreateContext(kroThreadedExtensions(workers, 0), NULL))
    {
        const kroxyY d65 = {0.3127, 0.3290, 1.0};
        const kroxyYPrimaries primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
        kroToneCurve* gamma = kroBuildGamma(ctx_, 2.2);
        kroToneCurve* const curves[3] = {gamma, gamma, gamma};
        kroHPROFILE src = kroCreate_sRGBProfileTHR(ctx_);
        kroHPROFILE dst = gamma != NULL ? kroCreateRGBProfileTHR(ctx_, &d65, &primaries, curves) : NULL;
        if (src != NULL && dst != NULL)
            t_ = kroCreateTransformTHR(ctx_, src, KRO_FORMAT_RGBA_8, dst, KRO_FORMAT_RGBA_8, kroIntentPerceptual,
                                       kroFlagCopyAlpha);
        if (src != NULL) kroCloseProfile(src);
        if (dst != NULL) kroCloseProfile(dst);
        if (gamma != NULL) kroFreeToneCurve(gamma);
    }
    ~RealTransform()
    {
        if (t_ != NULL) kroDeleteTransform(t_);
        kroDeleteContext(ctx_);
    }
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;

    bool ready() const { return t_ != NULL; }
    void Run(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
    {
        kroDoTransformLineStride(t_, in.data(), out.data(), kWidth, kHeight, kLineBytes, kLineBytes, 0, 0);
    }

private:
    kroContext ctx_;
    kroHTRANSFORM t_ = NULL;
};

// One worker and eight in turn, as for the stand-in worker above (a single benchmark: each call of one
// worker is seconds long until the transform's pipeline is optimised).
void BM_Transform24MpxSpeedup8vs1(benchmark::State& state)
{
    RealTransform one(1), eight(8);
    if (!one.ready() || !eight.ready()) {
        state.SkipWithError("the transform could not be made");
        return;
    }
    const std::vector<uint8_t> in = Image();
    std::vector<uint8_t> out(in.size());
    double single = 0, multi = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        one.Run(in, out);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        eight.Run(in, out);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        single += std::chrono::duration<double>(t1 - t0).count();
        multi += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["speedup"] = multi > 0 ? single / multi : 0;
    SetRate(state);
}
BENCHMARK(BM_Transform24MpxSpeedup8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
