// The abstract appearance profile: its layout, the identity round trip of every CLUT node in
// both versions, chroma and hue curves against closed forms, agreement with a direct CAM16
// computation between different viewing conditions, the version 2 Lab encoding after a save,
// refused arguments and clean failure at every allocation.

#include "kroabstract.h"
#include "krosigmoid.h"

#include "failing_allocator.h"
#include "kro_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr kroCAM16Conditions kIccStandard = {96.42, 100, 82.49, 20, 31.83, 2, 1};
// A dim room with partial adaptation: every constant of the model differs from the above.
constexpr kroCAM16Conditions kDimPartial = {96.42, 100, 82.49, 20, 4, 1, 0};
constexpr kroXYZ kWhite = {96.42, 100.0, 82.49};

// sRGB red, Bradford-adapted to D50: XYZ (0.4360747, 0.2225045, 0.0139322) as CIELAB.
constexpr kroLab kSrgbRed = {54.2905, 80.8049, 69.8910};

constexpr uint32_t kV4 = 0x04400000u;
constexpr uint32_t kV2 = 0x02100000u;

struct CurveDeleter {
    void operator()(kroToneCurve* c) const { kroFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<kroToneCurve, CurveDeleter>;

struct ProfileDeleter {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;

struct ModelDeleter {
    void operator()(kroCAM16Model* m) const { kroCIECAM16Done(m); }
};
using ModelPtr = std::unique_ptr<kroCAM16Model, ModelDeleter>;

struct PipelineDeleter {
    void operator()(kroPipeline* p) const { kroPipelineFree(p); }
};
using PipelinePtr = std::unique_ptr<kroPipeline, PipelineDeleter>;

struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// The application registers the sigmoidal curves at start-up, and the a*, b* shaper needs them:
// a context of its own carries them here, so that the global one stays as other tests expect it.
kroContext Ctx()
{
    static const kroContext ctx = kroCreateContext(kroSigmoidals(), NULL);
    return ctx;
}

CurvePtr Gamma(double g)
{
    return CurvePtr(kroBuildGamma(NULL, g));
}

// A 4096-entry table of f over 0 .. 1: a curve that is not the 2-entry identity.
template <class F>
CurvePtr Table(F f)
{
    std::vector<uint16_t> v(4096);
    for (size_t i = 0; i < v.size(); i++) {
        const double y = f((double)i / 4095.0);
        v[i] = (uint16_t)std::lround(std::fmin(1.0, std::fmax(0.0, y)) * 65535.0);
    }
    return CurvePtr(kroBuildTabulatedToneCurve16(NULL, (uint32_t)v.size(), v.data()));
}

struct Build {
    kroCAM16Conditions source = kIccStandard;
    kroCAM16Conditions dest = kIccStandard;
    uint32_t flags = 0;
    const kroToneCurve* lightness = nullptr;
    const kroToneCurve* chroma = nullptr;
    const kroToneCurve* hue = nullptr;
    double k = 5;
    uint32_t version = kV4;
    int32_t curvePoints = 4096;
    int32_t lightnessGrid = 33;
    int32_t chromaGrid = 33;

    ProfilePtr Make(kroContext ctx = Ctx()) const
    {
        return ProfilePtr(kroxCreateAbstractProfileFromCIECAM16(ctx, &source, &dest, flags, lightness, chroma, hue,
                                                                 k, version, curvePoints, lightnessGrid, chromaGrid));
    }
};

// The A2B0 pipeline evaluated at a Lab colour, both sides in the version 4 float encoding.
kroLab EvalV4(const kroPipeline* lut, const kroLab& in)
{
    const float x[3] = {(float)(in.L / 100.0), (float)((in.a + 128.0) / 255.0), (float)((in.b + 128.0) / 255.0)};
    float y[3];
    kroPipelineEvalFloat(x, y, lut);
    return {y[0] * 100.0, y[1] * 255.0 - 128.0, y[2] * 255.0 - 128.0};
}

double DeltaE(const kroLab& p, const kroLab& q)
{
    return std::sqrt((p.L - q.L) * (p.L - q.L) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

kroCAM16Correlates Appearance(const kroCAM16Model* m, const kroLab& lab)
{
    kroXYZ xyz;
    kroLab2XYZ(&kWhite, &xyz, &lab);
    kroCAM16Correlates c{};
    EXPECT_TRUE(kroCIECAM16Forward(m, &xyz, &c));
    return c;
}

kroLab FromAppearance(const kroCAM16Model* m, uint32_t flags, const kroCAM16Correlates& c)
{
    kroXYZ xyz;
    EXPECT_TRUE(kroCIECAM16Reverse(m, flags, &c, &xyz));
    kroLab lab;
    kroXYZ2Lab(&kWhite, &lab, &xyz);
    return lab;
}

// Whether the model brings the colour back from its own correlates. It cannot for the darkest
// nodes of extreme chroma, whose achromatic response falls below zero (J = 0): those come back
// black, whatever the table does.
bool ModelCarries(const kroCAM16Model* m, const kroLab& lab)
{
    kroXYZ xyz;
    kroLab2XYZ(&kWhite, &xyz, &lab);
    if (xyz.X < 0 || xyz.Y < 0 || xyz.Z < 0) return true; // passes through untouched
    kroCAM16Correlates c;
    kroXYZ back;
    if (!kroCIECAM16Forward(m, &xyz, &c) || !kroCIECAM16Reverse(m, 0, &c, &back)) return false;
    kroLab again;
    kroXYZ2Lab(&kWhite, &again, &back);
    return std::fabs(again.L - lab.L) + std::fabs(again.a - lab.a) + std::fabs(again.b - lab.b) < 1e-6;
}

// S_k^-1 of the sigmoidal curves, in closed form.
double InverseS(double k, double x)
{
    const double L = 1.0 / (1.0 + std::exp(-k));
    const double s = 0.5 / (L - 0.5);
    const double u = (x - 0.5) / s + 0.5;
    return 0.5 * (1.0 - std::log(1.0 / u - 1.0) / k);
}

// The stored nodes of the A2B0 pipeline's CLUT (3 outputs a node, the last input fastest),
// read straight from the table: evaluating at a node would mix in its neighbours' rounding.
struct Nodes {
    const uint16_t* table = nullptr;
    uint32_t entries = 0;
};

Nodes ClutNodes(const kroPipeline* lut)
{
    kroStage* clut = NULL;
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 3, kroStageTypeCurveSet, kroStageTypeCLut,
                                                  kroStageTypeCurveSet, NULL, &clut, NULL));
    if (clut == NULL) return {};
    const _kroStageCLutData* data = (const _kroStageCLutData*)kroStageData(clut);
    if (data == NULL || data->HasFloatValues) return {};
    return {data->Tab.T, data->nEntries};
}

uint16_t NodeCode(int i, int n)
{
    return (uint16_t)std::floor(i * 65535.0 / (n - 1) + 0.5);
}

} // namespace

TEST(AbstractProfile, HasTheLayoutOfAnAbstractLabProfile)
{
    ASSERT_NE(Ctx(), nullptr);
    CurvePtr id = Gamma(1.0);
    for (uint32_t version : {kV4, kV2}) {
        SCOPED_TRACE(version == kV4 ? "version 4" : "version 2");
        Build b;
        b.lightness = b.chroma = id.get();
        b.version = version;
        b.lightnessGrid = 17;
        b.chromaGrid = 9;
        ProfilePtr h = b.Make();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(kroGetDeviceClass(h.get()), kroProfileClassAbstract);
        EXPECT_EQ(kroGetColorSpace(h.get()), kroColorSpaceLab);
        EXPECT_EQ(kroGetPCS(h.get()), kroColorSpaceLab);
        EXPECT_EQ(kroGetEncodedICCversion(h.get()), version);
        for (kroTagSignature sig : {kroTagProfileDescription, kroTagCopyright, kroTagMediaWhitePoint, kroTagAToB0})
            EXPECT_TRUE(kroIsTag(h.get(), sig)) << std::hex << sig;

        char text[64] = {};
        kroMLUgetASCII((const kroMLU*)kroReadTag(h.get(), kroTagProfileDescription), "en", "US", text, sizeof text);
        EXPECT_STREQ(text, "Tweaked monitor profile");
        kroMLUgetASCII((const kroMLU*)kroReadTag(h.get(), kroTagCopyright), "en", "US", text, sizeof text);
        EXPECT_STREQ(text, "No copyright, use freely");
        const kroXYZ* wp = (const kroXYZ*)kroReadTag(h.get(), kroTagMediaWhitePoint);
        ASSERT_NE(wp, nullptr);
        EXPECT_NEAR(wp->X, 0.9642, 1e-4);
        EXPECT_NEAR(wp->Y, 1.0, 1e-4);
        EXPECT_NEAR(wp->Z, 0.8249, 1e-4);

        const kroPipeline* lut = (const kroPipeline*)kroReadTag(h.get(), kroTagAToB0);
        ASSERT_NE(lut, nullptr);
        kroStage* shaper = NULL;
        kroStage* clut = NULL;
        ASSERT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 3, kroStageTypeCurveSet, kroStageTypeCLut,
                                                      kroStageTypeCurveSet, &shaper, &clut, NULL));
        // Version 2 uses the lightness grid on all three axes.
        const uint32_t nodes = version == kV4 ? 17 * 9 * 9 : 17 * 17 * 17;
        EXPECT_EQ(ClutNodes(lut).entries, 3 * nodes);
        // The L* shaper: in version 2 a plain identity table, in version 4 the linear shaper
        // that leaves the first 3.14 L* out (1.0324 x - 0.0324).
        // The a*, b* shaper puts the encoded neutral at the S-curve's centre.
        PipelinePtr shaperOnly(kroPipelineAlloc(NULL, 3, 3));
        ASSERT_TRUE(kroPipelineInsertStage(shaperOnly.get(), kroAtEnd, kroStageDup(shaper)));
        const float neutral = (version == kV4 ? 32896 : 32768) / 65535.0f;
        const float in[3] = {0.5f, neutral, neutral};
        float out[3];
        kroPipelineEvalFloat(in, out, shaperOnly.get());
        EXPECT_NEAR(out[0], version == kV4 ? 1.0324 * 0.5 - 0.0324 : 0.5, 2e-5);
        EXPECT_NEAR(out[1], 0.5, 5e-5);
        EXPECT_NEAR(out[2], 0.5, 5e-5);
        (void)clut;
    }
}

TEST(AbstractProfile, IdenticalConditionsGiveEveryVersion4NodeBackItsOwnLab)
{
    ASSERT_NE(Ctx(), nullptr);
    CurvePtr id = Gamma(1.0);
    Build b;
    b.lightness = b.chroma = b.hue = id.get();
    ProfilePtr h = b.Make();
    ASSERT_NE(h, nullptr);
    const Nodes nodes = ClutNodes((const kroPipeline*)kroReadTag(h.get(), kroTagAToB0));
    ASSERT_NE(nodes.table, nullptr);

    // What each node stands for: L* through the inverse of y = 1.0324 x - 0.0324, a* and b*
    // through the inverse S-curve's table, S_5^-1(x) + 128/65535.
    const double shaper[2] = {5, -128.0 / 65535.0};
    CurvePtr inverse(kroBuildParametricToneCurve(Ctx(), -KRO_SIGMOID_SHIFTED, shaper));
    ASSERT_NE(inverse, nullptr);
    ASSERT_NEAR(kroEvalToneCurve16(inverse.get(), 16384) / 65535.0, InverseS(5, 0.25) + 128.0 / 65535.0, 2e-5);
    const int n = 33;
    ModelPtr model(kroCIECAM16Init(NULL, &kIccStandard));
    ASSERT_NE(model, nullptr);
    double worstL = 0, worstAB = 0;
    int uncarried = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++) {
                const uint16_t node[3] = {NodeCode(i, n), NodeCode(j, n), NodeCode(k, n)};
                const double L = 100.0 * (node[0] / 65535.0 + 0.0324) / 1.0324;
                const double a = kroEvalToneCurve16(inverse.get(), node[1]) * 255.0 / 65535.0 - 128.0;
                const double bb = kroEvalToneCurve16(inverse.get(), node[2]) * 255.0 / 65535.0 - 128.0;

                if (!ModelCarries(model.get(), {L, a, bb})) {
                    uncarried++;
                    continue;
                }
                const size_t at = 3 * (((size_t)i * n + j) * n + k);
                ASSERT_LT(at + 2, nodes.entries);
                const float out[3] = {nodes.table[at] / 65535.0f, nodes.table[at + 1] / 65535.0f,
                                      nodes.table[at + 2] / 65535.0f};
                worstL = std::fmax(worstL, std::fabs(out[0] * 100.0 - L));
                worstAB = std::fmax(worstAB, std::fmax(std::fabs(out[1] * 255.0 - 128.0 - a),
                                                       std::fabs(out[2] * 255.0 - 128.0 - bb)));
            }
    // 16-bit rounding of the node, of the inverse shaper's table and of the stored value.
    EXPECT_LT(uncarried, n * n * n / 100) << "too many nodes the model cannot carry";
    EXPECT_LT(worstL, 3 * 100.0 / 65535) << "L* of a node moved";
    EXPECT_LT(worstAB, 0.02) << "a* or b* of a node moved";
    // The lowest L* node stands for 100 * 0.0324 / 1.0324.
    const size_t blackNode = 3 * ((size_t)16 * n + 16);
    EXPECT_NEAR(nodes.table[blackNode] * 100.0 / 65535.0, 3.1383, 0.002);
}

TEST(AbstractProfile, IdenticalConditionsGiveEveryVersion2NodeBackItsOwnLabAndKeepBlack)
{
    ASSERT_NE(Ctx(), nullptr);
    CurvePtr id = Gamma(1.0);
    Build b;
    b.lightness = b.chroma = id.get();
    b.version = kV2;
    b.lightnessGrid = 17;
    b.chromaGrid = 5; // ignored in version 2
    ProfilePtr h = b.Make();
    ASSERT_NE(h, nullptr);
    const Nodes nodes = ClutNodes((const kroPipeline*)kroReadTag(h.get(), kroTagAToB0));
    ASSERT_NE(nodes.table, nullptr);

    // Version 2 Lab: L* = 100 code / 65280, a* = 255 code / 65280 - 128; a* and b* nodes go
    // through S_5^-1 without offset (the neutral code 32768 is already central), L* nodes through
    // no shaper but a lift that the output undoes.
    const double shaper[2] = {5, 0};
    CurvePtr inverse(kroBuildParametricToneCurve(Ctx(), -KRO_SIGMOID_SHIFTED, shaper));
    ASSERT_NE(inverse, nullptr);
    ModelPtr model(kroCIECAM16Init(NULL, &kIccStandard));
    ASSERT_NE(model, nullptr);
    const int n = 17;
    double worst = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++) {
                const uint16_t node[3] = {NodeCode(i, n), NodeCode(j, n), NodeCode(k, n)};
                const double L = std::fmin(node[0] * 100.0 / 65280.0 * 0.968628 + 3.1372, 100.0 * 65535 / 65280);
                const double Lout = std::fmax(0.0, 1.0324 * L - 3.2388);
                const double a = kroEvalToneCurve16(inverse.get(), node[1]) * 255.0 / 65280.0 - 128.0;
                const double bb = kroEvalToneCurve16(inverse.get(), node[2]) * 255.0 / 65280.0 - 128.0;
                if (!ModelCarries(model.get(), {L, a, bb})) continue;

                const size_t at = 3 * (((size_t)i * n + j) * n + k);
                ASSERT_LT(at + 2, nodes.entries);
                const float out[3] = {nodes.table[at] / 65535.0f, nodes.table[at + 1] / 65535.0f,
                                      nodes.table[at + 2] / 65535.0f};
                const kroLab got = {out[0] * 65535.0 * 100.0 / 65280.0, out[1] * 65535.0 * 255.0 / 65280.0 - 128.0,
                                    out[2] * 65535.0 * 255.0 / 65280.0 - 128.0};
                if (a > 127 || a < -128 || bb > 127 || bb < -128) continue; // the a*, b* clip applies
                worst = std::fmax(worst, DeltaE(got, {Lout, a, bb}));
            }
    EXPECT_LT(worst, 0.02) << "a version 2 node moved";

    const size_t blackNode = 3 * ((size_t)8 * n + 8);
    EXPECT_LE(nodes.table[blackNode], 1) << "L* 0 is lifted in and must come out as 0";
    EXPECT_EQ(nodes.table[blackNode + 1], 0x8000) << "the neutral axis is a* = 0";
}

// A 2.1 profile stores A2B0 as 'mft2', whose Lab is the version 2 encoding: its table has to be
// sampled in that encoding, or every neutral comes back tinted once the engine reads it.
TEST(AbstractProfile, NeutralsStayNeutralAfterSavingAndReopeningInBothVersions)
{
    ASSERT_NE(Ctx(), nullptr);
    // Halving chroma: a table that misreads the encoding sees neutrals as slightly coloured
    // and halves that colour, so the error no longer cancels on the way out.
    CurvePtr id = Gamma(1.0);
    CurvePtr half = Table([](double x) { return 0.5 * x; });
    for (uint32_t version : {kV2, kV4}) {
        SCOPED_TRACE(version == kV4 ? "version 4.4" : "version 2.1");
        Build b;
        b.lightness = id.get();
        b.chroma = half.get();
        b.version = version;
        ProfilePtr h = b.Make();
        ASSERT_NE(h, nullptr);
        uint32_t size = 0;
        ASSERT_TRUE(kroSaveProfileToMem(h.get(), NULL, &size));
        std::vector<uint8_t> bytes(size);
        ASSERT_TRUE(kroSaveProfileToMem(h.get(), bytes.data(), &size));
        ProfilePtr reopened(kroOpenProfileFromMem(bytes.data(), size));
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(kroGetEncodedICCversion(reopened.get()), version);

        for (kroHPROFILE p : {h.get(), reopened.get()}) {
            kroHPROFILE chain[1] = {p};
            TransformPtr t(kroCreateMultiprofileTransform(chain, 1, KRO_FORMAT_LAB_DBL, KRO_FORMAT_LAB_DBL, 0,
                                                          kroFlagNoOptimize));
            ASSERT_NE(t, nullptr);
            for (double L : {5.0, 20.0, 50.0, 75.0, 98.0}) {
                const kroLab in = {L, 0, 0};
                kroLab out;
                kroDoTransform(t.get(), &in, &out, 1);
                EXPECT_NEAR(out.L, L, 0.05) << "L* " << L;
                EXPECT_NEAR(out.a, 0, 0.02) << "L* " << L;
                EXPECT_NEAR(out.b, 0, 0.02) << "L* " << L;
            }
        }
    }
}

// Ordinary colours exceed chroma 100 under the "ICC Standard" conditions (sRGB red has C of
// about 114): a chroma curve must carry them on, not clip them to 100.
TEST(AbstractProfile, ChromaCurvesFollowTheirFormulaAboveOneHundred)
{
    ASSERT_NE(Ctx(), nullptr);
    ModelPtr model(kroCIECAM16Init(NULL, &kIccStandard));
    ASSERT_NE(model, nullptr);
    const kroCAM16Correlates red = Appearance(model.get(), kSrgbRed);
    ASSERT_GT(red.C, 110) << "the fixture no longer exceeds the curve's range";

    CurvePtr id = Gamma(1.0);
    CurvePtr tabulatedIdentity = Table([](double x) { return x; });
    CurvePtr scaled = Table([](double x) { return 0.8 * x; });
    CurvePtr power = Gamma(1.2); // a formula, valid past 1
    struct Case {
        const char* name;
        const kroToneCurve* curve;
        double (*expected)(double C);
    };
    const Case cases[] = {
        {"tabulated identity", tabulatedIdentity.get(), [](double C) { return C; }},
        {"0.8 x table", scaled.get(), [](double C) { return 0.8 * C; }},
        {"x^1.2", power.get(), [](double C) { return 100.0 * std::pow(C / 100.0, 1.2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build b;
        b.lightness = id.get();
        b.chroma = c.curve;
        // A fine grid, so that the CLUT's own interpolation error stays well below what a
        // clip at 100 would take away.
        b.lightnessGrid = b.chromaGrid = 65;
        ProfilePtr h = b.Make();
        ASSERT_NE(h, nullptr);
        const kroPipeline* lut = (const kroPipeline*)kroReadTag(h.get(), kroTagAToB0);

        // Red and a sweep towards grey along its own hue: chroma follows the curve on both
        // sides of 100 and grows steadily with the input's.
        double previous = -1;
        for (double t : {0.5, 0.7, 0.8, 0.85, 0.9, 0.95, 1.0}) {
            const kroLab in = {kSrgbRed.L, kSrgbRed.a * t, kSrgbRed.b * t};
            const kroCAM16Correlates before = Appearance(model.get(), in);
            const kroCAM16Correlates after = Appearance(model.get(), EvalV4(lut, in));
            EXPECT_NEAR(after.C, c.expected(before.C), 0.015 * c.expected(before.C)) << "C in " << before.C;
            EXPECT_NEAR(after.J, before.J, 0.3) << "C in " << before.C;
            EXPECT_GT(after.C, previous) << "C in " << before.C;
            previous = after.C;
        }
    }
}

TEST(AbstractProfile, HueCurveRotatesHueByTheAmountAsked)
{
    ASSERT_NE(Ctx(), nullptr);
    ModelPtr model(kroCIECAM16Init(NULL, &kIccStandard));
    ASSERT_NE(model, nullptr);
    CurvePtr id = Gamma(1.0);
    // Type 112 adds o/3 to its input: 0.25 / 3 of a turn is 30 degrees.
    const double offset[1] = {0.25};
    CurvePtr rotate(kroBuildParametricToneCurve(Ctx(), KRO_SIGMOID_OFFSET, offset));
    ASSERT_NE(rotate, nullptr);

    Build b;
    b.lightness = b.chroma = id.get();
    b.hue = rotate.get();
    ProfilePtr h = b.Make();
    ASSERT_NE(h, nullptr);
    const kroPipeline* lut = (const kroPipeline*)kroReadTag(h.get(), kroTagAToB0);

    const kroLab colours[] = {{50, 40, 10}, {60, -30, 40}, {40, 10, -45}, {70, -20, -20}, {55, 30, 30}};
    for (const kroLab& in : colours) {
        const kroCAM16Correlates before = Appearance(model.get(), in);
        ASSERT_LT(before.h, 330);
        const kroCAM16Correlates after = Appearance(model.get(), EvalV4(lut, in));
        EXPECT_NEAR(after.h - before.h, 30.0, 0.6) << "h in " << before.h;
        EXPECT_NEAR(after.J, before.J, 0.3) << "h in " << before.h;
        EXPECT_NEAR(after.C, before.C, 0.5) << "h in " << before.h;
    }
}

// Between different viewing conditions the table can only be checked against the model
// itself, off the nodes, where the remaining error is the CLUT's interpolation.
TEST(AbstractProfile, DifferentConditionsAgreeWithTheModelOffTheNodes)
{
    ASSERT_NE(Ctx(), nullptr);
    ModelPtr src(kroCIECAM16Init(NULL, &kIccStandard));
    ModelPtr dst(kroCIECAM16Init(NULL, &kDimPartial));
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    CurvePtr id = Gamma(1.0);
    CurvePtr lighten = Gamma(0.9);
    for (const kroToneCurve* lightness : {id.get(), lighten.get()}) {
        SCOPED_TRACE(lightness == id.get() ? "identity curves" : "J through x^0.9");
        Build b;
        b.dest = kDimPartial;
        b.lightness = lightness;
        b.chroma = id.get();
        ProfilePtr h = b.Make();
        ASSERT_NE(h, nullptr);
        const kroPipeline* lut = (const kroPipeline*)kroReadTag(h.get(), kroTagAToB0);

        // A fixed pseudo-random set of sRGB colours (D50-adapted), so that every one is a real
        // colour with non-negative XYZ that the table does not pass through untouched.
        uint32_t seed = 12345;
        auto next = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) / 16777216.0;
        };
        std::vector<double> errors;
        for (int i = 0; i < 2000; i++) {
            const double r = std::pow(next(), 2.2), g = std::pow(next(), 2.2), bl = std::pow(next(), 2.2);
            const kroXYZ xyz = {100 * (0.4360747 * r + 0.3850649 * g + 0.1430804 * bl),
                                100 * (0.2225045 * r + 0.7168786 * g + 0.0606169 * bl),
                                100 * (0.0139322 * r + 0.0971045 * g + 0.7141733 * bl)};
            kroLab in;
            kroXYZ2Lab(&kWhite, &in, &xyz);
            kroCAM16Correlates c = Appearance(src.get(), in);
            if (lightness != id.get()) c.J = 100.0 * std::pow(c.J / 100.0, 0.9);
            const kroLab expected = FromAppearance(dst.get(), 0, c);
            errors.push_back(DeltaE(EvalV4(lut, in), expected));
        }
        std::sort(errors.begin(), errors.end());
        double sum = 0;
        for (double e : errors) sum += e;
        const double mean = sum / errors.size();
        const double median = errors[errors.size() / 2];
        const double p95 = errors[errors.size() * 95 / 100];
        std::printf("[ figure   ] CLUT against the model, %zu sRGB colours: median dE %.3f, mean %.3f, 95%% %.3f, max %.3f\n",
                    errors.size(), median, mean, p95, errors.back());
        // The 33-point table interpolates across nodes outside the real colours (passed through
        // or crushed to black by the model), which dominates the error near the gamut's dark edges.
        EXPECT_LT(median, 0.3);
        EXPECT_LT(p95, 2.0);
        EXPECT_LT(errors.back(), 10.0);
    }
}

TEST(AbstractProfile, RefusesArgumentsThatLeaveNothingToBuild)
{
    ASSERT_NE(Ctx(), nullptr);
    CurvePtr id = Gamma(1.0);
    const kroCAM16Conditions noLight = {96.42, 100, 82.49, 20, 0, 2, 1};
    struct Case {
        const char* name;
        void (*edit)(Build&, const kroCAM16Conditions*);
    };
    const Case cases[] = {
        {"no curve points", [](Build& b, const kroCAM16Conditions*) { b.curvePoints = 0; }},
        {"one curve point", [](Build& b, const kroCAM16Conditions*) { b.curvePoints = 1; }},
        {"negative curve points", [](Build& b, const kroCAM16Conditions*) { b.curvePoints = -512; }},
        {"too many curve points", [](Build& b, const kroCAM16Conditions*) { b.curvePoints = 70000; }},
        {"one lightness grid point", [](Build& b, const kroCAM16Conditions*) { b.lightnessGrid = 1; }},
        {"negative chroma grid", [](Build& b, const kroCAM16Conditions*) { b.chromaGrid = -33; }},
        {"grid too large for the table", [](Build& b, const kroCAM16Conditions*) { b.lightnessGrid = 256; }},
        {"version 2 with one grid point", [](Build& b, const kroCAM16Conditions*) {
             b.version = kV2;
             b.lightnessGrid = 1;
         }},
        {"source the model refuses", [](Build& b, const kroCAM16Conditions* bad) { b.source = *bad; }},
        {"destination the model refuses", [](Build& b, const kroCAM16Conditions* bad) { b.dest = *bad; }},
        {"no lightness curve", [](Build& b, const kroCAM16Conditions*) { b.lightness = nullptr; }},
        {"no chroma curve", [](Build& b, const kroCAM16Conditions*) { b.chroma = nullptr; }},
    };
    for (const Case& c : cases) {
        Build b;
        b.lightness = b.chroma = id.get();
        c.edit(b, &noLight);
        EXPECT_EQ(b.Make(), nullptr) << c.name;
    }
    CurvePtr keep = Gamma(1.0);
    const kroCAM16Conditions vc = kIccStandard;
    EXPECT_EQ(kroxCreateAbstractProfileFromCIECAM16(NULL, NULL, &vc, 0, keep.get(), keep.get(), NULL, 5, kV4, 512,
                                                    33, 33),
              nullptr);
    // Two points is the smallest table with a step, and is built.
    Build smallest;
    smallest.lightness = smallest.chroma = id.get();
    smallest.curvePoints = 2;
    smallest.lightnessGrid = smallest.chromaGrid = 2;
    EXPECT_NE(smallest.Make(), nullptr);
}

TEST(AbstractProfile, ReleasesEverythingWhenAnyAllocationFails)
{
    FailingAllocator mem;
    ASSERT_TRUE(kroPluginTHR(mem.ctx(), kroSigmoidals()));
    CurvePtr id, table;
    {
        FailingAllocator::Unmetered unmetered;
        id.reset(kroBuildGamma(mem.ctx(), 1.0));
        table.reset(kroBuildGamma(mem.ctx(), 1.1));
    }
    ASSERT_NE(id, nullptr);
    for (uint32_t version : {kV4, kV2}) {
        SCOPED_TRACE(version == kV4 ? "version 4" : "version 2");
        const int made = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
            Build b;
            b.lightness = id.get();
            b.chroma = b.hue = table.get();
            b.version = version;
            b.curvePoints = 256;
            b.lightnessGrid = b.chromaGrid = 5;
            ProfilePtr h = b.Make(ctx);
            return h != nullptr;
        });
        EXPECT_GT(made, 5);
    }
}
