// Writing a transform as a profile: its pipeline in one LUT tag of a device link, abstract or output
// profile, in a table shape the chosen ICC version can hold.

#include "kro_xform.h"

extern "C" kroHPROFILE kroTransform2DeviceLink(kroHTRANSFORM hTransform, double, uint32_t)
{
    _kroAssert(hTransform != NULL);
    return NULL;
}
