/*
 * Stages and pipelines.
 *
 * A stage maps a list of floats to another through its evaluate function; its data and the functions
 * that copy and free that data travel with it. A pipeline chains stages, owns them, and evaluates the
 * chain in float or, through a replaceable 16-bit evaluator, in 16-bit.
 *
 * Stages run through lists of KRO_MAX_STAGE_CHANNELS floats on the caller's stack, so no stage may have
 * more channels than that; a pipeline has at most KRO_MAX_PIPELINE_CHANNELS on either end. Every
 * constructor refuses counts beyond those limits, so evaluation never needs to look.
 */
#include "kro_core.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kMaxStageChannels = KRO_MAX_STAGE_CHANNELS;
constexpr uint32_t kMaxPipelineChannels = KRO_MAX_PIPELINE_CHANNELS;

// Largest node count a CLUT grid may have (286331153), and the most inputs a CLUT may have.
constexpr uint64_t kMaxCLutNodes = 0x11111111u;
constexpr uint32_t kMaxCLutInputs = KRO_MAX_INPUT_DIMENSIONS;

// Forward-difference step kroPipelineEvalReverseFloat uses to estimate slopes, in units of the
// 0..1 input range.
constexpr float kStepSize = 0.001f;
// Upper bound on the search in kroPipelineEvalReverseFloat; it normally ends earlier, as soon as a
// step stops reducing the error.
constexpr int kMaxNewtonIterations = 30;

// ---------------------------------------------------------------------------------------------
// Sample conversions
// ---------------------------------------------------------------------------------------------

// Channel lists are short: a plain loop beats a call into the C library's block copy.
inline void CopyFloats(const float In[], float Out[], uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) Out[i] = In[i];
}

// Code 0xFFFF maps to exactly 1.0 and 0 to 0.0, so 0x8000 becomes 32768/65535, slightly above one
// half.
inline void From16ToFloat(const uint16_t In[], float Out[], uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) Out[i] = (float)In[i] / 65535.0f;
}

// Inverse of From16ToFloat. The product is formed in double, where a float times 65535 is exact,
// so the only rounding is the one in _kroRoundToWord.
inline void FromFloatTo16(const float In[], uint16_t Out[], uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) Out[i] = _kroRoundToWord((double)In[i] * 65535.0);
}

// ---------------------------------------------------------------------------------------------
// Grid sizes
// ---------------------------------------------------------------------------------------------

// Nodes of a grid, taking the dimensions from the last to the first; 0 for a dimension below 2 and for
// grids too large to address with 32-bit node offsets.
uint64_t CubeSize(const uint32_t Dims[], uint32_t b)
{
    _kroAssert(Dims != NULL);

    uint64_t rv = 1;
    // With b at 0 the loop does not run and the result is 1, the product of no dimensions.
    for (; b > 0; b--) {
        const uint32_t dim = Dims[b - 1];
        if (dim <= 1) return 0;
        rv *= dim;
        // Tested after the multiplication, so it is stricter than a plain 32-bit limit, and it
        // keeps rv small enough that the next 64-bit product cannot wrap. With 33 points per
        // input, 5 inputs give 39135393 nodes and pass, while 6 give 1291467969, above 0xFFFFFFFF
        // / 33, and are refused.
        if (rv > 0xFFFFFFFFull / dim) return 0;
    }
    // Decides only when the first input has fewer than 15 points: 0xFFFFFFFF / 15 is exactly
    // kMaxCLutNodes, so from 15 points up the check in the loop is already at least as strict.
    if (rv > kMaxCLutNodes) return 0;
    return rv;
}

// Splits node index i into per-input indices (the last input varies fastest) and quantises them.
inline void NodeInputs16(uint64_t i, const uint32_t nSamples[], uint32_t nInputs, uint16_t In[])
{
    // Peels off one mixed-radix digit per input, starting with the fastest. For sizes {2, 4} and i
    // = 5, the last input gets 5 % 4 = 1, which quantises to 21845, and the first gets 1 % 2 = 1,
    // which quantises to 65535.
    uint64_t rest = i;
    // The counter is signed because the loop ends by stepping below zero.
    for (int t = (int)nInputs - 1; t >= 0; t--) {
        const uint32_t colorant = (uint32_t)(rest % nSamples[t]);
        rest /= nSamples[t];
        In[t] = _kroQuantizeVal((double)colorant, nSamples[t]);
    }
}

// The same inputs as the float samplers see them: the 16-bit codes over 65535. nInputs < KRO_MAX_CHANNELS.
inline void NodeInputs(uint64_t i, const uint32_t nSamples[], uint32_t nInputs, uint16_t In[])
{
    NodeInputs16(i, nSamples, nInputs, In);
}
// Overload that SampleCLut and SliceSpace pick when Sample is float. Going through the 16-bit
// codes makes a float sampler visit the same positions as a 16-bit one, instead of the unrounded
// fractions of the grid.
inline void NodeInputs(uint64_t i, const uint32_t nSamples[], uint32_t nInputs, float In[])
{
    uint16_t In16[KRO_MAX_CHANNELS];
    NodeInputs16(i, nSamples, nInputs, In16);
    for (uint32_t t = 0; t < nInputs; t++) In[t] = (float)(In16[t] / 65535.0);
}

// ---------------------------------------------------------------------------------------------
// Identity and clipping
// ---------------------------------------------------------------------------------------------

void EvaluateIdentity(const float In[], float Out[], const kroStage* mpe)
{
    // The input count serves for both ends, because kroStageAllocIdentity builds the stage with
    // equal counts.
    CopyFloats(In, Out, mpe->InputChannels);
}

// Only values below zero change. Values above 1.0 pass through, and so does a NaN, since its
// comparison with 0 is false.
void EvaluateClipNegatives(const float In[], float Out[], const kroStage* mpe)
{
    for (uint32_t i = 0; i < mpe->InputChannels; i++) {
        const float v = In[i];
        Out[i] = v < 0 ? 0 : v;
    }
}

// ---------------------------------------------------------------------------------------------
// Curve sets
// ---------------------------------------------------------------------------------------------

void EvaluateCurves(const float In[], float Out[], const kroStage* mpe)
{
    _kroAssert(mpe != NULL);
    const _kroStageToneCurvesData* data = (const _kroStageToneCurvesData*)mpe->Data;
    // A stage without curves leaves Out as it was.
    if (data == NULL || data->TheCurves == NULL) return;
    // Each channel goes through its own curve with no mixing; nCurves equals the stage's channel
    // count, as kroStageAllocToneCurves sets both from the same number.
    for (uint32_t i = 0; i < data->nCurves; i++) Out[i] = kroEvalToneCurveFloat(data->TheCurves[i], In[i]);
}

// Frees the curves, the array and the record of a curve-set data record (any part may be missing).
void FreeCurvesData(kroContext ContextID, _kroStageToneCurvesData* data)
{
    if (data == NULL) return;
    // nCurves may already be set while the array is missing, as when CurveSetDup fails to allocate
    // it, so the array pointer decides whether there are entries to walk.
    if (data->TheCurves != NULL) {
        for (uint32_t i = 0; i < data->nCurves; i++) kroFreeToneCurve(data->TheCurves[i]);
        _kroFree(ContextID, data->TheCurves);
    }
    _kroFree(ContextID, data);
}

void CurveSetElemFree(kroStage* mpe)
{
    _kroAssert(mpe != NULL);
    FreeCurvesData(mpe->ContextID, (_kroStageToneCurvesData*)mpe->Data);
    // Cleared so that a second call finds nothing left to free.
    mpe->Data = NULL;
}

// Deep copy: the new record owns its own array and its own duplicate of each curve, so either
// stage can be freed without touching the other. A failure part of the way discards everything
// built so far and returns NULL.
void* CurveSetDup(kroStage* mpe)
{
    const _kroStageToneCurvesData* src = (const _kroStageToneCurvesData*)mpe->Data;
    _kroStageToneCurvesData* dst =
        (_kroStageToneCurvesData*)_kroMallocZero(mpe->ContextID, sizeof(_kroStageToneCurvesData));
    if (dst == NULL) return NULL;

    dst->nCurves = src->nCurves;
    dst->TheCurves = (kroToneCurve**)_kroCalloc(mpe->ContextID, src->nCurves, sizeof(kroToneCurve*));
    if (dst->TheCurves == NULL) {
        FreeCurvesData(mpe->ContextID, dst);
        return NULL;
    }
    for (uint32_t i = 0; i < src->nCurves; i++) {
        dst->TheCurves[i] = kroDupToneCurve(src->TheCurves[i]);
        if (dst->TheCurves[i] == NULL) {
            FreeCurvesData(mpe->ContextID, dst);
            return NULL;
        }
    }
    return dst;
}

// ---------------------------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------------------------

void EvaluateMatrix(const float In[], float Out[], const kroStage* mpe)
{
    // Computes Out = M x In + Offset. The coefficients are stored row by row, one row per output
    // and one column per input: with 3 inputs, the row of output 1 starts at Double[3].
    const _kroStageMatrixData* data = (const _kroStageMatrixData*)mpe->Data;
    const uint32_t cols = mpe->InputChannels;

    for (uint32_t i = 0; i < mpe->OutputChannels; i++) {
        const double* row = data->Double + (size_t)i * cols;
        // The sum is kept in double and narrowed once at the end. The result is not clipped, so
        // values outside 0..1 reach the next stage.
        double t = 0;
        for (uint32_t j = 0; j < cols; j++) t += (double)In[j] * row[j];
        if (data->Offset != NULL) t += data->Offset[i];
        Out[i] = (float)t;
    }
}

// Offset is NULL for a matrix built without offsets and goes to _kroFree as it is. Data is cleared
// so that a repeated call returns at the first test.
void MatrixElemFree(kroStage* mpe)
{
    _kroStageMatrixData* data = (_kroStageMatrixData*)mpe->Data;
    if (data == NULL) return;
    _kroFree(mpe->ContextID, data->Double);
    _kroFree(mpe->ContextID, data->Offset);
    _kroFree(mpe->ContextID, data);
    mpe->Data = NULL;
}

void* MatrixElemDup(kroStage* mpe)
{
    const _kroStageMatrixData* src = (const _kroStageMatrixData*)mpe->Data;
    const uint32_t n = mpe->InputChannels * mpe->OutputChannels; // both at most 128: cannot wrap

    _kroStageMatrixData* dst = (_kroStageMatrixData*)_kroMallocZero(mpe->ContextID, sizeof(_kroStageMatrixData));
    if (dst == NULL) return NULL;

    dst->Double = (double*)_kroDupMem(mpe->ContextID, src->Double, n * (uint32_t)sizeof(double));
    if (dst->Double == NULL) goto Error;
    // A missing offset list stays missing in the copy, because EvaluateMatrix takes NULL as "add
    // nothing".
    if (src->Offset != NULL) {
        dst->Offset =
            (double*)_kroDupMem(mpe->ContextID, src->Offset, mpe->OutputChannels * (uint32_t)sizeof(double));
        if (dst->Offset == NULL) goto Error;
    }
    return dst;

// Offset needs no release here: it is the last allocation, so reaching this label means that it
// was either not tried or came back NULL.
Error:
    _kroFree(mpe->ContextID, dst->Double);
    _kroFree(mpe->ContextID, dst);
    return NULL;
}

// ---------------------------------------------------------------------------------------------
// CLUTs
// ---------------------------------------------------------------------------------------------

void EvaluateCLUTfloatIn16(const float In[], float Out[], const kroStage* mpe)
{
    // Runs a 16-bit table inside the float chain: inputs are quantised, interpolated in 16-bit and
    // scaled back. This stage therefore limits precision to 16 bits even when its neighbours work
    // in float.
    const _kroStageCLutData* data = (const _kroStageCLutData*)mpe->Data;
    uint16_t In16[kMaxStageChannels], Out16[kMaxStageChannels];

    _kroAssert(mpe->InputChannels <= kMaxStageChannels);
    _kroAssert(mpe->OutputChannels <= kMaxStageChannels);

    FromFloatTo16(In, In16, mpe->InputChannels);
    // Lerp16 is the member that was filled in, because AllocCLut builds a 16-bit table's
    // parameters without kroInterpFlagFloat.
    data->Params->Interpolation.Lerp16(In16, Out16, data->Params);
    From16ToFloat(Out16, Out, mpe->OutputChannels);
}

// Float tables need no conversion: the interpolation routine works on the stage lists directly.
// The built-in routines pass each input through _kroClampUnitFloat first, while outputs can be
// whatever range the table holds.
void EvaluateCLUTfloat(const float In[], float Out[], const kroStage* mpe)
{
    const _kroStageCLutData* data = (const _kroStageCLutData*)mpe->Data;
    data->Params->Interpolation.LerpFloat(In, Out, data->Params);
}

inline uint32_t SampleSize(const _kroStageCLutData* data)
{
    return data->HasFloatValues ? (uint32_t)sizeof(float) : (uint32_t)sizeof(uint16_t);
}

// Params only points at the table and does not own it, so the parameters and the table are
// released separately.
void CLutElemFree(kroStage* mpe)
{
    _kroStageCLutData* data = (_kroStageCLutData*)mpe->Data;
    if (data == NULL) return;
    _kroFreeInterpParams(data->Params);
    _kroFree(mpe->ContextID, data->Tab.T);
    _kroFree(mpe->ContextID, data);
    mpe->Data = NULL;
}

// Copies the table and then builds new interpolation parameters for it. Copying the source's
// parameters instead would leave the new stage reading the old stage's table, which may be freed
// first.
void* CLutElemDup(kroStage* mpe)
{
    const _kroStageCLutData* src = (const _kroStageCLutData*)mpe->Data;
    _kroStageCLutData* dst = (_kroStageCLutData*)_kroMallocZero(mpe->ContextID, sizeof(_kroStageCLutData));
    if (dst == NULL) return NULL;

    dst->nEntries = src->nEntries;
    dst->HasFloatValues = src->HasFloatValues;

    // The source passed the size check when it was built, so this product fits the allocator's cap.
    if (src->Tab.T != NULL) {
        dst->Tab.T = (uint16_t*)_kroDupMem(mpe->ContextID, src->Tab.T, src->nEntries * SampleSize(src));
        if (dst->Tab.T == NULL) goto Error;
    }
    // This also selects the interpolation routine afresh, so a plug-in registered in the context
    // since the source was built is consulted for the copy.
    dst->Params = _kroComputeInterpParamsGrid(mpe->ContextID, src->Params->nSamples, src->Params->nInputs,
                                              src->Params->nOutputs, dst->Tab.T, src->Params->dwFlags);
    if (dst->Params == NULL) goto Error;
    return dst;

// Params is NULL on both ways here, so only the table and the record can need releasing.
Error:
    _kroFree(mpe->ContextID, dst->Tab.T);
    _kroFree(mpe->ContextID, dst);
    return NULL;
}

// Builds a CLUT stage of either precision; Table (16-bit or float as isFloat says) may be NULL.
kroStage* AllocCLut(kroContext ContextID, const uint32_t clutPoints[], uint32_t inputChan, uint32_t outputChan,
                    const void* Table, bool isFloat)
{
    _kroAssert(clutPoints != NULL);

    // Checked before clutPoints is read, since CubeSize reads one entry per input.
    if (inputChan > kMaxCLutInputs) {
        kroSignalError(ContextID, kroErrorRange, "Too many input channels (%d channels, max=%d)", (int)inputChan,
                       (int)kMaxCLutInputs);
        return NULL;
    }
    if (outputChan > kMaxStageChannels) {
        kroSignalError(ContextID, kroErrorRange, "Too many output channels (%d channels, max=%d)", (int)outputChan,
                       (int)kMaxStageChannels);
        return NULL;
    }

    // Sizes in 64 bits: nodes (at most 0x11111111) x outputs (at most 128) x 4 cannot wrap there,
    // and the table must fit one block of the allocator.
    const uint64_t nodes = CubeSize(clutPoints, inputChan);
    const uint64_t entries = nodes * outputChan;
    // Zero comes from a grid that CubeSize refuses or from zero outputs. Unlike the limits around
    // it, this case returns NULL without signalling an error.
    if (entries == 0) return NULL;
    const uint64_t sampleSize = isFloat ? sizeof(float) : sizeof(uint16_t);
    // Dividing the cap avoids forming a product that might exceed it. A 16-bit table with 9 points
    // on 3 inputs and 3 outputs has 729 nodes, 2187 entries and 4374 bytes.
    if (entries > KRO_MAX_ALLOC / sampleSize) {
        kroSignalError(ContextID, kroErrorRange, "CLUT table too large (%llu entries of %u bytes)",
                       (unsigned long long)entries, (unsigned)sampleSize);
        return NULL;
    }
    const uint32_t bytes = (uint32_t)(entries * sampleSize);

    // The stage is created first with no data, and the parts are attached as they are made. From
    // here on a failure only has to call kroStageFree, whose CLutElemFree copes with a record that
    // is missing or partly filled.
    kroStage* NewMPE = _kroStageAllocPlaceholder(ContextID, kroStageTypeCLut, inputChan, outputChan,
                                                 isFloat ? EvaluateCLUTfloat : EvaluateCLUTfloatIn16, CLutElemDup,
                                                 CLutElemFree, NULL);
    if (NewMPE == NULL) return NULL;

    _kroStageCLutData* data = (_kroStageCLutData*)_kroMallocZero(ContextID, sizeof(_kroStageCLutData));
    if (data == NULL) goto Error;
    NewMPE->Data = data;

    data->nEntries = (uint32_t)entries;
    data->HasFloatValues = isFloat ? TRUE : FALSE;

    // The stage keeps its own copy, so the caller's table can go away afterwards. Without a table
    // the nodes start at zero, ready to be filled by one of the sampling functions. Tab.T holds
    // the address for float tables too, hence the cast.
    data->Tab.T = (uint16_t*)(Table != NULL ? _kroDupMem(ContextID, Table, bytes) : _kroMallocZero(ContextID, bytes));
    if (data->Tab.T == NULL) goto Error;

    data->Params = _kroComputeInterpParamsGrid(ContextID, clutPoints, inputChan, outputChan, data->Tab.T,
                                               isFloat ? kroInterpFlagFloat : 0);
    // This can fail for a grid that passed the checks above: with 4 or more inputs the built-in
    // routines take fewer than 128 outputs, so 128 outputs work only if a plug-in supplies a
    // routine.
    if (data->Params == NULL) goto Error;
    return NewMPE;

Error:
    kroStageFree(NewMPE);
    return NULL;
}

// Copies the node's inputs to its outputs; the cargo is the channel count.
kroBool IdentitySampler(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    // The cargo must point to a uint32_t; _kroStageAllocIdentityCLut passes the address of its own
    // channel count.
    const uint32_t n = *(const uint32_t*)Cargo;
    for (uint32_t i = 0; i < n; i++) Out[i] = In[i];
    return TRUE;
}

// The CLUT data of a stage of the given precision, or NULL.
_kroStageCLutData* CLutDataOf(kroStage* mpe, bool isFloat)
{
    // Gatekeeper for the two public CLUT samplers: any other kind of stage, a record without
    // parameters or a table of the other precision gives NULL, which SampleCLut turns into FALSE.
    if (mpe == NULL || mpe->Type != kroStageTypeCLut) return NULL;
    _kroStageCLutData* data = (_kroStageCLutData*)mpe->Data;
    if (data == NULL || data->Params == NULL) return NULL;
    // The precision must match because the caller goes on to read the table as an array of that
    // sample type.
    if ((data->HasFloatValues != 0) != isFloat) return NULL;
    return data;
}

// ---------------------------------------------------------------------------------------------
// Lab and XYZ
// ---------------------------------------------------------------------------------------------

void EvaluateLab2XYZ(const float In[], float Out[], const kroStage*)
{
    kroLab Lab;
    kroXYZ XYZ;

    // Undoes the unit-range encoding: L covers 0..100, a and b cover -128..127. An input of
    // 128/255 on the second channel gives a = 0.
    Lab.L = In[0] * 100.0;
    Lab.a = In[1] * 255.0 - 128.0;
    Lab.b = In[2] * 255.0 - 128.0;

    kroLab2XYZ(NULL, &XYZ, &Lab);

    // XYZ leaves the stage divided by its encoding maximum, the form EvaluateXYZ2Lab takes back
    // in.
    Out[0] = (float)(XYZ.X / KRO_XYZ_ENCODING_MAX);
    Out[1] = (float)(XYZ.Y / KRO_XYZ_ENCODING_MAX);
    Out[2] = (float)(XYZ.Z / KRO_XYZ_ENCODING_MAX);
}

void EvaluateXYZ2Lab(const float In[], float Out[], const kroStage*)
{
    kroLab Lab;
    kroXYZ XYZ;

    // Mirror image of EvaluateLab2XYZ. The two scalings must change together, or a chain that goes
    // from Lab to XYZ and back no longer returns its input.
    XYZ.X = In[0] * KRO_XYZ_ENCODING_MAX;
    XYZ.Y = In[1] * KRO_XYZ_ENCODING_MAX;
    XYZ.Z = In[2] * KRO_XYZ_ENCODING_MAX;

    kroXYZ2Lab(NULL, &Lab, &XYZ);

    Out[0] = (float)(Lab.L / 100.0);
    Out[1] = (float)((Lab.a + 128.0) / 255.0);
    Out[2] = (float)((Lab.b + 128.0) / 255.0);
}

// A 3 x 3 matrix stage with the given role.
kroStage* AllocFixedMatrix(kroContext ContextID, const double m[9], const double* offsets, kroStageTypeSignature role)
{
    kroStage* mpe = kroStageAllocMatrix(ContextID, 3, 3, m, offsets);
    // Only Implements changes. Type stays kroStageTypeMatrix, so kroPipelineCheckAndRetreiveStages
    // still sees a matrix, while code that looks at Implements can recognise the role.
    if (mpe != NULL) mpe->Implements = role;
    return mpe;
}

kroStage* AllocDiagonal(kroContext ContextID, double d0, double d1, double d2, const double* offsets,
                        kroStageTypeSignature role)
{
    // Each channel is scaled by its own factor and none is mixed into another; the offsets, if
    // given, are added after the scaling.
    const double m[9] = {d0, 0, 0, 0, d1, 0, 0, 0, d2};
    return AllocFixedMatrix(ContextID, m, offsets, role);
}

// ---------------------------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------------------------

// Runs the stages of a pipeline over two alternating lists; returns the list written last.
inline const float* RunStages(const kroPipeline* lut, float Storage[2][kMaxStageChannels])
{
    // The caller puts the input in Storage[0]. Each stage reads one list and writes the other, so
    // after one stage the result is in Storage[1] and after two it is back in Storage[0]. The
    // returned pointer is into the caller's Storage and lasts only as long as that does.
    int Phase = 0;
    if (lut->Elements == NULL) {
        // No stage writes the outputs that have no input: give them a defined value.
        for (uint32_t i = lut->InputChannels; i < lut->OutputChannels; i++) Storage[0][i] = 0;
        return Storage[0];
    }
    for (const kroStage* mpe = lut->Elements; mpe != NULL; mpe = mpe->Next) {
        const int NextPhase = Phase ^ 1;
        // The lists must differ: EvaluateMatrix reads the whole input again for each output, so
        // writing in place would feed it values it had already replaced.
        mpe->EvalPtr(Storage[Phase], Storage[NextPhase], mpe);
        Phase = NextPhase;
    }
    return Storage[Phase];
}

void DefaultEval16(const uint16_t In[], uint16_t Out[], const void* D)
{
    // D is the pipeline itself, because kroPipelineAlloc points Data at the pipeline and
    // kroPipelineEval16 passes Data. This evaluator must not be installed with any other Data.
    const kroPipeline* lut = (const kroPipeline*)D;
    float Storage[2][kMaxStageChannels];

    // Only the two ends are 16-bit here; between stages the values stay in float, unclipped.
    From16ToFloat(In, Storage[0], lut->InputChannels);
    FromFloatTo16(RunStages(lut, Storage), Out, lut->OutputChannels);
}

void DefaultEvalFloat(const float In[], float Out[], const void* D)
{
    // D is again the pipeline, but here because kroPipelineEvalFloat passes the pipeline and not
    // its Data.
    const kroPipeline* lut = (const kroPipeline*)D;
    float Storage[2][kMaxStageChannels];

    CopyFloats(In, Storage[0], lut->InputChannels);
    CopyFloats(RunStages(lut, Storage), Out, lut->OutputChannels);
}

// Refreshes the pipeline's channel counts from its ends and checks that every stage takes what the
// previous one gives. Ends beyond the pipeline limit fail without touching the counts.
kroBool BlessLUT(kroPipeline* lut)
{
    // An empty pipeline keeps the counts it has, whether they come from kroPipelineAlloc or from
    // stages since removed.
    if (lut->Elements == NULL) return TRUE;

    const kroStage* First = lut->Elements;
    const kroStage* Last = First;
    for (const kroStage* mpe = First; mpe != NULL; mpe = mpe->Next) Last = mpe;

    if (First->InputChannels > kMaxPipelineChannels || Last->OutputChannels > kMaxPipelineChannels) return FALSE;

    // Stored before the links are checked, so a FALSE caused by a mismatch inside the chain still
    // leaves the counts of the new ends in place.
    lut->InputChannels = First->InputChannels;
    lut->OutputChannels = Last->OutputChannels;

    // A stage giving 4 channels followed by one taking 3 fails here.
    for (const kroStage* prev = First, *mpe = First->Next; mpe != NULL; prev = mpe, mpe = mpe->Next) {
        if (mpe->InputChannels != prev->OutputChannels) return FALSE;
    }
    return TRUE;
}

float EuclideanDistance(const float a[], const float b[], int n)
{
    float sum = 0;
    for (int i = 0; i < n; i++) {
        const float dif = b[i] - a[i];
        sum += dif * dif;
    }
    return sqrtf(sum);
}

// Visits every node of a CLUT whose table holds Sample values: the sampler gets the node's inputs and the
// outputs stored there, and what it leaves in Out is stored back unless the caller only inspects.
template <typename Sample>
kroBool SampleCLut(_kroStageCLutData* clut, Sample* T, kroBool (*Sampler)(const Sample[], Sample[], void*), void* Cargo,
                   uint32_t dwFlags)
{
    // CLutDataOf gave NULL: the stage is not a CLUT of this precision.
    if (clut == NULL) return FALSE;

    const uint32_t nInputs = clut->Params->nInputs;
    const uint32_t nOutputs = clut->Params->nOutputs;
    if (nInputs <= 0 || nInputs > kMaxCLutInputs) return FALSE;
    // The bound is exclusive, so a table with kMaxStageChannels outputs is refused.
    if (nOutputs <= 0 || nOutputs >= kMaxStageChannels) return FALSE;

    const uint64_t nTotalPoints = CubeSize(clut->Params->nSamples, nInputs);
    if (nTotalPoints == 0) return FALSE;

    Sample In[kMaxCLutInputs + 1];
    Sample Out[kMaxStageChannels] = {0};

    // Advances by one node's outputs per step. This matches the table only because NodeInputs16
    // lets the last input vary fastest, the same order the interpolation strides in opta assume.
    size_t index = 0;
    for (uint64_t i = 0; i < nTotalPoints; i++) {
        NodeInputs(i, clut->Params->nSamples, nInputs, In);

        // The sampler sees the stored values in Out before it runs, so it can adjust a table as
        // well as fill one; an output it leaves alone keeps its value.
        if (T != NULL)
            for (uint32_t t = 0; t < nOutputs; t++) Out[t] = T[index + t];

        // A FALSE from the sampler stops the walk at once. Nodes already visited keep their new
        // values, so an aborted run can leave the table partly rewritten.
        if (!Sampler(In, Out, Cargo)) return FALSE;

        if (!(dwFlags & KRO_SAMPLER_INSPECT) && T != NULL)
            for (uint32_t t = 0; t < nOutputs; t++) T[index + t] = Out[t];

        index += nOutputs;
    }
    return TRUE;
}

// Visits every node of a grid of nInputs dimensions with no table behind it.
template <typename Sample>
kroBool SliceSpace(uint32_t nInputs, const uint32_t clutPoints[], kroBool (*Sampler)(const Sample[], Sample[], void*),
                   void* Cargo)
{
    // The limit here is the size of In, not the CLUT input limit, because no table or
    // interpolation routine is involved.
    if (nInputs >= KRO_MAX_CHANNELS) return FALSE;

    const uint64_t nTotalPoints = CubeSize(clutPoints, nInputs);
    if (nTotalPoints == 0) return FALSE;

    Sample In[KRO_MAX_CHANNELS];
    for (uint64_t i = 0; i < nTotalPoints; i++) {
        NodeInputs(i, clutPoints, nInputs, In);
        // The sampler gets NULL for its outputs and must not write to them.
        if (!Sampler(In, NULL, Cargo)) return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Stages: construction and access
// ---------------------------------------------------------------------------------------------

kroStage* _kroStageAllocPlaceholder(kroContext ContextID, kroStageTypeSignature Type, uint32_t InputChannels,
                                    uint32_t OutputChannels, kroStageEvalFn EvalPtr, kroStageDupElemFn DupElemPtr,
                                    kroStageFreeElemFn FreePtr, void* Data)
{
    // Stage constructors come through here, which makes this the one test that keeps every list
    // within the fixed arrays of RunStages' callers.
    if (InputChannels > kMaxStageChannels || OutputChannels > kMaxStageChannels) {
        kroSignalError(ContextID, kroErrorRange, "Too many channels in stage (%u to %u, max=%u)", InputChannels,
                       OutputChannels, kMaxStageChannels);
        return NULL;
    }

    kroStage* ph = (kroStage*)_kroMallocZero(ContextID, sizeof(kroStage));
    if (ph == NULL) return NULL;

    ph->ContextID = ContextID;
    ph->Type = Type;
    // A stage plays the role of its own type until a constructor such as AllocFixedMatrix assigns
    // another.
    ph->Implements = Type;
    ph->InputChannels = InputChannels;
    ph->OutputChannels = OutputChannels;
    ph->EvalPtr = EvalPtr;
    ph->DupElemPtr = DupElemPtr;
    ph->FreePtr = FreePtr;
    // The stage takes over Data, to be released by FreePtr in kroStageFree. When this function
    // returns NULL, Data has not been touched and remains the caller's.
    ph->Data = Data;
    return ph;
}

kroStage* kroStageAllocIdentity(kroContext ContextID, uint32_t nChannels)
{
    // No data is attached, so there is nothing for a copy or free function to do; kroStageDup and
    // kroStageFree skip those when they are NULL.
    return _kroStageAllocPlaceholder(ContextID, kroStageTypeIdentity, nChannels, nChannels, EvaluateIdentity, NULL,
                                     NULL, NULL);
}

kroStage* kroStageAllocToneCurves(kroContext ContextID, uint32_t nChannels, kroToneCurve* const Curves[])
{
    // A set without curves has nothing to hold.
    if (nChannels == 0) return NULL;

    kroStage* NewMPE = _kroStageAllocPlaceholder(ContextID, kroStageTypeCurveSet, nChannels, nChannels,
                                                 EvaluateCurves, CurveSetDup, CurveSetElemFree, NULL);
    if (NewMPE == NULL) return NULL;

    _kroStageToneCurvesData* data =
        (_kroStageToneCurvesData*)_kroMallocZero(ContextID, sizeof(_kroStageToneCurvesData));
    if (data == NULL) goto Error;
    NewMPE->Data = data;

    data->TheCurves = (kroToneCurve**)_kroCalloc(ContextID, nChannels, sizeof(kroToneCurve*));
    if (data->TheCurves == NULL) goto Error;
    // Set only once the array exists, and before the loop, so that CurveSetElemFree walks the
    // array if a curve fails to build.
    data->nCurves = nChannels;

    for (uint32_t i = 0; i < nChannels; i++) {
        // Without Curves each channel gets a gamma of 1.0. Otherwise the curves are duplicated,
        // and the caller still owns and frees its own.
        data->TheCurves[i] = Curves == NULL ? kroBuildGamma(ContextID, 1.0) : kroDupToneCurve(Curves[i]);
        if (data->TheCurves[i] == NULL) goto Error;
    }
    return NewMPE;

Error:
    kroStageFree(NewMPE);
    return NULL;
}

kroStage* _kroStageAllocIdentityCurves(kroContext ContextID, uint32_t nChannels)
{
    kroStage* mpe = kroStageAllocToneCurves(ContextID, nChannels, NULL);
    // It remains a curve set by Type and by the way it evaluates; only its role says that it
    // changes nothing.
    if (mpe != NULL) mpe->Implements = kroStageTypeIdentity;
    return mpe;
}

kroToneCurve** _kroStageCurveSetCurves(const kroStage* mpe)
{
    // The array belongs to the stage and goes away with it. The stage must be a curve set, as
    // neither its type nor its data is checked.
    return ((const _kroStageToneCurvesData*)mpe->Data)->TheCurves;
}

kroStage* kroStageAllocMatrix(kroContext ContextID, uint32_t Rows, uint32_t Cols, const double* Matrix,
                              const double* Offset)
{
    // May wrap in 32 bits, which the tests below catch before the value is used as a size.
    const uint32_t n = Rows * Cols;

    // Refuse empty and wrapped sizes, then anything beyond the stage limit.
    if (n == 0) return NULL;
    // The divisions cannot be by zero, since a non-zero n means both factors are non-zero. For
    // 65537 x 65537 the product wraps to 131073, which is above UINT32_MAX / 65537 = 65535 and so
    // is refused.
    if (n >= UINT32_MAX / Cols) return NULL;
    if (n >= UINT32_MAX / Rows) return NULL;
    if (n < Rows || n < Cols) return NULL;
    _kroAssert(Matrix != NULL);

    // The arguments swap places: columns are the inputs and rows the outputs. The limit applied in
    // this call also bounds n, so the byte count computed below cannot wrap.
    kroStage* NewMPE = _kroStageAllocPlaceholder(ContextID, kroStageTypeMatrix, Cols, Rows, EvaluateMatrix,
                                                 MatrixElemDup, MatrixElemFree, NULL);
    if (NewMPE == NULL) return NULL;

    _kroStageMatrixData* data = (_kroStageMatrixData*)_kroMallocZero(ContextID, sizeof(_kroStageMatrixData));
    if (data == NULL) goto Error;
    NewMPE->Data = data;

    data->Double = (double*)_kroDupMem(ContextID, Matrix, n * (uint32_t)sizeof(double));
    if (data->Double == NULL) goto Error;

    if (Offset != NULL) {
        data->Offset = (double*)_kroDupMem(ContextID, Offset, Rows * (uint32_t)sizeof(double));
        if (data->Offset == NULL) goto Error;
    }
    return NewMPE;

Error:
    kroStageFree(NewMPE);
    return NULL;
}

// The same grid size on every input. Counts above the limit are refused by
// AllocCLut before the grid is read.
static kroStage* AllocCLutSameGrid(kroContext ContextID, uint32_t nGridPoints, uint32_t inputChan, uint32_t outputChan,
                                   const void* Table, bool isFloat)
{
    // Holds at most kMaxCLutInputs entries, so the fill is cut to that even when inputChan is
    // larger; inputChan itself is passed on uncut for AllocCLut to refuse.
    uint32_t Dimensions[kMaxCLutInputs];
    const uint32_t n = inputChan < kMaxCLutInputs ? inputChan : kMaxCLutInputs;
    for (uint32_t i = 0; i < n; i++) Dimensions[i] = nGridPoints;
    return AllocCLut(ContextID, Dimensions, inputChan, outputChan, Table, isFloat);
}

kroStage* kroStageAllocCLut16bitGranular(kroContext ContextID, const uint32_t clutPoints[], uint32_t inputChan,
                                         uint32_t outputChan, const uint16_t* Table)
{
    return AllocCLut(ContextID, clutPoints, inputChan, outputChan, Table, false);
}

kroStage* kroStageAllocCLut16bit(kroContext ContextID, uint32_t nGridPoints, uint32_t inputChan, uint32_t outputChan,
                                 const uint16_t* Table)
{
    return AllocCLutSameGrid(ContextID, nGridPoints, inputChan, outputChan, Table, false);
}

kroStage* kroStageAllocCLutFloatGranular(kroContext ContextID, const uint32_t clutPoints[], uint32_t inputChan,
                                         uint32_t outputChan, const float* Table)
{
    return AllocCLut(ContextID, clutPoints, inputChan, outputChan, Table, true);
}

kroStage* kroStageAllocCLutFloat(kroContext ContextID, uint32_t nGridPoints, uint32_t inputChan, uint32_t outputChan,
                                 const float* Table)
{
    return AllocCLutSameGrid(ContextID, nGridPoints, inputChan, outputChan, Table, true);
}

kroStage* _kroStageAllocIdentityCLut(kroContext ContextID, uint32_t nChan)
{
    // Tested before Dimensions is filled, which has room for kMaxCLutInputs entries only.
    if (nChan == 0 || nChan > kMaxCLutInputs) return NULL;

    uint32_t Dimensions[kMaxCLutInputs];
    // Two points per input are enough, since interpolating between the corners reproduces a linear
    // function. Four channels need 16 nodes, each holding its own corner as zeros and 0xFFFF.
    for (uint32_t i = 0; i < nChan; i++) Dimensions[i] = 2;

    kroStage* mpe = kroStageAllocCLut16bitGranular(ContextID, Dimensions, nChan, nChan, NULL);
    if (mpe == NULL) return NULL;

    // The table starts zeroed, and the sampler then writes each node's inputs as its outputs.
    if (!kroStageSampleCLut16bit(mpe, IdentitySampler, &nChan, 0)) {
        kroStageFree(mpe);
        return NULL;
    }
    mpe->Implements = kroStageTypeIdentity;
    return mpe;
}

uint16_t _kroQuantizeVal(double i, uint32_t MaxSamples)
{
    // With one sample the divisor below would be 0, and with none MaxSamples - 1 would wrap.
    if (MaxSamples < 2) return 0;
    // Spreads the indices evenly so that the last one lands on 65535: with 256 samples, index 1
    // gives 257 and index 255 gives 65535.
    const double x = (i * 65535.0) / (double)(MaxSamples - 1);
    return _kroRoundToWord(x);
}

kroBool kroStageSampleCLut16bit(kroStage* mpe, kroGridSampler16 Sampler, void* Cargo, uint32_t dwFlags)
{
    // For any stage that is not a 16-bit CLUT this is NULL, and the call returns FALSE without
    // running the sampler.
    _kroStageCLutData* clut = CLutDataOf(mpe, false);
    return SampleCLut<uint16_t>(clut, clut != NULL ? clut->Tab.T : NULL, Sampler, Cargo, dwFlags);
}

kroBool kroStageSampleCLutFloat(kroStage* mpe, kroGridSamplerFloat Sampler, void* Cargo, uint32_t dwFlags)
{
    _kroStageCLutData* clut = CLutDataOf(mpe, true);
    return SampleCLut<float>(clut, clut != NULL ? clut->Tab.TFloat : NULL, Sampler, Cargo, dwFlags);
}

kroBool kroSliceSpace16(uint32_t nInputs, const uint32_t clutPoints[], kroGridSampler16 Sampler, void* Cargo)
{
    return SliceSpace<uint16_t>(nInputs, clutPoints, Sampler, Cargo);
}

kroBool kroSliceSpaceFloat(uint32_t nInputs, const uint32_t clutPoints[], kroGridSamplerFloat Sampler, void* Cargo)
{
    return SliceSpace<float>(nInputs, clutPoints, Sampler, Cargo);
}

kroStage* _kroStageAllocLab2XYZ(kroContext ContextID)
{
    return _kroStageAllocPlaceholder(ContextID, kroStageTypeLab2XYZ, 3, 3, EvaluateLab2XYZ, NULL, NULL, NULL);
}

kroStage* _kroStageAllocXYZ2Lab(kroContext ContextID)
{
    return _kroStageAllocPlaceholder(ContextID, kroStageTypeXYZ2Lab, 3, 3, EvaluateXYZ2Lab, NULL, NULL, NULL);
}

// 16-bit Lab: version 2 puts 0xFF00 where version 4 puts 0xFFFF, so the two differ by 257/256.
kroStage* _kroStageAllocLabV2ToV4(kroContext ContextID)
{
    // 0xFF00 x 257 / 256 = 65280 x 257 / 256 = 65535, so the version 2 top lands exactly on the
    // version 4 top. Codes above 0xFF00 come out above 1.0, as matrix stages do not clip.
    const double k = 257.0 / 256.0;
    return AllocDiagonal(ContextID, k, k, k, NULL, kroStageRoleLabV2ToV4);
}

kroStage* _kroStageAllocLabV4ToV2(kroContext ContextID)
{
    const double k = 256.0 / 257.0;
    return AllocDiagonal(ContextID, k, k, k, NULL, kroStageRoleLabV4ToV2);
}

kroStage* _kroStageAllocLabToUnitRange(kroContext ContextID)
{
    // Maps L 0..100 and a, b -128..127 onto 0..1: a = -128 gives 0, a = 0 gives 128/255 and a =
    // 127 gives 1. This is the encoding EvaluateLab2XYZ expects.
    static const double offsets[3] = {0, 128.0 / 255.0, 128.0 / 255.0};
    return AllocDiagonal(ContextID, 1.0 / 100.0, 1.0 / 255.0, 1.0 / 255.0, offsets, kroStageRoleLabToUnitRange);
}

kroStage* _kroStageAllocXYZToUnitRange(kroContext ContextID)
{
    // An XYZ of 1.0 becomes 32768/65535, which is code 0x8000 in 16 bits. The top of the range,
    // 1.0, therefore stands for 65535/32768, just under 2.
    const double k = 32768.0 / 65535.0;
    return AllocDiagonal(ContextID, k, k, k, NULL, kroStageRoleXYZToUnitRange);
}

kroStage* _kroStageAllocUnitRangeToLab(kroContext ContextID)
{
    // Offsets are added after scaling, so they are in Lab units here, while
    // _kroStageAllocLabToUnitRange has them in 0..1 units. An input of 128/255 gives 128 - 128 =
    // 0.
    static const double offsets[3] = {0, -128.0, -128.0};
    return AllocDiagonal(ContextID, 100.0, 255.0, 255.0, offsets, kroStageRoleUnitRangeToLab);
}

kroStage* _kroStageAllocUnitRangeToXYZ(kroContext ContextID)
{
    const double k = 65535.0 / 32768.0;
    return AllocDiagonal(ContextID, k, k, k, NULL, kroStageRoleUnitRangeToXYZ);
}

// The same re-encoding as tables: 257 entries spread version 2 codes over 0..65535, and a 258th entry
// holds the top for codes above 0xFF00.
kroStage* _kroStageAllocLabV2ToV4Tables(kroContext ContextID)
{
    uint16_t Table[258];
    // Entry i is i x 65535 / 256 rounded to nearest. With 258 entries the spacing is 65535 / 257 =
    // 255 codes, so input 0xFF00 falls exactly on entry 256, which holds 65535; input 255 falls on
    // entry 1, which holds 256.
    for (uint32_t i = 0; i < 257; i++) Table[i] = (uint16_t)((i * 65535u + 128u) >> 8);
    Table[257] = 0xFFFF;

    // Cleared first so that, if a curve fails to build, the entries not yet reached are NULL when
    // the triple is freed.
    kroToneCurve* LabTable[3] = {NULL, NULL, NULL};
    for (int j = 0; j < 3; j++) {
        LabTable[j] = kroBuildTabulatedToneCurve16(ContextID, 258, Table);
        if (LabTable[j] == NULL) {
            kroFreeToneCurveTriple(LabTable);
            return NULL;
        }
    }

    kroStage* mpe = kroStageAllocToneCurves(ContextID, 3, LabTable);
    // The stage holds duplicates, so these curves are released whether or not it was created.
    kroFreeToneCurveTriple(LabTable);
    if (mpe == NULL) return NULL;
    mpe->Implements = kroStageRoleLabV2ToV4;
    return mpe;
}

kroStage* _kroStageAllocClipNegatives(kroContext ContextID, uint32_t nChannels)
{
    return _kroStageAllocPlaceholder(ContextID, kroStageTypeClipNegatives, nChannels, nChannels,
                                     EvaluateClipNegatives, NULL, NULL, NULL);
}

kroStage* _kroStageAllocType108Curves(kroContext ContextID)
{
    const double params[1] = {2.4};
    // The first channel stays linear; the other two share parametric type 108 with the single
    // parameter 2.4.
    kroToneCurve* Curves[3] = {kroBuildGamma(ContextID, 1.0), kroBuildParametricToneCurve(ContextID, 108, params),
                               kroBuildParametricToneCurve(ContextID, 108, params)};

    kroStage* mpe = NULL;
    // The curves are checked together, after all three have been tried, so one exit path releases
    // them whether or not the stage is built.
    if (Curves[0] != NULL && Curves[1] != NULL && Curves[2] != NULL)
        mpe = kroStageAllocToneCurves(ContextID, 3, Curves);
    kroFreeToneCurveTriple(Curves);
    return mpe;
}

void kroStageFree(kroStage* mpe)
{
    // Frees this stage alone and does not follow Next, so a stage that is still linked must be
    // unlinked from its pipeline first.
    if (mpe == NULL) return;
    // Runs before the record is released, because FreePtr reads the context and the data from it.
    if (mpe->FreePtr != NULL) mpe->FreePtr(mpe);
    _kroFree(mpe->ContextID, mpe);
}

kroStage* kroStageDup(const kroStage* mpe)
{
    if (mpe == NULL) return NULL;

    // The copy starts without data and unlinked: Next is not carried over, and it is up to the
    // caller to place the stage in a list.
    kroStage* NewMPE = _kroStageAllocPlaceholder(mpe->ContextID, mpe->Type, mpe->InputChannels, mpe->OutputChannels,
                                                 mpe->EvalPtr, mpe->DupElemPtr, mpe->FreePtr, NULL);
    if (NewMPE == NULL) return NULL;

    // The allocator has just set this to Type, which would lose the role of, say, an identity
    // curve set.
    NewMPE->Implements = mpe->Implements;

    // A stage without a duplicating function gets a copy whose Data is NULL. A stage that carries
    // data therefore has to supply one for its copies to work.
    if (mpe->DupElemPtr != NULL) {
        NewMPE->Data = mpe->DupElemPtr((kroStage*)mpe);
        if (NewMPE->Data == NULL) {
            _kroFree(mpe->ContextID, NewMPE);
            return NULL;
        }
    }
    return NewMPE;
}

uint32_t kroStageInputChannels(const kroStage* mpe)
{
    return mpe->InputChannels;
}

uint32_t kroStageOutputChannels(const kroStage* mpe)
{
    return mpe->OutputChannels;
}

kroStageTypeSignature kroStageType(const kroStage* mpe)
{
    return mpe->Type;
}

void* kroStageData(const kroStage* mpe)
{
    // The data still belongs to the stage, and its layout depends on the stage's type.
    return mpe->Data;
}

kroStage* kroStageNext(const kroStage* mpe)
{
    return mpe->Next;
}

kroContext kroGetStageContextID(const kroStage* mpe)
{
    return mpe->ContextID;
}

// ---------------------------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------------------------

kroPipeline* kroPipelineAlloc(kroContext ContextID, uint32_t InputChannels, uint32_t OutputChannels)
{
    if (InputChannels > kMaxPipelineChannels || OutputChannels > kMaxPipelineChannels) return NULL;

    kroPipeline* NewLUT = (kroPipeline*)_kroMallocZero(ContextID, sizeof(kroPipeline));
    if (NewLUT == NULL) return NULL;

    NewLUT->InputChannels = InputChannels;
    NewLUT->OutputChannels = OutputChannels;
    NewLUT->Eval16Fn = DefaultEval16;
    NewLUT->EvalFloatFn = DefaultEvalFloat;
    // The default 16-bit evaluator receives Data as its argument, so the pipeline refers to
    // itself. FreeDataFn stays NULL, which keeps kroPipelineFree from treating this pointer as
    // separate data.
    NewLUT->Data = NewLUT;
    NewLUT->ContextID = ContextID;

    if (!BlessLUT(NewLUT)) {
        _kroFree(ContextID, NewLUT);
        return NULL;
    }
    return NewLUT;
}

void kroPipelineFree(kroPipeline* lut)
{
    if (lut == NULL) return;

    kroStage* Next;
    for (kroStage* mpe = lut->Elements; mpe != NULL; mpe = Next) {
        // Read before the stage is freed, since the link lives inside it.
        Next = mpe->Next;
        kroStageFree(mpe);
    }
    // Private data goes after the stages, so its free function must not reach into them.
    if (lut->FreeDataFn != NULL && lut->Data != NULL) lut->FreeDataFn(lut->ContextID, lut->Data);
    _kroFree(lut->ContextID, lut);
}

kroPipeline* kroPipelineDup(const kroPipeline* lut)
{
    if (lut == NULL) return NULL;

    kroPipeline* NewLUT = kroPipelineAlloc(lut->ContextID, lut->InputChannels, lut->OutputChannels);
    if (NewLUT == NULL) return NULL;

    // Tail of the new list; linking through it keeps the stages in order without walking the list
    // for each one.
    kroStage* Anterior = NULL;
    for (const kroStage* mpe = lut->Elements; mpe != NULL; mpe = mpe->Next) {
        kroStage* NewMPE = kroStageDup(mpe);
        if (NewMPE == NULL) {
            // Up to this point the copy has no free function for private data, so this releases
            // only the stages already copied.
            kroPipelineFree(NewLUT);
            return NULL;
        }
        if (Anterior == NULL) NewLUT->Elements = NewMPE;
        else Anterior->Next = NewMPE;
        Anterior = NewMPE;
    }

    NewLUT->Eval16Fn = lut->Eval16Fn;
    NewLUT->EvalFloatFn = lut->EvalFloatFn;
    NewLUT->FreeDataFn = lut->FreeDataFn;
    NewLUT->DupDataFn = lut->DupDataFn;

    // The copy must not share private data with the original, as both would later free it. The
    // branches below settle what the copy's evaluator receives instead.
    if (lut->DupDataFn != NULL) {
        NewLUT->Data = lut->DupDataFn(lut->ContextID, lut->Data);
        // NULL counts as a failure only if there was something to copy.
        if (NewLUT->Data == NULL && lut->Data != NULL) {
            NewLUT->FreeDataFn = NULL;
            kroPipelineFree(NewLUT);
            return NULL;
        }
    } else if (lut->Data == lut) {
        NewLUT->Data = NewLUT; // the evaluator works on the pipeline itself: the copy does on itself
    } else if (lut->Data == NULL) {
        NewLUT->Data = NULL;   // the evaluator needs no data
    } else {
        // Private data that cannot be copied belongs to the original (typically a record inside one of
        // its stages): the copy has no valid data for that evaluator, so it evaluates the default way.
        NewLUT->Eval16Fn = DefaultEval16;
        // EvalFloatFn can stay as copied, because kroPipelineEvalFloat hands it the pipeline and
        // never Data.
        NewLUT->Data = NewLUT;
        NewLUT->FreeDataFn = NULL;
    }

    NewLUT->SaveAs8Bits = lut->SaveAs8Bits;

    // Fails when the source's own stages do not fit together, so such a pipeline cannot be
    // duplicated.
    if (!BlessLUT(NewLUT)) {
        kroPipelineFree(NewLUT);
        return NULL;
    }
    return NewLUT;
}

kroBool kroPipelineInsertStage(kroPipeline* lut, int loc, kroStage* mpe)
{
    if (lut == NULL || mpe == NULL) return FALSE;

    switch (loc) {
    case kroAtBegin:
        // The pipeline takes over the stage itself, not a copy, and will free it.
        mpe->Next = lut->Elements;
        lut->Elements = mpe;
        break;

    case kroAtEnd:
        // Cuts any link the stage still had, since it is now the end of the list.
        mpe->Next = NULL;
        if (lut->Elements == NULL) {
            lut->Elements = mpe;
        } else {
            kroStage* pt = lut->Elements;
            while (pt->Next != NULL) pt = pt->Next;
            pt->Next = mpe;
        }
        break;

    default:
        // Nothing was linked, so the stage still belongs to the caller, as it does after the NULL
        // test above.
        return FALSE;
    }
    // A FALSE from here means the channels do not fit, but the stage is already in the list and is
    // the pipeline's to free. The caller must unlink it before using it elsewhere.
    return BlessLUT(lut);
}

void kroPipelineUnlinkStage(kroPipeline* lut, int loc, kroStage** mpe)
{
    _kroAssert(lut != NULL);

    kroStage* Unlinked = NULL;

    if (lut->Elements == NULL) {
        // Gives the caller a defined answer when there is nothing to remove.
        if (mpe != NULL) *mpe = NULL;
        return;
    }

    switch (loc) {
    case kroAtBegin:
        Unlinked = lut->Elements;
        lut->Elements = Unlinked->Next;
        // The detached stage must not keep pointing into the list it left.
        Unlinked->Next = NULL;
        break;

    case kroAtEnd: {
        kroStage* Anterior = NULL;
        kroStage* Last = lut->Elements;
        while (Last->Next != NULL) {
            Anterior = Last;
            Last = Last->Next;
        }
        Unlinked = Last;
        // Without a predecessor the last stage was also the first, so the list becomes empty.
        if (Anterior != NULL) Anterior->Next = NULL;
        else lut->Elements = NULL;
        break;
    }

    default:
        break;
    }

    // With an output pointer the caller becomes the owner of the stage; without one it is freed
    // here. An unknown loc leaves Unlinked NULL, which kroStageFree ignores.
    if (mpe != NULL) *mpe = Unlinked;
    else kroStageFree(Unlinked);

    // Refreshes the channel counts for the new end. If the last stage was removed, the counts stay
    // as they were.
    BlessLUT(lut);
}

kroBool kroPipelineCat(kroPipeline* l1, const kroPipeline* l2)
{
    _kroAssert(l1 != NULL);
    _kroAssert(l2 != NULL);

    // With no stages on either side there is nothing to derive the counts from, so l1 adopts those
    // of l2. In other cases BlessLUT takes them from the stages.
    if (l1->Elements == NULL && l2->Elements == NULL) {
        l1->InputChannels = l2->InputChannels;
        l1->OutputChannels = l2->OutputChannels;
    }

    // Count first: when l2 is l1, the stages appended must not be visited again.
    const uint32_t n = kroPipelineStageCount(l2);
    const kroStage* mpe = l2->Elements;
    for (uint32_t i = 0; i < n; i++, mpe = mpe->Next) {
        // l1 receives duplicates, so l2 stays intact and both can be freed separately.
        kroStage* copy = kroStageDup(mpe);
        if (copy == NULL) return FALSE;
        // A failed insertion has already linked the copy into l1, so it must not be freed here.
        // After any failure l1 keeps the stages appended so far.
        if (!kroPipelineInsertStage(l1, kroAtEnd, copy)) return FALSE;
    }
    return BlessLUT(l1);
}

void kroPipelineEval16(const uint16_t In[], uint16_t Out[], const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    // The evaluator gets Data, which is the pipeline itself by default and private data once
    // _kroPipelineSetOptimizationParameters has replaced it.
    lut->Eval16Fn(In, Out, lut->Data);
}

void kroPipelineEvalFloat(const float In[], float Out[], const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    // Passes the pipeline rather than Data, so a replaced 16-bit evaluator and its private data do
    // not affect float evaluation.
    lut->EvalFloatFn(In, Out, lut);
}

kroBool kroPipelineEvalReverseFloat(const float Target[], float Result[], const float Hint[], const kroPipeline* lut)
{
    _kroAssert(lut != NULL);

    // Exactly three inputs are solved for three outputs, so that the Jacobian is square; a fourth
    // input is only held fixed.
    if (lut->InputChannels != 3 && lut->InputChannels != 4) return FALSE;
    if (lut->OutputChannels != 3) return FALSE;

    float x[4], xd[4], fx[4], fxd[4];

    if (Hint == NULL) {
        x[0] = x[1] = x[2] = 0.3f;
    } else {
        // Only the first three values of Hint are read.
        for (int j = 0; j < 3; j++) x[j] = Hint[j];
    }
    // A fourth input (black, for CMYK) is held where the caller wants it.
    x[3] = lut->InputChannels == 4 ? Target[3] : 0.0f;

    // Starts so high that the first estimate is accepted and Result gets filled.
    float LastError = 1e20f;

    for (int it = 0; it < kMaxNewtonIterations; it++) {
        kroPipelineEvalFloat(x, fx, lut);

        const float Error = EuclideanDistance(fx, Target, 3);
        // The error must strictly shrink. When a step makes things worse or changes nothing, the
        // search ends and Result still holds the better estimate from the round before.
        if (Error >= LastError) break;

        LastError = Error;
        for (uint32_t j = 0; j < lut->InputChannels; j++) Result[j] = x[j];

        if (Error <= 0) break;

        // Forward differences, stepping back near the top of the range.
        kroMAT3 Jacobian;
        for (int j = 0; j < 3; j++) {
            xd[0] = x[0];
            xd[1] = x[1];
            xd[2] = x[2];
            xd[3] = x[3];

            // Keeps the shifted point within 0..1: at 0.9995 the step is -0.001 and the probe sits
            // at 0.9985. Stepping above 1.0 could run into clamping, which would hide the slope.
            const float step = x[j] < 1.0f - kStepSize ? kStepSize : -kStepSize;
            xd[j] += step;

            kroPipelineEvalFloat(xd, fxd, lut);

            // Row i is the output and column j the input. Dividing by the signed step gives the
            // right sign for backward steps too.
            for (int i = 0; i < 3; i++) Jacobian.v[i].n[j] = ((double)fxd[i] - (double)fx[i]) / (double)step;
        }

        kroVEC3 tmp, tmp2;
        for (int i = 0; i < 3; i++) tmp2.n[i] = (double)fx[i] - (double)Target[i];

        // Solves Jacobian x tmp = fx - Target. If no solution is found the function returns FALSE,
        // though Result already holds the best estimate so far.
        if (!_kroMAT3solve(&tmp, &Jacobian, &tmp2)) return FALSE;

        for (int j = 0; j < 3; j++) {
            // Newton step. In one dimension, with f(x) = 2x, a target of 0.5 and x = 0.3, the
            // difference is 0.1, the slope 2 and the correction 0.05, so x becomes 0.25.
            x[j] -= (float)tmp.n[j];
            // Holding the estimate in 0..1 keeps the next round on valid inputs, but it can also
            // stall the search at an edge, which the error test then ends.
            if (x[j] < 0) x[j] = 0;
            else if (x[j] > 1.0f) x[j] = 1.0f;
        }
    }
    // TRUE does not promise an exact match: it also covers running out of iterations or of
    // improvement. A caller that needs a tolerance has to evaluate Result and compare.
    return TRUE;
}

kroBool kroPipelineCheckAndRetreiveStages(const kroPipeline* Lut, uint32_t n, ...)
{
    _kroAssert(Lut != NULL);
    // The variable arguments are n stage types followed by n kroStage** pointers. On any FALSE
    // none of those pointers has been written.
    if (kroPipelineStageCount(Lut) != n) return FALSE;

    va_list args;
    va_start(args, n);

    const kroStage* mpe = Lut->Elements;
    for (uint32_t i = 0; i < n; i++) {
        // All types are read before the first pointer, which is both the order in which they were
        // passed and what lets a mismatch leave the outputs untouched.
        const kroStageTypeSignature Type = va_arg(args, kroStageTypeSignature);
        if (mpe->Type != Type) {
            va_end(args);
            return FALSE;
        }
        mpe = mpe->Next;
    }

    mpe = Lut->Elements;
    for (uint32_t i = 0; i < n; i++) {
        kroStage** ElemPtr = va_arg(args, kroStage**);
        // A NULL pointer skips a stage the caller does not need. The stages handed out still
        // belong to the pipeline.
        if (ElemPtr != NULL) *ElemPtr = (kroStage*)mpe;
        mpe = mpe->Next;
    }

    va_end(args);
    return TRUE;
}

uint32_t kroPipelineStageCount(const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    uint32_t n = 0;
    for (const kroStage* mpe = lut->Elements; mpe != NULL; mpe = mpe->Next) n++;
    return n;
}

kroStage* kroPipelineGetPtrToFirstStage(const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    return lut->Elements;
}

kroStage* kroPipelineGetPtrToLastStage(const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    // Stays NULL when the pipeline has no stages.
    kroStage* Anterior = NULL;
    for (kroStage* mpe = lut->Elements; mpe != NULL; mpe = mpe->Next) Anterior = mpe;
    return Anterior;
}

uint32_t kroPipelineInputChannels(const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    return lut->InputChannels;
}

uint32_t kroPipelineOutputChannels(const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    return lut->OutputChannels;
}

kroContext kroGetPipelineContextID(const kroPipeline* lut)
{
    _kroAssert(lut != NULL);
    return lut->ContextID;
}

kroBool kroPipelineSetSaveAs8bitsFlag(kroPipeline* lut, kroBool On)
{
    _kroAssert(lut != NULL);
    // The former setting is returned so that a caller can restore it.
    const kroBool Anterior = lut->SaveAs8Bits;
    lut->SaveAs8Bits = On;
    return Anterior;
}

kroBool _kroPipelineSaveAs8Bits(const struct _kroPipeline_struct* lut)
{
    // Accepts NULL, unlike the other accessors, and reports FALSE for it.
    return lut != NULL ? lut->SaveAs8Bits : FALSE;
}

void _kroPipelineSetOptimizationParameters(kroPipeline* Lut, kroPipelineEvaluator16 Eval16, void* PrivateData,
                                           kroFreeUserDataFn FreePrivateDataFn, kroDupUserDataFn DupPrivateDataFn)
{
    _kroAssert(Lut != NULL);
    _kroAssert(Eval16 != NULL);

    // Data the pipeline owned and that is being replaced would otherwise be lost.
    if (Lut->FreeDataFn != NULL && Lut->Data != NULL && Lut->Data != PrivateData)
        Lut->FreeDataFn(Lut->ContextID, Lut->Data);

    // Only 16-bit evaluation is replaced; the stages and the float evaluator stay as they are.
    Lut->Eval16Fn = Eval16;
    // If this is NULL while PrivateData is not, kroPipelineDup cannot carry the data over, and the
    // copy goes back to DefaultEval16.
    Lut->DupDataFn = DupPrivateDataFn;
    Lut->FreeDataFn = FreePrivateDataFn;
    Lut->Data = PrivateData;
}

} // extern "C"
