// Rendering intents and profile linking: the intent registry (built-in list and intent plug-ins), the
// link dispatcher and the ICC link of intents 0 to 3, with its PCS conversions, absolute colorimetric
// scaling under partial adaptation and black point compensation.

#include "kro_holders.h"
#include "kro_xform.h"

#include <math.h>

namespace {

using PipelinePtr = kroPipelineHolder;

// What an intent plug-in leaves in its context: its code, its link function and its own copy of the
// description (at most 255 characters, always terminated). Kept in the context's plug-in memory, so
// that it outlives the caller's record.
struct IntentNode {
    uint32_t Intent;
    kroIntentFn Link;
    char Description[256];
};

struct BuiltinIntent {
    uint32_t Intent;
    const char* Description;
    kroIntentFn Link;
};

// The built-in intents, in the order they are listed.
const BuiltinIntent kBuiltinIntents[] = {
    {kroIntentPerceptual, "Perceptual", _kroDefaultICCintents},
    {kroIntentRelativeColorimetric, "Relative colorimetric", _kroDefaultICCintents},
    {kroIntentSaturation, "Saturation", _kroDefaultICCintents},
    {kroIntentAbsoluteColorimetric, "Absolute colorimetric", _kroDefaultICCintents},
    {kroIntentPerceptualPreservingBlackInk, "Perceptual preserving black ink", _kroBlackPreservingKOnlyIntents},
    {kroIntentRelativeColorimetricPreservingBlackInk, "Relative colorimetric preserving black ink",
     _kroBlackPreservingKOnlyIntents},
    {kroIntentSaturationPreservingBlackInk, "Saturation preserving black ink", _kroBlackPreservingKOnlyIntents},
    {kroIntentPerceptualPreservingBlackPlane, "Perceptual preserving black plane", _kroBlackPreservingKPlaneIntents},
    {kroIntentRelativeColorimetricPreservingBlackPlane, "Relative colorimetric preserving black plane",
     _kroBlackPreservingKPlaneIntents},
    {kroIntentSaturationPreservingBlackPlane, "Saturation preserving black plane", _kroBlackPreservingKPlaneIntents},
};

constexpr uint32_t kBuiltinCount = sizeof(kBuiltinIntents) / sizeof(kBuiltinIntents[0]);

// The longest chain a link accepts.
constexpr uint32_t kMaxChain = 255;

// The first node of a context's intent plug-ins (newest first).
const _kroPluginListNode* PluginIntents(kroContext ContextID)
{
    const _kroPluginListChunkType* chunk =
        (const _kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkIntents);
    return chunk != NULL ? chunk->Head : NULL;
}

// The link function of an intent: the context's plug-ins first, then the built-in list; NULL when none.
kroIntentFn FindLink(kroContext ContextID, uint32_t Intent)
{
    for (const _kroPluginListNode* n = PluginIntents(ContextID); n != NULL; n = n->Next) {
        const IntentNode* node = (const IntentNode*)n->Record;
        if (node->Intent == Intent) return node->Link;
    }
    for (const BuiltinIntent& b : kBuiltinIntents)
        if (b.Intent == Intent) return b.Link;
    return NULL;
}

// ---------------------------------------------------------------------------------------------------
// Conversions between two profiles

// Equal, or '4CLR' with 'CMYK' either way round: spaces whose device values mean the same channels.
bool SameDeviceSpace(kroColorSpaceSignature a, kroColorSpaceSignature b)
{
    if (a == b) return true;
    return (a == kroColorSpace4Color && b == kroColorSpaceCMYK) || (a == kroColorSpaceCMYK && b == kroColorSpace4Color);
}

bool IsPCS(kroColorSpaceSignature s)
{
    return s == kroColorSpaceXYZ || s == kroColorSpaceLab;
}

// Whether a profile's entry space can follow the current space of the chain.
bool ColorSpaceIsCompatible(kroColorSpaceSignature a, kroColorSpaceSignature b)
{
    return SameDeviceSpace(a, b) || (IsPCS(a) && IsPCS(b));
}

// The temperature (K) of the white a chromatic adaptation matrix came from: the matrix undone on D50.
// 0 when the matrix has no inverse, -1 when the white has no correlated temperature.
double TemperatureOfCHAD(const kroMAT3* Chad)
{
    kroMAT3 inverse;
    if (!_kroMAT3inverse(Chad, &inverse)) return 0;

    const kroXYZ* d50 = kroD50_XYZ();
    const kroVEC3 d50v = {{d50->X, d50->Y, d50->Z}};
    kroVEC3 white;
    _kroMAT3eval(&white, &inverse, &d50v);

    const kroXYZ whiteXYZ = {white.n[0], white.n[1], white.n[2]};
    kroxyY whitexyY;
    kroXYZ2xyY(&whitexyY, &whiteXYZ);
    double temp;
    if (!kroTempFromWhitePoint(&temp, &whitexyY)) return -1;
    return temp;
}

// The Bradford adaptation from the daylight white of a temperature to D50.
bool AdaptationFromTemperature(kroMAT3* Chad, double Temp)
{
    kroxyY whitexyY;
    if (!kroWhitePointFromTemp(&whitexyY, Temp)) return false;
    kroXYZ white;
    kroxyY2XYZ(&white, &whitexyY);
    return _kroBuildAdaptationMatrix(Chad, NULL, &white, kroD50_XYZ()) != FALSE;
}

bool IsFiniteMatrix(const kroMAT3* m)
{
    for (const kroVEC3& row : m->v)
        for (double e : row.n)
            if (!isfinite(e)) return false;
    return true;
}

// The absolute colorimetric matrix from the media white and adaptation of the source to those of the
// destination, for an observer adapted to the degree AdaptationState (1: fully to the media white, 0:
// not at all).
bool ComputeAbsoluteIntent(double AdaptationState, const kroXYZ* WhiteIn, const kroMAT3* ChadIn, const kroXYZ* WhiteOut,
                           const kroMAT3* ChadOut, kroMAT3* m)
{
    // A destination white without a positive component gives no scale.
    if (!(WhiteOut->X > 0 && WhiteOut->Y > 0 && WhiteOut->Z > 0)) return false;

    kroMAT3 scale;
    _kroVEC3init(&scale.v[0], WhiteIn->X / WhiteOut->X, 0, 0);
    _kroVEC3init(&scale.v[1], 0, WhiteIn->Y / WhiteOut->Y, 0);
    _kroVEC3init(&scale.v[2], 0, 0, WhiteIn->Z / WhiteOut->Z);
    if (!IsFiniteMatrix(&scale)) return false;

    if (AdaptationState == 1.0) {
        *m = scale;
        return true;
    }

    kroMAT3 chadInInverse;
    if (!_kroMAT3inverse(ChadIn, &chadInInverse)) return false;

    if (AdaptationState == 0.0) {
        // No adaptation: undo the source's adaptation to D50 and redo the destination's.
        kroMAT3 t;
        _kroMAT3per(&t, ChadOut, &scale);
        _kroMAT3per(m, &t, &chadInInverse);
        return true;
    }

    kroMAT3 m3;
    _kroMAT3per(&m3, &chadInInverse, &scale);

    const double tempSrc = TemperatureOfCHAD(ChadIn);
    const double tempDst = TemperatureOfCHAD(ChadOut);
    if (tempSrc < 0.0 || tempDst < 0.0) return false;

    if (_kroMAT3isIdentity(&scale) && fabs(tempSrc - tempDst) < 0.01) {
        _kroMAT3identity(m);
        return true;
    }

    // The observer's white lies between the two, by the adaptation state; a white that has no
    // daylight locus point or no adaptation fails the link rather than mixing an unknown white.
    const double temp = (1.0 - AdaptationState) * tempDst + AdaptationState * tempSrc;
    kroMAT3 mixed;
    if (!AdaptationFromTemperature(&mixed, temp)) return false;

    _kroMAT3per(m, &m3, &mixed);
    return true;
}

// The pair of XYZ matrix and offset between profile i - 1 and profile i, in the unit range of float
// pipelines.
bool ComputeConversion(uint32_t i, kroHPROFILE hProfiles[], uint32_t Intent, kroBool BPC, double AdaptationState,
                       kroMAT3* m, kroVEC3* off)
{
    _kroMAT3identity(m);
    _kroVEC3init(off, 0, 0, 0);

    if (Intent == kroIntentAbsoluteColorimetric) {
        kroXYZ whiteIn, whiteOut;
        kroMAT3 chadIn, chadOut;
        if (!_kroReadMediaWhitePoint(&whiteIn, hProfiles[i - 1])) return false;
        if (!_kroReadCHAD(&chadIn, hProfiles[i - 1])) return false;
        if (!_kroReadMediaWhitePoint(&whiteOut, hProfiles[i])) return false;
        if (!_kroReadCHAD(&chadOut, hProfiles[i])) return false;
        if (!ComputeAbsoluteIntent(AdaptationState, &whiteIn, &chadIn, &whiteOut, &chadOut, m)) return false;
    }
    else if (BPC) {
        // Scaled only when both black points are known: an undetected one says nothing about the black.
        kroXYZ blackIn, blackOut;
        if (kroDetectBlackPoint(&blackIn, hProfiles[i - 1], Intent, 0) &&
            kroDetectDestinationBlackPoint(&blackOut, hProfiles[i], Intent, 0)) {
            if (blackIn.X != blackOut.X || blackIn.Y != blackOut.Y || blackIn.Z != blackOut.Z) {
                if (!_kroComputeBlackPointCompensation(&blackIn, &blackOut, m, off)) return false;
            }
        }
    }

    // The offset applies to XYZ as float pipelines carry it, divided by the encoding's maximum.
    for (double& o : off->n)
        o /= KRO_XYZ_ENCODING_MAX;
    return true;
}

// A layer that moves nothing by more than the sum below is left out of the pipeline.
bool IsEmptyLayer(const kroMAT3* m, const kroVEC3* off)
{
    kroMAT3 ident;
    _kroMAT3identity(&ident);
    double diff = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            diff += fabs(m->v[r].n[c] - ident.v[r].n[c]);
    for (double o : off->n)
        diff += fabs(o);
    return diff < 0.002;
}

bool AppendStage(kroPipeline* lut, kroStage* stage)
{
    // The pipeline takes the stage even when the channels do not chain; a NULL stage is refused.
    return kroPipelineInsertStage(lut, kroAtEnd, stage) != FALSE;
}

bool AppendMatrix(kroContext ContextID, kroPipeline* lut, const kroMAT3* m, const kroVEC3* off)
{
    double mat[9], offset[3];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            mat[r * 3 + c] = m->v[r].n[c];
        offset[r] = off->n[r];
    }
    return AppendStage(lut, kroStageAllocMatrix(ContextID, 3, 3, mat, offset));
}

// The stages from the chain's current space into the next profile's entry space, around the matrix
// and offset between the two profiles.
bool AddConversion(kroContext ContextID, kroPipeline* Result, kroColorSpaceSignature InPCS,
                   kroColorSpaceSignature OutPCS, const kroMAT3* m, const kroVEC3* off)
{
    const bool empty = IsEmptyLayer(m, off);

    switch (InPCS) {
    case kroColorSpaceXYZ:
        if (OutPCS == kroColorSpaceXYZ) return empty || AppendMatrix(ContextID, Result, m, off);
        if (OutPCS == kroColorSpaceLab)
            return (empty || AppendMatrix(ContextID, Result, m, off)) &&
                   AppendStage(Result, _kroStageAllocXYZ2Lab(ContextID));
        return false;

    case kroColorSpaceLab:
        if (OutPCS == kroColorSpaceXYZ)
            return AppendStage(Result, _kroStageAllocLab2XYZ(ContextID)) &&
                   (empty || AppendMatrix(ContextID, Result, m, off));
        if (OutPCS == kroColorSpaceLab)
            return empty || (AppendStage(Result, _kroStageAllocLab2XYZ(ContextID)) &&
                             AppendMatrix(ContextID, Result, m, off) &&
                             AppendStage(Result, _kroStageAllocXYZ2Lab(ContextID)));
        return false;

    default:
        // Device spaces: the next profile takes the values as they are when it reads the same channels.
        return SameDeviceSpace(InPCS, OutPCS);
    }
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------------
// Slot 10: rendering intents

_kroPluginListChunkType _kroIntentsPluginChunk = {NULL};

// A new context's list: empty, or a copy of the source's, node by node in the same order, each node
// with its own copy of the intent in the new context's memory.
void _kroAllocIntentsPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroPluginListChunkType newList = {NULL};

    if (src != NULL) {
        const _kroPluginListChunkType* head = (const _kroPluginListChunkType*)src->chunks[kroChunkIntents];
        _kroPluginListNode* last = NULL;
        for (const _kroPluginListNode* entry = head != NULL ? head->Head : NULL; entry != NULL; entry = entry->Next) {
            _kroPluginListNode* node = (_kroPluginListNode*)_kroPoolAlloc(ctx->MemPool, sizeof(_kroPluginListNode));
            void* record = _kroPoolDup(ctx->MemPool, entry->Record, sizeof(IntentNode));
            if (node == NULL || record == NULL) {
                ctx->chunks[kroChunkIntents] = NULL;
                return;
            }
            node->Record = record;
            node->Next = NULL;
            if (last != NULL)
                last->Next = node;
            else
                newList.Head = node;
            last = node;
        }
    }
    ctx->chunks[kroChunkIntents] = _kroPoolDup(ctx->MemPool, &newList, sizeof(_kroPluginListChunkType));
}

kroBool _kroRegisterIntentPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    _kroPluginListChunkType* chunk = (_kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkIntents);

    if (Data == NULL) {
        chunk->Head = NULL;
        return TRUE;
    }

    const kroIntentPlugin* plugin = (const kroIntentPlugin*)Data;
    // An intent without a link function could never be linked.
    if (plugin->Link == NULL) return FALSE;

    IntentNode node;
    memset(&node, 0, sizeof(node));
    node.Intent = plugin->Intent;
    node.Link = plugin->Link;
    const size_t len = strnlen(plugin->Description, sizeof(node.Description) - 1);
    memcpy(node.Description, plugin->Description, len);
    node.Description[len] = 0;

    return _kroPluginListPush(ContextID, kroChunkIntents, &node, sizeof(node));
}

uint32_t kroGetSupportedIntentsTHR(kroContext ContextID, uint32_t nMax, uint32_t* Codes, char** Descriptions)
{
    uint32_t n = 0;

    for (const BuiltinIntent& b : kBuiltinIntents) {
        if (n < nMax) {
            if (Codes != NULL) Codes[n] = b.Intent;
            if (Descriptions != NULL) Descriptions[n] = (char*)b.Description;
        }
        n++;
    }
    for (const _kroPluginListNode* p = PluginIntents(ContextID); p != NULL; p = p->Next) {
        const IntentNode* node = (const IntentNode*)p->Record;
        if (n < nMax) {
            if (Codes != NULL) Codes[n] = node->Intent;
            if (Descriptions != NULL) Descriptions[n] = (char*)node->Description;
        }
        n++;
    }
    return n;
}

uint32_t kroGetSupportedIntents(uint32_t nMax, uint32_t* Codes, char** Descriptions)
{
    return kroGetSupportedIntentsTHR(NULL, nMax, Codes, Descriptions);
}

// ---------------------------------------------------------------------------------------------------
// Black point compensation

kroBool _kroComputeBlackPointCompensation(const kroXYZ* BlackPointIn, const kroXYZ* BlackPointOut, kroMAT3* m,
                                          kroVEC3* off)
{
    // Per axis, the line through (black in, black out) and (white, white) under the D50 white.
    const kroXYZ* w = kroD50_XYZ();
    const double white[3] = {w->X, w->Y, w->Z};
    const double in[3] = {BlackPointIn->X, BlackPointIn->Y, BlackPointIn->Z};
    const double out[3] = {BlackPointOut->X, BlackPointOut->Y, BlackPointOut->Z};

    double scale[3], shift[3];
    for (int k = 0; k < 3; k++) {
        const double t = in[k] - white[k];
        if (t == 0) return FALSE; // a black as light as the white
        scale[k] = (out[k] - white[k]) / t;
        shift[k] = -white[k] * (out[k] - in[k]) / t;
        if (!isfinite(scale[k]) || !isfinite(shift[k])) return FALSE;
    }
    _kroVEC3init(&m->v[0], scale[0], 0, 0);
    _kroVEC3init(&m->v[1], 0, scale[1], 0);
    _kroVEC3init(&m->v[2], 0, 0, scale[2]);
    _kroVEC3init(off, shift[0], shift[1], shift[2]);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------
// The ICC link of intents 0 to 3

kroPipeline* _kroDefaultICCintents(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[],
                                   kroHPROFILE hProfiles[], kroBool BPC[], double AdaptationStates[],
                                   uint32_t dwFlags)
{
    if (nProfiles < 1 || nProfiles > kMaxChain) return NULL;

    PipelinePtr Result(kroPipelineAlloc(ContextID, 0, 0));
    if (!Result) return NULL;

    kroColorSpaceSignature currentSpace = kroGetColorSpace(hProfiles[0]);
    kroColorSpaceSignature lastOut = kroColorSpaceLab;

    for (uint32_t i = 0; i < nProfiles; i++) {
        kroHPROFILE h = hProfiles[i];
        const kroProfileClassSignature cls = kroGetDeviceClass(h);
        const bool isDeviceLink = cls == kroProfileClassLink || cls == kroProfileClassAbstract;
        const bool isInput = i == 0 ? !isDeviceLink : !IsPCS(currentSpace);
        const uint32_t intent = TheIntents[i];

        kroColorSpaceSignature spaceIn, spaceOut;
        if (isInput || isDeviceLink) {
            spaceIn = kroGetColorSpace(h);
            spaceOut = kroGetPCS(h);
        }
        else {
            spaceIn = kroGetPCS(h);
            spaceOut = kroGetColorSpace(h);
        }

        if (!ColorSpaceIsCompatible(spaceIn, currentSpace)) {
            kroSignalError(ContextID, kroErrorColorSpaceMismatch, "ColorSpace mismatch");
            return NULL;
        }

        PipelinePtr Lut;
        if (isDeviceLink || (cls == kroProfileClassNamedColor && nProfiles == 1)) {
            Lut.reset(_kroReadDevicelinkLUT(h, intent));
            if (!Lut) return NULL;

            kroMAT3 m;
            kroVEC3 off;
            _kroMAT3identity(&m);
            _kroVEC3init(&off, 0, 0, 0);
            if (cls == kroProfileClassAbstract && i > 0 &&
                !ComputeConversion(i, hProfiles, intent, BPC[i], AdaptationStates[i], &m, &off))
                return NULL;
            if (!AddConversion(ContextID, Result.get(), currentSpace, spaceIn, &m, &off)) return NULL;
        }
        else if (isInput) {
            Lut.reset(_kroReadInputLUT(h, intent));
            if (!Lut) return NULL;
        }
        else {
            Lut.reset(_kroReadOutputLUT(h, intent));
            if (!Lut) return NULL;

            kroMAT3 m;
            kroVEC3 off;
            if (!ComputeConversion(i, hProfiles, intent, BPC[i], AdaptationStates[i], &m, &off)) return NULL;
            if (!AddConversion(ContextID, Result.get(), currentSpace, spaceIn, &m, &off)) return NULL;
        }

        if (!kroPipelineCat(Result.get(), Lut.get())) return NULL;
        currentSpace = spaceOut;
        lastOut = spaceOut;
    }

    if ((dwFlags & kroFlagClipNegatives) != 0 &&
        (lastOut == kroColorSpaceGray || lastOut == kroColorSpaceRGB || lastOut == kroColorSpaceCMYK)) {
        if (!AppendStage(Result.get(), _kroStageAllocClipNegatives(ContextID, kroChannelsOf(lastOut)))) return NULL;
    }
    return Result.release();
}

// ---------------------------------------------------------------------------------------------------
// The dispatcher

kroPipeline* _kroLinkChain(kroContext ContextID, uint32_t nProfiles, uint32_t TheIntents[], kroHPROFILE hProfiles[],
                           kroBool BPC[], double AdaptationStates[], uint32_t dwFlags)
{
    if (nProfiles == 0 || nProfiles > kMaxChain) {
        kroSignalError(ContextID, kroErrorRange, "Couldn't link '%d' profiles", nProfiles);
        return NULL;
    }

    for (uint32_t i = 0; i < nProfiles; i++) {
        // Absolute colorimetric keeps the media's own black; version 4 perceptual and saturation
        // tables are made for a common black, so they are always compensated.
        if (TheIntents[i] == kroIntentAbsoluteColorimetric) BPC[i] = FALSE;
        if ((TheIntents[i] == kroIntentPerceptual || TheIntents[i] == kroIntentSaturation) &&
            kroGetEncodedICCversion(hProfiles[i]) >= 0x4000000)
            BPC[i] = TRUE;
    }

    const kroIntentFn link = FindLink(ContextID, TheIntents[0]);
    if (link == NULL) {
        kroSignalError(ContextID, kroErrorUnsupported, "Unsupported intent '%d'", TheIntents[0]);
        return NULL;
    }
    return link(ContextID, nProfiles, TheIntents, hProfiles, BPC, AdaptationStates, dwFlags);
}

} // extern "C"
