// The proofing table: a sampled table lifts sRGB's lightness as the closed form says, a saved table decodes
// neutrals as neutral in version 2.1 and 4.4 targets, the source's own table is copied unchanged only when
// it keeps its Lab encoding, and every failure returns FALSE having written nothing and released everything.

#include "kroproof.h"

#include "kro_holders.h"

#include <gtest/gtest.h>

#include "failing_allocator.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr kroColorSpaceSignature kSigLab = 0x4C616220u;

std::string ProfilePath(const char* name)
{
    return std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name;
}

kroProfileHolder OpenProfile(const char* name, kroContext ctx = NULL)
{
    return kroProfileHolder(kroOpenProfileFromFileTHR(ctx, ProfilePath(name).c_str(), "r"));
}

// The built-in sRGB profile as a target that reads its device-to-PCS table in Lab, at a version.
kroProfileHolder LabTarget(double version, kroContext ctx = NULL)
{
    kroProfileHolder p(kroCreate_sRGBProfileTHR(ctx));
    if (p) {
        kroSetPCS(p.get(), kSigLab);
        kroSetProfileVersion(p.get(), version);
    }
    return p;
}

kroProfileHolder SaveAndReopen(kroHPROFILE h)
{
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h, NULL, &size) || size == 0) return kroProfileHolder();
    std::vector<uint8_t> bytes(size);
    if (!kroSaveProfileToMem(h, bytes.data(), &size)) return kroProfileHolder();
    return kroProfileHolder(kroOpenProfileFromMem(bytes.data(), size));
}

// RGB 0..1 through a profile's device-to-PCS direction (intent 0) into Lab.
std::vector<kroLab> ReadLab(kroHPROFILE h, const std::vector<double>& rgb)
{
    kroProfileHolder lab(kroCreateLab4Profile(NULL));
    kroHTRANSFORM x = kroCreateTransform(h, KRO_FORMAT_RGB_DBL, lab.get(), KRO_FORMAT_LAB_DBL, 0, 0);
    if (x == NULL) return {};
    std::vector<kroLab> out(rgb.size() / 3);
    kroDoTransform(x, rgb.data(), out.data(), (uint32_t)out.size());
    kroDeleteTransform(x);
    return out;
}

// The Lab a 16-bit version 4 encoded table node stands for.
kroLab Decode(const uint16_t w[3])
{
    kroLab lab;
    kroLabEncoded2Float(&lab, w);
    return lab;
}

// CIE L* of sRGB grey v (IEC 61966-2-1 decoding, then the CIE 1976 lightness).
double SrgbGreyLightness(double v)
{
    const double y = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

double Lifted(double L)
{
    return std::max(L, 0.0) * 0.968628 + 3.1372;
}

// Grey levels on the 17-point grid, where a sampled table holds exactly what it sampled.
const std::vector<double> kGridGreys = {0.0, 0.25, 0.5, 0.75, 1.0};

std::vector<double> Greys(const std::vector<double>& levels)
{
    std::vector<double> rgb;
    for (double v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

// Every 16-bit output of two pipelines agrees on a 9 x 9 x 9 grid of inputs.
void ExpectSameValues(const kroPipeline* a, const kroPipeline* b)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int r = 0; r <= 8; r++)
        for (int g = 0; g <= 8; g++)
            for (int bl = 0; bl <= 8; bl++) {
                const uint16_t in[3] = {(uint16_t)(r * 8191.875), (uint16_t)(g * 8191.875), (uint16_t)(bl * 8191.875)};
                uint16_t outA[3], outB[3];
                kroPipelineEval16(in, outA, a);
                kroPipelineEval16(in, outB, b);
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ(outA[c], outB[c]) << "node " << r << "," << g << "," << bl << " channel " << c;
            }
}

TEST(ProofingTable, SampledSrgbLiftsBlackToAbout3AndKeepsWhiteAndGreysOnTheClosedForm)
{
    kroProfileHolder source(kroCreate_sRGBProfile());
    kroProfileHolder target = LabTarget(4.4);
    ASSERT_FALSE(kroIsTag(source.get(), kroTagAToB0)) << "the built-in sRGB must be a matrix-shaper";
    ASSERT_TRUE(kroxCreateProofingTable(target.get(), source.get(), 0));

    const kroPipeline* lut = (const kroPipeline*)kroReadTag(target.get(), kroTagAToB0);
    ASSERT_NE(lut, nullptr);
    kroStage* clut = NULL;
    ASSERT_TRUE(kroPipelineCheckAndRetreiveStages(lut, 3, kroStageTypeCurveSet, kroStageTypeCLut,
                                                  kroStageTypeCurveSet, NULL, &clut, NULL));
    EXPECT_EQ(kroStageInputChannels(clut), 3u);
    EXPECT_EQ(kroStageOutputChannels(clut), 3u);

    for (int node = 0; node <= 16; node += 4) {
        const uint16_t w = (uint16_t)std::floor(node * 65535.0 / 16.0 + 0.5);
        const uint16_t in[3] = {w, w, w};
        uint16_t out[3];
        kroPipelineEval16(in, out, lut);
        const kroLab lab = Decode(out);
        const double expected = Lifted(SrgbGreyLightness(w / 65535.0));
        EXPECT_NEAR(lab.L, expected, 0.02) << "grey node " << node;
        EXPECT_NEAR(lab.a, 0.0, 0.01) << "grey node " << node;
        EXPECT_NEAR(lab.b, 0.0, 0.01) << "grey node " << node;
    }
    const uint16_t black[3] = {0, 0, 0}, white[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t out[3];
    kroPipelineEval16(black, out, lut);
    EXPECT_NEAR(Decode(out).L, 100.0 * 0.0324 / 1.0324, 0.01) << "black should be lifted to L* 3.14";
    kroPipelineEval16(white, out, lut);
    EXPECT_NEAR(Decode(out).L, 100.0, 0.01) << "white should keep L* 100";
}

// The table is encoded for the type the target stores it in: 'mft2' (version 2 Lab) below 4.0, 'mAB '
// (version 4 Lab) from 4.0 on. Read back after saving, neutrals stay neutral and lightness lifted, whether
// the table was sampled or copied, and whichever version the source had.
TEST(ProofingTable, SavedTablesDecodeNeutralsAsNeutralInVersion2And4Targets)
{
    kroProfileHolder srgb(kroCreate_sRGBProfile());
    kroProfileHolder ebu = OpenProfile("disp-ebu-lut.icc");
    ASSERT_TRUE(srgb && ebu);
    struct Case {
        const char* source;
        kroHPROFILE profile;
        double version;
    };
    const Case cases[] = {
        {"built-in sRGB", srgb.get(), 2.1},
        {"built-in sRGB", srgb.get(), 4.4},
        {"version 2 LUT display (copied)", ebu.get(), 2.1},
        {"version 2 LUT display (sampled)", ebu.get(), 4.4},
    };
    const std::vector<double> rgb = Greys(kGridGreys);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into version " + std::to_string(c.version));
        kroProfileHolder target = LabTarget(c.version);
        ASSERT_TRUE(kroxCreateProofingTable(target.get(), c.profile, 0));
        kroProfileHolder reopened = SaveAndReopen(target.get());
        ASSERT_TRUE(reopened) << "the target did not save and reopen";
        const std::vector<kroLab> got = ReadLab(reopened.get(), rgb);
        const std::vector<kroLab> want = ReadLab(c.profile, rgb);
        ASSERT_EQ(got.size(), kGridGreys.size());
        ASSERT_EQ(want.size(), kGridGreys.size());
        const bool copied = c.profile == ebu.get() && c.version < 4.0;
        // sRGB greys are neutral; the LUT display's greys carry a slight tint of their own, which the
        // table must keep and not shift.
        const bool neutral = c.profile == srgb.get();
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_NEAR(got[i].a, neutral ? 0.0 : want[i].a, 0.01) << "grey " << kGridGreys[i];
            EXPECT_NEAR(got[i].b, neutral ? 0.0 : want[i].b, 0.01) << "grey " << kGridGreys[i];
            EXPECT_NEAR(got[i].L, copied ? want[i].L : Lifted(want[i].L), 0.05) << "grey " << kGridGreys[i];
        }
    }
}

// A version 4 table in 'mAB ', made by saving a sampled one, goes into a version 4 target as it is and
// is sampled again (into version 2 Lab) for a version 2.1 target, which could not store it.
TEST(ProofingTable, CopiesTheSourceTableOnlyWhenVersionAndTypeAgree)
{
    kroProfileHolder srgb(kroCreate_sRGBProfile());
    kroProfileHolder made = LabTarget(4.4);
    ASSERT_TRUE(kroxCreateProofingTable(made.get(), srgb.get(), 0));
    kroProfileHolder v4source = SaveAndReopen(made.get());
    kroProfileHolder v2source = OpenProfile("disp-ebu-lut.icc");
    ASSERT_TRUE(v4source && v2source);

    struct Case {
        const char* what;
        kroHPROFILE source;
        double version;
        bool copied;
    };
    const Case cases[] = {
        {"version 4 'mAB ' into 4.4", v4source.get(), 4.4, true},
        {"version 2 'mft2' into 2.1", v2source.get(), 2.1, true},
        {"version 4 'mAB ' into 2.1", v4source.get(), 2.1, false},
        {"version 2 'mft2' into 4.4", v2source.get(), 4.4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kroProfileHolder target = LabTarget(c.version);
        ASSERT_TRUE(kroxCreateProofingTable(target.get(), c.source, 0));
        const kroPipeline* own = (const kroPipeline*)kroReadTag(c.source, kroTagAToB0);
        const kroPipeline* written = (const kroPipeline*)kroReadTag(target.get(), kroTagAToB0);
        ASSERT_NE(written, nullptr);
        if (c.copied) {
            EXPECT_EQ(kroPipelineStageCount(written), kroPipelineStageCount(own));
            ExpectSameValues(own, written);
        } else {
            // Sampled: 17 grid points, and the lift shows at black.
            kroStage* clut = NULL;
            ASSERT_TRUE(kroPipelineCheckAndRetreiveStages(written, 3, kroStageTypeCurveSet, kroStageTypeCLut,
                                                          kroStageTypeCurveSet, NULL, &clut, NULL));
            const std::vector<kroLab> black = ReadLab(SaveAndReopen(target.get()).get(), {0, 0, 0});
            const std::vector<kroLab> sourceBlack = ReadLab(c.source, {0, 0, 0});
            ASSERT_EQ(black.size(), 1u);
            ASSERT_EQ(sourceBlack.size(), 1u);
            EXPECT_NEAR(black[0].L, Lifted(sourceBlack[0].L), 0.05);
        }
    }
}

TEST(ProofingTable, IntentsChooseTheirOwnTag)
{
    kroProfileHolder srgb(kroCreate_sRGBProfile());
    const kroTagSignature tags[] = {kroTagAToB0, kroTagAToB1, kroTagAToB2};
    for (uint32_t intent = 0; intent < 3; intent++) {
        kroProfileHolder target = LabTarget(4.4);
        ASSERT_TRUE(kroxCreateProofingTable(target.get(), srgb.get(), intent));
        for (uint32_t t = 0; t < 3; t++)
            EXPECT_EQ(kroIsTag(target.get(), tags[t]), t == intent) << "intent " << intent << ", tag " << t;
    }
}

TEST(ProofingTable, RefusesAnotherIntentAndSourcesThatAreNotRgbWritingNothing)
{
    kroProfileHolder srgb(kroCreate_sRGBProfile());
    kroProfileHolder lab(kroCreateLab4Profile(NULL));
    kroProfileHolder cmyk = OpenProfile("prt-cmyk-lut.icc");
    ASSERT_TRUE(cmyk);
    struct Case {
        const char* what;
        kroHPROFILE source;
        uint32_t intent;
    };
    const Case cases[] = {
        {"intent 3", srgb.get(), 3},
        {"a Lab source", lab.get(), 0},
        {"a CMYK source with its own A2B0", cmyk.get(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kroProfileHolder target = LabTarget(4.4);
        EXPECT_FALSE(kroxCreateProofingTable(target.get(), c.source, c.intent));
        EXPECT_FALSE(kroIsTag(target.get(), kroTagAToB0));
        EXPECT_FALSE(kroIsTag(target.get(), kroTagAToB1));
    }
    kroProfileHolder target = LabTarget(4.4);
    EXPECT_FALSE(kroxCreateProofingTable(NULL, srgb.get(), 0));
    EXPECT_FALSE(kroxCreateProofingTable(target.get(), NULL, 0));
}

// Each allocation of the sampled and of the copying path fails in turn: every run returns FALSE, writes
// no tag and gives back everything it took.
TEST(ProofingTable, EveryFailedAllocationReleasesWhatWasMadeAndWritesNothing)
{
    FailingAllocator mem;
    struct Case {
        const char* what;
        double version;
        bool fromFile;
    };
    const Case cases[] = {
        {"sampling the built-in sRGB", 4.4, false},
        {"copying a version 2 LUT", 2.1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
            kroProfileHolder target, source;
            {
                FailingAllocator::Unmetered setUp;
                target = LabTarget(c.version, ctx);
                source = c.fromFile ? OpenProfile("disp-ebu-lut.icc", ctx)
                                    : kroProfileHolder(kroCreate_sRGBProfileTHR(ctx));
                if (!target || !source) {
                    ADD_FAILURE() << "set-up failed";
                    return false;
                }
            }
            const bool ok = kroxCreateProofingTable(target.get(), source.get(), 0);
            if (!ok) {
                EXPECT_FALSE(kroIsTag(target.get(), kroTagAToB0)) << "a failed run wrote the tag";
            }
            return ok;
        });
        EXPECT_GT(n, 0);
    }
}

} // namespace

// An XYZ-PCS display's own table holds XYZ: copied into a Lab target it would be read as Lab. It is
// sampled instead, so the target reads the display's colours in Lab.
TEST(ProofingTable, SamplesATableOfAnotherPcsInsteadOfCopyingIt)
{
    kroProfileHolder xyzlut = OpenProfile("disp-rec2020-xyzlut.icc");
    ASSERT_TRUE(xyzlut);
    ASSERT_EQ(kroGetPCS(xyzlut.get()), 0x58595A20u) << "the fixture's PCS is XYZ";
    ASSERT_LT(kroGetProfileVersion(xyzlut.get()), 4.0);
    kroProfileHolder target = LabTarget(2.1);
    ASSERT_TRUE(kroxCreateProofingTable(target.get(), xyzlut.get(), 0));
    kroProfileHolder reopened = SaveAndReopen(target.get());
    ASSERT_TRUE(reopened);
    const std::vector<double> rgb = {0.25, 0.25, 0.25, 0.8, 0.3, 0.1, 0.1, 0.6, 0.9};
    const std::vector<kroLab> got = ReadLab(reopened.get(), rgb), want = ReadLab(xyzlut.get(), rgb);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(want.size(), 3u);
    // Within what a 17-point table interpolates between its nodes.
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(got[i].L, Lifted(want[i].L), 0.5) << "colour " << i;
        EXPECT_NEAR(got[i].a, want[i].a, 0.5) << "colour " << i;
        EXPECT_NEAR(got[i].b, want[i].b, 0.5) << "colour " << i;
    }
}
