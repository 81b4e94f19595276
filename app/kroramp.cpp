// Resampling a gamma ramp channel between table sizes. Output entry j sits at the position
// j * (nIn - 1) / (nOut - 1) of the input, which keeps both ends; the value there is the straight line
// between its two neighbours, rounded to the nearest integer. Positions are kept as exact fractions
// (numerator over nOut - 1) so no floating-point error creeps into the rounding.
//
// A round trip n -> m -> n (m > n) gives back every entry where the input is straight (its second
// difference D2 = in[i-1] - 2 in[i] + in[i+1] is 0, and at both ends) exactly, so the identity i * 257
// survives 256 -> 1024 -> 256 and 256 -> 4096 -> 256 unchanged: the way up rounds each value by less than
// half a step, the way back interpolates two such values and rounds again. Where the input bends, the
// way back reads the straight line between two up-sampled points on either side of the bend, which
// misses the entry by at most h/4 |D2| with h = (n - 1) / (m - 1); the entry then comes back within
// 1 + h/4 |D2|, and within 1 wherever h/4 |D2| < 1 (|D2| < 16 for 1024 entries, < 64 for 4096). When
// m - 1 is a multiple of n - 1 the way back lands on the original points and every entry is exact.

#include "kroramp.h"

void kroxResampleRamp(const uint16_t* in, uint32_t nIn, uint16_t* out, uint32_t nOut)
{
    if (in == nullptr || out == nullptr || nIn == 0 || nOut == 0) return;
    if (nIn == 1) {
        for (uint32_t j = 0; j < nOut; ++j) out[j] = in[0];
        return;
    }
    if (nOut == 1) {
        out[0] = in[0];
        return;
    }
    const uint64_t den = nOut - 1;
    for (uint32_t j = 0; j < nOut; ++j) {
        const uint64_t pos = static_cast<uint64_t>(j) * (nIn - 1);     // < 2^64: both factors < 2^32
        uint64_t i = pos / den;
        uint64_t rem = pos % den;
        if (i >= nIn - 1) {                                              // the last entry itself
            out[j] = in[nIn - 1];
            continue;
        }
        // value = a + (b - a) * rem / den, rounded half up, in exact integer arithmetic.
        const int64_t a = in[i], b = in[i + 1];
        const int64_t num = a * static_cast<int64_t>(den) + (b - a) * static_cast<int64_t>(rem);
        const int64_t d = static_cast<int64_t>(den);
        int64_t v = (2 * num + d) / (2 * d);                             // num >= 0: plain division floors
        if (v < 0) v = 0;
        if (v > 65535) v = 65535;
        out[j] = static_cast<uint16_t>(v);
    }
}
