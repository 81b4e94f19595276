// Gamut check, total area coverage, Lab desaturation and gamma estimate.
//
// The gamut check samples, on a CLUT grid over the proofing chain's input space, how far a colour
// moves when it is sent through the gamut profile and back: colours the device can reproduce come
// back (nearly) where they were, colours it cannot are clipped onto the gamut surface the first time
// and stay there the second. The CLUT's one output is above 0 for a node out of gamut.

#include "kro_holders.h"
#include "kro_xform.h"

#include <cmath>
#include <limits>

namespace {

// Makes sure the temporary transforms and profiles of this file are released on every path.
struct TransformHolder {
    kroHTRANSFORM h = NULL;
    TransformHolder() = default;
    explicit TransformHolder(kroHTRANSFORM t) : h(t) {}
    ~TransformHolder()
    {
        if (h != NULL) kroDeleteTransform(h);
    }
    TransformHolder(const TransformHolder&) = delete;
    TransformHolder& operator=(const TransformHolder&) = delete;
};

struct ProfileCloser {
    kroHPROFILE h;
    explicit ProfileCloser(kroHPROFILE p) : h(p) {}
    ~ProfileCloser()
    {
        if (h != NULL) kroCloseProfile(h);
    }
    ProfileCloser(const ProfileCloser&) = delete;
    ProfileCloser& operator=(const ProfileCloser&) = delete;
};

// ---------------------------------------------------------------------------
// Gamut check

struct GamutChain {
    kroHTRANSFORM hInput;   // proofing chain input (16-bit words) to Lab doubles
    kroHTRANSFORM hForward; // Lab doubles to the gamut profile's device words
    kroHTRANSFORM hReverse; // and back
    double Threshold;       // dE units a colour may move and still count as reproduced
};

kroBool GamutSampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const GamutChain* t = (const GamutChain*)Cargo;
    kroLab LabIn1, LabOut1, LabIn2, LabOut2;
    uint16_t Proof[KRO_MAX_CHANNELS], Proof2[KRO_MAX_CHANNELS];

    kroDoTransform(t->hInput, In, &LabIn1, 1);

    // One round trip clips an out-of-gamut colour onto the gamut surface; a second one then moves it
    // far less. For an in-gamut colour both round trips move it only by the device's own error.
    kroDoTransform(t->hForward, &LabIn1, Proof, 1);
    kroDoTransform(t->hReverse, Proof, &LabOut1, 1);

    LabIn2 = LabOut1;
    kroDoTransform(t->hForward, &LabIn2, Proof2, 1);
    kroDoTransform(t->hReverse, Proof2, &LabOut2, 1);

    const double dE1 = kroDeltaE(&LabIn1, &LabOut1);
    const double dE2 = kroDeltaE(&LabIn2, &LabOut2);
    const double T = t->Threshold;

    double ErrorRatio;
    if (dE1 < T && dE2 < T)
        ErrorRatio = 0; // in gamut
    else if (dE1 < T && dE2 > T)
        ErrorRatio = 0; // the device's own round-trip error, not a clipped colour
    else if (dE1 > T && dE2 < T)
        ErrorRatio = std::floor(dE1 - T + 0.5); // clipped once, stable afterwards: out of gamut
    else {
        const double ratio = (dE2 == 0.0) ? dE1 : dE1 / dE2;
        ErrorRatio = (ratio > T) ? std::floor(ratio - T + 0.5) : 0;
    }

    Out[0] = _kroRoundToWord(ErrorRatio); // a whole number: rounding keeps it, saturating at 0xFFFF
    return TRUE;
}

} // namespace

extern "C" {

kroPipeline* _kroBuildGamutCheck(kroContext ContextID, kroHPROFILE hProfiles[], kroBool BPC[], uint32_t Intents[],
                                 double AdaptationStates[], uint32_t nGamutPCSposition, kroHPROFILE hGamut)
{
    if (nGamutPCSposition <= 0 || nGamutPCSposition > 255) {
        kroSignalError(ContextID, kroErrorRange, "Wrong position of PCS. 1..255 expected, %d found.",
                       (int)nGamutPCSposition);
        return NULL;
    }
    if (hProfiles == NULL || BPC == NULL || Intents == NULL || AdaptationStates == NULL || hGamut == NULL)
        return NULL;

    const int32_t nInputChans = kroChannelsOfColorSpace(kroGetColorSpace(hProfiles[0]));
    const int32_t nGamutChans = kroChannelsOfColorSpace(kroGetColorSpace(hGamut));
    if (nInputChans <= 0 || nInputChans >= KRO_MAX_CHANNELS || nGamutChans <= 0 || nGamutChans >= KRO_MAX_CHANNELS)
        return NULL;

    ProfileCloser hLab(kroCreateLab4ProfileTHR(ContextID, NULL));
    if (hLab.h == NULL) return NULL;

    // A matrix-shaper round trips almost exactly; a LUT profile's tables add their own error.
    GamutChain Chain;
    Chain.Threshold = kroIsMatrixShaper(hGamut) ? 1.0 : 5.0;

    // The profiles up to the PCS position, then Lab (position + 1 <= 256 entries).
    kroHPROFILE ProfileList[256];
    kroBool BPCList[256];
    kroRenderingIntent IntentList[256];
    double AdaptationList[256];
    const uint32_t n = nGamutPCSposition;
    for (uint32_t i = 0; i < n; i++) {
        ProfileList[i] = hProfiles[i];
        BPCList[i] = BPC[i];
        IntentList[i] = Intents[i];
        AdaptationList[i] = AdaptationStates[i];
    }
    ProfileList[n] = hLab.h;
    BPCList[n] = FALSE;
    IntentList[n] = kroIntentRelativeColorimetric;
    AdaptationList[n] = 1.0;

    const uint32_t dwFormat = KRO_CHANNELS_SH((uint32_t)nInputChans) | KRO_BYTES_SH(2);
    const uint32_t dwGamutFormat = KRO_CHANNELS_SH((uint32_t)nGamutChans) | KRO_BYTES_SH(2);

    TransformHolder hInput(kroCreateExtendedTransform(ContextID, n + 1, ProfileList, BPCList, IntentList,
                                                      AdaptationList, NULL, 0, dwFormat, KRO_FORMAT_LAB_DBL,
                                                      kroFlagNoCache));
    TransformHolder hForward(kroCreateTransformTHR(ContextID, hLab.h, KRO_FORMAT_LAB_DBL, hGamut, dwGamutFormat,
                                                   kroIntentRelativeColorimetric, kroFlagNoCache));
    TransformHolder hReverse(kroCreateTransformTHR(ContextID, hGamut, dwGamutFormat, hLab.h, KRO_FORMAT_LAB_DBL,
                                                   kroIntentRelativeColorimetric, kroFlagNoCache));
    if (hInput.h == NULL || hForward.h == NULL || hReverse.h == NULL) return NULL;

    Chain.hInput = hInput.h;
    Chain.hForward = hForward.h;
    Chain.hReverse = hReverse.h;

    kroPipelineHolder Gamut(kroPipelineAlloc(ContextID, (uint32_t)nInputChans, 1));
    if (!Gamut) return NULL;

    const uint32_t nGridpoints = _kroReasonableGridpointsByColorspace(kroGetColorSpace(hGamut), kroFlagHighResPrecalc);
    kroStage* CLUT = kroStageAllocCLut16bit(ContextID, nGridpoints, (uint32_t)nInputChans, 1, NULL);
    if (CLUT == NULL) return NULL;
    if (!kroPipelineInsertStage(Gamut.get(), kroAtBegin, CLUT)) return NULL; // the pipeline owns the stage now
    if (!kroStageSampleCLut16bit(CLUT, GamutSampler, &Chain, 0)) return NULL;

    return Gamut.release();
}

} // extern "C"

// ---------------------------------------------------------------------------
// Total area coverage

namespace {

struct TACCargo {
    kroHTRANSFORM hRoundTrip; // Lab 16-bit to the profile's inks as floats (0 to 100 each)
    uint32_t nOutputChans;
    double MaxTAC;
};

kroBool EstimateTAC(const uint16_t In[], uint16_t*, void* Cargo)
{
    TACCargo* bp = (TACCargo*)Cargo;
    float RoundTrip[KRO_MAX_CHANNELS];

    kroDoTransform(bp->hRoundTrip, In, RoundTrip, 1);

    double Sum = 0;
    for (uint32_t i = 0; i < bp->nOutputChans; i++) Sum += RoundTrip[i];

    if (Sum > bp->MaxTAC) bp->MaxTAC = Sum;
    return TRUE;
}

} // namespace

extern "C" {

double kroDetectTAC(kroHPROFILE hProfile)
{
    if (hProfile == NULL || kroGetDeviceClass(hProfile) != kroProfileClassOutput) return 0;

    const kroPixelFormat dwFormatter = kroFormatterForColorspaceOfProfile(hProfile, 4, TRUE);
    if (dwFormatter == 0) return 0;

    const uint32_t nChans = KRO_CHANNELS(dwFormatter);
    if (nChans == 0 || nChans >= KRO_MAX_CHANNELS) return 0;

    kroContext ContextID = kroGetProfileContextID(hProfile);
    kroHPROFILE hLab = kroCreateLab4ProfileTHR(ContextID, NULL);
    if (hLab == NULL) return 0;

    // The perceptual B2A table is the one an image goes through, and the one the ink limit was built into.
    TransformHolder hRoundTrip(kroCreateTransformTHR(ContextID, hLab, KRO_FORMAT_LAB_16, hProfile, dwFormatter,
                                                     kroIntentPerceptual, kroFlagNoOptimize | kroFlagNoCache));
    kroCloseProfile(hLab);
    if (hRoundTrip.h == NULL) return 0;

    TACCargo bp = {hRoundTrip.h, nChans, 0};

    // L in a few steps, a and b finely: the ink total peaks in the dark, saturated corners.
    const uint32_t GridPoints[3] = {6, 74, 74};
    if (!kroSliceSpace16(3, GridPoints, EstimateTAC, &bp)) bp.MaxTAC = 0;

    return bp.MaxTAC;
}

// ---------------------------------------------------------------------------
// Lab desaturation

kroBool kroDesaturateLab(kroLab* Lab, double amax, double amin, double bmax, double bmin)
{
    if (Lab == NULL) return FALSE;
    // An empty (or NaN) box has nowhere to put the value.
    if (!(amin <= amax) || !(bmin <= bmax)) return FALSE;

    if (Lab->L < 0) {
        Lab->L = Lab->a = Lab->b = 0.0;
        return FALSE;
    }
    if (Lab->L > 100) Lab->L = 100;

    if (Lab->a >= amin && Lab->a <= amax && Lab->b >= bmin && Lab->b <= bmax) return TRUE;

    const bool originInBox = amin <= 0 && amax >= 0 && bmin <= 0 && bmax >= 0;

    if (Lab->a == 0.0) {
        // Pure yellow-blue axis: only b needs to move.
        Lab->b = Lab->b >= 0 ? bmax : bmin;
    }
    else {
        kroLCh LCh;
        kroLab2LCh(&LCh, Lab);
        if (!(LCh.h >= 0.0 && LCh.h <= 360.0)) {
            kroSignalError(NULL, kroErrorRange, "Invalid angle");
            return FALSE;
        }

        if (originInBox) {
            // Slide along the hue line towards the neutral axis until the first side of the box is met:
            // the a side when its distance along the line is the shorter, else the b side. With an
            // asymmetric box the diagonals are not where the sides switch, so the choice is made
            // from the box itself, not from fixed hue sectors.
            const double slope = Lab->b / Lab->a;
            const double aBound = Lab->a > 0 ? amax : amin;
            const double ta = aBound / Lab->a;
            const double bBound = Lab->b > 0 ? bmax : bmin;
            const double tb = Lab->b != 0.0 ? bBound / Lab->b : std::numeric_limits<double>::infinity();

            if (ta <= tb) {
                Lab->a = aBound;
                Lab->b = aBound * slope;
            }
            else {
                Lab->b = bBound;
                Lab->a = bBound / slope;
            }
        }
        // A box away from the neutral axis holds no point of the same hue line for every hue:
        // the nearest point of the box is taken below.
    }

    // Rounding, infinite inputs and boxes off the neutral axis: whatever happened above, the
    // result is inside the box (fmax turns a NaN into the lower bound).
    Lab->a = std::fmin(std::fmax(Lab->a, amin), amax);
    Lab->b = std::fmin(std::fmax(Lab->b, bmin), bmax);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Gamma estimate

double kroDetectRGBProfileGamma(kroHPROFILE hProfile, double threshold)
{
    if (hProfile == NULL || kroGetColorSpace(hProfile) != kroColorSpaceRGB) return -1.0;

    const kroProfileClassSignature cl = kroGetDeviceClass(hProfile);
    if (cl != kroProfileClassInput && cl != kroProfileClassDisplay && cl != kroProfileClassOutput &&
        cl != kroProfileClassColorSpace)
        return -1.0;

    kroContext ContextID = kroGetProfileContextID(hProfile);
    kroHPROFILE hXYZ = kroCreateXYZProfileTHR(ContextID);
    if (hXYZ == NULL) return -1.0;

    TransformHolder xform(kroCreateTransformTHR(ContextID, hProfile, KRO_FORMAT_RGB_16, hXYZ, KRO_FORMAT_XYZ_DBL,
                                                kroIntentRelativeColorimetric, kroFlagNoOptimize));
    kroCloseProfile(hXYZ);
    if (xform.h == NULL) return -1.0;

    uint16_t rgb[256][3];
    kroXYZ XYZ[256];
    for (uint32_t i = 0; i < 256; i++) rgb[i][0] = rgb[i][1] = rgb[i][2] = (uint16_t)(i * 257);

    kroDoTransform(xform.h, rgb, XYZ, 256);

    float Y[256];
    for (uint32_t i = 0; i < 256; i++) Y[i] = (float)XYZ[i].Y;

    kroToneCurveHolder Y_curve(kroBuildTabulatedToneCurveFloat(ContextID, 256, Y));
    if (!Y_curve) return -1.0;

    const double gamma = kroEstimateGamma(Y_curve.get(), threshold);
    return gamma > 0 ? gamma : -1.0;
}

} // extern "C"
