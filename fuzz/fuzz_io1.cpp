// Opens arbitrary bytes as a profile and reads every pipeline it offers by intent (input, output and
// device link), evaluating each at a few points, and reads the media white, the adaptation matrix,
// intent support, the profile sequence and the information texts. Then decodes every tag, saves to memory
// and to a file, and reopens both images.

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000) return 0;
    static const bool quiet = [] {
        kroSetLogErrorHandler(Quiet);
        return true;
    }();
    (void)quiet;

    kroHPROFILE h = kroOpenProfileFromMem(data, (uint32_t)size);
    if (h == NULL) return 0;

    ReadEveryPipeline(h);
    // Past the four ICC intents: the readers fall back to the matrix-shaper or refuse.
    constexpr kroRenderingIntent kBeyond = kroIntentAbsoluteColorimetric + 1;
    EvaluateAndFree(_kroReadInputLUT(h, kBeyond));
    EvaluateAndFree(_kroReadOutputLUT(h, kBeyond));
    EvaluateAndFree(_kroReadDevicelinkLUT(h, kBeyond));
    (void)kroIsIntentSupported(h, kBeyond, kroUsedAsInput);
    (void)kroIsCLUT(h, kroIntentPerceptual, kroUsedAsProof + 1);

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

    const TagCensus census = DecodeEveryTag(h);
    (void)SaveAndReopen(h, census);
    kroCloseProfile(h);
    return 0;
}
