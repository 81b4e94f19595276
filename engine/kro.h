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

/* An ICC colour-space signature ('RGB ', 'Lab ', 'MCH5', ...). */
typedef uint32_t kroColorSpaceSignature;

/* Transform flags that choose the default CLUT size (the transforms define the full set). */
#ifndef kroFlagHighResPrecalc
#define kroFlagHighResPrecalc 0x0400u /* more CLUT grid points when resampling */
#endif
#ifndef kroFlagLowResPrecalc
#define kroFlagLowResPrecalc 0x0800u /* fewer CLUT grid points when resampling */
#endif
#ifndef kroFlagGridPoints
#define kroFlagGridPoints(n) (((uint32_t)(n) & 0xFFu) << 16) /* explicit grid-point count in bits 16-23 */
#endif

/* XYZ <-> xyY. No guard against a zero sum or y = 0. */
void kroXYZ2xyY(kroxyY* Dest, const kroXYZ* Source);
void kroxyY2XYZ(kroXYZ* Dest, const kroxyY* Source);
/* XYZ <-> CIE L*a*b* relative to WhitePoint; NULL means D50. */
void kroXYZ2Lab(const kroXYZ* WhitePoint, kroLab* Lab, const kroXYZ* xyz);
void kroLab2XYZ(const kroXYZ* WhitePoint, kroXYZ* xyz, const kroLab* Lab);
/* Lab <-> LCh; h in degrees 0..360, 0 for a neutral. */
void kroLab2LCh(kroLCh* LCh, const kroLab* Lab);
void kroLCh2Lab(kroLab* Lab, const kroLCh* LCh);

/* ICC 16-bit Lab: version 4 (L x 655.35, (a + 128) x 257) and version 2 (L x 652.8, (a + 128) x 256). */
void kroLabEncoded2Float(kroLab* Lab, const uint16_t wLab[3]);
void kroLabEncoded2FloatV2(kroLab* Lab, const uint16_t wLab[3]);
void kroFloat2LabEncoded(uint16_t wLab[3], const kroLab* Lab);
void kroFloat2LabEncodedV2(uint16_t wLab[3], const kroLab* Lab);
/* ICC 1.15 fixed-point XYZ: 0x8000 is 1.0; a colour with Y <= 0 encodes as zeros. */
void kroFloat2XYZEncoded(uint16_t XYZ[3], const kroXYZ* fXYZ);
void kroXYZEncoded2Float(kroXYZ* fXYZ, const uint16_t XYZ[3]);

/* Colour differences: CIE76, CIE94 (graphic arts), BFD(1:1), CMC(l:c) and CIEDE2000. */
double kroDeltaE(const kroLab* Lab1, const kroLab* Lab2);
double kroCIE94DeltaE(const kroLab* Lab1, const kroLab* Lab2);
double kroBFDdeltaE(const kroLab* Lab1, const kroLab* Lab2);
double kroCMCdeltaE(const kroLab* Lab1, const kroLab* Lab2, double l, double c);
double kroCIE2000DeltaE(const kroLab* Lab1, const kroLab* Lab2, double Kl, double Kc, double Kh);

/* Channels of a colour space: -1 for an unknown signature. */
int32_t kroChannelsOfColorSpace(kroColorSpaceSignature ColorSpace);
/* The same, but 3 for an unknown signature. */
uint32_t kroChannelsOf(kroColorSpaceSignature ColorSpace);

/* ==== END 1.103 ==== */

/* ==== BEGIN 1.104 white point ==== */

/* The chromaticities of a set of red, green and blue primaries. */
typedef struct {
    kroxyY Red;
    kroxyY Green;
    kroxyY Blue;
} kroxyYPrimaries;

/* The PCS white, D50 (0.9642, 1.0, 0.8249). Shared constants: do not modify. */
const kroXYZ* kroD50_XYZ(void);
const kroxyY* kroD50_xyY(void);

/* The CIE daylight white of a temperature from 4000 K to 25000 K (Y = 1); FALSE outside. */
kroBool kroWhitePointFromTemp(kroxyY* WhitePoint, double TempK);
/* The correlated colour temperature of a white (Robertson's method); FALSE when out of the table. */
kroBool kroTempFromWhitePoint(double* TempK, const kroxyY* WhitePoint);
/* Adapts Value from SourceWhitePt to Illuminant (Bradford). */
kroBool kroAdaptToIlluminant(kroXYZ* Result, const kroXYZ* SourceWhitePt, const kroXYZ* Illuminant, const kroXYZ* Value);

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
