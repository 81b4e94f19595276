// Output formatters: packers that write one pixel's working values into an output buffer.
//
// Two stock tables, scanned in order by the formatter lookup (first match wins): one for 16-bit working
// values (0xFFFF full scale; Lab and XYZ in the ICC version 4 16-bit encodings) and one for float working
// values (1.0 full scale; Lab as L/100, (a + 128)/255, (b + 128)/255; XYZ divided by 1 + 32767/32768).
// Every packer reads the transform's output format and returns the buffer pointer past the pixel (planar:
// past one sample of the first plane). Extra channels are never written: the extra-channel copier fills
// them before the packers run, and premultiplied formats read their alpha from there.
//
// The generic packers take the layout from the word on every call; the per-channel loops carry no branch
// on those fields (orders, inversion, premultiplication and byte swap are folded into indices, masks and
// factors computed once per pixel), and nothing allocates.

#include "kro_xform.h"

#include <cstring>
#include <type_traits>

namespace {

// ------------------------------------------------------------------------
// Sample conversions
// ------------------------------------------------------------------------

using Transform = struct _kroTransform_struct;

// Narrows a word to a byte, round(v / 257); every caller passes a value of at most 0xFFFF.
inline uint8_t From16To8(uint32_t v) { return _kroFrom16to8((uint16_t)v); }

// ICC version 4 Lab word to version 2: x x 256 / 257, rounded half down.
inline uint16_t LabV4ToV2(uint16_t x) { return (uint16_t)(((uint32_t)x * 256u + 128u) / 257u); }

// The alpha word in the 16.16 domain: 0xFFFF becomes 0x10000, so premultiplying by full alpha is exact.
inline uint32_t AlphaFactor(uint32_t a) { return (uint32_t)_kroScaleToFixedDomain((int)a); }

// v x a' / 65536 rounded; a' = 0x10000 leaves v as it is.
inline uint32_t Premultiply(uint32_t v, uint32_t a) { return (v * a + 0x8000u) >> 16; }

inline uint16_t LoadWord(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> inline void Store(uint8_t* p, T v) { memcpy(p, &v, sizeof v); }

// The layout of one pixel of the output format, taken from its word.
struct Layout {
    uint32_t nChan;     // colour channels
    uint32_t extra;     // extra channels
    uint32_t first;     // working value of the first stored colour sample: 0, or nChan - 1 when reversed
    int32_t dir;        // +1, or -1 when reversed
    uint32_t colour;    // samples (chunky) or planes (planar) before the first colour sample
    uint32_t alphaAt;   // sample or plane of the alpha a premultiplied format reads
    uint32_t rot;       // 1 when chunky swap first without extras rotates the samples, else 0
};

inline Layout LayoutOf(kroPixelFormat f, bool planar)
{
    Layout l;
    l.nChan = KRO_CHANNELS(f);
    l.extra = KRO_EXTRA(f);
    const bool rev = KRO_REVERSE(f);
    const bool extraFirst = rev ^ KRO_SWAPFIRST(f);
    l.first = rev ? l.nChan - 1 : 0;
    l.dir = rev ? -1 : 1;
    l.colour = extraFirst ? l.extra : 0;
    l.alphaAt = extraFirst ? 0 : l.nChan;
    l.rot = (!planar && KRO_SWAPFIRST(f) && l.extra == 0 && l.nChan > 0) ? 1u : 0u;
    return l;
}

// The working value the i-th stored colour sample takes. Chunky swap first without extras turns the
// working values one place on before the (possibly reversed) store, so the last working value comes
// first in working order: what unpacking turns back by moving the first value to the last.
inline uint32_t WorkingIndex(const Layout& l, uint32_t i)
{
    const uint32_t k = (uint32_t)((int32_t)l.first + l.dir * (int32_t)i) + l.nChan - l.rot;
    return k >= l.nChan ? k - l.nChan : k;
}

// ------------------------------------------------------------------------
// 16-bit working values: Lab and XYZ into floating point
// ------------------------------------------------------------------------

// Lab or XYZ as three doubles or floats; planar: planes bytes per plane / sample size samples apart.
template <typename T, bool Lab> uint8_t* PackPCSFrom16(Transform* info, uint16_t wOut[], uint8_t* output, uint32_t Stride)
{
    const kroPixelFormat f = info->OutputFormat;
    double v[3];
    if constexpr (Lab) {
        kroLab lab;
        kroLabEncoded2Float(&lab, wOut);
        v[0] = lab.L, v[1] = lab.a, v[2] = lab.b;
    } else {
        kroXYZ xyz;
        kroXYZEncoded2Float(&xyz, wOut);
        v[0] = xyz.X, v[1] = xyz.Y, v[2] = xyz.Z;
    }
    if (KRO_PLANAR(f)) {
        const size_t plane = (size_t)(Stride / sizeof(T)) * sizeof(T);
        for (int i = 0; i < 3; i++) Store<T>(output + i * plane, (T)v[i]);
        return output + sizeof(T);
    }
    for (int i = 0; i < 3; i++) Store<T>(output + i * sizeof(T), (T)v[i]);
    return output + sizeof(T) * (3 + KRO_EXTRA(f));
}

// ------------------------------------------------------------------------
// 16-bit working values: generic packers into doubles, floats and halves
// ------------------------------------------------------------------------

// The sample type of half-float formats.
struct Half {
    uint16_t bits;
};

// A double narrowed once to the sample type; halves go through float and are then truncated to half.
template <typename T> inline void StoreSample(uint8_t* p, double v)
{
    if constexpr (std::is_same_v<T, Half>)
        Store<uint16_t>(p, _kroFloat2Half((float)v));
    else
        Store<T>(p, (T)v);
}

// value = word / 65535 (ink spaces: / 655.35), computed in double; min-is-white stores range - value.
template <typename T> uint8_t* PackFloatingFrom16(Transform* info, uint16_t wOut[], uint8_t* output, uint32_t Stride)
{
    constexpr uint32_t size = sizeof(T);
    const kroPixelFormat f = info->OutputFormat;
    const bool planar = KRO_PLANAR(f);
    const Layout l = LayoutOf(f, planar);
    const bool ink = _kroIsInkSpace(f);
    const double divisor = ink ? 655.35 : 65535.0;
    const double range = ink ? 100.0 : 1.0;
    // min-is-white: range - value; otherwise 0 + value (a word over a divisor is never -0).
    const double base = KRO_MINISWHITE(f) ? range : 0.0;
    const double sign = KRO_MINISWHITE(f) ? -1.0 : 1.0;
    const size_t step = planar ? (size_t)(Stride / size) * size : size;

    uint8_t* colour = output + (size_t)l.colour * step;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const double v = base + sign * ((double)wOut[WorkingIndex(l, i)] / divisor);
        StoreSample<T>(colour + i * step, v);
    }
    return planar ? output + size : output + size * (l.nChan + l.extra);
}

// ------------------------------------------------------------------------
// 16-bit working values: bytes
// ------------------------------------------------------------------------

uint8_t* Pack1Byte(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[0] = From16To8(wOut[0]);
    return output + 1;
}

uint8_t* Pack1ByteSkip1(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[0] = From16To8(wOut[0]);
    return output + 2;
}

uint8_t* Pack1ByteSkip1SwapFirst(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[1] = From16To8(wOut[0]);
    return output + 2;
}

uint8_t* Pack1ByteMinIsWhite(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[0] = From16To8(0xFFFFu - wOut[0]);
    return output + 1;
}

// Version 4 Lab words as version 2 bytes: each word to version 2, then to 8 bits.
uint8_t* PackLabV2_8(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[0] = From16To8(LabV4ToV2(wOut[0]));
    output[1] = From16To8(LabV4ToV2(wOut[1]));
    output[2] = From16To8(LabV4ToV2(wOut[2]));
    return output + 3;
}

uint8_t* PackALabV2_8(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[1] = From16To8(LabV4ToV2(wOut[0]));
    output[2] = From16To8(LabV4ToV2(wOut[1]));
    output[3] = From16To8(LabV4ToV2(wOut[2]));
    return output + 4;
}

uint8_t* PackLabV2_16(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    Store<uint16_t>(output, LabV4ToV2(wOut[0]));
    Store<uint16_t>(output + 2, LabV4ToV2(wOut[1]));
    Store<uint16_t>(output + 4, LabV4ToV2(wOut[2]));
    return output + 6;
}

// Working values i0, i1, ... into consecutive bytes from byte Offset; the pixel is Size bytes.
template <uint32_t Size, uint32_t Offset, uint32_t... I>
uint8_t* PackBytes(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    uint8_t* p = output + Offset;
    ((*p++ = From16To8(wOut[I])), ...);
    return output + Size;
}

uint8_t* Pack4BytesMinIsWhite(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    output[0] = (uint8_t)(From16To8(wOut[0]) ^ 0xFFu);
    output[1] = (uint8_t)(From16To8(wOut[1]) ^ 0xFFu);
    output[2] = (uint8_t)(From16To8(wOut[2]) ^ 0xFFu);
    output[3] = (uint8_t)(From16To8(wOut[3]) ^ 0xFFu);
    return output + 4;
}

// Generic chunky bytes: each working value (reversed index when asked) inverted when min-is-white,
// premultiplied by the alpha already in the buffer when asked, narrowed to 8 bits.
uint8_t* PackChunkyBytes(Transform* info, uint16_t wOut[], uint8_t* output, uint32_t)
{
    const kroPixelFormat f = info->OutputFormat;
    const Layout l = LayoutOf(f, false);
    const uint32_t flavor = KRO_MINISWHITE(f) ? 0xFFFFu : 0u;
    uint32_t alpha = 0x10000u;
    if (KRO_PREMUL(f) && l.extra != 0) alpha = AlphaFactor(output[l.alphaAt] * 257u);

    uint8_t* colour = output + l.colour;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const uint32_t v = Premultiply(wOut[WorkingIndex(l, i)] ^ flavor, alpha);
        colour[i] = From16To8(v);
    }
    return output + l.nChan + l.extra;
}

// Generic planar bytes: samples one plane (Stride bytes) apart; the pointer moves one byte.
uint8_t* PackPlanarBytes(Transform* info, uint16_t wOut[], uint8_t* output, uint32_t Stride)
{
    const kroPixelFormat f = info->OutputFormat;
    const Layout l = LayoutOf(f, true);
    const uint32_t flavor = KRO_MINISWHITE(f) ? 0xFFFFu : 0u;
    uint32_t alpha = 0x10000u;
    if (KRO_PREMUL(f) && l.extra != 0) alpha = AlphaFactor(output[(size_t)l.alphaAt * Stride] * 257u);

    uint8_t* colour = output + (size_t)l.colour * Stride;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const uint32_t v = Premultiply(wOut[WorkingIndex(l, i)] ^ flavor, alpha);
        colour[(size_t)i * Stride] = From16To8(v);
    }
    return output + 1;
}

// ------------------------------------------------------------------------
// 16-bit working values: words
// ------------------------------------------------------------------------

// Working values i0, i1, ... into consecutive words from word Offset; the pixel is Size words.
template <uint32_t Size, uint32_t Offset, uint32_t... I>
uint8_t* PackWords(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    uint8_t* p = output + 2 * Offset;
    ((Store<uint16_t>(p, wOut[I]), p += 2), ...);
    return output + 2 * Size;
}

template <uint32_t Size, uint32_t... I>
uint8_t* PackWordsInverted(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    uint8_t* p = output;
    ((Store<uint16_t>(p, (uint16_t)~wOut[I]), p += 2), ...);
    return output + 2 * Size;
}

template <uint32_t Size, uint32_t... I>
uint8_t* PackWordsSwapped(Transform*, uint16_t wOut[], uint8_t* output, uint32_t)
{
    uint8_t* p = output;
    ((Store<uint16_t>(p, _kroSwapBytes16(wOut[I])), p += 2), ...);
    return output + 2 * Size;
}

// Byte swap is how the buffer stores every word, alpha included: the alpha is read through it, and each
// colour word is inverted, premultiplied and then stored swapped, so unpacking (swap, unpremultiply,
// invert) gives the value back.
inline uint16_t StoredWord(uint16_t v, bool swap) { return swap ? _kroSwapBytes16(v) : v; }

uint8_t* PackChunkyWords(Transform* info, uint16_t wOut[], uint8_t* output, uint32_t)
{
    const kroPixelFormat f = info->OutputFormat;
    const Layout l = LayoutOf(f, false);
    const bool swap = KRO_BYTESWAP(f);
    const uint32_t flavor = KRO_MINISWHITE(f) ? 0xFFFFu : 0u;
    uint32_t alpha = 0x10000u;
    if (KRO_PREMUL(f) && l.extra != 0) alpha = AlphaFactor(StoredWord(LoadWord(output + 2 * l.alphaAt), swap));

    uint8_t* colour = output + 2 * l.colour;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const uint16_t v = (uint16_t)Premultiply(wOut[WorkingIndex(l, i)] ^ flavor, alpha);
        Store<uint16_t>(colour + 2 * i, StoredWord(v, swap));
    }
    return output + 2 * (l.nChan + l.extra);
}

// Planes bytes per plane / 2 words apart; the pointer moves one word.
uint8_t* PackPlanarWords(Transform* info, uint16_t wOut[], uint8_t* output, uint32_t Stride)
{
    const kroPixelFormat f = info->OutputFormat;
    const Layout l = LayoutOf(f, true);
    const bool swap = KRO_BYTESWAP(f);
    const uint32_t flavor = KRO_MINISWHITE(f) ? 0xFFFFu : 0u;
    const size_t plane = (size_t)(Stride / 2) * 2;
    uint32_t alpha = 0x10000u;
    if (KRO_PREMUL(f) && l.extra != 0) alpha = AlphaFactor(StoredWord(LoadWord(output + l.alphaAt * plane), swap));

    uint8_t* colour = output + l.colour * plane;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const uint16_t v = (uint16_t)Premultiply(wOut[WorkingIndex(l, i)] ^ flavor, alpha);
        Store<uint16_t>(colour + i * plane, StoredWord(v, swap));
    }
    return output + 2;
}

// ------------------------------------------------------------------------
// Float working values
// ------------------------------------------------------------------------

// The three PCS values as a sample type T, chunky after which the extras follow, or planar with planes
// bytes per plane / sizeof(T) samples apart.
template <typename T> inline uint8_t* Store3(kroPixelFormat f, uint8_t* output, uint32_t Stride, T v0, T v1, T v2)
{
    const size_t step = KRO_PLANAR(f) ? (size_t)(Stride / sizeof(T)) * sizeof(T) : sizeof(T);
    Store<T>(output, v0);
    Store<T>(output + step, v1);
    Store<T>(output + 2 * step, v2);
    return KRO_PLANAR(f) ? output + sizeof(T) : output + sizeof(T) * (3 + KRO_EXTRA(f));
}

template <typename T> uint8_t* PackLabFromFloat(Transform* info, float wOut[], uint8_t* output, uint32_t Stride)
{
    return Store3<T>(info->OutputFormat, output, Stride, (T)(wOut[0] * 100.0), (T)(wOut[1] * 255.0 - 128.0),
                     (T)(wOut[2] * 255.0 - 128.0));
}

template <typename T> uint8_t* PackXYZFromFloat(Transform* info, float wOut[], uint8_t* output, uint32_t Stride)
{
    const double kMax = 1.999969482421875; // 1 + 32767/32768, the largest version 4 XYZ word
    return Store3<T>(info->OutputFormat, output, Stride, (T)(wOut[0] * kMax), (T)(wOut[1] * kMax), (T)(wOut[2] * kMax));
}

inline kroLab LabOfFloat(const float wOut[])
{
    kroLab lab;
    lab.L = wOut[0] * 100.0;
    lab.a = wOut[1] * 255.0 - 128.0;
    lab.b = wOut[2] * 255.0 - 128.0;
    return lab;
}

// Stores the high byte of each version 4 word. Stored data relies on these bytes, so they stay what they
// have always been rather than the version 2 conversion the 16-bit table does.
uint8_t* PackLabV2BytesFromFloat(Transform* info, float wOut[], uint8_t* output, uint32_t Stride)
{
    const kroLab lab = LabOfFloat(wOut);
    uint16_t w[3];
    kroFloat2LabEncoded(w, &lab);
    return Store3<uint8_t>(info->OutputFormat, output, Stride, (uint8_t)(w[0] >> 8), (uint8_t)(w[1] >> 8),
                           (uint8_t)(w[2] >> 8));
}

uint8_t* PackLabV2WordsFromFloat(Transform* info, float wOut[], uint8_t* output, uint32_t Stride)
{
    const kroLab lab = LabOfFloat(wOut);
    uint16_t w[3];
    kroFloat2LabEncodedV2(w, &lab);
    return Store3<uint16_t>(info->OutputFormat, output, Stride, w[0], w[1], w[2]);
}

// Generic float and double: value x range (100 for ink spaces, else 1), min-is-white range - that, in
// double and narrowed once to the sample type (then to half, truncating, for halves).
template <typename T> uint8_t* PackFloatingFromFloat(Transform* info, float wOut[], uint8_t* output, uint32_t Stride)
{
    constexpr uint32_t size = sizeof(T);
    const kroPixelFormat f = info->OutputFormat;
    const bool planar = KRO_PLANAR(f);
    const Layout l = LayoutOf(f, planar);
    const double range = _kroIsInkSpace(f) ? 100.0 : 1.0;
    const bool miw = KRO_MINISWHITE(f);
    const size_t step = planar ? (size_t)(Stride / size) * size : size;

    uint8_t* colour = output + (size_t)l.colour * step;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const double v = (double)wOut[WorkingIndex(l, i)] * range;
        StoreSample<T>(colour + i * step, miw ? range - v : v);
    }
    return planar ? output + size : output + size * (l.nChan + l.extra);
}

// Words and bytes from floats: v x 65535 (min-is-white 0xFFFF - v x 65535), rounded to a word; bytes
// narrow that word.
template <typename T> uint8_t* PackIntegersFromFloat(Transform* info, float wOut[], uint8_t* output, uint32_t Stride)
{
    constexpr uint32_t size = sizeof(T);
    const kroPixelFormat f = info->OutputFormat;
    const bool planar = KRO_PLANAR(f);
    const Layout l = LayoutOf(f, planar);
    const bool miw = KRO_MINISWHITE(f);
    const size_t step = planar ? (size_t)(Stride / size) * size : size;

    uint8_t* colour = output + (size_t)l.colour * step;
    for (uint32_t i = 0; i < l.nChan; i++) {
        const double v = (double)wOut[WorkingIndex(l, i)] * 65535.0;
        const uint16_t w = _kroRoundToWord(miw ? 65535.0 - v : v);
        uint8_t* p = colour + i * step;
        if constexpr (size == 1)
            *p = From16To8(w);
        else
            Store<uint16_t>(p, w);
    }
    return planar ? output + size : output + size * (l.nChan + l.extra);
}

} // namespace

// ------------------------------------------------------------------------
// The stock tables
// ------------------------------------------------------------------------

namespace {

constexpr uint32_t kAnyLayout = KRO_ANY_CHANNELS | KRO_ANY_EXTRA | KRO_ANY_REVERSE | KRO_ANY_PLANAR | KRO_ANY_MINISWHITE | KRO_ANY_SWAPFIRST | KRO_ANY_SPACE;
constexpr uint32_t kAnyBytes = KRO_ANY_CHANNELS | KRO_ANY_EXTRA | KRO_ANY_REVERSE | KRO_ANY_MINISWHITE | KRO_ANY_SWAPFIRST | KRO_ANY_SPACE | KRO_ANY_PREMUL;
constexpr uint32_t kAnyWords = kAnyBytes | KRO_ANY_BYTESWAP;

const _kroFormatters16Row kOutput16[] = {
    {0x4A0018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackPCSFrom16<double, true>},   // Lab, doubles
    {0x490018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackPCSFrom16<double, false>},  // XYZ, doubles
    {0x4A001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackPCSFrom16<float, true>},    // Lab, floats
    {0x49001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackPCSFrom16<float, false>},   // XYZ, floats
    {0x400000u, kAnyLayout, PackFloatingFrom16<double>},
    {0x400004u, kAnyLayout, PackFloatingFrom16<float>},
    {0x400002u, kAnyLayout, PackFloatingFrom16<Half>},
    {0x9u, KRO_ANY_SPACE, Pack1Byte},
    {0x89u, KRO_ANY_SPACE, Pack1ByteSkip1},
    {0x4089u, KRO_ANY_SPACE, Pack1ByteSkip1SwapFirst},
    {0x2009u, KRO_ANY_SPACE, Pack1ByteMinIsWhite},
    {0x1E0019u, 0, PackLabV2_8},
    {0x1E4099u, 0, PackALabV2_8},
    {0x1E001Au, 0, PackLabV2_16},
    {0x19u, KRO_ANY_SPACE, PackBytes<3, 0, 0, 1, 2>},
    {0x99u, KRO_ANY_SPACE, PackBytes<4, 0, 0, 1, 2>},
    {0x4099u, KRO_ANY_SPACE, PackBytes<4, 1, 0, 1, 2>},
    {0x4499u, KRO_ANY_SPACE, PackBytes<4, 0, 2, 1, 0>},                     // BGRA
    {0x499u, KRO_ANY_SPACE, PackBytes<4, 1, 2, 1, 0>},
    {0x419u, KRO_ANY_SPACE, PackBytes<3, 0, 2, 1, 0>},
    {0x21u, KRO_ANY_SPACE, PackBytes<4, 0, 0, 1, 2, 3>},
    {0x2021u, KRO_ANY_SPACE, Pack4BytesMinIsWhite},
    {0x4021u, KRO_ANY_SPACE, PackBytes<4, 0, 3, 0, 1, 2>},
    {0x421u, KRO_ANY_SPACE, PackBytes<4, 0, 3, 2, 1, 0>},
    {0x4421u, KRO_ANY_SPACE, PackBytes<4, 0, 2, 1, 0, 3>},
    {0x31u, KRO_ANY_SPACE, PackBytes<6, 0, 0, 1, 2, 3, 4, 5>},
    {0x431u, KRO_ANY_SPACE, PackBytes<6, 0, 5, 4, 3, 2, 1, 0>},
    {0x1u, kAnyBytes, PackChunkyBytes},
    {0x1001u, kAnyBytes, PackPlanarBytes},
    {0xAu, KRO_ANY_SPACE, PackWords<1, 0, 0>},
    {0x8Au, KRO_ANY_SPACE, PackWords<2, 0, 0>},
    {0x408Au, KRO_ANY_SPACE, PackWords<2, 1, 0>},
    {0x200Au, KRO_ANY_SPACE, PackWordsInverted<1, 0>},
    {0x80Au, KRO_ANY_SPACE, PackWordsSwapped<1, 0>},
    {0x1Au, KRO_ANY_SPACE, PackWords<3, 0, 0, 1, 2>},
    {0x41Au, KRO_ANY_SPACE, PackWords<3, 0, 2, 1, 0>},
    {0x81Au, KRO_ANY_SPACE, PackWordsSwapped<3, 0, 1, 2>},
    {0x9Au, KRO_ANY_SPACE, PackWords<4, 0, 0, 1, 2>},
    {0x49Au, KRO_ANY_SPACE, PackWords<4, 1, 2, 1, 0>},
    {0x409Au, KRO_ANY_SPACE, PackWords<4, 1, 0, 1, 2>},
    {0x449Au, KRO_ANY_SPACE, PackWords<4, 0, 2, 1, 0>},
    {0x22u, KRO_ANY_SPACE, PackWords<4, 0, 0, 1, 2, 3>},
    {0x2022u, KRO_ANY_SPACE, PackWordsInverted<4, 0, 1, 2, 3>},
    {0x422u, KRO_ANY_SPACE, PackWords<4, 0, 3, 2, 1, 0>},
    {0x822u, KRO_ANY_SPACE, PackWordsSwapped<4, 0, 1, 2, 3>},
    {0x32u, KRO_ANY_SPACE, PackWords<6, 0, 0, 1, 2, 3, 4, 5>},
    {0x432u, KRO_ANY_SPACE, PackWords<6, 0, 5, 4, 3, 2, 1, 0>},
    {0x2u, kAnyWords, PackChunkyWords},
    {0x1002u, kAnyWords & ~KRO_ANY_SWAPFIRST, PackPlanarWords},
};

const _kroFormattersFloatRow kOutputFloat[] = {
    {0x4A001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackLabFromFloat<float>},
    {0x49001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackXYZFromFloat<float>},
    {0x4A0018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackLabFromFloat<double>},
    {0x490018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackXYZFromFloat<double>},
    {0x1E0019u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackLabV2BytesFromFloat},
    {0x1E001Au, KRO_ANY_EXTRA | KRO_ANY_PLANAR, PackLabV2WordsFromFloat},
    {0x400004u, kAnyLayout, PackFloatingFromFloat<float>},
    {0x400000u, kAnyLayout, PackFloatingFromFloat<double>},
    {0x2u, kAnyLayout, PackIntegersFromFloat<uint16_t>},
    {0x1u, kAnyLayout, PackIntegersFromFloat<uint8_t>},
    {0x400002u, kAnyLayout & ~KRO_ANY_PLANAR, PackFloatingFromFloat<Half>},
};

} // namespace

extern "C" {

const _kroFormatters16Row* _kroStockOutputFormatters16(uint32_t* count)
{
    *count = (uint32_t)(sizeof kOutput16 / sizeof kOutput16[0]);
    return kOutput16;
}

const _kroFormattersFloatRow* _kroStockOutputFormattersFloat(uint32_t* count)
{
    *count = (uint32_t)(sizeof kOutputFloat / sizeof kOutputFloat[0]);
    return kOutputFloat;
}

} // extern "C"
