/*
 * Vorelix colour engine: the public C interface.
 *
 * Usable from C and C++; needs nothing but the C library. Functions return
 * TRUE or FALSE, a count, or a handle that is NULL on failure, and report the
 * reason through the context's error handler. A function with the suffix THR
 * takes a context first; the plain form works on the global context (NULL).
 */
#ifndef KRO_H
#define KRO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Basic types                                                              */
/* ------------------------------------------------------------------------ */

typedef int kroBool;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint32_t kroSignature;
typedef double kroFloat64Number;
typedef float kroFloat32Number;

#define KRO_ENGINE_VERSION 2190

#define KRO_MAX_PATH 256
#define KRO_MAX_CHANNELS 16

/* The engine context handle. NULL is the global context. */
typedef struct _kroContext_struct* kroContext;

/* Makes a signature from four characters: KRO_SIG('m','n','t','r'). */
#define KRO_SIG(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* ------------------------------------------------------------------------ */
/* Colour values                                                            */
/* ------------------------------------------------------------------------ */

typedef struct { double X, Y, Z; } kroXYZ;
typedef struct { double x, y, Y; } kroxyY;
typedef struct { double L, a, b; } kroLab;
typedef struct { double L, C, h; } kroLCh; /* h in degrees */

typedef struct { double n[3]; } kroVEC3;      /* x, y, z */
typedef struct { kroVEC3 v[3]; } kroMAT3;     /* row major */

/* ------------------------------------------------------------------------ */
/* Errors                                                                   */
/* ------------------------------------------------------------------------ */

enum {
    kroErrorUndefined = 0,
    kroErrorFile = 1,
    kroErrorRange = 2,
    kroErrorInternal = 3,
    kroErrorNullArgument = 4,
    kroErrorRead = 5,
    kroErrorSeek = 6,
    kroErrorWrite = 7,
    kroErrorUnsupported = 8,
    kroErrorColorSpaceMismatch = 9,
    kroErrorAlreadyDefined = 10,
    kroErrorBadSignature = 11,
    kroErrorCorruptData = 12,
    kroErrorNotSuitable = 13
};

/* Receives every error of a context: the code and a message of at most 1022 characters. */
typedef void (*kroLogErrorHandler)(kroContext ContextID, uint32_t ErrorCode, const char* Text);

/* Installs the handler of a context; NULL installs the handler that does nothing. */
void kroSetLogErrorHandlerTHR(kroContext ContextID, kroLogErrorHandler Fn);
void kroSetLogErrorHandler(kroLogErrorHandler Fn);

/* Formats a message (printf style, cut to 1022 characters) and hands it to the context's handler. */
void kroSignalError(kroContext ContextID, uint32_t ErrorCode, const char* ErrorText, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* ------------------------------------------------------------------------ */
/* Plug-ins                                                                 */
/* ------------------------------------------------------------------------ */

#define kroPluginMagic 0x61637070u /* 'acpp' */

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

/* Registers a chain of plug-in records. TRUE when every record was taken. */
kroBool kroPluginTHR(kroContext ContextID, void* Plugin);
kroBool kroPlugin(void* Plugin);

/* Resets every plug-in kind of the context to the built-in behaviour. */
void kroUnregisterPluginsTHR(kroContext ContextID);
void kroUnregisterPlugins(void);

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
/* Contexts                                                                 */
/* ------------------------------------------------------------------------ */

/* Creates a context with its own copy of the built-in defaults, then registers the plug-in chain. */
kroContext kroCreateContext(void* Plugin, void* UserData);
/* Copies a context with all its plug-ins and settings; NULL user data keeps the source's. */
kroContext kroDupContext(kroContext ContextID, void* NewUserData);
/* Deletes a user context; NULL resets the global context. */
void kroDeleteContext(kroContext ContextID);
void* kroGetContextUserData(kroContext ContextID);

/* The engine version, 2190. */
int kroGetEncodedCMMversion(void);

/* Compares two texts ignoring case: 0 when equal. */
int krostrcasecmp(const char* s1, const char* s2);
/* Length in bytes of an open C stream, or -1. The stream position is kept. */
long int krofilelength(FILE* f);

/* ==== BEGIN 1.103 vectors, matrices, PCS ==== */
/* ==== END 1.103 ==== */

/* ==== BEGIN 1.104 white point ==== */
/* ==== END 1.104 ==== */

/* ==== BEGIN 1.107 interpolation ==== */

#define KRO_MAX_INPUT_DIMENSIONS 15

/* Interpolation flags. */
#define kroInterpFlagFloat 0x0001u     /* the table holds 32-bit floats, else unsigned 16-bit */
#define kroInterpFlagTrilinear 0x0100u /* trilinear instead of tetrahedral for 3 inputs */

struct _kroInterpParams_struct;

typedef void (*kroInterpFn16)(const uint16_t Input[], uint16_t Output[], const struct _kroInterpParams_struct* p);
typedef void (*kroInterpFnFloat)(const float Input[], float Output[], const struct _kroInterpParams_struct* p);

typedef union {
    kroInterpFn16 Lerp16;
    kroInterpFnFloat LerpFloat;
} kroInterpFunction;

/* The layout of a table of up to 15 inputs and the routine chosen for it. */
typedef struct _kroInterpParams_struct {
    kroContext ContextID;
    uint32_t dwFlags;
    uint32_t nInputs;
    uint32_t nOutputs;
    uint32_t nSamples[KRO_MAX_INPUT_DIMENSIONS];
    uint32_t Domain[KRO_MAX_INPUT_DIMENSIONS];   /* last index per input */
    uint32_t opta[KRO_MAX_INPUT_DIMENSIONS];     /* strides in table elements */
    const void* Table;                           /* not owned */
    kroInterpFunction Interpolation;
} kroInterpParams;

/* Interpolation plug-in ('inpH'): a factory asked before the built-in routines. */
typedef kroInterpFunction (*kroInterpFnFactory)(uint32_t nInputChannels, uint32_t nOutputChannels, uint32_t dwFlags);

typedef struct {
    kroPluginHeader base;
    kroInterpFnFactory InterpolatorsFactory;
} kroInterpolationPlugin;
/* ==== END 1.107 ==== */

/* ==== BEGIN 1.105 tone curves ==== */

/* A tone curve: a 16-bit table for fast evaluation, optionally float segments for exact evaluation. */
typedef struct _kroToneCurve_struct kroToneCurve;

/* A parametric curve type: positive for a formula, negative for its inverse, 0 for a sampled segment. */
typedef int32_t kroParametricCurveType;

/* Parameters a segment holds; a type uses as many as its collection says. */
#define KRO_MAX_CURVE_PARAMS 10
/* Types one parametric-curves plug-in may declare. */
#define KRO_MAX_TYPES_IN_CURVES_PLUGIN 20

/* One piece of a segmented curve, covering x0 < x <= x1. */
typedef struct {
    float x0, x1;
    kroParametricCurveType Type;          /* 0: sampled */
    double Params[KRO_MAX_CURVE_PARAMS];
    uint32_t nGridPoints;                 /* samples of a sampled segment */
    float* SampledPoints;                 /* equally spaced from x0 to x1 */
} kroToneCurveSegment;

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

/* A curve of nEntries 16-bit values (at most 65530) and no segments; NULL Values leaves the table zeroed. */
kroToneCurve* kroBuildTabulatedToneCurve16(kroContext ContextID, uint32_t nEntries, const uint16_t Values[]);
/* A curve of copies of the segments, with a 16-bit table sampled from them. */
kroToneCurve* kroBuildSegmentedToneCurve(kroContext ContextID, uint32_t nSegments, const kroToneCurveSegment Segments[]);
/* A one-segment curve of a parametric type over the whole real line. */
kroToneCurve* kroBuildParametricToneCurve(kroContext ContextID, int32_t Type, const double Params[]);
/* The power curve x^Gamma. */
kroToneCurve* kroBuildGamma(kroContext ContextID, double Gamma);
/* A curve through nEntries float values over [0, 1], held constant outside; NULL when nEntries is 0 or values is NULL. */
kroToneCurve* kroBuildTabulatedToneCurveFloat(kroContext ContextID, uint32_t nEntries, const float values[]);

/* Frees a curve and everything it owns; NULL is ignored. */
void kroFreeToneCurve(kroToneCurve* Curve);
/* Frees three curves and sets the three pointers to NULL. */
void kroFreeToneCurveTriple(kroToneCurve* Curve[3]);
/* A deep copy that keeps the formulas of the original; NULL gives NULL. */
kroToneCurve* kroDupToneCurve(const kroToneCurve* Curve);

float kroEvalToneCurveFloat(const kroToneCurve* Curve, float v);
uint16_t kroEvalToneCurve16(const kroToneCurve* Curve, uint16_t v);

/* The type of the only segment of a one-segment curve, else 0. */
int32_t kroGetToneCurveParametricType(const kroToneCurve* t);
kroBool kroIsToneCurveMultisegment(const kroToneCurve* Curve);
/* The n-th segment, or NULL when there is none. Owned by the curve. */
const kroToneCurveSegment* kroGetToneCurveSegment(int32_t n, const kroToneCurve* Curve);
uint32_t kroGetToneCurveEstimatedTableEntries(const kroToneCurve* t);
/* The 16-bit table, owned by the curve. */
const uint16_t* kroGetToneCurveEstimatedTable(const kroToneCurve* t);

/* The inverse of a curve, sampled at nResultSamples points (exact for a single known parametric type).
   The result belongs to the caller. */
kroToneCurve* kroReverseToneCurveEx(uint32_t nResultSamples, const kroToneCurve* InGamma);
/* The same with 4096 samples. */
kroToneCurve* kroReverseToneCurve(const kroToneCurve* InGamma);
/* The float curve Y^-1(X(t)) sampled at nPoints points. The result belongs to the caller. */
kroToneCurve* kroJoinToneCurve(kroContext ContextID, const kroToneCurve* X, const kroToneCurve* Y, uint32_t nPoints);
/* Smooths the 16-bit table in place with a second-difference penalty of weight lambda; a negative lambda
   reports the result checks as warnings instead of failing. */
kroBool kroSmoothToneCurve(kroToneCurve* Tab, double lambda);

/* Every table entry within 15 codes of the identity. */
kroBool kroIsToneCurveLinear(const kroToneCurve* Curve);
/* No step against the curve's direction larger than 2 codes. */
kroBool kroIsToneCurveMonotonic(const kroToneCurve* t);
/* The last table entry is below the first. */
kroBool kroIsToneCurveDescending(const kroToneCurve* t);
/* The mean gamma of the curve over (0.07, 1), or -1 when its deviation exceeds Precision. */
double kroEstimateGamma(const kroToneCurve* t, double Precision);

/* ==== END 1.105 ==== */

/* ==== BEGIN 1.108 stages ==== */
/* ==== END 1.108 ==== */

/* ==== BEGIN 1.109 pipelines ==== */
/* ==== END 1.109 ==== */

/* ==== BEGIN 1.110 localised texts ==== */
/* ==== END 1.110 ==== */

/* ==== BEGIN 1.111 named colours, sequences, dictionaries ==== */
/* ==== END 1.111 ==== */

/* ==== BEGIN 2.101 I/O handlers ==== */
/* ==== END 2.101 ==== */

/* ==== BEGIN 2.107 CGATS ==== */
/* ==== END 2.107 ==== */

#ifdef __cplusplus
}
#endif

#endif /* KRO_H */
