// Transform objects: creation through a chain of profiles, the choice of the per-call worker, the
// one-pixel cache, alarm codes and adaptation state, the do-transform entry points, changing the
// buffer formats, deletion and transform plug-ins.

#include "kro_xform.h"

#include <stdint.h>

namespace {

// The node record of a transform plug-in: its factory and whether it was written for an engine older
// than 2080, whose factories hand back a per-line function instead of a worker.
struct TransformFactoryRecord {
    kroTransformFactory Factory;
    kroBool OldStyle;
};

constexpr uint32_t kFirstNewStyleTransformVersion = 2080;
constexpr uint32_t kMaxProfilesInChain = 255;

} // namespace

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

// Slot 13: transform factories, newest first. Each node's record is a TransformFactoryRecord in the
// pool of the context that holds the node, so a copied context keeps working when its source is gone.
_kroPluginListChunkType _kroTransformPluginChunk = {NULL};

void _kroAllocTransformPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroPluginListAllocChunk(ctx, src, kroChunkTransforms);
}

kroBool _kroRegisterTransformPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    _kroPluginListChunkType* chunk = (_kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkTransforms);

    if (Data == NULL) {
        chunk->Head = NULL;
        return TRUE;
    }

    const kroTransformPlugin* Plugin = (const kroTransformPlugin*)Data;
    if (Plugin->Factory == NULL)
        return FALSE;

    TransformFactoryRecord record;
    record.Factory = Plugin->Factory;
    record.OldStyle = Data->ExpectedVersion < kFirstNewStyleTransformVersion ? TRUE : FALSE;
    return _kroPluginListPush(ContextID, kroChunkTransforms, &record, sizeof record);
}

} // extern "C"

// ---------------------------------------------------------------------------
// Workers
//
// Every worker first copies the extra channels, then walks the lines: line i starts bytes per line
// times i into each buffer (in size_t, so buffers beyond 4 GiB are reached), and each pixel is
// unpacked, converted and packed; the formatters advance the pointers. Value buffers hold 16
// entries and start zeroed, so the channels a format does not fill compare equal from pixel to
// pixel. The record is only read: one transform may run on several threads at once.
//
// An in-place call (input == output) with different input and output layouts is only safe when
// every packed output pixel ends no later than its input pixel. With kroFlagCopyAlpha the extras are
// copied for the whole call before any colour is read, so such a call would read colours over which
// an alpha sample was already written: the entry points refuse it.

namespace {

typedef _kroTransform_struct Transform;

inline const uint8_t* LineStart(const void* buffer, uint32_t line, uint32_t bytesPerLine)
{
    return (const uint8_t*)buffer + (size_t)line * bytesPerLine;
}

inline uint8_t* LineStart(void* buffer, uint32_t line, uint32_t bytesPerLine)
{
    return (uint8_t*)buffer + (size_t)line * bytesPerLine;
}

const uint16_t* AlarmCodesOf(kroContext ContextID)
{
    const _kroAlarmCodesChunkType* chunk =
        (const _kroAlarmCodesChunkType*)_kroContextGetClientChunk(ContextID, kroChunkAlarmCodes);
    return chunk->AlarmCodes;
}

// The alarm codes for as many channels as the main pipeline has outputs when the gamut check says
// the input is out of gamut, else the main pipeline's result.
inline void EvalWithGamutCheck(const Transform* p, const uint16_t wIn[], uint16_t wOut[], const uint16_t* alarm)
{
    uint16_t outOfGamut[KRO_MAX_CHANNELS] = {0};
    p->GamutCheck->Eval16Fn(wIn, outOfGamut, p->GamutCheck->Data);
    if (outOfGamut[0] != 0) {
        const uint32_t n = p->Lut->OutputChannels <= KRO_MAX_CHANNELS ? p->Lut->OutputChannels : KRO_MAX_CHANNELS;
        memcpy(wOut, alarm, n * sizeof(uint16_t));
    }
    else {
        p->Lut->Eval16Fn(wIn, wOut, p->Lut->Data);
    }
}

void NullFloatXFORM(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                    const kroStride* Stride)
{
    float fIn[KRO_MAX_CHANNELS] = {0};
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInputFloat(p, fIn, accum, Stride->BytesPerPlaneIn);
            output = p->ToOutputFloat(p, fIn, output, Stride->BytesPerPlaneOut);
        }
    }
}

void FloatXFORM(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                const kroStride* Stride)
{
    float fIn[KRO_MAX_CHANNELS] = {0};
    float fOut[KRO_MAX_CHANNELS] = {0};
    float fAlarm[KRO_MAX_CHANNELS];
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    if (p->GamutCheck != NULL) {
        const uint16_t* alarm = AlarmCodesOf(p->ContextID);
        for (int c = 0; c < KRO_MAX_CHANNELS; c++)
            fAlarm[c] = (float)(alarm[c] / 65535.0);
    }

    float outOfGamut[KRO_MAX_CHANNELS] = {0}; // stays 0 without a gamut check
    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInputFloat(p, fIn, accum, Stride->BytesPerPlaneIn);
            if (p->GamutCheck != NULL) p->GamutCheck->EvalFloatFn(fIn, outOfGamut, p->GamutCheck);
            if (outOfGamut[0] > 0.0f)
                memcpy(fOut, fAlarm, sizeof fOut);
            else
                p->Lut->EvalFloatFn(fIn, fOut, p->Lut);
            output = p->ToOutputFloat(p, fOut, output, Stride->BytesPerPlaneOut);
        }
    }
}

void NullXFORM(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
               const kroStride* Stride)
{
    uint16_t wIn[KRO_MAX_CHANNELS] = {0};
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInput(p, wIn, accum, Stride->BytesPerPlaneIn);
            output = p->ToOutput(p, wIn, output, Stride->BytesPerPlaneOut);
        }
    }
}

void PrecalculatedXFORM(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                        const kroStride* Stride)
{
    uint16_t wIn[KRO_MAX_CHANNELS] = {0};
    uint16_t wOut[KRO_MAX_CHANNELS] = {0};
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    const kroPipelineEvaluator16 eval = p->Lut->Eval16Fn;
    const void* data = p->Lut->Data;
    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInput(p, wIn, accum, Stride->BytesPerPlaneIn);
            eval(wIn, wOut, data);
            output = p->ToOutput(p, wOut, output, Stride->BytesPerPlaneOut);
        }
    }
}

void PrecalculatedXFORMGamutCheck(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                                  const kroStride* Stride)
{
    uint16_t wIn[KRO_MAX_CHANNELS] = {0};
    uint16_t wOut[KRO_MAX_CHANNELS] = {0};
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    const uint16_t* alarm = AlarmCodesOf(p->ContextID);
    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInput(p, wIn, accum, Stride->BytesPerPlaneIn);
            EvalWithGamutCheck(p, wIn, wOut, alarm);
            output = p->ToOutput(p, wOut, output, Stride->BytesPerPlaneOut);
        }
    }
}

// The cached workers start every call from the record's cache (the result of an all-zero input)
// in locals, and evaluate only pixels whose 16 input words differ from the last ones.
void CachedXFORM(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                 const kroStride* Stride)
{
    uint16_t wIn[KRO_MAX_CHANNELS] = {0};
    uint16_t cacheIn[KRO_MAX_CHANNELS];
    uint16_t cacheOut[KRO_MAX_CHANNELS];
    memcpy(cacheIn, p->CacheIn, sizeof cacheIn);
    memcpy(cacheOut, p->CacheOut, sizeof cacheOut);
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    const kroPipelineEvaluator16 eval = p->Lut->Eval16Fn;
    const void* data = p->Lut->Data;
    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInput(p, wIn, accum, Stride->BytesPerPlaneIn);
            if (memcmp(wIn, cacheIn, sizeof cacheIn) != 0) {
                eval(wIn, cacheOut, data);
                memcpy(cacheIn, wIn, sizeof cacheIn);
            }
            output = p->ToOutput(p, cacheOut, output, Stride->BytesPerPlaneOut);
        }
    }
}

void CachedXFORMGamutCheck(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                           const kroStride* Stride)
{
    uint16_t wIn[KRO_MAX_CHANNELS] = {0};
    uint16_t cacheIn[KRO_MAX_CHANNELS];
    uint16_t cacheOut[KRO_MAX_CHANNELS];
    memcpy(cacheIn, p->CacheIn, sizeof cacheIn);
    memcpy(cacheOut, p->CacheOut, sizeof cacheOut);
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);

    const uint16_t* alarm = AlarmCodesOf(p->ContextID);
    for (uint32_t i = 0; i < LineCount; i++) {
        uint8_t* accum = (uint8_t*)LineStart(in, i, Stride->BytesPerLineIn);
        uint8_t* output = LineStart(out, i, Stride->BytesPerLineOut);
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            accum = p->FromInput(p, wIn, accum, Stride->BytesPerPlaneIn);
            if (memcmp(wIn, cacheIn, sizeof cacheIn) != 0) {
                EvalWithGamutCheck(p, wIn, cacheOut, alarm);
                memcpy(cacheIn, wIn, sizeof cacheIn);
            }
            output = p->ToOutput(p, cacheOut, output, Stride->BytesPerPlaneOut);
        }
    }
}

// A transform plug-in written for engines before 2080: its function converts one line, with the
// bytes per plane of the input as its stride.
void OldStyleAdaptor(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                     const kroStride* Stride)
{
    _kroCopyExtraChannels(p, in, out, PixelsPerLine, LineCount, Stride);
    for (uint32_t i = 0; i < LineCount; i++)
        p->OldXform(p, LineStart(in, i, Stride->BytesPerLineIn), LineStart(out, i, Stride->BytesPerLineOut),
                    PixelsPerLine, Stride->BytesPerPlaneIn);
}

// The formatters of a transform whose two formats are 0: nothing is read or written until
// kroChangeBuffersFormat gives it formats.
uint8_t* NoUnpack(Transform*, uint16_t[], uint8_t* Buffer, uint32_t)
{
    return Buffer;
}

uint8_t* NoPack(Transform*, uint16_t[], uint8_t* Buffer, uint32_t)
{
    return Buffer;
}

// The worker's kind: a float format on either side makes a float transform.
inline bool IsFloatTransform(kroPixelFormat InputFormat, kroPixelFormat OutputFormat)
{
    return _kroPixelFormatIsFloat(InputFormat) || _kroPixelFormatIsFloat(OutputFormat);
}

// The generic worker for the record's formats and flags. A record without a pipeline can only move
// values from the unpacker to the packer.
kroTransformWorkerFn GenericWorker(const Transform* p)
{
    const uint32_t flags = p->dwOriginalFlags;
    const bool null = (flags & kroFlagNullTransform) != 0 || p->Lut == NULL;
    if (IsFloatTransform(p->InputFormat, p->OutputFormat))
        return null ? NullFloatXFORM : FloatXFORM;
    if (null) return NullXFORM;
    if (flags & kroFlagGamutCheck)
        return (flags & kroFlagNoCache) ? PrecalculatedXFORMGamutCheck : CachedXFORMGamutCheck;
    return (flags & kroFlagNoCache) ? PrecalculatedXFORM : CachedXFORM;
}

// The worker the record runs: a fused one for its formats and pipeline when there is one.
kroTransformWorkerFn ChooseWorker(const Transform* p)
{
    const kroTransformWorkerFn fast = _kroChooseFastWorker(p);
    return fast != NULL ? fast : GenericWorker(p);
}

// Whether w was chosen by this file for the record as it stands (not by a transform plug-in).
bool IsOwnWorker(const Transform* p, kroTransformWorkerFn w)
{
    static const kroTransformWorkerFn own[] = {NullFloatXFORM,     FloatXFORM,
                                               NullXFORM,          PrecalculatedXFORM,
                                               PrecalculatedXFORMGamutCheck, CachedXFORM,
                                               CachedXFORMGamutCheck};
    for (kroTransformWorkerFn f : own)
        if (f == w) return true;
    return w != NULL && w == _kroChooseFastWorker(p);
}

// With a parallel scheduler in the context, the scheduler becomes what the entry points call and
// the chosen worker what it runs on each slice.
void ParalellizeIfSuitable(Transform* p)
{
    const _kroParallelizationPluginChunkType* chunk =
        (const _kroParallelizationPluginChunkType*)_kroContextGetClientChunk(p->ContextID, kroChunkParallelization);
    if (chunk == NULL || chunk->SchedulerFn == NULL)
        return;
    p->Worker = p->xform;
    p->xform = chunk->SchedulerFn;
    p->MaxWorkers = chunk->MaxWorkers;
    p->WorkerFlags = chunk->WorkerFlags;
}

kroFormatter16Fn Formatter16(kroContext ContextID, kroPixelFormat Type, kroFormatterDirection Dir)
{
    return _kroGetFormatter(ContextID, Type, Dir, kroFormatterKind16).Fmt16;
}

kroFormatterFloatFn FormatterFloat(kroContext ContextID, kroPixelFormat Type, kroFormatterDirection Dir)
{
    return _kroGetFormatter(ContextID, Type, Dir, kroFormatterKindFloat).FmtFloat;
}

// Asks the context's transform plug-ins, newest first; TRUE when one took the record.
kroBool TakenByPlugin(Transform* p, uint32_t* InputFormat, uint32_t* OutputFormat, uint32_t* dwFlags)
{
    const _kroPluginListChunkType* chunk =
        (const _kroPluginListChunkType*)_kroContextGetClientChunk(p->ContextID, kroChunkTransforms);

    for (const _kroPluginListNode* node = chunk->Head; node != NULL; node = node->Next) {
        const TransformFactoryRecord* plugin = (const TransformFactoryRecord*)node->Record;
        kroTransformWorkerFn worker = NULL;
        void* userData = NULL;
        kroPluginFreeDataFn freeUserData = NULL;
        if (!plugin->Factory(&worker, &userData, &freeUserData, &p->Lut, InputFormat, OutputFormat, dwFlags))
            continue;
        if (worker == NULL) {
            // Nothing to call: the plug-in cannot run the transform after all.
            if (freeUserData != NULL && userData != NULL) freeUserData(p->ContextID, userData);
            continue;
        }

        p->InputFormat = *InputFormat;
        p->OutputFormat = *OutputFormat;
        p->dwOriginalFlags = *dwFlags;
        p->UserData = userData;
        p->FreeUserData = freeUserData;
        p->FromInput = Formatter16(p->ContextID, *InputFormat, kroFormatterInput);
        p->ToOutput = Formatter16(p->ContextID, *OutputFormat, kroFormatterOutput);
        p->FromInputFloat = FormatterFloat(p->ContextID, *InputFormat, kroFormatterInput);
        p->ToOutputFloat = FormatterFloat(p->ContextID, *OutputFormat, kroFormatterOutput);

        if (plugin->OldStyle) {
            // The factory of an old plug-in hands back a per-line function in the worker's place.
            p->OldXform = (kroTransformFn)(void*)worker;
            p->xform = OldStyleAdaptor;
        }
        else {
            p->xform = worker;
        }
        return TRUE;
    }
    return FALSE;
}

} // namespace

extern "C" {

void kroDeleteTransform(kroHTRANSFORM hTransform)
{
    if (hTransform == NULL)
        return;
    Transform* p = (Transform*)hTransform;
    const kroContext ContextID = p->ContextID;

    if (p->GamutCheck != NULL) kroPipelineFree(p->GamutCheck);
    if (p->Lut != NULL) kroPipelineFree(p->Lut);
    if (p->InputColorant != NULL) kroFreeNamedColorList(p->InputColorant);
    if (p->OutputColorant != NULL) kroFreeNamedColorList(p->OutputColorant);
    if (p->Sequence != NULL) kroFreeProfileSequenceDescription(p->Sequence);
    if (p->UserData != NULL && p->FreeUserData != NULL) p->FreeUserData(ContextID, p->UserData);
    _kroFree(ContextID, p);
}

} // extern "C"

namespace {

// The record for a pipeline (taken over, NULL for a null transform): a transform plug-in's, or the
// optimised pipeline with the formatters and worker for the formats. NULL after reporting why; the
// pipeline is freed on every failure.
Transform* AllocTransform(kroContext ContextID, kroPipeline* Lut, uint32_t Intent, uint32_t* InputFormat,
                          uint32_t* OutputFormat, uint32_t* dwFlags)
{
    Transform* p = (Transform*)_kroMallocZero(ContextID, sizeof(Transform));
    if (p == NULL) {
        if (Lut != NULL) kroPipelineFree(Lut);
        return NULL;
    }
    p->Lut = Lut;
    p->ContextID = ContextID;

    if (Lut != NULL && (*dwFlags & kroFlagNoOptimize) == 0 && TakenByPlugin(p, InputFormat, OutputFormat, dwFlags)) {
        ParalellizeIfSuitable(p);
        return p;
    }

    if (p->Lut != NULL) _kroOptimizePipeline(ContextID, &p->Lut, Intent, InputFormat, OutputFormat, dwFlags);

    if (IsFloatTransform(*InputFormat, *OutputFormat)) {
        p->FromInputFloat = FormatterFloat(ContextID, *InputFormat, kroFormatterInput);
        p->ToOutputFloat = FormatterFloat(ContextID, *OutputFormat, kroFormatterOutput);
        *dwFlags |= kroFlagCanChangeFormatter;
        if (p->FromInputFloat == NULL || p->ToOutputFloat == NULL) {
            kroSignalError(ContextID, kroErrorUnsupported, "Unsupported raster format");
            kroDeleteTransform(p);
            return NULL;
        }
    }
    else if (*InputFormat == 0 && *OutputFormat == 0) {
        p->FromInput = NoUnpack;
        p->ToOutput = NoPack;
        *dwFlags |= kroFlagCanChangeFormatter;
    }
    else {
        p->FromInput = Formatter16(ContextID, *InputFormat, kroFormatterInput);
        p->ToOutput = Formatter16(ContextID, *OutputFormat, kroFormatterOutput);
        if (p->FromInput == NULL || p->ToOutput == NULL) {
            kroSignalError(ContextID, kroErrorUnsupported, "Unsupported raster format");
            kroDeleteTransform(p);
            return NULL;
        }
        // An 8-bit input may have had its pipeline optimised for byte inputs only.
        if (KRO_BYTES(*InputFormat) != 1) *dwFlags |= kroFlagCanChangeFormatter;
    }

    if ((*dwFlags & kroFlagCopyAlpha) != 0 && KRO_EXTRA(*InputFormat) != KRO_EXTRA(*OutputFormat)) {
        kroSignalError(ContextID, kroErrorNotSuitable, "Mismatched alpha channels");
        kroDeleteTransform(p);
        return NULL;
    }

    p->InputFormat = *InputFormat;
    p->OutputFormat = *OutputFormat;
    p->dwOriginalFlags = *dwFlags;
    p->UserData = NULL;
    p->xform = ChooseWorker(p);
    ParalellizeIfSuitable(p);
    return p;
}

// The colour spaces input pixels are in and output pixels come out in. FALSE for no profiles or a
// NULL one.
kroBool GetXFormColorSpaces(uint32_t nProfiles, kroHPROFILE hProfiles[], kroColorSpaceSignature* Input,
                            kroColorSpaceSignature* Output)
{
    if (nProfiles == 0 || hProfiles[0] == NULL)
        return FALSE;

    kroColorSpaceSignature PostColorSpace = kroGetColorSpace(hProfiles[0]);
    *Input = PostColorSpace;

    for (uint32_t i = 0; i < nProfiles; i++) {
        kroHPROFILE hProfile = hProfiles[i];
        if (hProfile == NULL)
            return FALSE;

        const kroProfileClassSignature cls = kroGetDeviceClass(hProfile);
        const bool lIsInput = PostColorSpace != kroColorSpaceXYZ && PostColorSpace != kroColorSpaceLab;
        kroColorSpaceSignature ColorSpaceIn, ColorSpaceOut;

        if (cls == kroProfileClassNamedColor) {
            ColorSpaceIn = kroColorSpace1Color;
            ColorSpaceOut = nProfiles > 1 ? kroGetPCS(hProfile) : kroGetColorSpace(hProfile);
        }
        else if (lIsInput || cls == kroProfileClassLink) {
            ColorSpaceIn = kroGetColorSpace(hProfile);
            ColorSpaceOut = kroGetPCS(hProfile);
        }
        else {
            ColorSpaceIn = kroGetPCS(hProfile);
            ColorSpaceOut = kroGetColorSpace(hProfile);
        }

        if (i == 0) *Input = ColorSpaceIn;
        PostColorSpace = ColorSpaceOut;
    }
    *Output = PostColorSpace;
    return TRUE;
}

// Whether a format can hold pixels of a colour space: format 0 holds anything; colour-space code 0
// asks for the channel count only; Lab in either encoding suits Lab.
bool IsProperColorSpace(kroColorSpaceSignature Check, kroPixelFormat dwFormat)
{
    const int Space1 = (int)KRO_COLORSPACE(dwFormat);
    const int Space2 = _kroVKROcolorSpace(Check);

    if (dwFormat == 0) return true;
    if (Space1 == KRO_PT_ANY && KRO_CHANNELS(dwFormat) == kroChannelsOf(Check)) return true;
    if (Space1 == Space2) return true;
    if (Space1 == KRO_PT_LabV2 && Space2 == KRO_PT_Lab) return true;
    if (Space1 == KRO_PT_Lab && Space2 == KRO_PT_LabV2) return true;
    return false;
}

// The formats suit the spaces of the chain, else error 9 naming the side; a transform without
// spaces (a null transform) takes any format.
bool CheckFormatsSuitSpaces(kroContext ContextID, kroColorSpaceSignature Entry, kroColorSpaceSignature Exit,
                            kroPixelFormat InputFormat, kroPixelFormat OutputFormat)
{
    if (Entry != 0 && !IsProperColorSpace(Entry, InputFormat)) {
        kroSignalError(ContextID, kroErrorColorSpaceMismatch, "Wrong input color space on transform");
        return false;
    }
    if (Exit != 0 && !IsProperColorSpace(Exit, OutputFormat)) {
        kroSignalError(ContextID, kroErrorColorSpaceMismatch, "Wrong output color space on transform");
        return false;
    }
    return true;
}

// The media white of a profile as its 'wtpt' tag holds it, brought back to Y near 1 when it was
// stored in percent; D50 without the tag.
void ReadWhitePoint(kroHPROFILE hProfile, kroXYZ* White)
{
    const kroXYZ* Tag = (const kroXYZ*)kroReadTag(hProfile, kroTagMediaWhitePoint);
    if (Tag == NULL) {
        *White = *kroD50_XYZ();
        return;
    }
    *White = *Tag;
    // Some writers store the white scaled by 100; ten steps bring any finite value into range.
    for (int i = 0; i < 400 && White->X > 2.0 && White->Y > 2.0 && White->Z > 2.0; i++) {
        White->X /= 10.0;
        White->Y /= 10.0;
        White->Z /= 10.0;
    }
}

// A copy of a profile's colorant table, or NULL when the profile has none. FALSE when a table there
// could not be copied.
kroBool CopyColorants(kroHPROFILE hProfile, kroTagSignature sig, kroNamedColorList** Dest)
{
    *Dest = NULL;
    if (!kroIsTag(hProfile, sig))
        return TRUE;
    const kroNamedColorList* list = (const kroNamedColorList*)kroReadTag(hProfile, sig);
    if (list == NULL)
        return TRUE; // unreadable: as if absent
    *Dest = kroDupNamedColorList(list);
    return *Dest != NULL;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation

extern "C" {

kroHTRANSFORM kroCreateExtendedTransform(kroContext ContextID, uint32_t nProfiles, kroHPROFILE hProfiles[],
                                         kroBool BPC[], kroRenderingIntent Intents[], double AdaptationStates[],
                                         kroHPROFILE hGamutProfile, uint32_t nGamutPCSposition,
                                         kroPixelFormat InputFormat, kroPixelFormat OutputFormat, uint32_t dwFlags)
{
    if (nProfiles == 0 || nProfiles > kMaxProfilesInChain) {
        kroSignalError(ContextID, kroErrorRange, "Wrong number of profiles. 1..255 expected, %d found.", (int)nProfiles);
        return NULL;
    }

    // Unpack and pack only: no pipeline, no spaces, no cache.
    if (dwFlags & kroFlagNullTransform)
        return (kroHTRANSFORM)AllocTransform(ContextID, NULL, 0, &InputFormat, &OutputFormat, &dwFlags);

    if (dwFlags & kroFlagGamutCheck) {
        if (hGamutProfile == NULL)
            dwFlags &= ~kroFlagGamutCheck;
        else if (nGamutPCSposition < 1 || nGamutPCSposition >= nProfiles - 1) {
            kroSignalError(ContextID, kroErrorRange, "Wrong gamut PCS position '%d'", (int)nGamutPCSposition);
            return NULL;
        }
    }

    // Floats run through the precalculated path.
    if (_kroPixelFormatIsFloat(InputFormat) || _kroPixelFormatIsFloat(OutputFormat))
        dwFlags |= kroFlagNoCache;

    kroColorSpaceSignature EntryColorSpace, ExitColorSpace;
    if (hProfiles == NULL || !GetXFormColorSpaces(nProfiles, hProfiles, &EntryColorSpace, &ExitColorSpace)) {
        kroSignalError(ContextID, kroErrorNullArgument, "NULL input profiles on transform");
        return NULL;
    }
    if (!CheckFormatsSuitSpaces(ContextID, EntryColorSpace, ExitColorSpace, InputFormat, OutputFormat))
        return NULL;

    // A nearly linear RGB profile with 16-bit input keeps its exact pipeline: resampling it into a
    // CLUT would lose the shadows.
    if (EntryColorSpace == kroColorSpaceRGB && KRO_BYTES(InputFormat) == 2 && (dwFlags & kroFlagNoOptimize) == 0) {
        const double gamma = kroDetectRGBProfileGamma(hProfiles[0], 0.1);
        if (gamma > 0 && gamma < 1.6) dwFlags |= kroFlagNoOptimize;
    }

    kroPipeline* Lut = _kroLinkChain(ContextID, nProfiles, Intents, hProfiles, BPC, AdaptationStates, dwFlags);
    if (Lut == NULL) {
        kroSignalError(ContextID, kroErrorNotSuitable, "Couldn't link the profiles");
        return NULL;
    }

    if ((int64_t)kroPipelineInputChannels(Lut) != (int64_t)kroChannelsOfColorSpace(EntryColorSpace) ||
        (int64_t)kroPipelineOutputChannels(Lut) != (int64_t)kroChannelsOfColorSpace(ExitColorSpace)) {
        kroPipelineFree(Lut);
        kroSignalError(ContextID, kroErrorNotSuitable, "Channel count doesn't match. Profile is corrupted");
        return NULL;
    }

    const uint32_t LastIntent = Intents[nProfiles - 1];
    Transform* p = AllocTransform(ContextID, Lut, LastIntent, &InputFormat, &OutputFormat, &dwFlags);
    if (p == NULL)
        return NULL;

    p->EntryColorSpace = EntryColorSpace;
    p->ExitColorSpace = ExitColorSpace;
    p->RenderingIntent = LastIntent;

    kroHPROFILE first = hProfiles[0];
    kroHPROFILE last = hProfiles[nProfiles - 1];
    ReadWhitePoint(first, &p->EntryWhitePoint);
    ReadWhitePoint(last, &p->ExitWhitePoint);

    if (hGamutProfile != NULL && (dwFlags & kroFlagGamutCheck)) {
        p->GamutCheck = _kroBuildGamutCheck(ContextID, hProfiles, BPC, Intents, AdaptationStates,
                                                     nGamutPCSposition, hGamutProfile);
        // Running without the check would show out-of-gamut colours as if they could be reproduced.
        if (p->GamutCheck == NULL) {
            kroSignalError(ContextID, kroErrorNotSuitable, "Couldn't create the gamut check pipeline");
            kroDeleteTransform(p);
            return NULL;
        }
    }

    const kroTagSignature outColorants =
        kroGetDeviceClass(last) == kroProfileClassLink ? kroTagColorantTableOut : kroTagColorantTable;
    if (!CopyColorants(first, kroTagColorantTable, &p->InputColorant) ||
        !CopyColorants(last, outColorants, &p->OutputColorant)) {
        kroDeleteTransform(p);
        return NULL;
    }

    if (dwFlags & kroFlagKeepSequence) {
        p->Sequence = _kroSequenceFromProfiles(ContextID, nProfiles, hProfiles);
        if (p->Sequence == NULL) {
            kroDeleteTransform(p);
            return NULL;
        }
    }

    // The optimiser or a plug-in may have asked for no cache.
    if ((p->dwOriginalFlags & kroFlagNoCache) == 0 && p->Lut != NULL) {
        memset(p->CacheIn, 0, sizeof p->CacheIn);
        if (p->GamutCheck != NULL)
            EvalWithGamutCheck(p, p->CacheIn, p->CacheOut, AlarmCodesOf(ContextID));
        else
            p->Lut->Eval16Fn(p->CacheIn, p->CacheOut, p->Lut->Data);
    }
    return (kroHTRANSFORM)p;
}

kroHTRANSFORM kroCreateMultiprofileTransformTHR(kroContext ContextID, kroHPROFILE hProfiles[], uint32_t nProfiles,
                                                kroPixelFormat InputFormat, kroPixelFormat OutputFormat,
                                                kroRenderingIntent Intent, uint32_t dwFlags)
{
    if (nProfiles == 0 || nProfiles > kMaxProfilesInChain) {
        kroSignalError(ContextID, kroErrorRange, "Wrong number of profiles. 1..255 expected, %d found.", (int)nProfiles);
        return NULL;
    }

    kroBool BPC[kMaxProfilesInChain];
    kroRenderingIntent Intents[kMaxProfilesInChain];
    double AdaptationStates[kMaxProfilesInChain];
    const double adaptation = kroSetAdaptationStateTHR(ContextID, -1);
    for (uint32_t i = 0; i < nProfiles; i++) {
        BPC[i] = (dwFlags & kroFlagBlackPointCompensation) ? TRUE : FALSE;
        Intents[i] = Intent;
        AdaptationStates[i] = adaptation;
    }
    return kroCreateExtendedTransform(ContextID, nProfiles, hProfiles, BPC, Intents, AdaptationStates, NULL, 0,
                                      InputFormat, OutputFormat, dwFlags);
}

kroHTRANSFORM kroCreateMultiprofileTransform(kroHPROFILE hProfiles[], uint32_t nProfiles, kroPixelFormat InputFormat,
                                             kroPixelFormat OutputFormat, kroRenderingIntent Intent, uint32_t dwFlags)
{
    // Without a first profile there is no context to report on but the global one.
    if (nProfiles == 0 || nProfiles > kMaxProfilesInChain) {
        kroSignalError(NULL, kroErrorRange, "Wrong number of profiles. 1..255 expected, %d found.", (int)nProfiles);
        return NULL;
    }
    const kroContext ContextID = hProfiles != NULL ? kroGetProfileContextID(hProfiles[0]) : NULL;
    return kroCreateMultiprofileTransformTHR(ContextID, hProfiles, nProfiles, InputFormat, OutputFormat, Intent,
                                             dwFlags);
}

kroHTRANSFORM kroCreateTransformTHR(kroContext ContextID, kroHPROFILE Input, kroPixelFormat InputFormat,
                                    kroHPROFILE Output, kroPixelFormat OutputFormat, kroRenderingIntent Intent,
                                    uint32_t dwFlags)
{
    kroHPROFILE hArray[2] = {Input, Output};
    return kroCreateMultiprofileTransformTHR(ContextID, hArray, Output == NULL ? 1u : 2u, InputFormat, OutputFormat,
                                             Intent, dwFlags);
}

kroHTRANSFORM kroCreateTransform(kroHPROFILE Input, kroPixelFormat InputFormat, kroHPROFILE Output,
                                 kroPixelFormat OutputFormat, kroRenderingIntent Intent, uint32_t dwFlags)
{
    return kroCreateTransformTHR(kroGetProfileContextID(Input), Input, InputFormat, Output, OutputFormat, Intent,
                                 dwFlags);
}

kroHTRANSFORM kroCreateProofingTransformTHR(kroContext ContextID, kroHPROFILE InputProfile, kroPixelFormat InputFormat,
                                            kroHPROFILE OutputProfile, kroPixelFormat OutputFormat,
                                            kroHPROFILE ProofingProfile, kroRenderingIntent nIntent,
                                            kroRenderingIntent ProofingIntent, uint32_t dwFlags)
{
    if ((dwFlags & (kroFlagSoftProofing | kroFlagGamutCheck)) == 0)
        return kroCreateTransformTHR(ContextID, InputProfile, InputFormat, OutputProfile, OutputFormat, nIntent,
                                     dwFlags);

    kroHPROFILE hArray[4] = {InputProfile, ProofingProfile, ProofingProfile, OutputProfile};
    const kroBool bpc = (dwFlags & kroFlagBlackPointCompensation) ? TRUE : FALSE;
    kroBool BPC[4] = {bpc, bpc, FALSE, FALSE};
    kroRenderingIntent Intents[4] = {nIntent, nIntent, kroIntentRelativeColorimetric, ProofingIntent};
    const double adaptation = kroSetAdaptationStateTHR(ContextID, -1);
    double Adaptation[4] = {adaptation, adaptation, adaptation, adaptation};

    return kroCreateExtendedTransform(ContextID, 4, hArray, BPC, Intents, Adaptation, ProofingProfile, 1, InputFormat,
                                      OutputFormat, dwFlags);
}

kroHTRANSFORM kroCreateProofingTransform(kroHPROFILE InputProfile, kroPixelFormat InputFormat,
                                         kroHPROFILE OutputProfile, kroPixelFormat OutputFormat,
                                         kroHPROFILE ProofingProfile, kroRenderingIntent nIntent,
                                         kroRenderingIntent ProofingIntent, uint32_t dwFlags)
{
    return kroCreateProofingTransformTHR(kroGetProfileContextID(InputProfile), InputProfile, InputFormat,
                                         OutputProfile, OutputFormat, ProofingProfile, nIntent, ProofingIntent,
                                         dwFlags);
}

// ---------------------------------------------------------------------------
// Adaptation state and alarm codes

double kroSetAdaptationStateTHR(kroContext ContextID, double d)
{
    _kroAdaptationStateChunkType* chunk =
        (_kroAdaptationStateChunkType*)_kroContextGetClientChunk(ContextID, kroChunkAdaptationState);
    const double previous = chunk->AdaptationState;
    if (d >= 0) chunk->AdaptationState = d; // a negative value (or NaN) only reads
    return previous;
}

double kroSetAdaptationState(double d)
{
    return kroSetAdaptationStateTHR(NULL, d);
}

void kroSetAlarmCodesTHR(kroContext ContextID, const uint16_t AlarmCodes[KRO_MAX_CHANNELS])
{
    _kroAssert(AlarmCodes != NULL);
    _kroAlarmCodesChunkType* chunk = (_kroAlarmCodesChunkType*)_kroContextGetClientChunk(ContextID, kroChunkAlarmCodes);
    memcpy(chunk->AlarmCodes, AlarmCodes, sizeof(chunk->AlarmCodes));
}

void kroSetAlarmCodes(const uint16_t AlarmCodes[KRO_MAX_CHANNELS])
{
    kroSetAlarmCodesTHR(NULL, AlarmCodes);
}

void kroGetAlarmCodesTHR(kroContext ContextID, uint16_t AlarmCodes[KRO_MAX_CHANNELS])
{
    _kroAssert(AlarmCodes != NULL);
    const _kroAlarmCodesChunkType* chunk =
        (const _kroAlarmCodesChunkType*)_kroContextGetClientChunk(ContextID, kroChunkAlarmCodes);
    memcpy(AlarmCodes, chunk->AlarmCodes, sizeof(chunk->AlarmCodes));
}

void kroGetAlarmCodes(uint16_t AlarmCodes[KRO_MAX_CHANNELS])
{
    kroGetAlarmCodesTHR(NULL, AlarmCodes);
}

} // extern "C"

// ---------------------------------------------------------------------------
// Do-transform entry points

namespace {

// Bytes of one line stored without gaps: chunky lines hold every sample of every pixel, the lines of
// a planar plane one sample per pixel.
uint64_t PackedLineBytes(kroPixelFormat Format, uint32_t Pixels)
{
    const uint64_t samples = KRO_PLANAR(Format) ? 1u : (uint64_t)KRO_CHANNELS(Format) + KRO_EXTRA(Format);
    return (uint64_t)Pixels * samples * _kroBytesPerSample(Format);
}

// Two formats that place every sample at the same bytes: they differ at most in colour space,
// polarity, premultiplication or the optimised bit.
bool SameLayout(kroPixelFormat a, kroPixelFormat b)
{
    const uint32_t meaning = KRO_COLORSPACE_SH(31) | KRO_OPTIMIZED_SH(1) | KRO_MINISWHITE_SH(1) | KRO_PREMUL_SH(1);
    return (a & ~meaning) == (b & ~meaning);
}

// Runs the record's function with bytes per line 0 turned into the packed line size on each side,
// so that 0 means packed lines whether or not the call is later cut into slices.
void Run(Transform* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount, kroStride Stride)
{
    if (p == NULL)
        return;
    if (in == out && (p->dwOriginalFlags & kroFlagCopyAlpha) != 0 && !SameLayout(p->InputFormat, p->OutputFormat)) {
        kroSignalError(p->ContextID, kroErrorNotSuitable,
                       "Extra channels cannot be copied in place between different pixel layouts");
        return;
    }
    uint64_t lineIn = Stride.BytesPerLineIn, lineOut = Stride.BytesPerLineOut;
    if (lineIn == 0) lineIn = PackedLineBytes(p->InputFormat, PixelsPerLine);
    if (lineOut == 0) lineOut = PackedLineBytes(p->OutputFormat, PixelsPerLine);

    if (lineIn <= UINT32_MAX && lineOut <= UINT32_MAX) {
        Stride.BytesPerLineIn = (uint32_t)lineIn;
        Stride.BytesPerLineOut = (uint32_t)lineOut;
        p->xform(p, in, out, PixelsPerLine, LineCount, &Stride);
        return;
    }

    // Packed lines of 4 GiB or more do not fit the stride record: one call per line.
    Stride.BytesPerLineIn = 0;
    Stride.BytesPerLineOut = 0;
    for (uint32_t i = 0; i < LineCount; i++)
        p->xform(p, (const uint8_t*)in + (size_t)(i * lineIn), (uint8_t*)out + (size_t)(i * lineOut), PixelsPerLine,
                 1, &Stride);
}

} // namespace

extern "C" {

void kroDoTransform(kroHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer, uint32_t Size)
{
    struct _kroTransform_struct* p = (struct _kroTransform_struct*)Transform;
    if (p == NULL)
        return;
    // The plane distance of planar buffers is one sample per pixel; planes beyond 4 GiB cannot be
    // described to the formatters.
    const uint64_t planeIn = (uint64_t)Size * _kroBytesPerSample(p->InputFormat);
    const uint64_t planeOut = (uint64_t)Size * _kroBytesPerSample(p->OutputFormat);
    if ((KRO_PLANAR(p->InputFormat) && planeIn > UINT32_MAX) || (KRO_PLANAR(p->OutputFormat) && planeOut > UINT32_MAX)) {
        kroSignalError(p->ContextID, kroErrorRange, "Planes of %u pixels do not fit in 4 GiB", (unsigned)Size);
        return;
    }
    kroStride stride;
    stride.BytesPerLineIn = 0;
    stride.BytesPerLineOut = 0;
    stride.BytesPerPlaneIn = (uint32_t)planeIn;
    stride.BytesPerPlaneOut = (uint32_t)planeOut;
    Run(p, InputBuffer, OutputBuffer, Size, 1, stride);
}

void kroDoTransformStride(kroHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer, uint32_t Size,
                          uint32_t Stride)
{
    kroStride stride;
    stride.BytesPerLineIn = 0;
    stride.BytesPerLineOut = 0;
    stride.BytesPerPlaneIn = Stride;
    stride.BytesPerPlaneOut = Stride;
    Run((struct _kroTransform_struct*)Transform, InputBuffer, OutputBuffer, Size, 1, stride);
}

void kroDoTransformLineStride(kroHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer,
                              uint32_t PixelsPerLine, uint32_t LineCount, uint32_t BytesPerLineIn,
                              uint32_t BytesPerLineOut, uint32_t BytesPerPlaneIn, uint32_t BytesPerPlaneOut)
{
    kroStride stride;
    stride.BytesPerLineIn = BytesPerLineIn;
    stride.BytesPerLineOut = BytesPerLineOut;
    stride.BytesPerPlaneIn = BytesPerPlaneIn;
    stride.BytesPerPlaneOut = BytesPerPlaneOut;
    Run((struct _kroTransform_struct*)Transform, InputBuffer, OutputBuffer, PixelsPerLine, LineCount, stride);
}

// ---------------------------------------------------------------------------
// Changing the buffer formats

kroBool kroChangeBuffersFormat(kroHTRANSFORM hTransform, kroPixelFormat InputFormat, kroPixelFormat OutputFormat)
{
    struct _kroTransform_struct* p = (struct _kroTransform_struct*)hTransform;
    if (p == NULL)
        return FALSE;

    if ((p->dwOriginalFlags & kroFlagCanChangeFormatter) == 0) {
        kroSignalError(p->ContextID, kroErrorNotSuitable,
                       "kroChangeBuffersFormat works only on transforms created originally with at least 16 bits of "
                       "precision");
        return FALSE;
    }

    // The worker reads one kind of working values: a float transform takes float formats only, a
    // 16-bit one integer formats only.
    const bool isFloat = IsFloatTransform(p->InputFormat, p->OutputFormat);
    if (IsFloatTransform(InputFormat, OutputFormat) != isFloat) {
        kroSignalError(p->ContextID, kroErrorNotSuitable,
                       isFloat ? "kroChangeBuffersFormat: a float transform takes float formats only"
                               : "kroChangeBuffersFormat: a 16-bit transform takes integer formats only");
        return FALSE;
    }
    if (!CheckFormatsSuitSpaces(p->ContextID, p->EntryColorSpace, p->ExitColorSpace, InputFormat, OutputFormat))
        return FALSE;
    if ((p->dwOriginalFlags & kroFlagCopyAlpha) != 0 && KRO_EXTRA(InputFormat) != KRO_EXTRA(OutputFormat)) {
        kroSignalError(p->ContextID, kroErrorNotSuitable, "Mismatched alpha channels");
        return FALSE;
    }

    kroFormatter16Fn FromInput = NULL, ToOutput = NULL;
    kroFormatterFloatFn FromInputFloat = NULL, ToOutputFloat = NULL;
    if (isFloat) {
        FromInputFloat = FormatterFloat(p->ContextID, InputFormat, kroFormatterInput);
        ToOutputFloat = FormatterFloat(p->ContextID, OutputFormat, kroFormatterOutput);
    }
    else {
        FromInput = Formatter16(p->ContextID, InputFormat, kroFormatterInput);
        ToOutput = Formatter16(p->ContextID, OutputFormat, kroFormatterOutput);
    }
    if ((isFloat && (FromInputFloat == NULL || ToOutputFloat == NULL)) ||
        (!isFloat && (FromInput == NULL || ToOutput == NULL))) {
        kroSignalError(p->ContextID, kroErrorUnsupported, "Unsupported raster format");
        return FALSE;
    }

    // A fused worker serves the formats it was chosen for only: ours is chosen again for the new
    // ones; a plug-in's stays.
    kroTransformWorkerFn* current = p->Worker != NULL ? &p->Worker : &p->xform;
    const bool ownWorker = IsOwnWorker(p, *current);

    p->InputFormat = InputFormat;
    p->OutputFormat = OutputFormat;
    if (isFloat) {
        p->FromInputFloat = FromInputFloat;
        p->ToOutputFloat = ToOutputFloat;
    }
    else {
        p->FromInput = FromInput;
        p->ToOutput = ToOutput;
    }
    if (ownWorker) *current = ChooseWorker(p);
    return TRUE;
}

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

extern "C" kroNamedColorList* kroGetNamedColorList(kroHTRANSFORM xform)
{
    const struct _kroTransform_struct* p = (const struct _kroTransform_struct*)xform;
    if (p == NULL || p->Lut == NULL) return NULL;
    const kroStage* mpe = kroPipelineGetPtrToFirstStage(p->Lut);
    if (mpe == NULL || kroStageType(mpe) != kroStageTypeNamedColor) return NULL;
    return (kroNamedColorList*)kroStageData(mpe);
}
