// The proofing table: a target profile's device-to-PCS table taken from an RGB source profile, copied
// when the source's own table keeps its Lab encoding in the target, sampled through a transform otherwise.

#include "kroproof.h"

#include "kro_plugin.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr kroTagTypeSignature kTypeLut16 = 0x6D667432u; // 'mft2': Lab in the version 2 encoding
constexpr kroTagTypeSignature kTypeLutAtoB = 0x6D414220u; // 'mAB ': Lab in the version 4 encoding
constexpr kroColorSpaceSignature kSigRgb = 0x52474220u;   // 'RGB '

// Grid points per input of a sampled table.
constexpr uint32_t kGridPoints = 17;

// The lightness lift of a sampled table: L* 0 ... 100 becomes 3.1372 ... 100, so that the darkest
// display black keeps a lightness the Lab encoding and later round trips do not clip.
constexpr double kLiftScale = 0.968628;
constexpr double kLiftOffset = 3.1372;

// A whole tag is read only to learn its type; larger tags are not copied but sampled.
constexpr uint32_t kMaxRawTagSize = 64u << 20;

struct SamplerCargo {
    kroHTRANSFORM xform;
    bool version2; // the target stores Lab in the version 2 encoding
};

// One grid node: RGB through the transform to version 4 Lab, the lightness lifted, and the Lab
// encoded as the target's table type reads it.
kroBool SampleNode(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const SamplerCargo* c = static_cast<const SamplerCargo*>(Cargo);
    uint16_t encoded[3];
    kroDoTransform(c->xform, In, encoded, 1);
    kroLab lab;
    kroLabEncoded2Float(&lab, encoded);
    lab.L = std::max(lab.L, 0.0) * kLiftScale + kLiftOffset;
    if (c->version2)
        kroFloat2LabEncodedV2(Out, &lab);
    else
        kroFloat2LabEncoded(Out, &lab);
    return TRUE;
}

// The type a tag is stored in, from the first four bytes of its encoding, into *type (0 when the tag
// has no encoding of a sensible size); FALSE when memory for reading it failed.
bool StoredType(kroContext ctx, kroHPROFILE hProfile, kroTagSignature sig, kroTagTypeSignature* type)
{
    *type = 0;
    const uint32_t size = kroReadRawTag(hProfile, sig, NULL, 0);
    if (size < 8 || size > kMaxRawTagSize) return true;
    uint8_t* bytes = static_cast<uint8_t*>(_kroMalloc(ctx, size));
    if (bytes == NULL) return false;
    const bool read = kroReadRawTag(hProfile, sig, bytes, size) == size;
    if (read) *type = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    _kroFree(ctx, bytes);
    return read;
}

// The source's own 3-to-3 table for sig into *own when the target can store it as it is, in the same
// PCS and Lab encoding: the same PCS, both profiles on the same side of version 4, and the table held in
// the type the target writes there; *own is NULL when the table is to be sampled. FALSE when finding out failed.
bool CopyableTable(kroContext ctx, kroHPROFILE Target, kroHPROFILE Source, kroTagSignature sig,
                   const kroPipeline** own)
{
    *own = NULL;
    if (!kroIsTag(Source, sig)) return true;
    // A table of another PCS (an XYZ-PCS display's) would be read as Lab: sample it instead.
    if (kroGetPCS(Source) != kroGetPCS(Target)) return true;
    const bool targetV4 = kroGetProfileVersion(Target) >= 4.0;
    if (targetV4 != (kroGetProfileVersion(Source) >= 4.0)) return true;
    kroTagTypeSignature type;
    if (!StoredType(ctx, Source, sig, &type)) return false;
    if (type != (targetV4 ? kTypeLutAtoB : kTypeLut16)) return true;
    const kroPipeline* lut = static_cast<const kroPipeline*>(kroReadTag(Source, sig));
    if (lut != NULL && kroPipelineInputChannels(lut) == 3 && kroPipelineOutputChannels(lut) == 3) *own = lut;
    return true;
}

// Identity curves, the sampled CLUT and identity curves again; NULL when any part fails. Takes the CLUT.
kroPipeline* ProofingPipeline(kroContext ctx, kroStage* clut)
{
    kroPipeline* lut = kroPipelineAlloc(ctx, 3, 3);
    if (lut == NULL) {
        kroStageFree(clut);
        return NULL;
    }
    // The pipeline takes every stage it is given; a NULL stage is refused and leaves nothing to free.
    const bool built = kroPipelineInsertStage(lut, kroAtBegin, kroStageAllocToneCurves(ctx, 3, NULL)) &&
                       kroPipelineInsertStage(lut, kroAtEnd, clut) &&
                       kroPipelineInsertStage(lut, kroAtEnd, kroStageAllocToneCurves(ctx, 3, NULL));
    if (!built) {
        // The CLUT is the pipeline's once the curves before it went in.
        if (kroPipelineStageCount(lut) == 0) kroStageFree(clut);
        kroPipelineFree(lut);
        return NULL;
    }
    return lut;
}

} // namespace

kroBool kroxCreateProofingTable(kroHPROFILE Target, kroHPROFILE Source, uint32_t Intent)
{
    static const kroTagSignature kTags[3] = {kroTagAToB0, kroTagAToB1, kroTagAToB2};
    if (Target == NULL || Source == NULL) return FALSE;
    kroContext ctx = kroGetProfileContextID(Target);
    if (Intent > 2) {
        kroSignalError(ctx, kroErrorRange, "Proofing table: intent %u is not 0, 1 or 2", Intent);
        return FALSE;
    }
    // The transform would take any three-channel space for RGB words; only an RGB device is meant.
    if (kroGetColorSpace(Source) != kSigRgb) {
        kroSignalError(ctx, kroErrorColorSpaceMismatch, "Proofing table: the source profile is not RGB");
        return FALSE;
    }
    const kroTagSignature sig = kTags[Intent];

    const kroPipeline* own;
    if (!CopyableTable(ctx, Target, Source, sig, &own)) return FALSE;
    if (own != NULL) return kroWriteTag(Target, sig, own);

    kroHPROFILE lab = kroCreateLab4ProfileTHR(ctx, NULL);
    if (lab == NULL) return FALSE;
    kroHTRANSFORM xform = kroCreateTransformTHR(ctx, Source, KRO_FORMAT_RGB_16, lab, KRO_FORMAT_LAB_16, Intent, 0);
    kroBool ok = FALSE;
    if (xform != NULL) {
        kroStage* clut = kroStageAllocCLut16bit(ctx, kGridPoints, 3, 3, NULL);
        SamplerCargo cargo{xform, kroGetProfileVersion(Target) < 4.0};
        if (clut != NULL && !kroStageSampleCLut16bit(clut, SampleNode, &cargo, 0)) {
            kroStageFree(clut);
            clut = NULL;
        }
        if (clut != NULL) {
            kroPipeline* lut = ProofingPipeline(ctx, clut);
            if (lut != NULL) ok = kroWriteTag(Target, sig, lut);
            kroPipelineFree(lut);
        }
        kroDeleteTransform(xform);
    }
    kroCloseProfile(lab);
    return ok;
}
