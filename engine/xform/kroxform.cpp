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

// What plug-ins and the scheduler read of a transform.
extern "C" {

kroContext kroGetTransformContextID(kroHTRANSFORM hTransform)
{
    return hTransform == NULL ? NULL : ((const _kroTransform_struct*)hTransform)->ContextID;
}

kroPixelFormat kroGetTransformInputFormat(kroHTRANSFORM hTransform)
{
    return hTransform == NULL ? 0 : ((const _kroTransform_struct*)hTransform)->InputFormat;
}

kroPixelFormat kroGetTransformOutputFormat(kroHTRANSFORM hTransform)
{
    return hTransform == NULL ? 0 : ((const _kroTransform_struct*)hTransform)->OutputFormat;
}

void _kroSetTransformUserData(struct _kroTransform_struct* CMMcargo, void* ptr, kroPluginFreeDataFn FreePrivateDataFn)
{
    _kroAssert(CMMcargo != NULL);
    CMMcargo->UserData = ptr;
    CMMcargo->FreeUserData = FreePrivateDataFn;
}

void* _kroGetTransformUserData(struct _kroTransform_struct* CMMcargo)
{
    _kroAssert(CMMcargo != NULL);
    return CMMcargo->UserData;
}

void _kroGetTransformFormatters16(struct _kroTransform_struct* CMMcargo, kroFormatter16Fn* FromInput,
                                  kroFormatter16Fn* ToOutput)
{
    _kroAssert(CMMcargo != NULL);
    if (FromInput) *FromInput = CMMcargo->FromInput;
    if (ToOutput) *ToOutput = CMMcargo->ToOutput;
}

void _kroGetTransformFormattersFloat(struct _kroTransform_struct* CMMcargo, kroFormatterFloatFn* FromInput,
                                     kroFormatterFloatFn* ToOutput)
{
    _kroAssert(CMMcargo != NULL);
    if (FromInput) *FromInput = CMMcargo->FromInputFloat;
    if (ToOutput) *ToOutput = CMMcargo->ToOutputFloat;
}

uint32_t _kroGetTransformFlags(struct _kroTransform_struct* CMMcargo)
{
    _kroAssert(CMMcargo != NULL);
    return CMMcargo->dwOriginalFlags;
}

kroTransformWorkerFn _kroGetTransformWorker(struct _kroTransform_struct* CMMcargo)
{
    _kroAssert(CMMcargo != NULL);
    return CMMcargo->Worker;
}

int32_t _kroGetTransformMaxWorkers(struct _kroTransform_struct* CMMcargo)
{
    _kroAssert(CMMcargo != NULL);
    return CMMcargo->MaxWorkers;
}

uint32_t _kroGetTransformWorkerFlags(struct _kroTransform_struct* CMMcargo)
{
    _kroAssert(CMMcargo != NULL);
    return CMMcargo->WorkerFlags;
}

} // extern "C"
