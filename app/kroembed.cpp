// TEMP stub: the embedded-profile reader is built on its own branch; this stand-in finds no profile in
// any file so that the programs link until it is merged. Drop this file at that merge.

#include "kroembed.h"

extern "C" void* kroxReadEmbeddedProfile(FILE*, size_t* size)
{
    if (size != NULL) *size = 0;
    return NULL;
}
