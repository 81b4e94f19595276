// The program's parametric tone-curve types 109 to 115 and their inverse forms,
// evaluated by the engine through one 'parH' plug-in record.

#include "krosigmoid.h"

#include <cmath>

namespace {

// The logistic function L(t).
inline double Logistic(double t)
{
    return 1.0 / (1.0 + std::exp(-t));
}

// s(k): the scale that stretches L(k (2x - 1)) - 0.5 to pass through (0, 0) and (1, 1).
// Odd in k, so S_k below comes out the same for k and -k.
inline double Scale(double k)
{
    return 0.5 / (Logistic(k) - 0.5);
}

// S_k(x), k != 0.
inline double SCurve(double k, double x)
{
    return Scale(k) * (Logistic(k * (2.0 * x - 1.0)) - 0.5) + 0.5;
}

// S_k^-1(x), k != 0: the exact inverse of S_k. Outside the curve's range (u not in
// (0, 1)) the logarithm has no value and the result is NaN or infinite, which the
// curve evaluation and the callers deal with.
inline double InverseSCurve(double k, double x)
{
    const double u = (x - 0.5) / Scale(k) + 0.5;
    return 0.5 * (1.0 - std::log(1.0 / u - 1.0) / k);
}

// The S-curve of type 111: S_k for k > 0, its inverse with |k| for k < 0.
// A NaN k takes the first branch; either gives NaN.
inline double SignedSCurve(double k, double x)
{
    return k < 0 ? InverseSCurve(-k, x) : SCurve(k, x);
}

// The inverse form of SignedSCurve as type -111 uses it.
inline double SignedInverseSCurve(double k, double x)
{
    return k < 0 ? SCurve(-k, x) : InverseSCurve(k, x);
}

// A power that never raises a negative base: a negative base stays itself when the
// exponent is within 1e-4 of 1 (the curve is then the identity there) and gives 0
// otherwise. A NaN base takes the power branch.
inline double SafePow(double base, double exponent)
{
    if (!(base < 0)) return std::pow(base, exponent);
    return std::fabs(exponent - 1.0) < 1e-4 ? base : 0.0;
}

// The evaluator of the collection. P0 is the steepness, exponent or (type 112) the
// offset; P1 is the offset. A P0 of exactly 0 selects each type's fallback form, which
// for the S-curves avoids the division by zero in s(0); a NaN P0 counts as non-zero.
double EvalSigmoidal(int32_t Type, const double Params[KRO_MAX_CURVE_PARAMS], double x)
{
    const double p0 = Params[0];
    const double o = Params[1];
    const bool flat = (p0 == 0.0);

    switch (Type) {
    case KRO_SIGMOID_PLAIN:
        return flat ? x : SCurve(p0, x);
    case -KRO_SIGMOID_PLAIN:
        return flat ? x : InverseSCurve(p0, x);

    case KRO_SIGMOID_GAMMA:
        return flat ? x : SafePow(x, p0) + o / 3.0;
    case -KRO_SIGMOID_GAMMA:
        return flat ? x : SafePow(x - o / 3.0, 1.0 / p0);

    // With k = 0 the offset has no effect: the curve stays the identity until the
    // steepness moves.
    case KRO_SIGMOID_SCURVE:
        return flat ? x : SignedSCurve(p0, x) + o / 3.0;
    // Subtracts the offset after the inverse S-curve, so with an offset this is not
    // the exact inverse of type 111.
    case -KRO_SIGMOID_SCURVE:
        return flat ? x : SignedInverseSCurve(p0, x) - o / 3.0;

    case KRO_SIGMOID_OFFSET:
        return flat ? x : x + p0 / 3.0;
    case -KRO_SIGMOID_OFFSET:
        return flat ? x : x - p0 / 3.0;

    case KRO_SIGMOID_INVERSE_GAMMA:
        return flat ? -x : 1.0 - (SafePow(x, 1.0 / p0) + o / 3.0);
    // One minus the inverse of type 110 taken with exponent 1/g; not the inverse of 113.
    case -KRO_SIGMOID_INVERSE_GAMMA:
        return flat ? -x : 1.0 - SafePow(x - o / 3.0, p0);

    case KRO_SIGMOID_INVERSE_SCURVE:
        return flat ? 1.0 - (x + o / 3.0) : 1.0 - (SignedSCurve(p0, x) + o / 3.0);
    // One minus type -111; not the inverse of 114.
    case -KRO_SIGMOID_INVERSE_SCURVE:
        return flat ? 1.0 - (x - o / 3.0) : 1.0 - (SignedInverseSCurve(p0, x) - o / 3.0);

    case KRO_SIGMOID_SHIFTED:
        return flat ? x + o : SCurve(p0, x + o);
    case -KRO_SIGMOID_SHIFTED:
        return flat ? x - o : InverseSCurve(p0, x) - o;

    default:
        return 0.0;
    }
}

const kroParametricCurvesPlugin kSigmoidals = {
    {kroPluginMagic, 2190, kroPluginKindParametricCurves, nullptr},
    7,
    {KRO_SIGMOID_PLAIN, KRO_SIGMOID_GAMMA, KRO_SIGMOID_SCURVE, KRO_SIGMOID_OFFSET, KRO_SIGMOID_INVERSE_GAMMA,
     KRO_SIGMOID_INVERSE_SCURVE, KRO_SIGMOID_SHIFTED},
    {1, 2, 2, 1, 2, 2, 2},
    EvalSigmoidal,
};

} // namespace

extern "C" kroParametricCurvesPlugin* kroSigmoidals(void)
{
    // The engine only reads plug-in records; the record stays in read-only storage.
    return const_cast<kroParametricCurvesPlugin*>(&kSigmoidals);
}
