// Half floats: the tables of binary16 <-> binary32 conversion, built at compile time by the table
// method of J. van der Zijp, "Fast Half Float Conversions". The conversions themselves are inline
// in kro_xform.h.

#include "kro_xform.h"

namespace {

constexpr _kroHalfTablesType MakeHalfTables()
{
    _kroHalfTablesType t{};

    // Half to float: the mantissa of a subnormal half is normalised, counting the shifts in the
    // exponent; a normal half keeps its mantissa and gets its exponent from the second table.
    t.Mantissa[0] = 0;
    for (uint32_t i = 1; i < 1024; i++) {
        uint32_t m = i << 13;
        uint32_t e = 0;
        while ((m & 0x800000u) == 0) {
            e -= 0x800000u;
            m <<= 1;
        }
        m &= ~0x800000u;
        t.Mantissa[i] = m | (e + 0x38800000u);
    }
    for (uint32_t i = 1024; i < 2048; i++)
        t.Mantissa[i] = 0x38000000u + ((i - 1024) << 13);

    t.Exponent[0] = 0;
    for (uint32_t i = 1; i < 31; i++)
        t.Exponent[i] = i << 23;
    t.Exponent[31] = 0x47800000u;
    t.Exponent[32] = 0x80000000u;
    for (uint32_t i = 33; i < 63; i++)
        t.Exponent[i] = 0x80000000u + ((i - 32) << 23);
    t.Exponent[63] = 0xC7800000u;

    for (uint32_t i = 0; i < 64; i++)
        t.Offset[i] = (i == 0 || i == 32) ? 0 : 1024;

    // Float to half, by the float's sign and exponent; the mantissa is shifted, never rounded.
    for (int i = 0; i < 256; i++) {
        const int e = i - 127;
        uint16_t base = 0;
        uint8_t shift = 24;
        if (e < -24) { // below the smallest subnormal half: zero
            base = 0;
            shift = 24;
        }
        else if (e < -14) { // a subnormal half
            base = (uint16_t)(0x0400 >> (-e - 14));
            shift = (uint8_t)(-e - 1);
        }
        else if (e <= 15) { // a normal half
            base = (uint16_t)((e + 15) << 10);
            shift = 13;
        }
        else if (e < 128) { // too large: infinity
            base = 0x7C00;
            shift = 24;
        }
        else { // infinity and NaN keep the top bits of their mantissa
            base = 0x7C00;
            shift = 13;
        }
        t.Base[i] = base;
        t.Shift[i] = shift;
        t.Base[i + 256] = (uint16_t)(base | 0x8000);
        t.Shift[i + 256] = shift;
    }
    return t;
}

} // namespace

extern "C" {

constinit const _kroHalfTablesType _kroHalfTables = MakeHalfTables();

} // extern "C"
