// Pipeline optimisation.

#include "kro_xform.h"

extern "C" {

// Slot 12: pipeline optimisations.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroOptimizationPluginChunk, _kroAllocOptimizationPluginChunk,
                            _kroRegisterOptimizationPlugin, kroChunkOptimization)

} // extern "C"

// Interim: nothing is optimised yet.
extern "C" kroBool _kroOptimizePipeline(kroContext, kroPipeline**, uint32_t, uint32_t*, uint32_t*, uint32_t*)
{
    return FALSE;
}
