// The ICC profile embedded in a JPEG or PNG file, read straight from the file without decoding the image.
//
// JPEG: the segments are walked by their length fields from the start-of-image marker to the first
// start-of-scan (or end-of-image), so bytes inside other segments' payloads, the image data, and anything
// after the first image (the pictures of a multi-picture file) are never taken for markers. Segments other
// than APP2 are skipped with a seek; an APP2 payload is read only when it starts with the ICC signature.
// The chunks are joined 1 .. count only when each is there exactly once and all name the same count.
//
// PNG: the chunks are walked by their lengths (their CRCs are not checked) up to the first iCCP chunk,
// wherever it lies, after the image data or the end chunk too; that chunk decides the outcome. Its zlib
// stream is read from the file and inflated in bounded pieces, so neither a length field nor a stream that
// inflates without end makes the reader allocate more than KROX_MAX_EMBEDDED_PROFILE.

#include "kroembed.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxProfile = KROX_MAX_EMBEDDED_PROFILE;

// A block of bytes that is either handed to the caller or released.
struct Block {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { free(data); }

    // Makes room for n more bytes, never beyond KROX_MAX_EMBEDDED_PROFILE in all; FALSE when the cap or
    // the memory does not allow it.
    bool Reserve(size_t n)
    {
        if (n > kMaxProfile - size) return false;
        if (size + n <= capacity) return true;
        size_t grown = capacity < 4096 ? 4096 : capacity;
        while (grown < size + n) grown = grown > kMaxProfile / 2 ? kMaxProfile : grown * 2;
        if (grown > kMaxProfile) grown = kMaxProfile;
        void* p = realloc(data, grown);
        if (p == nullptr) return false;
        data = static_cast<uint8_t*>(p);
        capacity = grown;
        return true;
    }

    bool Append(const uint8_t* bytes, size_t n)
    {
        if (!Reserve(n)) return false;
        if (n > 0) memcpy(data + size, bytes, n);
        size += n;
        return true;
    }

    // The bytes for the caller (NULL when empty), trimmed to their size.
    void* Release(size_t* outSize)
    {
        if (size == 0) return nullptr;
        void* p = realloc(data, size);
        if (p == nullptr) p = data;
        data = nullptr;
        *outSize = size;
        return p;
    }
};

bool ReadExactly(FILE* f, void* into, size_t n)
{
    return fread(into, 1, n, f) == n;
}

uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// ------------------------------------------------------------------------------------------------- JPEG

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kAPP2 = 0xE2, kTEM = 0x01;
constexpr uint8_t kRST0 = 0xD0, kRST7 = 0xD7;

// "ICC_PROFILE" and its NUL, then the chunk's sequence number (from 1) and the count of chunks.
constexpr uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr size_t kIccChunkHeader = 14;

struct JpegChunks {
    std::array<std::vector<uint8_t>, 256> bytes; // by sequence number; empty when not seen
    std::array<bool, 256> seen{};
    unsigned count = 0; // the count the first chunk named
    size_t total = 0;
    bool broken = false; // a chunk out of range, repeated, or naming another count
};

// One APP2 payload of payloadSize bytes at the file's position: stored when it is an ICC chunk with at
// least one byte of profile, skipped otherwise. FALSE when the file ends inside it.
bool ReadApp2(FILE* f, size_t payloadSize, JpegChunks& chunks)
{
    if (payloadSize <= kIccChunkHeader) return fseek(f, (long)payloadSize, SEEK_CUR) == 0;
    uint8_t head[kIccChunkHeader];
    if (!ReadExactly(f, head, sizeof head)) return false;
    const size_t rest = payloadSize - kIccChunkHeader;
    if (memcmp(head, kIccSignature, sizeof kIccSignature) != 0) return fseek(f, (long)rest, SEEK_CUR) == 0;

    const unsigned seq = head[12], count = head[13];
    if (seq == 0 || count == 0 || seq > count || chunks.seen[seq] || (chunks.count != 0 && count != chunks.count)
        || rest > kMaxProfile - chunks.total) {
        chunks.broken = true;
        return true;
    }
    std::vector<uint8_t>& into = chunks.bytes[seq];
    into.resize(rest); // at most 65519 bytes: a segment length is 16 bits
    if (!ReadExactly(f, into.data(), rest)) {
        into.clear();
        return false;
    }
    chunks.seen[seq] = true;
    chunks.count = count;
    chunks.total += rest;
    return true;
}

// The segments after SOI, up to the first SOS or EOI, or to the first damage (a marker that is not one, a
// length below 2, the file's end). Chunks read completely before the damage count.
void WalkJpeg(FILE* f, JpegChunks& chunks)
{
    for (;;) {
        int c = getc(f);
        if (c != 0xFF) return;
        do c = getc(f);
        while (c == 0xFF); // fill bytes before the marker code
        if (c == EOF || c == 0x00 || c == kSOI || c == kEOI || c == kSOS) return;
        if (c == kTEM || (c >= kRST0 && c <= kRST7)) continue; // no length field

        uint8_t len[2];
        if (!ReadExactly(f, len, 2)) return;
        const size_t length = (size_t)len[0] << 8 | len[1];
        if (length < 2) return;
        if (c == kAPP2) {
            if (!ReadApp2(f, length - 2, chunks)) return;
            if (chunks.broken) return;
        } else if (fseek(f, (long)(length - 2), SEEK_CUR) != 0) {
            return;
        }
    }
}

void* ReadJpeg(FILE* f, size_t* size)
{
    JpegChunks chunks;
    WalkJpeg(f, chunks);
    if (chunks.broken || chunks.count == 0) return nullptr;
    for (unsigned seq = 1; seq <= chunks.count; ++seq)
        if (!chunks.seen[seq]) return nullptr;

    Block out;
    if (!out.Reserve(chunks.total)) return nullptr;
    for (unsigned seq = 1; seq <= chunks.count; ++seq) out.Append(chunks.bytes[seq].data(), chunks.bytes[seq].size());
    return out.Release(size);
}

// -------------------------------------------------------------------------------------------------- PNG

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu; // PNG's limit on a chunk's length
constexpr size_t kMaxKeyword = 79;
constexpr size_t kPiece = 64 * 1024; // compressed and inflated bytes go through buffers of this size

struct Inflater {
    z_stream z{};
    bool open = false;
    Inflater() { open = inflateInit(&z) == Z_OK; }
    ~Inflater()
    {
        if (open) inflateEnd(&z);
    }
};

// Inflates the zlib stream of the streamSize bytes at the file's position. The stream must end within them
// (bytes after its end are ignored) and inflate to 1 .. KROX_MAX_EMBEDDED_PROFILE bytes.
void* InflateFromFile(FILE* f, size_t streamSize, const uint8_t* first, size_t firstSize, size_t* size)
{
    Inflater inf;
    if (!inf.open) return nullptr;
    std::vector<uint8_t> in(kPiece), piece(kPiece);
    Block out;
    // The bytes of the stream already read with the keyword come first.
    size_t left = streamSize - firstSize;
    memcpy(in.data(), first, firstSize);
    inf.z.next_in = in.data();
    inf.z.avail_in = (uInt)firstSize;
    for (;;) {
        if (inf.z.avail_in == 0) {
            if (left == 0) return nullptr; // the stream is cut short
            const size_t n = left < kPiece ? left : kPiece;
            if (!ReadExactly(f, in.data(), n)) return nullptr;
            left -= n;
            inf.z.next_in = in.data();
            inf.z.avail_in = (uInt)n;
        }
        inf.z.next_out = piece.data();
        inf.z.avail_out = (uInt)piece.size();
        const int rc = inflate(&inf.z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return nullptr;
        if (!out.Append(piece.data(), piece.size() - inf.z.avail_out)) return nullptr; // beyond the cap
        if (rc == Z_STREAM_END) return out.Release(size);
    }
}

// The bytes from the file's position to its end; 0 when the file cannot tell.
uint64_t BytesLeft(FILE* f)
{
    const long at = ftell(f);
    if (at < 0 || fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = ftell(f);
    if (fseek(f, at, SEEK_SET) != 0 || end < at) return 0;
    return (uint64_t)(end - at);
}

// The iCCP chunk of `length` data bytes at the file's position: a keyword of 1 .. 79 bytes and its NUL,
// the compression method (not checked), and the zlib stream up to the chunk's end.
void* ReadIccp(FILE* f, uint32_t length, size_t* size)
{
    if (length > BytesLeft(f)) return nullptr; // the chunk is cut short
    uint8_t head[kMaxKeyword + 2]; // the longest keyword, its NUL and the method: the stream starts within
    const size_t headSize = length < sizeof head ? length : sizeof head;
    if (!ReadExactly(f, head, headSize)) return nullptr;
    const void* nul = memchr(head, 0, headSize < kMaxKeyword + 1 ? headSize : kMaxKeyword + 1);
    if (nul == nullptr) return nullptr; // no NUL, or a keyword longer than 79 bytes
    const size_t keyword = (size_t)(static_cast<const uint8_t*>(nul) - head);
    if (keyword == 0) return nullptr; // an empty keyword makes no valid iCCP chunk
    const size_t streamStart = keyword + 2;
    if (streamStart >= length) return nullptr; // no stream after the compression method
    const size_t first = headSize > streamStart ? headSize - streamStart : 0;
    return InflateFromFile(f, length - streamStart, head + streamStart, first, size);
}

void* ReadPng(FILE* f, size_t* size)
{
    for (;;) {
        uint8_t head[8]; // length, type
        if (!ReadExactly(f, head, sizeof head)) return nullptr;
        const uint32_t length = BigEndian32(head);
        if (length > kMaxChunkLength) return nullptr;
        if (memcmp(head + 4, "iCCP", 4) == 0) return ReadIccp(f, length, size);
        if (fseek(f, (long)length + 4, SEEK_CUR) != 0) return nullptr; // data and CRC
    }
}

} // namespace

void* kroxReadEmbeddedProfile(FILE* f, size_t* size)
{
    size_t found = 0;
    void* bytes = nullptr;
    if (f != nullptr && size != nullptr) {
        try {
            uint8_t sig[8];
            if (ReadExactly(f, sig, sizeof sig)) {
                if (sig[0] == 0xFF && sig[1] == kSOI && sig[2] == 0xFF) {
                    if (fseek(f, -6, SEEK_CUR) == 0) bytes = ReadJpeg(f, &found);
                } else if (memcmp(sig, kPngSignature, sizeof sig) == 0) {
                    bytes = ReadPng(f, &found);
                }
            }
        } catch (...) { // memory for a chunk ran out
            bytes = nullptr;
        }
    }
    if (size != nullptr) *size = bytes != nullptr ? found : 0;
    return bytes;
}
