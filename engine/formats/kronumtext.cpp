// Locale-free number text: the decimal parser and the printer of one printf double conversion.
//
// Numbers are read and printed here without the C library's locale-dependent conversions, so a text
// written under any locale reads back the same. Nothing here allocates.

#include "kro_formats.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Decimal digits to the nearest double

double _kroIT8DecimalBuilder::Value(bool negative) const
{
    double v = 0.0;
    if (count_ > 0) {
        int64_t e = exp_ + userExp_;
        if (e > 100000) e = 100000;
        if (e < -100000) e = -100000;
        // Exact fast path: a mantissa below 2^53 and a power of ten that is exact in a double
        // give the correctly rounded result with one multiplication or division.
        if (count_ <= 15 && e >= -22 && e <= 22) {
            static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            int64_t m = 0;
            for (size_t i = 0; i < count_; i++) m = m * 10 + (digits_[i] - '0');
            v = static_cast<double>(m);
            v = e >= 0 ? v * kPow10[e] : v / kPow10[-e];
            return negative ? -v : v;
        }
        char text[kMaxDigits + 16];
        memcpy(text, digits_, count_);
        size_t n = count_;
        text[n++] = 'e';
        auto r = std::to_chars(text + n, text + sizeof text, e);
        auto res = std::from_chars(text, r.ptr, v, std::chars_format::scientific);
        if (res.ec == std::errc::result_out_of_range) v = (e > 0) ? HUGE_VAL : 0.0;
    }
    return negative ? -v : v;
}

namespace {

// ---------------------------------------------------------------------------
// Double printing: one printf floating conversion, rendered as in the "C" locale.

struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    char conv = 'g';
    const char* prefix = nullptr; // literal text before the conversion ("%%" stands for '%')
    size_t prefixLen = 0;
    const char* suffix = nullptr; // literal text after it
    size_t suffixLen = 0;
};

// Reads a format of exactly one floating conversion with literal text around it. False for anything
// else (then the default format is used), so no format can reach for arguments that are not there.
bool ParseFormat(const char* fmt, Conversion& c)
{
    c = Conversion();
    c.prefix = fmt;
    const char* p = fmt;
    for (;; ++p) {
        if (*p == 0) return false;
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        break;
    }
    c.prefixLen = static_cast<size_t>(p - fmt);
    ++p;
    for (;; ++p) {
        if (*p == '-') c.left = true;
        else if (*p == '+') c.plus = true;
        else if (*p == ' ') c.space = true;
        else if (*p == '#') c.alt = true;
        else if (*p == '0') c.zero = true;
        else break;
    }
    while (_kroIT8IsDigit(static_cast<unsigned char>(*p))) {
        c.width = c.width * 10 + (*p++ - '0');
        if (c.width > 1000) return false;
    }
    if (*p == '.') {
        ++p;
        c.precision = 0;
        while (_kroIT8IsDigit(static_cast<unsigned char>(*p))) {
            c.precision = c.precision * 10 + (*p++ - '0');
            if (c.precision > 500) return false;
        }
    }
    if (*p == 'l' || *p == 'L') ++p;
    if (*p == 0 || !strchr("eEfFgGaA", *p)) return false;
    c.conv = *p++;
    c.suffix = p;
    for (; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] != '%') return false;
        ++p;
    }
    c.suffixLen = static_cast<size_t>(p - c.suffix);
    return true;
}

// A bounded output: keeps at most cap - 1 characters and always ends with a NUL.
struct BoundedOut {
    char* p;
    size_t cap;
    size_t n = 0;
    void Put(char ch)
    {
        if (n + 1 < cap) p[n++] = ch;
    }
    void Put(const char* s, size_t len)
    {
        for (size_t i = 0; i < len; i++) Put(s[i]);
    }
    void Literal(const char* s, size_t len)
    {
        for (size_t i = 0; i < len; i++) {
            Put(s[i]);
            if (s[i] == '%' && i + 1 < len && s[i + 1] == '%') ++i;
        }
    }
    void Fill(char ch, size_t count)
    {
        for (size_t i = 0; i < count; i++) Put(ch);
    }
    void End()
    {
        if (cap) p[n < cap ? n : cap - 1] = 0;
    }
};

// Inserts a character at position at of a text of n characters (buffer large enough).
size_t InsertAt(char* buf, size_t n, size_t at, char ch)
{
    memmove(buf + at + 1, buf + at, n - at);
    buf[at] = ch;
    return n + 1;
}

size_t FindChar(const char* buf, size_t n, char ch)
{
    const void* hit = memchr(buf, ch, n);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - buf) : n;
}

// %.Pg of a positive finite value from its shortest round-trip digits, or 0 when those need more than
// P digits. For P <= 15 the P-digit grid is coarser than half a unit in the last place of any double, so
// the shortest digits, padded with zeros, are exactly the correctly rounded P digits.
size_t ShortestGeneral(double a, int P, char* buf)
{
    char sci[40];
    const char* end = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific).ptr;
    const char* e = static_cast<const char*>(memchr(sci, 'e', static_cast<size_t>(end - sci)));
    if (e == nullptr) return 0;
    char digits[24];
    int k = 0;
    for (const char* q = sci; q < e; ++q)
        if (*q != '.') digits[k++] = *q;
    if (k > P) return 0;
    int X = 0;
    for (const char* q = e + 2; q < end; ++q) X = X * 10 + (*q - '0');
    if (e[1] == '-') X = -X;

    if (X < -4 || X >= P) { // exponent form: exactly the shortest scientific text
        const size_t n = static_cast<size_t>(end - sci);
        memcpy(buf, sci, n);
        return n;
    }
    size_t n = 0;
    if (X >= 0) {
        for (int i = 0; i <= X; i++) buf[n++] = i < k ? digits[i] : '0';
        if (k > X + 1) {
            buf[n++] = '.';
            for (int i = X + 1; i < k; i++) buf[n++] = digits[i];
        }
    } else {
        buf[n++] = '0';
        buf[n++] = '.';
        for (int i = 0; i < -X - 1; i++) buf[n++] = '0';
        for (int i = 0; i < k; i++) buf[n++] = digits[i];
    }
    return n;
}

// The digits of a non-negative value for one conversion, without sign or padding; returns the length.
size_t ConvertMagnitude(double a, const Conversion& c, char* buf, size_t cap)
{
    const char lower = static_cast<char>(c.conv | 0x20);
    char* const end = buf + cap - 2; // room for an inserted '.'
    size_t n;

    if (std::isnan(a) || std::isinf(a)) {
        memcpy(buf, std::isnan(a) ? "nan" : "inf", 3);
        n = 3;
    } else if (lower == 'f') {
        const int prec = c.precision < 0 ? 6 : c.precision;
        n = static_cast<size_t>(std::to_chars(buf, end, a, std::chars_format::fixed, prec).ptr - buf);
        if (c.alt && prec == 0) buf[n++] = '.';
    } else if (lower == 'e') {
        const int prec = c.precision < 0 ? 6 : c.precision;
        n = static_cast<size_t>(std::to_chars(buf, end, a, std::chars_format::scientific, prec).ptr - buf);
        if (c.alt && prec == 0) n = InsertAt(buf, n, FindChar(buf, n, 'e'), '.');
    } else if (lower == 'a') {
        buf[0] = '0';
        buf[1] = 'x';
        auto r = c.precision < 0 ? std::to_chars(buf + 2, end, a, std::chars_format::hex)
                                 : std::to_chars(buf + 2, end, a, std::chars_format::hex, c.precision);
        n = static_cast<size_t>(r.ptr - buf);
    } else {
        int P = c.precision < 0 ? 6 : c.precision;
        if (P == 0) P = 1;
        if (!c.alt && P <= 15 && a >= DBL_MIN && (n = ShortestGeneral(a, P, buf)) != 0) {
            // done: the shortest digits were the %.Pg digits
        } else if (!c.alt) {
            // The general form is defined as %.Pg in the "C" locale.
            n = static_cast<size_t>(std::to_chars(buf, end, a, std::chars_format::general, P).ptr - buf);
        } else {
            // %#g: the style of %e with precision P - 1 decides, and trailing zeros stay.
            n = static_cast<size_t>(std::to_chars(buf, end, a, std::chars_format::scientific, P - 1).ptr - buf);
            const size_t epos = FindChar(buf, n, 'e');
            int X = 0;
            const char* q = buf + epos + 1;
            const bool negExp = (*q == '-');
            for (++q; q < buf + n; ++q) X = X * 10 + (*q - '0');
            if (negExp) X = -X;
            if (P > X && X >= -4)
                n = static_cast<size_t>(std::to_chars(buf, end, a, std::chars_format::fixed, P - 1 - X).ptr - buf);
            if (FindChar(buf, n, '.') == n) n = InsertAt(buf, n, FindChar(buf, n, 'e'), '.');
        }
    }
    if (c.conv >= 'A' && c.conv <= 'Z')
        for (size_t i = 0; i < n; i++) buf[i] = static_cast<char>(_kroIT8ToUpper(static_cast<unsigned char>(buf[i])));
    return n;
}

void FormatDoubleInto(char* out, size_t cap, const char* fmt, double v)
{
    Conversion c;
    if (fmt == nullptr || !ParseFormat(fmt, c)) ParseFormat(KRO_IT8_DEFAULT_DBL_FORMAT, c);

    char digits[1200];
    const size_t nd = ConvertMagnitude(std::fabs(v), c, digits, sizeof digits);
    const bool negative = std::signbit(v) && !std::isnan(v);
    const char sign = negative ? '-' : (c.plus ? '+' : (c.space ? ' ' : 0));
    const size_t len = nd + (sign ? 1 : 0);
    const size_t pad = static_cast<size_t>(c.width) > len ? static_cast<size_t>(c.width) - len : 0;

    BoundedOut o{out, cap};
    o.Literal(c.prefix, c.prefixLen);
    if (pad && !c.left && !(c.zero && std::isfinite(v))) o.Fill(' ', pad);
    if (sign) o.Put(sign);
    size_t at = 0;
    if (pad && !c.left && c.zero && std::isfinite(v)) {
        if (nd > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) at = 2;
        o.Put(digits, at);
        o.Fill('0', pad);
    }
    o.Put(digits + at, nd - at);
    if (pad && c.left) o.Fill(' ', pad);
    o.Literal(c.suffix, c.suffixLen);
    o.End();
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points

double _kroIT8ParseFloat(const char* Buffer)
{
    if (Buffer == nullptr) return 0.0;
    const auto* p = reinterpret_cast<const unsigned char*>(Buffer);
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    _kroIT8DecimalBuilder b;
    while (_kroIT8IsDigit(*p)) b.Digit(*p++ - '0', false);
    if (*p == '.') {
        ++p;
        while (_kroIT8IsDigit(*p)) b.Digit(*p++ - '0', true);
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        int sgn = 1;
        if (*p == '-' || *p == '+') sgn = (*p++ == '-') ? -1 : 1;
        int64_t e = 0;
        while (_kroIT8IsDigit(*p)) _kroIT8AddExponentDigit(e, *p++ - '0');
        b.Exponent(sgn * e);
    }
    return b.Value(negative);
}

void _kroIT8FormatDouble(char* Buffer, uint32_t BufferSize, const char* Format, double Value)
{
    FormatDoubleInto(Buffer, BufferSize, Format, Value);
}
