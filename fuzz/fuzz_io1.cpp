// Opens arbitrary bytes as a profile and reads every pipeline it offers by intent (input, output and
// device link), evaluates each once at mid range, and reads the media white, the adaptation matrix,
// intent support, the profile sequence and the information texts.

#include "kro_profile.h"

#include <cstddef>
#include <cstdint>

namespace {

void Exercise(kroPipeline* lut)
{
    if (lut == NULL) return;
    float in[KRO_MAX_STAGE_CHANNELS], out[KRO_MAX_STAGE_CHANNELS];
    for (float& v : in) v = 0.5f;
    kroPipelineEvalFloat(in, out, lut);
    uint16_t in16[KRO_MAX_STAGE_CHANNELS], out16[KRO_MAX_STAGE_CHANNELS];
    for (uint16_t& v : in16) v = 0x8000;
    kroPipelineEval16(in16, out16, lut);
    kroPipelineFree(lut);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000) return 0;

    kroHPROFILE h = kroOpenProfileFromMem(data, (uint32_t)size);
    if (h == NULL) return 0;

    for (uint32_t intent = 0; intent <= 4; intent++) {
        Exercise(_kroReadInputLUT(h, intent));
        Exercise(_kroReadOutputLUT(h, intent));
        Exercise(_kroReadDevicelinkLUT(h, intent));
        for (uint32_t dir = 0; dir <= 3; dir++) (void)kroIsIntentSupported(h, intent, dir);
    }

    kroXYZ white;
    kroMAT3 chad;
    (void)_kroReadMediaWhitePoint(&white, h);
    (void)_kroReadCHAD(&chad, h);
    (void)kroIsMatrixShaper(h);

    kroFreeProfileSequenceDescription(_kroLoadSequenceTags(h));
    kroHPROFILE one[1] = {h};
    kroFreeProfileSequenceDescription(_kroSequenceFromProfiles(NULL, 1, one));

    char text[256];
    for (int kind = 0; kind <= 4; kind++)
        (void)kroGetProfileInfoUTF8(h, (kroProfileInfoKind)kind, "en", "US", text, sizeof text);

    kroCloseProfile(h);
    return 0;
}
