// Four-character signatures of tags, tag types, colour spaces and profile classes from their text.

#pragma once

#include "kro.h"

// The signature of four characters ("curv", "RGB ", "A2B0"), the first one in the high byte, as KRO_SIG
// makes it.
constexpr kroSignature Sig(const char s[5])
{
    return KRO_SIG(s[0], s[1], s[2], s[3]);
}
