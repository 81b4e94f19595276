// The stock unpackers: rounding, the Lab and XYZ encodings, the specialised layouts and the
// premultiplied generic routines, each checked against values worked out from the ICC encodings and
// the layout of the format word, through the formatter lookup.

#include "kro_xform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr kroPixelFormat kPremul = KRO_PREMUL_SH(1);
constexpr kroPixelFormat kMinIsWhite = KRO_MINISWHITE_SH(1);

// A byte buffer holding samples of one type, laid out by the test.
template <class T> std::vector<uint8_t> BufferOf(std::initializer_list<T> samples)
{
    std::vector<uint8_t> b(samples.size() * sizeof(T));
    size_t at = 0;
    for (T s : samples) {
        memcpy(b.data() + at, &s, sizeof s);
        at += sizeof s;
    }
    return b;
}

// Unpacks pixels of one format through the lookup, as a transform would; Stride is the bytes per plane.
struct Unpacker16 {
    explicit Unpacker16(kroPixelFormat f, uint32_t stride = 0) : stride(stride)
    {
        xform.InputFormat = f;
        fn = _kroGetFormatter(NULL, f, kroFormatterInput, kroFormatterKind16).Fmt16;
    }
    // Unpacks the pixel at *at and moves *at past it.
    std::array<uint16_t, 16> Next(uint8_t*& at)
    {
        std::array<uint16_t, 16> w;
        w.fill(0xDEAD);
        at = fn(&xform, w.data(), at, stride);
        return w;
    }
    std::array<uint16_t, 16> One(std::vector<uint8_t>& b, size_t* advance = nullptr)
    {
        uint8_t* at = b.data();
        const auto w = Next(at);
        if (advance) *advance = (size_t)(at - b.data());
        return w;
    }
    _kroTransform_struct xform{};
    kroFormatter16Fn fn;
    uint32_t stride;
};

struct UnpackerFloat {
    explicit UnpackerFloat(kroPixelFormat f, uint32_t stride = 0) : stride(stride)
    {
        xform.InputFormat = f;
        fn = _kroGetFormatter(NULL, f, kroFormatterInput, kroFormatterKindFloat).FmtFloat;
    }
    std::array<float, 16> One(std::vector<uint8_t>& b, size_t* advance = nullptr)
    {
        std::array<float, 16> w;
        w.fill(-7.0f);
        uint8_t* at = fn(&xform, w.data(), b.data(), stride);
        if (advance) *advance = (size_t)(at - b.data());
        return w;
    }
    _kroTransform_struct xform{};
    kroFormatterFloatFn fn;
    uint32_t stride;
};

} // namespace

TEST(InputFormatters, StockTablesHoldEveryRowAndEachTypeLiesOutsideItsMask)
{
    uint32_t n16 = 0, nFloat = 0;
    const _kroFormatters16Row* rows16 = _kroStockInputFormatters16(&n16);
    const _kroFormattersFloatRow* rowsFloat = _kroStockInputFormattersFloat(&nFloat);
    EXPECT_EQ(n16, 45u);
    EXPECT_EQ(nFloat, 12u);
    for (uint32_t i = 0; i < n16; i++) {
        EXPECT_EQ(rows16[i].Type & rows16[i].Mask, 0u) << "16-bit row " << i << " can never match";
        EXPECT_NE(rows16[i].Frm, nullptr) << "16-bit row " << i;
    }
    for (uint32_t i = 0; i < nFloat; i++) {
        EXPECT_EQ(rowsFloat[i].Type & rowsFloat[i].Mask, 0u) << "float row " << i << " can never match";
        EXPECT_NE(rowsFloat[i].Frm, nullptr) << "float row " << i;
    }
}

TEST(InputFormatters, BgraBytesGiveRedGreenBlueAndLeaveTheAlphaUnread)
{
    Unpacker16 u(KRO_FORMAT_BGRA_8);
    ASSERT_NE(u.fn, nullptr);
    for (uint8_t alpha : {0, 40, 255}) {
        auto b = BufferOf<uint8_t>({10, 20, 30, alpha});
        size_t advance = 0;
        const auto w = u.One(b, &advance);
        EXPECT_EQ(w[0], 0x1E1E);
        EXPECT_EQ(w[1], 0x1414);
        EXPECT_EQ(w[2], 0x0A0A);
        EXPECT_EQ(w[3], 0xDEAD) << "the alpha must not reach the working values";
        EXPECT_EQ(advance, 4u);
    }
}

// 8 to 16 bits is v x 257 for every byte, through the specialised and the generic rows alike, and a
// gray byte fills the first three working values.
TEST(InputFormatters, BytesWidenBy257InEveryLayout)
{
    const kroPixelFormat formats[] = {KRO_FORMAT_RGB_8, KRO_FORMAT_RGBA_8, KRO_FORMAT_BGR_8,
                                      KRO_FORMAT_GRAY_8, 0x60021u /* CMYK */, 0x170049u /* 9 channels */};
    for (kroPixelFormat f : formats) {
        Unpacker16 u(f);
        ASSERT_NE(u.fn, nullptr) << std::hex << f;
        const uint32_t n = KRO_CHANNELS(f);
        for (uint32_t v = 0; v < 256; v++) {
            std::vector<uint8_t> b(16, (uint8_t)v);
            const auto w = u.One(b);
            for (uint32_t i = 0; i < (n == 1 ? 3 : n); i++)
                ASSERT_EQ(w[i], v * 257) << std::hex << "format 0x" << f << " byte " << v << " value " << i;
        }
    }
}

// The specialised byte and word rows, stored samples 1, 2, 3, 4 (x 257 for bytes): the working values
// each layout must give, from the meaning of reverse order and swap first.
TEST(InputFormatters, SpecialisedLayoutsPlaceEveryChannel)
{
    struct Case {
        kroPixelFormat format;
        std::array<uint16_t, 4> expected; // in units of the stored value's sample number
        size_t advance;
    };
    const Case cases[] = {
        {0x40419u, {3, 2, 1, 0}, 3},      // BGR
        {0x40499u, {4, 3, 2, 0}, 4},      // ABGR: leading alpha skipped
        {0x44099u, {2, 3, 4, 0}, 4},      // ARGB
        {0x44499u, {3, 2, 1, 0}, 4},      // BGRA
        {0x64021u, {2, 3, 4, 1}, 4},      // KCMY
        {0x60421u, {4, 3, 2, 1}, 4},      // KYMC
        {0x64421u, {3, 2, 1, 4}, 4},      // YMCK
        {0x4041Au, {3, 2, 1, 0}, 6},      // BGR words
        {0x4409Au, {2, 3, 4, 0}, 8},      // ARGB words
        {0x4049Au, {4, 3, 2, 0}, 8},      // ABGR words
        {0x64022u, {2, 3, 4, 1}, 8},      // KCMY words
        {0x60422u, {4, 3, 2, 1}, 8},      // KYMC words
        {0x64422u, {3, 2, 1, 4}, 8},      // YMCK words
        {0x3018Au, {1, 1, 1, 0}, 8},      // gray word + 3 extras
        {0x30109u, {1, 1, 1, 0}, 3},      // gray byte + 2 extras
    };
    for (const Case& c : cases) {
        const bool words = KRO_BYTES(c.format) == 2;
        std::vector<uint8_t> b = words ? BufferOf<uint16_t>({1, 2, 3, 4}) : BufferOf<uint8_t>({1, 2, 3, 4});
        Unpacker16 u(c.format);
        size_t advance = 0;
        const auto w = u.One(b, &advance);
        for (int i = 0; i < 4; i++) {
            if (c.expected[i] == 0) continue;
            EXPECT_EQ(w[i], c.expected[i] * (words ? 1 : 257)) << std::hex << "format 0x" << c.format << " value " << i;
        }
        EXPECT_EQ(advance, c.advance) << std::hex << "format 0x" << c.format;
    }
}

// Floating samples become words by x 65535 (x 655.35 for ink spaces), halves up; a double is first
// narrowed to single precision; results saturate; min-is-white inverts the word.
TEST(InputFormatters, FloatingSamplesRoundToNearestWordAndSaturate)
{
    struct Case {
        kroPixelFormat format;
        double sample;
        uint16_t expected;
    };
    const kroPixelFormat rgbDouble = KRO_FORMAT_RGB_DBL;
    const kroPixelFormat rgbFloat = 0x44001Cu;
    const kroPixelFormat cmykDouble = 0x460020u;
    const Case cases[] = {
        {rgbDouble, 0.25, 16384},        // 16383.75
        {rgbDouble, 0.5, 32768},         // 32767.5: halves round up
        {rgbDouble, 0.75, 49151},        // 49151.25
        {rgbDouble, 1.0000001, 0xFFFF},  // single precision first, then saturation
        {rgbDouble, 7.5, 0xFFFF},
        {rgbDouble, -0.25, 0},
        {rgbDouble, 1.0 / 65535.0, 1},
        {rgbFloat, 0.5, 32768},
        {rgbFloat, 1.0, 0xFFFF},
        {cmykDouble, 50.0, 32768},       // 32767.5
        {cmykDouble, 100.0, 0xFFFF},
        {cmykDouble, 1.0, 655},          // 655.35
        {rgbDouble | kMinIsWhite, 0.25, 65535 - 16384},
    };
    for (const Case& c : cases) {
        Unpacker16 u(c.format);
        ASSERT_NE(u.fn, nullptr);
        const uint32_t n = KRO_CHANNELS(c.format);
        std::vector<uint8_t> b(n * 8);
        for (uint32_t i = 0; i < n; i++) {
            if (KRO_BYTES(c.format) == 4) {
                const float f = (float)c.sample;
                memcpy(b.data() + 4 * i, &f, 4);
            } else {
                memcpy(b.data() + 8 * i, &c.sample, 8);
            }
        }
        const auto w = u.One(b);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(w[i], c.expected) << std::hex << "format 0x" << c.format << " sample " << c.sample;
    }

    // The one-channel gray double fills three working values.
    auto b = BufferOf<double>({0.5});
    size_t advance = 0;
    const auto w = Unpacker16(0x430008u).One(b, &advance);
    EXPECT_EQ(w[0], 32768);
    EXPECT_EQ(w[1], 32768);
    EXPECT_EQ(w[2], 32768);
    EXPECT_EQ(advance, 8u);
}

// ICC.1 16-bit Lab: version 2 has L 100 = 0xFF00 and a = 0 at 0x8000; version 4 has 0xFFFF and 0x8080.
TEST(InputFormatters, LabSamplesBecomeVersion4Words)
{
    {
        auto b = BufferOf<double>({100.0, 0.0, 0.0});
        const auto w = Unpacker16(KRO_FORMAT_LAB_DBL).One(b);
        EXPECT_EQ(w[0], 0xFFFF);
        EXPECT_EQ(w[1], 0x8080);
        EXPECT_EQ(w[2], 0x8080);
    }
    {
        auto b = BufferOf<float>({50.0f, -128.0f, 127.0f});
        const auto w = Unpacker16(0x4A001Cu).One(b);
        EXPECT_EQ(w[0], 0x8000); // 32767.5
        EXPECT_EQ(w[1], 0x0000);
        EXPECT_EQ(w[2], 0xFFFF);
    }
    {
        auto b = BufferOf<uint16_t>({0xFF00, 0x8000, 0x0000});
        size_t advance = 0;
        const auto w = Unpacker16(0x1E001Au).One(b, &advance);
        EXPECT_EQ(w[0], 0xFFFF);
        EXPECT_EQ(w[1], 0x8080);
        EXPECT_EQ(w[2], 0x0000);
        EXPECT_EQ(advance, 6u);
    }
    {
        // Version 2 bytes: L 255 (100), a and b 128 (0); the leading-extra form skips byte 0.
        auto b = BufferOf<uint8_t>({0xFF, 0x80, 0x80});
        EXPECT_EQ(Unpacker16(0x1E0019u).One(b)[1], 0x8080);
        auto b4 = BufferOf<uint8_t>({0x11, 0xFF, 0x80, 0x00});
        size_t advance = 0;
        const auto w = Unpacker16(0x1E4099u).One(b4, &advance);
        EXPECT_EQ(w[0], 0xFFFF);
        EXPECT_EQ(w[1], 0x8080);
        EXPECT_EQ(w[2], 0x0000);
        EXPECT_EQ(advance, 4u);
    }
    {
        // XYZ: ICC 1.15 fixed point, 1.0 = 0x8000.
        auto b = BufferOf<double>({0.9642, 1.0, 0.8249});
        const auto w = Unpacker16(KRO_FORMAT_XYZ_DBL).One(b);
        EXPECT_EQ(w[1], 0x8000);
        EXPECT_EQ(w[0], (uint16_t)std::floor(0.9642 * 32768 + 0.5));
    }
}

TEST(InputFormatters, PlanarLabAndHalvesReadOnePlaneApart)
{
    // Lab doubles: planes of 4 doubles; the pixel's a and b one and two planes after its L.
    std::vector<double> planes(12, 0.0);
    planes[1] = 100.0;
    planes[5] = 0.0;
    planes[9] = -128.0;
    std::vector<uint8_t> b(planes.size() * 8);
    memcpy(b.data(), planes.data(), b.size());
    Unpacker16 lab(KRO_FORMAT_LAB_DBL | KRO_PLANAR_SH(1), 32);
    uint8_t* at = b.data() + 8;
    const auto w = lab.Next(at);
    EXPECT_EQ(w[0], 0xFFFF);
    EXPECT_EQ(w[1], 0x8080);
    EXPECT_EQ(w[2], 0x0000);
    EXPECT_EQ(at, b.data() + 16) << "planar pixels advance one sample";

    // Halves: three planes of 5 samples (10 bytes each); 0x3C00 is 1.0, 0x3800 is 0.5.
    std::vector<uint16_t> h(15, 0);
    h[0] = 0x3C00;
    h[5] = 0x3800;
    h[10] = 0x0000;
    std::vector<uint8_t> hb(h.size() * 2);
    memcpy(hb.data(), h.data(), hb.size());
    size_t advance = 0;
    const auto hw = Unpacker16(0x44001Au | KRO_PLANAR_SH(1), 10).One(hb, &advance);
    EXPECT_EQ(hw[0], 0xFFFF);
    EXPECT_EQ(hw[1], 32768);
    EXPECT_EQ(hw[2], 0);
    EXPECT_EQ(advance, 2u);
}

// Byte-swapped words are stored high byte first on this (little-endian) machine; no specialised row
// may take them.
TEST(InputFormatters, ByteSwappedWordsReachTheGenericRows)
{
    const kroPixelFormat formats[] = {0x3080Au, 0x4081Au, 0x60822u, 0x4089Au, 0x40C1Au, 0x44C9Au};
    for (kroPixelFormat f : formats) {
        Unpacker16 u(f);
        Unpacker16 native(f & ~KRO_BYTESWAP_SH(1));
        std::vector<uint8_t> b = BufferOf<uint8_t>({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
        std::vector<uint8_t> swapped = b;
        for (size_t i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        const auto w = u.One(b);
        const auto n = native.One(swapped);
        for (uint32_t i = 0; i < KRO_CHANNELS(f); i++)
            EXPECT_EQ(w[i], n[i]) << std::hex << "format 0x" << f << " value " << i;
    }
    // A direct case: gray word 0x1234 stored as bytes 12 34.
    auto b = BufferOf<uint8_t>({0x12, 0x34});
    EXPECT_EQ(Unpacker16(0x3080Au).One(b)[0], 0x1234);
}

TEST(InputFormatters, GenericBytesHonourSwapFirstReverseAndExtraFirst)
{
    struct Case {
        kroPixelFormat format;
        std::array<uint8_t, 6> stored;
        std::array<uint8_t, 5> expected; // working values / 257
        size_t advance;
    };
    const Case cases[] = {
        // 5 channels, swap first, no extras: the first stored sample is the last working value.
        {0x144029u, {1, 2, 3, 4, 5, 0}, {2, 3, 4, 5, 1}, 5},
        // 5 channels reversed.
        {0x140429u, {1, 2, 3, 4, 5, 0}, {5, 4, 3, 2, 1}, 5},
        // 4 channels + 1 extra first (swap first): the colours follow the extra.
        {0x640A1u, {9, 1, 2, 3, 4, 0}, {1, 2, 3, 4, 0}, 5},
        // 5 channels + 1 extra, min-is-white: 255 - stored.
        {0x1420A9u, {0, 255, 5, 250, 128, 7}, {255, 0, 250, 5, 127}, 6},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(c.stored.begin(), c.stored.end());
        Unpacker16 u(c.format);
        size_t advance = 0;
        const auto w = u.One(b, &advance);
        for (uint32_t i = 0; i < KRO_CHANNELS(c.format); i++)
            EXPECT_EQ(w[i], c.expected[i] * 257) << std::hex << "format 0x" << c.format << " value " << i;
        EXPECT_EQ(advance, c.advance) << std::hex << "format 0x" << c.format;
    }
}

// Premultiplied bytes: the alpha sample, widened, is a = b x 257 and a' = a + (a + 0x7FFF) / 0xFFFF; each
// widened colour becomes min(v x 0x10000 / a', 0xFFFF). Alpha 0 leaves the colours as widened.
TEST(InputFormatters, PremultipliedBytesDivideByTheAlpha)
{
    const kroPixelFormat rgbaPremul = KRO_FORMAT_RGBA_8 | kPremul;
    {
        auto b = BufferOf<uint8_t>({64, 128, 200, 0});
        const auto w = Unpacker16(rgbaPremul).One(b);
        EXPECT_EQ(w[0], 64 * 257);
        EXPECT_EQ(w[1], 128 * 257);
        EXPECT_EQ(w[2], 200 * 257);
    }
    {
        // Alpha 0x80: a = 0x8080, a' = 0x8081. Colour 0x40 (0x4040) gives 0x4040 x 65536 / 0x8081.
        auto b = BufferOf<uint8_t>({0x40, 0x80, 0xFF, 0x80});
        const auto w = Unpacker16(rgbaPremul).One(b);
        EXPECT_EQ(w[0], (uint16_t)((0x4040u << 16) / 0x8081u));
        EXPECT_EQ(w[1], (uint16_t)((0x8080u << 16) / 0x8081u));
        EXPECT_EQ(w[2], 0xFFFF) << "a colour above its alpha saturates";
    }
    {
        // Alpha leading (ARGB, swap first), alpha 0xFF: the colours pass unchanged.
        auto b = BufferOf<uint8_t>({0xFF, 1, 2, 3});
        const auto w = Unpacker16(0x44099u | kPremul).One(b);
        EXPECT_EQ(w[0], 257);
        EXPECT_EQ(w[1], 514);
        EXPECT_EQ(w[2], 771);
    }
}

// The packers store a min-is-white premultiplied value v as premultiply(0xFFFF - v); unpacking must
// undo the premultiplication before the inversion to give v back.
TEST(InputFormatters, PremultipliedMinIsWhiteBytesRoundTripThroughThePackersOrder)
{
    const kroPixelFormat cmykaPremulWhite = 0x600A1u | kPremul | kMinIsWhite; // CMYK + 1 extra
    Unpacker16 u(cmykaPremulWhite);
    Unpacker16 plain(0x600A1u | kPremul);
    ASSERT_NE(u.fn, nullptr);
    for (uint32_t alpha8 : {0x20u, 0x80u, 0xC0u, 0xFEu}) {
        const uint32_t a = alpha8 * 257;
        const uint32_t scaled = a + (a + 0x7FFF) / 0xFFFF;
        for (uint32_t v : {0u, 0x1000u, 0x8000u, 0xC000u, 0xFFFFu}) {
            // The packer: invert, premultiply in 16.16, round to 8 bits.
            const uint32_t premul = (scaled * (0xFFFF - v) + 0x8000) >> 16;
            const uint8_t stored = (uint8_t)((premul * 65281u + 0x800000u) >> 24);
            auto b = BufferOf<uint8_t>({stored, stored, stored, stored, (uint8_t)alpha8});
            const auto w = u.One(b);
            // One 8-bit step of the premultiplied sample, magnified by 1/alpha, bounds the error.
            const double tolerance = 257.0 * 65536.0 / scaled;
            EXPECT_NEAR(w[0], v, tolerance) << "alpha " << alpha8 << " value " << v;
            // Min-is-white is the inverse of the plain premultiplied reading, sample for sample.
            const auto p = plain.One(b);
            EXPECT_EQ(w[3], 0xFFFF - p[3]) << "alpha " << alpha8 << " value " << v;
        }
    }
    // Planar too: two pixels, planes of 2 bytes.
    auto planes = BufferOf<uint8_t>({0x40, 0, 0x40, 0, 0x40, 0, 0x40, 0, 0x80, 0});
    const auto w = Unpacker16(cmykaPremulWhite | KRO_PLANAR_SH(1), 2).One(planes);
    EXPECT_EQ(w[0], 0xFFFF - (uint16_t)((0x4040u << 16) / 0x8081u));
}

// Undoing premultiplication of a 16-bit colour v by a 16-bit alpha a, in the 16.16 domain.
static uint16_t Unpremul16(uint32_t v, uint32_t a)
{
    const uint32_t scaled = a + (a + 0x7FFF) / 0xFFFF;
    if (scaled == 0) return (uint16_t)v;
    const uint64_t u = ((uint64_t)v << 16) / scaled;
    return (uint16_t)(u > 0xFFFF ? 0xFFFF : u);
}

// Premultiplied words: every pixel of a run with several extra channels stays aligned, whether the
// extras follow or lead the colours, and the colours divide by the alpha of their own pixel.
TEST(InputFormatters, PremultipliedWordsSkipEveryExtraChannel)
{
    struct Pixel {
        std::array<uint16_t, 3> rgb;
        uint16_t alpha;
    };
    const Pixel p1 = {{0x2000, 0x4000, 0x8000}, 0x8000}, p2 = {{0x1000, 0x2000, 0x3000}, 0x4000};
    struct Case {
        kroPixelFormat format;
        std::vector<uint16_t> pixels; // p1 then p2, with filler extras 0x1111 and the like
        bool inverted;
    };
    const Case cases[] = {
        {0x4011Au | kPremul, // R G B A X
         {0x2000, 0x4000, 0x8000, 0x8000, 0x1111, 0x1000, 0x2000, 0x3000, 0x4000, 0x2222}, false},
        {0x4411Au | kPremul, // A X R G B (swap first: extras lead)
         {0x8000, 0x1111, 0x2000, 0x4000, 0x8000, 0x4000, 0x2222, 0x1000, 0x2000, 0x3000}, false},
        {0x4019Au | kPremul | kMinIsWhite, // R G B A X X
         {0x2000, 0x4000, 0x8000, 0x8000, 1, 2, 0x1000, 0x2000, 0x3000, 0x4000, 3, 4}, true},
        {0x40D1Au | kPremul, // A X B G R, each word stored high byte first
         {0x0080, 0x1111, 0x0080, 0x0040, 0x0020, 0x0040, 0x2222, 0x0030, 0x0020, 0x0010}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(c.pixels.size() * 2);
        memcpy(b.data(), c.pixels.data(), b.size());
        Unpacker16 u(c.format);
        ASSERT_NE(u.fn, nullptr);
        uint8_t* at = b.data();
        const auto w1 = u.Next(at);
        EXPECT_EQ(at - b.data(), (ptrdiff_t)b.size() / 2) << std::hex << "format 0x" << c.format;
        const auto w2 = u.Next(at);
        for (int i = 0; i < 3; i++) {
            const uint16_t e1 = Unpremul16(p1.rgb[i], p1.alpha), e2 = Unpremul16(p2.rgb[i], p2.alpha);
            EXPECT_EQ(w1[i], c.inverted ? 0xFFFF - e1 : e1) << std::hex << "format 0x" << c.format << " pixel 1 value " << i;
            EXPECT_EQ(w2[i], c.inverted ? 0xFFFF - e2 : e2) << std::hex << "format 0x" << c.format << " pixel 2 value " << i;
        }
    }

    // Planar with two leading extras (reverse order): the colour planes come after both extra planes.
    // Planes of one word: A X B G R.
    auto planes = BufferOf<uint16_t>({0x8000, 0x1234, 0x3000, 0x2000, 0x1000});
    const auto w = Unpacker16(0x4151Au | kPremul, 2).One(planes);
    EXPECT_EQ(w[0], Unpremul16(0x1000, 0x8000));
    EXPECT_EQ(w[1], Unpremul16(0x2000, 0x8000));
    EXPECT_EQ(w[2], Unpremul16(0x3000, 0x8000));
}

// ---------------------------------------------------------------------------------------------------
// Float working values.

TEST(InputFormattersFloat, PCSSamplesNormalise)
{
    {
        auto b = BufferOf<double>({100.0, 0.0, -128.0});
        const auto w = UnpackerFloat(KRO_FORMAT_LAB_DBL).One(b);
        EXPECT_FLOAT_EQ(w[0], 1.0f);
        EXPECT_FLOAT_EQ(w[1], 128.0f / 255.0f);
        EXPECT_FLOAT_EQ(w[2], 0.0f);
    }
    {
        auto b = BufferOf<float>({1.999969482421875f, 1.0f, 0.0f, 99.0f}); // one extra
        size_t advance = 0;
        const auto w = UnpackerFloat(0x49009Cu).One(b, &advance);
        EXPECT_FLOAT_EQ(w[0], 1.0f);
        EXPECT_FLOAT_EQ(w[1], (float)(1.0 / 1.999969482421875));
        EXPECT_EQ(advance, 16u);
    }
    {
        // Version 2 words L 100, a 0, b 127 give 1, 128/255 and 255/255 after the version 4 step.
        auto b = BufferOf<uint16_t>({0xFF00, 0x8000, 0xFF00});
        const auto w = UnpackerFloat(0x1E001Au).One(b);
        EXPECT_FLOAT_EQ(w[0], 1.0f);
        EXPECT_FLOAT_EQ(w[1], (float)(0x8080 / 257.0 / 255.0));
        EXPECT_FLOAT_EQ(w[2], (float)(0xFFFF / 257.0 / 255.0));
        auto b4 = BufferOf<uint8_t>({0, 0x80, 0x80, 0x80});
        size_t advance = 0;
        const auto w4 = UnpackerFloat(0x1E4099u).One(b4, &advance);
        EXPECT_NEAR(w4[0], 0x8080 / 65535.0, 1e-6);
        EXPECT_EQ(advance, 4u);
    }
}

TEST(InputFormattersFloat, IntegerAndHalfSamplesScaleToUnit)
{
    {
        auto b = BufferOf<uint8_t>({0, 51, 255});
        const auto w = UnpackerFloat(KRO_FORMAT_RGB_8).One(b);
        EXPECT_FLOAT_EQ(w[0], 0.0f);
        EXPECT_FLOAT_EQ(w[1], 0.2f);
        EXPECT_FLOAT_EQ(w[2], 1.0f);
    }
    {
        auto b = BufferOf<uint16_t>({0, 13107, 65535});
        const auto w = UnpackerFloat(KRO_FORMAT_RGB_16).One(b);
        EXPECT_FLOAT_EQ(w[1], 0.2f);
        EXPECT_FLOAT_EQ(w[2], 1.0f);
    }
    {
        // CMYK halves: 0x5640 is 100, 0x5240 is 50 percent.
        auto b = BufferOf<uint16_t>({0x5640, 0x5240, 0x0000, 0x3C00});
        const auto w = UnpackerFloat(0x460022u).One(b);
        EXPECT_FLOAT_EQ(w[0], 1.0f);
        EXPECT_FLOAT_EQ(w[1], 0.5f);
        EXPECT_FLOAT_EQ(w[3], 0.01f);
    }
}

TEST(InputFormattersFloat, PremultipliedFloatsDivideByTheAlphaInTheSampleRange)
{
    {
        auto b = BufferOf<float>({0.25f, 0.5f, 0.0f, 0.5f});
        const auto w = UnpackerFloat(0x44009Cu | kPremul).One(b);
        EXPECT_FLOAT_EQ(w[0], 0.5f);
        EXPECT_FLOAT_EQ(w[1], 1.0f);
        EXPECT_FLOAT_EQ(w[2], 0.0f);
    }
    {
        // CMYK percentages with a leading alpha of 50 percent: 25 percent ink is half the range.
        auto b = BufferOf<double>({50.0, 25.0, 10.0, 0.0, 50.0});
        const auto w = UnpackerFloat(0x4640A0u | kPremul).One(b);
        EXPECT_FLOAT_EQ(w[0], 0.5f);
        EXPECT_FLOAT_EQ(w[1], 0.2f);
        EXPECT_FLOAT_EQ(w[3], 1.0f);
    }
    {
        // Alpha 0 leaves the colours as read.
        auto b = BufferOf<float>({0.25f, 0.5f, 0.75f, 0.0f});
        const auto w = UnpackerFloat(0x44009Cu | kPremul).One(b);
        EXPECT_FLOAT_EQ(w[2], 0.75f);
    }
}

TEST(InputFormattersFloat, MinIsWhiteAndByteSwappedWordsHaveNoStockUnpacker)
{
    const kroPixelFormat words[] = {KRO_FORMAT_RGB_DBL | kMinIsWhite, KRO_FORMAT_RGB_8 | kMinIsWhite,
                                    KRO_FORMAT_GRAY_16 | kMinIsWhite, KRO_FORMAT_RGB_16 | KRO_BYTESWAP_SH(1),
                                    KRO_FORMAT_RGBA_8 | kPremul};
    for (kroPixelFormat f : words)
        EXPECT_EQ(_kroGetFormatter(NULL, f, kroFormatterInput, kroFormatterKindFloat).FmtFloat, nullptr)
            << std::hex << "format 0x" << f;
}
