// Gamut check and gamma estimate. Until they are built no gamma is estimated (so no transform is
// kept unoptimised for a near-linear RGB profile) and no gamut-check pipeline can be made, which
// makes a gamut-checking proofing transform fail to be created rather than run unchecked.

#include "kro_xform.h"

extern "C" {

double kroDetectRGBProfileGamma(kroHPROFILE, double)
{
    return -1.0;
}

kroPipeline* _kroCreateGamutCheckPipeline(kroContext, kroHPROFILE[], kroBool[], uint32_t[], double[], uint32_t,
                                          kroHPROFILE)
{
    return NULL;
}

} // extern "C"
