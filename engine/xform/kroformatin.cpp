// Input formatters: unpackers from pixel buffers into a transform's working values.
//
// An unpacker reads one pixel described by the transform's input format and returns the buffer
// pointer past it (planar formats: past one sample of the first plane). 16-bit working values have
// 0xFFFF as full scale, Lab and XYZ in the ICC version 4 16-bit encodings; float working values have
// 1.0 as full scale, Lab as L/100, (a + 128)/255, (b + 128)/255 and XYZ divided by 1 + 32767/32768.
// Extra channels are skipped, never read into working values (the extra-channel copier moves them);
// premultiplied formats read the alpha extra to undo the premultiplication.
//
// The specialised routines hard-code one layout. The generic ones decode the word once per pixel;
// inside their sample loops the reversed order is an index step, min-is-white an XOR mask, byte swap
// a shift and extra-first a starting offset, so no field is tested per sample.

#include "kro_xform.h"

#include <string.h>

namespace {

using Transform = struct _kroTransform_struct;

// ---------------------------------------------------------------------------------------------------
// Loads and sample conversions. Buffers need not be aligned for their sample type.

template <class T> inline T Load(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint16_t Word(const uint8_t* p) { return Load<uint16_t>(p); }

// Extra channels lead the pixel exactly when reverse order XOR swap first.
inline uint32_t ExtraFirst(kroPixelFormat w) { return KRO_REVERSE(w) ^ KRO_SWAPFIRST(w); }

// Version 2 16-bit Lab (L 100 = 0xFF00, a 0 = 0x8000) to version 4 (0xFFFF, 0x8080).
inline uint16_t LabV2ToV4(uint32_t x)
{
    const uint32_t y = ((x << 8) | x) >> 8;
    return (uint16_t)(y > 0xFFFFu ? 0xFFFFu : y);
}

// Undoing premultiplication: the 16-bit alpha is scaled to 16.16 (0xFFFF becomes 0x10000), and a
// colour word v becomes min(v x 0x10000 / a', 0xFFFF). Callers skip it when a' is 0.
inline uint32_t AlphaFactor(uint16_t alpha) { return (uint32_t)_kroScaleToFixedDomain(alpha); }

inline uint16_t Unpremultiply(uint32_t v, uint32_t factor)
{
    const uint32_t u = (v << 16) / factor; // v <= 0xFFFF, so v << 16 fits 32 bits
    return (uint16_t)(u > 0xFFFFu ? 0xFFFFu : u);
}

// Swap first without extras: the first stored sample is the last working value.
template <class T> inline void RotateFirstToLast(T wIn[], uint32_t n)
{
    const T first = wIn[0];
    memmove(&wIn[0], &wIn[1], (n - 1) * sizeof(T));
    wIn[n - 1] = first;
}

// Where the colour channels of a word go: stored channel i fills working value First + i x Step.
struct Order {
    int First, Step;
};
inline Order OrderOf(kroPixelFormat w, uint32_t nChan)
{
    const int reverse = (int)KRO_REVERSE(w);
    return Order{reverse * ((int)nChan - 1), 1 - 2 * reverse};
}

// A word read as stored, its bytes exchanged when SwapShift is 8 (0 leaves it as it is).
inline uint16_t WordSwapped(const uint8_t* p, uint32_t swapShift)
{
    const uint32_t v = Word(p);
    return (uint16_t)((v << swapShift) | (v >> swapShift));
}

// Lab working floats from version 4 words: L / 100, (a + 128) / 255, (b + 128) / 255.
inline void LabWordsToFloat(float wIn[], const uint16_t lab4[3])
{
    wIn[0] = (float)(lab4[0] / 655.35 / 100.0);
    wIn[1] = (float)(lab4[1] / 257.0 / 255.0);
    wIn[2] = (float)(lab4[2] / 257.0 / 255.0);
}

// ICC 1.15 XYZ reaches 1 + 32767/32768; the working floats divide by it.
constexpr double kMaxEncodableXYZ = 1.0 + 32767.0 / 32768.0;

// ===================================================================================================
// 16-bit working values.

// Lab and XYZ as doubles or floats (any extras, chunky or planar) to ICC version 4 words. Planar: the
// second and third samples lie one and two bytes per plane after the first.
template <class T, bool IsLab> uint8_t* UnrollPCSTo16(Transform* info, uint16_t wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    double v[3];
    if (KRO_PLANAR(fmt)) {
        v[0] = Load<T>(accum);
        v[1] = Load<T>(accum + Stride);
        v[2] = Load<T>(accum + 2 * (size_t)Stride);
    } else {
        for (int i = 0; i < 3; i++)
            v[i] = Load<T>(accum + i * sizeof(T));
    }
    if (IsLab) {
        const kroLab lab = {v[0], v[1], v[2]};
        kroFloat2LabEncoded(wIn, &lab);
    } else {
        const kroXYZ xyz = {v[0], v[1], v[2]};
        kroFloat2XYZEncoded(wIn, &xyz);
    }
    if (KRO_PLANAR(fmt)) return accum + sizeof(T);
    return accum + sizeof(T) * (3 + KRO_EXTRA(fmt));
}

// One gray double x 65535, rounded, in the first three working values.
uint8_t* UnrollDouble1Chan(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    wIn[0] = wIn[1] = wIn[2] = _kroRoundToWord(Load<double>(accum) * 65535.0);
    return accum + sizeof(double);
}

// A binary16 sample, as a type of its own for the templates below.
struct Half {
    uint16_t bits;
};

// Generic doubles, floats and halves to words: each sample, as a single-precision value, times 65535
// (655.35 for ink spaces), rounded; min-is-white inverts the word.
template <class T> inline float SampleAsFloat(const uint8_t* p)
{
    return (float)Load<T>(p);
}
template <> inline float SampleAsFloat<Half>(const uint8_t* p)
{
    return _kroHalf2Float(Word(p));
}

template <class T> uint8_t* UnrollFloatingTo16(Transform* info, uint16_t wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const uint32_t nChan = KRO_CHANNELS(fmt);
    const uint32_t nExtra = KRO_EXTRA(fmt);
    const uint32_t planar = KRO_PLANAR(fmt);
    const uint16_t invert = KRO_MINISWHITE(fmt) ? 0xFFFFu : 0u;
    const double maximum = _kroIsInkSpace(fmt) ? 655.35 : 65535.0;
    const Order order = OrderOf(fmt, nChan);
    const size_t step = planar ? (Stride / sizeof(T)) * sizeof(T) : sizeof(T);
    const uint8_t* p = accum + (ExtraFirst(fmt) ? nExtra * step : 0);

    for (uint32_t i = 0; i < nChan; i++, p += step)
        wIn[order.First + (int)i * order.Step] = (uint16_t)(_kroRoundToWord(SampleAsFloat<T>(p) * maximum) ^ invert);

    if (planar) return accum + sizeof(T);
    if (nExtra == 0 && KRO_SWAPFIRST(fmt)) RotateFirstToLast(wIn, nChan);
    return accum + (nChan + nExtra) * sizeof(T);
}

// One byte (with 0, 1 or 2 extras after it) widened into the first three working values.
template <uint32_t Advance> uint8_t* Unroll1Byte(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    wIn[0] = wIn[1] = wIn[2] = _kroFrom8to16(accum[0]);
    return accum + Advance;
}

uint8_t* Unroll1ByteReversed(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    wIn[0] = wIn[1] = wIn[2] = _kroFrom8to16((uint8_t)(0xFFu - accum[0]));
    return accum + 1;
}

uint8_t* Unroll2Bytes(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    wIn[0] = _kroFrom8to16(accum[0]);
    wIn[1] = _kroFrom8to16(accum[1]);
    return accum + 2;
}

// Lab version 2 in three bytes, after Skip leading extra bytes.
template <uint32_t Skip> uint8_t* UnrollLabV2_8(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    accum += Skip;
    wIn[0] = LabV2ToV4(_kroFrom8to16(accum[0]));
    wIn[1] = LabV2ToV4(_kroFrom8to16(accum[1]));
    wIn[2] = LabV2ToV4(_kroFrom8to16(accum[2]));
    return accum + 3;
}

uint8_t* UnrollLabV2_16(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    wIn[0] = LabV2ToV4(Word(accum));
    wIn[1] = LabV2ToV4(Word(accum + 2));
    wIn[2] = LabV2ToV4(Word(accum + 4));
    return accum + 6;
}

// Specialised chunky bytes: stored byte i (after Skip leading bytes) fills working value Dest[i];
// the pixel takes Advance bytes; Invert is 0xFF for min-is-white.
template <uint32_t Skip, uint32_t Advance, uint8_t Invert, int... Dest>
uint8_t* UnrollBytes(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    const uint8_t* p = accum + Skip;
    int i = 0;
    ((wIn[Dest] = _kroFrom8to16((uint8_t)(p[i++] ^ Invert))), ...);
    return accum + Advance;
}

// Generic bytes, chunky or planar, optionally premultiplied. Each colour byte is widened, then
// unpremultiplied, then inverted when min-is-white: the reverse of the packers, which invert before
// they premultiply, so such pixels round-trip.
template <bool Planar> uint8_t* UnrollAnyBytes(Transform* info, uint16_t wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const uint32_t nChan = KRO_CHANNELS(fmt);
    const uint32_t nExtra = KRO_EXTRA(fmt);
    const uint32_t extraFirst = ExtraFirst(fmt);
    const uint16_t invert = KRO_MINISWHITE(fmt) ? 0xFFFFu : 0u;
    const Order order = OrderOf(fmt, nChan);
    const size_t step = Planar ? Stride : 1;
    const uint8_t* p = accum + (extraFirst ? nExtra * step : 0);

    uint32_t factor = 0;
    if (KRO_PREMUL(fmt) && nExtra != 0)
        factor = AlphaFactor(_kroFrom8to16(accum[extraFirst ? 0 : nChan * step]));

    if (factor == 0) {
        for (uint32_t i = 0; i < nChan; i++, p += step)
            wIn[order.First + (int)i * order.Step] = (uint16_t)(_kroFrom8to16(*p) ^ invert);
    } else {
        for (uint32_t i = 0; i < nChan; i++, p += step)
            wIn[order.First + (int)i * order.Step] = (uint16_t)(Unpremultiply(_kroFrom8to16(*p), factor) ^ invert);
    }

    if (Planar) return accum + 1;
    if (nExtra == 0 && KRO_SWAPFIRST(fmt)) RotateFirstToLast(wIn, nChan);
    return accum + nChan + nExtra;
}

// One word (with 0 or 3 extras after it) into the first three working values.
template <uint32_t Advance, uint16_t Invert> uint8_t* Unroll1Word(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    wIn[0] = wIn[1] = wIn[2] = (uint16_t)(Word(accum) ^ Invert);
    return accum + Advance;
}

// Specialised chunky native-order words: stored word i (after Skip leading words) fills working value
// Dest[i]; the pixel takes Advance words; Invert is 0xFFFF for min-is-white.
template <uint32_t Skip, uint32_t Advance, uint16_t Invert, int... Dest>
uint8_t* UnrollWords(Transform*, uint16_t wIn[], uint8_t* accum, uint32_t)
{
    const uint8_t* p = accum + 2 * Skip;
    int i = 0;
    ((wIn[Dest] = (uint16_t)(Word(p + 2 * i++) ^ Invert)), ...);
    return accum + 2 * Advance;
}

// Generic words, chunky or planar, not premultiplied: byte-swapped when asked, inverted when
// min-is-white. Planar words lie one plane (bytes per plane, whole words) apart.
template <bool Planar> uint8_t* UnrollAnyWords(Transform* info, uint16_t wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const uint32_t nChan = KRO_CHANNELS(fmt);
    const uint32_t nExtra = KRO_EXTRA(fmt);
    const uint16_t invert = KRO_MINISWHITE(fmt) ? 0xFFFFu : 0u;
    const Order order = OrderOf(fmt, nChan);
    const size_t step = Planar ? (Stride / 2) * 2 : 2;
    const uint8_t* p = accum + (ExtraFirst(fmt) ? nExtra * step : 0);

    const uint32_t swapShift = 8 * KRO_BYTESWAP(fmt);
    for (uint32_t i = 0; i < nChan; i++, p += step)
        wIn[order.First + (int)i * order.Step] = (uint16_t)(WordSwapped(p, swapShift) ^ invert);

    if (Planar) return accum + 2;
    if (nExtra == 0 && KRO_SWAPFIRST(fmt)) RotateFirstToLast(wIn, nChan);
    return accum + 2 * (nChan + nExtra);
}

// Generic premultiplied words, chunky or planar. The alpha is the first extra word (plane) when the
// extras lead, else the word (plane) after the colour channels; the colour words follow all the
// extras when they lead, and a chunky pixel takes channels + extras words, as the packers write it.
// Every stored word, the alpha included, is byte-swapped when asked; each colour word is then
// unpremultiplied and finally inverted when min-is-white. Without extras there is no alpha to read.
template <bool Planar> uint8_t* UnrollAnyWordsPremul(Transform* info, uint16_t wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const uint32_t nChan = KRO_CHANNELS(fmt);
    const uint32_t nExtra = KRO_EXTRA(fmt);
    const uint32_t extraFirst = ExtraFirst(fmt);
    const uint32_t swapShift = 8 * KRO_BYTESWAP(fmt);
    const uint16_t invert = KRO_MINISWHITE(fmt) ? 0xFFFFu : 0u;
    const Order order = OrderOf(fmt, nChan);
    const size_t step = Planar ? (Stride / 2) * 2 : 2;
    const uint8_t* p = accum + (extraFirst ? nExtra * step : 0);

    uint32_t factor = 0;
    if (nExtra != 0) factor = AlphaFactor(WordSwapped(accum + (extraFirst ? 0 : nChan * step), swapShift));

    if (factor == 0) {
        for (uint32_t i = 0; i < nChan; i++, p += step)
            wIn[order.First + (int)i * order.Step] = (uint16_t)(WordSwapped(p, swapShift) ^ invert);
    } else {
        for (uint32_t i = 0; i < nChan; i++, p += step)
            wIn[order.First + (int)i * order.Step] =
                (uint16_t)(Unpremultiply(WordSwapped(p, swapShift), factor) ^ invert);
    }

    if (Planar) return accum + 2;
    if (nExtra == 0 && KRO_SWAPFIRST(fmt)) RotateFirstToLast(wIn, nChan);
    return accum + 2 * (nChan + nExtra);
}

// ===================================================================================================
// Float working values.

// Lab (L/100, (a + 128)/255, (b + 128)/255) or XYZ (divided by the largest encodable XYZ) from
// doubles or floats, any extras, chunky or planar (samples bytes per plane / sample size apart).
template <class T, bool IsLab> uint8_t* UnrollPCSToFloat(Transform* info, float wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const size_t step = KRO_PLANAR(fmt) ? (Stride / sizeof(T)) * sizeof(T) : sizeof(T);
    const double v0 = Load<T>(accum), v1 = Load<T>(accum + step), v2 = Load<T>(accum + 2 * step);
    if (IsLab) {
        wIn[0] = (float)(v0 / 100.0);
        wIn[1] = (float)((v1 + 128.0) / 255.0);
        wIn[2] = (float)((v2 + 128.0) / 255.0);
    } else {
        wIn[0] = (float)(v0 / kMaxEncodableXYZ);
        wIn[1] = (float)(v1 / kMaxEncodableXYZ);
        wIn[2] = (float)(v2 / kMaxEncodableXYZ);
    }
    if (KRO_PLANAR(fmt)) return accum + sizeof(T);
    return accum + sizeof(T) * (3 + KRO_EXTRA(fmt));
}

// Generic floats or doubles, optionally premultiplied: samples range 0 to 100 for ink spaces, else 0
// to 1. The alpha is divided by the range; each colour sample is divided by the alpha when it is above
// 0, then by the range. Doubles are computed in double and narrowed on store.
template <class T> uint8_t* UnrollFloatingToFloat(Transform* info, float wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const uint32_t nChan = KRO_CHANNELS(fmt);
    const uint32_t nExtra = KRO_EXTRA(fmt);
    const uint32_t extraFirst = ExtraFirst(fmt);
    const uint32_t planar = KRO_PLANAR(fmt);
    const T range = _kroIsInkSpace(fmt) ? (T)100 : (T)1;
    const Order order = OrderOf(fmt, nChan);
    const size_t step = planar ? (Stride / sizeof(T)) * sizeof(T) : sizeof(T);
    const uint8_t* p = accum + (extraFirst ? nExtra * step : 0);

    T alpha = 0;
    if (KRO_PREMUL(fmt) && nExtra != 0) alpha = Load<T>(accum + (extraFirst ? 0 : nChan * step)) / range;

    if (alpha > 0) {
        for (uint32_t i = 0; i < nChan; i++, p += step)
            wIn[order.First + (int)i * order.Step] = (float)(Load<T>(p) / alpha / range);
    } else {
        for (uint32_t i = 0; i < nChan; i++, p += step)
            wIn[order.First + (int)i * order.Step] = (float)(Load<T>(p) / range);
    }

    if (planar) return accum + sizeof(T);
    if (nExtra == 0 && KRO_SWAPFIRST(fmt)) RotateFirstToLast(wIn, nChan);
    return accum + (nChan + nExtra) * sizeof(T);
}

// Lab version 2 (three bytes after Skip leading bytes, or three words) to working floats through the
// version 4 words.
template <uint32_t Skip> uint8_t* UnrollLabV2_8ToFloat(Transform*, float wIn[], uint8_t* accum, uint32_t)
{
    accum += Skip;
    const uint16_t lab4[3] = {LabV2ToV4(_kroFrom8to16(accum[0])), LabV2ToV4(_kroFrom8to16(accum[1])),
                              LabV2ToV4(_kroFrom8to16(accum[2]))};
    LabWordsToFloat(wIn, lab4);
    return accum + 3;
}

uint8_t* UnrollLabV2_16ToFloat(Transform*, float wIn[], uint8_t* accum, uint32_t)
{
    const uint16_t lab4[3] = {LabV2ToV4(Word(accum)), LabV2ToV4(Word(accum + 2)), LabV2ToV4(Word(accum + 4))};
    LabWordsToFloat(wIn, lab4);
    return accum + 6;
}

// Generic bytes (b / 255), native-order words (w / 65535) or halves (divided by 100 for ink spaces)
// to working floats; no min-is-white, no premultiplication.
template <class T> inline float ToUnitFloat(const uint8_t* p, float inkRange);
template <> inline float ToUnitFloat<uint8_t>(const uint8_t* p, float)
{
    return (float)*p / 255.0f;
}
template <> inline float ToUnitFloat<uint16_t>(const uint8_t* p, float)
{
    return (float)Word(p) / 65535.0f;
}
template <> inline float ToUnitFloat<Half>(const uint8_t* p, float inkRange)
{
    return _kroHalf2Float(Word(p)) / inkRange;
}

template <class T> uint8_t* UnrollIntegerToFloat(Transform* info, float wIn[], uint8_t* accum, uint32_t Stride)
{
    const kroPixelFormat fmt = info->InputFormat;
    const uint32_t nChan = KRO_CHANNELS(fmt);
    const uint32_t nExtra = KRO_EXTRA(fmt);
    const uint32_t planar = KRO_PLANAR(fmt);
    const float inkRange = _kroIsInkSpace(fmt) ? 100.0f : 1.0f;
    const Order order = OrderOf(fmt, nChan);
    const size_t step = planar ? (Stride / sizeof(T)) * sizeof(T) : sizeof(T);
    const uint8_t* p = accum + (ExtraFirst(fmt) ? nExtra * step : 0);

    for (uint32_t i = 0; i < nChan; i++, p += step)
        wIn[order.First + (int)i * order.Step] = ToUnitFloat<T>(p, inkRange);

    if (planar) return accum + sizeof(T);
    if (nExtra == 0 && KRO_SWAPFIRST(fmt)) RotateFirstToLast(wIn, nChan);
    return accum + (nChan + nExtra) * sizeof(T);
}

// ===================================================================================================
// The tables.

constexpr uint32_t kAnyFloatLayout = KRO_ANY_CHANNELS | KRO_ANY_EXTRA | KRO_ANY_REVERSE | KRO_ANY_PLANAR |
                                     KRO_ANY_MINISWHITE | KRO_ANY_SWAPFIRST | KRO_ANY_SPACE;
constexpr uint32_t kAnyByteLayout = KRO_ANY_CHANNELS | KRO_ANY_EXTRA | KRO_ANY_REVERSE | KRO_ANY_MINISWHITE |
                                    KRO_ANY_SWAPFIRST | KRO_ANY_SPACE | KRO_ANY_PREMUL;
constexpr uint32_t kAnyPlanarWords =
    KRO_ANY_CHANNELS | KRO_ANY_EXTRA | KRO_ANY_REVERSE | KRO_ANY_BYTESWAP | KRO_ANY_MINISWHITE | KRO_ANY_SPACE;
constexpr uint32_t kAnyChunkyWords = kAnyPlanarWords | KRO_ANY_SWAPFIRST;
constexpr uint32_t kAnyFloatInput = KRO_ANY_CHANNELS | KRO_ANY_EXTRA | KRO_ANY_REVERSE | KRO_ANY_PLANAR |
                                    KRO_ANY_SWAPFIRST | KRO_ANY_SPACE;

// Rows are scanned in order; the first whose type matches wins.
const _kroFormatters16Row InputFormatters16[] = {
    {0x4A0018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSTo16<double, true>},   // Lab double
    {0x490018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSTo16<double, false>},  // XYZ double
    {0x4A001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSTo16<float, true>},    // Lab float
    {0x49001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSTo16<float, false>},   // XYZ float
    {0x430008u, 0, UnrollDouble1Chan},                                          // gray double
    {0x400000u, kAnyFloatLayout, UnrollFloatingTo16<double>},                   // doubles
    {0x400004u, kAnyFloatLayout, UnrollFloatingTo16<float>},                    // floats
    {0x400002u, kAnyFloatLayout, UnrollFloatingTo16<Half>},                     // halves
    {0x9u, KRO_ANY_SPACE, Unroll1Byte<1>},                                      // 1 byte
    {0x89u, KRO_ANY_SPACE, Unroll1Byte<2>},                                     // 1 byte + 1 extra
    {0x109u, KRO_ANY_SPACE, Unroll1Byte<3>},                                    // 1 byte + 2 extras
    {0x2009u, KRO_ANY_SPACE, Unroll1ByteReversed},                              // 1 byte min-is-white
    {0x100011u, 0, Unroll2Bytes},                                               // MCH2, 2 bytes
    {0x1E0019u, 0, UnrollLabV2_8<0>},                                           // Lab V2, 3 bytes
    {0x1E4099u, 0, UnrollLabV2_8<1>},                                           // Lab V2, leading extra
    {0x1E001Au, 0, UnrollLabV2_16},                                             // Lab V2, 3 words
    {0x19u, KRO_ANY_SPACE, UnrollBytes<0, 3, 0, 0, 1, 2>},                      // RGB
    {0x419u, KRO_ANY_SPACE, UnrollBytes<0, 3, 0, 2, 1, 0>},                     // BGR
    {0x499u, KRO_ANY_SPACE, UnrollBytes<1, 4, 0, 2, 1, 0>},                     // ABGR
    {0x4099u, KRO_ANY_SPACE, UnrollBytes<1, 4, 0, 0, 1, 2>},                    // ARGB
    {0x4499u, KRO_ANY_SPACE, UnrollBytes<0, 4, 0, 2, 1, 0>},                    // BGRA
    {0x21u, KRO_ANY_SPACE, UnrollBytes<0, 4, 0, 0, 1, 2, 3>},                   // CMYK
    {0x2021u, KRO_ANY_SPACE, UnrollBytes<0, 4, 0xFF, 0, 1, 2, 3>},              // CMYK min-is-white
    {0x4021u, KRO_ANY_SPACE, UnrollBytes<0, 4, 0, 3, 0, 1, 2>},                 // KCMY
    {0x421u, KRO_ANY_SPACE, UnrollBytes<0, 4, 0, 3, 2, 1, 0>},                  // KYMC
    {0x4421u, KRO_ANY_SPACE, UnrollBytes<0, 4, 0, 2, 1, 0, 3>},                 // YMCK
    {0x1001u, kAnyByteLayout, UnrollAnyBytes<true>},                            // planar bytes
    {0x1u, kAnyByteLayout, UnrollAnyBytes<false>},                              // chunky bytes
    {0xAu, KRO_ANY_SPACE, Unroll1Word<2, 0>},                                   // 1 word
    {0x200Au, KRO_ANY_SPACE, Unroll1Word<2, 0xFFFF>},                           // 1 word min-is-white
    {0x18Au, KRO_ANY_SPACE, Unroll1Word<8, 0>},                                 // 1 word + 3 extras
    {0x12u, KRO_ANY_SPACE, UnrollWords<0, 2, 0, 0, 1>},                         // 2 words
    {0x1Au, KRO_ANY_SPACE, UnrollWords<0, 3, 0, 0, 1, 2>},                      // RGB
    {0x22u, KRO_ANY_SPACE, UnrollWords<0, 4, 0, 0, 1, 2, 3>},                   // CMYK
    {0x41Au, KRO_ANY_SPACE, UnrollWords<0, 3, 0, 2, 1, 0>},                     // BGR
    {0x409Au, KRO_ANY_SPACE, UnrollWords<1, 4, 0, 0, 1, 2>},                    // ARGB
    {0x49Au, KRO_ANY_SPACE, UnrollWords<1, 4, 0, 2, 1, 0>},                     // ABGR
    {0x2022u, KRO_ANY_SPACE, UnrollWords<0, 4, 0xFFFF, 0, 1, 2, 3>},            // CMYK min-is-white
    {0x4022u, KRO_ANY_SPACE, UnrollWords<0, 4, 0, 3, 0, 1, 2>},                 // KCMY
    {0x422u, KRO_ANY_SPACE, UnrollWords<0, 4, 0, 3, 2, 1, 0>},                  // KYMC
    {0x4422u, KRO_ANY_SPACE, UnrollWords<0, 4, 0, 2, 1, 0, 3>},                 // YMCK
    {0x1002u, kAnyPlanarWords, UnrollAnyWords<true>},                           // planar words
    {0x2u, kAnyChunkyWords, UnrollAnyWords<false>},                             // chunky words
    {0x1002u, kAnyPlanarWords | KRO_ANY_PREMUL, UnrollAnyWordsPremul<true>},    // planar, premultiplied
    {0x2u, kAnyChunkyWords | KRO_ANY_PREMUL, UnrollAnyWordsPremul<false>},      // chunky, premultiplied
};

const _kroFormattersFloatRow InputFormattersFloat[] = {
    {0x4A0018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSToFloat<double, true>},  // Lab double
    {0x4A001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSToFloat<float, true>},   // Lab float
    {0x490018u, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSToFloat<double, false>}, // XYZ double
    {0x49001Cu, KRO_ANY_EXTRA | KRO_ANY_PLANAR, UnrollPCSToFloat<float, false>},  // XYZ float
    {0x400004u, kAnyFloatInput | KRO_ANY_PREMUL, UnrollFloatingToFloat<float>},   // floats
    {0x400000u, kAnyFloatInput | KRO_ANY_PREMUL, UnrollFloatingToFloat<double>},  // doubles
    {0x1E0019u, 0, UnrollLabV2_8ToFloat<0>},                                      // Lab V2, 3 bytes
    {0x1E4099u, 0, UnrollLabV2_8ToFloat<1>},                                      // Lab V2, leading extra
    {0x1E001Au, 0, UnrollLabV2_16ToFloat},                                        // Lab V2, 3 words
    {0x1u, kAnyFloatInput, UnrollIntegerToFloat<uint8_t>},                        // bytes
    {0x2u, kAnyFloatInput, UnrollIntegerToFloat<uint16_t>},                       // words
    {0x400002u, kAnyFloatInput, UnrollIntegerToFloat<Half>},                      // halves
};

} // namespace

extern "C" {

const _kroFormatters16Row* _kroStockInputFormatters16(uint32_t* count)
{
    *count = (uint32_t)(sizeof InputFormatters16 / sizeof InputFormatters16[0]);
    return InputFormatters16;
}

const _kroFormattersFloatRow* _kroStockInputFormattersFloat(uint32_t* count)
{
    *count = (uint32_t)(sizeof InputFormattersFloat / sizeof InputFormattersFloat[0]);
    return InputFormattersFloat;
}

} // extern "C"
