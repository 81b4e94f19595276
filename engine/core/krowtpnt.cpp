// The D50 white of the profile connection space, correlated colour
// temperature (CIE daylight locus one way, Robertson's isotemperature lines the
// other), and chromatic adaptation: von Kries in a cone space (Bradford by
// default) and the RGB-to-XYZ matrix of a set of primaries adapted to D50.

#include "kro_core.h"

#include <cmath>

// Pointer preconditions, reported with the condition as the engine prints it.
#define KRO_ASSERT_NOT_NULL(p) \
    ((p) != nullptr ? (void)0 : _kroAssertFailed(__func__, __FILE__, __LINE__, "(" #p " != ((void*)0))"))

namespace {

constexpr kroXYZ kD50XYZ = {0.9642, 1.0, 0.8249};

// kroXYZ2xyY of the D50 white, with the same arithmetic.
constexpr double kD50ISum = 1.0 / (kD50XYZ.X + kD50XYZ.Y + kD50XYZ.Z);
constexpr kroxyY kD50xyY = {kD50XYZ.X * kD50ISum, kD50XYZ.Y * kD50ISum, kD50XYZ.Y};

constexpr kroMAT3 kBradford = {{
    {{0.8951, 0.2664, -0.1614}},
    {{-0.7502, 1.7135, 0.0367}},
    {{0.0389, -0.0685, 1.0296}},
}};

// Below this a cone response of the source white cannot be divided by.
constexpr double kMinConeResponse = 1.0e-4;

// Robertson's isotemperature lines: reciprocal megakelvin, CIE 1960 u, v of
// the Planckian locus there, and the slope of the line.
struct IsotempLine {
    double mirek, u, v, t;
};

constexpr IsotempLine kIsotempData[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};

constexpr int kNumIsotempLines = (int)(sizeof(kIsotempData) / sizeof(kIsotempData[0]));

bool IsFinite(const kroMAT3& m)
{
    for (const kroVEC3& row : m.v)
        for (double e : row.n)
            if (!std::isfinite(e)) return false;
    return true;
}

} // namespace

extern "C" {

const kroXYZ* kroD50_XYZ(void)
{
    return &kD50XYZ;
}

const kroxyY* kroD50_xyY(void)
{
    return &kD50xyY;
}

kroBool kroWhitePointFromTemp(kroxyY* WhitePoint, double TempK)
{
    KRO_ASSERT_NOT_NULL(WhitePoint);

    const double T = TempK;
    const double T2 = T * T;
    const double T3 = T2 * T;

    // CIE daylight locus, in two ranges of temperature.
    double x;
    if (T >= 4000.0 && T <= 7000.0) {
        x = -4.6070 * (1e9 / T3) + 2.9678 * (1e6 / T2) + 0.09911 * (1e3 / T) + 0.244063;
    } else if (T > 7000.0 && T <= 25000.0) {
        x = -2.0064 * (1e9 / T3) + 1.9018 * (1e6 / T2) + 0.24748 * (1e3 / T) + 0.23704;
    } else {
        kroSignalError(NULL, kroErrorRange, "kroWhitePointFromTemp: invalid temp");
        return FALSE;
    }

    WhitePoint->x = x;
    WhitePoint->y = -3.0 * x * x + 2.87 * x - 0.275;
    WhitePoint->Y = 1.0;
    return TRUE;
}

kroBool kroTempFromWhitePoint(double* TempK, const kroxyY* WhitePoint)
{
    KRO_ASSERT_NOT_NULL(WhitePoint);
    KRO_ASSERT_NOT_NULL(TempK);

    const double xs = WhitePoint->x;
    const double ys = WhitePoint->y;

    // CIE 1960 UCS.
    const double us = (2.0 * xs) / (-xs + 6.0 * ys + 1.5);
    const double vs = (3.0 * ys) / (-xs + 6.0 * ys + 1.5);

    // The signed distance to each isotemperature line; the white lies between
    // the two neighbouring lines where it changes sign.
    double dPrev = 0.0, mPrev = 0.0;
    for (int j = 0; j < kNumIsotempLines; j++) {
        const IsotempLine& line = kIsotempData[j];
        const double dj = ((vs - line.v) - line.t * (us - line.u)) / std::sqrt(1.0 + line.t * line.t);

        if (j > 0) {
            // A white exactly on a line (dj == 0) takes that line's temperature.
            if (dj == 0.0 && dPrev != 0.0) {
                *TempK = 1.0e6 / line.mirek;
                return TRUE;
            }
            if (dPrev / dj < 0.0) {
                *TempK = 1.0e6 / (mPrev + (dPrev / (dPrev - dj)) * (line.mirek - mPrev));
                return TRUE;
            }
        }
        dPrev = dj;
        mPrev = line.mirek;
    }
    return FALSE;
}

kroBool _kroBuildAdaptationMatrix(kroMAT3* r, const kroMAT3* ConeMatrix, const kroXYZ* FromIll, const kroXYZ* ToIll)
{
    const kroMAT3* Cone = ConeMatrix ? ConeMatrix : &kBradford;

    kroMAT3 ConeInv;
    if (!_kroMAT3inverse(Cone, &ConeInv)) return FALSE;

    kroVEC3 From, To, ConeSource, ConeDest;
    _kroVEC3init(&From, FromIll->X, FromIll->Y, FromIll->Z);
    _kroVEC3init(&To, ToIll->X, ToIll->Y, ToIll->Z);
    _kroMAT3eval(&ConeSource, Cone, &From);
    _kroMAT3eval(&ConeDest, Cone, &To);

    for (double c : ConeSource.n)
        if (std::fabs(c) < kMinConeResponse) return FALSE;

    // Scale each cone response by the ratio of the two whites' responses.
    kroMAT3 Scale;
    _kroVEC3init(&Scale.v[0], ConeDest.n[0] / ConeSource.n[0], 0.0, 0.0);
    _kroVEC3init(&Scale.v[1], 0.0, ConeDest.n[1] / ConeSource.n[1], 0.0);
    _kroVEC3init(&Scale.v[2], 0.0, 0.0, ConeDest.n[2] / ConeSource.n[2]);

    kroMAT3 Tmp, Result;
    _kroMAT3per(&Tmp, &Scale, Cone);
    _kroMAT3per(&Result, &ConeInv, &Tmp);

    // A white that is NaN or infinite gives no usable matrix.
    if (!IsFinite(Result)) return FALSE;
    *r = Result;
    return TRUE;
}

kroBool kroAdaptToIlluminant(kroXYZ* Result, const kroXYZ* SourceWhitePt, const kroXYZ* Illuminant, const kroXYZ* Value)
{
    KRO_ASSERT_NOT_NULL(Result);
    KRO_ASSERT_NOT_NULL(SourceWhitePt);
    KRO_ASSERT_NOT_NULL(Illuminant);
    KRO_ASSERT_NOT_NULL(Value);

    kroMAT3 Bradford;
    if (!_kroBuildAdaptationMatrix(&Bradford, NULL, SourceWhitePt, Illuminant)) return FALSE;

    kroVEC3 In, Out;
    _kroVEC3init(&In, Value->X, Value->Y, Value->Z);
    _kroMAT3eval(&Out, &Bradford, &In);

    Result->X = Out.n[0];
    Result->Y = Out.n[1];
    Result->Z = Out.n[2];
    return TRUE;
}

kroBool _kroPrimariesToXYZMatrix(kroMAT3* r, const kroxyY* WhitePt, const kroxyYPrimaries* Primrs)
{
    const double xn = WhitePt->x, yn = WhitePt->y;
    const double xr = Primrs->Red.x, yr = Primrs->Red.y;
    const double xg = Primrs->Green.x, yg = Primrs->Green.y;
    const double xb = Primrs->Blue.x, yb = Primrs->Blue.y;

    // The chromaticities of the primaries as columns.
    kroMAT3 Primaries;
    _kroVEC3init(&Primaries.v[0], xr, xg, xb);
    _kroVEC3init(&Primaries.v[1], yr, yg, yb);
    _kroVEC3init(&Primaries.v[2], 1.0 - xr - yr, 1.0 - xg - yg, 1.0 - xb - yb);

    kroMAT3 PrimariesInv;
    if (!_kroMAT3inverse(&Primaries, &PrimariesInv)) return FALSE;

    // The white with Y = 1; the scale of each primary makes the columns add up to it.
    kroVEC3 WhitePoint, Coef;
    _kroVEC3init(&WhitePoint, xn / yn, 1.0, (1.0 - xn - yn) / yn);
    _kroMAT3eval(&Coef, &PrimariesInv, &WhitePoint);

    kroMAT3 Result;
    _kroVEC3init(&Result.v[0], Coef.n[0] * xr, Coef.n[1] * xg, Coef.n[2] * xb);
    _kroVEC3init(&Result.v[1], Coef.n[0] * yr, Coef.n[1] * yg, Coef.n[2] * yb);
    _kroVEC3init(&Result.v[2], Coef.n[0] * (1.0 - xr - yr), Coef.n[1] * (1.0 - xg - yg), Coef.n[2] * (1.0 - xb - yb));

    // Adapt to the D50 white of the connection space, from the white with Y = 1
    // that the columns add up to.
    const kroXYZ WhiteXYZ = {WhitePoint.n[0], WhitePoint.n[1], WhitePoint.n[2]};
    kroMAT3 Bradford;
    if (!_kroBuildAdaptationMatrix(&Bradford, NULL, &WhiteXYZ, kroD50_XYZ())) return FALSE;

    _kroMAT3per(&Result, &Bradford, &Result);
    if (!IsFinite(Result)) return FALSE;
    *r = Result;
    return TRUE;
}

} // extern "C"
