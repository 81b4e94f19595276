// The threaded-workers plug-in: how many slices a call is worth, where they lie, that they cover the
// buffer exactly once whatever the layout, and that every failure still converts the whole buffer
// with nothing left allocated. The scheduler runs here on hand-made transform records whose worker
// records its slices or converts bytes by a fixed rule.

#include "kro_core.h"
#include "kro_xform.h"

#include "error_capture.h"
#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// The scheduler's way of starting and joining threads (engine/xform/krothreads.cpp), replaced here to
// make them fail.
typedef int (*_kroThreadCreateFn)(pthread_t* Thread, void* (*Body)(void*), void* Arg);
typedef int (*_kroThreadJoinFn)(pthread_t Thread);
void _kroSetThreadFunctions(_kroThreadCreateFn Create, _kroThreadJoinFn Join);
}

namespace {

// ---------------------------------------------------------------------------------------------------
// A worker that records its calls

struct Call {
    const uint8_t* in;
    uint8_t* out;
    uint32_t pixels;
    uint32_t lines;
    const kroStride* stridePtr;
    kroStride stride;
    std::thread::id thread;
};

std::mutex g_callsMutex;
std::vector<Call> g_calls;

void RecordingWorker(struct _kroTransform_struct*, const void* in, void* out, uint32_t pixels, uint32_t lines,
                     const kroStride* stride)
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), pixels, lines, stride,
                       stride != NULL ? *stride : kroStride{}, std::this_thread::get_id()});
}

kroTransformWorkerFn Scheduler()
{
    return static_cast<kroParallelizationPlugin*>(kroThreadedExtensions(-1, 0))->SchedulerFn;
}

int CPUs()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : (int)n;
}

struct _kroTransform_struct MakeTransform(kroPixelFormat in, kroPixelFormat out, int32_t maxWorkers,
                                          kroTransformWorkerFn worker = RecordingWorker, kroContext ctx = NULL)
{
    struct _kroTransform_struct t;
    std::memset(&t, 0, sizeof t);
    t.ContextID = ctx;
    t.InputFormat = in;
    t.OutputFormat = out;
    t.xform = Scheduler();
    t.Worker = worker;
    t.MaxWorkers = maxWorkers;
    return t;
}

// Runs the scheduler and returns the worker's calls in buffer order.
std::vector<Call> Schedule(struct _kroTransform_struct& t, const void* in, void* out, uint32_t pixels, uint32_t lines,
                      kroStride stride)
{
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.clear();
    }
    t.xform(&t, in, out, pixels, lines, &stride);
    std::lock_guard<std::mutex> lock(g_callsMutex);
    std::vector<Call> calls = g_calls;
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.in < b.in; });
    return calls;
}

// Address space that is reserved and never touched: the recording worker only looks at pointers, so
// calls over gigabytes need no memory.
class Reserved {
public:
    explicit Reserved(size_t bytes) : size_(bytes)
    {
        void* p = mmap(NULL, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? NULL : static_cast<uint8_t*>(p);
    }
    ~Reserved()
    {
        if (base_ != NULL) munmap(base_, size_);
    }
    Reserved(const Reserved&) = delete;
    Reserved& operator=(const Reserved&) = delete;
    uint8_t* get() const { return base_; }

private:
    size_t size_;
    uint8_t* base_;
};

// Where each slice starts, in lines (or pixels of a single line) from the start of the call, and how
// many it has.
struct Piece {
    uint64_t first;
    uint64_t count;
    bool operator==(const Piece& o) const { return first == o.first && count == o.count; }
};

std::string Show(const std::vector<Piece>& v)
{
    std::string s;
    for (const Piece& p : v) s += "[" + std::to_string(p.first) + " +" + std::to_string(p.count) + "] ";
    return s;
}

// Checks that the calls tile the call (pixels x lines) exactly once, input and output alike, with
// the given steps between lines (or pixels, for one line), all through one stride record equal to
// `expectStride`; returns the pieces.
std::vector<Piece> Tiles(const std::vector<Call>& calls, const uint8_t* in, const uint8_t* out, uint32_t pixels,
                         uint32_t lines, uint64_t stepIn, uint64_t stepOut, const kroStride& expectStride)
{
    std::vector<Piece> pieces;
    const bool byLines = lines > 1;
    const uint64_t units = byLines ? lines : pixels;
    uint64_t next = 0;
    for (const Call& c : calls) {
        const uint64_t offIn = (uint64_t)(c.in - in);
        const uint64_t offOut = (uint64_t)(c.out - out);
        EXPECT_EQ(offIn % stepIn, 0u) << "a slice starts inside a line or pixel";
        const uint64_t first = offIn / stepIn;
        EXPECT_EQ(offOut, first * stepOut) << "the output of slice at " << first << " is not where its input is";
        EXPECT_EQ(first, next) << "slices overlap or leave a gap before " << first;
        const uint64_t count = byLines ? c.lines : c.pixels;
        if (byLines) {
            EXPECT_EQ(c.pixels, pixels) << "a slice of lines lost pixels";
        } else {
            EXPECT_EQ(c.lines, lines);
        }
        EXPECT_EQ(c.stridePtr, calls.front().stridePtr) << "slices do not share one stride record";
        EXPECT_EQ(c.stride.BytesPerLineIn, expectStride.BytesPerLineIn);
        EXPECT_EQ(c.stride.BytesPerLineOut, expectStride.BytesPerLineOut);
        EXPECT_EQ(c.stride.BytesPerPlaneIn, expectStride.BytesPerPlaneIn);
        EXPECT_EQ(c.stride.BytesPerPlaneOut, expectStride.BytesPerPlaneOut);
        pieces.push_back({first, count});
        next = first + count;
    }
    EXPECT_EQ(next, units) << "slices do not reach the end of the call";
    return pieces;
}

const kroPixelFormat kPlanarRGB8 =
    KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1) | KRO_PLANAR_SH(1);
const kroPixelFormat kRGBA16 = KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_EXTRA_SH(1) | KRO_BYTES_SH(2);
const kroPixelFormat kCMYKDouble =
    KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(0) | KRO_FLOAT_SH(1);

// ---------------------------------------------------------------------------------------------------
// The record

TEST(ThreadedPlugin, RecordCarriesItsHeaderAndTheSettingsItWasGiven)
{
    kroParallelizationPlugin* p = static_cast<kroParallelizationPlugin*>(kroThreadedExtensions(6, 0x55u));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->base.Magic, 0x61637070u); // 'acpp'
    EXPECT_EQ(p->base.ExpectedVersion, 2140u);
    EXPECT_EQ(p->base.Type, 0x70726C48u); // 'prlH'
    EXPECT_EQ(p->base.Next, nullptr);
    EXPECT_EQ(p->MaxWorkers, 6);
    EXPECT_EQ(p->WorkerFlags, 0x55u);
    EXPECT_NE(p->SchedulerFn, nullptr);
    EXPECT_EQ(kroThreadedExtensions(-1, 0), p) << "one static record, not a new one per call";
    EXPECT_EQ(p->MaxWorkers, -1);
}

TEST(ThreadedPlugin, RegisteringCopiesTheSchedulerAndSettingsIntoTheContext)
{
    kroContext ctx = kroCreateContext(NULL, NULL);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(kroPluginTHR(ctx, kroThreadedExtensions(8, 3)));
    kroThreadedExtensions(-1, 0); // later changes to the record stay out of the context
    const _kroParallelizationPluginChunkType* chunk = static_cast<const _kroParallelizationPluginChunkType*>(
        _kroContextGetClientChunk(ctx, kroChunkParallelization));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->MaxWorkers, 8);
    EXPECT_EQ(chunk->WorkerFlags, 3u);
    EXPECT_EQ(chunk->SchedulerFn, Scheduler());
    kroDeleteContext(ctx);
}

// ---------------------------------------------------------------------------------------------------
// Counting and cutting

struct SliceCase {
    const char* name;
    uint32_t pixels, lines;
    int32_t maxWorkers;
    std::vector<Piece> expected; // lines, or pixels of the single line
};

TEST(ThreadedScheduler, CutsPackedBGRACallsIntoTheExpectedSlices)
{
    const std::vector<SliceCase> cases = {
        {"10,000 pixels, 80,000 bytes in all: one direct call", 10000, 1, 8, {{0, 10000}}},
        {"20,000 pixels, 160,000 bytes: 160,000 >> 17 = 1 slice", 20000, 1, 8, {{0, 20000}}},
        {"16,384 pixels, exactly 128 KiB: one slice", 16384, 1, 8, {{0, 16384}}},
        {"32,767 pixels, just under 256 KiB: one slice", 32767, 1, 8, {{0, 32767}}},
        {"32,768 pixels, 256 KiB: two slices", 32768, 1, 8, {{0, 16384}, {16384, 16384}}},
        {"1000 x 1000 on 8 workers: 8 slices of 125 lines",
         1000,
         1000,
         8,
         {{0, 125}, {125, 125}, {250, 125}, {375, 125}, {500, 125}, {625, 125}, {750, 125}, {875, 125}}},
        {"1001 lines on 8 workers: the last slice takes the extra line",
         1000,
         1001,
         8,
         {{0, 125}, {125, 125}, {250, 125}, {375, 125}, {500, 125}, {625, 125}, {750, 125}, {875, 126}}},
        {"one line of 100,000 pixels on 3 workers", 100000, 1, 3, {{0, 33333}, {33333, 33333}, {66666, 33334}}},
        {"3 lines on 8 slices: too few lines to cut, one direct call", 100000, 3, 8, {{0, 3}}},
        {"maximum workers 0 never splits", 1000, 1000, 0, {{0, 1000}}},
        {"maximum workers 1 never splits", 1000, 1000, 1, {{0, 1000}}},
        {"maximum workers -2 never splits", 1000, 1000, -2, {{0, 1000}}},
    };
    ScopedErrorCapture quiet; // the 8-worker cases warn on machines with fewer CPUs
    static uint8_t in[1], out[1];
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, c.maxWorkers);
        const uint32_t line = c.pixels * 4;
        const std::vector<Call> calls = Schedule(t, in, out, c.pixels, c.lines, kroStride{line, line, 0, 0});
        const uint64_t step = c.lines > 1 ? line : 4;
        EXPECT_EQ(Show(Tiles(calls, in, out, c.pixels, c.lines, step, step, kroStride{line, line, 0, 0})),
                  Show(c.expected));
    }
}

TEST(ThreadedScheduler, PutsOneLineSlicesAtWholePixelByteOffsets)
{
    static uint8_t in[1], out[1];
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 3);
    const std::vector<Call> calls = Schedule(t, in, out, 100000, 1, kroStride{400000, 400000, 0, 0});
    ASSERT_EQ(calls.size(), 3u);
    const size_t offsets[] = {0, 133332, 266664};
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ((size_t)(calls[k].in - in), offsets[k]) << "input of slice " << k;
        EXPECT_EQ((size_t)(calls[k].out - out), offsets[k]) << "output of slice " << k;
    }
}

TEST(ThreadedScheduler, RunsSliceZeroOnTheCallerAndTheOthersOnThreadsOfTheirOwn)
{
    static uint8_t in[1], out[1];
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 4);
    ScopedErrorCapture quiet;
    const std::vector<Call> calls = Schedule(t, in, out, 1000, 1000, kroStride{4000, 4000, 0, 0});
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    for (size_t k = 1; k < calls.size(); k++) {
        EXPECT_NE(calls[k].thread, std::this_thread::get_id()) << "slice " << k;
        for (size_t j = 1; j < k; j++) EXPECT_NE(calls[k].thread, calls[j].thread) << "slices " << j << ", " << k;
    }
}

// Slices tile the buffer exactly once for mixed formats, padded lines, planar buffers and worker
// counts that do not divide the lines.
TEST(ThreadedScheduler, SlicesCoverEveryLayoutExactlyOnce)
{
    struct Layout {
        const char* name;
        kroPixelFormat in, out;
        uint32_t pixels, lines;
        kroStride stride;
        uint64_t stepIn, stepOut; // between slices: a line, or a pixel of the single line
    };
    const Layout layouts[] = {
        {"RGB 8 to RGBA 16, padded lines", KRO_FORMAT_RGB_8, kRGBA16, 777, 333, {2400, 6300, 0, 0}, 2400, 6300},
        {"gray 8 to CMYK double", KRO_FORMAT_GRAY_8, kCMYKDouble, 640, 97, {640, 640 * 32, 0, 0}, 640, 640 * 32},
        {"planar RGB 8, many lines", kPlanarRGB8, kPlanarRGB8, 1000, 301, {1000, 1000, 301000, 301000}, 1000, 1000},
        {"planar RGB 8, one line", kPlanarRGB8, kPlanarRGB8, 100001, 1, {100001, 100001, 100001, 100001}, 1, 1},
        {"one line of RGB 8 to CMYK double", KRO_FORMAT_RGB_8, kCMYKDouble, 54321, 1, {163000, 1738272, 0, 0}, 3, 32},
    };
    ScopedErrorCapture quiet;
    static uint8_t in[1], out[1];
    for (const Layout& l : layouts) {
        for (int32_t workers : {2, 3, 5, 7, 13}) {
            SCOPED_TRACE(std::string(l.name) + ", " + std::to_string(workers) + " workers");
            struct _kroTransform_struct t = MakeTransform(l.in, l.out, workers);
            const std::vector<Call> calls = Schedule(t, in, out, l.pixels, l.lines, l.stride);
            EXPECT_GT(calls.size(), 1u) << "a call this large was not split";
            Tiles(calls, in, out, l.pixels, l.lines, l.stepIn, l.stepOut, l.stride);
        }
    }
}

TEST(ThreadedScheduler, KeepsThePlaneDistanceOfTheWholeCallInOneLinePlanarSlices)
{
    static uint8_t in[1], out[1];
    struct _kroTransform_struct t = MakeTransform(kPlanarRGB8, kPlanarRGB8, 3);
    // 3 planes of 100,000 bytes each way: 600,000 bytes, 4 slices' worth, so 3.
    const std::vector<Call> calls = Schedule(t, in, out, 100000, 1, kroStride{100000, 100000, 100000, 100000});
    ASSERT_EQ(calls.size(), 3u);
    const uint32_t first[] = {0, 33333, 66666};
    const uint32_t count[] = {33333, 33333, 33334};
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ((size_t)(calls[k].in - in), first[k]) << "a planar pixel is one sample into its plane";
        EXPECT_EQ(calls[k].pixels, count[k]);
        EXPECT_EQ(calls[k].stride.BytesPerPlaneIn, 100000u);
        EXPECT_EQ(calls[k].stride.BytesPerPlaneOut, 100000u);
    }
}

// A line distance of 0 means packed lines; whether the call is cut or not, the worker sees the same
// packed distance, so the result cannot depend on the number of threads.
TEST(ThreadedScheduler, ReadsLineDistanceZeroAsPackedLinesWithAnyWorkerCount)
{
    struct Case {
        const char* name;
        kroPixelFormat in, out;
        uint32_t planeIn, planeOut;
        uint32_t packedIn, packedOut;
    };
    const Case cases[] = {
        {"BGRA 8 to RGBA 16", KRO_FORMAT_BGRA_8, kRGBA16, 0, 0, 4000, 8000},
        {"planar RGB 8", kPlanarRGB8, kPlanarRGB8, 1000000, 1000000, 1000, 1000},
    };
    static uint8_t in[1], out[1];
    for (const Case& c : cases) {
        for (int32_t workers : {1, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " worker(s)");
            ScopedErrorCapture quiet;
            struct _kroTransform_struct t = MakeTransform(c.in, c.out, workers);
            const std::vector<Call> calls = Schedule(t, in, out, 1000, 1000, kroStride{0, 0, c.planeIn, c.planeOut});
            ASSERT_EQ(calls.size(), workers == 1 ? 1u : 8u);
            for (const Call& call : calls) {
                EXPECT_EQ(call.stride.BytesPerLineIn, c.packedIn);
                EXPECT_EQ(call.stride.BytesPerLineOut, c.packedOut);
                EXPECT_EQ(call.stride.BytesPerPlaneIn, c.planeIn);
            }
        }
    }
}

// Calls of gigabytes are sized and cut in 64 bits: nothing wraps 32 bits or reads as negative.
TEST(ThreadedScheduler, CutsCallsLargerThan32BitsOfBytes)
{
    ScopedErrorCapture quiet;
    {
        // 1000 lines of 4,000,000 bytes each way: 8,000,000,000 bytes, which wraps 32 bits.
        const size_t side = (size_t)4000000 * 1000;
        Reserved space(2 * side);
        ASSERT_NE(space.get(), nullptr);
        const uint8_t* in = space.get();
        uint8_t* out = space.get() + side;
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 8);
        const std::vector<Call> calls = Schedule(t, in, out, 1000000, 1000, kroStride{4000000, 4000000, 0, 0});
        EXPECT_EQ(Show(Tiles(calls, in, out, 1000000, 1000, 4000000, 4000000, kroStride{4000000, 4000000, 0, 0})),
                  Show({{0, 125}, {125, 125}, {250, 125}, {375, 125}, {500, 125}, {625, 125}, {750, 125}, {875, 125}}));
    }
    {
        // One line of 1,200,000,000 BGRA pixels: 4.8 GB each way, a line longer than the stride record
        // can hold, cut by pixels all the same.
        const size_t side = (size_t)1200000000 * 4;
        Reserved space(2 * side);
        ASSERT_NE(space.get(), nullptr);
        const uint8_t* in = space.get();
        uint8_t* out = space.get() + side;
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 3);
        const std::vector<Call> calls = Schedule(t, in, out, 1200000000, 1, kroStride{0, 0, 0, 0});
        EXPECT_EQ(Show(Tiles(calls, in, out, 1200000000, 1, 4, 4, kroStride{0, 0, 0, 0})),
                  Show({{0, 400000000}, {400000000, 400000000}, {800000000, 400000000}}));
    }
}

TEST(ThreadedScheduler, UsesOneSlicePerOnlineCPUForMaximumWorkersMinusOne)
{
    static uint8_t in[1], out[1];
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, -1);
    ScopedErrorCapture capture;
    // 4000 lines of 4000 bytes each way: 32,000,000 bytes, 244 slices' worth.
    const std::vector<Call> calls = Schedule(t, in, out, 1000, 4000, kroStride{4000, 4000, 0, 0});
    EXPECT_EQ(calls.size(), (size_t)std::min(CPUs(), 244));
    EXPECT_TRUE(g_log.codes.empty()) << "one worker per CPU is no reason to warn";
}

TEST(ThreadedScheduler, WarnsOnTheGlobalContextWhenAskedForMoreThreadsThanCPUsAndUsesThemAll)
{
    static uint8_t in[1], out[1];
    const int cpus = CPUs();
    const std::string warning = "Warning: too many threads for actual processor (CPUs=" + std::to_string(cpus) +
                                ", asked=" + std::to_string(cpus + 1) + ")";
    {
        ScopedErrorCapture capture;
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, cpus + 1);
        const std::vector<Call> calls = Schedule(t, in, out, 1000, 4000, kroStride{4000, 4000, 0, 0});
        EXPECT_EQ(calls.size(), (size_t)std::min(cpus + 1, 244));
        EXPECT_TRUE(g_log.Has(kroErrorRange, warning)) << "expected: " << warning;
    }
    {
        ScopedErrorCapture capture;
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, cpus);
        Schedule(t, in, out, 1000, 4000, kroStride{4000, 4000, 0, 0});
        EXPECT_TRUE(g_log.codes.empty()) << "as many workers as CPUs is no reason to warn";
    }
    {
        // Sixteen workers: a warning on a machine of fewer CPUs, and sixteen slices either way.
        ScopedErrorCapture capture;
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 16);
        const std::vector<Call> calls = Schedule(t, in, out, 1000, 1000, kroStride{4000, 4000, 0, 0});
        EXPECT_EQ(calls.size(), 16u);
        EXPECT_EQ(g_log.codes.size(), cpus < 16 ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------------------------------
// Converting real bytes

// A worker that writes every output byte from the input byte at the same place of the pixel, by a
// rule that depends on the byte and its place, through the lines and planes of the stride.
void XorWorker(struct _kroTransform_struct* t, const void* in, void* out, uint32_t pixels, uint32_t lines,
               const kroStride* stride)
{
    const bool planar = KRO_PLANAR(t->InputFormat) != 0;
    const uint32_t samples = KRO_CHANNELS(t->InputFormat) + KRO_EXTRA(t->InputFormat);
    for (uint32_t i = 0; i < lines; i++) {
        const uint8_t* src = static_cast<const uint8_t*>(in) + (size_t)i * stride->BytesPerLineIn;
        uint8_t* dst = static_cast<uint8_t*>(out) + (size_t)i * stride->BytesPerLineOut;
        for (uint32_t x = 0; x < pixels; x++) {
            for (uint32_t s = 0; s < samples; s++) {
                const size_t at = planar ? (size_t)s * stride->BytesPerPlaneIn + x : (size_t)x * samples + s;
                const size_t to = planar ? (size_t)s * stride->BytesPerPlaneOut + x : (size_t)x * samples + s;
                dst[to] = (uint8_t)(src[at] * 7 + s * 31 + 5);
            }
        }
    }
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = (uint8_t)(seed >> 24);
    }
    return v;
}

// A split call writes exactly what the unsplit call writes, padding bytes between lines untouched.
TEST(ThreadedScheduler, SplitOutputIsByteIdenticalToTheUnsplitOutput)
{
    struct Case {
        const char* name;
        kroPixelFormat format;
        uint32_t pixels, lines, lineIn, lineOut, plane;
    };
    const Case cases[] = {
        {"RGBA 8, packed", KRO_FORMAT_RGBA_8, 1023, 257, 4092, 4092, 0},
        {"RGBA 8, lines padded differently", KRO_FORMAT_RGBA_8, 1000, 301, 4004, 4160, 0},
        {"RGB 8, line distance 0", KRO_FORMAT_RGB_8, 999, 333, 0, 0, 0},
        {"RGB 8, one long line", KRO_FORMAT_RGB_8, 250001, 1, 750003, 750003, 0},
        {"planar RGB 8", kPlanarRGB8, 700, 300, 700, 700, 700 * 300},
    };
    ScopedErrorCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t samples = KRO_CHANNELS(c.format) + KRO_EXTRA(c.format);
        const bool planar = KRO_PLANAR(c.format) != 0;
        const size_t lineIn = c.lineIn != 0 ? c.lineIn : (size_t)c.pixels * (planar ? 1 : samples);
        const size_t lineOut = c.lineOut != 0 ? c.lineOut : (size_t)c.pixels * (planar ? 1 : samples);
        const size_t sizeIn = planar ? (size_t)samples * c.plane : lineIn * c.lines;
        const size_t sizeOut = planar ? (size_t)samples * c.plane : lineOut * c.lines;
        const std::vector<uint8_t> input = Pattern(sizeIn, 12345);
        const kroStride stride{c.lineIn, c.lineOut, c.plane, c.plane};

        std::vector<uint8_t> whole(sizeOut, 0xEE);
        struct _kroTransform_struct one = MakeTransform(c.format, c.format, 1, XorWorker);
        one.xform(&one, input.data(), whole.data(), c.pixels, c.lines, &stride);
        for (int32_t workers : {2, 7, 8}) {
            std::vector<uint8_t> split(sizeOut, 0xEE);
            struct _kroTransform_struct t = MakeTransform(c.format, c.format, workers, XorWorker);
            t.xform(&t, input.data(), split.data(), c.pixels, c.lines, &stride);
            EXPECT_TRUE(split == whole) << workers << " workers wrote other bytes than one";
        }
    }
}

// One transform record, and the scheduler, used from several threads at once on calls of their own.
TEST(ThreadedScheduler, ServesSeveralCallersAtOnce)
{
    const uint32_t pixels = 512, lines = 512;
    const size_t size = (size_t)pixels * lines * 4;
    const std::vector<uint8_t> input = Pattern(size, 777);
    // Warnings of a machine with fewer CPUs than workers come from every caller at once: dropped.
    kroSetLogErrorHandler([](kroContext, uint32_t, const char*) {});
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_RGBA_8, KRO_FORMAT_RGBA_8, 4, XorWorker);
    const kroStride stride{pixels * 4, pixels * 4, 0, 0};
    std::vector<uint8_t> expected(size);
    XorWorker(&t, input.data(), expected.data(), pixels, lines, &stride);

    std::vector<std::vector<uint8_t>> outputs(8, std::vector<uint8_t>(size));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < outputs.size(); i++)
        callers.emplace_back([&t, &input, &outputs, &stride, i] {
            t.xform(&t, input.data(), outputs[i].data(), pixels, lines, &stride);
        });
    for (std::thread& c : callers) c.join();
    kroSetLogErrorHandler(NULL);
    for (size_t i = 0; i < outputs.size(); i++) EXPECT_TRUE(outputs[i] == expected) << "caller " << i;
}

// ---------------------------------------------------------------------------------------------------
// Failures

// Restores the real thread functions however a test ends.
struct ThreadFunctions {
    ThreadFunctions(_kroThreadCreateFn c, _kroThreadJoinFn j) { _kroSetThreadFunctions(c, j); }
    ~ThreadFunctions() { _kroSetThreadFunctions(NULL, NULL); }
};

// How many times the global context was told this.
int Reported(uint32_t code, const std::string& text)
{
    int n = 0;
    for (size_t i = 0; i < g_log.codes.size() && i < g_log.texts.size(); i++)
        n += g_log.codes[i] == code && g_log.texts[i] == text;
    return n;
}

// Thread starts and joins the tests' replacements see.
std::atomic<int> g_creates{0};
std::atomic<int> g_joins{0};
std::atomic<int> g_failEvery{0}; // 1: every start fails; 2: every second one; ...

int FailingCreate(pthread_t* thread, void* (*body)(void*), void* arg)
{
    const int n = ++g_creates;
    if (g_failEvery > 0 && n % g_failEvery == 0) return EAGAIN;
    return pthread_create(thread, NULL, body, arg);
}

int CountingJoin(pthread_t thread)
{
    ++g_joins;
    return pthread_join(thread, NULL);
}

int JoinThenFail(pthread_t thread)
{
    ++g_joins;
    pthread_join(thread, NULL);
    return ESRCH;
}

// A slice whose thread cannot start runs on the calling thread, is not joined, and its thread's
// block is given back (the address sanitizer build reports one that is not).
TEST(ThreadedScheduler, RunsASliceWhoseThreadCannotStartOnTheCaller)
{
    static uint8_t in[1], out[1];
    for (int failEvery : {1, 2}) {
        SCOPED_TRACE(failEvery == 1 ? "no thread starts" : "every second thread fails to start");
        ThreadFunctions hooks(FailingCreate, CountingJoin);
        g_creates = 0;
        g_joins = 0;
        g_failEvery = failEvery;
        ScopedErrorCapture capture;
        struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 8);
        const std::vector<Call> calls = Schedule(t, in, out, 1000, 1000, kroStride{4000, 4000, 0, 0});
        Tiles(calls, in, out, 1000, 1000, 4000, 4000, kroStride{4000, 4000, 0, 0});
        EXPECT_EQ(g_creates.load(), 7);
        const int failed = 7 / failEvery;
        EXPECT_EQ(g_joins.load(), 7 - failed) << "only started threads are joined";
        int onCaller = 0;
        for (const Call& c : calls) onCaller += c.thread == std::this_thread::get_id();
        EXPECT_EQ(onCaller, 1 + failed);
        EXPECT_EQ(Reported(kroErrorUndefined, "Cannot create thread [pthread error " + std::to_string(EAGAIN) + "]"),
                  failed);
    }
}

TEST(ThreadedScheduler, ReportsAFailedJoinForEveryThread)
{
    static uint8_t in[1], out[1];
    ThreadFunctions hooks(NULL, JoinThenFail);
    g_joins = 0;
    ScopedErrorCapture capture;
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 4);
    const std::vector<Call> calls = Schedule(t, in, out, 1000, 1000, kroStride{4000, 4000, 0, 0});
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(g_joins.load(), 3);
    EXPECT_EQ(Reported(kroErrorUndefined, "Cannot join thread [pthread error " + std::to_string(ESRCH) + "]"), 3);
}

// The slice and thread arrays come from the transform's context: when either cannot be had, the call
// runs once, unsplit, and nothing is left allocated.
TEST(ThreadedScheduler, RunsTheCallUnsplitWhenItsArraysCannotBeAllocated)
{
    static uint8_t in[1], out[1];
    FailingAllocator mem;
    ScopedErrorCapture quiet;
    const int allocations = ExpectFailsCleanlyAtEveryAllocation(
        mem,
        [](kroContext ctx) {
            struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 4, RecordingWorker, ctx);
            const uint64_t refused = FailingAllocator::Refused();
            const std::vector<Call> calls = Schedule(t, in, out, 1000, 1000, kroStride{4000, 4000, 0, 0});
            Tiles(calls, in, out, 1000, 1000, 4000, 4000, kroStride{4000, 4000, 0, 0});
            if (FailingAllocator::Refused() != refused) {
                EXPECT_EQ(calls.size(), 1u) << "a refused allocation should leave the call unsplit";
                if (!calls.empty()) {
                    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
                }
            } else {
                EXPECT_EQ(calls.size(), 4u);
            }
            return true;
        },
        AllocationSweep{10, true, false});
    EXPECT_EQ(allocations, 2) << "the slice and thread arrays";
}

// A call that cannot be cut (fewer lines than slices) runs once and gives its arrays back.
TEST(ThreadedScheduler, GivesTheArraysBackWhenTheCallCannotBeCut)
{
    static uint8_t in[1], out[1];
    FailingAllocator mem;
    const long live = FailingAllocator::Live();
    ScopedErrorCapture quiet;
    // Two lines of 100,000 BGRA pixels: 1,600,000 bytes, 12 slices' worth, but only 2 lines.
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8, 8, RecordingWorker, mem.ctx());
    const std::vector<Call> calls = Schedule(t, in, out, 100000, 2, kroStride{400000, 400000, 0, 0});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].lines, 2u);
    EXPECT_EQ(calls[0].pixels, 100000u);
    EXPECT_EQ(FailingAllocator::Live(), live);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Real transforms

namespace {

// sRGB to Adobe RGB (1998) in RGBA 8, made in a context of its own: with the plug-in for `workers`
// threads registered, or without it (workers 0).
class RealTransform {
public:
    RealTransform(int32_t workers, uint32_t flags)
        : ctx_(kroCreateContext(workers != 0 ? kroThreadedExtensions(workers, 0) : NULL, NULL))
    {
        kroHPROFILE src = kroCreate_sRGBProfileTHR(ctx_);
        kroHPROFILE dst =
            kroOpenProfileFromFileTHR(ctx_, (std::string(KRO_TEST_DATA_DIR) + "/profiles/AdobeRGB1998.icc").c_str(), "r");
        if (src != NULL && dst != NULL)
            t_ = kroCreateTransformTHR(ctx_, src, KRO_FORMAT_RGBA_8, dst, KRO_FORMAT_RGBA_8, kroIntentPerceptual, flags);
        if (src != NULL) kroCloseProfile(src);
        if (dst != NULL) kroCloseProfile(dst);
    }
    ~RealTransform()
    {
        if (t_ != NULL) kroDeleteTransform(t_);
        kroDeleteContext(ctx_);
    }
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;
    kroHTRANSFORM get() const { return t_; }
    bool threaded() const
    {
        const struct _kroTransform_struct* p = static_cast<const struct _kroTransform_struct*>(t_);
        return p != NULL && p->xform == Scheduler() && p->Worker != NULL;
    }

private:
    kroContext ctx_;
    kroHTRANSFORM t_ = NULL;
};

} // namespace

// Calls around the 128 KiB threshold and over padded lines give the same bytes on eight workers as
// without the plug-in, with the cache and without it.
TEST(ThreadedTransform, SplitOutputIsByteIdenticalToTheUnthreadedTransform)
{
    struct Case {
        uint32_t pixels, lines, lineIn, lineOut;
    };
    const Case cases[] = {
        {16383, 1, 0, 0}, {16384, 1, 0, 0},   {16385, 1, 0, 0},       {32767, 1, 0, 0},
        {32768, 1, 0, 0}, {32769, 1, 0, 0},   {100001, 1, 0, 0},      {500, 400, 2000, 2000},
        {500, 400, 0, 0}, {500, 401, 2004, 2048}, {333, 999, 1400, 1332}, {1000, 1, 4000, 4000},
    };
    ScopedErrorCapture quiet;
    for (uint32_t flags : {0u, (uint32_t)kroFlagNoCache | kroFlagCopyAlpha}) {
        RealTransform plain(0, flags), threaded(8, flags);
        ASSERT_NE(plain.get(), nullptr);
        ASSERT_NE(threaded.get(), nullptr);
        ASSERT_TRUE(threaded.threaded()) << "the plug-in's scheduler was not installed";
        ASSERT_FALSE(plain.threaded());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.pixels) + " x " + std::to_string(c.lines) + ", lines of " +
                         std::to_string(c.lineIn) + " / " + std::to_string(c.lineOut) + " bytes, flags " +
                         std::to_string(flags));
            const size_t lineIn = c.lineIn != 0 ? c.lineIn : (size_t)c.pixels * 4;
            const size_t lineOut = c.lineOut != 0 ? c.lineOut : (size_t)c.pixels * 4;
            const std::vector<uint8_t> input = Pattern(lineIn * c.lines, c.pixels + c.lines);
            std::vector<uint8_t> expected(lineOut * c.lines, 0xEE), got(lineOut * c.lines, 0xEE);
            if (c.lines == 1 && c.lineIn == 0) {
                kroDoTransform(plain.get(), input.data(), expected.data(), c.pixels);
                kroDoTransform(threaded.get(), input.data(), got.data(), c.pixels);
            } else {
                kroDoTransformLineStride(plain.get(), input.data(), expected.data(), c.pixels, c.lines, c.lineIn,
                                         c.lineOut, 0, 0);
                kroDoTransformLineStride(threaded.get(), input.data(), got.data(), c.pixels, c.lines, c.lineIn,
                                         c.lineOut, 0, 0);
            }
            size_t firstDiff = 0;
            while (firstDiff < got.size() && got[firstDiff] == expected[firstDiff]) firstDiff++;
            EXPECT_EQ(firstDiff, got.size()) << "the outputs differ first at byte " << firstDiff;
        }
    }
}

// One transform used by eight threads at once, each call cut into slices of its own, gives every
// caller what a lone call without the plug-in gives.
TEST(ThreadedTransform, OneTransformFromEightThreadsAtOnceGivesIdenticalResults)
{
    const uint32_t pixels = 640, lines = 480;
    const std::vector<uint8_t> input = Pattern((size_t)pixels * lines * 4, 4242);
    RealTransform plain(0, 0), threaded(4, 0);
    ASSERT_NE(plain.get(), nullptr);
    ASSERT_NE(threaded.get(), nullptr);
    ASSERT_TRUE(threaded.threaded());
    std::vector<uint8_t> expected(input.size());
    kroDoTransformLineStride(plain.get(), input.data(), expected.data(), pixels, lines, pixels * 4, pixels * 4, 0, 0);

    kroSetLogErrorHandler([](kroContext, uint32_t, const char*) {});
    std::vector<std::vector<uint8_t>> outputs(8, std::vector<uint8_t>(input.size()));
    std::vector<std::thread> callers;
    const kroHTRANSFORM t = threaded.get();
    for (size_t i = 0; i < outputs.size(); i++)
        callers.emplace_back([t, &input, &outputs, i] {
            kroDoTransformLineStride(t, input.data(), outputs[i].data(), pixels, lines, pixels * 4, pixels * 4, 0, 0);
        });
    for (std::thread& c : callers) c.join();
    kroSetLogErrorHandler(NULL);
    for (size_t i = 0; i < outputs.size(); i++) EXPECT_TRUE(outputs[i] == expected) << "caller " << i;
}
