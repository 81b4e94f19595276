// Fused workers: unpack, evaluate and pack in one loop for the common formats.

#include "kro_xform.h"

extern "C" kroTransformWorkerFn _kroChooseFastWorker(const struct _kroTransform_struct*)
{
    return NULL;
}
