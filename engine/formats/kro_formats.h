/*
 * Vorelix colour engine: CGATS/IT8 documents, their number text and the .cube reader.
 * Internal to the engine; not part of the public API.
 *
 * krocgats.cpp   the CGATS document model, its tokenizer (shared with the .cube reader), parser and writer
 * kronumtext.cpp locale-free number text: the decimal parser and the double printer
 * krocube.cpp    the .cube reader
 */
#ifndef KRO_FORMATS_H
#define KRO_FORMATS_H

#include "kro_core.h"

#ifdef __cplusplus
extern "C" {
#endif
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
/* Header entries (properties, pairs and comments): every new one is looked up along its list first, so a
   text of very many distinct keys would take time in the square of their number. Far above any real file. */
#define KRO_IT8_MAXTABLEPROPERTIES 4096u /* in one table's header */
#define KRO_IT8_MAXPROPERTIES 16384u     /* in all tables' headers and the known keywords together */
#define KRO_IT8_DEFAULT_DBL_FORMAT "%.10g" /* how a new document prints doubles */

/* ASCII character classes, whatever the C locale says. */
static inline int _kroIT8IsDigit(int c) { return c >= '0' && c <= '9'; }
static inline int _kroIT8ToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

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
    uint32_t nHeader;  /* entries of HeaderList */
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
    uint32_t nProperties;           /* entries added to any header list or to the known keywords */
    char DoubleFormatter[128];
    kroContext ContextID;
};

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
/* n numbers (integers or reals) each followed by reading the next symbol, then a line end. */
kroBool _kroIT8ReadNumbers(kroIT8Document* it8, int n, double values[]);

/* 0 when the bytes are not CGATS text, else the number of words of the first line (1 or 2). */
int _kroIT8SniffText(const uint8_t* Buffer, uint32_t n);

/* Locale-independent number texts: the decimal parser (sign, digits, fraction, exponent; stops at the
   first character that does not fit; NULL gives 0) and the printer of one printf double conversion. */
double _kroIT8ParseFloat(const char* Buffer);
void _kroIT8FormatDouble(char* Buffer, uint32_t BufferSize, const char* Format, double Value);

#ifdef __cplusplus
}

#include <new>
#include <type_traits>

/* Collects the digits of a decimal number and turns them into the nearest double. Holds at most
   kMaxDigits significant digits; digits beyond only move the decimal exponent. Used by the number
   text parser and by the tokenizer, which reads numbers character by character. */
class _kroIT8DecimalBuilder {
public:
    void Digit(int d, bool fraction)
    {
        if (count_ == 0 && d == 0) { /* leading zeros carry no value */
            if (fraction) --exp_;
            return;
        }
        if (count_ < kMaxDigits) {
            digits_[count_++] = static_cast<char>('0' + d);
            if (fraction) --exp_;
        } else if (!fraction) {
            ++exp_;
        }
    }
    void Exponent(int64_t e) { userExp_ = e; }
    double Value(bool negative) const;

private:
    static constexpr size_t kMaxDigits = 400;
    char digits_[kMaxDigits];
    size_t count_ = 0;
    int64_t exp_ = 0;     /* from the position of the decimal point */
    int64_t userExp_ = 0; /* the written exponent */
};

/* Accumulates exponent digits while the exponent stays below 2147483647. */
inline void _kroIT8AddExponentDigit(int64_t& e, int d)
{
    if (e < 2147483647 / 10) e = e * 10 + d;
    else e = 2147483647;
}

/* Runs the body of a C entry point so that nothing thrown inside it crosses the C API: an exception
   becomes the entry point's failure value, with the context's error signalled. A backstop only: the
   formats allocate through their context and call nothing that throws. */
template <typename F>
std::invoke_result_t<F&> _kroIT8Guard(kroContext ContextID, std::type_identity_t<std::invoke_result_t<F&>> failure,
                                      F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        kroSignalError(ContextID, kroErrorUndefined, "Out of memory");
    } catch (...) {
        kroSignalError(ContextID, kroErrorInternal, "Unexpected failure");
    }
    return failure;
}

template <typename F>
void _kroIT8GuardVoid(kroContext ContextID, F&& body) noexcept
{
    _kroIT8Guard(ContextID, 0, [&] {
        body();
        return 0;
    });
}
#endif

#endif /* KRO_FORMATS_H */
