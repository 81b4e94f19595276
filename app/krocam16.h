/*
 * Pravelle engine extension: the CIE CAM16 colour appearance model.
 *
 * A model is built once for one set of viewing conditions and is read-only
 * afterwards, so Forward and Reverse may run on it from several threads.
 * Nothing here reports through the error handler: Init returns NULL and
 * Forward and Reverse return FALSE when the result would be meaningless.
 */
#ifndef KROCAM16_H
#define KROCAM16_H

#include "kro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Viewing conditions. The white has Yw = 100 and the XYZ given to Forward use its scale. */
typedef struct {
    double Xw, Yw, Zw; /* adopted white */
    double Yb;         /* relative luminance of the background, e.g. 20 */
    double La;         /* adapting luminance, cd/m2 */
    double surround;   /* 0 dark, 1 dim, 2 average; values in between interpolate */
    int32_t discount;  /* non-zero: the illuminant is discounted (D = 1) */
} kroCAM16Conditions;

/* The appearance correlates; h in degrees, 0 <= h < 360. */
typedef struct {
    double J; /* lightness */
    double Q; /* brightness */
    double C; /* chroma */
    double M; /* colourfulness */
    double s; /* saturation */
    double h; /* hue angle */
} kroCAM16Correlates;

/* A model for one set of viewing conditions, owned by the caller until kroCIECAM16Done. */
typedef struct {
    kroContext ContextID;   /* the context the model was made in */
    double XYZw[3];         /* adopted white */
    double RGBw[3];         /* the white in M16 cone space */
    double DRGB[3];         /* per-channel adaptation factors */
    double DRGBinv[3];      /* their reciprocals */
    double RGBwc[3];        /* adapted white */
    double RGBaw[3];        /* compressed adapted white */
    double La, Yb, Yw;
    double F, c, Nc, surround;
    double n, Nbb, Ncb, z;
    double FL, FL4, D, k, Aw; /* FL4 is FL^0.25 */
} kroCAM16Model;

/* Reverse flags: where lightness and colourfulness come from. */
#define KRO_CAM16_Q 0x1u  /* lightness from Q, else from J */
#define KRO_CAM16_M 0x10u /* colourfulness from M, else from C */
#define KRO_CAM16_S 0x20u /* saturation from s; takes precedence over KRO_CAM16_M */

/* Builds a model for the conditions. NULL when the allocation fails or the conditions
 * are not finite, La, Yb or the white's Y is not positive, or the white has a non-positive
 * cone response. The surround is clamped to 0 .. 2. */
kroCAM16Model* kroCIECAM16Init(kroContext ContextID, const kroCAM16Conditions* pVC);

/* Frees a model through its own context. NULL does nothing. */
void kroCIECAM16Done(kroCAM16Model* pMod);

/* XYZ (on the white's scale) to correlates. FALSE when a result is not finite; the
 * output is then not to be used. */
kroBool kroCIECAM16Forward(const kroCAM16Model* pMod, const kroXYZ* pIn, kroCAM16Correlates* pOut);

/* Correlates to XYZ, reading the lightness and colourfulness that Flags select, plus h.
 * Zero lightness gives XYZ (0, 0, 0) and TRUE. FALSE when a result is not finite. */
kroBool kroCIECAM16Reverse(const kroCAM16Model* pMod, uint32_t Flags, const kroCAM16Correlates* pIn,
                           kroXYZ* pOut);

#ifdef __cplusplus
}
#endif

#endif
