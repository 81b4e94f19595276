// Gamut check, total area coverage, Lab desaturation and gamma estimate. Until they are built no
// gamma is estimated (so no transform is kept unoptimised for a near-linear RGB profile), no TAC is
// found and no gamut-check pipeline can be made, which makes a gamut-checking proofing transform
// fail to be created rather than run unchecked.

#include "kro_xform.h"

extern "C" {

double kroDetectRGBProfileGamma(kroHPROFILE, double)
{
    return -1.0;
}

kroPipeline* _kroBuildGamutCheck(kroContext, kroHPROFILE[], kroBool[], uint32_t[], double[], uint32_t,
                                          kroHPROFILE)
{
    return NULL;
}

double kroDetectTAC(kroHPROFILE)
{
    return 0;
}

kroBool kroDesaturateLab(kroLab*, double, double, double, double)
{
    return FALSE;
}

} // extern "C"

