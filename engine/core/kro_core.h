/*
 * Vorelix colour engine: contexts, memory, errors, maths, white points, interpolation, curves, stages, pipelines, texts and named lists.
 * Internal to the engine; not part of the public API.
 */
#ifndef KRO_CORE_H
#define KRO_CORE_H

#include "kro.h"
#include "kro_plugin.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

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
    const void* Record; /* pool copy of the plug-in record, or the caller's own when Size is 0 */
    uint32_t Size;      /* bytes of the pool copy, 0 for the caller's record */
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
/* Slot 7 holds factories rather than records: its node type is the formatter component's own. */
extern struct _kroFormattersPluginChunkType_struct _kroFormattersPluginChunk;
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

/* Chunk allocators: one per slot 1 to 14 (the registry keeps slot 15's to itself). */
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

/* Registration functions: a record installs it, NULL resets the kind to the built-in behaviour. */
kroBool _kroRegisterMemoryPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterInterpPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterParametricCurvesPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterFormattersPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterTagTypePlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterTagPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterIntentPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterMpeTypePlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterOptimizationPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterTransformPlugin(kroContext ContextID, kroPluginHeader* Plugin);
kroBool _kroRegisterMutexPlugin(kroContext ContextID, kroPluginHeader* Plugin);

/* ------------------------------------------------------------------------ */
/* Memory, errors, mutexes                                                  */
/* ------------------------------------------------------------------------ */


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


#ifdef __cplusplus
}
#endif

#endif /* KRO_CORE_H */
