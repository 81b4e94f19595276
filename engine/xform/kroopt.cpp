// Pipeline optimisation.

#include "kro_xform.h"

extern "C" {

// Slot 12: pipeline optimisations.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroOptimizationPluginChunk, _kroAllocOptimizationPluginChunk,
                            _kroRegisterOptimizationPlugin, kroChunkOptimization)

} // extern "C"
