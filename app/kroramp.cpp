#include "kroramp.h"

/* Placeholder while the resampler is being built. */
void kroxResampleRamp(const uint16_t*, uint32_t, uint16_t*, uint32_t) {}
