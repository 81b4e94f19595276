// Rendering intents and profile linking.

#include "kro_xform.h"

extern "C" {

// Slot 10: rendering intents.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroIntentsPluginChunk, _kroAllocIntentsPluginChunk, _kroRegisterRenderingIntentPlugin,
                            kroChunkIntents)

} // extern "C"
