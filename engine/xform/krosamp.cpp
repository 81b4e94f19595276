// Black point detection: the darkest colour a profile produces as a source, and the darkest it can
// reproduce as a destination, in XYZ relative to D50 (Y 1.0 for the white). Black point compensation
// in the linker scales between the two. Every answer that is not TRUE is (0, 0, 0) and FALSE.

#include "kro_xform.h"
#include "kro_holders.h"

#include <cmath>

namespace {

using TransformHolder = kroHolder<void, kroDeleteTransform>; // a kroHTRANSFORM

// The black version 4 perceptual and saturation renderings are made to reach: the perceptual
// reference medium's black, in XYZ relative to D50.
constexpr kroXYZ kPerceptualBlack = {0.00336, 0.0034731, 0.00287};

// Temporary transforms are evaluated as they were linked, and the pixel cache would only cost time.
constexpr uint32_t kTemporaryFlags = kroFlagNoOptimize | kroFlagNoCache;

// Profiles version 4.0 and later carry their version in the top byte.
constexpr uint32_t kVersion4 = 0x4000000u;

kroBool NoBlackPoint(kroXYZ* BlackPoint)
{
    BlackPoint->X = BlackPoint->Y = BlackPoint->Z = 0;
    return FALSE;
}

// Colour spaces of inks: CMY, CMYK and the n-colour spaces 'nCLR' and 'MCHn'.
bool IsInkSpace(kroColorSpaceSignature Space)
{
    if (Space == kroColorSpaceCMY || Space == kroColorSpaceCMYK) return true;
    // n is 1 to 9, then A to F for 10 to 15.
    auto isCount = [](uint32_t c) { return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if ((Space & 0xFFFFFF00u) == 0x4D434800u) return isCount(Space & 0xFFu); // 'MCHn'
    if ((Space & 0x00FFFFFFu) == 0x00434C52u) return isCount(Space >> 24);   // 'nCLR'
    return false;
}

bool IsDeviceClassWithoutBlack(kroProfileClassSignature Class)
{
    return Class == kroProfileClassLink || Class == kroProfileClassAbstract || Class == kroProfileClassNamedColor;
}

bool IsBlackPointIntent(kroRenderingIntent Intent)
{
    return Intent == kroIntentPerceptual || Intent == kroIntentRelativeColorimetric || Intent == kroIntentSaturation;
}

bool IsVersion4(kroHPROFILE hProfile)
{
    return kroGetEncodedICCversion(hProfile) >= kVersion4;
}

// The profile's own black (the darkest colorant values of its space) sent to Lab. Lightness above 95
// is a space whose "black" is really its white, read as 0; a black above 50 is taken as 50.
kroBool BlackPointAsDarkerColorant(kroHPROFILE hInput, kroRenderingIntent Intent, kroXYZ* BlackPoint)
{
    if (!kroIsIntentSupported(hInput, Intent, kroUsedAsInput)) return NoBlackPoint(BlackPoint);

    const kroPixelFormat format = kroFormatterForColorspaceOfProfile(hInput, 2, FALSE);
    const uint16_t* black = NULL;
    uint32_t nChannels = 0;
    if (!_kroWhiteBlackEndPoints(kroGetColorSpace(hInput), NULL, &black, &nChannels) || black == NULL ||
        nChannels != KRO_CHANNELS(format))
        return NoBlackPoint(BlackPoint);

    const kroContext ctx = kroGetProfileContextID(hInput);
    TransformHolder xform;
    {
        kroProfileHolder lab(kroCreateLab2ProfileTHR(ctx, NULL));
        if (!lab) return NoBlackPoint(BlackPoint);
        xform.reset(kroCreateTransformTHR(ctx, hInput, format, lab.get(), KRO_FORMAT_LAB_DBL, Intent,
                                          kTemporaryFlags));
    }
    if (!xform) return NoBlackPoint(BlackPoint);

    kroLab Lab;
    kroDoTransform(xform.get(), black, &Lab, 1);

    if (Lab.L > 95 || Lab.L < 0) Lab.L = 0;
    else if (Lab.L > 50) Lab.L = 50;

    kroLab2XYZ(NULL, BlackPoint, &Lab);
    return TRUE;
}

// Lab through the profile and back: Lab to device with Intent, device to Lab relative colorimetric.
kroHTRANSFORM CreateRoundTripTransform(kroHPROFILE hProfile, kroRenderingIntent Intent)
{
    const kroContext ctx = kroGetProfileContextID(hProfile);
    kroProfileHolder lab(kroCreateLab4ProfileTHR(ctx, NULL));
    if (!lab) return NULL;

    kroHPROFILE profiles[4] = {lab.get(), hProfile, hProfile, lab.get()};
    kroBool bpc[4] = {FALSE, FALSE, FALSE, FALSE};
    kroRenderingIntent intents[4] = {kroIntentRelativeColorimetric, Intent, kroIntentRelativeColorimetric,
                                     kroIntentRelativeColorimetric};
    double states[4] = {1, 1, 1, 1};
    return kroCreateExtendedTransform(ctx, 4, profiles, bpc, intents, states, NULL, 0, KRO_FORMAT_LAB_DBL,
                                      KRO_FORMAT_LAB_DBL, kTemporaryFlags);
}

// The relative colorimetric black of an ink device: the darkest colour its perceptual rendering
// reaches, found by sending Lab black through the perceptual round trip, kept neutral.
kroBool BlackPointUsingPerceptualBlack(kroHPROFILE hProfile, kroXYZ* BlackPoint)
{
    if (!kroIsIntentSupported(hProfile, kroIntentPerceptual, kroUsedAsInput)) {
        BlackPoint->X = BlackPoint->Y = BlackPoint->Z = 0;
        return TRUE;
    }

    TransformHolder roundTrip(CreateRoundTripTransform(hProfile, kroIntentPerceptual));
    if (!roundTrip) return NoBlackPoint(BlackPoint);

    const kroLab black = {0, 0, 0};
    kroLab Lab;
    kroDoTransform(roundTrip.get(), &black, &Lab, 1);

    if (Lab.L > 50) Lab.L = 50;
    Lab.a = Lab.b = 0;

    kroLab2XYZ(NULL, BlackPoint, &Lab);
    return TRUE;
}

// The root of the least-squares parabola y = a x^2 + b x + c through the points, limited to 0..50;
// 0 when there are fewer than four points or no real root.
double RootOfLeastSquaresFitQuadraticCurve(int n, const double x[], const double y[])
{
    if (n < 4) return 0;

    double sumX = 0, sumX2 = 0, sumX3 = 0, sumX4 = 0, sumY = 0, sumYX = 0, sumYX2 = 0;
    for (int i = 0; i < n; i++) {
        const double xn = x[i], yn = y[i];
        sumX += xn;
        sumX2 += xn * xn;
        sumX3 += xn * xn * xn;
        sumX4 += xn * xn * xn * xn;
        sumY += yn;
        sumYX += yn * xn;
        sumYX2 += yn * xn * xn;
    }

    kroMAT3 m;
    _kroVEC3init(&m.v[0], n, sumX, sumX2);
    _kroVEC3init(&m.v[1], sumX, sumX2, sumX3);
    _kroVEC3init(&m.v[2], sumX2, sumX3, sumX4);
    kroVEC3 v, res;
    _kroVEC3init(&v, sumY, sumYX, sumYX2);
    if (!_kroMAT3solve(&res, &m, &v)) return 0;

    const double c = res.n[0], b = res.n[1], a = res.n[2];
    double root;
    if (std::fabs(a) < 1.0e-10) {
        if (std::fabs(b) < 1.0e-10) return 0;
        root = -c / b;
    }
    else {
        const double d = b * b - 4.0 * a * c;
        if (d <= 0) return 0;
        root = (std::sqrt(d) - b) / (2.0 * a);
    }
    if (!std::isfinite(root)) return 0;
    if (root > 50) root = 50;
    if (root < 0) root = 0;
    return root;
}

constexpr int kRoundTripSamples = 256;

double Clamp(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

extern "C" {

// The flags are not used: the temporary transforms always evaluate unoptimised and uncached.
kroBool kroDetectBlackPoint(kroXYZ* BlackPoint, kroHPROFILE hProfile, kroRenderingIntent Intent, uint32_t)
{
    if (BlackPoint == NULL) return FALSE;
    if (hProfile == NULL) return NoBlackPoint(BlackPoint);

    const kroProfileClassSignature devClass = kroGetDeviceClass(hProfile);
    if (IsDeviceClassWithoutBlack(devClass) || !IsBlackPointIntent(Intent)) return NoBlackPoint(BlackPoint);

    // Version 4 perceptual and saturation renderings all reach the same reference black; a
    // matrix-shaper has no such rendering and answers for its colorimetric black.
    if (IsVersion4(hProfile) && (Intent == kroIntentPerceptual || Intent == kroIntentSaturation)) {
        if (kroIsMatrixShaper(hProfile))
            return BlackPointAsDarkerColorant(hProfile, kroIntentRelativeColorimetric, BlackPoint);
        *BlackPoint = kPerceptualBlack;
        return TRUE;
    }

    // Full ink is often darker than the printer can reproduce; its perceptual black is not.
    if (Intent == kroIntentRelativeColorimetric && devClass == kroProfileClassOutput &&
        IsInkSpace(kroGetColorSpace(hProfile)))
        return BlackPointUsingPerceptualBlack(hProfile, BlackPoint);

    return BlackPointAsDarkerColorant(hProfile, Intent, BlackPoint);
}

kroBool kroDetectDestinationBlackPoint(kroXYZ* BlackPoint, kroHPROFILE hProfile, kroRenderingIntent Intent,
                                       uint32_t dwFlags)
{
    if (BlackPoint == NULL) return FALSE;
    if (hProfile == NULL) return NoBlackPoint(BlackPoint);

    if (IsDeviceClassWithoutBlack(kroGetDeviceClass(hProfile)) || !IsBlackPointIntent(Intent))
        return NoBlackPoint(BlackPoint);

    if (IsVersion4(hProfile) && (Intent == kroIntentPerceptual || Intent == kroIntentSaturation)) {
        if (kroIsMatrixShaper(hProfile))
            return BlackPointAsDarkerColorant(hProfile, kroIntentRelativeColorimetric, BlackPoint);
        *BlackPoint = kPerceptualBlack;
        return TRUE;
    }

    // Without a table to PCS-to-device there is no clipping to look for: the source black stands.
    const kroColorSpaceSignature space = kroGetColorSpace(hProfile);
    if (!kroIsCLUT(hProfile, Intent, kroUsedAsOutput) ||
        (space != kroColorSpaceGray && space != kroColorSpaceRGB && !IsInkSpace(space)))
        return kroDetectBlackPoint(BlackPoint, hProfile, Intent, dwFlags);

    kroLab initialLab;
    if (Intent == kroIntentRelativeColorimetric) {
        kroXYZ initial;
        if (!kroDetectBlackPoint(&initial, hProfile, Intent, dwFlags)) return NoBlackPoint(BlackPoint);
        kroXYZ2Lab(NULL, &initialLab, &initial);
    }
    else {
        initialLab.L = initialLab.a = initialLab.b = 0;
    }

    TransformHolder roundTrip(CreateRoundTripTransform(hProfile, Intent));
    if (!roundTrip) return NoBlackPoint(BlackPoint);

    // A ramp of lightness at the initial black's hue, kept within the range a printer's blacks have.
    double in[kRoundTripSamples][3], out[kRoundTripSamples][3];
    double L[kRoundTripSamples], outL[kRoundTripSamples];
    const double a = Clamp(initialLab.a, -50, 50), b = Clamp(initialLab.b, -50, 50);
    for (int l = 0; l < kRoundTripSamples; l++) {
        L[l] = l * 100.0 / (kRoundTripSamples - 1);
        in[l][0] = L[l];
        in[l][1] = a;
        in[l][2] = b;
    }
    kroDoTransform(roundTrip.get(), in, out, kRoundTripSamples);
    for (int l = 0; l < kRoundTripSamples; l++)
        outL[l] = out[l][0];

    // Monotonic from the top down, so that noise in the shadows cannot fold the curve.
    for (int l = kRoundTripSamples - 2; l > 0; l--)
        outL[l] = std::fmin(outL[l], outL[l + 1]);

    if (!(outL[0] < outL[kRoundTripSamples - 1])) return NoBlackPoint(BlackPoint);
    const double minL = outL[0], maxL = outL[kRoundTripSamples - 1];

    // A round trip that follows the ramp beyond its darkest fifth clips nothing: the initial black is it.
    if (Intent == kroIntentRelativeColorimetric) {
        bool straightMidRange = true;
        for (int l = 0; l < kRoundTripSamples; l++) {
            if (!(L[l] <= minL + 0.2 * (maxL - minL) || std::fabs(L[l] - outL[l]) < 4.0)) {
                straightMidRange = false;
                break;
            }
        }
        if (straightMidRange) {
            kroLab2XYZ(NULL, BlackPoint, &initialLab);
            return TRUE;
        }
    }

    // The shadow part of the normalised curve, fitted by a parabola whose root is the black's lightness.
    const double lo = Intent == kroIntentRelativeColorimetric ? 0.1 : 0.03;
    const double hi = Intent == kroIntentRelativeColorimetric ? 0.5 : 0.25;
    double x[kRoundTripSamples], y[kRoundTripSamples];
    int n = 0;
    for (int l = 0; l < kRoundTripSamples; l++) {
        const double yl = (outL[l] - minL) / (maxL - minL);
        if (yl >= lo && yl < hi) {
            x[n] = L[l];
            y[n] = yl;
            n++;
        }
    }
    if (n < 3) return NoBlackPoint(BlackPoint);

    kroLab blackLab = initialLab;
    blackLab.L = RootOfLeastSquaresFitQuadraticCurve(n, x, y);
    if (blackLab.L < 0) blackLab.L = 0;

    kroLab2XYZ(NULL, BlackPoint, &blackLab);
    return TRUE;
}

} // extern "C"
