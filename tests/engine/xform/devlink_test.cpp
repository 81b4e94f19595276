// Writing a transform as a profile: the saved bytes open again, their transform gives the original's
// values (at the CLUT's nodes and between them), Argyll's tools read the version 2 saves and find the
// same values, the class, spaces, tags and table shapes follow the ICC version, named-colour transforms
// become named-colour profiles, and every allocation failure gives NULL without leaking.

#include <gtest/gtest.h>

#include "kro_holders.h"
#include "kro_xform.h"

#include "failing_allocator.h"
#include "run_command.h"
#include "scratch_dir.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Profile = kroProfileHolder;
// unique_ptr calls this for non-null handles alone, so an ASSERT that leaves a test early, or a
// helper that returns early, still deletes the transform it holds.
struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;
using Bytes = std::vector<uint8_t>;

// This layout names its colour space as well as its size: four channels of two bytes, so 8 bytes
// per pixel.
constexpr kroPixelFormat kCMYK16 = KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(2);
// One 16-bit channel with no colour space set: the pixel is the index of a named colour, not a
// colour value.
constexpr kroPixelFormat kIndex16 = KRO_CHANNELS_SH(1) | KRO_BYTES_SH(2);

// Packs four characters with the first in the top byte, as ICC signatures are stored. The cast to
// uint8_t comes before the widening so that a negative char can't spread its sign over the higher
// bytes. The parameter is really a pointer, so the caller must supply at least four characters;
// shorter names are padded with spaces, as in "RGB ".
constexpr kroSignature Sig(const char s[5])
{
    return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
           (uint32_t)(uint8_t)s[3];
}

std::string Fixture(const char* file)
{
    return std::string(KRO_TEST_DATA_DIR) + "/" + file;
}

kroHPROFILE OpenFixture(kroContext ctx, const char* file)
{
    // The temporary strings live until the end of the full expression, so both c_str() pointers
    // stay valid during the call.
    return kroOpenProfileFromFileTHR(ctx, Fixture(std::string("profiles/").append(file).c_str()).c_str(), "r");
}

// Asks for the size with a NULL buffer first, then saves into a buffer of that size. An empty
// vector means that either call failed or that the size was zero, so callers can test for failure
// with empty().
Bytes Save(kroHPROFILE h)
{
    uint32_t n = 0;
    if (!kroSaveProfileToMem(h, NULL, &n) || n == 0) return {};
    Bytes b(n);
    if (!kroSaveProfileToMem(h, b.data(), &n)) return {};
    // The second call gets n by address too, so the vector is cut to the count it leaves there.
    b.resize(n);
    return b;
}

// The transforms under test: what they convert and how their output is read.
struct Case {
    const char* name;
    std::function<kroHTRANSFORM(kroContext)> make;
    uint32_t nIn, nOut;
    kroPixelFormat in, out;
};

// Builds a transform from one or two profiles; a null b passes NULL as the output profile. A
// profile that fails to open gives NULL before any transform is attempted. Both holders close
// their profiles on return, so the result is used after they are gone.
kroHTRANSFORM Chain(kroContext ctx, const char* a, kroPixelFormat in, const char* b, kroPixelFormat out,
                    uint32_t flags = kroFlagNoOptimize)
{
    Profile pa(OpenFixture(ctx, a));
    Profile pb(b != nullptr ? OpenFixture(ctx, b) : nullptr);
    if (!pa || (b != nullptr && !pb)) return NULL;
    return kroCreateTransformTHR(ctx, pa.get(), in, pb.get(), out, kroIntentRelativeColorimetric, flags);
}

// The originals keep their whole chain (no optimisation), so that the link's nodes are samples of it.
const Case kColourCases[] = {
    {"sRGB to Adobe RGB",
     [](kroContext c) { return Chain(c, "sRGB.icc", KRO_FORMAT_RGB_16, "AdobeRGB1998.icc", KRO_FORMAT_RGB_16); }, 3, 3,
     KRO_FORMAT_RGB_16, KRO_FORMAT_RGB_16},
    {"sRGB to the CMYK printer",
     [](kroContext c) { return Chain(c, "sRGB.icc", KRO_FORMAT_RGB_16, "prt-cmyk-lut.icc", kCMYK16); }, 3, 4,
     KRO_FORMAT_RGB_16, kCMYK16},
};

// Evaluates a transform on 16-bit pixels.
std::vector<uint16_t> Evaluate(kroHTRANSFORM t, const std::vector<uint16_t>& in, uint32_t nIn, uint32_t nOut)
{
    // Counts whole pixels: the division drops an incomplete last one, and the output is sized from
    // the same count.
    const uint32_t n = (uint32_t)(in.size() / nIn);
    std::vector<uint16_t> out((size_t)n * nOut);
    kroDoTransform(t, in.data(), out.data(), n);
    return out;
}

// The 16-bit word nearest to node i of g evenly spaced ones; g must be at least 2, or the divisor
// is zero. With g = 17 the step is 4095.9375, so node 1 gives 4096 and node 16 gives exactly
// 65535.
uint16_t NodeWord(uint32_t i, uint32_t g)
{
    return (uint16_t)std::lround((double)i * 65535.0 / (g - 1));
}

// The three-input nodes of a grid of g points per axis, the first input fastest.
std::vector<uint16_t> GridNodes(uint32_t g)
{
    std::vector<uint16_t> v;
    // The digits of k in base g are the three node indices, lowest digit first. With g = 17, k =
    // 20 gives indices 3, 1, 0 and so the words 12288, 4096, 0. Tetrahedral indexes its node
    // values in this same order, so the two must change together.
    for (uint32_t k = 0; k < g * g * g; k++)
        for (uint32_t i = 0, rest = k; i < 3; i++, rest /= g) v.push_back(NodeWord(rest % g, g));
    return v;
}

// One point inside every cell of the grid, at fractions 0.2, 0.5 and 0.8 of its axes in an order that
// changes from cell to cell, so that every one of the cube's six tetrahedra is crossed.
std::vector<uint16_t> PointsBetweenNodes(uint32_t g)
{
    // Each row assigns the three fractions to the axes in a different order, and the order of the
    // fractions is what selects the tetrahedron. Cell k uses row k % 6. With g = 17, cell 0 uses
    // row 0 and gives the words 819, 2048 and 3277.
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    static const double kFractions[3] = {0.2, 0.5, 0.8};
    const uint32_t cells = g - 1;
    std::vector<uint16_t> v;
    for (uint32_t k = 0; k < cells * cells * cells; k++)
        for (uint32_t i = 0, rest = k; i < 3; i++, rest /= cells)
            v.push_back(
                (uint16_t)std::lround(((rest % cells) + kFractions[kOrders[k % 6][i]]) * 65535.0 / (g - 1)));
    return v;
}

// Tetrahedral interpolation of node values (GridNodes order, nOut words each) at a 16-bit input:
// from the cell's first corner, one step along each axis in the order of decreasing fraction.
std::vector<double> Tetrahedral(const std::vector<uint16_t>& nodes, uint32_t g, uint32_t nOut, const uint16_t in[3])
{
    uint32_t x0[3];
    double f[3];
    for (int i = 0; i < 3; i++) {
        const double px = in[i] * (double)(g - 1) / 65535.0;
        // An input of 65535 lands on the last node, which starts no cell. With g = 17, px is 16,
        // the corner is held at 15 and the fraction becomes 1.0, so the step to the next node
        // stays inside the grid.
        x0[i] = std::min((uint32_t)px, g - 2);
        f[i] = px - x0[i];
    }
    int order[3] = {0, 1, 2};
    // Axes with equal fractions may come out in either order without changing the result, because
    // the point then lies on the face that both tetrahedra share.
    std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
    // Reads output o at a node, with the first index varying fastest as in GridNodes. The size_t
    // casts keep the products out of 32-bit arithmetic.
    auto at = [&](const uint32_t c[3], uint32_t o) {
        return (double)nodes[((size_t)c[0] + (size_t)c[1] * g + (size_t)c[2] * g * g) * nOut + o];
    };
    std::vector<double> out(nOut);
    for (uint32_t o = 0; o < nOut; o++) {
        uint32_t c[3] = {x0[0], x0[1], x0[2]};
        double v = at(c, o);
        // Each step adds the change along one edge, weighted by that axis's fraction, and ends at
        // the opposite corner. Fractions 0.8, 0.5 and 0.2 weight the four corners visited by 0.2,
        // 0.3, 0.3 and 0.2, which add up to 1.
        for (int s = 0; s < 3; s++) {
            const double before = at(c, o);
            c[order[s]]++;
            v += f[order[s]] * (at(c, o) - before);
        }
        out[o] = v;
    }
    return out;
}

// A transform written at a version, saved, opened again and linked on its own (the stored tables as
// they are, without resampling).
struct ReadBack {
    // Members are destroyed in reverse order: the transform first, then the profile it was made
    // from, then the bytes that profile was opened from. Keep this order, so that nothing outlives
    // what it may refer to.
    Bytes bytes;
    Profile link;
    Xform xform;
};

// Each failing step returns early with xform still empty, so callers need to check just that
// member to know that writing, saving, reopening and linking all worked.
ReadBack WriteAndRead(kroHTRANSFORM t, double version, uint32_t flags, kroPixelFormat in, kroPixelFormat out)
{
    ReadBack r;
    Profile written(kroTransform2DeviceLink(t, version, flags));
    if (!written) return r;
    r.bytes = Save(written.get());
    if (r.bytes.empty()) return r;
    r.link.reset(kroOpenProfileFromMem(r.bytes.data(), (uint32_t)r.bytes.size()));
    if (!r.link) return r;
    // The link is used alone, with NULL as the output profile, and without optimisation, so the
    // values compared later come from the tables that were saved.
    r.xform.reset(kroCreateTransform(r.link.get(), in, NULL, out, kroIntentRelativeColorimetric, kroFlagNoOptimize));
    return r;
}

// Seventeen points per axis make 4913 nodes and 4096 cells for three inputs. The nodes, the
// writer's flags and the reference interpolation all take the grid from here; if one differed, the
// comparison would be against the wrong nodes.
constexpr uint32_t kGrid = 17;
constexpr uint32_t kResample = kroFlagForceClut | kroFlagNoWhiteFixup | kroFlagGridPoints(kGrid);
constexpr double kVersions[] = {2.1, 4.4};

// The largest difference between a transform's outputs and the tetrahedral interpolation of the
// original's node values at the same inputs.
double WorstAgainstNodes(const std::vector<uint16_t>& got, const std::vector<uint16_t>& in,
                         const std::vector<uint16_t>& original, uint32_t nOut)
{
    double worst = 0;
    for (size_t k = 0; k < in.size() / 3; k++) {
        const std::vector<double> want = Tetrahedral(original, kGrid, nOut, &in[k * 3]);
        for (uint32_t o = 0; o < nOut; o++) worst = std::max(worst, std::fabs(got[k * nOut + o] - want[o]));
    }
    return worst;
}

// The link holds the original's values at its nodes and interpolates them in between. The reference
// is the original transform evaluated at the nodes, interpolated by the test at the very inputs (a node's
// 16-bit word lies up to half a code off the node itself, which matters where the output is steep).
TEST(DeviceLinkWriter, ColourTransformsReadBackWithTheirValues)
{
    for (const Case& c : kColourCases) {
        Xform t(c.make(NULL));
        ASSERT_TRUE(t) << c.name;
        // The input count is fixed at three here and in the calls below, so a four-input entry in
        // kColourCases would not work without changing these helpers.
        const std::vector<uint16_t> nodes = GridNodes(kGrid), between = PointsBetweenNodes(kGrid);
        const std::vector<uint16_t> original = Evaluate(t.get(), nodes, 3, c.nOut);
        for (double version : kVersions) {
            SCOPED_TRACE(std::string(c.name) + " at version " + std::to_string(version));
            ReadBack r = WriteAndRead(t.get(), version, kResample, c.in, c.out);
            ASSERT_TRUE(r.xform) << "the written profile does not read back as a transform";
            // Even at the nodes the reference is interpolated, not looked up: the word 4096 for
            // node 1 gives a position of about 1.000015, so a trace of the next node enters the
            // expected value.
            EXPECT_LE(WorstAgainstNodes(Evaluate(r.xform.get(), nodes, 3, c.nOut), nodes, original, c.nOut), 1.0)
                << "the link's nodes are not the original's values";
            // Off the nodes the limit is two codes instead of one.
            EXPECT_LE(WorstAgainstNodes(Evaluate(r.xform.get(), between, 3, c.nOut), between, original, c.nOut), 2.0)
                << "between the nodes the link does not interpolate the original's values";
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Argyll CMS reads the version 2 links
// ---------------------------------------------------------------------------------------------------------

bool HasTool(const char* name)
{
    std::string out;
    return RunCommand(std::string("command -v ") + name, &out) == 0;
}

// Takes the text by value because it lowers the case in place, leaving the caller's copy intact
// for the failure message. The characters go through unsigned char because tolower is undefined
// for negative values other than EOF.
bool MentionsTrouble(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return (char)std::tolower(ch); });
    return text.find("error") != std::string::npos || text.find("warning") != std::string::npos;
}

// xicclu's forward look-up of 16-bit inputs: the outputs of each line ("in [RGB] -> Lut -> out [CMYK]"),
// in 16-bit units.
std::vector<double> ArgyllLookUp(const std::string& path, const std::vector<uint16_t>& in, uint32_t nIn, uint32_t nOut,
                                 const ScratchDir& dir)
{
    // The inputs go through a file in the scratch directory, which the shell feeds to xicclu as
    // standard input, one pixel per line.
    const std::string input = dir.Path("input.txt");
    {
        // The inner block closes the stream, and so flushes the file, before xicclu reads it.
        std::ofstream f(input);
        // Ten digits keep the rounding of the text far below one 16-bit step, which is about
        // 0.000015 on the 0 to 1 scale.
        f.precision(10);
        for (size_t k = 0; k < in.size(); k += nIn) {
            for (uint32_t i = 0; i < nIn; i++) f << in[k + i] / 65535.0 << (i + 1 < nIn ? " " : "\n");
        }
    }
    std::string out;
    // The options ask for the forward table with the relative colorimetric intent, the same intent
    // WriteAndRead uses for its transform.
    if (RunCommand("xicclu -ff -ir '" + path + "' < '" + input + "'", &out) != 0) return {};
    std::vector<double> v;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // A result line has two arrows, and the output values follow the last one, hence rfind.
        // Lines without an arrow or a bracket are other output of the tool and are skipped.
        const size_t arrow = line.rfind("->");
        if (arrow == std::string::npos || line.find("[") == std::string::npos) continue;
        std::istringstream values(line.substr(arrow + 2));
        for (uint32_t o = 0; o < nOut; o++) {
            double x;
            // One unreadable value discards the whole result, so the caller's size check fails
            // instead of comparing values that have slipped out of step.
            if (!(values >> x)) return {};
            v.push_back(x * 65535.0);
        }
    }
    return v;
}

TEST(DeviceLinkWriter, ArgyllReadsTheVersion2LinksWithTheSameValues)
{
    if (!HasTool("iccdump") || !HasTool("xicclu")) GTEST_SKIP() << "Argyll CMS (iccdump, xicclu) is not installed";
    ScratchDir dir("kro-devlink");
    for (const Case& c : kColourCases) {
        SCOPED_TRACE(c.name);
        Xform t(c.make(NULL));
        ASSERT_TRUE(t);
        ReadBack r = WriteAndRead(t.get(), 2.1, kResample, c.in, c.out);
        ASSERT_TRUE(r.xform);
        const std::string path = dir.Path("link.icc");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // complete before iccdump opens it.
        std::ofstream(path, std::ios::binary).write((const char*)r.bytes.data(), (std::streamsize)r.bytes.size());

        std::string out;
        EXPECT_EQ(RunCommand("iccdump -v3 '" + path + "'", &out), 0) << out;
        EXPECT_FALSE(MentionsTrouble(out)) << "iccdump -v3 complains:\n" << out;

        for (bool atNodes : {true, false}) {
            const std::vector<uint16_t> in = atNodes ? GridNodes(kGrid) : PointsBetweenNodes(kGrid);
            const std::vector<uint16_t> ours = Evaluate(r.xform.get(), in, 3, c.nOut);
            const std::vector<double> theirs = ArgyllLookUp(path, in, 3, c.nOut, dir);
            // This has to stop the test: the loop below indexes both vectors by the size of ours,
            // and a failed look-up returns an empty one.
            ASSERT_EQ(theirs.size(), ours.size()) << "xicclu gave no values for every input";
            double worst = 0;
            for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, std::fabs(theirs[i] - ours[i]));
            EXPECT_LE(worst, atNodes ? 1.0 : 2.0) << (atNodes ? "at the nodes" : "between the nodes");
        }
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------------------
// Class, spaces, tag and table shape
// ---------------------------------------------------------------------------------------------------------

uint32_t TagType(kroHPROFILE h, kroTagSignature sig)
{
    // The first four bytes of a stored tag are its type signature, high byte first. Reading the
    // raw bytes shows the type that was written, which the decoded pipeline would not. A missing
    // or shorter tag gives 0, which matches no expected type.
    uint8_t b[4] = {0, 0, 0, 0};
    if (kroReadRawTag(h, sig, b, 4) < 4) return 0;
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

std::vector<kroStageTypeSignature> StagesOf(const kroPipeline* p)
{
    std::vector<kroStageTypeSignature> v;
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(p); s != NULL; s = kroStageNext(s)) v.push_back(kroStageType(s));
    return v;
}

// The grid points of the first CLUT stage of a pipeline, 0 without one.
uint32_t GridOf(const kroPipeline* p)
{
    // Reports the first axis alone, which is enough here because the grids under test are given as
    // a single number of points.
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(p); s != NULL; s = kroStageNext(s))
        if (kroStageType(s) == kroStageTypeCLut)
            return ((const _kroStageCLutData*)kroStageData(s))->Params->nSamples[0];
    return 0;
}

// One gamma curve fills all three channels but has a single owner, so it is freed once. Intent 1
// here, as in the next three makers, is the value the shape test later expects in the written
// header.
kroHTRANSFORM CurvesOnly(kroContext ctx)
{
    kroToneCurveHolder g(kroBuildGamma(ctx, 1.8));
    kroToneCurve* c[3] = {g.get(), g.get(), g.get()};
    Profile link(kroCreateLinearizationDeviceLinkTHR(ctx, Sig("RGB "), c));
    return kroCreateTransformTHR(ctx, link.get(), KRO_FORMAT_RGB_16, NULL, KRO_FORMAT_RGB_16, 1, 0);
}

kroHTRANSFORM LabToSRGB(kroContext ctx)
{
    Profile lab(kroCreateLab4ProfileTHR(ctx, NULL));
    Profile rgb(OpenFixture(ctx, "sRGB.icc"));
    return kroCreateTransformTHR(ctx, lab.get(), KRO_FORMAT_LAB_16, rgb.get(), KRO_FORMAT_RGB_16, 1, 0);
}

kroHTRANSFORM SRGBToLab(kroContext ctx)
{
    Profile rgb(OpenFixture(ctx, "sRGB.icc"));
    Profile lab(kroCreateLab4ProfileTHR(ctx, NULL));
    return kroCreateTransformTHR(ctx, rgb.get(), KRO_FORMAT_RGB_16, lab.get(), KRO_FORMAT_LAB_16, 1, 0);
}

// An abstract profile has Lab at both ends, so it makes a complete transform by itself and the
// output profile is NULL.
kroHTRANSFORM Refine(kroContext ctx)
{
    Profile p(OpenFixture(ctx, "abstract-lab-refine.icc"));
    return kroCreateTransformTHR(ctx, p.get(), KRO_FORMAT_LAB_16, NULL, KRO_FORMAT_LAB_16, 1, 0);
}

// One row gives a transform, the version and flags to write it with, and what the saved profile
// must then contain. The signature strings go through Sig, so they need all four characters,
// including trailing spaces.
struct ShapeCase {
    const char* name;
    kroHTRANSFORM (*make)(kroContext);
    double version;
    uint32_t flags;
    const char* cls;
    const char* space;
    const char* pcs;
    const char* tag;
    const char* type;
    std::vector<kroStageTypeSignature> stages; // as the tag reads back
    uint32_t grid;                             // of the stored CLUT, 0 for none
};

constexpr kroStageTypeSignature C = kroStageTypeCurveSet, L = kroStageTypeCLut;
constexpr uint32_t kProgram = kroFlagClutPreLinearization | kroFlagGuessDeviceClass | kroFlagGridPoints(33);

// CurvesOnly appears three times to show that the shape follows the version and flags: a bare
// curve set at 4.4, but curves, CLUT, curves when forced or when written as 8-bit 2.1. The device
// space is expected as the colour space even when Lab is the entry; the direction shows in the
// tag, B2A0 instead of A2B0. The RGB to Lab row requests no grid size, so its 33 pins the default.
const ShapeCase kShapes[] = {
    {"one curve set at 4.4 is stored as it is", CurvesOnly, 4.4, 0, "link", "RGB ", "RGB ", "A2B0", "mAB ", {C}, 0},
    {"one curve set forced into a CLUT", CurvesOnly, 4.4, kroFlagForceClut | kroFlagGridPoints(9), "link", "RGB ",
     "RGB ", "A2B0", "mAB ", {C, L, C}, 9},
    {"Lab to RGB at 2.1 is an output profile", LabToSRGB, 2.1, kProgram, "prtr", "RGB ", "Lab ", "B2A0", "mft2",
     {C, L, C}, 33},
    {"Lab to RGB at 4.4 is an output profile", LabToSRGB, 4.4, kProgram, "prtr", "RGB ", "Lab ", "B2A0", "mBA ",
     {C, L, C}, 33},
    {"RGB to Lab is an input profile", SRGBToLab, 4.4, kroFlagGuessDeviceClass | kroFlagForceClut, "scnr", "RGB ",
     "Lab ", "A2B0", "mAB ", {C, L, C}, 33},
    {"Lab to Lab is an abstract profile", Refine, 2.1, kroFlagGuessDeviceClass | kroFlagGridPoints(17), "abst", "Lab ",
     "Lab ", "A2B0", "mft2", {C, L, C}, 17},
    {"8-bit device link", CurvesOnly, 2.1, kroFlag8BitDeviceLink | kroFlagGridPoints(9), "link", "RGB ", "RGB ",
     "A2B0", "mft1", {C, L, C}, 9},
};

TEST(DeviceLinkWriter, ClassSpacesTagAndShapeFollowTheEndsAndTheVersion)
{
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.name);
        Xform t(c.make(NULL));
        ASSERT_TRUE(t);
        Profile h(kroTransform2DeviceLink(t.get(), c.version, c.flags));
        ASSERT_TRUE(h);
        // The checks run on a saved and reopened copy, so they see what reached the bytes. The
        // buffer is declared before the profile opened from it and is therefore destroyed after
        // it.
        const Bytes b = Save(h.get());
        Profile back(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(kroGetDeviceClass(back.get()), Sig(c.cls));
        EXPECT_EQ(kroGetColorSpace(back.get()), Sig(c.space));
        EXPECT_EQ(kroGetPCS(back.get()), Sig(c.pcs));
        // The major version is in the top byte of the encoded number, and the cast cuts 4.4 to 4
        // and 2.1 to 2.
        EXPECT_EQ(kroGetEncodedICCversion(back.get()) >> 24, (uint32_t)c.version);
        EXPECT_EQ(kroGetHeaderRenderingIntent(back.get()), 1u);
        EXPECT_EQ(TagType(back.get(), Sig(c.tag)), Sig(c.type));
        for (const char* tag : {"desc", "cprt", "wtpt"}) EXPECT_TRUE(kroIsTag(back.get(), Sig(tag))) << tag;
        const kroPipeline* p = (const kroPipeline*)kroReadTag(back.get(), Sig(c.tag));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(StagesOf(p), c.stages);
        EXPECT_EQ(GridOf(p), c.grid);
    }
}

// The white point of an input profile is the entry's, of the others the exit's.
TEST(DeviceLinkWriter, WhitePointIsTheDeviceSidesWhite)
{
    Profile rgb(OpenFixture(NULL, "Gamma6500K.icc"));
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(rgb && lab);
    // Copied by value, so the comparisons below don't depend on the tag data held by the profile.
    const kroXYZ entry = *(const kroXYZ*)kroReadTag(rgb.get(), kroTagMediaWhitePoint);
    Xform toLab(kroCreateTransform(rgb.get(), KRO_FORMAT_RGB_16, lab.get(), KRO_FORMAT_LAB_16, 1, 0));
    Xform fromLab(kroCreateTransform(lab.get(), KRO_FORMAT_LAB_16, rgb.get(), KRO_FORMAT_RGB_16, 1, 0));
    Profile scnr(kroTransform2DeviceLink(toLab.get(), 4.4, kroFlagGuessDeviceClass));
    // The same transform as for scnr, but without the class guess it stays a device link, so the
    // white expected is that of its exit, the Lab profile.
    Profile link(kroTransform2DeviceLink(toLab.get(), 4.4, 0));
    Profile prtr(kroTransform2DeviceLink(fromLab.get(), 4.4, kroFlagGuessDeviceClass));
    ASSERT_TRUE(scnr && link && prtr);
    const kroXYZ* w1 = (const kroXYZ*)kroReadTag(scnr.get(), kroTagMediaWhitePoint);
    const kroXYZ* w2 = (const kroXYZ*)kroReadTag(link.get(), kroTagMediaWhitePoint);
    const kroXYZ* w3 = (const kroXYZ*)kroReadTag(prtr.get(), kroTagMediaWhitePoint);
    ASSERT_TRUE(w1 && w2 && w3);
    EXPECT_NEAR(w1->X, entry.X, 1e-4);
    EXPECT_NEAR(w1->Z, entry.Z, 1e-4);
    EXPECT_NEAR(w2->X, kroD50_XYZ()->X, 1e-4); // the Lab profile's D50
    // This transform runs the other way, so the RGB profile is the exit and its white is expected
    // again.
    EXPECT_NEAR(w3->X, entry.X, 1e-4);
}

TEST(DeviceLinkWriter, LinksKeepTheSequenceAndTheColorantTables)
{
    Profile a(OpenFixture(NULL, "sRGB.icc"));
    Profile b(OpenFixture(NULL, "AdobeRGB1998.icc"));
    kroNamedColorListHolder names(kroAllocNamedColorList(NULL, 3, 3, "", ""));
    const uint16_t pcs[3][3] = {{30000, 40000, 20000}, {40000, 30000, 50000}, {10000, 32896, 32896}};
    for (int i = 0; i < 3; i++) ASSERT_TRUE(kroAppendNamedColor(names.get(), i == 0 ? "Red" : i == 1 ? "Green" : "Blue", pcs[i], NULL));
    // Both profiles carry the list, so the link has a table to store for each end: clrt for the
    // input side and clot for the output side.
    ASSERT_TRUE(kroWriteTag(a.get(), Sig("clrt"), names.get()));
    ASSERT_TRUE(kroWriteTag(b.get(), Sig("clrt"), names.get()));
    // The sequence flag is set when the transform is made, because the writer gets no profiles and
    // can describe only what the transform has kept.
    Xform t(kroCreateTransform(a.get(), KRO_FORMAT_RGB_16, b.get(), KRO_FORMAT_RGB_16, 1, kroFlagKeepSequence));
    ASSERT_TRUE(t);
    for (double version : kVersions) {
        SCOPED_TRACE(version);
        Profile h(kroTransform2DeviceLink(t.get(), version, 0));
        ASSERT_TRUE(h);
        const Bytes bytes = Save(h.get());
        Profile back(kroOpenProfileFromMem(bytes.data(), (uint32_t)bytes.size()));
        ASSERT_TRUE(back);
        const auto* seq = (const kroProfileSequenceDescription*)kroReadTag(back.get(), Sig("pseq"));
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->Count, 2u);
        // The profile sequence identifier tag belongs to version 4, so its absence from the 2.1
        // link is checked as well.
        EXPECT_EQ(kroIsTag(back.get(), Sig("psid")), version >= 4 ? TRUE : FALSE);
        for (const char* tag : {"clrt", "clot"}) {
            const auto* list = (const kroNamedColorList*)kroReadTag(back.get(), Sig(tag));
            ASSERT_NE(list, nullptr) << tag;
            ASSERT_EQ(kroNamedColorCount(list), 3u);
            char name[KRO_MAX_NAMED_COLOR_NAME];
            ASSERT_TRUE(kroNamedColorInfo(list, 1, name, NULL, NULL, NULL, NULL));
            EXPECT_STREQ(name, "Green");
        }
    }
}

// A null transform is a valid handle with no pipeline to sample, so creation must succeed and the
// writer alone must refuse.
TEST(DeviceLinkWriter, TransformWithoutPipelineGivesNoProfile)
{
    Xform t(kroCreateTransform(NULL, KRO_FORMAT_RGB_16, NULL, KRO_FORMAT_RGB_16, 0, kroFlagNullTransform));
    ASSERT_TRUE(t);
    EXPECT_EQ(kroTransform2DeviceLink(t.get(), 4.4, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Named colours
// ---------------------------------------------------------------------------------------------------------

struct Spot {
    const char* name;
    uint16_t pcs[3];
    uint16_t cmyk[4];
};
const Spot kSpots[] = {
    {"Warm red", {30000, 50000, 45000}, {0, 60000, 55000, 1000}},
    {"Reflex blue", {12000, 36000, 12000}, {65535, 50000, 0, 5000}},
    {"Process black", {4000, 32896, 32896}, {20000, 10000, 10000, 65535}},
};

// Builds a small named-colour profile in memory. Failures of the allocations, of adding a colour
// or of writing the tag return NULL, with the holders freeing what exists; release() hands the
// profile to the caller at the very end.
kroHPROFILE SpotProfile(kroContext ctx, double version)
{
    Profile h(kroCreateProfilePlaceholder(ctx));
    // The list has four colorants per colour, and the affixes are stored once for the list. The
    // names in kSpots therefore stay without them, and the test reads name and prefix separately.
    kroNamedColorListHolder list(kroAllocNamedColorList(ctx, 3, 4, "PX ", " C"));
    if (!h || !list) return NULL;
    kroSetProfileVersion(h.get(), version);
    kroSetDeviceClass(h.get(), Sig("nmcl"));
    kroSetColorSpace(h.get(), Sig("CMYK"));
    kroSetPCS(h.get(), Sig("Lab "));
    for (const Spot& s : kSpots)
        if (!kroAppendNamedColor(list.get(), s.name, s.pcs, s.cmyk)) return NULL;
    if (!kroWriteTag(h.get(), Sig("ncl2"), list.get())) return NULL;
    return h.release();
}

TEST(DeviceLinkWriter, NamedColourTransformsBecomeNamedColourProfiles)
{
    ScratchDir dir("kro-devlink");
    for (double version : kVersions) {
        SCOPED_TRACE(version);
        Profile spots(SpotProfile(NULL, version));
        ASSERT_TRUE(spots);
        Xform t(kroCreateTransform(spots.get(), kIndex16, NULL, kCMYK16, 1, 0));
        ASSERT_TRUE(t);
        ASSERT_NE(kroGetNamedColorList(t.get()), nullptr);
        EXPECT_EQ(kroNamedColorCount(kroGetNamedColorList(t.get())), 3u);

        Profile h(kroTransform2DeviceLink(t.get(), version, 0));
        ASSERT_TRUE(h);
        const Bytes b = Save(h.get());
        Profile back(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(kroGetDeviceClass(back.get()), Sig("nmcl"));
        EXPECT_EQ(kroGetColorSpace(back.get()), Sig("CMYK"));
        EXPECT_EQ(kroGetPCS(back.get()), Sig("Lab "));
        const auto* list = (const kroNamedColorList*)kroReadTag(back.get(), Sig("ncl2"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(kroNamedColorCount(list), 3u);

        // A second transform from the reopened profile checks that the colours can be used by
        // index, in addition to being listed in the tag.
        Xform reread(kroCreateTransform(back.get(), kIndex16, NULL, kCMYK16, 1, 0));
        ASSERT_TRUE(reread);
        // The counter is a uint16_t because its address is passed below as the one-channel input
        // pixel.
        for (uint16_t i = 0; i < 3; i++) {
            char name[KRO_MAX_NAMED_COLOR_NAME], prefix[KRO_MAX_NAMED_COLOR_AFFIX];
            // The colorants buffer has room for the maximum number of channels, not four, because
            // kroNamedColorInfo is not told its size.
            uint16_t colorants[KRO_MAX_CHANNELS], out[4];
            ASSERT_TRUE(kroNamedColorInfo(list, i, name, prefix, NULL, NULL, colorants));
            EXPECT_STREQ(name, kSpots[i].name);
            EXPECT_STREQ(prefix, "PX ");
            kroDoTransform(reread.get(), &i, out, 1);
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(colorants[k], kSpots[i].cmyk[k]) << kSpots[i].name << " colorant " << k;
                EXPECT_EQ(out[k], kSpots[i].cmyk[k]) << kSpots[i].name << " colorant " << k;
            }
        }

        // Argyll is consulted for the version 2 file alone. Without the tool this part is left out
        // and the rest of the test still counts.
        if (version < 4 && HasTool("iccdump")) {
            const std::string path = dir.Path("spots.icc");
            std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
            std::string out;
            EXPECT_EQ(RunCommand("iccdump -v3 '" + path + "'", &out), 0) << out;
            EXPECT_FALSE(MentionsTrouble(out)) << out;
            EXPECT_NE(out.find("Name root = 'Reflex blue'"), std::string::npos) << out;
            // These are the Reflex blue colorants divided by 65535: 65535 gives 1, 50000 gives
            // 0.76295109 and 5000 gives 0.07629511.
            EXPECT_NE(out.find("Device Coords = 1.00000000, 0.76295109, 0.00000000, 0.07629511"), std::string::npos)
                << out;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Allocation failures
// ---------------------------------------------------------------------------------------------------------

TEST(DeviceLinkWriter, EveryAllocationFailureGivesNoProfileAndLeaksNothing)
{
    struct Sweep {
        const char* name;
        std::function<kroHTRANSFORM(kroContext)> make;
        double version;
        uint32_t flags;
    };
    // Grids of 5 points keep the resampled cases small, 125 nodes each, which matters because the
    // whole write is repeated for the allocations being failed.
    const Sweep sweeps[] = {
        {"RGB to CMYK resampled", [](kroContext c) { return Chain(c, "sRGB.icc", KRO_FORMAT_RGB_16, "prt-cmyk-lut.icc", kCMYK16); },
         2.1, kroFlagForceClut | kroFlagGridPoints(5)},
        {"Lab to RGB output profile", LabToSRGB, 4.4, kroFlagClutPreLinearization | kroFlagGuessDeviceClass | kroFlagGridPoints(5)},
        {"curves stored as they are", CurvesOnly, 4.4, 0},
        {"named colours", [](kroContext c) {
             Profile p(SpotProfile(c, 4.4));
             return kroCreateTransformTHR(c, p.get(), kIndex16, NULL, kCMYK16, 1, 0);
         }, 2.1, 0},
    };
    for (const Sweep& s : sweeps) {
        SCOPED_TRACE(s.name);
        // Declared before the transform, so the transform is deleted while the allocator behind
        // its context still exists.
        FailingAllocator mem;
        Xform t;
        {
            // Building the transform is kept out of the metering, which resumes when this block
            // ends, so the failures fall on the writer.
            FailingAllocator::Unmetered setup;
            t.reset(s.make(mem.ctx()));
        }
        ASSERT_TRUE(t);
        // The context argument is ignored because the transform already carries the metered one.
        // The lambda reports NULL as failure, and closes a profile it does get so that a
        // successful run leaves nothing allocated by it.
        const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext) {
            kroHPROFILE h = kroTransform2DeviceLink(t.get(), s.version, s.flags);
            if (h == NULL) return false;
            kroCloseProfile(h);
            return true;
        }, AllocationSweep{5000});
        // A count of zero would mean that the sweep had exercised no allocation at all, and the
        // test would prove nothing.
        EXPECT_GT(n, 0);
    }
}

} // namespace
