// Copying the extra channels of a transform call: the sample-kind conversions and where the
// extras lie in chunky, planar, reversed and swapped layouts.

#include "kro_xform.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Zeroes the whole struct and then sets just the two formats, the flags and a null context, so a
// test hands the copier a transform with no pipeline or other state behind it. The flag that
// enables copying is the default; a test that wants it off must pass 0.
struct _kroTransform_struct MakeTransform(kroPixelFormat in, kroPixelFormat out, uint32_t flags = kroFlagCopyAlpha)
{
    struct _kroTransform_struct t;
    std::memset(&t, 0, sizeof t);
    t.InputFormat = in;
    t.OutputFormat = out;
    t.dwOriginalFlags = flags;
    t.ContextID = NULL;
    return t;
}

// The arguments are bytes per line. The last two members are the distances between planes on input
// and output, which stay 0 when the samples of a pixel lie side by side; planar tests fill in
// kroStride themselves.
kroStride Chunky(uint32_t lineIn, uint32_t lineOut)
{
    return kroStride{lineIn, lineOut, 0, 0};
}

// One gray sample and one extra sample of each kind.
enum Kind { k8, k16, k16S, kHalf, kFloat, kDouble };
// Indexed by Kind, so the order must follow the enum. The rows and columns of the conversion table
// below depend on the same order.
const char* const kKindNames[] = {"8-bit", "16-bit", "16-bit swapped", "half", "float", "double"};

// Builds a format whose extra sample has the same width as its gray sample. The float bit is what
// tells a half from a 16-bit integer, since both are two bytes wide.
kroPixelFormat GrayPlusOne(Kind k)
{
    const kroPixelFormat base = KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_EXTRA_SH(1);
    switch (k) {
    case k8: return base | KRO_BYTES_SH(1);
    case k16: return base | KRO_BYTES_SH(2);
    case k16S: return base | KRO_BYTES_SH(2) | KRO_BYTESWAP_SH(1);
    case kHalf: return base | KRO_BYTES_SH(2) | KRO_FLOAT_SH(1);
    case kFloat: return base | KRO_BYTES_SH(4) | KRO_FLOAT_SH(1);
    // An eight-byte sample is written as 0 in the byte-count field; the float bit makes it a
    // double. The same count without that bit is the unknown width used by the error tests further
    // down.
    case kDouble: return base | KRO_BYTES_SH(0) | KRO_FLOAT_SH(1);
    }
    return 0;
}

// A stored sample: its bytes as the buffer holds them.
struct Sample {
    // Large enough for a double, the widest kind; narrower samples leave the tail zero.
    uint8_t bytes[8];
    size_t size;
};

// The type argument decides how many bytes are stored, so callers spell it out: S<uint8_t>(51) is
// one byte, while a bare S(51) would store an int.
template <typename T> Sample S(T v)
{
    Sample s{};
    std::memcpy(s.bytes, &v, sizeof v);
    s.size = sizeof v;
    return s;
}

// A word stored with its bytes exchanged.
Sample Swapped(uint16_t v)
{
    // The shift is done in int, so the cast is needed to drop the bits above 16: 0x4000 gives
    // 0x400000 | 0x40, which is cut to 0x0040.
    return S<uint16_t>((uint16_t)((v << 8) | (v >> 8)));
}

// Copies one pixel's extra sample from kind `in` to kind `out` and returns the stored result.
Sample CopyOne(Kind in, const Sample& src, Kind out, size_t outSize)
{
    // Room for one pixel of the widest kind, two samples of eight bytes. The two buffers get
    // different fill bytes, so a result of 5A means the gray sample was read and a result of EE
    // means nothing was written.
    uint8_t inBuf[16], outBuf[16];
    std::memset(inBuf, 0x5A, sizeof inBuf);
    std::memset(outBuf, 0xEE, sizeof outBuf);
    // The sample size serves as offset and as length because the gray sample in front is equally
    // wide.
    std::memcpy(inBuf + src.size, src.bytes, src.size); // after the gray sample
    struct _kroTransform_struct t = MakeTransform(GrayPlusOne(in), GrayPlusOne(out));
    const kroStride stride = Chunky(16, 16);
    _kroCopyExtraChannels(&t, inBuf, outBuf, 1, 1, &stride);
    for (size_t i = 0; i < outSize; i++)
        EXPECT_EQ(outBuf[i], 0xEE) << "the gray sample is not the copier's";
    Sample r{};
    // outSize must be the byte width of kind `out`, as it also locates the extra: for a float,
    // bytes 4 to 7 are returned.
    std::memcpy(r.bytes, outBuf + outSize, outSize);
    r.size = outSize;
    return r;
}

// Comparing as text makes a failure show the stored bytes. The width is compared too, because each
// byte adds two digits.
std::string Hex(const Sample& s)
{
    std::string r;
    char b[4];
    for (size_t i = 0; i < s.size; i++) {
        std::snprintf(b, sizeof b, "%02X", s.bytes[i]);
        r += b;
    }
    return r;
}

TEST(ExtraChannels, EveryPairOfSampleKindsConvertsTheValue)
{
    // 0.2 is exact as 51 / 255 and 13107 / 65535; its half, truncated, is 0x3266 = 0.199951171875.
    const Sample source[6] = {S<uint8_t>(51), S<uint16_t>(13107), S<uint16_t>(0x3333), S<uint16_t>(0x3266),
                              S<float>(0.2f), S<double>(0.2)};
    // 0x3266 has exponent field 12 and mantissa 614, so it is 2^-3 x (1 + 614/1024). Multiplied by
    // 255 it is 50.99, which still rounds to 51.
    const double halfValue = 0.199951171875;
    // The row is the input kind and the column the output kind. Results are compared bit for bit,
    // so float to double expects (double)0.2f, the widened float with its rounding error, and not
    // the double 0.2.
    const Sample expected[6][6] = {
        /* 8-bit */ {S<uint8_t>(51), S<uint16_t>(13107), S<uint16_t>(0x3333), S<uint16_t>(0x3266), S<float>(0.2f),
                     S<double>(0.2)},
        /* 16-bit */ {S<uint8_t>(51), S<uint16_t>(13107), S<uint16_t>(0x3333), S<uint16_t>(0x3266), S<float>(0.2f),
                      S<double>(0.2)},
        /* 16-bit swapped */ {S<uint8_t>(51), S<uint16_t>(13107), S<uint16_t>(0x3333), S<uint16_t>(0x3266),
                              S<float>(0.2f), S<double>(0.2)},
        /* half: x 65535 is 13103.8 */
        {S<uint8_t>(51), S<uint16_t>(13104), Swapped(13104), S<uint16_t>(0x3266), S<float>((float)halfValue),
         S<double>(halfValue)},
        /* float */ {S<uint8_t>(51), S<uint16_t>(13107), S<uint16_t>(0x3333), S<uint16_t>(0x3266), S<float>(0.2f),
                     S<double>((double)0.2f)},
        /* double */ {S<uint8_t>(51), S<uint16_t>(13107), S<uint16_t>(0x3333), S<uint16_t>(0x3266), S<float>(0.2f),
                      S<double>(0.2)},
    };
    for (int in = 0; in < 6; in++)
        for (int out = 0; out < 6; out++) {
            const Sample got = CopyOne((Kind)in, source[in], (Kind)out, expected[in][out].size);
            EXPECT_EQ(Hex(got), Hex(expected[in][out])) << kKindNames[in] << " to " << kKindNames[out];
        }
}

TEST(ExtraChannels, SwappedWordsAreReadAndWrittenWithTheirBytesExchanged)
{
    // 0x4000 is 16384: 63.75 in 8 bits (64); the half of 0.25 is 0x3400.
    struct Case {
        Kind in;
        Sample src;
        Kind out;
        Sample expected;
    };
    // The bytes of 0x4000 differ, so an exchange that is left out or done twice changes the
    // result. From half, float and double, 0.25 x 65535 is 16383.75, which rounds up to 0x4000.
    // The last case widens 0x80 by 257 to 0x8080, which reads the same in either byte order.
    const Case cases[] = {
        {k16, S<uint16_t>(0x4000), k16S, Swapped(0x4000)},
        {k16S, Swapped(0x4000), k16, S<uint16_t>(0x4000)},
        {k16S, Swapped(0x4000), k8, S<uint8_t>(64)},
        {k16S, Swapped(0x4000), k16S, Swapped(0x4000)},
        {k16S, Swapped(0x4000), kFloat, S<float>(16384.0f / 65535.0f)},
        {k16S, Swapped(0x4000), kDouble, S<double>(16384.0 / 65535.0)},
        {k16S, Swapped(0x4000), kHalf, S<uint16_t>(0x3400)},
        {kHalf, S<uint16_t>(0x3400), k16S, Swapped(0x4000)},
        {kFloat, S<float>(0.25f), k16S, Swapped(0x4000)},
        {kDouble, S<double>(0.25), k16S, Swapped(0x4000)},
        {k8, S<uint8_t>(0x80), k16S, S<uint16_t>(0x8080)},
    };
    for (const Case& c : cases) {
        const Sample got = CopyOne(c.in, c.src, c.out, c.expected.size);
        EXPECT_EQ(Hex(got), Hex(c.expected)) << kKindNames[c.in] << " to " << kKindNames[c.out];
    }
}

// A value outside 0 to 1 must end at the nearest limit of the integer type instead of wrapping:
// 1.5 gives 255 and -0.5 gives 0. In 0xBC00 the sign bit is set and the exponent field is 15,
// hence -1.
TEST(ExtraChannels, OutOfRangeValuesSaturate)
{
    EXPECT_EQ(Hex(CopyOne(kFloat, S<float>(1.5f), k8, 1)), Hex(S<uint8_t>(255)));
    EXPECT_EQ(Hex(CopyOne(kFloat, S<float>(-0.5f), k16, 2)), Hex(S<uint16_t>(0)));
    EXPECT_EQ(Hex(CopyOne(kDouble, S<double>(2.0), k16, 2)), Hex(S<uint16_t>(0xFFFF)));
    EXPECT_EQ(Hex(CopyOne(kHalf, S<uint16_t>(0xBC00), k8, 1)), Hex(S<uint8_t>(0))) << "half -1";
}

TEST(ExtraChannels, Bgra8KeepsEveryAlphaAndTouchesNothingElse)
{
    // Two lines of three pixels, each line padded to 16 bytes.
    std::vector<uint8_t> in(32), out(32, 0xEE);
    // The values run from 1 to 218 without repeating and never reach the 0xEE fill, so an alpha
    // taken from the wrong byte, or not written, cannot match by accident.
    for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i * 7 + 1);
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_BGRA_8, KRO_FORMAT_BGRA_8);
    const kroStride stride = Chunky(16, 16);
    _kroCopyExtraChannels(&t, in.data(), out.data(), 3, 2, &stride);
    for (size_t line = 0; line < 2; line++)
        for (size_t i = 0; i < 16; i++) {
            const size_t at = line * 16 + i;
            // The first 12 bytes are pixels and the last 4 padding. The bound is needed because
            // byte 15 also satisfies i % 4 == 3.
            const bool alpha = i < 12 && i % 4 == 3;
            EXPECT_EQ(out[at], alpha ? in[at] : 0xEE) << "line " << line << " byte " << i;
        }
}

TEST(ExtraChannels, Rgba8ToRgba16WidensTheAlpha)
{
    const uint8_t in[8] = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
    uint16_t out[8];
    for (uint16_t& w : out) w = 0xEEEE;
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_RGBA_8, KRO_FORMAT_RGBA_16);
    // Two pixels of four samples: 8 bytes a line in, 16 bytes a line out.
    const kroStride stride = Chunky(8, 16);
    _kroCopyExtraChannels(&t, in, out, 2, 1, &stride);
    // Widening multiplies by 257, so 0x80 becomes 0x8080 and 0xFF reaches the full 0xFFFF.
    EXPECT_EQ(out[3], 0x8080);
    EXPECT_EQ(out[7], 0xFFFF);
    EXPECT_EQ(out[0], 0xEEEE);
}

TEST(ExtraChannels, EightBitAlphaIntoDoublesIsTheValueOver255)
{
    // Adding one extra to the RGB double format makes four doubles a pixel, so two pixels take the
    // 64-byte output line.
    const kroPixelFormat rgbaDouble = KRO_FORMAT_RGB_DBL | KRO_EXTRA_SH(1);
    const uint8_t in[8] = {0, 0, 0, 100, 0, 0, 0, 255};
    double out[8] = {};
    struct _kroTransform_struct t = MakeTransform(KRO_FORMAT_RGBA_8, rgbaDouble);
    const kroStride stride = Chunky(8, 64);
    _kroCopyExtraChannels(&t, in, out, 2, 1, &stride);
    // Compared exactly: 100 / 255 has no finite binary form, so a result that had passed through a
    // float would differ.
    EXPECT_EQ(out[3], 100.0 / 255.0);
    EXPECT_EQ(out[7], 1.0);
}

// Where the extras are: each layout's alpha (or extras) at the byte the format's rules name.
struct LayoutCase {
    const char* what;
    kroPixelFormat in;
    std::vector<uint8_t> pixel; // one input pixel (or, planar, its planes of one byte)
    // Bytes from one plane to the next, 0 for chunky. With one 8-bit pixel each plane is a single
    // byte, so planar cases use 1.
    uint32_t planeIn;
    kroPixelFormat out;
    std::vector<uint8_t> expected; // the output pixel, 0xEE where the copier must not write
    uint32_t planeOut;
};

// Has no extra, order or planar bits set, so each case can OR in its own.
const kroPixelFormat kRGB8 = KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1);

// Colour bytes are 1, 2, 3 and extras are numbered in logical order, E0 before E1. Extras normally
// follow the colours; swap first or reverse alone moves them to the front, and both together leave
// them at the end. Reverse also turns their order round, so E1, E0 in the input must come out as
// E0, E1.
const LayoutCase kLayouts[] = {
    {"ARGB to RGBA", kRGB8 | KRO_EXTRA_SH(1) | KRO_SWAPFIRST_SH(1), {0xA1, 1, 2, 3}, 0, KRO_FORMAT_RGBA_8,
     {0xEE, 0xEE, 0xEE, 0xA1}, 0},
    {"ABGR to RGBA", kRGB8 | KRO_EXTRA_SH(1) | KRO_REVERSE_SH(1), {0xA1, 3, 2, 1}, 0, KRO_FORMAT_RGBA_8,
     {0xEE, 0xEE, 0xEE, 0xA1}, 0},
    {"BGRA to ARGB", KRO_FORMAT_BGRA_8, {3, 2, 1, 0xA1}, 0, kRGB8 | KRO_EXTRA_SH(1) | KRO_SWAPFIRST_SH(1),
     {0xA1, 0xEE, 0xEE, 0xEE}, 0},
    {"planar RGBA to BGRA", kRGB8 | KRO_EXTRA_SH(1) | KRO_PLANAR_SH(1), {1, 2, 3, 0xA1}, 1, KRO_FORMAT_BGRA_8,
     {0xEE, 0xEE, 0xEE, 0xA1}, 0},
    {"RGBA to planar extra-first", KRO_FORMAT_RGBA_8, {1, 2, 3, 0xA1}, 0,
     kRGB8 | KRO_EXTRA_SH(1) | KRO_PLANAR_SH(1) | KRO_SWAPFIRST_SH(1), {0xA1, 0xEE, 0xEE, 0xEE}, 1},
    {"two extras reversed to two extras in order", kRGB8 | KRO_EXTRA_SH(2) | KRO_REVERSE_SH(1),
     {0xE1, 0xE0, 3, 2, 1}, 0, kRGB8 | KRO_EXTRA_SH(2), {0xEE, 0xEE, 0xEE, 0xE0, 0xE1}, 0},
    // Swap first puts the whole block of extras first, where the unpackers skip them, and the
    // colour samples after it.
    {"two extras, swap first", kRGB8 | KRO_EXTRA_SH(2) | KRO_SWAPFIRST_SH(1), {0xE0, 0xE1, 1, 2, 3}, 0,
     kRGB8 | KRO_EXTRA_SH(2), {0xEE, 0xEE, 0xEE, 0xE0, 0xE1}, 0},
    {"two extras at the end of a reversed, swapped pixel", kRGB8 | KRO_EXTRA_SH(2) | KRO_REVERSE_SH(1) |
     KRO_SWAPFIRST_SH(1), {3, 2, 1, 0xE1, 0xE0}, 0, kRGB8 | KRO_EXTRA_SH(2), {0xEE, 0xEE, 0xEE, 0xE0, 0xE1}, 0},
    {"three planar extras first", kRGB8 | KRO_EXTRA_SH(3) | KRO_PLANAR_SH(1) | KRO_SWAPFIRST_SH(1),
     {0xE0, 0xE1, 0xE2, 1, 2, 3}, 1, kRGB8 | KRO_EXTRA_SH(3), {0xEE, 0xEE, 0xEE, 0xE0, 0xE1, 0xE2}, 0},
};

TEST(ExtraChannels, ExtrasAreFoundAndPlacedWhereEachLayoutKeepsThem)
{
    for (const LayoutCase& c : kLayouts) {
        std::vector<uint8_t> out(c.expected.size(), 0xEE);
        struct _kroTransform_struct t = MakeTransform(c.in, c.out);
        // With a single line, the vector sizes serve as the line strides.
        const kroStride stride{(uint32_t)c.pixel.size(), (uint32_t)out.size(), c.planeIn, c.planeOut};
        _kroCopyExtraChannels(&t, c.pixel.data(), out.data(), 1, 1, &stride);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(ExtraChannels, PlanarExtrasAdvanceOneSamplePerPixel)
{
    // Four 16-bit pixels in planes of 8 bytes: the alpha plane is the fourth.
    const kroPixelFormat planar16 = KRO_FORMAT_RGBA_16 | KRO_PLANAR_SH(1);
    uint16_t in[16];
    // Every input word is different, so the value found in the output tells which plane and pixel
    // it was read from.
    for (int i = 0; i < 16; i++) in[i] = (uint16_t)(0x1000 + i);
    uint16_t out[16];
    for (uint16_t& w : out) w = 0xEEEE;
    struct _kroTransform_struct t = MakeTransform(planar16, KRO_FORMAT_RGBA_16);
    // The plane stride is in bytes: 8 bytes are four words, so the alpha plane starts at byte 24,
    // which is in[12]. The output is chunky and has plane stride 0.
    const kroStride stride{32, 32, 8, 0};
    _kroCopyExtraChannels(&t, in, out, 4, 1, &stride);
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(out[p * 4 + 3], in[12 + p]) << "pixel " << p;
        EXPECT_EQ(out[p * 4], 0xEEEE);
    }
}

TEST(ExtraChannels, NothingIsCopiedWithoutTheFlagOrWithUnequalExtras)
{
    const uint8_t in[4] = {1, 2, 3, 0xA1};
    // Shared by the three calls below, each of which must leave it untouched.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const kroStride stride = Chunky(4, 4);

    struct _kroTransform_struct noFlag = MakeTransform(KRO_FORMAT_RGBA_8, KRO_FORMAT_RGBA_8, 0);
    _kroCopyExtraChannels(&noFlag, in, out, 1, 1, &stride);
    EXPECT_EQ(out[3], 0xEE) << "without kroFlagCopyAlpha";

    struct _kroTransform_struct unequal = MakeTransform(KRO_FORMAT_RGBA_8, kRGB8 | KRO_EXTRA_SH(2));
    _kroCopyExtraChannels(&unequal, in, out, 1, 1, &stride);
    EXPECT_EQ(out[3], 0xEE) << "one extra in, two out";

    struct _kroTransform_struct none = MakeTransform(KRO_FORMAT_RGB_8, KRO_FORMAT_RGB_8);
    _kroCopyExtraChannels(&none, in, out, 1, 1, &stride);
    EXPECT_EQ(out[2], 0xEE) << "no extras";
}

TEST_F(CapturingErrors, ExtraChannelsOfNoKnownWidthAreReportedAndNotCopied)
{
    // Eight-byte samples without the float bit are no sample kind.
    const kroPixelFormat wide = KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_EXTRA_SH(1) | KRO_BYTES_SH(0);
    // The extra is the second group of eight bytes, 1 to 8.
    const uint8_t in[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[2] = {0xEE, 0xEE};
    const kroStride stride = Chunky(16, 2);
    // Both formats have one extra, so the call is not dropped for unequal counts and gets as far
    // as the sample width.
    struct _kroTransform_struct t = MakeTransform(wide, GrayPlusOne(k8));
    _kroCopyExtraChannels(&t, in, out, 1, 1, &stride);
    EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Unrecognized alpha channel width"));
    EXPECT_EQ(out[1], 0xEE);
}

TEST_F(CapturingErrors, AnInPlaceCallWithOneFormatCopiesNothing)
{
    // The same buffer and format: nothing to do, so not even the unknown width is looked at.
    const kroPixelFormat wide = KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_EXTRA_SH(1) | KRO_BYTES_SH(0);
    uint8_t buf[16] = {};
    const kroStride stride = Chunky(16, 16);
    struct _kroTransform_struct t = MakeTransform(wide, wide);
    _kroCopyExtraChannels(&t, buf, buf, 1, 1, &stride);
    // Checked before the second call, which logs an error with the same transform.
    EXPECT_TRUE(g_log.codes.empty());

    uint8_t other[16] = {};
    // Only the output buffer changes here, which shows that the silence above came from working in
    // place and not from the format being accepted.
    _kroCopyExtraChannels(&t, buf, other, 1, 1, &stride);
    EXPECT_FALSE(g_log.codes.empty()) << "a copy between two buffers does look at the width";
}

} // namespace
