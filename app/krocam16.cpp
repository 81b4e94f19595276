// CIE CAM16 colour appearance model: M16 cone space, von Kries adaptation with
// degree D, the FL compression and CIECAM02-style correlates.
//
// This model has two deliberate departures from the published CAM16, shared by
// Forward and Reverse so that the pair stays an exact inverse: z uses 0.29 * sqrt(n)
// and the cone compression has no + 0.1 term.

#include "krocam16.h"

#include "kro_plugin.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kM16[3][3] = {
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
};

constexpr double kM16inv[3][3] = {
    {1.862067855087233, -1.011254630531685, 0.1491867754444518},
    {0.3875265432361372, 0.6214474419314753, -0.008973985167612518},
    {-0.01584149884933386, -0.03412293802851557, 1.04996443687785},
};

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

constexpr double k50000over13 = 3846.153846153846;
constexpr double k27_13pow1over042 = 2588.068098016295; // 27.13^(1/0.42)
constexpr double k1over042 = 2.380952380952381;
constexpr double k1over09 = 1.1111111111111112;
constexpr double k1over1403 = 0.0007127583749109052;

// Decompression saturates here: the compressed scale tends to 400 as the input grows.
constexpr double kDecompressLimit = 1e10;

// The model as allocated: the public record followed by constants derived from it that
// Forward and Reverse would otherwise recompute for every colour.
struct ModelRecord {
    kroCAM16Model pub;
    double alphaScale;    // (1.64 - 0.29^n)^0.73
    double alphaScaleInv; // (1.64 - 0.29^n)^-0.73
};

inline const ModelRecord& Record(const kroCAM16Model* m)
{
    return *reinterpret_cast<const ModelRecord*>(m);
}

// A power that is 0 for a negative base (without evaluating it) and marks a NaN
// result as a failure.
inline double SafePow(double base, double e, bool& ok)
{
    if (base < 0) return 0;
    const double r = std::pow(base, e);
    if (std::isnan(r)) ok = false;
    return r;
}

inline double Sign(double x)
{
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

inline void Mul3(const double m[3][3], const double v[3], double out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// Adapted cone value to its compressed response.
inline double Compress(double x, double FL, bool& ok)
{
    const double q = SafePow(FL * std::fabs(x) / 100.0, 0.42, ok);
    return Sign(x) * 400.0 * q / (27.13 + q);
}

// Compressed response back to the adapted cone value.
inline double Decompress(double x, double FL, bool& ok)
{
    const double ax = std::fabs(x);
    if (ax >= 400.0) return x >= 0 ? kDecompressLimit : -kDecompressLimit;
    return Sign(x) * (100.0 / FL) * k27_13pow1over042 * SafePow(ax / (400.0 - ax), k1over042, ok);
}

inline bool AllFinite(const double* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool ModelIsFinite(const kroCAM16Model& m)
{
    const double v[] = {m.RGBw[0],    m.RGBw[1],    m.RGBw[2],    m.DRGB[0], m.DRGB[1], m.DRGB[2],
                        m.DRGBinv[0], m.DRGBinv[1], m.DRGBinv[2], m.RGBwc[0], m.RGBwc[1], m.RGBwc[2],
                        m.RGBaw[0],   m.RGBaw[1],   m.RGBaw[2],   m.F,       m.c,       m.Nc,
                        m.n,          m.Nbb,        m.Ncb,        m.z,       m.FL,      m.FL4,
                        m.D,          m.k,          m.Aw};
    return AllFinite(v, (int)(sizeof(v) / sizeof(v[0])));
}

} // namespace

extern "C" {

kroCAM16Model* kroCIECAM16Init(kroContext ContextID, const kroCAM16Conditions* pVC)
{
    _kroAssert(pVC != NULL);

    // Viewing conditions arrive from files the user opens: refuse those for which the
    // model has no meaning instead of letting NaN through as a valid model.
    const double in[] = {pVC->Xw, pVC->Yw, pVC->Zw, pVC->Yb, pVC->La, pVC->surround};
    if (!AllFinite(in, 6)) return NULL;
    if (pVC->La <= 0 || pVC->Yb <= 0 || pVC->Yw <= 0) return NULL;

    ModelRecord* record = (ModelRecord*)_kroMallocZero(ContextID, sizeof(ModelRecord));
    if (record == NULL) return NULL;
    kroCAM16Model* m = &record->pub;

    bool ok = true;
    m->ContextID = ContextID;
    m->XYZw[0] = pVC->Xw;
    m->XYZw[1] = pVC->Yw;
    m->XYZw[2] = pVC->Zw;
    m->La = pVC->La;
    m->Yb = pVC->Yb;
    m->Yw = pVC->Yw;

    const double S = pVC->surround < 0 ? 0.0 : (pVC->surround > 2 ? 2.0 : pVC->surround);
    m->surround = S;

    // Surround: c runs 0.525 (dark) .. 0.59 (dim) .. 0.69 (average), F and Nc follow it.
    m->c = S >= 1 ? 0.59 + (S - 1) * 0.09999999999999998 : 0.525 + S * 0.06499999999999995;
    m->F = m->c >= 0.59 ? 0.9 + (m->c - 0.59) / 0.1 * 0.09999999999999998
                        : 0.8 + (m->c - 0.525) / 0.065 * 0.09999999999999998;
    m->Nc = m->F;

    m->k = 1.0 / (5.0 * m->La + 1.0);
    const double k4 = m->k * m->k * m->k * m->k;
    const double oneMinusK4 = 1.0 - k4;
    m->FL = m->La * k4 + 0.1 * oneMinusK4 * oneMinusK4 * SafePow(5.0 * m->La, 1.0 / 3.0, ok);

    m->n = m->Yb / m->Yw;
    m->z = 1.48 + 0.29 * std::sqrt(m->n);
    m->FL4 = SafePow(m->FL, 0.25, ok);
    m->Nbb = m->Ncb = 0.725 * SafePow(m->n, -0.2, ok);

    if (pVC->discount) {
        m->D = 1.0;
    } else {
        m->D = m->F * (1.0 + -0.2777777777777778 * std::exp((-42.0 - m->La) / 92.0));
        if (m->D < 0) m->D = 0;
        if (m->D > 1) m->D = 1;
    }

    Mul3(kM16, m->XYZw, m->RGBw);
    bool conesPositive = true;
    for (int i = 0; i < 3; i++) {
        if (!(m->RGBw[i] > 0)) conesPositive = false;
        m->DRGB[i] = m->D * (m->Yw / m->RGBw[i] - 1.0) + 1.0;
        m->DRGBinv[i] = 1.0 / m->DRGB[i];
        m->RGBwc[i] = m->DRGB[i] * m->RGBw[i];
        m->RGBaw[i] = Compress(m->RGBwc[i], m->FL, ok);
    }

    m->Aw = m->Nbb * (2.0 * m->RGBaw[0] + m->RGBaw[1] + 0.05 * m->RGBaw[2] - 0.305);

    const double alphaBase = 1.64 - std::pow(0.29, m->n);
    record->alphaScale = SafePow(alphaBase, 0.73, ok);
    record->alphaScaleInv = SafePow(alphaBase, -0.73, ok);
    if (!std::isfinite(record->alphaScale) || !std::isfinite(record->alphaScaleInv)) ok = false;

    // A non-positive achromatic white (adapting luminance so low that the compressed white
    // falls under the offset) would make every lightness ratio meaningless.
    if (!ok || !conesPositive || !(m->Aw > 0) || !ModelIsFinite(*m)) {
        _kroFree(ContextID, m);
        return NULL;
    }
    return m;
}

void kroCIECAM16Done(kroCAM16Model* pMod)
{
    if (pMod == NULL) return;
    _kroFree(pMod->ContextID, pMod);
}

kroBool kroCIECAM16Forward(const kroCAM16Model* pMod, const kroXYZ* pIn, kroCAM16Correlates* pOut)
{
    _kroAssert(pMod != NULL);
    _kroAssert(pIn != NULL);
    _kroAssert(pOut != NULL);

    bool ok = true;
    const double xyz[3] = {pIn->X, pIn->Y, pIn->Z};
    double rgb[3], rgbp[3];
    Mul3(kM16, xyz, rgb);
    for (int i = 0; i < 3; i++)
        rgbp[i] = Compress(pMod->DRGB[i] * rgb[i], pMod->FL, ok);

    const double a = rgbp[0] - 12.0 * rgbp[1] / 11.0 + rgbp[2] / 11.0;
    const double b = (rgbp[0] + rgbp[1] - 2.0 * rgbp[2]) / 9.0;

    const double hRad = std::atan2(b, a);
    double h = std::fmod(hRad * kRadToDeg, 360.0);
    while (h < 0) h += 360.0;
    // A tiny negative angle rounds to 360 when lifted; keep h within 0 <= h < 360.
    if (h >= 360.0) h -= 360.0;

    const double A = pMod->Nbb * (2.0 * rgbp[0] + rgbp[1] + 0.05 * rgbp[2] - 0.305);

    const double r = A / pMod->Aw;
    const double sJ = r < 0 ? 0.0 : SafePow(r, pMod->c * pMod->z / 2.0, ok);
    const double J = 100.0 * sJ * sJ;
    const double Q = (4.0 / pMod->c) * sJ * (pMod->Aw + 4.0) * pMod->FL4;

    const double et = (std::cos(hRad + 2.0) + 3.8) * 0.25;
    const double t = std::sqrt(a * a + b * b) * pMod->Nc * k50000over13 * pMod->Ncb * et /
                     (rgbp[0] + rgbp[1] + 1.05 * rgbp[2] + 0.305);

    const double alpha = SafePow(t, 0.9, ok) * Record(pMod).alphaScale;

    const double C = alpha * sJ;
    const double M = C * pMod->FL4;
    const double s = 50.0 * std::sqrt(pMod->c * alpha / (pMod->Aw + 4.0));

    const double out[6] = {J, Q, C, M, s, h};
    if (!ok || !AllFinite(out, 6)) return FALSE;

    pOut->J = J;
    pOut->Q = Q;
    pOut->C = C;
    pOut->M = M;
    pOut->s = s;
    pOut->h = h;
    return TRUE;
}

kroBool kroCIECAM16Reverse(const kroCAM16Model* pMod, uint32_t Flags, const kroCAM16Correlates* pIn,
                           kroXYZ* pOut)
{
    _kroAssert(pMod != NULL);
    _kroAssert(pIn != NULL);
    _kroAssert(pOut != NULL);

    bool ok = true;
    const double hRad = std::fmod(pIn->h, 360.0) * kDegToRad;
    const double sinH = std::sin(hRad);
    const double cosH = std::cos(hRad);

    double sJ;
    if (Flags & KRO_CAM16_Q) {
        if (pIn->Q <= 0) {
            pOut->X = pOut->Y = pOut->Z = 0;
            return TRUE;
        }
        sJ = pIn->Q * (pMod->c / 4.0) / ((pMod->Aw + 4.0) * pMod->FL4);
    } else {
        if (pIn->J <= 0) {
            pOut->X = pOut->Y = pOut->Z = 0;
            return TRUE;
        }
        sJ = 0.1 * std::sqrt(pIn->J);
    }

    double alpha;
    if (Flags & KRO_CAM16_S)
        alpha = 0.0004 * pIn->s * pIn->s * (pMod->Aw + 4.0) / pMod->c;
    else if (Flags & KRO_CAM16_M)
        alpha = (pIn->M / pMod->FL4) / sJ;
    else
        alpha = pIn->C / sJ;

    const double t = SafePow(alpha * Record(pMod).alphaScaleInv, k1over09, ok);

    const double A = pMod->Aw * SafePow(sJ, 2.0 / (pMod->c * pMod->z), ok);
    const double p2 = A / pMod->Nbb + 0.305;

    const double et = (std::cos(hRad + 2.0) + 3.8) * 0.25;

    // The + 0.305 mirrors the offset in the denominator of t in Forward.
    const double gamma = 23.0 * (p2 + 0.305) * t /
                         (23.0 * pMod->Nc * k50000over13 * pMod->Ncb * et + t * (11.0 * cosH + 108.0 * sinH));

    const double a = gamma * cosH;
    const double b = gamma * sinH;

    const double rgbp[3] = {
        (460.0 * p2 + 451.0 * a + 288.0 * b) * k1over1403,
        (460.0 * p2 - 891.0 * a - 261.0 * b) * k1over1403,
        (460.0 * p2 - 220.0 * a - 6300.0 * b) * k1over1403,
    };

    double rgb[3], xyz[3];
    for (int i = 0; i < 3; i++)
        rgb[i] = Decompress(rgbp[i], pMod->FL, ok) * pMod->DRGBinv[i];
    Mul3(kM16inv, rgb, xyz);

    if (!ok || !AllFinite(xyz, 3)) return FALSE;

    pOut->X = xyz[0];
    pOut->Y = xyz[1];
    pOut->Z = xyz[2];
    return TRUE;
}

} // extern "C"
