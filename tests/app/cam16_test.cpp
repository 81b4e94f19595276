// CIE CAM16 model: published hue, exact round trips, viewing-condition edge cases
// and the refusal of conditions and inputs for which the model has no meaning.

#include "krocam16.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr kroCAM16Conditions kIccStandard = {96.42, 100, 82.49, 20, 31.83, 2, 1};

// The worked example of the published CAM16 model: D65 white, La = 318.31, average surround.
constexpr kroCAM16Conditions kPublishedExample = {95.05, 100, 108.88, 20, 318.31, 2, 0};

struct ModelDeleter {
    void operator()(kroCAM16Model* m) const { kroCIECAM16Done(m); }
};
using ModelPtr = std::unique_ptr<kroCAM16Model, ModelDeleter>;

ModelPtr MakeModel(const kroCAM16Conditions& vc)
{
    return ModelPtr(kroCIECAM16Init(NULL, &vc));
}

double MaxAbsDiff(const kroXYZ& a, const kroXYZ& b)
{
    return std::fmax(std::fabs(a.X - b.X), std::fmax(std::fabs(a.Y - b.Y), std::fabs(a.Z - b.Z)));
}

// Correlates with every field the flags do not select set to NaN, so that reading one
// of them would spoil the result.
kroCAM16Correlates OnlySelected(const kroCAM16Correlates& c, uint32_t flags)
{
    kroCAM16Correlates r = {kNaN, kNaN, kNaN, kNaN, kNaN, c.h};
    if (flags & KRO_CAM16_Q)
        r.Q = c.Q;
    else
        r.J = c.J;
    if (flags & KRO_CAM16_S)
        r.s = c.s;
    else if (flags & KRO_CAM16_M)
        r.M = c.M;
    else
        r.C = c.C;
    return r;
}

const uint32_t kAllFlagCombinations[] = {0,
                                         KRO_CAM16_Q,
                                         KRO_CAM16_M,
                                         KRO_CAM16_S,
                                         KRO_CAM16_Q | KRO_CAM16_M,
                                         KRO_CAM16_Q | KRO_CAM16_S,
                                         KRO_CAM16_M | KRO_CAM16_S,
                                         KRO_CAM16_Q | KRO_CAM16_M | KRO_CAM16_S};

} // namespace

TEST(CAM16Forward, HueMatchesThePublishedWorkedExample)
{
    ModelPtr m = MakeModel(kPublishedExample);
    ASSERT_NE(m, nullptr);
    const kroXYZ xyz = {19.01, 20.00, 21.78};
    kroCAM16Correlates c;
    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &xyz, &c));
    EXPECT_NEAR(c.h, 217.06795977, 1e-6);
}

TEST(CAM16Init, AdaptationAndLuminanceFactorsMatchThePublishedExample)
{
    // FL, n, Nbb and D do not depend on the z factor or the compression offset.
    ModelPtr m = MakeModel(kPublishedExample);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->FL, 1.16754446, 1e-8);
    EXPECT_NEAR(m->n, 0.2, 1e-15);
    EXPECT_NEAR(m->Nbb, 1.0003040045593807, 1e-12);
    EXPECT_NEAR(m->Ncb, m->Nbb, 0);
    EXPECT_NEAR(m->D, 0.99446869, 1e-7);
    EXPECT_NEAR(m->z, 1.48 + 0.29 * std::sqrt(0.2), 1e-15);
}

TEST(CAM16RoundTrip, IccStandardPrimariesAndGreyComeBackForThePresetFlags)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ colours[] = {{41.24, 21.26, 1.93}, {18.05, 7.22, 95.05}, {20, 20, 20}};
    const uint32_t flags[] = {0, KRO_CAM16_Q | KRO_CAM16_S, KRO_CAM16_M};
    for (const kroXYZ& in : colours) {
        kroCAM16Correlates c;
        ASSERT_TRUE(kroCIECAM16Forward(m.get(), &in, &c));
        for (uint32_t f : flags) {
            kroXYZ out;
            ASSERT_TRUE(kroCIECAM16Reverse(m.get(), f, &c, &out));
            EXPECT_LT(MaxAbsDiff(in, out), 1e-9) << "XYZ " << in.X << " " << in.Y << " " << in.Z << " flags " << f;
        }
    }
}

TEST(CAM16RoundTrip, GridFromNearBlackToBeyondSrgbComesBackUnderEveryFlagCombination)
{
    // Rec. 2020 primaries (D65): their gamut reaches well outside sRGB's.
    const double rec2020[3][3] = {{0.636958, 0.144617, 0.168881},
                                  {0.262700, 0.677998, 0.059302},
                                  {0.000000, 0.028073, 1.060985}};
    const double levels[] = {0, 0.002, 0.01, 0.05, 0.2, 0.5, 1.0, 1.2};
    const kroCAM16Conditions conditions[] = {
        kIccStandard,
        {95.047, 100, 108.883, 20, 22, 2, 1}, // monitor, D65
        {96.42, 100, 82.49, 20, 10, 0, 0},    // projector in the dark, partial adaptation
        {96.42, 100, 82.49, 20, 4, 1, 1},     // darkened room, dim surround
        {96.42, 100, 82.49, 20, 2000, 2, 1},  // bright outdoors
        {109.85, 100, 35.58, 10, 50, 1.5, 0}, // illuminant A white, surround between dim and average
    };

    for (const kroCAM16Conditions& vc : conditions) {
        ModelPtr m = MakeModel(vc);
        ASSERT_NE(m, nullptr);
        int checked = 0;
        for (double r : levels)
            for (double g : levels)
                for (double b : levels) {
                    const double rgb[3] = {r, g, b};
                    double v[3];
                    for (int i = 0; i < 3; i++)
                        v[i] = 100 * (rec2020[i][0] * rgb[0] + rec2020[i][1] * rgb[1] + rec2020[i][2] * rgb[2]);
                    const kroXYZ in = {v[0], v[1], v[2]};
                    kroCAM16Correlates c;
                    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &in, &c));
                    ASSERT_GE(c.h, 0);
                    ASSERT_LT(c.h, 360);
                    for (uint32_t f : kAllFlagCombinations) {
                        const kroCAM16Correlates sel = OnlySelected(c, f);
                        kroXYZ out;
                        ASSERT_TRUE(kroCIECAM16Reverse(m.get(), f, &sel, &out));
                        EXPECT_LT(MaxAbsDiff(in, out), 1e-9)
                            << "La " << vc.La << " RGB " << r << " " << g << " " << b << " flags " << f;
                        checked++;
                    }
                }
        EXPECT_EQ(checked, 8 * 8 * 8 * 8);
    }
}

TEST(CAM16Forward, WhiteHasFullLightnessAndNoChromaWhenDiscounted)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ white = {96.42, 100, 82.49};
    kroCAM16Correlates c;
    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &white, &c));
    EXPECT_NEAR(c.J, 100, 1e-12);
    EXPECT_NEAR(c.C, 0, 1e-6);
    EXPECT_NEAR(c.M, 0, 1e-6);

    kroCAM16Conditions partial = kIccStandard;
    partial.discount = 0;
    ModelPtr p = MakeModel(partial);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(kroCIECAM16Forward(p.get(), &white, &c));
    EXPECT_NEAR(c.J, 100, 1e-12) << "the white defines J = 100 at any degree of adaptation";
}

TEST(CAM16Forward, BlackHasNoLightnessChromaOrSaturation)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ black = {0, 0, 0};
    kroCAM16Correlates c;
    ASSERT_TRUE(kroCIECAM16Forward(m.get(), &black, &c));
    EXPECT_EQ(c.J, 0);
    EXPECT_EQ(c.Q, 0);
    EXPECT_EQ(c.C, 0);
    EXPECT_EQ(c.M, 0);
    EXPECT_EQ(c.s, 0);
}

TEST(CAM16Reverse, ZeroLightnessGivesBlackAndSucceeds)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    struct Case {
        uint32_t flags;
        double J, Q;
    };
    const Case cases[] = {{0, 0, 50}, {0, -3, 50}, {KRO_CAM16_Q, 50, 0}, {KRO_CAM16_Q | KRO_CAM16_S, 50, -1}};
    for (const Case& k : cases) {
        const kroCAM16Correlates c = {k.J, k.Q, 30, 30, 30, 120};
        kroXYZ out = {1, 2, 3};
        ASSERT_TRUE(kroCIECAM16Reverse(m.get(), k.flags, &c, &out)) << "flags " << k.flags;
        EXPECT_EQ(out.X, 0);
        EXPECT_EQ(out.Y, 0);
        EXPECT_EQ(out.Z, 0);
    }
}

TEST(CAM16Reverse, HueAnglesAreTakenModulo360)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroCAM16Correlates at10 = {50, 0, 40, 0, 0, 10};
    kroCAM16Correlates at370 = at10;
    at370.h = 370;
    kroXYZ a, b;
    ASSERT_TRUE(kroCIECAM16Reverse(m.get(), 0, &at10, &a));
    ASSERT_TRUE(kroCIECAM16Reverse(m.get(), 0, &at370, &b));
    EXPECT_LT(MaxAbsDiff(a, b), 1e-9);
}

TEST(CAM16Reverse, SaturatedResponsesDecompressToTheLimitInsteadOfDividingByZero)
{
    // A lightness this high pushes every compressed response past 400. With no chroma and
    // full adaptation, each cone channel becomes 1e10 scaled back by the white's factor, so
    // the result is the white times 1e8.
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroCAM16Correlates c = {1e6, 0, 0, 0, 0, 0};
    kroXYZ out;
    ASSERT_TRUE(kroCIECAM16Reverse(m.get(), 0, &c, &out));
    EXPECT_NEAR(out.X / 1e8, 96.42, 1e-6);
    EXPECT_NEAR(out.Y / 1e8, 100, 1e-6);
    EXPECT_NEAR(out.Z / 1e8, 82.49, 1e-6);
}

TEST(CAM16Init, SurroundInterpolatesAndIsClampedToDarkAndAverage)
{
    struct Case {
        double surround, c, F;
    };
    const Case cases[] = {{0, 0.525, 0.8},    {0.5, 0.5575, 0.85}, {1, 0.59, 0.9}, {1.5, 0.64, 0.95},
                          {2, 0.69, 1.0},     {-1, 0.525, 0.8},    {7, 0.69, 1.0}};
    for (const Case& k : cases) {
        kroCAM16Conditions vc = kIccStandard;
        vc.surround = k.surround;
        ModelPtr m = MakeModel(vc);
        ASSERT_NE(m, nullptr) << "surround " << k.surround;
        EXPECT_NEAR(m->c, k.c, 1e-12) << "surround " << k.surround;
        EXPECT_NEAR(m->F, k.F, 1e-12) << "surround " << k.surround;
        EXPECT_EQ(m->Nc, m->F);
        EXPECT_GE(m->surround, 0);
        EXPECT_LE(m->surround, 2);
    }
}

TEST(CAM16Init, DegreeOfAdaptationFollowsAdaptingLuminanceUnlessDiscounted)
{
    kroCAM16Conditions vc = {96.42, 100, 82.49, 20, 4, 1, 0};
    ModelPtr m = MakeModel(vc);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->D, 0.9 * (1 - std::exp(-0.5) / 3.6), 1e-12);
    EXPECT_NEAR(m->D, 0.748, 5e-4);

    vc.discount = 1;
    ModelPtr d = MakeModel(vc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->D, 1.0);
}

TEST(CAM16Init, RefusesConditionsThatMakeTheModelMeaningless)
{
    struct Case {
        const char* what;
        kroCAM16Conditions vc;
    };
    const Case cases[] = {
        {"La zero", {96.42, 100, 82.49, 20, 0, 2, 1}},
        {"La negative", {96.42, 100, 82.49, 20, -10, 2, 1}},
        {"La so low the white has no achromatic response", {96.42, 100, 82.49, 20, 1e-9, 2, 1}},
        {"La NaN", {96.42, 100, 82.49, 20, kNaN, 2, 1}},
        {"La infinite", {96.42, 100, 82.49, 20, kInf, 2, 1}},
        {"Yb zero", {96.42, 100, 82.49, 0, 31.83, 2, 1}},
        {"Yb negative", {96.42, 100, 82.49, -20, 31.83, 2, 1}},
        {"Yb NaN", {96.42, 100, 82.49, kNaN, 31.83, 2, 1}},
        {"white Y zero", {96.42, 0, 82.49, 20, 31.83, 2, 1}},
        {"white Y negative", {96.42, -100, 82.49, 20, 31.83, 2, 1}},
        {"white X infinite", {kInf, 100, 82.49, 20, 31.83, 2, 1}},
        {"white Z NaN", {96.42, 100, kNaN, 20, 31.83, 2, 1}},
        {"white with a negative S cone response", {96.42, 100, -50, 20, 31.83, 2, 1}},
        {"white with a negative L cone response", {-200, 100, 82.49, 20, 31.83, 2, 1}},
        {"surround NaN", {96.42, 100, 82.49, 20, 31.83, kNaN, 1}},
        {"surround infinite", {96.42, 100, 82.49, 20, 31.83, kInf, 1}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(kroCIECAM16Init(NULL, &k.vc), nullptr) << k.what;
}

TEST(CAM16Forward, NonFiniteInputFails)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    const kroXYZ inputs[] = {{kNaN, 20, 20}, {20, kInf, 20}, {20, 20, -kInf}};
    for (const kroXYZ& in : inputs) {
        kroCAM16Correlates c;
        EXPECT_FALSE(kroCIECAM16Forward(m.get(), &in, &c)) << in.X << " " << in.Y << " " << in.Z;
    }
}

TEST(CAM16Reverse, NonFiniteInputFails)
{
    ModelPtr m = MakeModel(kIccStandard);
    ASSERT_NE(m, nullptr);
    struct Case {
        uint32_t flags;
        kroCAM16Correlates c;
    };
    const Case cases[] = {
        {0, {kNaN, 0, 20, 0, 0, 90}},           {0, {50, 0, 20, 0, 0, kNaN}},
        {0, {50, 0, 20, 0, 0, kInf}},           {0, {kInf, 0, 20, 0, 0, 90}},
        {0, {50, 0, kNaN, 0, 0, 90}},           {KRO_CAM16_Q, {50, kNaN, 20, 0, 0, 90}},
        {KRO_CAM16_M, {50, 0, 20, kInf, 0, 90}}, {KRO_CAM16_S, {50, 0, 20, 0, kNaN, 90}},
    };
    for (const Case& k : cases) {
        kroXYZ out;
        EXPECT_FALSE(kroCIECAM16Reverse(m.get(), k.flags, &k.c, &out))
            << "J " << k.c.J << " Q " << k.c.Q << " C " << k.c.C << " M " << k.c.M << " s " << k.c.s << " h "
            << k.c.h;
    }
}

TEST(CAM16Init, ModelLivesInItsContextsMemoryAndAllocationFailureGivesNull)
{
    FailingAllocator mem;
    kroContext ctx = mem.ctx();
    ASSERT_NE(ctx, nullptr);

    const long before = FailingAllocator::Live();
    kroCAM16Model* m = kroCIECAM16Init(ctx, &kIccStandard);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ContextID, ctx);
    EXPECT_EQ(FailingAllocator::Live(), before + 1);
    kroCIECAM16Done(m);
    EXPECT_EQ(FailingAllocator::Live(), before);

    mem.FailAfter(0);
    EXPECT_EQ(kroCIECAM16Init(ctx, &kIccStandard), nullptr);
    mem.Succeed();

    kroCIECAM16Done(NULL);
}

// Reference values from an independent CAM16 implementation (colorjs.io, see
// tests/data/cam16/generate.mjs). Those are standard CAM16; this model departs from it in
// two places, and the tests map the standard correlates through the closed form of both:
//
//  - z = 1.48 + 0.29*sqrt(n) instead of 1.48 + sqrt(n), so z' = 1.48 + 0.29*(z - 1.48).
//  - the compressed cone responses lack the + 0.1 term. a, b, h and the denominator of t
//    (which keeps its + 0.305 = 0.1*(1 + 1 + 1.05)) are unchanged, so t and alpha are the
//    standard ones; only the achromatic responses move: A' = A - 0.305*Nbb and
//    Aw' = Aw - 0.305*Nbb.
//
// With r = A/Aw = (J/100)^(1/(c*z)) from the standard J, the model's lightness root is
// sJ' = ((r*Aw - 0.305*Nbb)/Aw')^(c*z'/2), or 0 when that base is negative, and with
// lambda = sJ'/sqrt(J/100):
//   J' = 100*sJ'^2, Q' = lambda*Q*(Aw' + 4)/(Aw + 4), C' = lambda*C, M' = lambda*M,
//   s' = s*sqrt((Aw + 4)/(Aw' + 4)), h' = h.
namespace {

struct ReferenceConditions {
    kroCAM16Conditions vc;
    double c, Nc, FL, n, z, Nbb, Aw, DRGB[3]; // colorjs.io's standard environment
};

struct ReferenceColour {
    std::string conditions, colour;
    kroXYZ xyz;
    kroCAM16Correlates standard;
};

// Reads a tab-separated table with '#' comments and a header line; each row is a map
// from column name to text. An unreadable file or a short row gives an empty result.
std::vector<std::map<std::string, std::string>> ReadTsv(const std::string& file)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::ifstream in(std::string(KRO_TEST_DATA_DIR) + "/cam16/" + file);
    std::vector<std::string> header;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t'))
            fields.push_back(f);
        if (header.empty()) {
            header = fields;
            continue;
        }
        if (fields.size() != header.size()) return {};
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < fields.size(); i++)
            row[header[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

double Num(const std::map<std::string, std::string>& row, const char* column)
{
    const auto it = row.find(column);
    if (it == row.end()) return kNaN;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return (end != it->second.c_str() && *end == '\0') ? v : kNaN;
}

std::map<std::string, ReferenceConditions> ReadReferenceConditions()
{
    std::map<std::string, ReferenceConditions> out;
    for (const auto& r : ReadTsv("conditions.tsv")) {
        ReferenceConditions k;
        k.vc = {Num(r, "Xw"), Num(r, "Yw"), Num(r, "Zw"), Num(r, "Yb"), Num(r, "La"), Num(r, "surround"),
                (int32_t)Num(r, "discount")};
        k.c = Num(r, "c");
        k.Nc = Num(r, "Nc");
        k.FL = Num(r, "FL");
        k.n = Num(r, "n");
        k.z = Num(r, "z");
        k.Nbb = Num(r, "Nbb");
        k.Aw = Num(r, "Aw");
        k.DRGB[0] = Num(r, "DR");
        k.DRGB[1] = Num(r, "DG");
        k.DRGB[2] = Num(r, "DB");
        out[r.at("id")] = k;
    }
    return out;
}

std::vector<ReferenceColour> ReadReferenceColours()
{
    std::vector<ReferenceColour> out;
    for (const auto& r : ReadTsv("correlates.tsv"))
        out.push_back({r.at("id"),
                       r.at("colour"),
                       {Num(r, "X"), Num(r, "Y"), Num(r, "Z")},
                       {Num(r, "J"), Num(r, "Q"), Num(r, "C"), Num(r, "M"), Num(r, "s"), Num(r, "h")}});
    return out;
}

// The standard correlates under standard conditions k, mapped to this model's correlates
// through the closed form above.
kroCAM16Correlates MapStandardToModel(const ReferenceConditions& k, const kroCAM16Correlates& std16)
{
    const double AwModel = k.Aw - 0.305 * k.Nbb;
    const double zModel = 1.48 + 0.29 * (k.z - 1.48);
    const double r = std::pow(std16.J / 100, 1 / (k.c * k.z));
    const double base = (r * k.Aw - 0.305 * k.Nbb) / AwModel;
    const double sJ = base > 0 ? std::pow(base, k.c * zModel / 2) : 0;

    kroCAM16Correlates out = {0, 0, 0, 0, 0, std16.h};
    out.s = std16.s * std::sqrt((k.Aw + 4) / (AwModel + 4));
    if (sJ > 0) {
        const double lambda = sJ / std::sqrt(std16.J / 100);
        out.J = 100 * sJ * sJ;
        out.Q = lambda * std16.Q * (AwModel + 4) / (k.Aw + 4);
        out.C = lambda * std16.C;
        out.M = lambda * std16.M;
    }
    return out;
}

// |a - b| within rel of the larger magnitude, or within abs.
bool Close(double a, double b, double rel, double abs)
{
    return std::fabs(a - b) <= std::fmax(abs, rel * std::fmax(std::fabs(a), std::fabs(b)));
}

double HueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::fmin(d, 360 - d);
}

} // namespace

TEST(CAM16Reference, TablesAreReadAndEveryColourHasItsConditions)
{
    const auto conditions = ReadReferenceConditions();
    const auto colours = ReadReferenceColours();
    ASSERT_EQ(conditions.size(), 10u) << "tests/data/cam16/conditions.tsv unreadable or changed";
    ASSERT_GE(colours.size(), 400u) << "tests/data/cam16/correlates.tsv unreadable or changed";
    for (const ReferenceColour& r : colours)
        EXPECT_EQ(conditions.count(r.conditions), 1u) << r.colour << " under unknown conditions " << r.conditions;
}

TEST(CAM16Reference, ModelConstantsAreTheStandardOnesExceptZAndTheAchromaticWhite)
{
    for (const auto& [id, k] : ReadReferenceConditions()) {
        ModelPtr m = MakeModel(k.vc);
        ASSERT_NE(m, nullptr) << id;
        EXPECT_NEAR(m->c, k.c, 1e-15) << id;
        EXPECT_NEAR(m->Nc, k.Nc, 1e-15) << id;
        EXPECT_NEAR(m->FL, k.FL, 1e-14 * k.FL) << id;
        EXPECT_NEAR(m->n, k.n, 1e-15) << id;
        EXPECT_NEAR(m->Nbb, k.Nbb, 1e-14) << id;
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(m->DRGB[i], k.DRGB[i], 1e-14) << id << " channel " << i;
        EXPECT_NEAR(m->z, 1.48 + 0.29 * (k.z - 1.48), 1e-14) << id << ": z uses 0.29 sqrt(n)";
        EXPECT_NEAR(m->Aw, k.Aw - 0.305 * k.Nbb, 1e-12) << id << ": Aw without the 0.1 compression offset";
    }
}

TEST(CAM16Reference, ForwardGivesTheStandardCorrelatesThroughTheClosedFormOfTheDepartures)
{
    // Both sides are double arithmetic on the same M16 matrix, in different orders. J and Q
    // agree to rounding. C, M and s grow from the distance to the neutral axis, sqrt(a^2 + b^2),
    // where rounding leaves an absolute floor of about 1e-13 for neutral colours: C and M
    // follow it as its 0.9th power (about 1e-12) and s as its 0.45th (about 1e-5), so s is
    // compared through s^2, which like C is near-linear in that distance. h is compared only
    // where there is a hue to speak of.
    const auto conditions = ReadReferenceConditions();
    int clamped = 0, hues = 0;
    for (const ReferenceColour& r : ReadReferenceColours()) {
        const ReferenceConditions& k = conditions.at(r.conditions);
        ModelPtr m = MakeModel(k.vc);
        ASSERT_NE(m, nullptr) << r.conditions;
        kroCAM16Correlates got;
        ASSERT_TRUE(kroCIECAM16Forward(m.get(), &r.xyz, &got)) << r.conditions << " " << r.colour;
        const kroCAM16Correlates want = MapStandardToModel(k, r.standard);
        const std::string what = r.conditions + ", " + r.colour;

        EXPECT_PRED4(Close, got.J, want.J, 1e-12, 1e-12) << what << ": J";
        EXPECT_PRED4(Close, got.Q, want.Q, 1e-12, 1e-12) << what << ": Q";
        EXPECT_PRED4(Close, got.C, want.C, 1e-10, 1e-10) << what << ": C";
        EXPECT_PRED4(Close, got.M, want.M, 1e-10, 1e-10) << what << ": M";
        EXPECT_PRED4(Close, got.s * got.s, want.s * want.s, 1e-10, 1e-8) << what << ": s " << got.s << " vs " << want.s;
        if (r.standard.s >= 0.01) {
            EXPECT_LT(HueDistance(got.h, want.h), 1e-9) << what << ": h " << got.h << " vs " << want.h;
            hues++;
        }
        if (want.J == 0 && r.standard.J > 0) clamped++;
    }
    // The table reaches the dark end where the missing offset makes A negative while the
    // standard lightness is still positive, and holds enough chromatic colours.
    EXPECT_GT(clamped, 0);
    EXPECT_GT(hues, 300);
}

TEST(CAM16Reference, ReverseFromTheMappedStandardCorrelatesGivesTheTableXYZ)
{
    // The mapped correlates carry the standard values' rounding (a few 1e-15 relative) and
    // this model's M16 inverse is within 3 ulp of the exact one, so XYZ comes back to
    // rounding of its largest component.
    const auto conditions = ReadReferenceConditions();
    const uint32_t flags[] = {0, KRO_CAM16_M, KRO_CAM16_S, KRO_CAM16_Q | KRO_CAM16_M, KRO_CAM16_Q | KRO_CAM16_S};
    int checked = 0;
    for (const ReferenceColour& r : ReadReferenceColours()) {
        const ReferenceConditions& k = conditions.at(r.conditions);
        const kroCAM16Correlates mapped = MapStandardToModel(k, r.standard);
        if (mapped.J == 0) continue; // below this model's black: such colours all come back as XYZ 0
        ModelPtr m = MakeModel(k.vc);
        ASSERT_NE(m, nullptr) << r.conditions;
        const double scale =
            std::fmax(1.0, std::fmax(std::fabs(r.xyz.X), std::fmax(std::fabs(r.xyz.Y), std::fabs(r.xyz.Z))));
        for (uint32_t f : flags) {
            const kroCAM16Correlates sel = OnlySelected(mapped, f);
            kroXYZ out;
            ASSERT_TRUE(kroCIECAM16Reverse(m.get(), f, &sel, &out))
                << r.conditions << ", " << r.colour << " flags " << f;
            EXPECT_LT(MaxAbsDiff(out, r.xyz), 1e-13 * scale)
                << r.conditions << ", " << r.colour << " flags " << f << ": XYZ " << out.X << " " << out.Y << " "
                << out.Z << " for " << r.xyz.X << " " << r.xyz.Y << " " << r.xyz.Z;
            checked++;
        }
    }
    EXPECT_GT(checked, 1500);
}
