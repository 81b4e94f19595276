// Transform objects.

#include "kro_xform.h"

extern "C" {

// Slot 2: the out-of-gamut alarm codes.
_kroAlarmCodesChunkType _kroAlarmCodesChunk = {{0x7F00, 0x7F00, 0x7F00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

void _kroAllocAlarmCodesChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    static const _kroAlarmCodesChunkType AlarmCodesChunk = {
        {0x7F00, 0x7F00, 0x7F00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const void* from = src != NULL ? src->chunks[kroChunkAlarmCodes] : &AlarmCodesChunk;
    ctx->chunks[kroChunkAlarmCodes] = _kroPoolDup(ctx->MemPool, from, sizeof(_kroAlarmCodesChunkType));
}

// Slot 3: the observer adaptation state.
_kroAdaptationStateChunkType _kroAdaptationStateChunk = {1.0};

void _kroAllocAdaptationStateChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    static const _kroAdaptationStateChunkType AdaptationStateChunk = {1.0};
    const void* from = src != NULL ? src->chunks[kroChunkAdaptationState] : &AdaptationStateChunk;
    ctx->chunks[kroChunkAdaptationState] = _kroPoolDup(ctx->MemPool, from, sizeof(_kroAdaptationStateChunkType));
}

// Slot 13: transform factories.
KRO_DEFINE_PLUGIN_LIST_KIND(_kroTransformPluginChunk, _kroAllocTransformPluginChunk, _kroRegisterTransformPlugin,
                            kroChunkTransforms)

} // extern "C"
