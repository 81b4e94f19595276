/*
 * Vorelix colour engine: pixel formats, formatters, transforms, intents and optimisation.
 * Internal to the engine; not part of the public API.
 */
#ifndef KRO_XFORM_H
#define KRO_XFORM_H

#include "kro_profile.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Transform record                                                         */
/* ------------------------------------------------------------------------ */

/* A colour transform. The formatters read only its formats; the copier of extra channels also its
   flags. */
struct _kroTransform_struct {
    kroPixelFormat InputFormat;  /* the format unpackers read */
    kroPixelFormat OutputFormat; /* the format packers write */
    uint32_t dwOriginalFlags;    /* the transform flags in force (kroFlagCopyAlpha and the rest) */
    kroContext ContextID;
};

/* ------------------------------------------------------------------------ */
/* Pixel-format words and formatter lookup                                  */
/* ------------------------------------------------------------------------ */

/* Mask bits that free one field of a format word for a formatter row. */
#define KRO_ANY_CHANNELS 0x78u
#define KRO_ANY_EXTRA 0x380u
#define KRO_ANY_REVERSE 0x400u
#define KRO_ANY_BYTESWAP 0x800u
#define KRO_ANY_PLANAR 0x1000u
#define KRO_ANY_MINISWHITE 0x2000u
#define KRO_ANY_SWAPFIRST 0x4000u
#define KRO_ANY_SPACE 0x1F0000u
#define KRO_ANY_PREMUL 0x800000u

/* A stock formatter row: it serves every word w with (w & ~Mask) == Type. */
typedef struct {
    uint32_t Type;
    uint32_t Mask;
    kroFormatter16Fn Frm;
} _kroFormatters16Row;

typedef struct {
    uint32_t Type;
    uint32_t Mask;
    kroFormatterFloatFn Frm;
} _kroFormattersFloatRow;

/* The stock tables, in the order they are scanned; *count receives the number of rows. */
const _kroFormatters16Row* _kroStockInputFormatters16(uint32_t* count);
const _kroFormattersFloatRow* _kroStockInputFormattersFloat(uint32_t* count);
const _kroFormatters16Row* _kroStockOutputFormatters16(uint32_t* count);
const _kroFormattersFloatRow* _kroStockOutputFormattersFloat(uint32_t* count);

/* The formatter for a word: the context's factories (newest first), then the stock tables (the
   optimised bit cleared for output). Kind is kroFormatterKind16 or kroFormatterKindFloat. A word of
   0 channels, an unknown kind or no match gives a NULL formatter. */
kroFormatter _kroGetFormatter(kroContext ContextID, kroPixelFormat Type, kroFormatterDirection Dir, uint32_t Kind);

/* The float bit; bytes field equal to 1; the bytes field with 0 counting as 8. */
kroBool _kroPixelFormatIsFloat(kroPixelFormat Type);
kroBool _kroPixelFormatIs8Bit(kroPixelFormat Type);
uint32_t _kroBytesPerSample(kroPixelFormat Type);

/* Slot 7: the formatter factories, newest first. */
typedef struct _kroFormattersFactoryList_struct {
    kroFormatterFactory Factory;
    struct _kroFormattersFactoryList_struct* Next;
} _kroFormattersFactoryList;

typedef struct _kroFormattersPluginChunkType_struct {
    _kroFormattersFactoryList* FactoryList;
} _kroFormattersPluginChunkType;

/* ------------------------------------------------------------------------ */
/* Sample conversions shared by the formatters                              */
/* ------------------------------------------------------------------------ */

/* Colour spaces whose float samples run 0 to 100: CMY, CMYK and MCH5 to MCHF. */
static inline kroBool _kroIsInkSpace(kroPixelFormat Type)
{
    const uint32_t space = KRO_COLORSPACE(Type);
    return (space == KRO_PT_CMY || space == KRO_PT_CMYK || (space >= KRO_PT_MCH5 && space <= KRO_PT_MCH15)) ? TRUE
                                                                                                            : FALSE;
}

/* 8 to 16 bits: v x 257, so 0xFF is 0xFFFF. */
static inline uint16_t _kroFrom8to16(uint8_t v)
{
    return (uint16_t)(((uint16_t)v << 8) | v);
}

/* 16 to 8 bits: round(v / 257), exactly, for every word. */
static inline uint8_t _kroFrom16to8(uint16_t v)
{
    return (uint8_t)((((uint32_t)v * 65281u) + 0x800000u) >> 24);
}

/* The two bytes of a word exchanged. */
static inline uint16_t _kroSwapBytes16(uint16_t v)
{
    return (uint16_t)((v << 8) | (v >> 8));
}

/* Rounds to the nearest byte value, saturating at 0 and 255. */
static inline uint8_t _kroRoundToByte(double d)
{
    d += 0.5;
    if (d <= 0) return 0;
    if (d >= 255.0) return 0xFF;
    return (uint8_t)_kroFastFloor(d);
}

/* ------------------------------------------------------------------------ */
/* Half floats and extra channels                                           */
/* ------------------------------------------------------------------------ */

/* The conversion tables of binary16 <-> binary32 (van der Zijp, Fast Half Float Conversions). */
typedef struct {
    uint32_t Mantissa[2048]; /* indexed by Offset[h >> 10] + (h & 0x3FF) */
    uint32_t Exponent[64];   /* indexed by h >> 10 */
    uint16_t Offset[64];
    uint16_t Base[512];      /* indexed by the sign and exponent of a float */
    uint8_t Shift[512];
} _kroHalfTablesType;

extern const _kroHalfTablesType _kroHalfTables;

/* The single-precision value of a half, exactly. */
static inline float _kroHalf2Float(uint16_t h)
{
    const uint32_t bits = _kroHalfTables.Mantissa[_kroHalfTables.Offset[h >> 10] + (h & 0x3FFu)] + _kroHalfTables.Exponent[h >> 10];
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* The half of a single-precision value, truncated toward zero (65520 gives 0x7BFF, 65536 infinity). */
static inline uint16_t _kroFloat2Half(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return (uint16_t)(_kroHalfTables.Base[bits >> 23] + ((bits & 0x7FFFFFu) >> _kroHalfTables.Shift[bits >> 23]));
}

/* With kroFlagCopyAlpha, copies the extra channels of every input pixel into the output pixel,
   converting the sample type; the worker signature (the stride gives bytes per line and plane). */
void _kroCopyExtraChannels(struct _kroTransform_struct* p, const void* in, void* out, uint32_t PixelsPerLine,
                           uint32_t LineCount, const kroStride* Stride);

#ifdef __cplusplus
}
#endif

#endif /* KRO_XFORM_H */
