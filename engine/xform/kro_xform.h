/*
 * Vorelix colour engine: pixel formats, formatters, transforms, intents and optimisation.
 * Internal to the engine; not part of the public API.
 */
#ifndef KRO_XFORM_H
#define KRO_XFORM_H

#include "kro_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KRO_XFORM_H */
