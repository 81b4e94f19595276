// Output formatters: the stock packers of 16-bit and float working values.

#include <gtest/gtest.h>

#include "kro_xform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xEE; // what the buffer holds where a packer must not write

using Values16 = std::array<uint16_t, 16>;
using ValuesFloat = std::array<float, 16>;

// What one packer call left behind: a copy of the whole output buffer, so tests can also see bytes
// that should not have changed, and how far the packer moved its output pointer.
struct Packed {
    std::vector<uint8_t> bytes;
    // Returned pointer minus buffer start, in bytes. A chunky pixel moves it by its full size with
    // extras, a planar one by a single sample. It stays -1 when no packer was found and none ran.
    ptrdiff_t advance = -1;
};

// The first stock output row whose type the word matches, or -1.
template <typename Row> int FirstRow(const Row* rows, uint32_t n, kroPixelFormat w)
{
    // Mask holds the bits a row does not care about. They are cleared from the word, and what
    // remains must equal Type exactly, so a set bit outside the mask rules the row out. The first
    // hit wins, which makes table order part of the behaviour.
    for (uint32_t i = 0; i < n; i++)
        if ((w & ~rows[i].Mask) == rows[i].Type) return (int)i;
    return -1;
}

// Gives the index rather than the routine, so a test can assert which row serves a word before it
// checks the bytes.
int Row16(kroPixelFormat w)
{
    uint32_t n = 0;
    const _kroFormatters16Row* rows = _kroStockOutputFormatters16(&n);
    return FirstRow(rows, n, w);
}

int RowFloat(kroPixelFormat w)
{
    uint32_t n = 0;
    const _kroFormattersFloatRow* rows = _kroStockOutputFormattersFloat(&n);
    return FirstRow(rows, n, w);
}

// Scans the stock table directly. Unlike _kroGetFormatter, which the last test uses, it finds
// nothing for a word that carries the optimised bit, and the result is then null.
kroFormatter16Fn Packer16(kroPixelFormat w)
{
    uint32_t n = 0;
    const _kroFormatters16Row* rows = _kroStockOutputFormatters16(&n);
    const int r = FirstRow(rows, n, w);
    return r < 0 ? nullptr : rows[r].Frm;
}

kroFormatterFloatFn PackerFloat(kroPixelFormat w)
{
    uint32_t n = 0;
    const _kroFormattersFloatRow* rows = _kroStockOutputFormattersFloat(&n);
    const int r = FirstRow(rows, n, w);
    return r < 0 ? nullptr : rows[r].Frm;
}

// Packs with a given routine into a buffer of `size` bytes holding kUntouched (or `initial`).
Packed PackWith(kroFormatter16Fn fn, kroPixelFormat w, Values16 v, size_t size, uint32_t stride = 0,
                std::vector<uint8_t> initial = {})
{
    Packed p;
    // A non-empty `initial` sets the buffer length too, and `size` is then ignored. Premultiplied
    // tests need it because the packer reads alpha from the output buffer, so alpha must be in
    // place before the call.
    p.bytes = initial.empty() ? std::vector<uint8_t>(size, kUntouched) : initial;
    // The transform is zeroed apart from the output format, so the layout a packer follows has to
    // come from that word and the stride.
    _kroTransform_struct xf{};
    xf.OutputFormat = w;
    p.advance = fn(&xf, v.data(), p.bytes.data(), stride) - p.bytes.data();
    return p;
}

// Finds the packer by table scan, then hands over to PackWith. Without a packer it records a
// failure and returns an empty Packed, from which At reads zeros.
Packed Pack16(kroPixelFormat w, Values16 v, size_t size, uint32_t stride = 0, std::vector<uint8_t> initial = {})
{
    const kroFormatter16Fn fn = Packer16(w);
    if (fn == nullptr) {
        // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand
        // in a function that returns Packed.
        ADD_FAILURE() << "no 16-bit packer for 0x" << std::hex << w;
        return {};
    }
    return PackWith(fn, w, v, size, stride, std::move(initial));
}

// Float counterpart of Pack16. It takes no initial contents, so the buffer starts as kUntouched
// throughout.
Packed PackFloat(kroPixelFormat w, ValuesFloat v, size_t size, uint32_t stride = 0)
{
    Packed p;
    const kroFormatterFloatFn fn = PackerFloat(w);
    if (fn == nullptr) {
        ADD_FAILURE() << "no float packer for 0x" << std::hex << w;
        return p;
    }
    p.bytes.assign(size, kUntouched);
    _kroTransform_struct xf{};
    xf.OutputFormat = w;
    p.advance = fn(&xf, v.data(), p.bytes.data(), stride) - p.bytes.data();
    return p;
}

// Reads a T in the machine's own byte order. memcpy allows offsets that are not aligned for T, and
// a read that would pass the end gives zero: in a 6-byte buffer a uint16_t at offset 4 is read, at
// offset 5 it is not.
template <typename T> T At(const Packed& p, size_t offset)
{
    T v{};
    if (offset + sizeof(T) <= p.bytes.size()) memcpy(&v, p.bytes.data() + offset, sizeof(T));
    return v;
}

uint8_t Rounded257(uint32_t v) { return (uint8_t)std::lround(v / 257.0); }

// ------------------------------------------------------------------------
// The tables and their scan order
// ------------------------------------------------------------------------

TEST(OutputFormatters, TablesScanSpecialRowsBeforeTheGenericOnes)
{
    // The row counts are pinned because tests below name rows by number, such as 27 and 28 for
    // generic bytes and 47 and 48 for generic words. A row inserted into a table shifts those
    // numbers, and they must then be updated together.
    uint32_t n16 = 0, nFloat = 0;
    _kroStockOutputFormatters16(&n16);
    _kroStockOutputFormattersFloat(&nFloat);
    EXPECT_EQ(n16, 49u);
    EXPECT_EQ(nFloat, 11u);

    struct Case {
        kroPixelFormat w;
        // Expected index in the word table and in the float table; -1 means that kind of working
        // value has no packer for the format.
        int row16, rowFloat;
        const char* why;
    };
    const Case cases[] = {
        {KRO_FORMAT_BGRA_8, 17, 9, "BGRA takes its own packer, any colour space"},
        {KRO_FORMAT_RGBA_8, 15, 9, "RGBA bytes"},
        {KRO_FORMAT_LAB_DBL, 0, 2, "Lab doubles are PCS rows, not generic doubles"},
        {KRO_FORMAT_RGB_DBL, 4, 7, "RGB doubles are generic"},
        {KRO_FORMAT_XYZ_DBL, 1, 3, "XYZ doubles"},
        {0x1E0019u, 11, 4, "Lab V2 bytes"},
        {0x1E0099u, 15, 4, "16-bit Lab V2 bytes with an extra are plain 3 bytes + 1 extra"},
        {0x4009Au | KRO_PREMUL_SH(1), 47, -1, "premultiplied words fall through to the generic words"},
        {0x40099u | KRO_PREMUL_SH(1), 27, -1, "premultiplied bytes fall through to the generic bytes"},
        {0x4422u, 47, 8, "reversed swap-first words have no row of their own"},
        {0x4421u, 24, 9, "reversed swap-first bytes do"},
        {0x4001Au | KRO_BYTESWAP_SH(1), 36, -1, "byte-swapped words from floats have no packer"},
        {0x4001Au | KRO_PLANAR_SH(1) | KRO_SWAPFIRST_SH(1), -1, 8, "planar swap-first words pack only from floats"},
        {0x44001Au | KRO_PLANAR_SH(1), 6, -1, "planar halves pack only from words"},
        {0x4001Au | KRO_OPTIMIZED_SH(1), -1, -1, "the stock tables do not clear the optimised bit themselves"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Row16(c.w), c.row16) << c.why;
        EXPECT_EQ(RowFloat(c.w), c.rowFloat) << c.why;
    }
}

// ------------------------------------------------------------------------
// 16-bit working values into bytes
// ------------------------------------------------------------------------

// Formats whose colour bytes all hold the same narrowed value; `extras` lists the bytes left alone.
struct ByteLayout {
    kroPixelFormat w;
    // Bytes in one pixel with its extras. As these layouts are chunky, it is also the advance
    // expected from the packer.
    size_t size;
    std::vector<size_t> extras;
    bool inverted;
};

// The channels are filled with one value, so this table checks where extras lie and whether values
// are inverted, but not colour order. With one extra, swap first or reverse alone moves it to byte
// 0, and both together put it back at the end.
const ByteLayout kByteLayouts[] = {
    {KRO_FORMAT_GRAY_8, 1, {}, false},
    {0x30089u, 2, {1}, false},
    {0x34089u, 2, {0}, false},
    {0x32009u, 1, {}, true},
    {KRO_FORMAT_RGB_8, 3, {}, false},
    {KRO_FORMAT_RGBA_8, 4, {3}, false},
    {0x44099u, 4, {0}, false},
    {KRO_FORMAT_BGRA_8, 4, {3}, false},
    {0x40499u, 4, {0}, false},
    {KRO_FORMAT_BGR_8, 3, {}, false},
    {0x60021u, 4, {}, false},
    {0x62021u, 4, {}, true},
    {0x64021u, 4, {}, false},
    {0x60421u, 4, {}, false},
    {0x64421u, 4, {}, false},
    {0x140031u, 6, {}, false},
    {0x140431u, 6, {}, false},
    {0x130129u, 7, {5, 6}, false},       // generic: 5 channels and 2 extras
    {0x132129u, 7, {5, 6}, true},        // generic, min-is-white
    {0x134539u, 9, {7, 8}, false},       // generic: 7 channels reversed, swap first, extras last
};

TEST(OutputFormatters, EveryBytePackerNarrowsWordsToRoundOfAQuotientBy257)
{
    for (const ByteLayout& l : kByteLayouts) {
        const kroFormatter16Fn fn = Packer16(l.w);
        ASSERT_NE(fn, nullptr) << std::hex << l.w;
        // The counter is wider than the words it produces: a uint16_t would wrap from 0xFFFF to 0
        // and the loop would never end.
        for (uint32_t v = 0; v <= 0xFFFF; v++) {
            Values16 values;
            values.fill((uint16_t)v);
            const Packed p = PackWith(fn, l.w, values, l.size);
            ASSERT_EQ(p.advance, (ptrdiff_t)l.size) << std::hex << l.w;
            // Inverting after narrowing equals narrowing the inverted word, since no word is a
            // tie. For 0x0081, 255 - 1 = 254, and (65535 - 129) / 257 = 254.498 also rounds to
            // 254.
            const uint8_t expected = l.inverted ? (uint8_t)(255 - Rounded257(v)) : Rounded257(v);
            for (size_t i = 0; i < l.size; i++) {
                const bool extra = std::find(l.extras.begin(), l.extras.end(), i) != l.extras.end();
                ASSERT_EQ(p.bytes[i], extra ? kUntouched : expected)
                    << "format 0x" << std::hex << l.w << " byte " << i << " word 0x" << v;
            }
        }
    }
}

TEST(OutputFormatters, NarrowingRoundsAtTheMidpointsOfTheByteSteps)
{
    // Expected bytes are written out, so this check does not lean on Rounded257. The pairs sit on
    // both sides of a step: 0xFF7E / 257 = 254.498 stays 254, while 0xFF7F / 257 = 254.502 becomes
    // 255.
    const struct {
        uint16_t v;
        uint8_t byte;
    } cases[] = {{0x0080, 0}, {0x0081, 1}, {0x7FFF, 127}, {0x8080, 128}, {0xFF7E, 254}, {0xFF7F, 255}, {0xFFFF, 255}};
    for (const auto& c : cases) {
        Values16 v{};
        v[0] = c.v;
        EXPECT_EQ(Pack16(KRO_FORMAT_GRAY_8, v, 1).bytes[0], c.byte) << std::hex << c.v;
    }
}

TEST(OutputFormatters, BgraPackerWritesBlueGreenRedAndLeavesTheAlpha)
{
    Values16 v{};
    // Red, green and blue are 30, 20 and 10 times 257. Three different values expose the channel
    // order, which the equal values of the byte sweep cannot do.
    v[0] = 0x1E1E, v[1] = 0x1414, v[2] = 0x0A0A;
    const Packed p = Pack16(KRO_FORMAT_BGRA_8, v, 4);
    EXPECT_EQ(p.bytes, (std::vector<uint8_t>{10, 20, 30, kUntouched}));
    EXPECT_EQ(p.advance, 4);
}

// Each specialised row does what the generic routine does for its own word.
TEST(OutputFormatters, SpecialisedRowsAgreeWithTheGenericRoutines)
{
    uint32_t n = 0;
    const _kroFormatters16Row* rows = _kroStockOutputFormatters16(&n);
    // This has to be a fatal check, because the code below indexes rows up to 47.
    ASSERT_EQ(n, 49u);
    const kroFormatter16Fn genericBytes = rows[27].Frm;
    const kroFormatter16Fn genericWords = rows[47].Frm;

    // A fixed seed gives the same values on each run, so a failing trial can be repeated.
    std::mt19937 rng(1303);
    // The range leaves out the rows before 7, among them those that write doubles and halves (0,
    // 1, 4 and 6), and stops before the generic word rows 47 and 48. The generic routines accept
    // neither comparison with themselves nor with the Lab V2 encodings, hence the skips.
    for (uint32_t r = 7; r < 47; r++) {
        if (r == 11 || r == 12 || r == 13 || r == 27 || r == 28) continue; // Lab V2 encodings and the generic rows
        // Both routines are called directly with this same word, without a table scan, so a
        // difference in the output must come from the routines.
        const kroPixelFormat w = rows[r].Type | KRO_COLORSPACE_SH(KRO_PT_MCH6);
        const bool bytes = KRO_BYTES(w) == 1;
        // Samples here are one or two bytes wide. Three colours and one extra in words give (3 +
        // 1) * 2 = 8; the buffers get 2 bytes more, so a specialised routine that writes past its
        // pixel differs from the generic one.
        const size_t size = (KRO_CHANNELS(w) + KRO_EXTRA(w)) * (bytes ? 1 : 2);
        for (int trial = 0; trial < 200; trial++) {
            Values16 v;
            for (uint16_t& x : v) x = (uint16_t)rng();
            const Packed special = PackWith(rows[r].Frm, w, v, size + 2);
            const Packed generic = PackWith(bytes ? genericBytes : genericWords, w, v, size + 2);
            ASSERT_EQ(special.bytes, generic.bytes) << "row " << r << " type 0x" << std::hex << rows[r].Type;
            ASSERT_EQ(special.advance, generic.advance) << "row " << r;
            ASSERT_EQ(special.advance, (ptrdiff_t)size) << "row " << r;
        }
    }
}

// Stored bytes for working values 1, 2, 3, ... (each k x 257, so byte k); 0xEE is left untouched.
struct GenericCase {
    kroPixelFormat w;
    // Distance in bytes from one plane to the next; 0 for chunky layouts.
    uint32_t stride;
    std::vector<uint8_t> expected;
    ptrdiff_t advance;
    const char* what;
};

// Extras go first when exactly one of reverse and swap first is set. Without extras, swap first
// instead rotates the colours by one place, and reversal is applied after that: 1 2 3 becomes 3 1
// 2, then 2 1 3.
TEST(OutputFormatters, GenericBytePackersFollowTheLayoutRules)
{
    const uint8_t E = kUntouched;
    // In the planar reversed case the stride is 3 and planes start at bytes 0, 3, 6 and 9. The
    // extra owns plane 0, so working value 3 lands at 3, value 2 at 6 and value 1 at 9.
    const GenericCase cases[] = {
        {0x4019u, 0, {3, 1, 2}, 3, "swap first without extras stores the last working value first"},
        {0x4419u, 0, {2, 1, 3}, 3, "reversed swap first: rotated in working order, then reversed"},
        {0x4029u, 0, {5, 1, 2, 3, 4}, 5, "rotation of five channels"},
        {0x0119u, 0, {1, 2, 3, E, E}, 5, "extras follow the colours"},
        {0x4119u, 0, {E, E, 1, 2, 3}, 5, "swap first with extras puts the extras first"},
        {0x0519u, 0, {E, E, 3, 2, 1}, 5, "reverse with extras: extras first, colours reversed"},
        {0x4519u, 0, {3, 2, 1, E, E}, 5, "reverse and swap first with extras: extras last"},
        {0x2029u, 0, {254, 253, 252, 251, 250}, 5, "min-is-white inverts"},
        {0x1019u, 4, {1, E, E, E, 2, E, E, E, 3, E, E, E}, 1, "planar: one plane per channel"},
        {0x1499u, 3, {E, E, E, 3, E, E, 2, E, E, 1, E, E}, 1, "planar reversed with an extra plane first"},
        {0x5019u, 2, {1, E, 2, E, 3, E}, 1, "planar swap first without extras does not rotate"},
    };
    for (const GenericCase& c : cases) {
        // Confirms that the word really reaches the generic row. A specialised row that caught it
        // first would leave the generic routine untested.
        ASSERT_EQ(Row16(c.w), KRO_PLANAR(c.w) ? 28 : 27) << c.what;
        Values16 v{};
        // Multiples of 257 narrow without rounding, so value k is stored as byte k, or as 255 - k
        // when inverted. The largest, 16 * 257 = 4112, fits a word easily.
        for (int i = 0; i < 16; i++) v[i] = (uint16_t)((i + 1) * 257);
        const Packed p = Pack16(c.w, v, c.expected.size(), c.stride);
        EXPECT_EQ(p.bytes, c.expected) << c.what;
        EXPECT_EQ(p.advance, c.advance) << c.what;
    }
}

TEST(OutputFormatters, GenericWordPackersFollowTheLayoutRules)
{
    // Both halves of each word are equal, so these cases test position and not byte order. In the
    // 14-byte case three extra words take 6 bytes and four colours take 8, and the advance counts
    // them both.
    const GenericCase cases[] = {
        // Little-endian bytes of each stored word.
        {0x402Au, 0, {5, 5, 1, 1, 2, 2, 3, 3, 4, 4}, 10, "swap first without extras"},
        {0x442Au, 0, {4, 4, 3, 3, 2, 2, 1, 1, 5, 5}, 10, "reversed swap first"},
        {0x05A2u, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 4, 4, 3, 3, 2, 2, 1, 1}, 14, "reverse with extras first"},
        {0x101Au, 4, {1, 1, 0xEE, 0xEE, 2, 2, 0xEE, 0xEE, 3, 3}, 2, "planar words"},
        {0x149Au, 2, {0xEE, 0xEE, 3, 3, 2, 2, 1, 1}, 2, "planar reversed with the extra plane first"},
    };
    for (const GenericCase& c : cases) {
        ASSERT_EQ(Row16(c.w), KRO_PLANAR(c.w) ? 48 : 47) << c.what;
        Values16 v{};
        for (int i = 0; i < 16; i++) v[i] = (uint16_t)((i + 1) * 257);
        const Packed p = Pack16(c.w, v, c.expected.size(), c.stride);
        EXPECT_EQ(p.bytes, c.expected) << c.what;
        EXPECT_EQ(p.advance, c.advance) << c.what;
    }

    // Byte swap and min-is-white together, on words whose halves differ.
    Values16 v{};
    // Complement works bit by bit, so it makes no difference whether a word is inverted or swapped
    // first. 0x1234 swapped is 0x3412, and with min-is-white added it is 0xCBED.
    v[0] = 0x1234, v[1] = 0xABCD, v[2] = 0x00FF, v[3] = 0x8001, v[4] = 0x0F0F;
    const Packed swapped = Pack16(0x82Au, v, 10);
    const Packed both = Pack16(0x282Au, v, 10);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(At<uint16_t>(swapped, 2 * i), (uint16_t)((v[i] << 8) | (v[i] >> 8))) << i;
        EXPECT_EQ(At<uint16_t>(both, 2 * i), (uint16_t)~((v[i] << 8) | (v[i] >> 8))) << i;
    }
}

// ------------------------------------------------------------------------
// Premultiplied alpha
// ------------------------------------------------------------------------

TEST(OutputFormatters, PremultipliedBytesAreRoundOfColourTimesAlphaOver255)
{
    struct Layout {
        kroPixelFormat w;
        uint32_t stride;
        // `alpha` is the byte offset where the buffer must already hold alpha, and `colour` lists
        // the offsets of working values 0, 1 and 2 in that order.
        size_t size, alpha;
        std::vector<size_t> colour;
    };
    const Layout layouts[] = {
        {0x840099u, 0, 4, 3, {0, 1, 2}},           // RGBA
        {0x844099u, 0, 4, 0, {1, 2, 3}},           // ARGB
        {0x844499u, 0, 4, 3, {2, 1, 0}},           // BGRA
        {0x841099u, 2, 8, 6, {0, 2, 4}},           // planar RGBA, planes 2 bytes apart
        {0x845099u, 2, 8, 0, {2, 4, 6}},           // planar ARGB
    };
    for (const Layout& l : layouts) {
        ASSERT_EQ(Row16(l.w), KRO_PLANAR(l.w) ? 28 : 27);
        for (uint32_t alpha = 0; alpha < 256; alpha++) {
            for (uint32_t k = 0; k < 256; k++) {
                std::vector<uint8_t> buffer(l.size, kUntouched);
                buffer[l.alpha] = (uint8_t)alpha;
                Values16 v{};
                // The channels are k, 255 - k and full scale, so the third must come out as alpha
                // itself. With alpha 128 and k 100 the stored bytes are 50, 78 and 128. An exact
                // half cannot occur, because 2 * k * alpha is even and an odd multiple of 255 is
                // odd.
                v[0] = (uint16_t)(k * 257), v[1] = (uint16_t)((255 - k) * 257), v[2] = 0xFFFF;
                const Packed p = Pack16(l.w, v, l.size, l.stride, buffer);
                const uint8_t expected[3] = {(uint8_t)std::lround(k * alpha / 255.0),
                                             (uint8_t)std::lround((255 - k) * alpha / 255.0), (uint8_t)alpha};
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ(p.bytes[l.colour[c]], expected[c])
                        << "format 0x" << std::hex << l.w << std::dec << " alpha " << alpha << " value " << k;
                // The packer uses alpha but must leave it as it was.
                ASSERT_EQ(p.bytes[l.alpha], alpha);
            }
        }
    }
}

TEST(OutputFormatters, PremultipliedMinIsWhiteBytesInvertBeforeScaling)
{
    std::vector<uint8_t> buffer = {kUntouched, kUntouched, kUntouched, 0x80};
    Values16 v{};
    // Inverted, the three values are 255, 0 and 127. Scaling by 128 / 255 gives 128, 0 and 63.75,
    // which rounds to 0x40. Scaling before inverting would turn the first into 255 instead of
    // 0x80.
    v[0] = 0, v[1] = 0xFFFF, v[2] = 0x8080;
    const Packed p = Pack16(0x842099u, v, 4, 0, buffer);
    EXPECT_EQ(p.bytes, (std::vector<uint8_t>{0x80, 0x00, 0x40, 0x80}));
}

TEST(OutputFormatters, PremultipliedWordsScaleByTheBufferAlphaInTheBuffersByteOrder)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20000; trial++) {
        const uint16_t alpha = (uint16_t)rng();
        Values16 v{};
        for (int i = 0; i < 3; i++) v[i] = (uint16_t)rng();

        std::vector<uint8_t> native(8, kUntouched);
        memcpy(&native[6], &alpha, 2);
        const Packed p = Pack16(0x84009Au, v, 8, 0, native);
        for (int i = 0; i < 3; i++) {
            // The scaled word may differ from the exact product by up to one step, so the test
            // does not fix how the packer rounds.
            const double exact = v[i] * (double)alpha / 65535.0;
            ASSERT_LE(std::fabs(At<uint16_t>(p, 2 * i) - exact), 1.0) << "value " << v[i] << " alpha " << alpha;
        }
        ASSERT_EQ(At<uint16_t>(p, 6), alpha);

        // The same pixel in a byte-swapped buffer: every word, alpha included, is stored swapped.
        std::vector<uint8_t> swapped(8, kUntouched);
        const uint16_t alphaSwapped = (uint16_t)((alpha << 8) | (alpha >> 8));
        memcpy(&swapped[6], &alphaSwapped, 2);
        // The colours must match the native run once their bytes are exchanged, which holds only
        // if alpha is swapped back before scaling. Alpha 0x0100 read without the swap would count
        // as 1 instead of 256.
        const Packed q = Pack16(0x84089Au, v, 8, 0, swapped);
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(q.bytes[2 * i], p.bytes[2 * i + 1]) << i;
            ASSERT_EQ(q.bytes[2 * i + 1], p.bytes[2 * i]) << i;
        }
    }
}

TEST(OutputFormatters, PremultipliedPlanarWordsReadTheAlphaPlane)
{
    // RGBA words, planes 4 bytes apart: the alpha plane is the fourth.
    std::vector<uint8_t> buffer(16, kUntouched);
    // With alpha 0x8000, full scale becomes exactly 0x8000, and 0x4000 becomes 8192.125, stored as
    // 0x2000. Planes start at bytes 0, 4, 8 and 12 with a 2-byte gap after each word.
    const uint16_t alpha = 0x8000;
    memcpy(&buffer[12], &alpha, 2);
    Values16 v{};
    v[0] = 0xFFFF, v[1] = 0x4000, v[2] = 0;
    const Packed p = Pack16(0x84109Au, v, 16, 4, buffer);
    ASSERT_EQ(Row16(0x84109Au), 48);
    EXPECT_EQ(At<uint16_t>(p, 0), 0x8000);
    EXPECT_EQ(At<uint16_t>(p, 4), 0x2000);
    EXPECT_EQ(At<uint16_t>(p, 8), 0);
    EXPECT_EQ(At<uint16_t>(p, 12), alpha);
    EXPECT_EQ(p.advance, 2);
}

// ------------------------------------------------------------------------
// 16-bit working values into floating point
// ------------------------------------------------------------------------

TEST(OutputFormatters, WordsBecomeFractionsOfFullScaleOrInkPercentages)
{
    const uint16_t words[] = {0, 1, 0x1234, 0x8000, 0xFFFE, 0xFFFF};
    for (uint16_t w : words) {
        Values16 v;
        v.fill(w);
        // Ink runs from 0 to 100, so 65535 / 655.35 is full coverage. The comparisons below are
        // exact, which means the packer must arrive at the very same double, or at that double
        // rounded to float.
        const double unit = w / 65535.0, ink = w / 655.35;

        const Packed rgb = Pack16(KRO_FORMAT_RGB_DBL, v, 24);
        // Min-is-white inverts within the stored range: 1 - value for RGB here, but 100 - value
        // for the ink formats below.
        const Packed rgbWhite = Pack16(KRO_FORMAT_RGB_DBL | KRO_MINISWHITE_SH(1), v, 24);
        const Packed cmyk = Pack16(0x460020u, v, 32);
        const Packed cmykWhite = Pack16(0x462020u, v, 32);
        const Packed rgbFloat = Pack16(0x44001Cu, v, 12);
        const Packed cmykFloat = Pack16(0x460024u, v, 16);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(At<double>(rgb, 8 * i), unit);
            EXPECT_EQ(At<double>(rgbWhite, 8 * i), 1.0 - unit);
            EXPECT_EQ(At<float>(rgbFloat, 4 * i), (float)unit);
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(At<double>(cmyk, 8 * i), ink);
            EXPECT_EQ(At<double>(cmykWhite, 8 * i), 100.0 - ink);
            EXPECT_EQ(At<float>(cmykFloat, 4 * i), (float)ink);
        }
        EXPECT_EQ(rgb.advance, 24);
        EXPECT_EQ(cmykFloat.advance, 16);
    }
}

TEST(OutputFormatters, WordsIntoHalvesTruncateTheirFloatValue)
{
    const struct {
        uint16_t word;
        uint16_t half;
    } cases[] = {{0, 0x0000}, {0xFFFF, 0x3C00}, {0x8000, 0x3800}, {0x7FFF, 0x37FF}, {1, 0x0100}};
    // 0x7FFF / 65535 is 0.49999, closer to 0.5 than to the half below it, yet it must give 0x37FF;
    // rounding to nearest would give 0x3800. Word 1 lies just above 2 to the power -16, the
    // subnormal half 0x0100.
    for (const auto& c : cases) {
        Values16 v;
        v.fill(c.word);
        const Packed p = Pack16(0x44001Au, v, 6);
        EXPECT_EQ(At<uint16_t>(p, 0), c.half) << std::hex << c.word;
        EXPECT_EQ(p.advance, 6);
    }
    // A planar half reads its planes bytes per plane / 2 samples apart.
    Values16 v{};
    v[0] = 0xFFFF, v[1] = 0x8000, v[2] = 0;
    const Packed planar = Pack16(0x44101Au, v, 18, 6);
    EXPECT_EQ(At<uint16_t>(planar, 0), 0x3C00);
    EXPECT_EQ(At<uint16_t>(planar, 6), 0x3800);
    EXPECT_EQ(At<uint16_t>(planar, 12), 0x0000);
    EXPECT_EQ(planar.advance, 2);
}

// ------------------------------------------------------------------------
// Lab and XYZ
// ------------------------------------------------------------------------

TEST(OutputFormatters, LabWordsFollowTheIccEncodings)
{
    // Version 4: L 100 = 0xFFFF, a = b = 0 at 0x8080; version 2: L 100 = 0xFF00, a = b = 0 at 0x8000.
    Values16 white{};
    white[0] = 0xFFFF, white[1] = 0x8080, white[2] = 0x8080;
    Values16 black{};

    // Going from version 4 to version 2 scales by 0xFF00 / 0xFFFF, which is 256 / 257. The neutral
    // 0x8080 is 128 * 257, so it becomes 128 * 256 = 0x8000 with no remainder.
    const Packed v2 = Pack16(0x1E001Au, white, 6);
    EXPECT_EQ(At<uint16_t>(v2, 0), 0xFF00);
    EXPECT_EQ(At<uint16_t>(v2, 2), 0x8000);
    EXPECT_EQ(At<uint16_t>(v2, 4), 0x8000);
    EXPECT_EQ(v2.advance, 6);
    EXPECT_EQ(Pack16(0x1E001Au, black, 6).bytes, std::vector<uint8_t>(6, 0));

    const Packed dbl = Pack16(KRO_FORMAT_LAB_DBL, white, 24);
    EXPECT_DOUBLE_EQ(At<double>(dbl, 0), 100.0);
    EXPECT_EQ(At<double>(dbl, 8), 0.0);
    EXPECT_EQ(At<double>(dbl, 16), 0.0);
    const Packed flt = Pack16(0x4A001Cu, white, 12);
    EXPECT_EQ(At<float>(flt, 0), 100.0f);
    EXPECT_EQ(At<float>(flt, 4), 0.0f);

    // From float working values: L / 100 and (a + 128) / 255.
    ValuesFloat f{};
    f[0] = 1.0f, f[1] = 128.0f / 255.0f, f[2] = 128.0f / 255.0f;
    const Packed fromFloat = PackFloat(0x1E001Au, f, 6);
    EXPECT_EQ(At<uint16_t>(fromFloat, 0), 0xFF00);
    EXPECT_EQ(At<uint16_t>(fromFloat, 2), 0x8000);
    EXPECT_EQ(At<uint16_t>(fromFloat, 4), 0x8000);
    const Packed labFloat = PackFloat(0x4A001Cu, f, 12);
    EXPECT_EQ(At<float>(labFloat, 0), 100.0f);
    // 128 / 255 has no exact float, and scaling it back by 255 magnifies the error, so zero is met
    // only within a tolerance. The word input above gives zero exactly.
    EXPECT_NEAR(At<float>(labFloat, 4), 0.0f, 1e-5);
    const Packed labDouble = PackFloat(KRO_FORMAT_LAB_DBL, f, 24);
    EXPECT_EQ(At<double>(labDouble, 0), 100.0);
    EXPECT_NEAR(At<double>(labDouble, 8), 0.0, 1e-5);
}

TEST(OutputFormatters, XyzWordsAreOnePointFifteenFixedPoint)
{
    Values16 v{};
    v[0] = 0x7B6B, v[1] = 0x8000, v[2] = 0xFFFF; // D50 X 0.9642, Y 1, the largest value
    const Packed dbl = Pack16(KRO_FORMAT_XYZ_DBL, v, 24);
    EXPECT_EQ(At<double>(dbl, 0), 0x7B6B / 32768.0);
    EXPECT_EQ(At<double>(dbl, 8), 1.0);
    EXPECT_EQ(At<double>(dbl, 16), 1.999969482421875);

    ValuesFloat f{};
    f[0] = 0.5f, f[1] = 1.0f, f[2] = 0.0f;
    const Packed fromFloat = PackFloat(KRO_FORMAT_XYZ_DBL, f, 24);
    // Float working value 1.0 stands for the largest fixed-point value, 65535 / 32768, and not for
    // XYZ 1.0, so 0.5 unpacks to half of that maximum.
    EXPECT_EQ(At<double>(fromFloat, 0), 1.999969482421875 / 2);
    EXPECT_EQ(At<double>(fromFloat, 8), 1.999969482421875);
    EXPECT_EQ(At<double>(fromFloat, 16), 0.0);
}

TEST(OutputFormatters, PlanarPcsRowsMeasurePlanesInSamplesOfTheirType)
{
    Values16 v{};
    v[0] = 0xFFFF, v[1] = 0x8080, v[2] = 0x0000; // L 100, a 0, b -128
    struct Case {
        kroPixelFormat w;
        uint32_t stride;
        // `plane` is where the next plane really starts, which is the stride cut down to whole
        // samples: 20 / 8 gives 2 doubles, or 16 bytes, and 10 / 4 gives 2 floats, or 8 bytes.
        size_t plane, size;
    };
    const Case cases[] = {
        {0x4A1018u, 24, 24, 8},  // doubles, planes of 3 doubles
        {0x4A1018u, 20, 16, 8},  // 20 bytes hold 2 whole doubles
        {0x4A101Cu, 12, 12, 4},  // floats
        {0x4A101Cu, 10, 8, 4},
    };
    for (const Case& c : cases) {
        const Packed p = Pack16(c.w, v, 3 * c.stride + 8, c.stride);
        EXPECT_EQ(p.advance, (ptrdiff_t)c.size);
        const double got[3] = {c.size == 8 ? At<double>(p, 0) : At<float>(p, 0),
                               c.size == 8 ? At<double>(p, c.plane) : At<float>(p, c.plane),
                               c.size == 8 ? At<double>(p, 2 * c.plane) : At<float>(p, 2 * c.plane)};
        EXPECT_DOUBLE_EQ(got[0], 100.0) << "stride " << c.stride;
        EXPECT_EQ(got[1], 0.0) << "stride " << c.stride;
        EXPECT_EQ(got[2], -128.0) << "stride " << c.stride;
    }
}

// Kept as stored data has it: from float working values, "Lab V2" bytes are the high bytes of the
// version 4 words, not version 2 values narrowed to 8 bits.
TEST(OutputFormatters, LabV2BytesFromFloatsAreTheHighBytesOfVersion4Words)
{
    const struct {
        double L, a, b;
        uint8_t bytes[3];
    } cases[] = {
        {100, 0, 0, {0xFF, 0x80, 0x80}},
        {99, -117.3, 127, {0xFD, 0x0A, 0xFF}}, // words 0xFD70, 0x0ABE, 0xFFFF
        {10, -128, 50, {0x19, 0x00, 0xB2}},    // words 0x199A, 0x0000, 0xB2B2
    };
    for (const auto& c : cases) {
        ValuesFloat f{};
        // These are the version 4 fractions. For a = -117.3 the word is 0x0ABE, whose high byte is
        // 0x0A; rounding 2750 / 257 = 10.7 would give 0x0B, so the case tells truncation from
        // rounding.
        f[0] = (float)(c.L / 100), f[1] = (float)((c.a + 128) / 255), f[2] = (float)((c.b + 128) / 255);
        const Packed p = PackFloat(0x1E0019u, f, 3);
        EXPECT_EQ(p.bytes, (std::vector<uint8_t>{c.bytes[0], c.bytes[1], c.bytes[2]})) << c.L << " " << c.a;
        EXPECT_EQ(p.advance, 3);
    }
}

// ------------------------------------------------------------------------
// Float working values
// ------------------------------------------------------------------------

TEST(OutputFormatters, FloatsScaleToTheirRangeAndRoundToWordsAndBytes)
{
    // 1.5 and -0.25 lie outside the 0 to 1 range on purpose: floating-point outputs keep them,
    // while words and bytes clamp them to full scale and zero.
    ValuesFloat f{};
    f[0] = 0.5f, f[1] = 1.5f, f[2] = -0.25f, f[3] = 0.25f;

    const Packed rgb = PackFloat(0x44001Cu, f, 12);
    EXPECT_EQ(At<float>(rgb, 0), 0.5f);
    EXPECT_EQ(At<float>(rgb, 4), 1.5f);
    EXPECT_EQ(At<float>(rgb, 8), -0.25f);
    const Packed cmykWhite = PackFloat(0x462024u, f, 16);
    EXPECT_EQ(At<float>(cmykWhite, 0), 50.0f);
    // 1.5 is 150 percent ink, and 100 - 150 = -50 is stored without clamping.
    EXPECT_EQ(At<float>(cmykWhite, 4), -50.0f);
    EXPECT_EQ(At<float>(cmykWhite, 12), 75.0f);
    const Packed cmykDouble = PackFloat(0x460020u, f, 32);
    EXPECT_EQ(At<double>(cmykDouble, 0), 50.0);
    EXPECT_EQ(At<double>(cmykDouble, 24), 25.0);

    const Packed words = PackFloat(KRO_FORMAT_RGB_16, f, 6);
    EXPECT_EQ(At<uint16_t>(words, 0), 32768); // 32767.5 rounds up
    EXPECT_EQ(At<uint16_t>(words, 2), 0xFFFF);
    EXPECT_EQ(At<uint16_t>(words, 4), 0);
    const Packed wordsWhite = PackFloat(KRO_FORMAT_RGB_16 | KRO_MINISWHITE_SH(1), f, 6);
    // Inversion comes before rounding. Rounding first would give 65535 - 32768 = 32767.
    EXPECT_EQ(At<uint16_t>(wordsWhite, 0), 32768); // 65535 - 32767.5
    EXPECT_EQ(At<uint16_t>(wordsWhite, 2), 0);
    EXPECT_EQ(At<uint16_t>(wordsWhite, 4), 0xFFFF);

    const Packed bytes = PackFloat(KRO_FORMAT_RGBA_8, f, 4);
    EXPECT_EQ(bytes.bytes, (std::vector<uint8_t>{128, 255, 0, kUntouched}));
    const Packed bgra = PackFloat(KRO_FORMAT_BGRA_8, f, 4);
    EXPECT_EQ(bgra.bytes, (std::vector<uint8_t>{0, 255, 128, kUntouched}));

    const Packed halves = PackFloat(0x44001Au, f, 6);
    EXPECT_EQ(At<uint16_t>(halves, 0), 0x3800);
    EXPECT_EQ(At<uint16_t>(halves, 2), 0x3E00);
    EXPECT_EQ(At<uint16_t>(halves, 4), 0xB400);
}

TEST(OutputFormatters, FloatPackersFollowTheLayoutRules)
{
    ValuesFloat f{};
    // Sixteenths are exact in binary, so copied values can be compared for equality.
    for (int i = 0; i < 16; i++) f[i] = (float)(i + 1) / 16.0f;
    // Generic floats: swap first without extras, extras first, planar.
    const Packed rotated = PackFloat(0x44401Cu, f, 12);
    EXPECT_EQ(At<float>(rotated, 0), f[2]);
    EXPECT_EQ(At<float>(rotated, 4), f[0]);
    EXPECT_EQ(At<float>(rotated, 8), f[1]);
    // Reverse and swap first are both set here, so the single extra ends up last, at bytes 12 to
    // 15, with the colours reversed before it.
    const Packed extraFirst = PackFloat(0x44449Cu, f, 16);
    EXPECT_EQ(At<uint32_t>(extraFirst, 12), 0xEEEEEEEEu);
    EXPECT_EQ(At<float>(extraFirst, 0), f[2]);
    EXPECT_EQ(At<float>(extraFirst, 8), f[0]);
    const Packed planar = PackFloat(0x44109Cu, f, 32, 8);
    EXPECT_EQ(At<float>(planar, 0), f[0]);
    EXPECT_EQ(At<float>(planar, 8), f[1]);
    EXPECT_EQ(At<float>(planar, 16), f[2]);
    EXPECT_EQ(At<uint32_t>(planar, 24), 0xEEEEEEEEu);
    EXPECT_EQ(planar.advance, 4);
    // Planar Lab floats: planes bytes per plane / 4 floats apart.
    const Packed lab = PackFloat(0x4A101Cu, f, 40, 14);
    // A stride of 14 bytes holds 3 whole floats, so planes start at bytes 0, 12 and 24.
    EXPECT_EQ(At<float>(lab, 0), (float)(f[0] * 100.0));
    EXPECT_EQ(At<float>(lab, 12), (float)(f[1] * 255.0 - 128.0));
    EXPECT_EQ(At<float>(lab, 24), (float)(f[2] * 255.0 - 128.0));
    EXPECT_EQ(lab.advance, 4);
    // Chunky PCS rows step over their extras.
    EXPECT_EQ(PackFloat(0x4A009Cu, f, 16).advance, 16);
    EXPECT_EQ(PackFloat(0x1E0099u, f, 4).advance, 4);
}


// The optimiser marks 8-bit outputs whose values are exact 8-bit steps; the lookup packs them as usual.
TEST(OutputFormatters, OptimisedEightBitWordsPackAsWithoutTheMark)
{
    const kroPixelFormat words[] = {KRO_FORMAT_RGB_8, KRO_FORMAT_BGRA_8, KRO_FORMAT_RGBA_8, 0x60021u, 0x130129u};
    std::mt19937 rng(21);
    for (kroPixelFormat w : words) {
        // The stock tables have no match for the marked word, so this test goes through
        // _kroGetFormatter instead of Packer16.
        const kroPixelFormat marked = w | KRO_OPTIMIZED_SH(1);
        const kroFormatter plain = _kroGetFormatter(NULL, w, kroFormatterOutput, kroFormatterKind16);
        const kroFormatter optimised = _kroGetFormatter(NULL, marked, kroFormatterOutput, kroFormatterKind16);
        // Checked first because two null pointers would compare equal below, and the routine is
        // called afterwards.
        ASSERT_NE(optimised.Fmt16, nullptr) << std::hex << w;
        EXPECT_EQ(optimised.Fmt16, plain.Fmt16) << std::hex << w;
        for (int trial = 0; trial < 100; trial++) {
            Values16 v;
            for (uint16_t& x : v) x = (uint16_t)rng();
            EXPECT_EQ(PackWith(optimised.Fmt16, marked, v, 8).bytes, PackWith(plain.Fmt16, w, v, 8).bytes) << std::hex << w;
        }
    }
}

} // namespace
