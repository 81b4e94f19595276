// Tag types: the registry of tag-type handlers, known tags and multi-process elements.

#include "kro_internal.h"

extern "C" {

// Slot 8: tag-type handlers.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroTagTypePluginChunk, _kroAllocTagTypePluginChunk, _kroRegisterTagTypePlugin,
                            kroChunkTagTypes)
// Slot 9: known-tag descriptors.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroTagPluginChunk, _kroAllocTagPluginChunk, _kroRegisterTagPlugin, kroChunkTags)
// Slot 11: multi-process element types.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroMPETypePluginChunk, _kroAllocMpeTypePluginChunk,
                            _kroRegisterMpeTypePlugin, kroChunkMpeTypes)

} // extern "C"
