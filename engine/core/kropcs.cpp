// Colour conversions between XYZ, xyY, L*a*b* and LCh; the ICC 16-bit
// encodings of Lab (version 2 and 4) and XYZ; colour-difference formulas; and
// the tables that relate colour spaces to channel counts, pixel-type codes,
// white and black points and default CLUT sizes.

#include "kro_core.h"

#include <cmath>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.14159265358979323846;

constexpr double Deg2Rad(double deg)
{
    return deg * kPi / 180.0;
}

constexpr double Sqr(double v)
{
    return v * v;
}

// Clamps to lo..hi; NaN goes to lo so that encoders always yield a code.
constexpr double Clamp(double v, double lo, double hi)
{
    // The negated test is what catches NaN, since NaN fails every comparison; written as v < lo,
    // it would let NaN pass both tests and come out unclamped.
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

// ------------------------------------------------------------------------
// CIE L*a*b*
// ------------------------------------------------------------------------

constexpr double kLabEpsilon = 0.008856451679035631; // (6/29)^3
// Slope of the straight segment below kLabEpsilon. It meets the cube root at the threshold:
// 7.787037 * 0.008856 + 0.137931 = 0.206897, which is kLabDelta, so the constants of both
// directions must change together.
constexpr double kLabKappaSlope = 7.787037037037037; // (29/6)^2 / 3
constexpr double kLabOffset = 0.13793103448275862;   // 16/116
constexpr double kLabDelta = 0.20689655172413793;    // 6/29
constexpr double kLabInvSlope = 0.12841854934601665; // 3 (6/29)^2

// Forward Lab curve for a component already divided by its white point value. Zero and negative
// ratios take the linear branch, so std::pow never gets a negative base; a ratio of 1 gives 1.
double LabF(double t)
{
    if (t <= kLabEpsilon) return kLabKappaSlope * t + kLabOffset;
    return std::pow(t, 0.3333333333333333);
}

// Undoes LabF by testing the curve value against kLabDelta, the image of kLabEpsilon. An input
// equal to kLabOffset gives 0, and smaller ones give negative results that are not clamped here.
double LabFInverse(double t)
{
    if (t > kLabDelta) return t * t * t;
    return kLabInvSlope * (t - kLabOffset);
}

// ------------------------------------------------------------------------
// Colour-space signatures
// ------------------------------------------------------------------------

constexpr kroColorSpaceSignature kSigXYZ = KRO_SIG('X', 'Y', 'Z', ' ');
constexpr kroColorSpaceSignature kSigLab = KRO_SIG('L', 'a', 'b', ' ');
constexpr kroColorSpaceSignature kSigLuv = KRO_SIG('L', 'u', 'v', ' ');
constexpr kroColorSpaceSignature kSigYCbr = KRO_SIG('Y', 'C', 'b', 'r');
constexpr kroColorSpaceSignature kSigYxy = KRO_SIG('Y', 'x', 'y', ' ');
constexpr kroColorSpaceSignature kSigRGB = KRO_SIG('R', 'G', 'B', ' ');
constexpr kroColorSpaceSignature kSigGray = KRO_SIG('G', 'R', 'A', 'Y');
constexpr kroColorSpaceSignature kSigHSV = KRO_SIG('H', 'S', 'V', ' ');
constexpr kroColorSpaceSignature kSigHLS = KRO_SIG('H', 'L', 'S', ' ');
constexpr kroColorSpaceSignature kSigCMYK = KRO_SIG('C', 'M', 'Y', 'K');
constexpr kroColorSpaceSignature kSigCMY = KRO_SIG('C', 'M', 'Y', ' ');
constexpr kroColorSpaceSignature kSigLuvK = KRO_SIG('L', 'u', 'v', 'K');

// The digit of 'MCHn' and 'nCLR': 1-9 then A-F for 10-15.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The argument indexes kHexDigits, so it must lie in 0 to 15; callers here pass 1 to 15. For
// example, 10 gives 'MCHA'.
constexpr kroColorSpaceSignature McSig(int n)
{
    return KRO_SIG('M', 'C', 'H', kHexDigits[n]);
}

constexpr kroColorSpaceSignature ClrSig(int n)
{
    return KRO_SIG(kHexDigits[n], 'C', 'L', 'R');
}

// The n of an 'MCHn' or 'nCLR' signature, 1 to 15, or 0 for any other signature.
int MultichannelCount(kroColorSpaceSignature sig)
{
    // Fifteen steps cover both spellings, so 'MCH6' and '6CLR' both give 6. Starting at 1 leaves 0
    // free to mean no match.
    for (int n = 1; n <= 15; n++)
        if (sig == McSig(n) || sig == ClrSig(n)) return n;
    return 0;
}

// Pixel-type codes of the colour-space field of a pixel format.
constexpr int kPtGray = 3;
constexpr int kPtRGB = 4;
constexpr int kPtCMY = 5;
constexpr int kPtCMYK = 6;
constexpr int kPtYCbCr = 7;
constexpr int kPtYUV = 8; // 'Luv '
constexpr int kPtXYZ = 9;
constexpr int kPtLab = 10;
constexpr int kPtYUVK = 11; // 'LuvK'
constexpr int kPtHSV = 12;
constexpr int kPtHLS = 13;
constexpr int kPtYxy = 14;
// The codes are consecutive, so conversion is plain arithmetic: 'MCH6' is 15 + 6 - 1 = 20.
constexpr int kPtMCH1 = 15; // MCHn is 14 + n, up to 29 for MCHF

} // namespace

extern "C" {

// ------------------------------------------------------------------------
// Conversions
// ------------------------------------------------------------------------

void kroXYZ2xyY(kroxyY* Dest, const kroXYZ* Source)
{
    const double ISum = 1.0 / (Source->X + Source->Y + Source->Z);
    Dest->x = Source->X * ISum;
    Dest->y = Source->Y * ISum;
    Dest->Y = Source->Y;
}

void kroxyY2XYZ(kroXYZ* Dest, const kroxyY* Source)
{
    const double x = Source->x, y = Source->y, Y = Source->Y;
    Dest->X = (x / y) * Y;
    Dest->Y = Y;
    Dest->Z = ((1.0 - x - y) / y) * Y;
}

// Divides each component by the white point before applying LabF, so the white itself gives fx =
// fy = fz = 1 and therefore L 100, a 0, b 0. A NULL white point selects D50. The result is not
// clamped; that is left to the encoders.
void kroXYZ2Lab(const kroXYZ* WhitePoint, kroLab* Lab, const kroXYZ* xyz)
{
    if (WhitePoint == NULL) WhitePoint = kroD50_XYZ();

    const double fx = LabF(xyz->X / WhitePoint->X);
    const double fy = LabF(xyz->Y / WhitePoint->Y);
    const double fz = LabF(xyz->Z / WhitePoint->Z);

    Lab->L = 116.0 * fy - 16.0;
    Lab->a = 500.0 * (fx - fy);
    Lab->b = 200.0 * (fy - fz);
}

// Reverses kroXYZ2Lab, and returns the original colour only when given the same white point. L 0
// with a and b 0 puts all three curve inputs at 16/116, where LabFInverse yields 0, so black comes
// back as zero XYZ.
void kroLab2XYZ(const kroXYZ* WhitePoint, kroXYZ* xyz, const kroLab* Lab)
{
    if (WhitePoint == NULL) WhitePoint = kroD50_XYZ();

    const double fy = (Lab->L + 16.0) / 116.0;
    // The factors 0.002 and 0.005 are 1/500 and 1/200, undoing the scales that kroXYZ2Lab applies
    // to a and b.
    const double fx = fy + 0.002 * Lab->a;
    const double fz = fy - 0.005 * Lab->b;

    xyz->X = LabFInverse(fx) * WhitePoint->X;
    xyz->Y = LabFInverse(fy) * WhitePoint->Y;
    xyz->Z = LabFInverse(fz) * WhitePoint->Z;
}

// Turns a and b into chroma and a hue in degrees. The difference formulas below rely on the hue
// being non-negative and on a neutral colour having hue 0.
void kroLab2LCh(kroLCh* LCh, const kroLab* Lab)
{
    const double a = Lab->a, b = Lab->b;
    double h = 0.0;
    if (a != 0.0 || b != 0.0) {
        // std::atan2 returns -180 to 180 degrees, so the lower half plane needs one turn added: a
        // 0, b -10 gives -90, which becomes 270.
        h = std::atan2(b, a) * kRadToDeg;
        while (h > 360.0) h -= 360.0;
        while (h < 0.0) h += 360.0;
    }
    LCh->L = Lab->L;
    LCh->C = std::pow(a * a + b * b, 0.5);
    LCh->h = h;
}

// Takes the hue in degrees. With chroma 0 both a and b are 0 whatever the hue, so the hue that
// kroLab2LCh assigns to neutrals does not affect the round trip.
void kroLCh2Lab(kroLab* Lab, const kroLCh* LCh)
{
    const double h = Deg2Rad(LCh->h);
    Lab->L = LCh->L;
    Lab->a = LCh->C * std::cos(h);
    Lab->b = LCh->C * std::sin(h);
}

// ------------------------------------------------------------------------
// Encodings
// ------------------------------------------------------------------------

void kroLabEncoded2Float(kroLab* Lab, const uint16_t wLab[3])
{
    // The version 4 scale puts L 100 at 0xFFFF, since 100 * 655.35 = 65535. For a and b, 0x8080 is
    // neutral: 32896 / 257 - 128 = 0.
    Lab->L = wLab[0] / 655.35;
    Lab->a = wLab[1] / 257.0 - 128.0;
    Lab->b = wLab[2] / 257.0 - 128.0;
}

void kroLabEncoded2FloatV2(kroLab* Lab, const uint16_t wLab[3])
{
    // In the version 2 scale L 100 sits at 0xFF00, because 65280 / 652.8 = 100, and a neutral a or
    // b is 0x8000. Codes above 0xFF00 therefore decode to L slightly over 100, up to 100.390625.
    Lab->L = wLab[0] / 652.8;
    Lab->a = wLab[1] / 256.0 - 128.0;
    Lab->b = wLab[2] / 256.0 - 128.0;
}

void kroFloat2LabEncoded(uint16_t wLab[3], const kroLab* Lab)
{
    // Clamping before scaling keeps the products within 0 to 65535: the upper a and b limit gives
    // (127 + 128) * 257 = 65535. The limits belong to this encoding and differ from those of
    // version 2.
    const double L = Clamp(Lab->L, 0.0, 100.0);
    const double a = Clamp(Lab->a, -128.0, 127.0);
    const double b = Clamp(Lab->b, -128.0, 127.0);

    wLab[0] = _kroRoundToWord(L * 655.35);
    wLab[1] = _kroRoundToWord((a + 128.0) * 257.0);
    wLab[2] = _kroRoundToWord((b + 128.0) * 257.0);
}

void kroFloat2LabEncodedV2(uint16_t wLab[3], const kroLab* Lab)
{
    // The version 2 encoding reaches 0xFFFF at L 100 + 25500/65280 and a, b 127 + 255/256.
    const double L = Clamp(Lab->L, 0.0, 100.390625);
    const double a = Clamp(Lab->a, -128.0, 127.99609375);
    const double b = Clamp(Lab->b, -128.0, 127.99609375);

    // The scales must match kroLabEncoded2FloatV2. At the upper clamps both land on 65535:
    // 100.390625 * 652.8 and 255.99609375 * 256.
    wLab[0] = _kroRoundToWord(L * 652.8);
    wLab[1] = _kroRoundToWord((a + 128.0) * 256.0);
    wLab[2] = _kroRoundToWord((b + 128.0) * 256.0);
}

void kroFloat2XYZEncoded(uint16_t XYZ[3], const kroXYZ* fXYZ)
{
    // A colour without luminance is black, whatever its X and Z say.
    if (fXYZ->Y <= 0.0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0;
        return;
    }
    const double kMax = 1.999969482421875; // 0xFFFF in 1.15 fixed point
    // In 1.15 fixed point 1.0 becomes 0x8000, and kMax * 32768 is 65535. Components above kMax
    // saturate and a negative X or Z becomes 0.
    XYZ[0] = _kroRoundToWord(Clamp(fXYZ->X, 0.0, kMax) * 32768.0);
    XYZ[1] = _kroRoundToWord(Clamp(fXYZ->Y, 0.0, kMax) * 32768.0);
    XYZ[2] = _kroRoundToWord(Clamp(fXYZ->Z, 0.0, kMax) * 32768.0);
}

// Divides by 32768, so 0x8000 reads as 1.0 and 0xFFFF as kMax of the encoder. No white point
// scaling takes place in either direction.
void kroXYZEncoded2Float(kroXYZ* fXYZ, const uint16_t XYZ[3])
{
    fXYZ->X = XYZ[0] / 32768.0;
    fXYZ->Y = XYZ[1] / 32768.0;
    fXYZ->Z = XYZ[2] / 32768.0;
}

// ------------------------------------------------------------------------
// Colour differences
// ------------------------------------------------------------------------

double kroDeltaE(const kroLab* Lab1, const kroLab* Lab2)
{
    const double dL = std::fabs(Lab1->L - Lab2->L);
    const double da = std::fabs(Lab1->a - Lab2->a);
    const double db = std::fabs(Lab1->b - Lab2->b);
    return std::pow(dL * dL + da * da + db * db, 0.5);
}

// CIE94 against the geometric mean chroma, with the chroma and hue weights 0.048 and 0.014.
double kroCIE94DeltaE(const kroLab* Lab1, const kroLab* Lab2)
{
    kroLCh LCh1, LCh2;
    kroLab2LCh(&LCh1, Lab1);
    kroLab2LCh(&LCh2, Lab2);

    const double dL = std::fabs(Lab1->L - Lab2->L);
    const double dC = std::fabs(LCh1.C - LCh2.C);
    const double dE = kroDeltaE(Lab1, Lab2);

    // The total difference squared is the sum of the lightness, chroma and hue parts squared, so
    // the hue part is what remains after subtracting the other two. For nearly equal hues rounding
    // can leave a tiny negative remainder, which must become 0 before the root is taken.
    const double dhsq = Sqr(dE) - Sqr(dL) - Sqr(dC);
    const double dH = dhsq < 0 ? 0.0 : std::pow(dhsq, 0.5);

    // Using the mean of both chromas makes the result the same when the two colours are swapped.
    // If either colour is neutral the mean is 0 and both weights become 1, so the result equals
    // the plain distance.
    const double c12 = std::sqrt(LCh1.C * LCh2.C);
    const double sc = 1.0 + 0.048 * c12;
    const double sh = 1.0 + 0.014 * c12;

    return std::sqrt(Sqr(dL) + Sqr(dC) / Sqr(sc) + Sqr(dH) / Sqr(sh));
}

// BFD lightness from CIE L*.
static double ComputeLBFD(const kroLab* Lab)
{
    double yt;
    // The two branches invert L* to luminance on a 0 to 100 scale, cubic above the threshold and
    // linear below it. L 100 gives yt 100 and a BFD lightness of about 99.95; L 0 gives about
    // 0.01. The added 1.5 keeps the logarithm's argument positive at black.
    if (Lab->L > 7.996969)
        yt = Sqr((Lab->L + 16.0) / 116.0) * ((Lab->L + 16.0) / 116.0) * 100.0;
    else
        yt = 100.0 * (Lab->L / 903.3);
    return 54.6 * (std::log10(yt + 1.5)) - 9.6;
}

// BFD(1:1).
double kroBFDdeltaE(const kroLab* Lab1, const kroLab* Lab2)
{
    const double lbfd1 = ComputeLBFD(Lab1);
    const double lbfd2 = ComputeLBFD(Lab2);
    const double deltaL = lbfd2 - lbfd1;

    kroLCh LCh1, LCh2;
    kroLab2LCh(&LCh1, Lab1);
    kroLab2LCh(&LCh2, Lab2);

    const double deltaC = LCh2.C - LCh1.C;
    const double AveC = (LCh1.C + LCh2.C) / 2.0;
    const double Aveh = (LCh1.h + LCh2.h) / 2.0;

    const double dE = kroDeltaE(Lab1, Lab2);
    const double dhsq = Sqr(dE) - Sqr(Lab2->L - Lab1->L) - Sqr(deltaC);
    // Same remainder as in CIE94: the hue part is what the Lab distance holds beyond lightness and
    // chroma. A non-positive value counts as no hue difference, which keeps the root real.
    const double deltah = dhsq > 0 ? std::sqrt(dhsq) : 0.0;

    // Chroma tolerance, which grows with the mean chroma from 0.521 at neutral. It also scales the
    // hue tolerance dh below.
    const double dc = 0.035 * AveC / (1.0 + 0.00365 * AveC) + 0.521;
    const double AveC4 = Sqr(Sqr(AveC));
    // Blends in the hue dependence: g is 0 at neutral, making dh equal to dc, and nears 1 at high
    // chroma, where dh approaches dc * t. The added constant keeps the denominator above 0 for
    // neutral colours.
    const double g = std::sqrt(AveC4 / (AveC4 + 14000.0));

    const double t = 0.627 + (0.055 * std::cos(Deg2Rad(Aveh - 254.0)) - 0.040 * std::cos(Deg2Rad(2.0 * Aveh - 136.0)) +
                              0.070 * std::cos(Deg2Rad(3.0 * Aveh - 31.0)) + 0.049 * std::cos(Deg2Rad(4.0 * Aveh + 114.0)) -
                              0.015 * std::cos(Deg2Rad(5.0 * Aveh - 103.0)));

    const double dh = dc * (g * t + 1.0 - g);

    const double rh = -0.260 * std::cos(Deg2Rad(Aveh - 308.0)) - 0.379 * std::cos(Deg2Rad(2.0 * Aveh - 160.0)) -
                      0.636 * std::cos(Deg2Rad(3.0 * Aveh + 254.0)) + 0.226 * std::cos(Deg2Rad(4.0 * Aveh + 140.0)) -
                      0.194 * std::cos(Deg2Rad(5.0 * Aveh + 280.0));

    const double AveC6 = AveC4 * Sqr(AveC);
    // Like g, this factor fades to 0 at neutral, so the cross term linking chroma and hue matters
    // mainly for saturated colours.
    const double rc = std::sqrt(AveC6 / (AveC6 + 7.0e7));
    const double rt = rh * rc;

    // The cross term is signed through deltaC and rt, so unlike the squared terms it can lower the
    // result. deltah comes from a root and carries no sign of its own.
    return std::sqrt(Sqr(deltaL) + Sqr(deltaC / dc) + Sqr(deltah / dh) + (rt * (deltaC / dc) * (deltah / dh)));
}

// CMC(l:c), weighted by the first colour.
double kroCMCdeltaE(const kroLab* Lab1, const kroLab* Lab2, double l, double c)
{
    // Two colours that both have L 0 count as equal, even when their a and b differ.
    if (Lab1->L == 0.0 && Lab2->L == 0.0) return 0.0;

    kroLCh LCh1, LCh2;
    kroLab2LCh(&LCh1, Lab1);
    kroLab2LCh(&LCh2, Lab2);

    const double dL = Lab2->L - Lab1->L;
    const double dC = LCh2.C - LCh1.C;

    const double dE = kroDeltaE(Lab1, Lab2);
    const double dhsq = Sqr(dE) - Sqr(dL) - Sqr(dC);
    const double dh = dhsq > 0 ? std::sqrt(dhsq) : 0.0;

    double t;
    // The hue weight follows the first colour's hue, with one curve strictly between 164 and 345
    // degrees and another elsewhere. The absolute values keep t at 0.36 or more, so sh stays
    // positive.
    if (LCh1.h > 164.0 && LCh1.h < 345.0)
        t = 0.56 + std::fabs(0.2 * std::cos(Deg2Rad(LCh1.h + 168.0)));
    else
        t = 0.36 + std::fabs(0.4 * std::cos(Deg2Rad(LCh1.h + 35.0)));

    // All tolerances use the first colour alone, so swapping the arguments can change the result;
    // pass the reference colour first.
    const double sc = 0.0638 * LCh1.C / (1.0 + 0.0131 * LCh1.C) + 0.638;
    // The constant below L 16 meets the curve there: 0.040975 * 16 / (1 + 0.01765 * 16) is about
    // 0.511.
    const double sl = LCh1.L < 16.0 ? 0.511 : 0.040975 * LCh1.L / (1.0 + 0.01765 * LCh1.L);

    const double C14 = Sqr(Sqr(LCh1.C));
    const double f = std::sqrt(C14 / (C14 + 1900.0));
    const double sh = sc * (t * f + 1.0 - f);

    // l and c divide the lightness and chroma terms, so they must not be 0. Larger values make the
    // formula more tolerant in that direction; the hue term has no such weight.
    return std::sqrt(Sqr(dL / (l * sl)) + Sqr(dC / (c * sc)) + Sqr(dh / sh));
}

// CIEDE2000 (CIE 142-2001) with parametric weights Kl, Kc, Kh.
double kroCIE2000DeltaE(const kroLab* Lab1, const kroLab* Lab2, double Kl, double Kc, double Kh)
{
    const double L1 = Lab1->L, a1 = Lab1->a, b1 = Lab1->b;
    const double L2 = Lab2->L, a2 = Lab2->a, b2 = Lab2->b;

    const double C1 = std::sqrt(Sqr(a1) + Sqr(b1));
    const double C2 = std::sqrt(Sqr(a2) + Sqr(b2));
    const double meanC = (C1 + C2) / 2.0;
    const double meanC7 = std::pow(meanC, 7.0);
    // G is 0.5 when the mean chroma is 0 and falls towards 0 as chroma rises, so the a axis is
    // stretched by at most half. The mean uses the unmodified chromas, because a' depends on G.
    const double G = 0.5 * (1.0 - std::sqrt(meanC7 / (meanC7 + 6103515625.0))); // 25^7

    // a' stretches the a axis near the neutral axis; h' and C' come from (a', b).
    const kroLab ap1 = {L1, a1 * (1.0 + G), b1};
    const kroLab ap2 = {L2, a2 * (1.0 + G), b2};
    kroLCh p1, p2;
    kroLab2LCh(&p1, &ap1);
    kroLab2LCh(&p2, &ap2);
    const double Cp1 = p1.C, Cp2 = p2.C;
    const double hp1 = p1.h, hp2 = p2.h;

    const double meanCp = (Cp1 + Cp2) / 2.0;
    const double meanL = (L1 + L2) / 2.0;

    // Mean hue: the hues may lie on either side of 0 degrees.
    double meanHp;
    // Hues more than half a turn apart are averaged across 0 degrees. For 350 and 20 the sum is
    // 370, so the mean is 5; for 10 and 340 it is 350, so the mean is 355. The small tolerance
    // lets opposite hues with a rounding error take the plain average.
    if (std::fabs(hp2 - hp1) <= 180.000001)
        meanHp = (hp1 + hp2) / 2.0;
    else if (hp1 + hp2 < 360.0)
        meanHp = (hp1 + hp2 + 360.0) / 2.0;
    else
        meanHp = (hp1 + hp2 - 360.0) / 2.0;

    // The signed hue step is wrapped to take the shorter way round: from 350 to 20 it is -330,
    // which becomes 30, and from 10 to 350 it is 340, which becomes -20.
    double dhp = hp2 - hp1;
    if (dhp <= -180.000001) dhp += 360.0;
    if (dhp > 180.0) dhp -= 360.0;

    const double dL = L2 - L1;
    const double dC = Cp2 - Cp1;
    // Hue difference as a chord length that keeps the sign of dhp, needed by the cross term at the
    // end. If either colour is neutral the product of chromas is 0, so its arbitrary hue of 0 adds
    // nothing here.
    const double dH = 2.0 * std::sqrt(Cp1 * Cp2) * std::sin(Deg2Rad(dhp) / 2.0);

    const double T = 1.0 - 0.17 * std::cos(Deg2Rad(meanHp - 30.0)) + 0.24 * std::cos(Deg2Rad(2.0 * meanHp)) +
                     0.32 * std::cos(Deg2Rad(3.0 * meanHp + 6.0)) - 0.20 * std::cos(Deg2Rad(4.0 * meanHp - 63.0));

    // The lightness weight is 1 at mean L 50 and rises towards both ends, reaching about 1.75 at L
    // 0 or 100, so equal lightness steps count less there.
    const double Sl = 1.0 + (0.015 * Sqr(meanL - 50.0)) / std::sqrt(20.0 + Sqr(meanL - 50.0));
    const double Sc = 1.0 + 0.045 * meanCp;
    const double Sh = 1.0 + 0.015 * meanCp * T;

    // The rotation is centred on blue: 30 degrees at a mean hue of 275, falling off quickly to
    // either side. Rt is therefore close to 0 for most hues, and Rc removes it near neutral as
    // well.
    const double dTheta = 30.0 * std::exp(-Sqr((meanHp - 275.0) / 25.0));
    const double meanCp7 = std::pow(meanCp, 7.0);
    const double Rc = 2.0 * std::sqrt(meanCp7 / (meanCp7 + 6103515625.0));
    const double Rt = -std::sin(Deg2Rad(2.0 * dTheta)) * Rc;

    const double tL = dL / (Kl * Sl);
    const double tC = dC / (Kc * Sc);
    const double tH = dH / (Kh * Sh);

    // Rt is zero or negative, so the cross term lowers the result when chroma and hue change in
    // the same direction and raises it when they oppose.
    return std::sqrt(Sqr(tL) + Sqr(tC) + Sqr(tH) + Rt * tC * tH);
}

// ------------------------------------------------------------------------
// Colour-space tables
// ------------------------------------------------------------------------

kroColorSpaceSignature _kroICCcolorSpace(int OurNotation)
{
    switch (OurNotation) {
    case 1:
    case kPtGray:
        return kSigGray;
    case 2:
    case kPtRGB:
        return kSigRGB;
    case kPtCMY:
        return kSigCMY;
    case kPtCMYK:
        return kSigCMYK;
    case kPtYCbCr:
        return kSigYCbr;
    case kPtYUV:
        return kSigLuv;
    case kPtXYZ:
        return kSigXYZ;
    case kPtLab:
    case 30: // Lab carried in the version 2 encoding
        return kSigLab;
    case kPtYUVK:
        return kSigLuvK;
    case kPtHSV:
        return kSigHSV;
    case kPtHLS:
        return kSigHLS;
    case kPtYxy:
        return kSigYxy;
    default:
        // Codes 15 to 29 give 'MCH1' to 'MCHF'; 20 becomes 'MCH6'.
        if (OurNotation >= kPtMCH1 && OurNotation <= kPtMCH1 + 14) return McSig(OurNotation - kPtMCH1 + 1);
        return 0;
    }
}

// Returns one code per signature, 0 when unknown. An 'nCLR' signature shares the code of 'MCHn',
// so '6CLR' gives 20, which _kroICCcolorSpace turns into 'MCH6'.
int _kroVKROcolorSpace(kroColorSpaceSignature ProfileSpace)
{
    switch (ProfileSpace) {
    case kSigGray:
        return kPtGray;
    case kSigRGB:
        return kPtRGB;
    case kSigCMY:
        return kPtCMY;
    case kSigCMYK:
        return kPtCMYK;
    case kSigYCbr:
        return kPtYCbCr;
    case kSigLuv:
        return kPtYUV;
    case kSigXYZ:
        return kPtXYZ;
    case kSigLab:
        return kPtLab;
    case kSigLuvK:
        return kPtYUVK;
    case kSigHSV:
        return kPtHSV;
    case kSigHLS:
        return kPtHLS;
    case kSigYxy:
        return kPtYxy;
    default: {
        const int n = MultichannelCount(ProfileSpace);
        return n == 0 ? 0 : kPtMCH1 + n - 1;
    }
    }
}

// Reports an unknown signature as -1, so callers can tell it from a real count. Use this rather
// than kroChannelsOf when the signature may be unrecognised.
int32_t kroChannelsOfColorSpace(kroColorSpaceSignature ColorSpace)
{
    switch (ColorSpace) {
    case kSigGray:
        return 1;
    case kSigXYZ:
    case kSigLab:
    case kSigLuv:
    case kSigYCbr:
    case kSigYxy:
    case kSigRGB:
    case kSigHSV:
    case kSigHLS:
    case kSigCMY:
        return 3;
    case kSigCMYK:
    case kSigLuvK:
        return 4;
    default: {
        const int n = MultichannelCount(ColorSpace);
        return n == 0 ? -1 : n;
    }
    }
}

uint32_t kroChannelsOf(kroColorSpaceSignature ColorSpace)
{
    const int32_t n = kroChannelsOfColorSpace(ColorSpace);
    // An unknown space is treated as having 3 channels, so this result cannot be used to detect
    // one.
    return n < 0 ? 3u : (uint32_t)n;
}

// Hands out pointers to static tables, which the caller must not free. Output pointers may be
// NULL, and on FALSE none of them is written, so the result must be checked before using them.
kroBool _kroWhiteBlackEndPoints(kroColorSpaceSignature Space, const uint16_t** White, const uint16_t** Black,
                                uint32_t* nOutputs)
{
    static const uint16_t RGBblack[4] = {0, 0, 0, 0};
    static const uint16_t RGBwhite[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    // Ink spaces run the other way from RGB: full ink is black and no ink is white. Black here
    // means all four inks at full, not K alone.
    static const uint16_t CMYKblack[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    static const uint16_t CMYKwhite[4] = {0, 0, 0, 0};
    // Lab uses the version 4 encoding, where 0x8080 is a or b of 0; the version 2 neutral would be
    // 0x8000.
    static const uint16_t LABblack[4] = {0, 0x8080, 0x8080, 0};
    static const uint16_t LABwhite[4] = {0xFFFF, 0x8080, 0x8080, 0};
    static const uint16_t CMYblack[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    static const uint16_t CMYwhite[4] = {0, 0, 0, 0};
    static const uint16_t Grayblack[4] = {0, 0, 0, 0};
    static const uint16_t GrayWhite[4] = {0xFFFF, 0, 0, 0};

    const uint16_t* w;
    const uint16_t* b;
    uint32_t n;
    switch (Space) {
    case kSigGray:
        w = GrayWhite, b = Grayblack, n = 1;
        break;
    case kSigRGB:
        w = RGBwhite, b = RGBblack, n = 3;
        break;
    case kSigLab:
        w = LABwhite, b = LABblack, n = 3;
        break;
    case kSigCMYK:
        w = CMYKwhite, b = CMYKblack, n = 4;
        break;
    case kSigCMY:
        w = CMYwhite, b = CMYblack, n = 3;
        break;
    default:
        return FALSE;
    }
    if (White) *White = w;
    if (Black) *Black = b;
    if (nOutputs) *nOutputs = n;
    return TRUE;
}

// Picks the number of grid points per input channel. A table's size is this number raised to the
// channel count, so more channels get fewer points: 33 for three channels makes 35937 nodes, 17
// for four makes 83521.
uint32_t _kroReasonableGridpointsByColorspace(kroColorSpaceSignature Colorspace, uint32_t dwFlags)
{
    // An explicit grid size in bits 16-23 wins.
    if (dwFlags & 0x00FF0000u) return (dwFlags >> 16) & 0xFFu;

    // An unrecognised space counts as 3 channels here, so it gets the grid of an RGB-like space.
    const uint32_t nChannels = kroChannelsOf(Colorspace);

    // Tested before the low-resolution flag, so high resolution wins when both are set.
    if (dwFlags & kroFlagHighResPrecalc) {
        if (nChannels > 4) return 7;
        if (nChannels == 4) return 23;
        return 49;
    }
    if (dwFlags & kroFlagLowResPrecalc) {
        if (nChannels > 4) return 6;
        if (nChannels == 1) return 33;
        return 17;
    }
    if (nChannels > 4) return 7;
    if (nChannels == 4) return 17;
    return 33;
}

} // extern "C"
