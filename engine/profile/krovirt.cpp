// Built-in profiles: profiles that exist only in memory, made from a few numbers. Each builder starts
// from the profile placeholder, writes its tags (every write stores its own copy, so the temporary
// curves, pipelines and texts are released here in every case) and closes the partial profile on
// any failure.

#include "kro_holders.h"
#include "kro_profile.h"

#include <memory>

namespace {

constexpr kroSignature kSigLab = KRO_SIG('L', 'a', 'b', ' ');
constexpr kroSignature kSigXYZ = KRO_SIG('X', 'Y', 'Z', ' ');
constexpr kroSignature kSigGray = KRO_SIG('G', 'R', 'A', 'Y');
constexpr kroSignature kSigRGB = KRO_SIG('R', 'G', 'B', ' ');
constexpr kroSignature kSigCMYK = KRO_SIG('C', 'M', 'Y', 'K');
constexpr kroSignature kSig3CLR = KRO_SIG('3', 'C', 'L', 'R');
constexpr kroSignature kClassDisplay = KRO_SIG('m', 'n', 't', 'r');
constexpr kroSignature kClassLink = KRO_SIG('l', 'i', 'n', 'k');
constexpr kroSignature kClassAbstract = KRO_SIG('a', 'b', 's', 't');
constexpr kroSignature kClassColorSpace = KRO_SIG('s', 'p', 'a', 'c');
constexpr kroSignature kClassOutput = KRO_SIG('p', 'r', 't', 'r');

// In ICC terms A2B0 goes from the device side to the PCS and B2A0 the other way. Device links and
// abstract profiles here put their single transform in A2B0.
constexpr kroTagSignature kTagDesc = KRO_SIG('d', 'e', 's', 'c');
constexpr kroTagSignature kTagCprt = KRO_SIG('c', 'p', 'r', 't');
constexpr kroTagSignature kTagWtpt = KRO_SIG('w', 't', 'p', 't');
constexpr kroTagSignature kTagChad = KRO_SIG('c', 'h', 'a', 'd');
constexpr kroTagSignature kTagChrm = KRO_SIG('c', 'h', 'r', 'm');
constexpr kroTagSignature kTagRedColorant = KRO_SIG('r', 'X', 'Y', 'Z');
constexpr kroTagSignature kTagGreenColorant = KRO_SIG('g', 'X', 'Y', 'Z');
constexpr kroTagSignature kTagBlueColorant = KRO_SIG('b', 'X', 'Y', 'Z');
constexpr kroTagSignature kTagRedTRC = KRO_SIG('r', 'T', 'R', 'C');
constexpr kroTagSignature kTagGreenTRC = KRO_SIG('g', 'T', 'R', 'C');
constexpr kroTagSignature kTagBlueTRC = KRO_SIG('b', 'T', 'R', 'C');
constexpr kroTagSignature kTagGrayTRC = KRO_SIG('k', 'T', 'R', 'C');
constexpr kroTagSignature kTagA2B0 = KRO_SIG('A', '2', 'B', '0');
constexpr kroTagSignature kTagB2A0 = KRO_SIG('B', '2', 'A', '0');

// The version also decides how Lab is encoded in a 16-bit LUT, so it has to agree with the stages
// a builder stores.
constexpr double kVersion4 = 4.4;
constexpr double kVersion2 = 2.1;

using ProfilePtr = kroProfileHolder;
using PipelinePtr = kroPipelineHolder;
using CurvePtr = kroToneCurveHolder;
using MLUPtr = kroMLUHolder;
using SequencePtr = kroSequenceHolder;

// Leaves the rendering intent at 0. A builder that wants another one must set it after this call,
// as the OkLab builder does.
void SetHeader(kroHPROFILE h, double version, kroSignature cls, kroSignature space, kroSignature pcs)
{
    kroSetProfileVersion(h, version);
    kroSetDeviceClass(h, cls);
    kroSetColorSpace(h, space);
    kroSetPCS(h, pcs);
    kroSetHeaderRenderingIntent(h, 0);
}

bool Insert(kroPipeline* lut, int where, kroStage* mpe)
{
    // A NULL stage counts as a failed insert, so callers can nest the allocation in the call and
    // test both outcomes at once.
    if (mpe == NULL) return false;
    return kroPipelineInsertStage(lut, where, mpe) != FALSE;
}

// Writes a pipeline of one stage (NULL when its allocation failed) as a LUT tag.
bool WriteSingleStageLut(kroHPROFILE h, kroTagSignature sig, uint32_t nIn, uint32_t nOut, kroStage* mpe)
{
    PipelinePtr lut(kroPipelineAlloc(kroGetProfileContextID(h), nIn, nOut));
    if (!lut) {
        // No pipeline exists to take the stage over, so it must be released here or it would leak.
        kroStageFree(mpe);
        return false;
    }
    if (!Insert(lut.get(), kroAtEnd, mpe)) return false;
    return kroWriteTag(h, sig, lut.get()) != FALSE;
}

// Re-heads a profile built by the RGB builder as an identity abstract profile.
void MakeAbstract(kroHPROFILE h, double version, kroSignature space)
{
    // Must run after the RGB builder, which has already set the header to a display profile from
    // RGB to XYZ. Both sides get the same space, which is what lets an identity stage be a valid
    // transform; the rendering intent stays as it was.
    kroSetProfileVersion(h, version);
    kroSetDeviceClass(h, kClassAbstract);
    kroSetColorSpace(h, space);
    kroSetPCS(h, space);
}

// Ink limiting: C, M and Y scaled together so that C + M + Y + K stays within the limit.
kroBool InkLimitingSampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    // The limit is a percentage summed over the inks, where 100 is one full channel (65535), so
    // one percent is 655.35. A limit of 200 gives 131070.
    const double InkLimit = *static_cast<const double*>(Cargo) * 655.35;

    const double SumCMY = (double)In[0] + In[1] + In[2];
    const double SumCMYK = SumCMY + In[3];

    double Ratio = 1.0;
    // The second test prevents a division by zero for a pure black node, where there is no C, M or
    // Y to take away.
    if (SumCMYK > InkLimit && SumCMY > 0) {
        // The whole excess is taken from C, M and Y in proportion. With a limit of 200 and all
        // four inks at 65535, the excess is 131070 out of 196605, the ratio is 1/3, each of C, M
        // and Y becomes 21845, and the new total is 131070.
        Ratio = 1 - ((SumCMYK - InkLimit) / SumCMY);
        // Black alone can exceed a low limit. With a limit of 50 and four full inks the ratio
        // comes out near -0.17; clamped to 0 it removes C, M and Y completely, and K still passes
        // through unchanged.
        if (Ratio < 0) Ratio = 0;
    }

    Out[0] = _kroRoundToWord(In[0] * Ratio);
    Out[1] = _kroRoundToWord(In[1] * Ratio);
    Out[2] = _kroRoundToWord(In[2] * Ratio);
    Out[3] = In[3]; // black is kept
    return TRUE;
}

// Carries the adjustments to bchswSampler through its Cargo pointer. WPsrc and WPdest are filled
// in only when AdjustWP is true, so they must not be read otherwise.
struct BCHSWadjusts {
    double Brightness;
    double Contrast;
    double Hue;
    double Saturation;
    bool AdjustWP;
    kroXYZ WPsrc, WPdest;
};

// One node of the BCHSW table. The table goes into a version 2 profile as a 16-bit LUT, which holds
// the version 2 Lab encoding: the nodes are read and written in that encoding, so the readers'
// version 2 to 4 stages give back what the adjustments say.
kroBool bchswSampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const BCHSWadjusts* bchsw = static_cast<const BCHSWadjusts*>(Cargo);

    kroLab LabIn, LabOut;
    kroLCh LChIn, LChOut;
    kroLabEncoded2FloatV2(&LabIn, In);
    kroLab2LCh(&LChIn, &LabIn);

    // Contrast multiplies and everything else adds, so the neutral values are 1 for Contrast and 0
    // for the rest. L = 50 with Contrast 1.2 and Brightness 10 becomes 70. Hue is an angle in
    // degrees and is not wrapped here.
    LChOut.L = LChIn.L * bchsw->Contrast + bchsw->Brightness;
    LChOut.C = LChIn.C + bchsw->Saturation;
    LChOut.h = LChIn.h + bchsw->Hue;
    kroLCh2Lab(&LabOut, &LChOut);

    // Lab is turned into XYZ relative to the source white and read back relative to the
    // destination white, which shifts the colour by the difference between the two. With equal
    // whites the round trip would change nothing, hence the flag.
    if (bchsw->AdjustWP) {
        kroXYZ XYZ;
        kroLab2XYZ(&bchsw->WPsrc, &XYZ, &LabOut);
        kroXYZ2Lab(&bchsw->WPdest, &LabOut, &XYZ);
    }
    kroFloat2LabEncodedV2(Out, &LabOut);
    return TRUE;
}

// Fails, leaving White unset, when the temperature has no white point.
bool TemperatureWhite(kroXYZ* White, uint32_t TempK)
{
    kroxyY xyY;
    if (!kroWhitePointFromTemp(&xyY, (double)TempK)) return false;
    kroxyY2XYZ(White, &xyY);
    return true;
}

// Row-major 3 x 3 matrices of the OkLab model (Björn Ottosson, 2020) and the Bradford D50/D65 pair.
constexpr double kD65toD50[9] = {1.047886, 0.022919, -0.050216, 0.029582, 0.990484,
                                 -0.017079, -0.009252, 0.015073, 0.751678};
// Inverse of kD65toD50 up to rounding. The OkLab builder uses one in each direction, so a change
// to either matrix needs the matching change in the other.
constexpr double kD50toD65[9] = {0.955512609517083,  -0.023073214184645, 0.063308961782107,
                                 -0.028324949364887, 1.009942432477107,  0.021054814890112,
                                 0.012328875695483,  -0.020535835374141, 1.330713916450354};
constexpr double kXYZtoLMS[9] = {0.8189330101, 0.3618667424, -0.1288597137, 0.0329845436, 0.9293118715,
                                 0.0361456387, 0.0482003018, 0.2643662691,  0.633851707};
// Inverse of kXYZtoLMS; the two must be changed together.
constexpr double kLMStoXYZ[9] = {1.227013851103521,  -0.557799980651822, 0.281256148966468,
                                 -0.040580178423281, 1.11225686961683,   -0.071676678665601,
                                 -0.076381284505707, -0.421481978418013, 1.586163220440795};
// The first row sums to 1 and the other two to almost 0, so a neutral with L' = M' = S' = 1 maps
// to L = 1, a = 0, b = 0.
constexpr double kLMSprimeToOkLab[9] = {0.2104542553, 0.793617785,  -0.0040720468, 1.9779984951, -2.428592205,
                                        0.4505937099, 0.0259040371, 0.7827717662,  -0.808675766};
// Inverse of kLMSprimeToOkLab. Its first column is 1 in every row to within rounding, so a neutral
// gives three equal L'M'S' values.
constexpr double kOkLabToLMSprime[9] = {0.99999999845052,  0.396337792173768,  0.215803758060759,
                                        1.000000008881761, -0.105561342323656, -0.063854174771706,
                                        1.000000054672411, -0.089484182094966, -1.291485537864092};

// Three copies of one power curve as a stage.
kroStage* GammaCurves(kroContext ctx, double gamma)
{
    CurvePtr g(kroBuildGamma(ctx, gamma));
    if (!g) return NULL;
    // The holder frees the curve on return, so this relies on the stage keeping copies of its own
    // and not these pointers.
    kroToneCurve* curves[3] = {g.get(), g.get(), g.get()};
    return kroStageAllocToneCurves(ctx, 3, curves);
}

} // namespace

extern "C" {

/* Writes 'desc' (the text, "en" "US") and 'cprt' ("No copyright, use freely"). */
kroBool _kroWriteBuiltinTexts(kroHPROFILE hProfile, const wchar_t* Description)
{
    const kroContext ctx = kroGetProfileContextID(hProfile);
    MLUPtr DescriptionMLU(kroMLUalloc(ctx, 1));
    MLUPtr CopyrightMLU(kroMLUalloc(ctx, 1));
    // Both allocations are tested together; whichever one succeeded is released by its holder.
    if (!DescriptionMLU || !CopyrightMLU) return FALSE;

    if (!kroMLUsetWide(DescriptionMLU.get(), "en", "US", Description)) return FALSE;
    if (!kroMLUsetWide(CopyrightMLU.get(), "en", "US", L"No copyright, use freely")) return FALSE;

    if (!kroWriteTag(hProfile, kTagDesc, DescriptionMLU.get())) return FALSE;
    if (!kroWriteTag(hProfile, kTagCprt, CopyrightMLU.get())) return FALSE;
    return TRUE;
}

/* Writes the one-profile sequence of a built-in device link: manufacturer "Vorelix", model the text. */
static kroBool _kroWriteBuiltinSequence(kroHPROFILE hProfile, const wchar_t* Model)
{
    const kroContext ctx = kroGetProfileContextID(hProfile);
    SequencePtr Seq(kroAllocProfileSequenceDescription(ctx, 1));
    if (!Seq) return FALSE;

    kroProfileSequenceEntry* e = &Seq->Entries[0];
    e->DeviceMfg = 0;
    e->DeviceModel = 0;
    e->Attributes = 0;
    e->Technology = 0;

    // Both texts are stored in the entry before they are tested, so if only one was allocated it
    // is released along with the sequence.
    e->Manufacturer = kroMLUalloc(ctx, 1);
    e->Model = kroMLUalloc(ctx, 1);
    if (e->Manufacturer == NULL || e->Model == NULL) return FALSE;
    if (!kroMLUsetWide(e->Manufacturer, NULL, NULL, L"Vorelix")) return FALSE;
    if (!kroMLUsetWide(e->Model, NULL, NULL, Model)) return FALSE;

    return _kroStoreSequenceTags(hProfile, Seq.get());
}

// WhitePoint, Primaries and TransferFunction may each be NULL, and the tags that depend on them
// are then left out. Colorants need both a white and primaries; primaries alone give only the
// 'chrm' tag. The Lab and XYZ builders use this to get a nearly empty profile that they can
// re-head.
kroHPROFILE kroCreateRGBProfileTHR(kroContext ContextID, const kroxyY* WhitePoint, const kroxyYPrimaries* Primaries,
                                   kroToneCurve* const TransferFunction[3])
{
    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    SetHeader(h.get(), kVersion4, kClassDisplay, kSigRGB, kSigXYZ);

    if (!_kroWriteBuiltinTexts(h.get(), L"RGB built-in")) return NULL;

    if (WhitePoint != NULL) {
        // The PCS white is D50; 'chad' says how the display's own white was brought there.
        if (!kroWriteTag(h.get(), kTagWtpt, kroD50_XYZ())) return NULL;

        kroXYZ WhitePointXYZ;
        kroxyY2XYZ(&WhitePointXYZ, WhitePoint);
        kroMAT3 CHAD;
        // Computed from the display white towards D50, the same direction in which the colorants
        // are brought to the PCS.
        if (!_kroBuildAdaptationMatrix(&CHAD, NULL, &WhitePointXYZ, kroD50_XYZ())) return NULL;
        if (!kroWriteTag(h.get(), kTagChad, &CHAD)) return NULL;

        if (Primaries != NULL) {
            // Works on a copy with Y forced to 1, so that the colorants are scaled to a white of
            // luminance 1 whatever Y the caller passed.
            kroxyY MaxWhite = *WhitePoint;
            MaxWhite.Y = 1.0;

            kroMAT3 MColorants;
            if (!_kroPrimariesToXYZMatrix(&MColorants, &MaxWhite, Primaries)) return NULL;

            kroXYZ Colorants[3];
            // The matrix holds one primary per column, while a colorant tag needs one XYZ triple,
            // so the columns are read out: red is v[0].n[0], v[1].n[0], v[2].n[0].
            for (int c = 0; c < 3; c++) {
                Colorants[c].X = MColorants.v[0].n[c];
                Colorants[c].Y = MColorants.v[1].n[c];
                Colorants[c].Z = MColorants.v[2].n[c];
            }
            if (!kroWriteTag(h.get(), kTagRedColorant, &Colorants[0])) return NULL;
            if (!kroWriteTag(h.get(), kTagBlueColorant, &Colorants[2])) return NULL;
            if (!kroWriteTag(h.get(), kTagGreenColorant, &Colorants[1])) return NULL;
        }
    }

    if (TransferFunction != NULL) {
        // One curve object given for several channels is stored once and linked.
        if (!kroWriteTag(h.get(), kTagRedTRC, TransferFunction[0])) return NULL;

        // Compares pointers, not contents: equal curves in separate objects are stored separately.
        // Green and blue are compared only with red, which must already be written for the link to
        // have a target.
        if (TransferFunction[1] == TransferFunction[0]) {
            if (!kroLinkTag(h.get(), kTagGreenTRC, kTagRedTRC)) return NULL;
        } else if (!kroWriteTag(h.get(), kTagGreenTRC, TransferFunction[1])) {
            return NULL;
        }

        if (TransferFunction[2] == TransferFunction[0]) {
            if (!kroLinkTag(h.get(), kTagBlueTRC, kTagRedTRC)) return NULL;
        } else if (!kroWriteTag(h.get(), kTagBlueTRC, TransferFunction[2])) {
            return NULL;
        }
    }

    if (Primaries != NULL && !kroWriteTag(h.get(), kTagChrm, Primaries)) return NULL;

    // release() takes the handle away from the holder, which would otherwise close the profile on
    // return.
    return h.release();
}

kroHPROFILE kroCreateRGBProfile(const kroxyY* WhitePoint, const kroxyYPrimaries* Primaries,
                                kroToneCurve* const TransferFunction[3])
{
    return kroCreateRGBProfileTHR(NULL, WhitePoint, Primaries, TransferFunction);
}

// Unlike the RGB builder, this stores the caller's white directly in 'wtpt' and writes no 'chad'.
// Either argument may be NULL, and its tag is then left out.
kroHPROFILE kroCreateGrayProfileTHR(kroContext ContextID, const kroxyY* WhitePoint, const kroToneCurve* TransferFunction)
{
    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    SetHeader(h.get(), kVersion4, kClassDisplay, kSigGray, kSigXYZ);

    if (!_kroWriteBuiltinTexts(h.get(), L"gray built-in")) return NULL;

    if (WhitePoint != NULL) {
        kroXYZ tmp;
        kroxyY2XYZ(&tmp, WhitePoint);
        if (!kroWriteTag(h.get(), kTagWtpt, &tmp)) return NULL;
    }
    if (TransferFunction != NULL && !kroWriteTag(h.get(), kTagGrayTRC, TransferFunction)) return NULL;

    return h.release();
}

kroHPROFILE kroCreateGrayProfile(const kroxyY* WhitePoint, const kroToneCurve* TransferFunction)
{
    return kroCreateGrayProfileTHR(NULL, WhitePoint, TransferFunction);
}

// TransferFunctions must hold one curve for each channel of ColorSpace, since the channel count is
// taken from the space and the array carries no length. Input and output spaces are the same.
kroHPROFILE kroCreateLinearizationDeviceLinkTHR(kroContext ContextID, kroColorSpaceSignature ColorSpace,
                                                kroToneCurve* const TransferFunctions[])
{
    _kroAssert(TransferFunctions != NULL);

    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    SetHeader(h.get(), kVersion4, kClassLink, ColorSpace, ColorSpace);

    const uint32_t nChannels = kroChannelsOf(ColorSpace);

    if (!_kroWriteBuiltinTexts(h.get(), L"Linearization built-in")) return NULL;
    // The curve stage is allocated before the call is entered; WriteSingleStageLut deals with a
    // NULL stage and frees the stage if it cannot get a pipeline.
    if (!WriteSingleStageLut(h.get(), kTagA2B0, nChannels, nChannels,
                             kroStageAllocToneCurves(ContextID, nChannels, TransferFunctions)))
        return NULL;
    if (!_kroWriteBuiltinSequence(h.get(), L"Linearization built-in")) return NULL;

    return h.release();
}

kroHPROFILE kroCreateLinearizationDeviceLink(kroColorSpaceSignature ColorSpace, kroToneCurve* const TransferFunctions[])
{
    return kroCreateLinearizationDeviceLinkTHR(NULL, ColorSpace, TransferFunctions);
}

kroHPROFILE kroCreateInkLimitingDeviceLinkTHR(kroContext ContextID, kroColorSpaceSignature ColorSpace, double Limit)
{
    if (ColorSpace != kSigCMYK) {
        kroSignalError(ContextID, kroErrorColorSpaceMismatch, "InkLimiting: Only CMYK currently supported");
        return NULL;
    }
    // A NaN limit fails both comparisons; it is taken as the largest limit like any other value out of range.
    if (!(Limit >= 1.0 && Limit <= 400.0)) {
        kroSignalError(ContextID, kroErrorRange, "InkLimiting: Limit should be between 1..400");
        // An out-of-range limit is reported but does not stop the build: 0.5 becomes 1 and 500
        // becomes 400.
        Limit = Limit < 1.0 ? 1.0 : 400.0;
    }

    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    SetHeader(h.get(), kVersion4, kClassLink, ColorSpace, ColorSpace);

    const uint32_t nChannels = kroChannelsOf(ColorSpace);

    PipelinePtr LUT(kroPipelineAlloc(ContextID, nChannels, nChannels));
    if (!LUT) return NULL;

    // 17 nodes on each of four axes make 83521 nodes. The limit is computed at the nodes, and
    // colours between them are interpolated.
    kroStage* CLUT = kroStageAllocCLut16bit(ContextID, 17, nChannels, nChannels, NULL);
    if (CLUT == NULL) return NULL;
    // The sampler reads Limit through this pointer during the call, so the clamping above has to
    // be done first.
    if (!kroStageSampleCLut16bit(CLUT, InkLimitingSampler, &Limit, 0)) {
        kroStageFree(CLUT);
        return NULL;
    }

    if (!Insert(LUT.get(), kroAtBegin, _kroStageAllocIdentityCurves(ContextID, nChannels))) {
        // The table is not part of the pipeline yet, so the pipeline's holder would not release
        // it.
        kroStageFree(CLUT);
        return NULL;
    }
    if (!Insert(LUT.get(), kroAtEnd, CLUT)) return NULL;
    if (!Insert(LUT.get(), kroAtEnd, _kroStageAllocIdentityCurves(ContextID, nChannels))) return NULL;

    if (!_kroWriteBuiltinTexts(h.get(), L"ink-limiting built-in")) return NULL;
    if (!kroWriteTag(h.get(), kTagA2B0, LUT.get())) return NULL;
    if (!_kroWriteBuiltinSequence(h.get(), L"ink-limiting built-in")) return NULL;

    return h.release();
}

kroHPROFILE kroCreateInkLimitingDeviceLink(kroColorSpaceSignature ColorSpace, double Limit)
{
    return kroCreateInkLimitingDeviceLinkTHR(NULL, ColorSpace, Limit);
}

kroHPROFILE kroCreateLab2ProfileTHR(kroContext ContextID, const kroxyY* WhitePoint)
{
    // A white is passed in every case, so the RGB builder writes a D50 'wtpt' and puts the
    // adaptation from the given white in 'chad'. With no primaries or curves there are no colorant
    // or TRC tags to clash with the Lab header.
    ProfilePtr h(kroCreateRGBProfileTHR(ContextID, WhitePoint == NULL ? kroD50_xyY() : WhitePoint, NULL, NULL));
    if (!h) return NULL;

    MakeAbstract(h.get(), kVersion2, kSigLab);

    // The RGB builder has already written its own description, so the texts are written again
    // under the new name.
    if (!_kroWriteBuiltinTexts(h.get(), L"Lab identity built-in")) return NULL;
    // The version 2 profile carries its identity as a table, where the version 4 Lab and XYZ
    // builders use identity curves.
    if (!WriteSingleStageLut(h.get(), kTagA2B0, 3, 3, _kroStageAllocIdentityCLut(ContextID, 3))) return NULL;

    return h.release();
}

kroHPROFILE kroCreateLab2Profile(const kroxyY* WhitePoint)
{
    return kroCreateLab2ProfileTHR(NULL, WhitePoint);
}

kroHPROFILE kroCreateLab4ProfileTHR(kroContext ContextID, const kroxyY* WhitePoint)
{
    // No white is passed, so the RGB builder writes neither 'wtpt' nor 'chad'. The given white, or
    // D50, is written to 'wtpt' unadapted further down, which is where this differs from the
    // version 2 builder.
    ProfilePtr h(kroCreateRGBProfileTHR(ContextID, NULL, NULL, NULL));
    if (!h) return NULL;

    MakeAbstract(h.get(), kVersion4, kSigLab);

    if (!_kroWriteBuiltinTexts(h.get(), L"Lab identity built-in")) return NULL;

    kroXYZ White;
    kroxyY2XYZ(&White, WhitePoint == NULL ? kroD50_xyY() : WhitePoint);
    if (!kroWriteTag(h.get(), kTagWtpt, &White)) return NULL;

    if (!WriteSingleStageLut(h.get(), kTagA2B0, 3, 3, _kroStageAllocIdentityCurves(ContextID, 3))) return NULL;

    return h.release();
}

kroHPROFILE kroCreateLab4Profile(const kroxyY* WhitePoint)
{
    return kroCreateLab4ProfileTHR(NULL, WhitePoint);
}

kroHPROFILE kroCreateXYZProfileTHR(kroContext ContextID)
{
    ProfilePtr h(kroCreateRGBProfileTHR(ContextID, kroD50_xyY(), NULL, NULL));
    if (!h) return NULL;

    MakeAbstract(h.get(), kVersion4, kSigXYZ);

    if (!_kroWriteBuiltinTexts(h.get(), L"XYZ identity built-in")) return NULL;
    if (!WriteSingleStageLut(h.get(), kTagA2B0, 3, 3, _kroStageAllocIdentityCurves(ContextID, 3))) return NULL;

    return h.release();
}

kroHPROFILE kroCreateXYZProfile(void)
{
    return kroCreateXYZProfileTHR(NULL);
}

kroHPROFILE kroCreate_sRGBProfileTHR(kroContext ContextID)
{
    // IEC 61966-2-1: D65 white, the Rec. 709 primaries and the sRGB transfer curve.
    static const kroxyY D65 = {0.3127, 0.3290, 1.0};
    static const kroxyYPrimaries Rec709Primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    // The order is g, a, b, c, d: the curve is (a * X + b)^g from d upwards and c * X below. Both
    // branches give about 0.00313 at X = 0.04045, so the curve has no jump there; X = 0.5 gives
    // about 0.214.
    static const double Parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

    CurvePtr Gamma(kroBuildParametricToneCurve(ContextID, 4, Parameters));
    if (!Gamma) return NULL;
    // All three entries point to the same object, so the RGB builder stores the curve once and
    // links green and blue to red.
    kroToneCurve* Gamma22[3] = {Gamma.get(), Gamma.get(), Gamma.get()};

    ProfilePtr h(kroCreateRGBProfileTHR(ContextID, &D65, &Rec709Primaries, Gamma22));
    if (!h) return NULL;

    if (!_kroWriteBuiltinTexts(h.get(), L"sRGB built-in")) return NULL;

    return h.release();
}

kroHPROFILE kroCreate_sRGBProfile(void)
{
    return kroCreate_sRGBProfileTHR(NULL);
}

kroHPROFILE kroCreate_OkLabProfile(kroContext ContextID)
{
    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    SetHeader(h.get(), kVersion4, kClassColorSpace, kSig3CLR, kSigXYZ);
    // Replaces the 0 that SetHeader has just written, so it has to stay below that call.
    kroSetHeaderRenderingIntent(h.get(), 1);

    // PCS (XYZ D50) to OkLab.
    PipelinePtr BToA(kroPipelineAlloc(ContextID, 3, 3));
    if (!BToA) return NULL;
    // Stages run in the order they are inserted. The encoded PCS values must become real XYZ
    // first, then be adapted to D65, the white the OkLab model is defined for, before the LMS
    // matrix and the cube root.
    if (!Insert(BToA.get(), kroAtEnd, _kroStageAllocUnitRangeToXYZ(ContextID))) return NULL;
    if (!Insert(BToA.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 3, 3, kD50toD65, NULL))) return NULL;
    if (!Insert(BToA.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 3, 3, kXYZtoLMS, NULL))) return NULL;
    if (!Insert(BToA.get(), kroAtEnd, GammaCurves(ContextID, 0.3333333333333333))) return NULL;
    if (!Insert(BToA.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 3, 3, kLMSprimeToOkLab, NULL))) return NULL;
    if (!kroWriteTag(h.get(), kTagB2A0, BToA.get())) return NULL;

    // OkLab to PCS.
    PipelinePtr AToB(kroPipelineAlloc(ContextID, 3, 3));
    if (!AToB) return NULL;
    // Mirrors the pipeline above step by step: inverse matrices in reverse order, a cube in place
    // of the cube root, and the return to D50 and the encoded range at the end. A change to one
    // pipeline must be matched in the other.
    if (!Insert(AToB.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 3, 3, kOkLabToLMSprime, NULL))) return NULL;
    if (!Insert(AToB.get(), kroAtEnd, GammaCurves(ContextID, 3.0))) return NULL;
    if (!Insert(AToB.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 3, 3, kLMStoXYZ, NULL))) return NULL;
    if (!Insert(AToB.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 3, 3, kD65toD50, NULL))) return NULL;
    if (!Insert(AToB.get(), kroAtEnd, _kroStageAllocXYZToUnitRange(ContextID))) return NULL;
    if (!kroWriteTag(h.get(), kTagA2B0, AToB.get())) return NULL;

    return h.release();
}

kroHPROFILE kroCreateBCHSWabstractProfileTHR(kroContext ContextID, uint32_t nLUTPoints, double Bright, double Contrast,
                                             double Hue, double Saturation, uint32_t TempSrc, uint32_t TempDest)
{
    BCHSWadjusts bchsw;
    bchsw.Brightness = Bright;
    bchsw.Contrast = Contrast;
    bchsw.Hue = Hue;
    bchsw.Saturation = Saturation;
    // Equal temperatures switch the white adjustment off and are then not checked at all, so a
    // pair such as 0 and 0 is accepted.
    bchsw.AdjustWP = TempSrc != TempDest;
    if (bchsw.AdjustWP) {
        // Temperatures outside the daylight locus have no white to adapt from or to.
        if (!TemperatureWhite(&bchsw.WPsrc, TempSrc) || !TemperatureWhite(&bchsw.WPdest, TempDest)) return NULL;
    }

    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    // SetHeader is not used because the version is left as the placeholder set it. Setting another
    // version here would also mean changing the Lab encoding in bchswSampler.
    kroSetDeviceClass(h.get(), kClassAbstract);
    kroSetColorSpace(h.get(), kSigLab);
    kroSetPCS(h.get(), kSigLab);
    kroSetHeaderRenderingIntent(h.get(), 0);

    PipelinePtr Pipeline(kroPipelineAlloc(ContextID, 3, 3));
    if (!Pipeline) return NULL;

    // nLUTPoints is the node count per axis, so the table grows with its cube: 33 points make
    // 35937 nodes, each computed by one call to the sampler.
    kroStage* CLUT = kroStageAllocCLut16bit(ContextID, nLUTPoints, 3, 3, NULL);
    if (CLUT == NULL) return NULL;
    if (!kroStageSampleCLut16bit(CLUT, bchswSampler, &bchsw, 0)) {
        kroStageFree(CLUT);
        return NULL;
    }
    if (!Insert(Pipeline.get(), kroAtEnd, CLUT)) return NULL;

    if (!_kroWriteBuiltinTexts(h.get(), L"BCHS built-in")) return NULL;
    if (!kroWriteTag(h.get(), kTagWtpt, kroD50_XYZ())) return NULL;
    if (!kroWriteTag(h.get(), kTagA2B0, Pipeline.get())) return NULL;

    return h.release();
}

kroHPROFILE kroCreateBCHSWabstractProfile(uint32_t nLUTPoints, double Bright, double Contrast, double Hue,
                                          double Saturation, uint32_t TempSrc, uint32_t TempDest)
{
    return kroCreateBCHSWabstractProfileTHR(NULL, nLUTPoints, Bright, Contrast, Hue, Saturation, TempSrc, TempDest);
}

kroHPROFILE kroCreateNULLProfileTHR(kroContext ContextID)
{
    ProfilePtr h(kroCreateProfilePlaceholder(ContextID));
    if (!h) return NULL;
    // An output profile from Lab to gray. Only the B2A0 direction is written, so it describes a
    // destination and offers no way back to Lab.
    SetHeader(h.get(), kVersion4, kClassOutput, kSigGray, kSigLab);

    // Every curve is flat at 0, so whatever Lab comes in, gray 0 goes out.
    static const uint16_t Zero[2] = {0, 0};
    CurvePtr EmptyTab(kroBuildTabulatedToneCurve16(ContextID, 2, Zero));
    if (!EmptyTab) return NULL;
    kroToneCurve* EmptyTab3[3] = {EmptyTab.get(), EmptyTab.get(), EmptyTab.get()};
    static const double PickLstarMatrix[3] = {1, 0, 0};

    PipelinePtr LUT(kroPipelineAlloc(ContextID, 3, 1));
    if (!LUT) return NULL;
    if (!Insert(LUT.get(), kroAtEnd, kroStageAllocToneCurves(ContextID, 3, EmptyTab3))) return NULL;
    // One row by three columns: it reduces three channels to one by keeping the first, which the
    // 3-to-1 pipeline needs before its single-channel curve.
    if (!Insert(LUT.get(), kroAtEnd, kroStageAllocMatrix(ContextID, 1, 3, PickLstarMatrix, NULL))) return NULL;
    // The stage allocator expects an array of curve pointers; the address of this one pointer
    // serves as an array of length 1.
    kroToneCurve* one = EmptyTab.get();
    if (!Insert(LUT.get(), kroAtEnd, kroStageAllocToneCurves(ContextID, 1, &one))) return NULL;

    if (!_kroWriteBuiltinTexts(h.get(), L"NULL profile built-in")) return NULL;
    if (!kroWriteTag(h.get(), kTagB2A0, LUT.get())) return NULL;
    if (!kroWriteTag(h.get(), kTagWtpt, kroD50_XYZ())) return NULL;

    return h.release();
}

kroHPROFILE kroCreateNULLProfile(void)
{
    return kroCreateNULLProfileTHR(NULL);
}

} // extern "C"
