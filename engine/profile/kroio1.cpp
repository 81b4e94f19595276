// Pipelines and data read from a profile by rendering intent: the tag chosen for each intent and
// direction, copied and given the stages that put its ends into the engine's unit-range encodings;
// matrix-shaper pipelines built from colorants and TRCs; media white, adaptation matrix, intent
// support, profile sequences and information texts.

#include "kro_holders.h"
#include "kro_profile.h"

#include <memory>

namespace {

// Signatures with fewer than four letters are padded with a trailing space, as ICC headers store
// them. Without the space, comparisons with the header fields would not match.
constexpr kroSignature kSigLab = KRO_SIG('L', 'a', 'b', ' ');
constexpr kroSignature kSigXYZ = KRO_SIG('X', 'Y', 'Z', ' ');
constexpr kroSignature kSigGray = KRO_SIG('G', 'R', 'A', 'Y');
constexpr kroSignature kSigRGB = KRO_SIG('R', 'G', 'B', ' ');
constexpr kroSignature kClassNamedColor = KRO_SIG('n', 'm', 'c', 'l');
constexpr kroSignature kClassLink = KRO_SIG('l', 'i', 'n', 'k');
constexpr kroSignature kClassDisplay = KRO_SIG('m', 'n', 't', 'r');
// The decoded table type whose Lab sides use the version 2 encoding. The LUT readers test for this
// type before adding Lab conversion stages, so other table types pass through without them.
constexpr kroTagTypeSignature kTypeLut16 = KRO_SIG('m', 'f', 't', '2');

constexpr kroTagSignature kTagNcl2 = KRO_SIG('n', 'c', 'l', '2');
constexpr kroTagSignature kTagGrayTRC = KRO_SIG('k', 'T', 'R', 'C');
constexpr kroTagSignature kTagRedTRC = KRO_SIG('r', 'T', 'R', 'C');
constexpr kroTagSignature kTagGreenTRC = KRO_SIG('g', 'T', 'R', 'C');
constexpr kroTagSignature kTagBlueTRC = KRO_SIG('b', 'T', 'R', 'C');
constexpr kroTagSignature kTagRedColorant = KRO_SIG('r', 'X', 'Y', 'Z');
constexpr kroTagSignature kTagGreenColorant = KRO_SIG('g', 'X', 'Y', 'Z');
constexpr kroTagSignature kTagBlueColorant = KRO_SIG('b', 'X', 'Y', 'Z');
constexpr kroTagSignature kTagA2B0 = KRO_SIG('A', '2', 'B', '0');
constexpr kroTagSignature kTagB2A0 = KRO_SIG('B', '2', 'A', '0');
constexpr kroTagSignature kTagD2B0 = KRO_SIG('D', '2', 'B', '0');
constexpr kroTagSignature kTagWtpt = KRO_SIG('w', 't', 'p', 't');
constexpr kroTagSignature kTagChad = KRO_SIG('c', 'h', 'a', 'd');
constexpr kroTagSignature kTagPseq = KRO_SIG('p', 's', 'e', 'q');
constexpr kroTagSignature kTagPsid = KRO_SIG('p', 's', 'i', 'd');
constexpr kroTagSignature kTagTech = KRO_SIG('t', 'e', 'c', 'h');
constexpr kroTagSignature kTagDmnd = KRO_SIG('d', 'm', 'n', 'd');
constexpr kroTagSignature kTagDmdd = KRO_SIG('d', 'm', 'd', 'd');
constexpr kroTagSignature kTagDesc = KRO_SIG('d', 'e', 's', 'c');
constexpr kroTagSignature kTagDscm = KRO_SIG('d', 's', 'c', 'm');
constexpr kroTagSignature kTagCprt = KRO_SIG('c', 'p', 'r', 't');

// Tags by intent 0 to 3; absolute colorimetric shares the relative colorimetric 16-bit tables.
constexpr kroTagSignature kDevice2PCS16[4] = {KRO_SIG('A', '2', 'B', '0'), KRO_SIG('A', '2', 'B', '1'),
                                              KRO_SIG('A', '2', 'B', '2'), KRO_SIG('A', '2', 'B', '1')};
// Unlike the 16-bit tables, absolute colorimetric has a float tag of its own: intent 3 looks for
// 'D2B3' here but for 'A2B1' in kDevice2PCS16. The index is the intent itself, so it must be
// checked to be at most 3 before any of these four arrays is used.
constexpr kroTagSignature kDevice2PCSFloat[4] = {KRO_SIG('D', '2', 'B', '0'), KRO_SIG('D', '2', 'B', '1'),
                                                 KRO_SIG('D', '2', 'B', '2'), KRO_SIG('D', '2', 'B', '3')};
constexpr kroTagSignature kPCS2Device16[4] = {KRO_SIG('B', '2', 'A', '0'), KRO_SIG('B', '2', 'A', '1'),
                                              KRO_SIG('B', '2', 'A', '2'), KRO_SIG('B', '2', 'A', '1')};
constexpr kroTagSignature kPCS2DeviceFloat[4] = {KRO_SIG('B', '2', 'D', '0'), KRO_SIG('B', '2', 'D', '1'),
                                                 KRO_SIG('B', '2', 'D', '2'), KRO_SIG('B', '2', 'D', '3')};

// XYZ in pipelines is divided by KRO_XYZ_ENCODING_MAX; these factors take it in and out of that range.
constexpr double kInpAdj = 1.0 / KRO_XYZ_ENCODING_MAX; // 0.5000076295109483
// The exact reciprocal partner of kInpAdj: a Y of 1.0 enters the pipeline as about 0.5000076, and
// multiplying by this factor brings it back to 1.0. Changing one without the other would scale
// every matrix-shaper result.
constexpr double kOutpAdj = KRO_XYZ_ENCODING_MAX;

// Gray to PCS: the same value on the three Lab channels, or D50 scaled by the gray for XYZ.
constexpr double kOneToThree[3] = {1, 1, 1};
// One column of three rows: a full gray of 1.0 gives about 0.48211, 0.50001 and 0.41246, which is
// the D50 white in pipeline range.
constexpr double kGrayInputMatrix[3] = {0.9642 * kInpAdj, 1.0 * kInpAdj, 0.8249 * kInpAdj};
// PCS to gray: L* of Lab, or Y of XYZ back out of the pipeline range.
constexpr double kPickLstarMatrix[3] = {1, 0, 0};
// One row of three columns that drops X and Z. A pipeline Y of about 0.5000076 comes out as 1.0,
// the range the reversed gray curve expects.
constexpr double kPickYMatrix[3] = {0, kOutpAdj, 0};

using PipelinePtr = kroPipelineHolder;
using CurvePtr = kroToneCurveHolder;
using SequencePtr = kroSequenceHolder;

kroContext ContextOf(kroHPROFILE hProfile)
{
    return kroGetProfileContextID(hProfile);
}

// Inserts a stage freshly built (NULL when its allocation failed); FALSE on either failure.
bool Insert(kroPipeline* lut, int where, kroStage* mpe)
{
    // Testing for NULL here lets callers nest the allocation in the argument list and check one
    // result for both steps.
    if (mpe == NULL) return false;
    return kroPipelineInsertStage(lut, where, mpe) != FALSE;
}

// A copy of the pipeline a LUT tag holds, or NULL when it is absent or unreadable.
PipelinePtr CopyLutTag(kroHPROFILE hProfile, kroTagSignature sig)
{
    // The pipeline handed back by kroReadTag is neither edited nor freed here. Callers add stages
    // to what they receive, so they need a duplicate of their own. A failed duplication leaves the
    // holder empty, the same result as a missing tag, and callers test for both with one check.
    const kroPipeline* tag = (const kroPipeline*)kroReadTag(hProfile, sig);
    if (tag == NULL) return PipelinePtr();
    return PipelinePtr(kroPipelineDup(tag));
}

// CLUTs fed by Lab interpolate trilinearly: tetrahedra cut across the neutral axis would tint grays.
bool ChangeInterpolationToTrilinear(kroPipeline* lut)
{
    // Walks the whole chain, since a pipeline may hold more than one CLUT. A pipeline with no CLUT
    // is left as it is and counts as success.
    for (kroStage* mpe = kroPipelineGetPtrToFirstStage(lut); mpe != NULL; mpe = kroStageNext(mpe)) {
        if (kroStageType(mpe) != kroStageTypeCLut) continue;
        _kroStageCLutData* clut = (_kroStageCLutData*)kroStageData(mpe);
        if (clut == NULL || clut->Params == NULL) return false;
        // The flag merely records the wish. The routine has to be selected again afterwards,
        // because the one chosen when the table was built did not take the new flag into account.
        clut->Params->dwFlags |= kroInterpFlagTrilinear;
        if (!_kroSelectInterpolationRoutine(clut->Params->ContextID, clut->Params)) return false;
    }
    return true;
}

// Normalises a float (multi-process element) pipeline: its ends speak PCS units, the engine unit range.
kroPipeline* FloatPipeline(kroHPROFILE hProfile, kroTagSignature sig, kroColorSpaceSignature entry,
                           kroColorSpaceSignature exit)
{
    // The two ends are handled independently, and a space other than Lab or XYZ gets no stage. An
    // RGB to Lab tag therefore gains one stage at its end, and an XYZ to RGB tag one at its
    // beginning. Every early return lets the holder free the partly built copy; release at the end
    // passes ownership to the caller.
    const kroContext ctx = ContextOf(hProfile);
    PipelinePtr lut = CopyLutTag(hProfile, sig);
    if (!lut) return NULL;

    // The added stage must come before the tag's own first stage, which expects real PCS values
    // rather than unit-range ones.
    if (entry == kSigLab) {
        if (!Insert(lut.get(), kroAtBegin, _kroStageAllocUnitRangeToLab(ctx))) return NULL;
    } else if (entry == kSigXYZ) {
        if (!Insert(lut.get(), kroAtBegin, _kroStageAllocUnitRangeToXYZ(ctx))) return NULL;
    }
    if (exit == kSigLab) {
        if (!Insert(lut.get(), kroAtEnd, _kroStageAllocLabToUnitRange(ctx))) return NULL;
    } else if (exit == kSigXYZ) {
        if (!Insert(lut.get(), kroAtEnd, _kroStageAllocXYZToUnitRange(ctx))) return NULL;
    }
    return lut.release();
}

// A named colour list as a pipeline: index in, PCS or colorants out.
kroPipeline* NamedColorPipeline(kroHPROFILE hProfile, kroBool UsePCS, bool AppendV2ToV4)
{
    const kroContext ctx = ContextOf(hProfile);
    kroNamedColorList* list = (kroNamedColorList*)kroReadTag(hProfile, kTagNcl2);
    if (list == NULL) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, 0, 0));
    if (!lut) return NULL;
    // The list lookup goes in first, so that the Lab encoding change, when asked for, is applied
    // to the colour found and not to the index.
    if (!Insert(lut.get(), kroAtBegin, _kroStageAllocNamedColor(list, UsePCS))) return NULL;
    if (AppendV2ToV4 && !Insert(lut.get(), kroAtEnd, _kroStageAllocLabV2ToV4(ctx))) return NULL;
    return lut.release();
}

// Gray device to PCS through 'kTRC'.
kroPipeline* BuildGrayInputMatrixPipeline(kroHPROFILE hProfile)
{
    // Lab and XYZ need opposite stage orders. For Lab the gray is first spread over three
    // channels, because each channel then needs a different curve. For XYZ the single curve must
    // run before the matrix, since D50 has to be scaled by the linearised gray and not by the raw
    // device value.
    const kroContext ctx = ContextOf(hProfile);
    kroToneCurve* GrayTRC = (kroToneCurve*)kroReadTag(hProfile, kTagGrayTRC);
    if (GrayTRC == NULL) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, 1, 3));
    if (!lut) return NULL;

    if (kroGetPCS(hProfile) == kSigLab) {
        // a* and b* stay neutral: 0x8080 is 0 in the version 4 encoding.
        const uint16_t Zero[2] = {0x8080, 0x8080};
        // Two equal end points make a constant curve, so any gray gives the same a* and b*. In
        // 8-bit terms 0x8080 is 32896 / 257 = 128, and subtracting the offset of 128 leaves 0.
        CurvePtr EmptyTab(kroBuildTabulatedToneCurve16(ctx, 2, Zero));
        if (!EmptyTab) return NULL;
        // L* takes the profile's own curve, while one constant curve serves both a* and b*.
        kroToneCurve* Tab[3] = {GrayTRC, EmptyTab.get(), EmptyTab.get()};
        if (!Insert(lut.get(), kroAtEnd, kroStageAllocMatrix(ctx, 3, 1, kOneToThree, NULL))) return NULL;
        if (!Insert(lut.get(), kroAtEnd, kroStageAllocToneCurves(ctx, 3, Tab))) return NULL;
    } else {
        if (!Insert(lut.get(), kroAtEnd, kroStageAllocToneCurves(ctx, 1, &GrayTRC))) return NULL;
        if (!Insert(lut.get(), kroAtEnd, kroStageAllocMatrix(ctx, 3, 1, kGrayInputMatrix, NULL))) return NULL;
    }
    return lut.release();
}

// RGB device to PCS: TRCs, then the colorant matrix (into the XYZ pipeline range), then Lab if asked.
kroPipeline* BuildRGBInputMatrixShaper(kroHPROFILE hProfile)
{
    // Returns NULL when a colorant or a TRC is missing, which is how the LUT readers report a
    // profile with neither tables nor a complete matrix-shaper. The stage order matters: the
    // colorant matrix is valid for linear light, so the TRCs have to come first.
    const kroContext ctx = ContextOf(hProfile);
    kroMAT3 Mat;
    if (!ReadICCMatrixRGB2XYZ(&Mat, hProfile)) return NULL;

    // Flattens the matrix row by row, as the matrix stage takes it. Scaling every coefficient by
    // kInpAdj scales the resulting XYZ by the same factor, which saves a separate stage.
    double m[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i * 3 + j] = Mat.v[i].n[j] * kInpAdj;

    kroToneCurve* Shapes[3] = {(kroToneCurve*)kroReadTag(hProfile, kTagRedTRC),
                               (kroToneCurve*)kroReadTag(hProfile, kTagGreenTRC),
                               (kroToneCurve*)kroReadTag(hProfile, kTagBlueTRC)};
    if (Shapes[0] == NULL || Shapes[1] == NULL || Shapes[2] == NULL) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, 3, 3));
    if (!lut) return NULL;
    if (!Insert(lut.get(), kroAtEnd, kroStageAllocToneCurves(ctx, 3, Shapes))) return NULL;
    if (!Insert(lut.get(), kroAtEnd, kroStageAllocMatrix(ctx, 3, 3, m, NULL))) return NULL;
    // The colorants can produce nothing but XYZ, so a Lab PCS needs this conversion after the
    // matrix.
    if (kroGetPCS(hProfile) == kSigLab && !Insert(lut.get(), kroAtEnd, _kroStageAllocXYZ2Lab(ctx))) return NULL;
    return lut.release();
}

// PCS to gray: L* or Y, then the reversed 'kTRC'.
kroPipeline* BuildGrayOutputPipeline(kroHPROFILE hProfile)
{
    // Mirrors the gray input: the 1 by 3 matrix first reduces the PCS to one channel, then the
    // curve runs backwards. A PCS other than Lab is treated as XYZ, so its Y is used.
    const kroContext ctx = ContextOf(hProfile);
    const kroToneCurve* GrayTRC = (const kroToneCurve*)kroReadTag(hProfile, kTagGrayTRC);
    if (GrayTRC == NULL) return NULL;
    // The reversed curve is a new object owned by this function, unlike GrayTRC, which belongs to
    // the tag; hence the holder on this one alone.
    CurvePtr RevGrayTRC(kroReverseToneCurve(GrayTRC));
    if (!RevGrayTRC) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, 3, 1));
    if (!lut) return NULL;
    const double* pick = kroGetPCS(hProfile) == kSigLab ? kPickLstarMatrix : kPickYMatrix;
    if (!Insert(lut.get(), kroAtEnd, kroStageAllocMatrix(ctx, 1, 3, pick, NULL))) return NULL;
    kroToneCurve* rev = RevGrayTRC.get();
    if (!Insert(lut.get(), kroAtEnd, kroStageAllocToneCurves(ctx, 1, &rev))) return NULL;
    return lut.release();
}

// PCS to RGB: the inverse colorant matrix (out of the XYZ pipeline range), then the reversed TRCs.
kroPipeline* BuildRGBOutputMatrixShaper(kroHPROFILE hProfile)
{
    // Undoes BuildRGBInputMatrixShaper step by step in the opposite order: Lab to XYZ if needed,
    // inverse matrix, then reversed TRCs.
    const kroContext ctx = ContextOf(hProfile);
    kroMAT3 Mat, Inv;
    if (!ReadICCMatrixRGB2XYZ(&Mat, hProfile)) return NULL;
    // Fails when the colorants are linearly dependent, for example when two of them are identical,
    // as no inverse exists then.
    if (!_kroMAT3inverse(&Mat, &Inv)) return NULL;

    // Incoming XYZ is divided by KRO_XYZ_ENCODING_MAX. Since the matrix is linear, multiplying its
    // coefficients by kOutpAdj restores the true XYZ and applies the inverse in one stage.
    double m[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i * 3 + j] = Inv.v[i].n[j] * kOutpAdj;

    const kroToneCurve* Shapes[3] = {(const kroToneCurve*)kroReadTag(hProfile, kTagRedTRC),
                                     (const kroToneCurve*)kroReadTag(hProfile, kTagGreenTRC),
                                     (const kroToneCurve*)kroReadTag(hProfile, kTagBlueTRC)};
    if (Shapes[0] == NULL || Shapes[1] == NULL || Shapes[2] == NULL) return NULL;

    kroToneCurve* InvShapes[3] = {kroReverseToneCurve(Shapes[0]), kroReverseToneCurve(Shapes[1]),
                                  kroReverseToneCurve(Shapes[2])};
    // Frees the reversed curves on every way out of the function, success included. It has to be
    // declared before the NULL test below, so that when one reversal fails the others are still
    // released.
    struct TripleGuard {
        kroToneCurve** c;
        ~TripleGuard() { kroFreeToneCurveTriple(c); }
    } guard{InvShapes};
    if (InvShapes[0] == NULL || InvShapes[1] == NULL || InvShapes[2] == NULL) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, 3, 3));
    if (!lut) return NULL;
    // The inverse matrix works on XYZ, so Lab has to be converted before it.
    if (kroGetPCS(hProfile) == kSigLab && !Insert(lut.get(), kroAtEnd, _kroStageAllocLab2XYZ(ctx))) return NULL;
    if (!Insert(lut.get(), kroAtEnd, kroStageAllocMatrix(ctx, 3, 3, m, NULL))) return NULL;
    if (!Insert(lut.get(), kroAtEnd, kroStageAllocToneCurves(ctx, 3, InvShapes))) return NULL;
    return lut.release();
}

// C callers may pass any int for the kind; its bytes are read as a number, not as the enum, whose
// C++ range ends at 3.
const kroMLU* InfoText(kroHPROFILE hProfile, const kroProfileInfoKind* InfoPtr)
{
    int Info;
    // The copy below takes sizeof Info bytes from the enum, so a build with an enum of another
    // size must stop here rather than read too much or too little.
    static_assert(sizeof Info == sizeof *InfoPtr, "the kind is passed as an int");
    memcpy(&Info, InfoPtr, sizeof Info);

    kroTagSignature sig;
    switch (Info) {
    // Prefers 'dscm' when the profile has it and falls back to 'desc' otherwise. The other kinds
    // have a single tag each.
    case kroInfoDescription: sig = kroIsTag(hProfile, kTagDscm) ? kTagDscm : kTagDesc; break;
    case kroInfoManufacturer: sig = kTagDmnd; break;
    case kroInfoModel: sig = kTagDmdd; break;
    case kroInfoCopyright: sig = kTagCprt; break;
    // An unknown kind gives NULL, the same as a missing tag, and the public text functions turn
    // both into a length of 0.
    default: return NULL;
    }
    return (const kroMLU*)kroReadTag(hProfile, sig);
}

// A copy of a profile's text tag; *ok turns false when the tag is there but cannot be copied.
kroMLU* CopyTextTag(kroHPROFILE hProfile, kroTagSignature sig, bool* ok)
{
    // A missing tag returns NULL and leaves *ok alone, so NULL by itself is not an error. Since
    // *ok is never set to true here, the caller must do that first and can then gather several
    // copies under one flag.
    const kroMLU* mlu = (const kroMLU*)kroReadTag(hProfile, sig);
    if (mlu == NULL) return NULL;
    kroMLU* copy = kroMLUdup(mlu);
    if (copy == NULL) *ok = false;
    return copy;
}

} // namespace

extern "C" {

// Puts the colorants in the columns of the matrix, so that device red (1, 0, 0) yields the red
// colorant's XYZ and (1, 1, 1) yields the sum of all three. The result is written after all three
// tags have been found; on FALSE, *r is unchanged.
kroBool ReadICCMatrixRGB2XYZ(kroMAT3* r, kroHPROFILE hProfile)
{
    _kroAssert(r != NULL);

    const kroXYZ* PtrRed = (const kroXYZ*)kroReadTag(hProfile, kTagRedColorant);
    const kroXYZ* PtrGreen = (const kroXYZ*)kroReadTag(hProfile, kTagGreenColorant);
    const kroXYZ* PtrBlue = (const kroXYZ*)kroReadTag(hProfile, kTagBlueColorant);
    if (PtrRed == NULL || PtrGreen == NULL || PtrBlue == NULL) return FALSE;

    _kroVEC3init(&r->v[0], PtrRed->X, PtrGreen->X, PtrBlue->X);
    _kroVEC3init(&r->v[1], PtrRed->Y, PtrGreen->Y, PtrBlue->Y);
    _kroVEC3init(&r->v[2], PtrRed->Z, PtrGreen->Z, PtrBlue->Z);
    return TRUE;
}

// Tries sources from most to least specific: named colours, the intent's float tag, the intent's
// 16-bit tag, 'A2B0', then a gray or RGB matrix-shaper. A tag that is present but cannot be read
// gives NULL; the search does not move on to the next source.
kroPipeline* _kroReadInputLUT(kroHPROFILE hProfile, uint32_t Intent)
{
    const kroContext ctx = ContextOf(hProfile);

    // Handled before the intent is looked at, so the intent has no effect on a named colour
    // profile.
    if (kroGetDeviceClass(hProfile) == kClassNamedColor) return NamedColorPipeline(hProfile, TRUE, true);

    // Guards the table lookups. A larger intent skips all LUT tags and goes straight to the
    // matrix-shaper.
    if (Intent <= 3) {
        const kroTagSignature tagFloat = kDevice2PCSFloat[Intent];
        if (kroIsTag(hProfile, tagFloat))
            return FloatPipeline(hProfile, tagFloat, kroGetColorSpace(hProfile), kroGetPCS(hProfile));

        kroTagSignature tag16 = kDevice2PCS16[Intent];
        // Perceptual is the fallback table: for intent 2 in a profile without 'A2B2', 'A2B0' is
        // used.
        if (!kroIsTag(hProfile, tag16)) tag16 = kTagA2B0;

        if (kroIsTag(hProfile, tag16)) {
            PipelinePtr lut = CopyLutTag(hProfile, tag16);
            if (!lut) return NULL;

            // A version 2 16-bit table speaks the version 2 Lab encoding on its Lab sides.
            if (_kroTagDecodedType(hProfile, tag16) == kTypeLut16 && kroGetPCS(hProfile) == kSigLab) {
                // The engine works in version 4 Lab, where L* 100 is 0xFFFF, while version 2
                // stores it as 0xFF00. A profile whose device side is Lab as well must therefore
                // be converted to version 2 before the table, not just back to version 4 after it.
                if (kroGetColorSpace(hProfile) == kSigLab &&
                    !Insert(lut.get(), kroAtBegin, _kroStageAllocLabV4ToV2(ctx)))
                    return NULL;
                if (!Insert(lut.get(), kroAtEnd, _kroStageAllocLabV2ToV4(ctx))) return NULL;
            }
            return lut.release();
        }
    }

    // Everything that is not gray goes to the RGB builder. A CMYK profile without a usable table
    // tag normally ends there with NULL, having no colorants.
    if (kroGetColorSpace(hProfile) == kSigGray) return BuildGrayInputMatrixPipeline(hProfile);
    return BuildRGBInputMatrixShaper(hProfile);
}

// The counterpart of _kroReadInputLUT with the sides swapped: the PCS is the entry and the device
// space the exit. It follows the same order of sources with 'B2A0' as fallback, but has no branch
// for named colours.
kroPipeline* _kroReadOutputLUT(kroHPROFILE hProfile, uint32_t Intent)
{
    const kroContext ctx = ContextOf(hProfile);

    if (Intent <= 3) {
        const kroTagSignature tagFloat = kPCS2DeviceFloat[Intent];
        if (kroIsTag(hProfile, tagFloat))
            return FloatPipeline(hProfile, tagFloat, kroGetPCS(hProfile), kroGetColorSpace(hProfile));

        kroTagSignature tag16 = kPCS2Device16[Intent];
        if (!kroIsTag(hProfile, tag16)) tag16 = kTagB2A0;

        if (kroIsTag(hProfile, tag16)) {
            PipelinePtr lut = CopyLutTag(hProfile, tag16);
            if (!lut) return NULL;

            // Here the PCS feeds the table, so a Lab PCS means that Lab is what gets interpolated.
            // Float tags have already returned above and keep their own interpolation.
            if (kroGetPCS(hProfile) == kSigLab && !ChangeInterpolationToTrilinear(lut.get())) return NULL;

            if (_kroTagDecodedType(hProfile, tag16) == kTypeLut16 && kroGetPCS(hProfile) == kSigLab) {
                // The PCS is on the input side, so the change to version 2 is needed at the
                // beginning for any Lab PCS. The change back at the end applies just when the
                // device side is also Lab.
                if (!Insert(lut.get(), kroAtBegin, _kroStageAllocLabV4ToV2(ctx))) return NULL;
                if (kroGetColorSpace(hProfile) == kSigLab &&
                    !Insert(lut.get(), kroAtEnd, _kroStageAllocLabV2ToV4(ctx)))
                    return NULL;
            }
            return lut.release();
        }
    }

    if (kroGetColorSpace(hProfile) == kSigGray) return BuildGrayOutputPipeline(hProfile);
    return BuildRGBOutputMatrixShaper(hProfile);
}

// For a link, the header's colour space is the input side and its PCS field the output side. There
// is no matrix-shaper fallback: without a suitable table the result is NULL.
kroPipeline* _kroReadDevicelinkLUT(kroHPROFILE hProfile, uint32_t Intent)
{
    const kroContext ctx = ContextOf(hProfile);
    // Tested before anything else, so unlike in _kroReadInputLUT an intent above 3 is refused for
    // named colours too.
    if (Intent > 3) return NULL;

    const kroColorSpaceSignature space = kroGetColorSpace(hProfile);
    const kroColorSpaceSignature pcs = kroGetPCS(hProfile);

    // Asks for device colorants rather than PCS values, so the Lab encoding change is needed just
    // when the device space itself is Lab.
    if (kroGetDeviceClass(hProfile) == kClassNamedColor) return NamedColorPipeline(hProfile, FALSE, space == kSigLab);

    const kroTagSignature tagFloat = kDevice2PCSFloat[Intent];
    if (kroIsTag(hProfile, tagFloat)) return FloatPipeline(hProfile, tagFloat, space, pcs);
    if (kroIsTag(hProfile, kTagD2B0)) return CopyLutTag(hProfile, kTagD2B0).release();

    kroTagSignature tag16 = kDevice2PCS16[Intent];
    if (!kroIsTag(hProfile, tag16)) tag16 = kTagA2B0;
    if (!kroIsTag(hProfile, tag16)) return NULL;

    PipelinePtr lut = CopyLutTag(hProfile, tag16);
    if (!lut) return NULL;

    if (pcs == kSigLab && !ChangeInterpolationToTrilinear(lut.get())) return NULL;

    // Each side is tested on its own because a link can have Lab at either end, both or neither.
    // The profile readers above can first require a Lab PCS instead.
    if (_kroTagDecodedType(hProfile, tag16) == kTypeLut16) {
        if (space == kSigLab && !Insert(lut.get(), kroAtBegin, _kroStageAllocLabV4ToV2(ctx))) return NULL;
        if (pcs == kSigLab && !Insert(lut.get(), kroAtEnd, _kroStageAllocLabV2ToV4(ctx))) return NULL;
    }
    return lut.release();
}

// Returns TRUE on every path; a profile without 'wtpt' is given D50. The version is compared in
// its encoded form, where 2.4 is 0x02400000 and so falls below the version 4 limit.
kroBool _kroReadMediaWhitePoint(kroXYZ* Dest, kroHPROFILE hProfile)
{
    _kroAssert(Dest != NULL);

    const kroXYZ* Tag = (const kroXYZ*)kroReadTag(hProfile, kTagWtpt);
    // Display profiles before version 4 kept the display's own white here; their PCS white is D50.
    if (Tag == NULL ||
        (kroGetDeviceClass(hProfile) == kClassDisplay && kroGetEncodedICCversion(hProfile) < 0x04000000u)) {
        *Dest = *kroD50_XYZ();
        return TRUE;
    }
    *Dest = *Tag;
    return TRUE;
}

kroBool _kroReadCHAD(kroMAT3* Dest, kroHPROFILE hProfile)
{
    _kroAssert(Dest != NULL);

    const double* Tag = (const double*)kroReadTag(hProfile, kTagChad);
    if (Tag != NULL) {
        // The tag is nine doubles stored row by row, so element (1, 2) comes from Tag[5].
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) Dest->v[i].n[j] = Tag[i * 3 + j];
        return TRUE;
    }

    // Set before the checks below so that the early returns leave a valid matrix. Profiles that
    // are not old displays, and old displays without a white point, end with this identity.
    _kroMAT3identity(Dest);

    // A display profile before version 4 adapted its white to D50 without saying how: Bradford.
    if (kroGetDeviceClass(hProfile) == kClassDisplay && kroGetEncodedICCversion(hProfile) < 0x04000000u) {
        const kroXYZ* White = (const kroXYZ*)kroReadTag(hProfile, kTagWtpt);
        if (White == NULL) return TRUE;
        // Builds the adaptation from the display's own white to D50. This is the one path on which
        // the function can return something other than TRUE.
        return _kroBuildAdaptationMatrix(Dest, NULL, White, kroD50_XYZ());
    }
    return TRUE;
}

// Tests that the tags are present, not that they can be read, so the pipeline builders may still
// return NULL after a TRUE here. Color spaces other than gray and RGB are never matrix-shapers.
kroBool kroIsMatrixShaper(kroHPROFILE hProfile)
{
    switch (kroGetColorSpace(hProfile)) {
    case kSigGray: return kroIsTag(hProfile, kTagGrayTRC);
    case kSigRGB:
        return kroIsTag(hProfile, kTagRedColorant) && kroIsTag(hProfile, kTagGreenColorant) &&
               kroIsTag(hProfile, kTagBlueColorant) && kroIsTag(hProfile, kTagRedTRC) &&
               kroIsTag(hProfile, kTagGreenTRC) && kroIsTag(hProfile, kTagBlueTRC);
    default: return FALSE;
    }
}

// Looks for the exact 16-bit tag of the intent. It ignores both float tags and the fallback to
// table 0 that the LUT readers apply, so a profile with just 'A2B0' reports FALSE for intent 2
// even though _kroReadInputLUT would serve it. For links the direction is not examined.
kroBool kroIsCLUT(kroHPROFILE hProfile, uint32_t Intent, uint32_t UsedDirection)
{
    // A device link holds one transform, made for the intent its header names.
    if (kroGetDeviceClass(hProfile) == kClassLink) return kroGetHeaderRenderingIntent(hProfile) == Intent;

    switch (UsedDirection) {
    // The range test must stay on the left of &&, because it keeps a larger intent from indexing
    // past the table.
    case 0: return Intent <= 3 && kroIsTag(hProfile, kDevice2PCS16[Intent]);
    case 1: return Intent <= 3 && kroIsTag(hProfile, kPCS2Device16[Intent]);
    // Direction 2 needs both ways: device to PCS with the requested intent, then PCS to device
    // with relative colorimetric, intent 1. It asks kroIsIntentSupported so that matrix-shapers
    // count as well. That function calls back here with direction 0 or 1, so the recursion ends
    // after one round.
    case 2: return kroIsIntentSupported(hProfile, Intent, 0) && kroIsIntentSupported(hProfile, 1, 1);
    default:
        kroSignalError(ContextOf(hProfile), kroErrorRange, "Unexpected direction (%d)", (int)UsedDirection);
        return FALSE;
    }
}

// A matrix-shaper is accepted for any intent and direction, as its colorants and curves do not
// depend on them. The table test runs first, so an unknown direction still signals its error even
// when the matrix test then gives TRUE.
kroBool kroIsIntentSupported(kroHPROFILE hProfile, uint32_t Intent, uint32_t UsedDirection)
{
    if (kroIsCLUT(hProfile, Intent, UsedDirection)) return TRUE;
    return kroIsMatrixShaper(hProfile);
}

kroProfileSequenceDescription* _kroSequenceFromProfiles(kroContext ContextID, uint32_t nProfiles,
                                                        kroHPROFILE hProfiles[])
{
    // The holder owns the sequence together with the texts stored in its entries, so returning
    // early drops what was gathered from earlier profiles too.
    SequencePtr seq(kroAllocProfileSequenceDescription(ContextID, nProfiles));
    if (!seq) return NULL;
    _kroAssert(hProfiles != NULL);

    for (uint32_t i = 0; i < nProfiles; i++) {
        kroProfileSequenceEntry* ps = &seq->Entries[i];
        kroHPROFILE h = hProfiles[i];

        kroGetHeaderAttributes(h, &ps->Attributes);
        kroGetHeaderProfileID(h, ps->ProfileID);
        ps->DeviceMfg = kroGetHeaderManufacturer(h);
        ps->DeviceModel = kroGetHeaderModel(h);

        const kroSignature* tech = (const kroSignature*)kroReadTag(h, kTagTech);
        // The technology tag is optional; 0 stands for its absence.
        ps->Technology = tech != NULL ? *tech : 0;

        // Started afresh for each profile. A text the profile lacks stays NULL in the entry and is
        // accepted, while a copy that fails abandons the whole sequence.
        bool ok = true;
        ps->Manufacturer = CopyTextTag(h, kTagDmnd, &ok);
        ps->Model = CopyTextTag(h, kTagDmdd, &ok);
        ps->Description = CopyTextTag(h, kTagDesc, &ok);
        if (!ok) return NULL;
    }
    return seq.release();
}

kroBool _kroStoreSequenceTags(kroHPROFILE hProfile, const kroProfileSequenceDescription* seq)
{
    if (!kroWriteTag(hProfile, kTagPseq, seq)) return FALSE;
    // 'psid' is written for version 4 and later alone, so _kroLoadSequenceTags has to cope with a
    // profile that holds just 'pseq'.
    if (kroGetEncodedICCversion(hProfile) >= 0x04000000u && !kroWriteTag(hProfile, kTagPsid, seq)) return FALSE;
    return TRUE;
}

// Merges the two tags when both are present and returns a copy of the one found otherwise. The
// caller receives a new sequence in each case, so it can be freed without touching the tags.
kroProfileSequenceDescription* _kroLoadSequenceTags(kroHPROFILE hProfile)
{
    const kroProfileSequenceDescription* ProfileSeq =
        (const kroProfileSequenceDescription*)kroReadTag(hProfile, kTagPseq);
    const kroProfileSequenceDescription* ProfileId =
        (const kroProfileSequenceDescription*)kroReadTag(hProfile, kTagPsid);

    if (ProfileSeq == NULL && ProfileId == NULL) return NULL;
    if (ProfileSeq == NULL) return kroDupProfileSequenceDescription(ProfileId);
    // Entries are paired by index, which makes sense just for equal counts. With 3 entries in
    // 'pseq' and 2 in 'psid', the IDs are ignored and 'pseq' is used alone.
    if (ProfileId == NULL || ProfileId->Count != ProfileSeq->Count) return kroDupProfileSequenceDescription(ProfileSeq);

    SequencePtr NewSeq(kroDupProfileSequenceDescription(ProfileSeq));
    if (!NewSeq) return NULL;

    // 'psid' carries the profile IDs and the descriptions; the rest comes from 'pseq'.
    for (uint32_t i = 0; i < ProfileSeq->Count; i++) {
        kroProfileSequenceEntry* e = &NewSeq->Entries[i];
        const kroProfileSequenceEntry* id = &ProfileId->Entries[i];
        memmove(e->ProfileID, id->ProfileID, sizeof e->ProfileID);
        // The new text is duplicated before the old one is freed, so a failed copy leaves the
        // entry intact for the holder to clean up. An entry without a description in 'psid' clears
        // the one that came from 'pseq'.
        kroMLU* desc = NULL;
        if (id->Description != NULL) {
            desc = kroMLUdup(id->Description);
            if (desc == NULL) return NULL;
        }
        kroMLUfree(e->Description);
        e->Description = desc;
    }
    return NewSeq.release();
}

// Returns 0 and leaves Buffer untouched when the kind is unknown or its tag is missing. The kind
// is passed on by address so that InfoText can read its bytes without using an out-of-range enum
// value.
uint32_t kroGetProfileInfo(kroHPROFILE hProfile, kroProfileInfoKind Info, const char LanguageCode[3],
                           const char CountryCode[3], wchar_t* Buffer, uint32_t BufferSize)
{
    const kroMLU* mlu = InfoText(hProfile, &Info);
    if (mlu == NULL) return 0;
    return kroMLUgetWide(mlu, LanguageCode, CountryCode, Buffer, BufferSize);
}

// Selects the text exactly as kroGetProfileInfo does and differs just in the character form
// written to Buffer.
uint32_t kroGetProfileInfoASCII(kroHPROFILE hProfile, kroProfileInfoKind Info, const char LanguageCode[3],
                                const char CountryCode[3], char* Buffer, uint32_t BufferSize)
{
    const kroMLU* mlu = InfoText(hProfile, &Info);
    if (mlu == NULL) return 0;
    return kroMLUgetASCII(mlu, LanguageCode, CountryCode, Buffer, BufferSize);
}

// Shares the tag choice and the 0 result for missing text with the other two variants, so a new
// kind need be added in InfoText alone.
uint32_t kroGetProfileInfoUTF8(kroHPROFILE hProfile, kroProfileInfoKind Info, const char LanguageCode[3],
                               const char CountryCode[3], char* Buffer, uint32_t BufferSize)
{
    const kroMLU* mlu = InfoText(hProfile, &Info);
    if (mlu == NULL) return 0;
    return kroMLUgetUTF8(mlu, LanguageCode, CountryCode, Buffer, BufferSize);
}

} // extern "C"
