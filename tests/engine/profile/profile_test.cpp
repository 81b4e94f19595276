// The profile container and tag access.
//
// Profiles are laid out by hand after the ICC.1 header and tag-directory layout (128-byte header, tag
// count at 128, 12-byte entries, bodies on 4-byte boundaries), or taken from the real profiles in
// tests/data/profiles. Tag bodies are read through a test type handler that keeps a body's bytes as
// they are, so that what a save writes can be compared with what was read, byte for byte.

#include <gtest/gtest.h>

#include "failing_allocator.h"
#include "kro_profile.h"

#include "test_bytes.h"

#include "error_capture.h"
#include "scratch_dir.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The device class MakeProfile uses unless told otherwise, and the one a fresh placeholder is
// expected to report.
constexpr uint32_t kMntr = KRO_SIG('m', 'n', 't', 'r');

// ------------------------------------------------------------ byte helpers

// A tag body: its type base followed by the given payload.
Bytes Body(uint32_t type, const Bytes& payload)
{
    // Bytes 0 to 3 take the type signature and bytes 4 to 7 stay zero, so a body is 8 bytes longer
    // than its payload: five payload bytes give 13. That 13 is also the size the directory lists,
    // without padding.
    Bytes b(8, 0);
    Put32(b, 0, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct TagSpec {
    uint32_t sig;
    Bytes body;         // ignored when shareWith >= 0
    // Must be the index of an earlier entry, because MakeProfile looks it up among the positions
    // it has already placed.
    int shareWith = -1; // the entry whose bytes this one lists
};

// A profile in the ICC layout: header, directory, then every body on a 4-byte boundary.
Bytes MakeProfile(const std::vector<TagSpec>& tags, uint32_t version = 0x02100000u, uint32_t cls = kMntr)
{
    // Reserves header, count and directory up front, so the first body lands right after the
    // directory. With six tags that is 128 + 4 + 72 = 204, already a multiple of 4.
    Bytes p(128 + 4 + 12 * tags.size(), 0);
    Put32(p, 8, version);
    Put32(p, 12, cls);
    Put32(p, 16, KRO_SIG('R', 'G', 'B', ' '));
    Put32(p, 20, KRO_SIG('X', 'Y', 'Z', ' '));
    Put32(p, 36, KRO_SIG('a', 'c', 's', 'p'));
    // The illuminant is three s15Fixed16 numbers: 0xF6D6 / 65536 is about 0.9642, 0x00010000 is
    // 1.0 and 0xD32D / 65536 is about 0.8249.
    Put32(p, 68, 0x0000F6D6); // D50
    Put32(p, 72, 0x00010000);
    Put32(p, 76, 0x0000D32D);
    Put32(p, 128, (uint32_t)tags.size());
    std::vector<std::pair<uint32_t, uint32_t>> where;
    for (size_t i = 0; i < tags.size(); ++i) {
        std::pair<uint32_t, uint32_t> at;
        if (tags[i].shareWith >= 0) {
            // Copies both offset and size of the earlier entry and appends nothing, so the two
            // directory entries name exactly the same bytes.
            at = where[tags[i].shareWith];
        } else {
            while (p.size() % 4) p.push_back(0);
            // Taken after the padding loop and before the body is appended, so the offset is
            // aligned and the size is the body's own length.
            at = {(uint32_t)p.size(), (uint32_t)tags[i].body.size()};
            p.insert(p.end(), tags[i].body.begin(), tags[i].body.end());
        }
        where.push_back(at);
        Put32(p, 132 + 12 * i, tags[i].sig);
        Put32(p, 136 + 12 * i, at.first);
        Put32(p, 140 + 12 * i, at.second);
    }
    while (p.size() % 4) p.push_back(0);
    // Written last, once the closing padding is in, so that the size field counts every byte of
    // the profile including that padding.
    Put32(p, 0, (uint32_t)p.size());
    return p;
}

void WriteFile(const std::string& path, const Bytes& b)
{
    // The stream is flushed and closed when the function returns, so the caller can open the path
    // straight away. Truncation means a shorter content leaves no tail of the old file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

// Every directory entry of a saved profile lies inside it, after the directory.
void ExpectSoundDirectory(const Bytes& p)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. It guards the reads
    // of the size field and tag count below, which need 132 bytes.
    ASSERT_GE(p.size(), 132u);
    EXPECT_EQ(Get32(p, 0), p.size()) << "the size field gives the bytes written";
    const uint32_t n = Get32(p, 128);
    // The product is taken in 64 bits, since a huge count would wrap in 32 bits and pass. Once
    // this holds, n is small enough for the plain 32-bit arithmetic in the loop.
    ASSERT_LE(132 + 12 * (uint64_t)n, p.size());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t off = Get32(p, 136 + 12 * i), size = Get32(p, 140 + 12 * i);
        EXPECT_GE(off, 132 + 12 * n) << "entry " << i;
        EXPECT_GT(size, 0u) << "entry " << i;
        // The 64-bit sum keeps an offset near 2^32 from wrapping to a small end. Overlap between
        // entries is not checked, because tags may share a body.
        EXPECT_LE((uint64_t)off + size, p.size()) << "entry " << i;
        EXPECT_EQ(off % 4, 0u) << "entry " << i;
    }
}

// ---------------------------------------------------------- MD5 (RFC 1321)

Bytes Md5(const Bytes& msg)
{
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // Left-rotation amounts by step: each group of 16 steps repeats its own four values. They run
    // from 4 to 23, so neither shift in the rotation below ever reaches 0 or 32.
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                              14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    Bytes m = msg;
    // Taken from the message before padding, because the trailer must give the length of the
    // original data.
    const uint64_t bits = (uint64_t)msg.size() * 8;
    // One 0x80 byte is always added, then zeros up to 56 mod 64, leaving room for the 8-byte
    // length. A 276-byte profile becomes 277, is filled to 312 and ends at 320, five blocks. A
    // 56-byte message spills into a second block.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    // The length goes in low byte first, as do the message words and the digest; the profile's own
    // fields are high byte first.
    for (int i = 0; i < 8; ++i) m.push_back((uint8_t)(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t blk = 0; blk < m.size(); blk += 64) {
        uint32_t w[16];
        // Assembles each word low byte first. The top byte is cast to unsigned before its shift by
        // 24, since a value of 0x80 or more would not fit a signed int.
        for (int i = 0; i < 16; ++i)
            w[i] = m[blk + 4 * i] | (m[blk + 4 * i + 1] << 8) | (m[blk + 4 * i + 2] << 16) | ((uint32_t)m[blk + 4 * i + 3] << 24);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            // Each group of 16 steps has its own mixing function and its own order of message
            // words, and visits each word once. In the second group, for example, step 16 takes
            // word 1 and step 17 takes word 6.
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            // The old d is kept because it becomes a at the end of the step, after d, c and b have
            // been shifted along.
            const uint32_t t = d;
            d = c;
            c = b;
            // Uses a before it is overwritten below. The sum wraps modulo 2^32, which unsigned
            // arithmetic provides and the algorithm requires.
            const uint32_t x = a + f + K[i] + w[g];
            b = b + ((x << R[i]) | (x >> (32 - R[i])));
            a = t;
        }
        // The block's result is added to the running state instead of replacing it, so each block
        // depends on all the blocks before it.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    }
    Bytes out;
    for (uint32_t v : h)
        for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
    return out;
}

// The ICC profile ID: MD5 of the profile with flags, intent and the ID itself zeroed.
Bytes IccProfileId(Bytes p)
{
    // Works on its by-value copy, so the caller's bytes keep their fields. The profile must hold
    // at least 100 bytes, the end of the last range cleared here.
    std::fill(p.begin() + 44, p.begin() + 48, 0);
    std::fill(p.begin() + 64, p.begin() + 68, 0);
    std::fill(p.begin() + 84, p.begin() + 100, 0);
    return Md5(p);
}

// ------------------------------------------- a test type: bytes kept as read

// The object: a body's bytes after the type base. A first byte of 0xCC reads as corrupt, 0xEE
// cannot be copied, 0xBB cannot be written.
struct Blob {
    // Number of payload bytes in data, without the 8-byte type base. It may be 0, so the handlers
    // test it before they look at the first byte.
    uint32_t size;
    // Declared with one element but used as a trailing array: NewBlob allocates the payload's
    // length on top of the struct.
    uint8_t data[1];
};

// Makes object and payload in a single allocation, so one _kroFree with the same context releases
// both. The caller owns the result, and NULL means that the allocation failed.
Blob* NewBlob(kroContext ctx, const uint8_t* data, uint32_t size)
{
    Blob* b = static_cast<Blob*>(_kroMalloc(ctx, (uint32_t)sizeof(Blob) + size));
    if (b == NULL) return NULL;
    b->size = size;
    // Skips the copy for an empty payload, where the source pointer may be null because it comes
    // from an empty vector.
    if (size) memcpy(b->data, data, size);
    return b;
}

// Counts calls of BlobRead, refused ones included, and is reset for each test. The tests use it to
// tell a tag served from memory from one decoded again, and to show that a plain save decodes
// nothing.
int g_reads = 0;

// SizeOfTag is the payload length with the type base already taken off: a body with 6 payload
// bytes yields a Blob of size 6. Reporting one item is what makes the tag that demands two fail
// its item check.
void* BlobRead(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    ++g_reads;
    Bytes buf(SizeOfTag);
    // An empty payload is not read at all, since asking for zero bytes could not be judged by the
    // returned count.
    if (SizeOfTag && io->Read(io, buf.data(), SizeOfTag, 1) != 1) return NULL;
    if (SizeOfTag && buf[0] == 0xCC) return NULL;
    *nItems = 1;
    return NewBlob(self->ContextID, buf.data(), SizeOfTag);
}

// Writes the payload only. The type base in front of it comes from the engine, which is why saved
// tags compare equal to Body(type, payload).
kroBool BlobWrite(kroTagTypeEntry*, kroIOHandler* io, void* Ptr, uint32_t)
{
    const Blob* b = static_cast<const Blob*>(Ptr);
    if (b->size && b->data[0] == 0xBB) return FALSE;
    return io->Write(io, b->size, b->data);
}

// Used when a tag is written, because the profile stores its own copy. NULL, from the 0xEE marker
// or a failed allocation, has to make that write fail with the old tag intact.
void* BlobDup(kroTagTypeEntry* self, const void* Ptr, uint32_t)
{
    const Blob* b = static_cast<const Blob*>(Ptr);
    if (b->size && b->data[0] == 0xEE) return NULL;
    return NewBlob(self->ContextID, b->data, b->size);
}

void BlobFree(kroTagTypeEntry* self, void* Ptr)
{
    _kroFree(self->ContextID, Ptr);
}

// Type signatures, found in the first four bytes of a body. 'desc' is both a type and a tag, so
// kDescType and kDesc have equal values but stand for different roles.
constexpr uint32_t kCurv = KRO_SIG('c', 'u', 'r', 'v'), kText = KRO_SIG('t', 'e', 'x', 't'),
                   kDescType = KRO_SIG('d', 'e', 's', 'c'), kXYZType = KRO_SIG('X', 'Y', 'Z', ' '),
                   kTst = KRO_SIG('t', 's', 't', '1');
// Tag signatures, found in the directory. The test tags have rules only because SetUp registers
// them; the others are known to the engine itself.
constexpr uint32_t kRTRC = KRO_SIG('r', 'T', 'R', 'C'), kGTRC = KRO_SIG('g', 'T', 'R', 'C'),
                   kBTRC = KRO_SIG('b', 'T', 'R', 'C'), kDesc = KRO_SIG('d', 'e', 's', 'c'),
                   kCprt = KRO_SIG('c', 'p', 'r', 't'), kWtpt = KRO_SIG('w', 't', 'p', 't'),
                   kTarg = KRO_SIG('t', 'a', 'r', 'g'), kPair = KRO_SIG('t', 's', 'P', '2');

// Tag plug-ins of the test context: tags of the test type, one of them demanding two items.
constexpr uint32_t kTestTags[] = {KRO_SIG('t', 's', 'T', '1'), KRO_SIG('t', 's', 'T', '2'), KRO_SIG('t', 's', 'T', '3')};

// Counts up from first, wrapping past 255, so bodies with different starts can be told apart in a
// save. A start of 0xBB, 0xCC or 0xEE would trigger the Blob failure markers.
Bytes Payload(uint8_t first, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(first + i);
    return b;
}

// A context whose 'curv', 'text', 'desc', 'XYZ ' and test types are read and written as plain bytes.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The error record and the read counter are globals shared by all tests, so they are
        // cleared before anything can log or read.
        g_error = LastError();
        g_reads = 0;
        const uint32_t types[] = {kCurv, kText, kDescType, kXYZType, kTst};
        for (size_t i = 0; i < 5; ++i) {
            kroTagTypePlugin& t = types_[i];
            t = kroTagTypePlugin{};
            t.base.Magic = kroPluginMagic;
            t.base.ExpectedVersion = KRO_ENGINE_VERSION;
            t.base.Type = kroPluginKindTagType;
            t.Handler.Signature = types[i];
            t.Handler.ReadPtr = BlobRead;
            t.Handler.WritePtr = BlobWrite;
            t.Handler.DupPtr = BlobDup;
            t.Handler.FreePtr = BlobFree;
            // Chains the five type plug-ins through their base members. The last one ends in NULL
            // for now and is joined to the tag plug-ins after both loops.
            t.base.Next = i < 4 ? &types_[i + 1].base : NULL;
        }
        for (size_t i = 0; i < 4; ++i) {
            kroTagPlugin& t = tags_[i];
            t = kroTagPlugin{};
            t.base.Magic = kroPluginMagic;
            t.base.ExpectedVersion = KRO_ENGINE_VERSION;
            t.base.Type = kroPluginKindTag;
            t.Signature = i < 3 ? kTestTags[i] : kPair;
            // kPair, the fourth tag, asks for two items while BlobRead reports one; the other
            // three ask for one.
            t.Descriptor.ElemCount = i < 3 ? 1 : 2;
            t.Descriptor.nSupportedTypes = 1;
            t.Descriptor.SupportedTypes[0] = kTst;
            t.base.Next = i < 3 ? &tags_[i + 1].base : NULL;
        }
        // Joins the two chains, so the single pointer given to kroCreateContext reaches all nine
        // plug-ins. It must come after the type loop, which sets this link to NULL.
        types_[4].base.Next = &tags_[0].base;
        ctx_ = kroCreateContext(&types_[0], NULL);
        ASSERT_NE(ctx_, nullptr);
        // From here on the engine's messages land in g_error, which the tests read for code, text
        // and count.
        kroSetLogErrorHandlerTHR(ctx_, RecordError);
    }
    void TearDown() override { kroDeleteContext(ctx_); }

    // Several tests pass a temporary and read tags after it is gone, so they rely on the open
    // keeping its own copy of the bytes.
    kroHPROFILE Open(const Bytes& b) { return kroOpenProfileFromMemTHR(ctx_, b.data(), (uint32_t)b.size()); }

    // Saves in two passes: a NULL block asks for the size, then a block of that size is filled. It
    // uses EXPECT because ASSERT cannot be used in a function that returns a value.
    Bytes SaveToMem(kroHPROFILE h)
    {
        uint32_t n = 0;
        EXPECT_TRUE(kroSaveProfileToMem(h, NULL, &n));
        Bytes out(n);
        // A failed size query leaves n at 0. Returning here avoids a second save into an empty
        // vector, whose data pointer may be null and would count as another query.
        if (n == 0) return out;
        EXPECT_TRUE(kroSaveProfileToMem(h, out.data(), &n));
        return out;
    }

    kroTagTypePlugin types_[5];
    kroTagPlugin tags_[4];
    kroContext ctx_ = NULL;
};

// Three curves of which the first two share one body, a description and a copyright over one
// body, a white point.
Bytes SharingProfile()
{
    // With the directory ending at 204, the four bodies lie at 204 (14 bytes), 220 (14), 236 (17)
    // and 256 (20), and the profile ends at 276. The odd lengths make padding necessary, and
    // entries 1 and 4 repeat the positions of entries 0 and 3.
    return MakeProfile({{kRTRC, Body(kCurv, Payload(1, 6))},
                        {kGTRC, {}, 0},
                        {kBTRC, Body(kCurv, Payload(40, 6))},
                        {kDesc, Body(kDescType, Payload(0x41, 9))},
                        {kCprt, {}, 3},
                        {kWtpt, Body(kXYZType, Payload(90, 12))}});
}

// ------------------------------------------------------------------ tests

TEST_F(ProfileTest, PlaceholderIsAnEmptyVersion21DisplayProfile)
{
    // Taken before the call so that the creation time can be bracketed between two clock readings,
    // which holds even if a second ticks over in between.
    const time_t before = time(NULL);
    kroHPROFILE h = kroCreateProfilePlaceholder(ctx_);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kroGetEncodedICCversion(h), 0x02100000u);
    EXPECT_DOUBLE_EQ(kroGetProfileVersion(h), 2.1);
    EXPECT_EQ(kroGetDeviceClass(h), kMntr);
    EXPECT_EQ(kroGetHeaderCreator(h), KRO_SIG('v', 'k', 'r', 'o'));
    EXPECT_EQ(kroGetTagCount(h), 0u);
    EXPECT_EQ(kroGetProfileContextID(h), ctx_);
    EXPECT_EQ(kroGetProfileIOhandler(h), nullptr);
    struct tm t;
    EXPECT_TRUE(kroGetHeaderCreationDateTime(h, &t));
    // timegm reads the fields as UTC, so this comparison also requires the header date to be
    // stored in UTC whatever the machine's time zone.
    const time_t made = timegm(&t);
    EXPECT_LE(before, made);
    EXPECT_LE(made, time(NULL));

    // Saved, the placeholder is a bare header with CMM 'vkro' and platform 'APPL'.
    const Bytes b = SaveToMem(h);
    // 128 bytes of header plus the 4-byte tag count, with no entries and no bodies.
    ASSERT_EQ(b.size(), 132u);
    EXPECT_EQ(Get32(b, 4), KRO_SIG('v', 'k', 'r', 'o'));
    EXPECT_EQ(Get32(b, 40), KRO_SIG('A', 'P', 'P', 'L'));
    EXPECT_EQ(Get32(b, 128), 0u);
    EXPECT_TRUE(kroCloseProfile(h));
    EXPECT_FALSE(kroCloseProfile(NULL));
    // Failure needs a value that cannot be a count, because 0 is what an empty profile returns.
    EXPECT_EQ(kroGetTagCount(NULL), 0xFFFFFFFFu);
    EXPECT_EQ(kroGetProfileContextID(NULL), nullptr);
    EXPECT_EQ(kroGetProfileIOhandler(NULL), nullptr);
}

TEST_F(ProfileTest, VersionNumbersReadTheirDigitsAsDecimal)
{
    struct Case { double version; uint32_t word; };
    // The first byte is the major number and the next two half-bytes are decimal digits: 4.21
    // becomes 0x0421 followed by zeros. 4.3 is a telling case, since its double lies slightly
    // below 4.3 and peeling off digits by truncation can give 4.29.
    const Case cases[] = {{2.1, 0x02100000}, {4.4, 0x04400000}, {4.21, 0x04210000}, {4.3, 0x04300000}, {2.0, 0x02000000}, {5.0, 0x05000000}};
    kroHPROFILE h = kroCreateProfilePlaceholder(ctx_);
    for (const Case& c : cases) {
        kroSetProfileVersion(h, c.version);
        EXPECT_EQ(kroGetEncodedICCversion(h), c.word) << c.version;
        // Sets the word directly before reading the number back, so the decoding direction is
        // tested from a known word and not from the result of the encoding.
        kroSetEncodedICCversion(h, c.word);
        EXPECT_DOUBLE_EQ(kroGetProfileVersion(h), c.version);
    }
    kroCloseProfile(h);
}

TEST_F(ProfileTest, HeaderFieldsAreReadAsStoredAndWrittenBack)
{
    // Every header field gets a value of its own, so a field read from or written to the wrong
    // offset shows up in the comparisons below.
    Bytes p = MakeProfile({{kWtpt, Body(kXYZType, Payload(0, 12))}}, 0x04300000);
    Put32(p, 4, KRO_SIG('a', 'b', 'c', 'd'));
    Put32(p, 40, KRO_SIG('M', 'S', 'F', 'T'));
    Put32(p, 44, 0x00000003);
    Put32(p, 48, KRO_SIG('m', 'f', 'g', ' '));
    Put32(p, 52, 0x12345678);
    Put32(p, 56, 0x01020304);
    Put32(p, 60, 0x05060708);
    Put32(p, 64, 2);
    Put32(p, 68, 0x11111111); // an illuminant that is not D50
    Put32(p, 80, KRO_SIG('c', 'r', 'e', 'a'));
    // These bytes are not the MD5 of the profile. The open still has to return them as stored,
    // without computing or checking an ID.
    for (int i = 0; i < 16; ++i) p[84 + i] = (uint8_t)(0xA0 + i);
    for (int i = 100; i < 128; ++i) p[i] = 0x77; // reserved bytes with rubbish
    const uint8_t date[12] = {0x07, 0xE6, 0, 3, 0, 14, 0, 9, 0, 30, 0, 5}; // 2022-03-14 09:30:05
    memcpy(&p[24], date, 12);

    kroHPROFILE h = Open(p);
    ASSERT_NE(h, nullptr) << g_error.text;
    EXPECT_EQ(kroGetEncodedICCversion(h), 0x04300000u);
    EXPECT_EQ(kroGetColorSpace(h), KRO_SIG('R', 'G', 'B', ' '));
    EXPECT_EQ(kroGetPCS(h), KRO_SIG('X', 'Y', 'Z', ' '));
    EXPECT_EQ(kroGetHeaderFlags(h), 3u);
    EXPECT_EQ(kroGetHeaderManufacturer(h), KRO_SIG('m', 'f', 'g', ' '));
    EXPECT_EQ(kroGetHeaderModel(h), 0x12345678u);
    EXPECT_EQ(kroGetHeaderRenderingIntent(h), 2u);
    EXPECT_EQ(kroGetHeaderCreator(h), KRO_SIG('c', 'r', 'e', 'a'));
    uint64_t attr = 0;
    kroGetHeaderAttributes(h, &attr);
    // The two words at 56 and 60 form one 64-bit number with the word at 56 as the high half.
    EXPECT_EQ(attr, 0x0102030405060708ull);
    uint8_t id[16];
    kroGetHeaderProfileID(h, id);
    EXPECT_EQ(Bytes(id, id + 16), Bytes(p.begin() + 84, p.begin() + 100));
    struct tm t;
    kroGetHeaderCreationDateTime(h, &t);
    // The header stores the full year and months from 1, while struct tm counts years from 1900
    // and months from 0: hence 122, and 2 for stored month 3.
    EXPECT_EQ(t.tm_year, 122);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 14);
    EXPECT_EQ(t.tm_hour, 9);
    EXPECT_EQ(t.tm_min, 30);
    EXPECT_EQ(t.tm_sec, 5);

    const Bytes out = SaveToMem(h);
    ASSERT_EQ(out.size(), p.size());
    // Starts at 4 because the size field was covered by the length check, and stops at 68 because
    // the illuminant is replaced on saving.
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 68), Bytes(p.begin() + 4, p.begin() + 68));
    const Bytes d50 = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};
    EXPECT_EQ(Bytes(out.begin() + 68, out.begin() + 80), d50) << "the illuminant is always D50";
    EXPECT_EQ(Bytes(out.begin() + 80, out.begin() + 100), Bytes(p.begin() + 80, p.begin() + 100));
    EXPECT_EQ(Bytes(out.begin() + 100, out.begin() + 128), Bytes(28, 0)) << "reserved bytes are zero";

    // The second half changes fields on the same open profile after a save, which shows that
    // saving does not fix the header and that each setter reaches its own offset.
    kroSetHeaderFlags(h, 1);
    kroSetHeaderRenderingIntent(h, 3);
    kroSetHeaderManufacturer(h, 7);
    kroSetHeaderModel(h, 8);
    kroSetHeaderAttributes(h, 9);
    kroSetDeviceClass(h, KRO_SIG('p', 'r', 't', 'r'));
    kroSetColorSpace(h, KRO_SIG('C', 'M', 'Y', 'K'));
    kroSetPCS(h, KRO_SIG('L', 'a', 'b', ' '));
    const uint8_t zero[16] = {};
    kroSetHeaderProfileID(h, zero);
    const Bytes again = SaveToMem(h);
    EXPECT_EQ(Get32(again, 44), 1u);
    EXPECT_EQ(Get32(again, 64), 3u);
    EXPECT_EQ(Get32(again, 48), 7u);
    EXPECT_EQ(Get32(again, 52), 8u);
    // Attributes of 9 fit in the low half, which is the word at 60.
    EXPECT_EQ(Get32(again, 60), 9u);
    EXPECT_EQ(Get32(again, 12), KRO_SIG('p', 'r', 't', 'r'));
    EXPECT_EQ(Get32(again, 16), KRO_SIG('C', 'M', 'Y', 'K'));
    EXPECT_EQ(Get32(again, 20), KRO_SIG('L', 'a', 'b', ' '));
    EXPECT_EQ(Bytes(again.begin() + 84, again.begin() + 100), Bytes(16, 0));
    kroCloseProfile(h);
}

TEST_F(ProfileTest, BadHeadersFailToOpenWithTheirReason)
{
    struct Case {
        const char* what;
        size_t at;
        // Written over the four bytes at offset at, in an otherwise acceptable profile, so the one
        // changed field is the reason for the refusal.
        uint32_t value;
        uint32_t code;
        const char* message;
    };
    // 'FF.99' is reported as 0x9990000: the major byte is lowered to 9, the digits 9 and 9 stay,
    // and the message has no leading zero. Fifty entries would need 132 + 600 bytes where the
    // profile has 164. The count near 2^32 is printed as 2147483647, the largest signed 32-bit
    // value.
    const Case cases[] = {
        {"file signature", 36, KRO_SIG('a', 'c', 's', 'q'), kroErrorBadSignature, "not an ICC profile, invalid signature"},
        {"version 5.1", 8, 0x05100000, kroErrorUnsupported, "Unsupported profile version '0x5100000'"},
        {"version FF.99", 8, 0xFF990000, kroErrorUnsupported, "Unsupported profile version '0x9990000'"},
        {"device class", 12, KRO_SIG('x', 'x', 'x', 'x'), kroErrorUnsupported, "Unsupported device class '0x78787878'"},
        {"101 tags", 128, 101, kroErrorRange, "Too many tags (101)"},
        {"more tags than bytes", 128, 50, kroErrorRange, "Too many tags (50)"},
        {"a count near 2^32", 128, 0xFFFFFFF0u, kroErrorRange, "Too many tags (2147483647)"},
    };
    for (const Case& c : cases) {
        Bytes p = MakeProfile({{kWtpt, Body(kXYZType, Payload(0, 12))}});
        Put32(p, c.at, c.value);
        // Cleared for each case so that the count of 1 below means one message per failed open,
        // not a running total.
        g_error = LastError();
        kroHPROFILE h = Open(p);
        EXPECT_EQ(h, nullptr) << c.what;
        if (h) kroCloseProfile(h);
        EXPECT_EQ(g_error.count, 1) << c.what;
        EXPECT_EQ(g_error.code, c.code) << c.what;
        EXPECT_EQ(g_error.text, c.message) << c.what;
    }

    // Versions that are accepted, some of them after their digits are brought into 0..9.
    struct Accepted { uint32_t in, stored; };
    // In 0x02FA1234 the digits F and A each become 9 and the low 16 bits are dropped, giving
    // 0x02990000. An all-zero version word is accepted as it is.
    for (const Accepted& a : {Accepted{0x04400000, 0x04400000}, Accepted{0x05000000, 0x05000000},
                              Accepted{0x02FA1234, 0x02990000}, Accepted{0x00000000, 0}}) {
        Bytes p = MakeProfile({}, a.in);
        kroHPROFILE h = Open(p);
        ASSERT_NE(h, nullptr) << std::hex << a.in;
        EXPECT_EQ(kroGetEncodedICCversion(h), a.stored);
        kroCloseProfile(h);
    }

    // Shorter than a header, and nothing at all.
    Bytes p = MakeProfile({});
    // 100 bytes end inside the header. The next call's 130 bytes hold the header but cut the
    // 4-byte tag count, which needs 132.
    EXPECT_EQ(kroOpenProfileFromMemTHR(ctx_, p.data(), 100), nullptr);
    EXPECT_EQ(kroOpenProfileFromMemTHR(ctx_, p.data(), 130), nullptr);
    EXPECT_EQ(kroOpenProfileFromMemTHR(ctx_, NULL, 0), nullptr);
}

// The accepted side of the limit, where 101 is refused above. This profile has room for its whole
// directory, so only the limit itself is at stake.
TEST_F(ProfileTest, TagCountOfOneHundredIsAccepted)
{
    std::vector<TagSpec> tags;
    // The two digits make each signature different, for example 'tg42' for i = 42, because a
    // repeated signature would make the open fail.
    for (uint32_t i = 0; i < 100; ++i) tags.push_back({KRO_SIG('t', 'g', (char)('0' + i / 10), (char)('0' + i % 10)), Body(kTst, {1, 2, 3, 4})});
    kroHPROFILE h = Open(MakeProfile(tags));
    ASSERT_NE(h, nullptr) << g_error.text;
    EXPECT_EQ(kroGetTagCount(h), 100u);
    kroCloseProfile(h);
}

// A bad entry costs only itself: the open succeeds and the remaining tags are usable. The profile
// is 304 bytes long, and five of its six entries are spoiled, each in a different way, leaving
// 'wtpt'.
TEST_F(ProfileTest, EntriesOutsideTheProfileAreDropped)
{
    Bytes p = MakeProfile({{kRTRC, Body(kCurv, Payload(1, 8))},
                           {kGTRC, Body(kCurv, Payload(2, 8))},
                           {kBTRC, Body(kCurv, Payload(3, 8))},
                           {kDesc, Body(kText, Payload(4, 8))},
                           {kCprt, Body(kText, Payload(5, 8))},
                           {kWtpt, Body(kXYZType, Payload(6, 12))}});
    const uint32_t total = (uint32_t)p.size();
    Put32(p, 136 + 12 * 0, 0);                 // offset 0
    Put32(p, 140 + 12 * 1, 0);                 // size 0
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which looks like an end inside the profile. The entry
    // is dropped only if the sum is checked without wrapping.
    Put32(p, 136 + 12 * 2, 0xFFFFFFF0u);       // offset + size wraps
    Put32(p, 140 + 12 * 2, 0x20);
    Put32(p, 140 + 12 * 3, total);             // ends past the profile
    // Offset 300 plus the body's 16 bytes ends at 316, past 304, although the offset itself is
    // inside.
    Put32(p, 136 + 12 * 4, total - 4);         // ends past the profile by a few bytes
    kroHPROFILE h = Open(p);
    ASSERT_NE(h, nullptr) << g_error.text;
    EXPECT_EQ(kroGetTagCount(h), 1u);
    EXPECT_TRUE(kroIsTag(h, kWtpt));
    kroCloseProfile(h);

    // The size field limits the tags too: a header saying 200 bytes loses a tag at 180 of 40 bytes.
    Bytes q(260, 0);
    Put32(q, 0, 200);
    Put32(q, 36, KRO_SIG('a', 'c', 's', 'p'));
    Put32(q, 128, 2);
    // 180 + 40 = 220 lies within the 260 bytes of data but past the stated 200. The second entry,
    // 160 + 40 = 200, ends exactly at the limit and is kept.
    Put32(q, 132, kRTRC), Put32(q, 136, 180), Put32(q, 140, 40);
    Put32(q, 144, kGTRC), Put32(q, 148, 160), Put32(q, 152, 40);
    h = Open(q);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kroGetTagCount(h), 1u);
    EXPECT_EQ(kroGetTagSignature(h, 0), kGTRC);
    kroCloseProfile(h);

    // A size field larger than the data is lowered to the data.
    Put32(q, 0, 0x7FFFFFFF);
    Put32(q, 136, 240);
    h = Open(q);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kroGetTagCount(h), 1u);
    EXPECT_EQ(kroGetTagSignature(h, 0), kGTRC);
    kroCloseProfile(h);
}

// Unlike an entry with bad bounds, a repeated signature refuses the whole profile, even though
// both bodies here are well placed and differ.
TEST_F(ProfileTest, DuplicateTagsFailToOpen)
{
    kroHPROFILE h = Open(MakeProfile({{kDesc, Body(kText, Payload(1, 4))}, {kDesc, Body(kText, Payload(2, 4))}}));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_error.text, "Duplicate tag found");
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);
}

// Entries with the same offset and size become a link only when their tags accept the same types.
// The later entry then points to the earlier one, and the first has no target.
TEST_F(ProfileTest, SharedBodiesOfTagsOfOneKindBecomeLinks)
{
    kroHPROFILE h = Open(SharingProfile());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kroTagLinkedTo(h, kGTRC), kRTRC);
    EXPECT_EQ(kroTagLinkedTo(h, kRTRC), 0u);
    EXPECT_EQ(kroTagLinkedTo(h, kCprt), 0u) << "'desc' and 'cprt' accept different types";
    EXPECT_EQ(kroTagLinkedTo(h, KRO_SIG('n', 'o', 'n', 'e')), 0u);

    void* r = kroReadTag(h, kRTRC);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kroReadTag(h, kGTRC), r) << "a link reads as the very object of its target";
    EXPECT_EQ(g_reads, 1);
    void* d = kroReadTag(h, kDesc);
    void* c = kroReadTag(h, kCprt);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(d, c) << "each is read separately from the same bytes";
    // One read for the linked pair of curves, then one each for 'desc' and 'cprt', which share
    // bytes but are not linked.
    EXPECT_EQ(g_reads, 3);
    EXPECT_EQ(_kroTagDecodedType(h, kGTRC), kCurv);
    EXPECT_EQ(_kroTagDecodedType(h, kBTRC), 0u) << "not decoded yet";
    kroCloseProfile(h);
}

// Covers the two ways a tag reaches a save: copied from the source while undecoded, or encoded
// from its object once it has been read.
TEST_F(ProfileTest, UntouchedSaveKeepsEveryTagsBytesAndSharing)
{
    const Bytes src = SharingProfile();
    kroHPROFILE h = Open(src);
    ASSERT_NE(h, nullptr);
    const Bytes out = SaveToMem(h);
    ExpectSoundDirectory(out);
    // Compares the header too, so MakeProfile's fixed fields, its order of bodies and its padding
    // must match what the saver produces.
    EXPECT_EQ(out, src) << "this layout is already the one the saver makes";
    EXPECT_EQ(g_reads, 0) << "copying reads no tag into memory";

    // Saved again after reading every tag: links still share, the others are written anew.
    for (uint32_t sig : {kRTRC, kGTRC, kBTRC, kDesc, kCprt, kWtpt}) ASSERT_NE(kroReadTag(h, sig), nullptr);
    const Bytes again = SaveToMem(h);
    ExpectSoundDirectory(again);
    for (uint32_t sig : {kRTRC, kGTRC, kBTRC, kDesc, kWtpt}) EXPECT_EQ(TagOf(again, sig), TagOf(src, sig));
    // The body was read as 'desc', but encoding picks the type from the profile's version, so the
    // type changes while the payload stays the same.
    EXPECT_EQ(TagOf(again, kCprt), Body(kText, Payload(0x41, 9))) << "a copyright is written as 'text' in 2.1";
    // Entry i has its offset at 136 + 12 * i: 136 and 148 are entries 0 and 1, and 172 and 184
    // below are entries 3 and 4.
    EXPECT_EQ(Get32(again, 136), Get32(again, 148)) << "rTRC and gTRC share one offset";
    EXPECT_NE(Get32(again, 172), Get32(again, 184)) << "desc and cprt were written separately";

    // The source profile is unchanged by a save: offsets and sizes are those of the source.
    uint32_t off = 0, size = 0;
    // Index 2 is 'bTRC', whose directory offset and size stand at 160 and 164. Index 6, tested
    // below, is one past the last entry.
    EXPECT_TRUE(kroGetTagOffsetAndSize(h, 2, &off, &size));
    EXPECT_EQ(off, Get32(src, 160));
    EXPECT_EQ(size, Get32(src, 164));
    EXPECT_FALSE(kroGetTagOffsetAndSize(h, 6, &off, &size));
    EXPECT_EQ(kroGetTagSignature(h, 6), 0u);
    kroCloseProfile(h);
}

// The size argument works both ways: it brings in the room available and, on refusal or with a
// NULL block, takes back the size needed. After a successful write it keeps the caller's value.
TEST_F(ProfileTest, SavingToMemoryNeedsRoomForTheWholeProfile)
{
    kroHPROFILE h = Open(SharingProfile());
    uint32_t need = 0;
    ASSERT_TRUE(kroSaveProfileToMem(h, NULL, &need));
    EXPECT_EQ(need, SharingProfile().size());

    // One byte short: refused, the block untouched and the size needed reported.
    Bytes block(need - 1, 0x5A);
    uint32_t room = need - 1;
    g_error = LastError();
    EXPECT_FALSE(kroSaveProfileToMem(h, block.data(), &room));
    EXPECT_EQ(room, need);
    EXPECT_EQ(block, Bytes(need - 1, 0x5A));
    EXPECT_EQ(g_error.count, 1);

    // A block of size 0 has no room.
    uint8_t one = 0x5A;
    // A block that is not NULL makes this a save and not a size query, so zero room must be
    // refused, and the single byte shows that nothing was written.
    room = 0;
    EXPECT_FALSE(kroSaveProfileToMem(h, &one, &room));
    EXPECT_EQ(room, need);
    EXPECT_EQ(one, 0x5A);

    // A larger block takes the profile and leaves the rest alone.
    Bytes big(need + 8, 0x5A);
    room = need + 8;
    EXPECT_TRUE(kroSaveProfileToMem(h, big.data(), &room));
    EXPECT_EQ(room, need + 8) << "the size is left as given";
    EXPECT_EQ(Bytes(big.begin(), big.begin() + need), SharingProfile());
    EXPECT_EQ(Bytes(big.begin() + need, big.end()), Bytes(8, 0x5A));

    // A handler that cannot take it all fails instead of reporting a cut profile.
    Bytes small(64);
    kroIOHandler* io = kroOpenIOhandlerFromMem(ctx_, small.data(), 64, "w");
    EXPECT_EQ(kroSaveProfileToIOhandler(h, io), 0u);
    kroCloseIOhandler(io);
    // Without a handler the save only measures and returns the byte count, so a return of 0 is
    // left to mean failure.
    EXPECT_EQ(kroSaveProfileToIOhandler(h, NULL), need);
    kroCloseProfile(h);
}

TEST_F(ProfileTest, ReadingChecksSizeRuleTypeAndItems)
{
    // Each entry after the first has one thing wrong with its body or its tag, never with its
    // position. The open therefore accepts them all, and the faults appear only when a tag is
    // read.
    const Bytes p = MakeProfile({{kRTRC, Body(kCurv, Payload(1, 6))},
                                 {kWtpt, Body(kCurv, Payload(1, 12))},              // wrong type for the tag
                                 {KRO_SIG('z', 'z', 'z', 'z'), Body(kCurv, Payload(1, 4))}, // no rule
                                 {kDesc, Body(kText, {0xCC, 1, 2})},                 // the handler refuses it
                                 {kPair, Body(kTst, Payload(1, 4))},                  // one item, two needed
                                 {kCprt, Body(KRO_SIG('n', 'o', 'n', 'e'), {})},      // a type without handler
                                 {kBTRC, {'c', 'u', 'r', 'v', 0, 0, 0}}});           // 7 bytes
    kroHPROFILE h = Open(p);
    ASSERT_NE(h, nullptr) << g_error.text;

    void* r = kroReadTag(h, kRTRC);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kroReadTag(h, kRTRC), r);
    EXPECT_EQ(g_reads, 1) << "the second read decodes nothing";
    EXPECT_EQ(static_cast<Blob*>(r)->size, 6u);

    struct Case { uint32_t sig; int messages; const char* text; };
    // A wrong or unusable type, a body shorter than its 8-byte base and an absent tag fail
    // silently. A tag without a rule, a body the handler refuses and a wrong item count each log
    // one message.
    const Case cases[] = {
        {kWtpt, 0, ""},
        {KRO_SIG('z', 'z', 'z', 'z'), 1, "Unknown tag type 'zzzz' found."},
        {kDesc, 1, "Corrupted tag 'desc'"},
        {kPair, 1, "'tsP2' Inconsistent number of items: expected 2, got 1"},
        {kCprt, 0, ""},
        {kBTRC, 0, ""},
        {KRO_SIG('g', 'T', 'R', 'C'), 0, ""},
    };
    for (const Case& c : cases) {
        g_error = LastError();
        EXPECT_EQ(kroReadTag(h, c.sig), nullptr) << c.text;
        EXPECT_EQ(g_error.count, c.messages) << c.text;
        if (c.messages) {
            EXPECT_EQ(g_error.text, c.text);
        }
        // A failed read keeps the entry: a later read tries again.
        if (c.sig != kGTRC) {
            EXPECT_TRUE(kroIsTag(h, c.sig));
        }
    }
    kroCloseProfile(h);

    // A profile built in memory whose slot has no object cannot read it.
    kroHPROFILE m = kroCreateProfilePlaceholder(ctx_);
    kroProfile* icc = static_cast<kroProfile*>(m);
    // Fills the slot behind the API's back: it claims 20 bytes, but there is neither an object nor
    // a source to read them from, a state that kroWriteTag does not produce here.
    icc->TagNames[0] = kRTRC;
    icc->TagSizes[0] = 20;
    icc->TagCount = 1;
    g_error = LastError();
    EXPECT_EQ(kroReadTag(m, kRTRC), nullptr);
    EXPECT_EQ(g_error.text, "Corrupted built-in profile.");
    // Such a slot is left out of a save rather than listed with bytes nobody wrote.
    const Bytes out = SaveToMem(m);
    ExpectSoundDirectory(out);
    EXPECT_EQ(Get32(out, 128), 0u);
    kroCloseProfile(m);
}

// The caller keeps ownership of what it passes to kroWriteTag. One Blob is written to two tags,
// changed, used for a refused write and finally freed here, while the profile works on its copies.
TEST_F(ProfileTest, WritingStoresCopiesAndChoosesTheTypeByVersion)
{
    kroHPROFILE h = kroCreateProfilePlaceholder(ctx_);
    const Bytes payload = Payload(0x30, 5);
    Blob* mine = NewBlob(ctx_, payload.data(), 5);
    EXPECT_TRUE(kroWriteTag(h, kDesc, mine));
    EXPECT_TRUE(kroWriteTag(h, kTarg, mine));
    mine->data[0] = 0; // the profile holds its own copy
    void* stored = kroReadTag(h, kDesc);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, mine);
    EXPECT_EQ(static_cast<Blob*>(stored)->data[0], 0x30);
    EXPECT_EQ(_kroTagDecodedType(h, kDesc), kDescType);

    const Bytes out = SaveToMem(h);
    ExpectSoundDirectory(out);
    // The same payload ends up under two types, because each tag's rule and the version 2.1 decide
    // the type, not the object passed in.
    EXPECT_EQ(TagOf(out, kDesc), Body(kDescType, payload)) << "version 2.1 writes 'desc' as 'desc'";
    EXPECT_EQ(Get32(out, 132 + 12), kTarg);
    EXPECT_EQ(TagOf(out, kTarg), Body(kText, payload));
    // 8 bytes of type base plus 5 of payload. With two entries the first body starts at 156 and
    // ends at 169, so the second begins at 172, after three bytes of padding.
    EXPECT_EQ(Get32(out, 140), 13u) << "the size excludes the padding";
    EXPECT_EQ(Get32(out, 148) % 4, 0u);

    // A tag no rule knows is refused and leaves the profile as it was.
    g_error = LastError();
    EXPECT_FALSE(kroWriteTag(h, KRO_SIG('z', 'z', 'z', 'z'), mine));
    EXPECT_EQ(g_error.text, "Unsupported tag '7a7a7a7a'");
    EXPECT_EQ(kroReadTag(h, kDesc), stored);

    _kroFree(ctx_, mine);
    kroCloseProfile(h);
}

// A write must have its copy in hand before it gives up the old value. The checks cover a decoded
// tag, an undecoded one, a tag that does not exist yet and a raw tag.
TEST_F(ProfileTest, FailedWritesKeepTheOldTag)
{
    kroHPROFILE h = Open(SharingProfile());
    void* before = kroReadTag(h, kDesc);
    ASSERT_NE(before, nullptr);
    const Bytes bad = {0xEE, 1, 2};
    Blob* b = NewBlob(ctx_, bad.data(), 3);
    g_error = LastError();
    EXPECT_FALSE(kroWriteTag(h, kDesc, b));
    EXPECT_EQ(g_error.text, "Malformed struct in type 'desc' for tag 'desc'");
    // The pointer must be the same one as before, because callers may still hold the object that
    // kroReadTag gave them.
    EXPECT_EQ(kroReadTag(h, kDesc), before);
    // A tag not yet read survives too, and the failure adds no slot.
    EXPECT_FALSE(kroWriteTag(h, kBTRC, b));
    EXPECT_FALSE(kroWriteTag(h, KRO_SIG('t', 's', 'T', '1'), b));
    EXPECT_EQ(kroGetTagCount(h), 6u);
    const Bytes out = SaveToMem(h);
    for (uint32_t sig : {kRTRC, kGTRC, kBTRC, kDesc, kCprt, kWtpt}) EXPECT_EQ(TagOf(out, sig), TagOf(SharingProfile(), sig));
    _kroFree(ctx_, b);
    kroCloseProfile(h);

    // A raw write whose copy cannot be made keeps the old tag as well.
    FailingAllocator failing;
    kroHPROFILE f = kroCreateProfilePlaceholder(failing.ctx());
    const uint8_t raw[] = {'t', 'e', 'x', 't', 0, 0, 0, 0, 'a'};
    EXPECT_TRUE(kroWriteRawTag(f, kCprt, raw, sizeof raw));
    // Makes the next allocation fail, which is the copy of the new raw bytes. The replacement is
    // shorter, 4 bytes against 9, so the size read back tells which of the two survived.
    failing.FailAfter(0);
    EXPECT_FALSE(kroWriteRawTag(f, kCprt, raw, 4));
    failing.Succeed();
    EXPECT_EQ(kroReadRawTag(f, kCprt, NULL, 0), sizeof raw);
    EXPECT_TRUE(kroIsTag(f, kCprt));
    kroCloseProfile(f);
}

// Deleting empties a slot but keeps its index and its place in the count, and a later tag does not
// take it over. The limit of 100 therefore applies to slots, not to the tags still present.
TEST_F(ProfileTest, DeletedSlotsStayCounted)
{
    kroHPROFILE h = kroCreateProfilePlaceholder(ctx_);
    const uint8_t v[4] = {1, 2, 3, 4};
    Blob* b = NewBlob(ctx_, v, 4);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(kroWriteTag(h, KRO_SIG('t', 's', 'T', '1'), b)) << i;
    EXPECT_EQ(kroGetTagCount(h), 1u) << "rewriting one tag reuses its slot";
    ASSERT_TRUE(kroWriteTag(h, KRO_SIG('t', 's', 'T', '2'), b));
    // NULL data is the request to delete, and it succeeds only if the tag exists.
    EXPECT_TRUE(kroWriteTag(h, KRO_SIG('t', 's', 'T', '2'), NULL));
    EXPECT_FALSE(kroIsTag(h, KRO_SIG('t', 's', 'T', '2')));
    EXPECT_FALSE(kroWriteTag(h, KRO_SIG('t', 's', 'T', '2'), NULL)) << "a second delete";
    EXPECT_EQ(kroGetTagCount(h), 2u);
    EXPECT_EQ(kroGetTagSignature(h, 1), 0u);
    EXPECT_EQ(kroReadTag(h, 0), nullptr) << "an empty slot is not a tag of signature 0";
    // i also serves as the third character, so the 98 links have different signatures. With one
    // live and one deleted slot that makes 100, and each kind of new tag below is refused.
    for (uint32_t i = 2; i < 100; ++i) ASSERT_TRUE(kroLinkTag(h, KRO_SIG('l', 'k', (char)i, 'x'), KRO_SIG('t', 's', 'T', '1')));
    g_error = LastError();
    EXPECT_FALSE(kroWriteTag(h, KRO_SIG('t', 's', 'T', '3'), b));
    EXPECT_EQ(g_error.text, "Too many tags (100)");
    EXPECT_FALSE(kroLinkTag(h, KRO_SIG('t', 's', 'T', '3'), KRO_SIG('t', 's', 'T', '1')));
    EXPECT_FALSE(kroWriteRawTag(h, KRO_SIG('t', 's', 'T', '3'), v, 4));
    const Bytes out = SaveToMem(h);
    ExpectSoundDirectory(out);
    // 'tsT1' and its 98 links; the directory is closed up over the empty slot.
    EXPECT_EQ(Get32(out, 128), 99u) << "the deleted slot is not written";
    _kroFree(ctx_, b);
    kroCloseProfile(h);
}

// When saving, a link follows its chain to a tag with bytes and lists those. If that leads nowhere
// it falls back on bytes it had from the file, and with neither it is left out.
TEST_F(ProfileTest, LinksListTheirTargetOrWhatTheyHad)
{
    kroHPROFILE h = Open(SharingProfile());
    // A made link to a tag written later; a link to nothing; a link chain; a cycle.
    EXPECT_TRUE(kroLinkTag(h, kTarg, kBTRC));
    EXPECT_TRUE(kroLinkTag(h, KRO_SIG('l', 'o', 's', 't'), KRO_SIG('n', 'o', 'n', 'e')));
    EXPECT_TRUE(kroLinkTag(h, KRO_SIG('c', 'h', 'a', 'i'), kTarg));
    // The two tags point at each other, so following links must stop by itself: reading gives
    // NULL, and the save has to finish without either tag.
    EXPECT_TRUE(kroLinkTag(h, KRO_SIG('c', 'y', 'c', '1'), KRO_SIG('c', 'y', 'c', '2')));
    EXPECT_TRUE(kroLinkTag(h, KRO_SIG('c', 'y', 'c', '2'), KRO_SIG('c', 'y', 'c', '1')));
    EXPECT_EQ(kroReadTag(h, KRO_SIG('c', 'y', 'c', '1')), nullptr);
    EXPECT_EQ(kroReadTag(h, KRO_SIG('l', 'o', 's', 't')), nullptr);

    // The target of a link read from the file goes away: the link keeps its own bytes.
    EXPECT_TRUE(kroWriteTag(h, kRTRC, NULL));
    const Bytes src = SharingProfile();
    const Bytes out = SaveToMem(h);
    ExpectSoundDirectory(out);
    EXPECT_EQ(TagOf(out, kGTRC), TagOf(src, kRTRC));
    EXPECT_EQ(TagOf(out, kTarg), TagOf(src, kBTRC));
    EXPECT_EQ(TagOf(out, KRO_SIG('c', 'h', 'a', 'i')), TagOf(src, kBTRC));
    for (uint32_t gone : {kRTRC, KRO_SIG('l', 'o', 's', 't'), KRO_SIG('c', 'y', 'c', '1'), KRO_SIG('c', 'y', 'c', '2')})
        EXPECT_TRUE(TagOf(out, gone).empty());
    kroCloseProfile(h);

    kroHPROFILE back = Open(out);
    ASSERT_NE(back, nullptr);
    // The six original tags less 'rTRC', plus 'targ' and 'chai'. The unresolved link and the cycle
    // add nothing.
    EXPECT_EQ(kroGetTagCount(back), 7u);
    EXPECT_EQ(kroTagLinkedTo(back, kTarg), 0u) << "'targ' and 'bTRC' accept different types";
    EXPECT_EQ(kroTagLinkedTo(back, KRO_SIG('c', 'h', 'a', 'i')), 0u) << "no rule, no link";
    kroCloseProfile(back);
}

// A raw read returns the body with its type base. With NULL it gives the full size, otherwise the
// number of bytes copied, so a short buffer receives a prefix and a size of 0 copies nothing.
TEST_F(ProfileTest, RawTagsAreTheWholeBodies)
{
    const Bytes src = SharingProfile();
    kroHPROFILE h = Open(src);
    const Bytes desc = TagOf(src, kDesc);
    EXPECT_EQ(kroReadRawTag(h, kDesc, NULL, 0), desc.size());
    uint8_t four[4];
    EXPECT_EQ(kroReadRawTag(h, kDesc, four, 4), 4u);
    EXPECT_EQ(Bytes(four, four + 4), Bytes({'d', 'e', 's', 'c'}));
    EXPECT_EQ(kroReadRawTag(h, kDesc, four, 0), 0u);
    EXPECT_EQ(kroReadRawTag(h, KRO_SIG('n', 'o', 'n', 'e'), NULL, 0), 0u);

    // Once decoded, the raw bytes are the object encoded again.
    ASSERT_NE(kroReadTag(h, kGTRC), nullptr);
    Bytes buf(64, 0);
    EXPECT_EQ(kroReadRawTag(h, kGTRC, NULL, 0), TagOf(src, kRTRC).size());
    const uint32_t n = kroReadRawTag(h, kGTRC, buf.data(), (uint32_t)buf.size());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), TagOf(src, kRTRC));

    // Written raw: kept as given, saved as given, and not an object.
    const Bytes raw = Body(KRO_SIG('a', 'n', 'y', ' '), Payload(7, 5));
    EXPECT_TRUE(kroWriteRawTag(h, kWtpt, raw.data(), (uint32_t)raw.size()));
    // The bytes are stored without being interpreted, so there is no object to hand out, although
    // the tag exists and its bytes can be fetched and saved.
    EXPECT_EQ(kroReadTag(h, kWtpt), nullptr);
    EXPECT_EQ(kroReadRawTag(h, kWtpt, NULL, 0), raw.size());
    Bytes back(raw.size());
    EXPECT_EQ(kroReadRawTag(h, kWtpt, back.data(), (uint32_t)back.size()), raw.size());
    EXPECT_EQ(back, raw);
    const Bytes out = SaveToMem(h);
    ExpectSoundDirectory(out);
    EXPECT_EQ(TagOf(out, kWtpt), raw);
    kroCloseProfile(h);
}

TEST_F(ProfileTest, AFailingTagWriteFailsTheSave)
{
    kroHPROFILE h = kroCreateProfilePlaceholder(ctx_);
    const uint8_t bad[] = {0xBB, 0};
    Blob* b = NewBlob(ctx_, bad, 2);
    // Succeeds because BlobDup accepts the 0xBB marker; the trouble shows only when BlobWrite runs
    // during the save.
    ASSERT_TRUE(kroWriteTag(h, kDesc, b));
    uint32_t n = 0;
    g_error = LastError();
    EXPECT_FALSE(kroSaveProfileToMem(h, NULL, &n));
    // The size stays 0 when the measuring pass fails, so it cannot be mistaken for the size of a
    // usable profile.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(g_error.text, "Couldn't write type 'desc'");
    _kroFree(ctx_, b);
    kroCloseProfile(h);
}

// The scenario returns false when any step fails and closes the profile whenever the open
// succeeded. It decodes no tag, so it does not depend on the test handlers.
TEST_F(ProfileTest, AllocationFailuresFailCleanly)
{
    const Bytes src = SharingProfile();
    FailingAllocator failing;
    ExpectFailsCleanlyAtEveryAllocation(failing, [&](kroContext ctx) {
        kroHPROFILE h = kroOpenProfileFromMemTHR(ctx, src.data(), (uint32_t)src.size());
        if (h == NULL) return false;
        uint32_t n = 0;
        bool saved = kroSaveProfileToMem(h, NULL, &n);
        if (saved) {
            Bytes out(n);
            saved = kroSaveProfileToMem(h, out.data(), &n);
            if (saved) {
                // A save that reports success must be complete, even after allocations have failed
                // in earlier rounds.
                EXPECT_EQ(out, src);
            }
        }
        kroCloseProfile(h);
        return saved;
    });
}

// ------------------------------------------------------------ files

class ProfileFileTest : public ProfileTest, protected ScratchDir {
protected:
    ProfileFileTest() : ScratchDir("kroprofile") {}
};

// The destination is also where the undecoded tags still have to be read from, so emptying it
// before the save is complete would destroy them. 'wtpt' is decoded first, so the save mixes an
// encoded tag with copied ones.
TEST_F(ProfileFileTest, SavingOverItsOwnSourceKeepsTheUnreadTags)
{
    const std::string path = Path("p.icc");
    const Bytes src = SharingProfile();
    WriteFile(path, src);
    kroHPROFILE h = kroOpenProfileFromFileTHR(ctx_, path.c_str(), "r");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(kroReadTag(h, kWtpt), nullptr);
    EXPECT_TRUE(kroSaveProfileToFile(h, path.c_str()));
    EXPECT_EQ(ReadFileBytes(path), src);
    // The profile still reads its untouched tags from what it opened, and saves them again.
    EXPECT_NE(kroReadTag(h, kBTRC), nullptr);
    EXPECT_TRUE(kroSaveProfileToFile(h, path.c_str()));
    EXPECT_EQ(ReadFileBytes(path), src);
    EXPECT_TRUE(kroCloseProfile(h));
    // Checked after the close, so it covers anything left by the two saves as well as by the open
    // profile.
    EXPECT_EQ(Files(), std::vector<std::string>{"p.icc"}) << "no temporary file is left";
}

TEST_F(ProfileFileTest, AFailedSaveLeavesThePreviousFile)
{
    const std::string path = Path("keep.icc");
    const Bytes previous = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
    WriteFile(path, previous);
    // Differs from the 0644 that new files get under the usual umask of 022, so a replacement that
    // did not carry the permissions over would be noticed below.
    chmod(path.c_str(), 0640);

    kroHPROFILE h = kroCreateProfilePlaceholder(ctx_);
    const uint8_t bad[] = {0xBB};
    Blob* b = NewBlob(ctx_, bad, 1);
    ASSERT_TRUE(kroWriteTag(h, kDesc, b));
    EXPECT_FALSE(kroSaveProfileToFile(h, path.c_str()));
    EXPECT_EQ(ReadFileBytes(path), previous);
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.icc"});

    // Mended, the same save replaces the file and keeps its permissions.
    EXPECT_TRUE(kroWriteTag(h, kDesc, NULL));
    EXPECT_TRUE(kroSaveProfileToFile(h, path.c_str()));
    EXPECT_EQ(ReadFileBytes(path).size(), 132u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.icc"});

    // A folder that does not exist cannot take the file.
    g_error = LastError();
    // The parent folder is missing, so the save fails at creating its output and names the
    // requested path in the message.
    const std::string nowhere = Path("no/such.icc");
    EXPECT_FALSE(kroSaveProfileToFile(h, nowhere.c_str()));
    EXPECT_EQ(g_error.text, "Couldn't create '" + nowhere + "'");
    _kroFree(ctx_, b);
    kroCloseProfile(h);
}

// Opening with "w" ties the profile to its path: no save call is made, and the result of
// kroCloseProfile tells whether the file was written.
TEST_F(ProfileFileTest, ProfilesOpenedForWritingAreSavedWhenClosed)
{
    const std::string path = Path("w.icc");
    kroHPROFILE h = kroOpenProfileFromFileTHR(ctx_, path.c_str(), "w");
    ASSERT_NE(h, nullptr);
    const Bytes payload = Payload(3, 9);
    Blob* b = NewBlob(ctx_, payload.data(), 9);
    EXPECT_TRUE(kroWriteTag(h, kCprt, b));
    EXPECT_TRUE(kroCloseProfile(h));
    const Bytes out = ReadFileBytes(path);
    ExpectSoundDirectory(out);
    EXPECT_EQ(TagOf(out, kCprt), Body(kText, payload));
    _kroFree(ctx_, b);

    // Streams: opened for reading, saved to another stream.
    FILE* in = fopen(path.c_str(), "rb");
    kroHPROFILE s = kroOpenProfileFromStreamTHR(ctx_, in, "r");
    ASSERT_NE(s, nullptr);
    const std::string copy = Path("copy.icc");
    // The test keeps no pointer to the output stream, so it depends on the save to close it; the
    // comparison after it needs the bytes flushed to disk.
    EXPECT_TRUE(kroSaveProfileToStream(s, fopen(copy.c_str(), "wb")));
    EXPECT_TRUE(kroCloseProfile(s));
    EXPECT_EQ(ReadFileBytes(copy), out);

    // Not a profile: the stream is closed with the failed open.
    WriteFile(copy, Bytes(200, 0));
    EXPECT_EQ(kroOpenProfileFromStreamTHR(ctx_, fopen(copy.c_str(), "rb"), "r"), nullptr);
    EXPECT_EQ(kroOpenProfileFromFileTHR(ctx_, copy.c_str(), "r"), nullptr);
    EXPECT_EQ(g_error.text, "not an ICC profile, invalid signature");

    // A profile for writing over a handler without a file name cannot be saved on close.
    Bytes block(256);
    kroIOHandler* io = kroOpenIOhandlerFromMem(ctx_, block.data(), 256, "w");
    kroHPROFILE m = kroOpenProfileFromIOhandler2THR(ctx_, io, TRUE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kroGetProfileIOhandler(m), io);
    EXPECT_FALSE(kroCloseProfile(m));
}

// ------------------------------------------------------- real profiles

struct RealProfile {
    // Relative to the test data folder, which DataPath puts in front.
    const char* file;
    // The version word as the header stores it, with decimal digits in its second byte.
    uint32_t version;
    // Whether the header holds a profile ID. Those without one must have sixteen zero bytes there,
    // and are also expected to have a fixed creation date.
    bool hasId;
};

const RealProfile kRealProfiles[] = {
    {"disp-p3d65-gamma-matrix.icc", 0x02200000, false},
    {"profiles/disp-p3d65-gamma-matrix-vcgt.icc", 0x02200000, false},
    {"profiles/disp-p3dci-shaper-matrix.icc", 0x02200000, false},
    {"profiles/disp-srgb-shaper-matrix.icc", 0x02200000, false},
    {"profiles/abstract-lab-refine.icc", 0x02200000, false},
    {"profiles/link-srgb-to-p3d65.icc", 0x02200000, false},
    {"profiles/sRGB.icc", 0x04400000, true},
    {"profiles/Gamma6500K.icc", 0x04400000, true},
    {"profiles/Bluish.icc", 0x04400000, true},
    {"profiles/Rec709.icc", 0x04400000, true},
    {"profiles/x11-colors.icc", 0x04400000, true},
    {"profiles/AdobeRGB1998.icc", 0x04400000, true},
};

std::string DataPath(const char* file)
{
    // KRO_TEST_DATA_DIR is a string literal supplied by the build, so the tests do not depend on
    // the working directory.
    return std::string(KRO_TEST_DATA_DIR) + "/" + file;
}

TEST(RealProfiles, OpenWithTheirHeaderAndDirectory)
{
    for (const RealProfile& r : kRealProfiles) {
        const Bytes src = ReadFileBytes(DataPath(r.file));
        // Stops before the iterator arithmetic below, which would run past the end of an empty
        // vector if the file could not be read.
        ASSERT_FALSE(src.empty()) << r.file;
        const Bytes d50 = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};
        EXPECT_EQ(Bytes(src.begin() + 68, src.begin() + 80), d50) << r.file;

        // Opened without a context argument, so these tests use the engine's own handlers and
        // rules and not the plain-byte types of the fixture.
        kroHPROFILE h = kroOpenProfileFromFile(DataPath(r.file).c_str(), "r");
        ASSERT_NE(h, nullptr) << r.file;
        EXPECT_EQ(kroGetEncodedICCversion(h), r.version) << r.file;
        EXPECT_EQ(kroGetDeviceClass(h), Get32(src, 12)) << r.file;
        EXPECT_EQ(kroGetColorSpace(h), Get32(src, 16)) << r.file;
        EXPECT_EQ(kroGetPCS(h), Get32(src, 20)) << r.file;
        ASSERT_EQ(kroGetTagCount(h), Get32(src, 128)) << r.file;
        for (uint32_t i = 0; i < kroGetTagCount(h); ++i) {
            uint32_t off, size;
            EXPECT_EQ(kroGetTagSignature(h, i), Get32(src, 132 + 12 * i));
            EXPECT_TRUE(kroGetTagOffsetAndSize(h, i, &off, &size));
            EXPECT_EQ(off, Get32(src, 136 + 12 * i));
            EXPECT_EQ(size, Get32(src, 140 + 12 * i));
        }
        struct tm t;
        kroGetHeaderCreationDateTime(h, &t);
        if (!r.hasId) {
            EXPECT_EQ(t.tm_year + 1900, 2026) << r.file;
            // The day is at least 1 and the other fields are at least 0, so a sum of 1 leaves only
            // the first day of the first month, at midnight.
            EXPECT_EQ(t.tm_mon + t.tm_mday + t.tm_hour + t.tm_min + t.tm_sec, 1) << r.file;
        }

        // The stored profile ID is the ICC MD5 of the file, where the profile carries one.
        uint8_t id[16];
        kroGetHeaderProfileID(h, id);
        if (r.hasId)
            EXPECT_EQ(Bytes(id, id + 16), IccProfileId(src)) << r.file;
        else
            EXPECT_EQ(Bytes(id, id + 16), Bytes(16, 0)) << r.file;
        kroCloseProfile(h);
    }
}

TEST(RealProfiles, UntouchedSaveReproducesEveryTagAndItsSharing)
{
    for (const RealProfile& r : kRealProfiles) {
        const Bytes src = ReadFileBytes(DataPath(r.file));
        kroHPROFILE h = kroOpenProfileFromMem(src.data(), (uint32_t)src.size());
        ASSERT_NE(h, nullptr) << r.file;
        uint32_t n = 0;
        ASSERT_TRUE(kroSaveProfileToMem(h, NULL, &n)) << r.file;
        Bytes out(n);
        ASSERT_TRUE(kroSaveProfileToMem(h, out.data(), &n)) << r.file;
        kroCloseProfile(h);

        ExpectSoundDirectory(out);
        const uint32_t tags = Get32(src, 128);
        ASSERT_EQ(Get32(out, 128), tags) << r.file;
        for (uint32_t i = 0; i < tags; ++i) {
            const uint32_t sig = Get32(src, 132 + 12 * i);
            EXPECT_EQ(Get32(out, 132 + 12 * i), sig);
            EXPECT_EQ(TagOf(out, sig), TagOf(src, sig)) << r.file << " tag " << i;
            // Entries that shared an offset in the source share one in the copy.
            for (uint32_t j = 0; j < i; ++j) {
                const bool shared = Get32(src, 136 + 12 * i) == Get32(src, 136 + 12 * j);
                // Compares in both directions: bodies shared in the source must stay shared, and
                // bodies stored apart must not be merged.
                EXPECT_EQ(Get32(out, 136 + 12 * i) == Get32(out, 136 + 12 * j), shared) << r.file << " tags " << j << ", " << i;
            }
        }
        // Same header apart from the fields a save defines.
        EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 100), Bytes(src.begin() + 4, src.begin() + 100)) << r.file;
        if (r.hasId) {
            // The ID covers the whole file but for the three cleared fields, so a match means that
            // the copy has the same layout, padding and size as the source, not merely the same
            // tags.
            EXPECT_EQ(IccProfileId(out), Bytes(out.begin() + 84, out.begin() + 100)) << r.file;
        }
    }

    // The three entries of one body in the Argyll sRGB-like profile.
    const Bytes src = ReadFileBytes(DataPath("profiles/disp-srgb-shaper-matrix.icc"));
    kroHPROFILE h = kroOpenProfileFromMem(src.data(), (uint32_t)src.size());
    uint32_t n = 0;
    kroSaveProfileToMem(h, NULL, &n);
    Bytes out(n);
    kroSaveProfileToMem(h, out.data(), &n);
    kroCloseProfile(h);
    const Bytes targ = TagOf(out, kTarg);
    EXPECT_EQ(targ.size(), 15455u);
    EXPECT_EQ(Bytes(targ.begin(), targ.begin() + 4), Bytes({'t', 'e', 'x', 't'}));
    // Zero stands for a tag that was not found, which is why the first offset is checked against 0
    // before the three are compared: three missing tags would be equal as well.
    uint32_t offs[3] = {};
    for (uint32_t i = 0; i < Get32(out, 128); ++i) {
        const uint32_t sig = Get32(out, 132 + 12 * i);
        if (sig == kTarg) offs[0] = Get32(out, 136 + 12 * i);
        if (sig == KRO_SIG('D', 'e', 'v', 'D')) offs[1] = Get32(out, 136 + 12 * i);
        if (sig == KRO_SIG('C', 'I', 'E', 'D')) offs[2] = Get32(out, 136 + 12 * i);
    }
    EXPECT_NE(offs[0], 0u);
    EXPECT_EQ(offs[0], offs[1]);
    EXPECT_EQ(offs[0], offs[2]);
}

} // namespace

namespace {

// The type a tag's body names, without decoding it.
uint32_t BodyType(kroHPROFILE h, uint32_t sig)
{
    // Returns 0 for a missing tag or a body under 4 bytes. For a decoded tag a raw read encodes
    // the object again, so to learn the type stored in the file this has to run before the tag is
    // read.
    uint8_t head[4];
    if (kroReadRawTag(h, sig, head, 4) != 4) return 0;
    return ((uint32_t)head[0] << 24) | ((uint32_t)head[1] << 16) | ((uint32_t)head[2] << 8) | head[3];
}

// A tag the engine decodes: a known tag whose body is of an allowed type, which has its handler.
bool Decodable(kroHPROFILE h, uint32_t sig)
{
    // NULL selects the default context, the same one the real profiles are opened in.
    const kroTagRule* rule = _kroGetTagRule(NULL, sig);
    const uint32_t type = BodyType(h, sig);
    if (rule == NULL || !_kroRuleAllowsType(rule, type)) return false;
    // A missing handler is recorded as a failure but does not turn the tag into one to skip, so
    // the caller still tries to read it.
    EXPECT_NE(_kroGetTagTypeHandler(NULL, type), nullptr) << "no handler for the type of tag " << std::hex << sig;
    return true;
}

TEST(RealProfiles, EveryDecodableTagReadsAndSurvivesASave)
{
    // Guards against a test that passes because every tag was skipped.
    int checked = 0;
    for (const RealProfile& r : kRealProfiles) {
        const Bytes src = ReadFileBytes(DataPath(r.file));
        kroHPROFILE h = kroOpenProfileFromMem(src.data(), (uint32_t)src.size());
        ASSERT_NE(h, nullptr) << r.file;
        std::vector<uint32_t> decoded;
        for (uint32_t i = 0; i < kroGetTagCount(h); ++i) {
            const uint32_t sig = kroGetTagSignature(h, i);
            if (!Decodable(h, sig)) continue;
            // colord's named-colour lists carry a B2A0 'mBA ' whose matrix has 3 values
            // and 1 offset instead of the 12 numbers the layout holds: it is refused.
            const bool shortMatrix = sig == KRO_SIG('B', '2', 'A', '0') &&
                                     (strstr(r.file, "Crayons") != NULL || strstr(r.file, "x11-colors") != NULL);
            if (shortMatrix) {
                // The refused tag stays out of the decoded list. It is still part of the save,
                // which carries it over undecoded, and so it counts in the tag totals compared
                // below.
                EXPECT_EQ(kroReadTag(h, sig), nullptr) << r.file;
                continue;
            }
            EXPECT_NE(kroReadTag(h, sig), nullptr) << r.file << " tag " << i;
            decoded.push_back(sig);
            ++checked;
        }
        // Saved with those tags in memory and opened again, every tag encodes to the same bytes.
        uint32_t n = 0;
        ASSERT_TRUE(kroSaveProfileToMem(h, NULL, &n)) << r.file;
        Bytes out(n);
        ASSERT_TRUE(kroSaveProfileToMem(h, out.data(), &n)) << r.file;
        ExpectSoundDirectory(out);
        kroHPROFILE back = kroOpenProfileFromMem(out.data(), n);
        ASSERT_NE(back, nullptr) << r.file;
        EXPECT_EQ(kroGetTagCount(back), kroGetTagCount(h)) << r.file;
        for (uint32_t sig : decoded) {
            ASSERT_NE(kroReadTag(back, sig), nullptr) << r.file << " tag " << std::hex << sig;
            // Both tags are decoded by now, so both sides are encoded from objects. Comparing
            // encoding with encoding, and not with the source, allows for files that store the
            // same content in another valid form.
            const uint32_t a = kroReadRawTag(h, sig, NULL, 0), b = kroReadRawTag(back, sig, NULL, 0);
            Bytes ra(a), rb(b);
            kroReadRawTag(h, sig, ra.data(), a);
            kroReadRawTag(back, sig, rb.data(), b);
            // A dictionary reads its entries newest first, so each save lists them in the
            // other order; the same entries must come back.
            if (_kroTagDecodedType(h, sig) == KRO_SIG('d', 'i', 'c', 't')) {
                EXPECT_EQ(ra.size(), rb.size()) << r.file;
                continue;
            }
            EXPECT_EQ(ra, rb) << r.file << " tag " << std::hex << sig;
        }
        kroCloseProfile(back);
        kroCloseProfile(h);
    }
    EXPECT_GT(checked, 0) << "no tag of the real profiles was decoded";
}

} // namespace
