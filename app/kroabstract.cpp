// The abstract appearance profile: a Lab-to-Lab CLUT sampled through CAM16 forward under
// one set of viewing conditions, three correlate curves and CAM16 reverse under another.

#include "kroabstract.h"

#include "krosigmoid.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The white that Lab is converted with, on the model's scale (Y 0 .. 100).
constexpr kroXYZ kD50Scaled = {96.42, 100.0, 82.49};

// Version 2 keeps L* away from the region below 3.14 by lifting it inside the sampler; the
// two lines are each other's inverse to within 1e-5 (1/0.968628 = 1.03239, 3.1372 * 1.0324
// = 3.2388).
constexpr double kLiftScale = 0.968628;
constexpr double kLiftOffset = 3.1372;
constexpr double kUnliftScale = 1.0324;
constexpr double kUnliftOffset = 3.2388;

// The top of the version 2 L* encoding, 100 * 65535 / 65280, as the lift leaves it.
constexpr double kMaxLV2Lifted = (100.0 * 65535.0 / 65280.0 + kUnliftOffset) / kUnliftScale;

// The version 4 L* shaper y = 1.0324 x - 0.0324 (0 below), parametric type 2.
constexpr double kLightnessShaper[3] = {1.0, 1.0324, -0.0324};

// Largest CLUT grid the profile's table types can store (one byte per dimension), and the
// largest tabulated curve the engine builds.
constexpr int32_t kMaxGridPoints = 255;
constexpr int32_t kMaxCurvePoints = 65530;

// Ranges of the correlates the curves see as 0 .. 1.
constexpr double kRangeJ = 100.0;
constexpr double kRangeQ = 200.0;
constexpr double kRangeCM = 100.0;
constexpr double kRangeS = 200.0;
constexpr double kRangeH = 360.0;

struct CurveDeleter {
    void operator()(kroToneCurve* c) const { kroFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<kroToneCurve, CurveDeleter>;

struct ModelDeleter {
    void operator()(kroCAM16Model* m) const { kroCIECAM16Done(m); }
};
using ModelPtr = std::unique_ptr<kroCAM16Model, ModelDeleter>;

struct PipelineDeleter {
    void operator()(kroPipeline* p) const { kroPipelineFree(p); }
};
using PipelinePtr = std::unique_ptr<kroPipeline, PipelineDeleter>;

struct StageDeleter {
    void operator()(kroStage* s) const { kroStageFree(s); }
};
using StagePtr = std::unique_ptr<kroStage, StageDeleter>;

struct ProfileDeleter {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;

struct MLUDeleter {
    void operator()(kroMLU* m) const { kroMLUfree(m); }
};
using MLUPtr = std::unique_ptr<kroMLU, MLUDeleter>;

// A correlate curve with what the remapping needs to know about it, worked out once.
struct Correlate {
    const kroToneCurve* curve = nullptr;
    double range = 1.0;
    bool identity = false; // the 2-entry table 0, 0xFFFF: the value passes untouched
    // Past the end of the range (chroma only): a curve of one formula valid up to formulaEnd
    // is evaluated there; beyond, the curve continues from its end value with its end slope.
    bool extends = false;
    double formulaEnd = 1.0;
    double endValue = 0.0; // f(1)
    double endSlope = 0.0; // df/dx at 1
};

bool IsTwoEntryIdentity(const kroToneCurve* t)
{
    if (kroGetToneCurveEstimatedTableEntries(t) != 2) return false;
    const uint16_t* table = kroGetToneCurveEstimatedTable(t);
    return table != NULL && table[0] == 0 && table[1] == 0xFFFF;
}

double EvalFloat(const kroToneCurve* t, double x)
{
    return (double)kroEvalToneCurveFloat(t, (float)x);
}

Correlate MakeCorrelate(const kroToneCurve* t, double range, bool extends)
{
    Correlate c;
    c.curve = t;
    c.range = range;
    if (t == NULL) return c;
    c.identity = IsTwoEntryIdentity(t);
    c.extends = extends;
    if (!extends || c.identity) return c;

    c.endValue = EvalFloat(t, 1.0);
    const kroToneCurveSegment* seg = kroGetToneCurveSegment(0, t);
    if (kroGetToneCurveParametricType(t) != 0 && seg != NULL) c.formulaEnd = seg->x1;

    // The slope over the last table interval, where a table is a straight line, but over at
    // least the last 1/32 so that a fine table's 16-bit steps do not dominate it.
    const uint32_t n = kroGetToneCurveEstimatedTableEntries(t);
    double d = n >= 2 ? 1.0 / (double)(n - 1) : 1.0;
    if (d < 1.0 / 32) d = 1.0 / 32;
    c.endSlope = (c.endValue - EvalFloat(t, 1.0 - d)) / d;
    if (!std::isfinite(c.endSlope)) c.endSlope = 0;
    return c;
}

// A correlate through its curve: the curve sees v / range in 0 .. 1 and its result is
// scaled back and held in 0 .. range. An extending correlate continues above the range.
double Remap(const Correlate& c, double v)
{
    if (c.identity) return v;
    if (v < 0) return 0;
    const double R = c.range;
    if (v > R && !c.extends) return R;

    if (v <= R) {
        double x = v / R;
        if (x > 1) x = 1;
        const double y = R * EvalFloat(c.curve, x);
        return y < 0 ? 0 : (y > R ? R : y);
    }

    // Above the range the curve goes on from where it leaves the range, so values just
    // above R land next to those just below.
    double atEnd = R * c.endValue;
    atEnd = atEnd < 0 ? 0 : (atEnd > R ? R : atEnd);
    const double x = v / R;
    double rise = c.endSlope * (x - 1.0);
    if (x <= c.formulaEnd) {
        const double f = EvalFloat(c.curve, x);
        if (std::isfinite(f)) rise = f - c.endValue;
    }
    const double y = atEnd + R * rise;
    return y < 0 ? 0 : y;
}

struct SamplerCargo {
    const kroToneCurve* abInverse = nullptr; // type -115, or NULL when the shaper is the identity
    const kroToneCurve* lInverse = nullptr;  // version 4: type -2
    const kroCAM16Model* source = nullptr;
    const kroCAM16Model* dest = nullptr;
    uint32_t flags = 0;
    bool v4 = true;
    Correlate lightness, chroma, hue;
};

kroBool Sample(const uint16_t In[], uint16_t Out[], void* Cargo)
{
    const SamplerCargo& p = *static_cast<const SamplerCargo*>(Cargo);

    // The node in the shaper's output domain back to encoded Lab, in the encoding the
    // profile's table type speaks.
    uint16_t enc[3] = {In[0], In[1], In[2]};
    if (p.lInverse != NULL) enc[0] = kroEvalToneCurve16(p.lInverse, In[0]);
    if (p.abInverse != NULL) {
        enc[1] = kroEvalToneCurve16(p.abInverse, In[1]);
        enc[2] = kroEvalToneCurve16(p.abInverse, In[2]);
    }
    kroLab lab;
    if (p.v4) {
        kroLabEncoded2Float(&lab, enc);
    } else {
        kroLabEncoded2FloatV2(&lab, enc);
        lab.L = (lab.L < 0 ? 0 : lab.L) * kLiftScale + kLiftOffset;
    }

    kroLab result = lab;
    kroXYZ xyz;
    kroLab2XYZ(&kD50Scaled, &xyz, &lab);
    kroCAM16Correlates fwd;
    if (xyz.X >= 0 && xyz.Y >= 0 && xyz.Z >= 0 && kroCIECAM16Forward(p.source, &xyz, &fwd)) {
        kroCAM16Correlates rev = {0, 0, 0, 0, 0, 0};
        if (p.flags & KRO_CAM16_Q)
            rev.Q = Remap(p.lightness, fwd.Q);
        else
            rev.J = Remap(p.lightness, fwd.J);

        if (p.flags & KRO_CAM16_M)
            rev.M = Remap(p.chroma, fwd.M);
        else if (p.flags & KRO_CAM16_S)
            rev.s = Remap(p.chroma, fwd.s);
        else
            rev.C = Remap(p.chroma, fwd.C);

        rev.h = p.hue.curve != NULL ? std::fmod(Remap(p.hue, fwd.h), 360.0) : fwd.h;

        kroXYZ back;
        if (kroCIECAM16Reverse(p.dest, p.flags, &rev, &back)) kroXYZ2Lab(&kD50Scaled, &result, &back);
        const double L = result.L;
        kroDesaturateLab(&result, 127, -128, 127, -128);
        // The version 2 encoding reaches L* 100.39 (its top node, lifted and unlifted, comes
        // back there): keep what the encoding can hold instead of pulling it to 100.
        if (!p.v4 && L > 100.0) result.L = L < kMaxLV2Lifted ? L : kMaxLV2Lifted;
    }

    if (p.v4) {
        kroFloat2LabEncoded(Out, &result);
    } else {
        const double L = kUnliftScale * result.L - kUnliftOffset;
        result.L = L < 0 ? 0 : L;
        kroFloat2LabEncodedV2(Out, &result);
    }
    return TRUE;
}

// A 16-bit table of n entries sampled from f in single precision.
CurvePtr Tabulate(kroContext ctx, const kroToneCurve* f, uint32_t n)
{
    std::vector<uint16_t> values;
    values.resize(n);
    for (uint32_t i = 0; i < n; i++) {
        double y = (double)kroEvalToneCurveFloat(f, (float)i / (float)(n - 1));
        if (!(y > 0)) y = 0;
        if (y > 1) y = 1;
        values[i] = (uint16_t)std::floor(y * 65535.0 + 0.5);
    }
    return CurvePtr(kroBuildTabulatedToneCurve16(ctx, n, values.data()));
}

bool WriteText(kroHPROFILE h, kroContext ctx, kroTagSignature sig, const char* text)
{
    MLUPtr mlu(kroMLUalloc(ctx, 1));
    return mlu && kroMLUsetASCII(mlu.get(), "en", "US", text) && kroWriteTag(h, sig, mlu.get());
}

} // namespace

extern "C" kroHPROFILE kroxCreateAbstractProfileFromCIECAM16(
    kroContext ContextID, const kroCAM16Conditions* SourceVC, const kroCAM16Conditions* DestVC, uint32_t Flags,
    const kroToneCurve* LightnessCurve, const kroToneCurve* ChromaCurve, const kroToneCurve* HueCurve,
    double SigmoidK, uint32_t Version, int32_t CurvePoints, int32_t LightnessGrid, int32_t ChromaGrid)
{
    if (SourceVC == NULL || DestVC == NULL || LightnessCurve == NULL || ChromaCurve == NULL) return NULL;

    const bool v4 = Version >= 0x04000000u;
    // These come from settings a loaded profile may carry: a table needs two entries to have
    // a step, and a grid two points per axis.
    if (CurvePoints < 2 || CurvePoints > kMaxCurvePoints) return NULL;
    if (LightnessGrid < 2 || LightnessGrid > kMaxGridPoints) return NULL;
    if (v4 && (ChromaGrid < 2 || ChromaGrid > kMaxGridPoints)) return NULL;

    // The a*, b* shaper centres its S-curve on the encoded neutral: 32896 in the version 4
    // encoding, 32768 (already within 1/65535 of the centre) in the version 2 one.
    const double abShaper[2] = {SigmoidK, v4 ? -128.0 / 65535.0 : 0.0};

    CurvePtr lShaper, lInverse;
    if (v4) {
        lShaper.reset(kroBuildParametricToneCurve(ContextID, 2, kLightnessShaper));
        lInverse.reset(kroBuildParametricToneCurve(ContextID, -2, kLightnessShaper));
        if (!lShaper || !lInverse) return NULL;
    }
    // Without the sigmoidal plug-in in the context these are NULL and a*, b* stay linear.
    CurvePtr abShaperCurve(kroBuildParametricToneCurve(ContextID, KRO_SIGMOID_SHIFTED, abShaper));
    CurvePtr abInverse(kroBuildParametricToneCurve(ContextID, -KRO_SIGMOID_SHIFTED, abShaper));
    if (!abShaperCurve || !abInverse) {
        abShaperCurve.reset();
        abInverse.reset();
    }

    ModelPtr source(kroCIECAM16Init(ContextID, SourceVC));
    ModelPtr dest(kroCIECAM16Init(ContextID, DestVC));
    if (!source || !dest) return NULL;

    SamplerCargo cargo;
    cargo.abInverse = abInverse.get();
    cargo.lInverse = lInverse.get();
    cargo.source = source.get();
    cargo.dest = dest.get();
    cargo.flags = Flags;
    cargo.v4 = v4;
    cargo.lightness = MakeCorrelate(LightnessCurve, (Flags & KRO_CAM16_Q) ? kRangeQ : kRangeJ, false);
    const double chromaRange = (Flags & KRO_CAM16_M) ? kRangeCM : ((Flags & KRO_CAM16_S) ? kRangeS : kRangeCM);
    cargo.chroma = MakeCorrelate(ChromaCurve, chromaRange, true);
    cargo.hue = MakeCorrelate(HueCurve, kRangeH, false);

    ProfilePtr profile(kroCreateProfilePlaceholder(ContextID));
    if (!profile) return NULL;
    kroHPROFILE h = profile.get();
    kroSetDeviceClass(h, kroProfileClassAbstract);
    kroSetColorSpace(h, kroColorSpaceLab);
    kroSetPCS(h, kroColorSpaceLab);
    kroSetHeaderRenderingIntent(h, 0);
    kroSetEncodedICCversion(h, Version);

    PipelinePtr lut(kroPipelineAlloc(ContextID, 3, 3));
    if (!lut) return NULL;

    const uint32_t g = (uint32_t)(v4 ? ChromaGrid : LightnessGrid);
    const uint32_t points[3] = {(uint32_t)LightnessGrid, g, g};
    StagePtr clut(kroStageAllocCLut16bitGranular(ContextID, points, 3, 3, NULL));
    if (!clut || !kroStageSampleCLut16bit(clut.get(), Sample, &cargo, 0)) return NULL;

    const uint32_t n = (uint32_t)CurvePoints;
    CurvePtr lTable;
    if (!v4) {
        CurvePtr identity(kroBuildGamma(ContextID, 1.0));
        if (!identity) return NULL;
        lTable = Tabulate(ContextID, identity.get(), n);
        if (!lTable) return NULL;
    }
    CurvePtr abTable;
    if (abShaperCurve) {
        abTable = Tabulate(ContextID, abShaperCurve.get(), n);
    } else {
        abTable.reset(kroBuildGamma(ContextID, 1.0));
    }
    if (!abTable) return NULL;

    kroToneCurve* const shapers[3] = {v4 ? lShaper.get() : lTable.get(), abTable.get(), abTable.get()};
    StagePtr shaperStage(kroStageAllocToneCurves(ContextID, 3, shapers));
    StagePtr identityStage(kroStageAllocToneCurves(ContextID, 3, NULL));
    if (!shaperStage || !identityStage) return NULL;

    // The pipeline takes each stage it is handed, even when it then reports FALSE.
    if (!kroPipelineInsertStage(lut.get(), kroAtBegin, shaperStage.release())) return NULL;
    if (!kroPipelineInsertStage(lut.get(), kroAtEnd, clut.release())) return NULL;
    if (!kroPipelineInsertStage(lut.get(), kroAtEnd, identityStage.release())) return NULL;

    if (!WriteText(h, ContextID, kroTagProfileDescription, "Tweaked monitor profile")) return NULL;
    if (!WriteText(h, ContextID, kroTagCopyright, "No copyright, use freely")) return NULL;
    if (!kroWriteTag(h, kroTagMediaWhitePoint, kroD50_XYZ())) return NULL;
    if (!kroWriteTag(h, kroTagAToB0, lut.get())) return NULL;

    return profile.release();
}
