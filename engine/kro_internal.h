/*
 * Vorelix colour engine: internal interface shared by the engine's components
 * (and by the program's engine extensions). Not part of the public API.
 */
#ifndef KRO_INTERNAL_H
#define KRO_INTERNAL_H

#include "kro.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Engine preconditions: a failed one names the function, file, line and condition. */
void _kroAssertFailed(const char* function, const char* file, int line, const char* condition);
#define _kroAssert(cond) ((cond) ? (void)0 : _kroAssertFailed(__func__, __FILE__, __LINE__, #cond))

/* The largest block any allocator hands out. */
#define KRO_MAX_ALLOC 0x20000000u

/* ------------------------------------------------------------------------ */
/* Context chunks                                                           */
/* ------------------------------------------------------------------------ */

typedef enum {
    kroChunkUserData = 0,
    kroChunkLogError = 1,
    kroChunkAlarmCodes = 2,
    kroChunkAdaptationState = 3,
    kroChunkMemory = 4,
    kroChunkInterpolation = 5,
    kroChunkCurves = 6,
    kroChunkFormatters = 7,
    kroChunkTagTypes = 8,
    kroChunkTags = 9,
    kroChunkIntents = 10,
    kroChunkMpeTypes = 11,
    kroChunkOptimization = 12,
    kroChunkTransforms = 13,
    kroChunkMutex = 14,
    kroChunkParallelization = 15,
    kroChunkMax = 16
} kroContextChunk;

/* The six memory functions of a context. */
typedef struct {
    kroPluginMallocFn MallocPtr;
    kroPluginMallocZeroFn MallocZeroPtr;
    kroPluginFreeFn FreePtr;
    kroPluginReallocFn ReallocPtr;
    kroPluginCallocFn CallocPtr;
    kroPluginDupFn DupPtr;
} _kroMemPluginChunkType;

/* Per-context memory freed only as a whole. */
typedef struct _kroSubAllocator_chunk_struct {
    uint8_t* Block;
    uint32_t BlockSize;
    uint32_t Used;
    struct _kroSubAllocator_chunk_struct* next;
} _kroSubAllocator_chunk;

typedef struct {
    kroContext ContextID;
    _kroSubAllocator_chunk* h;
} kroMemoryPool;

struct _kroContext_struct {
    struct _kroContext_struct* Next;
    kroMemoryPool* MemPool;
    void* chunks[kroChunkMax];
    _kroMemPluginChunkType DefaultMemoryManager;
};

typedef struct {
    kroLogErrorHandler LogErrorHandler;
} _kroLogErrorChunkType;

typedef struct {
    kroCreateMutexFn CreateMutexPtr;
    kroDestroyMutexFn DestroyMutexPtr;
    kroLockMutexFn LockMutexPtr;
    kroUnlockMutexFn UnlockMutexPtr;
} _kroMutexPluginChunkType;

typedef struct {
    int32_t MaxWorkers;
    uint32_t WorkerFlags;
    kroTransformWorkerFn SchedulerFn;
} _kroParallelizationPluginChunkType;

/* A node of a plug-in list chunk: a pool copy of the registered record, newest first. */
typedef struct _kroPluginListNode_struct {
    const void* Record; /* pool copy of the plug-in record */
    struct _kroPluginListNode_struct* Next;
} _kroPluginListNode;

typedef struct {
    _kroPluginListNode* Head;
} _kroPluginListChunkType;

/* Slot 2: the out-of-gamut alarm codes; slot 3: the observer adaptation state. */
typedef struct {
    uint16_t AlarmCodes[KRO_MAX_CHANNELS];
} _kroAlarmCodesChunkType;

typedef struct {
    double AdaptationState;
} _kroAdaptationStateChunkType;

/* Slot 5: the interpolation factory of a plug-in, or none. */
typedef struct {
    kroInterpFnFactory Interpolators;
} _kroInterpPluginChunkType;

/* The global context's chunks, one per slot 1 to 15, owned by the component of each slot. */
extern _kroLogErrorChunkType _kroLogErrorChunk;
extern _kroAlarmCodesChunkType _kroAlarmCodesChunk;
extern _kroAdaptationStateChunkType _kroAdaptationStateChunk;
extern _kroMemPluginChunkType _kroMemPluginChunk;
extern _kroInterpPluginChunkType _kroInterpPluginChunk;
extern _kroPluginListChunkType _kroCurvesPluginChunk;
extern _kroPluginListChunkType _kroFormattersPluginChunk;
extern _kroPluginListChunkType _kroTagTypePluginChunk;
extern _kroPluginListChunkType _kroTagPluginChunk;
extern _kroPluginListChunkType _kroIntentsPluginChunk;
extern _kroPluginListChunkType _kroMPETypePluginChunk;
extern _kroPluginListChunkType _kroOptimizationPluginChunk;
extern _kroPluginListChunkType _kroTransformPluginChunk;
extern _kroMutexPluginChunkType _kroMutexPluginChunk;
extern _kroParallelizationPluginChunkType _kroParallelizationPluginChunk;

/* Context look-up: the handle itself when it is a live user context, else the global context. */
struct _kroContext_struct* _kroLookupContext(kroContext ContextID);
/* The chunk of a slot: the context's own, or the global context's when the slot is empty. */
void* _kroContextGetClientChunk(kroContext ContextID, kroContextChunk mc);
/* Memory for plug-in bookkeeping, from the context's pool. */
void* _kroAllocFromPluginPool(kroContext ContextID, uint32_t size);

/* Generic list chunks: push a pool copy of a record of Size bytes at the head of
   the list (Size 0 keeps the caller's record itself). */
kroBool _kroPluginListPush(kroContext ContextID, kroContextChunk slot, const void* Record, uint32_t Size);
/* Copies a list chunk from src (or an empty list when src is NULL) into ctx's slot. */
void _kroPluginListAllocChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src, kroContextChunk slot);

/* A plug-in kind whose list holds the registered records themselves, newest
   first: its global chunk, chunk allocator and registration function. Kinds
   whose records carry more than a list use their own definitions instead. */
#define KRO_DEFINE_PLUGIN_LIST_KIND(ChunkVar, AllocFn, RegisterFn, Slot)                                  \
    _kroPluginListChunkType ChunkVar = {NULL};                                                           \
    void AllocFn(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)                    \
    {                                                                                                    \
        _kroPluginListAllocChunk(ctx, src, Slot);                                                        \
    }                                                                                                    \
    kroBool RegisterFn(kroContext ContextID, kroPluginHeader* Data)                                      \
    {                                                                                                    \
        _kroPluginListChunkType* chunk = (_kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, Slot); \
        if (Data == NULL) {                                                                              \
            chunk->Head = NULL;                                                                          \
            return TRUE;                                                                                 \
        }                                                                                                \
        return _kroPluginListPush(ContextID, Slot, Data, 0);                                             \
    }

/* Chunk allocators: one per slot 1 to 15. */
void _kroAllocLogErrorChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocAlarmCodesChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocAdaptationStateChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocMemPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocInterpPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocCurvesPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocFormattersPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocTagTypePluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocTagPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocIntentsPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocMpeTypePluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocOptimizationPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocTransformPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocMutexPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);
void _kroAllocParallelizationPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src);

/* Registration functions: a record installs it, NULL resets the kind to the built-in behaviour. */
kroBool _kroRegisterMemoryPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterInterpPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterParametricCurvesPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterFormattersPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterTagTypePlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterTagPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterRenderingIntentPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterMpeTypePlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterOptimizationPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterTransformPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterMutexPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterParallelizationPlugin(kroContext ContextID, kroPluginHeader* Plugin);

/* ------------------------------------------------------------------------ */
/* Memory, errors, mutexes                                                  */
/* ------------------------------------------------------------------------ */

void* _kroMalloc(kroContext ContextID, uint32_t size);
void* _kroMallocZero(kroContext ContextID, uint32_t size);
void* _kroCalloc(kroContext ContextID, uint32_t num, uint32_t size);
void* _kroRealloc(kroContext ContextID, void* Ptr, uint32_t NewSize);
void _kroFree(kroContext ContextID, void* Ptr);
void* _kroDupMem(kroContext ContextID, const void* Org, uint32_t size);

/* Fills a memory chunk from a memory plug-in, or with the defaults when Plugin is NULL. */
void _kroInstallAllocFunctions(const kroMemoryPlugin* Plugin, _kroMemPluginChunkType* ptr);
/* The first memory plug-in of a chain, or NULL. */
const kroMemoryPlugin* _kroFindMemoryPlugin(void* PluginBundle);

kroMemoryPool* _kroCreatePool(kroContext ContextID, uint32_t Initial);
void _kroFreePool(kroMemoryPool* pool);
void* _kroPoolAlloc(kroMemoryPool* pool, uint32_t size);
void* _kroPoolDup(kroMemoryPool* pool, const void* ptr, uint32_t size);

void* _kroCreateMutex(kroContext ContextID);
void _kroDestroyMutex(kroContext ContextID, void* mtx);
kroBool _kroLockMutex(kroContext ContextID, void* mtx);
void _kroUnlockMutex(kroContext ContextID, void* mtx);

/* The four characters of a signature and a NUL, into a buffer of 5. */
void _kroSignatureToText(char String[5], kroSignature sig);

/* The current time broken down in UTC. */
kroBool _kroCurrentUTCTime(struct tm* ptr_time);

/* ==== BEGIN 1.107 rounding helpers and interpolation ==== */

/* Floor of a value in the engine's range, through the double's bit pattern (1.5 x 2^36 magic). */
static inline int _kroFastFloor(double val)
{
    const double _kroDoubleMagic = 103079215104.0;
    union {
        double val;
        int32_t halves[2];
    } temp;
    temp.val = val + _kroDoubleMagic;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return temp.halves[1] >> 16;
#else
    return temp.halves[0] >> 16;
#endif
}

static inline uint16_t _kroFloorToWord(double d)
{
    return (uint16_t)(_kroFastFloor(d - 32767.0) + 32767);
}

/* Rounds to the nearest 16-bit code, saturating at 0 and 0xFFFF. */
static inline uint16_t _kroRoundToWord(double d)
{
    d += 0.5;
    if (d <= 0) return 0;
    if (d >= 65535.0) return 0xFFFF;
    return _kroFloorToWord(d);
}

/* Turns v x last index (v a 16-bit input) into a 16.16 fixed-point grid position. */
static inline int _kroScaleToFixedDomain(int a)
{
    return a + ((a + 0x7FFF) / 0xFFFF);
}

/* 0 for values below 1e-9 and NaN, 1 above 1. */
static inline float _kroClampUnitFloat(float v)
{
    return ((v < 1.0e-9f) || (v != v)) ? 0.0f : (v > 1.0f ? 1.0f : v);
}

static inline uint16_t _kroLinearInterp16(int32_t a, int32_t l, int32_t h)
{
    uint32_t dif = (uint32_t)(h - l) * (uint32_t)a + 0x8000u;
    dif = (dif >> 16) + (uint32_t)l;
    return (uint16_t)dif;
}
/* A record with the same grid size in every dimension. */
kroInterpParams* _kroComputeInterpParams(kroContext ContextID, uint32_t nSamples, uint32_t InputChan, uint32_t OutputChan,
                                         const void* Table, uint32_t dwFlags);
/* A record with a grid size per input; NULL when no routine fits. */
kroInterpParams* _kroComputeInterpParamsGrid(kroContext ContextID, const uint32_t nSamples[], uint32_t InputChan,
                                           uint32_t OutputChan, const void* Table, uint32_t dwFlags);
void _kroFreeInterpParams(kroInterpParams* p);
kroBool _kroSelectInterpolationRoutine(kroContext ContextID, kroInterpParams* p);

/* ==== END 1.107 ==== */

/* ==== BEGIN 1.103 internal ==== */
/* ==== END 1.103 ==== */

/* ==== BEGIN 1.104 internal ==== */
/* ==== END 1.104 ==== */

/* ==== BEGIN 1.105 internal ==== */

/* The open ends of a curve's outer segments (exactly representable as 32-bit floats' nearest values). */
#define KRO_CURVE_MINUS_INF (-1.0E22f)
#define KRO_CURVE_PLUS_INF (+1.0E22f)

/* Largest 16-bit table a curve may carry. */
#define KRO_MAX_TONE_CURVE_ENTRIES 65530u

struct _kroToneCurve_struct {
    kroInterpParams* InterpParams;     /* of the 16-bit table; its context is the curve's */
    uint32_t nSegments;
    kroToneCurveSegment* Segments;     /* owned, with owned samples */
    kroInterpParams** SegInterp;       /* per segment: float interpolation of a sampled one, else NULL */
    kroCurveTypeEvaluator* Evals;      /* per segment: the evaluator of a parametric one, else NULL */
    uint32_t nEntries;                 /* at most 65530 */
    uint16_t* Table16;                 /* owned */
};

/* A collection of parametric types: the built-in one, or a registered plug-in's copy. Slot 6 lists these
   newest first, as the records of its _kroPluginListNode entries. */
typedef struct {
    uint32_t nFunctions;
    int32_t FunctionTypes[KRO_MAX_TYPES_IN_CURVES_PLUGIN];
    uint32_t ParameterCount[KRO_MAX_TYPES_IN_CURVES_PLUGIN];
    kroCurveTypeEvaluator Evaluator;
} _kroParametricCurvesCollection;

/* The index of the table interval [i, i+1] holding Value (the first one in the direction the table runs),
   or -1. p is the table's interpolation record. */
int _kroTableInterval(double Value, const uint16_t LutTable[], const kroInterpParams* p);

/* Whittaker smoother with second differences: solves (W + lambda D'D) z = W y. Lists are 1-based
   (index 1 to m, so m + 1 elements); m from 4 to 4096. */
kroBool smooth2(kroContext ContextID, float w[], float y[], float z[], float lambda, int m);

/* ==== END 1.105 ==== */

/* ==== BEGIN 1.108 internal ==== */
/* ==== END 1.108 ==== */

/* ==== BEGIN 1.110 internal ==== */
/* ==== END 1.110 ==== */

/* ==== BEGIN 2.101 internal ==== */
/* ==== END 2.101 ==== */

/* ==== BEGIN 2.107 internal ==== */
/* ==== END 2.107 ==== */

#ifdef __cplusplus
}
#endif

#endif /* KRO_INTERNAL_H */
