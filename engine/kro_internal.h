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
extern _kroPluginListChunkType _kroIntentsPluginChunk;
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

/* ------------------------------------------------------------------------ */
/* Rounding helpers and interpolation                                      */
/* ------------------------------------------------------------------------ */

/* Floor of a value in the engine's range, through the double's bit pattern: adding 1.5 x 2^36 leaves
   the value as 16.16 fixed point in the low 32 bits of the mantissa. */
static inline int _kroFastFloor(double val)
{
    const double _kroDoubleMagic = 103079215104.0;
    const double shifted = val + _kroDoubleMagic;
    uint64_t bits;
    memcpy(&bits, &shifted, sizeof bits);
    return (int)(int32_t)(uint32_t)bits >> 16;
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

/* l + (h - l) x a / 65536, rounded; a is a 16-bit rest. The product needs more than 32 bits. */
static inline uint16_t _kroLinearInterp16(int32_t a, int32_t l, int32_t h)
{
    const int64_t dif = (int64_t)(h - l) * a + 0x8000;
    return (uint16_t)(l + (int32_t)(dif >> 16));
}

/* A record with the same grid size in every dimension. */
kroInterpParams* _kroComputeInterpParams(kroContext ContextID, uint32_t nSamples, uint32_t InputChan, uint32_t OutputChan,
                                         const void* Table, uint32_t dwFlags);
/* A record with a grid size per input; NULL when no routine fits. The record belongs to the caller. */
kroInterpParams* _kroComputeInterpParamsGrid(kroContext ContextID, const uint32_t nSamples[], uint32_t InputChan,
                                           uint32_t OutputChan, const void* Table, uint32_t dwFlags);
/* Frees a record with its own context; NULL is ignored. */
void _kroFreeInterpParams(kroInterpParams* p);
/* Chooses the record's routine: the context's plug-in factory first, then the built-in ones. */
kroBool _kroSelectInterpolationRoutine(kroContext ContextID, kroInterpParams* p);


/* ------------------------------------------------------------------------ */
/* Vectors, matrices and colour conversions                                */
/* ------------------------------------------------------------------------ */

/* 3-vectors and row-major 3 x 3 matrices. Results may alias the operands. */
void _kroVEC3init(kroVEC3* r, double x, double y, double z);
void _kroVEC3minus(kroVEC3* r, const kroVEC3* a, const kroVEC3* b);
void _kroVEC3cross(kroVEC3* r, const kroVEC3* u, const kroVEC3* v);
double _kroVEC3dot(const kroVEC3* u, const kroVEC3* v);
double _kroVEC3length(const kroVEC3* a);
double _kroVEC3distance(const kroVEC3* a, const kroVEC3* b);

void _kroMAT3identity(kroMAT3* a);
/* TRUE when every element is within 1/65535 of the identity's. */
kroBool _kroMAT3isIdentity(const kroMAT3* a);
/* r = a x b. */
void _kroMAT3per(kroMAT3* r, const kroMAT3* a, const kroMAT3* b);
/* b = a^-1; FALSE (b untouched) when |det a| < 1e-4 or a is not finite. */
kroBool _kroMAT3inverse(const kroMAT3* a, kroMAT3* b);
/* x = a^-1 b; FALSE when a cannot be inverted. */
kroBool _kroMAT3solve(kroVEC3* x, const kroMAT3* a, const kroVEC3* b);
/* r = a v. */
void _kroMAT3eval(kroVEC3* r, const kroMAT3* a, const kroVEC3* v);
/* TRUE when |b - a| < 1/65535. */
kroBool _kroNearlyEqual(double a, double b);

/* Pixel-type code (the colour-space field of a pixel format) to ICC signature, 0 when unknown. */
kroColorSpaceSignature _kroICCcolorSpace(int OurNotation);
/* ICC signature to pixel-type code, 0 when unknown. */
int _kroVKROcolorSpace(kroColorSpaceSignature ProfileSpace);
/* The 16-bit white and black of GRAY, RGB, Lab, CMYK and CMY (static tables); FALSE for others.
   Each output may be NULL. */
kroBool _kroWhiteBlackEndPoints(kroColorSpaceSignature Space, const uint16_t** White, const uint16_t** Black,
                                uint32_t* nOutputs);
/* The default CLUT grid size of a colour space under the given transform flags. */
uint32_t _kroReasonableGridpointsByColorspace(kroColorSpaceSignature Colorspace, uint32_t dwFlags);


/* ------------------------------------------------------------------------ */
/* White point and chromatic adaptation                                    */
/* ------------------------------------------------------------------------ */

/* The von Kries adaptation from FromIll to ToIll in the cone space ConeMatrix (NULL: Bradford). */
kroBool _kroBuildAdaptationMatrix(kroMAT3* r, const kroMAT3* ConeMatrix, const kroXYZ* FromIll, const kroXYZ* ToIll);
/* The RGB-to-XYZ matrix of a set of primaries and a white, Bradford-adapted to D50. */
kroBool _kroPrimariesToXYZMatrix(kroMAT3* r, const kroxyY* WhitePt, const kroxyYPrimaries* Primrs);


/* ------------------------------------------------------------------------ */
/* Tone curves                                                             */
/* ------------------------------------------------------------------------ */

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


/* ------------------------------------------------------------------------ */
/* Stages                                                                  */
/* ------------------------------------------------------------------------ */

typedef void (*kroStageEvalFn)(const float In[], float Out[], const kroStage* mpe);
typedef void* (*kroStageDupElemFn)(kroStage* mpe);
typedef void (*kroStageFreeElemFn)(kroStage* mpe);

struct _kroStage_struct {
    kroContext ContextID;
    kroStageTypeSignature Type;       /* the kind of data */
    kroStageTypeSignature Implements; /* the role; equal to Type unless set otherwise */
    uint32_t InputChannels;
    uint32_t OutputChannels;
    kroStageEvalFn EvalPtr;
    kroStageDupElemFn DupElemPtr; /* NULL: no data to copy */
    kroStageFreeElemFn FreePtr;   /* may be NULL */
    void* Data;
    struct _kroStage_struct* Next;
};

/* Data of a 'cvst' stage. */
typedef struct {
    uint32_t nCurves;
    kroToneCurve** TheCurves; /* owned, nCurves long */
} _kroStageToneCurvesData;

/* Data of a 'matf' stage. */
typedef struct {
    double* Double; /* OutputChannels x InputChannels, row-major */
    double* Offset; /* OutputChannels long, or NULL */
} _kroStageMatrixData;

/* Data of a 'clut' stage. */
typedef struct {
    union {
        uint16_t* T;
        float* TFloat;
    } Tab;                     /* owned, nEntries long */
    kroInterpParams* Params;   /* owned; refers to Tab */
    uint32_t nEntries;         /* outputs x nodes */
    uint32_t HasFloatValues;
} _kroStageCLutData;

/* A zeroed stage of any kind whose role is its type; the data and functions are the caller's. NULL when
   memory fails or either count is above KRO_MAX_STAGE_CHANNELS. */
kroStage* _kroStageAllocPlaceholder(kroContext ContextID, kroStageTypeSignature Type, uint32_t InputChannels,
                                    uint32_t OutputChannels, kroStageEvalFn EvalPtr, kroStageDupElemFn DupElemPtr,
                                    kroStageFreeElemFn FreePtr, void* Data);

/* Identity curves with role 'idn '. */
kroStage* _kroStageAllocIdentityCurves(kroContext ContextID, uint32_t nChannels);
/* The curves of a 'cvst' stage (the type is not checked). */
kroToneCurve** _kroStageCurveSetCurves(const kroStage* mpe);
/* A 16-bit CLUT of n to n with 2 points per input holding the identity, role 'idn '. */
kroStage* _kroStageAllocIdentityCLut(kroContext ContextID, uint32_t nChan);

/* Node index i of a grid of MaxSamples points as a 16-bit input. */
uint16_t _kroQuantizeVal(double i, uint32_t MaxSamples);

/* 3 to 3 stages between the unit-range encodings of Lab and XYZ (D50). */
kroStage* _kroStageAllocLab2XYZ(kroContext ContextID);
kroStage* _kroStageAllocXYZ2Lab(kroContext ContextID);
/* Fixed 3 x 3 re-encodings. */
kroStage* _kroStageAllocLabV2ToV4(kroContext ContextID);
kroStage* _kroStageAllocLabV4ToV2(kroContext ContextID);
kroStage* _kroStageAllocLabV2ToV4Tables(kroContext ContextID);
kroStage* _kroStageAllocLabToUnitRange(kroContext ContextID);
kroStage* _kroStageAllocXYZToUnitRange(kroContext ContextID);
kroStage* _kroStageAllocUnitRangeToLab(kroContext ContextID);
kroStage* _kroStageAllocUnitRangeToXYZ(kroContext ContextID);
/* n to n: negative values become 0. */
kroStage* _kroStageAllocClipNegatives(kroContext ContextID, uint32_t nChannels);
/* Identity, then two type-108 curves with parameter 2.4. */
kroStage* _kroStageAllocType108Curves(kroContext ContextID);


/* ------------------------------------------------------------------------ */
/* Localised texts                                                         */
/* ------------------------------------------------------------------------ */

/* One translation: codes with the first character in the high byte, and the text's place in the pool. */
typedef struct {
    uint16_t Language;
    uint16_t Country;
    uint32_t Offset; /* bytes into the pool */
    uint32_t Len;    /* bytes; an empty text is one 0 character */
} kroMLUTranslation;

struct _kroMLU_struct {
    kroContext ContextID;
    uint32_t AllocatedEntries;
    uint32_t UsedEntries;
    kroMLUTranslation* Entries; /* AllocatedEntries long */
    uint32_t PoolSize;          /* bytes */
    uint32_t PoolUsed;          /* bytes */
    wchar_t* MemPool;           /* the texts, one after the other, without terminators */
};

/* Appends size bytes of wide text for a pair not yet present. FALSE for a NULL object, a pair already
   present or memory failure; the object is unchanged then. */
kroBool _kroMLUAddBlock(kroMLU* mlu, uint32_t size, const wchar_t* Block, uint16_t LanguageCode, uint16_t CountryCode);

/* The text chosen for a pair and its length in bytes, or NULL. The codes of the chosen pair are reported
   when the outputs are not NULL. */
const wchar_t* _kroMLUGetWide(const kroMLU* mlu, uint32_t* len, uint16_t LanguageCode, uint16_t CountryCode,
                              uint16_t* UsedLanguageCode, uint16_t* UsedCountryCode);

/* ------------------------------------------------------------------------ */
/* I/O handlers and ICC numbers                                            */
/* ------------------------------------------------------------------------ */

/* Byte order between files (big-endian) and the host. */
uint16_t _kroAdjustEndianess16(uint16_t Word);
uint32_t _kroAdjustEndianess32(uint32_t DWord);
void _kroAdjustEndianess64(uint64_t* Result, const uint64_t* QWord);

/* ICC numbers through a handler. Readers store only through a non-NULL destination; every one
   returns TRUE only when the whole value was read or written. */
kroBool _kroReadUInt8Number(kroIOHandler* io, uint8_t* n);
kroBool _kroReadUInt16Number(kroIOHandler* io, uint16_t* n);
/* Reads n values one by one; a NULL array skips them. */
kroBool _kroReadUInt16Array(kroIOHandler* io, uint32_t n, uint16_t* Array);
kroBool _kroReadUInt32Number(kroIOHandler* io, uint32_t* n);
/* FALSE for NaN, infinities, subnormals and magnitudes above 1e20 (the value is stored anyway). */
kroBool _kroReadFloat32Number(kroIOHandler* io, kroFloat32Number* n);
kroBool _kroReadUInt64Number(kroIOHandler* io, uint64_t* n);
kroBool _kroRead15Fixed16Number(kroIOHandler* io, kroFloat64Number* n);
kroBool _kroReadXYZNumber(kroIOHandler* io, kroXYZ* XYZ);

kroBool _kroWriteUInt8Number(kroIOHandler* io, uint8_t n);
kroBool _kroWriteUInt16Number(kroIOHandler* io, uint16_t n);
kroBool _kroWriteUInt16Array(kroIOHandler* io, uint32_t n, const uint16_t* Array);
kroBool _kroWriteUInt32Number(kroIOHandler* io, uint32_t n);
kroBool _kroWriteFloat32Number(kroIOHandler* io, kroFloat32Number n);
kroBool _kroWriteUInt64Number(kroIOHandler* io, const uint64_t* n);
kroBool _kroWrite15Fixed16Number(kroIOHandler* io, kroFloat64Number n);
kroBool _kroWriteXYZNumber(kroIOHandler* io, const kroXYZ* XYZ);

/* Fixed-point conversions. Doubles beyond a type's range saturate at its limits; NaN gives 0. */
kroFloat64Number _kro15Fixed16toDouble(kroS15Fixed16Number fix32);
kroS15Fixed16Number _kroDoubleTo15Fixed16(kroFloat64Number v);
kroFloat64Number _kro8Fixed8toDouble(kroU8Fixed8Number fixed8);
kroU8Fixed8Number _kroDoubleTo8Fixed8(kroFloat64Number val);
kroFloat64Number _kroU16Fixed16toDouble(kroU16Fixed16Number fix32);
kroU16Fixed16Number _kroDoubleToU16Fixed16(kroFloat64Number v);

/* dateTimeNumber to broken-down time and back (fields outside 0..65535 saturate). */
void _kroDecodeDateTimeNumber(const kroDateTimeNumber* Source, struct tm* Dest);
void _kroEncodeDateTimeNumber(kroDateTimeNumber* Dest, const struct tm* Source);

/* The 8-byte type base of a tag body: the type signature (0 when the read fails), 4 reserved bytes. */
kroSignature _kroReadTypeBase(kroIOHandler* io);
kroBool _kroWriteTypeBase(kroIOHandler* io, kroSignature sig);

/* Skips or zero-fills up to the next multiple of 4. */
kroBool _kroReadAlignment(kroIOHandler* io);
kroBool _kroWriteAlignment(kroIOHandler* io);

/* Writes printf-style text (at most 2046 characters) with every ',' turned into '.'. */
kroBool _kroIOPrintf(kroIOHandler* io, const char* frm, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;


/* ------------------------------------------------------------------------ */
/* CGATS/IT8 documents                                                     */
/* ------------------------------------------------------------------------ */

/* Symbols of the CGATS and .cube tokenizer. */
typedef enum {
    kroIT8SymUndefined = 0,
    kroIT8SymInteger = 1,
    kroIT8SymReal = 2,
    kroIT8SymIdent = 3,
    kroIT8SymString = 4,
    kroIT8SymComment = 5,
    kroIT8SymEOLN = 6,
    kroIT8SymEOF = 7,
    kroIT8SymSynError = 8,
    kroIT8SymBeginData = 9,
    kroIT8SymBeginDataFormat = 10,
    kroIT8SymEndData = 11,
    kroIT8SymEndDataFormat = 12,
    kroIT8SymKeyword = 13,
    kroIT8SymDataFormatId = 14,
    kroIT8SymInclude = 15,
    kroIT8SymDomainMax = 16,
    kroIT8SymDomainMin = 17,
    kroIT8SymLut1DSize = 18,
    kroIT8SymLut1DInputRange = 19,
    kroIT8SymLut3DSize = 20,
    kroIT8SymLut3DInputRange = 21,
    kroIT8SymLutInVideoRange = 22,
    kroIT8SymLutOutVideoRange = 23,
    kroIT8SymTitle = 24
} _kroIT8Symbol;

/* How the writer prints a property value. */
typedef enum {
    WriteUncooked = 0, /* the text unchanged */
    WriteQuoted = 1,   /* the text in quotes */
    WriteHex = 2,      /* "0x" and the upper-case hexadecimal of its integer value */
    WriteBinary = 3,   /* "0b" and its binary digits */
    WritePair = 4      /* the subkey, a comma and the value, in quotes */
} kroIT8WriteMode;

#define KRO_IT8_MAXTABLES 255      /* table records; at most 254 are used */
#define KRO_IT8_MAXINCLUDE 20      /* nested files, the top file included */
#define KRO_IT8_MAXSHEETTYPE 1024
#define KRO_IT8_MAXID 128          /* property names kept by the parser */
#define KRO_IT8_MAXNUMBERTEXT 256  /* texts made from numbers */

/* A header property, a comment (keyword beginning with '#') or a known-property entry. */
typedef struct _kroIT8KeyValue_struct {
    struct _kroIT8KeyValue_struct* Next;
    char* Keyword;
    struct _kroIT8KeyValue_struct* NextSubkey; /* next node of the same keyword that has a subkey */
    char* Subkey;
    char* Value;
    kroIT8WriteMode WriteAs;
} _kroIT8KeyValue;

typedef struct {
    char SheetType[KRO_IT8_MAXSHEETTYPE];
    int32_t nSamples;  /* fields: NUMBER_OF_FIELDS */
    int32_t nPatches;  /* sets: NUMBER_OF_SETS */
    int32_t SampleID;  /* index of the SAMPLE_ID column */
    _kroIT8KeyValue* HeaderList;
    char** DataFormat; /* nSamples + 1 column names */
    char** Data;       /* cell (set s, field f) at s * nSamples + f */
} _kroIT8Table;

/* One open file of the include stack. */
typedef struct {
    char FileName[KRO_MAX_PATH];
    FILE* Stream;
} _kroIT8FileContext;

/* Tokenizer state, shared by the CGATS parser and the .cube reader. */
typedef struct {
    _kroIT8Symbol sy;
    int ch;                /* current character, 0..255; 0 at the end of input */
    int32_t inum;          /* value of an integer symbol */
    double dnum;           /* value of a real symbol */
    char* id;              /* text of an identifier (document memory, grows) */
    uint32_t idSize;
    char* str;             /* text of a string */
    uint32_t strSize;
    char NumberText[KRO_IT8_MAXNUMBERTEXT]; /* a number symbol printed as a value */
    const char* Source;    /* next character of a memory text */
    int32_t lineno;
    _kroIT8FileContext FileStack[KRO_IT8_MAXINCLUDE];
    int32_t IncludeSP;     /* 0 for the top file */
    char* MemoryBlock;     /* private NUL-terminated copy of a memory text while it is parsed */
    kroBool FromMemory;    /* texts from memory may not include files */
    kroBool CubeMode;      /* selects the .cube keyword table */
} _kroIT8Tokenizer;

/* Memory blocks owned by a document, freed only with it. */
typedef struct _kroIT8OwnedBlock_struct {
    struct _kroIT8OwnedBlock_struct* Next;
    uint64_t pad; /* keeps the block data 16-byte aligned */
} _kroIT8OwnedBlock;

struct _kroIT8Document_struct {
    uint32_t TablesCount;
    uint32_t nTable;
    _kroIT8Table Tab[KRO_IT8_MAXTABLES];
    _kroIT8OwnedBlock* MemorySink;
    uint8_t* Block;        /* chunk allocator: current block, its size and bytes used */
    uint32_t BlockSize;
    uint32_t Used;
    _kroIT8Tokenizer tok;
    _kroIT8KeyValue* ValidKeywords; /* known properties, shared by all tables */
    char DoubleFormatter[128];
    kroContext ContextID;
};

/* Zero-filled document memory, a multiple of 8 bytes; NULL for 0 bytes or on failure. */
void* _kroIT8AllocChunk(kroIT8Document* it8, uint32_t size);

/* Reports a syntax error "file: Line n, message" (kroErrorCorruptData), sets the error symbol. FALSE. */
kroBool _kroIT8SynError(kroIT8Document* it8, const char* Txt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Tokenizer input: a C stream read as the top file (name kept for messages), or a NUL-terminated
   text (not copied). Both read the first character. */
void _kroIT8AttachStream(kroIT8Document* it8, FILE* Stream, const char* FileName);
void _kroIT8AttachText(kroIT8Document* it8, const char* Text);
/* Reads the next symbol into it8->tok. */
void _kroIT8InSymbol(kroIT8Document* it8);
/* Skips line-end symbols. */
void _kroIT8SkipEOLN(kroIT8Document* it8);
/* A line end must follow ("Expected separator"); further line ends are skipped. */
kroBool _kroIT8CheckEOLN(kroIT8Document* it8);
/* n numbers (integers or reals) each followed by reading the next symbol, then a line end. */
kroBool _kroIT8ReadNumbers(kroIT8Document* it8, int n, double values[]);
/* The current symbol as a value text: "" for a line end, an identifier's or string's text, a number
   printed; NULL after reporting ErrorTitle for any other symbol. */
const char* _kroIT8ValueText(kroIT8Document* it8, const char* ErrorTitle);

/* 0 when the bytes are not CGATS text, else the number of words of the first line (1 or 2). */
int _kroIT8SniffText(const uint8_t* Buffer, uint32_t n);
/* The parser of CGATS text; nosheet: the first line is a statement, no sheet types are read. */
kroBool _kroIT8ParseText(kroIT8Document* it8, kroBool nosheet);

/* Locale-independent number texts: the decimal parser (sign, digits, fraction, exponent; stops at the
   first character that does not fit; NULL gives 0) and the printer of one printf double conversion. */
double _kroIT8ParseFloat(const char* Buffer);
void _kroIT8FormatDouble(char* Buffer, uint32_t BufferSize, const char* Format, double Value);


/* ------------------------------------------------------------------------ */
/* Tag-type registry                                                       */
/* ------------------------------------------------------------------------ */

/* A chain of tag type handlers: the built-in tables and the plug-in lists. */
typedef struct _kroTagTypeNode_struct {
    kroTagTypeEntry Handler;
    struct _kroTagTypeNode_struct* Next;
} kroTagTypeNode;

/* A chain of known tags. */
typedef struct _kroTagNode_struct {
    kroTagSignature Signature;
    kroTagRule Descriptor;
    struct _kroTagNode_struct* Next;
} kroTagNode;

/* Slots 8 and 11 (handler lists) and 9 (tags). */
typedef struct {
    kroTagTypeNode* TagTypes;
} _kroTagTypePluginChunkType;

typedef struct {
    kroTagNode* Tag;
} _kroTagPluginChunkType;

extern _kroTagTypePluginChunkType _kroTagTypePluginChunk;
extern _kroTagTypePluginChunkType _kroMPETypePluginChunk;
extern _kroTagPluginChunkType _kroTagPluginChunk;

/* The built-in tables, as chains in search order. */
extern const kroTagTypeNode* const kroBuiltinTagTypes;
extern const kroTagTypeNode* const kroBuiltinMpeTypes;
extern const kroTagNode* const kroBuiltinTags;

/* The handler of a tag type: the context's plug-ins first, then the built-in table. */
kroTagTypeEntry* _kroGetTagTypeHandler(kroContext ContextID, kroTagTypeSignature sig);
/* The first node of either list whose signature matches, or NULL. */
kroTagTypeEntry* _kroFindTypeHandler(kroTagTypeSignature sig, const kroTagTypeNode* PluginLinkedList,
                                     const kroTagTypeNode* DefaultLinkedList);
/* The rule of a known tag, or NULL. */
kroTagRule* _kroGetTagRule(kroContext ContextID, kroTagSignature sig);
/* TRUE when a tag plug-in with tag signature 0 is registered. */
kroBool _kroTagWildcardRegistered(kroContext ContextID);

/* The save-as-8-bits flag of a pipeline (defined with the pipelines). */
struct _kroPipeline_struct;
kroBool _kroPipelineSaveAs8Bits(const struct _kroPipeline_struct* lut);
struct _kroToneCurve_struct;
int32_t kroGetToneCurveParametricType(const struct _kroToneCurve_struct* t);

kroTagTypeSignature _kroChooseLutAtoBType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseLutBtoAType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseXYZType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseCurveType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseTextType(double ICCVersion, const void* Data);
kroTagTypeSignature _kroChooseTextDescriptionType(double ICCVersion, const void* Data);

/* The handler functions of every built-in type, defined by the type components. */
#define KRO_DECLARE_TYPE_HANDLER(Name)                                                                          \
    void* _kroType_##Name##_Read(kroTagTypeEntry* self, struct _kroIOHandler_struct* io, uint32_t* nItems,       \
                                 uint32_t SizeOfTag);                                                            \
    kroBool _kroType_##Name##_Write(kroTagTypeEntry* self, struct _kroIOHandler_struct* io, void* Ptr,           \
                                    uint32_t nItems);                                                            \
    void* _kroType_##Name##_Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n);                            \
    void _kroType_##Name##_Free(kroTagTypeEntry* self, void* Ptr);

#define KRO_TYPE_HANDLER_LIST(X)                                                                                \
    X(Chromaticity) X(ColorantOrder) X(S15Fixed16) X(U16Fixed16) X(Text) X(Text_Description) X(Curve)            \
    X(ParametricCurve) X(DateTime) X(LUT8) X(LUT16) X(ColorantTable) X(NamedColor) X(MLU) X(ProfileSequenceDesc) \
    X(Signature) X(Measurement) X(Data) X(LUTA2B) X(LUTB2A) X(UcrBg) X(CrdInfo) X(MPE) X(Screening)              \
    X(ViewingConditions) X(XYZ) X(ProfileSequenceId) X(Dictionary) X(VideoSignal) X(vcgt) X(MHC2) X(UInt8)       \
    X(UInt32) X(UInt64) X(MPEcurve) X(MPEmatrix) X(MPEclut)

KRO_TYPE_HANDLER_LIST(KRO_DECLARE_TYPE_HANDLER)

/* ------------------------------------------------------------------------ */
/* Named colour lists, profile sequences and dictionaries                  */
/* ------------------------------------------------------------------------ */

typedef struct {
    char Name[KRO_MAX_NAMED_COLOR_NAME];
    uint16_t PCS[3];
    uint16_t DeviceColorant[KRO_MAX_CHANNELS]; /* the list's colorant count of them are used */
} kroNamedColor;

struct _kroNamedColorList_struct {
    uint32_t nColors;
    uint32_t Allocated;
    uint32_t ColorantCount; /* at most 16 */
    char Prefix[KRO_MAX_NAMED_COLOR_AFFIX];
    char Suffix[KRO_MAX_NAMED_COLOR_AFFIX];
    kroNamedColor* List; /* Allocated long */
    kroContext ContextID;
};

/* The most colours a list may be given room for: growth beyond 65536 colours is refused. */
#define KRO_MAX_NAMED_COLOR_ROOM 102400u

struct _kroDict_struct {
    kroDictEntry* head;
    kroContext ContextID;
};

/* A one-input stage that looks colours of a copy of the list up by index: 3 PCS outputs, or the
   list's colorant count of device outputs. */
kroStage* _kroStageAllocNamedColor(kroNamedColorList* NamedColorList, kroBool UsePCS);


/* ------------------------------------------------------------------------ */
/* Pipelines                                                               */
/* ------------------------------------------------------------------------ */

typedef void (*kroPipelineEvaluator16)(const uint16_t In[], uint16_t Out[], const void* Data);
typedef void (*kroPipelineEvaluatorFloat)(const float In[], float Out[], const void* Data);
typedef void (*kroFreeUserDataFn)(kroContext ContextID, void* Data);
typedef void* (*kroDupUserDataFn)(kroContext ContextID, const void* Data);

struct _kroPipeline_struct {
    kroStage* Elements; /* the first stage */
    uint32_t InputChannels;
    uint32_t OutputChannels;
    void* Data; /* handed to Eval16Fn; the pipeline itself by default */
    kroPipelineEvaluator16 Eval16Fn;
    kroPipelineEvaluatorFloat EvalFloatFn; /* receives the pipeline */
    kroFreeUserDataFn FreeDataFn;          /* set: the pipeline owns Data */
    kroDupUserDataFn DupDataFn;
    kroContext ContextID;
    kroBool SaveAs8Bits;
};

/* Installs an optimised 16-bit evaluator with its data and the functions that free and copy that data;
   the float evaluator stays. */
void _kroPipelineSetOptimizationParameters(kroPipeline* Lut, kroPipelineEvaluator16 Eval16, void* PrivateData,
                                           kroFreeUserDataFn FreePrivateDataFn, kroDupUserDataFn DupPrivateDataFn);

/* ------------------------------------------------------------------------ */
/* Localised-text, sequence, named-colour and dictionary tag types         */
/* ------------------------------------------------------------------------ */

/* UTF-16 big-endian text. The reader decodes n units into at most n characters: a surrogate pair gives one
   character, an unpaired surrogate fails; the rest of Array up to n characters is set to 0. A NULL Array skips
   the n units. The Ex form also reports the characters stored (may be NULL). */
kroBool _kroReadWCharArray(kroIOHandler* io, uint32_t n, wchar_t* Array);
kroBool _kroReadWCharArrayEx(kroIOHandler* io, uint32_t n, wchar_t* Array, uint32_t* nChars);
/* Writes n characters as UTF-16: characters above U+FFFF as surrogate pairs, sign-extended 8-bit characters
   (0xFFFFFF80 to 0xFFFFFFFF) as their low byte, surrogate codes and values above U+10FFFF as U+FFFD. */
kroBool _kroWriteWCharArray(kroIOHandler* io, uint32_t n, const wchar_t* Array);
/* The number of units the writer emits for these n characters (n when none lies above U+FFFF). */
uint32_t _kroWCharArrayUnits(uint32_t n, const wchar_t* Array);

/* A text held as a complete tag ('desc', 'mluc' or 'text') inside another tag. SizeOfTag counts the bytes
   available from its type base on; the body reader is given SizeOfTag - 8. On success the stream stands after the
   embedded tag. Any MLU already in the slot is freed. */
kroBool _kroReadEmbeddedText(kroTagTypeEntry* self, kroIOHandler* io, kroMLU** mlu, uint32_t SizeOfTag);
/* 'mluc' from version 4.0 on, else 'desc', each with its type base. A NULL MLU writes an empty text. */
kroBool _kroWriteEmbeddedText(kroTagTypeEntry* self, kroIOHandler* io, const kroMLU* mlu);

/* An element of a position table: read element n of SizeOfTag bytes at the current position, or write it. */
typedef kroBool (*kroPositionTableEntryFn)(kroTagTypeEntry* self, kroIOHandler* io, void* Cargo, uint32_t n,
                                           uint32_t SizeOfTag);
typedef kroBool (*kroPositionTableWriteFn)(kroTagTypeEntry* self, kroIOHandler* io, void* Cargo, uint32_t n);

/* Reads Count {offset, size} pairs at the current position (offsets from BaseOffset), then calls ElementFn for
   each element at its offset. The table must fit before the handler's reported size and every element must end
   there. Count 0 reads nothing and succeeds. */
kroBool _kroReadPositionTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                              void* Cargo, kroPositionTableEntryFn ElementFn);
/* The same, with the table and every element held before the absolute position Limit (the end of the tag). */
kroBool _kroReadPositionTableBounded(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                                     uint32_t Limit, void* Cargo, kroPositionTableEntryFn ElementFn);
/* Writes Count placeholder pairs, the elements through ElementFn, then the pairs (offsets from BaseOffset);
   the stream ends after the last element. */
kroBool _kroWritePositionTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Count, uint32_t BaseOffset,
                               void* Cargo, kroPositionTableWriteFn ElementFn);

/* ------------------------------------------------------------------------ */
/* Profile container                                                       */
/* ------------------------------------------------------------------------ */

/* The record behind a profile handle: the header fields and the tag directory. */
typedef struct _kroProfile_struct {
    kroIOHandler* IOhandler; /* source of tag bytes; NULL for a profile built in memory */
    kroContext ContextID;
    struct tm Created; /* UTC */
    kroSignature CMM;
    uint32_t Version;
    kroProfileClassSignature DeviceClass;
    kroColorSpaceSignature ColorSpace;
    kroColorSpaceSignature PCS;
    uint32_t RenderingIntent;
    kroSignature platform;
    uint32_t flags;
    kroSignature manufacturer;
    uint32_t model;
    uint64_t attributes;
    kroSignature creator;
    uint8_t ProfileID[16];

    uint32_t TagCount; /* slots in use; a deleted slot stays counted with signature 0 */
    kroTagSignature TagNames[KRO_MAX_TABLE_TAG];
    kroTagSignature TagLinked[KRO_MAX_TABLE_TAG];   /* 0, or the tag whose data the slot shares */
    uint32_t TagSizes[KRO_MAX_TABLE_TAG];           /* in the source or the last save */
    uint32_t TagOffsets[KRO_MAX_TABLE_TAG];
    kroBool TagSaveAsRaw[KRO_MAX_TABLE_TAG];        /* the object is raw bytes */
    void* TagPtrs[KRO_MAX_TABLE_TAG];               /* object or raw bytes; NULL while not in memory */
    kroTagTypeEntry* TagTypeHandlers[KRO_MAX_TABLE_TAG];

    kroBool IsWrite; /* save to the handler's file when closed */
    void* UsrMutex;
} kroProfile;

/* Frees a slot's object through its type handler (raw bytes and objects without one with
   _kroFree) and clears the slot's object. */
void _kroReleaseTagObject(kroProfile* Icc, int n);


/* ------------------------------------------------------------------------ */
/* Tag access                                                              */
/* ------------------------------------------------------------------------ */

/* The slot of a tag among the slots in use, or -1. With FollowLinks the slot that holds the data. */
int _kroFindTagSlot(kroProfile* Icc, kroTagSignature sig, kroBool FollowLinks);
/* The type the tag's object was decoded from (links followed); 0 when absent or not decoded. */
kroTagTypeSignature _kroTagDecodedType(kroHPROFILE hProfile, kroTagSignature sig);
/* TRUE when the rule lists the type (at most its first 20 types are looked at). */
kroBool _kroRuleAllowsType(const kroTagRule* Rule, kroTagTypeSignature Type);
/* The slot for writing a tag: its own slot with the data released, or a new one at the end.
   FALSE when all slots are taken. */
kroBool _kroClaimTagSlot(kroProfile* Icc, kroTagSignature sig, int* NewPos);
/* Releases a slot's data (raw bytes or object); signature, offset and size stay. */
void _kroDeleteTagByPos(kroProfile* Icc, int i);


/* ------------------------------------------------------------------------ */
/* LUT tag types                                                           */
/* ------------------------------------------------------------------------ */

/* Entries of a CLUT of nGridPoints per input: nGridPoints^nInputs x nOutputs; 0 when the grid or the outputs
   are 0, 0xFFFFFFFF when the count does not fit in 32 bits. */
uint32_t _kroTableEntryCount(uint32_t nOutputs, uint32_t nGridPoints, uint32_t nInputs);


/* ------------------------------------------------------------------------ */
/* Pipelines read from a profile by rendering intent                       */
/* ------------------------------------------------------------------------ */

/* Pipelines of a profile for a rendering intent, in the engine's unit-range encodings: device to PCS,
   PCS to device, and the pipeline of a device link or abstract profile. New pipelines owned by the
   caller; NULL when the profile has nothing for the intent or a read failed. */
kroPipeline* _kroReadInputLUT(kroHPROFILE hProfile, uint32_t Intent);
kroPipeline* _kroReadOutputLUT(kroHPROFILE hProfile, uint32_t Intent);
kroPipeline* _kroReadDevicelinkLUT(kroHPROFILE hProfile, uint32_t Intent);

/* The media white: 'wtpt', or D50 when absent or for a display profile below version 4. */
kroBool _kroReadMediaWhitePoint(kroXYZ* Dest, kroHPROFILE hProfile);
/* The adaptation to D50: 'chad', or for a display profile below version 4 with 'wtpt' the Bradford
   adaptation from that white, else the identity. */
kroBool _kroReadCHAD(kroMAT3* Dest, kroHPROFILE hProfile);
/* The colorant matrix: row r holds component r (X, Y, Z) of 'rXYZ', 'gXYZ' and 'bXYZ'. */
kroBool ReadICCMatrixRGB2XYZ(kroMAT3* r, kroHPROFILE hProfile);

/* The sequence of a device link: 'pseq', completed from 'psid' when both list as many profiles.
   NULL when neither is there. */
kroProfileSequenceDescription* _kroLoadSequenceTags(kroHPROFILE hProfile);
/* Writes 'pseq' and, from version 4.0 on, 'psid'. */
kroBool _kroStoreSequenceTags(kroHPROFILE hProfile, const kroProfileSequenceDescription* seq);
/* A sequence describing the profiles, from their headers and their 'tech', 'dmnd', 'dmdd' and 'desc'. */
kroProfileSequenceDescription* _kroSequenceFromProfiles(kroContext ContextID, uint32_t nProfiles, kroHPROFILE hProfiles[]);


/* ------------------------------------------------------------------------ */
/* Built-in profiles                                                       */
/* ------------------------------------------------------------------------ */

/* Writes 'desc' (the text, "en" "US") and 'cprt' ("No copyright, use freely"). */
kroBool _kroWriteBuiltinTexts(kroHPROFILE hProfile, const wchar_t* Description);
/* Writes the one-profile sequence of a built-in device link: manufacturer "Vorelix", model the text. */
kroBool _kroWriteBuiltinSequence(kroHPROFILE hProfile, const wchar_t* Model);


#ifdef __cplusplus
}
#endif

#endif /* KRO_INTERNAL_H */
