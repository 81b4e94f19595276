/*
 * Interpolation of sampled tables: 1 to 15 inputs, any number of outputs, in a float form (inputs
 * in 0..1, table of 32-bit floats) and a 16-bit form (inputs and table unsigned 16-bit).
 *
 * Table layout: the outputs of one node are adjacent, the last input varies fastest; input k moves
 * through the table with opta[nInputs - 1 - k].
 *
 * Every routine reads only the nodes of the table: an input at the top of its range (float 1.0 or
 * more, 16-bit 0xFFFF) uses the last node for both ends of its cell, and every other input has its
 * lower node at most one below the last, so the upper node always exists.
 */
#include "kro_core.h"
#include "kro_tetra.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <array>

// The per-evaluation helpers are small and called once per pixel: always inline them (KRO_INLINE,
// from kro_tetra.h).

// The global context's interpolation chunk: no factory until a plug-in is registered there.
_kroInterpPluginChunkType _kroInterpPluginChunk = {NULL};

namespace {

using namespace kro_tetra;

// Outputs a recursive routine can hold in one scratch list (inputs 4 to 15).
constexpr uint32_t kMaxRecursiveOutputs = 128;

// Elements a table may have: every node offset fits an unsigned 32-bit value.
constexpr uint64_t kMaxTableElements = 0xFFFFFFFFull;

// ---------------------------------------------------------------------------------------------
// Per-input node arithmetic
// ---------------------------------------------------------------------------------------------

// One input's cell: offsets of the lower and upper node in table elements, and the rest.
struct AxisF {
    uint32_t lo, hi;
    float rest;
};


enum class FloorKind { Library, Fast };

// Float input v on an axis with last index `domain` and stride `stride`. The floor of the grid
// position is kept below the last index for inputs under 1.0: the product v x domain rounds in
// float, and the fast floor rounds to 1/65536 first, so either may otherwise land on the last node
// and put the upper node past the end of the table.
template <FloorKind K>
KRO_INLINE AxisF AxisFloat(float v, uint32_t domain, uint32_t stride)
{
    v = _kroClampUnitFloat(v);
    if (v >= 1.0f || domain == 0) {
        const uint32_t last = domain * stride;
        return {last, last, 0.0f};
    }
    const float p = v * (float)domain;
    // The fast floor works in 16.16 fixed point: only for grid positions below 32768.
    int64_t x0 = (K == FloorKind::Fast && domain < 0x8000) ? (int64_t)_kroFastFloor(p) : (int64_t)std::floor(p);
    if (x0 > (int64_t)domain - 1) x0 = (int64_t)domain - 1;
    if (x0 < 0) x0 = 0;
    const uint32_t lo = (uint32_t)x0 * stride;
    return {lo, lo + stride, p - (float)x0};
}


KRO_INLINE float LerpF(float a, float l, float h)
{
    return l + (h - l) * a;
}

KRO_INLINE uint16_t Lerp16(int32_t a, uint16_t l, uint16_t h)
{
    return _kroLinearInterp16(a, l, h);
}

// ---------------------------------------------------------------------------------------------
// 1 input
// ---------------------------------------------------------------------------------------------

void Eval1Input16(const uint16_t Input[], uint16_t Output[], const kroInterpParams* p)
{
    const uint16_t* T = (const uint16_t*)p->Table;
    const uint16_t v = Input[0];
    const uint32_t domain = p->Domain[0];
    if (v == 0xFFFF || domain == 0) {
        Output[0] = T[domain];
        return;
    }
    const uint64_t f = FixedPosition(v, domain);
    const uint32_t x0 = (uint32_t)(f >> 16);
    Output[0] = _kroLinearInterp16((int32_t)(f & 0xFFFF), T[x0], T[x0 + 1]);
}

void Eval1InputN16(const uint16_t Input[], uint16_t Output[], const kroInterpParams* p)
{
    const uint16_t* T = (const uint16_t*)p->Table;
    const uint32_t nOut = p->nOutputs;
    const uint16_t v = Input[0];
    const uint32_t domain = p->Domain[0];
    if (v == 0xFFFF || domain == 0) {
        const uint16_t* last = T + (size_t)domain * p->opta[0];
        for (uint32_t i = 0; i < nOut; i++) Output[i] = last[i];
        return;
    }
    const uint64_t f = FixedPosition(v, domain);
    const int32_t rest = (int32_t)(f & 0xFFFF);
    const uint16_t* lo = T + (size_t)(f >> 16) * p->opta[0];
    const uint16_t* hi = lo + p->opta[0];
    for (uint32_t i = 0; i < nOut; i++) Output[i] = _kroLinearInterp16(rest, lo[i], hi[i]);
}

// The two nodes around a float input, with the library floor and ceiling.
struct Span1F {
    uint32_t x0, x1;
    float rest;
    bool atLast;
};

KRO_INLINE Span1F Span1Float(float v, uint32_t domain)
{
    v = _kroClampUnitFloat(v);
    if (v == 1.0f || domain == 0) return {domain, domain, 0.0f, true};
    const float p = (float)domain * v;
    const float fl = std::floor(p);
    uint32_t x0 = (uint32_t)fl;
    uint32_t x1 = (uint32_t)std::ceil(p);
    if (x0 > domain - 1) x0 = domain - 1;
    if (x1 > domain) x1 = domain;
    return {x0, x1, p - (float)x0, false};
}

void Eval1InputFloat(const float Input[], float Output[], const kroInterpParams* p)
{
    const float* T = (const float*)p->Table;
    const Span1F s = Span1Float(Input[0], p->Domain[0]);
    if (s.atLast) {
        Output[0] = T[s.x0];
        return;
    }
    const float y0 = T[s.x0];
    Output[0] = y0 + (T[s.x1] - y0) * s.rest;
}

void Eval1InputNFloat(const float Input[], float Output[], const kroInterpParams* p)
{
    const float* T = (const float*)p->Table;
    const uint32_t nOut = p->nOutputs;
    const uint32_t stride = p->opta[0];
    const Span1F s = Span1Float(Input[0], p->Domain[0]);
    const float* lo = T + (size_t)s.x0 * stride;
    if (s.atLast) {
        for (uint32_t i = 0; i < nOut; i++) Output[i] = lo[i];
        return;
    }
    const float* hi = T + (size_t)s.x1 * stride;
    for (uint32_t i = 0; i < nOut; i++) Output[i] = lo[i] + (hi[i] - lo[i]) * s.rest;
}

// ---------------------------------------------------------------------------------------------
// 2 inputs
// ---------------------------------------------------------------------------------------------

void BilinearFloat(const float Input[], float Output[], const kroInterpParams* p)
{
    const float* T = (const float*)p->Table;
    const AxisF x = AxisFloat<FloorKind::Fast>(Input[0], p->Domain[0], p->opta[1]);
    const AxisF y = AxisFloat<FloorKind::Fast>(Input[1], p->Domain[1], p->opta[0]);
    for (uint32_t o = 0; o < p->nOutputs; o++) {
        const float d00 = T[x.lo + y.lo + o], d01 = T[x.lo + y.hi + o];
        const float d10 = T[x.hi + y.lo + o], d11 = T[x.hi + y.hi + o];
        const float d0 = LerpF(x.rest, d00, d10);
        const float d1 = LerpF(x.rest, d01, d11);
        Output[o] = LerpF(y.rest, d0, d1);
    }
}

void Bilinear16(const uint16_t Input[], uint16_t Output[], const kroInterpParams* p)
{
    const uint16_t* T = (const uint16_t*)p->Table;
    const Axis16 x = AxisWord(Input[0], p->Domain[0], p->opta[1]);
    const Axis16 y = AxisWord(Input[1], p->Domain[1], p->opta[0]);
    for (uint32_t o = 0; o < p->nOutputs; o++) {
        const uint16_t d0 = Lerp16(x.rest, T[x.lo + y.lo + o], T[x.hi + y.lo + o]);
        const uint16_t d1 = Lerp16(x.rest, T[x.lo + y.hi + o], T[x.hi + y.hi + o]);
        Output[o] = Lerp16(y.rest, d0, d1);
    }
}

// ---------------------------------------------------------------------------------------------
// 3 inputs: trilinear
// ---------------------------------------------------------------------------------------------

void TrilinearFloat(const float Input[], float Output[], const kroInterpParams* p)
{
    const float* T = (const float*)p->Table;
    const AxisF x = AxisFloat<FloorKind::Library>(Input[0], p->Domain[0], p->opta[2]);
    const AxisF y = AxisFloat<FloorKind::Library>(Input[1], p->Domain[1], p->opta[1]);
    const AxisF z = AxisFloat<FloorKind::Library>(Input[2], p->Domain[2], p->opta[0]);
    for (uint32_t o = 0; o < p->nOutputs; o++) {
        const float d00 = LerpF(x.rest, T[x.lo + y.lo + z.lo + o], T[x.hi + y.lo + z.lo + o]);
        const float d01 = LerpF(x.rest, T[x.lo + y.lo + z.hi + o], T[x.hi + y.lo + z.hi + o]);
        const float d10 = LerpF(x.rest, T[x.lo + y.hi + z.lo + o], T[x.hi + y.hi + z.lo + o]);
        const float d11 = LerpF(x.rest, T[x.lo + y.hi + z.hi + o], T[x.hi + y.hi + z.hi + o]);
        const float e0 = LerpF(y.rest, d00, d10);
        const float e1 = LerpF(y.rest, d01, d11);
        Output[o] = LerpF(z.rest, e0, e1);
    }
}

void Trilinear16(const uint16_t Input[], uint16_t Output[], const kroInterpParams* p)
{
    const uint16_t* T = (const uint16_t*)p->Table;
    const Axis16 x = AxisWord(Input[0], p->Domain[0], p->opta[2]);
    const Axis16 y = AxisWord(Input[1], p->Domain[1], p->opta[1]);
    const Axis16 z = AxisWord(Input[2], p->Domain[2], p->opta[0]);
    for (uint32_t o = 0; o < p->nOutputs; o++) {
        const uint16_t d00 = Lerp16(x.rest, T[x.lo + y.lo + z.lo + o], T[x.hi + y.lo + z.lo + o]);
        const uint16_t d01 = Lerp16(x.rest, T[x.lo + y.lo + z.hi + o], T[x.hi + y.lo + z.hi + o]);
        const uint16_t d10 = Lerp16(x.rest, T[x.lo + y.hi + z.lo + o], T[x.hi + y.hi + z.lo + o]);
        const uint16_t d11 = Lerp16(x.rest, T[x.lo + y.hi + z.hi + o], T[x.hi + y.hi + z.hi + o]);
        const uint16_t e0 = Lerp16(y.rest, d00, d10);
        const uint16_t e1 = Lerp16(y.rest, d01, d11);
        Output[o] = Lerp16(z.rest, e0, e1);
    }
}

// ---------------------------------------------------------------------------------------------
// 3 inputs: tetrahedral
// ---------------------------------------------------------------------------------------------

// The cell and tetrahedron of the last three inputs, shared by the slices of a 4-input table.
struct TetraPointF {
    Tetra t;
    float rx, ry, rz;
};

struct TetraPoint16 {
    Tetra t;
    int32_t rx, ry, rz;
};

KRO_INLINE TetraPointF LocateTetraFloat(const float In[3], const uint32_t Domain[3], const uint32_t* opta)
{
    const AxisF x = AxisFloat<FloorKind::Library>(In[0], Domain[0], opta[2]);
    const AxisF y = AxisFloat<FloorKind::Library>(In[1], Domain[1], opta[1]);
    const AxisF z = AxisFloat<FloorKind::Library>(In[2], Domain[2], opta[0]);
    return {ChooseTetra(x.lo, x.hi, y.lo, y.hi, z.lo, z.hi, x.rest, y.rest, z.rest), x.rest, y.rest, z.rest};
}

KRO_INLINE TetraPoint16 LocateTetra16(const uint16_t In[3], const uint32_t Domain[3], const uint32_t* opta)
{
    const Axis16 x = AxisWord(In[0], Domain[0], opta[2]);
    const Axis16 y = AxisWord(In[1], Domain[1], opta[1]);
    const Axis16 z = AxisWord(In[2], Domain[2], opta[0]);
    return {ChooseTetra(x.lo, x.hi, y.lo, y.hi, z.lo, z.hi, x.rest, y.rest, z.rest), x.rest, y.rest, z.rest};
}

KRO_INLINE void TetraOutputsFloat(const TetraPointF& q, const float* T, float* Out, uint32_t nOut)
{
    const Tetra& t = q.t;
    for (uint32_t o = 0; o < nOut; o++) {
        const float c0 = T[t.c0 + o];
        const float c1 = T[t.a1 + o] - T[t.b1 + o];
        const float c2 = T[t.a2 + o] - T[t.b2 + o];
        const float c3 = T[t.a3 + o] - T[t.b3 + o];
        Out[o] = c0 + c1 * q.rx + c2 * q.ry + c3 * q.rz;
    }
}

// c0 + (c1 rx + c2 ry + c3 rz) / 65536 rounded to nearest. The sum is exact in 64 bits (three
// products of up to 0xFFFF x 0xFFFF); the result is a convex combination of the four corners, so
// it stays in 0..0xFFFF. Rounding by 65536 (the rests are 16.16 fractions) keeps the 2-point
// identity table exact: every input comes back unchanged.
KRO_INLINE void TetraOutputs16(const TetraPoint16& q, const uint16_t* T, uint16_t* Out, uint32_t nOut)
{
    const Tetra& t = q.t;
    for (uint32_t o = 0; o < nOut; o++) {
        const int32_t c0 = T[t.c0 + o];
        const int64_t c1 = (int32_t)T[t.a1 + o] - (int32_t)T[t.b1 + o];
        const int64_t c2 = (int32_t)T[t.a2 + o] - (int32_t)T[t.b2 + o];
        const int64_t c3 = (int32_t)T[t.a3 + o] - (int32_t)T[t.b3 + o];
        const int64_t sum = c1 * q.rx + c2 * q.ry + c3 * q.rz + 0x8000;
        Out[o] = (uint16_t)(c0 + (int32_t)(sum >> 16));
    }
}

void TetrahedralFloat(const float Input[], float Output[], const kroInterpParams* p)
{
    const TetraPointF q = LocateTetraFloat(Input, p->Domain, p->opta);
    TetraOutputsFloat(q, (const float*)p->Table, Output, p->nOutputs);
}

void Tetrahedral16(const uint16_t Input[], uint16_t Output[], const kroInterpParams* p)
{
    const TetraPoint16 q = LocateTetra16(Input, p->Domain, p->opta);
    TetraOutputs16(q, (const uint16_t*)p->Table, Output, p->nOutputs);
}

// ---------------------------------------------------------------------------------------------
// 4 to 15 inputs: two evaluations of the table one input smaller, joined along the first input
// ---------------------------------------------------------------------------------------------

// The slices of the first input (N inputs in all): lower and upper slice offsets and the rest.
KRO_INLINE AxisF FirstAxisFloat(float v, uint32_t domain, uint32_t stride)
{
    return AxisFloat<FloorKind::Fast>(v, domain, stride);
}

// Evaluates N inputs of the table T; In, Domain and T are already advanced to this level. The
// strides of the remaining inputs do not change from level to level (opta[N - 1] is the first's).
template <uint32_t N>
void EvalNFloat(const float* In, float* Out, const float* T, const uint32_t* Domain, const uint32_t* opta,
                uint32_t nOut)
{
    static_assert(N >= 4 && N <= KRO_MAX_INPUT_DIMENSIONS, "recursive form covers 4 to 15 inputs");
    float a[kMaxRecursiveOutputs], b[kMaxRecursiveOutputs];
    const AxisF first = FirstAxisFloat(In[0], Domain[0], opta[N - 1]);
    if constexpr (N == 4) {
        const TetraPointF q = LocateTetraFloat(In + 1, Domain + 1, opta);
        TetraOutputsFloat(q, T + first.lo, a, nOut);
        TetraOutputsFloat(q, T + first.hi, b, nOut);
    } else {
        EvalNFloat<N - 1>(In + 1, a, T + first.lo, Domain + 1, opta, nOut);
        EvalNFloat<N - 1>(In + 1, b, T + first.hi, Domain + 1, opta, nOut);
    }
    for (uint32_t i = 0; i < nOut; i++) Out[i] = a[i] + (b[i] - a[i]) * first.rest;
}

template <uint32_t N>
void EvalN16(const uint16_t* In, uint16_t* Out, const uint16_t* T, const uint32_t* Domain, const uint32_t* opta,
             uint32_t nOut)
{
    static_assert(N >= 4 && N <= KRO_MAX_INPUT_DIMENSIONS, "recursive form covers 4 to 15 inputs");
    uint16_t a[kMaxRecursiveOutputs], b[kMaxRecursiveOutputs];
    const Axis16 first = AxisWord(In[0], Domain[0], opta[N - 1]);
    if constexpr (N == 4) {
        const TetraPoint16 q = LocateTetra16(In + 1, Domain + 1, opta);
        TetraOutputs16(q, T + first.lo, a, nOut);
        TetraOutputs16(q, T + first.hi, b, nOut);
    } else {
        EvalN16<N - 1>(In + 1, a, T + first.lo, Domain + 1, opta, nOut);
        EvalN16<N - 1>(In + 1, b, T + first.hi, Domain + 1, opta, nOut);
    }
    for (uint32_t i = 0; i < nOut; i++) Out[i] = _kroLinearInterp16(first.rest, a[i], b[i]);
}

template <uint32_t N>
void EvalInputsFloat(const float Input[], float Output[], const kroInterpParams* p)
{
    EvalNFloat<N>(Input, Output, (const float*)p->Table, p->Domain, p->opta, p->nOutputs);
}

template <uint32_t N>
void EvalInputs16(const uint16_t Input[], uint16_t Output[], const kroInterpParams* p)
{
    EvalN16<N>(Input, Output, (const uint16_t*)p->Table, p->Domain, p->opta, p->nOutputs);
}

// Routines for 4 to 15 inputs, indexed by the input count.
constexpr kroInterpFnFloat kRecursiveFloat[KRO_MAX_INPUT_DIMENSIONS + 1] = {
    NULL, NULL, NULL, NULL,
    EvalInputsFloat<4>, EvalInputsFloat<5>, EvalInputsFloat<6>, EvalInputsFloat<7>,
    EvalInputsFloat<8>, EvalInputsFloat<9>, EvalInputsFloat<10>, EvalInputsFloat<11>,
    EvalInputsFloat<12>, EvalInputsFloat<13>, EvalInputsFloat<14>, EvalInputsFloat<15>,
};

constexpr kroInterpFn16 kRecursive16[KRO_MAX_INPUT_DIMENSIONS + 1] = {
    NULL, NULL, NULL, NULL,
    EvalInputs16<4>, EvalInputs16<5>, EvalInputs16<6>, EvalInputs16<7>,
    EvalInputs16<8>, EvalInputs16<9>, EvalInputs16<10>, EvalInputs16<11>,
    EvalInputs16<12>, EvalInputs16<13>, EvalInputs16<14>, EvalInputs16<15>,
};

// ---------------------------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------------------------

inline bool IsNone(kroInterpRoutine r, bool isFloat)
{
    return isFloat ? r.LerpFloat == NULL : r.Lerp16 == NULL;
}

kroInterpRoutine BuiltinRoutine(uint32_t nInputs, uint32_t nOutputs, uint32_t dwFlags)
{
    const bool isFloat = (dwFlags & kroInterpFlagFloat) != 0;
    const bool trilinear = (dwFlags & kroInterpFlagTrilinear) != 0;
    kroInterpRoutine r;
    r.Lerp16 = NULL;

    switch (nInputs) {
    case 1:
        if (nOutputs == 1) {
            if (isFloat) r.LerpFloat = Eval1InputFloat;
            else r.Lerp16 = Eval1Input16;
        } else {
            if (isFloat) r.LerpFloat = Eval1InputNFloat;
            else r.Lerp16 = Eval1InputN16;
        }
        break;
    case 2:
        if (isFloat) r.LerpFloat = BilinearFloat;
        else r.Lerp16 = Bilinear16;
        break;
    case 3:
        if (isFloat) r.LerpFloat = trilinear ? TrilinearFloat : TetrahedralFloat;
        else r.Lerp16 = trilinear ? Trilinear16 : Tetrahedral16;
        break;
    default:
        if (nInputs >= 4 && nInputs <= KRO_MAX_INPUT_DIMENSIONS && nOutputs < kMaxRecursiveOutputs) {
            if (isFloat) r.LerpFloat = kRecursiveFloat[nInputs];
            else r.Lerp16 = kRecursive16[nInputs];
        }
        break;
    }
    return r;
}

// The context's interpolation chunk; the global one when the context has none yet.
_kroInterpPluginChunkType* InterpChunk(kroContext ContextID)
{
    void* c = _kroContextGetClientChunk(ContextID, kroChunkInterpolation);
    return c != NULL ? (_kroInterpPluginChunkType*)c : &_kroInterpPluginChunk;
}

} // namespace

extern "C" {

kroBool _kroSelectInterpolationRoutine(kroContext ContextID, kroInterpParams* p)
{
    const bool isFloat = (p->dwFlags & kroInterpFlagFloat) != 0;
    const _kroInterpPluginChunkType* chunk = InterpChunk(ContextID);

    p->Interpolation.Lerp16 = NULL;
    if (chunk->Interpolators != NULL) p->Interpolation = chunk->Interpolators(p->nInputs, p->nOutputs, p->dwFlags);
    if (IsNone(p->Interpolation, isFloat)) p->Interpolation = BuiltinRoutine(p->nInputs, p->nOutputs, p->dwFlags);
    return IsNone(p->Interpolation, isFloat) ? FALSE : TRUE;
}

kroInterpParams* _kroComputeInterpParamsGrid(kroContext ContextID, const uint32_t nSamples[], uint32_t InputChan,
                                           uint32_t OutputChan, const void* Table, uint32_t dwFlags)
{
    if (InputChan > KRO_MAX_INPUT_DIMENSIONS) {
        kroSignalError(ContextID, kroErrorRange, "Too many input channels (%d channels, max=%d)", (int)InputChan,
                       (int)KRO_MAX_INPUT_DIMENSIONS);
        return NULL;
    }

    // Node offsets are 32-bit: refuse empty grids and tables whose offsets would not fit.
    uint64_t elements = OutputChan;
    for (uint32_t i = 0; i < InputChan; i++) {
        if (nSamples[i] == 0) {
            kroSignalError(ContextID, kroErrorRange, "Empty interpolation grid (input %d)", (int)i);
            return NULL;
        }
        if (elements > kMaxTableElements / nSamples[i]) {
            kroSignalError(ContextID, kroErrorRange, "Interpolation table too large (%d->%d channels)", (int)InputChan,
                           (int)OutputChan);
            return NULL;
        }
        elements *= nSamples[i];
    }

    kroInterpParams* p = (kroInterpParams*)_kroMallocZero(ContextID, sizeof(kroInterpParams));
    if (p == NULL) return NULL;

    p->ContextID = ContextID;
    p->dwFlags = dwFlags;
    p->nInputs = InputChan;
    p->nOutputs = OutputChan;
    p->Table = Table;
    for (uint32_t i = 0; i < InputChan; i++) {
        p->nSamples[i] = nSamples[i];
        p->Domain[i] = nSamples[i] - 1;
    }

    // The last input varies fastest: stride[0] is one node, stride[i] one step of input nInputs - 1 - i.
    p->opta[0] = OutputChan;
    for (uint32_t i = 1; i < InputChan; i++) p->opta[i] = p->opta[i - 1] * nSamples[InputChan - i];

    if (!_kroSelectInterpolationRoutine(ContextID, p)) {
        kroSignalError(ContextID, kroErrorUnsupported, "Unsupported interpolation (%d->%d channels)", (int)InputChan,
                       (int)OutputChan);
        _kroFree(ContextID, p);
        return NULL;
    }
    return p;
}

kroInterpParams* _kroComputeInterpParams(kroContext ContextID, uint32_t nSamples, uint32_t InputChan, uint32_t OutputChan,
                                         const void* Table, uint32_t dwFlags)
{
    uint32_t Samples[KRO_MAX_INPUT_DIMENSIONS];
    const uint32_t n = InputChan < KRO_MAX_INPUT_DIMENSIONS ? InputChan : KRO_MAX_INPUT_DIMENSIONS;
    for (uint32_t i = 0; i < n; i++) Samples[i] = nSamples;
    return _kroComputeInterpParamsGrid(ContextID, Samples, InputChan, OutputChan, Table, dwFlags);
}

void _kroFreeInterpParams(kroInterpParams* p)
{
    if (p != NULL) _kroFree(p->ContextID, p);
}

kroBool _kroRegisterInterpPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    _kroInterpPluginChunkType* chunk = InterpChunk(ContextID);
    if (Data == NULL) {
        chunk->Interpolators = NULL;
        return TRUE;
    }
    chunk->Interpolators = ((const kroInterpolationPlugin*)Data)->InterpolatorsFactory;
    return TRUE;
}

void _kroAllocInterpPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    static const _kroInterpPluginChunkType InterpPluginChunkDefault = {NULL};

    const void* from = (src != NULL) ? src->chunks[kroChunkInterpolation] : (const void*)&InterpPluginChunkDefault;
    // Written out so that a failure names the condition in its expanded form.
    _kroAssert((from != ((void*)0)));
    ctx->chunks[kroChunkInterpolation] = _kroPoolDup(ctx->MemPool, from, sizeof(_kroInterpPluginChunkType));
}

} // extern "C"
