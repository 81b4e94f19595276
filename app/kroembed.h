/*
 * Pravelle engine extension: the ICC profile embedded in an image file, read without decoding the image.
 *
 * JPEG: the APP2 "ICC_PROFILE" chunks, found by walking the markers from the start of the image by their
 * lengths up to the first start-of-scan or end-of-image (image data, and anything after the first image,
 * are never read), joined 1 .. count when every chunk is there exactly once and all name the same count.
 * PNG: the first iCCP chunk, wherever it lies (after the image data or the end chunk too), its keyword
 * 1 .. 79 bytes long (an empty keyword is no valid iCCP), its zlib stream inflated with a bound on its
 * size and required to end within the chunk. Chunk CRCs are not checked.
 */
#ifndef KROEMBED_H
#define KROEMBED_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest embedded profile accepted, inflated or joined: far above any real profile. */
#define KROX_MAX_EMBEDDED_PROFILE (64u * 1024u * 1024u)

/* Reads the image file from its current position and returns the embedded profile's bytes in a block
   the caller releases with free(), with *size set; NULL (and *size 0) when the file is neither JPEG nor
   PNG, holds no embedded profile, or is damaged where the profile should be; NULL also when f or size is
   NULL. The file stays open, at an unspecified position. */
void* kroxReadEmbeddedProfile(FILE* f, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
