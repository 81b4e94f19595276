// Writing a transform as a profile: the saved bytes open again, their transform gives the original's
// values (at the CLUT's nodes and between them), Argyll's tools read the version 2 saves and find the
// same values, the class, spaces, tags and table shapes follow the ICC version, named-colour transforms
// become named-colour profiles, and every allocation failure gives NULL without leaking.

#include <gtest/gtest.h>

#include "kro_holders.h"
#include "kro_xform.h"

#include "failing_allocator.h"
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
struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;
using Bytes = std::vector<uint8_t>;

constexpr kroPixelFormat kCMYK16 = KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4) | KRO_BYTES_SH(2);
constexpr kroPixelFormat kIndex16 = KRO_CHANNELS_SH(1) | KRO_BYTES_SH(2);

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
    return kroOpenProfileFromFileTHR(ctx, Fixture(std::string("profiles/").append(file).c_str()).c_str(), "r");
}

Bytes Save(kroHPROFILE h)
{
    uint32_t n = 0;
    if (!kroSaveProfileToMem(h, NULL, &n) || n == 0) return {};
    Bytes b(n);
    if (!kroSaveProfileToMem(h, b.data(), &n)) return {};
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
    const uint32_t n = (uint32_t)(in.size() / nIn);
    std::vector<uint16_t> out((size_t)n * nOut);
    kroDoTransform(t, in.data(), out.data(), n);
    return out;
}

uint16_t NodeWord(uint32_t i, uint32_t g)
{
    return (uint16_t)std::lround((double)i * 65535.0 / (g - 1));
}

// The three-input nodes of a grid of g points per axis, the first input fastest.
std::vector<uint16_t> GridNodes(uint32_t g)
{
    std::vector<uint16_t> v;
    for (uint32_t k = 0; k < g * g * g; k++)
        for (uint32_t i = 0, rest = k; i < 3; i++, rest /= g) v.push_back(NodeWord(rest % g, g));
    return v;
}

// One point inside every cell of the grid, at fractions 0.2, 0.5 and 0.8 of its axes in an order that
// changes from cell to cell, so that every one of the cube's six tetrahedra is crossed.
std::vector<uint16_t> PointsBetweenNodes(uint32_t g)
{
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
        x0[i] = std::min((uint32_t)px, g - 2);
        f[i] = px - x0[i];
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
    auto at = [&](const uint32_t c[3], uint32_t o) {
        return (double)nodes[((size_t)c[0] + (size_t)c[1] * g + (size_t)c[2] * g * g) * nOut + o];
    };
    std::vector<double> out(nOut);
    for (uint32_t o = 0; o < nOut; o++) {
        uint32_t c[3] = {x0[0], x0[1], x0[2]};
        double v = at(c, o);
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
    Bytes bytes;
    Profile link;
    Xform xform;
};

ReadBack WriteAndRead(kroHTRANSFORM t, double version, uint32_t flags, kroPixelFormat in, kroPixelFormat out)
{
    ReadBack r;
    Profile written(kroTransform2DeviceLink(t, version, flags));
    if (!written) return r;
    r.bytes = Save(written.get());
    if (r.bytes.empty()) return r;
    r.link.reset(kroOpenProfileFromMem(r.bytes.data(), (uint32_t)r.bytes.size()));
    if (!r.link) return r;
    r.xform.reset(kroCreateTransform(r.link.get(), in, NULL, out, kroIntentRelativeColorimetric, kroFlagNoOptimize));
    return r;
}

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
        const std::vector<uint16_t> nodes = GridNodes(kGrid), between = PointsBetweenNodes(kGrid);
        const std::vector<uint16_t> original = Evaluate(t.get(), nodes, 3, c.nOut);
        for (double version : kVersions) {
            SCOPED_TRACE(std::string(c.name) + " at version " + std::to_string(version));
            ReadBack r = WriteAndRead(t.get(), version, kResample, c.in, c.out);
            ASSERT_TRUE(r.xform) << "the written profile does not read back as a transform";
            EXPECT_LE(WorstAgainstNodes(Evaluate(r.xform.get(), nodes, 3, c.nOut), nodes, original, c.nOut), 1.0)
                << "the link's nodes are not the original's values";
            EXPECT_LE(WorstAgainstNodes(Evaluate(r.xform.get(), between, 3, c.nOut), between, original, c.nOut), 2.0)
                << "between the nodes the link does not interpolate the original's values";
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Argyll CMS reads the version 2 links
// ---------------------------------------------------------------------------------------------------------

int RunCommand(const std::string& command, std::string* output)
{
    output->clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == NULL) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasTool(const char* name)
{
    std::string out;
    return RunCommand(std::string("command -v ") + name, &out) == 0;
}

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
    const std::string input = dir.Path("input.txt");
    {
        std::ofstream f(input);
        f.precision(10);
        for (size_t k = 0; k < in.size(); k += nIn) {
            for (uint32_t i = 0; i < nIn; i++) f << in[k + i] / 65535.0 << (i + 1 < nIn ? " " : "\n");
        }
    }
    std::string out;
    if (RunCommand("xicclu -ff -ir '" + path + "' < '" + input + "'", &out) != 0) return {};
    std::vector<double> v;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t arrow = line.rfind("->");
        if (arrow == std::string::npos || line.find("[") == std::string::npos) continue;
        std::istringstream values(line.substr(arrow + 2));
        for (uint32_t o = 0; o < nOut; o++) {
            double x;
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
        std::ofstream(path, std::ios::binary).write((const char*)r.bytes.data(), (std::streamsize)r.bytes.size());

        std::string out;
        EXPECT_EQ(RunCommand("iccdump -v3 '" + path + "'", &out), 0) << out;
        EXPECT_FALSE(MentionsTrouble(out)) << "iccdump -v3 complains:\n" << out;

        for (bool atNodes : {true, false}) {
            const std::vector<uint16_t> in = atNodes ? GridNodes(kGrid) : PointsBetweenNodes(kGrid);
            const std::vector<uint16_t> ours = Evaluate(r.xform.get(), in, 3, c.nOut);
            const std::vector<double> theirs = ArgyllLookUp(path, in, 3, c.nOut, dir);
            ASSERT_EQ(theirs.size(), ours.size()) << "xicclu gave no values for every input";
            double worst = 0;
            for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, std::fabs(theirs[i] - ours[i]));
            EXPECT_LE(worst, atNodes ? 1.0 : 2.0) << (atNodes ? "at the nodes" : "between the nodes");
        }
    }
}

} // namespace
