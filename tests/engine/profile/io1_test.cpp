// Pipelines read from a profile by rendering intent, media white, adaptation, intent support,
// profile sequences and information texts.
//
// Real profiles are checked against an independent engine: the values Argyll CMS's xicclu gives through
// each version 2 profile (tests/data/oracle), and for the version 4 profiles against the closed form of
// the colorant matrix and parametric curves each one holds, decoded here from the raw tag bytes.
// Hand-built profiles cover the tag choice by intent and the encoding stages.

#include <gtest/gtest.h>

#include "error_capture.h"
#include "failing_allocator.h"
#include "kro_holders.h"
#include "kro_profile.h"
#include "oracle.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A signature always has four characters, so the shorter colour space names are padded with
// blanks, which are part of the value.
constexpr uint32_t kLab = KRO_SIG('L', 'a', 'b', ' ');
constexpr uint32_t kXYZ = KRO_SIG('X', 'Y', 'Z', ' ');
constexpr uint32_t kRGB = KRO_SIG('R', 'G', 'B', ' ');
constexpr uint32_t kGray = KRO_SIG('G', 'R', 'A', 'Y');
constexpr uint32_t kLink = KRO_SIG('l', 'i', 'n', 'k');
constexpr uint32_t kAbst = KRO_SIG('a', 'b', 's', 't');

// A2B tags lead from the device to the PCS and B2A tags back. The digit is the ICC intent, 0 for
// perceptual and 1 for relative colorimetric.
constexpr uint32_t kA2B0 = KRO_SIG('A', '2', 'B', '0');
constexpr uint32_t kA2B1 = KRO_SIG('A', '2', 'B', '1');
constexpr uint32_t kB2A0 = KRO_SIG('B', '2', 'A', '0');
constexpr uint32_t kB2A1 = KRO_SIG('B', '2', 'A', '1');

using Profile = kroProfileHolder;
using Pipeline = kroPipelineHolder;
using Curve = kroToneCurveHolder;
using MLU = kroMLUHolder;
using Sequence = kroSequenceHolder;

std::string DataPath(const std::string& rel)
{
    return std::string(KRO_TEST_DATA_DIR) + "/" + rel;
}

// A file that cannot be opened gives an empty vector and no error. The parentheses around the
// iterators matter less than the binary mode, which keeps the platform from altering line-end
// bytes inside a profile.
Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Profile OpenData(const std::string& name)
{
    const Bytes b = ReadFile(DataPath("profiles/" + name));
    // An unreadable file becomes an empty holder, so the tests see a failed assertion instead of
    // an engine call on no data.
    if (b.empty()) return Profile();
    return Profile(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
}

// Saves a profile and opens the bytes again, so that tags come back through their type readers.
Profile Reopen(kroHPROFILE h)
{
    // The first call has no buffer and only reports the size needed, the second one fills a buffer
    // of that size. If either fails, the holder comes back empty and the caller's assertion stops
    // the test.
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h, NULL, &size) || size == 0) return Profile();
    Bytes b(size);
    if (!kroSaveProfileToMem(h, b.data(), &size)) return Profile();
    return Profile(kroOpenProfileFromMem(b.data(), size));
}

// The result is sized from the pipeline, so one-channel and three-channel outputs both work. The
// caller must pass as many values as the pipeline has inputs, for instance a single one for a gray
// profile.
std::vector<float> Eval(const kroPipeline* lut, std::initializer_list<float> in)
{
    std::vector<float> i(in), o(kroPipelineOutputChannels(lut));
    kroPipelineEvalFloat(i.data(), o.data(), lut);
    return o;
}

// Lists the stages in order by the field Implements instead of by kroStageType, because the tests
// look for particular conversions such as kroStageRoleLabV2ToV4 at the front or the back.
std::vector<kroStageTypeSignature> Roles(const kroPipeline* lut)
{
    std::vector<kroStageTypeSignature> r;
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s)) r.push_back(s->Implements);
    return r;
}

// ------------------------------------------------------------------ unit ranges

// Lab in PCS units from the pipeline's unit range, and back.
kroLab LabFromUnit(const float v[3])
{
    // The zero of a* and b* is 128/255, about 0.50196, and not 0.5: a unit value of 0.5 gives
    // -0.5.
    return {v[0] * 100.0, v[1] * 255.0 - 128.0, v[2] * 255.0 - 128.0};
}
void UnitFromLab(const kroLab& Lab, float v[3])
{
    // The inverse of LabFromUnit. L* 75, a* -30, b* 40 becomes 0.75, 98/255, 168/255. Nothing is
    // clipped, so a colour outside the encodable range gives a value outside 0 to 1.
    v[0] = (float)(Lab.L / 100.0);
    v[1] = (float)((Lab.a + 128.0) / 255.0);
    v[2] = (float)((Lab.b + 128.0) / 255.0);
}

// ------------------------------------------------------------------ raw tag decoding (ICC.1 layouts)

uint32_t Get32(const Bytes& b, size_t at)
{
    // Profiles store numbers with the high byte first. The casts come before the shifts because a
    // byte is promoted to int, where a first byte of 0x80 or more shifted by 24 would not fit. The
    // caller must ensure that at + 3 lies inside b.
    return ((uint32_t)b[at] << 24) | ((uint32_t)b[at + 1] << 16) | ((uint32_t)b[at + 2] << 8) | b[at + 3];
}
double S15(const Bytes& b, size_t at)
{
    // The same 32 bits are read as a signed number and divided by 2^16: 0x00018000 gives 1.5 and
    // 0xFFFF0000 gives -1.
    return (int32_t)Get32(b, at) / 65536.0;
}
Bytes RawTag(kroHPROFILE h, uint32_t sig)
{
    // The call without a buffer returns the size of the tag. A size of 0 leads to an empty vector,
    // and the second call is skipped.
    const uint32_t n = kroReadRawTag(h, sig, NULL, 0);
    Bytes b(n);
    if (n) kroReadRawTag(h, sig, b.data(), n);
    return b;
}

// A TRC as it stands in the file: 'para' of types 0 to 4, or 'curv' interpolated linearly.
struct RawCurve {
    uint32_t type = 0;
    // The function type of a 'para' curve. It has no meaning for a 'curv' and stays 0 there.
    int function = 0;
    // The parameters in the order g, a, b, c, d, e, f. Those that a function type does not have
    // stay 0.
    double p[7] = {0};
    // Samples of a 'curv' scaled to 0 to 1, except when there is a single entry: that one is the
    // gamma itself.
    std::vector<double> table;

    // Expects x from 0 to 1. This is a second evaluation of the curves in double precision,
    // independent of the engine, which the version 4 test uses as its reference.
    double operator()(double x) const
    {
        if (type == KRO_SIG('c', 'u', 'r', 'v')) {
            // A single entry is an exponent and not a sample, so it must be dealt with before the
            // interpolation, which needs two entries.
            if (table.size() == 1) return std::pow(x, table[0]);
            // The position is measured in entries: with 256 of them, x = 0.5 gives 127.5, halfway
            // between entries 127 and 128.
            const double pos = x * (table.size() - 1);
            const size_t i = (size_t)std::floor(pos);
            // At x = 1 the index is already the last one, and entry i + 1 would lie past the end.
            if (i + 1 >= table.size()) return table.back();
            return table[i] + (pos - i) * (table[i + 1] - table[i]);
        }
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        // In types 1 and 2 the limit -b / a is where a * x + b reaches 0, so the power never gets
        // a negative base. Types 3 and 4 switch at d to a straight segment with slope c, the form
        // of the sRGB curve.
        switch (function) {
        case 0: return std::pow(x, g);
        case 1: return x >= -b / a ? std::pow(a * x + b, g) : 0;
        case 2: return x >= -b / a ? std::pow(a * x + b, g) + c : c;
        case 3: return x >= d ? std::pow(a * x + b, g) : c * x;
        case 4: return x >= d ? std::pow(a * x + b, g) + e : c * x + f;
        }
        return NAN;
    }
};

RawCurve DecodeTRC(const Bytes& b)
{
    RawCurve c;
    c.type = Get32(b, 0);
    if (c.type == KRO_SIG('p', 'a', 'r', 'a')) {
        // A 16-bit function type stands at offset 8 and two reserved bytes follow it, which is why
        // the parameters start at 12.
        c.function = (b[8] << 8) | b[9];
        // The number of parameters for function types 0 to 4. The function type is used as the
        // index, so it must not exceed 4.
        static const int nParams[5] = {1, 3, 4, 5, 7};
        for (int i = 0; i < nParams[c.function]; i++) c.p[i] = S15(b, 12 + 4 * i);
    } else {
        // Each type other than 'para' is taken as 'curv': a 32-bit count at offset 8 and 16-bit
        // entries from offset 12.
        const uint32_t n = Get32(b, 8);
        if (n == 1) {
            // A lone entry is a fixed-point number with 8 fraction bits, hence 256 and not 65535:
            // 0x0233 is 563 / 256, about 2.199.
            c.table.push_back(((b[12] << 8) | b[13]) / 256.0);
        } else {
            for (uint32_t i = 0; i < n; i++) c.table.push_back(((b[12 + 2 * i] << 8) | b[13 + 2 * i]) / 65535.0);
        }
    }
    return c;
}

kroXYZ DecodeXYZ(const Bytes& b)
{
    // The type signature and four reserved bytes fill the first eight bytes, and X, Y and Z follow
    // as signed 16.16 numbers.
    return {S15(b, 8), S15(b, 12), S15(b, 16)};
}

// ------------------------------------------------------------------ oracle

double MaxDiff(const double a[3], const double b[3])
{
    // The largest difference over the three channels, not a distance, so a tolerance on it holds
    // for each channel by itself.
    double m = 0;
    for (int i = 0; i < 3; i++) m = std::fmax(m, std::fabs(a[i] - b[i]));
    return m;
}

// ------------------------------------------------------------------ hand-built profiles

// A pipeline of one diagonal matrix: every channel times k.
Pipeline Scale(uint32_t n, double k)
{
    // The matrix is square with n rows and n columns, and entry i * n + i lies on its diagonal.
    // Different factors k let a test recognise from the output which tag a pipeline came from.
    Pipeline lut(kroPipelineAlloc(NULL, n, n));
    std::vector<double> m(n * n, 0.0);
    for (uint32_t i = 0; i < n; i++) m[i * n + i] = k;
    // The stage belongs to the pipeline after the insertion, so the holder lut is the only thing
    // here that needs to free anything.
    kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocMatrix(NULL, n, n, m.data(), NULL));
    return lut;
}

// Identity curves, a 3-input CLUT of 2 points whose outputs are the inputs times k, identity curves:
// a shape that both 'mft2' and 'mAB '/'mBA ' hold.
Pipeline ScaledCLut(double k)
{
    // Two points for each of three inputs make 8 nodes, with three 16-bit outputs per node.
    uint16_t table[8 * 3];
    // The bits of the node number are its coordinates, with the first channel in the highest bit.
    // Node 4 is 1, 0, 0 and holds 65535, 0, 0 for k = 1. The factor k must lie between 0 and 1,
    // because a larger product would not fit into 16 bits.
    for (int node = 0; node < 8; node++)
        for (int c = 0; c < 3; c++) table[node * 3 + c] = (uint16_t)std::lround(((node >> (2 - c)) & 1) * 65535.0 * k);
    Pipeline lut(kroPipelineAlloc(NULL, 3, 3));
    kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocToneCurves(NULL, 3, NULL));
    kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocCLut16bit(NULL, 2, 3, 3, table));
    kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocToneCurves(NULL, 3, NULL));
    return lut;
}

// xicclu interpolates every CLUT on simplices; the engine switches CLUTs fed by Lab to trilinear
// interpolation. The two agree at the grid nodes only, so the comparison uses the oracle's method.
void UseTetrahedralInterpolation(kroPipeline* lut)
{
    // Changes the pipeline in place, so a caller that also needs the engine's own choice has to
    // duplicate it beforehand, as the abstract profile test does.
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s)) {
        if (kroStageType(s) != kroStageTypeCLut) continue;
        kroInterpParams* p = ((_kroStageCLutData*)kroStageData(s))->Params;
        p->dwFlags &= ~kroInterpFlagTrilinear;
        // The routine is picked from the flags, so it has to be selected again after the flag is
        // cleared. Without this call the parameters would still hold the routine chosen earlier.
        _kroSelectInterpolationRoutine(NULL, p);
    }
}

// Their sum is 0.9643, 1, 0.8251, close to D50, so equal RGB values give a nearly neutral colour.
const kroXYZ kRed = {0.4361, 0.2225, 0.0139}, kGreen = {0.3851, 0.7169, 0.0971}, kBlue = {0.1431, 0.0606, 0.7141};

// The argument pcs only sets the header field. The colorants are stored as XYZ either way, so a
// Lab PCS obliges the pipeline readers to add a conversion. All three channels share one gamma.
Profile MatrixShaper(uint32_t pcs = kXYZ, uint32_t version = 0x04200000u, double gamma = 2.2)
{
    Profile h(kroCreateProfilePlaceholder(NULL));
    kroSetEncodedICCversion(h.get(), version);
    kroSetColorSpace(h.get(), kRGB);
    kroSetPCS(h.get(), pcs);
    Curve g(kroBuildGamma(NULL, gamma));
    kroWriteTag(h.get(), KRO_SIG('r', 'X', 'Y', 'Z'), &kRed);
    kroWriteTag(h.get(), KRO_SIG('g', 'X', 'Y', 'Z'), &kGreen);
    kroWriteTag(h.get(), KRO_SIG('b', 'X', 'Y', 'Z'), &kBlue);
    kroWriteTag(h.get(), KRO_SIG('r', 'T', 'R', 'C'), g.get());
    kroWriteTag(h.get(), KRO_SIG('g', 'T', 'R', 'C'), g.get());
    kroWriteTag(h.get(), KRO_SIG('b', 'T', 'R', 'C'), g.get());
    return h;
}

Profile GrayProfile(uint32_t pcs, double gamma)
{
    // A gray profile has one curve and no colorants, so its readers must build the PCS colour from
    // a single value. The version is left as the placeholder sets it.
    Profile h(kroCreateProfilePlaceholder(NULL));
    kroSetColorSpace(h.get(), kGray);
    kroSetPCS(h.get(), pcs);
    Curve g(kroBuildGamma(NULL, gamma));
    kroWriteTag(h.get(), KRO_SIG('k', 'T', 'R', 'C'), g.get());
    return h;
}

// An RGB profile (display class) with LUT tags only.
Profile LutProfile(uint32_t pcs, uint32_t version)
{
    // The version matters because it decides the type in which a LUT tag is written: the tests
    // below rely on 'mft2' for 2.1 and on the 'mAB ' family for 4.2. The caller adds the tags.
    Profile h(kroCreateProfilePlaceholder(NULL));
    kroSetEncodedICCversion(h.get(), version);
    kroSetColorSpace(h.get(), kRGB);
    kroSetPCS(h.get(), pcs);
    return h;
}

} // namespace

// ================================================================== matrix-shaper pipelines

TEST(MatrixShaperPipelines, InputIsCurvesThenColorantMatrixInPipelineRange)
{
    Profile h = MatrixShaper(kXYZ);
    Pipeline lut(_kroReadInputLUT(h.get(), 0));
    ASSERT_TRUE(lut);
    kroStage *curves = NULL, *matrix = NULL;
    // Checks that there are exactly these two stages in this order and hands out pointers to them.
    // The stages still belong to lut.
    ASSERT_TRUE(kroPipelineCheckAndRetreiveStages(lut.get(), 2, kroStageTypeCurveSet, kroStageTypeMatrix, &curves,
                                                  &matrix));
    const _kroStageMatrixData* m = (const _kroStageMatrixData*)kroStageData(matrix);
    // The matrix is stored row by row, so entry 4 is the Y of green and entry 2 the X of blue. The
    // factor is 32768 / 65535: it brings XYZ values, whose 16-bit encoding ends just below 2, into
    // the range 0 to 1.
    EXPECT_DOUBLE_EQ(m->Double[1 * 3 + 1], kGreen.Y * 0.5000076295109483);
    EXPECT_DOUBLE_EQ(m->Double[0 * 3 + 2], kBlue.X * 0.5000076295109483);

    // White: the sum of the colorants; mid gray: that times 0.5^2.2.
    std::vector<float> w = Eval(lut.get(), {1, 1, 1});
    // Multiplying by KRO_XYZ_ENCODING_MAX takes back the factor that the matrix contains and gives
    // plain XYZ again.
    EXPECT_NEAR(w[0] * KRO_XYZ_ENCODING_MAX, kRed.X + kGreen.X + kBlue.X, 1e-5);
    EXPECT_NEAR(w[1] * KRO_XYZ_ENCODING_MAX, kRed.Y + kGreen.Y + kBlue.Y, 1e-5);
    std::vector<float> g = Eval(lut.get(), {0.5f, 0.5f, 0.5f});
    // With equal inputs the curves give the same linear value, 0.5^2.2 or about 0.218, and this
    // scales the whole sum of the colorants.
    EXPECT_NEAR(g[2] * KRO_XYZ_ENCODING_MAX, (kRed.Z + kGreen.Z + kBlue.Z) * std::pow(0.5, 2.2), 1e-5);
}

TEST(MatrixShaperPipelines, LabPcsAddsConversionAndOutputInvertsInput)
{
    Profile h = MatrixShaper(kLab);
    // Both directions are read from one profile, so the output pipeline has to undo the input
    // pipeline, including the conversion to Lab at the end of one and from Lab at the start of the
    // other.
    Pipeline in(_kroReadInputLUT(h.get(), 1));
    Pipeline out(_kroReadOutputLUT(h.get(), 1));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(Roles(in.get()).back(), (kroStageTypeSignature)kroStageTypeXYZ2Lab);
    EXPECT_EQ(Roles(out.get()).front(), (kroStageTypeSignature)kroStageTypeLab2XYZ);

    // A mix of saturated, white and very dark colours. The dark one tests the steep end of the
    // inverted curves.
    const float rgb[][3] = {{0.2f, 0.4f, 0.6f}, {0.9f, 0.1f, 0.5f}, {1, 1, 1}, {0.05f, 0.05f, 0.05f}};
    for (const auto& c : rgb) {
        float pcs[3], back[3];
        kroPipelineEvalFloat(c, pcs, in.get());
        kroPipelineEvalFloat(pcs, back, out.get());
        for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], c[i], 2e-4) << "channel " << i;
    }
    // The device white is the PCS white: L* 100, neutral.
    const kroLab white = LabFromUnit(Eval(in.get(), {1, 1, 1}).data());
    // The sum of the colorants is not exactly D50, so a* of the device white is about 0.02 and not
    // 0. The expected value is therefore computed from the sum, with a bound of 1e-3 that would
    // notice the difference.
    kroXYZ sum = {kRed.X + kGreen.X + kBlue.X, kRed.Y + kGreen.Y + kBlue.Y, kRed.Z + kGreen.Z + kBlue.Z};
    kroLab expected;
    kroXYZ2Lab(NULL, &expected, &sum);
    EXPECT_NEAR(white.L, expected.L, 1e-3);
    EXPECT_NEAR(white.a, expected.a, 1e-3);
}

TEST(MatrixShaperPipelines, GrayFollowsKTRCForBothPcs)
{
    // With gamma 1.8 the gray value 0.3 has the luminance 0.3^1.8, about 0.1145.
    const double g = 0.3, y = std::pow(g, 1.8);
    Profile xyz = GrayProfile(kXYZ, 1.8);
    Pipeline inX(_kroReadInputLUT(xyz.get(), 0));
    ASSERT_TRUE(inX);
    std::vector<float> v = Eval(inX.get(), {(float)g});
    // The luminance scales the D50 white 0.9642, 1, 0.8249 as a whole, which keeps the colour
    // neutral.
    EXPECT_NEAR(v[0] * KRO_XYZ_ENCODING_MAX, 0.9642 * y, 1e-5);
    EXPECT_NEAR(v[1] * KRO_XYZ_ENCODING_MAX, y, 1e-5);
    EXPECT_NEAR(v[2] * KRO_XYZ_ENCODING_MAX, 0.8249 * y, 1e-5);
    Pipeline outX(_kroReadOutputLUT(xyz.get(), 0));
    ASSERT_TRUE(outX);
    // The output pipeline is fed the colour just computed and has to lead back to the gray value
    // 0.3.
    EXPECT_NEAR(Eval(outX.get(), {v[0], v[1], v[2]})[0], g, 1e-4);

    Profile lab = GrayProfile(kLab, 1.8);
    Pipeline inL(_kroReadInputLUT(lab.get(), 0));
    ASSERT_TRUE(inL);
    std::vector<float> l = Eval(inL.get(), {(float)g});
    // With a Lab PCS the curve value is L* itself as a share of 100, without a cube root: 0.1145
    // means L* 11.45.
    EXPECT_NEAR(l[0], y, 1e-5);
    EXPECT_NEAR(LabFromUnit(l.data()).a, 0.0, 2e-3); // 0x8080: a* = 0 in the version 4 encoding
    EXPECT_NEAR(LabFromUnit(l.data()).b, 0.0, 2e-3);
    Pipeline outL(_kroReadOutputLUT(lab.get(), 0));
    ASSERT_TRUE(outL);
    EXPECT_NEAR(Eval(outL.get(), {l[0], 0.3f, 0.9f})[0], g, 1e-4); // only L* counts
}

TEST(MatrixShaperPipelines, MissingOrSingularPiecesGiveNoPipeline)
{
    Profile h = MatrixShaper();
    // Writing a null value takes the tag out again. One missing curve is enough to leave both
    // directions without a pipeline, even though the other five tags are present.
    kroWriteTag(h.get(), KRO_SIG('g', 'T', 'R', 'C'), NULL);
    EXPECT_EQ(_kroReadInputLUT(h.get(), 0), nullptr);
    EXPECT_EQ(_kroReadOutputLUT(h.get(), 0), nullptr);

    Profile s = MatrixShaper();
    kroWriteTag(s.get(), KRO_SIG('b', 'X', 'Y', 'Z'), &kRed); // two equal columns: no inverse
    // The input direction applies the matrix as it stands and needs no inverse, so it works even
    // with two equal columns. Only the output direction has to fail.
    Pipeline in(_kroReadInputLUT(s.get(), 0));
    EXPECT_TRUE(in);
    EXPECT_EQ(_kroReadOutputLUT(s.get(), 0), nullptr);

    // A gray profile without its 'kTRC' has nothing from which a pipeline could be built.
    Profile gray(kroCreateProfilePlaceholder(NULL));
    kroSetColorSpace(gray.get(), kGray);
    EXPECT_EQ(_kroReadInputLUT(gray.get(), 0), nullptr);
    EXPECT_EQ(_kroReadOutputLUT(gray.get(), 0), nullptr);
}

TEST(MatrixShaperPipelines, ColorantMatrixHoldsColorantsAsColumns)
{
    Profile h = MatrixShaper();
    kroMAT3 m;
    ASSERT_TRUE(ReadICCMatrixRGB2XYZ(&m, h.get()));
    // The index of v is the row X, Y or Z and the index of n is the colorant, so v[0].n[1] is the
    // X of green. The values are plain XYZ, without the encoding factor that the pipeline's matrix
    // has.
    EXPECT_DOUBLE_EQ(m.v[0].n[1], kGreen.X);
    EXPECT_DOUBLE_EQ(m.v[2].n[0], kRed.Z);
    EXPECT_DOUBLE_EQ(m.v[1].n[2], kBlue.Y);
}

// ================================================================== LUT tags by intent

TEST(LutPipelines, TagChoiceFollowsIntentWithFallbacks)
{
    Profile h = LutProfile(kXYZ, 0x04200000u);
    // Each tag scales by a factor of its own, so the output tells which tag was read: 0.25 stands
    // for 'A2B0', 0.5 for 'A2B1', 2 for 'B2A0' and 3 for 'B2A1'.
    ASSERT_TRUE(kroWriteTag(h.get(), kA2B0, Scale(3, 0.25).get()));
    ASSERT_TRUE(kroWriteTag(h.get(), kA2B1, Scale(3, 0.5).get()));
    ASSERT_TRUE(kroWriteTag(h.get(), kB2A0, Scale(3, 2.0).get()));
    ASSERT_TRUE(kroWriteTag(h.get(), kB2A1, Scale(3, 3.0).get()));

    // Intent 2 has no tags of its own here and falls back to those of intent 0. Intent 3, absolute
    // colorimetric, uses the tags of intent 1.
    const struct {
        uint32_t intent;
        float in, out;
    } cases[] = {{0, 0.25f, 2.0f}, {1, 0.5f, 3.0f}, {2, 0.25f, 2.0f}, {3, 0.5f, 3.0f}};
    for (const auto& c : cases) {
        Pipeline in(_kroReadInputLUT(h.get(), c.intent));
        Pipeline out(_kroReadOutputLUT(h.get(), c.intent));
        ASSERT_TRUE(in && out) << "intent " << c.intent;
        EXPECT_FLOAT_EQ(Eval(in.get(), {1, 1, 1})[0], c.in) << "intent " << c.intent;
        // The input is 0.1 and not 1, so the results of 0.2 and 0.3 stay inside the unit range.
        EXPECT_FLOAT_EQ(Eval(out.get(), {0.1f, 0.1f, 0.1f})[0], c.out * 0.1f) << "intent " << c.intent;
    }
    // Past the ICC intents the LUTs are not looked at; without colorants there is nothing else.
    EXPECT_EQ(_kroReadInputLUT(h.get(), 4), nullptr);
}

TEST(LutPipelines, FloatTagsComeFirstAndSpeakPcsUnits)
{
    Profile h = LutProfile(kLab, 0x04200000u);
    // The 16-bit style tag halves its input while the float tags below pass it on unchanged. A
    // halved result would therefore show that 'A2B1' had been preferred to 'D2B1'.
    ASSERT_TRUE(kroWriteTag(h.get(), kA2B1, Scale(3, 0.5).get()));
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('D', '2', 'B', '1'), Scale(3, 1.0).get()));
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('B', '2', 'D', '1'), Scale(3, 1.0).get()));

    // Device to Lab in PCS units, normalised to the unit range at the end.
    Pipeline in(_kroReadInputLUT(h.get(), 1));
    ASSERT_TRUE(in);
    EXPECT_EQ(Roles(in.get()).back(), (kroStageTypeSignature)kroStageRoleLabToUnitRange);
    // The inputs are not device values from 0 to 1. The identity matrix passes 50, 10, -20 on as
    // if it had computed that Lab colour, and the last stage brings it into the unit range, which
    // LabFromUnit undoes.
    const kroLab lab = LabFromUnit(Eval(in.get(), {50.0f, 10.0f, -20.0f}).data());
    EXPECT_NEAR(lab.L, 50.0, 1e-4);
    EXPECT_NEAR(lab.a, 10.0, 1e-4);
    EXPECT_NEAR(lab.b, -20.0, 1e-4);

    Pipeline out(_kroReadOutputLUT(h.get(), 1));
    ASSERT_TRUE(out);
    EXPECT_EQ(Roles(out.get()).front(), (kroStageTypeSignature)kroStageRoleUnitRangeToLab);
    float unit[3];
    UnitFromLab({75.0, -30.0, 40.0}, unit);
    // The first stage turns the unit values back into 75, -30, 40, and the identity matrix then
    // delivers those Lab numbers as device values.
    std::vector<float> dev = Eval(out.get(), {unit[0], unit[1], unit[2]});
    EXPECT_NEAR(dev[0], 75.0f, 1e-3);
    EXPECT_NEAR(dev[1], -30.0f, 1e-3);

    // Intent 0 has no float tag of its own and no 'A2B0': 'A2B1' is not a fallback for it.
    EXPECT_EQ(_kroReadInputLUT(h.get(), 0), nullptr);
}

TEST(LutPipelines, DeviceLinkFloatTagsAndTheirFallback)
{
    Profile h(kroCreateProfilePlaceholder(NULL));
    kroSetProfileVersion(h.get(), 4.4);
    // An abstract profile is read through the device link reader, and with different colour spaces
    // on its two sides the conversions at each end can be told apart.
    kroSetDeviceClass(h.get(), kAbst);
    kroSetColorSpace(h.get(), kXYZ);
    kroSetPCS(h.get(), kLab);
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('D', '2', 'B', '0'), Scale(3, 1.0).get()));
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('D', '2', 'B', '2'), Scale(3, 1.0).get()));

    // Float tags speak PCS units on both sides, so the pipeline starts by leaving the unit range
    // for XYZ and ends by bringing Lab back into it.
    Pipeline own(_kroReadDevicelinkLUT(h.get(), 2));
    ASSERT_TRUE(own);
    const std::vector<kroStageTypeSignature> roles = Roles(own.get());
    EXPECT_EQ(roles.front(), (kroStageTypeSignature)kroStageRoleUnitRangeToXYZ);
    EXPECT_EQ(roles.back(), (kroStageTypeSignature)kroStageRoleLabToUnitRange);

    // Intent 1 has no 'D2B1': 'D2B0' is copied as it is.
    Pipeline fallback(_kroReadDevicelinkLUT(h.get(), 1));
    ASSERT_TRUE(fallback);
    // The single stage is the matrix of the tag, so no conversion was put before or after it.
    EXPECT_EQ(kroPipelineStageCount(fallback.get()), 1u);
}

TEST(LutPipelines, Version2LabTablesGetEncodingStages)
{
    // Version 2: the tables are written as 'mft2' and speak the version 2 Lab encoding.
    Profile v2 = LutProfile(kLab, 0x02100000u);
    ASSERT_TRUE(kroWriteTag(v2.get(), kA2B0, ScaledCLut(1.0).get()));
    ASSERT_TRUE(kroWriteTag(v2.get(), kB2A0, ScaledCLut(1.0).get()));
    // Saving and reopening matters here: a pipeline just written to a tag has not yet passed
    // through the 'mft2' format, whose Lab encoding this test is about.
    Profile r2 = Reopen(v2.get());
    ASSERT_TRUE(r2);
    // Reads the tag first, so that the type asked for next is that of a tag already decoded.
    ASSERT_EQ(kroReadTag(r2.get(), kA2B0) != NULL, true);
    EXPECT_EQ(_kroTagDecodedType(r2.get(), kA2B0), KRO_SIG('m', 'f', 't', '2'));

    Pipeline in(_kroReadInputLUT(r2.get(), 0));
    ASSERT_TRUE(in);
    // Version 2 puts L* 100 at 0xFF00 and version 4 puts it at 0xFFFF. The table's PCS side
    // therefore needs a factor of 65535 / 65280, which is 257 / 256, at the end of an input
    // pipeline.
    EXPECT_EQ(Roles(in.get()).back(), (kroStageTypeSignature)kroStageRoleLabV2ToV4);
    EXPECT_NE(Roles(in.get()).front(), (kroStageTypeSignature)kroStageRoleLabV4ToV2); // RGB device side

    Pipeline out(_kroReadOutputLUT(r2.get(), 0));
    ASSERT_TRUE(out);
    // In the output direction the PCS comes first, so the opposite conversion stands at the front
    // and the RGB side at the back is left alone.
    EXPECT_EQ(Roles(out.get()).front(), (kroStageTypeSignature)kroStageRoleLabV4ToV2);
    EXPECT_NE(Roles(out.get()).back(), (kroStageTypeSignature)kroStageRoleLabV2ToV4);
    // Output CLUTs fed by Lab interpolate trilinearly.
    for (kroStage* s = kroPipelineGetPtrToFirstStage(out.get()); s; s = kroStageNext(s)) {
        if (kroStageType(s) != kroStageTypeCLut) continue;
        EXPECT_TRUE(((_kroStageCLutData*)kroStageData(s))->Params->dwFlags & kroInterpFlagTrilinear);
    }

    // Version 4 ('mAB '/'mBA '): the same tables get no extra stage.
    Profile v4 = LutProfile(kLab, 0x04200000u);
    ASSERT_TRUE(kroWriteTag(v4.get(), kA2B0, ScaledCLut(1.0).get()));
    Profile r4 = Reopen(v4.get());
    ASSERT_TRUE(r4);
    Pipeline in4(_kroReadInputLUT(r4.get(), 0));
    ASSERT_TRUE(in4);
    // The tag's own pipeline is the measure: an equal count means that the reader added nothing to
    // it.
    EXPECT_EQ(kroPipelineStageCount(in4.get()), kroPipelineStageCount((const kroPipeline*)kroReadTag(r4.get(), kA2B0)));
    for (kroStageTypeSignature r : Roles(in4.get())) EXPECT_NE(r, (kroStageTypeSignature)kroStageRoleLabV2ToV4);
}

TEST(LutPipelines, LabToLabVersion2LinkReencodesBothSides)
{
    Profile h(kroCreateProfilePlaceholder(NULL)); // version 2.1
    kroSetDeviceClass(h.get(), kAbst);
    // With Lab on both sides the table expects version 2 codes and also delivers them, so this
    // link needs a conversion at each end.
    kroSetColorSpace(h.get(), kLab);
    kroSetPCS(h.get(), kLab);
    ASSERT_TRUE(kroWriteTag(h.get(), kA2B0, ScaledCLut(1.0).get()));
    Profile r = Reopen(h.get());
    ASSERT_TRUE(r);
    Pipeline lut(_kroReadDevicelinkLUT(r.get(), 0));
    ASSERT_TRUE(lut);
    const std::vector<kroStageTypeSignature> roles = Roles(lut.get());
    EXPECT_EQ(roles.front(), (kroStageTypeSignature)kroStageRoleLabV4ToV2);
    EXPECT_EQ(roles.back(), (kroStageTypeSignature)kroStageRoleLabV2ToV4);
    // An identity table stays the identity in either encoding.
    std::vector<float> v = Eval(lut.get(), {0.5f, 0.25f, 0.75f});
    // The first stage scales by 256 / 257 and the last by 257 / 256. Around an identity table the
    // two cancel, so a conversion missing at one end would show as an error of about 0.4 percent.
    EXPECT_NEAR(v[0], 0.5f, 1e-5);
    EXPECT_NEAR(v[2], 0.75f, 1e-5);
    EXPECT_EQ(_kroReadDevicelinkLUT(r.get(), 4), nullptr);
}

TEST(LutPipelines, NamedColorClassLooksColoursUp)
{
    Profile h = OpenData("Crayons.icc");
    ASSERT_TRUE(h);
    // The colour list is read directly too, so the expected values come from the stored colours
    // and not from the pipeline under test.
    const kroNamedColorList* list = (const kroNamedColorList*)kroReadTag(h.get(), KRO_SIG('n', 'c', 'l', '2'));
    ASSERT_NE(list, nullptr);
    Pipeline lut(_kroReadInputLUT(h.get(), 0));
    ASSERT_TRUE(lut);
    EXPECT_EQ(kroPipelineInputChannels(lut.get()), 1u);
    EXPECT_EQ(kroPipelineOutputChannels(lut.get()), 3u);
    uint16_t pcs[3];
    ASSERT_TRUE(kroNamedColorInfo(list, 2, NULL, NULL, NULL, pcs, NULL));
    // The single input is the index of the colour as a 16-bit code, so index 2 is passed as 2 /
    // 65535.
    std::vector<float> v = Eval(lut.get(), {2.0f / 65535.0f});
    for (int i = 0; i < 3; i++) EXPECT_NEAR(v[i], pcs[i] / 65535.0 * 257.0 / 256.0, 1e-6); // version 2 PCS codes
}

// ================================================================== white point and adaptation

TEST(MediaWhite, Version2DisplayProfilesReportD50AndBradfordChad)
{
    Profile h(kroCreateProfilePlaceholder(NULL)); // 2.1 'mntr'
    const kroXYZ white = {0.95, 1.0, 1.09};
    kroWriteTag(h.get(), KRO_SIG('w', 't', 'p', 't'), &white);
    kroXYZ media;
    ASSERT_TRUE(_kroReadMediaWhitePoint(&media, h.get()));
    // The stored white has a Z of 1.09, yet D50 is reported. Colours of a version 2 display
    // profile are already relative to the D50 of the PCS, and the stored white then serves to
    // derive the adaptation matrix.
    EXPECT_DOUBLE_EQ(media.X, 0.9642);
    EXPECT_DOUBLE_EQ(media.Z, 0.8249);

    kroMAT3 chad;
    ASSERT_TRUE(_kroReadCHAD(&chad, h.get()));
    // Bradford (Lam 1985): the cone responses of the white are scaled onto those of D50.
    const double B[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    const double w[3] = {white.X, white.Y, white.Z}, d50[3] = {0.9642, 1.0, 0.8249};
    double adapted[3];
    // Multiplies the matrix, row by row, with the stored white. The result has to be D50.
    for (int i = 0; i < 3; i++) adapted[i] = chad.v[i].n[0] * w[0] + chad.v[i].n[1] * w[1] + chad.v[i].n[2] * w[2];
    // Many matrices map one white onto the other, so this check alone does not establish the
    // Bradford method. The cone comparison below does that.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(adapted[i], d50[i], 1e-9);
    // A gray of the white is mapped along the same cones: the matrix is B^-1 diag(D50 / white) B, so
    // B chad = diag B. Check one off-axis colour through the cone space.
    const double x[3] = {0.2, 0.3, 0.1};
    // The arrays cx, cw and cd are the cone responses of the test colour, the stored white and
    // D50. The array y is the adapted colour in XYZ and cy its cone responses.
    double cx[3], cw[3], cd[3], cy[3], y[3];
    for (int i = 0; i < 3; i++) {
        cx[i] = B[i][0] * x[0] + B[i][1] * x[1] + B[i][2] * x[2];
        cw[i] = B[i][0] * w[0] + B[i][1] * w[1] + B[i][2] * w[2];
        cd[i] = B[i][0] * d50[0] + B[i][1] * d50[1] + B[i][2] * d50[2];
        y[i] = chad.v[i].n[0] * x[0] + chad.v[i].n[1] * x[1] + chad.v[i].n[2] * x[2];
    }
    for (int i = 0; i < 3; i++) cy[i] = B[i][0] * y[0] + B[i][1] * y[1] + B[i][2] * y[2];
    // In the Bradford method each cone is scaled by its own ratio of D50 to the white, without any
    // mixing between cones. Scaling X, Y and Z directly would also map the white correctly but
    // fail here.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(cy[i], cx[i] * cd[i] / cw[i], 1e-9);
}

TEST(MediaWhite, Version4ProfilesUseTheirTagsOrIdentity)
{
    Profile h(kroCreateProfilePlaceholder(NULL));
    kroSetProfileVersion(h.get(), 4.3);
    const kroXYZ white = {0.95, 1.0, 1.09};
    kroWriteTag(h.get(), KRO_SIG('w', 't', 'p', 't'), &white);
    kroXYZ media;
    kroMAT3 chad;
    ASSERT_TRUE(_kroReadMediaWhitePoint(&media, h.get()));
    // The same white as in the version 2 test, but now returned as stored, because the version is
    // 4.
    EXPECT_DOUBLE_EQ(media.Z, 1.09);
    ASSERT_TRUE(_kroReadCHAD(&chad, h.get()));
    // No 'chad' was written. In version 4 the matrix is not derived from the white, so the
    // identity is the answer, although the stored white is far from D50.
    EXPECT_TRUE(_kroMAT3isIdentity(&chad));

    // A real 'chad' is returned as stored: colord's sRGB holds the Bradford D65 to D50 matrix.
    Profile s = OpenData("sRGB.icc");
    ASSERT_TRUE(s);
    ASSERT_TRUE(_kroReadCHAD(&chad, s.get()));
    const Bytes raw = RawTag(s.get(), KRO_SIG('c', 'h', 'a', 'd'));
    // Eight bytes of type signature and reserved space plus nine numbers of four bytes make 44.
    // The size is checked first because S15 does not check its offsets.
    ASSERT_EQ(raw.size(), 44u);
    for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(chad.v[i / 3].n[i % 3], S15(raw, 8 + 4 * i));

    // No 'wtpt' at all: D50.
    Profile e(kroCreateProfilePlaceholder(NULL));
    ASSERT_TRUE(_kroReadMediaWhitePoint(&media, e.get()));
    EXPECT_DOUBLE_EQ(media.X, 0.9642);
}

// ================================================================== intent support

TEST_F(CapturingErrors, IntentSupportByDirection)
{
    Profile ms = MatrixShaper();
    EXPECT_TRUE(kroIsMatrixShaper(ms.get()));
    EXPECT_FALSE(kroIsCLUT(ms.get(), 0, 0));
    // A matrix-shaper counts as support for the intent even though the profile has no LUT for it.
    EXPECT_TRUE(kroIsIntentSupported(ms.get(), 2, 1));

    // Links are not followed for the matrix-shaper test: only tags of the directory count.
    Profile lut = LutProfile(kXYZ, 0x04200000u);
    // Only tables for intent 1 are written, so the answers below have to follow the intent asked
    // for and not the mere presence of some table.
    ASSERT_TRUE(kroWriteTag(lut.get(), kA2B1, Scale(3, 1).get()));
    ASSERT_TRUE(kroWriteTag(lut.get(), kB2A1, Scale(3, 1).get()));
    EXPECT_FALSE(kroIsMatrixShaper(lut.get()));
    EXPECT_FALSE(kroIsCLUT(lut.get(), 0, 0));
    EXPECT_TRUE(kroIsCLUT(lut.get(), 1, 0));
    EXPECT_TRUE(kroIsCLUT(lut.get(), 3, 0)); // absolute uses the relative table
    EXPECT_TRUE(kroIsCLUT(lut.get(), 3, 1));
    EXPECT_TRUE(kroIsCLUT(lut.get(), 1, 2));
    EXPECT_FALSE(kroIsCLUT(lut.get(), 0, 2));
    EXPECT_FALSE(kroIsCLUT(lut.get(), 7, 0));

    Profile link(kroCreateProfilePlaceholder(NULL));
    kroSetDeviceClass(link.get(), kLink);
    // No LUT tag is written to this link. The answer comes from the header, because a link is made
    // for one intent: 2 is supported and 0 is not.
    kroSetHeaderRenderingIntent(link.get(), 2);
    EXPECT_TRUE(kroIsCLUT(link.get(), 2, 1));
    EXPECT_FALSE(kroIsCLUT(link.get(), 0, 0));

    // Emptied right before the call, so the message found afterwards can only come from the
    // invalid direction.
    g_log = {};
    EXPECT_FALSE(kroIsCLUT(ms.get(), 0, 3));
    EXPECT_TRUE(g_log.Has(kroErrorRange, "Unexpected direction (3)"));

    // One 'kTRC' is enough for a gray profile to count as a matrix-shaper, while a CMYK profile
    // below has no such form.
    Profile gray = GrayProfile(kXYZ, 2.2);
    EXPECT_TRUE(kroIsMatrixShaper(gray.get()));
    Profile cmyk(kroCreateProfilePlaceholder(NULL));
    kroSetColorSpace(cmyk.get(), KRO_SIG('C', 'M', 'Y', 'K'));
    EXPECT_FALSE(kroIsMatrixShaper(cmyk.get()));
}

// ================================================================== sequences and texts

TEST(Sequences, FromProfilesStoreAndLoad)
{
    Profile a = OpenData("sRGB.icc"), b = OpenData("disp-srgb-shaper-matrix.icc");
    ASSERT_TRUE(a && b);
    // The order of this array is the order of the sequence entries, so entry 0 describes sRGB.icc
    // in all the checks below.
    kroHPROFILE both[2] = {a.get(), b.get()};
    Sequence seq(_kroSequenceFromProfiles(NULL, 2, both));
    ASSERT_TRUE(seq);
    uint8_t id[16];
    kroGetHeaderProfileID(a.get(), id);
    // The ID must be the one in the profile's header, compared over all 16 bytes.
    EXPECT_EQ(memcmp(seq->Entries[0].ProfileID, id, 16), 0);
    EXPECT_EQ(seq->Entries[1].DeviceMfg, kroGetHeaderManufacturer(b.get()));
    ASSERT_NE(seq->Entries[0].Description, nullptr);
    char text[64];
    kroMLUgetASCII(seq->Entries[0].Description, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, "sRGB");
    EXPECT_NE(seq->Entries[0].Model, nullptr); // colord's profiles carry 'dmdd'
    EXPECT_EQ(seq->Entries[1].Manufacturer, nullptr);

    // Version 4 stores 'pseq' and 'psid'; version 2 only 'pseq'.
    Profile v4(kroCreateProfilePlaceholder(NULL));
    kroSetProfileVersion(v4.get(), 4.4);
    ASSERT_TRUE(_kroStoreSequenceTags(v4.get(), seq.get()));
    EXPECT_TRUE(kroIsTag(v4.get(), KRO_SIG('p', 's', 'e', 'q')));
    EXPECT_TRUE(kroIsTag(v4.get(), KRO_SIG('p', 's', 'i', 'd')));
    // This placeholder keeps its default version, which is below 4, so it shows what the same call
    // leaves out.
    Profile v2(kroCreateProfilePlaceholder(NULL));
    ASSERT_TRUE(_kroStoreSequenceTags(v2.get(), seq.get()));
    EXPECT_FALSE(kroIsTag(v2.get(), KRO_SIG('p', 's', 'i', 'd')));

    // After saving and reopening, the sequence has to be decoded from the stored bytes of both
    // tags instead of being returned from memory.
    Profile r = Reopen(v4.get());
    ASSERT_TRUE(r);
    Sequence back(_kroLoadSequenceTags(r.get()));
    ASSERT_TRUE(back);
    // The count has to be right before entries are indexed.
    ASSERT_EQ(back->Count, 2u);
    EXPECT_EQ(memcmp(back->Entries[0].ProfileID, id, 16), 0);
    kroMLUgetASCII(back->Entries[0].Description, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, "sRGB");
}

TEST(Sequences, LoadMergesIdsAndDescriptionsFromPsid)
{
    // Builds a sequence whose origin can be read from any entry: the ID bytes, the manufacturer
    // and the description each carry a recognisable value.
    auto make = [](uint32_t n, uint8_t idByte, const char* desc) {
        Sequence s(kroAllocProfileSequenceDescription(NULL, n));
        for (uint32_t i = 0; i < n; i++) {
            // All 16 bytes of an ID get the same value, idByte plus the entry's index. In the
            // sequence that starts at 0x40, entry 1 is therefore filled with 0x41.
            memset(s->Entries[i].ProfileID, idByte + i, 16);
            s->Entries[i].DeviceMfg = 0x1000 + i;
            s->Entries[i].Description = kroMLUalloc(NULL, 1);
            kroMLUsetASCII(s->Entries[i].Description, "en", "US", desc);
        }
        return s;
    };
    Profile h(kroCreateProfilePlaceholder(NULL));
    kroSetProfileVersion(h.get(), 4.4);
    // Without either tag there is no sequence, and the result is null instead of an empty list.
    EXPECT_EQ(_kroLoadSequenceTags(h.get()), nullptr);

    Sequence pseq = make(2, 0x10, "from pseq"), psid = make(2, 0x40, "from psid");
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('p', 's', 'i', 'd'), psid.get()));
    // At this point only 'psid' exists, and it is enough to supply a sequence by itself.
    Sequence onlyId(_kroLoadSequenceTags(h.get()));
    ASSERT_TRUE(onlyId);
    EXPECT_EQ(onlyId->Entries[1].ProfileID[0], 0x41);

    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('p', 's', 'e', 'q'), pseq.get()));
    Sequence merged(_kroLoadSequenceTags(h.get()));
    ASSERT_TRUE(merged);
    char text[32];
    EXPECT_EQ(merged->Entries[1].DeviceMfg, 0x1001u);  // from 'pseq'
    EXPECT_EQ(merged->Entries[1].ProfileID[0], 0x41); // from 'psid'
    // Both tags hold a description for this entry. The one from 'psid' replaces the one from
    // 'pseq', while the manufacturer, checked above, still comes from 'pseq'.
    kroMLUgetASCII(merged->Entries[0].Description, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, "from psid");

    // Three entries cannot be matched with the two of 'pseq', so 'psid' is left out as a whole:
    // the count stays 2 and the ID bytes stay 0x10.
    Sequence three = make(3, 0x70, "three");
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('p', 's', 'i', 'd'), three.get()));
    Sequence plain(_kroLoadSequenceTags(h.get()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Count, 2u);
    EXPECT_EQ(plain->Entries[0].ProfileID[0], 0x10);
}

TEST(ProfileInfo, TextsByKindAndDescriptionPreference)
{
    Profile s = OpenData("sRGB.icc");
    ASSERT_TRUE(s);
    char utf8[4096];
    EXPECT_GT(kroGetProfileInfoUTF8(s.get(), kroInfoDescription, "en", "US", utf8, sizeof utf8), 0u);
    EXPECT_STREQ(utf8, "sRGB");
    wchar_t wide[64];
    const uint32_t bytes = kroGetProfileInfo(s.get(), kroInfoDescription, "en", "US", wide, sizeof wide);
    // The size is given in bytes and includes the terminator: four letters and a zero make five
    // wchar_t.
    EXPECT_EQ(bytes, 5 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(wide), L"sRGB");
    EXPECT_EQ(kroGetProfileInfoASCII(s.get(), kroInfoManufacturer, "en", "US", utf8, sizeof utf8), 0u); // no 'dmnd'
    EXPECT_GT(kroGetProfileInfoASCII(s.get(), kroInfoCopyright, "en", "US", utf8, sizeof utf8), 0u);
    EXPECT_EQ(kroGetProfileInfoASCII(s.get(), (kroProfileInfoKind)4, "en", "US", utf8, sizeof utf8), 0u);

    Profile h(kroCreateProfilePlaceholder(NULL));
    MLU desc(kroMLUalloc(NULL, 1)), dscm(kroMLUalloc(NULL, 1)), model(kroMLUalloc(NULL, 1));
    kroMLUsetASCII(desc.get(), "en", "US", "short");
    kroMLUsetASCII(dscm.get(), "en", "US", "long description");
    kroMLUsetASCII(model.get(), "en", "US", "model");
    // The text is asked for twice, once with 'desc' alone and once after 'dscm' has been added.
    // The second answer shows that 'dscm' takes precedence even though 'desc' is still there.
    kroWriteTag(h.get(), KRO_SIG('d', 'e', 's', 'c'), desc.get());
    kroWriteTag(h.get(), KRO_SIG('d', 'm', 'd', 'd'), model.get());
    kroGetProfileInfoASCII(h.get(), kroInfoDescription, "en", "US", utf8, sizeof utf8);
    EXPECT_STREQ(utf8, "short");
    kroWriteTag(h.get(), KRO_SIG('d', 's', 'c', 'm'), dscm.get());
    kroGetProfileInfoASCII(h.get(), kroInfoDescription, "en", "US", utf8, sizeof utf8);
    EXPECT_STREQ(utf8, "long description");
    kroGetProfileInfoASCII(h.get(), kroInfoModel, "en", "US", utf8, sizeof utf8);
    EXPECT_STREQ(utf8, "model");
}

// ================================================================== independent engine: version 2 profiles

namespace {

// Forward (device to PCS) and backward (Lab to device) relative-colorimetric values of one profile.
struct OracleErrors {
    // The largest error found in each group of rows. These stay 0 if the profile cannot be opened
    // or read, which would look like a perfect match.
    double forwardXYZ = 0, forwardLab = 0, backward = 0;
    // The number of rows compared. A test must check these as well, because they tell an exact
    // match from a comparison that never took place.
    int nForward = 0, nBackward = 0;
};

// xicclu converts between XYZ and Lab with the PCS white as ICC.1 stores it (s15Fixed16 D50).
const kroXYZ kStoredD50 = {0xF6D6 / 65536.0, 1.0, 0xD32D / 65536.0};

// Errors in XYZ (Y of white 1), Lab in the pipeline unit range (L/100, (a+128)/255, (b+128)/255) and
// device values (0..1).
OracleErrors CompareWithOracle(const std::string& name, bool asXicclu)
{
    // Each early return hands back this zeroed record, and the row counts of 0 then fail the
    // caller's checks.
    OracleErrors e;
    Profile h = OpenData(name + ".icc");
    if (!h) return e;
    // Intent 1 is relative colorimetric, which matches the rows marked 'r' that the loop keeps.
    Pipeline in(_kroReadInputLUT(h.get(), 1)), out(_kroReadOutputLUT(h.get(), 1));
    if (!in || !out) return e;
    // When the flag is false, the pipelines keep the interpolation that the engine chose. That
    // allows the cost of its trilinear method to be measured separately.
    if (asXicclu) {
        UseTetrahedralInterpolation(in.get());
        UseTetrahedralInterpolation(out.get());
    }
    const bool labPcs = kroGetPCS(h.get()) == kLab;

    for (const OracleRow& r : ReadOracle(name + ".tsv")) {
        if (r.intent != 'r') continue; // absolute values need the intent-linking step of the transforms
        if (r.dir == 'f') {
            const float dev[3] = {(float)r.in[0], (float)r.in[1], (float)r.in[2]};
            float pcs[3];
            kroPipelineEvalFloat(dev, pcs, in.get());
            kroXYZ XYZ;
            kroLab Lab;
            // The colour is computed both as XYZ and as Lab, whichever the profile uses, because
            // the reference holds rows of both kinds for the same profile.
            if (labPcs) {
                Lab = LabFromUnit(pcs);
                kroLab2XYZ(&kStoredD50, &XYZ, &Lab);
            } else {
                XYZ = {pcs[0] * KRO_XYZ_ENCODING_MAX, pcs[1] * KRO_XYZ_ENCODING_MAX, pcs[2] * KRO_XYZ_ENCODING_MAX};
                kroXYZ2Lab(&kStoredD50, &Lab, &XYZ);
            }
            if (r.pcs == 'x') {
                const double got[3] = {XYZ.X, XYZ.Y, XYZ.Z};
                e.forwardXYZ = std::fmax(e.forwardXYZ, MaxDiff(got, r.out));
            } else {
                // L* is divided by 100 and a* and b* by 255, so a single bound fits all three. An
                // error of 1e-4 means 0.01 in L* and about 0.026 in a* or b*.
                const double got[3] = {Lab.L / 100, (Lab.a + 128) / 255, (Lab.b + 128) / 255};
                const double want[3] = {r.out[0] / 100, (r.out[1] + 128) / 255, (r.out[2] + 128) / 255};
                e.forwardLab = std::fmax(e.forwardLab, MaxDiff(got, want));
            }
            e.nForward++;
        } else {
            // Backward rows always give their input as Lab. For an XYZ profile it is converted
            // with the same stored white that the reference used, then scaled into the pipeline's
            // range.
            const kroLab Lab = {r.in[0], r.in[1], r.in[2]};
            float pcs[3], dev[3];
            if (labPcs) {
                UnitFromLab(Lab, pcs);
            } else {
                kroXYZ XYZ;
                kroLab2XYZ(&kStoredD50, &XYZ, &Lab);
                pcs[0] = (float)(XYZ.X / KRO_XYZ_ENCODING_MAX);
                pcs[1] = (float)(XYZ.Y / KRO_XYZ_ENCODING_MAX);
                pcs[2] = (float)(XYZ.Z / KRO_XYZ_ENCODING_MAX);
            }
            kroPipelineEvalFloat(pcs, dev, out.get());
            const double got[3] = {dev[0], dev[1], dev[2]};
            e.backward = std::fmax(e.backward, MaxDiff(got, r.out));
            e.nBackward++;
        }
    }
    return e;
}

struct OracleCase {
    const char* name;
    double labTol; // Lab rows of an XYZ profile: dark colours magnify XYZ differences in L*
};

} // namespace

TEST(IndependentEngine, Version2DisplayProfilesMatchXicclu)
{
    static const OracleCase cases[] = {
        {"disp-p3d65-gamma-matrix", 1e-4},  {"disp-p3d65-gamma-matrix-vcgt", 1e-4}, {"disp-p3dci-shaper-matrix", 1e-4},
        {"disp-srgb-shaper-matrix", 1e-4},  {"disp-ebu-lut", 1e-4},                 {"disp-rec2020-xyzlut", 1e-3},
    };
    for (const OracleCase& c : cases) {
        const OracleErrors e = CompareWithOracle(c.name, true);
        // The exact counts are what makes the error bounds meaningful, since a profile that failed
        // to load would report errors of 0.
        EXPECT_EQ(e.nForward, 432) << c.name;
        EXPECT_EQ(e.nBackward, 27) << c.name;
        EXPECT_LT(e.forwardXYZ, 1e-4) << c.name;
        EXPECT_LT(e.forwardLab, c.labTol) << c.name;
        EXPECT_LT(e.backward, 1e-4) << c.name;
    }
    // The engine's own trilinear Lab-fed output CLUT stays close to the simplex values of xicclu.
    const OracleErrors ebu = CompareWithOracle("disp-ebu-lut", false);
    // This bound is thirty times wider than the one for matching methods. The gap comes from the
    // interpolation between nodes and not from the table values.
    EXPECT_LT(ebu.backward, 3e-3);
    EXPECT_LT(ebu.forwardLab, 1e-4); // input CLUTs are not fed by Lab and stay tetrahedral
}

TEST(IndependentEngine, DeviceLinkAndAbstractProfileMatchXicclu)
{
    Profile link = OpenData("link-srgb-to-p3d65.icc");
    ASSERT_TRUE(link);
    // A link holds the transform for one intent, so the intent is taken from its own header
    // instead of being fixed here.
    Pipeline lut(_kroReadDevicelinkLUT(link.get(), kroGetHeaderRenderingIntent(link.get())));
    ASSERT_TRUE(lut);
    // Kept apart so that a failure tells whether the stored table or the interpolation is off.
    double nodes = 0, between = 0;
    int n = 0;
    for (const OracleRow& r : ReadOracle("link-srgb-to-p3d65.tsv")) {
        const float in[3] = {(float)r.in[0], (float)r.in[1], (float)r.in[2]};
        float out[3];
        kroPipelineEvalFloat(in, out, lut.get());
        const double got[3] = {out[0], out[1], out[2]};
        // The grid nodes are i/16; the 20 points between them have 4 decimals.
        const bool isNode = std::fabs(r.in[0] * 16 - std::round(r.in[0] * 16)) < 1e-9 &&
                            std::fabs(r.in[1] * 16 - std::round(r.in[1] * 16)) < 1e-9 &&
                            std::fabs(r.in[2] * 16 - std::round(r.in[2] * 16)) < 1e-9;
        (isNode ? nodes : between) = std::fmax(isNode ? nodes : between, MaxDiff(got, r.out));
        n++;
    }
    // 17^3 nodes plus the 20 points between them.
    EXPECT_EQ(n, 4933);
    EXPECT_LT(nodes, 1e-4);
    EXPECT_LT(between, 1e-4);

    Profile abst = OpenData("abstract-lab-refine.icc");
    ASSERT_TRUE(abst);
    Pipeline alut(_kroReadDevicelinkLUT(abst.get(), 0));
    ASSERT_TRUE(alut);
    // The copy has to be made before the next call, which alters alut in place. It keeps the
    // interpolation that the engine chose, and both are then measured on the same rows.
    Pipeline trilinear(kroPipelineDup(alut.get()));
    UseTetrahedralInterpolation(alut.get());
    double lab = 0, labTrilinear = 0;
    for (const OracleRow& r : ReadOracle("abstract-lab-refine.tsv")) {
        float in[3], out[3];
        // The profile takes and gives Lab, so both the input and the wanted output are brought
        // into the unit range by the same scaling.
        UnitFromLab({r.in[0], r.in[1], r.in[2]}, in);
        const double want[3] = {r.out[0] / 100, (r.out[1] + 128) / 255, (r.out[2] + 128) / 255};
        kroPipelineEvalFloat(in, out, alut.get());
        const double g[3] = {out[0], out[1], out[2]};
        lab = std::fmax(lab, MaxDiff(g, want));
        kroPipelineEvalFloat(in, out, trilinear.get());
        const double t[3] = {out[0], out[1], out[2]};
        labTrilinear = std::fmax(labTrilinear, MaxDiff(t, want));
    }
    EXPECT_LT(lab, 1e-4);          // unit range
    EXPECT_LT(labTrilinear, 2e-3); // about 0.25 in a* or b*
}

// ================================================================== closed form: version 4 profiles

TEST(IndependentEngine, Version4MatrixShapersFollowTheirColorantsAndCurves)
{
    static const char* names[] = {"sRGB.icc", "AdobeRGB1998.icc", "Rec709.icc", "ProPhotoRGB.icc",
                                  "WideGamutRGB.icc", "Gamma6500K.icc", "Bluish.icc"};
    for (const char* name : names) {
        Profile h = OpenData(name);
        ASSERT_TRUE(h) << name;
        // The colorants and curves are decoded from the stored bytes, so an error in the engine's
        // tag readers cannot appear on both sides of the comparison.
        const kroXYZ col[3] = {DecodeXYZ(RawTag(h.get(), KRO_SIG('r', 'X', 'Y', 'Z'))),
                               DecodeXYZ(RawTag(h.get(), KRO_SIG('g', 'X', 'Y', 'Z'))),
                               DecodeXYZ(RawTag(h.get(), KRO_SIG('b', 'X', 'Y', 'Z')))};
        const RawCurve trc[3] = {DecodeTRC(RawTag(h.get(), KRO_SIG('r', 'T', 'R', 'C'))),
                                 DecodeTRC(RawTag(h.get(), KRO_SIG('g', 'T', 'R', 'C'))),
                                 DecodeTRC(RawTag(h.get(), KRO_SIG('b', 'T', 'R', 'C')))};
        Pipeline in(_kroReadInputLUT(h.get(), 0)), out(_kroReadOutputLUT(h.get(), 0));
        ASSERT_TRUE(in && out) << name;

        double fwd = 0, back = 0;
        // Eleven steps per channel give 1331 colours per profile, including black, white and the
        // pure primaries.
        for (int i = 0; i <= 10; i++)
            for (int j = 0; j <= 10; j++)
                for (int k = 0; k <= 10; k++) {
                    const double d[3] = {i / 10.0, j / 10.0, k / 10.0};
                    // The curves come first and give linear light, then the colorants are added up
                    // with these weights. The order is the same as in the engine's input pipeline.
                    const double lin[3] = {trc[0](d[0]), trc[1](d[1]), trc[2](d[2])};
                    const double X = col[0].X * lin[0] + col[1].X * lin[1] + col[2].X * lin[2];
                    const double Y = col[0].Y * lin[0] + col[1].Y * lin[1] + col[2].Y * lin[2];
                    const double Z = col[0].Z * lin[0] + col[1].Z * lin[1] + col[2].Z * lin[2];
                    const float dev[3] = {(float)d[0], (float)d[1], (float)d[2]};
                    float pcs[3], devBack[3];
                    kroPipelineEvalFloat(dev, pcs, in.get());
                    const double got[3] = {pcs[0] * KRO_XYZ_ENCODING_MAX, pcs[1] * KRO_XYZ_ENCODING_MAX,
                                           pcs[2] * KRO_XYZ_ENCODING_MAX};
                    const double want[3] = {X, Y, Z};
                    fwd = std::fmax(fwd, MaxDiff(got, want));
                    // The output pipeline gets the closed-form XYZ and not the result of the input
                    // pipeline, so an error in one direction cannot hide or enlarge one in the
                    // other.
                    const float exact[3] = {(float)(X / KRO_XYZ_ENCODING_MAX), (float)(Y / KRO_XYZ_ENCODING_MAX),
                                            (float)(Z / KRO_XYZ_ENCODING_MAX)};
                    kroPipelineEvalFloat(exact, devBack, out.get());
                    const double gotBack[3] = {devBack[0], devBack[1], devBack[2]};
                    // Dark values sit on the steep inverse of a power curve: judged in output light there.
                    if (Y > 0.01) back = std::fmax(back, MaxDiff(gotBack, d));
                }
        EXPECT_LT(fwd, 1e-4) << name;
        // The bound is wider than for the forward direction because the output side has to invert
        // the curves.
        EXPECT_LT(back, 1e-3) << name;
    }
}

// ================================================================== failures

TEST(LutPipelines, FailedAllocationsLeakNothing)
{
    FailingAllocator fa;
    // One profile with LUTs and one with a matrix-shaper, so that the failures strike both ways of
    // building a pipeline.
    const Bytes ebu = ReadFile(DataPath("profiles/disp-ebu-lut.icc"));
    const Bytes ms = ReadFile(DataPath("profiles/disp-srgb-shaper-matrix.icc"));
    for (const Bytes* b : {&ebu, &ms}) {
        ExpectFailsCleanlyAtEveryAllocation(
            fa,
            [&](kroContext ctx) {
                kroHPROFILE h;
                {
                    // Opening the profile is kept out of the count. The failures then fall on the
                    // two pipeline reads, which are the subject of this test, and the handle is
                    // expected to be valid in each run.
                    FailingAllocator::Unmetered open;
                    h = kroOpenProfileFromMemTHR(ctx, b->data(), (uint32_t)b->size());
                }
                EXPECT_NE(h, nullptr);
                if (h == NULL) return false;
                kroPipeline* in = _kroReadInputLUT(h, 1);
                kroPipeline* out = _kroReadOutputLUT(h, 1);
                // The outcome is noted before both pipelines are freed. A run counts as successful
                // only if both directions were read, and when one failed, the other still has to
                // be released.
                const bool read = in != NULL && out != NULL;
                kroPipelineFree(in);
                kroPipelineFree(out);
                // Closing the profile in each run returns what the reads cached in it, so that any
                // block still live afterwards is a leak.
                kroCloseProfile(h);
                return read;
            },
            {.maxAllocations = 400});
    }
}
