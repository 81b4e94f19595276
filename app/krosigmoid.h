/*
 * Pravelle engine extension: the program's own parametric tone-curve types.
 *
 * Seven types, 109 to 115, and their inverse forms -109 to -115, delivered as one
 * parametric-curves plug-in ('parH') that the program registers with kroPlugin at
 * start-up. The engine searches plug-in types before its built-in ones, so the
 * plug-in's 109 replaces the engine's: same S-curve, but a steepness of 0 gives the
 * identity instead of a division by zero.
 *
 * Building blocks, for a steepness k != 0:
 *   L(t)   = 1 / (1 + e^-t)
 *   s(k)   = 0.5 / (L(k) - 0.5)                  scale through (0, 0) and (1, 1)
 *   S_k(x) = s(k) (L(k (2x - 1)) - 0.5) + 0.5     S_k(0) = 0, S_k(0.5) = 0.5, S_k(1) = 1
 *   S_k^-1 is its exact inverse; S_k and S_k^-1 do not depend on the sign of k.
 *
 * With a first parameter of exactly 0 every type falls back to a plain form (mostly
 * the identity); see the evaluator in krosigmoid.cpp for each type's forms. The
 * evaluator keeps no state and never clamps; clamping is left to the curve
 * evaluation and to the callers.
 */
#ifndef KROSIGMOID_H
#define KROSIGMOID_H

#include "kro.h"
#include "kro_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The curve types of the plug-in; negate one for its inverse form. Parameters P0, P1. */
enum {
    KRO_SIGMOID_PLAIN = 109,          /* k: normalised logistic S-curve S_k(x) */
    KRO_SIGMOID_GAMMA = 110,          /* g, o: x^g + o/3 */
    KRO_SIGMOID_SCURVE = 111,         /* k, o: S_k(x) + o/3 for k > 0, S_|k|^-1(x) + o/3 for k < 0 */
    KRO_SIGMOID_OFFSET = 112,         /* o: x + o/3 */
    KRO_SIGMOID_INVERSE_GAMMA = 113,  /* g, o: 1 - (x^(1/g) + o/3) */
    KRO_SIGMOID_INVERSE_SCURVE = 114, /* k, o: 1 - (type 111) */
    KRO_SIGMOID_SHIFTED = 115         /* k, o: S_k(x + o), the offset neither divided nor added last */
};

/* The sigmoidal-curves plug-in record, for kroPlugin / kroPluginTHR. It is one static,
 * read-only record that lives for the whole program: never free it or write through it.
 * Registering it again in the same context simply puts another copy first. */
kroParametricCurvesPlugin* kroSigmoidals(void);

#ifdef __cplusplus
}
#endif

#endif
