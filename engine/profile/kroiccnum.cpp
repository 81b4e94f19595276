/*
 * Vorelix colour engine: ICC number encoding.
 *
 * The numbers of ICC.1 as they travel through an I/O handler: byte order, the fixed-point formats,
 * dateTimeNumber, the big-endian readers and writers, UTF-16 text, the type base of a tag body,
 * 4-byte alignment and formatted text.
 */
#include "kro_profile.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>

/* ------------------------------------------------------------- byte order */

uint16_t _kroAdjustEndianess16(uint16_t Word)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // A big-endian host already holds numbers in profile order. Elsewhere the swap is its own
    // inverse, so readers and writers share these helpers.
    return Word;
#else
    // Word is promoted to int, so the left shift leaves bits above bit 15 and the cast drops them:
    // 0x1234 gives 0x12 | 0x123400, cut to 0x3412.
    return (uint16_t)((Word >> 8) | (Word << 8));
#endif
}

uint32_t _kroAdjustEndianess32(uint32_t DWord)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return DWord;
#else
    // Each byte moves to its mirrored place, so 0x11223344 becomes 0x44332211. The masks keep
    // neighbouring bytes out of the two middle places.
    return (DWord >> 24) | ((DWord >> 8) & 0x0000FF00u) | ((DWord << 8) & 0x00FF0000u) | (DWord << 24);
#endif
}

// Result may be the same address as QWord, because all eight bytes are taken before any is stored.
void _kroAdjustEndianess64(uint64_t* Result, const uint64_t* QWord)
{
    _kroAssert(Result != NULL);
    _kroAssert(QWord != NULL);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    *Result = *QWord;
#else
    uint8_t src[8];
    uint8_t dst[8];
    memcpy(src, QWord, 8);
    for (int i = 0; i < 8; ++i) dst[i] = src[7 - i];
    memcpy(Result, dst, 8);
#endif
}

/* ---------------------------------------------------- fixed-point numbers */

kroFloat64Number _kro15Fixed16toDouble(kroS15Fixed16Number fix32)
{
    return (kroFloat64Number)fix32 / 65536.0;
}

// Rounds to the nearest 1/65536, halves upward, and saturates to 32 signed bits. 1.5 becomes 98304
// (0x00018000); 40000.0 would need 2621440000 and becomes 2147483647. NaN gives 0.
kroS15Fixed16Number _kroDoubleTo15Fixed16(kroFloat64Number v)
{
    const double x = std::floor(v * 65536.0 + 0.5);
    /* Out-of-range values saturate; converting them directly would be undefined. */
    if (x != x) return 0;
    // The limits are tested on the rounded double, so the final cast sees only values that fit.
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return (kroS15Fixed16Number)x;
}

kroFloat64Number _kro8Fixed8toDouble(kroU8Fixed8Number fixed8)
{
    return (kroFloat64Number)fixed8 / 256.0;
}

kroU8Fixed8Number _kroDoubleTo8Fixed8(kroFloat64Number val)
{
    /* The 15.16 value with its low byte dropped; outside 0 .. 255.996 the result saturates rather
       than wrapping to an unrelated value. */
    const kroS15Fixed16Number fixed32 = _kroDoubleTo15Fixed16(val);
    if (fixed32 < 0) return 0;
    // The shift rounds down: 2.2 is 144179 in 15.16 and 563 here, which reads back as 2.19921875.
    const int32_t fixed8 = fixed32 >> 8;
    return fixed8 > 0xFFFF ? (kroU8Fixed8Number)0xFFFF : (kroU8Fixed8Number)fixed8;
}

kroFloat64Number _kroU16Fixed16toDouble(kroU16Fixed16Number fix32)
{
    return (kroFloat64Number)fix32 / 65536.0;
}

// The unsigned format reaches just under 65536, so 32768.0 becomes 0x80000000, a value that would
// saturate in the signed one. NaN and negative input give 0.
kroU16Fixed16Number _kroDoubleToU16Fixed16(kroFloat64Number v)
{
    const double x = std::floor(v * 65536.0 + 0.5);
    if (x != x || x <= 0.0) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return (kroU16Fixed16Number)x;
}

/* ------------------------------------------------------------ date and time */

namespace {

// Takes 64 bits so that callers can add an offset before the range check. -5 becomes 0 and 70000
// becomes 65535.
uint16_t SaturateToWord(int64_t v)
{
    return v < 0 ? (uint16_t)0 : v > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)v;
}

} // namespace

// Source still has its big-endian fields, and each is swapped on the way out. Values are passed on
// without a range check.
void _kroDecodeDateTimeNumber(const kroDateTimeNumber* Source, struct tm* Dest)
{
    _kroAssert(Source != NULL);
    _kroAssert(Dest != NULL);

    Dest->tm_sec = _kroAdjustEndianess16(Source->seconds);
    Dest->tm_min = _kroAdjustEndianess16(Source->minutes);
    Dest->tm_hour = _kroAdjustEndianess16(Source->hours);
    Dest->tm_mday = _kroAdjustEndianess16(Source->day);
    // struct tm counts months from 0 and years from 1900, so a stored 3 and 2024 become 2 and 124.
    Dest->tm_mon = _kroAdjustEndianess16(Source->month) - 1;
    Dest->tm_year = _kroAdjustEndianess16(Source->year) - 1900;
    // The format carries neither weekday nor day of the year, so both get a value that no real
    // date has.
    Dest->tm_wday = -1;
    Dest->tm_yday = -1;
    Dest->tm_isdst = 0;
}

// The result is in big-endian order, ready to be copied into a header as it is. Fields outside 16
// bits saturate instead of wrapping.
void _kroEncodeDateTimeNumber(kroDateTimeNumber* Dest, const struct tm* Source)
{
    _kroAssert(Source != NULL);
    _kroAssert(Dest != NULL);

    /* 64-bit sums: a year near INT_MAX cannot overflow on its way to 16 bits. */
    Dest->seconds = _kroAdjustEndianess16(SaturateToWord(Source->tm_sec));
    Dest->minutes = _kroAdjustEndianess16(SaturateToWord(Source->tm_min));
    Dest->hours = _kroAdjustEndianess16(SaturateToWord(Source->tm_hour));
    Dest->day = _kroAdjustEndianess16(SaturateToWord(Source->tm_mday));
    // The cast comes before the addition, which would otherwise be done in int.
    Dest->month = _kroAdjustEndianess16(SaturateToWord((int64_t)Source->tm_mon + 1));
    Dest->year = _kroAdjustEndianess16(SaturateToWord((int64_t)Source->tm_year + 1900));
}

/* ----------------------------------------------------------------- readers */

kroBool _kroReadUInt8Number(kroIOHandler* io, uint8_t* n)
{
    _kroAssert(io != NULL);
    uint8_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    // A NULL n skips the number: its bytes are consumed and nothing is stored. The other
    // single-number readers keep to this rule.
    if (n != NULL) *n = tmp;
    return TRUE;
}

kroBool _kroReadUInt16Number(kroIOHandler* io, uint16_t* n)
{
    _kroAssert(io != NULL);
    uint16_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) *n = _kroAdjustEndianess16(tmp);
    return TRUE;
}

// Goes through the single reader so that each element is swapped. If it fails part-way, the
// elements before that point are already stored. A NULL Array just moves past n numbers.
kroBool _kroReadUInt16Array(kroIOHandler* io, uint32_t n, uint16_t* Array)
{
    _kroAssert(io != NULL);
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroReadUInt16Number(io, Array != NULL ? Array + i : NULL)) return FALSE;
    }
    return TRUE;
}

kroBool _kroReadUInt32Number(kroIOHandler* io, uint32_t* n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) *n = _kroAdjustEndianess32(tmp);
    return TRUE;
}

// The value is stored before it is judged, so *n is set even when FALSE reports an unacceptable
// number. With a NULL n no judgement is made.
kroBool _kroReadFloat32Number(kroIOHandler* io, kroFloat32Number* n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n == NULL) return TRUE;

    tmp = _kroAdjustEndianess32(tmp);
    float v;
    static_assert(sizeof(v) == sizeof(tmp), "float32Number is 4 bytes");
    // Copying the bits avoids an aliasing violation, and the swap is done while they are still an
    // integer.
    memcpy(&v, &tmp, sizeof(v));
    *n = v;

    /* Magnitudes this large, NaNs, infinities and subnormals do not occur in sound profiles. */
    if (v > 1e20f || v < -1e20f) return FALSE;
    // A NaN compares false with both limits above, so this test is what rejects it, together with
    // subnormals. Zero of either sign passes.
    const int kind = std::fpclassify(v);
    return (kind == FP_ZERO || kind == FP_NORMAL) ? TRUE : FALSE;
}

kroBool _kroReadUInt64Number(kroIOHandler* io, uint64_t* n)
{
    _kroAssert(io != NULL);
    uint64_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    if (n != NULL) _kroAdjustEndianess64(n, &tmp);
    return TRUE;
}

kroBool _kroRead15Fixed16Number(kroIOHandler* io, kroFloat64Number* n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    if (io->Read(io, &tmp, sizeof(tmp), 1) != 1) return FALSE;
    // The swap works on unsigned bits and the cast brings the sign back: 0xFFFF8000 is -32768,
    // which decodes to -0.5.
    if (n != NULL) *n = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32(tmp));
    return TRUE;
}

kroBool _kroReadXYZNumber(kroIOHandler* io, kroXYZ* XYZ)
{
    _kroAssert(io != NULL);
    kroEncodedXYZNumber xyz;
    // The three coordinates arrive in one read, so a failure leaves XYZ unchanged.
    if (io->Read(io, &xyz, sizeof(xyz), 1) != 1) return FALSE;
    if (XYZ != NULL) {
        XYZ->X = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)xyz.X));
        XYZ->Y = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)xyz.Y));
        XYZ->Z = _kro15Fixed16toDouble((kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)xyz.Z));
    }
    return TRUE;
}

/* ----------------------------------------------------------------- writers */

kroBool _kroWriteUInt8Number(kroIOHandler* io, uint8_t n)
{
    _kroAssert(io != NULL);
    return io->Write(io, sizeof(n), &n);
}

kroBool _kroWriteUInt16Number(kroIOHandler* io, uint16_t n)
{
    _kroAssert(io != NULL);
    const uint16_t tmp = _kroAdjustEndianess16(n);
    return io->Write(io, sizeof(tmp), &tmp);
}

// Stops at the first failed write, with the earlier numbers already sent. Array must not be NULL
// here, even for n = 0.
kroBool _kroWriteUInt16Array(kroIOHandler* io, uint32_t n, const uint16_t* Array)
{
    _kroAssert(io != NULL);
    _kroAssert(Array != NULL);
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroWriteUInt16Number(io, Array[i])) return FALSE;
    }
    return TRUE;
}

kroBool _kroWriteUInt32Number(kroIOHandler* io, uint32_t n)
{
    _kroAssert(io != NULL);
    const uint32_t tmp = _kroAdjustEndianess32(n);
    return io->Write(io, sizeof(tmp), &tmp);
}

// Writes any bit pattern, while _kroReadFloat32Number refuses NaN, infinities, subnormals and
// magnitudes above 1e20. Callers must keep to that range if the value is to be read back.
kroBool _kroWriteFloat32Number(kroIOHandler* io, kroFloat32Number n)
{
    _kroAssert(io != NULL);
    uint32_t tmp;
    static_assert(sizeof(n) == sizeof(tmp), "float32Number is 4 bytes");
    memcpy(&tmp, &n, sizeof(tmp));
    tmp = _kroAdjustEndianess32(tmp);
    return io->Write(io, sizeof(tmp), &tmp);
}

kroBool _kroWriteUInt64Number(kroIOHandler* io, const uint64_t* n)
{
    _kroAssert(io != NULL);
    _kroAssert(n != NULL);
    uint64_t tmp;
    _kroAdjustEndianess64(&tmp, n);
    return io->Write(io, sizeof(tmp), &tmp);
}

kroBool _kroWrite15Fixed16Number(kroIOHandler* io, kroFloat64Number n)
{
    _kroAssert(io != NULL);
    // Out-of-range input saturates in the conversion, so only the handler can make this write
    // fail.
    const uint32_t tmp = _kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(n));
    return io->Write(io, sizeof(tmp), &tmp);
}

kroBool _kroWriteXYZNumber(kroIOHandler* io, const kroXYZ* XYZ)
{
    _kroAssert(io != NULL);
    _kroAssert(XYZ != NULL);
    kroEncodedXYZNumber xyz;
    xyz.X = (kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(XYZ->X));
    xyz.Y = (kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(XYZ->Y));
    xyz.Z = (kroS15Fixed16Number)_kroAdjustEndianess32((uint32_t)_kroDoubleTo15Fixed16(XYZ->Z));
    return io->Write(io, sizeof(xyz), &xyz);
}

/* --------------------------------------------------- type base, alignment */

kroSignature _kroReadTypeBase(kroIOHandler* io)
{
    _kroAssert(io != NULL);
    uint32_t base[2]; /* signature, reserved */
    // 0 doubles as the failure result, so a stored signature of 0 looks the same as a failed read.
    // The reserved word is consumed but not checked.
    if (io->Read(io, base, sizeof(base), 1) != 1) return 0;
    return _kroAdjustEndianess32(base[0]);
}

// Writes the same eight bytes that _kroReadTypeBase consumes.
kroBool _kroWriteTypeBase(kroIOHandler* io, kroSignature sig)
{
    _kroAssert(io != NULL);
    const uint32_t base[2] = {_kroAdjustEndianess32(sig), 0};
    return io->Write(io, sizeof(base), base);
}

namespace {

/* Bytes from the current position to the next multiple of 4. */
uint32_t AlignmentGap(kroIOHandler* io)
{
    const uint64_t at = io->Tell(io);
    // Adding 3 and clearing the two low bits rounds up: position 13 gives 16 and a gap of 3, while
    // 16 gives a gap of 0.
    const uint64_t next = (at + 3) & ~(uint64_t)3;
    return (uint32_t)(next - at);
}

} // namespace

kroBool _kroReadAlignment(kroIOHandler* io)
{
    _kroAssert(io != NULL);
    uint8_t skip[4];
    const uint32_t gap = AlignmentGap(io);
    if (gap == 0) return TRUE;
    if (gap > sizeof(skip)) return FALSE;
    // The gap is read as one item of gap bytes, so success is a count of 1. The bytes skipped need
    // not be zero.
    return io->Read(io, skip, gap, 1) == 1;
}

kroBool _kroWriteAlignment(kroIOHandler* io)
{
    _kroAssert(io != NULL);
    const uint8_t zeros[4] = {0, 0, 0, 0};
    const uint32_t gap = AlignmentGap(io);
    if (gap == 0) return TRUE;
    if (gap > sizeof(zeros)) return FALSE;
    return io->Write(io, gap, zeros);
}

kroBool _kroIOPrintf(kroIOHandler* io, const char* frm, ...)
{
    _kroAssert(io != NULL);
    _kroAssert(frm != NULL);

    char buffer[2048];
    va_list args;
    va_start(args, frm);
    // The return value is the length the whole text needs, so 2047 or more means it was cut. The
    // longest text accepted has 2046 characters.
    const int len = vsnprintf(buffer, 2047, frm, args);
    va_end(args);
    if (len < 0 || len >= 2047) return FALSE; /* failed or cut */

    /* Numbers go out with a decimal point whatever the C locale says. */
    for (int i = 0; i < len; ++i) {
        if (buffer[i] == ',') buffer[i] = '.';
    }
    // The terminating zero is not written.
    return io->Write(io, (uint32_t)len, buffer);
}

/* ----------------------------------------------------------------- UTF-16 */

static_assert(sizeof(wchar_t) == 4, "wide texts are 32-bit characters");

namespace {

// Must be at least 2, or a surrogate pair would not fit even in an empty buffer.
constexpr uint32_t kUnitsPerChunk = 256; /* UTF-16 units moved per read or write call */

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

/* The UTF-16 units of one character; returns 1 or 2. */
uint32_t EncodeUTF16(uint32_t c, uint16_t out[2])
{
    // Where char is signed, the byte 0xE9 arrives as 0xFFFFFFE9, and its low byte gives U+00E9
    // back.
    if (c >= 0xFFFFFF80u) c &= 0xFFu; /* an 8-bit character widened with its sign */
    if (c <= 0xFFFF) {
        // A surrogate code is no character by itself and could make the reader reject the text, so
        // U+FFFD takes its place.
        out[0] = (IsHighSurrogate(c) || IsLowSurrogate(c)) ? (uint16_t)0xFFFD : (uint16_t)c;
        return 1;
    }
    if (c <= 0x10FFFF) {
        // U+1F600 leaves 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten bits, 0x200,
        // give 0xDE00.
        c -= 0x10000;
        out[0] = (uint16_t)(0xD800 + (c >> 10));
        out[1] = (uint16_t)(0xDC00 + (c & 0x3FF));
        return 2;
    }
    out[0] = 0xFFFD;
    return 1;
}

} // namespace

// n counts UTF-16 units, and Array needs room for n characters. With a NULL Array the units are
// skipped unchecked and *nChars stays 0. On failure *nChars is 0 too, though Array may already
// hold part of the text.
kroBool _kroReadWCharArrayEx(kroIOHandler* io, uint32_t n, wchar_t* Array, uint32_t* nChars)
{
    _kroAssert(io != NULL);
    if (nChars != NULL) *nChars = 0;

    uint16_t units[kUnitsPerChunk];
    // Both live outside the chunk loop, because a pair may have its halves in two chunks.
    uint32_t out = 0, high = 0; /* high: a high surrogate waiting for its low half */
    for (uint32_t left = n; left > 0;) {
        const uint32_t chunk = std::min(left, kUnitsPerChunk);
        if (io->Read(io, units, sizeof(uint16_t), chunk) != chunk) return FALSE;
        left -= chunk;
        if (Array == NULL) continue;
        for (uint32_t i = 0; i < chunk; i++) {
            const uint32_t u = _kroAdjustEndianess16(units[i]);
            if (high != 0) {
                if (!IsLowSurrogate(u)) return FALSE;
                // One constant removes both surrogate bases and adds 0x10000. For 0xD83D and
                // 0xDE00: 0x360F400 + 0xDE00 - 0x35FDC00 = 0x1F600.
                Array[out++] = (wchar_t)(high * 0x400 + u - 0x35FDC00u);
                high = 0;
            } else if (IsHighSurrogate(u)) {
                high = u;
            } else if (IsLowSurrogate(u)) {
                return FALSE;
            } else {
                Array[out++] = (wchar_t)u;
            }
        }
    }
    // The text ended in the middle of a pair.
    if (high != 0) return FALSE;
    if (Array != NULL) {
        // Each pair shortens the text by one, and the places left over are cleared. Without pairs
        // Array is full and has no terminator.
        for (uint32_t i = out; i < n; i++) Array[i] = 0;
    }
    if (nChars != NULL) *nChars = out;
    return TRUE;
}

kroBool _kroReadWCharArray(kroIOHandler* io, uint32_t n, wchar_t* Array)
{
    return _kroReadWCharArrayEx(io, n, Array, NULL);
}

// Gives the number of units _kroWriteWCharArray sends for the same text, since both use
// EncodeUTF16. The sum can reach 2n, hence 64 bits; a total too big for the result becomes
// UINT32_MAX.
uint32_t _kroWCharArrayUnits(uint32_t n, const wchar_t* Array)
{
    uint64_t units = 0;
    uint16_t pair[2];
    for (uint32_t i = 0; i < n; i++) units += EncodeUTF16((uint32_t)Array[i], pair);
    return (uint32_t)std::min<uint64_t>(units, UINT32_MAX);
}

kroBool _kroWriteWCharArray(kroIOHandler* io, uint32_t n, const wchar_t* Array)
{
    _kroAssert(io != NULL);
    _kroAssert(Array != NULL || n == 0);

    uint16_t units[kUnitsPerChunk];
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t pair[2];
        const uint32_t k = EncodeUTF16((uint32_t)Array[i], pair);
        // The buffer goes out before a character that would not fit, so a pair stays within one
        // write: with 255 units used, a pair waits for the next buffer.
        if (used + k > kUnitsPerChunk) {
            if (!io->Write(io, used * (uint32_t)sizeof(uint16_t), units)) return FALSE;
            used = 0;
        }
        for (uint32_t j = 0; j < k; j++) units[used++] = _kroAdjustEndianess16(pair[j]);
    }
    // Sends the remainder. An empty text writes nothing and succeeds.
    if (used > 0 && !io->Write(io, used * (uint32_t)sizeof(uint16_t), units)) return FALSE;
    return TRUE;
}
