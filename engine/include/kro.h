/*
 * Vorelix colour engine: the public C interface.
 *
 * Usable from C and C++; needs nothing but the C library. Functions return
 * TRUE or FALSE, a count, or a handle that is NULL on failure, and report the
 * reason through the context's error handler. A function with the suffix THR
 * takes a context first; the plain form works on the global context (NULL).
 * The plug-in records and the engine's allocator are in kro_plugin.h.
 *
 * Contents: the sections below, in order, under banners of these names.
 *   Basic types: kroBool, signature types, KRO_SIG, kroContext, the engine version
 *   Colour values: kroXYZ, kroxyY, kroLab, kroLCh, kroVEC3, kroMAT3
 *   Errors: error codes, the error handler, kroSignalError
 *   Plug-ins: kroPlugin, kroUnregisterPlugins (the plug-in records are in kro_plugin.h)
 *   Contexts: kroCreateContext, kroDupContext, kroDeleteContext, user data, krostrcasecmp, krofilelength
 *   Vectors, matrices and colour conversions: colour-space signatures, XYZ, xyY, Lab, LCh, encoded Lab
 *     and XYZ, delta E, channels of a colour space
 *   White point and chromatic adaptation: D50, white point and colour temperature, adaptation
 *   Interpolation: kroInterpParams and its routines
 *   Tone curves: kroToneCurve: build, free, evaluate, reverse, join, smooth, test, estimate gamma
 *   Stages: kroStage: identity, curves, matrix, CLUT, sampling a grid
 *   Pipelines: kroPipeline: alloc, insert and unlink stages, append, evaluate
 *   Localised texts: kroMLU
 *   Named colour lists, profile sequences and dictionaries: kroNamedColorList,
 *     kroProfileSequenceDescription, kroDict
 *   I/O handlers and ICC numbers: kroIOHandler over memory, a file, a stream or nothing
 *   CGATS/IT8 documents: kroIT8Document: tables, properties, data cells, load and save
 *   Numeric, text and simple tag types: the records of 'meas', 'view', 'data', 'cicp'
 *   Video-card gamma and MHC2: kroMhc2Record and the 'vcgt' block
 *   Under-colour removal, CRD info and screening: the records of 'bfd ', 'crdi', 'scrn'
 *   Profile container: kroHPROFILE, profile classes, open, save, close, directory, header fields
 *   Tag access: tag and tag-type signatures, kroReadTag (with what it returns per type) and kin
 *   .cube reader: kroCreateDeviceLinkFromCubeFile
 *   Pipelines read from a profile by rendering intent: rendering intents, used-as directions,
 *     kroIsMatrixShaper, kroIsCLUT, kroIsIntentSupported, kroGetProfileInfo
 *   Built-in profiles: RGB, gray, linearisation, ink limiting, Lab, XYZ, sRGB, OkLab, BCHSW, NULL
 *   Pixel formats: kroPixelFormat, its field builders and accessors, kroPixelType codes, the
 *     predefined KRO_FORMAT_* words, the format of a profile's colour space or PCS
 *   Transforms: kroHTRANSFORM, transform flags, creation, do-transform, formats, adaptation state,
 *     alarm codes, supported intents, black points, gamma, TAC, Lab desaturation, named colours of a
 *     transform, writing a transform as a profile, the threaded-workers plug-in
 *
 * Two rules hold for every function below:
 *   1. Every Free, Close and Delete function accepts NULL and does nothing (one that returns
 *      kroBool returns FALSE). The one exception is kroDeleteContext, for which NULL names the
 *      global context: it resets it to the built-in defaults.
 *   2. A function that takes over an argument (a stream, an I/O handler) takes it over whether
 *      it succeeds or fails: when it fails it has already closed or freed it; otherwise the
 *      caller keeps what it passed. Such functions say "Takes over" at their declaration.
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
typedef uint32_t kroTagSignature;     /* a tag of a profile's directory: 'A2B0', 'desc' */
typedef uint32_t kroTagTypeSignature; /* the type that opens a tag body: 'curv', 'mluc' */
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

/* Registers a chain of plug-in records. TRUE when every record was taken. */
kroBool kroPluginTHR(kroContext ContextID, void* Plugin);
kroBool kroPlugin(void* Plugin);

/* Resets every plug-in kind of the context to the built-in behaviour. */
void kroUnregisterPluginsTHR(kroContext ContextID);
void kroUnregisterPlugins(void);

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

/* ------------------------------------------------------------------------ */
/* Vectors, matrices and colour conversions                                */
/* ------------------------------------------------------------------------ */

/* An ICC colour-space signature ('RGB ', 'Lab ', 'MCH5', ...). */
typedef uint32_t kroColorSpaceSignature;

/* The colour spaces the engine knows: kroChannelsOfColorSpace answers for each of them.
   'MCHn' and 'nCLR' are n-channel spaces, n from 1 to 15 (A to F for 10 to 15). */
enum {
    kroColorSpaceXYZ = 0x58595A20u,     /* 'XYZ ' */
    kroColorSpaceLab = 0x4C616220u,     /* 'Lab ' */
    kroColorSpaceLuv = 0x4C757620u,     /* 'Luv ' */
    kroColorSpaceYCbCr = 0x59436272u,   /* 'YCbr' */
    kroColorSpaceYxy = 0x59787920u,     /* 'Yxy ' */
    kroColorSpaceRGB = 0x52474220u,     /* 'RGB ' */
    kroColorSpaceGray = 0x47524159u,    /* 'GRAY' */
    kroColorSpaceHSV = 0x48535620u,     /* 'HSV ' */
    kroColorSpaceHLS = 0x484C5320u,     /* 'HLS ' */
    kroColorSpaceCMYK = 0x434D594Bu,    /* 'CMYK' */
    kroColorSpaceCMY = 0x434D5920u,     /* 'CMY ' */
    kroColorSpaceLuvK = 0x4C75764Bu,    /* 'LuvK' */
    kroColorSpaceMCH1 = 0x4D434831u,    /* 'MCH1' */
    kroColorSpaceMCH2 = 0x4D434832u,    /* 'MCH2' */
    kroColorSpaceMCH3 = 0x4D434833u,    /* 'MCH3' */
    kroColorSpaceMCH4 = 0x4D434834u,    /* 'MCH4' */
    kroColorSpaceMCH5 = 0x4D434835u,    /* 'MCH5' */
    kroColorSpaceMCH6 = 0x4D434836u,    /* 'MCH6' */
    kroColorSpaceMCH7 = 0x4D434837u,    /* 'MCH7' */
    kroColorSpaceMCH8 = 0x4D434838u,    /* 'MCH8' */
    kroColorSpaceMCH9 = 0x4D434839u,    /* 'MCH9' */
    kroColorSpaceMCHA = 0x4D434841u,    /* 'MCHA' */
    kroColorSpaceMCHB = 0x4D434842u,    /* 'MCHB' */
    kroColorSpaceMCHC = 0x4D434843u,    /* 'MCHC' */
    kroColorSpaceMCHD = 0x4D434844u,    /* 'MCHD' */
    kroColorSpaceMCHE = 0x4D434845u,    /* 'MCHE' */
    kroColorSpaceMCHF = 0x4D434846u,    /* 'MCHF' */
    kroColorSpace1Color = 0x31434C52u,  /* '1CLR' */
    kroColorSpace2Color = 0x32434C52u,  /* '2CLR' */
    kroColorSpace3Color = 0x33434C52u,  /* '3CLR' */
    kroColorSpace4Color = 0x34434C52u,  /* '4CLR' */
    kroColorSpace5Color = 0x35434C52u,  /* '5CLR' */
    kroColorSpace6Color = 0x36434C52u,  /* '6CLR' */
    kroColorSpace7Color = 0x37434C52u,  /* '7CLR' */
    kroColorSpace8Color = 0x38434C52u,  /* '8CLR' */
    kroColorSpace9Color = 0x39434C52u,  /* '9CLR' */
    kroColorSpace10Color = 0x41434C52u, /* 'ACLR' */
    kroColorSpace11Color = 0x42434C52u, /* 'BCLR' */
    kroColorSpace12Color = 0x43434C52u, /* 'CCLR' */
    kroColorSpace13Color = 0x44434C52u, /* 'DCLR' */
    kroColorSpace14Color = 0x45434C52u, /* 'ECLR' */
    kroColorSpace15Color = 0x46434C52u  /* 'FCLR' */
};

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


/* ------------------------------------------------------------------------ */
/* White point and chromatic adaptation                                    */
/* ------------------------------------------------------------------------ */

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


/* ------------------------------------------------------------------------ */
/* Interpolation                                                           */
/* ------------------------------------------------------------------------ */

#define KRO_MAX_INPUT_DIMENSIONS 15

/* Interpolation flags. */
#define kroInterpFlagFloat 0x0001u     /* the table holds 32-bit floats, else unsigned 16-bit */
#define kroInterpFlagTrilinear 0x0100u /* trilinear instead of tetrahedral for 3 inputs */

struct _kroInterpParams_struct;

typedef void (*kroInterpFn16)(const uint16_t Input[], uint16_t Output[], const struct _kroInterpParams_struct* p);
typedef void (*kroInterpFnFloat)(const float Input[], float Output[], const struct _kroInterpParams_struct* p);

/* An interpolation routine: the 16-bit form or the float form, as the record's flags say. */
typedef union {
    kroInterpFn16 Lerp16;
    kroInterpFnFloat LerpFloat;
} kroInterpRoutine;
typedef kroInterpRoutine kroInterpFunction;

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
    kroInterpRoutine Interpolation;
} kroInterpParams;

/* ------------------------------------------------------------------------ */
/* Tone curves                                                             */
/* ------------------------------------------------------------------------ */

/* A tone curve: a 16-bit table for fast evaluation, optionally float segments for exact evaluation. */
typedef struct _kroToneCurve_struct kroToneCurve;

/* A parametric curve type: positive for a formula, negative for its inverse, 0 for a sampled segment. */
typedef int32_t kroParametricCurveType;

/* Parameters a segment holds; a type uses as many as its collection says. */
#define KRO_MAX_CURVE_PARAMS 10

/* One piece of a segmented curve, covering x0 < x <= x1. */
typedef struct {
    float x0, x1;
    kroParametricCurveType Type;          /* 0: sampled */
    double Params[KRO_MAX_CURVE_PARAMS];
    uint32_t nGridPoints;                 /* samples of a sampled segment */
    float* SampledPoints;                 /* equally spaced from x0 to x1 */
} kroToneCurveSegment;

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
/* Frees three curves and sets the three pointers to NULL; a NULL array is ignored. */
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


/* ------------------------------------------------------------------------ */
/* Stages                                                                  */
/* ------------------------------------------------------------------------ */

/* The kind of a stage, or the role it plays (a signature such as 'cvst'). */
typedef uint32_t kroStageTypeSignature;

enum {
    kroStageTypeIdentity = 0x69646E20u,      /* 'idn ': copies n inputs */
    kroStageTypeCurveSet = 0x63767374u,      /* 'cvst': one tone curve per channel */
    kroStageTypeMatrix = 0x6D617466u,        /* 'matf': matrix with optional offsets */
    kroStageTypeCLut = 0x636C7574u,          /* 'clut': sampled table, 16-bit or float */
    kroStageTypeLab2XYZ = 0x78326C20u,       /* 'x2l ': unit-range Lab to unit-range XYZ */
    kroStageTypeXYZ2Lab = 0x6C327820u,       /* 'l2x ': unit-range XYZ to unit-range Lab */
    kroStageTypeClipNegatives = 0x636C7020u, /* 'clp ': negatives become 0 */
    kroStageTypeNamedColor = 0x6E636C20u,    /* 'ncl ': index into a named colour list */

    kroStageRoleLabV2ToV4 = 0x32203420u,      /* '2 4 ' */
    kroStageRoleLabV4ToV2 = 0x34203220u,      /* '4 2 ' */
    kroStageRoleLabToUnitRange = 0x64326C20u, /* 'd2l ': Lab in PCS units to unit range */
    kroStageRoleXYZToUnitRange = 0x64327820u, /* 'd2x ' */
    kroStageRoleUnitRangeToLab = 0x6C326420u, /* 'l2d ' */
    kroStageRoleUnitRangeToXYZ = 0x78326420u  /* 'x2d ' */
};

/* The most channels a stage may have on either side: stages run through lists of this many floats. */
#define KRO_MAX_STAGE_CHANNELS 128u

/* XYZ travels inside pipelines divided by this (1 + 32767/32768). */
#define KRO_XYZ_ENCODING_MAX 1.999969482421875

/* Sampling flag: visit the nodes without storing the sampler's outputs. */
#define KRO_SAMPLER_INSPECT 0x01000000u

typedef struct _kroStage_struct kroStage;

/* Called once per grid node: the node's inputs, its outputs to fill (NULL when slicing) and the cargo.
   FALSE stops the walk. */
typedef kroBool (*kroGridSampler16)(const uint16_t In[], uint16_t Out[], void* Cargo);
typedef kroBool (*kroGridSamplerFloat)(const float In[], float Out[], void* Cargo);

/* n to n, copies its inputs. */
kroStage* kroStageAllocIdentity(kroContext ContextID, uint32_t nChannels);
/* n to n, one copy of each curve; NULL Curves gives identity curves. */
kroStage* kroStageAllocToneCurves(kroContext ContextID, uint32_t nChannels, kroToneCurve* const Curves[]);
/* Cols inputs to Rows outputs; Matrix is Rows x Cols row-major, Offset has Rows entries or is NULL. Both copied. */
kroStage* kroStageAllocMatrix(kroContext ContextID, uint32_t Rows, uint32_t Cols, const double* Matrix,
                              const double* Offset);
/* CLUTs of up to 15 inputs with a grid size per input (Granular) or one for all; the table, when not NULL,
   holds outputChan values per node with the last input varying fastest. A NULL table leaves zeros. */
kroStage* kroStageAllocCLut16bitGranular(kroContext ContextID, const uint32_t clutPoints[], uint32_t inputChan,
                                         uint32_t outputChan, const uint16_t* Table);
kroStage* kroStageAllocCLut16bit(kroContext ContextID, uint32_t nGridPoints, uint32_t inputChan, uint32_t outputChan,
                                 const uint16_t* Table);
kroStage* kroStageAllocCLutFloatGranular(kroContext ContextID, const uint32_t clutPoints[], uint32_t inputChan,
                                         uint32_t outputChan, const float* Table);
kroStage* kroStageAllocCLutFloat(kroContext ContextID, uint32_t nGridPoints, uint32_t inputChan, uint32_t outputChan,
                                 const float* Table);

/* Calls the sampler on every node of a CLUT stage in table order and stores what it writes
   (unless dwFlags has KRO_SAMPLER_INSPECT). FALSE when the stage is no CLUT of the right precision
   or the sampler stopped. */
kroBool kroStageSampleCLut16bit(kroStage* mpe, kroGridSampler16 Sampler, void* Cargo, uint32_t dwFlags);
kroBool kroStageSampleCLutFloat(kroStage* mpe, kroGridSamplerFloat Sampler, void* Cargo, uint32_t dwFlags);
/* Visits every node of a grid of fewer than 16 inputs without a table (the sampler gets Out = NULL). */
kroBool kroSliceSpace16(uint32_t nInputs, const uint32_t clutPoints[], kroGridSampler16 Sampler, void* Cargo);
kroBool kroSliceSpaceFloat(uint32_t nInputs, const uint32_t clutPoints[], kroGridSamplerFloat Sampler, void* Cargo);

/* Frees the stage and its data. */
void kroStageFree(kroStage* mpe);
/* A copy with its own data; NULL gives NULL. */
kroStage* kroStageDup(const kroStage* mpe);

uint32_t kroStageInputChannels(const kroStage* mpe);
uint32_t kroStageOutputChannels(const kroStage* mpe);
kroStageTypeSignature kroStageType(const kroStage* mpe);
void* kroStageData(const kroStage* mpe);
kroStage* kroStageNext(const kroStage* mpe);
kroContext kroGetStageContextID(const kroStage* mpe);


/* ------------------------------------------------------------------------ */
/* Pipelines                                                               */
/* ------------------------------------------------------------------------ */

/* The most channels a pipeline has on either side. */
#define KRO_MAX_PIPELINE_CHANNELS 15u

typedef struct _kroPipeline_struct kroPipeline;

/* Where a stage is inserted or from where it is unlinked. */
enum {
    kroAtBegin = 0,
    kroAtEnd = 1
};

/* An empty pipeline; NULL when either count is 16 or more. */
kroPipeline* kroPipelineAlloc(kroContext ContextID, uint32_t InputChannels, uint32_t OutputChannels);
/* Frees the stages, the evaluator data (when the pipeline owns it) and the pipeline; NULL is ignored. */
void kroPipelineFree(kroPipeline* lut);
/* A deep copy; NULL gives NULL. */
kroPipeline* kroPipelineDup(const kroPipeline* lut);

/* Puts a stage first (kroAtBegin) or last (kroAtEnd); the pipeline takes it, even when the channel counts
   do not chain (FALSE then). FALSE, taking nothing, for NULL arguments or another position.
   Takes over the stage, except in that last case. */
kroBool kroPipelineInsertStage(kroPipeline* lut, int loc, kroStage* mpe);
/* Detaches the first or last stage into *mpe (NULL frees it); *mpe is NULL when nothing was detached. */
void kroPipelineUnlinkStage(kroPipeline* lut, int loc, kroStage** mpe);
/* Appends copies of the stages of l2 to l1. */
kroBool kroPipelineCat(kroPipeline* l1, const kroPipeline* l2);

/* Evaluates input channels into output channels through the 16-bit or the float evaluator. */
void kroPipelineEval16(const uint16_t In[], uint16_t Out[], const kroPipeline* lut);
void kroPipelineEvalFloat(const float In[], float Out[], const kroPipeline* lut);
/* Finds inputs of a 3- or 4-input, 3-output pipeline whose output is Target (a 4th input is held at
   Target[3]). Hint, when not NULL, is the first guess. FALSE for other shapes or a singular step. */
kroBool kroPipelineEvalReverseFloat(const float Target[], float Result[], const float Hint[], const kroPipeline* lut);

/* TRUE when the pipeline is exactly n stages of the given types in order; then each non-NULL
   kroStage** that follows the types receives its stage. */
kroBool kroPipelineCheckAndRetreiveStages(const kroPipeline* Lut, uint32_t n, ...);

uint32_t kroPipelineStageCount(const kroPipeline* lut);
kroStage* kroPipelineGetPtrToFirstStage(const kroPipeline* lut);
kroStage* kroPipelineGetPtrToLastStage(const kroPipeline* lut);
uint32_t kroPipelineInputChannels(const kroPipeline* lut);
uint32_t kroPipelineOutputChannels(const kroPipeline* lut);
kroContext kroGetPipelineContextID(const kroPipeline* lut);
/* Asks the profile writers for an 8-bit LUT; returns the previous flag. */
kroBool kroPipelineSetSaveAs8bitsFlag(kroPipeline* lut, kroBool On);


/* ------------------------------------------------------------------------ */
/* Localised texts                                                         */
/* ------------------------------------------------------------------------ */

/* A text in several languages: one text per language and country pair, kept as 32-bit wide characters.
   Codes are two-character texts ("en", "US"); NULL or "" stands for no code. */
typedef struct _kroMLU_struct kroMLU;

/* An empty text object with room for n translations (0 means 2), or NULL. */
kroMLU* kroMLUalloc(kroContext ContextID, uint32_t nItems);
/* Frees the object and its texts; NULL is ignored. */
void kroMLUfree(kroMLU* mlu);
/* A deep copy; NULL gives NULL. */
kroMLU* kroMLUdup(const kroMLU* mlu);

/* Setters add the text of one pair. A pair is set once: a pair already present gives FALSE.
   ASCII bytes are taken as Latin-1 characters; UTF-8 is decoded; wide text is taken as it is. */
kroBool kroMLUsetASCII(kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], const char* ASCIIString);
kroBool kroMLUsetUTF8(kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], const char* UTF8String);
kroBool kroMLUsetWide(kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], const wchar_t* WideString);

/* Getters find the pair, else the first text of the language, else the first text. They return the size needed
   (without a buffer) or written, terminator included: characters + 1, UTF-8 bytes + 1, wide bytes + 4; 0 when
   there is no text or the buffer size is 0 (below 4 for wide text). Characters above 0xFF read as '?' in ASCII. */
uint32_t kroMLUgetASCII(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], char* Buffer,
                        uint32_t BufferSize);
uint32_t kroMLUgetUTF8(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], char* Buffer,
                       uint32_t BufferSize);
/* BufferSize counts bytes. */
uint32_t kroMLUgetWide(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3], wchar_t* Buffer,
                       uint32_t BufferSize);

/* The pair the getters would use for this request; FALSE when there is no text. */
kroBool kroMLUgetTranslation(const kroMLU* mlu, const char LanguageCode[3], const char CountryCode[3],
                             char ObtainedLanguage[3], char ObtainedCountry[3]);

/* The number of translations (0 for NULL) and the codes of translation idx. */
uint32_t kroMLUtranslationsCount(const kroMLU* mlu);
kroBool kroMLUtranslationsCodes(const kroMLU* mlu, uint32_t idx, char LanguageCode[3], char CountryCode[3]);

/* ------------------------------------------------------------------------ */
/* Named colour lists, profile sequences and dictionaries                  */
/* ------------------------------------------------------------------------ */

#define KRO_MAX_NAMED_COLOR_NAME 256 /* characters of a colour name, NUL included */
#define KRO_MAX_NAMED_COLOR_AFFIX 33 /* characters of a prefix or suffix, NUL included */

/* A palette of named colours, each with a PCS value and up to 16 device colorants. */
typedef struct _kroNamedColorList_struct kroNamedColorList;

/* An empty list with room for at least n colours; NULL for more than 16 colorants or when memory fails.
   Prefix and suffix (NULL reads as empty) are cut to 32 characters. */
kroNamedColorList* kroAllocNamedColorList(kroContext ContextID, uint32_t n, uint32_t ColorantCount, const char* Prefix,
                                          const char* Suffix);
/* NULL is ignored. */
void kroFreeNamedColorList(kroNamedColorList* v);
/* A copy; NULL gives NULL. */
kroNamedColorList* kroDupNamedColorList(const kroNamedColorList* v);
/* Appends a colour: the name (NULL is empty) is cut to 255 characters, missing PCS or colorants are 0.
   FALSE when the list cannot grow (it holds at most 65536 colours). */
kroBool kroAppendNamedColor(kroNamedColorList* v, const char* Name, const uint16_t PCS[3], const uint16_t Colorant[]);
/* The number of colours; 0 for NULL. */
uint32_t kroNamedColorCount(const kroNamedColorList* v);
/* Copies the parts asked for (NULL outputs are skipped): Name needs 256 characters, Prefix and Suffix 33,
   Colorant the list's colorant count. FALSE for a NULL list or an index out of range. */
kroBool kroNamedColorInfo(const kroNamedColorList* v, uint32_t nColor, char* Name, char* Prefix, char* Suffix,
                          uint16_t* PCS, uint16_t* Colorant);
/* The index of the first colour of that name, ignoring case; -1 when there is none. */
int32_t kroNamedColorIndex(const kroNamedColorList* v, const char* Name);

/* One profile of a sequence: the texts belong to the entry and may be NULL. */
typedef struct {
    kroSignature DeviceMfg;
    kroSignature DeviceModel;
    uint64_t Attributes;
    kroSignature Technology;
    uint8_t ProfileID[16];
    kroMLU* Manufacturer;
    kroMLU* Model;
    kroMLU* Description;
} kroProfileSequenceEntry;

/* The profiles a device link was made from. */
typedef struct {
    uint32_t Count; /* 1 to 255 */
    kroContext ContextID;
    kroProfileSequenceEntry* Entries;
} kroProfileSequenceDescription;

/* n zeroed entries; NULL unless 1 <= n <= 255 or when memory fails. */
kroProfileSequenceDescription* kroAllocProfileSequenceDescription(kroContext ContextID, uint32_t n);
/* Frees every entry with its texts; NULL is ignored. */
void kroFreeProfileSequenceDescription(kroProfileSequenceDescription* pseq);
/* A deep copy; NULL gives NULL. */
kroProfileSequenceDescription* kroDupProfileSequenceDescription(const kroProfileSequenceDescription* pseq);

/* One dictionary entry. Name and Value are NUL-terminated wide texts; Value and the display texts may be NULL. */
typedef struct _kroDictEntry_struct {
    struct _kroDictEntry_struct* Next;
    kroMLU* DisplayName;
    kroMLU* DisplayValue;
    wchar_t* Name;
    wchar_t* Value;
} kroDictEntry;

/* Name and value pairs, newest first. The dictionary owns its entries and each entry owns copies of its parts. */
typedef struct _kroDict_struct kroDict;

/* An empty dictionary, or NULL. */
kroDict* kroDictAlloc(kroContext ContextID);
/* Frees every entry and the dictionary; NULL is ignored. */
void kroDictFree(kroDict* dict);
/* A copy that lists the entries in reverse order; NULL when memory fails. The source must not be NULL. */
kroDict* kroDictDup(const kroDict* old_dict);
/* Puts an entry holding copies of the four parts at the head. FALSE, with the dictionary unchanged, when any
   copy cannot be made. dict and Name must not be NULL. */
kroBool kroDictAddEntry(kroDict* dict, const wchar_t* Name, const wchar_t* Value, const kroMLU* DisplayName,
                        const kroMLU* DisplayValue);
/* The first entry (NULL when empty) and the one after an entry (NULL at the end). */
const kroDictEntry* kroDictGetEntryList(const kroDict* dict);
const kroDictEntry* kroDictNextEntry(const kroDictEntry* e);

/* ------------------------------------------------------------------------ */
/* I/O handlers and ICC numbers                                            */
/* ------------------------------------------------------------------------ */

/* ICC number types as they stand in a file (big-endian). */
typedef int32_t kroS15Fixed16Number;  /* signed 15.16 fixed point */
typedef uint16_t kroU8Fixed8Number;   /* unsigned 8.8 fixed point */
typedef uint32_t kroU16Fixed16Number; /* unsigned 16.16 fixed point */

/* An XYZNumber: three s15Fixed16Number in file byte order. */
typedef struct {
    kroS15Fixed16Number X;
    kroS15Fixed16Number Y;
    kroS15Fixed16Number Z;
} kroEncodedXYZNumber;

/* A dateTimeNumber: six uInt16Number in file byte order. */
typedef struct {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hours;
    uint16_t minutes;
    uint16_t seconds;
} kroDateTimeNumber;

struct _kroIOHandler_struct;

/* Reads count items of size bytes; success means the result equals count. */
typedef uint32_t (*kroIOReadFn)(struct _kroIOHandler_struct* iohandler, void* Buffer, uint32_t size, uint32_t count);
/* Moves to an absolute offset. */
typedef kroBool (*kroIOSeekFn)(struct _kroIOHandler_struct* iohandler, uint32_t offset);
/* Releases the stream state and the handler record itself. */
typedef kroBool (*kroIOCloseFn)(struct _kroIOHandler_struct* iohandler);
/* The current position. */
typedef uint32_t (*kroIOTellFn)(struct _kroIOHandler_struct* iohandler);
/* Writes size bytes at the current position. */
typedef kroBool (*kroIOWriteFn)(struct _kroIOHandler_struct* iohandler, uint32_t size, const void* Buffer);

/* A byte stream under a profile. Owned by whoever opened it; released only through its Close. */
typedef struct _kroIOHandler_struct {
    void* stream;              /* kind-specific state */
    kroContext ContextID;      /* for memory and error reports */
    uint32_t UsedSpace;        /* bytes written so far: the size of what a save wrote */
    uint32_t ReportedSize;     /* readable bytes: block size or file length; 0 when writing */
    const char* PhysicalFile;  /* whole name of the file of a file handler; "" for the other kinds
                                  (a handler built by the caller may leave it NULL) */
    kroIOReadFn Read;
    kroIOSeekFn Seek;
    kroIOCloseFn Close;
    kroIOTellFn Tell;
    kroIOWriteFn Write;
} kroIOHandler;

/* A handler that only counts: reads and writes move the position, nothing is stored. */
kroIOHandler* kroOpenIOhandlerFromNULL(kroContext ContextID);
/* A handler over a block. Mode "r" reads a private copy of the block; mode "w" writes straight
   into the caller's block, dropping what does not fit. */
kroIOHandler* kroOpenIOhandlerFromMem(kroContext ContextID, void* Buffer, uint32_t size, const char* AccessMode);
/* A handler over a file it opens itself. Mode: 'r' or 'w', and 'e' for close-on-exec. */
kroIOHandler* kroOpenIOhandlerFromFile(kroContext ContextID, const char* FileName, const char* AccessMode);
/* A handler over a stream the caller opened; closing the handler closes the stream.
   Takes over the stream. */
kroIOHandler* kroOpenIOhandlerFromStream(kroContext ContextID, FILE* Stream);
/* Closes a handler through its own Close. FALSE when that failed (or for NULL). */
kroBool kroCloseIOhandler(kroIOHandler* io);


/* ------------------------------------------------------------------------ */
/* CGATS/IT8 documents                                                     */
/* ------------------------------------------------------------------------ */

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


/* ------------------------------------------------------------------------ */
/* Numeric, text and simple tag types                                      */
/* ------------------------------------------------------------------------ */

/* The body of a 'meas' tag: the conditions the profile's measurements were made under. */
typedef struct {
    uint32_t Observer;       /* standard observer: 1 CIE 1931, 2 CIE 1964, 0 unknown */
    kroXYZ Backing;          /* XYZ of the measurement backing */
    uint32_t Geometry;       /* 1 0/45 or 45/0, 2 0/d or d/0, 0 unknown */
    double Flare;            /* 0 to 1 */
    uint32_t IlluminantType; /* 1 D50, 2 D65, ... 0 unknown */
} kroMeasurementConditions;

/* The body of a 'view' tag: the viewing environment the profile assumes. */
typedef struct {
    kroXYZ IlluminantXYZ; /* absolute XYZ of the illuminant, cd/m2 */
    kroXYZ SurroundXYZ;   /* absolute XYZ of the surround, cd/m2 */
    uint32_t IlluminantType;
} kroViewingRecord;

/* The body of a 'data' tag: len bytes of data, ASCII (flag 0) or binary (flag 1), held in the same block
   right after the two counts. */
typedef struct {
    uint32_t len;
    uint32_t flag;
    uint8_t data[1];
} kroDataBlock;

/* The body of a 'cicp' tag: the code points of ITU-T H.273. */
typedef struct {
    uint8_t ColourPrimaries;
    uint8_t TransferCharacteristics;
    uint8_t MatrixCoefficients;
    uint8_t VideoFullRangeFlag;
} kroVideoSignal;


/* ------------------------------------------------------------------------ */
/* Video-card gamma and MHC2                                               */
/* ------------------------------------------------------------------------ */

/* Entries each 'MHC2' curve may hold on read. */
#define KRO_MAX_MHC2_ENTRIES 4096u

/* The 'MHC2' display calibration: luminance range, a 3 x 4 matrix and three lookup curves.
   The 'vcgt' object is a block of three kroToneCurve pointers (red, green, blue). */
typedef struct {
    uint32_t CurveEntries;       /* entries of each curve */
    double* RedCurve;            /* CurveEntries values each, owned */
    double* GreenCurve;
    double* BlueCurve;
    double MinLuminance;
    double PeakLuminance;
    double XYZ2XYZmatrix[3][4];  /* identity: 1 on the diagonal of the left 3 x 3, 0 elsewhere */
} kroMhc2Record;


/* ------------------------------------------------------------------------ */
/* Under-colour removal, CRD info and screening                            */
/* ------------------------------------------------------------------------ */

/* 'bfd ': under-colour-removal and black-generation curves (16-bit tables) and a description. */
typedef struct {
    kroToneCurve* Ucr;
    kroToneCurve* Bg;
    kroMLU* Desc; /* one text, language and country 0 */
} kroUcrBgRecord;

/* The most channel records a 'scrn' read fills. */
#define KRO_MAX_SCREENING_CHANNELS 15u

/* One channel of a halftone screen. */
typedef struct {
    double Frequency;
    double ScreenAngle;
    uint32_t SpotShape;
} kroScreeningChannel;

/* 'scrn': the screening flag and up to 15 channel records (16 places). */
typedef struct {
    uint32_t Flag;
    uint32_t nChannels;
    kroScreeningChannel Channels[KRO_MAX_CHANNELS];
} kroScreeningRecord;

/* 'crdi' is a kroMLU: language "PS", countries "nm" (product name) and "#0" to "#3" (one name per intent). */

/* ------------------------------------------------------------------------ */
/* Profile container                                                       */
/* ------------------------------------------------------------------------ */

/* A profile handle: the record behind it is private to the engine. */
typedef void* kroHPROFILE;

/* An ICC device-class signature ('mntr', 'link', ...). */
typedef uint32_t kroProfileClassSignature;

/* The device classes a profile header may hold. */
enum {
    kroProfileClassInput = 0x73636E72u,                   /* 'scnr': input devices: scanners, cameras */
    kroProfileClassDisplay = 0x6D6E7472u,                 /* 'mntr': displays */
    kroProfileClassOutput = 0x70727472u,                  /* 'prtr': output devices: printers */
    kroProfileClassLink = 0x6C696E6Bu,                    /* 'link': device links */
    kroProfileClassAbstract = 0x61627374u,                /* 'abst': abstract: PCS to PCS */
    kroProfileClassColorSpace = 0x73706163u,              /* 'spac': colour-space conversion */
    kroProfileClassNamedColor = 0x6E6D636Cu,              /* 'nmcl': named colour lists */
    kroProfileClassColorEncoding = 0x63656E63u,           /* 'cenc': colour encoding space (ICC.2) */
    kroProfileClassMultiplexIdentification = 0x6D696420u, /* 'mid ': multiplex identification (ICC.2) */
    kroProfileClassMultiplexLink = 0x6D6C6E6Bu,           /* 'mlnk': multiplex link (ICC.2) */
    kroProfileClassMultiplexVisualization = 0x6D766973u   /* 'mvis': multiplex visualisation (ICC.2) */
};

/* Bits of the header flags (kroGetHeaderFlags / kroSetHeaderFlags), as ICC.1 defines them. */
enum {
    kroHeaderFlagEmbedded = 0x1u,      /* embedded in a file */
    kroHeaderFlagNotIndependent = 0x2u /* not to be used apart from the colour data it is embedded with */
};

/* Bits of the header's device attributes (kroGetHeaderAttributes / kroSetHeaderAttributes), as ICC.1
   defines them; a clear bit means the first of each pair. */
enum {
    kroAttributeTransparency = 0x1u, /* reflective or transparency */
    kroAttributeMatte = 0x2u,        /* glossy or matte */
    kroAttributeNegative = 0x4u,     /* positive or negative media polarity */
    kroAttributeBlackAndWhite = 0x8u /* colour or black-and-white media */
};

/* The most tags a profile's directory holds. */
#define KRO_MAX_TABLE_TAG 100

/* An empty version 2.1 display profile: CMM and creator 'vkro', platform 'APPL', created now (UTC), no tags. */
kroHPROFILE kroCreateProfilePlaceholder(kroContext ContextID);

/* Opening reads the header and the tag directory only; tags are decoded when first read.
   The block is copied: the caller keeps its own. */
kroHPROFILE kroOpenProfileFromMemTHR(kroContext ContextID, const void* MemPtr, uint32_t dwSize);
kroHPROFILE kroOpenProfileFromMem(const void* MemPtr, uint32_t dwSize);
/* Mode "r" reads; mode "w" creates the file, reads nothing, and saves the profile to it when closed. */
kroHPROFILE kroOpenProfileFromFileTHR(kroContext ContextID, const char* FileName, const char* sAccess);
kroHPROFILE kroOpenProfileFromFile(const char* FileName, const char* sAccess);
/* The profile closes the stream when it is closed. Takes over the stream. */
kroHPROFILE kroOpenProfileFromStreamTHR(kroContext ContextID, FILE* ICCProfile, const char* sAccess);
kroHPROFILE kroOpenProfileFromStream(FILE* ICCProfile, const char* sAccess);
/* The profile closes the handler when it is closed. Takes over the handler. */
kroHPROFILE kroOpenProfileFromIOhandlerTHR(kroContext ContextID, kroIOHandler* io);
/* With write TRUE nothing is read and the profile is saved to the handler's file when closed.
   Takes over the handler. */
kroHPROFILE kroOpenProfileFromIOhandler2THR(kroContext ContextID, kroIOHandler* io, kroBool write);
/* Frees the profile with its tags and handler (saving first when it was opened for writing).
   FALSE for NULL, or when that save or closing the handler failed. */
kroBool kroCloseProfile(kroHPROFILE hProfile);

/* Writes the profile through a handler; with NULL only measures. The bytes written, 0 on failure.
   The profile itself is unchanged by a save. */
uint32_t kroSaveProfileToIOhandler(kroHPROFILE hProfile, kroIOHandler* io);
/* Writes a temporary file beside the target and renames it over the target only once it is complete,
   so a failure leaves the target's previous content in place. */
kroBool kroSaveProfileToFile(kroHPROFILE hProfile, const char* FileName);
/* Writes to the caller's stream, which is closed afterwards. Takes over the stream. */
kroBool kroSaveProfileToStream(kroHPROFILE hProfile, FILE* Stream);
/* With a NULL block stores the size the profile needs. Otherwise *BytesNeeded is the size of the block:
   FALSE, the block untouched and *BytesNeeded set to the size needed when the profile does not fit. */
kroBool kroSaveProfileToMem(kroHPROFILE hProfile, void* MemPtr, uint32_t* BytesNeeded);

/* The handler the profile reads its tags from; NULL for NULL or a profile built in memory. */
kroIOHandler* kroGetProfileIOhandler(kroHPROFILE hProfile);
/* The profile's context; NULL for NULL. */
kroContext kroGetProfileContextID(kroHPROFILE hProfile);

/* Directory slots in use, deleted ones included; 0xFFFFFFFF for NULL. */
uint32_t kroGetTagCount(kroHPROFILE hProfile);
/* The signature of a slot (0 for a deleted slot or an index out of range). */
kroTagSignature kroGetTagSignature(kroHPROFILE hProfile, uint32_t n);
/* Where a slot's bytes are in the source (either output may be NULL). FALSE for an index out of range. */
kroBool kroGetTagOffsetAndSize(kroHPROFILE hProfile, uint32_t n, uint32_t* TagOffset, uint32_t* TagSize);
/* TRUE when the directory holds the tag (links count as present). */
kroBool kroIsTag(kroHPROFILE hProfile, kroTagSignature sig);

/* Header fields, stored and returned as they are (the rendering intent is a kroRenderingIntent). */
uint32_t kroGetHeaderRenderingIntent(kroHPROFILE hProfile);
void kroSetHeaderRenderingIntent(kroHPROFILE hProfile, uint32_t RenderingIntent);
uint32_t kroGetHeaderFlags(kroHPROFILE hProfile);
void kroSetHeaderFlags(kroHPROFILE hProfile, uint32_t Flags);
uint32_t kroGetHeaderManufacturer(kroHPROFILE hProfile);
void kroSetHeaderManufacturer(kroHPROFILE hProfile, uint32_t manufacturer);
uint32_t kroGetHeaderModel(kroHPROFILE hProfile);
void kroSetHeaderModel(kroHPROFILE hProfile, uint32_t model);
uint32_t kroGetHeaderCreator(kroHPROFILE hProfile);
void kroGetHeaderAttributes(kroHPROFILE hProfile, uint64_t* Flags);
void kroSetHeaderAttributes(kroHPROFILE hProfile, uint64_t Flags);
/* The 16 bytes of the profile ID, as read or set; the engine never computes it. */
void kroGetHeaderProfileID(kroHPROFILE hProfile, uint8_t* ProfileID);
void kroSetHeaderProfileID(kroHPROFILE hProfile, const uint8_t* ProfileID);
kroBool kroGetHeaderCreationDateTime(kroHPROFILE hProfile, struct tm* Dest);
kroColorSpaceSignature kroGetPCS(kroHPROFILE hProfile);
void kroSetPCS(kroHPROFILE hProfile, kroColorSpaceSignature pcs);
kroColorSpaceSignature kroGetColorSpace(kroHPROFILE hProfile);
void kroSetColorSpace(kroHPROFILE hProfile, kroColorSpaceSignature sig);
kroProfileClassSignature kroGetDeviceClass(kroHPROFILE hProfile);
void kroSetDeviceClass(kroHPROFILE hProfile, kroProfileClassSignature sig);
/* The version word: major in bits 24-31, minor in 20-23, revision in 16-19. */
uint32_t kroGetEncodedICCversion(kroHPROFILE hProfile);
void kroSetEncodedICCversion(kroHPROFILE hProfile, uint32_t Version);
/* The version as a number: 4.3 for 0x04300000, 4.21 for 0x04210000. */
double kroGetProfileVersion(kroHPROFILE hProfile);
void kroSetProfileVersion(kroHPROFILE hProfile, double Version);


/* ------------------------------------------------------------------------ */
/* Tag access                                                              */
/* ------------------------------------------------------------------------ */

/* The tags the engine knows: kroWriteTag stores these, kroReadTag reads them when their body holds one of
   the types the tag allows. */
enum {
    kroTagAToB0 = 0x41324230u,                          /* 'A2B0': device to PCS, perceptual */
    kroTagAToB1 = 0x41324231u,                          /* 'A2B1': device to PCS, colorimetric */
    kroTagAToB2 = 0x41324232u,                          /* 'A2B2': device to PCS, saturation */
    kroTagBToA0 = 0x42324130u,                          /* 'B2A0': PCS to device, perceptual */
    kroTagBToA1 = 0x42324131u,                          /* 'B2A1': PCS to device, colorimetric */
    kroTagBToA2 = 0x42324132u,                          /* 'B2A2': PCS to device, saturation */
    kroTagDToB0 = 0x44324230u,                          /* 'D2B0': float device to PCS, perceptual */
    kroTagDToB1 = 0x44324231u,                          /* 'D2B1': float device to PCS, colorimetric */
    kroTagDToB2 = 0x44324232u,                          /* 'D2B2': float device to PCS, saturation */
    kroTagDToB3 = 0x44324233u,                          /* 'D2B3': float device to PCS, absolute */
    kroTagBToD0 = 0x42324430u,                          /* 'B2D0': float PCS to device, perceptual */
    kroTagBToD1 = 0x42324431u,                          /* 'B2D1': float PCS to device, colorimetric */
    kroTagBToD2 = 0x42324432u,                          /* 'B2D2': float PCS to device, saturation */
    kroTagBToD3 = 0x42324433u,                          /* 'B2D3': float PCS to device, absolute */
    kroTagGamut = 0x67616D74u,                          /* 'gamt': out-of-gamut table */
    kroTagPreview0 = 0x70726530u,                       /* 'pre0': preview, perceptual */
    kroTagPreview1 = 0x70726531u,                       /* 'pre1': preview, colorimetric */
    kroTagPreview2 = 0x70726532u,                       /* 'pre2': preview, saturation */
    kroTagRedColorant = 0x7258595Au,                    /* 'rXYZ' */
    kroTagGreenColorant = 0x6758595Au,                  /* 'gXYZ' */
    kroTagBlueColorant = 0x6258595Au,                   /* 'bXYZ' */
    kroTagRedTRC = 0x72545243u,                         /* 'rTRC' */
    kroTagGreenTRC = 0x67545243u,                       /* 'gTRC' */
    kroTagBlueTRC = 0x62545243u,                        /* 'bTRC' */
    kroTagGrayTRC = 0x6B545243u,                        /* 'kTRC' */
    kroTagMediaWhitePoint = 0x77747074u,                /* 'wtpt' */
    kroTagMediaBlackPoint = 0x626B7074u,                /* 'bkpt' */
    kroTagLuminance = 0x6C756D69u,                      /* 'lumi' */
    kroTagChromaticAdaptation = 0x63686164u,            /* 'chad': 3 x 3 matrix */
    kroTagChromaticity = 0x6368726Du,                   /* 'chrm' */
    kroTagArgyllArts = 0x61727473u,                     /* 'arts': absolute-to-media-relative matrix, 3 x 3 */
    kroTagColorantOrder = 0x636C726Fu,                  /* 'clro' */
    kroTagColorantTable = 0x636C7274u,                  /* 'clrt' */
    kroTagColorantTableOut = 0x636C6F74u,               /* 'clot' */
    kroTagProfileDescription = 0x64657363u,             /* 'desc' */
    kroTagProfileDescriptionML = 0x6473636Du,           /* 'dscm': localised descriptions */
    kroTagCopyright = 0x63707274u,                      /* 'cprt' */
    kroTagDeviceMfgDesc = 0x646D6E64u,                  /* 'dmnd' */
    kroTagDeviceModelDesc = 0x646D6464u,                /* 'dmdd' */
    kroTagViewingCondDesc = 0x76756564u,                /* 'vued' */
    kroTagScreeningDesc = 0x73637264u,                  /* 'scrd' */
    kroTagCharTarget = 0x74617267u,                     /* 'targ': characterisation target text */
    kroTagCalibrationDateTime = 0x63616C74u,            /* 'calt' */
    kroTagDateTime = 0x6474696Du,                       /* 'dtim' */
    kroTagTechnology = 0x74656368u,                     /* 'tech' */
    kroTagColorimetricIntentImageState = 0x63696973u,   /* 'ciis' */
    kroTagPerceptualRenderingIntentGamut = 0x72696730u, /* 'rig0' */
    kroTagSaturationRenderingIntentGamut = 0x72696732u, /* 'rig2' */
    kroTagMeasurement = 0x6D656173u,                    /* 'meas' */
    kroTagViewingConditions = 0x76696577u,              /* 'view' */
    kroTagNamedColor2 = 0x6E636C32u,                    /* 'ncl2' */
    kroTagProfileSequenceDesc = 0x70736571u,            /* 'pseq' */
    kroTagProfileSequenceId = 0x70736964u,              /* 'psid' */
    kroTagPs2CRD0 = 0x70736430u,                        /* 'psd0' */
    kroTagPs2CRD1 = 0x70736431u,                        /* 'psd1' */
    kroTagPs2CRD2 = 0x70736432u,                        /* 'psd2' */
    kroTagPs2CRD3 = 0x70736433u,                        /* 'psd3' */
    kroTagPs2CSA = 0x70733273u,                         /* 'ps2s' */
    kroTagPs2RenderingIntent = 0x70733269u,             /* 'ps2i' */
    kroTagUcrBg = 0x62666420u,                          /* 'bfd ': under-colour removal and black generation */
    kroTagCrdInfo = 0x63726469u,                        /* 'crdi' */
    kroTagScreening = 0x7363726Eu,                      /* 'scrn' */
    kroTagMeta = 0x6D657461u,                           /* 'meta': metadata dictionary */
    kroTagCicp = 0x63696370u,                           /* 'cicp': video signal code points */
    kroTagVcgt = 0x76636774u,                           /* 'vcgt': video-card gamma */
    kroTagMHC2 = 0x4D484332u                            /* 'MHC2': display calibration matrix and curves */
};

/* The tag types the engine reads and writes (the first four bytes of a tag body). */
enum {
    kroTagTypeXYZ = 0x58595A20u,                   /* 'XYZ ' */
    kroTagTypeChromaticity = 0x6368726Du,          /* 'chrm' */
    kroTagTypeColorantOrder = 0x636C726Fu,         /* 'clro' */
    kroTagTypeS15Fixed16Array = 0x73663332u,       /* 'sf32' */
    kroTagTypeU16Fixed16Array = 0x75663332u,       /* 'uf32' */
    kroTagTypeUInt8Array = 0x75693038u,            /* 'ui08' */
    kroTagTypeUInt32Array = 0x75693332u,           /* 'ui32' */
    kroTagTypeUInt64Array = 0x75693634u,           /* 'ui64' */
    kroTagTypeSig = 0x73696720u,                   /* 'sig ': signatureType */
    kroTagTypeDateTime = 0x6474696Du,              /* 'dtim' */
    kroTagTypeMeasurement = 0x6D656173u,           /* 'meas' */
    kroTagTypeViewingConditions = 0x76696577u,     /* 'view' */
    kroTagTypeData = 0x64617461u,                  /* 'data' */
    kroTagTypeCicp = 0x63696370u,                  /* 'cicp' */
    kroTagTypeText = 0x74657874u,                  /* 'text' */
    kroTagTypeTextDescription = 0x64657363u,       /* 'desc' */
    kroTagTypeMultiLocalizedUnicode = 0x6D6C7563u, /* 'mluc' */
    kroTagTypeCurve = 0x63757276u,                 /* 'curv' */
    kroTagTypeParametricCurve = 0x70617261u,       /* 'para' */
    kroTagTypeLut8 = 0x6D667431u,                  /* 'mft1' */
    kroTagTypeLut16 = 0x6D667432u,                 /* 'mft2' */
    kroTagTypeLutAtoB = 0x6D414220u,               /* 'mAB ' */
    kroTagTypeLutBtoA = 0x6D424120u,               /* 'mBA ' */
    kroTagTypeMultiProcessElement = 0x6D706574u,   /* 'mpet' */
    kroTagTypeProfileSequenceDesc = 0x70736571u,   /* 'pseq' */
    kroTagTypeProfileSequenceId = 0x70736964u,     /* 'psid' */
    kroTagTypeColorantTable = 0x636C7274u,         /* 'clrt' */
    kroTagTypeNamedColor2 = 0x6E636C32u,           /* 'ncl2' */
    kroTagTypeDict = 0x64696374u,                  /* 'dict' */
    kroTagTypeVcgt = 0x76636774u,                  /* 'vcgt' */
    kroTagTypeMHC2 = 0x4D484332u,                  /* 'MHC2' */
    kroTagTypeUcrBg = 0x62666420u,                 /* 'bfd ' */
    kroTagTypeCrdInfo = 0x63726469u,               /* 'crdi' */
    kroTagTypeScreening = 0x7363726Eu              /* 'scrn' */
};

/* What kroReadTag returns, by the type the tag's body holds (kroWriteTag takes the same object).
   Every object belongs to the profile: the caller reads it, never changes or frees it.

   tag type                   object                                   elements
   'XYZ ' (old 0x17A505B8)    kroXYZ*                                  1
   'chrm'                     kroxyYPrimaries* (each Y is 1)           1
   'clro'                     uint8_t*: colorant numbers in order      16 places, the free ones 0xFF
   'sf32', 'uf32'             double*                                  (tag size - 8) / 4; 'chad' and 'arts'
                                                                       hold 9, a 3 x 3 matrix row by row
   'ui08'                     uint8_t*                                 tag size - 8
   'ui32'                     uint32_t*                                (tag size - 8) / 4
   'ui64'                     uint64_t*                                (tag size - 8) / 8
   'sig '                     kroSignature*                            1
   'dtim'                     struct tm* (UTC)                         1
   'meas'                     kroMeasurementConditions*                1
   'view'                     kroViewingRecord*                        1
   'data'                     kroDataBlock*                            1, holding len bytes
   'cicp'                     kroVideoSignal*                          1
   'text', 'desc', 'mluc'     kroMLU*                                  1
   'curv' (old 0x9478EE00)    kroToneCurve*                            1
   'para'                     kroToneCurve* (one segment, type 1-5)    1
   'mft1', 'mft2'             kroPipeline*: a 'matf' (when not the     1
                              identity), 'cvst', 16-bit 'clut', 'cvst'
   'mAB ', 'mBA '             kroPipeline* of 'cvst', 16-bit 'clut'    1
                              and 'matf' stages
   'mpet'                     kroPipeline* of float-capable stages     1
   'pseq', 'psid'             kroProfileSequenceDescription*           1, holding Count entries
   'clrt', 'ncl2'             kroNamedColorList*                       1
   'dict'                     kroDict*                                 1
   'vcgt'                     kroToneCurve**: a block of three curve   1 block of 3
                              pointers, red, green, blue
   'MHC2'                     kroMhc2Record*                           1
   'bfd '                     kroUcrBgRecord*                          1
   'crdi'                     kroMLU* (language "PS")                  1
   'scrn'                     kroScreeningRecord*                      1

   The tag size is the directory's (kroGetTagOffsetAndSize); its first 8 bytes are the type base. An array
   stored with kroWriteTag holds as many elements as the tag takes: 9 for 'chad' and 'arts'. */

/* The object of a tag (see the table above), decoded on first use. It belongs to the profile and lives
   until the tag is rewritten or deleted or the profile closed. NULL when absent or unreadable. */
void* kroReadTag(kroHPROFILE hProfile, kroTagSignature sig);
/* Stores a copy of the object (the caller keeps its own); NULL deletes the tag. On failure the
   tag keeps what it held. */
kroBool kroWriteTag(kroHPROFILE hProfile, kroTagSignature sig, const void* data);
/* The whole bytes of a tag, type base included: the size (NULL buffer) or the bytes copied; 0 on failure. */
uint32_t kroReadRawTag(kroHPROFILE hProfile, kroTagSignature sig, void* Buffer, uint32_t BufferSize);
/* Stores a copy of a tag's bytes, type base included, to be written as they are. */
kroBool kroWriteRawTag(kroHPROFILE hProfile, kroTagSignature sig, const void* data, uint32_t Size);
/* Makes sig share the data of dest (which need not exist yet). */
kroBool kroLinkTag(kroHPROFILE hProfile, kroTagSignature sig, kroTagSignature dest);
/* The tag a link points at; 0 when the tag is absent or not a link. */
kroTagSignature kroTagLinkedTo(kroHPROFILE hProfile, kroTagSignature sig);


/* ------------------------------------------------------------------------ */
/* .cube reader                                                            */
/* ------------------------------------------------------------------------ */

/* Reads a .cube file (a 1-D shaper, a 3-D table, or both) into a new version 4.4 RGB-to-RGB device link
   held in memory: 'desc' holds the file's TITLE and 'A2B0' maps (R, G, B) as the file defines it. NULL when
   the file cannot be opened (no message) or does not read (a message with the file name and line). */
kroHPROFILE kroCreateDeviceLinkFromCubeFileTHR(kroContext ContextID, const char* cFileName);
kroHPROFILE kroCreateDeviceLinkFromCubeFile(const char* cFileName);

/* ------------------------------------------------------------------------ */
/* Pipelines read from a profile by rendering intent                       */
/* ------------------------------------------------------------------------ */

/* The information texts a profile may carry. */
typedef enum {
    kroInfoDescription = 0,  /* 'dscm' when present, else 'desc' */
    kroInfoManufacturer = 1, /* 'dmnd' */
    kroInfoModel = 2,        /* 'dmdd' */
    kroInfoCopyright = 3     /* 'cprt' */
} kroProfileInfoKind;

/* A rendering intent: the four ICC intents, and for CMYK to CMYK chains the first three of them keeping
   black-only input black-only (10 to 12) or keeping the black plane and limiting the ink total (13 to 15). */
typedef uint32_t kroRenderingIntent;

enum {
    kroIntentPerceptual = 0,
    kroIntentRelativeColorimetric = 1,
    kroIntentSaturation = 2,
    kroIntentAbsoluteColorimetric = 3,
    kroIntentPerceptualPreservingBlackInk = 10,
    kroIntentRelativeColorimetricPreservingBlackInk = 11,
    kroIntentSaturationPreservingBlackInk = 12,
    kroIntentPerceptualPreservingBlackPlane = 13,
    kroIntentRelativeColorimetricPreservingBlackPlane = 14,
    kroIntentSaturationPreservingBlackPlane = 15
};

/* The direction a profile is used in. */
typedef uint32_t kroUsedDirection;

enum {
    kroUsedAsInput = 0,  /* device to PCS */
    kroUsedAsOutput = 1, /* PCS to device */
    kroUsedAsProof = 2   /* the device simulated by a proof */
};

/* TRUE for a gray profile with 'kTRC', or an RGB profile with its three colorants and three TRCs. */
kroBool kroIsMatrixShaper(kroHPROFILE hProfile);
/* TRUE when the profile holds a 16-bit LUT for the intent in the direction (a kroUsedDirection).
   A device link answers for its header intent only. */
kroBool kroIsCLUT(kroHPROFILE hProfile, kroRenderingIntent Intent, kroUsedDirection UsedDirection);
/* TRUE when the profile can be used with the intent in the direction (a LUT or a matrix-shaper). */
kroBool kroIsIntentSupported(kroHPROFILE hProfile, kroRenderingIntent Intent, kroUsedDirection UsedDirection);

/* A text of the profile through the localised-text getters: the bytes written or needed (no buffer);
   0 when the tag is absent or the kind unknown. BufferSize counts bytes. */
uint32_t kroGetProfileInfo(kroHPROFILE hProfile, kroProfileInfoKind Info, const char LanguageCode[3],
                           const char CountryCode[3], wchar_t* Buffer, uint32_t BufferSize);
uint32_t kroGetProfileInfoASCII(kroHPROFILE hProfile, kroProfileInfoKind Info, const char LanguageCode[3],
                                const char CountryCode[3], char* Buffer, uint32_t BufferSize);
uint32_t kroGetProfileInfoUTF8(kroHPROFILE hProfile, kroProfileInfoKind Info, const char LanguageCode[3],
                               const char CountryCode[3], char* Buffer, uint32_t BufferSize);


/* ------------------------------------------------------------------------ */
/* Built-in profiles                                                       */
/* ------------------------------------------------------------------------ */

/* A version 4.4 RGB display profile with XYZ PCS. A white point adds 'wtpt' (D50) and 'chad'; white and
   primaries add the colorants; curves (three, compared by identity) add the TRCs; primaries add 'chrm'.
   Every argument may be NULL. */
kroHPROFILE kroCreateRGBProfileTHR(kroContext ContextID, const kroxyY* WhitePoint, const kroxyYPrimaries* Primaries,
                                   kroToneCurve* const TransferFunction[3]);
kroHPROFILE kroCreateRGBProfile(const kroxyY* WhitePoint, const kroxyYPrimaries* Primaries,
                                kroToneCurve* const TransferFunction[3]);
/* A version 4.4 gray display profile: 'wtpt' is the white given, 'kTRC' the curve; both may be NULL. */
kroHPROFILE kroCreateGrayProfileTHR(kroContext ContextID, const kroxyY* WhitePoint, const kroToneCurve* TransferFunction);
kroHPROFILE kroCreateGrayProfile(const kroxyY* WhitePoint, const kroToneCurve* TransferFunction);
/* A device link of one curve per channel of the colour space. */
kroHPROFILE kroCreateLinearizationDeviceLinkTHR(kroContext ContextID, kroColorSpaceSignature ColorSpace,
                                                kroToneCurve* const TransferFunctions[]);
kroHPROFILE kroCreateLinearizationDeviceLink(kroColorSpaceSignature ColorSpace, kroToneCurve* const TransferFunctions[]);
/* A CMYK device link that scales C, M and Y down where the total ink passes Limit per cent (1 to 400). */
kroHPROFILE kroCreateInkLimitingDeviceLinkTHR(kroContext ContextID, kroColorSpaceSignature ColorSpace, double Limit);
kroHPROFILE kroCreateInkLimitingDeviceLink(kroColorSpaceSignature ColorSpace, double Limit);
/* Identity Lab abstract profiles: version 2.1 with an identity CLUT, version 4.4 with identity curves.
   The white point (D50 when NULL) goes into 'chad' (version 2) or 'wtpt' (version 4). */
kroHPROFILE kroCreateLab2ProfileTHR(kroContext ContextID, const kroxyY* WhitePoint);
kroHPROFILE kroCreateLab2Profile(const kroxyY* WhitePoint);
kroHPROFILE kroCreateLab4ProfileTHR(kroContext ContextID, const kroxyY* WhitePoint);
kroHPROFILE kroCreateLab4Profile(const kroxyY* WhitePoint);
/* An identity XYZ abstract profile. */
kroHPROFILE kroCreateXYZProfileTHR(kroContext ContextID);
kroHPROFILE kroCreateXYZProfile(void);
/* The sRGB display profile (IEC 61966-2-1 primaries, D65 white, one parametric curve for all channels). */
kroHPROFILE kroCreate_sRGBProfileTHR(kroContext ContextID);
kroHPROFILE kroCreate_sRGBProfile(void);
/* A colour-space profile whose device values are OkLab (L, a, b); PCS XYZ D50. */
kroHPROFILE kroCreate_OkLabProfile(kroContext ContextID);
/* A version 2.1 Lab abstract profile of a CLUT of nLUTPoints per input that changes lightness
   (L x Contrast + Bright), chroma (+ Saturation) and hue (+ Hue, degrees) and, when the temperatures
   (K) differ, adapts the white point from the source temperature to the destination one. */
kroHPROFILE kroCreateBCHSWabstractProfileTHR(kroContext ContextID, uint32_t nLUTPoints, double Bright, double Contrast,
                                             double Hue, double Saturation, uint32_t TempSrc, uint32_t TempDest);
kroHPROFILE kroCreateBCHSWabstractProfile(uint32_t nLUTPoints, double Bright, double Contrast, double Hue,
                                          double Saturation, uint32_t TempSrc, uint32_t TempDest);
/* An output profile from Lab to gray that maps every colour to gray 0. */
kroHPROFILE kroCreateNULLProfileTHR(kroContext ContextID);
kroHPROFILE kroCreateNULLProfile(void);


/* ------------------------------------------------------------------------ */
/* Pixel formats                                                           */
/* ------------------------------------------------------------------------ */

/* A 32-bit word describing a pixel buffer (bit 0 least significant):
     bits 0-2   bytes per sample: 1, 2 or 4; 0 stands for 8 (a double)
     bits 3-6   colour channels, 0 to 15
     bits 7-9   extra channels (alpha and the like), 0 to 7
     bit 10     reverse order: colour channels (and the extras with them) stored last to first
     bit 11     byte swap: 16-bit samples stored with their two bytes swapped
     bit 12     planar: one plane per channel instead of interleaved pixels
     bit 13     min-is-white: sample values inverted (0 is full intensity)
     bit 14     swap first: with extras, the extras lead; with none, the first channel is stored last
     bits 16-20 colour space, a kroPixelType code
     bit 21     optimised: an 8-bit output whose values are exact 8-bit steps
     bit 22     float: IEEE samples, 2 bytes half, 4 bytes single, 0 (8) bytes double
     bit 23     premultiplied: colour samples premultiplied by the alpha extra channel
   The extras lead the pixel exactly when reverse order XOR swap first is set. */
typedef uint32_t kroPixelFormat;

/* Colour-space codes of bits 16-20. Codes 1 and 2 name GRAY and RGB too, but an ICC signature maps
   back to 3 and 4, which are the codes transforms accept. 5, 6 and 19 to 29 are ink spaces. */
typedef uint32_t kroPixelType;

enum {
    KRO_PT_ANY = 0,  /* any space: the channel count alone describes the pixel */
    KRO_PT_GRAY = 3,
    KRO_PT_RGB = 4,
    KRO_PT_CMY = 5,
    KRO_PT_CMYK = 6,
    KRO_PT_YCbCr = 7,
    KRO_PT_YUV = 8,  /* 'Luv ' */
    KRO_PT_XYZ = 9,
    KRO_PT_Lab = 10,
    KRO_PT_YUVK = 11, /* 'LuvK' */
    KRO_PT_HSV = 12,
    KRO_PT_HLS = 13,
    KRO_PT_Yxy = 14,
    KRO_PT_MCH1 = 15, /* MCHn (also nCLR) is 14 + n */
    KRO_PT_MCH2 = 16,
    KRO_PT_MCH3 = 17,
    KRO_PT_MCH4 = 18,
    KRO_PT_MCH5 = 19,
    KRO_PT_MCH6 = 20,
    KRO_PT_MCH7 = 21,
    KRO_PT_MCH8 = 22,
    KRO_PT_MCH9 = 23,
    KRO_PT_MCH10 = 24,
    KRO_PT_MCH11 = 25,
    KRO_PT_MCH12 = 26,
    KRO_PT_MCH13 = 27,
    KRO_PT_MCH14 = 28,
    KRO_PT_MCH15 = 29,
    KRO_PT_LabV2 = 30 /* Lab in the ICC version 2 16-bit encoding */
};

/* Builders: each puts one field value in place; a word is the OR of them. */
#define KRO_BYTES_SH(b) ((uint32_t)(b) & 7u)
#define KRO_CHANNELS_SH(c) (((uint32_t)(c) & 15u) << 3)
#define KRO_EXTRA_SH(e) (((uint32_t)(e) & 7u) << 7)
#define KRO_REVERSE_SH(r) (((uint32_t)(r) & 1u) << 10)
#define KRO_BYTESWAP_SH(s) (((uint32_t)(s) & 1u) << 11)
#define KRO_PLANAR_SH(p) (((uint32_t)(p) & 1u) << 12)
#define KRO_MINISWHITE_SH(m) (((uint32_t)(m) & 1u) << 13)
#define KRO_SWAPFIRST_SH(s) (((uint32_t)(s) & 1u) << 14)
#define KRO_COLORSPACE_SH(t) (((uint32_t)(t) & 31u) << 16)
#define KRO_OPTIMIZED_SH(o) (((uint32_t)(o) & 1u) << 21)
#define KRO_FLOAT_SH(f) (((uint32_t)(f) & 1u) << 22)
#define KRO_PREMUL_SH(p) (((uint32_t)(p) & 1u) << 23)

/* Accessors: the value of one field of a word. KRO_BYTES gives the stored field (0 for a double). */
#define KRO_BYTES(w) ((uint32_t)(w) & 7u)
#define KRO_CHANNELS(w) (((uint32_t)(w) >> 3) & 15u)
#define KRO_EXTRA(w) (((uint32_t)(w) >> 7) & 7u)
#define KRO_REVERSE(w) (((uint32_t)(w) >> 10) & 1u)
#define KRO_BYTESWAP(w) (((uint32_t)(w) >> 11) & 1u)
#define KRO_PLANAR(w) (((uint32_t)(w) >> 12) & 1u)
#define KRO_MINISWHITE(w) (((uint32_t)(w) >> 13) & 1u)
#define KRO_SWAPFIRST(w) (((uint32_t)(w) >> 14) & 1u)
#define KRO_COLORSPACE(w) (((uint32_t)(w) >> 16) & 31u)
#define KRO_OPTIMIZED(w) (((uint32_t)(w) >> 21) & 1u)
#define KRO_FLOAT(w) (((uint32_t)(w) >> 22) & 1u)
#define KRO_PREMUL(w) (((uint32_t)(w) >> 23) & 1u)

/* The predefined formats the program passes. */
#define KRO_FORMAT_BGRA_8 0x44499u  /* RGB + 1 extra, bytes B, G, R, A */
#define KRO_FORMAT_RGB_8 0x40019u   /* bytes R, G, B */
#define KRO_FORMAT_RGBA_8 0x40099u  /* bytes R, G, B, A */
#define KRO_FORMAT_BGR_8 0x40419u   /* bytes B, G, R */
#define KRO_FORMAT_GRAY_8 0x30009u  /* one byte */
#define KRO_FORMAT_RGB_16 0x4001Au  /* three native-order 16-bit words */
#define KRO_FORMAT_RGBA_16 0x4009Au /* four native-order 16-bit words */
#define KRO_FORMAT_GRAY_16 0x3000Au /* one native-order 16-bit word */
#define KRO_FORMAT_LAB_16 0xA001Au  /* Lab, three 16-bit words in the ICC version 4 encoding */
#define KRO_FORMAT_LAB_DBL 0x4A0018u /* Lab, three doubles (L 0..100, a and b around 0) */
#define KRO_FORMAT_RGB_DBL 0x440018u /* RGB, three doubles 0..1 */
#define KRO_FORMAT_XYZ_DBL 0x490018u /* XYZ, three doubles (Y 1.0 for the white) */


/* A format word for a profile's colour space (or PCS): the space's code and channel count, the
   float bit when isFloat, bytes field nBytes & 7 (0 for doubles). 0 when the space is unknown. */
kroPixelFormat kroFormatterForColorspaceOfProfile(kroHPROFILE hProfile, uint32_t nBytes, kroBool lIsFloat);
kroPixelFormat kroFormatterForPCSOfProfile(kroHPROFILE hProfile, uint32_t nBytes, kroBool lIsFloat);

/* ------------------------------------------------------------------------ */
/* Transforms                                                               */
/* ------------------------------------------------------------------------ */

/* A colour transform: pixel buffers of one format into buffers of another through a chain of 1 to
   255 profiles. The profiles may be closed once it exists. One transform may run on several threads
   at once; kroChangeBuffersFormat and kroDeleteTransform must not overlap a running call. */
typedef void* kroHTRANSFORM;

/* Transform flags. */
#define kroFlagClutPostLinearization 0x0001u /* resampling keeps a trailing curve set outside the CLUT */
#define kroFlagForceClut 0x0002u             /* optimisation goes straight to resampling into a CLUT */
#define kroFlagNoWhiteFixup 0x0004u          /* no white fix-up after resampling */
#define kroFlag8BitDeviceLink 0x0008u        /* device links are written with 8-bit tables */
#define kroFlagClutPreLinearization 0x0010u  /* resampling keeps a leading curve set; prelinearise 16-bit too */
#define kroFlagGuessDeviceClass 0x0020u      /* device-link writer: class from the entry and exit spaces */
#define kroFlagNoCache 0x0040u               /* no one-pixel cache */
#define kroFlagKeepSequence 0x0080u          /* the transform keeps its chain's profile sequence */
#define kroFlagNoOptimize 0x0100u            /* the pipeline is only simplified */
#define kroFlagNullTransform 0x0200u         /* unpack and pack only */
/* kroFlagHighResPrecalc (0x0400), kroFlagLowResPrecalc (0x0800) and kroFlagGridPoints(n) (bits 16 to 23)
   are defined above, beside the grid sizes they choose. */
#define kroFlagGamutCheck 0x1000u              /* out-of-gamut pixels get the alarm codes */
#define kroFlagBlackPointCompensation 0x2000u  /* black point compensation on every profile of the chain */
#define kroFlagSoftProofing 0x4000u            /* the proofing transform goes through the proofing profile */
#define kroFlagClipNegatives 0x8000u           /* negative values clipped for GRAY, RGB and CMYK exits */
#define kroFlagCanChangeFormatter 0x2000000u /* set by the engine: kroChangeBuffersFormat may be used */
#define kroFlagCopyAlpha 0x4000000u          /* extra channels are copied from input to output */

/* Two profiles (or one, when Output is NULL: its device space to its PCS, or a link's own in to out).
   The plain form uses the input profile's context. */
kroHTRANSFORM kroCreateTransformTHR(kroContext ContextID, kroHPROFILE Input, kroPixelFormat InputFormat,
                                    kroHPROFILE Output, kroPixelFormat OutputFormat, kroRenderingIntent Intent,
                                    uint32_t dwFlags);
kroHTRANSFORM kroCreateTransform(kroHPROFILE Input, kroPixelFormat InputFormat, kroHPROFILE Output,
                                 kroPixelFormat OutputFormat, kroRenderingIntent Intent, uint32_t dwFlags);
/* A chain of 1 to 255 profiles, all with the same intent; black point compensation from dwFlags and
   the context's adaptation state. The plain form uses the first profile's context. */
kroHTRANSFORM kroCreateMultiprofileTransformTHR(kroContext ContextID, kroHPROFILE hProfiles[], uint32_t nProfiles,
                                                kroPixelFormat InputFormat, kroPixelFormat OutputFormat,
                                                kroRenderingIntent Intent, uint32_t dwFlags);
kroHTRANSFORM kroCreateMultiprofileTransform(kroHPROFILE hProfiles[], uint32_t nProfiles, kroPixelFormat InputFormat,
                                             kroPixelFormat OutputFormat, kroRenderingIntent Intent,
                                             uint32_t dwFlags);
/* Input to output as the proofing device would show it (kroFlagSoftProofing), or marking what the
   proofing device cannot reproduce (kroFlagGamutCheck); without either, kroCreateTransform. */
kroHTRANSFORM kroCreateProofingTransformTHR(kroContext ContextID, kroHPROFILE Input, kroPixelFormat InputFormat,
                                            kroHPROFILE Output, kroPixelFormat OutputFormat, kroHPROFILE Proofing,
                                            kroRenderingIntent Intent, kroRenderingIntent ProofingIntent,
                                            uint32_t dwFlags);
kroHTRANSFORM kroCreateProofingTransform(kroHPROFILE Input, kroPixelFormat InputFormat, kroHPROFILE Output,
                                         kroPixelFormat OutputFormat, kroHPROFILE Proofing, kroRenderingIntent Intent,
                                         kroRenderingIntent ProofingIntent, uint32_t dwFlags);
/* The general form: per profile its black point compensation, intent and adaptation state; a gamut
   profile checked at the PCS after profile nGamutPCSposition (1 to nProfiles - 2). */
kroHTRANSFORM kroCreateExtendedTransform(kroContext ContextID, uint32_t nProfiles, kroHPROFILE hProfiles[],
                                         kroBool BPC[], kroRenderingIntent Intents[], double AdaptationStates[],
                                         kroHPROFILE hGamutProfile, uint32_t nGamutPCSposition,
                                         kroPixelFormat InputFormat, kroPixelFormat OutputFormat, uint32_t dwFlags);
void kroDeleteTransform(kroHTRANSFORM hTransform);

/* One line of Size pixels, packed. */
void kroDoTransform(kroHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer, uint32_t Size);
/* One line of Size pixels; Stride is the distance between planes of planar buffers, in bytes. */
void kroDoTransformStride(kroHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer, uint32_t Size,
                          uint32_t Stride);
/* LineCount lines of PixelsPerLine pixels; bytes per line 0 means lines packed one after another. */
void kroDoTransformLineStride(kroHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer,
                              uint32_t PixelsPerLine, uint32_t LineCount, uint32_t BytesPerLineIn,
                              uint32_t BytesPerLineOut, uint32_t BytesPerPlaneIn, uint32_t BytesPerPlaneOut);

/* The field; NULL or 0 for a NULL transform. */
kroContext kroGetTransformContextID(kroHTRANSFORM hTransform);
kroPixelFormat kroGetTransformInputFormat(kroHTRANSFORM hTransform);
kroPixelFormat kroGetTransformOutputFormat(kroHTRANSFORM hTransform);
/* New buffer formats for a transform made with kroFlagCanChangeFormatter in force. */
kroBool kroChangeBuffersFormat(kroHTRANSFORM hTransform, kroPixelFormat InputFormat, kroPixelFormat OutputFormat);

/* The observer adaptation state for absolute colorimetric transforms made later (1.0 full adaptation,
   0.0 none); returns the previous state, and a negative value only reads it. */
double kroSetAdaptationStateTHR(kroContext ContextID, double d);
double kroSetAdaptationState(double d);
/* The 16 output codes of out-of-gamut pixels, read on every call. */
void kroSetAlarmCodesTHR(kroContext ContextID, const uint16_t AlarmCodes[KRO_MAX_CHANNELS]);
void kroSetAlarmCodes(const uint16_t AlarmCodes[KRO_MAX_CHANNELS]);
void kroGetAlarmCodesTHR(kroContext ContextID, uint16_t AlarmCodes[KRO_MAX_CHANNELS]);
void kroGetAlarmCodes(uint16_t AlarmCodes[KRO_MAX_CHANNELS]);

/* The rendering intents: the built-in ten in code order, then the context's plug-in intents newest
   first. The first nMax codes and descriptions go where arrays are given; returns the total. */
uint32_t kroGetSupportedIntentsTHR(kroContext ContextID, uint32_t nMax, uint32_t* Codes, char** Descriptions);
uint32_t kroGetSupportedIntents(uint32_t nMax, uint32_t* Codes, char** Descriptions);

/* The black point of a profile used as a source (kroDetectBlackPoint) or as a destination, in XYZ
   relative to D50 (Y 1.0 for the white). FALSE, with (0, 0, 0), when it cannot be found. */
kroBool kroDetectBlackPoint(kroXYZ* BlackPoint, kroHPROFILE hProfile, kroRenderingIntent Intent, uint32_t dwFlags);
kroBool kroDetectDestinationBlackPoint(kroXYZ* BlackPoint, kroHPROFILE hProfile, kroRenderingIntent Intent,
                                       uint32_t dwFlags);
/* The gamma of an RGB profile estimated from its transfer to XYZ; -1 when it cannot be estimated. */
double kroDetectRGBProfileGamma(kroHPROFILE hProfile, double threshold);
/* The total area coverage of an output profile in percent (300 for three full inks); 0 when it cannot
   be found. */
double kroDetectTAC(kroHPROFILE hProfile);
/* Clips the a and b of a Lab value into the box amin..amax, bmin..bmax keeping its hue where it can. */
kroBool kroDesaturateLab(kroLab* Lab, double amax, double amin, double bmax, double bmin);

/* The named colour list of a transform whose pipeline starts with a named colour stage, else NULL. */
kroNamedColorList* kroGetNamedColorList(kroHTRANSFORM xform);
/* A profile holding the transform's pipeline in one LUT tag, for ICC version Version (2.1 to 4.4):
   a device link, or an abstract or output profile when the flags and spaces say so. */
kroHPROFILE kroTransform2DeviceLink(kroHTRANSFORM hTransform, double Version, uint32_t dwFlags);

/* The threaded-workers plug-in, ready for kroPlugin: transform calls of large buffers are cut into
   slices run on up to MaxWorkers threads (-1: one per online CPU). */
void* kroThreadedExtensions(int32_t MaxWorkers, uint32_t WorkerFlags);

#ifdef __cplusplus
}
#endif

#endif /* KRO_H */
