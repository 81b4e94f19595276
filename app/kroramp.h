/*
 * Pravelle: video-card gamma ramps of different sizes. The program's ramps have 256 entries per channel;
 * display hardware has its own size (256, 1024, 4096 ...). Qt-free.
 */
#ifndef KRORAMP_H
#define KRORAMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resamples one channel of nIn entries into nOut entries by linear interpolation, the first and last
   entries kept; nIn and nOut at least 1 (a single entry is repeated). */
void kroxResampleRamp(const uint16_t* in, uint32_t nIn, uint16_t* out, uint32_t nOut);

#ifdef __cplusplus
}
#endif

#endif
