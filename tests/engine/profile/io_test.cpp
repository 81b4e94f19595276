// I/O handlers and the ICC number encoding.
//
// Expected bytes come from the ICC.1 number encodings (big-endian, s15Fixed16 = value x 65536,
// u8Fixed8 = value x 256, dateTimeNumber = six uInt16Number) and from a profile made by Argyll CMS.

#include <gtest/gtest.h>

#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "scratch_dir.h"

#include <array>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ------------------------------------------------------------------ helpers

using IoTest = RecordingLastError;

using Bytes = std::vector<uint8_t>;

// Runs a writer against a memory handler and returns exactly the bytes it produced.
template <typename Fn> Bytes Written(Fn&& write)
{
    // The block is zeroed and 64 bytes long. A memory writer drops what does not fit and still
    // returns TRUE, so a writer tested through this helper must stay within 64 bytes or its output
    // is cut without a failure here.
    std::array<uint8_t, 64> block{};
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, block.data(), block.size(), "w");
    EXPECT_NE(io, nullptr);
    EXPECT_TRUE(write(io));
    // The length comes from UsedSpace, the high mark of the writes, and is read before the handler
    // is closed. The block belongs to this function, so closing the handler leaves its bytes in
    // place.
    Bytes out(block.begin(), block.begin() + io->UsedSpace);
    EXPECT_TRUE(kroCloseIOhandler(io));
    return out;
}

// A reading memory handler over the given bytes (copied by the handler).
kroIOHandler* Reader(const Bytes& b)
{
    // One open function serves reading and writing, hence the non-const pointer and the cast.
    // Because a reader copies the bytes, the argument may be a temporary, as in Reader(Bytes(10,
    // 0)).
    return kroOpenIOhandlerFromMem(NULL, const_cast<uint8_t*>(b.data()), (uint32_t)b.size(), "r");
}

// A file that cannot be opened gives an empty vector, the same result as an empty file. Tests that
// need to tell the two apart must also look at the directory.
Bytes ReadWholeFile(const std::string& path)
{
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    // An int, because EOF must stay distinct from the byte 0xFF, which would be lost if the result
    // went straight into a char.
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back((uint8_t)c);
    fclose(f);
    return out;
}

// ------------------------------------------------------- fixed-point numbers

struct FixedCase {
    double value;
    Bytes bytes;
};

// ICC.1 s15Fixed16Number: signed value x 65536, big-endian.
const FixedCase kS15Fixed16[] = {
    {1.0, {0x00, 0x01, 0x00, 0x00}},
    {-1.0, {0xFF, 0xFF, 0x00, 0x00}},
    {-1.5, {0xFF, 0xFE, 0x80, 0x00}},
    {0.0, {0x00, 0x00, 0x00, 0x00}},
    {0.9642, {0x00, 0x00, 0xF6, 0xD6}},              // D50 X: 63190.1 rounds to 63190
    {0.8249, {0x00, 0x00, 0xD3, 0x2D}},              // D50 Z: 54060.6 rounds to 54061
    {-32768.0, {0x80, 0x00, 0x00, 0x00}},            // most negative
    {32767.0 + 65535.0 / 65536.0, {0x7F, 0xFF, 0xFF, 0xFF}}, // most positive
};

TEST_F(IoTest, S15Fixed16WritesTheIccBytesAndReadsThemBack)
{
    for (const FixedCase& c : kS15Fixed16) {
        // The same table row drives both directions: the value must encode to the listed bytes,
        // and those bytes must decode to the value.
        EXPECT_EQ(Written([&](kroIOHandler* io) { return _kroWrite15Fixed16Number(io, c.value); }), c.bytes)
            << "s15Fixed16 of " << c.value;

        kroIOHandler* io = Reader(c.bytes);
        // No row of the table holds -999, so a reader that returns TRUE without storing anything
        // still fails the comparison below.
        double back = -999;
        EXPECT_TRUE(_kroRead15Fixed16Number(io, &back));
        // Rounding to a step of 1/65536 can move a value by up to half a step. For example 0.8249
        // is 54060.65 steps and is stored as 54061, about 0.35 of a step too high.
        EXPECT_NEAR(back, c.value, 0.5 / 65536.0) << "s15Fixed16 read of " << c.value;
        kroCloseIOhandler(io);
    }
}

TEST_F(IoTest, S15Fixed16RoundsHalvesUp)
{
    EXPECT_EQ(_kroDoubleTo15Fixed16(1.0), 65536);
    EXPECT_EQ(_kroDoubleTo15Fixed16(-1.0), -65536);
    EXPECT_EQ(_kroDoubleTo15Fixed16(0.9642), 0xF6D6);
    EXPECT_EQ(_kroDoubleTo15Fixed16(0.5 / 65536.0), 1);   // +half goes up
    // This is where rounding half up differs from rounding half away from zero: -0.5 steps plus
    // 0.5 is 0, whereas std::round would give -1.
    EXPECT_EQ(_kroDoubleTo15Fixed16(-0.5 / 65536.0), 0);  // -half goes up too
    // -98304 / 65536 is exactly -1.5, so the decoded double needs no tolerance beyond that of the
    // macro.
    EXPECT_DOUBLE_EQ(_kro15Fixed16toDouble(-98304), -1.5);
}

TEST_F(IoTest, FixedPointConversionsSaturateOutsideTheirRange)
{
    // Converting a double to an integer type that cannot hold it is undefined in C++, so the
    // limits have to be applied before the cast. NaN compares false with both limits and needs its
    // own rule, here a result of 0.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_EQ(_kroDoubleTo15Fixed16(40000.0), INT32_MAX);
    // The first whole number out of range: 32768 x 65536 is 2^31, one more than INT32_MAX.
    EXPECT_EQ(_kroDoubleTo15Fixed16(32768.0), INT32_MAX);
    EXPECT_EQ(_kroDoubleTo15Fixed16(-40000.0), INT32_MIN);
    EXPECT_EQ(_kroDoubleTo15Fixed16(1e300), INT32_MAX);
    EXPECT_EQ(_kroDoubleTo15Fixed16(-inf), INT32_MIN);
    EXPECT_EQ(_kroDoubleTo15Fixed16(nan), 0);

    // 300 x 256 is 76800, above 65535. Keeping just the low 16 bits would give 11264, which
    // decodes as 44, so the result has to be the largest code instead.
    EXPECT_EQ(_kroDoubleTo8Fixed8(300.0), 0xFFFF);
    EXPECT_EQ(_kroDoubleTo8Fixed8(1e300), 0xFFFF);
    EXPECT_EQ(_kroDoubleTo8Fixed8(-1.0), 0);
    EXPECT_EQ(_kroDoubleTo8Fixed8(-0.001), 0);
    EXPECT_EQ(_kroDoubleTo8Fixed8(nan), 0);

    // 70000 x 65536 is 4587520000, above 2^32 - 1. The unsigned format clamps at both ends, so
    // negative input gives 0 rather than a large code.
    EXPECT_EQ(_kroDoubleToU16Fixed16(70000.0), 0xFFFFFFFFu);
    EXPECT_EQ(_kroDoubleToU16Fixed16(inf), 0xFFFFFFFFu);
    EXPECT_EQ(_kroDoubleToU16Fixed16(-1.0), 0u);
    EXPECT_EQ(_kroDoubleToU16Fixed16(nan), 0u);
}

TEST_F(IoTest, U8Fixed8MatchesTheIccEncoding)
{
    struct Case {
        double value;
        uint16_t code;
    };
    // ICC.1 u8Fixed8Number: unsigned value x 256.
    const Case cases[] = {
        {0.0, 0x0000}, {1.0, 0x0100}, {2.2, 0x0233}, {255.0 + 255.0 / 256.0, 0xFFFF}, {2.1875, 0x0230},
    };
    // 2.2 x 256 is 563.2 and rounds to 563, which is 0x0233. 2.1875 x 256 is exactly 560, or
    // 0x0230, and loses nothing.
    for (const Case& c : cases) EXPECT_EQ(_kroDoubleTo8Fixed8(c.value), c.code) << "u8Fixed8 of " << c.value;

    // Decoding returns the stored step, not the number first encoded: 0x0233 is 563 / 256 =
    // 2.19921875, although it came from 2.2.
    EXPECT_DOUBLE_EQ(_kro8Fixed8toDouble(0x0233), 2.19921875);
    EXPECT_DOUBLE_EQ(_kro8Fixed8toDouble(0xFFFF), 255.99609375);
}

TEST_F(IoTest, U16Fixed16MatchesTheIccEncoding)
{
    // ICC.1 u16Fixed16Number: unsigned value x 65536.
    EXPECT_EQ(_kroDoubleToU16Fixed16(0.0), 0x00000000u);
    EXPECT_EQ(_kroDoubleToU16Fixed16(1.0), 0x00010000u);
    // This value times 65536 is exactly 2^32 - 1, the largest code. A double holds it without
    // loss, so it must not be pushed past the limit by rounding.
    EXPECT_EQ(_kroDoubleToU16Fixed16(65535.0 + 65535.0 / 65536.0), 0xFFFFFFFFu);
    EXPECT_EQ(_kroDoubleToU16Fixed16(0.9642), 0x0000F6D6u);
    // 0x00018000 is 98304, and 98304 / 65536 is 1.5: the upper 16 bits are the whole part, the
    // lower 16 the fraction.
    EXPECT_DOUBLE_EQ(_kroU16Fixed16toDouble(0x00018000u), 1.5);
    EXPECT_DOUBLE_EQ(_kroU16Fixed16toDouble(0xFFFFFFFFu), 65535.0 + 65535.0 / 65536.0);
}

// ------------------------------------------------------------ plain numbers

TEST_F(IoTest, IntegersAreWrittenBigEndian)
{
    EXPECT_EQ(Written([](kroIOHandler* io) { return _kroWriteUInt8Number(io, 0xAB); }), (Bytes{0xAB}));
    EXPECT_EQ(Written([](kroIOHandler* io) { return _kroWriteUInt16Number(io, 0x1234); }), (Bytes{0x12, 0x34}));
    // A four-letter signature is a number whose highest byte is the first letter, so writing it
    // big-endian puts the letters into the file in reading order.
    EXPECT_EQ(Written([](kroIOHandler* io) { return _kroWriteUInt32Number(io, 0x6D6E7472); }),
              (Bytes{'m', 'n', 't', 'r'}));
    const uint64_t q = 0x0102030405060708ull;
    // The 64-bit writer takes its value through a pointer, unlike the narrower ones, which take it
    // directly.
    EXPECT_EQ(Written([&](kroIOHandler* io) { return _kroWriteUInt64Number(io, &q); }),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    const uint16_t words[] = {0x0001, 0xFF00, 0xBEEF};
    // The array writer puts out the values alone, with no count in front: three words make six
    // bytes. A format that needs the count has to write it separately.
    EXPECT_EQ(Written([&](kroIOHandler* io) { return _kroWriteUInt16Array(io, 3, words); }),
              (Bytes{0x00, 0x01, 0xFF, 0x00, 0xBE, 0xEF}));
}

TEST_F(IoTest, IntegersAreReadBigEndian)
{
    // One handler supplies every width in a row, so the 16-bit number starts at offset 1, the
    // 32-bit one at 3, the 64-bit one at 7 and the array at 15. The readers must therefore work at
    // unaligned positions and advance by exactly their own size.
    kroIOHandler* io = Reader({0xAB, 0x12, 0x34, 'm', 'n', 't', 'r', 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x01, 0xBE, 0xEF});
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    uint64_t q = 0;
    uint16_t arr[2] = {};
    EXPECT_TRUE(_kroReadUInt8Number(io, &b));
    EXPECT_TRUE(_kroReadUInt16Number(io, &w));
    EXPECT_TRUE(_kroReadUInt32Number(io, &d));
    EXPECT_TRUE(_kroReadUInt64Number(io, &q));
    EXPECT_TRUE(_kroReadUInt16Array(io, 2, arr));
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, KRO_SIG('m', 'n', 't', 'r'));
    EXPECT_EQ(q, 0x0102030405060708ull);
    EXPECT_EQ(arr[0], 0x0001);
    EXPECT_EQ(arr[1], 0xBEEF);
    // The 19 bytes are used up by now: 1 + 2 + 4 + 8 + 2 x 2.
    EXPECT_FALSE(_kroReadUInt8Number(io, &b)) << "reading past the end must fail";
    EXPECT_EQ(b, 0xAB) << "a failed read must not store";
    kroCloseIOhandler(io);
}

TEST_F(IoTest, NullDestinationsSkipValues)
{
    // With a NULL destination a reader still consumes its bytes: 4 x 2 for the array, 2 and 4 for
    // the numbers, 14 together. The marker 0x99 at offset 14 is then the next byte read.
    kroIOHandler* io = Reader({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0, 6, 0x99});
    EXPECT_TRUE(_kroReadUInt16Array(io, 4, NULL));
    EXPECT_TRUE(_kroReadUInt16Number(io, NULL));
    EXPECT_TRUE(_kroReadUInt32Number(io, NULL));
    EXPECT_EQ(io->Tell(io), 14u);
    uint8_t last = 0;
    EXPECT_TRUE(_kroReadUInt8Number(io, &last));
    EXPECT_EQ(last, 0x99);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, Uint16ArrayStopsAtTheFirstMissingValue)
{
    // Five bytes hold two values and half of a third. The sevens show which elements were touched:
    // the first two are stored before the failure, so after FALSE the array may be partly
    // overwritten.
    kroIOHandler* io = Reader({0, 1, 0, 2, 0});
    uint16_t arr[3] = {7, 7, 7};
    EXPECT_FALSE(_kroReadUInt16Array(io, 3, arr));
    EXPECT_EQ(arr[0], 1);
    EXPECT_EQ(arr[1], 2);
    EXPECT_EQ(arr[2], 7);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, Float32IsIeeeSinglePrecisionBigEndian)
{
    // 1.0 has sign 0, exponent 127 and no fraction, giving 3F 80 00 00. -2.5 is -1.25 x 2^1, so
    // sign 1, exponent 128 and fraction 0.25 give C0 20 00 00.
    EXPECT_EQ(Written([](kroIOHandler* io) { return _kroWriteFloat32Number(io, 1.0f); }),
              (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(Written([](kroIOHandler* io) { return _kroWriteFloat32Number(io, -2.5f); }),
              (Bytes{0xC0, 0x20, 0x00, 0x00}));

    kroIOHandler* io = Reader({0x40, 0x49, 0x0F, 0xDB}); // pi
    float v = 0;
    EXPECT_TRUE(_kroReadFloat32Number(io, &v));
    EXPECT_FLOAT_EQ(v, 3.14159265f);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, Float32ReaderRefusesValuesNoProfileHolds)
{
    struct Case {
        Bytes bytes;
        bool ok;
        const char* what;
    };
    // The rows bracket the accepted range. Zero of either sign and normal numbers pass, and 1e20
    // is still accepted while 2.5e20 is not, so the limit lies between them. Subnormals are
    // refused up to the largest, and the next bit pattern, the smallest normal, passes.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, true, "0.0"},
        {{0x80, 0x00, 0x00, 0x00}, true, "-0.0"},
        {{0x60, 0xAD, 0x78, 0xEC}, true, "1e20"},
        {{0x61, 0x58, 0xD7, 0x27}, false, "2.5e20"},
        {{0x62, 0x58, 0xD7, 0x27}, false, "1e21"},
        {{0xE2, 0x58, 0xD7, 0x27}, false, "-1e21"},
        {{0x7F, 0xC0, 0x00, 0x00}, false, "NaN"},
        {{0x7F, 0x80, 0x00, 0x00}, false, "+infinity"},
        {{0xFF, 0x80, 0x00, 0x00}, false, "-infinity"},
        {{0x00, 0x00, 0x00, 0x01}, false, "smallest subnormal"},
        {{0x00, 0x7F, 0xFF, 0xFF}, false, "largest subnormal"},
        {{0x00, 0x80, 0x00, 0x00}, true, "smallest normal"},
    };
    for (const Case& c : cases) {
        kroIOHandler* io = Reader(c.bytes);
        float v = 12345.0f;
        // The library returns its own boolean type, so the result is compared with FALSE to give a
        // C++ bool that can be matched with the expected one.
        EXPECT_EQ(_kroReadFloat32Number(io, &v) != FALSE, c.ok) << c.what;
        // Unlike an integer read that runs out of data, a refused value does reach the
        // destination, so callers have to test the result before using it. NaN differs from every
        // number, so that row passes this check too.
        EXPECT_NE(v, 12345.0f) << c.what << ": the value is stored even when refused";
        kroCloseIOhandler(io);

        io = Reader(c.bytes);
        // The range test applies when a destination is given. With NULL even the bytes of a NaN or
        // an infinity are skipped with success.
        EXPECT_TRUE(_kroReadFloat32Number(io, NULL)) << c.what << ": skipping makes no test";
        kroCloseIOhandler(io);
    }
}

TEST_F(IoTest, XyzNumberIsTwelveBytesInOneOperation)
{
    const kroXYZ d50 = {0.9642, 1.0, 0.8249};
    const Bytes expected = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};
    EXPECT_EQ(Written([&](kroIOHandler* io) { return _kroWriteXYZNumber(io, &d50); }), expected);

    kroXYZ back = {};
    kroIOHandler* io = Reader(expected);
    EXPECT_TRUE(_kroReadXYZNumber(io, &back));
    // Half a step of 1/65536 is about 7.6e-6, so 1e-5 allows for the rounding and nothing coarser.
    // Y is 1.0, which is a whole number of steps and comes back exact.
    EXPECT_NEAR(back.X, 0.9642, 1e-5);
    EXPECT_DOUBLE_EQ(back.Y, 1.0);
    EXPECT_NEAR(back.Z, 0.8249, 1e-5);
    kroCloseIOhandler(io);

    // Eleven bytes are not a partial XYZ: nothing is read, the position stays.
    io = Reader(Bytes(expected.begin(), expected.end() - 1));
    // Eleven bytes would be enough for X and Y. Reading number by number would stop at position 8,
    // so a position of 0 shows that the twelve bytes are requested as one block.
    EXPECT_FALSE(_kroReadXYZNumber(io, &back));
    EXPECT_EQ(io->Tell(io), 0u);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, DateTimeNumberEncodesSixBigEndianWordsAndRoundTrips)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, while the encoded number holds the full
    // year and months from 1. So 126 becomes 2026, or 07 EA, and month 0 becomes 00 01.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0; // January
    t.tm_mday = 1;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 59;

    kroDateTimeNumber dt;
    _kroEncodeDateTimeNumber(&dt, &t);
    uint8_t raw[sizeof dt];
    static_assert(sizeof dt == 12, "dateTimeNumber is 12 bytes");
    // The encoded struct already holds its fields in file byte order. Its memory can be compared
    // with the file bytes directly, and its fields need a byte order conversion before they are
    // used as numbers.
    memcpy(raw, &dt, sizeof raw);
    const uint8_t expected[12] = {0x07, 0xEA, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0D, 0x00, 0x2D, 0x00, 0x3B};
    EXPECT_EQ(0, memcmp(raw, expected, 12));

    struct tm back;
    // Filling with 0x55 gives every field a wrong value first, so a field the decoder forgets to
    // set shows up in the checks below.
    memset(&back, 0x55, sizeof back);
    _kroDecodeDateTimeNumber(&dt, &back);
    EXPECT_EQ(back.tm_year, t.tm_year);
    EXPECT_EQ(back.tm_mon, t.tm_mon);
    EXPECT_EQ(back.tm_mday, t.tm_mday);
    EXPECT_EQ(back.tm_hour, t.tm_hour);
    EXPECT_EQ(back.tm_min, t.tm_min);
    EXPECT_EQ(back.tm_sec, t.tm_sec);
    // The number carries neither weekday nor day of the year. The decoder sets both to -1, which
    // no real date has, so that they cannot be mistaken for Sunday or January 1.
    EXPECT_EQ(back.tm_wday, -1);
    EXPECT_EQ(back.tm_yday, -1);
    EXPECT_EQ(back.tm_isdst, 0);
}

TEST_F(IoTest, DateTimeFieldsBeyondSixteenBitsSaturate)
{
    struct tm t = {};
    t.tm_year = INT_MAX; // + 1900 must not overflow
    // The month gets 1 added, so -5 becomes -4 and is clamped to 0. The day 70000 becomes 0xFFFF,
    // where keeping the low 16 bits would give the plausible-looking 4464.
    t.tm_mon = -5;
    t.tm_mday = 70000;
    kroDateTimeNumber dt;
    _kroEncodeDateTimeNumber(&dt, &t);
    // The struct fields are in file order and are turned into host order for the comparison.
    EXPECT_EQ(_kroAdjustEndianess16(dt.year), 0xFFFF);
    EXPECT_EQ(_kroAdjustEndianess16(dt.month), 0);
    EXPECT_EQ(_kroAdjustEndianess16(dt.day), 0xFFFF);
}

TEST_F(IoTest, ByteOrderHelpersReverseBytesOnThisHost)
{
    const uint8_t file[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint16_t w;
    uint32_t d;
    uint64_t q, host;
    // memcpy loads the bytes as they lie in a file, without alignment or aliasing trouble. On a
    // little-endian host w is then 0x0201, and the helper has to make it 0x0102.
    memcpy(&w, file, 2);
    memcpy(&d, file, 4);
    memcpy(&q, file, 8);
    EXPECT_EQ(_kroAdjustEndianess16(w), 0x0102);
    EXPECT_EQ(_kroAdjustEndianess32(d), 0x01020304u);
    // The 64-bit helper writes its result through the first pointer and reads its input through
    // the second, rather than returning the value.
    _kroAdjustEndianess64(&host, &q);
    EXPECT_EQ(host, 0x0102030405060708ull);
}

// ------------------------------------------------- type base and alignment

TEST_F(IoTest, TypeBaseIsSignatureAndFourZeroBytes)
{
    EXPECT_EQ(Written([](kroIOHandler* io) { return _kroWriteTypeBase(io, KRO_SIG('c', 'u', 'r', 'v')); }),
              (Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0}));

    // Eleven bytes hold one complete type base of eight and three bytes of a second. The nines
    // stand where the reserved zeros belong, to show that the reader does not insist on them.
    kroIOHandler* io = Reader({'X', 'Y', 'Z', ' ', 9, 9, 9, 9, 'd', 'e', 's'});
    EXPECT_EQ(_kroReadTypeBase(io), KRO_SIG('X', 'Y', 'Z', ' ')) << "reserved bytes are ignored";
    // Signature and failure share one return value, so a caller has to treat 0 as a failed read
    // and not as a type.
    EXPECT_EQ(_kroReadTypeBase(io), 0u) << "a short type base reads as 0";
    kroCloseIOhandler(io);
}

TEST_F(IoTest, AlignmentPadsToMultiplesOfFour)
{
    // Starting lengths 0 to 8 cover each remainder modulo 4 at least twice, with the already
    // aligned lengths 0, 4 and 8, where no padding may be added.
    for (uint32_t start = 0; start < 9; ++start) {
        const Bytes out = Written([&](kroIOHandler* io) {
            const Bytes ones(start, 0xFF);
            // A start of 0 skips the write, so the padding is also tried on a handler nothing was
            // written to.
            if (start > 0 && !io->Write(io, start, ones.data())) return FALSE;
            return _kroWriteAlignment(io);
        });
        // Integer division rounds down, so adding 3 first rounds up: 5 gives 8 / 4 x 4 = 8, and 8
        // gives 11 / 4 x 4 = 8.
        const size_t padded = (start + 3) / 4 * 4;
        // This has to stop the test on a mismatch, since the loop below indexes the output up to
        // the padded length.
        ASSERT_EQ(out.size(), padded) << "after " << start << " bytes";
        for (size_t i = start; i < padded; ++i) EXPECT_EQ(out[i], 0) << "padding is zero";
    }

    kroIOHandler* io = Reader({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t b;
    // At an aligned position nothing is read. From position 1 three bytes are skipped to reach 4,
    // and from 7 one byte leads to 8, which is the end of the data and still succeeds. The skipped
    // bytes are not zero here, so their content is not checked.
    EXPECT_TRUE(_kroReadAlignment(io));
    EXPECT_EQ(io->Tell(io), 0u);
    EXPECT_TRUE(_kroReadUInt8Number(io, &b));
    EXPECT_TRUE(_kroReadAlignment(io));
    EXPECT_EQ(io->Tell(io), 4u);
    EXPECT_TRUE(io->Seek(io, 7));
    EXPECT_TRUE(_kroReadAlignment(io));
    EXPECT_EQ(io->Tell(io), 8u);
    kroCloseIOhandler(io);

    // Padding that runs past the data fails.
    io = Reader({1, 2, 3, 4, 5, 6});
    // From position 5 the next multiple of four is 8, but the data ends at 6.
    EXPECT_TRUE(io->Seek(io, 5));
    EXPECT_FALSE(_kroReadAlignment(io));
    kroCloseIOhandler(io);
}

TEST_F(IoTest, PrintfWritesTextWithDecimalPoints)
{
    // Commas are replaced in the finished text, whatever they came from: the string argument
    // "1,5," comes out as "1.5.". Text that needs its commas cannot be written with this function.
    const Bytes out = Written([](kroIOHandler* io) { return _kroIOPrintf(io, "%s %d", "1,5,", 7); });
    EXPECT_EQ(std::string(out.begin(), out.end()), "1.5. 7");

    kroIOHandler* nul = kroOpenIOhandlerFromNULL(NULL);
    // The longest text accepted is 2046 characters. The counting handler is used because these
    // lengths would not fit the 64-byte block of Written.
    const std::string just(2046, 'a'), over(2047, 'a');
    EXPECT_TRUE(_kroIOPrintf(nul, "%s", just.c_str()));
    EXPECT_EQ(nul->UsedSpace, 2046u);
    EXPECT_FALSE(_kroIOPrintf(nul, "%s", over.c_str())) << "text that would be cut is refused";
    // The refusal happens before anything is written, so the used space is still that of the first
    // text and no partial line is left behind.
    EXPECT_EQ(nul->UsedSpace, 2046u);
    kroCloseIOhandler(nul);
}

// --------------------------------------------------------- memory handler

TEST_F(IoTest, MemoryReaderReadsToTheEndAndNoFurther)
{
    Bytes block(128);
    // Every byte differs from the others, so a shifted or repeated copy cannot compare equal.
    for (size_t i = 0; i < block.size(); ++i) block[i] = (uint8_t)i;
    kroIOHandler* io = Reader(block);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 128u);
    EXPECT_STREQ(io->PhysicalFile, "");

    Bytes got(128);
    // Read takes an item size and an item count and returns items, not bytes: one item of 128
    // bytes gives 1.
    EXPECT_EQ(io->Read(io, got.data(), 128, 1), 1u);
    EXPECT_EQ(got, block);
    EXPECT_EQ(g_error.count, 0);

    uint8_t extra;
    EXPECT_EQ(io->Read(io, &extra, 1, 1), 0u);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRead);
    EXPECT_EQ(g_error.text, "Read from memory error. Got 0 bytes, block should be of 1 bytes");
    kroCloseIOhandler(io);
}

TEST_F(IoTest, MemoryReaderRefusesCountsThatWrapIn32Bits)
{
    Bytes block(16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = (uint8_t)(0xA0 + i);
    kroIOHandler* io = Reader(block);
    // The starting position must not be 0, because some requests pass a check on the size alone
    // and wrap once the position is added: 4 + 0xFFFFFFFF is 3 in 32 bits, which would seem to lie
    // inside the 16 bytes.
    ASSERT_TRUE(io->Seek(io, 4));

    struct Case {
        uint32_t size, count;
    };
    const Case wraps[] = {
        {0x10000, 0x10000},       // size x count is 2^32: 0 in 32 bits
        {0x10001, 0xFFFF},        // size x count is 2^32 - 1 + ... : small in 32 bits
        {1, 0xFFFFFFFF},          // position + n wraps to 3
        {0xFFFFFFFF, 1},
        {2, 0x80000000},          // 2^32: 0 in 32 bits
    };
    // The buffer is far smaller than the requested sizes, so each request has to be refused before
    // any byte is copied.
    static uint8_t sink[64];
    for (const Case& c : wraps) {
        // The recorded error is cleared for each row, or the error of one row would satisfy the
        // check of the next.
        g_error = LastError();
        EXPECT_EQ(io->Read(io, sink, c.size, c.count), 0u) << c.size << " x " << c.count;
        EXPECT_EQ(g_error.code, (uint32_t)kroErrorRead);
        EXPECT_EQ(io->Tell(io), 4u) << "a refused read leaves the position";
    }
    uint8_t next = 0;
    EXPECT_TRUE(_kroReadUInt8Number(io, &next));
    // Byte i holds 0xA0 + i, so reading 0xA4 shows that the handler still stands at offset 4 and
    // is usable after the refusals.
    EXPECT_EQ(next, 0xA4);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, MemoryReaderKeepsItsOwnCopy)
{
    Bytes block = {1, 2, 3, 4};
    kroIOHandler* io = Reader(block);
    // The vector already has room for four elements, so assign overwrites them in place. A handler
    // that merely kept the pointer would now read 0xEEEEEEEE.
    block.assign(4, 0xEE);
    uint32_t v = 0;
    EXPECT_TRUE(_kroReadUInt32Number(io, &v));
    EXPECT_EQ(v, 0x01020304u);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, MemorySeekAcceptsTheEndButNotBeyond)
{
    kroIOHandler* io = Reader(Bytes(10, 0));
    // The position equal to the size is where a reader stands after the last byte, so it is valid
    // and reports nothing. One further is refused, and the position stays as it was.
    EXPECT_TRUE(io->Seek(io, 10));
    EXPECT_EQ(io->Tell(io), 10u);
    EXPECT_EQ(g_error.count, 0);
    EXPECT_FALSE(io->Seek(io, 11));
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorSeek);
    EXPECT_EQ(g_error.text, "Too few data; probably corrupted profile");
    EXPECT_EQ(io->Tell(io), 10u);
    EXPECT_FALSE(io->Seek(io, 0xFFFFFFFF));
    EXPECT_TRUE(io->Seek(io, 3));
    EXPECT_EQ(io->Tell(io), 3u);
    kroCloseIOhandler(io);
}

TEST_F(IoTest, MemoryWriterDropsWhatDoesNotFit)
{
    // The array has eight bytes but the handler is told of four, so the last four serve as guard
    // bytes that show an overrun.
    uint8_t block[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, block, 4, "w");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 0u);

    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The result is TRUE although six of the ten bytes are dropped. Success therefore does not
    // mean that everything was stored; the used space tells how much was.
    EXPECT_TRUE(io->Write(io, 10, ten));
    EXPECT_EQ(io->UsedSpace, 4u);
    EXPECT_EQ(io->Tell(io), 4u);
    EXPECT_TRUE(io->Write(io, 1, ten)) << "a full block still accepts (and drops) writes";
    EXPECT_EQ(block[3], 4);
    EXPECT_EQ(block[4], 0xEE) << "nothing past the block";

    // Rewriting inside the block keeps the used space at its high mark; a huge size is cut, not wrapped.
    EXPECT_TRUE(io->Seek(io, 1));
    // Three bytes remain after position 1, so 1, 2 and 3 land at offsets 1 to 3 and just those may
    // be read from the ten-byte source. In 32 bits 1 + 0xFFFFFFFF is 0, which would look as if it
    // fitted.
    EXPECT_TRUE(io->Write(io, 0xFFFFFFFF, ten));
    EXPECT_EQ(io->UsedSpace, 4u);
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(block[3], 3);
    EXPECT_EQ(block[4], 0xEE);
    // Cutting a write to the block is not treated as an error, so no message is reported either.
    EXPECT_EQ(g_error.count, 0);
    EXPECT_TRUE(kroCloseIOhandler(io));
    EXPECT_EQ(block[0], 1) << "the caller's block is not freed or changed on close";
}

TEST_F(IoTest, MemoryHandlerRefusesBadArguments)
{
    uint8_t block[4];
    struct Case {
        void* buffer;
        const char* mode;
        uint32_t code;
        const char* text;
    };
    // For a NULL buffer the error code follows the mode: a read error for "r", a write error for
    // "w". An unknown mode is reported as unsupported.
    const Case cases[] = {
        {NULL, "r", kroErrorRead, "Couldn't read profile from NULL pointer"},
        {NULL, "w", kroErrorWrite, "Couldn't write profile to NULL pointer"},
        {block, "x", kroErrorUnsupported, "Unknown access mode 'x'"},
        {block, "a", kroErrorUnsupported, "Unknown access mode 'a'"},
    };
    for (const Case& c : cases) {
        g_error = LastError();
        EXPECT_EQ(kroOpenIOhandlerFromMem(NULL, c.buffer, sizeof block, c.mode), nullptr) << c.text;
        EXPECT_EQ(g_error.code, c.code);
        EXPECT_EQ(g_error.text, c.text);
    }

    g_error = LastError();
    // 0x20000001 is 536870913, one byte more than 512 MiB. The array holds four bytes, so the
    // refusal has to come before the handler starts to copy from it.
    EXPECT_EQ(kroOpenIOhandlerFromMem(NULL, block, 0x20000001u, "r"), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRead);
    EXPECT_EQ(g_error.text, "Couldn't allocate 536870913 bytes for profile");

    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, block, sizeof block, "wb");
    EXPECT_NE(io, nullptr) << "only the first character of the mode counts";
    kroCloseIOhandler(io);
}

// ------------------------------------------------------- counting handler

TEST_F(IoTest, NullHandlerMeasuresWithoutStoring)
{
    kroIOHandler* io = kroOpenIOhandlerFromNULL(NULL);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 0u);
    EXPECT_STREQ(io->PhysicalFile, "");

    // The data pointer may be NULL because this handler counts bytes without looking at them. The
    // total is 128 + 4 + 12 = 144.
    EXPECT_TRUE(io->Write(io, 128, NULL));
    EXPECT_TRUE(_kroWriteUInt32Number(io, 7));
    const kroXYZ xyz = {1, 1, 1};
    EXPECT_TRUE(_kroWriteXYZNumber(io, &xyz));
    EXPECT_EQ(io->UsedSpace, 144u);

    EXPECT_TRUE(io->Seek(io, 0));
    EXPECT_TRUE(_kroWriteUInt32Number(io, 7));
    EXPECT_EQ(io->Tell(io), 4u);
    EXPECT_EQ(io->UsedSpace, 144u) << "rewriting does not grow the measured size";

    // Reading also just moves the position: 3 items of 10 bytes take it from 4 to 34, and the NULL
    // destination is not touched.
    EXPECT_EQ(io->Read(io, NULL, 10, 3), 3u);
    EXPECT_EQ(io->Tell(io), 34u);
    EXPECT_TRUE(kroCloseIOhandler(io));
}

TEST_F(IoTest, NullHandlerRefusesPositionsPast4GiB)
{
    kroIOHandler* io = kroOpenIOhandlerFromNULL(NULL);
    EXPECT_TRUE(io->Write(io, 144, NULL));
    // 144 + 0xFFFFFFFF is 143 in 32 bits, so without the refusal the measured size would shrink,
    // and a buffer allocated from it would be too small.
    EXPECT_FALSE(io->Write(io, 0xFFFFFFFF, NULL)) << "the measured size would wrap";
    EXPECT_EQ(io->UsedSpace, 144u);
    // 0x10000 x 0x10000 is 2^32, which is 0 in 32 bits and would otherwise pass as an empty read.
    EXPECT_EQ(io->Read(io, NULL, 0x10000, 0x10000), 0u);
    EXPECT_EQ(io->Tell(io), 144u);
    EXPECT_TRUE(io->Seek(io, 0xFFFFFFFF));
    // Seeking alone may go beyond the used space. The write, even one of zero bytes, is what
    // raises the used space to the current position.
    EXPECT_TRUE(io->Write(io, 0, NULL));
    EXPECT_EQ(io->UsedSpace, 0xFFFFFFFFu);
    kroCloseIOhandler(io);
}

// ---------------------------------------------------------- file handler

class FileIoTest : public IoTest, protected ScratchDir {
protected:
    // The scratch directory base supplies Path, path and Files to the tests. Protected inheritance
    // is enough, since TEST_F derives each test class from the fixture.
    FileIoTest() : ScratchDir("kroio") {}
};

TEST_F(FileIoTest, WritesAFileAndReadsItBack)
{
    const std::string path = Path("out.bin");
    kroIOHandler* io = kroOpenIOhandlerFromFile(NULL, path.c_str(), "w");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 0u);
    EXPECT_EQ(std::string(io->PhysicalFile), path);
    EXPECT_TRUE(_kroWriteTypeBase(io, KRO_SIG('s', 'f', '3', '2')));
    EXPECT_TRUE(_kroWrite15Fixed16Number(io, -1.5));
    // A write of zero bytes succeeds with a NULL pointer and changes nothing: the type base has 8
    // bytes and the number 4, so 12 are used.
    EXPECT_TRUE(io->Write(io, 0, NULL));
    EXPECT_EQ(io->UsedSpace, 12u);
    EXPECT_EQ(io->Tell(io), 12u);
    // Closing comes before the file is read back, because the stream may still hold written bytes
    // in its buffer.
    EXPECT_TRUE(kroCloseIOhandler(io));
    EXPECT_EQ(ReadWholeFile(path), (Bytes{'s', 'f', '3', '2', 0, 0, 0, 0, 0xFF, 0xFE, 0x80, 0x00}));

    io = kroOpenIOhandlerFromFile(NULL, path.c_str(), "r");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 12u);
    EXPECT_TRUE(io->Seek(io, 8));
    double v = 0;
    EXPECT_TRUE(_kroRead15Fixed16Number(io, &v));
    EXPECT_DOUBLE_EQ(v, -1.5);

    EXPECT_TRUE(io->Seek(io, 9));
    uint8_t buf[4];
    // Three bytes are left from position 9. Where fread would return 3 items of one byte, this
    // read is all or nothing and returns 0, so callers need not handle a short count.
    EXPECT_EQ(io->Read(io, buf, 1, 4), 0u);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorFile);
    EXPECT_EQ(g_error.text, "Read error. Got 3 bytes, block should be of 4 bytes");
    EXPECT_TRUE(kroCloseIOhandler(io));
}

TEST_F(FileIoTest, ReadsTheNumbersOfAnArgyllProfile)
{
    const std::string path = std::string(KRO_TEST_DATA_DIR) + "/disp-p3d65-gamma-matrix.icc";
    kroIOHandler* io = kroOpenIOhandlerFromFile(NULL, path.c_str(), "r");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 760u);

    uint32_t size = 0, version = 0, magic = 0;
    EXPECT_TRUE(_kroReadUInt32Number(io, &size));
    EXPECT_EQ(size, 760u);
    EXPECT_TRUE(io->Seek(io, 8));
    // The version is packed with the major number in the first byte and the minor and fix numbers
    // in the two halves of the second: 02 20 means 2.2.0.
    EXPECT_TRUE(_kroReadUInt32Number(io, &version));
    EXPECT_EQ(version, 0x02200000u);

    kroDateTimeNumber dt;
    EXPECT_TRUE(io->Seek(io, 24));
    // The twelve bytes go into the struct unchanged and so stay in file order, which is what the
    // decoder expects.
    EXPECT_EQ(io->Read(io, &dt, sizeof dt, 1), 1u);
    struct tm created;
    _kroDecodeDateTimeNumber(&dt, &created);
    EXPECT_EQ(created.tm_year + 1900, 2026);
    EXPECT_EQ(created.tm_mon, 0);
    EXPECT_EQ(created.tm_mday, 1);
    EXPECT_EQ(created.tm_hour + created.tm_min + created.tm_sec, 0);
    // No seek is needed: the date starts at 24 and has 12 bytes, so the handler now stands at 36,
    // where the signature begins.
    EXPECT_TRUE(_kroReadUInt32Number(io, &magic));
    EXPECT_EQ(magic, KRO_SIG('a', 'c', 's', 'p'));

    kroXYZ illuminant;
    EXPECT_TRUE(io->Seek(io, 68));
    EXPECT_TRUE(_kroReadXYZNumber(io, &illuminant));
    // Both sides are compared as encoded steps, which is exact. The doubles themselves differ,
    // since the file holds 0.9642 rounded to a step.
    EXPECT_EQ(_kroDoubleTo15Fixed16(illuminant.X), _kroDoubleTo15Fixed16(0.9642));
    EXPECT_EQ(_kroDoubleTo15Fixed16(illuminant.Y), 65536);
    EXPECT_EQ(_kroDoubleTo15Fixed16(illuminant.Z), _kroDoubleTo15Fixed16(0.8249));

    // Walk the tag directory for 'wtpt' and 'rTRC'.
    uint32_t count = 0;
    // The tag directory follows the 128-byte header: a count, then twelve bytes per tag with
    // signature, offset and length.
    EXPECT_TRUE(io->Seek(io, 128));
    EXPECT_TRUE(_kroReadUInt32Number(io, &count));
    EXPECT_EQ(count, 12u);
    // Zero can mean not found, because offset 0 is the header and no tag data can start there.
    uint32_t wtpt = 0, rtrc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t sig, offset, len;
        // The && operators fix the order of the three reads, which share the handler's position,
        // and stop at the first that fails.
        ASSERT_TRUE(_kroReadUInt32Number(io, &sig) && _kroReadUInt32Number(io, &offset) &&
                    _kroReadUInt32Number(io, &len));
        if (sig == KRO_SIG('w', 't', 'p', 't')) wtpt = offset;
        if (sig == KRO_SIG('r', 'T', 'R', 'C')) rtrc = offset;
    }
    ASSERT_NE(wtpt, 0u);
    ASSERT_NE(rtrc, 0u);

    kroXYZ white;
    EXPECT_TRUE(io->Seek(io, wtpt));
    EXPECT_EQ(_kroReadTypeBase(io), KRO_SIG('X', 'Y', 'Z', ' '));
    EXPECT_TRUE(_kroReadXYZNumber(io, &white));
    EXPECT_NEAR(white.X, 0.9512, 5e-5);
    EXPECT_NEAR(white.Y, 1.0000, 5e-5);
    EXPECT_NEAR(white.Z, 1.0868, 5e-5);

    uint32_t entries = 0;
    uint16_t gamma = 0;
    EXPECT_TRUE(io->Seek(io, rtrc));
    EXPECT_EQ(_kroReadTypeBase(io), KRO_SIG('c', 'u', 'r', 'v'));
    EXPECT_TRUE(_kroReadUInt32Number(io, &entries));
    // A curve with a single entry holds no table: the entry is the gamma itself as a u8Fixed8
    // number, which is why it is decoded that way below. 2.1875 is the code 0x0230.
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(_kroReadUInt16Number(io, &gamma));
    EXPECT_DOUBLE_EQ(_kro8Fixed8toDouble(gamma), 2.1875);
    EXPECT_EQ(g_error.count, 0);
    EXPECT_TRUE(kroCloseIOhandler(io));
}

TEST_F(FileIoTest, ModeTextsAreCheckedCharacterByCharacter)
{
    const std::string path = Path("mode.bin");
    struct Case {
        const char* mode;
        const char* text; // NULL: no message
    };
    // The letters taken are r, w and e, with exactly one of r and w. The b of "rb" is refused
    // here, while the memory handler ignores it. A text with neither r nor w is refused without a
    // message, so a caller cannot count on one for every NULL result.
    const Case cases[] = {
        {"wr", "Access mode already specified 'r'"},
        {"rr", "Access mode already specified 'r'"},
        {"x", "Wrong access mode 'x'"},
        {"rb", "Wrong access mode 'b'"},
        {"e", NULL},
        {"", NULL},
    };
    for (const Case& c : cases) {
        g_error = LastError();
        EXPECT_EQ(kroOpenIOhandlerFromFile(NULL, path.c_str(), c.mode), nullptr) << "mode " << c.mode;
        if (c.text == NULL) {
            EXPECT_EQ(g_error.count, 0) << "mode " << c.mode;
        } else {
            EXPECT_EQ(g_error.code, (uint32_t)kroErrorFile);
            EXPECT_EQ(g_error.text, c.text);
        }
    }
    // "wr" starts with a valid w, so the whole text has to be checked before the file is opened,
    // or a refused mode would leave an empty file or truncate an existing one.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a refused mode creates nothing";
}

TEST_F(FileIoTest, CloseOnExecIsAskedWithE)
{
    const std::string path = Path("cloexec.bin");
    // The e may stand before or after the access letter. The plain "w" is the counter-example: the
    // flag must be absent unless it was asked for.
    for (const char* mode : {"we", "ew", "w"}) {
        kroIOHandler* io = kroOpenIOhandlerFromFile(NULL, path.c_str(), mode);
        ASSERT_NE(io, nullptr) << mode;
        const int flags = fcntl(fileno(static_cast<FILE*>(io->stream)), F_GETFD);
        EXPECT_EQ((flags & FD_CLOEXEC) != 0, strchr(mode, 'e') != nullptr) << mode;
        kroCloseIOhandler(io);
    }
    // The loop above has created the file, so it can now be opened for reading.
    kroIOHandler* io = kroOpenIOhandlerFromFile(NULL, path.c_str(), "re");
    ASSERT_NE(io, nullptr);
    EXPECT_NE(fcntl(fileno(static_cast<FILE*>(io->stream)), F_GETFD) & FD_CLOEXEC, 0);
    kroCloseIOhandler(io);
}

TEST_F(FileIoTest, MissingAndUncreatableFilesAreReported)
{
    const std::string missing = Path("none.icc");
    EXPECT_EQ(kroOpenIOhandlerFromFile(NULL, missing.c_str(), "r"), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorFile);
    EXPECT_EQ(g_error.text, "File '" + missing + "' not found");

    // The parent directories do not exist and opening for writing does not create them.
    const std::string nowhere = Path("no/such/dir.icc");
    EXPECT_EQ(kroOpenIOhandlerFromFile(NULL, nowhere.c_str(), "w"), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorFile);
    EXPECT_EQ(g_error.text, "Couldn't create '" + nowhere + "'");
}

TEST_F(FileIoTest, KeepsTheWholeOfALongFileName)
{
    // The first 255 characters of the long name are the name of another, existing file: a name cut
    // there would make a later save overwrite that file.
    const std::string prefixName(255 - path().size() - 1, 'p');
    // The directory, one separator and the name add up to 255 characters: a directory path of 20
    // characters gets a name of 234. The long path adds five more, 260 in all.
    const std::string shortPath = Path(prefixName);
    const std::string longPath = Path(prefixName + "-long");
    ASSERT_EQ(shortPath.size(), 255u);
    ASSERT_GT(longPath.size(), 255u);
    ASSERT_EQ(longPath.substr(0, 255), shortPath);

    FILE* f = fopen(shortPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("keep", f);
    fclose(f);

    kroIOHandler* io = kroOpenIOhandlerFromFile(NULL, longPath.c_str(), "w");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(std::string(io->PhysicalFile), longPath);
    // The name is copied before the close, since PhysicalFile belongs to the handler and must not
    // be used after it.
    const std::string saveTo = io->PhysicalFile;
    EXPECT_TRUE(kroCloseIOhandler(io));

    // A second open through the kept name reaches the long file, not the short one.
    io = kroOpenIOhandlerFromFile(NULL, saveTo.c_str(), "w");
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(_kroWriteUInt32Number(io, 0x61637370));
    EXPECT_TRUE(kroCloseIOhandler(io));
    EXPECT_EQ(ReadWholeFile(longPath), (Bytes{'a', 'c', 's', 'p'}));
    // The content shows that neither of the two opens for writing truncated the shorter file.
    EXPECT_EQ(ReadWholeFile(shortPath), (Bytes{'k', 'e', 'e', 'p'}));

    io = kroOpenIOhandlerFromFile(NULL, longPath.c_str(), "r");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 4u);
    EXPECT_EQ(std::string(io->PhysicalFile), longPath);
    kroCloseIOhandler(io);
}

// --------------------------------------------------------- stream handler

TEST_F(FileIoTest, StreamHandlerReadsAndWritesTheCallersStream)
{
    const std::string path = Path("stream.bin");
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    kroIOHandler* io = kroOpenIOhandlerFromStream(NULL, out);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 0u);
    EXPECT_STREQ(io->PhysicalFile, "");
    const uint64_t q = 0x1122334455667788ull;
    EXPECT_TRUE(_kroWriteUInt64Number(io, &q));
    EXPECT_TRUE(_kroWriteUInt16Number(io, 0xCAFE));
    // Ten bytes are written so far, 8 + 2, so the alignment adds two zeros and brings the used
    // space to 12.
    EXPECT_TRUE(_kroWriteAlignment(io));
    EXPECT_EQ(io->UsedSpace, 12u);
    EXPECT_TRUE(kroCloseIOhandler(io)); // closes the stream
    EXPECT_EQ(ReadWholeFile(path), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xCA, 0xFE, 0, 0}));

    FILE* in = fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // Starting at a position other than 0 makes the next checks meaningful: the size must be that
    // of the whole file, not of the rest, and the position must be put back after measuring.
    ASSERT_EQ(fseek(in, 3, SEEK_SET), 0);
    io = kroOpenIOhandlerFromStream(NULL, in);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ReportedSize, 12u);
    EXPECT_EQ(io->Tell(io), 3u) << "measuring keeps the stream position";
    uint64_t back = 0;
    EXPECT_TRUE(io->Seek(io, 0));
    EXPECT_TRUE(_kroReadUInt64Number(io, &back));
    EXPECT_EQ(back, q);
    EXPECT_TRUE(kroCloseIOhandler(io));
}

TEST_F(IoTest, StreamHandlerRefusesAStreamWithoutLength)
{
    int fds[2];
    // A pipe has no length and cannot be positioned, so measuring it is certain to fail.
    ASSERT_EQ(pipe(fds), 0);
    FILE* r = fdopen(fds[0], "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kroOpenIOhandlerFromStream(NULL, r), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorFile);
    EXPECT_EQ(g_error.text, "Cannot get size of stream");
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the refused stream is closed, not handed back";
    // Just the write end is left to close. The stream over the read end went with the failed call,
    // and an fclose on it here would be a second one.
    close(fds[1]);
}

TEST_F(IoTest, ClosingNothingFails)
{
    // Closing NULL returns FALSE instead of dereferencing it.
    EXPECT_FALSE(kroCloseIOhandler(NULL));
}

// ------------------------------------------- streams taken over on failure

// A function that takes a stream over closes it whether it succeeds or fails. Each case hands over a stream
// whose descriptor is watched: once the stream is closed the descriptor is no longer open. Closing it a
// second time would be a double fclose, which the sanitizer build reports.

bool DescriptorOpen(int fd)
{
    // F_GETFD changes nothing and fails on a closed descriptor. The system may give the same
    // number to the next file opened, so ask right after the call under test, before opening
    // anything else.
    return fcntl(fd, F_GETFD) != -1;
}

class StreamTakeoverTest : public FileIoTest {
protected:
    void TearDown() override
    {
        // Done first and in TearDown, so that it also happens when an ASSERT ends a test early,
        // before the base fixture cleans up.
        FailingAllocator::Succeed();
        for (int fd : otherEnds_) close(fd);
        FileIoTest::TearDown();
    }
    // The read or write end of a pipe as a stream: ftell fails on a pipe, so its length cannot be read.
    // The other end stays open until the test ends.
    FILE* PipeEnd(bool readEnd, int* fd)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        *fd = readEnd ? fds[0] : fds[1];
        // The far end is kept open as well, because writing to a pipe without a reader raises
        // SIGPIPE and would end the test program.
        otherEnds_.push_back(readEnd ? fds[1] : fds[0]);
        FILE* f = fdopen(*fd, readEnd ? "rb" : "wb");
        EXPECT_NE(f, nullptr);
        return f;
    }
    // A file holding the bytes, open for reading.
    static FILE* FileWith(const std::string& path, const Bytes& content, int* fd)
    {
        FILE* w = fopen(path.c_str(), "wb");
        if (w == nullptr) return nullptr;
        // fwrite returns 0 for an item of zero bytes, so empty content has to be let through
        // separately or it would count as a failed write.
        const bool written = content.empty() || fwrite(content.data(), content.size(), 1, w) == 1;
        fclose(w);
        FILE* f = written ? fopen(path.c_str(), "rb") : nullptr;
        if (f != nullptr) *fd = fileno(f);
        return f;
    }
    // The smallest sound profile: a header and an empty tag directory.
    static Bytes EmptyProfile()
    {
        kroHPROFILE h = kroCreateProfilePlaceholder(NULL);
        uint32_t n = 0;
        // The first call with a NULL buffer just reports the size needed. The second fills a
        // buffer of that size.
        EXPECT_TRUE(kroSaveProfileToMem(h, NULL, &n));
        Bytes out(n);
        EXPECT_TRUE(kroSaveProfileToMem(h, out.data(), &n));
        kroCloseProfile(h);
        return out;
    }
    // Raw descriptors without a stream of their own, so TearDown closes them with close and not
    // fclose.
    std::vector<int> otherEnds_;
};

TEST_F(StreamTakeoverTest, StreamsWhoseLengthCannotBeReadAreClosed)
{
    struct Case {
        const char* what;
        bool readEnd;
        // A plain function pointer is enough because none of the lambdas captures anything.
        bool (*call)(FILE*);
    };
    static const Case kCases[] = {
        {"stream handler", true, [](FILE* f) { return kroOpenIOhandlerFromStream(NULL, f) != nullptr; }},
        {"profile for reading", true, [](FILE* f) { return kroOpenProfileFromStreamTHR(NULL, f, "r") != nullptr; }},
        {"profile for writing", false, [](FILE* f) { return kroOpenProfileFromStream(f, "w") != nullptr; }},
        {"save to stream", false,
         [](FILE* f) {
             kroHPROFILE h = kroCreateProfilePlaceholder(NULL);
             // Saving takes over the stream but not the profile. The result is kept in a variable
             // so that the profile is closed after a failed save too.
             const bool saved = kroSaveProfileToStream(h, f) != FALSE;
             kroCloseProfile(h);
             return saved;
         }},
    };
    for (const Case& c : kCases) {
        g_error = LastError();
        int fd = -1;
        FILE* f = PipeEnd(c.readEnd, &fd);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(c.call(f)) << c.what;
        EXPECT_EQ(g_error.text, "Cannot get size of stream") << c.what;
        // The descriptor number was noted before the call, since fileno may not be used on a
        // stream that has been closed.
        EXPECT_FALSE(DescriptorOpen(fd)) << c.what << ": the stream was left open";
    }
}

TEST_F(StreamTakeoverTest, StreamsOfBadProfilesAreClosed)
{
    Bytes badMagic = EmptyProfile();
    badMagic[36] = 'x'; // the 'acsp' signature starts at byte 36
    const Bytes sound = EmptyProfile();
    // The header takes 128 bytes, so 100 bytes end inside it, yet past the signature at byte 36.
    const Bytes truncated(sound.begin(), sound.begin() + 100);
    const struct {
        const char* what;
        Bytes content;
    } kCases[] = {{"empty file", {}}, {"bad signature", badMagic}, {"header cut short", truncated}};
    const std::string path = Path("bad.icc");
    for (const auto& c : kCases) {
        // Every round rewrites the same path and opens a fresh stream, as the previous one was
        // closed by the failed open.
        int fd = -1;
        FILE* f = FileWith(path, c.content, &fd);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kroOpenProfileFromStreamTHR(NULL, f, "r"), nullptr) << c.what;
        EXPECT_FALSE(DescriptorOpen(fd)) << c.what << ": the stream was left open";
    }
}

// Every allocation of an open fails in turn, from the handler's record on, until the open succeeds.
TEST_F(StreamTakeoverTest, StreamsAreClosedWhenAnAllocationFails)
{
    FailingAllocator fa;
    const Bytes profile = EmptyProfile();
    const struct {
        const char* what;
        // The result says whether the open succeeded. The last parameter hands a profile back for
        // the common code to check and close; the stream handler case leaves it null and closes
        // its handler itself.
        bool (*open)(kroContext, FILE*, kroHPROFILE*);
    } kOpens[] = {
        {"stream handler",
         [](kroContext ctx, FILE* f, kroHPROFILE*) {
             kroIOHandler* io = kroOpenIOhandlerFromStream(ctx, f);
             if (io == nullptr) return false;
             // The guard's scope covers the close, so that the failures tried stay with the open,
             // which is what this test is about.
             FailingAllocator::Unmetered closing;
             EXPECT_TRUE(kroCloseIOhandler(io));
             return true;
         }},
        {"profile for reading",
         [](kroContext ctx, FILE* f, kroHPROFILE* h) { return (*h = kroOpenProfileFromStreamTHR(ctx, f, "r")) != nullptr; }},
        {"profile for writing",
         [](kroContext ctx, FILE* f, kroHPROFILE* h) { return (*h = kroOpenProfileFromStreamTHR(ctx, f, "w")) != nullptr; }},
    };
    const std::string path = Path("good.icc");
    for (const auto& o : kOpens) {
        SCOPED_TRACE(o.what);
        const int failures = ExpectFailsCleanlyAtEveryAllocation(
            fa,
            [&](kroContext ctx) {
                // Each attempt needs its own stream, because the open closes the one it was given
                // even when it fails.
                int fd = -1;
                FILE* f = FileWith(path, profile, &fd);
                // A failed ASSERT executes a plain return, which is not allowed in a lambda
                // returning bool, so it sits in a small void lambda. That return leaves just the
                // inner lambda, hence the second check below.
                [&] { ASSERT_NE(f, nullptr); }();
                if (f == nullptr) return false;
                kroHPROFILE h = nullptr;
                const bool opened = o.open(ctx, f, &h);
                if (h != nullptr) {
                    FailingAllocator::Unmetered closing;
                    EXPECT_EQ(kroGetProfileContextID(h), fa.ctx());
                    kroCloseProfile(h); // closes the stream; a profile for writing over a stream has no file to save to
                }
                // This holds for both outcomes: after a failure the open has closed the stream,
                // and after a success the close of the handler or profile has.
                EXPECT_FALSE(DescriptorOpen(fd)) << "the stream was left open";
                return opened;
            },
            {.maxAllocations = 49});
        // Guards against an empty pass: if no allocation went through the test's context, the
        // first attempt would succeed and nothing would have been tested.
        EXPECT_GE(failures, 1) << "no allocation was made to fail";
    }
}

// Saving to a file goes through a stream over a temporary file; a failure to make its handler must
// neither close that stream twice nor leave the temporary behind.
TEST_F(StreamTakeoverTest, SaveToFileCleansUpWhenAnAllocationFails)
{
    FailingAllocator fa;
    // The profile is created once and reused for every attempt, so a failed save must also leave
    // it fit to be saved again.
    kroHPROFILE h = kroCreateProfilePlaceholder(fa.ctx());
    ASSERT_NE(h, nullptr);
    const std::string target = Path("saved.icc");
    const int failures = ExpectFailsCleanlyAtEveryAllocation(
        fa,
        [&](kroContext) {
            const bool saved = kroSaveProfileToFile(h, target.c_str()) != FALSE;
            if (saved) return true;
            // The helper gives an empty result for a missing file and for an empty one, so the
            // directory listing below is needed to show that neither the target nor a temporary
            // file exists.
            EXPECT_TRUE(ReadWholeFile(target).empty());
            const std::vector<std::string> left = Files();
            EXPECT_TRUE(left.empty()) << "left " << left.size() << " files";
            return false;
        },
        {.maxAllocations = 49});
    EXPECT_GE(failures, 2) << "the temporary name and the stream handler are both allocated";
    // After the attempt that succeeds, the file must be complete. Its size is compared with that
    // of an equally empty profile saved to memory.
    EXPECT_EQ(ReadWholeFile(target).size(), EmptyProfile().size());
    kroCloseProfile(h);
}

} // namespace
