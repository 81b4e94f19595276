// Pixel-format words and formatters.

#include "kro_xform.h"

extern "C" {

// Slot 7: formatter factories.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroFormattersPluginChunk, _kroAllocFormattersPluginChunk, _kroRegisterFormattersPlugin,
                            kroChunkFormatters)

} // extern "C"
