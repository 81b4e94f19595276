#include "kroedid.h"

/* Placeholder while the reader is being built. */
kroBool kroxParseEDID(const uint8_t*, size_t, kroxEDIDInfo*) { return FALSE; }
