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
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a profile that failed to open or
// build never reaches kroCloseProfile.
struct ProfileCloser {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// In the tests the transforms are declared after the profiles they are made from, so reverse
// destruction order deletes each transform before those profiles are closed.
struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;

// Views the opaque handle as the engine's internal struct so that a test can read its fields. The
// pointer is borrowed and dies with t.
struct _kroTransform_struct* Record(const Xform& t)
{
    return (struct _kroTransform_struct*)t.get();
}

const kroPixelFormat kRGB_FLT = KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4);
const kroPixelFormat kRGB_8_PLANAR = KRO_FORMAT_RGB_8 | KRO_PLANAR_SH(1);
const kroPixelFormat kRGBA_8_PLANAR = KRO_FORMAT_RGBA_8 | KRO_PLANAR_SH(1);
// There is no KRO_BYTES_SH here, so the byte count stays zero. The buffers passed with this format
// are arrays of double.
const kroPixelFormat kCMYK_DBL = KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_CMYK) | KRO_CHANNELS_SH(4);

// ITU-R BT.2020: D65 white, its primaries, and the inverse of its transfer function as an ICC type 4
// curve: ((V + 0.099) / 1.099)^(1 / 0.45) from V = 0.081, V / 4.5 below.
const double kRec2020Curve[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};

Profile Rec2020(kroContext ctx = NULL)
{
    const kroxyY d65 = {0.3127, 0.3290, 1.0};
    const kroxyYPrimaries primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    kroToneCurve* curve = kroBuildParametricToneCurve(ctx, 4, kRec2020Curve);
    // One curve serves all three channels, so it is freed once, and only after the profile has
    // been created from it.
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
    // Below -b/a the base of the power would be negative, and pow gives NaN for a negative base
    // with a fractional exponent, so the curve is held at 0 there. Type 3 does the same and adds
    // its offset to both branches.
    case 2: return x >= -p[2] / p[1] ? std::pow(p[1] * x + p[2], p[0]) : 0;
    case 3: return x >= -p[2] / p[1] ? std::pow(p[1] * x + p[2], p[0]) + p[3] : p[3];
    // The parameters run g, a, b, c, d, with d the break point. With kRec2020Curve at x = 0.081
    // the power branch gives (0.18 / 1.099)^(1 / 0.45), about 0.01795, and the linear branch would
    // give 0.018, so the two pieces nearly meet.
    case 4: return x >= p[4] ? std::pow(p[1] * x + p[2], p[0]) : p[3] * x;
    case 5: return x >= p[4] ? std::pow(p[1] * x + p[2], p[0]) + p[5] : p[3] * x + p[6];
    }
    // ADD_FAILURE is used because the fatal ASSERT macros need a function that returns void. The
    // test is marked failed and carries on with 0.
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

// Returns false when a colorant or curve is missing or a curve is not parametric. By then m may be
// partly filled, so callers must not use it. The values are copied out, and the tag pointers are
// not freed here.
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
        // Only the first segment is read, since a plain parametric curve is described by one.
        const kroToneCurveSegment* seg = kroGetToneCurveSegment(0, trc);
        if (seg == NULL || kroGetToneCurveParametricType(trc) <= 0) return false;
        m->type[c] = seg->Type;
        // The size comes from the destination row, so Params must hold at least
        // KRO_MAX_CURVE_PARAMS doubles.
        std::memcpy(m->params[c], seg->Params, sizeof m->params[c]);
    }
    return true;
}

// Inverts by cofactors over the determinant. The matrix must not be singular, and r must not be
// the same array as a, because a is still being read while r is written.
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
    // A is the product inv * s.M, taking linear source RGB straight to linear destination RGB
    // through XYZ.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) A[i][j] = inv[i][0] * s.M[0][j] + inv[i][1] * s.M[1][j] + inv[i][2] * s.M[2][j];
    // Tabulating the curves for all 256 codes leaves just a matrix product and two comparisons per
    // output in the big loop. Bounds kept in linear light also avoid inverting the destination
    // curve, but they rely on it being increasing.
    double lin[3][256], lo[3][256], hi[3][256];
    const double inf = std::numeric_limits<double>::infinity();
    for (int c = 0; c < 3; c++)
        for (int v = 0; v < 256; v++) {
            lin[c][v] = s.Curve(c, v / 255.0);
            // Rounding accounts for half a code and the tolerance for one more, hence 1.5. Code
            // 100 accepts linear values between the curve at 98.5 / 255 and at 101.5 / 255. Codes
            // 0 and 1 have no lower bound and 254 and 255 no upper one, because the limit would
            // fall outside 0 to 1 and clipped values land at those ends.
            lo[c][v] = v >= 2 ? d.Curve(c, (v - 1.5) / 255.0) : -inf;
            hi[c][v] = v <= 253 ? d.Curve(c, (v + 1.5) / 255.0) : inf;
        }

    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_8, dst.get(), KRO_FORMAT_RGB_8, kroIntentRelativeColorimetric, 0));
    ASSERT_TRUE(t);

    // Holds one red level at a time, 65536 pixels of 3 bytes, and is refilled for each of the 256
    // levels.
    std::vector<uint8_t> in(256 * 256 * 3), out(in.size());
    // Failures are counted and only the first is described, since an expectation per channel would
    // run about 50 million times and could flood the log.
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
        // Must walk g, b and i in the same order as the filling loop, since the input colour is
        // recovered from the loop indices and not from the buffer.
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
        // The literal 1 is the relative colorimetric intent, matching the 'r' rows picked from the
        // oracle below.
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
                // kRGB_FLT describes 4-byte samples, so the doubles of the row are narrowed first;
                // passing r.in directly would be misread.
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
        // The counts guard the error checks: if no row matched, the maxima would stay at 0 and the
        // bounds below would pass without testing anything.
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
        // Dividing by the ranges puts the three components on one scale, so the 1e-4 bound allows
        // 0.01 in L and 0.0255 in a or b.
        const double g[3] = {got[0] / 100, got[1] / 255, got[2] / 255};
        const double w[3] = {r.out[0] / 100, r.out[1] / 255, r.out[2] / 255};
        eLab = std::fmax(eLab, MaxDiff(g, w));
        n++;
    }
    EXPECT_EQ(n, 216);
    EXPECT_LT(eLab, 1e-4);
}

// Needs the link by intent, which scales by the media whites; the interim two-profile link does not.
TEST(TransformAccuracy, DISABLED_AbsoluteColorimetricScalesRelativeByTheMediaWhiteOfAPrinterProfile)
{
    Profile prt = OpenData("prt-cmyk-lut.icc"), xyz(kroCreateXYZProfile());
    ASSERT_TRUE(prt && xyz);
    ASSERT_EQ(kroGetDeviceClass(prt.get()), kroProfileClassOutput);
    const kroXYZ* wtpt = (const kroXYZ*)kroReadTag(prt.get(), kroTagMediaWhitePoint);
    ASSERT_TRUE(wtpt);
    const kroXYZ* d50 = kroD50_XYZ();
    // If the paper white equalled D50 every scale factor would be 1, and a transform that ignored
    // the media white would pass. The 0.01 gap is a hundred times the tolerance used below.
    ASSERT_GT(std::fabs(wtpt->Z - d50->Z), 0.01) << "the fixture's paper white should differ from D50";

    Xform rel(kroCreateTransform(prt.get(), kCMYK_DBL, xyz.get(), KRO_FORMAT_XYZ_DBL, 1, 0));
    // Differs from rel in the intent alone, 3 being absolute colorimetric, so any difference in
    // output comes from that choice.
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

TEST(TransformRecord, KeepsTheSpacesAndIntentOfItsChain)
{
    Profile src(kroCreate_sRGBProfile()), dst = Rec2020();
    Xform t(kroCreateTransform(src.get(), KRO_FORMAT_RGB_16, dst.get(), KRO_FORMAT_RGB_16, kroIntentRelativeColorimetric, 0));
    ASSERT_TRUE(t);
    // The cast gives both sides the field's signature type. The spaces are read from the record
    // itself, without running any pixels.
    EXPECT_EQ(Record(t)->EntryColorSpace, (kroColorSpaceSignature)kroColorSpaceRGB);
    EXPECT_EQ(Record(t)->ExitColorSpace, (kroColorSpaceSignature)kroColorSpaceRGB);
    // kroIntentRelativeColorimetric is stored as the number 1, the value other tests here pass
    // literally.
    EXPECT_EQ(Record(t)->RenderingIntent, 1u);
}
