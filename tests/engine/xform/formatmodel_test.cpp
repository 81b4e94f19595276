// The stock pixel formatters against one model of the buffer layouts.
//
// The model below is written from the layout rules alone: which samples are colour and which are
// extra (extra-first is reverse XOR swap-first), reversed order, the swap-first rotation without
// extras, planes a stride apart, byte-swapped words, min-is-white, premultiplied alpha, the ink
// spaces' 0 to 100 range, the ICC Lab and XYZ encodings, and half, single and double samples. It
// does not know the stock routines; it knows only which rows the tables hold ({type, mask}) and the
// few rows whose arithmetic is their own (the grey rows that fill three working values, the PCS
// rows, the Lab version 2 rows). Every row present in a stock table is checked on random pixels
// through the lookup, must be reached by some word of the test's word list, and must sit in its
// documented place; and every documented row must be in its table.

#include "kro_xform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------------------------------------
// The documented rows: {type, fields the mask frees, arithmetic}
// ------------------------------------------------------------------------------------------------

constexpr uint32_t kCh = 0x78, kEx = 0x380, kRev = 0x400, kSwap = 0x800, kPl = 0x1000, kMiw = 0x2000,
                   kSf = 0x4000, kSp = 0x1F0000, kPre = 0x800000;
constexpr uint32_t kOptimised = 0x200000;

enum class Rule {
    Layout,       // the layout rules, nothing else
    Grey3,        // the layout rules for one channel, its value copied into working values 1 and 2
    LabPCS,       // Lab values to or from ICC version 4 words (or normalised floats)
    XYZPCS,       // XYZ values to or from 1.15 words (or normalised floats)
    LabV2,        // Lab version 2 bytes or words to or from version 4 working values
    LabV2HighByte // float Lab to version 4 words of which the high byte is stored
};

struct RowSpec {
    uint32_t type;
    uint32_t any;
    Rule rule;
};

constexpr uint32_t kGenFloat16In = kCh | kEx | kRev | kPl | kMiw | kSf | kSp;
constexpr uint32_t kGen8In = kCh | kEx | kRev | kMiw | kSf | kSp | kPre;
constexpr uint32_t kGen16InPlanar = kCh | kEx | kRev | kSwap | kMiw | kSp;

const RowSpec kInput16[] = {
    {0x4A0018, kEx | kPl, Rule::LabPCS}, {0x490018, kEx | kPl, Rule::XYZPCS},
    {0x4A001C, kEx | kPl, Rule::LabPCS}, {0x49001C, kEx | kPl, Rule::XYZPCS},
    {0x430008, 0, Rule::Grey3},          {0x400000, kGenFloat16In, Rule::Layout},
    {0x400004, kGenFloat16In, Rule::Layout}, {0x400002, kGenFloat16In, Rule::Layout},
    {0x9, kSp, Rule::Grey3},             {0x89, kSp, Rule::Grey3},
    {0x109, kSp, Rule::Grey3},           {0x2009, kSp, Rule::Grey3},
    {0x100011, 0, Rule::Layout},         {0x1E0019, 0, Rule::LabV2},
    {0x1E4099, 0, Rule::LabV2},          {0x1E001A, 0, Rule::LabV2},
    {0x19, kSp, Rule::Layout},           {0x419, kSp, Rule::Layout},
    {0x499, kSp, Rule::Layout},          {0x4099, kSp, Rule::Layout},
    {0x4499, kSp, Rule::Layout},         {0x21, kSp, Rule::Layout},
    {0x2021, kSp, Rule::Layout},         {0x4021, kSp, Rule::Layout},
    {0x421, kSp, Rule::Layout},          {0x4421, kSp, Rule::Layout},
    {0x1001, kGen8In, Rule::Layout},     {0x1, kGen8In, Rule::Layout},
    {0xA, kSp, Rule::Grey3},             {0x200A, kSp, Rule::Grey3},
    {0x18A, kSp, Rule::Grey3},           {0x12, kSp, Rule::Layout},
    {0x1A, kSp, Rule::Layout},           {0x22, kSp, Rule::Layout},
    {0x41A, kSp, Rule::Layout},          {0x409A, kSp, Rule::Layout},
    {0x49A, kSp, Rule::Layout},          {0x2022, kSp, Rule::Layout},
    {0x4022, kSp, Rule::Layout},         {0x422, kSp, Rule::Layout},
    {0x4422, kSp, Rule::Layout},         {0x1002, kGen16InPlanar, Rule::Layout},
    {0x2, kGen16InPlanar | kSf, Rule::Layout}, {0x1002, kGen16InPlanar | kPre, Rule::Layout},
    {0x2, kGen16InPlanar | kSf | kPre, Rule::Layout},
};

constexpr uint32_t kGenFloatIn = kCh | kEx | kRev | kPl | kSf | kSp;

const RowSpec kInputFloat[] = {
    {0x4A0018, kEx | kPl, Rule::LabPCS},      {0x4A001C, kEx | kPl, Rule::LabPCS},
    {0x490018, kEx | kPl, Rule::XYZPCS},      {0x49001C, kEx | kPl, Rule::XYZPCS},
    {0x400004, kGenFloatIn | kPre, Rule::Layout}, {0x400000, kGenFloatIn | kPre, Rule::Layout},
    {0x1E0019, 0, Rule::LabV2},               {0x1E4099, 0, Rule::LabV2},
    {0x1E001A, 0, Rule::LabV2},               {0x1, kGenFloatIn, Rule::Layout},
    {0x2, kGenFloatIn, Rule::Layout},         {0x400002, kGenFloatIn, Rule::Layout},
};

constexpr uint32_t kGen16Out = kCh | kEx | kRev | kSwap | kMiw | kSf | kSp | kPre;

const RowSpec kOutput16[] = {
    {0x4A0018, kEx | kPl, Rule::LabPCS}, {0x490018, kEx | kPl, Rule::XYZPCS},
    {0x4A001C, kEx | kPl, Rule::LabPCS}, {0x49001C, kEx | kPl, Rule::XYZPCS},
    {0x400000, kGenFloat16In, Rule::Layout}, {0x400004, kGenFloat16In, Rule::Layout},
    {0x400002, kGenFloat16In, Rule::Layout}, {0x9, kSp, Rule::Layout},
    {0x89, kSp, Rule::Layout},           {0x4089, kSp, Rule::Layout},
    {0x2009, kSp, Rule::Layout},         {0x1E0019, 0, Rule::LabV2},
    {0x1E4099, 0, Rule::LabV2},          {0x1E001A, 0, Rule::LabV2},
    {0x19, kSp, Rule::Layout},           {0x99, kSp, Rule::Layout},
    {0x4099, kSp, Rule::Layout},         {0x4499, kSp, Rule::Layout},
    {0x499, kSp, Rule::Layout},          {0x419, kSp, Rule::Layout},
    {0x21, kSp, Rule::Layout},           {0x2021, kSp, Rule::Layout},
    {0x4021, kSp, Rule::Layout},         {0x421, kSp, Rule::Layout},
    {0x4421, kSp, Rule::Layout},         {0x31, kSp, Rule::Layout},
    {0x431, kSp, Rule::Layout},          {0x1, kGen8In, Rule::Layout},
    {0x1001, kGen8In, Rule::Layout},     {0xA, kSp, Rule::Layout},
    {0x8A, kSp, Rule::Layout},           {0x408A, kSp, Rule::Layout},
    {0x200A, kSp, Rule::Layout},         {0x80A, kSp, Rule::Layout},
    {0x1A, kSp, Rule::Layout},           {0x41A, kSp, Rule::Layout},
    {0x81A, kSp, Rule::Layout},          {0x9A, kSp, Rule::Layout},
    {0x49A, kSp, Rule::Layout},          {0x409A, kSp, Rule::Layout},
    {0x449A, kSp, Rule::Layout},         {0x22, kSp, Rule::Layout},
    {0x2022, kSp, Rule::Layout},         {0x422, kSp, Rule::Layout},
    {0x822, kSp, Rule::Layout},          {0x32, kSp, Rule::Layout},
    {0x432, kSp, Rule::Layout},          {0x2, kGen16Out, Rule::Layout},
    {0x1002, kGen16Out & ~kSf, Rule::Layout},
};

constexpr uint32_t kGenFloatOut = kCh | kEx | kRev | kPl | kMiw | kSf | kSp;

const RowSpec kOutputFloat[] = {
    {0x4A001C, kEx | kPl, Rule::LabPCS},     {0x49001C, kEx | kPl, Rule::XYZPCS},
    {0x4A0018, kEx | kPl, Rule::LabPCS},     {0x490018, kEx | kPl, Rule::XYZPCS},
    {0x1E0019, kEx | kPl, Rule::LabV2HighByte}, {0x1E001A, kEx | kPl, Rule::LabV2},
    {0x400004, kGenFloatOut, Rule::Layout},  {0x400000, kGenFloatOut, Rule::Layout},
    {0x2, kGenFloatOut, Rule::Layout},       {0x1, kGenFloatOut, Rule::Layout},
    {0x400002, kGenFloatOut & ~kPl, Rule::Layout},
};

// ------------------------------------------------------------------------------------------------
// The stock tables as the engine has them
// ------------------------------------------------------------------------------------------------

enum Direction : uint32_t { kInput = 0, kOutput = 1 };
enum Kind : uint32_t { k16 = 0, kFloat = 1 };

struct StockRow {
    uint32_t type, mask;
    void* routine; // the formatter, whatever its kind
};

std::vector<StockRow> StockTable(Direction dir, Kind kind)
{
    std::vector<StockRow> rows;
    uint32_t count = 0;
    if (kind == k16) {
        const _kroFormatters16Row* t =
            dir == kInput ? _kroStockInputFormatters16(&count) : _kroStockOutputFormatters16(&count);
        for (uint32_t i = 0; i < count; i++) rows.push_back({t[i].Type, t[i].Mask, (void*)t[i].Frm});
    } else {
        const _kroFormattersFloatRow* t =
            dir == kInput ? _kroStockInputFormattersFloat(&count) : _kroStockOutputFormattersFloat(&count);
        for (uint32_t i = 0; i < count; i++) rows.push_back({t[i].Type, t[i].Mask, (void*)t[i].Frm});
    }
    return rows;
}

struct Documented {
    const RowSpec* rows;
    size_t count;
};

Documented DocumentedTable(Direction dir, Kind kind)
{
    if (dir == kInput) return kind == k16 ? Documented{kInput16, std::size(kInput16)}
                                          : Documented{kInputFloat, std::size(kInputFloat)};
    return kind == k16 ? Documented{kOutput16, std::size(kOutput16)}
                       : Documented{kOutputFloat, std::size(kOutputFloat)};
}

std::string Hex(uint32_t v)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

const char* TableName(Direction dir, Kind kind)
{
    if (dir == kInput) return kind == k16 ? "16-bit input" : "float input";
    return kind == k16 ? "16-bit output" : "float output";
}

// For every stock row the index of its documented row, or a failure when the stock rows are not the
// documented ones in the documented order (a table may still lack some rows).
std::vector<size_t> MapToDocumented(Direction dir, Kind kind, const std::vector<StockRow>& stock)
{
    const Documented doc = DocumentedTable(dir, kind);
    std::vector<size_t> map;
    size_t next = 0;
    for (size_t i = 0; i < stock.size(); i++) {
        const uint32_t mask = stock[i].mask;
        size_t j = next;
        while (j < doc.count && !(doc.rows[j].type == stock[i].type && doc.rows[j].any == mask)) j++;
        if (j == doc.count) {
            ADD_FAILURE() << TableName(dir, kind) << " row " << i << " {type " << Hex(stock[i].type) << ", mask "
                          << Hex(mask) << "} is not a documented row in its place";
            map.push_back(SIZE_MAX);
            continue;
        }
        map.push_back(j);
        next = j + 1;
    }
    return map;
}

// The first stock row that takes a word, as the lookup scans them; -1 for none.
int FirstMatch(const std::vector<StockRow>& stock, uint32_t word)
{
    for (size_t i = 0; i < stock.size(); i++)
        if ((word & ~stock[i].mask) == stock[i].type) return (int)i;
    return -1;
}

// ------------------------------------------------------------------------------------------------
// The format word, decoded
// ------------------------------------------------------------------------------------------------

struct Fmt {
    uint32_t word;
    unsigned size; // bytes per sample, 8 for doubles
    bool flt;
    unsigned n, e;
    bool rev, bswap, planar, miw, sf, premul;
    unsigned space;

    bool Ink() const { return space == 5 || space == 6 || (space >= 19 && space <= 29); }
    bool ExtraFirst() const { return rev != sf; }
    unsigned Total() const { return n + e; }
    // The first stored colour sample, and the stored alpha sample of a premultiplied format.
    unsigned Start() const { return ExtraFirst() ? e : 0; }
    unsigned AlphaAt() const { return ExtraFirst() ? 0 : n; }
    bool HasAlpha() const { return premul && e > 0; }
    // The working value that stored colour sample i belongs to.
    unsigned Pos(unsigned i) const
    {
        unsigned idx = rev ? n - 1 - i : i;
        if (sf && e == 0 && !planar) idx = (idx + n - 1) % n;
        return idx;
    }
    double InkRange() const { return Ink() ? 100.0 : 1.0; }
    double WordScale() const { return Ink() ? 655.35 : 65535.0; }
};

Fmt Decode(uint32_t w)
{
    Fmt f{};
    f.word = w;
    f.size = w & 7;
    if (f.size == 0) f.size = 8;
    f.n = (w >> 3) & 15;
    f.e = (w >> 7) & 7;
    f.rev = (w >> 10) & 1;
    f.bswap = (w >> 11) & 1;
    f.planar = (w >> 12) & 1;
    f.miw = (w >> 13) & 1;
    f.sf = (w >> 14) & 1;
    f.space = (w >> 16) & 31;
    f.flt = (w >> 22) & 1;
    f.premul = (w >> 23) & 1;
    return f;
}

// ------------------------------------------------------------------------------------------------
// Independent arithmetic: rounding, halves, encodings
// ------------------------------------------------------------------------------------------------

uint16_t RoundWord(double d)
{
    d += 0.5;
    if (!(d > 0)) return 0;
    if (d >= 65535.0) return 0xFFFF;
    return (uint16_t)std::floor(d);
}

uint8_t To8(uint16_t v)
{
    // v / 257, rounded to nearest; v / 257 never lies exactly half-way.
    return (uint8_t)((2u * v + 257u) / 514u);
}

uint16_t Swab(uint16_t v)
{
    return (uint16_t)((v << 8) | (v >> 8));
}

// binary16 to its exact value.
double HalfValue(uint16_t h)
{
    const int exp = (h >> 10) & 31;
    const int man = h & 0x3FF;
    double v;
    if (exp == 0) v = std::ldexp((double)man, -24);
    else if (exp == 31) v = man ? NAN : INFINITY;
    else v = std::ldexp(1024.0 + man, exp - 25);
    return (h & 0x8000) ? -v : v;
}

// The nearest binary16 towards zero; infinity from 65536 on.
uint16_t HalfTowardZero(float x)
{
    const uint16_t sign = std::signbit(x) ? 0x8000 : 0;
    const double a = std::fabs((double)x);
    if (std::isnan(x)) return 0x7E00;
    if (a >= 65536.0) return sign | 0x7C00;
    if (a < std::ldexp(1.0, -14)) return sign | (uint16_t)std::floor(a * std::ldexp(1.0, 24));
    int e;
    const double m = std::frexp(a, &e); // a = m 2^e, 0.5 <= m < 1
    const int mant = (int)std::floor((m * 2.0 - 1.0) * 1024.0);
    return sign | (uint16_t)(((e - 1 + 15) << 10) | mant);
}

double Clamp(double v, double lo, double hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// ICC version 4 Lab words: L 0..100 over 0..0xFFFF, a and b -128..127 over 0..0xFFFF.
void LabToV4(const double lab[3], uint16_t w[3])
{
    w[0] = RoundWord(Clamp(lab[0], 0, 100) * 65535.0 / 100.0);
    w[1] = RoundWord((Clamp(lab[1], -128, 127) + 128.0) * 257.0);
    w[2] = RoundWord((Clamp(lab[2], -128, 127) + 128.0) * 257.0);
}

// ICC version 2 Lab words: L 100 at 0xFF00, a and b 0 at 0x8000.
void LabToV2(const double lab[3], uint16_t w[3])
{
    w[0] = RoundWord(Clamp(lab[0], 0, 65535.0 / 652.8) * 652.8);
    w[1] = RoundWord((Clamp(lab[1], -128, 127.99609375) + 128.0) * 256.0);
    w[2] = RoundWord((Clamp(lab[2], -128, 127.99609375) + 128.0) * 256.0);
}

// ICC XYZ numbers: 1.15 fixed point; no luminance means black.
void XYZToWords(const double xyz[3], uint16_t w[3])
{
    if (xyz[1] <= 0) {
        w[0] = w[1] = w[2] = 0;
        return;
    }
    for (int i = 0; i < 3; i++) w[i] = RoundWord(Clamp(xyz[i], 0, 65535.0 / 32768.0) * 32768.0);
}

uint16_t LabV2ToV4(uint16_t x)
{
    const uint32_t y = (((uint32_t)x << 8) | x) >> 8;
    return (uint16_t)std::min<uint32_t>(y, 0xFFFF);
}

uint16_t LabV4ToV2(uint16_t x)
{
    return (uint16_t)(((uint32_t)x * 256 + 128) / 257);
}

constexpr double kXYZMax = 65535.0 / 32768.0;

// Alpha in the 16.16 domain: 0xFFFF becomes 0x10000.
uint32_t AlphaFixed(uint16_t a)
{
    return a + (a + 0x7FFFu) / 0xFFFFu;
}

uint16_t Unpremultiply(uint16_t v, uint16_t a)
{
    const uint32_t af = AlphaFixed(a);
    if (af == 0) return v;
    return (uint16_t)std::min<uint64_t>((uint64_t)v * 0x10000u / af, 0xFFFF);
}

uint16_t Premultiply(uint16_t v, uint16_t a)
{
    return (uint16_t)(((uint64_t)AlphaFixed(a) * v + 0x8000u) >> 16);
}

// How a premultiplied byte-swapped word is read: the alpha word swapped or as stored, and the
// colour word swapped next to the buffer (before unpremultiplying, after premultiplying) or next to
// the working value. The documented order leaves this open as long as both directions agree.
struct SwapPolicy {
    bool alphaSwapped;
    bool swapAtBuffer;
};
const SwapPolicy kPolicies[4] = {{true, true}, {false, true}, {true, false}, {false, false}};

// ------------------------------------------------------------------------------------------------
// Sample access
// ------------------------------------------------------------------------------------------------

struct Layout {
    uint32_t stride; // bytes per plane
    unsigned pixels;
};

size_t SampleOffset(const Fmt& f, const Layout& L, unsigned pixel, unsigned s)
{
    if (f.planar) return (size_t)pixel * f.size + (size_t)s * L.stride;
    return ((size_t)pixel * f.Total() + s) * f.size;
}

size_t PixelOffset(const Fmt& f, unsigned pixel)
{
    return f.planar ? (size_t)pixel * f.size : (size_t)pixel * f.Total() * f.size;
}

size_t BufferBytes(const Fmt& f, const Layout& L)
{
    return f.planar ? (size_t)f.Total() * L.stride : (size_t)L.pixels * f.Total() * f.size;
}

uint16_t GetWord(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void PutWord(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// The value of a float, double or half sample.
double GetReal(const Fmt& f, const uint8_t* p)
{
    if (f.size == 2) return HalfValue(GetWord(p));
    if (f.size == 4) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

void PutReal(const Fmt& f, uint8_t* p, double v)
{
    if (f.size == 2) PutWord(p, HalfTowardZero((float)v));
    else if (f.size == 4) {
        const float x = (float)v;
        std::memcpy(p, &x, 4);
    } else std::memcpy(p, &v, 8);
}

// A byte or word sample widened to 16 bits (byte-swapped words as stored).
uint16_t GetInt(const Fmt& f, const uint8_t* p)
{
    return f.size == 1 ? (uint16_t)(p[0] * 257) : GetWord(p);
}

// ------------------------------------------------------------------------------------------------
// The model: one pixel
// ------------------------------------------------------------------------------------------------

// Working values of one pixel from 16-bit unpacking.
void ModelUnpack16(Rule rule, const Fmt& f, const uint8_t* buf, const Layout& L, unsigned px,
                   const SwapPolicy& pol, uint16_t out[16])
{
    auto at = [&](unsigned s) { return buf + SampleOffset(f, L, px, s); };
    if (rule == Rule::LabPCS || rule == Rule::XYZPCS) {
        double v[3];
        for (unsigned i = 0; i < 3; i++) v[i] = GetReal(f, at(i));
        if (f.size == 4)
            for (double& x : v) x = (double)(float)x;
        if (rule == Rule::LabPCS) LabToV4(v, out);
        else XYZToWords(v, out);
        return;
    }
    if (rule == Rule::LabV2) {
        for (unsigned i = 0; i < 3; i++) out[i] = LabV2ToV4(GetInt(f, at(f.Start() + i)));
        return;
    }
    uint16_t alpha = 0;
    if (!f.flt && f.HasAlpha()) {
        alpha = GetInt(f, at(f.AlphaAt()));
        if (f.bswap && pol.alphaSwapped) alpha = Swab(alpha);
    }
    for (unsigned i = 0; i < f.n; i++) {
        const uint8_t* p = at(f.Start() + i);
        uint16_t v;
        if (f.flt) {
            // Doubles are narrowed to single precision first.
            double x = GetReal(f, p);
            if (f.size == 8) x = (double)(float)x;
            v = RoundWord(x * f.WordScale());
        } else {
            v = GetInt(f, p);
            if (f.bswap && pol.swapAtBuffer) v = Swab(v);
            if (f.HasAlpha()) v = Unpremultiply(v, alpha);
            if (f.bswap && !pol.swapAtBuffer) v = Swab(v);
        }
        if (f.miw) v = (uint16_t)(0xFFFF - v);
        out[f.Pos(i)] = v;
    }
    if (rule == Rule::Grey3) out[1] = out[2] = out[0];
}

// Working values of one pixel from float unpacking.
void ModelUnpackFloat(Rule rule, const Fmt& f, const uint8_t* buf, const Layout& L, unsigned px, double out[16])
{
    auto at = [&](unsigned s) { return buf + SampleOffset(f, L, px, s); };
    if (rule == Rule::LabPCS) {
        out[0] = GetReal(f, at(0)) / 100.0;
        out[1] = (GetReal(f, at(1)) + 128.0) / 255.0;
        out[2] = (GetReal(f, at(2)) + 128.0) / 255.0;
        return;
    }
    if (rule == Rule::XYZPCS) {
        for (unsigned i = 0; i < 3; i++) out[i] = GetReal(f, at(i)) / kXYZMax;
        return;
    }
    if (rule == Rule::LabV2) {
        uint16_t w[3];
        for (unsigned i = 0; i < 3; i++) w[i] = LabV2ToV4(GetInt(f, at(f.Start() + i)));
        out[0] = w[0] / 65535.0;
        out[1] = w[1] / 65535.0;
        out[2] = w[2] / 65535.0;
        return;
    }
    double alpha = 0;
    if (f.HasAlpha() && f.flt) alpha = GetReal(f, at(f.AlphaAt())) / f.InkRange();
    for (unsigned i = 0; i < f.n; i++) {
        const uint8_t* p = at(f.Start() + i);
        double v;
        if (!f.flt) v = f.size == 1 ? p[0] / 255.0 : GetWord(p) / 65535.0;
        else {
            v = GetReal(f, p);
            if (f.HasAlpha() && alpha > 0) v /= alpha;
            v /= f.InkRange();
        }
        out[f.Pos(i)] = v;
    }
}

// One pixel packed from 16-bit working values into buf (whose other bytes stay as they are).
void ModelPack16(Rule rule, const Fmt& f, uint8_t* buf, const Layout& L, unsigned px, const SwapPolicy& pol,
                 const uint16_t in[16])
{
    auto at = [&](unsigned s) { return buf + SampleOffset(f, L, px, s); };
    if (rule == Rule::LabPCS) {
        PutReal(f, at(0), in[0] * 100.0 / 65535.0);
        PutReal(f, at(1), in[1] / 257.0 - 128.0);
        PutReal(f, at(2), in[2] / 257.0 - 128.0);
        return;
    }
    if (rule == Rule::XYZPCS) {
        for (unsigned i = 0; i < 3; i++) PutReal(f, at(i), in[i] / 32768.0);
        return;
    }
    if (rule == Rule::LabV2) {
        for (unsigned i = 0; i < 3; i++) {
            const uint16_t v2 = LabV4ToV2(in[i]);
            uint8_t* p = at(f.Start() + i);
            if (f.size == 1) p[0] = To8(v2);
            else PutWord(p, v2);
        }
        return;
    }
    uint16_t alpha = 0;
    if (!f.flt && f.HasAlpha()) {
        alpha = GetInt(f, at(f.AlphaAt()));
        if (f.bswap && pol.alphaSwapped) alpha = Swab(alpha);
    }
    for (unsigned i = 0; i < f.n; i++) {
        uint8_t* p = at(f.Start() + i);
        uint16_t v = in[f.Pos(i)];
        if (f.flt) {
            double x = v / f.WordScale();
            if (f.miw) x = f.InkRange() - x;
            PutReal(f, p, x);
            continue;
        }
        if (f.bswap && !pol.swapAtBuffer) v = Swab(v);
        if (f.miw) v = (uint16_t)(0xFFFF - v);
        if (f.HasAlpha()) v = Premultiply(v, alpha);
        if (f.size == 1) p[0] = To8(v);
        else PutWord(p, (f.bswap && pol.swapAtBuffer) ? Swab(v) : v);
    }
}

// One pixel packed from float working values.
void ModelPackFloat(Rule rule, const Fmt& f, uint8_t* buf, const Layout& L, unsigned px, const double in[16])
{
    auto at = [&](unsigned s) { return buf + SampleOffset(f, L, px, s); };
    if (rule == Rule::LabPCS || rule == Rule::LabV2HighByte || rule == Rule::LabV2) {
        const double lab[3] = {in[0] * 100.0, in[1] * 255.0 - 128.0, in[2] * 255.0 - 128.0};
        if (rule == Rule::LabPCS) {
            for (unsigned i = 0; i < 3; i++) PutReal(f, at(i), lab[i]);
            return;
        }
        uint16_t w[3];
        if (rule == Rule::LabV2HighByte) {
            LabToV4(lab, w);
            for (unsigned i = 0; i < 3; i++) at(i)[0] = (uint8_t)(w[i] >> 8);
        } else {
            LabToV2(lab, w);
            for (unsigned i = 0; i < 3; i++) PutWord(at(i), w[i]);
        }
        return;
    }
    if (rule == Rule::XYZPCS) {
        for (unsigned i = 0; i < 3; i++) PutReal(f, at(i), in[i] * kXYZMax);
        return;
    }
    for (unsigned i = 0; i < f.n; i++) {
        uint8_t* p = at(f.Start() + i);
        const double v = in[f.Pos(i)];
        if (f.flt) {
            double x = v * f.InkRange();
            if (f.miw) x = f.InkRange() - x;
            PutReal(f, p, x);
            continue;
        }
        const double d = f.miw ? 65535.0 - v * 65535.0 : v * 65535.0;
        const uint16_t w = RoundWord(d);
        if (f.size == 1) p[0] = To8(w);
        else PutWord(p, w);
    }
}

// ------------------------------------------------------------------------------------------------
// Random pixels: safe from rounding ties
// ------------------------------------------------------------------------------------------------

// Values whose products with every scale the formatters round after lie well away from a rounding
// boundary, so the model's double arithmetic and any sound single-precision order give the same
// words; a routine that truncates, or scales by a wrong factor, still differs on many of them.
bool SafeFor(double x, double scale)
{
    const double p = x * scale;
    const double frac = p - std::floor(p);
    return std::fabs(frac - 0.5) > 0.03;
}

struct Rng {
    std::mt19937 g{20240613};
    uint32_t U(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(g); }
    double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
    // A stored real sample (as the format stores it) for value (k + u) / scale - offset.
    double Sample(const Fmt& f, double scale, double offset)
    {
        for (int tries = 0;; tries++) {
            const double k = std::floor(Real(-0.03 * scale, 1.03 * scale));
            const double x = (k + Real(0.05, 0.95)) / scale - offset;
            double stored = x;
            if (f.size == 2) stored = HalfValue(HalfTowardZero((float)x));
            else if (f.size == 4 || f.size == 8) stored = (double)(float)x;
            if (SafeFor(stored + offset, scale) || tries > 200) return stored;
        }
    }
    uint16_t Word()
    {
        switch (U(8)) {
            case 0: return 0;
            case 1: return 0xFFFF;
            default: return (uint16_t)U(65536);
        }
    }
    // A float working value, safe for every word scale the float packers round after.
    double WorkingFloat()
    {
        for (;;) {
            const double x = (std::floor(Real(-2000, 67535)) + Real(0.05, 0.95)) / 65535.0;
            const double v = (float)x;
            if (SafeFor(v, 65535) && SafeFor(v, 65280) && SafeFor(v * 100.0, 655.35)) return v;
        }
    }
};

// Fills a buffer for format f: colour samples in their rule's value range, extras random.
void FillBuffer(Rng& rng, Rule rule, const Fmt& f, const Layout& L, std::vector<uint8_t>& buf)
{
    for (uint8_t& b : buf) b = (uint8_t)rng.U(256);
    for (unsigned px = 0; px < L.pixels; px++) {
        for (unsigned s = 0; s < f.Total(); s++) {
            uint8_t* p = buf.data() + SampleOffset(f, L, px, s);
            const bool colour = s >= f.Start() && s < f.Start() + f.n;
            const bool alpha = f.HasAlpha() && s == f.AlphaAt();
            if (!f.flt) {
                if (f.size == 1) p[0] = (uint8_t)(rng.Word() >> 8);
                else PutWord(p, rng.Word());
                continue;
            }
            if (alpha) {
                const uint32_t pick = rng.U(6);
                PutReal(f, p, pick == 0 ? 0.0 : pick == 1 ? f.InkRange() : rng.Real(0.01, 1.0) * f.InkRange());
                continue;
            }
            if (!colour) {
                PutReal(f, p, rng.Real(0, 1)); // never read
                continue;
            }
            const unsigned i = s - f.Start();
            double scale = f.WordScale(), offset = 0;
            if (rule == Rule::LabPCS) {
                scale = i == 0 ? 655.35 : 257.0;
                offset = i == 0 ? 0 : 128.0;
            } else if (rule == Rule::XYZPCS) scale = 32768.0;
            PutReal(f, p, rng.Sample(f, scale, offset));
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Calling the engine's formatters
// ------------------------------------------------------------------------------------------------

uint8_t* Call16(void* fn, _kroTransform_struct* t, uint16_t* w, uint8_t* p, uint32_t stride)
{
    return ((kroFormatter16Fn)fn)(t, w, p, stride);
}

uint8_t* CallFloat(void* fn, _kroTransform_struct* t, float* w, uint8_t* p, uint32_t stride)
{
    return ((kroFormatterFloatFn)fn)(t, w, p, stride);
}

void* Lookup(uint32_t word, Direction dir, Kind kind)
{
    return (void*)_kroGetFormatter(NULL, word, (kroFormatterDirection)dir, kind).Fmt16;
}

// ------------------------------------------------------------------------------------------------
// The word list: named layouts and random words over every documented row's free fields
// ------------------------------------------------------------------------------------------------

const uint32_t kNamedWords[] = {
    KRO_FORMAT_BGRA_8, KRO_FORMAT_RGB_8,  KRO_FORMAT_RGBA_8,  KRO_FORMAT_BGR_8,   KRO_FORMAT_GRAY_8,
    KRO_FORMAT_RGB_16, KRO_FORMAT_RGBA_16, KRO_FORMAT_GRAY_16, KRO_FORMAT_LAB_16, KRO_FORMAT_LAB_DBL,
    KRO_FORMAT_RGB_DBL, KRO_FORMAT_XYZ_DBL,
    0x840099, // premultiplied RGBA 8
    0x844499, // premultiplied BGRA 8
    0x842099, // premultiplied, min-is-white RGBA 8
    0x84009A, // premultiplied RGBA 16
    0x84011A, // premultiplied RGB 16, two extras
    0x84059A, // premultiplied RGB 16 reversed, three extras leading
    0x84109A, // premultiplied planar RGBA 16
    0x84121A, // premultiplied planar RGB 16, two extras
    0x8408A9, // byte-swapped premultiplied, four words and one extra
    0x4081A,  // byte-swapped RGB 16
    0x4101A,  // planar RGB 16
    0x41019,  // planar RGB 8
    0x62021,  // CMYK 8 min-is-white
    0x60022,  // CMYK 16
    0x460024, // CMYK float: the ink range
    0x460020, // CMYK double
    0x460022, // CMYK half
    0x44101C, // planar RGB float
    0x44001A, // RGB half
    0x44101A, // planar RGB half
    0x4A1018, // planar Lab double
    0x4A009C, // Lab float with an extra
    0xC4009C, // premultiplied RGBA float
    0xC4409C, // premultiplied ARGB float
    0x44099,  // RGB 8 with a leading extra
    0x4429,   // five bytes reversed with swap first, no extras
    0x442A,   // five words reversed with swap first, no extras
    0x44442C, // five floats reversed with swap first, no extras
    0x5429,   // five planar bytes reversed with swap first, no extras
    0x40019 | kOptimised, // the optimiser's mark on an 8-bit output word
};

uint32_t RandomWord(Rng& rng, const RowSpec& row)
{
    uint32_t w = row.type;
    if (row.any & kCh) {
        const unsigned n = 1 + (rng.U(3) ? rng.U(5) : rng.U(15));
        w = (w & ~kCh) | (n << 3);
    }
    if (row.any & kEx) {
        const unsigned n = (w >> 3) & 15;
        const unsigned maxE = std::min(7u, 15u - std::min(15u, n));
        const unsigned e = rng.U(maxE + 1);
        w = (w & ~kEx) | (e << 7);
    }
    for (uint32_t bit : {kRev, kSwap, kPl, kMiw, kSf, kPre})
        if ((row.any & bit) && rng.U(2)) w ^= bit;
    if (row.any & kSp) w = (w & ~kSp) | (rng.U(32) << 16);
    return w;
}

std::vector<uint32_t> WordList(Direction dir, Kind kind)
{
    Rng rng;
    rng.g.seed(1000 + dir * 2 + kind);
    std::vector<uint32_t> words(std::begin(kNamedWords), std::end(kNamedWords));
    const Documented doc = DocumentedTable(dir, kind);
    for (size_t r = 0; r < doc.count; r++) {
        words.push_back(doc.rows[r].type);
        for (int k = 0; k < 40; k++) words.push_back(RandomWord(rng, doc.rows[r]));
    }
    // Every table also sees the other tables' words.
    for (Direction d : {kInput, kOutput})
        for (Kind k : {k16, kFloat}) {
            if (d == dir && k == kind) continue;
            const Documented o = DocumentedTable(d, k);
            for (size_t r = 0; r < o.count; r++) words.push_back(RandomWord(rng, o.rows[r]));
        }
    std::vector<uint32_t> unique;
    std::set<uint32_t> seen;
    for (uint32_t w : words)
        if (((w >> 3) & 15) != 0 && seen.insert(w).second) unique.push_back(w);
    return unique;
}

// ------------------------------------------------------------------------------------------------
// Checking one word
// ------------------------------------------------------------------------------------------------

constexpr unsigned kPixels = 5;
constexpr int kRounds = 12;

Layout LayoutFor(const Fmt& f)
{
    // Planes a multiple of 8 bytes apart, with room to spare after the last pixel of each.
    return Layout{(uint32_t)((kPixels * f.size + 7) / 8 * 8 + 8), kPixels};
}

bool CloseReal(double got, double want)
{
    if (std::isnan(want)) return std::isnan(got);
    return std::fabs(got - want) <= 1e-6 * std::max(1.0, std::fabs(want));
}

// A half the model predicts from a value computed in double: the routine may compute it in single
// precision, one step of a float away.
bool HalfAccepted(uint16_t got, double want)
{
    const float f = (float)want;
    for (float c : {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)})
        if (HalfTowardZero(c) == got) return true;
    return false;
}

// Compares two packed buffers: colour samples with their kind's tolerance, every other byte exactly.
bool SameBuffer(const Fmt& f, const Layout& L, const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                std::string& why)
{
    std::vector<char> isColour(want.size(), 0);
    for (unsigned px = 0; px < L.pixels; px++)
        for (unsigned i = 0; i < f.n && f.Start() + i < f.Total(); i++) {
            const size_t off = SampleOffset(f, L, px, f.Start() + i);
            for (unsigned b = 0; b < f.size; b++) isColour[off + b] = 1;
            bool ok;
            if (!f.flt) ok = std::memcmp(&got[off], &want[off], f.size) == 0;
            else if (f.size == 2) ok = HalfAccepted(GetWord(&got[off]), HalfValue(GetWord(&want[off])));
            else ok = CloseReal(GetReal(f, &got[off]), GetReal(f, &want[off]));
            if (!ok) {
                char s[160];
                if (f.flt)
                    std::snprintf(s, sizeof s, "pixel %u colour sample %u: got %.9g, model %.9g", px, i,
                                  GetReal(f, &got[off]), GetReal(f, &want[off]));
                else
                    std::snprintf(s, sizeof s, "pixel %u colour sample %u: got 0x%X, model 0x%X", px, i,
                                  f.size == 1 ? got[off] : GetWord(&got[off]),
                                  f.size == 1 ? want[off] : GetWord(&want[off]));
                why = s;
                return false;
            }
        }
    for (size_t b = 0; b < want.size(); b++)
        if (!isColour[b] && got[b] != want[b]) {
            why = "byte " + std::to_string(b) + " outside the colour samples changed";
            return false;
        }
    return true;
}

struct Outcome {
    bool ok = true;
    std::string why;
    std::set<int> policies; // byte-swapped premultiplied words: the swap policies that fit
};

bool PolicyMatters(const Fmt& f)
{
    return !f.flt && f.size == 2 && f.bswap && f.HasAlpha();
}

// Unpacks kPixels pixels through fn and compares every pixel and pointer with the model.
Outcome CheckUnpack(Rng& rng, void* fn, Kind kind, Rule rule, const Fmt& f)
{
    Outcome out;
    const Layout L = LayoutFor(f);
    std::vector<uint8_t> buf(BufferBytes(f, L) + 16);
    _kroTransform_struct t{};
    t.InputFormat = f.word;
    std::set<int> fits = {0, 1, 2, 3};
    for (int round = 0; round < kRounds && out.ok; round++) {
        FillBuffer(rng, rule, f, L, buf);
        uint8_t* p = buf.data();
        for (unsigned px = 0; px < L.pixels && out.ok; px++) {
            char where[96];
            std::snprintf(where, sizeof where, "pixel %u: ", px);
            uint8_t* next;
            if (kind == k16) {
                uint16_t got[16];
                std::fill(std::begin(got), std::end(got), 0x5A5A);
                next = Call16(fn, &t, got, p, L.stride);
                std::set<int> now;
                std::string first;
                for (int pol = 0; pol < 4; pol++) {
                    if (!PolicyMatters(f) && pol > 0) break;
                    uint16_t want[16];
                    ModelUnpack16(rule, f, buf.data(), L, px, kPolicies[pol], want);
                    const unsigned nv = rule == Rule::Grey3 ? 3 : (rule == Rule::Layout ? f.n : 3);
                    bool same = true;
                    for (unsigned k = 0; k < nv && same; k++)
                        if (got[k] != want[k]) {
                            same = false;
                            if (first.empty()) {
                                char s[96];
                                std::snprintf(s, sizeof s, "value %u: got 0x%04X, model 0x%04X", k, got[k], want[k]);
                                first = s;
                            }
                        }
                    if (same) now.insert(pol);
                }
                std::set<int> both;
                for (int pol : now)
                    if (fits.count(pol)) both.insert(pol);
                fits = both;
                if (fits.empty()) {
                    out.ok = false;
                    out.why = where + first;
                }
            } else {
                float got[16];
                std::fill(std::begin(got), std::end(got), -1234.5f);
                next = CallFloat(fn, &t, got, p, L.stride);
                double want[16];
                ModelUnpackFloat(rule, f, buf.data(), L, px, want);
                const unsigned nv = rule == Rule::Layout ? f.n : 3;
                for (unsigned k = 0; k < nv && out.ok; k++)
                    if (!CloseReal(got[k], want[k])) {
                        char s[96];
                        std::snprintf(s, sizeof s, "value %u: got %.9g, model %.9g", k, got[k], want[k]);
                        out.ok = false;
                        out.why = where + std::string(s);
                    }
            }
            if (out.ok && next != buf.data() + PixelOffset(f, px + 1)) {
                out.ok = false;
                out.why = std::string(where) + "advanced " + std::to_string(next - p) + " bytes, model " +
                          std::to_string(PixelOffset(f, px + 1) - PixelOffset(f, px));
            }
            p = next;
        }
    }
    if (PolicyMatters(f)) out.policies = fits;
    return out;
}

// Packs kPixels pixels of random working values into a buffer of random bytes and compares it with
// the model's buffer.
Outcome CheckPack(Rng& rng, void* fn, Kind kind, Rule rule, const Fmt& f)
{
    Outcome out;
    const Layout L = LayoutFor(f);
    std::vector<uint8_t> start(BufferBytes(f, L) + 16);
    _kroTransform_struct t{};
    t.OutputFormat = f.word;
    std::set<int> fits = {0, 1, 2, 3};
    for (int round = 0; round < kRounds && out.ok; round++) {
        FillBuffer(rng, Rule::Layout, f, L, start);
        std::vector<uint8_t> got = start;
        std::vector<uint16_t> w16(16 * L.pixels);
        std::vector<double> wf(16 * L.pixels);
        uint8_t* p = got.data();
        for (unsigned px = 0; px < L.pixels && out.ok; px++) {
            uint8_t* next;
            if (kind == k16) {
                for (unsigned k = 0; k < 16; k++) w16[px * 16 + k] = rng.Word();
                next = Call16(fn, &t, &w16[px * 16], p, L.stride);
            } else {
                float v[16];
                for (unsigned k = 0; k < 16; k++) wf[px * 16 + k] = v[k] = (float)rng.WorkingFloat();
                next = CallFloat(fn, &t, v, p, L.stride);
            }
            if (next != got.data() + PixelOffset(f, px + 1)) {
                out.ok = false;
                out.why = "pixel " + std::to_string(px) + ": advanced " + std::to_string(next - p) +
                          " bytes, model " + std::to_string(PixelOffset(f, px + 1) - PixelOffset(f, px));
            }
            p = next;
        }
        if (!out.ok) break;
        std::set<int> now;
        std::string first;
        for (int pol = 0; pol < 4; pol++) {
            if (!PolicyMatters(f) && pol > 0) break;
            std::vector<uint8_t> want = start;
            for (unsigned px = 0; px < L.pixels; px++) {
                if (kind == k16) ModelPack16(rule, f, want.data(), L, px, kPolicies[pol], &w16[px * 16]);
                else ModelPackFloat(rule, f, want.data(), L, px, &wf[px * 16]);
            }
            std::string why;
            if (SameBuffer(f, L, got, want, why)) now.insert(pol);
            else if (first.empty()) first = why;
        }
        std::set<int> both;
        for (int pol : now)
            if (fits.count(pol)) both.insert(pol);
        fits = both;
        if (fits.empty()) {
            out.ok = false;
            out.why = first;
        }
    }
    if (PolicyMatters(f)) out.policies = fits;
    return out;
}

// ------------------------------------------------------------------------------------------------
// One table against the model
// ------------------------------------------------------------------------------------------------

struct TableResult {
    std::set<int> policies = {0, 1, 2, 3};
    bool sawPolicy = false;
};

TableResult CheckTable(Direction dir, Kind kind)
{
    TableResult result;
    const std::vector<StockRow> stock = StockTable(dir, kind);
    const std::vector<size_t> toDoc = MapToDocumented(dir, kind, stock);
    const Documented doc = DocumentedTable(dir, kind);
    std::vector<int> hits(stock.size(), 0);
    Rng rng;
    rng.g.seed(77 + dir * 2 + kind);
    for (uint32_t word : WordList(dir, kind)) {
        const uint32_t seen = dir == kOutput ? word & ~kOptimised : word;
        const int row = FirstMatch(stock, seen);
        void* fn = Lookup(word, dir, kind);
        if (row < 0) {
            EXPECT_EQ(fn, nullptr) << TableName(dir, kind) << ": word " << Hex(word) << " matches no stock row";
            continue;
        }
        EXPECT_EQ(fn, stock[row].routine) << TableName(dir, kind) << ": the lookup of " << Hex(word)
                                          << " does not give the routine of row " << row;
        if (fn == nullptr || toDoc[row] == SIZE_MAX) continue;
        hits[row]++;
        const Rule rule = doc.rows[toDoc[row]].rule;
        const Fmt f = Decode(seen);
        const Outcome o = dir == kInput ? CheckUnpack(rng, fn, kind, rule, f) : CheckPack(rng, fn, kind, rule, f);
        EXPECT_TRUE(o.ok) << TableName(dir, kind) << " row " << toDoc[row] << " {type "
                          << Hex(doc.rows[toDoc[row]].type) << "}, word " << Hex(word) << ": " << o.why;
        if (o.ok && PolicyMatters(f)) {
            result.sawPolicy = true;
            std::set<int> both;
            for (int p : o.policies)
                if (result.policies.count(p)) both.insert(p);
            EXPECT_FALSE(both.empty()) << TableName(dir, kind) << ": word " << Hex(word)
                                       << " reads byte-swapped premultiplied words unlike the other such rows";
            if (!both.empty()) result.policies = both;
        }
    }
    for (size_t r = 0; r < stock.size(); r++)
        EXPECT_GT(hits[r], 0) << TableName(dir, kind) << " row " << r << " {type " << Hex(stock[r].type)
                              << "} is reached by no word of the model check";
    return result;
}

// Each table is checked once; the test of the byte-swap order reuses what the checks found.
std::map<std::pair<int, int>, TableResult> g_checked;

const TableResult& CheckedTable(Direction dir, Kind kind)
{
    const auto key = std::make_pair((int)dir, (int)kind);
    auto it = g_checked.find(key);
    if (it == g_checked.end()) it = g_checked.emplace(key, CheckTable(dir, kind)).first;
    return it->second;
}

TEST(FormatModel, UnpackersTo16BitsFollowTheLayoutModel)
{
    CheckedTable(kInput, k16);
}

TEST(FormatModel, UnpackersToFloatFollowTheLayoutModel)
{
    CheckedTable(kInput, kFloat);
}

TEST(FormatModel, PackersFrom16BitsFollowTheLayoutModel)
{
    CheckedTable(kOutput, k16);
}

TEST(FormatModel, PackersFromFloatFollowTheLayoutModel)
{
    CheckedTable(kOutput, kFloat);
}

// Byte-swapped premultiplied words may be read in either order, as long as unpacking and packing
// read them the same way (so that such pixels round-trip).
TEST(FormatModel, ByteSwappedPremultipliedWordsAreReadAlikeBothWays)
{
    const TableResult in = CheckedTable(kInput, k16);
    const TableResult out = CheckedTable(kOutput, k16);
    if (!in.sawPolicy || !out.sawPolicy) GTEST_SKIP() << "no byte-swapped premultiplied rows in both directions yet";
    std::set<int> both;
    for (int p : in.policies)
        if (out.policies.count(p)) both.insert(p);
    EXPECT_FALSE(both.empty()) << "unpackers and packers of byte-swapped premultiplied words disagree on the order";
}


// ------------------------------------------------------------------------------------------------
// Pack of unpack
// ------------------------------------------------------------------------------------------------

// The documented rule of the row a word reaches, or false when it reaches none (or an undocumented one).
bool RuleOf(uint32_t word, Direction dir, Kind kind, Rule& rule)
{
    const std::vector<StockRow> stock = StockTable(dir, kind);
    const std::vector<size_t> toDoc = MapToDocumented(dir, kind, stock);
    const int row = FirstMatch(stock, dir == kOutput ? word & ~kOptimised : word);
    if (row < 0 || toDoc[row] == SIZE_MAX) return false;
    rule = DocumentedTable(dir, kind).rows[toDoc[row]].rule;
    return true;
}

// Premultiplied colour no brighter than its alpha, which is what premultiplication makes; a
// byte-swapped alpha word reads the same either way round.
void MakeRoundTrippable(Rng& rng, const Fmt& f, const Layout& L, std::vector<uint8_t>& buf)
{
    if (f.flt || !f.HasAlpha()) return;
    for (unsigned px = 0; px < L.pixels; px++) {
        uint8_t* a = buf.data() + SampleOffset(f, L, px, f.AlphaAt());
        if (f.size == 2) a[1] = a[0];
        const uint32_t alpha = f.size == 1 ? a[0] : GetWord(a);
        for (unsigned i = 0; i < f.n; i++) {
            uint8_t* p = buf.data() + SampleOffset(f, L, px, f.Start() + i);
            const uint32_t v = rng.U(alpha + 1);
            if (f.size == 1) p[0] = (uint8_t)v;
            else PutWord(p, f.bswap ? Swab((uint16_t)v) : (uint16_t)v);
        }
    }
}

// Every word whose unpacker and packer can give a pixel back: 8- and 16-bit samples through 16-bit
// working values, float, double and half samples and bytes and words through float working values;
// not the Lab version 2 rows, whose two encodings do not map one to one.
TEST(FormatModel, PackOfUnpackGivesThePixelBack)
{
    Rng rng;
    int checked = 0;
    for (Kind kind : {k16, kFloat}) {
        std::set<uint32_t> words;
        for (Direction d : {kInput, kOutput})
            for (uint32_t w : WordList(d, kind)) words.insert(w & ~kOptimised);
        for (uint32_t word : words) {
            const Fmt f = Decode(word);
            if (kind == k16 && f.flt) continue; // quantised to words on the way
            Rule inRule, outRule;
            if (!RuleOf(word, kInput, kind, inRule) || !RuleOf(word, kOutput, kind, outRule)) continue;
            if (inRule == Rule::LabV2 || outRule == Rule::LabV2 || outRule == Rule::LabV2HighByte) continue;
            void* unpack = Lookup(word, kInput, kind);
            void* pack = Lookup(word, kOutput, kind);
            if (unpack == nullptr || pack == nullptr) continue;
            const Layout L = LayoutFor(f);
            std::vector<uint8_t> pixel(BufferBytes(f, L) + 16);
            _kroTransform_struct t{};
            t.InputFormat = t.OutputFormat = word;
            bool ok = true;
            std::string why;
            for (int round = 0; round < kRounds && ok; round++) {
                FillBuffer(rng, inRule, f, L, pixel);
                MakeRoundTrippable(rng, f, L, pixel);
                std::vector<uint8_t> back = pixel;
                const uint8_t* in = pixel.data();
                uint8_t* out = back.data();
                for (unsigned px = 0; px < L.pixels; px++) {
                    uint16_t w[16] = {};
                    float v[16] = {};
                    if (kind == k16) {
                        in = Call16(unpack, &t, w, (uint8_t*)in, L.stride);
                        out = Call16(pack, &t, w, out, L.stride);
                    } else {
                        in = CallFloat(unpack, &t, v, (uint8_t*)in, L.stride);
                        out = CallFloat(pack, &t, v, out, L.stride);
                    }
                }
                for (unsigned px = 0; px < L.pixels && ok; px++)
                    for (unsigned s = 0; s < f.Total() && ok; s++) {
                        const size_t off = SampleOffset(f, L, px, s);
                        bool same;
                        if (!f.flt && f.size == 1) same = back[off] == pixel[off];
                        else if (!f.flt) {
                            uint16_t a = GetWord(&back[off]), b = GetWord(&pixel[off]);
                            if (f.bswap) a = Swab(a), b = Swab(b);
                            // 16.16 alpha above one half can lose the last step of a premultiplied word.
                            same = f.HasAlpha() ? std::abs((int)a - (int)b) <= 1 : a == b;
                        } else if (f.size == 2) {
                            const int a = GetWord(&back[off]), b = GetWord(&pixel[off]);
                            same = f.Ink() ? std::abs(a - b) <= 1 : a == b;
                        } else same = CloseReal(GetReal(f, &back[off]), GetReal(f, &pixel[off]));
                        if (!same) {
                            ok = false;
                            why = "pixel " + std::to_string(px) + " sample " + std::to_string(s) + " comes back changed";
                        }
                    }
            }
            EXPECT_TRUE(ok) << (kind == k16 ? "16-bit" : "float") << " working values, word " << Hex(word) << ": "
                            << why;
            checked++;
        }
    }
    RecordProperty("words", checked);
}


// The model covers the whole of each table: every documented row is there, in its place, and the
// checks above reach each of them.
TEST(FormatModel, EveryDocumentedRowIsInItsTable)
{
    for (Direction dir : {kInput, kOutput})
        for (Kind kind : {k16, kFloat}) {
            const std::vector<StockRow> stock = StockTable(dir, kind);
            const std::vector<size_t> toDoc = MapToDocumented(dir, kind, stock);
            const Documented doc = DocumentedTable(dir, kind);
            EXPECT_EQ(stock.size(), doc.count) << TableName(dir, kind) << " table";
            for (size_t i = 0; i < doc.count; i++) {
                const bool present = std::find(toDoc.begin(), toDoc.end(), i) != toDoc.end();
                EXPECT_TRUE(present) << TableName(dir, kind) << " table lacks row " << i << " {type "
                                     << Hex(doc.rows[i].type) << ", mask " << Hex(doc.rows[i].any) << "}";
            }
        }
}
} // namespace
