// Black point detection. Until the detectors are built every profile answers "no black point", so
// the linker applies no black point compensation.

#include "kro_xform.h"

extern "C" {

static kroBool NoBlackPoint(kroXYZ* BlackPoint)
{
    if (BlackPoint != NULL) BlackPoint->X = BlackPoint->Y = BlackPoint->Z = 0;
    return FALSE;
}

kroBool kroDetectBlackPoint(kroXYZ* BlackPoint, kroHPROFILE, kroRenderingIntent, uint32_t)
{
    return NoBlackPoint(BlackPoint);
}

kroBool kroDetectDestinationBlackPoint(kroXYZ* BlackPoint, kroHPROFILE, kroRenderingIntent, uint32_t)
{
    return NoBlackPoint(BlackPoint);
}

} // extern "C"
