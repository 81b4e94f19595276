// The stock profiles: the names and their order, every built profile's colorants, white, curves,
// version and texts against closed forms (the RGB-to-XYZ matrix of the primaries and white, adapted
// to D50 with Bradford; the CIE daylight locus; the curve formulas), the same after a save, the
// curves' breaks, skcms reading the saves, the text writer, and clean failure at every allocation.

#include "krostock.h"

#include "failing_allocator.h"
#include "run_command.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The deleter lets unique_ptr<void> own a profile handle, so a test that leaves early through
// ASSERT still closes what it opened. unique_ptr does not call it for a null pointer, so a build
// that returned NULL needs no special case.
struct ProfileDeleter {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>; // rows

Vec3 Mul(const Mat3& m, const Vec3& v)
{
    Vec3 r{};
    for (int i = 0; i < 3; i++) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// Row by column product, so the result applies b first and then a. The adaptation in
// ColorantMatrix therefore reads from right to left, and swapping the arguments would give another
// matrix.
Mat3 Mul(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// Divides the adjugate by the determinant, which must not be zero. For the primaries' matrix it is
// zero when the three chromaticities lie on one line; the results would then be infinities or
// NaNs, and comparisons with them would fail.
Mat3 Inverse(const Mat3& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

struct XY {
    double x, y;
};

// XYZ with Y = 1 of a chromaticity.
Vec3 XYZof(XY c)
{
    // y must not be zero. Worked for ProPhoto's blue, x 0.0366 and y 0.0001: X = 366, Y = 1, Z =
    // 0.9633 / 0.0001 = 9633. ColorantMatrix scales such a large column down again, since that
    // blue carries a tiny part of the white's luminance.
    return {c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y};
}

constexpr Vec3 kD50 = {0.9642, 1.0, 0.8249};
// The PCS white's chromaticity, from its XYZ.
constexpr XY kD50xy = {0.9642 / (0.9642 + 1.0 + 0.8249), 1.0 / (0.9642 + 1.0 + 0.8249)};

// The CIE daylight locus (CIE 15): x from the temperature in two ranges, y from x.
XY Daylight(double T)
{
    // Both temperatures used here are below 7000, so they take the first polynomial. For 6504 its
    // terms are -0.01674 + 0.07016 + 0.01524 + 0.24406, which gives x = 0.3127, and the next line
    // turns that into y = 0.3291.
    const double x = T <= 7000 ? -4.6070e9 / (T * T * T) + 2.9678e6 / (T * T) + 0.09911e3 / T + 0.244063
                               : -2.0064e9 / (T * T * T) + 1.9018e6 / (T * T) + 0.24748e3 / T + 0.237040;
    return {x, -3.0 * x * x + 2.87 * x - 0.275};
}

// The matrix from linear RGB to XYZ under the white (primaries scaled so that RGB 1, 1, 1 gives the
// white with Y = 1), then adapted from that white to D50 with the Bradford cone matrix.
Mat3 ColorantMatrix(XY white, XY r, XY g, XY b)
{
    const Vec3 R = XYZof(r), G = XYZof(g), B = XYZof(b), W = XYZof(white);
    const Mat3 P = {{{R[0], G[0], B[0]}, {R[1], G[1], B[1]}, {R[2], G[2], B[2]}}};
    // Solves P s = W. The columns of P have Y = 1, so s holds the luminance each primary
    // contributes to the white, and the three add up to 1; for the sRGB primaries they are about
    // 0.2126, 0.7152 and 0.0722.
    const Vec3 s = Mul(Inverse(P), W);
    Mat3 M = P;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) M[i][j] *= s[j];

    const Mat3 bradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const Vec3 src = Mul(bradford, W), dst = Mul(bradford, kD50);
    Mat3 scale{};
    for (int i = 0; i < 3; i++) scale[i][i] = dst[i] / src[i];
    // From the right: linear RGB to XYZ under the source white, XYZ to cone responses, the gains,
    // and back to XYZ. The rows of the result add up to kD50, which is what RGB 1, 1, 1 must give.
    return Mul(Mul(Inverse(bradford), scale), Mul(bradford, M));
}

// A stock RGB profile as the program defines it, and what its curve gives.
struct RGBCase {
    const char* name;
    XY white;
    XY red, green, blue;
    int type; // 1: y = x^g; 4: y = c x below d, (a x + b)^g from d on
    // In the order g, a, b, c, d. A type 1 row gives just g, and aggregate initialisation leaves
    // the other four at zero, where Curve does not look.
    double p[5];
    uint32_t version;
    const wchar_t* desc;

    // Device value to linear light. Type 4 takes x == d into the power part. For *srgb, 0.04 is
    // below 0.04045 and gives 0.04 / 12.92 = 0.0031, while 0.5 gives (0.5 / 1.055 + 0.0521)^2.4 =
    // 0.2140.
    double Curve(double x) const
    {
        if (type == 1) return std::pow(x, p[0]);
        return x < p[4] ? p[3] * x : std::pow(p[1] * x + p[2], p[0]);
    }
};

// ICC versions as the profile header encodes them: the major number in the top byte, the minor in
// the next four bits, so these two are 4.3 and 4.4.
constexpr uint32_t kV43 = 0x04300000u;
constexpr uint32_t kV44 = 0x04400000u;

// Daylight runs at start-up, and objects in one file are initialised in the order they stand. Both
// whites must therefore come before kRGBCases, which copies them; below it they would still be
// zero and XYZof would divide by zero.
const XY kProPhotoWhite = Daylight(5002.78164116829);
const XY kD65 = Daylight(6504);

// One row for each stock name that builds an RGB profile, twelve of the nineteen. The order of the
// names is checked elsewhere, so it does not matter here, but a new RGB profile goes unchecked by
// the closed forms until it has a row. *srgb carries its white as rounded x and y while the other
// D65 rows take it from the locus, a difference in the fourth decimal of y.
const RGBCase kRGBCases[] = {
    {"*srgb", {0.3127, 0.3290}, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, 4,
     {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}, kV44, L"sRGB-like color space"},
    {"*argb", kD65, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, 1, {2.19921875}, kV44, L"AdobeRGB1998-like color space"},
    {"*colormatchrgb", kD50xy, {0.63, 0.34}, {0.29, 0.61}, {0.15, 0.075}, 1, {2.2}, kV44,
     L"ColormatchRGB-like color space"},
    {"*applergb", kD65, {0.63, 0.34}, {0.28, 0.60}, {0.16, 0.07}, 1, {1.8}, kV44, L"AppleRGB-like color space"},
    {"*srgblin", kD65, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, 1, {1.0}, kV44,
     L"Rec709/gamma 1.0, (sRGB-linear) color space"},
    {"*argblin", kD65, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, 1, {1.0}, kV44,
     L"AdobeRGB1998/gamma 1.0 (aRGB-linear) color space"},
    {"*prophoto", kProPhotoWhite, {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, 4,
     {1.8, 1.0, 0.0, 0.0625, 0.03125}, kV43, L"ProPhotoRGB-like"},
    {"*prophotolin", kProPhotoWhite, {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, 1, {1.0}, kV43,
     L"linear ProPhotoRGB-like"},
    // BT.2020's decoding, written from its encoding E = 4.5 L below L = 0.018, 1.099 L^0.45 - 0.099 above.
    {"*bt2020", kD65, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, 4,
     {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}, kV43, L"ITU-R Recommendation BT.2020"},
    {"*ecirgb", kD50xy, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, 1, {1.8}, kV44, L"ECI RGB-like color space"},
    {"*oprgb", kD65, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, 1, {2.19921875}, kV44, L"opRGB-IEC 61966-2-5:2007"},
    {"*dcip3", kD65, {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, 1, {2.6}, kV44, L"DCI P3 SMPTE-EG-0432-1:2010"},
};

struct GrayCase {
    const char* name;
    double gamma;
    const wchar_t* desc;
};

const GrayCase kGrayCases[] = {
    {"*gray10", 1.0, L"Gray color space (gamma 1.0)"},
    {"*gray18", 1.8, L"Gray color space (gamma 1.8)"},
    {"*gray22", 2.2, L"Gray color space (gamma 2.2)"},
    {"*gray30", 3.0, L"Gray color space (gamma 3.0)"},
};

// Wide because Info returns wide text. The text writer test compares its narrowed form with
// KROX_STOCK_COPYRIGHT, so the two have to change together.
const wchar_t kCopyright[] = L"Created by Vorelix tool. No copyright, use freely.";

// Device values where the curves are compared: both ends, both sides of every break, the middle.
constexpr double kSamples[] = {0.0, 0.01, 0.03, 0.0315, 0.04, 0.041, 0.08, 0.082, 0.25, 0.5, 0.75, 0.9, 1.0};

// Asks for the size first, then for the text. Sizes are in bytes and include the terminator: a
// four-letter text with a 4-byte wchar_t takes 20 bytes, becomes a string of five and is cut to
// four.
std::wstring Info(kroHPROFILE h, kroProfileInfoKind kind)
{
    const uint32_t n = kroGetProfileInfo(h, kind, "en", "US", NULL, 0);
    // A size too small for one character would make the later n / sizeof(wchar_t) - 1 wrap around.
    // The marker text makes a comparison fail with a readable value instead.
    if (n < sizeof(wchar_t)) return L"(none)";
    std::wstring s(n / sizeof(wchar_t), L'\0');
    kroGetProfileInfo(h, kind, "en", "US", s.data(), n);
    s.resize(n / sizeof(wchar_t) - 1);
    return s;
}

std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// The profile saved to memory and opened again; NULL when either fails.
kroHPROFILE Reopened(kroHPROFILE h, std::vector<uint8_t>* bytes = nullptr)
{
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h, NULL, &size)) return NULL;
    std::vector<uint8_t> b(size);
    if (!kroSaveProfileToMem(h, b.data(), &size)) return NULL;
    if (bytes) *bytes = b;
    return kroOpenProfileFromMem(b.data(), size);
}

void ExpectXYZ(kroHPROFILE h, kroTagSignature sig, const Vec3& want, double tol, const std::string& what)
{
    const kroXYZ* got = static_cast<const kroXYZ*>(kroReadTag(h, sig));
    // ASSERT leaves this helper, not the test that called it, so the checks after the call still
    // run. The tag name in the message tells which call it was.
    ASSERT_NE(got, nullptr) << what << ": no tag";
    EXPECT_NEAR(got->X, want[0], tol) << what << " X";
    EXPECT_NEAR(got->Y, want[1], tol) << what << " Y";
    EXPECT_NEAR(got->Z, want[2], tol) << what << " Z";
}

// s15Fixed16 steps are 1.5e-5; the closed form and the engine round differently at the last digits.
constexpr double kColorantTolerance = 1e-4;

TEST(StockProfiles, NamesAreTheNineteenInTheProgramsOrder)
{
    const char* expected[] = {"*srgb",   "*argb",   "*colormatchrgb", "*applergb", "*srgblin", "*argblin", "*prophoto",
                              "*prophotolin", "*bt2020", "*ecirgb", "*oprgb",  "*dcip3",    "*gray10",  "*gray18",
                              "*gray22", "*gray30", "*lab",           "*swop",     "*user"};
    ASSERT_EQ(kroxStockProfileCount(), 19u);
    for (uint32_t i = 0; i < 19; i++) {
        ASSERT_NE(kroxStockProfileName(i), nullptr) << i;
        EXPECT_STREQ(kroxStockProfileName(i), expected[i]) << i;
        EXPECT_TRUE(kroxIsStockProfileName(expected[i])) << expected[i];
    }
    EXPECT_EQ(kroxStockProfileName(19), nullptr);
    EXPECT_EQ(kroxStockProfileName(0xFFFFFFFFu), nullptr);
}

TEST(StockProfiles, OnlyExactNamesAreStockNames)
{
    // Near misses of different kinds: other case, no asterisk, a blank after or before, a bare
    // prefix, a gamma that has no profile, and a real name with a letter more. Both the name test
    // and the builder must turn them down.
    for (const char* other : {"*SRGB", "*Srgb", "srgb", "*srgb ", " *srgb", "*", "", "*gray", "*gray20", "*labx"}) {
        EXPECT_FALSE(kroxIsStockProfileName(other)) << '"' << other << '"';
        EXPECT_EQ(kroxCreateStockProfile(NULL, other), nullptr) << '"' << other << '"';
    }
    EXPECT_FALSE(kroxIsStockProfileName(NULL));
    EXPECT_EQ(kroxCreateStockProfile(NULL, NULL), nullptr);
    // The program opens these two itself, from bytes the engine does not have.
    EXPECT_EQ(kroxCreateStockProfile(NULL, "*swop"), nullptr);
    // So NULL from the builder does not mean that the name is unknown: kroxIsStockProfileName
    // accepts both of these.
    EXPECT_EQ(kroxCreateStockProfile(NULL, "*user"), nullptr);
}

TEST(StockProfiles, RGBProfilesMatchTheirPrimariesWhiteCurveVersionAndTexts)
{
    for (const RGBCase& c : kRGBCases) {
        SCOPED_TRACE(c.name);
        ProfilePtr built(kroxCreateStockProfile(NULL, c.name));
        ASSERT_TRUE(built);
        ProfilePtr saved(Reopened(built.get()));
        ASSERT_TRUE(saved) << "the save does not open again";
        const Mat3 m = ColorantMatrix(c.white, c.red, c.green, c.blue);
        for (kroHPROFILE h : {built.get(), saved.get()}) {
            const std::string where = h == built.get() ? "built" : "saved";
            SCOPED_TRACE(where);
            EXPECT_EQ(kroGetDeviceClass(h), kroProfileClassDisplay);
            EXPECT_EQ(kroGetColorSpace(h), kroColorSpaceRGB);
            EXPECT_EQ(kroGetPCS(h), kroColorSpaceXYZ);
            EXPECT_EQ(kroGetEncodedICCversion(h), c.version);
            // Columns, not rows: column 0 of m is the red primary in X, Y, Z, and the red, green
            // and blue colorants are the three columns in turn.
            ExpectXYZ(h, kroTagRedColorant, {m[0][0], m[1][0], m[2][0]}, kColorantTolerance, "rXYZ");
            ExpectXYZ(h, kroTagGreenColorant, {m[0][1], m[1][1], m[2][1]}, kColorantTolerance, "gXYZ");
            ExpectXYZ(h, kroTagBlueColorant, {m[0][2], m[1][2], m[2][2]}, kColorantTolerance, "bXYZ");
            // D50 and not c.white, because the colorants are already adapted to the connection
            // space. The unadapted primaries are what the chromaticity tag keeps.
            ExpectXYZ(h, kroTagMediaWhitePoint, kD50, 1e-4, "wtpt");

            const kroxyYPrimaries* chrm = static_cast<const kroxyYPrimaries*>(kroReadTag(h, kroTagChromaticity));
            ASSERT_NE(chrm, nullptr) << "no 'chrm'";
            // u16Fixed16 in the file.
            EXPECT_NEAR(chrm->Red.x, c.red.x, 2e-5);
            EXPECT_NEAR(chrm->Red.y, c.red.y, 2e-5);
            EXPECT_NEAR(chrm->Green.x, c.green.x, 2e-5);
            EXPECT_NEAR(chrm->Green.y, c.green.y, 2e-5);
            EXPECT_NEAR(chrm->Blue.x, c.blue.x, 2e-5);
            EXPECT_NEAR(chrm->Blue.y, c.blue.y, 2e-5);

            for (kroTagSignature trc : {kroTagRedTRC, kroTagGreenTRC, kroTagBlueTRC}) {
                const kroToneCurve* curve = static_cast<const kroToneCurve*>(kroReadTag(h, trc));
                ASSERT_NE(curve, nullptr) << "no TRC";
                // The samples straddle the three breaks of the type 4 rows: 0.03 and 0.0315 around
                // 0.03125, 0.04 and 0.041 around 0.04045, 0.08 and 0.082 around 0.081. A break in
                // the wrong place or a swapped branch shows there.
                for (double x : kSamples)
                    EXPECT_NEAR(kroEvalToneCurveFloat(curve, static_cast<float>(x)), c.Curve(x), 2e-5) << "at " << x;
            }
            EXPECT_EQ(Info(h, kroInfoDescription), c.desc);
            EXPECT_EQ(Info(h, kroInfoCopyright), kCopyright);
        }
    }
}

TEST(StockProfiles, GrayProfilesHaveTheirGammaTheD50WhiteAndTheirTexts)
{
    for (const GrayCase& c : kGrayCases) {
        SCOPED_TRACE(c.name);
        ProfilePtr built(kroxCreateStockProfile(NULL, c.name));
        ASSERT_TRUE(built);
        ProfilePtr saved(Reopened(built.get()));
        ASSERT_TRUE(saved);
        for (kroHPROFILE h : {built.get(), saved.get()}) {
            SCOPED_TRACE(h == built.get() ? "built" : "saved");
            EXPECT_EQ(kroGetDeviceClass(h), kroProfileClassDisplay);
            EXPECT_EQ(kroGetColorSpace(h), kroColorSpaceGray);
            EXPECT_EQ(kroGetPCS(h), kroColorSpaceXYZ);
            EXPECT_EQ(kroGetEncodedICCversion(h), kV44);
            ExpectXYZ(h, kroTagMediaWhitePoint, kD50, 1e-4, "wtpt");
            const kroToneCurve* curve = static_cast<const kroToneCurve*>(kroReadTag(h, kroTagGrayTRC));
            ASSERT_NE(curve, nullptr) << "no 'kTRC'";
            for (double x : kSamples)
                EXPECT_NEAR(kroEvalToneCurveFloat(curve, static_cast<float>(x)), std::pow(x, c.gamma), 2e-5) << x;
            EXPECT_EQ(Info(h, kroInfoDescription), c.desc);
            EXPECT_EQ(Info(h, kroInfoCopyright), kCopyright);
        }
    }
}

TEST(StockProfiles, LabIsTheVersion4IdentityAbstractProfileWithItsTexts)
{
    ProfilePtr h(kroxCreateStockProfile(NULL, "*lab"));
    ASSERT_TRUE(h);
    EXPECT_EQ(kroGetDeviceClass(h.get()), kroProfileClassAbstract);
    EXPECT_EQ(kroGetColorSpace(h.get()), kroColorSpaceLab);
    EXPECT_EQ(kroGetPCS(h.get()), kroColorSpaceLab);
    EXPECT_EQ(kroGetEncodedICCversion(h.get()), kV44);
    ExpectXYZ(h.get(), kroTagMediaWhitePoint, kD50, 1e-4, "wtpt");
    EXPECT_EQ(Info(h.get(), kroInfoDescription), L"CIE L*a*b* color space");
    EXPECT_EQ(Info(h.get(), kroInfoCopyright), kCopyright);

    // Lab through the profile and back to Lab is Lab.
    ProfilePtr lab(kroCreateLab4Profile(NULL));
    kroHPROFILE chain[] = {lab.get(), h.get(), lab.get()};
    void* t = kroCreateMultiprofileTransform(chain, 3, KRO_FORMAT_LAB_DBL, KRO_FORMAT_LAB_DBL,
                                             kroIntentRelativeColorimetric, kroFlagNoOptimize);
    ASSERT_NE(t, nullptr);
    const double in[3] = {53.2, -20.5, 41.0};
    double out[3] = {0, 0, 0};
    kroDoTransform(t, in, out, 1);
    kroDeleteTransform(t);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], in[k], 0.01) << k;
}

TEST(StockProfiles, ParametricCurvesAreContinuousAtTheirBreaks)
{
    // ProPhoto: 0.0625 x and x^1.8 both give 2^-9 at 2^-5.
    EXPECT_DOUBLE_EQ(0.0625 * 0.03125, 0.001953125);
    EXPECT_NEAR(std::pow(0.03125, 1.8), 0.001953125, 1e-15);
    // BT.2020 with the program's rounded parameters: 0.018 below, about 0.017945 above.
    const double below = 0.2222222222222222 * 0.081;
    // 0.90992 * 0.081 + 0.09008 is 0.16379, and to the power 2.2222 that is 0.017945. The two
    // parts thus miss each other by 5.5e-5, which is why *bt2020 gets the tolerance 1e-4 below and
    // *prophoto 1e-6.
    const double above = std::pow(0.9099181073703367 * 0.081 + 0.09008189262966333, 2.2222222222222223);
    EXPECT_NEAR(below, 0.018, 1e-12);
    EXPECT_NEAR(above, 0.017945, 1e-6);
    EXPECT_NEAR(below, above, 1e-4);

    struct Break {
        const char* name;
        double at, value, tol;
    };
    for (const Break& b : {Break{"*prophoto", 0.03125, 0.001953125, 1e-6}, Break{"*bt2020", 0.081, 0.018, 1e-4}}) {
        SCOPED_TRACE(b.name);
        ProfilePtr h(kroxCreateStockProfile(NULL, b.name));
        ASSERT_TRUE(h);
        const kroToneCurve* curve = static_cast<const kroToneCurve*>(kroReadTag(h.get(), kroTagRedTRC));
        ASSERT_NE(curve, nullptr);
        // Rounded to float before stepping, since nextafter has to move by one float, the type
        // handed to the evaluator. 0.03125 is exact in binary; 0.081 is not, so its float may lie
        // on either side of the stored break, and the tolerance covers both parts.
        const float at = static_cast<float>(b.at);
        EXPECT_NEAR(kroEvalToneCurveFloat(curve, std::nextafter(at, 0.0f)), b.value, b.tol) << "just below the break";
        EXPECT_NEAR(kroEvalToneCurveFloat(curve, at), b.value, b.tol) << "at the break";
        EXPECT_NEAR(kroEvalToneCurveFloat(curve, std::nextafter(at, 1.0f)), b.value, b.tol) << "just above the break";
    }
}

TEST(StockProfiles, TextWriterReplacesTheBuildersTextsDescriptionFirst)
{
    ProfilePtr h(kroCreateRGBProfile(NULL, NULL, NULL));
    ASSERT_TRUE(h);
    ASSERT_EQ(Info(h.get(), kroInfoDescription), L"RGB built-in");
    ASSERT_TRUE(kroxWriteStockTexts(h.get(), L"a description \u00e9\u4e2d"));
    EXPECT_EQ(Info(h.get(), kroInfoDescription), L"a description \u00e9\u4e2d");
    EXPECT_EQ(Info(h.get(), kroInfoCopyright), kCopyright);
    EXPECT_EQ(Narrow(kCopyright), KROX_STOCK_COPYRIGHT);
    // Both are localised texts of the one pair "en"/"US" and nothing else.
    for (kroTagSignature sig : {kroTagProfileDescription, kroTagCopyright}) {
        const kroMLU* mlu = static_cast<const kroMLU*>(kroReadTag(h.get(), sig));
        ASSERT_NE(mlu, nullptr);
        ASSERT_EQ(kroMLUtranslationsCount(mlu), 1u);
        char lang[3] = {0}, country[3] = {0};
        ASSERT_TRUE(kroMLUtranslationsCodes(mlu, 0, lang, country));
        EXPECT_STREQ(lang, "en");
        EXPECT_STREQ(country, "US");
    }

    // On a profile without texts the description takes the first slot and the copyright the next.
    ProfilePtr empty(kroCreateProfilePlaceholder(NULL));
    ASSERT_TRUE(kroxWriteStockTexts(empty.get(), L"x"));
    ASSERT_EQ(kroGetTagCount(empty.get()), 2u);
    EXPECT_EQ(kroGetTagSignature(empty.get(), 0), kroTagProfileDescription);
    EXPECT_EQ(kroGetTagSignature(empty.get(), 1), kroTagCopyright);

    EXPECT_FALSE(kroxWriteStockTexts(NULL, L"x"));
    EXPECT_FALSE(kroxWriteStockTexts(h.get(), NULL));
}

TEST(StockProfiles, EveryBuildFailsCleanlyAtEveryAllocation)
{
    FailingAllocator mem;
    for (uint32_t i = 0; i < kroxStockProfileCount(); i++) {
        const char* name = kroxStockProfileName(i);
        // These two names have no build to test: the builder returns NULL for them even with
        // memory to spare.
        if (std::string(name) == "*swop" || std::string(name) == "*user") continue;
        SCOPED_TRACE(name);
        // The lambda reports failure by returning false when no profile came back, and true after
        // a finished build. It must build in the context it is given, or the allocations would not
        // be those under test.
        const int n = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
            ProfilePtr h(kroxCreateStockProfile(ctx, name));
            if (!h) return false;
            // Declared after h, so this guard ends before the profile is closed. Info and Narrow
            // allocate strings of their own, which are no part of the build under test.
            FailingAllocator::Unmetered unmetered;
            EXPECT_EQ(kroGetProfileContextID(h.get()), ctx);
            EXPECT_EQ(Narrow(Info(h.get(), kroInfoCopyright)), KROX_STOCK_COPYRIGHT);
            return true;
        });
        EXPECT_GT(n, 0);
    }
}

// What skcms gave for one device colour: the device value and its XYZ (D50, relative colorimetric).
struct SkcmsColour {
    double device[3];
    double xyz[3];
};

std::vector<SkcmsColour> ParseSkcms(const std::string& out)
{
    // Lines of another form are dropped quietly: sscanf must fill six numbers for a line to count.
    // The caller checks the number of colours, so a changed output format cannot pass as an empty
    // comparison.
    std::vector<SkcmsColour> v;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        SkcmsColour c;
        if (std::sscanf(line.c_str(), "device %lf %lf %lf -> XYZ %lf %lf %lf", &c.device[0], &c.device[1],
                        &c.device[2], &c.xyz[0], &c.xyz[1], &c.xyz[2]) == 6)
            v.push_back(c);
    }
    return v;
}

// The independent reader beside the checkout (where the build's other tests look for it), or the one
// the environment names.
std::string SkcmsBench()
{
    const char* env = std::getenv("KRO_SKCMS_BENCH");
    return env != nullptr && *env != '\0' ? env : KRO_TEST_DATA_DIR "/../../../shared/peers/skcms-bench";
}

// skcms evaluates powers through approximations good to a few parts in ten thousand and prints six
// decimals; its XYZ are at most about 1.
constexpr double kSkcmsTolerance = 2e-4;

TEST(StockProfiles, SkcmsReadsTheSavesAndAgreesWithTheClosedForms)
{
    const std::string skcms = SkcmsBench();
    if (access(skcms.c_str(), X_OK) != 0)
        GTEST_SKIP() << skcms << " (the skcms-bench peer) is missing: set KRO_SKCMS_BENCH to its path";
    ScratchDir dir("kro-stock");
    for (const char* name : {"*srgb", "*argb", "*prophoto", "*bt2020", "*dcip3", "*gray22"}) {
        SCOPED_TRACE(name);
        ProfilePtr h(kroxCreateStockProfile(NULL, name));
        ASSERT_TRUE(h);
        const std::string path = dir.Path(std::string(name + 1) + ".icc");
        ASSERT_TRUE(kroSaveProfileToFile(h.get(), path.c_str()));
        std::string out;
        ASSERT_EQ(RunCommand("'" + skcms + "' --info '" + path + "'", &out), 0) << out;
        EXPECT_NE(out.find(": parsed;"), std::string::npos) << out;
        const std::vector<SkcmsColour> colours = ParseSkcms(out);
        ASSERT_EQ(colours.size(), 7u) << out;

        // Stays null for *gray22, which has no row in the RGB table; the loop below then takes the
        // gray formula.
        const RGBCase* rgb = nullptr;
        for (const RGBCase& c : kRGBCases)
            if (std::string(c.name) == name) rgb = &c;
        for (const SkcmsColour& col : colours) {
            Vec3 want;
            if (rgb != nullptr) {
                const Mat3 m = ColorantMatrix(rgb->white, rgb->red, rgb->green, rgb->blue);
                want = Mul(m, Vec3{rgb->Curve(col.device[0]), rgb->Curve(col.device[1]), rgb->Curve(col.device[2])});
            } else {
                // A gray level gives D50 scaled by its luminance. For device 0.5, y is 0.2176 and
                // the XYZ are 0.2098, 0.2176 and 0.1795.
                const double y = std::pow(col.device[0], 2.2);
                want = {kD50[0] * y, kD50[1] * y, kD50[2] * y};
            }
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(col.xyz[k], want[k], kSkcmsTolerance)
                    << "device " << col.device[0] << " " << col.device[1] << " " << col.device[2] << ", component " << k;
        }
    }
}

} // namespace
