// Black-preserving intents: CMYK to CMYK links that keep black-only input black-only (10 to 12) or
// keep the black plane within the ink limit (13 to 15).

#include "kro_xform.h"

// For now the black-preserving intents link as the ICC intent they are based on (10 and 13 as
// perceptual, 11 and 14 as relative colorimetric, 12 and 15 as saturation): black gets no treatment of
// its own.
static uint32_t BaseICCIntent(uint32_t Intent)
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

static kroPipeline* LinkAsBaseIntents(kroContext ContextID, uint32_t nProfiles, const uint32_t TheIntents[],
                                      kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                      uint32_t dwFlags)
{
    uint32_t intents[255];
    if (nProfiles < 1 || nProfiles > sizeof(intents) / sizeof(intents[0])) return NULL;
    for (uint32_t i = 0; i < nProfiles; i++)
        intents[i] = BaseICCIntent(TheIntents[i]);
    return _kroDefaultICCintents(ContextID, nProfiles, intents, hProfiles, BPC, AdaptationStates, dwFlags);
}

extern "C" {

kroPipeline* _kroBlackPreservingKOnlyIntents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                             kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                             uint32_t dwFlags)
{
    return LinkAsBaseIntents(ContextID, nProfiles, TheIntents, hProfiles, BPC, AdaptationStates, dwFlags);
}

kroPipeline* _kroBlackPreservingKPlaneIntents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                              kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                              uint32_t dwFlags)
{
    return LinkAsBaseIntents(ContextID, nProfiles, TheIntents, hProfiles, BPC, AdaptationStates, dwFlags);
}

} // extern "C"
