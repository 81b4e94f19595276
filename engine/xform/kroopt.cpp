// Pipeline optimisation: a linked chain is simplified, then replaced where possible by a pipeline whose
// 16-bit evaluator is a fast special routine (joined curves, an 8-bit matrix-shaper in 1.14 fixed
// point, a prelinearised CLUT, or a resampled CLUT). The optimisation plug-ins of the context are asked
// before the built-in optimisations.
//
// Every optimisation either replaces the pipeline and returns TRUE, or frees what it built and leaves
// the pipeline exactly as it was and returns FALSE.

#include "kro_holders.h"
#include "kro_xform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Samples of the curves tabulated from a pipeline (joined curves and prelinearisation).
constexpr uint32_t kCurvePoints = 4096;

// Joined matrices whose product is this close to the identity in every entry vanish.
constexpr double kMatrixIdentityTolerance = (double)1.0e-5f;

// The matrix-shaper refuses matrices and offsets this large or larger: with first-shaper entries of up
// to 2^31 in 1.14 units, three products of 2^29 x 2^31 and the offset stay far inside 64 bits.
constexpr double kMaxMatShaperCoefficient = 32768.0;

// The second shapers of the matrix-shaper: index 0 to 16384 is 0.0 to 1.0 in 1.14 units.
constexpr int32_t kShaper2Last = 16384;

using Optimization = kroBool (*)(kroPipeline** Lut, uint32_t Intent, uint32_t* InputFormat, uint32_t* OutputFormat,
                                 uint32_t* dwFlags);

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

// floor(v x 16384 + 0.5), saturated to the signed 32-bit range (NaN gives 0).
int32_t ToFixed14(double v)
{
    if (!(v == v)) return 0;
    const double r = std::floor(v * 16384.0 + 0.5);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return (int32_t)r;
}

kroBool AllCurvesAreLinear(const kroStage* mpe)
{
    const _kroStageToneCurvesData* data = (const _kroStageToneCurvesData*)mpe->Data;
    for (uint32_t i = 0; i < data->nCurves; i++)
        if (!kroIsToneCurveLinear(data->TheCurves[i])) return FALSE;
    return TRUE;
}

// A curve that jumps to its ends over more than a twentieth of its entries cannot be reversed in a
// useful way. One 0 and one 0xFFFF is the ordinary full-range curve.
bool IsDegenerated(const kroToneCurve* g)
{
    const uint32_t n = g->nEntries;
    uint32_t Zeros = 0, Poles = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (g->Table16[i] == 0) Zeros++;
        if (g->Table16[i] == 0xFFFF) Poles++;
    }
    if (Zeros == 1 && Poles == 1) return false;
    return Zeros > n / 20 || Poles > n / 20;
}

// Replaces the first and last 2% of a 16-bit curve by straight lines that reach the curve's ends (0 and
// 0xFFFF, swapped for a descending curve), so that the curve can be reversed near black and white.
void SlopeLimiting(kroToneCurve* g)
{
    const uint32_t n = g->nEntries;
    const uint32_t AtBegin = (uint32_t)std::floor((double)n * 0.02 + 0.5);
    if (AtBegin == 0 || n < 2 * AtBegin + 2) return;
    const uint32_t AtEnd = n - AtBegin - 1;

    const bool descending = kroIsToneCurveDescending(g) != FALSE;
    const double BeginVal = descending ? 0xFFFF : 0;
    const double EndVal = descending ? 0 : 0xFFFF;

    double Val = g->Table16[AtBegin];
    double Slope = (Val - BeginVal) / AtBegin;
    double beta = Val - Slope * AtBegin;
    for (uint32_t i = 0; i < AtBegin; i++) g->Table16[i] = _kroRoundToWord(i * Slope + beta);

    Val = g->Table16[AtEnd];
    Slope = (EndVal - Val) / AtBegin;
    beta = Val - Slope * AtEnd;
    for (uint32_t i = AtEnd; i < n; i++) g->Table16[i] = _kroRoundToWord(i * Slope + beta);
}

// Fills a CLUT node from a pipeline evaluated in float (the cargo).
kroBool XFormSampler16(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const kroPipeline* Lut = (const kroPipeline*)Cargo;
    float InFloat[KRO_MAX_CHANNELS], OutFloat[KRO_MAX_CHANNELS];

    _kroAssert(Lut->InputChannels < KRO_MAX_CHANNELS);
    _kroAssert(Lut->OutputChannels < KRO_MAX_CHANNELS);

    for (uint32_t i = 0; i < Lut->InputChannels; i++) InFloat[i] = (float)(In[i] / 65535.0);
    kroPipelineEvalFloat(InFloat, OutFloat, Lut);
    for (uint32_t i = 0; i < Lut->OutputChannels; i++) Out[i] = _kroRoundToWord((double)OutFloat[i] * 65535.0);
    return TRUE;
}

// Fills a 16-bit CLUT from a pipeline with the values XFormSampler16 gives at its nodes, faster. The
// pipeline's leading curve sets work on each channel alone, so they are evaluated once per node
// position of each axis (by the same stage evaluators on the same floats) and only the stages after
// them run per node; the nodes are visited in the table's order, the last input fastest.
kroBool FillClutFromPipeline(kroStage* CLUT, const kroPipeline* Lut)
{
    constexpr uint32_t kMaxGrid = 256;
    _kroStageCLutData* data = (_kroStageCLutData*)CLUT->Data;
    const kroInterpParams* p = data->Params;
    const uint32_t nIn = p->nInputs, nOut = p->nOutputs;

    bool direct = !data->HasFloatValues && nIn == Lut->InputChannels && nOut == Lut->OutputChannels &&
                  nIn >= 1 && nIn < KRO_MAX_CHANNELS && nOut < KRO_MAX_CHANNELS;
    for (uint32_t t = 0; t < nIn && direct; t++) direct = p->nSamples[t] >= 2 && p->nSamples[t] <= kMaxGrid;
    if (!direct) return kroStageSampleCLut16bit(CLUT, XFormSampler16, (void*)Lut, 0);

    const kroStage* Rest = Lut->Elements;
    while (Rest != NULL && Rest->Type == kroStageTypeCurveSet && Rest->InputChannels == nIn && Rest->OutputChannels == nIn)
        Rest = Rest->Next;

    // Node position g of input t after the leading curve sets.
    float Storage[2][KRO_MAX_STAGE_CHANNELS];
    float Prefix[KRO_MAX_CHANNELS][kMaxGrid];
    uint32_t maxGrid = 0;
    for (uint32_t t = 0; t < nIn; t++) maxGrid = std::max(maxGrid, p->nSamples[t]);
    for (uint32_t g = 0; g < maxGrid; g++) {
        for (uint32_t t = 0; t < nIn; t++)
            Storage[0][t] = (float)(_kroQuantizeVal(std::min(g, p->nSamples[t] - 1), p->nSamples[t]) / 65535.0);
        int phase = 0;
        for (const kroStage* mpe = Lut->Elements; mpe != Rest; mpe = mpe->Next) {
            mpe->EvalPtr(Storage[phase], Storage[phase ^ 1], mpe);
            phase ^= 1;
        }
        for (uint32_t t = 0; t < nIn; t++) Prefix[t][g] = Storage[phase][t];
    }

    uint32_t idx[KRO_MAX_CHANNELS] = {0};
    uint16_t* T = data->Tab.T;
    for (uint32_t index = 0; index + nOut <= data->nEntries; index += nOut) {
        for (uint32_t t = 0; t < nIn; t++) Storage[0][t] = Prefix[t][idx[t]];
        int phase = 0;
        for (const kroStage* mpe = Rest; mpe != NULL; mpe = mpe->Next) {
            mpe->EvalPtr(Storage[phase], Storage[phase ^ 1], mpe);
            phase ^= 1;
        }
        for (uint32_t o = 0; o < nOut; o++) T[index + o] = _kroRoundToWord((double)Storage[phase][o] * 65535.0);
        for (int t = (int)nIn - 1; t >= 0 && ++idx[t] == p->nSamples[t]; t--) idx[t] = 0;
    }
    return TRUE;
}

// The curves of a pipeline as seen along its grey axis: curve j, entry i, is output j of the pipeline
// evaluated in float with every input at i / 4095. NULL entries when memory fails.
bool SampleGreyCurves(const kroPipeline* Src, uint32_t nCurves, kroToneCurveHolder Curves[])
{
    float In[KRO_MAX_CHANNELS], Out[KRO_MAX_STAGE_CHANNELS];

    for (uint32_t t = 0; t < nCurves; t++) {
        Curves[t].reset(kroBuildTabulatedToneCurve16(Src->ContextID, kCurvePoints, NULL));
        if (Curves[t] == nullptr) return false;
    }
    for (uint32_t i = 0; i < kCurvePoints; i++) {
        const float v = (float)(i / (double)(kCurvePoints - 1));
        for (uint32_t j = 0; j < Src->InputChannels; j++) In[j] = v;
        kroPipelineEvalFloat(In, Out, Src);
        for (uint32_t t = 0; t < nCurves; t++) Curves[t]->Table16[i] = _kroRoundToWord((double)Out[t] * 65535.0);
    }
    return true;
}

// A curve-set stage holding copies of the curves; NULL when memory fails.
kroStage* CurveSetOf(kroContext ContextID, uint32_t n, const kroToneCurveHolder Curves[])
{
    kroToneCurve* raw[KRO_MAX_CHANNELS];
    for (uint32_t i = 0; i < n; i++) raw[i] = Curves[i].get();
    return kroStageAllocToneCurves(ContextID, n, raw);
}

// ---------------------------------------------------------------------------------------------
// Simplification
// ---------------------------------------------------------------------------------------------

bool RemoveIdentities(kroPipeline* Lut)
{
    bool changed = false;
    kroStage** pt = &Lut->Elements;
    while (*pt != NULL) {
        kroStage* mpe = *pt;
        if (mpe->Implements == kroStageTypeIdentity) {
            *pt = mpe->Next;
            kroStageFree(mpe);
            changed = true;
        }
        else {
            pt = &mpe->Next;
        }
    }
    return changed;
}

// Removes every adjacent pair whose roles are First then Second (a conversion and its inverse).
bool RemoveInversePairs(kroPipeline* Lut, kroStageTypeSignature First, kroStageTypeSignature Second)
{
    bool changed = false;
    kroStage** pt = &Lut->Elements;
    while (*pt != NULL && (*pt)->Next != NULL) {
        kroStage* a = *pt;
        kroStage* b = a->Next;
        if (a->Implements == First && b->Implements == Second) {
            *pt = b->Next;
            kroStageFree(a);
            kroStageFree(b);
            changed = true;
        }
        else {
            pt = &a->Next;
        }
    }
    return changed;
}

kroMAT3 MatrixOf(const kroStage* mpe)
{
    const double* d = ((const _kroStageMatrixData*)mpe->Data)->Double;
    kroMAT3 m;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m.v[i].n[j] = d[i * 3 + j];
    return m;
}

bool IsNearIdentity(const kroMAT3& m)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (std::fabs(m.v[i].n[j] - (i == j ? 1.0 : 0.0)) > kMatrixIdentityTolerance) return false;
    return true;
}

bool Is3x3(const kroStage* mpe)
{
    return mpe->InputChannels == 3 && mpe->OutputChannels == 3;
}

// Joins adjacent 3 x 3 matrices without offsets into their product, or removes the pair when the
// product is the identity. Any other pair of adjacent matrices stops the walk with no change reported.
bool JoinMatrices(kroPipeline* Lut)
{
    bool changed = false;
    kroStage** pt = &Lut->Elements;
    while (*pt != NULL && (*pt)->Next != NULL) {
        kroStage* a = *pt;
        kroStage* b = a->Next;
        if (a->Type != kroStageTypeMatrix || b->Type != kroStageTypeMatrix) {
            pt = &a->Next;
            continue;
        }
        if (!Is3x3(a) || !Is3x3(b)) return false;
        if (((const _kroStageMatrixData*)a->Data)->Offset != NULL ||
            ((const _kroStageMatrixData*)b->Data)->Offset != NULL)
            return false;

        const kroMAT3 first = MatrixOf(a), second = MatrixOf(b);
        kroMAT3 product;
        _kroMAT3per(&product, &second, &first);

        kroStage* replacement = NULL;
        if (!IsNearIdentity(product)) {
            replacement = kroStageAllocMatrix(Lut->ContextID, 3, 3, &product.v[0].n[0], NULL);
            if (replacement == NULL) return false;
            replacement->Next = b->Next;
        }
        *pt = replacement != NULL ? replacement : b->Next;
        kroStageFree(a);
        kroStageFree(b);
        changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Curve tables
// ---------------------------------------------------------------------------------------------

void FreeCurves16(kroContext ContextID, void* ptr)
{
    _kroCurves16Data* data = (_kroCurves16Data*)ptr;
    if (data == NULL) return;
    if (data->Curves != NULL) {
        for (uint32_t i = 0; i < data->nCurves; i++) _kroFree(ContextID, data->Curves[i]);
        _kroFree(ContextID, data->Curves);
    }
    _kroFree(ContextID, data);
}

// An empty record of nCurves tables of nElements entries each, or NULL.
_kroCurves16Data* AllocCurves16(kroContext ContextID, uint32_t nCurves, uint32_t nElements)
{
    _kroCurves16Data* c16 = (_kroCurves16Data*)_kroMallocZero(ContextID, sizeof(_kroCurves16Data));
    if (c16 == NULL) return NULL;
    c16->ContextID = ContextID;
    c16->nElements = nElements;
    c16->Curves = (uint16_t**)_kroCalloc(ContextID, nCurves, sizeof(uint16_t*));
    if (c16->Curves == NULL) {
        _kroFree(ContextID, c16);
        return NULL;
    }
    c16->nCurves = nCurves;
    for (uint32_t i = 0; i < nCurves; i++) {
        c16->Curves[i] = (uint16_t*)_kroCalloc(ContextID, nElements, sizeof(uint16_t));
        if (c16->Curves[i] == NULL) {
            FreeCurves16(ContextID, c16);
            return NULL;
        }
    }
    return c16;
}

void* DupCurves16(kroContext ContextID, const void* ptr)
{
    const _kroCurves16Data* src = (const _kroCurves16Data*)ptr;
    _kroCurves16Data* dst = AllocCurves16(ContextID, src->nCurves, src->nElements);
    if (dst == NULL) return NULL;
    for (uint32_t i = 0; i < src->nCurves; i++)
        memcpy(dst->Curves[i], src->Curves[i], src->nElements * sizeof(uint16_t));
    return dst;
}

// The curves tabulated for the 16-bit evaluator: 256 entries for the high byte of 8-bit input words
// (entry k is the curve at k x 257), else 65536 entries, one per word.
_kroCurves16Data* CurvesAlloc(kroContext ContextID, uint32_t nCurves, bool is8Bit, kroToneCurve* const G[])
{
    const uint32_t nElements = is8Bit ? 256 : 65536;
    _kroCurves16Data* c16 = AllocCurves16(ContextID, nCurves, nElements);
    if (c16 == NULL) return NULL;
    for (uint32_t i = 0; i < nCurves; i++) {
        uint16_t* t = c16->Curves[i];
        if (is8Bit)
            for (uint32_t j = 0; j < 256; j++) t[j] = kroEvalToneCurve16(G[i], _kroFrom8to16((uint8_t)j));
        else
            for (uint32_t j = 0; j < 65536; j++) t[j] = kroEvalToneCurve16(G[i], (uint16_t)j);
    }
    return c16;
}

// ---------------------------------------------------------------------------------------------
// Matrix-shaper
// ---------------------------------------------------------------------------------------------

void FreeMatShaper(kroContext ContextID, void* ptr)
{
    _kroFree(ContextID, ptr);
}

void* DupMatShaper(kroContext ContextID, const void* ptr)
{
    return _kroDupMem(ContextID, ptr, sizeof(_kroMatShaper8Data));
}

// Entry i: the curve at i / 255 in 1.14, or the largest signed 32-bit value for 131072 and above.
void FillFirstShaper(int32_t Table[256], const kroToneCurve* Curve)
{
    for (int i = 0; i < 256; i++) {
        const float R = (float)(i / 255.0);
        const double y = kroEvalToneCurveFloat(Curve, R);
        Table[i] = y < 131072.0 ? ToFixed14(y) : INT32_MAX;
    }
}

// Entry i: the curve at i / 16384 clamped to 0..1 as a word; for 8-bit output an exact 8-bit step.
void FillSecondShaper(uint16_t Table[kShaper2Last + 1], const kroToneCurve* Curve, bool Is8BitsOutput)
{
    for (int i = 0; i <= kShaper2Last; i++) {
        const float R = (float)(i / 16384.0);
        float Val = kroEvalToneCurveFloat(Curve, R);
        if (!(Val >= 0)) Val = 0;
        if (Val > 1.0f) Val = 1.0f;
        const uint16_t w = _kroRoundToWord((double)Val * 65535.0);
        Table[i] = Is8BitsOutput ? _kroFrom8to16(_kroFrom16to8(w)) : w;
    }
}

_kroMatShaper8Data* MatShaperAlloc(kroContext ContextID, kroToneCurve* const Curve1[3], const kroMAT3& Mat,
                                   const kroVEC3* Off, kroToneCurve* const Curve2[3], bool Is8BitsOutput)
{
    _kroMatShaper8Data* p = (_kroMatShaper8Data*)_kroMallocZero(ContextID, sizeof(_kroMatShaper8Data));
    if (p == NULL) return NULL;
    p->ContextID = ContextID;

    FillFirstShaper(p->Shaper1R, Curve1[0]);
    FillFirstShaper(p->Shaper1G, Curve1[1]);
    FillFirstShaper(p->Shaper1B, Curve1[2]);

    FillSecondShaper(p->Shaper2R, Curve2[0], Is8BitsOutput);
    FillSecondShaper(p->Shaper2G, Curve2[1], Is8BitsOutput);
    FillSecondShaper(p->Shaper2B, Curve2[2], Is8BitsOutput);

    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) p->Mat[i][j] = ToFixed14(Mat.v[i].n[j]);
        p->Off[i] = Off != NULL ? ToFixed14(Off->n[i]) : 0;
    }
    return p;
}

// Index into a second shaper: the 2^28-unit sum of matrix x first shapers plus the offset brought to
// the same units, back to 1.14 with rounding, clamped to 0..1.
inline uint32_t Shaper2Index(const int32_t Row[3], int32_t Off, int64_t r, int64_t g, int64_t b)
{
    const int64_t l = Row[0] * r + Row[1] * g + Row[2] * b + (int64_t)Off * 16384 + 0x2000;
    const int64_t v = l >> 14;
    return v < 0 ? 0u : (v > kShaper2Last ? (uint32_t)kShaper2Last : (uint32_t)v);
}

bool FitsMatShaper(const kroMAT3& m, const kroVEC3* off)
{
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            if (!(std::fabs(m.v[i].n[j]) < kMaxMatShaperCoefficient)) return false;
        if (off != NULL && !(std::fabs(off->n[i]) < kMaxMatShaperCoefficient)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Prelinearised CLUTs
// ---------------------------------------------------------------------------------------------

void FreePrelin16(kroContext ContextID, void* ptr)
{
    _kroPrelin16Data* p16 = (_kroPrelin16Data*)ptr;
    if (p16 == NULL) return;
    _kroFree(ContextID, p16->EvalCurveOut16);
    _kroFree(ContextID, p16->ParamsCurveOut16);
    _kroFree(ContextID, p16);
}

void* DupPrelin16(kroContext ContextID, const void* ptr)
{
    const _kroPrelin16Data* src = (const _kroPrelin16Data*)ptr;
    _kroPrelin16Data* dst = (_kroPrelin16Data*)_kroDupMem(ContextID, src, sizeof(_kroPrelin16Data));
    if (dst == NULL) return NULL;
    dst->EvalCurveOut16 = NULL;
    dst->ParamsCurveOut16 = NULL;
    dst->EvalCurveOut16 =
        (kroInterpFn16*)_kroDupMem(ContextID, src->EvalCurveOut16, src->nOutputs * (uint32_t)sizeof(kroInterpFn16));
    dst->ParamsCurveOut16 = (kroInterpParams**)_kroDupMem(ContextID, src->ParamsCurveOut16,
                                                          src->nOutputs * (uint32_t)sizeof(kroInterpParams*));
    if (dst->EvalCurveOut16 == NULL || dst->ParamsCurveOut16 == NULL) {
        FreePrelin16(ContextID, dst);
        return NULL;
    }
    return dst;
}

// The 16-bit record over a CLUT with optional input and output curves (NULL: copied words). The
// curves' interpolation records are the ones inside the pipeline's own curve stages.
_kroPrelin16Data* Prelin16Alloc(kroContext ContextID, const kroInterpParams* ColorMap, uint32_t nInputs,
                                kroToneCurve* const In[], uint32_t nOutputs, kroToneCurve* const Out[])
{
    if (nInputs > KRO_MAX_INPUT_DIMENSIONS || nOutputs == 0 || nOutputs >= KRO_MAX_CHANNELS) return NULL;

    _kroPrelin16Data* p16 = (_kroPrelin16Data*)_kroMallocZero(ContextID, sizeof(_kroPrelin16Data));
    if (p16 == NULL) return NULL;
    p16->ContextID = ContextID;
    p16->nInputs = nInputs;
    p16->nOutputs = nOutputs;

    for (uint32_t i = 0; i < nInputs; i++) {
        if (In != NULL) {
            p16->ParamsCurveIn16[i] = In[i]->InterpParams;
            p16->EvalCurveIn16[i] = In[i]->InterpParams->Interpolation.Lerp16;
        }
    }
    p16->CLUTparams = ColorMap;
    p16->EvalCLUT = ColorMap->Interpolation.Lerp16;

    p16->EvalCurveOut16 = (kroInterpFn16*)_kroCalloc(ContextID, nOutputs, sizeof(kroInterpFn16));
    p16->ParamsCurveOut16 = (kroInterpParams**)_kroCalloc(ContextID, nOutputs, sizeof(kroInterpParams*));
    if (p16->EvalCurveOut16 == NULL || p16->ParamsCurveOut16 == NULL) {
        FreePrelin16(ContextID, p16);
        return NULL;
    }
    for (uint32_t i = 0; i < nOutputs; i++) {
        if (Out != NULL) {
            p16->ParamsCurveOut16[i] = Out[i]->InterpParams;
            p16->EvalCurveOut16[i] = Out[i]->InterpParams->Interpolation.Lerp16;
        }
    }
    return p16;
}

void FreePrelin8(kroContext ContextID, void* ptr)
{
    _kroFree(ContextID, ptr);
}

void* DupPrelin8(kroContext ContextID, const void* ptr)
{
    return _kroDupMem(ContextID, ptr, sizeof(_kroPrelin8Data));
}

// Per input byte i the word i x 257 through its curve (when there are curves), placed on the grid of
// p: the node offset along the axis and the 16-bit fraction towards the next node.
_kroPrelin8Data* Prelin8Alloc(kroContext ContextID, const kroInterpParams* p, kroToneCurve* const G[3])
{
    _kroPrelin8Data* p8 = (_kroPrelin8Data*)_kroMallocZero(ContextID, sizeof(_kroPrelin8Data));
    if (p8 == NULL) return NULL;

    for (uint32_t i = 0; i < 256; i++) {
        uint16_t Input[3];
        for (int k = 0; k < 3; k++) {
            const uint16_t w = _kroFrom8to16((uint8_t)i);
            Input[k] = G != NULL ? kroEvalToneCurve16(G[k], w) : w;
        }
        const int v1 = _kroScaleToFixedDomain((int)(Input[0] * p->Domain[0]));
        const int v2 = _kroScaleToFixedDomain((int)(Input[1] * p->Domain[1]));
        const int v3 = _kroScaleToFixedDomain((int)(Input[2] * p->Domain[2]));

        p8->X0[i] = p->opta[2] * (uint32_t)(v1 >> 16);
        p8->Y0[i] = p->opta[1] * (uint32_t)(v2 >> 16);
        p8->Z0[i] = p->opta[0] * (uint32_t)(v3 >> 16);
        p8->rx[i] = (uint16_t)(v1 & 0xFFFF);
        p8->ry[i] = (uint16_t)(v2 & 0xFFFF);
        p8->rz[i] = (uint16_t)(v3 & 0xFFFF);
    }
    p8->ContextID = ContextID;
    p8->p = p;
    return p8;
}

} // namespace

// The evaluator of a plain resampled CLUT: its own 16-bit interpolation.
extern "C" void _kroEvalPlainClut16(const uint16_t In[], uint16_t Out[], const void* D)
{
    const kroInterpParams* p = (const kroInterpParams*)D;
    p->Interpolation.Lerp16(In, Out, p);
}

namespace {

// ---------------------------------------------------------------------------------------------
// White fix-up
// ---------------------------------------------------------------------------------------------

// Equal in every channel; a channel that is off by more than 0xF000 means the pipeline maps white so
// differently on purpose (a negative, say) that it must be left alone.
bool WhitesAreEqual(uint32_t n, const uint16_t White1[], const uint16_t White2[])
{
    for (uint32_t i = 0; i < n; i++) {
        const int d = std::abs((int)White1[i] - (int)White2[i]);
        if (d > 0xF000) return true;
        if (d != 0) return false;
    }
    return true;
}

// Writes Value into the CLUT node at At, which must fall exactly on a node.
kroBool PatchLUT(kroStage* CLUT, const uint16_t At[], const uint16_t Value[], uint32_t nChannelsOut,
                 uint32_t nChannelsIn)
{
    if (CLUT->Type != kroStageTypeCLut) {
        kroSignalError(CLUT->ContextID, kroErrorInternal, "(internal) Attempt to PatchLUT on non-lut stage");
        return FALSE;
    }
    if (nChannelsIn != 1 && nChannelsIn != 3 && nChannelsIn != 4) {
        kroSignalError(CLUT->ContextID, kroErrorInternal, "(internal) %d Channels are not supported on PatchLUT",
                       (int)nChannelsIn);
        return FALSE;
    }

    _kroStageCLutData* Grid = (_kroStageCLutData*)CLUT->Data;
    const kroInterpParams* p16 = Grid->Params;
    if (Grid->HasFloatValues || p16->nInputs != nChannelsIn || p16->nOutputs < nChannelsOut) return FALSE;

    uint64_t index = 0;
    for (uint32_t i = 0; i < nChannelsIn; i++) {
        const double px = ((double)At[i] * p16->Domain[i]) / 65535.0;
        const double x0 = std::floor(px);
        if (px - x0 != 0) return FALSE; // between nodes
        index += (uint64_t)x0 * p16->opta[nChannelsIn - 1 - i];
    }
    for (uint32_t i = 0; i < nChannelsOut; i++) Grid->Tab.T[index + i] = Value[i];
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The built-in optimisations
// ---------------------------------------------------------------------------------------------

void SetIdentity(kroPipeline* Lut)
{
    _kroPipelineSetOptimizationParameters(Lut, _kroCopyIdentity16, Lut, NULL, NULL);
}

// A pipeline of curve sets only becomes one set of tabulated curves, or an identity copy.
kroBool OptimizeByJoiningCurves(kroPipeline** Lut, uint32_t, uint32_t* InputFormat, uint32_t* OutputFormat,
                                uint32_t* dwFlags)
{
    kroPipeline* Src = *Lut;
    if (_kroPixelFormatIsFloat(*InputFormat) || _kroPixelFormatIsFloat(*OutputFormat)) return FALSE;
    if (Src->Elements == NULL) return FALSE;
    for (const kroStage* mpe = Src->Elements; mpe != NULL; mpe = mpe->Next)
        if (mpe->Type != kroStageTypeCurveSet) return FALSE;

    const kroContext ContextID = Src->ContextID;
    const uint32_t n = Src->InputChannels;
    if (n == 0 || n > KRO_MAX_PIPELINE_CHANNELS || Src->OutputChannels != n) return FALSE;

    std::array<kroToneCurveHolder, KRO_MAX_CHANNELS> Curves;
    if (!SampleGreyCurves(Src, n, Curves.data())) return FALSE;

    bool AllLinear = true;
    for (uint32_t i = 0; i < n && AllLinear; i++) AllLinear = kroIsToneCurveLinear(Curves[i].get()) != FALSE;

    kroPipelineHolder Dest(kroPipelineAlloc(ContextID, n, n));
    if (Dest == nullptr) return FALSE;

    if (AllLinear) {
        if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, kroStageAllocIdentity(ContextID, n))) return FALSE;
        SetIdentity(Dest.get());
    }
    else {
        kroStage* set = CurveSetOf(ContextID, n, Curves.data());
        if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, set)) return FALSE;
        kroToneCurve* raw[KRO_MAX_CHANNELS];
        for (uint32_t i = 0; i < n; i++) raw[i] = Curves[i].get();
        const bool is8 = _kroPixelFormatIs8Bit(*InputFormat) != FALSE;
        _kroCurves16Data* c16 = CurvesAlloc(ContextID, n, is8, raw);
        if (c16 == NULL) return FALSE;
        _kroPipelineSetOptimizationParameters(Dest.get(), is8 ? _kroEvalCurveTables8 : _kroEvalCurveTables16, c16,
                                              FreeCurves16, DupCurves16);
    }

    *dwFlags |= kroFlagNoCache;
    kroPipelineFree(Src);
    *Lut = Dest.release();
    return TRUE;
}

// Curve set, matrix(es), curve set, with 3 channels and 8-bit input, becomes the 1.14 fixed-point
// matrix-shaper (or the joined curves when the matrix is the identity).
kroBool OptimizeMatrixShaper(kroPipeline** Lut, uint32_t Intent, uint32_t* InputFormat, uint32_t* OutputFormat,
                             uint32_t* dwFlags)
{
    kroPipeline* Src = *Lut;
    if (KRO_CHANNELS(*InputFormat) != 3 || KRO_CHANNELS(*OutputFormat) != 3) return FALSE;
    if (!_kroPixelFormatIs8Bit(*InputFormat)) return FALSE;

    kroStage *Curve1 = NULL, *Matrix1 = NULL, *Matrix2 = NULL, *Curve2 = NULL;
    kroMAT3 res;
    const double* OffsetData = NULL;

    if (kroPipelineCheckAndRetreiveStages(Src, 4, kroStageTypeCurveSet, kroStageTypeMatrix, kroStageTypeMatrix,
                                          kroStageTypeCurveSet, &Curve1, &Matrix1, &Matrix2, &Curve2)) {
        if (!Is3x3(Matrix1) || !Is3x3(Matrix2)) return FALSE;
        if (((const _kroStageMatrixData*)Matrix1->Data)->Offset != NULL) return FALSE;
        const kroMAT3 first = MatrixOf(Matrix1), second = MatrixOf(Matrix2);
        _kroMAT3per(&res, &second, &first);
        OffsetData = ((const _kroStageMatrixData*)Matrix2->Data)->Offset;
    }
    else if (kroPipelineCheckAndRetreiveStages(Src, 3, kroStageTypeCurveSet, kroStageTypeMatrix,
                                               kroStageTypeCurveSet, &Curve1, &Matrix1, &Curve2)) {
        if (!Is3x3(Matrix1)) return FALSE;
        res = MatrixOf(Matrix1);
        OffsetData = ((const _kroStageMatrixData*)Matrix1->Data)->Offset;
    }
    else {
        return FALSE;
    }
    if (Curve1->InputChannels != 3 || Curve2->InputChannels != 3) return FALSE;

    kroVEC3 Offset;
    if (OffsetData != NULL) _kroVEC3init(&Offset, OffsetData[0], OffsetData[1], OffsetData[2]);
    const kroVEC3* Off = OffsetData != NULL ? &Offset : NULL;

    const kroContext ContextID = Src->ContextID;
    const bool IdentityMat = _kroMAT3isIdentity(&res) && Off == NULL;
    if (!IdentityMat && !FitsMatShaper(res, Off)) return FALSE;

    kroPipelineHolder Dest(kroPipelineAlloc(ContextID, 3, 3));
    if (Dest == nullptr) return FALSE;
    if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, kroStageDup(Curve1))) return FALSE;
    if (!IdentityMat &&
        !kroPipelineInsertStage(Dest.get(), kroAtEnd,
                                kroStageAllocMatrix(ContextID, 3, 3, &res.v[0].n[0], Off != NULL ? Off->n : NULL)))
        return FALSE;
    if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, kroStageDup(Curve2))) return FALSE;

    if (IdentityMat) {
        // Only the curves are left: they join into one set.
        kroPipeline* joined = Dest.release();
        OptimizeByJoiningCurves(&joined, Intent, InputFormat, OutputFormat, dwFlags);
        Dest.reset(joined);
    }
    else {
        const bool Is8BitsOutput = _kroPixelFormatIs8Bit(*OutputFormat) != FALSE;
        _kroMatShaper8Data* p = MatShaperAlloc(ContextID, _kroStageCurveSetCurves(Curve1), res, Off,
                                               _kroStageCurveSetCurves(Curve2), Is8BitsOutput);
        if (p == NULL) return FALSE;
        _kroPipelineSetOptimizationParameters(Dest.get(), _kroEvalMatrixShaper8, p, FreeMatShaper, DupMatShaper);
        *dwFlags |= kroFlagNoCache;
        if (Is8BitsOutput) *OutputFormat |= KRO_OPTIMIZED_SH(1);
    }

    kroPipelineFree(Src);
    *Lut = Dest.release();
    return TRUE;
}

// RGB to RGB: the pipeline's grey-axis curves (slope limited) lead into a CLUT that holds the pipeline
// seen through their inverses, so the CLUT's nodes fall where the pipeline changes fastest.
kroBool OptimizeByComputingLinearization(kroPipeline** Lut, uint32_t Intent, uint32_t* InputFormat,
                                         uint32_t* OutputFormat, uint32_t* dwFlags)
{
    kroPipeline* Src = *Lut;
    if (_kroPixelFormatIsFloat(*InputFormat) || _kroPixelFormatIsFloat(*OutputFormat)) return FALSE;
    if (KRO_COLORSPACE(*InputFormat) != KRO_PT_RGB || KRO_COLORSPACE(*OutputFormat) != KRO_PT_RGB) return FALSE;
    if (KRO_PLANAR(*InputFormat) || KRO_PLANAR(*OutputFormat)) return FALSE;
    const bool is8 = _kroPixelFormatIs8Bit(*InputFormat) != FALSE;
    if (!is8 && !(*dwFlags & kroFlagClutPreLinearization)) return FALSE;

    const kroColorSpaceSignature ColorSpace = _kroICCcolorSpace((int)KRO_COLORSPACE(*InputFormat));
    const kroColorSpaceSignature OutputColorSpace = _kroICCcolorSpace((int)KRO_COLORSPACE(*OutputFormat));
    if (ColorSpace == 0 || OutputColorSpace == 0) return FALSE;
    if (Src->InputChannels != 3 || Src->OutputChannels != 3) return FALSE;
    const uint32_t nGridPoints = _kroReasonableGridpointsByColorspace(ColorSpace, *dwFlags);

    // Output curves that jump to their ends cannot be seen through their inverses.
    const kroStage* Last = kroPipelineGetPtrToLastStage(Src);
    if (Last != NULL && Last->Type == kroStageTypeCurveSet) {
        const _kroStageToneCurvesData* data = (const _kroStageToneCurvesData*)Last->Data;
        for (uint32_t i = 0; i < data->nCurves; i++)
            if (IsDegenerated(data->TheCurves[i])) return FALSE;
    }

    const kroContext ContextID = Src->ContextID;
    std::array<kroToneCurveHolder, 3> Trans, TransReverse;
    if (!SampleGreyCurves(Src, 3, Trans.data())) return FALSE;
    for (auto& t : Trans) SlopeLimiting(t.get());
    for (auto& t : Trans)
        if (!kroIsToneCurveMonotonic(t.get()) || IsDegenerated(t.get())) return FALSE;
    for (int t = 0; t < 3; t++) {
        TransReverse[t].reset(kroReverseToneCurveEx(kCurvePoints, Trans[t].get()));
        if (TransReverse[t] == nullptr) return FALSE;
    }

    // The pipeline as the CLUT sees it: behind the inverse curves.
    kroPipelineHolder LutPlusCurves(kroPipelineDup(Src));
    if (LutPlusCurves == nullptr) return FALSE;
    if (!kroPipelineInsertStage(LutPlusCurves.get(), kroAtBegin, CurveSetOf(ContextID, 3, TransReverse.data())))
        return FALSE;

    kroPipelineHolder Dest(kroPipelineAlloc(ContextID, 3, 3));
    if (Dest == nullptr) return FALSE;
    kroStage* Prelin = CurveSetOf(ContextID, 3, Trans.data());
    if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, Prelin)) return FALSE;
    kroStage* CLUT = kroStageAllocCLut16bit(ContextID, nGridPoints, 3, 3, NULL);
    if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, CLUT)) return FALSE;
    if (!FillClutFromPipeline(CLUT, LutPlusCurves.get())) return FALSE;
    LutPlusCurves.reset();

    const kroInterpParams* Params = ((const _kroStageCLutData*)CLUT->Data)->Params;
    kroToneCurve* const* Curves = _kroStageCurveSetCurves(Prelin);
    if (is8) {
        _kroPrelin8Data* p8 = Prelin8Alloc(ContextID, Params, Curves);
        if (p8 == NULL) return FALSE;
        _kroPipelineSetOptimizationParameters(Dest.get(), _kroEvalPrelinClut8, p8, FreePrelin8, DupPrelin8);
    }
    else {
        _kroPrelin16Data* p16 = Prelin16Alloc(ContextID, Params, 3, Curves, 3, NULL);
        if (p16 == NULL) return FALSE;
        _kroPipelineSetOptimizationParameters(Dest.get(), _kroEvalPrelinClut16, p16, FreePrelin16, DupPrelin16);
    }

    // Absolute colorimetry keeps the media white where it falls.
    if (Intent == kroIntentAbsoluteColorimetric) *dwFlags |= kroFlagNoWhiteFixup;
    if (!(*dwFlags & kroFlagNoWhiteFixup) && !_kroWhiteFixup(Dest.get(), ColorSpace, OutputColorSpace)) return FALSE;

    kroPipelineFree(Src);
    *Lut = Dest.release();
    return TRUE;
}

// Any pipeline becomes a 16-bit CLUT sampled from it, optionally keeping its leading and trailing
// curve sets outside the CLUT.
kroBool OptimizeByResampling(kroPipeline** Lut, uint32_t Intent, uint32_t* InputFormat, uint32_t* OutputFormat,
                             uint32_t* dwFlags)
{
    kroPipeline* Src = *Lut;
    if (_kroPixelFormatIsFloat(*InputFormat) || _kroPixelFormatIsFloat(*OutputFormat)) return FALSE;

    const kroColorSpaceSignature ColorSpace = _kroICCcolorSpace((int)KRO_COLORSPACE(*InputFormat));
    const kroColorSpaceSignature OutputColorSpace = _kroICCcolorSpace((int)KRO_COLORSPACE(*OutputFormat));
    if (ColorSpace == 0 || OutputColorSpace == 0) return FALSE;

    uint32_t nGridPoints = 2;
    if (Src->Elements != NULL) {
        nGridPoints = _kroReasonableGridpointsByColorspace(ColorSpace, *dwFlags);
        // 16-bit Lab is not sampled well enough by a regular grid; only on request.
        if (ColorSpace == kroColorSpaceLab && KRO_BYTES(*InputFormat) == 2 && !(*dwFlags & kroFlagForceClut))
            return FALSE;
    }

    const kroContext ContextID = Src->ContextID;
    kroPipelineHolder Dest(kroPipelineAlloc(ContextID, Src->InputChannels, Src->OutputChannels));
    if (Dest == nullptr) return FALSE;

    // Curve sets kept outside the CLUT leave the pipeline that is sampled; they go back on failure.
    kroStage *KeepPreLin = NULL, *KeepPostLin = NULL;
    kroStage *NewPreLin = NULL, *NewPostLin = NULL;
    auto Refuse = [&]() -> kroBool {
        if (KeepPreLin != NULL) kroPipelineInsertStage(Src, kroAtBegin, KeepPreLin);
        if (KeepPostLin != NULL) kroPipelineInsertStage(Src, kroAtEnd, KeepPostLin);
        return FALSE;
    };

    if (*dwFlags & kroFlagClutPreLinearization) {
        kroStage* PreLin = kroPipelineGetPtrToFirstStage(Src);
        if (PreLin != NULL && PreLin->Type == kroStageTypeCurveSet && !AllCurvesAreLinear(PreLin)) {
            NewPreLin = kroStageDup(PreLin);
            if (!kroPipelineInsertStage(Dest.get(), kroAtBegin, NewPreLin)) return Refuse();
            kroPipelineUnlinkStage(Src, kroAtBegin, &KeepPreLin);
        }
    }

    kroStage* CLUT = kroStageAllocCLut16bit(ContextID, nGridPoints, Src->InputChannels, Src->OutputChannels, NULL);
    if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, CLUT)) return Refuse();

    if (*dwFlags & kroFlagClutPostLinearization) {
        kroStage* PostLin = kroPipelineGetPtrToLastStage(Src);
        if (PostLin != NULL && PostLin->Type == kroStageTypeCurveSet && !AllCurvesAreLinear(PostLin)) {
            NewPostLin = kroStageDup(PostLin);
            if (!kroPipelineInsertStage(Dest.get(), kroAtEnd, NewPostLin)) return Refuse();
            kroPipelineUnlinkStage(Src, kroAtEnd, &KeepPostLin);
        }
    }

    if (!FillClutFromPipeline(CLUT, Src)) return Refuse();

    const kroInterpParams* Params = ((const _kroStageCLutData*)CLUT->Data)->Params;
    _kroPrelin16Data* p16 = NULL;
    if (NewPreLin != NULL || NewPostLin != NULL) {
        p16 = Prelin16Alloc(ContextID, Params, Dest->InputChannels,
                            NewPreLin != NULL ? _kroStageCurveSetCurves(NewPreLin) : NULL, Dest->OutputChannels,
                            NewPostLin != NULL ? _kroStageCurveSetCurves(NewPostLin) : NULL);
        if (p16 == NULL) return Refuse();
    }

    kroStageFree(KeepPreLin);
    kroStageFree(KeepPostLin);
    if (p16 != NULL)
        _kroPipelineSetOptimizationParameters(Dest.get(), _kroEvalPrelinClut16, p16, FreePrelin16, DupPrelin16);
    else
        _kroPipelineSetOptimizationParameters(Dest.get(), _kroEvalPlainClut16, (void*)Params, NULL, NULL);

    if (Intent == kroIntentAbsoluteColorimetric) *dwFlags |= kroFlagNoWhiteFixup;
    if (!(*dwFlags & kroFlagNoWhiteFixup)) (void)_kroWhiteFixup(Dest.get(), ColorSpace, OutputColorSpace);

    kroPipelineFree(Src);
    *Lut = Dest.release();
    return TRUE;
}

constexpr Optimization kDefaultOptimizations[] = {OptimizeByJoiningCurves, OptimizeMatrixShaper,
                                                  OptimizeByComputingLinearization, OptimizeByResampling};

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Slot 12: the optimisation plug-ins, newest first
// ---------------------------------------------------------------------------------------------

_kroPluginListChunkType _kroOptimizationPluginChunk = {NULL};

void _kroAllocOptimizationPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    if (src != NULL) {
        _kroAssert(ctx != NULL);
        _kroAssert(src->chunks[kroChunkOptimization] != NULL);
    }
    _kroPluginListAllocChunk(ctx, src, kroChunkOptimization);
}

kroBool _kroRegisterOptimizationPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    _kroPluginListChunkType* chunk =
        (_kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkOptimization);
    if (Data == NULL) {
        chunk->Head = NULL;
        return TRUE;
    }
    const kroOptimizationPlugin* Plugin = (const kroOptimizationPlugin*)Data;
    if (Plugin->OptimizePtr == NULL) return FALSE;
    return _kroPluginListPush(ContextID, kroChunkOptimization, Data, 0);
}

// ---------------------------------------------------------------------------------------------
// The optimised 16-bit evaluators
// ---------------------------------------------------------------------------------------------

void _kroCopyIdentity16(const uint16_t In[], uint16_t Out[], const void* Lut)
{
    const kroPipeline* p = (const kroPipeline*)Lut;
    memmove(Out, In, p->InputChannels * sizeof(uint16_t));
}

void _kroEvalCurveTables8(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroCurves16Data* d = (const _kroCurves16Data*)Data;
    for (uint32_t i = 0; i < d->nCurves; i++) Out[i] = d->Curves[i][In[i] >> 8];
}

void _kroEvalCurveTables16(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroCurves16Data* d = (const _kroCurves16Data*)Data;
    for (uint32_t i = 0; i < d->nCurves; i++) Out[i] = d->Curves[i][In[i]];
}

void _kroEvalMatrixShaper8(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroMatShaper8Data* p = (const _kroMatShaper8Data*)Data;

    // Rounded, not the low byte: words that an unpacker derived (dividing by alpha, say) are not
    // always exact multiples of 257.
    const int64_t r = p->Shaper1R[_kroFrom16to8(In[0])];
    const int64_t g = p->Shaper1G[_kroFrom16to8(In[1])];
    const int64_t b = p->Shaper1B[_kroFrom16to8(In[2])];

    Out[0] = p->Shaper2R[Shaper2Index(p->Mat[0], p->Off[0], r, g, b)];
    Out[1] = p->Shaper2G[Shaper2Index(p->Mat[1], p->Off[1], r, g, b)];
    Out[2] = p->Shaper2B[Shaper2Index(p->Mat[2], p->Off[2], r, g, b)];
}

void _kroEvalPrelinClut16(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroPrelin16Data* p16 = (const _kroPrelin16Data*)Data;
    uint16_t StageABC[KRO_MAX_INPUT_DIMENSIONS];
    uint16_t StageDEF[KRO_MAX_CHANNELS];

    for (uint32_t i = 0; i < p16->nInputs; i++) {
        if (p16->EvalCurveIn16[i] != NULL) p16->EvalCurveIn16[i](&In[i], &StageABC[i], p16->ParamsCurveIn16[i]);
        else StageABC[i] = In[i];
    }
    p16->EvalCLUT(StageABC, StageDEF, p16->CLUTparams);
    for (uint32_t i = 0; i < p16->nOutputs; i++) {
        if (p16->EvalCurveOut16[i] != NULL) p16->EvalCurveOut16[i](&StageDEF[i], &Out[i], p16->ParamsCurveOut16[i]);
        else Out[i] = StageDEF[i];
    }
}

void _kroEvalPrelinClut8(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroPrelin8Data* p8 = (const _kroPrelin8Data*)Data;
    const kroInterpParams* p = p8->p;
    const uint16_t* LutTable = (const uint16_t*)p->Table;
    const uint32_t TotalOut = p->nOutputs;

    const uint32_t r = In[0] >> 8, g = In[1] >> 8, b = In[2] >> 8;

    const uint32_t X0 = p8->X0[r], Y0 = p8->Y0[g], Z0 = p8->Z0[b];
    const int64_t rx = p8->rx[r], ry = p8->ry[g], rz = p8->rz[b];
    const uint32_t X1 = X0 + (rx == 0 ? 0 : p->opta[2]);
    const uint32_t Y1 = Y0 + (ry == 0 ? 0 : p->opta[1]);
    const uint32_t Z1 = Z0 + (rz == 0 ? 0 : p->opta[0]);

    for (uint32_t o = 0; o < TotalOut; o++) {
        auto D = [LutTable, o](uint32_t x, uint32_t y, uint32_t z) -> int64_t { return LutTable[x + y + z + o]; };
        const int64_t c0 = D(X0, Y0, Z0);
        int64_t c1 = 0, c2 = 0, c3 = 0;

        if (rx >= ry && ry >= rz) {
            c1 = D(X1, Y0, Z0) - c0;
            c2 = D(X1, Y1, Z0) - D(X1, Y0, Z0);
            c3 = D(X1, Y1, Z1) - D(X1, Y1, Z0);
        }
        else if (rx >= rz && rz >= ry) {
            c1 = D(X1, Y0, Z0) - c0;
            c2 = D(X1, Y1, Z1) - D(X1, Y0, Z1);
            c3 = D(X1, Y0, Z1) - D(X1, Y0, Z0);
        }
        else if (rz >= rx && rx >= ry) {
            c1 = D(X1, Y0, Z1) - D(X0, Y0, Z1);
            c2 = D(X1, Y1, Z1) - D(X1, Y0, Z1);
            c3 = D(X0, Y0, Z1) - c0;
        }
        else if (ry >= rx && rx >= rz) {
            c1 = D(X1, Y1, Z0) - D(X0, Y1, Z0);
            c2 = D(X0, Y1, Z0) - c0;
            c3 = D(X1, Y1, Z1) - D(X1, Y1, Z0);
        }
        else if (ry >= rz && rz >= rx) {
            c1 = D(X1, Y1, Z1) - D(X0, Y1, Z1);
            c2 = D(X0, Y1, Z0) - c0;
            c3 = D(X0, Y1, Z1) - D(X0, Y1, Z0);
        }
        else if (rz >= ry && ry >= rx) {
            c1 = D(X1, Y1, Z1) - D(X0, Y1, Z1);
            c2 = D(X0, Y1, Z1) - D(X0, Y0, Z1);
            c3 = D(X0, Y0, Z1) - c0;
        }

        // Differences of words times 16-bit fractions: three of them need more than 32 bits.
        const int64_t Rest = c1 * rx + c2 * ry + c3 * rz + 0x8001;
        Out[o] = (uint16_t)(c0 + ((Rest + (Rest >> 16)) >> 16));
    }
}

// ---------------------------------------------------------------------------------------------
// Simplification, white fix-up and the optimiser
// ---------------------------------------------------------------------------------------------

kroBool _kroSimplifyPipeline(kroPipeline** PtrLut)
{
    _kroAssert(PtrLut != NULL && *PtrLut != NULL);
    kroPipeline* Lut = *PtrLut;

    static const kroStageTypeSignature kInversePairs[][2] = {
        {kroStageTypeXYZ2Lab, kroStageTypeLab2XYZ},
        {kroStageTypeLab2XYZ, kroStageTypeXYZ2Lab},
        {kroStageRoleLabV4ToV2, kroStageRoleLabV2ToV4},
        {kroStageRoleLabV2ToV4, kroStageRoleLabV4ToV2},
        {kroStageRoleLabToUnitRange, kroStageRoleUnitRangeToLab},
        {kroStageRoleXYZToUnitRange, kroStageRoleUnitRangeToXYZ},
    };

    bool AnyOpt = false, Opt;
    do {
        Opt = RemoveIdentities(Lut);
        for (const auto& pair : kInversePairs) Opt = RemoveInversePairs(Lut, pair[0], pair[1]) || Opt;
        Opt = JoinMatrices(Lut) || Opt;
        AnyOpt = AnyOpt || Opt;
    } while (Opt);
    return AnyOpt ? TRUE : FALSE;
}

kroBool _kroWhiteFixup(kroPipeline* Lut, kroColorSpaceSignature EntryColorSpace, kroColorSpaceSignature ExitColorSpace)
{
    const uint16_t *WhitePointIn = NULL, *WhitePointOut = NULL;
    uint32_t nIns = 0, nOuts = 0;

    if (!_kroWhiteBlackEndPoints(EntryColorSpace, &WhitePointIn, NULL, &nIns)) return FALSE;
    if (!_kroWhiteBlackEndPoints(ExitColorSpace, &WhitePointOut, NULL, &nOuts)) return FALSE;
    if (nIns != Lut->InputChannels || nOuts != Lut->OutputChannels) return FALSE;

    uint16_t ObtainedOut[KRO_MAX_CHANNELS];
    kroPipelineEval16(WhitePointIn, ObtainedOut, Lut);
    if (WhitesAreEqual(nOuts, WhitePointOut, ObtainedOut)) return TRUE;

    kroStage *PreLin = NULL, *CLUT = NULL, *PostLin = NULL;
    if (!kroPipelineCheckAndRetreiveStages(Lut, 3, kroStageTypeCurveSet, kroStageTypeCLut, kroStageTypeCurveSet,
                                           &PreLin, &CLUT, &PostLin) &&
        !kroPipelineCheckAndRetreiveStages(Lut, 2, kroStageTypeCurveSet, kroStageTypeCLut, &PreLin, &CLUT) &&
        !kroPipelineCheckAndRetreiveStages(Lut, 2, kroStageTypeCLut, kroStageTypeCurveSet, &CLUT, &PostLin) &&
        !kroPipelineCheckAndRetreiveStages(Lut, 1, kroStageTypeCLut, &CLUT))
        return FALSE;

    // Where the white falls in the CLUT, and what the node must hold to come out as white.
    uint16_t WhiteIn[KRO_MAX_CHANNELS], WhiteOut[KRO_MAX_CHANNELS];
    if (PreLin != NULL) {
        kroToneCurve** Curves = _kroStageCurveSetCurves(PreLin);
        for (uint32_t i = 0; i < nIns; i++) WhiteIn[i] = kroEvalToneCurve16(Curves[i], WhitePointIn[i]);
    }
    else {
        memcpy(WhiteIn, WhitePointIn, nIns * sizeof(uint16_t));
    }
    if (PostLin != NULL) {
        kroToneCurve** Curves = _kroStageCurveSetCurves(PostLin);
        for (uint32_t i = 0; i < nOuts; i++) {
            kroToneCurveHolder Inverse(kroReverseToneCurve(Curves[i]));
            WhiteOut[i] = Inverse != nullptr ? kroEvalToneCurve16(Inverse.get(), WhitePointOut[i]) : WhitePointOut[i];
        }
    }
    else {
        memcpy(WhiteOut, WhitePointOut, nOuts * sizeof(uint16_t));
    }
    return PatchLUT(CLUT, WhiteIn, WhiteOut, nOuts, nIns);
}

kroBool _kroOptimizePipeline(kroContext ContextID, kroPipeline** PtrLut, uint32_t Intent, uint32_t* InputFormat,
                             uint32_t* OutputFormat, uint32_t* dwFlags)
{
    _kroAssert(PtrLut != NULL && *PtrLut != NULL);
    _kroAssert(InputFormat != NULL && OutputFormat != NULL && dwFlags != NULL);

    // A named-colour index is no colour coordinate: nothing can be sampled or joined.
    for (const kroStage* mpe = (*PtrLut)->Elements; mpe != NULL; mpe = mpe->Next)
        if (mpe->Type == kroStageTypeNamedColor) return FALSE;

    if (*dwFlags & kroFlagForceClut) {
        _kroSimplifyPipeline(PtrLut);
        return OptimizeByResampling(PtrLut, Intent, InputFormat, OutputFormat, dwFlags);
    }

    kroBool AnySuccess = FALSE;
    if ((*PtrLut)->Elements != NULL) AnySuccess = _kroSimplifyPipeline(PtrLut);
    if ((*PtrLut)->Elements == NULL) {
        SetIdentity(*PtrLut);
        return TRUE;
    }
    if (*dwFlags & kroFlagNoOptimize) return FALSE;

    const _kroPluginListChunkType* chunk =
        (const _kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkOptimization);
    for (const _kroPluginListNode* node = chunk->Head; node != NULL; node = node->Next) {
        const kroOptimizationPlugin* Plugin = (const kroOptimizationPlugin*)node->Record;
        if (Plugin->OptimizePtr(PtrLut, Intent, InputFormat, OutputFormat, dwFlags)) return TRUE;
    }
    for (Optimization Opt : kDefaultOptimizations)
        if (Opt(PtrLut, Intent, InputFormat, OutputFormat, dwFlags)) return TRUE;

    return AnySuccess;
}

} // extern "C"
