// Black-preserving intents: black-only input stays black-only (10 to 12); the black plane is kept, the
// colour is solved for with it and the ink total is limited (13 to 15); chains that are not CMYK to CMYK
// printer link as the ICC intents.

#include <gtest/gtest.h>

#include "kro_holders.h"
#include "kro_xform.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Profile = kroProfileHolder;
using Pipeline = kroPipelineHolder;
using Transform = kroHolder<void, kroDeleteTransform>;

constexpr kroPixelFormat kCmyk16 = KRO_COLORSPACE_SH(6) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(2);
constexpr kroPixelFormat kCmykFloat = KRO_COLORSPACE_SH(6) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(4) | KRO_FLOAT_SH(1);
constexpr kroPixelFormat kXYZ16 = KRO_COLORSPACE_SH(9) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(2);

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Profile OpenData(const std::string& name)
{
    const Bytes b = ReadFile(std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name);
    if (b.empty()) return Profile();
    return Profile(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
}

// The Argyll-made printer: Lab PCS, 300 % total ink, 95 % black.
Profile Printer()
{
    return OpenData("prt-cmyk-lut.icc");
}

Pipeline Link(std::vector<kroHPROFILE> profiles, uint32_t intent)
{
    std::vector<uint32_t> intents(profiles.size(), intent);
    std::vector<kroBool> bpc(profiles.size(), FALSE);
    std::vector<double> states(profiles.size(), 1.0);
    return Pipeline(_kroLinkChain(NULL, (uint32_t)profiles.size(), intents.data(), profiles.data(), bpc.data(),
                                  states.data(), 0));
}

// The ICC link itself, as the black-preserving links fall back to it: without the linker's rewriting
// of BPC[] (which turns compensation on for version 4 profiles at intents 0 and 2, codes the
// preserving intents do not have).
Pipeline LinkDefault(std::vector<kroHPROFILE> profiles, uint32_t intent)
{
    std::vector<uint32_t> intents(profiles.size(), intent);
    std::vector<kroBool> bpc(profiles.size(), FALSE);
    std::vector<double> states(profiles.size(), 1.0);
    return Pipeline(_kroDefaultICCintents(NULL, (uint32_t)profiles.size(), intents.data(), profiles.data(), bpc.data(),
                                          states.data(), 0));
}

std::vector<float> Eval(const kroPipeline* lut, const std::vector<float>& in)
{
    std::vector<float> out(kroPipelineOutputChannels(lut));
    kroPipelineEvalFloat(in.data(), out.data(), lut);
    return out;
}

// The samples of a 16-bit CLUT stage through a transform of one pixel per node.
// With cubed, the node's inputs are cubed first (the CLUT follows cube-root curves).
struct SampleThrough {
    kroHTRANSFORM xform;
    bool cubed;
    static kroBool Run(const uint16_t In[], uint16_t Out[], void* Cargo)
    {
        const SampleThrough* s = (const SampleThrough*)Cargo;
        uint16_t in[4] = {In[0], In[1], In[2], s->cubed ? (uint16_t)0 : In[3]};
        if (s->cubed)
            for (int i = 0; i < 3; i++) in[i] = (uint16_t)std::lround(std::pow(In[i] / 65535.0, 3.0) * 65535.0);
        kroDoTransform(s->xform, in, Out, 1);
        return TRUE;
    }
};

// A version 2 CMYK printer profile with an XYZ PCS that reproduces prt-cmyk-lut.icc: its 'A2B1' and
// 'B2A1' are 16-bit CLUTs sampled from the Argyll profile's colorimetric conversions to and from XYZ.
Bytes XYZPrinterBytes()
{
    Profile printer = Printer();
    Profile xyz(kroCreateXYZProfile());
    if (!printer || !xyz) return {};
    Transform toXYZ(kroCreateTransform(printer.get(), kCmyk16, xyz.get(), kXYZ16, kroIntentRelativeColorimetric,
                                       kroFlagNoOptimize | kroFlagNoCache));
    Transform fromXYZ(kroCreateTransform(xyz.get(), kXYZ16, printer.get(), kCmyk16, kroIntentRelativeColorimetric,
                                         kroFlagNoOptimize | kroFlagNoCache));
    if (!toXYZ || !fromXYZ) return {};

    // The XYZ side of 'B2A1' goes through cube-root curves first, so that the darks get grid nodes of their own.
    Pipeline a2b(kroPipelineAlloc(NULL, 4, 3)), b2a(kroPipelineAlloc(NULL, 3, 4));
    if (!a2b || !b2a) return {};
    kroToneCurveHolder cubeRoot(kroBuildGamma(NULL, 1.0 / 3.0));
    if (!cubeRoot) return {};
    kroToneCurve* const roots[3] = {cubeRoot.get(), cubeRoot.get(), cubeRoot.get()};
    kroStage* forward = kroStageAllocCLut16bit(NULL, 17, 4, 3, NULL);
    kroStage* backward = kroStageAllocCLut16bit(NULL, 33, 3, 4, NULL);
    if (!kroPipelineInsertStage(a2b.get(), kroAtEnd, forward) ||
        !kroPipelineInsertStage(b2a.get(), kroAtEnd, kroStageAllocToneCurves(NULL, 3, roots)) ||
        !kroPipelineInsertStage(b2a.get(), kroAtEnd, backward))
        return {};
    SampleThrough f{toXYZ.get(), false}, b{fromXYZ.get(), true};
    if (!kroStageSampleCLut16bit(forward, SampleThrough::Run, &f, 0) ||
        !kroStageSampleCLut16bit(backward, SampleThrough::Run, &b, 0))
        return {};

    Profile h(kroCreateProfilePlaceholder(NULL));
    if (!h) return {};
    kroSetProfileVersion(h.get(), 2.1);
    kroSetDeviceClass(h.get(), kroProfileClassOutput);
    kroSetColorSpace(h.get(), kroColorSpaceCMYK);
    kroSetPCS(h.get(), kroColorSpaceXYZ);
    if (!kroWriteTag(h.get(), kroTagMediaWhitePoint, kroD50_XYZ())) return {};
    for (kroTagSignature sig : {kroTagAToB0, kroTagAToB1, kroTagAToB2})
        if (!kroWriteTag(h.get(), sig, a2b.get())) return {};
    for (kroTagSignature sig : {kroTagBToA0, kroTagBToA1, kroTagBToA2})
        if (!kroWriteTag(h.get(), sig, b2a.get())) return {};
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h.get(), NULL, &size) || size == 0) return {};
    Bytes out(size);
    if (!kroSaveProfileToMem(h.get(), out.data(), &size)) return {};
    return out;
}

Profile XYZPrinter()
{
    static const Bytes bytes = XYZPrinterBytes();
    if (bytes.empty()) return Profile();
    return Profile(kroOpenProfileFromMem(bytes.data(), (uint32_t)bytes.size()));
}

// The colour of a CMYK value (0..1) through a printer's colorimetric device-to-Lab conversion.
kroLab ColourOf(kroHPROFILE printer, const std::vector<float>& cmyk)
{
    Profile lab(kroCreateLab4Profile(NULL));
    Transform t(kroCreateTransform(printer, kCmykFloat, lab.get(), KRO_FORMAT_LAB_DBL, kroIntentRelativeColorimetric,
                                   kroFlagNoOptimize | kroFlagNoCache));
    kroLab Lab = {-1, 0, 0};
    if (!t) return Lab;
    const float ink[4] = {cmyk[0] * 100, cmyk[1] * 100, cmyk[2] * 100, cmyk[3] * 100};
    kroDoTransform(t.get(), ink, &Lab, 1);
    return Lab;
}

// A spread of CMYK inputs (0..1) with every ink present somewhere, rich blacks included.
std::vector<std::vector<float>> CmykSpread()
{
    std::vector<std::vector<float>> v;
    for (float c : {0.0f, 0.3f, 0.7f})
        for (float m : {0.0f, 0.4f, 0.9f})
            for (float y : {0.0f, 0.25f, 0.8f})
                for (float k : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f})
                    if (c + m + y > 0) v.push_back({c, m, y, k});
    return v;
}

// ---------------------------------------------------------------------------
// Fallback to the ICC link

TEST(BlackPreserving, ChainsThatAreNotCmykToCmykPrinterLinkAsTheIccIntents)
{
    Profile printer = Printer(), srgb = OpenData("sRGB.icc");
    ASSERT_TRUE(printer && srgb);
    struct Case {
        const char* what;
        std::vector<kroHPROFILE> chain;
        std::vector<float> in;
    };
    const Case cases[] = {
        {"RGB to CMYK", {srgb.get(), printer.get()}, {0.2f, 0.6f, 0.9f}},
        {"CMYK to RGB", {printer.get(), srgb.get()}, {0.3f, 0.2f, 0.1f, 0.6f}},
        {"one CMYK printer", {printer.get()}, {0.0f, 0.0f, 0.0f, 0.6f}},
    };
    static const uint32_t kPairs[][2] = {{10, 0}, {11, 1}, {12, 2}, {13, 0}, {14, 1}, {15, 2}};
    for (const Case& c : cases)
        for (const auto& p : kPairs) {
            Pipeline preserving = Link(c.chain, p[0]);
            Pipeline base = LinkDefault(c.chain, p[1]);
            ASSERT_TRUE(preserving && base) << c.what << ", intent " << p[0];
            EXPECT_EQ(Eval(preserving.get(), c.in), Eval(base.get(), c.in)) << c.what << ", intent " << p[0];
        }
}

// ---------------------------------------------------------------------------
// Black ink only

TEST(BlackInkPreserving, PureBlackStaysPureBlackAcrossTheWholeRampIn16BitsAndFloat)
{
    Profile printer = Printer();
    ASSERT_TRUE(printer);
    for (uint32_t intent : {10u, 11u, 12u}) {
        // The plain colorimetric link puts C, M and Y under black: the preservation has something to do.
        if (intent == 11) {
            Transform plain(kroCreateTransform(printer.get(), kCmyk16, printer.get(), kCmyk16, 1, 0));
            ASSERT_TRUE(plain);
            const uint16_t in[4] = {0, 0, 0, 0x8000};
            uint16_t out[4];
            kroDoTransform(plain.get(), in, out, 1);
            ASSERT_GT(out[0] + out[1] + out[2], 0) << "the fixture's plain link keeps grey as black only";
        }

        Transform t16(kroCreateTransform(printer.get(), kCmyk16, printer.get(), kCmyk16, intent, 0));
        ASSERT_TRUE(t16) << intent;
        std::vector<uint16_t> in(65536 * 4, 0), out(65536 * 4);
        for (uint32_t k = 0; k < 65536; k++) in[k * 4 + 3] = (uint16_t)k;
        kroDoTransform(t16.get(), in.data(), out.data(), 65536);
        int worstK = 0;
        for (uint32_t k = 0; k < 65536; k++) {
            const uint16_t* o = &out[k * 4];
            ASSERT_TRUE(o[0] == 0 && o[1] == 0 && o[2] == 0)
                << "intent " << intent << ": K " << k << " gave C M Y " << o[0] << " " << o[1] << " " << o[2];
            if (k > 0) {
                ASSERT_GE(o[3], out[(k - 1) * 4 + 3]) << "intent " << intent << ": K falls at " << k;
            }
            worstK = std::max(worstK, std::abs((int)o[3] - (int)k));
        }
        // A printer to itself: the same black response on both sides, so the curve is close to the identity.
        EXPECT_LT(worstK, 656) << "intent " << intent << ": K moved by " << worstK << " codes";

        Transform tf(kroCreateTransform(printer.get(), kCmykFloat, printer.get(), kCmykFloat, intent, 0));
        ASSERT_TRUE(tf) << intent;
        for (int i = 0; i <= 1000; i++) {
            const float pin[4] = {0, 0, 0, i / 10.0f};
            float pout[4];
            kroDoTransform(tf.get(), pin, pout, 1);
            ASSERT_TRUE(pout[0] == 0 && pout[1] == 0 && pout[2] == 0)
                << "intent " << intent << ": K " << pin[3] << "% gave C M Y " << pout[0] << " " << pout[1] << " "
                << pout[2];
            EXPECT_NEAR(pout[3], pin[3], 1.0) << intent;
        }
    }
}

TEST(BlackInkPreserving, ColoursOffTheBlackAxisKeepTheColorimetricResultAtTheGridNodes)
{
    Profile printer = Printer();
    ASSERT_TRUE(printer);
    Pipeline kept = Link({printer.get(), printer.get()}, 11);
    Pipeline plain = Link({printer.get(), printer.get()}, 1);
    ASSERT_TRUE(kept && plain);
    const uint32_t n = _kroReasonableGridpointsByColorspace(kroColorSpaceCMYK, 0);
    auto node = [n](uint32_t i) { return (uint16_t)((i * 65535u + (n - 1) / 2) / (n - 1)); };
    for (uint32_t c : {0u, 1u, n / 2, n - 1})
        for (uint32_t k : {0u, n / 3, n - 1}) {
            const uint16_t in[4] = {node(c), node(n / 4), node(n - 1 - c), node(k)};
            uint16_t a[4], b[4];
            kroPipelineEval16(in, a, kept.get());
            kroPipelineEval16(in, b, plain.get());
            for (int ch = 0; ch < 4; ch++)
                EXPECT_NEAR(a[ch], b[ch], 1) << "node " << c << " " << k << " channel " << ch;
        }
}

TEST(BlackInkPreserving, TrailingCmykDeviceLinksAreAppendedAfterThePreservation)
{
    Profile printer = Printer();
    Profile limit(kroCreateInkLimitingDeviceLink(kroColorSpaceCMYK, 250));
    ASSERT_TRUE(printer && limit);
    Pipeline lut = Link({printer.get(), printer.get(), limit.get(), limit.get()}, 10);
    ASSERT_TRUE(lut);
    ASSERT_EQ(kroPipelineInputChannels(lut.get()), 4u);
    ASSERT_EQ(kroPipelineOutputChannels(lut.get()), 4u);
    for (float k : {0.1f, 0.5f, 0.9f, 1.0f}) {
        const std::vector<float> out = Eval(lut.get(), {0, 0, 0, k});
        EXPECT_EQ(out[0] + out[1] + out[2], 0.0f) << "K " << k << " gained colour inks";
        EXPECT_GT(out[3], k - 0.02f) << k;
    }
    // The ink limit of the links holds behind the preserved chain.
    for (const auto& in : CmykSpread()) {
        const std::vector<float> out = Eval(lut.get(), in);
        EXPECT_LE(out[0] + out[1] + out[2] + out[3], 2.5f + 0.01f) << in[0] << " " << in[1] << " " << in[2] << " "
                                                                   << in[3];
    }
}

// ---------------------------------------------------------------------------
// Black plane

// The total area coverage of a printer, in percent (0 when it cannot be found).
double TacOf(kroHPROFILE printer)
{
    return kroDetectTAC(printer);
}

TEST(BlackPlanePreserving, KeepsBlackAndColourAndStaysWithinTheInkLimit)
{
    Profile printers[2] = {Printer(), XYZPrinter()};
    const char* names[2] = {"prt-cmyk-lut.icc (Lab PCS)", "its XYZ-PCS copy"};
    for (int p = 0; p < 2; p++) {
        kroHPROFILE printer = printers[p].get();
        ASSERT_TRUE(printer) << names[p];
        const double tac = TacOf(printer);
        if (!(tac > 0)) GTEST_SKIP() << "no total area coverage is detected yet";
        EXPECT_NEAR(tac, 295.0, 10.0) << names[p];
        const float maxInk = (float)(tac / 100.0);

        for (uint32_t intent : {13u, 14u, 15u}) {
            Pipeline kept = Link({printer, printer}, intent);
            Pipeline plain = Link({printer, printer}, intent - 13);
            ASSERT_TRUE(kept && plain) << names[p] << ", intent " << intent;
            int compared = 0;
            for (const auto& in : CmykSpread()) {
                const std::vector<float> out = Eval(kept.get(), in);
                const float sum = out[0] + out[1] + out[2] + out[3];
                EXPECT_LE(sum, maxInk + 0.005f) << names[p] << ", intent " << intent;
                // Inside the gamut, away from the printer's 95 % black limit and its total ink, black is the
                // curve's: close to the input K for a printer to itself. At the edges the solve may fail and the
                // colorimetric result stands.
                if (in[3] > 0.9f || in[0] + in[1] + in[2] + in[3] > 2.0f) continue;
                EXPECT_NEAR(out[3], in[3], 0.02f) << names[p] << ", intent " << intent << ", CMYK " << in[0] << " "
                                                  << in[1] << " " << in[2] << " " << in[3];
                // No ink had to be taken away there: the colour is the colorimetric link's.
                const kroLab want = ColourOf(printer, Eval(plain.get(), in));
                const kroLab got = ColourOf(printer, out);
                EXPECT_LT(kroDeltaE(&want, &got), 3.0)
                    << names[p] << ", intent " << intent << ", CMYK " << in[0] << " " << in[1] << " " << in[2]
                    << " " << in[3] << ": L a b " << got.L << " " << got.a << " " << got.b << " for " << want.L
                    << " " << want.a << " " << want.b;
                compared++;
            }
            EXPECT_GT(compared, 20) << names[p];
        }
    }
}

TEST(BlackPlanePreserving, ARichInputIsScaledDownToTheInkLimitWithBlackKept)
{
    Profile printer = Printer();
    ASSERT_TRUE(printer);
    const double tac = TacOf(printer.get());
    if (!(tac > 0)) GTEST_SKIP() << "no total area coverage is detected yet";
    Pipeline kept = Link({printer.get(), printer.get()}, 14);
    ASSERT_TRUE(kept);
    for (float k : {0.5f, 0.8f}) {
        const std::vector<float> out = Eval(kept.get(), {1, 1, 1, k});
        EXPECT_NEAR(out[0] + out[1] + out[2] + out[3], tac / 100.0, 0.05) << k;
        EXPECT_NEAR(out[3], k, 0.02) << k;
        EXPECT_GT(out[0] + out[1] + out[2], 0.5f) << k;
    }
}

TEST(BlackPlanePreserving, PureBlackStaysPureBlack)
{
    Profile printer = Printer();
    ASSERT_TRUE(printer);
    if (!(TacOf(printer.get()) > 0)) GTEST_SKIP() << "no total area coverage is detected yet";
    Transform t(kroCreateTransform(printer.get(), kCmyk16, printer.get(), kCmyk16, 14, 0));
    ASSERT_TRUE(t);
    for (uint32_t k = 0; k < 65536; k += 97) {
        const uint16_t in[4] = {0, 0, 0, (uint16_t)k};
        uint16_t out[4];
        kroDoTransform(t.get(), in, out, 1);
        ASSERT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == 0) << k;
    }
}

} // namespace
