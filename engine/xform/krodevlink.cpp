// Writing a transform as a profile: its pipeline in one LUT tag of a device link, abstract or output
// profile, in a table shape the chosen ICC version can hold. A pipeline of another shape is optimised
// first and, when that does not bring it into a storable shape, resampled into a CLUT with identity
// curves around it. A named-colour transform becomes a named-colour profile instead.

#include "kro_holders.h"
#include "kro_xform.h"

#include <array>
#include <cstddef>

namespace {

constexpr kroTagSignature kTagWtpt = KRO_SIG('w', 't', 'p', 't');
constexpr kroTagSignature kTagA2B0 = KRO_SIG('A', '2', 'B', '0');
constexpr kroTagSignature kTagB2A0 = KRO_SIG('B', '2', 'A', '0');
constexpr kroTagSignature kTagClrt = KRO_SIG('c', 'l', 'r', 't');
constexpr kroTagSignature kTagClot = KRO_SIG('c', 'l', 'o', 't');
constexpr kroTagSignature kTagNcl2 = KRO_SIG('n', 'c', 'l', '2');

constexpr kroSignature kSigLab = KRO_SIG('L', 'a', 'b', ' ');
constexpr kroSignature kSigXYZ = KRO_SIG('X', 'Y', 'Z', ' ');
constexpr kroSignature kClassLink = KRO_SIG('l', 'i', 'n', 'k');
constexpr kroSignature kClassAbstract = KRO_SIG('a', 'b', 's', 't');
constexpr kroSignature kClassOutput = KRO_SIG('p', 'r', 't', 'r');
constexpr kroSignature kClassInput = KRO_SIG('s', 'c', 'n', 'r');
constexpr kroSignature kClassNamedColor = KRO_SIG('n', 'm', 'c', 'l');

constexpr kroSignature kTypeLut16 = KRO_SIG('m', 'f', 't', '2');
constexpr kroSignature kTypeLutAtoB = KRO_SIG('m', 'A', 'B', ' ');
constexpr kroSignature kTypeLutBtoA = KRO_SIG('m', 'B', 'A', ' ');

constexpr kroStageTypeSignature kCurves = kroStageTypeCurveSet;
constexpr kroStageTypeSignature kMatrix = kroStageTypeMatrix;
constexpr kroStageTypeSignature kCLut = kroStageTypeCLut;

// The one-channel, 16-bit format of a named-colour index.
constexpr kroPixelFormat kIndexFormat16 = KRO_CHANNELS_SH(1) | KRO_BYTES_SH(2);

// A pipeline shape some LUT tag type stores: for version 4 (1) or below it (0), for one tag or any (0).
struct AllowedLUT {
    uint32_t IsV4;
    kroTagSignature RequiredTag;
    kroSignature LutType; // the tag type that holds it, for the reader of this table
    uint32_t nTypes;
    std::array<kroStageTypeSignature, 5> Types;
};

// Searched in order; the first row that matches wins.
constexpr AllowedLUT kAllowedLUTTypes[] = {
    {0, 0, kTypeLut16, 4, {kMatrix, kCurves, kCLut, kCurves}},
    {0, 0, kTypeLut16, 3, {kCurves, kCLut, kCurves}},
    {0, 0, kTypeLut16, 2, {kCurves, kCLut}},
    {1, 0, kTypeLutAtoB, 1, {kCurves}},
    {1, kTagA2B0, kTypeLutAtoB, 3, {kCurves, kMatrix, kCurves}},
    {1, kTagA2B0, kTypeLutAtoB, 3, {kCurves, kCLut, kCurves}},
    {1, kTagA2B0, kTypeLutAtoB, 5, {kCurves, kCLut, kCurves, kMatrix, kCurves}},
    {1, kTagB2A0, kTypeLutBtoA, 1, {kCurves}},
    {1, kTagB2A0, kTypeLutBtoA, 3, {kCurves, kMatrix, kCurves}},
    {1, kTagB2A0, kTypeLutBtoA, 3, {kCurves, kCLut, kCurves}},
    {1, kTagB2A0, kTypeLutBtoA, 5, {kCurves, kMatrix, kCurves, kCLut, kCurves}},
};

bool CheckOne(const AllowedLUT& Tab, const kroPipeline* Lut)
{
    uint32_t n = 0;
    for (const kroStage* mpe = kroPipelineGetPtrToFirstStage(Lut); mpe != NULL; mpe = kroStageNext(mpe), n++) {
        if (n >= Tab.nTypes) return false;
        if (kroStageType(mpe) != Tab.Types[n]) return false;
    }
    return n == Tab.nTypes;
}

// The row that stores the pipeline in the tag at the version, or NULL.
const AllowedLUT* FindCombination(const kroPipeline* Lut, bool IsV4, kroTagSignature DestinationTag)
{
    for (const AllowedLUT& Tab : kAllowedLUTTypes) {
        if (Tab.IsV4 != (IsV4 ? 1u : 0u)) continue;
        if (Tab.RequiredTag != 0 && Tab.RequiredTag != DestinationTag) continue;
        if (CheckOne(Tab, Lut)) return &Tab;
    }
    return NULL;
}

bool IsPCS(kroColorSpaceSignature Space)
{
    return Space == kSigXYZ || Space == kSigLab;
}

// The 16-bit pixel format of a colour space.
kroPixelFormat Format16Of(kroColorSpaceSignature Space, uint32_t nChannels)
{
    return KRO_COLORSPACE_SH((uint32_t)_kroVKROcolorSpace(Space)) | KRO_CHANNELS_SH(nChannels) | KRO_BYTES_SH(2);
}


// A named-colour transform as a named-colour profile: every colour of its list with the device
// colorants the transform gives for its index.
kroHPROFILE CreateNamedColorDevicelink(struct _kroTransform_struct* v)
{
    kroProfileHolder hICC(kroCreateProfilePlaceholder(v->ContextID));
    if (!hICC) return NULL;

    kroSetDeviceClass(hICC.get(), kClassNamedColor);
    kroSetColorSpace(hICC.get(), v->ExitColorSpace);
    kroSetPCS(hICC.get(), kSigLab);
    if (!_kroWriteBuiltinTexts(hICC.get(), L"Named color devicelink")) return NULL;

    const kroNamedColorList* Original = kroGetNamedColorList((kroHTRANSFORM)v);
    if (Original == NULL) return NULL;
    kroNamedColorListHolder nc2(kroDupNamedColorList(Original));
    if (!nc2) return NULL;

    const uint32_t nColorants = kroPipelineOutputChannels(v->Lut);
    const int32_t nExit = kroChannelsOfColorSpace(v->ExitColorSpace);
    if (nColorants == 0 || nColorants >= KRO_MAX_CHANNELS || nExit != (int32_t)nColorants) return NULL;
    nc2->ColorantCount = nColorants;

    if (!kroChangeBuffersFormat((kroHTRANSFORM)v, kIndexFormat16, Format16Of(v->ExitColorSpace, nColorants)))
        return NULL;

    for (uint32_t i = 0; i < nc2->nColors; i++) {
        const uint16_t Index = (uint16_t)i;
        kroDoTransform((kroHTRANSFORM)v, &Index, nc2->List[i].DeviceColorant, 1);
    }

    if (!kroWriteTag(hICC.get(), kTagNcl2, nc2.get())) return NULL;
    return hICC.release();
}

// Class, colour space and PCS of the profile: a device link unless the class is to be guessed from
// which ends of the transform are PCS.
void SetClassAndSpaces(kroHPROFILE hProfile, kroColorSpaceSignature Entry, kroColorSpaceSignature Exit, bool Guess)
{
    kroProfileClassSignature Class = kClassLink;
    kroColorSpaceSignature Space = Entry, PCS = Exit;
    if (Guess) {
        if (IsPCS(Entry) && IsPCS(Exit))
            Class = kClassAbstract;
        else if (IsPCS(Entry)) {
            Class = kClassOutput;
            Space = Exit;
            PCS = Entry;
        }
        else if (IsPCS(Exit))
            Class = kClassInput;
    }
    kroSetDeviceClass(hProfile, Class);
    kroSetColorSpace(hProfile, Space);
    kroSetPCS(hProfile, PCS);
}

// The pipeline takes the stage once it is there, even when the channels do not chain.
bool InsertStage(kroPipeline* Lut, int Where, kroStage* mpe)
{
    return mpe != NULL && kroPipelineInsertStage(Lut, Where, mpe);
}

} // namespace

extern "C" kroHPROFILE kroTransform2DeviceLink(kroHTRANSFORM hTransform, double Version, uint32_t dwFlags)
{
    _kroAssert(hTransform != NULL);
    struct _kroTransform_struct* xform = (struct _kroTransform_struct*)hTransform;
    if (xform->Lut == NULL) return NULL;

    const kroContext ContextID = xform->ContextID;
    const kroColorSpaceSignature EntryColorSpace = xform->EntryColorSpace;
    const kroColorSpaceSignature ExitColorSpace = xform->ExitColorSpace;

    const kroStage* First = kroPipelineGetPtrToFirstStage(xform->Lut);
    if (First != NULL && kroStageType(First) == kroStageTypeNamedColor) return CreateNamedColorDevicelink(xform);

    kroPipelineHolder LUT(kroPipelineDup(xform->Lut));
    if (!LUT) return NULL;

    // Version 2 Lab is encoded differently; the pipeline works in version 4 encoding.
    const bool IsV4 = Version >= 4.0;
    if (EntryColorSpace == kSigLab && !IsV4 &&
        !InsertStage(LUT.get(), kroAtBegin, _kroStageAllocLabV2ToV4Tables(ContextID)))
        return NULL;
    if (ExitColorSpace == kSigLab && !IsV4) {
        dwFlags |= kroFlagNoWhiteFixup;
        if (!InsertStage(LUT.get(), kroAtEnd, _kroStageAllocLabV4ToV2(ContextID))) return NULL;
    }

    kroProfileHolder hProfile(kroCreateProfilePlaceholder(ContextID));
    if (!hProfile) return NULL;
    kroSetProfileVersion(hProfile.get(), Version);
    SetClassAndSpaces(hProfile.get(), EntryColorSpace, ExitColorSpace, (dwFlags & kroFlagGuessDeviceClass) != 0);

    const int32_t ChansIn = kroChannelsOfColorSpace(EntryColorSpace);
    const int32_t ChansOut = kroChannelsOfColorSpace(ExitColorSpace);
    if (ChansIn <= 0 || ChansIn >= KRO_MAX_CHANNELS || ChansOut <= 0 || ChansOut >= KRO_MAX_CHANNELS) return NULL;
    kroPixelFormat FrmIn = Format16Of(EntryColorSpace, (uint32_t)ChansIn);
    kroPixelFormat FrmOut = Format16Of(ExitColorSpace, (uint32_t)ChansOut);

    const kroTagSignature DestinationTag = kroGetDeviceClass(hProfile.get()) == kClassOutput ? kTagB2A0 : kTagA2B0;

    const AllowedLUT* AllowedLUT = NULL;
    if ((dwFlags & kroFlagForceClut) == 0) {
        AllowedLUT = FindCombination(LUT.get(), IsV4, DestinationTag);
        if (AllowedLUT == NULL) {
            kroPipeline* p = LUT.release();
            _kroOptimizePipeline(ContextID, &p, xform->RenderingIntent, &FrmIn, &FrmOut, &dwFlags);
            LUT.reset(p);
            AllowedLUT = FindCombination(LUT.get(), IsV4, DestinationTag);
        }
    }

    // Resampled into a CLUT, between curve sets.
    if (AllowedLUT == NULL) {
        dwFlags |= kroFlagForceClut;
        kroPipeline* p = LUT.release();
        _kroOptimizePipeline(ContextID, &p, xform->RenderingIntent, &FrmIn, &FrmOut, &dwFlags);
        LUT.reset(p);

        const kroStage* Head = kroPipelineGetPtrToFirstStage(LUT.get());
        if ((Head == NULL || kroStageType(Head) != kroStageTypeCurveSet) &&
            !InsertStage(LUT.get(), kroAtBegin, _kroStageAllocIdentityCurves(ContextID, (uint32_t)ChansIn)))
            return NULL;
        const kroStage* Tail = kroPipelineGetPtrToLastStage(LUT.get());
        if ((Tail == NULL || kroStageType(Tail) != kroStageTypeCurveSet) &&
            !InsertStage(LUT.get(), kroAtEnd, _kroStageAllocIdentityCurves(ContextID, (uint32_t)ChansOut)))
            return NULL;

        AllowedLUT = FindCombination(LUT.get(), IsV4, DestinationTag);
        if (AllowedLUT == NULL) return NULL;
    }

    if (dwFlags & kroFlag8BitDeviceLink) kroPipelineSetSaveAs8bitsFlag(LUT.get(), TRUE);

    if (!_kroWriteBuiltinTexts(hProfile.get(), L"devicelink")) return NULL;
    if (!kroWriteTag(hProfile.get(), DestinationTag, LUT.get())) return NULL;
    if (xform->InputColorant != NULL && !kroWriteTag(hProfile.get(), kTagClrt, xform->InputColorant)) return NULL;
    if (xform->OutputColorant != NULL && !kroWriteTag(hProfile.get(), kTagClot, xform->OutputColorant)) return NULL;
    if (kroGetDeviceClass(hProfile.get()) == kClassLink && xform->Sequence != NULL &&
        !_kroStoreSequenceTags(hProfile.get(), xform->Sequence))
        return NULL;

    const kroXYZ* White = kroGetDeviceClass(hProfile.get()) == kClassInput ? &xform->EntryWhitePoint
                                                                           : &xform->ExitWhitePoint;
    if (!kroWriteTag(hProfile.get(), kTagWtpt, White)) return NULL;

    kroSetHeaderRenderingIntent(hProfile.get(), xform->RenderingIntent);
    return hProfile.release();
}
