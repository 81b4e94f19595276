// Extra channels: with kroFlagCopyAlpha every transform call copies the extra channels (alpha and
// the like) of each input pixel into the output pixel, converting the sample type. The formatters
// never touch extra channels.

#include "kro_xform.h"

namespace {

// The sample kind of a format's extra channels; the rows and columns of the copier table.
enum SampleKind { k8 = 0, k16 = 1, k16Swapped = 2, kHalf = 3, kFloat = 4, kDouble = 5, kNoKind = -1 };

int SampleKindOf(kroPixelFormat Format)
{
    const uint32_t bytes = KRO_BYTES(Format);
    const bool isFloat = KRO_FLOAT(Format) != 0;
    if (!isFloat) {
        if (bytes == 1) return k8;
        if (bytes == 2) return KRO_BYTESWAP(Format) ? k16Swapped : k16;
        return kNoKind;
    }
    if (bytes == 2) return kHalf;
    if (bytes == 4) return kFloat;
    if (bytes == 0) return kDouble;
    return kNoKind;
}

// Samples are read and written through memcpy: buffers need not be aligned.
template <typename T> T Load(const void* src)
{
    T v;
    memcpy(&v, src, sizeof v);
    return v;
}

template <typename T> void Store(void* dst, T v)
{
    memcpy(dst, &v, sizeof v);
}

// A sample of each kind read as the value it stands for.
inline uint8_t Read8(const void* s) { return Load<uint8_t>(s); }
inline uint16_t Read16(const void* s) { return Load<uint16_t>(s); }
inline uint16_t Read16Swapped(const void* s) { return _kroSwapBytes16(Load<uint16_t>(s)); }
inline float ReadHalf(const void* s) { return _kroHalf2Float(Load<uint16_t>(s)); }
inline float ReadFloat(const void* s) { return Load<float>(s); }
inline double ReadDouble(const void* s) { return Load<double>(s); }

inline void Write16Swapped(void* d, uint16_t v) { Store<uint16_t>(d, _kroSwapBytes16(v)); }

typedef void (*CopyFn)(void* dst, const void* src);

template <size_t N> void CopyBytes(void* d, const void* s) { memcpy(d, s, N); }
void SwapWord(void* d, const void* s) { Write16Swapped(d, Read16(s)); }

// From 8 bits.
void From8To16(void* d, const void* s) { Store<uint16_t>(d, _kroFrom8to16(Read8(s))); }
void From8To16S(void* d, const void* s) { Write16Swapped(d, _kroFrom8to16(Read8(s))); }
void From8ToHalf(void* d, const void* s) { Store<uint16_t>(d, _kroFloat2Half((float)Read8(s) / 255.0f)); }
void From8ToFloat(void* d, const void* s) { Store<float>(d, (float)Read8(s) / 255.0f); }
void From8ToDouble(void* d, const void* s) { Store<double>(d, (double)Read8(s) / 255.0); }

// From 16 bits, native or swapped.
void From16To8(void* d, const void* s) { Store<uint8_t>(d, _kroFrom16to8(Read16(s))); }
void From16ToHalf(void* d, const void* s) { Store<uint16_t>(d, _kroFloat2Half((float)Read16(s) / 65535.0f)); }
void From16ToFloat(void* d, const void* s) { Store<float>(d, (float)Read16(s) / 65535.0f); }
void From16ToDouble(void* d, const void* s) { Store<double>(d, (double)Read16(s) / 65535.0); }
void From16STo8(void* d, const void* s) { Store<uint8_t>(d, _kroFrom16to8(Read16Swapped(s))); }
void From16SToHalf(void* d, const void* s) { Store<uint16_t>(d, _kroFloat2Half((float)Read16Swapped(s) / 65535.0f)); }
void From16SToFloat(void* d, const void* s) { Store<float>(d, (float)Read16Swapped(s) / 65535.0f); }
void From16SToDouble(void* d, const void* s) { Store<double>(d, (double)Read16Swapped(s) / 65535.0); }

// From half floats.
void FromHalfTo8(void* d, const void* s) { Store<uint8_t>(d, _kroRoundToByte(ReadHalf(s) * 255.0f)); }
void FromHalfTo16(void* d, const void* s) { Store<uint16_t>(d, _kroRoundToWord(ReadHalf(s) * 65535.0f)); }
void FromHalfTo16S(void* d, const void* s) { Write16Swapped(d, _kroRoundToWord(ReadHalf(s) * 65535.0f)); }
void FromHalfToFloat(void* d, const void* s) { Store<float>(d, ReadHalf(s)); }
void FromHalfToDouble(void* d, const void* s) { Store<double>(d, (double)ReadHalf(s)); }

// From floats.
void FromFloatTo8(void* d, const void* s) { Store<uint8_t>(d, _kroRoundToByte(ReadFloat(s) * 255.0f)); }
void FromFloatTo16(void* d, const void* s) { Store<uint16_t>(d, _kroRoundToWord(ReadFloat(s) * 65535.0f)); }
void FromFloatTo16S(void* d, const void* s) { Write16Swapped(d, _kroRoundToWord(ReadFloat(s) * 65535.0f)); }
void FromFloatToHalf(void* d, const void* s) { Store<uint16_t>(d, _kroFloat2Half(ReadFloat(s))); }
void FromFloatToDouble(void* d, const void* s) { Store<double>(d, (double)ReadFloat(s)); }

// From doubles.
void FromDoubleTo8(void* d, const void* s) { Store<uint8_t>(d, _kroRoundToByte(255.0 * ReadDouble(s))); }
void FromDoubleTo16(void* d, const void* s) { Store<uint16_t>(d, _kroRoundToWord(65535.0 * ReadDouble(s))); }
void FromDoubleTo16S(void* d, const void* s) { Write16Swapped(d, _kroRoundToWord(65535.0 * ReadDouble(s))); }
void FromDoubleToHalf(void* d, const void* s) { Store<uint16_t>(d, _kroFloat2Half((float)ReadDouble(s))); }
void FromDoubleToFloat(void* d, const void* s) { Store<float>(d, (float)ReadDouble(s)); }

// Row: input kind; column: output kind.
constexpr CopyFn kCopiers[6][6] = {
    {CopyBytes<1>, From8To16, From8To16S, From8ToHalf, From8ToFloat, From8ToDouble},
    {From16To8, CopyBytes<2>, SwapWord, From16ToHalf, From16ToFloat, From16ToDouble},
    {From16STo8, SwapWord, CopyBytes<2>, From16SToHalf, From16SToFloat, From16SToDouble},
    {FromHalfTo8, FromHalfTo16, FromHalfTo16S, CopyBytes<2>, FromHalfToFloat, FromHalfToDouble},
    {FromFloatTo8, FromFloatTo16, FromFloatTo16S, FromFloatToHalf, CopyBytes<4>, FromFloatToDouble},
    {FromDoubleTo8, FromDoubleTo16, FromDoubleTo16S, FromDoubleToHalf, FromDoubleToFloat, CopyBytes<8>},
};

// Where the extra channels of one side lie: the byte offset of each within a pixel and the byte
// step from one pixel to the next. FALSE when the side has no channels or more than 15.
struct ExtraLayout {
    size_t start[8];
    size_t step;
};

kroBool ComputeExtraLayout(kroPixelFormat Format, uint32_t BytesPerPlane, ExtraLayout* layout)
{
    const uint32_t nChannels = KRO_CHANNELS(Format);
    const uint32_t nExtra = KRO_EXTRA(Format);
    const uint32_t total = nChannels + nExtra;
    const uint32_t sampleSize = _kroBytesPerSample(Format);
    const bool planar = KRO_PLANAR(Format) != 0;

    if (total == 0 || total > 15)
        return FALSE;

    size_t pos[16];
    for (uint32_t i = 0; i < total; i++)
        pos[i] = KRO_REVERSE(Format) ? total - 1 - i : i;

    // Swap first moves the block of extras to the other end of the pixel, as the formatters read
    // it: every position steps up by the number of extras, the last ones wrapping to the front.
    // With one extra this is a rotation by one sample.
    if (KRO_SWAPFIRST(Format) && total > 1) {
        size_t rotated[16];
        for (uint32_t i = 0; i < total; i++)
            rotated[i] = pos[(i + nExtra) % total];
        memcpy(pos, rotated, total * sizeof pos[0]);
    }

    const size_t scale = planar ? (size_t)BytesPerPlane : (size_t)sampleSize;
    for (uint32_t k = 0; k < nExtra; k++)
        layout->start[k] = pos[nChannels + k] * scale;
    layout->step = planar ? sampleSize : (size_t)sampleSize * total;
    return TRUE;
}

} // namespace

extern "C" {

void _kroCopyExtraChannels(struct _kroTransform_struct* p, const void* in, void* out, uint32_t PixelsPerLine,
                           uint32_t LineCount, const kroStride* Stride)
{
    if ((p->dwOriginalFlags & kroFlagCopyAlpha) == 0)
        return;
    // In place with one format: the extras are where they belong already.
    if (p->InputFormat == p->OutputFormat && in == out)
        return;

    const uint32_t nExtra = KRO_EXTRA(p->InputFormat);
    if (nExtra != KRO_EXTRA(p->OutputFormat) || nExtra == 0)
        return;

    ExtraLayout src, dst;
    if (!ComputeExtraLayout(p->InputFormat, Stride->BytesPerPlaneIn, &src) ||
        !ComputeExtraLayout(p->OutputFormat, Stride->BytesPerPlaneOut, &dst))
        return;

    const int kindIn = SampleKindOf(p->InputFormat);
    const int kindOut = SampleKindOf(p->OutputFormat);
    if (kindIn == kNoKind || kindOut == kNoKind) {
        kroSignalError(p->ContextID, kroErrorUnsupported, "Unrecognized alpha channel width");
        return;
    }
    const CopyFn copy = kCopiers[kindIn][kindOut];

    const uint8_t* inBytes = (const uint8_t*)in;
    uint8_t* outBytes = (uint8_t*)out;

    for (uint32_t line = 0; line < LineCount; line++) {
        const uint8_t* s = inBytes + (size_t)line * Stride->BytesPerLineIn;
        uint8_t* d = outBytes + (size_t)line * Stride->BytesPerLineOut;

        if (nExtra == 1) {
            const uint8_t* sp = s + src.start[0];
            uint8_t* dp = d + dst.start[0];
            for (uint32_t j = 0; j < PixelsPerLine; j++) {
                copy(dp, sp);
                sp += src.step;
                dp += dst.step;
            }
            continue;
        }
        for (uint32_t j = 0; j < PixelsPerLine; j++) {
            for (uint32_t k = 0; k < nExtra; k++)
                copy(d + dst.start[k], s + src.start[k]);
            s += src.step;
            d += dst.step;
        }
    }
}

} // extern "C"
