// Threaded workers: a parallelisation plug-in whose scheduler cuts a transform call over a large
// buffer into slices of whole lines (a single line into runs of whole pixels), runs slice 0 on the
// calling thread and every other slice on a POSIX thread of its own, and joins them before the call
// returns. There is no pool: threads live for one call only. Whatever goes wrong before the threads
// start, the call runs unsplit, so the whole buffer is always converted.

#include "kro_xform.h"

#include <pthread.h>
#include <unistd.h>

extern "C" {
// How the scheduler starts and joins its threads; pthread_create and pthread_join unless a test
// replaced them. Both return 0 or a pthread error number.
typedef int (*_kroThreadCreateFn)(pthread_t* Thread, void* (*Body)(void*), void* Arg);
typedef int (*_kroThreadJoinFn)(pthread_t Thread);
// Replaces the two functions (NULL restores the pthread one). For tests only, between calls.
void _kroSetThreadFunctions(_kroThreadCreateFn Create, _kroThreadJoinFn Join);
}

namespace {

// A slice handles at least this much traffic (input plus output bytes), so thread start-up stays
// small beside the work; a call below it is never split.
constexpr uint64_t kBytesPerSlice = 0x20000;
constexpr unsigned kBytesPerSliceShift = 17;
static_assert(uint64_t(1) << kBytesPerSliceShift == kBytesPerSlice, "slice size and shift agree");

// One slice of a call. Every slice of a call points to the same stride record.
struct WorkSlice {
    struct _kroTransform_struct* CMMcargo;
    const uint8_t* InputBuffer;
    uint8_t* OutputBuffer;
    uint32_t PixelsPerLine;
    uint32_t LineCount;
    const kroStride* Stride;
    bool OnThread; // running on a thread of its own, to be joined
};

// What a thread is handed: the real worker and its slice. Allocated from the global context by the
// caller, freed by the thread when its slice is done.
struct ThreadBlock {
    kroTransformWorkerFn Worker;
    const WorkSlice* Slice;
};

int DefaultCreate(pthread_t* Thread, void* (*Body)(void*), void* Arg)
{
    return pthread_create(Thread, NULL, Body, Arg);
}

int DefaultJoin(pthread_t Thread)
{
    return pthread_join(Thread, NULL);
}

_kroThreadCreateFn CreateThread = DefaultCreate;
_kroThreadJoinFn JoinThread = DefaultJoin;

void RunSlice(kroTransformWorkerFn Worker, const WorkSlice& s)
{
    Worker(s.CMMcargo, s.InputBuffer, s.OutputBuffer, s.PixelsPerLine, s.LineCount, s.Stride);
}

void* ThreadBody(void* Arg)
{
    ThreadBlock* block = static_cast<ThreadBlock*>(Arg);
    RunSlice(block->Worker, *block->Slice);
    _kroFree(NULL, block);
    return NULL;
}

// Products and sums of sizes saturate instead of wrapping: a call too big to count is as big as any.
uint64_t MulSat(uint64_t a, uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

uint64_t AddSat(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// One side (input or output) of a call, in 64 bits.
struct Side {
    uint64_t LineBytes; // bytes per line, 0 meaning packed lines
    uint64_t Size;      // bytes the call covers on this side
    uint64_t Spacing;   // bytes from one pixel to the next within a line (within a plane if planar)
};

// A bytes-per-line value of 0 means packed lines: a planar line is one sample per pixel, a chunky
// one every channel and extra of every pixel.
Side Measure(kroPixelFormat Format, uint32_t Pixels, uint32_t Lines, uint32_t BytesPerLine, uint32_t BytesPerPlane)
{
    const uint64_t sample = _kroBytesPerSample(Format);
    const uint64_t channels = KRO_CHANNELS(Format) + KRO_EXTRA(Format);
    Side s;
    if (KRO_PLANAR(Format)) {
        s.Spacing = sample;
        s.LineBytes = BytesPerLine != 0 ? BytesPerLine : MulSat(Pixels, sample);
        s.Size = MulSat(channels, BytesPerPlane);
    } else {
        s.Spacing = channels * sample;
        s.LineBytes = BytesPerLine != 0 ? BytesPerLine : MulSat(Pixels, s.Spacing);
        s.Size = MulSat(s.LineBytes, Lines);
    }
    return s;
}

int OnlineCPUs()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) return 1;
    return n > INT32_MAX ? INT32_MAX : (int)n;
}

// How many slices a call of Total bytes (input plus output) is worth: none below 128 KiB, at most one
// per 128 KiB and at most the transform's maximum workers (-1: one per online CPU). Any other
// maximum below 2 never splits.
uint64_t CountSlices(int32_t MaxWorkers, uint64_t Total)
{
    const int cpus = OnlineCPUs();
    int64_t workers = cpus;
    if (MaxWorkers != -1) {
        if (cpus < MaxWorkers)
            kroSignalError(NULL, kroErrorRange, "Warning: too many threads for actual processor (CPUs=%d, asked=%d)",
                           cpus, (int)MaxWorkers);
        workers = MaxWorkers;
    }
    if (workers < 2 || Total < kBytesPerSlice) return 1;
    const uint64_t bySize = Total >> kBytesPerSliceShift;
    return bySize < (uint64_t)workers ? bySize : (uint64_t)workers;
}

// Cuts the call into n slices, each a copy of the whole call to begin with: n runs of whole lines
// (the last taking the remaining lines), or for a single line n runs of whole pixels (the last taking
// the remaining pixels; planar slices keep the plane distance of the whole call). Offsets are
// computed in 64 bits. FALSE when the call cannot be cut so: no pixels or lines, a step of 0 bytes
// between slices (a line distance of 0, or one too long for the stride record, which only a single
// line may have), or fewer lines (pixels) than slices.
bool Split(const WorkSlice& whole, uint64_t n, const Side& in, const Side& out, WorkSlice* slices)
{
    if (whole.PixelsPerLine == 0 || whole.LineCount == 0) return false;

    const bool byLines = whole.LineCount > 1;
    const uint64_t units = byLines ? whole.LineCount : whole.PixelsPerLine;
    const uint64_t each = units / n;
    if (each == 0) return false;
    const uint64_t stepIn = byLines ? whole.Stride->BytesPerLineIn : in.Spacing;
    const uint64_t stepOut = byLines ? whole.Stride->BytesPerLineOut : out.Spacing;
    if (stepIn == 0 || stepOut == 0) return false;

    for (uint64_t k = 0; k < n; k++) {
        WorkSlice& s = slices[k];
        s = whole;
        const uint64_t first = k * each;
        const uint64_t count = k + 1 < n ? each : units - first;
        s.InputBuffer = whole.InputBuffer + first * stepIn;
        s.OutputBuffer = whole.OutputBuffer + first * stepOut;
        if (byLines)
            s.LineCount = (uint32_t)count;
        else
            s.PixelsPerLine = (uint32_t)count;
    }
    return true;
}

// The transform function of every transform made in a context that holds this plug-in: the real
// worker, on as many threads as the call is worth.
void ThreadedScheduler(struct _kroTransform_struct* CMMcargo, const void* InputBuffer, void* OutputBuffer,
                       uint32_t PixelsPerLine, uint32_t LineCount, const kroStride* Stride)
{
    if (CMMcargo == NULL) return;
    const kroTransformWorkerFn worker = _kroGetTransformWorker(CMMcargo);
    if (worker == NULL) return;
    const kroContext ContextID = kroGetTransformContextID(CMMcargo);

    // The local record is what every call of the worker sees, with packed line distances in place of
    // 0 where they fit, so that a call gives the same result however many slices it is cut into.
    kroStride local = Stride != NULL ? *Stride : kroStride{0, 0, 0, 0};
    const Side in = Measure(kroGetTransformInputFormat(CMMcargo), PixelsPerLine, LineCount, local.BytesPerLineIn,
                            local.BytesPerPlaneIn);
    const Side out = Measure(kroGetTransformOutputFormat(CMMcargo), PixelsPerLine, LineCount, local.BytesPerLineOut,
                             local.BytesPerPlaneOut);
    if (in.LineBytes <= UINT32_MAX) local.BytesPerLineIn = (uint32_t)in.LineBytes;
    if (out.LineBytes <= UINT32_MAX) local.BytesPerLineOut = (uint32_t)out.LineBytes;

    const WorkSlice whole = {CMMcargo, static_cast<const uint8_t*>(InputBuffer), static_cast<uint8_t*>(OutputBuffer),
                             PixelsPerLine, LineCount, &local, false};
    const uint64_t n = CountSlices(_kroGetTransformMaxWorkers(CMMcargo), AddSat(in.Size, out.Size));
    if (n <= 1 || n > UINT32_MAX) {
        RunSlice(worker, whole);
        return;
    }

    WorkSlice* slices = static_cast<WorkSlice*>(_kroCalloc(ContextID, (uint32_t)n, sizeof(WorkSlice)));
    pthread_t* threads = static_cast<pthread_t*>(_kroCalloc(ContextID, (uint32_t)n, sizeof(pthread_t)));
    if (slices == NULL || threads == NULL || !Split(whole, n, in, out, slices)) {
        _kroFree(ContextID, slices);
        _kroFree(ContextID, threads);
        RunSlice(worker, whole);
        return;
    }

    // A slice that gets no thread runs here and now instead.
    for (uint64_t k = 1; k < n; k++) {
        ThreadBlock* block = static_cast<ThreadBlock*>(_kroMalloc(NULL, sizeof(ThreadBlock)));
        if (block == NULL) {
            RunSlice(worker, slices[k]);
            continue;
        }
        block->Worker = worker;
        block->Slice = &slices[k];
        const int rc = CreateThread(&threads[k], ThreadBody, block);
        if (rc != 0) {
            _kroFree(NULL, block);
            kroSignalError(ContextID, kroErrorUndefined, "Cannot create thread [pthread error %d]", rc);
            RunSlice(worker, slices[k]);
            continue;
        }
        slices[k].OnThread = true;
    }

    RunSlice(worker, slices[0]);

    for (uint64_t k = 1; k < n; k++) {
        if (!slices[k].OnThread) continue;
        const int rc = JoinThread(threads[k]);
        if (rc != 0) kroSignalError(ContextID, kroErrorUndefined, "Cannot join thread [pthread error %d]", rc);
    }

    _kroFree(ContextID, slices);
    _kroFree(ContextID, threads);
}

// The one record kroThreadedExtensions hands out; registering it copies its settings into the
// context, so later changes do not reach contexts that already hold it.
kroParallelizationPlugin ThreadedPlugin = {
    {kroPluginMagic, 2140, kroPluginKindParallelization, NULL}, -1, 0, ThreadedScheduler};

} // namespace

extern "C" {

void* kroThreadedExtensions(int32_t MaxWorkers, uint32_t WorkerFlags)
{
    ThreadedPlugin.MaxWorkers = MaxWorkers;
    ThreadedPlugin.WorkerFlags = WorkerFlags;
    return &ThreadedPlugin;
}

void _kroSetThreadFunctions(_kroThreadCreateFn Create, _kroThreadJoinFn Join)
{
    CreateThread = Create != NULL ? Create : DefaultCreate;
    JoinThread = Join != NULL ? Join : DefaultJoin;
}

} // extern "C"
