// Tone curves: construction, evaluation, the parametric-curve collections,
// and the operations on whole curves (reverse, join, smooth, tests, gamma).
//
// A curve always carries a 16-bit table (fast 16-bit evaluation) and may carry
// float segments (exact float evaluation). A parametric segment keeps the
// evaluator of the collection that knew its type when the curve was first
// built; copies keep that evaluator, so a curve never changes its formula
// when plug-ins come and go, and no segment is ever without one.

#include "kro_core.h"

#include <algorithm>
#include <array>
#include <cmath>

extern "C" {

// ---------------------------------------------------------------------------
// The built-in collection

static constexpr double kMinusInf = (double)KRO_CURVE_MINUS_INF;
static constexpr double kPlusInf = (double)KRO_CURVE_PLUS_INF;

// Type 109, the logistic S-curve through (0, 0), (0.5, 0.5) and (1, 1):
//   y = 0.5 / s(k, 1) s(k, 2x - 1) + 0.5, with s(k, t) = 1 / (1 + e^(-k t)) - 0.5.
// Since s(k, t) = tanh(k t / 2) / 2, with z = 2x - 1 this is
//   2y - 1 = tanh(k z / 2) / tanh(k / 2),
// and its inverse is x = 0.5 + atanh(z tanh(k / 2)) / k with z = 2y - 1. The tanh
// form keeps full precision at small k, where the logistic form cancels to 0 / 0
// (already for |k| below about 1e-16). Both are even in k. As k -> 0 the ratio
// tends to z (tanh(k z / 2) / tanh(k / 2) = z (1 + k^2 (1 - z^2) / 12 + ...)) and
// atanh(z tanh(k / 2)) / k to z / 2: the curve and its inverse become the identity,
// which is what a steepness of 0 gives.

// Below this steepness the k^2 term is far below double precision, so the identity
// is exact; it also keeps tanh(k / 2) out of the subnormals.
static constexpr double kFlatSteepness = 1e-100;

static double SigmoidCurve(double k, double x)
{
    if (fabs(k) < kFlatSteepness) return x;
    const double z = 2.0 * x - 1.0;
    if (z == 0) return 0.5; // the centre, also for an infinite k
    return 0.5 * tanh(0.5 * k * z) / tanh(0.5 * k) + 0.5;
}

static double InverseSigmoidCurve(double k, double y)
{
    if (fabs(k) < kFlatSteepness) return y;
    const double z = 2.0 * y - 1.0;
    if (z == 0) return 0.5;
    const double w = z * tanh(0.5 * k);
    // No x reaches a y beyond the curve's range (|w| >= 1): the curve's open ends.
    if (w >= 1.0 || w <= -1.0) return z > 0 ? INFINITY : -INFINITY;
    return 0.5 + atanh(w) / k;
}

// The formulas of the built-in types and their inverses. Params holds the
// parameters in the order g, a, b, c, d, e, f (type 8: a, b, c, d, e).
static double DefaultEvalParametricFn(int32_t Type, const double Params[], double R)
{
    double e, Val, disc;
    const double g = Params[0];

    switch (Type) {
    // x^g; negative input passes through only for the identity.
    case 1:
        if (R < 0) return (fabs(g - 1.0) < 1e-4) ? R : 0;
        return pow(R, g);

    case -1:
        if (R < 0) return (fabs(g - 1.0) < 1e-4) ? R : 0;
        if (fabs(g) < 1e-4) return kPlusInf;
        return pow(R, 1.0 / g);

    // (a x + b)^g for x >= -b/a, else 0 (CIE 122-1966).
    case 2: {
        const double a = Params[1], b = Params[2];
        if (fabs(a) < 1e-4) return 0;
        disc = -b / a;
        if (R < disc) return 0;
        e = a * R + b;
        return e > 0 ? pow(e, g) : 0;
    }
    case -2: {
        const double a = Params[1], b = Params[2];
        if (fabs(g) < 1e-4 || fabs(a) < 1e-4) return 0;
        if (R < 0) return 0;
        Val = (pow(R, 1.0 / g) - b) / a;
        return Val < 0 ? 0 : Val;
    }

    // (a x + b)^g + c for x >= max(-b/a, 0), else c (IEC 61966-3).
    case 3: {
        const double a = Params[1], b = Params[2], c = Params[3];
        if (fabs(a) < 1e-4) return 0;
        disc = std::max(-b / a, 0.0);
        if (R < disc) return c;
        e = a * R + b;
        return e > 0 ? pow(e, g) + c : 0;
    }
    case -3: {
        const double a = Params[1], b = Params[2], c = Params[3];
        if (fabs(g) < 1e-4 || fabs(a) < 1e-4) return 0;
        if (R < c) return -b / a;
        e = R - c;
        return e > 0 ? (pow(e, 1.0 / g) - b) / a : 0;
    }

    // IEC 61966-2.1 (sRGB): c x below d, (a x + b)^g above.
    case 4: {
        const double a = Params[1], b = Params[2], c = Params[3], d = Params[4];
        if (R < d) return c * R;
        e = a * R + b;
        return e > 0 ? pow(e, g) : 0;
    }
    case -4: {
        const double a = Params[1], b = Params[2], c = Params[3], d = Params[4];
        e = a * d + b;
        disc = e >= 0 ? pow(e, g) : 0;
        if (R >= disc) {
            if (fabs(g) < 1e-4 || fabs(a) < 1e-4) return 0;
            return (pow(R, 1.0 / g) - b) / a;
        }
        return fabs(c) < 1e-4 ? 0 : R / c;
    }

    // c x + f below d, (a x + b)^g + e above.
    case 5: {
        const double a = Params[1], b = Params[2], c = Params[3], d = Params[4], ee = Params[5], f = Params[6];
        if (R < d) return c * R + f;
        e = a * R + b;
        return e > 0 ? pow(e, g) + ee : ee;
    }
    case -5: {
        const double a = Params[1], b = Params[2], c = Params[3], d = Params[4], ee = Params[5], f = Params[6];
        disc = c * d + f;
        if (R >= disc) {
            e = R - ee;
            if (e < 0 || fabs(g) < 1e-4 || fabs(a) < 1e-4) return 0;
            return (pow(e, 1.0 / g) - b) / a;
        }
        return fabs(c) < 1e-4 ? 0 : (R - f) / c;
    }

    // (a x + b)^g + c; a plain line when g is exactly 1 (no clipping then).
    case 6: {
        const double a = Params[1], b = Params[2], c = Params[3];
        e = a * R + b;
        if (g == 1.0) return e + c;
        return e >= 0 ? pow(e, g) + c : c;
    }
    case -6: {
        const double a = Params[1], b = Params[2], c = Params[3];
        if (fabs(g) < 1e-4 || fabs(a) < 1e-4) return 0;
        e = R - c;
        return e < 0 ? 0 : (pow(e, 1.0 / g) - b) / a;
    }

    // a log10(b x^g + c) + d
    case 7: {
        const double a = Params[1], b = Params[2], c = Params[3], d = Params[4];
        e = b * pow(R, g) + c;
        return e > 0 ? a * log10(e) + d : d;
    }
    case -7: {
        const double a = Params[1], b = Params[2], c = Params[3], d = Params[4];
        if (fabs(g) < 1e-4 || fabs(a) < 1e-4 || fabs(b) < 1e-4) return 0;
        return pow((pow(10.0, (R - d) / a) - c) / b, 1.0 / g);
    }

    // a b^(c x + d) + e
    case 8: {
        const double a = Params[0], b = Params[1], c = Params[2], d = Params[3], ee = Params[4];
        return a * pow(b, c * R + d) + ee;
    }
    case -8: {
        const double a = Params[0], b = Params[1], c = Params[2], d = Params[3], ee = Params[4];
        disc = R - ee;
        if (disc < 0 || fabs(a) < 1e-4 || fabs(c) < 1e-4) return 0;
        return (log(disc / a) / log(b) - d) / c;
    }

    // Segment of a circle-like curve: (1 - (1 - x)^(1/g))^(1/g).
    case 108:
        if (fabs(g) < 1e-4) return 0;
        return pow(1.0 - pow(1.0 - R, 1.0 / g), 1.0 / g);
    case -108:
        return 1.0 - pow(1.0 - pow(R, g), g);

    // Logistic S-curve normalised to pass through (0, 0), (0.5, 0.5), (1, 1).
    case 109:
        return SigmoidCurve(g, R);
    case -109:
        return InverseSigmoidCurve(g, R);

    default:
        return 0;
    }
}

static const _kroParametricCurvesCollection DefaultCurves = {
    10,
    {1, 2, 3, 4, 5, 6, 7, 8, 108, 109},
    {1, 3, 4, 5, 7, 4, 5, 5, 1, 1},
    DefaultEvalParametricFn,
};

// ---------------------------------------------------------------------------
// Slot 6: the plug-in collections, newest first

_kroPluginListChunkType _kroCurvesPluginChunk = {NULL};

// A new context gets its own pool copy of every collection of the source, in the same order, so the
// copy outlives the source's pool.
void _kroAllocCurvesPluginChunk(struct _kroContext_struct* ctx, const struct _kroContext_struct* src)
{
    _kroAssert(ctx != NULL);
    _kroPluginListAllocChunk(ctx, src, kroChunkCurves);
}

kroBool _kroRegisterParametricCurvesPlugin(kroContext ContextID, kroPluginHeader* Data)
{
    _kroPluginListChunkType* chunk = (_kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkCurves);

    if (Data == NULL) {
        chunk->Head = NULL;
        return TRUE;
    }

    const kroParametricCurvesPlugin* Plugin = (const kroParametricCurvesPlugin*)Data;

    // Curve segments store the evaluator and at most KRO_MAX_CURVE_PARAMS
    // parameters; a collection that cannot honour that is refused whole.
    if (Plugin->Evaluator == NULL) {
        kroSignalError(ContextID, kroErrorUnsupported, "Parametric curves plug-in without an evaluator");
        return FALSE;
    }

    _kroParametricCurvesCollection c;
    memset(&c, 0, sizeof(c));
    c.nFunctions = std::min<uint32_t>(Plugin->nFunctions, KRO_MAX_TYPES_IN_CURVES_PLUGIN);
    for (uint32_t i = 0; i < c.nFunctions; i++) {
        if (Plugin->ParameterCount[i] > KRO_MAX_CURVE_PARAMS) {
            kroSignalError(ContextID, kroErrorRange, "Parametric curve type %d needs %u parameters, a segment holds %d",
                           (int)Plugin->FunctionTypes[i], (unsigned)Plugin->ParameterCount[i], KRO_MAX_CURVE_PARAMS);
            return FALSE;
        }
        c.FunctionTypes[i] = Plugin->FunctionTypes[i];
        c.ParameterCount[i] = Plugin->ParameterCount[i];
    }
    c.Evaluator = Plugin->Evaluator;

    return _kroPluginListPush(ContextID, kroChunkCurves, &c, sizeof(c));
}

// The position of abs(Type) in a collection, or -1.
static int IsInSet(int32_t Type, const _kroParametricCurvesCollection* c)
{
    const int32_t absType = Type < 0 ? -Type : Type;
    for (uint32_t i = 0; i < c->nFunctions; i++)
        if (c->FunctionTypes[i] == absType) return (int)i;
    return -1;
}

// The collection that knows a type: plug-ins first, newest first, then the
// built-in one. NULL when none does.
static const _kroParametricCurvesCollection* GetParametricCurveByType(kroContext ContextID, int32_t Type, int* index)
{
    const _kroPluginListChunkType* chunk =
        (const _kroPluginListChunkType*)_kroContextGetClientChunk(ContextID, kroChunkCurves);

    for (const _kroPluginListNode* n = chunk->Head; n != NULL; n = n->Next) {
        const _kroParametricCurvesCollection* c = (const _kroParametricCurvesCollection*)n->Record;
        const int pos = IsInSet(Type, c);
        if (pos != -1) {
            if (index != NULL) *index = pos;
            return c;
        }
    }
    const int pos = IsInSet(Type, &DefaultCurves);
    if (pos != -1) {
        if (index != NULL) *index = pos;
        return &DefaultCurves;
    }
    return NULL;
}

// ---------------------------------------------------------------------------
// Construction

// A byte count of n elements, refused (0) when it is beyond the allocator's cap.
static uint32_t BytesFor(uint64_t n, size_t elemSize)
{
    const uint64_t bytes = n * (uint64_t)elemSize; // n < 2^32, elemSize small: no wrap
    return bytes > KRO_MAX_ALLOC ? 0 : (uint32_t)bytes;
}

// Frees what a curve holds, with the context it was built in; tolerates a
// partly built curve.
static void FreeCurveParts(kroContext ContextID, kroToneCurve* p)
{
    if (p == NULL) return;

    if (p->Table16 != NULL) _kroFree(ContextID, p->Table16);

    if (p->Segments != NULL) {
        for (uint32_t i = 0; i < p->nSegments; i++) {
            if (p->Segments[i].SampledPoints != NULL) _kroFree(ContextID, p->Segments[i].SampledPoints);
            if (p->SegInterp != NULL && p->SegInterp[i] != NULL) _kroFreeInterpParams(p->SegInterp[i]);
        }
        _kroFree(ContextID, p->Segments);
    }
    if (p->SegInterp != NULL) _kroFree(ContextID, p->SegInterp);
    if (p->Evals != NULL) _kroFree(ContextID, p->Evals);
    if (p->InterpParams != NULL) _kroFreeInterpParams(p->InterpParams);
    _kroFree(ContextID, p);
}

// The common constructor. Evals, when given, supplies each segment's
// evaluator (copies keep the original's); otherwise each parametric segment
// gets the evaluator of the collection that knows its type now. A parametric
// segment without an evaluator is refused: the curve could not be evaluated.
static kroToneCurve* AllocateToneCurveStruct(kroContext ContextID, uint32_t nEntries, uint32_t nSegments,
                                             const kroToneCurveSegment* Segments, const uint16_t* Values,
                                             const kroCurveTypeEvaluator* Evals)
{
    if (nEntries > KRO_MAX_TONE_CURVE_ENTRIES) {
        kroSignalError(ContextID, kroErrorRange, "Couldn't create tone curve of more than 65530 entries");
        return NULL;
    }
    if (nEntries == 0 && nSegments == 0) {
        kroSignalError(ContextID, kroErrorRange, "Couldn't create tone curve with zero segments and no table");
        return NULL;
    }
    // Every builder gives a table; the 16-bit routine needs at least one entry.
    _kroAssert(nEntries > 0);

    kroToneCurve* p = (kroToneCurve*)_kroMallocZero(ContextID, sizeof(kroToneCurve));
    if (p == NULL) return NULL;

    if (nSegments > 0) {
        const uint32_t segBytes = BytesFor(nSegments, sizeof(kroToneCurveSegment));
        if (segBytes == 0) {
            kroSignalError(ContextID, kroErrorRange, "Couldn't create tone curve of %u segments", (unsigned)nSegments);
            goto Error;
        }
        p->Segments = (kroToneCurveSegment*)_kroMallocZero(ContextID, segBytes);
        p->Evals = (kroCurveTypeEvaluator*)_kroCalloc(ContextID, nSegments, sizeof(kroCurveTypeEvaluator));
        p->SegInterp = (kroInterpParams**)_kroCalloc(ContextID, nSegments, sizeof(kroInterpParams*));
        if (p->Segments == NULL || p->Evals == NULL || p->SegInterp == NULL) goto Error;
    }
    // Set only once the arrays exist, so a partial free walks valid memory.
    p->nSegments = nSegments;

    p->Table16 = (uint16_t*)_kroCalloc(ContextID, nEntries, sizeof(uint16_t));
    if (p->Table16 == NULL) goto Error;
    p->nEntries = nEntries;
    if (Values != NULL) memmove(p->Table16, Values, (size_t)nEntries * sizeof(uint16_t));

    if (Segments != NULL && nSegments > 0) {
        for (uint32_t i = 0; i < nSegments; i++) {
            const kroToneCurveSegment* src = &Segments[i];
            kroToneCurveSegment* dst = &p->Segments[i];

            *dst = *src;
            dst->SampledPoints = NULL;

            if (src->Type == 0) {
                const uint32_t bytes = BytesFor(src->nGridPoints, sizeof(float));
                if (bytes == 0 || src->SampledPoints == NULL) {
                    kroSignalError(ContextID, kroErrorRange, "Couldn't create tone curve segment of %u samples",
                                   (unsigned)src->nGridPoints);
                    goto Error;
                }
                dst->SampledPoints = (float*)_kroDupMem(ContextID, src->SampledPoints, bytes);
                if (dst->SampledPoints == NULL) goto Error;

                // The interpolation reads the curve's own copy of the samples.
                p->SegInterp[i] = _kroComputeInterpParams(ContextID, src->nGridPoints, 1, 1, dst->SampledPoints,
                                                          kroInterpFlagFloat);
                if (p->SegInterp[i] == NULL) goto Error;
            }
            else {
                kroCurveTypeEvaluator fn = NULL;
                if (Evals != NULL)
                    fn = Evals[i];
                else {
                    const _kroParametricCurvesCollection* c = GetParametricCurveByType(ContextID, src->Type, NULL);
                    if (c != NULL) fn = c->Evaluator;
                }
                if (fn == NULL) {
                    kroSignalError(ContextID, kroErrorUnsupported, "Invalid parametric curve type %d",
                                   (int)src->Type);
                    goto Error;
                }
                p->Evals[i] = fn;
            }
        }
    }

    p->InterpParams = _kroComputeInterpParams(ContextID, nEntries, 1, 1, p->Table16, 0);
    if (p->InterpParams == NULL) goto Error;
    return p;

Error:
    FreeCurveParts(ContextID, p);
    return NULL;
}

// Evaluates the segments at R: the last segment with x0 < R <= x1 wins.
static double EvalSegmentedFn(const kroToneCurve* g, double R)
{
    for (int i = (int)g->nSegments - 1; i >= 0; --i) {
        const kroToneCurveSegment* seg = &g->Segments[i];
        if (R > seg->x0 && R <= seg->x1) {
            double Out;
            if (seg->Type == 0) {
                const float R1 = (float)(R - seg->x0) / (seg->x1 - seg->x0);
                float Out32;
                g->SegInterp[i]->Interpolation.LerpFloat(&R1, &Out32, g->SegInterp[i]);
                Out = Out32;
            }
            else {
                const kroCurveTypeEvaluator fn = g->Evals[i];
                if (fn == NULL) return kMinusInf; // not reachable: construction refuses such segments
                Out = fn(seg->Type, seg->Params, R);
            }
            // Beyond the open bounds (an infinity, or a finite double that a float cannot hold, as a
            // hostile gamma gives) the value stays at the bound, so the float evaluation is finite;
            // the 16-bit table saturates there as before.
            if (Out > kPlusInf) return kPlusInf;
            if (Out < kMinusInf) return kMinusInf;
            return Out;
        }
    }
    return kMinusInf;
}

// A segmented curve with a sampled table. The table has two entries for a
// bare identity power curve, else 4096.
static kroToneCurve* BuildSegmented(kroContext ContextID, uint32_t nSegments, const kroToneCurveSegment Segments[],
                                    const kroCurveTypeEvaluator* Evals)
{
    uint32_t nGridPoints = 4096;
    if (nSegments == 1 && Segments[0].Type == 1 && fabs(Segments[0].Params[0] - 1.0) < 0.001) nGridPoints = 2;

    kroToneCurve* g = AllocateToneCurveStruct(ContextID, nGridPoints, nSegments, Segments, NULL, Evals);
    if (g == NULL) return NULL;

    for (uint32_t i = 0; i < nGridPoints; i++) {
        const double R = (double)i / (double)(nGridPoints - 1);
        g->Table16[i] = _kroRoundToWord(EvalSegmentedFn(g, R) * 65535.0);
    }
    return g;
}

kroToneCurve* kroBuildTabulatedToneCurve16(kroContext ContextID, uint32_t nEntries, const uint16_t Values[])
{
    return AllocateToneCurveStruct(ContextID, nEntries, 0, NULL, Values, NULL);
}

kroToneCurve* kroBuildSegmentedToneCurve(kroContext ContextID, uint32_t nSegments, const kroToneCurveSegment Segments[])
{
    _kroAssert(Segments != NULL);
    return BuildSegmented(ContextID, nSegments, Segments, NULL);
}

kroToneCurve* kroBuildParametricToneCurve(kroContext ContextID, int32_t Type, const double Params[])
{
    _kroAssert(Params != NULL);

    int pos = 0;
    const _kroParametricCurvesCollection* c = GetParametricCurveByType(ContextID, Type, &pos);
    if (c == NULL) {
        kroSignalError(ContextID, kroErrorUnsupported, "Invalid parametric curve type %d", (int)Type);
        return NULL;
    }

    kroToneCurveSegment Seg0;
    memset(&Seg0, 0, sizeof(Seg0));
    Seg0.x0 = KRO_CURVE_MINUS_INF;
    Seg0.x1 = KRO_CURVE_PLUS_INF;
    Seg0.Type = Type;
    // Registration guarantees the count fits the segment.
    memcpy(Seg0.Params, Params, c->ParameterCount[pos] * sizeof(double));

    const kroCurveTypeEvaluator fn = c->Evaluator;
    return BuildSegmented(ContextID, 1, &Seg0, &fn);
}

kroToneCurve* kroBuildGamma(kroContext ContextID, double Gamma)
{
    const double Params[1] = {Gamma};
    return kroBuildParametricToneCurve(ContextID, 1, Params);
}

kroToneCurve* kroBuildTabulatedToneCurveFloat(kroContext ContextID, uint32_t nEntries, const float values[])
{
    if (nEntries == 0 || values == NULL) return NULL;

    kroToneCurveSegment Seg[3];
    memset(Seg, 0, sizeof(Seg));

    // Below 0: the constant values[0].
    Seg[0].x0 = KRO_CURVE_MINUS_INF;
    Seg[0].x1 = 0;
    Seg[0].Type = 6;
    Seg[0].Params[0] = 1;
    Seg[0].Params[3] = values[0];

    // (0, 1]: the samples. The constructor copies them.
    Seg[1].x0 = 0;
    Seg[1].x1 = 1.0f;
    Seg[1].Type = 0;
    Seg[1].nGridPoints = nEntries;
    Seg[1].SampledPoints = const_cast<float*>(values);

    // Above 1: the constant values[n-1].
    Seg[2].x0 = 1.0f;
    Seg[2].x1 = KRO_CURVE_PLUS_INF;
    Seg[2].Type = 6;
    Seg[2].Params[0] = 1;
    Seg[2].Params[3] = values[nEntries - 1];

    return kroBuildSegmentedToneCurve(ContextID, 3, Seg);
}

void kroFreeToneCurve(kroToneCurve* Curve)
{
    if (Curve == NULL) return;
    const kroContext ContextID = Curve->InterpParams != NULL ? Curve->InterpParams->ContextID : NULL;
    FreeCurveParts(ContextID, Curve);
}

void kroFreeToneCurveTriple(kroToneCurve* Curve[3])
{
    if (Curve == NULL) return;
    for (int i = 0; i < 3; i++) {
        if (Curve[i] != NULL) kroFreeToneCurve(Curve[i]);
        Curve[i] = NULL;
    }
}

kroToneCurve* kroDupToneCurve(const kroToneCurve* In)
{
    if (In == NULL) return NULL;
    return AllocateToneCurveStruct(In->InterpParams->ContextID, In->nEntries, In->nSegments, In->Segments,
                                   In->Table16, In->Evals);
}

// ---------------------------------------------------------------------------
// Evaluation

float kroEvalToneCurveFloat(const kroToneCurve* Curve, float v)
{
    _kroAssert(Curve != NULL);

    if (Curve->nSegments == 0) {
        const uint16_t In = _kroRoundToWord(v * 65535.0);
        const uint16_t Out = kroEvalToneCurve16(Curve, In);
        return (float)(Out / 65535.0);
    }
    return (float)EvalSegmentedFn(Curve, v);
}

uint16_t kroEvalToneCurve16(const kroToneCurve* Curve, uint16_t v)
{
    _kroAssert(Curve != NULL);

    uint16_t out;
    Curve->InterpParams->Interpolation.Lerp16(&v, &out, Curve->InterpParams);
    return out;
}

// ---------------------------------------------------------------------------
// Queries

int32_t kroGetToneCurveParametricType(const kroToneCurve* t)
{
    _kroAssert(t != NULL);
    if (t->nSegments != 1) return 0;
    return t->Segments[0].Type;
}

kroBool kroIsToneCurveMultisegment(const kroToneCurve* Curve)
{
    _kroAssert(Curve != NULL);
    return Curve->nSegments > 1;
}

const kroToneCurveSegment* kroGetToneCurveSegment(int32_t n, const kroToneCurve* Curve)
{
    _kroAssert(Curve != NULL);
    if (n < 0 || (uint32_t)n >= Curve->nSegments) return NULL;
    return &Curve->Segments[n];
}

uint32_t kroGetToneCurveEstimatedTableEntries(const kroToneCurve* t)
{
    _kroAssert(t != NULL);
    return t->nEntries;
}

const uint16_t* kroGetToneCurveEstimatedTable(const kroToneCurve* t)
{
    _kroAssert(t != NULL);
    return t->Table16;
}

// ---------------------------------------------------------------------------
// Reversal

int _kroTableInterval(double In, const uint16_t LutTable[], const kroInterpParams* p)
{
    const int n = (int)p->Domain[0];
    if (n < 1) return -1;

    if (LutTable[0] < LutTable[n]) {
        // Overall ascending: the highest interval that holds the value.
        for (int i = n - 1; i >= 0; --i) {
            const double y0 = LutTable[i], y1 = LutTable[i + 1];
            if (y0 <= y1) {
                if (In >= y0 && In <= y1) return i;
            }
            else if (y1 < y0) {
                if (In >= y1 && In <= y0) return i;
            }
        }
    }
    else {
        // Overall descending or flat: the lowest interval that holds the value.
        for (int i = 0; i < n; i++) {
            const double y0 = LutTable[i], y1 = LutTable[i + 1];
            if (y0 <= y1) {
                if (In >= y0 && In <= y1) return i;
            }
            else if (y1 < y0) {
                if (In >= y1 && In <= y0) return i;
            }
        }
    }
    return -1;
}

namespace {

// Finds the same interval as _kroTableInterval, for many values over one
// table. Interval i holds v exactly when min(T[i], T[i+1]) <= v <= max(...).
// A table that runs one way throughout (the usual case) needs no scan: for a
// rising table the first match from the top is the last interval whose lower
// end is <= v, for a falling one the first match from the bottom is the first
// interval whose lower end (T[i+1]) is <= v. That boundary is found by
// bisection, or, while the values asked keep rising, by a cursor that only
// moves one way, so a whole reversal walks the table once. Any other
// table groups its intervals in blocks of about sqrt(n) with the hull of each
// block, so blocks that cannot hold v are skipped whole while the scan order
// (and so the first match) stays the one of the plain search.
class IntervalFinder {
public:
    IntervalFinder(const uint16_t* table, uint32_t nEntries) : T(table), n(nEntries > 0 ? (int)nEntries - 1 : 0)
    {
        if (n < 1) return;
        ascending = T[0] < T[n];
        monotonic = true;
        for (int i = 0; i < n && monotonic; i++)
            monotonic = ascending ? T[i] <= T[i + 1] : T[i] >= T[i + 1];
        if (monotonic) return;
        block = 1;
        while (block * block < n) block++;
        nBlocks = (n + block - 1) / block;
        _kroAssert(nBlocks <= kMaxBlocks);
        for (int b = 0; b < nBlocks; b++) {
            uint16_t lo = 0xFFFF, hi = 0;
            const int end = std::min(n, (b + 1) * block);
            for (int i = b * block; i < end; i++) {
                lo = std::min({lo, T[i], T[i + 1]});
                hi = std::max({hi, T[i], T[i + 1]});
            }
            blockLo[b] = lo;
            blockHi[b] = hi;
        }
    }

    int Find(double v)
    {
        if (n < 1) return -1;
        if (monotonic) {
            const bool rising = v >= lastValue;
            lastValue = v;
            if (ascending) {
                // Last i in [0, n-1] with T[i] <= v.
                if (rising) {
                    while (cursor + 1 <= n - 1 && T[cursor + 1] <= v) cursor++;
                }
                else {
                    cursor = (int)(std::upper_bound(T, T + n, v, [](double a, uint16_t b) { return a < b; }) - T) - 1;
                }
                return (cursor >= 0 && v <= T[cursor + 1]) ? cursor : -1;
            }
            // First j in [1, n] with T[j] <= v (n + 1 when none); the interval is j - 1.
            if (rising) {
                while (cursor - 1 >= 1 && T[cursor - 1] <= v) cursor--;
            }
            else {
                cursor = (int)(std::partition_point(T + 1, T + n + 1, [v](uint16_t x) { return x > v; }) - T);
            }
            return (cursor <= n && v <= T[cursor - 1]) ? cursor - 1 : -1;
        }
        if (ascending) {
            for (int b = nBlocks - 1; b >= 0; --b) {
                if (v < blockLo[b] || v > blockHi[b]) continue;
                for (int i = std::min(n, (b + 1) * block) - 1; i >= b * block; --i)
                    if (Holds(i, v)) return i;
            }
        }
        else {
            for (int b = 0; b < nBlocks; b++) {
                if (v < blockLo[b] || v > blockHi[b]) continue;
                const int end = std::min(n, (b + 1) * block);
                for (int i = b * block; i < end; i++)
                    if (Holds(i, v)) return i;
            }
        }
        return -1;
    }

private:
    bool Holds(int i, double v) const
    {
        const double a = T[i], b = T[i + 1];
        return a <= b ? (v >= a && v <= b) : (v >= b && v <= a);
    }

    // 65529 intervals at most: blocks of 256, 256 blocks.
    static constexpr int kMaxBlocks = 257;
    const uint16_t* T;
    int n;
    bool ascending = false;
    bool monotonic = false;
    int cursor = 0;
    double lastValue = INFINITY; // the first value always bisects
    int block = 1;
    int nBlocks = 0;
    std::array<uint16_t, kMaxBlocks> blockLo{};
    std::array<uint16_t, kMaxBlocks> blockHi{};
};

} // namespace

kroToneCurve* kroReverseToneCurveEx(uint32_t nResultSamples, const kroToneCurve* InCurve)
{
    _kroAssert(InCurve != NULL);
    const kroContext ContextID = InCurve->InterpParams->ContextID;

    // A single positive parametric type reverses exactly, through the same
    // collection's inverse form.
    if (InCurve->nSegments == 1 && InCurve->Segments[0].Type > 0 && InCurve->Evals[0] != NULL) {
        kroToneCurveSegment Seg0;
        memset(&Seg0, 0, sizeof(Seg0));
        Seg0.x0 = KRO_CURVE_MINUS_INF;
        Seg0.x1 = KRO_CURVE_PLUS_INF;
        Seg0.Type = -InCurve->Segments[0].Type;
        memcpy(Seg0.Params, InCurve->Segments[0].Params, sizeof(Seg0.Params));
        return BuildSegmented(ContextID, 1, &Seg0, &InCurve->Evals[0]);
    }

    kroToneCurve* out = kroBuildTabulatedToneCurve16(ContextID, nResultSamples, NULL);
    if (out == NULL) return NULL;

    const bool Ascending = !kroIsToneCurveDescending(InCurve);
    const uint16_t* T = InCurve->Table16;
    const double n = (double)InCurve->nEntries - 1.0;
    IntervalFinder finder(T, InCurve->nEntries);

    // The last line found carries across values that fall in no interval.
    double a = 0, b = 0;
    for (uint32_t i = 0; i < nResultSamples; i++) {
        const double y = nResultSamples > 1 ? (double)i * 65535.0 / (double)(nResultSamples - 1) : 0.0;
        const int j = finder.Find(y);
        double result;

        if (j >= 0) {
            const double x1 = T[j];
            const double x2 = T[j + 1];
            const double y1 = (double)j * 65535.0 / n;
            const double y2 = (double)(j + 1) * 65535.0 / n;

            if (x1 == x2) {
                // A flat step: its far end in the curve's direction.
                result = Ascending ? y2 : y1;
            }
            else {
                a = (y2 - y1) / (x2 - x1);
                b = y2 - a * x2;
                result = a * y + b;
            }
        }
        else {
            result = a * y + b;
        }
        out->Table16[i] = _kroRoundToWord(result);
    }
    return out;
}

kroToneCurve* kroReverseToneCurve(const kroToneCurve* InGamma)
{
    _kroAssert(InGamma != NULL);
    return kroReverseToneCurveEx(4096, InGamma);
}

// ---------------------------------------------------------------------------
// Joining

kroToneCurve* kroJoinToneCurve(kroContext ContextID, const kroToneCurve* X, const kroToneCurve* Y, uint32_t nResultingPoints)
{
    _kroAssert(X != NULL);
    _kroAssert(Y != NULL);

    const uint32_t bytes = BytesFor(nResultingPoints, sizeof(float));
    if (nResultingPoints == 0 || bytes == 0) {
        kroSignalError(ContextID, kroErrorRange, "Couldn't join tone curves at %u points", (unsigned)nResultingPoints);
        return NULL;
    }

    kroToneCurve* Yreversed = kroReverseToneCurveEx(nResultingPoints, Y);
    if (Yreversed == NULL) return NULL;

    float* Res = (float*)_kroMalloc(ContextID, bytes);
    if (Res == NULL) {
        kroFreeToneCurve(Yreversed);
        return NULL;
    }

    for (uint32_t i = 0; i < nResultingPoints; i++) {
        const float t = nResultingPoints > 1 ? (float)i / (float)(nResultingPoints - 1) : 0.0f;
        const float x = kroEvalToneCurveFloat(X, t);
        Res[i] = kroEvalToneCurveFloat(Yreversed, x);
    }

    kroToneCurve* out = kroBuildTabulatedToneCurveFloat(ContextID, nResultingPoints, Res);

    _kroFree(ContextID, Res);
    kroFreeToneCurve(Yreversed);
    return out;
}

// ---------------------------------------------------------------------------
// Smoothing

// The work lists of the solver hold this many values (index 1 to 4096).
static constexpr int kMaxSmoothPoints = 4096;

kroBool smooth2(kroContext ContextID, float w[], float y[], float z[], float lambda, int m)
{
    // The work lists are sized for 4096 values; more would overrun them.
    if (m < 4 || m > kMaxSmoothPoints || lambda < 1e-4f) return FALSE;

    float* c = (float*)_kroCalloc(ContextID, kMaxSmoothPoints + 1, sizeof(float));
    float* d = (float*)_kroCalloc(ContextID, kMaxSmoothPoints + 1, sizeof(float));
    float* e = (float*)_kroCalloc(ContextID, kMaxSmoothPoints + 1, sizeof(float));

    kroBool st = FALSE;
    if (c != NULL && d != NULL && e != NULL) {
        // Forward elimination of the symmetric five-band system (W + lambda D'D).
        d[1] = w[1] + lambda;
        c[1] = -2 * lambda / d[1];
        e[1] = lambda / d[1];
        z[1] = w[1] * y[1];
        d[2] = w[2] + 5 * lambda - d[1] * c[1] * c[1];
        c[2] = (-4 * lambda - d[1] * c[1] * e[1]) / d[2];
        e[2] = lambda / d[2];
        z[2] = w[2] * y[2] - c[1] * z[1];

        for (int i = 3; i < m - 1; i++) {
            const int i1 = i - 1, i2 = i - 2;
            d[i] = w[i] + 6 * lambda - c[i1] * c[i1] * d[i1] - e[i2] * e[i2] * d[i2];
            c[i] = (-4 * lambda - d[i1] * c[i1] * e[i1]) / d[i];
            e[i] = lambda / d[i];
            z[i] = w[i] * y[i] - c[i1] * z[i1] - e[i2] * z[i2];
        }

        int i1 = m - 2, i2 = m - 3;
        d[m - 1] = w[m - 1] + 5 * lambda - c[i1] * c[i1] * d[i1] - e[i2] * e[i2] * d[i2];
        c[m - 1] = (-2 * lambda - d[i1] * c[i1] * e[i1]) / d[m - 1];
        z[m - 1] = w[m - 1] * y[m - 1] - c[i1] * z[i1] - e[i2] * z[i2];
        i1 = m - 1;
        i2 = m - 2;
        d[m] = w[m] + lambda - c[i1] * c[i1] * d[i1] - e[i2] * e[i2] * d[i2];
        z[m] = (w[m] * y[m] - c[i1] * z[i1] - e[i2] * z[i2]) / d[m];

        // Back substitution.
        z[m - 1] = z[m - 1] / d[m - 1] - c[m - 1] * z[m];
        for (int i = m - 2; i >= 1; i--)
            z[i] = z[i] / d[i] - c[i] * z[i + 1] - e[i] * z[i + 2];

        st = TRUE;
    }

    if (c != NULL) _kroFree(ContextID, c);
    if (d != NULL) _kroFree(ContextID, d);
    if (e != NULL) _kroFree(ContextID, e);
    return st;
}

kroBool kroSmoothToneCurve(kroToneCurve* Tab, double lambda)
{
    if (Tab == NULL || Tab->InterpParams == NULL) return FALSE;
    const kroContext ContextID = Tab->InterpParams->ContextID;

    if (kroIsToneCurveLinear(Tab)) return TRUE;

    const uint32_t nItems = Tab->nEntries;
    if (nItems > (uint32_t)kMaxSmoothPoints) {
        kroSignalError(ContextID, kroErrorRange, "kroSmoothToneCurve: Too many points.");
        return FALSE;
    }

    float* w = (float*)_kroCalloc(ContextID, nItems + 1, sizeof(float));
    float* y = (float*)_kroCalloc(ContextID, nItems + 1, sizeof(float));
    float* z = (float*)_kroCalloc(ContextID, nItems + 1, sizeof(float));

    kroBool SuccessStatus = TRUE;
    if (w == NULL || y == NULL || z == NULL) {
        kroSignalError(ContextID, kroErrorRange, "kroSmoothToneCurve: Could not allocate memory.");
        SuccessStatus = FALSE;
    }
    else {
        for (uint32_t i = 0; i < nItems; i++) {
            y[i + 1] = (float)Tab->Table16[i];
            w[i + 1] = 1.0f;
        }

        // A negative lambda reports the checks below without failing.
        const bool notCheck = lambda < 0;
        if (notCheck) lambda = -lambda;

        if (!smooth2(ContextID, w, y, z, (float)lambda, (int)nItems)) {
            kroSignalError(ContextID, kroErrorRange, "kroSmoothToneCurve: Function smooth2 failed.");
            SuccessStatus = FALSE;
        }
        else {
            uint32_t Zeros = 0, Poles = 0;
            for (uint32_t i = nItems; i > 1; --i) {
                if (z[i] == 0.f) Zeros++;
                if (z[i] >= 65535.f) Poles++;
                if (z[i] < z[i - 1]) {
                    kroSignalError(ContextID, kroErrorRange, "kroSmoothToneCurve: Non-Monotonic.");
                    SuccessStatus = notCheck;
                    break;
                }
            }

            if (SuccessStatus && Zeros > nItems / 3) {
                kroSignalError(ContextID, kroErrorRange, "kroSmoothToneCurve: Degenerated, mostly zeros.");
                SuccessStatus = notCheck;
            }
            if (SuccessStatus && Poles > nItems / 3) {
                kroSignalError(ContextID, kroErrorRange, "kroSmoothToneCurve: Degenerated, mostly poles.");
                SuccessStatus = notCheck;
            }

            if (SuccessStatus)
                for (uint32_t i = 0; i < nItems; i++) Tab->Table16[i] = _kroRoundToWord(z[i + 1]);
        }
    }

    if (w != NULL) _kroFree(ContextID, w);
    if (y != NULL) _kroFree(ContextID, y);
    if (z != NULL) _kroFree(ContextID, z);
    return SuccessStatus;
}

// ---------------------------------------------------------------------------
// Tests and gamma estimate

// Node i of an n-node identity table. A one-entry table counts as the node 0.
static uint16_t IdentityNode(double i, uint32_t n)
{
    if (n < 2) return 0;
    return _kroRoundToWord(i * 65535.0 / (double)(n - 1));
}

kroBool kroIsToneCurveLinear(const kroToneCurve* Curve)
{
    _kroAssert(Curve != NULL);

    for (uint32_t i = 0; i < Curve->nEntries; i++) {
        const int diff = abs((int)Curve->Table16[i] - (int)IdentityNode(i, Curve->nEntries));
        if (diff > 0x0f) return FALSE;
    }
    return TRUE;
}

kroBool kroIsToneCurveMonotonic(const kroToneCurve* t)
{
    _kroAssert(t != NULL);

    const uint32_t n = t->nEntries;
    if (n <= 1) return TRUE;

    // Walk so that the entries should fall: a rise of more than 2 codes fails.
    if (kroIsToneCurveDescending(t)) {
        int last = t->Table16[0];
        for (uint32_t i = 1; i < n; i++) {
            if ((int)t->Table16[i] - last > 2) return FALSE;
            last = t->Table16[i];
        }
    }
    else {
        int last = t->Table16[n - 1];
        for (int i = (int)n - 2; i >= 0; --i) {
            if ((int)t->Table16[i] - last > 2) return FALSE;
            last = t->Table16[i];
        }
    }
    return TRUE;
}

kroBool kroIsToneCurveDescending(const kroToneCurve* t)
{
    _kroAssert(t != NULL);
    if (t->nEntries == 0) return FALSE;
    return t->Table16[t->nEntries - 1] < t->Table16[0];
}

double kroEstimateGamma(const kroToneCurve* t, double Precision)
{
    _kroAssert(t != NULL);

    double sum = 0, sum2 = 0, n = 0;

    // Only the part away from the toe, where the gamma is meaningful.
    for (int i = 1; i < 4096; i++) {
        const double x = (double)i / 4096.0;
        const double y = kroEvalToneCurveFloat(t, (float)x);
        if (y > 0. && y < 1. && x > 0.07) {
            const double gamma = log(y) / log(x);
            sum += gamma;
            sum2 += gamma * gamma;
            n++;
        }
    }
    if (n <= 1) return -1.0;

    const double var = (n * sum2 - sum * sum) / (n * (n - 1));
    const double Std = sqrt(var > 0 ? var : 0);
    if (Std > Precision) return -1.0;
    return sum / n;
}

} // extern "C"
