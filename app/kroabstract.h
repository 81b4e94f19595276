/*
 * Pravelle engine extension: an abstract Lab-to-Lab profile that remaps colours through
 * the CIE CAM16 appearance model.
 *
 * Every colour goes PCS Lab -> XYZ -> CAM16 forward under the source conditions -> three
 * correlate curves (lightness, chroma-like, hue) -> CAM16 reverse under the destination
 * conditions -> Lab. The result is sampled into a 16-bit CLUT behind shaper curves that put
 * more grid nodes near the neutral axis and keep lightness away from the region below
 * L* = 3.14.
 */
#ifndef KROABSTRACT_H
#define KROABSTRACT_H

#include "kro.h"
#include "kro_plugin.h"
#include "krocam16.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the abstract profile ('abst', Lab to Lab, tags desc, cprt, wtpt and A2B0).
 *
 * Flags: KRO_CAM16_Q makes the lightness curve act on Q (range 0..200), else on J (0..100);
 * KRO_CAM16_M makes the chroma curve act on M (0..100), KRO_CAM16_S on s (0..200), neither on
 * C (0..100); the flags also select what CAM16 reverse reads. Each curve maps its correlate
 * divided by the range; a kroBuildGamma(1.0) curve passes the correlate untouched. Chroma
 * above its range continues the curve instead of being clipped. HueCurve may be NULL (hue
 * unchanged). The curves stay the caller's.
 *
 * SigmoidK is the steepness of the a*, b* shaper (type 115 of the sigmoidal-curves plug-in,
 * which must be registered in the context for the shaper to take effect; without it the
 * shaper is the identity). Version is the encoded ICC version word: 0x04000000 or more builds
 * the version 4 form; below, the version 2 form, whose CLUT speaks the version 2 Lab encoding
 * and uses LightnessGrid points on all three axes. CurvePoints (2 .. 65530) is the size of the
 * tabulated shaper curves; the grids take 2 .. 255 points.
 *
 * Returns a new profile, closed with kroCloseProfile, or NULL on any failure (bad arguments,
 * conditions the model refuses, memory). */
kroHPROFILE kroxCreateAbstractProfileFromCIECAM16(kroContext ContextID, const kroCAM16Conditions* SourceVC,
                                                  const kroCAM16Conditions* DestVC, uint32_t Flags,
                                                  const kroToneCurve* LightnessCurve, const kroToneCurve* ChromaCurve,
                                                  const kroToneCurve* HueCurve, double SigmoidK, uint32_t Version,
                                                  int32_t CurvePoints, int32_t LightnessGrid, int32_t ChromaGrid);

#ifdef __cplusplus
}
#endif

#endif
