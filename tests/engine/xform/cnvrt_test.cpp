// Rendering intents and profile linking: the intent registry, the link dispatcher, the ICC link with its
// PCS conversions, absolute colorimetric scaling under full, no and partial adaptation, and black point
// compensation.
//
// Linked pipelines are evaluated in float and checked against the values Argyll CMS's xicclu gives through
// the same profiles (tests/data/oracle), against the ICC rule of absolute colorimetry applied to those
// values, and against the closed forms of adaptation and black point scaling.

#include <gtest/gtest.h>

#include "error_capture.h"
#include "failing_allocator.h"
#include "kro_holders.h"
#include "kro_xform.h"
#include "oracle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Profile = kroProfileHolder;
using Pipeline = kroPipelineHolder;

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Profile OpenData(const std::string& name, kroContext ctx = NULL)
{
    const Bytes b = ReadFile(std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name);
    if (b.empty()) return Profile();
    return Profile(kroOpenProfileFromMemTHR(ctx, b.data(), (uint32_t)b.size()));
}

// A chain with one intent, BPC switch and adaptation state per profile; link() may rewrite bpc.
struct Chain {
    std::vector<kroHPROFILE> profiles;
    std::vector<uint32_t> intents;
    std::vector<kroBool> bpc;
    std::vector<double> states;

    Chain(std::vector<kroHPROFILE> hs, uint32_t intent, double state = 1.0, kroBool withBpc = FALSE)
        : profiles(hs), intents(hs.size(), intent), bpc(hs.size(), withBpc), states(hs.size(), state)
    {
    }
    Pipeline link(uint32_t flags = 0, kroContext ctx = NULL)
    {
        return Pipeline(_kroLinkChain(ctx, (uint32_t)profiles.size(), intents.data(), profiles.data(), bpc.data(),
                                      states.data(), flags));
    }
};

std::vector<float> Eval(const kroPipeline* lut, std::vector<float> in)
{
    std::vector<float> out(kroPipelineOutputChannels(lut));
    kroPipelineEvalFloat(in.data(), out.data(), lut);
    return out;
}

// The unit-range encodings of float pipelines.
kroLab LabFromUnit(const std::vector<float>& v)
{
    return {v[0] * 100.0, v[1] * 255.0 - 128.0, v[2] * 255.0 - 128.0};
}
kroXYZ XYZFromUnit(const std::vector<float>& v)
{
    return {v[0] * KRO_XYZ_ENCODING_MAX, v[1] * KRO_XYZ_ENCODING_MAX, v[2] * KRO_XYZ_ENCODING_MAX};
}
std::vector<float> UnitFromLab(const kroLab& Lab)
{
    return {(float)(Lab.L / 100.0), (float)((Lab.a + 128.0) / 255.0), (float)((Lab.b + 128.0) / 255.0)};
}
// Lab in the unit range, where 1e-4 is 0.01 in L* and 0.0255 in a* or b*.
double LabUnitDiff(const kroLab& a, const kroLab& b)
{
    return std::fmax(std::fabs(a.L - b.L) / 100, std::fmax(std::fabs(a.a - b.a), std::fabs(a.b - b.b)) / 255);
}
double XYZDiff(const kroXYZ& a, const kroXYZ& b)
{
    return std::fmax(std::fabs(a.X - b.X), std::fmax(std::fabs(a.Y - b.Y), std::fabs(a.Z - b.Z)));
}

std::vector<kroStageTypeSignature> StageTypes(const kroPipeline* lut)
{
    std::vector<kroStageTypeSignature> t;
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s))
        t.push_back(kroStageType(s));
    return t;
}

// xicclu interpolates every CLUT by simplex; the engine's Lab-fed CLUTs are trilinear.
void UseTetrahedralInterpolation(kroPipeline* lut)
{
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s)) {
        if (kroStageType(s) != kroStageTypeCLut) continue;
        kroInterpParams* p = ((_kroStageCLutData*)kroStageData(s))->Params;
        p->dwFlags &= ~kroInterpFlagTrilinear;
        _kroSelectInterpolationRoutine(NULL, p);
    }
}

// xicclu converts between XYZ and Lab with the PCS white as ICC.1 stores it (s15Fixed16 D50).
const kroXYZ kStoredD50 = {0xF6D6 / 65536.0, 1.0, 0xD32D / 65536.0};

// The forward rows of the printer's oracle: CMYK (0..1) in, Lab out. The shared reader takes three
// inputs, so the four-input rows are read here.
struct PrinterRow {
    char intent;
    double cmyk[4];
    kroLab Lab;
};

std::vector<PrinterRow> PrinterForward(char intent)
{
    std::vector<PrinterRow> rows;
    std::ifstream f(std::string(KRO_TEST_DATA_DIR) + "/oracle/prt-cmyk-lut.tsv");
    EXPECT_TRUE(f.is_open()) << "cannot read oracle/prt-cmyk-lut.tsv";
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string d, i, p;
        PrinterRow r{};
        s >> d >> i >> p;
        if (d != "f" || i.size() != 1 || i[0] != intent) continue;
        s >> r.cmyk[0] >> r.cmyk[1] >> r.cmyk[2] >> r.cmyk[3] >> r.Lab.L >> r.Lab.a >> r.Lab.b;
        if (!s) {
            ADD_FAILURE() << "malformed printer row \"" << line << "\"";
            continue;
        }
        r.intent = i[0];
        rows.push_back(r);
    }
    return rows;
}

// A version 4 matrix-shaper RGB profile of the sRGB primaries with linear curves whose media is adapted
// to D50 from the given white (its 'chad').
Profile LinearRGBProfile(const kroxyY& white)
{
    static const kroxyYPrimaries kSRGB = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    kroToneCurve* linear = kroBuildGamma(NULL, 1.0);
    kroToneCurve* const curves[3] = {linear, linear, linear};
    Profile h(kroCreateRGBProfile(&white, &kSRGB, curves));
    kroFreeToneCurve(linear);
    return h;
}

// The 'chad' a profile holds, as a matrix.
bool ReadChad(kroHPROFILE h, kroMAT3* m)
{
    const double* c = (const double*)kroReadTag(h, KRO_SIG('c', 'h', 'a', 'd'));
    if (c == NULL) return false;
    for (int r = 0; r < 3; r++)
        _kroVEC3init(&m->v[r], c[3 * r], c[3 * r + 1], c[3 * r + 2]);
    return true;
}

kroXYZ Apply(const kroMAT3& m, const kroXYZ& v)
{
    const kroVEC3 in = {{v.X, v.Y, v.Z}};
    kroVEC3 out;
    _kroMAT3eval(&out, &m, &in);
    return {out.n[0], out.n[1], out.n[2]};
}

double TemperatureOf(const kroXYZ& white)
{
    kroxyY xyY;
    kroXYZ2xyY(&xyY, &white);
    double t = -1;
    EXPECT_TRUE(kroTempFromWhitePoint(&t, &xyY));
    return t;
}

kroIntentPlugin IntentPlugin(uint32_t code, kroIntentFn link, const std::string& description)
{
    kroIntentPlugin p;
    std::memset(&p, 0, sizeof(p));
    p.base.Magic = kroPluginMagic;
    p.base.ExpectedVersion = KRO_ENGINE_VERSION;
    p.base.Type = kroPluginKindRenderingIntent;
    p.Intent = code;
    p.Link = link;
    std::memcpy(p.Description, description.data(), std::min(description.size(), sizeof(p.Description)));
    return p;
}

// A link function that counts its calls and links as relative colorimetric through the ICC link.
int g_pluginCalls = 0;
kroPipeline* RelativeThroughPlugin(kroContext ContextID, uint32_t n, uint32_t[], kroHPROFILE hProfiles[], kroBool BPC[],
                                   double States[], uint32_t dwFlags)
{
    g_pluginCalls++;
    std::vector<uint32_t> relative(n, kroIntentRelativeColorimetric);
    return _kroDefaultICCintents(ContextID, n, relative.data(), hProfiles, BPC, States, dwFlags);
}

kroPipeline* NoLink(kroContext, uint32_t, uint32_t[], kroHPROFILE[], kroBool[], double[], uint32_t)
{
    g_pluginCalls++;
    return NULL;
}

// A memory plug-in that overwrites every block it frees, so that a context which keeps pointers into
// another context's freed memory reads garbage rather than the old values.
struct PoisonHeader {
    uint32_t size;
    uint32_t pad[3];
};
void* PoisonMalloc(kroContext, uint32_t size)
{
    PoisonHeader* h = (PoisonHeader*)std::malloc(sizeof(PoisonHeader) + size);
    if (h == NULL) return NULL;
    h->size = size;
    return h + 1;
}
void PoisonFree(kroContext, void* p)
{
    if (p == NULL) return;
    PoisonHeader* h = (PoisonHeader*)p - 1;
    std::memset(p, 0xA5, h->size);
    std::free(h);
}
void* PoisonRealloc(kroContext ctx, void* p, uint32_t size)
{
    void* q = PoisonMalloc(ctx, size);
    if (q == NULL) return NULL;
    if (p != NULL) {
        const uint32_t old = ((PoisonHeader*)p - 1)->size;
        std::memcpy(q, p, std::min(old, size));
        PoisonFree(ctx, p);
    }
    return q;
}

} // namespace

// ================================================================== the intent registry

TEST(IntentRegistry, ListsTheBuiltInIntentsInOrderAndCountsBeyondTheMaximum)
{
    struct Expected {
        uint32_t code;
        const char* description;
    };
    static const Expected kBuiltIn[] = {
        {0, "Perceptual"},
        {1, "Relative colorimetric"},
        {2, "Saturation"},
        {3, "Absolute colorimetric"},
        {10, "Perceptual preserving black ink"},
        {11, "Relative colorimetric preserving black ink"},
        {12, "Saturation preserving black ink"},
        {13, "Perceptual preserving black plane"},
        {14, "Relative colorimetric preserving black plane"},
        {15, "Saturation preserving black plane"},
    };
    EXPECT_EQ(kroGetSupportedIntents(0, NULL, NULL), 10u);

    uint32_t codes[12];
    char* names[12];
    std::fill(std::begin(codes), std::end(codes), 99u);
    std::fill(std::begin(names), std::end(names), nullptr);
    ASSERT_EQ(kroGetSupportedIntents(12, codes, names), 10u);
    for (size_t i = 0; i < 10; i++) {
        EXPECT_EQ(codes[i], kBuiltIn[i].code) << i;
        ASSERT_NE(names[i], nullptr) << i;
        EXPECT_STREQ(names[i], kBuiltIn[i].description) << i;
    }
    EXPECT_EQ(codes[10], 99u);

    // Only the first nMax entries are written, and one array alone is enough.
    std::fill(std::begin(codes), std::end(codes), 99u);
    EXPECT_EQ(kroGetSupportedIntents(3, codes, NULL), 10u);
    EXPECT_EQ(codes[2], 2u);
    EXPECT_EQ(codes[3], 99u);
}

TEST(IntentRegistry, PluginIntentsFollowNewestFirstWithTheirOwnTerminatedDescriptions)
{
    kroIntentPlugin first = IntentPlugin(100, RelativeThroughPlugin, "Hundred");
    kroIntentPlugin second = IntentPlugin(101, NoLink, std::string(300, 'x')); // no room for a terminator
    first.base.Next = &second.base;
    kroContext ctx = kroCreateContext(&first, NULL);
    ASSERT_NE(ctx, nullptr);

    // The context keeps copies: the caller's records may change or go.
    std::memcpy(first.Description, "Changed", 8);
    first.Intent = 7;

    uint32_t codes[12];
    char* names[12];
    ASSERT_EQ(kroGetSupportedIntentsTHR(ctx, 12, codes, names), 12u);
    EXPECT_EQ(codes[10], 101u);
    EXPECT_EQ(std::string(names[10]), std::string(255, 'x'));
    EXPECT_EQ(codes[11], 100u);
    EXPECT_STREQ(names[11], "Hundred");
    EXPECT_EQ(kroGetSupportedIntents(0, NULL, NULL), 10u) << "the global context has no plug-ins";

    // NULL empties the list.
    EXPECT_TRUE(_kroRegisterIntentPlugin(ctx, NULL));
    EXPECT_EQ(kroGetSupportedIntentsTHR(ctx, 0, NULL, NULL), 10u);
    kroDeleteContext(ctx);

    // An intent without a link function is refused.
    kroIntentPlugin none = IntentPlugin(102, NULL, "None");
    EXPECT_EQ(kroCreateContext(&none, NULL), nullptr);
}

TEST(IntentRegistry, ACopiedContextKeepsItsIntentsAfterTheSourceIsGone)
{
    kroMemoryPlugin mem{};
    mem.base.Magic = kroPluginMagic;
    mem.base.ExpectedVersion = KRO_ENGINE_VERSION;
    mem.base.Type = kroPluginKindMemory;
    mem.MallocPtr = PoisonMalloc;
    mem.FreePtr = PoisonFree;
    mem.ReallocPtr = PoisonRealloc;
    kroIntentPlugin a = IntentPlugin(200, RelativeThroughPlugin, "Two hundred");
    kroIntentPlugin b = IntentPlugin(201, NoLink, "Two hundred and one");
    mem.base.Next = &a.base;
    a.base.Next = &b.base;

    kroContext src = kroCreateContext(&mem, NULL);
    ASSERT_NE(src, nullptr);
    kroContext copy = kroDupContext(src, NULL);
    ASSERT_NE(copy, nullptr);
    kroDeleteContext(src);

    uint32_t codes[12];
    char* names[12];
    ASSERT_EQ(kroGetSupportedIntentsTHR(copy, 12, codes, names), 12u);
    EXPECT_EQ(codes[10], 201u);
    EXPECT_STREQ(names[10], "Two hundred and one");
    EXPECT_EQ(codes[11], 200u);
    EXPECT_STREQ(names[11], "Two hundred");

    // The copy links through the plug-in it inherited.
    Profile srgb = OpenData("sRGB.icc", copy);
    ASSERT_TRUE(srgb);
    Chain c({srgb.get()}, 200);
    g_pluginCalls = 0;
    Pipeline lut = c.link(0, copy);
    EXPECT_TRUE(lut);
    EXPECT_EQ(g_pluginCalls, 1);
    lut.reset();
    srgb.reset();
    kroDeleteContext(copy);
}

TEST(IntentRegistry, CopyingAContextFailsCleanlyAtEveryAllocation)
{
    FailingAllocator mem;
    kroIntentPlugin a = IntentPlugin(300, RelativeThroughPlugin, "Three hundred");
    kroIntentPlugin b = IntentPlugin(301, NoLink, "Three hundred and one");
    a.base.Next = &b.base;
    ASSERT_TRUE(kroPluginTHR(mem.ctx(), &a));

    const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [](kroContext ctx) {
        kroContext copy = kroDupContext(ctx, NULL);
        if (copy == NULL) return false;
        const bool ok = kroGetSupportedIntentsTHR(copy, 0, NULL, NULL) == 12u;
        kroDeleteContext(copy);
        return ok;
    });
    EXPECT_GT(n, 0);
}

TEST(IntentRegistry, PluginLinksComeBeforeTheBuiltInOnes)
{
    // An intent plug-in for code 0 takes perceptual over; one for a new code falls back to the ICC link.
    kroIntentPlugin mine = IntentPlugin(0, NoLink, "Mine");
    kroIntentPlugin other = IntentPlugin(77, RelativeThroughPlugin, "Seventy-seven");
    mine.base.Next = &other.base;
    kroContext ctx = kroCreateContext(&mine, NULL);
    ASSERT_NE(ctx, nullptr);
    {
        Profile srgb = OpenData("sRGB.icc", ctx);
        Profile xyz(kroCreateXYZProfileTHR(ctx));
        ASSERT_TRUE(srgb && xyz);

        g_pluginCalls = 0;
        EXPECT_FALSE(Chain({srgb.get(), xyz.get()}, 0).link(0, ctx));
        EXPECT_EQ(g_pluginCalls, 1);
        Pipeline viaPlugin = Chain({srgb.get(), xyz.get()}, 77).link(0, ctx);
        EXPECT_EQ(g_pluginCalls, 2);
        Pipeline relative = Chain({srgb.get(), xyz.get()}, 1).link(0, ctx);
        ASSERT_TRUE(viaPlugin && relative);
        for (float v : {0.0f, 0.3f, 1.0f})
            EXPECT_EQ(Eval(viaPlugin.get(), {v, 0.5f, 1 - v}), Eval(relative.get(), {v, 0.5f, 1 - v}));

        // The global context knows neither.
        EXPECT_TRUE(Chain({srgb.get(), xyz.get()}, 0).link());
        EXPECT_FALSE(Chain({srgb.get(), xyz.get()}, 77).link());
        EXPECT_EQ(g_pluginCalls, 2);
    }
    kroDeleteContext(ctx);
}

// ================================================================== the dispatcher

TEST_F(CapturingErrors, LinkingRefusesEmptyAndOverlongChainsAndUnknownIntents)
{
    Profile srgb = OpenData("sRGB.icc");
    ASSERT_TRUE(srgb);
    std::vector<kroHPROFILE> hs(256, srgb.get());
    std::vector<uint32_t> intents(256, 1);
    std::vector<kroBool> bpc(256, FALSE);
    std::vector<double> states(256, 1.0);

    EXPECT_EQ(_kroLinkChain(NULL, 0, intents.data(), hs.data(), bpc.data(), states.data(), 0), nullptr);
    EXPECT_TRUE(g_log.Has(kroErrorRange, "Couldn't link '0' profiles"));
    EXPECT_EQ(_kroLinkChain(NULL, 256, intents.data(), hs.data(), bpc.data(), states.data(), 0), nullptr);
    EXPECT_TRUE(g_log.Has(kroErrorRange, "Couldn't link '256' profiles"));

    // The longest chain links: sRGB in, then 254 times sRGB out and in again.
    Pipeline longest(_kroLinkChain(NULL, 255, intents.data(), hs.data(), bpc.data(), states.data(), 0));
    EXPECT_TRUE(longest);

    // The first profile's intent chooses the link.
    intents[0] = 7;
    EXPECT_EQ(_kroLinkChain(NULL, 2, intents.data(), hs.data(), bpc.data(), states.data(), 0), nullptr);
    EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Unsupported intent '7'"));
}

TEST_F(CapturingErrors, ProfilesWhoseSpacesDoNotChainFailWithAMismatch)
{
    Profile srgb = OpenData("sRGB.icc");
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(srgb && printer);
    kroToneCurve* linear = kroBuildGamma(NULL, 1.0);
    kroToneCurve* const curves[4] = {linear, linear, linear, linear};
    Profile cmykLink(kroCreateLinearizationDeviceLink(kroColorSpaceCMYK, curves));
    kroFreeToneCurve(linear);
    ASSERT_TRUE(cmykLink);

    // After sRGB the chain is in XYZ, which a CMYK device link cannot take.
    EXPECT_FALSE(Chain({srgb.get(), cmykLink.get()}, 1).link());
    EXPECT_TRUE(g_log.Has(kroErrorColorSpaceMismatch, "ColorSpace mismatch"));
    // A printer's CMYK can.
    EXPECT_TRUE(Chain({printer.get(), printer.get(), cmykLink.get()}, 1).link());
}

TEST(Linking, BlackPointCompensationIsForcedForVersion4PerceptualAndDroppedForAbsolute)
{
    Profile v4 = OpenData("sRGB.icc");        // ICC 4.4
    Profile v2 = OpenData("prt-cmyk-lut.icc"); // ICC 2.2
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(v4 && v2 && lab);

    struct Case {
        uint32_t intent;
        kroBool asked;
        kroBool v4After, v2After;
    };
    static const Case kCases[] = {
        {0, FALSE, TRUE, FALSE}, {2, FALSE, TRUE, FALSE}, {1, FALSE, FALSE, FALSE},
        {1, TRUE, TRUE, TRUE},   {3, TRUE, FALSE, FALSE},
    };
    for (const Case& c : kCases) {
        Chain chain({v4.get(), lab.get(), v2.get()}, c.intent, 1.0, c.asked);
        EXPECT_TRUE(chain.link()) << c.intent;
        EXPECT_EQ(chain.bpc[0], c.v4After) << "intent " << c.intent;
        EXPECT_EQ(chain.bpc[2], c.v2After) << "intent " << c.intent;
    }
}

TEST(Linking, WithoutDetectedBlackPointsCompensationAddsNothing)
{
    // The detectors find no black point for these profiles: the link must not scale by a black it
    // does not know.
    Profile srgb = OpenData("sRGB.icc");
    Profile xyz(kroCreateXYZProfile());
    ASSERT_TRUE(srgb && xyz);
    Pipeline plain = Chain({srgb.get(), xyz.get()}, 1).link();
    Pipeline compensated = Chain({srgb.get(), xyz.get()}, 1, 1.0, TRUE).link();
    ASSERT_TRUE(plain && compensated);
    EXPECT_EQ(StageTypes(compensated.get()), StageTypes(plain.get()));
}

// ================================================================== relative colorimetric against xicclu

TEST(IndependentEngine, RelativeColorimetricLinksMatchXicclu)
{
    Profile p3dci = OpenData("disp-p3dci-shaper-matrix.icc"); // XYZ PCS, DCI white
    Profile ebu = OpenData("disp-ebu-lut.icc");               // Lab PCS, CLUT
    Profile srgb = OpenData("disp-srgb-shaper-matrix.icc");   // XYZ PCS
    Profile wide = OpenData("ProPhotoRGB.icc");               // XYZ PCS, a gamut holding the others
    Profile lab(kroCreateLab4Profile(NULL));
    Profile xyz(kroCreateXYZProfile());
    ASSERT_TRUE(p3dci && ebu && srgb && wide && lab && xyz);

    struct Case {
        const char* what;
        const char* oracle;
        std::vector<kroHPROFILE> chain;
        char pcs;
    };
    const Case kCases[] = {
        {"XYZ-PCS display into Lab", "disp-p3dci-shaper-matrix.tsv", {p3dci.get(), lab.get()}, 'l'},
        {"Lab-PCS display into XYZ", "disp-ebu-lut.tsv", {ebu.get(), xyz.get()}, 'x'},
        {"sRGB-like out to ProPhoto and back, into Lab", "disp-srgb-shaper-matrix.tsv",
         {srgb.get(), wide.get(), wide.get(), lab.get()}, 'l'},
    };
    for (const Case& c : kCases) {
        Pipeline lut = Chain(c.chain, 1).link();
        ASSERT_TRUE(lut) << c.what;
        const std::vector<OracleRow> rows = OracleBlock(c.oracle, 'f', 'r', c.pcs);
        ASSERT_EQ(rows.size(), 216u) << c.what;
        double worst = 0;
        for (const OracleRow& r : rows) {
            const std::vector<float> out = Eval(lut.get(), {(float)r.in[0], (float)r.in[1], (float)r.in[2]});
            if (c.pcs == 'l') {
                worst = std::fmax(worst, LabUnitDiff(LabFromUnit(out), {r.out[0], r.out[1], r.out[2]}));
            }
            else {
                worst = std::fmax(worst, XYZDiff(XYZFromUnit(out), {r.out[0], r.out[1], r.out[2]}));
            }
        }
        EXPECT_LT(worst, 1e-4) << c.what;
    }
}

TEST(IndependentEngine, PrinterLinksMatchXiccluRelativeAndTheIccRuleAbsolute)
{
    Profile printer = OpenData("prt-cmyk-lut.icc");
    Profile lab(kroCreateLab4Profile(NULL)); // D50 media
    ASSERT_TRUE(printer && lab);
    const kroXYZ* media = (const kroXYZ*)kroReadTag(printer.get(), KRO_SIG('w', 't', 'p', 't'));
    ASSERT_NE(media, nullptr);

    Pipeline relative = Chain({printer.get(), lab.get()}, 1).link();
    Pipeline absolute = Chain({printer.get(), lab.get()}, 3).link();
    ASSERT_TRUE(relative && absolute);

    // ICC.1: absolute XYZ is relative XYZ times the media white over the PCS white, per component.
    const auto toAbsolute = [&](const kroLab& rel, const kroXYZ& white) {
        kroXYZ x;
        kroLab2XYZ(&white, &x, &rel);
        x = {x.X * media->X / kroD50_XYZ()->X, x.Y * media->Y / kroD50_XYZ()->Y, x.Z * media->Z / kroD50_XYZ()->Z};
        kroLab a;
        kroXYZ2Lab(&white, &a, &x);
        return a;
    };

    const std::vector<PrinterRow> rows = PrinterForward('r');
    ASSERT_EQ(rows.size(), 625u);
    double worstRelative = 0, worstAbsolute = 0, worstRule = 0;
    for (const PrinterRow& r : rows) {
        const std::vector<float> in = {(float)r.cmyk[0], (float)r.cmyk[1], (float)r.cmyk[2], (float)r.cmyk[3]};
        const kroLab rel = LabFromUnit(Eval(relative.get(), in)), abs = LabFromUnit(Eval(absolute.get(), in));
        worstRelative = std::fmax(worstRelative, LabUnitDiff(rel, r.Lab));
        worstAbsolute = std::fmax(worstAbsolute, LabUnitDiff(abs, toAbsolute(r.Lab, kStoredD50)));
        worstRule = std::fmax(worstRule, LabUnitDiff(abs, toAbsolute(rel, *kroD50_XYZ())));
    }
    // The engine interpolates the four-input CLUT between two three-input lookups, xicclu by simplex over
    // all four: they part by up to 7e-4 (0.07 in L*) between the nodes.
    EXPECT_LT(worstRelative, 1e-3);
    EXPECT_LT(worstAbsolute, 1e-3);
    EXPECT_LT(worstRule, 1e-5);

    // Paper white: the absolute link gives the media white itself.
    kroXYZ paper;
    const kroLab paperLab = LabFromUnit(Eval(absolute.get(), {0, 0, 0, 0}));
    kroLab2XYZ(NULL, &paper, &paperLab);
    EXPECT_LT(XYZDiff(paper, *media), 2e-4);
}

// ================================================================== absolute colorimetric and adaptation

TEST(AbsoluteColorimetric, EqualMediaWithFullAdaptationAddsNoStage)
{
    Profile srgb = OpenData("sRGB.icc"); // media white D50, adapted from D65
    Profile xyz(kroCreateXYZProfile());  // media white D50
    ASSERT_TRUE(srgb && xyz);
    Pipeline relative = Chain({srgb.get(), xyz.get()}, 1).link();
    Pipeline absolute = Chain({srgb.get(), xyz.get()}, 3, 1.0).link();
    ASSERT_TRUE(relative && absolute);
    EXPECT_EQ(StageTypes(absolute.get()), StageTypes(relative.get()));
}

TEST(AbsoluteColorimetric, ANearlyIdentityScaleIsLeftOut)
{
    // Two Lab identity profiles whose media whites differ: the scale between them is a layer of three
    // stages, left out when its entries add up to less than 0.002 away from the identity.
    Profile d50(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(d50);
    const uint32_t alone = kroPipelineStageCount(Chain({d50.get(), d50.get()}, 3).link().get());
    for (double dx : {0.0001, 0.0002, 0.0005, 0.001}) {
        const kroxyY shifted = {kroD50_xyY()->x + dx, kroD50_xyY()->y, 1.0};
        kroXYZ w;
        kroxyY2XYZ(&w, &shifted);
        const kroXYZ* p = kroD50_XYZ();
        const double distance = std::fabs(p->X / w.X - 1) + std::fabs(p->Y / w.Y - 1) + std::fabs(p->Z / w.Z - 1);
        Profile other(kroCreateLab4Profile(&shifted));
        ASSERT_TRUE(other);
        Pipeline lut = Chain({d50.get(), other.get()}, 3).link();
        ASSERT_TRUE(lut);
        EXPECT_EQ(kroPipelineStageCount(lut.get()), distance < 0.002 ? alone : alone + 3) << "dx " << dx;
        // Either way the media white of the first comes out where the second's media holds it.
        const kroLab white = LabFromUnit(Eval(lut.get(), UnitFromLab({100, 0, 0})));
        kroXYZ got;
        kroLab2XYZ(NULL, &got, &white);
        EXPECT_LT(XYZDiff(got, {p->X * p->X / w.X, 1.0, p->Z * p->Z / w.Z}), distance < 0.002 ? 2e-3 : 1e-5);
    }
}

TEST(AbsoluteColorimetric, AdaptationStateRunsFromTheMediaWhiteToTheDeviceWhite)
{
    // sRGB's media is D50, adapted from its D65 device white by its 'chad'; the XYZ identity profile's is
    // D50 with no adaptation.
    Profile srgb = OpenData("sRGB.icc");
    Profile xyz(kroCreateXYZProfile());
    ASSERT_TRUE(srgb && xyz);
    kroMAT3 chad, unadapt;
    ASSERT_TRUE(ReadChad(srgb.get(), &chad));
    ASSERT_TRUE(_kroMAT3inverse(&chad, &unadapt));

    Pipeline relative = Chain({srgb.get(), xyz.get()}, 1).link();
    Pipeline full = Chain({srgb.get(), xyz.get()}, 3, 1.0).link();
    Pipeline none = Chain({srgb.get(), xyz.get()}, 3, 0.0).link();
    ASSERT_TRUE(relative && full && none);

    // s = 1: the equal media whites leave relative colorimetric; s = 0: the device's own colours, the
    // adaptation to D50 undone.
    double worstFull = 0, worstNone = 0;
    for (float r : {0.0f, 0.4f, 1.0f})
        for (float g : {0.0f, 0.7f, 1.0f})
            for (float b : {0.0f, 0.2f, 1.0f}) {
                const kroXYZ rel = XYZFromUnit(Eval(relative.get(), {r, g, b}));
                worstFull = std::fmax(worstFull, XYZDiff(XYZFromUnit(Eval(full.get(), {r, g, b})), rel));
                worstNone = std::fmax(worstNone, XYZDiff(XYZFromUnit(Eval(none.get(), {r, g, b})), Apply(unadapt, rel)));
            }
    EXPECT_LT(worstFull, 1e-6);
    EXPECT_LT(worstNone, 1e-5);
    const kroXYZ deviceWhite = XYZFromUnit(Eval(none.get(), {1, 1, 1}));
    EXPECT_NEAR(deviceWhite.X, 0.9505, 2e-3); // D65
    EXPECT_NEAR(deviceWhite.Z, 1.0891, 2e-3);

    // In between, the white moves steadily from D65 (s = 0) towards D50 (s = 1).
    double previous = TemperatureOf(deviceWhite);
    EXPECT_NEAR(previous, 6504, 30);
    for (double s : {0.25, 0.5, 0.75}) {
        Pipeline partial = Chain({srgb.get(), xyz.get()}, 3, s).link();
        ASSERT_TRUE(partial) << s;
        const double t = TemperatureOf(XYZFromUnit(Eval(partial.get(), {1, 1, 1})));
        EXPECT_LT(t, previous - 100) << "s = " << s;
        previous = t;
    }
    const double d50 = TemperatureOf(XYZFromUnit(Eval(full.get(), {1, 1, 1})));
    EXPECT_NEAR(d50, 5003, 30);
    EXPECT_GT(previous, d50 + 100);
}

TEST(AbsoluteColorimetric, PartialAdaptationToAWhiteOffTheDaylightLocusFailsTheLink)
{
    // Media adapted from illuminant A (about 2856 K) and a D50 destination: halfway is below 4000 K,
    // where no daylight white exists.
    Profile tungsten = LinearRGBProfile({0.44757, 0.40745, 1.0});
    Profile xyz(kroCreateXYZProfile());
    ASSERT_TRUE(tungsten && xyz);
    EXPECT_TRUE(Chain({tungsten.get(), xyz.get()}, 3, 1.0).link());
    EXPECT_TRUE(Chain({tungsten.get(), xyz.get()}, 3, 0.0).link());
    {
        ScopedErrorCapture errors;
        EXPECT_FALSE(Chain({tungsten.get(), xyz.get()}, 3, 0.5).link());
    }

    // Above 7000 K in the same way the mixed white is still on the locus and the link is made.
    Profile cool = LinearRGBProfile({0.2952, 0.3048, 1.0}); // about 8000 K
    ASSERT_TRUE(cool);
    EXPECT_TRUE(Chain({cool.get(), xyz.get()}, 3, 0.5).link());
}

// ================================================================== black point compensation

TEST(BlackPointCompensation, MapsTheSourceBlackOntoTheDestinationBlackAndKeepsTheWhite)
{
    struct Case {
        kroXYZ in, out;
    };
    static const Case kCases[] = {
        {{0.0123, 0.0125, 0.0100}, {0, 0, 0}},
        {{0, 0, 0}, {0.0034, 0.0035, 0.0029}},
        {{0.02, 0.021, 0.017}, {0.004, 0.0041, 0.0033}},
    };
    const kroXYZ w = *kroD50_XYZ();
    for (const Case& c : kCases) {
        kroMAT3 m;
        kroVEC3 off;
        ASSERT_TRUE(_kroComputeBlackPointCompensation(&c.in, &c.out, &m, &off));
        const kroXYZ black = Apply(m, c.in), white = Apply(m, w);
        EXPECT_LT(XYZDiff({black.X + off.n[0], black.Y + off.n[1], black.Z + off.n[2]}, c.out), 1e-12);
        EXPECT_LT(XYZDiff({white.X + off.n[0], white.Y + off.n[1], white.Z + off.n[2]}, w), 1e-12);
        EXPECT_EQ(m.v[0].n[1], 0);
        EXPECT_EQ(m.v[0].n[2], 0);
        EXPECT_EQ(m.v[1].n[0], 0);
        EXPECT_EQ(m.v[1].n[2], 0);
        EXPECT_EQ(m.v[2].n[0], 0);
        EXPECT_EQ(m.v[2].n[1], 0);
    }
    // A black as light as the white in one component has no scaling.
    kroMAT3 m;
    kroVEC3 off;
    const kroXYZ bad = {0.01, w.Y, 0.01}, black = {0, 0, 0};
    EXPECT_FALSE(_kroComputeBlackPointCompensation(&bad, &black, &m, &off));
}

// ================================================================== chains and conversions

TEST(Linking, AnAbstractProfileFirstContributesItsOwnPipeline)
{
    Profile abst = OpenData("abstract-lab-refine.icc");
    ASSERT_TRUE(abst);
    Pipeline own(_kroReadDevicelinkLUT(abst.get(), 1));
    Pipeline lut = Chain({abst.get()}, 1).link();
    ASSERT_TRUE(own && lut);
    EXPECT_EQ(StageTypes(lut.get()), StageTypes(own.get()));

    UseTetrahedralInterpolation(lut.get());
    double worst = 0;
    const std::vector<OracleRow> rows = ReadOracle("abstract-lab-refine.tsv");
    ASSERT_EQ(rows.size(), 125u);
    for (const OracleRow& r : rows)
        worst = std::fmax(worst, LabUnitDiff(LabFromUnit(Eval(lut.get(), UnitFromLab({r.in[0], r.in[1], r.in[2]}))),
                                             {r.out[0], r.out[1], r.out[2]}));
    EXPECT_LT(worst, 1e-4);
}

TEST(Linking, AnXYZOutputAfterALabInputGetsLabToXYZBetween)
{
    Profile ebu = OpenData("disp-ebu-lut.icc");           // Lab PCS
    Profile p3 = OpenData("disp-p3d65-gamma-matrix.icc"); // XYZ PCS
    ASSERT_TRUE(ebu && p3);
    Pipeline in(_kroReadInputLUT(ebu.get(), 1)), out(_kroReadOutputLUT(p3.get(), 1));
    Pipeline lut = Chain({ebu.get(), p3.get()}, 1).link();
    ASSERT_TRUE(in && out && lut);

    std::vector<kroStageTypeSignature> expected = StageTypes(in.get());
    expected.push_back(kroStageTypeLab2XYZ);
    for (kroStageTypeSignature t : StageTypes(out.get()))
        expected.push_back(t);
    EXPECT_EQ(StageTypes(lut.get()), expected);
}

TEST(Linking, CompatibleDeviceSpacesChainWithoutConversion)
{
    // A '4CLR' device link takes the values of a CMYK one as they are.
    kroToneCurve* square = kroBuildGamma(NULL, 2.0);
    kroToneCurve* half = kroBuildGamma(NULL, 0.5);
    kroToneCurve* const squares[4] = {square, square, square, square};
    kroToneCurve* const roots[4] = {half, half, half, half};
    Profile cmyk(kroCreateLinearizationDeviceLink(kroColorSpaceCMYK, squares));
    Profile fourColour(kroCreateLinearizationDeviceLink(kroColorSpace4Color, roots));
    kroFreeToneCurve(square);
    kroFreeToneCurve(half);
    ASSERT_TRUE(cmyk && fourColour);

    for (const std::vector<kroHPROFILE>& order : {std::vector<kroHPROFILE>{cmyk.get(), fourColour.get()},
                                                  std::vector<kroHPROFILE>{fourColour.get(), cmyk.get()}}) {
        Pipeline lut = Chain(order, 1).link();
        ASSERT_TRUE(lut);
        const std::vector<float> v = Eval(lut.get(), {0.0f, 0.2f, 0.5f, 0.9f});
        EXPECT_NEAR(v[0], 0.0f, 1e-4);
        EXPECT_NEAR(v[1], 0.2f, 1e-4);
        EXPECT_NEAR(v[2], 0.5f, 1e-4);
        EXPECT_NEAR(v[3], 0.9f, 1e-4);
    }
}

TEST(Linking, ClipNegativesEndsDeviceOutputsOnly)
{
    Profile prophoto = OpenData("ProPhotoRGB.icc");
    Profile srgb = OpenData("sRGB.icc");
    Profile printer = OpenData("prt-cmyk-lut.icc");
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(prophoto && srgb && printer && lab);

    // ProPhoto's green lies outside sRGB: red and blue come out negative unless clipped.
    Pipeline open = Chain({prophoto.get(), srgb.get()}, 1).link();
    Pipeline clipped = Chain({prophoto.get(), srgb.get()}, 1).link(kroFlagClipNegatives);
    ASSERT_TRUE(open && clipped);
    const std::vector<float> o = Eval(open.get(), {0, 1, 0}), c = Eval(clipped.get(), {0, 1, 0});
    EXPECT_LT(o[0], 0.0f);
    EXPECT_LT(o[2], 0.0f);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], o[1]);
    EXPECT_EQ(c[2], 0.0f);

    struct Case {
        std::vector<kroHPROFILE> chain;
        uint32_t channels; // of the clip stage, 0 for none
    };
    const Case kCases[] = {
        {{prophoto.get(), srgb.get()}, 3},
        {{lab.get(), printer.get()}, 4},
        {{srgb.get(), lab.get()}, 0},
    };
    for (const Case& k : kCases) {
        Pipeline lut = Chain(k.chain, 1).link(kroFlagClipNegatives);
        ASSERT_TRUE(lut);
        kroStage* last = kroPipelineGetPtrToLastStage(lut.get());
        if (k.channels == 0) {
            EXPECT_NE(kroStageType(last), kroStageTypeClipNegatives);
        }
        else {
            EXPECT_EQ(kroStageType(last), kroStageTypeClipNegatives);
            EXPECT_EQ(kroStageInputChannels(last), k.channels);
        }
    }
}

TEST(Linking, BlackPreservingIntentsLinkRgbToCmykAsTheirBaseIntent)
{
    Profile srgb = OpenData("sRGB.icc");
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(srgb && printer);
    static const uint32_t kPairs[][2] = {{10, 0}, {11, 1}, {12, 2}, {13, 0}, {14, 1}, {15, 2}};
    for (const auto& p : kPairs) {
        Pipeline preserving = Chain({srgb.get(), printer.get()}, p[0]).link();
        Pipeline base = Chain({srgb.get(), printer.get()}, p[1]).link();
        ASSERT_TRUE(preserving && base) << p[0];
        for (float k : {0.0f, 0.5f, 1.0f}) {
            const std::vector<float> a = Eval(preserving.get(), {0.3f, 0.2f, k});
            const std::vector<float> b = Eval(base.get(), {0.3f, 0.2f, k});
            EXPECT_EQ(a, b) << p[0];
        }
    }
}

TEST(Linking, FailsCleanlyAtEveryAllocation)
{
    FailingAllocator mem;
    Profile srgb, lab, printer;
    {
        FailingAllocator::Unmetered setup;
        srgb = OpenData("sRGB.icc", mem.ctx());
        lab.reset(kroCreateLab4ProfileTHR(mem.ctx(), NULL));
        printer = OpenData("prt-cmyk-lut.icc", mem.ctx());
        ASSERT_TRUE(srgb && lab && printer);
        // The tags the link reads stay with the profiles once read: read them before the sweep.
        Chain warm({srgb.get(), lab.get(), printer.get()}, 3, 0.5);
        ASSERT_TRUE(warm.link(kroFlagClipNegatives, mem.ctx()));
    }
    const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
        Chain chain({srgb.get(), lab.get(), printer.get()}, 3, 0.5);
        Pipeline lut = chain.link(kroFlagClipNegatives, ctx);
        return (bool)lut;
    });
    EXPECT_GT(n, 0);
}

