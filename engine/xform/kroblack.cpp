// Black-preserving intents: CMYK to CMYK links that keep black-only input black-only (10 to 12) or
// keep the black plane within the ink limit (13 to 15).
//
// Both links resample the colorimetric CMYK to CMYK link of the chain into a 16-bit 4-to-4 CLUT and
// change what happens to black on the way: the K-only link sends (0, 0, 0, K) to (0, 0, 0, K') with
// K' from the K preservation curve (the output K that gives the lightness the input K gives); the
// K-plane link gives every colour the output K of that curve and solves the output profile for the
// C, M and Y that keep the colorimetric colour, then scales C, M and Y down to the ink limit.

#include "kro_holders.h"
#include "kro_xform.h"

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kMaxChain = 255;
constexpr uint32_t kCurvePoints = 4096;
constexpr kroPixelFormat kCmykFloat = 0x460024u; // CMYK, four floats 0..100
// Lab as three floats in the pipelines' unit range (L/100, (a+128)/255, (b+128)/255): colour-space code 0,
// so the formatter leaves the values as the pipeline gives them.
constexpr kroPixelFormat kLabUnitFloat = KRO_COLORSPACE_SH(0) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4) | KRO_FLOAT_SH(1);
constexpr uint32_t kHelperFlags = kroFlagNoCache | kroFlagNoOptimize;

using TransformHolder = kroHolder<void, kroDeleteTransform>; // a kroHTRANSFORM

// 10 and 13 link as perceptual, 11 and 14 as relative colorimetric, 12 and 15 as saturation.
uint32_t BaseICCIntent(uint32_t Intent)
{
    switch (Intent) {
    case kroIntentPerceptualPreservingBlackInk:
    case kroIntentPerceptualPreservingBlackPlane: return kroIntentPerceptual;
    case kroIntentRelativeColorimetricPreservingBlackInk:
    case kroIntentRelativeColorimetricPreservingBlackPlane: return kroIntentRelativeColorimetric;
    case kroIntentSaturationPreservingBlackInk:
    case kroIntentSaturationPreservingBlackPlane: return kroIntentSaturation;
    default: return Intent;
    }
}

bool IsCmykPrinter(kroHPROFILE h)
{
    return kroGetColorSpace(h) == kroColorSpaceCMYK && kroGetDeviceClass(h) == kroProfileClassOutput;
}

// The lightness response of black ink through a chain: for K from 0 to 100 % (C = M = Y = 0), 1 - L/100
// of the chain's result in Lab, as a float curve of nPoints samples. NULL when the transform cannot be made.
kroToneCurve* ComputeKToLstar(kroContext ContextID, uint32_t nPoints, uint32_t nProfiles, const uint32_t Intents[],
                              kroHPROFILE hProfiles[], const kroBool BPC[], const double AdaptationStates[],
                              uint32_t dwFlags)
{
    if (nProfiles < 1 || nProfiles > kMaxChain - 1 || nPoints < 2) return NULL;

    kroProfileHolder lab(kroCreateLab4ProfileTHR(ContextID, NULL));
    if (!lab) return NULL;

    kroHPROFILE profiles[kMaxChain];
    kroBool bpc[kMaxChain];
    kroRenderingIntent intents[kMaxChain];
    double states[kMaxChain];
    for (uint32_t i = 0; i < nProfiles; i++) {
        profiles[i] = hProfiles[i];
        bpc[i] = BPC[i];
        intents[i] = Intents[i];
        states[i] = AdaptationStates[i];
    }
    profiles[nProfiles] = lab.get();
    bpc[nProfiles] = FALSE;
    intents[nProfiles] = kroIntentRelativeColorimetric;
    states[nProfiles] = 1.0;

    TransformHolder xform(kroCreateExtendedTransform(ContextID, nProfiles + 1, profiles, bpc, intents, states, NULL, 0,
                                                     kCmykFloat, KRO_FORMAT_LAB_DBL, dwFlags));
    if (!xform) return NULL;

    std::vector<float> samples(nPoints);
    for (uint32_t i = 0; i < nPoints; i++) {
        const float cmyk[4] = {0, 0, 0, (float)(i * 100.0 / (nPoints - 1))};
        kroLab Lab;
        kroDoTransform(xform.get(), cmyk, &Lab, 1);
        samples[i] = (float)(1.0 - Lab.L / 100.0);
    }
    return kroBuildTabulatedToneCurveFloat(ContextID, nPoints, samples.data());
}

// The K preservation curve of a CMYK to CMYK printer chain: input K to the output K that gives the same
// lightness. NULL when the chain is not CMYK to CMYK printer, a response cannot be found or the curve
// is not monotonic.
kroToneCurve* BuildKToneCurve(kroContext ContextID, uint32_t nPoints, uint32_t nProfiles, const uint32_t Intents[],
                              kroHPROFILE hProfiles[], const kroBool BPC[], const double AdaptationStates[],
                              uint32_t dwFlags)
{
    if (nProfiles < 2) return NULL;
    if (kroGetColorSpace(hProfiles[0]) != kroColorSpaceCMYK || !IsCmykPrinter(hProfiles[nProfiles - 1]))
        return NULL;

    kroToneCurveHolder in(ComputeKToLstar(ContextID, nPoints, nProfiles - 1, Intents, hProfiles, BPC,
                                          AdaptationStates, dwFlags));
    if (!in) return NULL;
    const uint32_t last = nProfiles - 1;
    kroToneCurveHolder out(ComputeKToLstar(ContextID, nPoints, 1, Intents + last, hProfiles + last, BPC + last,
                                           AdaptationStates + last, dwFlags));
    if (!out) return NULL;

    kroToneCurveHolder joined(kroJoinToneCurve(ContextID, in.get(), out.get(), nPoints));
    if (!joined || !kroIsToneCurveMonotonic(joined.get())) return NULL;
    return joined.release();
}

// What both links share: the mapped intents, the preserved chain and the device links set aside after it.
struct Chain {
    uint32_t nProfiles = 0;
    uint32_t nPreserved = 0;
    uint32_t intents[kMaxChain];
};

// Maps the intents and sets trailing CMYK device links aside. FALSE for a count outside 1..255.
bool PrepareChain(uint32_t nProfiles, const uint32_t TheIntents[], kroHPROFILE hProfiles[], Chain* c)
{
    if (nProfiles < 1 || nProfiles > kMaxChain) return false;
    c->nProfiles = nProfiles;
    for (uint32_t i = 0; i < nProfiles; i++)
        c->intents[i] = BaseICCIntent(TheIntents[i]);
    uint32_t n = nProfiles;
    while (n >= 2 && kroGetDeviceClass(hProfiles[n - 1]) == kroProfileClassLink &&
           kroGetColorSpace(hProfiles[n - 1]) == kroColorSpaceCMYK)
        n--;
    c->nPreserved = n;
    return true;
}

// Only a chain from CMYK to a CMYK printer keeps black; any other links as the ICC intents.
bool PreservesBlack(const Chain& c, kroHPROFILE hProfiles[])
{
    return c.nPreserved >= 2 && kroGetColorSpace(hProfiles[0]) == kroColorSpaceCMYK &&
           IsCmykPrinter(hProfiles[c.nPreserved - 1]);
}

// The 4-to-4 pipeline holding the sampled CLUT, followed by the set-aside device links. NULL on failure.
kroPipeline* BuildResult(kroContext ContextID, Chain& c, kroHPROFILE hProfiles[], uint32_t dwFlags,
                         kroGridSampler16 Sampler, void* Cargo)
{
    kroPipelineHolder result(kroPipelineAlloc(ContextID, 4, 4));
    if (!result) return NULL;
    const uint32_t nGrid = _kroReasonableGridpointsByColorspace(kroColorSpaceCMYK, dwFlags);
    kroStage* clut = kroStageAllocCLut16bit(ContextID, nGrid, 4, 4, NULL);
    if (clut == NULL) return NULL;
    if (!kroPipelineInsertStage(result.get(), kroAtBegin, clut)) return NULL;
    if (!kroStageSampleCLut16bit(clut, Sampler, Cargo, 0)) return NULL;

    for (uint32_t i = c.nPreserved; i < c.nProfiles; i++) {
        kroPipelineHolder link(_kroReadDevicelinkLUT(hProfiles[i], c.intents[i]));
        if (!link || !kroPipelineCat(result.get(), link.get())) return NULL;
    }
    return result.release();
}

// ---------------------------------------------------------------------------
// Black ink only

struct KOnlyCargo {
    const kroPipeline* cmyk2cmyk;
    const kroToneCurve* KTone;
};

kroBool BlackInkSampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const KOnlyCargo* bp = (const KOnlyCargo*)Cargo;
    if (In[0] == 0 && In[1] == 0 && In[2] == 0) {
        Out[0] = Out[1] = Out[2] = 0;
        Out[3] = kroEvalToneCurve16(bp->KTone, In[3]);
        return TRUE;
    }
    kroPipelineEval16(In, Out, bp->cmyk2cmyk);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Black plane

struct KPlaneCargo {
    const kroPipeline* cmyk2cmyk;
    kroHTRANSFORM cmyk2pcs;       // last profile, CMYK float to Lab in the unit range
    const kroToneCurve* KTone;
    const kroPipeline* LabK2cmyk; // last profile's device to Lab (unit range), relative colorimetric
    double MaxTAC;                // a fraction: 3.0 for 300 %
};

kroBool BlackPlaneSampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const KPlaneCargo* bp = (const KPlaneCargo*)Cargo;

    float Inf[4];
    for (int i = 0; i < 4; i++) Inf[i] = (float)(In[i] / 65535.0);
    const float k = kroEvalToneCurveFloat(bp->KTone, Inf[3]);

    if (In[0] == 0 && In[1] == 0 && In[2] == 0) {
        Out[0] = Out[1] = Out[2] = 0;
        Out[3] = _kroRoundToWord(k * 65535.0);
        return TRUE;
    }

    float Outf[4];
    kroPipelineEvalFloat(Inf, Outf, bp->cmyk2cmyk);
    for (int i = 0; i < 4; i++) Out[i] = _kroRoundToWord(Outf[i] * 65535.0);

    // The colorimetric result already has the K the curve asks for.
    if (std::fabs(Outf[3] - k) < 3.0 / 65535.0) return TRUE;

    // The colour of the colorimetric CMYK, in the unit range of the pipeline solved below, with
    // the wanted K as the fourth value; then the output profile solved for it from that CMYK on.
    const float ink[4] = {Outf[0] * 100.0f, Outf[1] * 100.0f, Outf[2] * 100.0f, Outf[3] * 100.0f};
    float target[4];
    kroDoTransform(bp->cmyk2pcs, ink, target, 1);
    target[3] = k;

    float solution[4];
    if (!kroPipelineEvalReverseFloat(target, solution, Outf, bp->LabK2cmyk)) return TRUE;
    solution[3] = k;

    // Keep within the ink limit by scaling C, M and Y down; K stays.
    const double sumCMY = (double)solution[0] + solution[1] + solution[2];
    const double total = sumCMY + k;
    double ratio = 1.0;
    if (total > bp->MaxTAC) {
        ratio = sumCMY > 0 ? 1.0 - (total - bp->MaxTAC) / sumCMY : 0.0;
        if (ratio < 0) ratio = 0;
    }
    for (int i = 0; i < 3; i++) Out[i] = _kroRoundToWord(solution[i] * ratio * 65535.0);
    Out[3] = _kroRoundToWord(k * 65535.0);
    return TRUE;
}

} // namespace

extern "C" {

kroPipeline* _kroBlackPreservingKOnlyIntents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                             kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                             uint32_t dwFlags)
{
    Chain c;
    if (!PrepareChain(nProfiles, TheIntents, hProfiles, &c)) return NULL;
    if (!PreservesBlack(c, hProfiles))
        return _kroDefaultICCintents(ContextID, nProfiles, c.intents, hProfiles, BPC, AdaptationStates, dwFlags);

    kroPipelineHolder cmyk2cmyk(
        _kroDefaultICCintents(ContextID, c.nPreserved, c.intents, hProfiles, BPC, AdaptationStates, dwFlags));
    if (!cmyk2cmyk) return NULL;
    kroToneCurveHolder KTone(
        BuildKToneCurve(ContextID, kCurvePoints, c.nPreserved, c.intents, hProfiles, BPC, AdaptationStates, dwFlags));
    if (!KTone) return NULL;

    KOnlyCargo cargo{cmyk2cmyk.get(), KTone.get()};
    return BuildResult(ContextID, c, hProfiles, dwFlags, BlackInkSampler, &cargo);
}

kroPipeline* _kroBlackPreservingKPlaneIntents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                              kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                              uint32_t dwFlags)
{
    Chain c;
    if (!PrepareChain(nProfiles, TheIntents, hProfiles, &c)) return NULL;
    if (!PreservesBlack(c, hProfiles))
        return _kroDefaultICCintents(ContextID, nProfiles, c.intents, hProfiles, BPC, AdaptationStates, dwFlags);

    kroHPROFILE last = hProfiles[c.nPreserved - 1];
    // The colour of a CMYK value is solved for in Lab, in the unit range the pipelines hold it: an XYZ-PCS
    // printer gets its device-to-XYZ pipeline converted to Lab (solving in XYZ would work on values too small
    // in the darks for the solver's steps to be told from a singular one).
    kroPipelineHolder LabK2cmyk(_kroReadInputLUT(last, kroIntentRelativeColorimetric));
    if (!LabK2cmyk) return NULL;
    if (kroGetPCS(last) == kroColorSpaceXYZ) {
        if (!kroPipelineInsertStage(LabK2cmyk.get(), kroAtEnd, _kroStageAllocXYZ2Lab(ContextID))) return NULL;
    } else if (kroGetPCS(last) != kroColorSpaceLab) {
        return NULL;
    }
    const double tac = kroDetectTAC(last);
    if (!(tac > 0)) return NULL;

    kroPipelineHolder cmyk2cmyk(
        _kroDefaultICCintents(ContextID, c.nPreserved, c.intents, hProfiles, BPC, AdaptationStates, dwFlags));
    if (!cmyk2cmyk) return NULL;
    kroToneCurveHolder KTone(
        BuildKToneCurve(ContextID, kCurvePoints, c.nPreserved, c.intents, hProfiles, BPC, AdaptationStates, dwFlags));
    if (!KTone) return NULL;

    // The last profile must convert to Lab in 16 bits as well as to its PCS in float; only the float
    // conversion is used per node (it gives the solver's target in the pipeline's own units).
    TransformHolder proof, cmyk2pcs;
    {
        kroProfileHolder lab(kroCreateLab4ProfileTHR(ContextID, NULL));
        if (!lab) return NULL;
        proof.reset(kroCreateTransformTHR(ContextID, last, kroFormatterForColorspaceOfProfile(last, 2, FALSE),
                                          lab.get(), KRO_FORMAT_LAB_DBL, kroIntentRelativeColorimetric,
                                          kHelperFlags));
        cmyk2pcs.reset(kroCreateTransformTHR(ContextID, last, kroFormatterForColorspaceOfProfile(last, 4, TRUE),
                                             lab.get(), kLabUnitFloat, kroIntentRelativeColorimetric, kHelperFlags));
    }
    if (!proof || !cmyk2pcs) return NULL;

    KPlaneCargo cargo{cmyk2cmyk.get(), cmyk2pcs.get(), KTone.get(), LabK2cmyk.get(), tac / 100.0};
    return BuildResult(ContextID, c, hProfiles, dwFlags, BlackPlaneSampler, &cargo);
}

} // extern "C"
