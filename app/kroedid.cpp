// The VESA E-EDID base block: 128 bytes, the fixed header, a checksum byte that makes the sum of all
// 128 bytes 0 modulo 256, the vendor and product identification at 8..17 and four 18-byte descriptors
// at 54, 72, 90 and 108. Extension blocks are not read.

#include "kroedid.h"

#include <string.h>

namespace {

constexpr size_t kBlockSize = 128;
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kDescriptorOffsets[4] = {54, 72, 90, 108};
constexpr size_t kDescriptorTextSize = 13;
constexpr uint8_t kTagSerialText = 0xFF;
constexpr uint8_t kTagDisplayName = 0xFC;

// The text of a display descriptor (13 bytes from offset 5) into out (14 bytes with the NUL). The text
// ends at its 0x0A terminator, or runs the full 13 bytes without one; trailing spaces are dropped. A byte
// outside printable ASCII (0x20..0x7E) becomes '?': the name stays the length the display gave, and a
// control or high byte never reaches a label or a settings key.
void CopyDescriptorText(const uint8_t* text, char out[14])
{
    size_t n = 0;
    while (n < kDescriptorTextSize && text[n] != 0x0A) {
        const uint8_t c = text[n];
        out[n] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
        ++n;
    }
    while (n > 0 && out[n - 1] == ' ') --n;
    out[n] = '\0';
}

} // namespace

kroBool kroxParseEDID(const uint8_t* data, size_t size, kroxEDIDInfo* info)
{
    if (data == nullptr || info == nullptr || size < kBlockSize) return FALSE;
    if (memcmp(data, kHeader, sizeof kHeader) != 0) return FALSE;
    unsigned sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += data[i];
    if ((sum & 0xFF) != 0) return FALSE;

    kroxEDIDInfo r;
    memset(&r, 0, sizeof r);
    // Bytes 8..9, big-endian: bit 15 reserved, then three 5-bit letters with 'A' = 1. A letter outside
    // 1..26 is not a PNP ID letter and is shown as '?'.
    const unsigned id = (static_cast<unsigned>(data[8]) << 8) | data[9];
    for (int i = 0; i < 3; ++i) {
        const unsigned letter = (id >> (10 - 5 * i)) & 0x1F;
        r.manufacturer[i] = (letter >= 1 && letter <= 26) ? static_cast<char>('A' + letter - 1) : '?';
    }
    r.productCode = static_cast<uint16_t>(data[10] | (data[11] << 8));
    r.serialNumber = static_cast<uint32_t>(data[12]) | (static_cast<uint32_t>(data[13]) << 8) |
                     (static_cast<uint32_t>(data[14]) << 16) | (static_cast<uint32_t>(data[15]) << 24);

    // A display descriptor starts 00 00 00 <tag> 00; a detailed timing descriptor has a non-zero pixel
    // clock in its first two bytes instead. The first descriptor of a tag wins.
    bool haveName = false, haveSerial = false;
    for (size_t offset : kDescriptorOffsets) {
        const uint8_t* d = data + offset;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[4] != 0) continue;
        if (d[3] == kTagDisplayName && !haveName) {
            CopyDescriptorText(d + 5, r.name);
            haveName = true;
        } else if (d[3] == kTagSerialText && !haveSerial) {
            CopyDescriptorText(d + 5, r.serialText);
            haveSerial = true;
        }
    }
    *info = r;
    return TRUE;
}
