/*
 * Vorelix colour engine: the interface for plug-ins and engine extensions. The records that
 * extend the engine, and the engine services an extension may call: its allocator and its
 * precondition check. Includes kro.h; usable from C and C++. A program that registers no
 * plug-ins needs only kro.h.
 *
 * Contents, in order:
 *   Plug-in records          the magic, the kind signatures and the header every record starts with
 *   Memory and mutexes       'memH' and 'mtzH': the context's allocator and the profile locks
 *   Parallelisation          'prlH': the stride record, the worker type and the scheduler record
 *   Interpolation            'inpH': a factory of interpolation routines
 *   Parametric curves        'parH': a collection of curve types with their evaluator
 *   Formatters               'frmH': a factory of pixel unpackers and packers
 *   Tag types and tags       'typH', 'mpeH' and 'tagH': type handlers and the rules of known tags
 *   Rendering intents, optimisations and transforms
 *                            'intH', 'optH' and 'zfmH': link functions, pipeline optimisations,
 *                            transform factories and what they may read of a transform
 *   Engine services          _kroMalloc and the rest of the allocator, _kroAssert
 *
 * A record is registered with kroPlugin, kroPluginTHR or kroCreateContext (kro.h), alone or
 * chained to others through base.Next.
 */
#ifndef KRO_PLUGIN_H
#define KRO_PLUGIN_H

#include "kro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Plug-in records                                                          */
/* ------------------------------------------------------------------------ */

#define kroPluginMagic 0x61637070u /* 'acpp' */

/* The kind of a plug-in record: one of the signatures below. */
typedef uint32_t kroPluginKind;

enum {
    kroPluginKindMemory = 0x6D656D48u,             /* 'memH' */
    kroPluginKindInterpolation = 0x696E7048u,      /* 'inpH' */
    kroPluginKindParametricCurves = 0x70617248u,   /* 'parH' */
    kroPluginKindFormatters = 0x66726D48u,         /* 'frmH' */
    kroPluginKindTagType = 0x74797048u,            /* 'typH' */
    kroPluginKindTag = 0x74616748u,                /* 'tagH' */
    kroPluginKindRenderingIntent = 0x696E7448u,    /* 'intH' */
    kroPluginKindMpeType = 0x6D706548u,            /* 'mpeH' */
    kroPluginKindOptimization = 0x6F707448u,       /* 'optH' */
    kroPluginKindTransform = 0x7A666D48u,          /* 'zfmH' */
    kroPluginKindMutex = 0x6D747A48u,              /* 'mtzH' */
    kroPluginKindParallelization = 0x70726C48u     /* 'prlH' */
};

/* The head of every plug-in record; the kind's own fields follow it. */
typedef struct _kroPluginHeader_struct {
    uint32_t Magic;           /* kroPluginMagic */
    uint32_t ExpectedVersion; /* the engine version the plug-in needs */
    uint32_t Type;            /* a kroPluginKind */
    struct _kroPluginHeader_struct* Next;
} kroPluginHeader;

/* ------------------------------------------------------------------------ */
/* Memory and mutexes                                                       */
/* ------------------------------------------------------------------------ */

/* Memory plug-in ('memH'): Malloc, Free and Realloc are required. */
typedef void* (*kroPluginMallocFn)(kroContext ContextID, uint32_t size);
typedef void (*kroPluginFreeFn)(kroContext ContextID, void* Ptr);
typedef void* (*kroPluginReallocFn)(kroContext ContextID, void* Ptr, uint32_t NewSize);
typedef void* (*kroPluginMallocZeroFn)(kroContext ContextID, uint32_t size);
typedef void* (*kroPluginCallocFn)(kroContext ContextID, uint32_t num, uint32_t size);
typedef void* (*kroPluginDupFn)(kroContext ContextID, const void* Org, uint32_t size);

typedef struct {
    kroPluginHeader base;
    kroPluginMallocFn MallocPtr;
    kroPluginFreeFn FreePtr;
    kroPluginReallocFn ReallocPtr;
    kroPluginMallocZeroFn MallocZeroPtr; /* optional */
    kroPluginCallocFn CallocPtr;         /* optional */
    kroPluginDupFn DupPtr;               /* optional */
} kroMemoryPlugin;

/* Mutex plug-in ('mtzH'): all four functions are required. */
typedef void* (*kroCreateMutexFn)(kroContext ContextID);
typedef void (*kroDestroyMutexFn)(kroContext ContextID, void* mtx);
typedef kroBool (*kroLockMutexFn)(kroContext ContextID, void* mtx);
typedef void (*kroUnlockMutexFn)(kroContext ContextID, void* mtx);

typedef struct {
    kroPluginHeader base;
    kroCreateMutexFn CreateMutexPtr;
    kroDestroyMutexFn DestroyMutexPtr;
    kroLockMutexFn LockMutexPtr;
    kroUnlockMutexFn UnlockMutexPtr;
} kroMutexPlugin;

/* ------------------------------------------------------------------------ */
/* Parallelisation                                                          */
/* ------------------------------------------------------------------------ */

/* The stride record of one transform call: bytes per line and per plane, in and out. */
typedef struct {
    uint32_t BytesPerLineIn;
    uint32_t BytesPerLineOut;
    uint32_t BytesPerPlaneIn;
    uint32_t BytesPerPlaneOut;
} kroStride;

struct _kroTransform_struct;

/* What the do-transform entry points call: a worker or a parallel scheduler. */
typedef void (*kroTransformWorkerFn)(struct _kroTransform_struct* CMMcargo, const void* InputBuffer, void* OutputBuffer,
                                     uint32_t PixelsPerLine, uint32_t LineCount, const kroStride* Stride);

/* Parallelisation plug-in ('prlH'). */
typedef struct {
    kroPluginHeader base;
    int32_t MaxWorkers;    /* -1: one per online CPU */
    uint32_t WorkerFlags;
    kroTransformWorkerFn SchedulerFn;
} kroParallelizationPlugin;

/* ------------------------------------------------------------------------ */
/* Interpolation                                                            */
/* ------------------------------------------------------------------------ */

/* Interpolation plug-in ('inpH'): a factory asked before the built-in routines. */
typedef kroInterpRoutine (*kroInterpFnFactory)(uint32_t nInputChannels, uint32_t nOutputChannels, uint32_t dwFlags);

typedef struct {
    kroPluginHeader base;
    kroInterpFnFactory InterpolatorsFactory;
} kroInterpolationPlugin;

/* ------------------------------------------------------------------------ */
/* Parametric curves                                                        */
/* ------------------------------------------------------------------------ */

/* Types one parametric-curves plug-in may declare. */
#define KRO_MAX_TYPES_IN_CURVES_PLUGIN 20

/* Evaluates the formula of a parametric type (or of its inverse, for a negative type) at x. */
typedef double (*kroCurveTypeEvaluator)(int32_t Type, const double Params[KRO_MAX_CURVE_PARAMS], double R);

/* Parametric-curves plug-in ('parH'): a collection of types searched before the built-in ones. */
typedef struct {
    kroPluginHeader base;
    uint32_t nFunctions;                                     /* at most 20; more are ignored */
    int32_t FunctionTypes[KRO_MAX_TYPES_IN_CURVES_PLUGIN];   /* positive type numbers */
    uint32_t ParameterCount[KRO_MAX_TYPES_IN_CURVES_PLUGIN]; /* at most KRO_MAX_CURVE_PARAMS each */
    kroCurveTypeEvaluator Evaluator;                         /* required */
} kroParametricCurvesPlugin;

/* ------------------------------------------------------------------------ */
/* Formatters                                                               */
/* ------------------------------------------------------------------------ */

/* Moves one pixel between a buffer and 16 working values: unpackers read the transform's input
   format, packers its output format. Stride is the call's bytes per plane on that side. Returns the
   buffer pointer advanced past the pixel (planar: past one sample of the first plane). */
typedef uint8_t* (*kroFormatter16Fn)(struct _kroTransform_struct* CMMcargo, uint16_t Values[], uint8_t* Buffer,
                                     uint32_t Stride);
/* The same with float working values, 1.0 full scale. */
typedef uint8_t* (*kroFormatterFloatFn)(struct _kroTransform_struct* CMMcargo, float Values[], uint8_t* Buffer,
                                        uint32_t Stride);

/* A formatter of either kind; a lookup that finds nothing gives Fmt16 == NULL (and FmtFloat == NULL). */
typedef union {
    kroFormatter16Fn Fmt16;
    kroFormatterFloatFn FmtFloat;
} kroFormatter;

/* Which side of a transform a formatter serves. */
typedef enum { kroFormatterInput = 0, kroFormatterOutput = 1 } kroFormatterDirection;

/* Which working values a formatter fills or reads. */
enum { kroFormatterKind16 = 0, kroFormatterKindFloat = 1 };

/* Asked before the stock formatters with the unchanged format word; a NULL formatter passes. */
typedef kroFormatter (*kroFormatterFactory)(kroPixelFormat Type, kroFormatterDirection Dir, uint32_t Kind);

/* Formatters plug-in ('frmH'): the factory is required. */
typedef struct {
    kroPluginHeader base;
    kroFormatterFactory FormattersFactory;
} kroFormattersPlugin;

/* ------------------------------------------------------------------------ */
/* Tag types and tags                                                       */
/* ------------------------------------------------------------------------ */

struct _kroIOHandler_struct;
struct _kroTagTypeEntry_struct;

/* Decodes the body that follows the type base; SizeOfTag is the tag size less 8. */
typedef void* (*kroTagTypeReadFn)(struct _kroTagTypeEntry_struct* self, struct _kroIOHandler_struct* io,
                                  uint32_t* nItems, uint32_t SizeOfTag);
/* Encodes the body after the type base has been written. */
typedef kroBool (*kroTagTypeWriteFn)(struct _kroTagTypeEntry_struct* self, struct _kroIOHandler_struct* io, void* Ptr,
                                     uint32_t nItems);
typedef void* (*kroTagTypeDupFn)(struct _kroTagTypeEntry_struct* self, const void* Ptr, uint32_t n);
typedef void (*kroTagTypeFreeFn)(struct _kroTagTypeEntry_struct* self, void* Ptr);

/* One tag type handler (also a multi-process element type). Callers copy a row
   and set Context and Version to the profile's before calling through it. */
typedef struct _kroTagTypeEntry_struct {
    kroTagTypeSignature Signature;
    kroTagTypeReadFn ReadPtr;
    kroTagTypeWriteFn WritePtr;
    kroTagTypeDupFn DupPtr;
    kroTagTypeFreeFn FreePtr;
    kroContext ContextID;
    uint32_t ICCVersion; /* version word of the profile read or written (0x04400000 for 4.4) */
} kroTagTypeEntry;

/* Picks the type to write for an object in a profile of the given version (4.4 for 0x04400000). */
typedef kroTagTypeSignature (*kroTagTypeChooser)(double ICCVersion, const void* Data);

#define KRO_MAX_TYPES_IN_TAG_RULE 20

/* What a known tag may hold. */
typedef struct {
    uint32_t ElemCount;       /* items a read must yield */
    uint32_t nSupportedTypes; /* only the first 20 are looked at */
    kroTagTypeSignature SupportedTypes[KRO_MAX_TYPES_IN_TAG_RULE]; /* the first is the default */
    kroTagTypeChooser DecideType;                                  /* or NULL */
} kroTagRule;

/* Tag type ('typH') and multi-process element type ('mpeH') plug-ins. */
typedef struct {
    kroPluginHeader base;
    kroTagTypeEntry Handler; /* its Context and Version are ignored */
} kroTagTypePlugin;

/* Tag plug-in ('tagH'); tag signature 0 lets any tag be read through the type its body names. */
typedef struct {
    kroPluginHeader base;
    kroTagSignature Signature;
    kroTagRule Descriptor;
} kroTagPlugin;

/* ------------------------------------------------------------------------ */
/* Rendering intents, optimisations and transforms                          */
/* ------------------------------------------------------------------------ */

/* Links a chain of profiles into one pipeline from the first profile's device space to the last
   profile's output space, or returns NULL. */
typedef kroPipeline* (*kroIntentFn)(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                    kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                    uint32_t dwFlags);

/* Rendering-intent plug-in ('intH'): a link function for an intent code, found before the built-in
   ones. */
typedef struct {
    kroPluginHeader base;
    uint32_t Intent;
    kroIntentFn Link;
    char Description[256];
} kroIntentPlugin;

/* The ICC link of intents 0 to 3, for plug-ins that fall back to it. */
kroPipeline* _kroDefaultICCintents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                   kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                   uint32_t dwFlags);

/* Replaces *Lut with a faster equivalent and returns TRUE, or leaves it and returns FALSE. */
typedef kroBool (*kroOPToptimizeFn)(kroPipeline** Lut, uint32_t Intent, uint32_t* InputFormat,
                                    uint32_t* OutputFormat, uint32_t* dwFlags);

/* Optimisation plug-in ('optH'): asked before the built-in optimisations. */
typedef struct {
    kroPluginHeader base;
    kroOPToptimizeFn OptimizePtr;
} kroOptimizationPlugin;

/* Releases a transform plug-in's data. */
typedef void (*kroPluginFreeDataFn)(kroContext ContextID, void* Data);

/* A transform plug-in's per-line function, for plug-ins written for engine versions below 2080. */
typedef void (*kroTransformFn)(struct _kroTransform_struct* CMMcargo, const void* InputBuffer, void* OutputBuffer,
                               uint32_t Size, uint32_t Stride);

/* Takes a transform over: sets the worker, its data and the function that frees it, and may change
   the pipeline, the formats and the flags. TRUE when it takes the transform. */
typedef kroBool (*kroTransformFactory)(kroTransformWorkerFn* xform, void** UserData, kroPluginFreeDataFn* FreeUserData,
                                       kroPipeline** Lut, uint32_t* InputFormat, uint32_t* OutputFormat,
                                       uint32_t* dwFlags);

/* Transform plug-in ('zfmH'). With an expected version below 2080 the factory returns a kroTransformFn
   in place of the worker. */
typedef struct {
    kroPluginHeader base;
    kroTransformFactory Factory;
} kroTransformPlugin;

/* What a transform plug-in may read or set on the transform it took. */
void _kroSetTransformUserData(struct _kroTransform_struct* CMMcargo, void* ptr, kroPluginFreeDataFn FreePrivateDataFn);
void* _kroGetTransformUserData(struct _kroTransform_struct* CMMcargo);
void _kroGetTransformFormatters16(struct _kroTransform_struct* CMMcargo, kroFormatter16Fn* FromInput,
                                  kroFormatter16Fn* ToOutput);
void _kroGetTransformFormattersFloat(struct _kroTransform_struct* CMMcargo, kroFormatterFloatFn* FromInput,
                                     kroFormatterFloatFn* ToOutput);
uint32_t _kroGetTransformFlags(struct _kroTransform_struct* CMMcargo);
kroTransformWorkerFn _kroGetTransformWorker(struct _kroTransform_struct* CMMcargo);
int32_t _kroGetTransformMaxWorkers(struct _kroTransform_struct* CMMcargo);
uint32_t _kroGetTransformWorkerFlags(struct _kroTransform_struct* CMMcargo);

/* ------------------------------------------------------------------------ */
/* Engine services                                                          */
/* ------------------------------------------------------------------------ */

/* Engine preconditions: a failed one names the function, file, line and condition. */
void _kroAssertFailed(const char* function, const char* file, int line, const char* condition);
#define _kroAssert(cond) ((cond) ? (void)0 : _kroAssertFailed(__func__, __FILE__, __LINE__, #cond))

/* The context's allocator. Blocks of 0 bytes or over 512 MiB are refused (NULL); _kroFree ignores NULL. */
void* _kroMalloc(kroContext ContextID, uint32_t size);
void* _kroMallocZero(kroContext ContextID, uint32_t size);
void* _kroCalloc(kroContext ContextID, uint32_t num, uint32_t size);
void* _kroRealloc(kroContext ContextID, void* Ptr, uint32_t NewSize);
void _kroFree(kroContext ContextID, void* Ptr);
void* _kroDupMem(kroContext ContextID, const void* Org, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* KRO_PLUGIN_H */
