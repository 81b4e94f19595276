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

/* A CGATS/IT8 document: one or more tables, each with a sheet type, header properties and comments,
   named data columns and a grid of text cells. Every text handed out lives in the document and stays
   valid until kroIT8Free. */
typedef struct _kroIT8Document_struct kroIT8Document;

/* A new document with one empty table of sheet type "CGATS.17"; NULL on failure. */
kroIT8Document* kroIT8Alloc(kroContext ContextID);
/* Frees the document and every text it handed out. NULL is ignored. */
void kroIT8Free(kroIT8Document* hIT8);

/* Tables in use (1 to 254). */
uint32_t kroIT8TableCount(kroIT8Document* hIT8);
/* Selects table n; n equal to the count appends a new empty table. n, or -1 on failure. */
int32_t kroIT8SetTable(kroIT8Document* hIT8, uint32_t nTable);
/* Sheet type of the current table (at most 1023 characters kept). */
kroBool kroIT8SetSheetType(kroIT8Document* hIT8, const char* Type);
const char* kroIT8GetSheetType(kroIT8Document* hIT8);
/* The printf conversion used for doubles (for example "%.10g", at most 127 characters); NULL restores
   "%.10g". Numbers are printed the same under every C locale. */
void kroIT8DefineDblFormat(kroIT8Document* hIT8, const char* Formatter);

/* Header properties of the current table; keys compare without regard to case. */
kroBool kroIT8SetComment(kroIT8Document* hIT8, const char* cComment);
kroBool kroIT8SetPropertyStr(kroIT8Document* hIT8, const char* cProp, const char* Str);
kroBool kroIT8SetPropertyDbl(kroIT8Document* hIT8, const char* cProp, double Val);
kroBool kroIT8SetPropertyHex(kroIT8Document* hIT8, const char* cProp, uint32_t Val);
kroBool kroIT8SetPropertyUncooked(kroIT8Document* hIT8, const char* Key, const char* Buffer);
kroBool kroIT8SetPropertyMulti(kroIT8Document* hIT8, const char* Key, const char* SubKey, const char* Buffer);
/* Value text of a property, or NULL when absent. */
const char* kroIT8GetProperty(kroIT8Document* hIT8, const char* cProp);
/* Value of a property read as a decimal number (independent of the C locale); 0 when absent. */
double kroIT8GetPropertyDbl(kroIT8Document* hIT8, const char* cProp);
const char* kroIT8GetPropertyMulti(kroIT8Document* hIT8, const char* Key, const char* SubKey);
/* Keywords of the current table's header in order, comments included; the array belongs to the document. */
uint32_t kroIT8EnumProperties(kroIT8Document* hIT8, char*** PropertyNames);
/* Subkeys of a multi-valued property in order; NULL and 0 when the key is absent. */
uint32_t kroIT8EnumPropertyMulti(kroIT8Document* hIT8, const char* cProp, const char*** SubpropertyNames);

/* Data columns of the current table (NUMBER_OF_FIELDS of them). */
kroBool kroIT8SetDataFormat(kroIT8Document* hIT8, int n, const char* Sample);
/* Number of fields; *SampleNames (when asked for) may be NULL when no column was named. */
int kroIT8EnumDataFormat(kroIT8Document* hIT8, char*** SampleNames);
/* Index of the first column of that name (without regard to case), or -1. */
int kroIT8FindDataFormat(kroIT8Document* hIT8, const char* cSample);

/* Data cells of the current table, by set (row) and field (column). */
const char* kroIT8GetDataRowCol(kroIT8Document* hIT8, int row, int col);
double kroIT8GetDataRowColDbl(kroIT8Document* hIT8, int row, int col);
kroBool kroIT8SetDataRowCol(kroIT8Document* hIT8, int row, int col, const char* Val);
kroBool kroIT8SetDataRowColDbl(kroIT8Document* hIT8, int row, int col, double Val);
/* Data cells by patch name (in the sample-id column) and column name. */
const char* kroIT8GetData(kroIT8Document* hIT8, const char* cPatch, const char* cSample);
double kroIT8GetDataDbl(kroIT8Document* hIT8, const char* cPatch, const char* cSample);
kroBool kroIT8SetData(kroIT8Document* hIT8, const char* cPatch, const char* cSample, const char* Val);
kroBool kroIT8SetDataDbl(kroIT8Document* hIT8, const char* cPatch, const char* cSample, double Val);
/* The sample-id cell of a set: copied into buffer (which must hold 1024 bytes) when given, else returned. */
const char* kroIT8GetPatchName(kroIT8Document* hIT8, int nPatch, char* buffer);
/* Row of the patch of that name, or -1. */
int kroIT8GetPatchByName(kroIT8Document* hIT8, const char* cPatch);
/* Makes the named column the sample-id column of the current table. */
kroBool kroIT8SetIndexColumn(kroIT8Document* hIT8, const char* cSample);
/* Selects the table named by a label cell "label n type"; the table index, or -1. */
int kroIT8SetTableByLabel(kroIT8Document* hIT8, const char* cSet, const char* cField, const char* ExpectedType);

/* Parses CGATS text from memory (len bytes, up to the first NUL). Texts from memory may not include
   files. NULL when the text is not CGATS or does not parse. */
kroIT8Document* kroIT8LoadFromMem(kroContext ContextID, const void* Ptr, uint32_t len);
/* Parses a CGATS file. Included files are regular files named relative to the including file. */
kroIT8Document* kroIT8LoadFromFile(kroContext ContextID, const char* cFileName);
/* Writes every table into a temporary file beside the target, renamed over it only when all went well. */
kroBool kroIT8SaveToFile(kroIT8Document* hIT8, const char* cFileName);
/* Writes every table into MemPtr (at most *BytesNeeded bytes, NUL included), or only counts when MemPtr
   is NULL. *BytesNeeded receives the size needed; FALSE when the text did not fit. */
kroBool kroIT8SaveToMem(kroIT8Document* hIT8, void* MemPtr, uint32_t* BytesNeeded);

/* ==== END 2.107 ==== */

#ifdef __cplusplus
}
#endif

#endif /* KRO_H */
