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

/* A colour transform (allocated zeroed from its context). Formatters read only its formats; the
   copier of extra channels also its flags. Immutable after creation apart from
   kroChangeBuffersFormat: workers keep their cache in locals. */
struct _kroTransform_struct {
    kroPixelFormat InputFormat;  /* the format unpackers read */
    kroPixelFormat OutputFormat; /* the format packers write */
    kroTransformWorkerFn xform;  /* what the do-transform entry points call: a worker or the scheduler */
    kroFormatter16Fn FromInput;
    kroFormatter16Fn ToOutput;
    kroFormatterFloatFn FromInputFloat;
    kroFormatterFloatFn ToOutputFloat;
    uint16_t CacheIn[KRO_MAX_CHANNELS];  /* the input words of the cached pixel (all zero) */
    uint16_t CacheOut[KRO_MAX_CHANNELS]; /* their result */
    kroPipeline* Lut;                    /* linked and optimised (owned) */
    kroPipeline* GamutCheck;             /* NULL unless gamut checking (owned) */
    kroNamedColorList* InputColorant;    /* the first profile's 'clrt', or NULL (owned) */
    kroNamedColorList* OutputColorant;   /* the last profile's 'clot' (links) or 'clrt', or NULL (owned) */
    kroColorSpaceSignature EntryColorSpace;
    kroColorSpaceSignature ExitColorSpace;
    kroXYZ EntryWhitePoint;
    kroXYZ ExitWhitePoint;
    kroProfileSequenceDescription* Sequence; /* only with kroFlagKeepSequence (owned) */
    uint32_t dwOriginalFlags;                /* the flags in force after creation and optimisation */
    uint32_t RenderingIntent;                /* the intent of the last profile */
    kroContext ContextID;
    void* UserData; /* a transform plug-in's */
    kroPluginFreeDataFn FreeUserData;
    kroTransformFn OldXform;     /* an old-style plug-in's per-line function */
    kroTransformWorkerFn Worker; /* the real worker when the scheduler is installed */
    int32_t MaxWorkers;
    uint32_t WorkerFlags;
};

/* ------------------------------------------------------------------------ */
/* Linking, optimisation and the hooks of black points, gamma and gamut     */
/* ------------------------------------------------------------------------ */

/* Links a chain through the link function of the first profile's intent; may rewrite BPC[]. */
kroPipeline* _kroLinkChain(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[], kroHPROFILE hProfiles[],
                           kroBool BPC[], double AdaptationStates[], uint32_t dwFlags);

/* The matrix and offset of black point compensation in XYZ (Y of white 1): per axis, the scale that
   maps BlackPointIn to BlackPointOut and keeps the D50 white. FALSE when a black point component
   equals the white's or the result is not finite. */
kroBool _kroComputeBlackPointCompensation(const kroXYZ* BlackPointIn, const kroXYZ* BlackPointOut, kroMAT3* m,
                                          kroVEC3* off);

/* The link functions of the black-preserving intents: 10 to 12 keep black ink, 13 to 15 the black plane. */
kroPipeline* _kroBlackPreservingKOnlyIntents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                             kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                             uint32_t dwFlags);
kroPipeline* _kroBlackPreservingKPlaneIntents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                              kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                              uint32_t dwFlags);

/* Simplifies and optimises *PtrLut for the formats and flags; may replace it, set the optimised bit
   of *OutputFormat and add kroFlagNoCache or kroFlagNoWhiteFixup to *dwFlags. */
kroBool _kroOptimizePipeline(kroContext ContextID, kroPipeline** PtrLut, uint32_t Intent, uint32_t* InputFormat,
                             uint32_t* OutputFormat, uint32_t* dwFlags);

/* Removes identities, inverse pairs and joins matrices, until nothing changes. TRUE when anything did. */
kroBool _kroSimplifyPipeline(kroPipeline** PtrLut);

/* Patches the CLUT so that the input space's white maps exactly onto the output space's. */
kroBool _kroWhiteFixup(kroPipeline* Lut, kroColorSpaceSignature EntryColorSpace, kroColorSpaceSignature ExitColorSpace);

/* The gamut-check pipeline of a proofing chain (one output: above 0 means out of gamut), or NULL. */
kroPipeline* _kroBuildGamutCheck(kroContext ContextID, kroHPROFILE hProfiles[], kroBool BPC[],
                                          uint32_t Intents[], double AdaptationStates[], uint32_t nGamutPCSposition,
                                          kroHPROFILE hGamut);

/* ------------------------------------------------------------------------ */
/* Records of the optimised 16-bit evaluators                               */
/* ------------------------------------------------------------------------ */
/* The fused workers of the fast paths read these records directly, so they give the same bits as
   the evaluators. */

/* Curve tables: one table per curve, 256 entries indexed by the high byte of each word, or 65536
   indexed by the whole word. */
typedef struct {
    kroContext ContextID;
    uint32_t nCurves;
    uint32_t nElements;
    uint16_t** Curves;
} _kroCurves16Data;

/* The 8-bit matrix-shaper in 1.14 fixed point. For each output k, with s_j the first shaper of
   input j indexed by the input word rounded to a byte:
   v = (sum_j Mat[k][j] x s_j + (Off[k] << 14) + 0x2000) >> 14 in 64 bits, clamped to 0..16384,
   and the output word is Shaper2[k][v]. */
typedef struct {
    kroContext ContextID;
    int32_t Shaper1R[256];
    int32_t Shaper1G[256];
    int32_t Shaper1B[256];
    int32_t Mat[3][3];
    int32_t Off[3];
    uint16_t Shaper2R[16385];
    uint16_t Shaper2G[16385];
    uint16_t Shaper2B[16385];
} _kroMatShaper8Data;

/* A 16-bit CLUT with its input curves and output curves (a NULL routine copies the word). */
typedef struct {
    kroContext ContextID;
    uint32_t nInputs;
    uint32_t nOutputs;
    kroInterpFn16 EvalCurveIn16[KRO_MAX_INPUT_DIMENSIONS];
    kroInterpParams* ParamsCurveIn16[KRO_MAX_INPUT_DIMENSIONS];
    kroInterpFn16 EvalCLUT;
    const kroInterpParams* CLUTparams;
    kroInterpFn16* EvalCurveOut16;        /* nOutputs entries */
    kroInterpParams** ParamsCurveOut16;   /* nOutputs entries */
} _kroPrelin16Data;

/* The 8-bit prelinearised RGB CLUT: per input byte the node offset and the 16-bit fraction of each
   axis, interpolated tetrahedrally in the CLUT of p. */
typedef struct {
    kroContext ContextID;
    const kroInterpParams* p;
    uint16_t rx[256], ry[256], rz[256];
    uint32_t X0[256], Y0[256], Z0[256];
} _kroPrelin8Data;

/* The evaluators, so that transform creation can recognise them. */
void _kroCopyIdentity16(const uint16_t In[], uint16_t Out[], const void* Lut);
void _kroEvalCurveTables8(const uint16_t In[], uint16_t Out[], const void* Data);
void _kroEvalCurveTables16(const uint16_t In[], uint16_t Out[], const void* Data);
void _kroEvalMatrixShaper8(const uint16_t In[], uint16_t Out[], const void* Data);
void _kroEvalPrelinClut16(const uint16_t In[], uint16_t Out[], const void* Data);
void _kroEvalPrelinClut8(const uint16_t In[], uint16_t Out[], const void* Data);
/* A plain resampled CLUT: Data is the CLUT stage's kroInterpParams, run by its own 16-bit routine. */
void _kroEvalPlainClut16(const uint16_t In[], uint16_t Out[], const void* Data);

/* A fused worker for the transform's formats and optimised pipeline, giving the same bits as the
   generic worker, or NULL when there is none. Asked after the generic worker has been chosen. */
kroTransformWorkerFn _kroChooseFastWorker(const struct _kroTransform_struct* p);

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
