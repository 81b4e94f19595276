// Transform objects: creation through chains of profiles, the workers and their cache, the entry
// points and their strides, changing the buffer formats, transform plug-ins and the scheduler hook.

#include "kro_xform.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ProfileCloser {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;

struct _kroTransform_struct* Record(const Xform& t)
{
    return (struct _kroTransform_struct*)t.get();
}

const kroPixelFormat kRGB_FLT = KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4);
const kroPixelFormat kRGB_8_PLANAR = KRO_FORMAT_RGB_8 | KRO_PLANAR_SH(1);
const kroPixelFormat kRGBA_8_PLANAR = KRO_FORMAT_RGBA_8 | KRO_PLANAR_SH(1);
const kroPixelFormat kCMYK_DBL = KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4);

// ITU-R BT.2020: D65 white, its primaries, and the inverse of its transfer function as an ICC type 4
// curve: ((V + 0.099) / 1.099)^(1 / 0.45) from V = 0.081, V / 4.5 below.
const double kRec2020Curve[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};

Profile Rec2020(kroContext ctx = NULL)
{
    const kroxyY d65 = {0.3127, 0.3290, 1.0};
    const kroxyYPrimaries primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    kroToneCurve* curve = kroBuildParametricToneCurve(ctx, 4, kRec2020Curve);
    kroToneCurve* const curves[3] = {curve, curve, curve};
    Profile h(kroCreateRGBProfileTHR(ctx, &d65, &primaries, curves));
    kroFreeToneCurve(curve);
    return h;
}

Profile OpenData(const std::string& name)
{
    return Profile(kroOpenProfileFromFile((std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name).c_str(), "r"));
}

// An ICC parametric curve, from its type and parameters.
double EvalParametric(int type, const double* p, double x)
{
    switch (type) {
    case 1: return std::pow(x, p[0]);
    case 2: return x >= -p[2] / p[1] ? std::pow(p[1] * x + p[2], p[0]) : 0;
    case 3: return x >= -p[2] / p[1] ? std::pow(p[1] * x + p[2], p[0]) + p[3] : p[3];
    case 4: return x >= p[4] ? std::pow(p[1] * x + p[2], p[0]) : p[3] * x;
    case 5: return x >= p[4] ? std::pow(p[1] * x + p[2], p[0]) + p[5] : p[3] * x + p[6];
    }
    ADD_FAILURE() << "parametric type " << type << " is not one of the model's";
    return 0;
}

// What a matrix-shaper profile says: its colorants as the columns of the device-to-XYZ matrix and the
// parametric curve of each channel.
struct MatrixShaper {
    double M[3][3];
    int type[3];
    double params[3][KRO_MAX_CURVE_PARAMS];

    double Curve(int c, double x) const { return EvalParametric(type[c], params[c], x); }
};

bool ReadMatrixShaper(kroHPROFILE h, MatrixShaper* m)
{
    const kroTagSignature colorants[3] = {kroTagRedColorant, KRO_SIG('g', 'X', 'Y', 'Z'), KRO_SIG('b', 'X', 'Y', 'Z')};
    const kroTagSignature trcs[3] = {kroTagRedTRC, KRO_SIG('g', 'T', 'R', 'C'), KRO_SIG('b', 'T', 'R', 'C')};
    for (int c = 0; c < 3; c++) {
        const kroXYZ* xyz = (const kroXYZ*)kroReadTag(h, colorants[c]);
        const kroToneCurve* trc = (const kroToneCurve*)kroReadTag(h, trcs[c]);
        if (xyz == NULL || trc == NULL) return false;
        m->M[0][c] = xyz->X;
        m->M[1][c] = xyz->Y;
        m->M[2][c] = xyz->Z;
        const kroToneCurveSegment* seg = kroGetToneCurveSegment(0, trc);
        if (seg == NULL || kroGetToneCurveParametricType(trc) <= 0) return false;
        m->type[c] = seg->Type;
        std::memcpy(m->params[c], seg->Params, sizeof m->params[c]);
    }
    return true;
}

void Invert3(const double a[3][3], double r[3][3])
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    r[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

double MaxDiff(const double* a, const double* b, int n = 3)
{
    double m = 0;
    for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(a[i] - b[i]));
    return m;
}

} // namespace

// ================================================================== accuracy

TEST(TransformAccuracy, EveryEightBitRgbInputIsWithinOneCodeOfTheMatrixShaperModel)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    ASSERT_TRUE(src && dst);
    MatrixShaper s, d;
    ASSERT_TRUE(ReadMatrixShaper(src.get(), &s));
    ASSERT_TRUE(ReadMatrixShaper(dst.get(), &d));

    // lin_out = Mdst^-1 Msrc lin_in; output code c is within one code of the model when the model's
    // linear value lies between the destination curve at c - 1.5 and at c + 1.5.
    double inv[3][3], A[3][3];
    Invert3(d.M, inv);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) A[i][j] = inv[i][0] * s.M[0][j] + inv[i][1] * s.M[1][j] + inv[i][2] * s.M[2][j];
    double lin[3][256], lo[3][256], hi[3][256];
    const double inf = std::numeric_limits<double>::infinity();
    for (int c = 0; c < 3; c++)
        for (int v = 0; v < 256; v++) {
            lin[c][v] = s.Curve(c, v / 255.0);
            lo[c][v] = v >= 2 ? d.Curve(c, (v - 1.5) / 255.0) : -inf;
            hi[c][v] = v <= 253 ? d.Curve(c, (v + 1.5) / 255.0) : inf;
        }

    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, kroIntentRelativeColorimetric, 0));
    ASSERT_TRUE(t);

    std::vector<uint8_t> in(256 * 256 * 3), out(in.size());
    long bad = 0;
    std::string first;
    for (int r = 0; r < 256; r++) {
        for (int g = 0, i = 0; g < 256; g++)
            for (int b = 0; b < 256; b++, i += 3) {
                in[i] = (uint8_t)r;
                in[i + 1] = (uint8_t)g;
                in[i + 2] = (uint8_t)b;
            }
        kroDoTransform(t.get(), in.data(), out.data(), 256 * 256);
        for (int g = 0, i = 0; g < 256; g++)
            for (int b = 0; b < 256; b++, i += 3) {
                const double l[3] = {lin[0][r], lin[1][g], lin[2][b]};
                for (int k = 0; k < 3; k++) {
                    const double y = A[k][0] * l[0] + A[k][1] * l[1] + A[k][2] * l[2];
                    const uint8_t c = out[i + k];
                    if (y < lo[k][c] || y > hi[k][c]) {
                        if (bad++ == 0)
                            first = "(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) +
                                    ") channel " + std::to_string(k) + " gave " + std::to_string(c);
                    }
                }
            }
    }
    EXPECT_EQ(bad, 0) << "outputs more than one code from the model, the first: " << first;
}

TEST(TransformAccuracy, FloatTransformsMatchTheIndependentEngineForRelativeColorimetric)
{
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(lab);
    // Matrix-shaper profiles with an XYZ PCS: device to XYZ through the profile alone, and Lab to
    // device from a Lab identity.
    for (const char* name : {"disp-srgb-shaper-matrix", "disp-p3dci-shaper-matrix", "disp-p3d65-gamma-matrix"}) {
        Profile h = OpenData(std::string(name) + ".icc");
        ASSERT_TRUE(h) << name;
        Xform toXYZ(kroCreateTransform(h.get(), KRO_FORMAT_RGB_DBL, NULL, KRO_FORMAT_XYZ_DBL, 1, 0));
        Xform toXYZfromFloat(kroCreateTransform(h.get(), kRGB_FLT, NULL, KRO_FORMAT_XYZ_DBL, 1, 0));
        Xform fromLab(kroCreateTransform(lab.get(), KRO_FORMAT_LAB_DBL, h.get(), KRO_FORMAT_RGB_DBL, 1, 0));
        ASSERT_TRUE(toXYZ && toXYZfromFloat && fromLab) << name;

        double eXYZ = 0, eXYZfromFloat = 0, eBack = 0;
        int nForward = 0, nBackward = 0;
        for (const OracleRow& r : ReadOracle(std::string(name) + ".tsv")) {
            if (r.intent != 'r') continue;
            double got[3];
            if (r.dir == 'f' && r.pcs == 'x') {
                kroDoTransform(toXYZ.get(), r.in, got, 1);
                eXYZ = std::fmax(eXYZ, MaxDiff(got, r.out));
                const float in[3] = {(float)r.in[0], (float)r.in[1], (float)r.in[2]};
                kroDoTransform(toXYZfromFloat.get(), in, got, 1);
                eXYZfromFloat = std::fmax(eXYZfromFloat, MaxDiff(got, r.out));
                nForward++;
            }
            else if (r.dir == 'b' && r.pcs == 'l') {
                kroDoTransform(fromLab.get(), r.in, got, 1);
                eBack = std::fmax(eBack, MaxDiff(got, r.out));
                nBackward++;
            }
        }
        EXPECT_EQ(nForward, 216) << name;
        EXPECT_EQ(nBackward, 27) << name;
        EXPECT_LT(eXYZ, 1e-4) << name;
        EXPECT_LT(eXYZfromFloat, 1e-4) << name;
        EXPECT_LT(eBack, 1e-4) << name;
    }

    // A LUT-based profile with a Lab PCS: device to Lab, compared in the PCS unit range
    // (L / 100, a / 255, b / 255).
    Profile ebu = OpenData("disp-ebu-lut.icc");
    ASSERT_TRUE(ebu);
    Xform toLab(kroCreateTransform(ebu.get(), kRGB_FLT, NULL, KRO_FORMAT_LAB_DBL, 1, 0));
    ASSERT_TRUE(toLab);
    double eLab = 0;
    int n = 0;
    for (const OracleRow& r : ReadOracle("disp-ebu-lut.tsv")) {
        if (r.intent != 'r' || r.dir != 'f' || r.pcs != 'l') continue;
        const float in[3] = {(float)r.in[0], (float)r.in[1], (float)r.in[2]};
        double got[3];
        kroDoTransform(toLab.get(), in, got, 1);
        const double g[3] = {got[0] / 100, got[1] / 255, got[2] / 255};
        const double w[3] = {r.out[0] / 100, r.out[1] / 255, r.out[2] / 255};
        eLab = std::fmax(eLab, MaxDiff(g, w));
        n++;
    }
    EXPECT_EQ(n, 216);
    EXPECT_LT(eLab, 1e-4);
}

TEST(TransformAccuracy, AbsoluteColorimetricScalesRelativeByTheMediaWhiteOfAPrinterProfile)
{
    Profile prt = OpenData("prt-cmyk-lut.icc"), xyz(kroCreateXYZProfile());
    ASSERT_TRUE(prt && xyz);
    ASSERT_EQ(kroGetDeviceClass(prt.get()), kroProfileClassOutput);
    const kroXYZ* wtpt = (const kroXYZ*)kroReadTag(prt.get(), kroTagMediaWhitePoint);
    ASSERT_TRUE(wtpt);
    const kroXYZ* d50 = kroD50_XYZ();
    ASSERT_GT(std::fabs(wtpt->Z - d50->Z), 0.01) << "the fixture's paper white should differ from D50";

    Xform rel(kroCreateTransform(prt.get(), kCMYK_DBL, xyz.get(), KRO_FORMAT_XYZ_DBL, 1, 0));
    Xform abs(kroCreateTransform(prt.get(), kCMYK_DBL, xyz.get(), KRO_FORMAT_XYZ_DBL, 3, 0));
    ASSERT_TRUE(rel && abs);
    // ICC.1: absolute = relative x (media white / PCS white), component by component.
    const double inks[][4] = {{0, 0, 0, 0}, {100, 0, 0, 0}, {0, 60, 20, 0}, {30, 30, 30, 30}, {0, 0, 0, 100}};
    for (const auto& k : inks) {
        double r[3], a[3];
        kroDoTransform(rel.get(), k, r, 1);
        kroDoTransform(abs.get(), k, a, 1);
        const double want[3] = {r[0] * wtpt->X / d50->X, r[1] * wtpt->Y / d50->Y, r[2] * wtpt->Z / d50->Z};
        EXPECT_LT(MaxDiff(a, want), 1e-4) << "CMYK " << k[0] << " " << k[1] << " " << k[2] << " " << k[3];
    }
}

// ================================================================== the one-pixel cache

TEST(TransformCache, AllZeroPixelsGetTheCreationTimeResultWithoutEvaluation)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    Xform cached(kroCreateTransform(src.get(), KRO_FORMAT_RGB_16, dst.get(), KRO_FORMAT_RGB_16, 1, kroFlagNoOptimize));
    Xform uncached(kroCreateTransform(src.get(), KRO_FORMAT_RGB_16, dst.get(), KRO_FORMAT_RGB_16, 1,
                                      kroFlagNoOptimize | kroFlagNoCache));
    ASSERT_TRUE(cached && uncached);

    const uint16_t black[3] = {0, 0, 0}, colour[3] = {1000, 30000, 65535};
    uint16_t blackOut[3], colourOut[3];
    kroDoTransform(uncached.get(), black, blackOut, 1);
    kroDoTransform(uncached.get(), colour, colourOut, 1);
    for (int c = 0; c < 3; c++) EXPECT_EQ(Record(cached)->CacheOut[c], blackOut[c]) << "the cache holds black's result";

    // A marked cache shows which pixels were answered from it: the leading zeros only. The call's
    // own cache moves on with the pixels and the record's stays as it was made.
    const uint16_t mark[3] = {0x1111, 0x2222, 0x3333};
    std::memcpy(Record(cached)->CacheOut, mark, sizeof mark);
    const uint16_t in[5][3] = {{0, 0, 0}, {0, 0, 0}, {1000, 30000, 65535}, {1000, 30000, 65535}, {0, 0, 0}};
    const uint16_t* want[5] = {mark, mark, colourOut, colourOut, blackOut};
    for (int call = 0; call < 2; call++) {
        uint16_t out[5][3];
        kroDoTransform(cached.get(), in, out, 5);
        for (int i = 0; i < 5; i++)
            for (int c = 0; c < 3; c++) EXPECT_EQ(out[i][c], want[i][c]) << "call " << call << ", pixel " << i;
    }
}

TEST(TransformCache, RunsOfEqualPixelsGiveTheSameBytesAsWithoutCache)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    for (const uint32_t extra : {0u, kroFlagNoOptimize}) {
        Xform cached(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_BGR_8, 1, extra));
        Xform uncached(
            kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_BGR_8, 1, extra | kroFlagNoCache));
        ASSERT_TRUE(cached && uncached);

        // Zeros first (the record's cache), then runs of 1 to 7 equal pixels of a simple sequence.
        std::vector<uint8_t> in;
        for (int i = 0; i < 4 * 3; i++) in.push_back(0);
        uint32_t seed = 12345;
        while (in.size() < 3 * 4000) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t px[3] = {(uint8_t)(seed >> 8), (uint8_t)(seed >> 16), (uint8_t)(seed >> 24)};
            for (uint32_t k = 0; k <= (seed >> 4) % 7; k++) in.insert(in.end(), px, px + 3);
        }
        const uint32_t n = (uint32_t)(in.size() / 3);
        std::vector<uint8_t> a(in.size()), b(in.size());
        kroDoTransform(cached.get(), in.data(), a.data(), n);
        kroDoTransform(uncached.get(), in.data(), b.data(), n);
        EXPECT_EQ(a, b) << "flags " << extra;
    }
}

// ================================================================== creation

class TransformCreation : public CapturingErrors {
protected:
    Profile src{kroCreate_sRGBProfile()};
    Profile dst{Rec2020()};
};

TEST_F(TransformCreation, WithoutAnOutputProfileGoesFromTheDeviceSpaceToThePcs)
{
    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_DBL, NULL, KRO_FORMAT_XYZ_DBL, 1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(Record(t)->EntryColorSpace, (kroColorSpaceSignature)kroColorSpaceRGB);
    EXPECT_EQ(Record(t)->ExitColorSpace, (kroColorSpaceSignature)kroColorSpaceXYZ);
    const double white[3] = {1, 1, 1};
    double xyz[3];
    kroDoTransform(t.get(), white, xyz, 1);
    const double d50[3] = {0.9642, 1.0, 0.8249};
    EXPECT_LT(MaxDiff(xyz, d50), 1e-4);
}

TEST_F(TransformCreation, RecordsTheWhitePointsOfTheFirstAndLastProfiles)
{
    Profile prt = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(prt);
    const kroXYZ* paper = (const kroXYZ*)kroReadTag(prt.get(), kroTagMediaWhitePoint);
    ASSERT_TRUE(paper);
    Xform t(kroCreateTransform(prt.get(), kCMYK_DBL, NULL, KRO_FORMAT_LAB_DBL, 1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(Record(t)->EntryWhitePoint.X, paper->X);
    EXPECT_EQ(Record(t)->EntryWhitePoint.Z, paper->Z);
    EXPECT_EQ(Record(t)->ExitWhitePoint.Y, paper->Y);
    EXPECT_EQ(Record(t)->RenderingIntent, 1u);
    EXPECT_TRUE(_kroGetTransformFlags(Record(t)) & kroFlagNoCache) << "float formats run without cache";
}

TEST_F(TransformCreation, RefusesWhatItCannotBuildWithTheReasonReported)
{
    kroHPROFILE many[256];
    for (kroHPROFILE& h : many) h = src.get();
    struct Case {
        const char* what;
        std::function<kroHTRANSFORM()> make;
        uint32_t code;
        const char* text;
    };
    kroBool bpc[2] = {FALSE, FALSE};
    kroRenderingIntent intents[2] = {1, 1};
    double adapt[2] = {1, 1};
    kroHPROFILE pair[2] = {src.get(), dst.get()};
    const kroPixelFormat rgb3Bytes = KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(3);
    const Case cases[] = {
        {"no profiles", [&] { return kroCreateMultiprofileTransform(many, 0, KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, 1, 0); },
         kroErrorRange, "Wrong number of profiles. 1..255 expected, 0 found."},
        {"256 profiles",
         [&] { return kroCreateMultiprofileTransform(many, 256, KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, 1, 0); },
         kroErrorRange, "Wrong number of profiles. 1..255 expected, 256 found."},
        {"a NULL input profile",
         [&] { return kroCreateTransform(NULL, KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0); },
         kroErrorNullArgument, "NULL input profiles on transform"},
        {"gamut position 0",
         [&] {
             return kroCreateExtendedTransform(NULL, 2, pair, bpc, intents, adapt, src.get(), 0, KRO_FORMAT_RGB_8,
                                               KRO_FORMAT_RGB_8, kroFlagGamutCheck);
         },
         kroErrorRange, "Wrong gamut PCS position '0'"},
        {"gamut position at the last profile",
         [&] {
             return kroCreateExtendedTransform(NULL, 2, pair, bpc, intents, adapt, src.get(), 1, KRO_FORMAT_RGB_8,
                                               KRO_FORMAT_RGB_8, kroFlagGamutCheck);
         },
         kroErrorRange, "Wrong gamut PCS position '1'"},
        {"Lab input for an RGB profile",
         [&] { return kroCreateTransform(src.get(), KRO_FORMAT_LAB_16, dst.get(), KRO_FORMAT_RGB_16, 1, 0); },
         kroErrorColorSpaceMismatch, "Wrong input color space on transform"},
        {"gray output for an RGB profile",
         [&] { return kroCreateTransform(src.get(), KRO_FORMAT_RGB_16, dst.get(), KRO_FORMAT_GRAY_16, 1, 0); },
         kroErrorColorSpaceMismatch, "Wrong output color space on transform"},
        {"four anonymous channels for RGB",
         [&] {
             return kroCreateTransform(src.get(), KRO_CHANNELS_SH(4) | KRO_BYTES_SH(1), dst.get(), KRO_FORMAT_RGB_8, 1, 0);
         },
         kroErrorColorSpaceMismatch, "Wrong input color space on transform"},
        {"3-byte samples", [&] { return kroCreateTransform(src.get(), rgb3Bytes, dst.get(), KRO_FORMAT_RGB_8, 1, 0); },
         kroErrorUnsupported, "Unsupported raster format"},
        {"BGRA in, RGB out, copying alpha",
         [&] {
             return kroCreateTransform(src.get(), KRO_FORMAT_BGRA_8, dst.get(), KRO_FORMAT_RGB_8, 1, kroFlagCopyAlpha);
         },
         kroErrorNotSuitable, "Mismatched alpha channels"},
    };
    for (const Case& c : cases) {
        g_log = {};
        Xform t(c.make());
        EXPECT_FALSE(t) << c.what;
        EXPECT_TRUE(g_log.Has(c.code, c.text)) << c.what << ": " << (g_log.texts.empty() ? "nothing" : g_log.texts[0]);
    }
}

TEST_F(TransformCreation, TakesFormatsThatNameTheSpaceByChannelCountOrEitherLabEncoding)
{
    Profile lab(kroCreateLab4Profile(NULL));
    const kroPixelFormat anyThreeBytes = KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1);
    const kroPixelFormat labV2 = KRO_COLORSPACE_SH(KRO_PT_LabV2) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(2);
    Xform a(kroCreateTransform(src.get(), anyThreeBytes, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
    Xform b(kroCreateTransform(lab.get(), labV2, dst.get(), KRO_FORMAT_RGB_16, 1, 0));
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_TRUE(g_log.codes.empty()) << g_log.texts[0];
}

TEST_F(TransformCreation, DropsTheGamutCheckWithoutAGamutProfile)
{
    kroHPROFILE pair[2] = {src.get(), dst.get()};
    kroBool bpc[2] = {FALSE, FALSE};
    kroRenderingIntent intents[2] = {1, 1};
    double adapt[2] = {1, 1};
    Xform t(kroCreateExtendedTransform(NULL, 2, pair, bpc, intents, adapt, NULL, 0, KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8,
                                       kroFlagGamutCheck));
    ASSERT_TRUE(t);
    EXPECT_EQ(_kroGetTransformFlags(Record(t)) & kroFlagGamutCheck, 0u);
    EXPECT_EQ(Record(t)->GamutCheck, nullptr);
}

TEST_F(TransformCreation, NullTransformsOnlyUnpackAndPack)
{
    Xform bytes(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_BGR_8, 1, kroFlagNullTransform));
    Xform floats(kroCreateTransform(src.get(), KRO_FORMAT_RGB_DBL, dst.get(), kRGB_FLT, 1, kroFlagNullTransform));
    ASSERT_TRUE(bytes && floats);
    EXPECT_EQ(Record(bytes)->Lut, nullptr);
    const uint8_t in[6] = {1, 2, 3, 250, 128, 0};
    uint8_t out[6];
    kroDoTransform(bytes.get(), in, out, 2);
    const uint8_t swapped[6] = {3, 2, 1, 0, 128, 250};
    EXPECT_EQ(0, std::memcmp(out, swapped, 6));
    const double d[3] = {0.25, 0.5, 1.0};
    float f[3];
    kroDoTransform(floats.get(), d, f, 1);
    EXPECT_FLOAT_EQ(f[0], 0.25f);
    EXPECT_FLOAT_EQ(f[1], 0.5f);
    EXPECT_FLOAT_EQ(f[2], 1.0f);
}

TEST_F(TransformCreation, AdaptationStateIsReadWithANegativeValue)
{
    EXPECT_EQ(kroSetAdaptationState(-1), 1.0);
    EXPECT_EQ(kroSetAdaptationState(0.25), 1.0);
    EXPECT_EQ(kroSetAdaptationState(-1), 0.25);
    EXPECT_EQ(kroSetAdaptationState(1.0), 0.25);
    EXPECT_EQ(kroSetAdaptationState(-1), 1.0);

    kroContext ctx = kroCreateContext(NULL, NULL);
    kroSetAdaptationStateTHR(ctx, 0.5);
    kroContext copy = kroDupContext(ctx, NULL);
    EXPECT_EQ(kroSetAdaptationStateTHR(copy, -1), 0.5) << "a copied context keeps the state";
    EXPECT_EQ(kroSetAdaptationState(-1), 1.0) << "the global state is its own";
    kroDeleteContext(copy);
    kroDeleteContext(ctx);
}

TEST_F(TransformCreation, AlarmCodesDefaultToDarkRedAndAreCopiedWithTheirContext)
{
    uint16_t codes[16];
    kroGetAlarmCodes(codes);
    const uint16_t defaults[16] = {0x7F00, 0x7F00, 0x7F00};
    EXPECT_EQ(0, std::memcmp(codes, defaults, sizeof codes));

    kroContext ctx = kroCreateContext(NULL, NULL);
    uint16_t mine[16];
    for (int i = 0; i < 16; i++) mine[i] = (uint16_t)(i * 1000 + 1);
    kroSetAlarmCodesTHR(ctx, mine);
    kroContext copy = kroDupContext(ctx, NULL);
    kroGetAlarmCodesTHR(copy, codes);
    EXPECT_EQ(0, std::memcmp(codes, mine, sizeof codes));
    kroGetAlarmCodes(codes);
    EXPECT_EQ(0, std::memcmp(codes, defaults, sizeof codes)) << "the global codes are untouched";
    kroDeleteContext(copy);
    kroDeleteContext(ctx);
}

// ================================================================== changing the buffer formats

TEST_F(TransformCreation, ZeroFormatsConvertNothingUntilFormatsAreGiven)
{
    Xform t(kroCreateTransform(src.get(), 0, dst.get(), 0, 1, kroFlagNoOptimize));
    Xform ref(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, kroFlagNoOptimize));
    ASSERT_TRUE(t && ref);
    const uint8_t in[6] = {10, 200, 30, 255, 0, 128};
    uint8_t out[6], want[6];
    std::memset(out, 0xEE, sizeof out);
    kroDoTransform(t.get(), in, out, 2);
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE) << "nothing is written without a format";

    ASSERT_TRUE(kroChangeBuffersFormat(t.get(), KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8));
    EXPECT_EQ(kroGetTransformInputFormat(t.get()), KRO_FORMAT_RGB_8);
    kroDoTransform(t.get(), in, out, 2);
    kroDoTransform(ref.get(), in, want, 2);
    EXPECT_EQ(0, std::memcmp(out, want, 6));
}

TEST_F(TransformCreation, EightBitInputRefusesNewFormats)
{
    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(_kroGetTransformFlags(Record(t)) & kroFlagCanChangeFormatter, 0u);
    EXPECT_FALSE(kroChangeBuffersFormat(t.get(), KRO_FORMAT_RGB_16, KRO_FORMAT_RGB_16));
    EXPECT_TRUE(g_log.Has(kroErrorNotSuitable, "kroChangeBuffersFormat works only on transforms created originally "
                                                "with at least 16 bits of precision"));
    EXPECT_EQ(kroGetTransformInputFormat(t.get()), KRO_FORMAT_RGB_8);
}

// A float transform's worker reads float working values through its float formatters: new formats
// must be float too, or the worker would read the new buffers with the old formatters.
TEST_F(TransformCreation, FloatTransformsTakeFloatFormatsOnlyAndKeepTheirSpaces)
{
    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_DBL, dst.get(), KRO_FORMAT_RGB_DBL, 1, 0));
    ASSERT_TRUE(t);
    const double in[3] = {0.2, 0.5, 0.8};
    double ref[3];
    kroDoTransform(t.get(), in, ref, 1);

    const struct {
        kroPixelFormat in, out;
        uint32_t code;
        const char* text; // NULL: any text
    } refused[] = {
        {KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, kroErrorNotSuitable, NULL},
        {KRO_FORMAT_RGB_16, KRO_FORMAT_RGB_16, kroErrorNotSuitable, NULL},
        {KRO_FORMAT_LAB_DBL, KRO_FORMAT_RGB_DBL, kroErrorColorSpaceMismatch, "Wrong input color space on transform"},
        {KRO_FORMAT_RGB_DBL, KRO_FORMAT_XYZ_DBL, kroErrorColorSpaceMismatch, "Wrong output color space on transform"},
    };
    for (const auto& r : refused) {
        g_log = {};
        EXPECT_FALSE(kroChangeBuffersFormat(t.get(), r.in, r.out)) << std::hex << r.in << " -> " << r.out;
        ASSERT_FALSE(g_log.codes.empty());
        EXPECT_EQ(g_log.codes[0], r.code);
        if (r.text) {
            EXPECT_EQ(g_log.texts[0], r.text);
        }
        EXPECT_EQ(kroGetTransformInputFormat(t.get()), KRO_FORMAT_RGB_DBL) << "nothing changed";
        EXPECT_EQ(kroGetTransformOutputFormat(t.get()), KRO_FORMAT_RGB_DBL);
    }
    double again[3];
    kroDoTransform(t.get(), in, again, 1);
    EXPECT_EQ(0, std::memcmp(again, ref, sizeof ref));

    ASSERT_TRUE(kroChangeBuffersFormat(t.get(), kRGB_FLT, kRGB_FLT));
    const float fin[3] = {0.2f, 0.5f, 0.8f};
    float fout[3];
    kroDoTransform(t.get(), fin, fout, 1);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(fout[c], ref[c], 1e-6);
}

TEST_F(TransformCreation, SixteenBitTransformsTakeIntegerFormatsOnly)
{
    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_16, dst.get(), KRO_FORMAT_RGB_16, 1, kroFlagNoOptimize));
    Xform ref(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_BGR_8, 1, kroFlagNoOptimize));
    ASSERT_TRUE(t && ref);
    EXPECT_FALSE(kroChangeBuffersFormat(t.get(), KRO_FORMAT_RGB_DBL, KRO_FORMAT_RGB_DBL));
    EXPECT_EQ(kroGetTransformInputFormat(t.get()), KRO_FORMAT_RGB_16);

    ASSERT_TRUE(kroChangeBuffersFormat(t.get(), KRO_FORMAT_RGB_8, KRO_FORMAT_BGR_8));
    const uint8_t in[9] = {0, 0, 0, 255, 255, 255, 12, 140, 250};
    uint8_t out[9], want[9];
    kroDoTransform(t.get(), in, out, 3);
    kroDoTransform(ref.get(), in, want, 3);
    EXPECT_EQ(0, std::memcmp(out, want, 9));
}

// ================================================================== strides

TEST(TransformStrides, LineStrideZeroMeansPackedLines)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    for (const bool planar : {false, true}) {
        const kroPixelFormat fmt = planar ? kRGB_8_PLANAR : KRO_FORMAT_RGB_8;
        Xform t(kroCreateTransform(src.get(), fmt, dst.get(), fmt, 1, 0));
        ASSERT_TRUE(t);
        // Three lines of four pixels: chunky lines of 12 bytes; planar planes of 12 bytes holding
        // lines of 4.
        std::vector<uint8_t> in(36), out(36, 0xEE), want(36, 0xEE);
        for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i * 37 + 11);
        kroDoTransformLineStride(t.get(), in.data(), out.data(), 4, 3, 0, 0, 12, 12);
        kroDoTransformStride(t.get(), in.data(), want.data(), 12, 12);
        EXPECT_EQ(out, want) << (planar ? "planar" : "chunky");
    }
}

namespace {

// A zero-filled region that takes memory only for the pages written, or NULL.
struct Sparse {
    explicit Sparse(size_t n) : size(n)
    {
        void* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = p == MAP_FAILED ? NULL : (uint8_t*)p;
    }
    ~Sparse()
    {
        if (base) munmap(base, size);
    }
    Sparse(const Sparse&) = delete;
    Sparse& operator=(const Sparse&) = delete;
    uint8_t* base;
    size_t size;
};

constexpr size_t kGiB = (size_t)1 << 30;

} // namespace

TEST(TransformStrides, LineAndPlaneOffsetsBeyondFourGiBDoNotWrap)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    const uint32_t step = 3 * (uint32_t)kGiB;

    // Three lines 3 GiB apart: the third starts at 6 GiB, which wraps to 2 GiB in 32 bits.
    {
        Sparse in(6 * kGiB + 4096), out(6 * kGiB + 4096);
        if (!in.base || !out.base) GTEST_SKIP() << "no room for a sparse 6 GiB mapping";
        Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
        ASSERT_TRUE(t);
        const uint8_t px[9] = {200, 10, 10, 10, 200, 10, 10, 10, 200};
        uint8_t want[9];
        kroDoTransform(t.get(), px, want, 3);
        for (int l = 0; l < 3; l++) std::memcpy(in.base + l * (size_t)step, px + 3 * l, 3);
        out.base[2 * kGiB] = 0xEE;
        kroDoTransformLineStride(t.get(), in.base, out.base, 1, 3, step, step, 0, 0);
        for (int l = 0; l < 3; l++)
            EXPECT_EQ(0, std::memcmp(out.base + l * (size_t)step, want + 3 * l, 3)) << "line " << l;
        EXPECT_EQ(out.base[2 * kGiB], 0xEE);
    }

    // Planar RGBA with planes 3 GiB apart, alpha copied: the planes start at 0, 3, 6 and 9 GiB.
    {
        Sparse in(9 * kGiB + 4096), out(9 * kGiB + 4096);
        if (!in.base || !out.base) GTEST_SKIP() << "no room for a sparse 9 GiB mapping";
        Xform t(kroCreateTransform(src.get(), kRGBA_8_PLANAR, dst.get(), kRGBA_8_PLANAR, 1, kroFlagCopyAlpha));
        Xform chunky(kroCreateTransform(src.get(), KRO_FORMAT_RGBA_8, dst.get(), KRO_FORMAT_RGBA_8, 1, kroFlagCopyAlpha));
        ASSERT_TRUE(t && chunky);
        const uint8_t px[4] = {30, 120, 240, 77};
        uint8_t want[4];
        kroDoTransform(chunky.get(), px, want, 1);
        for (int c = 0; c < 4; c++) in.base[c * (size_t)step] = px[c];
        out.base[2 * kGiB] = out.base[1 * kGiB] = 0xEE;
        kroDoTransformStride(t.get(), in.base, out.base, 1, step);
        for (int c = 0; c < 4; c++) EXPECT_EQ(out.base[c * (size_t)step], want[c]) << "plane " << c;
        EXPECT_EQ(out.base[2 * kGiB], 0xEE);
        EXPECT_EQ(out.base[1 * kGiB], 0xEE);
    }
}

// ================================================================== transform plug-ins

namespace {

struct PluginLog {
    int factoryCalls = 0, workerCalls = 0, freed = 0;
    void* userDataSeen = NULL;
    kroFormatter16Fn fromInput = NULL, toOutput = NULL;
    kroStride stride{};
    std::vector<const void*> lineIn;
    std::vector<void*> lineOut;
    std::vector<uint32_t> lineSize, lineStride;
};

PluginLog g_plugin;
int g_cookie;

void FreeCookie(kroContext, void* data)
{
    if (data == &g_cookie) g_plugin.freed++;
}

// Fills every output byte of packed RGB lines with 0x42.
void NewStyleWorker(struct _kroTransform_struct* p, const void*, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                    const kroStride* Stride)
{
    g_plugin.workerCalls++;
    g_plugin.userDataSeen = _kroGetTransformUserData(p);
    _kroGetTransformFormatters16(p, &g_plugin.fromInput, &g_plugin.toOutput);
    g_plugin.stride = *Stride;
    std::memset(out, 0x42, (size_t)PixelsPerLine * 3 * LineCount);
}

// Takes 8-bit RGB inputs only, and asks for no cache.
kroBool NewStyleFactory(kroTransformWorkerFn* xform, void** UserData, kroPluginFreeDataFn* FreeUserData, kroPipeline**,
                        uint32_t* InputFormat, uint32_t*, uint32_t* dwFlags)
{
    g_plugin.factoryCalls++;
    if (*InputFormat != KRO_FORMAT_RGB_8) return FALSE;
    *xform = NewStyleWorker;
    *UserData = &g_cookie;
    *FreeUserData = FreeCookie;
    *dwFlags |= kroFlagNoCache;
    return TRUE;
}

// A second plug-in that takes everything, to see which one is asked first.
void OtherWorker(struct _kroTransform_struct*, const void*, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                 const kroStride*)
{
    std::memset(out, 0x17, (size_t)PixelsPerLine * 3 * LineCount);
}

kroBool OtherFactory(kroTransformWorkerFn* xform, void**, kroPluginFreeDataFn*, kroPipeline**, uint32_t*, uint32_t*,
                     uint32_t*)
{
    *xform = OtherWorker;
    return TRUE;
}

// A per-line function of a plug-in for old engines: inverts the colour bytes of RGBA pixels.
void OldStyleLine(struct _kroTransform_struct*, const void* in, void* out, uint32_t Size, uint32_t Stride)
{
    g_plugin.lineIn.push_back(in);
    g_plugin.lineOut.push_back(out);
    g_plugin.lineSize.push_back(Size);
    g_plugin.lineStride.push_back(Stride);
    const uint8_t* s = (const uint8_t*)in;
    uint8_t* d = (uint8_t*)out;
    for (uint32_t i = 0; i < Size; i++)
        for (int c = 0; c < 3; c++) d[4 * i + c] = (uint8_t)(255 - s[4 * i + c]);
}

kroBool OldStyleFactory(kroTransformWorkerFn* xform, void**, kroPluginFreeDataFn*, kroPipeline**, uint32_t*, uint32_t*,
                        uint32_t*)
{
    g_plugin.factoryCalls++;
    *xform = (kroTransformWorkerFn)(void*)OldStyleLine;
    return TRUE;
}

kroTransformPlugin TransformPlugin(kroTransformFactory factory, uint32_t version = KRO_ENGINE_VERSION)
{
    kroTransformPlugin p{};
    p.base.Magic = kroPluginMagic;
    p.base.ExpectedVersion = version;
    p.base.Type = kroPluginKindTransform;
    p.Factory = factory;
    return p;
}

} // namespace

TEST(TransformPlugins, ANewStylePluginTakesTheTransformsItWants)
{
    g_plugin = PluginLog();
    kroTransformPlugin plugin = TransformPlugin(NewStyleFactory);
    kroContext ctx = kroCreateContext(&plugin, NULL);
    ASSERT_TRUE(ctx);
    {
        Profile src(kroCreate_sRGBProfileTHR(ctx)), dst = Rec2020(ctx);
        Xform t(kroCreateTransformTHR(ctx, src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
        ASSERT_TRUE(t);
        EXPECT_EQ(g_plugin.factoryCalls, 1);
        EXPECT_TRUE(_kroGetTransformFlags(Record(t)) & kroFlagNoCache) << "the flags as the factory left them";

        uint8_t in[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, out[2][6] = {};
        kroDoTransformLineStride(t.get(), in, out, 2, 2, 0, 0, 0, 0);
        EXPECT_EQ(g_plugin.workerCalls, 1);
        EXPECT_EQ(g_plugin.userDataSeen, &g_cookie);
        EXPECT_NE(g_plugin.fromInput, nullptr);
        EXPECT_NE(g_plugin.toOutput, nullptr);
        EXPECT_EQ(g_plugin.stride.BytesPerLineIn, 6u) << "packed lines reach the plug-in with their size";
        EXPECT_EQ(out[1][5], 0x42);

        // Refused by the factory: the engine's own worker.
        Xform own(kroCreateTransformTHR(ctx, src.get(), KRO_FORMAT_RGB_16, dst.get(), KRO_FORMAT_RGB_16, 1, 0));
        ASSERT_TRUE(own);
        EXPECT_EQ(g_plugin.factoryCalls, 2);
        EXPECT_EQ(Record(own)->UserData, nullptr);

        // Not asked for unoptimised transforms.
        Xform unoptimised(
            kroCreateTransformTHR(ctx, src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, kroFlagNoOptimize));
        ASSERT_TRUE(unoptimised);
        EXPECT_EQ(g_plugin.factoryCalls, 2);

        t.reset();
        EXPECT_EQ(g_plugin.freed, 1) << "the user data is freed with the transform";
    }
    kroDeleteContext(ctx);
}

TEST(TransformPlugins, TheNewestPluginIsAskedFirstAndACopiedContextKeepsThem)
{
    g_plugin = PluginLog();
    kroTransformPlugin first = TransformPlugin(NewStyleFactory), second = TransformPlugin(OtherFactory);
    kroContext ctx = kroCreateContext(&first, NULL);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(kroPluginTHR(ctx, &second));
    kroContext copy = kroDupContext(ctx, NULL);
    ASSERT_TRUE(copy);
    kroDeleteContext(ctx);
    {
        Profile src(kroCreate_sRGBProfileTHR(copy)), dst = Rec2020(copy);
        Xform t(kroCreateTransformTHR(copy, src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
        ASSERT_TRUE(t);
        uint8_t in[3] = {1, 2, 3}, out[3] = {};
        kroDoTransform(t.get(), in, out, 1);
        EXPECT_EQ(out[0], 0x17);
        EXPECT_EQ(g_plugin.factoryCalls, 0) << "the older plug-in is not asked once one took the transform";
    }
    kroDeleteContext(copy);
}

TEST(TransformPlugins, AnOldStylePluginConvertsLineByLineAfterTheAlphaCopy)
{
    g_plugin = PluginLog();
    kroTransformPlugin plugin = TransformPlugin(OldStyleFactory, 2000);
    kroContext ctx = kroCreateContext(&plugin, NULL);
    ASSERT_TRUE(ctx);
    {
        Profile src(kroCreate_sRGBProfileTHR(ctx)), dst = Rec2020(ctx);
        Xform t(kroCreateTransformTHR(ctx, src.get(), KRO_FORMAT_RGBA_8, dst.get(), KRO_FORMAT_RGBA_8, 1,
                                      kroFlagCopyAlpha));
        ASSERT_TRUE(t);
        // Three lines of two pixels, 12 bytes apart in and 16 apart out.
        uint8_t in[36], out[48];
        for (int i = 0; i < 36; i++) in[i] = (uint8_t)(i * 7);
        std::memset(out, 0, sizeof out);
        kroDoTransformLineStride(t.get(), in, out, 2, 3, 12, 16, 77, 99);
        ASSERT_EQ(g_plugin.lineIn.size(), 3u);
        for (int l = 0; l < 3; l++) {
            EXPECT_EQ(g_plugin.lineIn[l], in + 12 * l);
            EXPECT_EQ(g_plugin.lineOut[l], out + 16 * l);
            EXPECT_EQ(g_plugin.lineSize[l], 2u);
            EXPECT_EQ(g_plugin.lineStride[l], 77u) << "the stride of a line is the bytes per plane in";
            for (int px = 0; px < 2; px++) {
                EXPECT_EQ(out[16 * l + 4 * px], 255 - in[12 * l + 4 * px]);
                EXPECT_EQ(out[16 * l + 4 * px + 3], in[12 * l + 4 * px + 3]) << "alpha copied";
            }
        }
    }
    kroDeleteContext(ctx);
}

TEST(TransformPlugins, APluginWithoutAFactoryIsRefused)
{
    kroTransformPlugin bad = TransformPlugin(NULL);
    kroContext ctx = kroCreateContext(NULL, NULL);
    EXPECT_FALSE(kroPluginTHR(ctx, &bad));
    kroDeleteContext(ctx);
}

// ================================================================== the parallel scheduler

namespace {

struct SchedulerLog {
    int calls = 0;
    kroTransformWorkerFn worker = NULL;
    int32_t maxWorkers = 0;
    uint32_t workerFlags = 0;
    kroStride stride{};
} g_scheduler;

void FakeScheduler(struct _kroTransform_struct* p, const void* in, void* out, uint32_t PixelsPerLine, uint32_t LineCount,
                   const kroStride* Stride)
{
    g_scheduler.calls++;
    g_scheduler.worker = _kroGetTransformWorker(p);
    g_scheduler.maxWorkers = _kroGetTransformMaxWorkers(p);
    g_scheduler.workerFlags = _kroGetTransformWorkerFlags(p);
    g_scheduler.stride = *Stride;
    g_scheduler.worker(p, in, out, PixelsPerLine, LineCount, Stride);
}

} // namespace

TEST_F(TransformCreation, AParallelizationPluginSchedulesEveryCallOverTheRealWorker)
{
    g_scheduler = SchedulerLog();
    Xform direct(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
    ASSERT_TRUE(direct);
    EXPECT_EQ(Record(direct)->Worker, nullptr);

    kroParallelizationPlugin plugin{};
    plugin.base.Magic = kroPluginMagic;
    plugin.base.ExpectedVersion = KRO_ENGINE_VERSION;
    plugin.base.Type = kroPluginKindParallelization;
    plugin.MaxWorkers = 3;
    plugin.WorkerFlags = 0x55;
    plugin.SchedulerFn = FakeScheduler;
    ASSERT_TRUE(kroPlugin(&plugin));

    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(Record(t)->xform, &FakeScheduler);
    EXPECT_EQ(_kroGetTransformWorker(Record(t)), Record(direct)->xform);

    uint8_t in[2][12], out[2][12], want[2][12];
    for (int i = 0; i < 24; i++) (&in[0][0])[i] = (uint8_t)(i * 11);
    kroDoTransformLineStride(t.get(), in, out, 4, 2, 0, 0, 0, 0);
    kroDoTransformLineStride(direct.get(), in, want, 4, 2, 0, 0, 0, 0);
    EXPECT_EQ(g_scheduler.calls, 1);
    EXPECT_EQ(g_scheduler.worker, Record(direct)->xform);
    EXPECT_EQ(g_scheduler.maxWorkers, 3);
    EXPECT_EQ(g_scheduler.workerFlags, 0x55u);
    EXPECT_EQ(g_scheduler.stride.BytesPerLineIn, 12u) << "packed lines reach the scheduler with their size";
    EXPECT_EQ(g_scheduler.stride.BytesPerLineOut, 12u);
    EXPECT_EQ(0, std::memcmp(out, want, sizeof out));
}

// ================================================================== allocation failures

TEST(TransformAllocation, CreationFailsCleanlyAtEveryAllocation)
{
    FailingAllocator mem;
    Profile src, dst;
    {
        FailingAllocator::Unmetered u;
        src.reset(kroCreate_sRGBProfileTHR(mem.ctx()));
        dst = Rec2020(mem.ctx());
        ASSERT_TRUE(src && dst);
        // The tags are read once and kept by the profiles: read them outside the sweep.
        Xform warm(kroCreateTransformTHR(mem.ctx(), src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, 1,
                                         kroFlagKeepSequence));
        ASSERT_TRUE(warm);
    }
    const struct {
        kroPixelFormat in, out;
        uint32_t flags;
    } cases[] = {
        {KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, 0},
        {KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8, kroFlagNoOptimize},
        {KRO_FORMAT_RGB_16, KRO_FORMAT_BGR_8, kroFlagKeepSequence | kroFlagNoCache},
        {KRO_FORMAT_RGB_DBL, kRGB_FLT, 0},
        {KRO_FORMAT_RGBA_8, KRO_FORMAT_RGBA_8, kroFlagCopyAlpha | kroFlagNullTransform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        // An optimisation, or the joining of two matrices when simplifying, that runs out of memory is
        // given up and the transform made without it; only null transforms must fail whenever an
        // allocation does.
        AllocationSweep sweep;
        sweep.successDespiteRefusal = (c.flags & kroFlagNullTransform) == 0;
        const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
            kroHTRANSFORM t = kroCreateTransformTHR(ctx, src.get(), c.in, dst.get(), c.out, 1, c.flags);
            if (t == NULL) return false;
            if (c.flags & kroFlagKeepSequence) {
                const kroProfileSequenceDescription* seq = ((struct _kroTransform_struct*)t)->Sequence;
                EXPECT_TRUE(seq != NULL && seq->Count == 2) << "the sequence of both profiles is kept";
            }
            kroDeleteTransform(t);
            return true;
        }, sweep);
        EXPECT_GT(n, 0);
    }
}

// With kroFlagCopyAlpha the extras are copied before any colour is read, so in place between
// different layouts (RGBA in, ARGB out) the copy would land on colours not yet read: such a call is
// refused and the buffer left alone. The same layout in place is converted as usual.
TEST(TransformStrides, InPlaceAlphaCopyBetweenDifferentLayoutsIsRefused)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    const kroPixelFormat argb = KRO_FORMAT_RGBA_8 | KRO_SWAPFIRST_SH(1);
    Xform swap(kroCreateTransform(src.get(), KRO_FORMAT_RGBA_8, dst.get(), argb, 1, kroFlagCopyAlpha));
    Xform same(kroCreateTransform(src.get(), KRO_FORMAT_RGBA_8, dst.get(), KRO_FORMAT_RGBA_8, 1, kroFlagCopyAlpha));
    ASSERT_TRUE(swap && same);

    std::vector<uint8_t> px = {200, 100, 50, 255, 10, 20, 30, 128};
    const std::vector<uint8_t> before = px;
    {
        ScopedErrorCapture errors;
        kroDoTransform(swap.get(), px.data(), px.data(), 2);
        EXPECT_TRUE(g_log.Has(kroErrorNotSuitable, "Extra channels cannot be copied in place between different pixel layouts"));
    }
    EXPECT_EQ(px, before);

    std::vector<uint8_t> apart(8);
    kroDoTransform(same.get(), px.data(), apart.data(), 2);
    kroDoTransform(same.get(), px.data(), px.data(), 2);
    EXPECT_EQ(px, apart) << "one layout in place gives what separate buffers give";
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[7], 128);
}
