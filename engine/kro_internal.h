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
/* ==== END 1.105 ==== */

/* ==== BEGIN 1.108 internal ==== */
/* ==== END 1.108 ==== */

/* ==== BEGIN 1.110 internal ==== */
/* ==== END 1.110 ==== */

/* ==== BEGIN 2.101 internal ==== */
/* ==== END 2.101 ==== */

/* ==== BEGIN 2.107 internal ==== */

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

/* ==== END 2.107 ==== */

#ifdef __cplusplus
}
#endif

#endif /* KRO_INTERNAL_H */
