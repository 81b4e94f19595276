// The EDID base-block reader, on blocks built here the way a display's firmware lays them out: header,
// vendor and product identification, a detailed timing descriptor and display descriptors, and the
// checksum byte computed last. Manufacturer codes are checked against their published PNP IDs (Dell's
// "DEL" is stored as 10 AC, Samsung's "SAM" as 4C 2D).

#include "kroedid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Block = std::array<uint8_t, 128>;

// A display descriptor: 00 00 00 tag 00 and 13 bytes of text, the text as given (terminator and padding
// included) and zero-filled after it.
void PutDescriptor(Block& b, size_t at, uint8_t tag, const std::string& text)
{
    ASSERT_LE(text.size(), 13u);
    std::memset(&b[at], 0, 18);
    b[at + 3] = tag;
    std::memcpy(&b[at + 5], text.data(), text.size());
}

// The text as firmware writes it: the name, 0x0A, then spaces up to 13 bytes.
std::string Terminated(const std::string& name)
{
    std::string t = name + "\n";
    t.resize(13, ' ');
    return t;
}

void FixChecksum(Block& b)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i) sum += b[i];
    b[127] = uint8_t((256 - sum % 256) % 256);
}

// A Dell-like display: "DEL", product 0xA0C4, serial 0x4C4B4A41, a timing descriptor for 1920x1200,
// serial text, the name and a range-limits descriptor.
Block RealLooking()
{
    Block b{};
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    b[8] = 0x10; b[9] = 0xAC;                     // DEL
    b[10] = 0xC4; b[11] = 0xA0;                   // product 0xA0C4, little-endian
    b[12] = 0x41; b[13] = 0x4A; b[14] = 0x4B; b[15] = 0x4C;
    b[16] = 10; b[17] = 24;                       // week 10 of 2014
    b[18] = 1; b[19] = 4;                         // EDID 1.4
    b[20] = 0xA5; b[21] = 52; b[22] = 32; b[23] = 120; b[24] = 0x3A;
    // Detailed timing: pixel clock 154.00 MHz (15400 in 10 kHz, little-endian), the rest roughly real.
    const uint8_t dtd[18] = {0x28, 0x3C, 0x80, 0xA0, 0x70, 0xB0, 0x23, 0x40, 0x30, 0x20,
                             0x36, 0x00, 0x06, 0x44, 0x21, 0x00, 0x00, 0x1A};
    std::memcpy(&b[54], dtd, 18);
    PutDescriptor(b, 72, 0xFF, Terminated("CFV9N44C0LJS"));
    PutDescriptor(b, 90, 0xFC, Terminated("DELL U2415"));
    PutDescriptor(b, 108, 0xFD, std::string("\x38\x4C\x1E\x51\x11\x00\x0A", 7) + std::string(6, ' '));
    FixChecksum(b);
    return b;
}

bool Parse(const uint8_t* data, size_t size, kroxEDIDInfo& info)
{
    return kroxParseEDID(data, size, &info) != FALSE;
}

} // namespace

TEST(EdidTest, ReadsARealLookingBlock)
{
    const Block b = RealLooking();
    kroxEDIDInfo info;
    ASSERT_TRUE(Parse(b.data(), b.size(), info));
    EXPECT_STREQ(info.manufacturer, "DEL");
    EXPECT_EQ(info.productCode, 0xA0C4);
    EXPECT_EQ(info.serialNumber, 0x4C4B4A41u);
    EXPECT_STREQ(info.name, "DELL U2415");
    EXPECT_STREQ(info.serialText, "CFV9N44C0LJS");

    // An extension block after the base block is allowed and not looked at.
    std::vector<uint8_t> withExtension(b.begin(), b.end());
    withExtension.resize(256, 0x77);
    withExtension[126] = 1;
    Block fixed = b;
    fixed[126] = 1;
    FixChecksum(fixed);
    std::copy(fixed.begin(), fixed.end(), withExtension.begin());
    ASSERT_TRUE(Parse(withExtension.data(), withExtension.size(), info));
    EXPECT_STREQ(info.name, "DELL U2415");
}

TEST(EdidTest, DecodesPnpIdsAndLittleEndianNumbers)
{
    struct Case { uint8_t hi, lo; const char* id; };
    // 'A' = 1 in three 5-bit fields after a reserved top bit; 0 and 27..31 are no letter.
    const Case cases[] = {
        {0x10, 0xAC, "DEL"}, {0x4C, 0x2D, "SAM"}, {0x04, 0x21, "AAA"}, {0x6B, 0x5A, "ZZZ"},
        {0x00, 0x00, "???"}, {0x7F, 0xFF, "???"},
    };
    for (const Case& c : cases) {
        Block b = RealLooking();
        b[8] = c.hi;
        b[9] = c.lo;
        b[10] = 0x01; b[11] = 0x80;
        b[12] = 0xFF; b[13] = 0xFF; b[14] = 0xFF; b[15] = 0xFF;
        FixChecksum(b);
        kroxEDIDInfo info;
        ASSERT_TRUE(Parse(b.data(), b.size(), info)) << c.id;
        EXPECT_STREQ(info.manufacturer, c.id);
        EXPECT_EQ(info.productCode, 0x8001);
        EXPECT_EQ(info.serialNumber, 0xFFFFFFFFu);
    }
}

TEST(EdidTest, RefusesShortBadHeaderAndBadChecksumBlocksAndLeavesTheRecordAlone)
{
    const Block good = RealLooking();
    Block badHeader = good;
    badHeader[0] = 0x01;
    FixChecksum(badHeader);
    Block badHeaderEnd = good;
    badHeaderEnd[7] = 0xFF;
    FixChecksum(badHeaderEnd);
    Block badSum = good;
    badSum[127] ^= 0x01;
    Block badByte = good;
    badByte[95] ^= 0x20;                          // a letter of the name changes case; the sum no longer fits

    kroxEDIDInfo info;
    std::memset(&info, 0x5A, sizeof info);
    kroxEDIDInfo untouched = info;
    EXPECT_FALSE(Parse(good.data(), 127, info));
    EXPECT_FALSE(Parse(good.data(), 0, info));
    EXPECT_FALSE(Parse(nullptr, 128, info));
    EXPECT_FALSE(Parse(badHeader.data(), 128, info));
    EXPECT_FALSE(Parse(badHeaderEnd.data(), 128, info));
    EXPECT_FALSE(Parse(badSum.data(), 128, info));
    EXPECT_FALSE(Parse(badByte.data(), 128, info));
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    EXPECT_FALSE(kroxParseEDID(good.data(), 128, nullptr));
}

// The text of a display descriptor: ends at 0x0A or after 13 bytes, trailing spaces dropped, and a byte
// outside printable ASCII shown as '?' (the length the display gave is kept).
TEST(EdidTest, ReadsDescriptorTextsWithAndWithoutTerminator)
{
    struct Case { std::string text; const char* expected; };
    const Case cases[] = {
        {Terminated("DELL U2415"), "DELL U2415"},
        {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},               // full 13 bytes, no terminator
        {"ABCDEFGHIJKL\n", "ABCDEFGHIJKL"},
        {Terminated("Name   "), "Name"},                 // spaces before the terminator
        {"Padded       ", "Padded"},                     // no terminator, space padding
        {Terminated(""), ""},
        {std::string("AB\x01" "CD\n", 6), "AB?CD"},       // a control byte
        {std::string("Caf\xE9\n", 5), "Caf?"},           // a byte outside ASCII
        {std::string("X\x7FY\n", 4), "X?Y"},
        {std::string("Zero\0Byte\n", 10), "Zero?Byte"},
        {std::string("Q\nAfter", 7), "Q"},                // what follows the terminator is not read
    };
    for (const Case& c : cases) {
        Block b = RealLooking();
        PutDescriptor(b, 90, 0xFC, c.text);
        PutDescriptor(b, 72, 0xFF, c.text);
        FixChecksum(b);
        kroxEDIDInfo info;
        ASSERT_TRUE(Parse(b.data(), b.size(), info));
        EXPECT_STREQ(info.name, c.expected);
        EXPECT_STREQ(info.serialText, c.expected);
    }
}

TEST(EdidTest, FindsDescriptorsInAnySlotAndOnlyRealDisplayDescriptors)
{
    // No name and no serial text: only timing and range descriptors.
    Block none = RealLooking();
    PutDescriptor(none, 72, 0xFD, std::string(13, ' '));
    PutDescriptor(none, 90, 0x10, "");            // dummy descriptor
    FixChecksum(none);
    kroxEDIDInfo info;
    ASSERT_TRUE(Parse(none.data(), none.size(), info));
    EXPECT_STREQ(info.name, "");
    EXPECT_STREQ(info.serialText, "");
    EXPECT_STREQ(info.manufacturer, "DEL");

    // The name in the first slot and again later: the first one counts.
    Block first = RealLooking();
    PutDescriptor(first, 54, 0xFC, Terminated("First"));
    PutDescriptor(first, 108, 0xFC, Terminated("Second"));
    FixChecksum(first);
    ASSERT_TRUE(Parse(first.data(), first.size(), info));
    EXPECT_STREQ(info.name, "First");

    // A timing descriptor whose bytes 3 and 5.. happen to look like a name is no name: its pixel clock
    // is not zero. Nor is a descriptor with a non-zero byte 4.
    Block timing = RealLooking();
    PutDescriptor(timing, 90, 0x10, "");
    timing[54 + 3] = 0xFC;
    std::memcpy(&timing[54 + 5], "NotAName\n    ", 13);
    PutDescriptor(timing, 108, 0xFC, Terminated("Odd"));
    timing[108 + 4] = 0x01;
    FixChecksum(timing);
    ASSERT_TRUE(Parse(timing.data(), timing.size(), info));
    EXPECT_STREQ(info.name, "");
}
