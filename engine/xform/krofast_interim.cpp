// Interim evaluators of the optimised pipelines, as weak definitions: the optimiser's own
// definitions replace them once it is linked in. They follow the arithmetic kro_xform.h documents,
// so the fused workers can be built and checked against them meanwhile.

#include "kro_xform.h"

// Evaluates one pixel per call: each function reads 16-bit channels from In, writes 16-bit
// channels to Out and takes its tables and sizes through an untyped pointer. Nothing checks that
// pointer, so a function must be paired with the exact structure it casts to. The functions keep
// no state between calls and don't call one another; the 16-bit prelinearised one reaches its
// curves and CLUT through function pointers in its data.
#define KRO_INTERIM __attribute__((weak))

extern "C" {

KRO_INTERIM void _kroCopyIdentity16(const uint16_t In[], uint16_t Out[], const void* Lut)
{
    // Here the pointer is the pipeline itself, and its input channel count also sets how many
    // outputs are written.
    const kroPipeline* l = (const kroPipeline*)Lut;
    for (uint32_t i = 0; i < l->InputChannels; i++) Out[i] = In[i];
}

KRO_INTERIM void _kroEvalCurveTables8(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroCurves16Data* d = (const _kroCurves16Data*)Data;
    // Only the high byte selects an entry, so 0x80FF and 0x8000 both read entry 128.
    for (uint32_t i = 0; i < d->nCurves; i++) Out[i] = d->Curves[i][In[i] >> 8];
}

KRO_INTERIM void _kroEvalCurveTables16(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroCurves16Data* d = (const _kroCurves16Data*)Data;
    // The whole 16-bit value is the index, so each table needs 65536 entries.
    for (uint32_t i = 0; i < d->nCurves; i++) Out[i] = d->Curves[i][In[i]];
}

KRO_INTERIM void _kroEvalPrelinClut16(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroPrelin16Data* d = (const _kroPrelin16Data*)Data;
    uint16_t a[KRO_MAX_INPUT_DIMENSIONS], b[KRO_MAX_CHANNELS];
    for (uint32_t i = 0; i < d->nInputs; i++) {
        // A NULL curve passes its channel through unchanged; the array of curves itself must
        // exist, unlike the output array below.
        if (d->EvalCurveIn16[i] == NULL) a[i] = In[i];
        else d->EvalCurveIn16[i](&In[i], &a[i], d->ParamsCurveIn16[i]);
    }
    d->EvalCLUT(a, b, d->CLUTparams);
    for (uint32_t i = 0; i < d->nOutputs; i++) {
        if (d->EvalCurveOut16 == NULL || d->EvalCurveOut16[i] == NULL) Out[i] = b[i];
        else d->EvalCurveOut16[i](&b[i], &Out[i], d->ParamsCurveOut16[i]);
    }
}

KRO_INTERIM void _kroEvalMatrixShaper8(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroMatShaper8Data* d = (const _kroMatShaper8Data*)Data;
    const int r = _kroFrom16to8(In[0]), g = _kroFrom16to8(In[1]), b = _kroFrom16to8(In[2]);
    const uint16_t* s2[3] = {d->Shaper2R, d->Shaper2G, d->Shaper2B};
    for (int k = 0; k < 3; k++) {
        // The offset is shifted by 14 to match the scale of the products, and 0x2000 is half a
        // unit for rounding.
        int64_t v = (int64_t)d->Mat[k][0] * d->Shaper1R[r] + (int64_t)d->Mat[k][1] * d->Shaper1G[g] +
                    (int64_t)d->Mat[k][2] * d->Shaper1B[b] + ((int64_t)d->Off[k] << 14) + 0x2000;
        v >>= 14;
        // Clamping keeps the index within 0 to 16384, so each output table needs 16385 entries.
        Out[k] = s2[k][v < 0 ? 0 : v > 16384 ? 16384 : v];
    }
}

KRO_INTERIM void _kroEvalPrelinClut8(const uint16_t In[], uint16_t Out[], const void* Data)
{
    const _kroPrelin8Data* d = (const _kroPrelin8Data*)Data;
    const uint16_t* T = (const uint16_t*)d->p->Table;
    const int r = In[0] >> 8, g = In[1] >> 8, b = In[2] >> 8;
    const int32_t rx = d->rx[r], ry = d->ry[g], rz = d->rz[b];
    const uint32_t X0 = d->X0[r], Y0 = d->Y0[g], Z0 = d->Z0[b];
    // A zero fraction keeps the upper corner on the lower one, so no node beyond the last is read.
    const uint32_t X1 = X0 + (rx ? d->p->opta[2] : 0), Y1 = Y0 + (ry ? d->p->opta[1] : 0),
                   Z1 = Z0 + (rz ? d->p->opta[0] : 0);
    for (uint32_t o = 0; o < d->p->nOutputs; o++) {
        auto D = [&](uint32_t x, uint32_t y, uint32_t z) { return (int32_t)T[x + y + z + o]; };
        const int32_t c0 = D(X0, Y0, Z0);
        int32_t c1 = 0, c2 = 0, c3 = 0;
        // The fractions' order picks a tetrahedron: 300, 200, 100 steps along X, then Y, then Z.
        // On ties, the matching branches give the same sum.
        if (rx >= ry && ry >= rz) c1 = D(X1, Y0, Z0) - c0, c2 = D(X1, Y1, Z0) - D(X1, Y0, Z0), c3 = D(X1, Y1, Z1) - D(X1, Y1, Z0);
        else if (rx >= rz && rz >= ry) c1 = D(X1, Y0, Z0) - c0, c2 = D(X1, Y1, Z1) - D(X1, Y0, Z1), c3 = D(X1, Y0, Z1) - D(X1, Y0, Z0);
        else if (rz >= rx && rx >= ry) c1 = D(X1, Y0, Z1) - D(X0, Y0, Z1), c2 = D(X1, Y1, Z1) - D(X1, Y0, Z1), c3 = D(X0, Y0, Z1) - c0;
        else if (ry >= rx && rx >= rz) c1 = D(X1, Y1, Z0) - D(X0, Y1, Z0), c2 = D(X0, Y1, Z0) - c0, c3 = D(X1, Y1, Z1) - D(X1, Y1, Z0);
        else if (ry >= rz && rz >= rx) c1 = D(X1, Y1, Z1) - D(X0, Y1, Z1), c2 = D(X0, Y1, Z0) - c0, c3 = D(X0, Y1, Z1) - D(X0, Y1, Z0);
        else if (rz >= ry && ry >= rx) c1 = D(X1, Y1, Z1) - D(X0, Y1, Z1), c2 = D(X0, Y1, Z1) - D(X0, Y0, Z1), c3 = D(X0, Y0, Z1) - c0;
        // Adding t >> 16 makes the shift divide by 65535: c1 and rx both 65535 give 65535, where a
        // plain rounded shift gives 65534.
        const int64_t t = (int64_t)c1 * rx + (int64_t)c2 * ry + (int64_t)c3 * rz + 0x8001;
        Out[o] = (uint16_t)(c0 + ((t + (t >> 16)) >> 16));
    }
}

} // extern "C"
