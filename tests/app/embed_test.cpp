// The embedded-profile reader: JPEG files built segment by segment and PNG files built chunk by chunk, each
// holding a real profile saved by the engine. A profile found is the very bytes embedded, and it opens.
// JPEG: the segments are walked by their lengths, so marker-like bytes inside another segment, a second
// image after the first one's end, and segments after the start of scan are never taken; the chunks join
// only as a complete, consistent set. PNG: the first iCCP chunk decides, wherever it lies; its stream must
// be a whole zlib stream within the chunk, and a stream that inflates past the bound gives nothing without
// the reader holding more than the bound. Every file is read both from memory and from a real file.

#include "kroembed.h"

#include "kro_holders.h"

#include <gtest/gtest.h>

#include "test_bytes.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// The engine's sRGB profile as saved: a few kilobytes, enough to split into several chunks.
const Bytes& Profile()
{
    static const Bytes bytes = [] {
        kroProfileHolder p(kroCreate_sRGBProfile());
        uint32_t size = 0;
        if (!p || !kroSaveProfileToMem(p.get(), NULL, &size) || size == 0) return Bytes();
        Bytes b(size);
        if (!kroSaveProfileToMem(p.get(), b.data(), &size)) return Bytes();
        return b;
    }();
    return bytes;
}

// Another valid profile, for images that carry two.
const Bytes& OtherProfile()
{
    static const Bytes bytes = TestDataFile("profiles/disp-p3d65-gamma-matrix.icc");
    return bytes;
}

Bytes Slice(const Bytes& b, size_t from, size_t to)
{
    return Bytes(b.begin() + from, b.begin() + to);
}

// The profile cut into n nearly equal pieces, in order.
std::vector<Bytes> Pieces(const Bytes& profile, size_t n)
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Slice(profile, profile.size() * i / n, profile.size() * (i + 1) / n));
    return out;
}

struct Found {
    bool found = false;
    Bytes bytes;
};

Found ReadFrom(FILE* f)
{
    Found r;
    size_t size = 12345;
    void* p = kroxReadEmbeddedProfile(f, &size);
    r.found = p != nullptr;
    if (p != nullptr) r.bytes.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
    else EXPECT_EQ(size, 0u) << "no profile, yet a size";
    free(p);
    return r;
}

// The reader's result for a file of these bytes, from memory and from a real file (where seeking past the
// end succeeds); the two must agree.
Found Read(const Bytes& file)
{
    std::vector<uint8_t> copy(file.begin(), file.end());
    copy.push_back(0); // fmemopen needs a buffer even for an empty file
    FILE* mem = fmemopen(copy.data(), file.size(), "rb");
    EXPECT_NE(mem, nullptr);
    if (mem == nullptr) return Found();
    const Found fromMem = ReadFrom(mem);
    fclose(mem);

    FILE* tmp = tmpfile();
    EXPECT_NE(tmp, nullptr);
    if (tmp == nullptr) return fromMem;
    if (!file.empty()) {
        EXPECT_EQ(fwrite(file.data(), 1, file.size(), tmp), file.size());
    }
    rewind(tmp);
    const Found fromFile = ReadFrom(tmp);
    fclose(tmp);
    EXPECT_EQ(fromMem.found, fromFile.found) << "memory and file readings disagree";
    EXPECT_EQ(fromMem.bytes, fromFile.bytes) << "memory and file readings disagree";
    return fromMem;
}

// The profile found must be exactly `expected`, and open.
void ExpectProfile(const Found& r, const Bytes& expected)
{
    ASSERT_TRUE(r.found) << "no profile found";
    EXPECT_EQ(r.bytes, expected) << "the bytes found are not the embedded profile";
    kroProfileHolder p(kroOpenProfileFromMem(r.bytes.data(), (uint32_t)r.bytes.size()));
    EXPECT_TRUE(p) << "the bytes found do not open as a profile";
}

// ------------------------------------------------------------------------------------------------- JPEG

// A JPEG file written segment by segment.
struct Jpeg : BigEndianWriter<Jpeg> {
    Jpeg() { u8(0xFF).u8(0xD8); }
    Jpeg& segment(uint8_t marker, const Bytes& payload)
    {
        return u8(0xFF).u8(marker).u16((uint16_t)(payload.size() + 2)).raw(payload);
    }
    Jpeg& app0() { return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}); }
    Jpeg& icc(uint8_t seq, uint8_t count, const Bytes& bytes) { return segment(0xE2, IccPayload(seq, count, bytes)); }
    // Start of scan, then entropy-coded data (which holds no marker but RSTn and stuffed FF 00), then EOI.
    Jpeg& image()
    {
        segment(0xDA, {1, 1, 0, 0, 0x3F, 0});
        raw({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56});
        return eoi();
    }
    Jpeg& eoi() { return u8(0xFF).u8(0xD9); }

    static Bytes IccPayload(uint8_t seq, uint8_t count, const Bytes& bytes)
    {
        Bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, count};
        p.insert(p.end(), bytes.begin(), bytes.end());
        return p;
    }
};

// Chunks in file order: sequence number, count, bytes.
struct Chunk {
    uint8_t seq, count;
    Bytes bytes;
};

Bytes JpegWith(const std::vector<Chunk>& chunks)
{
    Jpeg j;
    j.app0();
    for (const Chunk& c : chunks) j.icc(c.seq, c.count, c.bytes);
    return j.image().b;
}

TEST(EmbeddedProfileJpeg, CompleteChunkSetsJoinInSequenceOrderWhateverTheFileOrder)
{
    const Bytes& prof = Profile();
    ASSERT_GT(prof.size(), 300u);
    const std::vector<Bytes> three = Pieces(prof, 3);
    const std::vector<Bytes> two = Pieces(prof, 2);
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
    };
    const Case cases[] = {
        {"one chunk", {{1, 1, prof}}},
        {"three chunks in order", {{1, 3, three[0]}, {2, 3, three[1]}, {3, 3, three[2]}}},
        {"three chunks as 3, 1, 2", {{3, 3, three[2]}, {1, 3, three[0]}, {2, 3, three[1]}}},
        {"two chunks as 2, 1", {{2, 2, two[1]}, {1, 2, two[0]}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectProfile(Read(JpegWith(c.chunks)), prof);
    }
}

TEST(EmbeddedProfileJpeg, IncompleteOrInconsistentChunkSetsGiveNoProfile)
{
    const std::vector<Bytes> p = Pieces(Profile(), 3);
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
    };
    const Case cases[] = {
        {"chunks 1 and 3 of 3", {{1, 3, p[0]}, {3, 3, p[2]}}},
        {"chunks 2 and 3 of 3", {{2, 3, p[1]}, {3, 3, p[2]}}},
        {"chunk 2 twice", {{1, 3, p[0]}, {2, 3, p[1]}, {2, 3, p[1]}, {3, 3, p[2]}}},
        {"chunk 1 twice, alone", {{1, 1, Profile()}, {1, 1, Profile()}}},
        {"counts 3, 3, 4", {{1, 3, p[0]}, {2, 3, p[1]}, {3, 4, p[2]}}},
        {"counts 2, 3, 3 with all three", {{1, 2, p[0]}, {2, 3, p[1]}, {3, 3, p[2]}}},
        {"a chunk numbered 0", {{0, 3, p[0]}, {1, 3, p[0]}, {2, 3, p[1]}, {3, 3, p[2]}}},
        {"a chunk beyond its count", {{1, 3, p[0]}, {2, 3, p[1]}, {3, 3, p[2]}, {4, 3, p[2]}}},
        {"a count of 0", {{1, 0, Profile()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Read(JpegWith(c.chunks)).found);
    }
}

TEST(EmbeddedProfileJpeg, OnlyIccChunksWithProfileBytesCount)
{
    // A payload of exactly the 14-byte chunk header holds nothing: it neither makes a profile nor takes
    // the number of the chunk that follows.
    const Bytes empty = Jpeg::IccPayload(1, 1, {});
    ASSERT_EQ(empty.size(), 14u);
    EXPECT_FALSE(Read(Jpeg().app0().segment(0xE2, empty).image().b).found);
    ExpectProfile(Read(Jpeg().segment(0xE2, empty).icc(1, 1, Profile()).image().b), Profile());

    // APP2 segments of other kinds, and one whose signature lacks its NUL, are passed over.
    Bytes noNul = Jpeg::IccPayload(1, 1, OtherProfile());
    noNul[11] = ' ';
    Bytes mpf = {'M', 'P', 'F', 0, 'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0, 0, 0};
    ExpectProfile(Read(Jpeg().segment(0xE2, mpf).segment(0xE2, noNul).icc(1, 1, Profile()).image().b), Profile());
}

TEST(EmbeddedProfileJpeg, SegmentsAreFoundWhereverTheHeaderPutsThem)
{
    const Bytes& prof = Profile();
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    exif.resize(3000, 0x11);
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"directly after SOI", Jpeg().icc(1, 1, prof).image().b},
        {"after JFIF, Exif and a comment",
         Jpeg().app0().segment(0xE1, exif).segment(0xFE, {'h', 'i'}).icc(1, 1, prof).image().b},
        {"after fill bytes before markers", Jpeg().u8(0xFF).u8(0xFF).app0().u8(0xFF).icc(1, 1, prof).image().b},
        {"among tables and a frame header",
         Jpeg().segment(0xDB, Bytes(65, 1)).icc(1, 2, Pieces(prof, 2)[0]).segment(0xC0, Bytes(15, 8))
             .icc(2, 2, Pieces(prof, 2)[1]).segment(0xC4, Bytes(30, 2)).image().b},
        {"with no image after it (file ends)", Jpeg().icc(1, 1, prof).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectProfile(Read(c.file), prof);
    }
}

// Bytes inside an APP1 (Exif) payload that look like an APP2 segment: a walker that looked at every byte
// would take them for one. The first's length would swallow the real ICC segment; the second is an ICC
// chunk of a thumbnail, which would clash with the real chunk 1.
TEST(EmbeddedProfileJpeg, MarkerBytesInsideAnotherSegmentAreNotSegments)
{
    const Bytes& prof = Profile();
    Bytes swallowing = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xE2, 0x7F, 0xF0, 0, 0};
    Bytes thumbnailIcc = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xE2};
    const Bytes inner = Jpeg::IccPayload(1, 1, OtherProfile());
    const uint16_t innerLength = (uint16_t)(inner.size() + 2);
    thumbnailIcc.push_back(uint8_t(innerLength >> 8));
    thumbnailIcc.push_back(uint8_t(innerLength));
    thumbnailIcc.insert(thumbnailIcc.end(), inner.begin(), inner.end());
    for (const Bytes& app1 : {swallowing, thumbnailIcc}) {
        ExpectProfile(Read(Jpeg().segment(0xE1, app1).icc(1, 1, prof).image().b), prof);
        ExpectProfile(Read(Jpeg().icc(1, 1, prof).segment(0xE1, app1).image().b), prof);
    }
}

TEST(EmbeddedProfileJpeg, NothingAfterTheStartOfScanIsRead)
{
    const Bytes& prof = Profile();
    const std::vector<Bytes> two = Pieces(prof, 2);
    // A second picture (as in a multi-picture file) after the first one's end.
    const Bytes second = Jpeg().icc(1, 1, OtherProfile()).image().b;
    const Bytes secondSplit = Jpeg().icc(2, 2, two[1]).image().b;
    struct Case {
        const char* what;
        Bytes file;
        bool found;
    };
    const Case cases[] = {
        {"second picture with its own profile", Jpeg().icc(1, 1, prof).image().raw(second).b, true},
        {"second picture, first has none", Jpeg().app0().image().raw(second).b, false},
        {"second picture holding the missing chunk", Jpeg().icc(1, 2, two[0]).image().raw(secondSplit).b, false},
        {"ICC segment after the start of scan", Jpeg().app0().segment(0xDA, {1, 1, 0, 0, 0x3F, 0}).icc(1, 1, prof).eoi().b, false},
        {"last chunk after the start of scan", Jpeg().icc(1, 2, two[0]).segment(0xDA, {1, 1, 0, 0, 0x3F, 0}).icc(2, 2, two[1]).eoi().b, false},
        {"ICC segment after EOI", Jpeg().app0().eoi().icc(1, 1, prof).b, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Found r = Read(c.file);
        if (c.found)
            ExpectProfile(r, prof);
        else
            EXPECT_FALSE(r.found);
    }
}

// A reader over bytes that counts what it hands out: with stdio's buffer off, that is what the caller read.
struct CountingReader {
    const Bytes* bytes;
    size_t pos = 0;
    size_t delivered = 0;

    static ssize_t Read(void* cookie, char* buf, size_t n)
    {
        auto* r = static_cast<CountingReader*>(cookie);
        const size_t left = r->pos < r->bytes->size() ? r->bytes->size() - r->pos : 0;
        const size_t k = n < left ? n : left;
        if (k > 0) memcpy(buf, r->bytes->data() + r->pos, k);
        r->pos += k;
        r->delivered += k;
        return (ssize_t)k;
    }
    static int Seek(void* cookie, off64_t* offset, int whence)
    {
        auto* r = static_cast<CountingReader*>(cookie);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (off64_t)r->pos : (off64_t)r->bytes->size();
        if (base + *offset < 0) return -1;
        r->pos = (size_t)(base + *offset);
        *offset = (off64_t)r->pos;
        return 0;
    }
};

// Returns how many bytes of the file the reader took, and whether it found a profile.
size_t BytesTaken(const Bytes& file, bool* found)
{
    CountingReader reader{&file};
    cookie_io_functions_t io = {CountingReader::Read, nullptr, CountingReader::Seek, nullptr};
    FILE* f = fopencookie(&reader, "rb", io);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return 0;
    setvbuf(f, nullptr, _IONBF, 0);
    size_t size = 0;
    void* p = kroxReadEmbeddedProfile(f, &size);
    *found = p != nullptr;
    free(p);
    fclose(f);
    return reader.delivered;
}

TEST(EmbeddedProfileJpeg, LargeSegmentsAndImageDataAreSkippedUnread)
{
    const Bytes big(60000, 0x5A);
    Jpeg j;
    j.segment(0xE1, big).segment(0xE2, Bytes(60000, 'M')).icc(1, 1, Profile()).segment(0xED, big);
    j.segment(0xDA, {1, 1, 0, 0, 0x3F, 0}).raw(Bytes(1 << 20, 0x33)).eoi();
    bool found = false;
    const size_t taken = BytesTaken(j.b, &found);
    EXPECT_TRUE(found);
    EXPECT_LT(taken, Profile().size() + 200) << "the reader read skipped segments or image data";
}

TEST(EmbeddedProfileJpeg, TruncatedOrDamagedHeadersGiveNoProfile)
{
    const std::vector<Bytes> p = Pieces(Profile(), 3);
    const Bytes whole = JpegWith({{1, 3, p[0]}, {2, 3, p[1]}, {3, 3, p[2]}});
    // The last chunk's segment ends where its bytes end in the file.
    size_t end = 0;
    for (size_t i = 0; i + p[2].size() <= whole.size(); ++i)
        if (std::equal(p[2].begin(), p[2].end(), whole.begin() + i)) end = i + p[2].size();
    ASSERT_GT(end, 0u);
    // Cut anywhere before that end (in a marker, a length field, a chunk header or a payload): no profile.
    for (size_t cut = 0; cut < end; ++cut) {
        const Found r = Read(Slice(whole, 0, cut));
        EXPECT_FALSE(r.found) << "cut at " << cut << " of " << end;
        if (r.found) break;
    }
    // Cut after it: the chunks were all read whole before the damage, and make the profile.
    ExpectProfile(Read(Slice(whole, 0, end)), Profile());
    ExpectProfile(Read(Slice(whole, 0, end + 3)), Profile());

    // A length below 2, or a byte where a marker should be, ends the walk before the profile.
    for (uint16_t length : {0, 1}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(Read(Jpeg().u8(0xFF).u8(0xE0).u16(length).icc(1, 1, Profile()).image().b).found);
    }
    EXPECT_FALSE(Read(Jpeg().app0().u8(0x00).icc(1, 1, Profile()).image().b).found);
    EXPECT_FALSE(Read(Jpeg().app0().u8(0xFF).u8(0x00).icc(1, 1, Profile()).image().b).found);
    // A length reaching past the file's end.
    EXPECT_FALSE(Read(Jpeg().app0().u8(0xFF).u8(0xE2).u16(0xFFFF).raw(Jpeg::IccPayload(1, 1, Profile())).b).found);
}

// -------------------------------------------------------------------------------------------------- PNG

Bytes Zlib(const Bytes& data, int level = 9)
{
    uLongf size = compressBound((uLong)data.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), (uLong)data.size(), level), Z_OK);
    out.resize(size);
    return out;
}

// A PNG file written chunk by chunk, each with its CRC.
struct Png : BigEndianWriter<Png> {
    Png() { raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }
    Png& chunk(const char type[5], const Bytes& data)
    {
        u32((uint32_t)data.size());
        const size_t from = b.size();
        raw(Bytes(type, type + 4)).raw(data);
        return u32((uint32_t)crc32(0, b.data() + from, (uInt)(b.size() - from)));
    }
    Png& ihdr() { return chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}); }
    Png& idat() { return chunk("IDAT", Zlib({0, 0x80, 0x80, 0x80})); }
    Png& iend() { return chunk("IEND", {}); }
    Png& iccp(const Bytes& data) { return chunk("iCCP", data); }

    static Bytes IccpData(const std::string& keyword, uint8_t method, const Bytes& stream)
    {
        Bytes d(keyword.begin(), keyword.end());
        d.push_back(0);
        d.push_back(method);
        d.insert(d.end(), stream.begin(), stream.end());
        return d;
    }
};

Bytes IccpOf(const Bytes& profile)
{
    return Png::IccpData("ICC profile", 0, Zlib(profile));
}

TEST(EmbeddedProfilePng, TheFirstIccpChunkIsFoundWhereverItLies)
{
    const Bytes& prof = Profile();
    const Bytes data = IccpOf(prof);
    Bytes badCrc = Png().ihdr().iccp(data).idat().iend().b;
    badCrc[8 + 25 + 8 + data.size()] ^= 0xFF; // the iCCP chunk's CRC
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"before the image data", Png().ihdr().iccp(data).idat().iend().b},
        {"after other chunks", Png().ihdr().chunk("tEXt", {'a', 0, 'b'}).chunk("gAMA", {0, 0, 0xB1, 0x8F}).iccp(data).idat().iend().b},
        {"after the image data", Png().ihdr().idat().iccp(data).iend().b},
        {"after the end chunk", Png().ihdr().idat().iend().iccp(data).b},
        {"with a wrong CRC", badCrc},
        {"followed by a second iCCP", Png().ihdr().iccp(data).iccp(IccpOf(OtherProfile())).iend().b},
        {"keyword of 79 bytes", Png().ihdr().iccp(Png::IccpData(std::string(79, 'k'), 0, Zlib(prof))).iend().b},
        {"keyword of 1 byte", Png().ihdr().iccp(Png::IccpData("k", 0, Zlib(prof))).iend().b},
        {"stream stored uncompressed", Png().ihdr().iccp(Png::IccpData("k", 0, Zlib(prof, 0))).iend().b},
        {"bytes after the stream's end", Png().ihdr().iccp([&] { Bytes d = data; d.resize(d.size() + 5, 0xEE); return d; }()).iend().b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectProfile(Read(c.file), prof);
    }
}

// The byte after the keyword's NUL names the compression method; it is not looked at, and the stream
// starts after it.
TEST(EmbeddedProfilePng, TheStreamStartsAfterTheCompressionMethodByte)
{
    for (uint8_t method : {0, 1, 0x78}) {
        SCOPED_TRACE(method);
        ExpectProfile(Read(Png().ihdr().iccp(Png::IccpData("sRGB", method, Zlib(Profile()))).iend().b), Profile());
    }
}

TEST(EmbeddedProfilePng, AMalformedFirstIccpChunkGivesNoProfile)
{
    const Bytes stream = Zlib(Profile());
    Bytes damaged = stream;
    damaged[stream.size() / 2] ^= 0x55;
    damaged[stream.size() / 2 + 1] ^= 0xAA;
    Bytes badChecksum = stream;
    badChecksum.back() ^= 0x01;
    Bytes wrongHeader = stream;
    wrongHeader[1] ^= 0x01;
    const Bytes raw = Slice(stream, 2, stream.size() - 4); // deflate data without the zlib wrapping
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"empty data", {}},
        {"no NUL", Bytes{'s', 'R', 'G', 'B'}},
        {"NUL as the last byte", Bytes{'s', 'R', 'G', 'B', 0}},
        {"method byte as the last byte", Bytes{'s', 'R', 'G', 'B', 0, 0}},
        {"empty keyword", Png::IccpData("", 0, stream)},
        {"keyword of 80 bytes", Png::IccpData(std::string(80, 'k'), 0, stream)},
        {"damaged stream", Png::IccpData("sRGB", 0, damaged)},
        {"wrong Adler-32", Png::IccpData("sRGB", 0, badChecksum)},
        {"wrong zlib header", Png::IccpData("sRGB", 0, wrongHeader)},
        {"raw deflate data", Png::IccpData("sRGB", 0, raw)},
        {"stream cut short", Png::IccpData("sRGB", 0, Slice(stream, 0, stream.size() - 6))},
        {"stream of nothing", Png::IccpData("sRGB", 0, Zlib({}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first iCCP chunk ends the search: a good one after it is not looked for.
        EXPECT_FALSE(Read(Png().ihdr().iccp(c.data).iccp(IccpOf(Profile())).idat().iend().b).found);
    }
}

TEST(EmbeddedProfilePng, LengthsBeyondTheFileOrTheFormatGiveNoProfile)
{
    const Bytes data = IccpOf(Profile());
    // An iCCP chunk whose length claims more than the file holds, though its stream is whole.
    for (uint32_t claimed : {(uint32_t)data.size() + 5, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claimed);
        EXPECT_FALSE(Read(Png().ihdr().u32(claimed).raw({'i', 'C', 'C', 'P'}).raw(data).u32(0).b).found);
    }
    // Another chunk claiming 2 GiB before a good iCCP: the iCCP lies inside its claimed data.
    EXPECT_FALSE(Read(Png().ihdr().u32(0x7FFFFFFFu).raw({'t', 'E', 'X', 't'}).raw({'a', 0}).iccp(data).b).found);
    EXPECT_FALSE(Read(Png().ihdr().u32(0x80000000u).raw({'t', 'E', 'X', 't'}).u32(0).iccp(data).b).found);
    // Chunks that stop in their length or type, or where a CRC should be.
    const Bytes whole = Png().ihdr().iccp(data).b;
    for (size_t cut : {(size_t)8, (size_t)10, (size_t)14, (size_t)33, (size_t)35, (size_t)39, (size_t)43, whole.size() - 10, whole.size() - 5}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(Read(Slice(whole, 0, cut)).found);
    }
    // A stream that ends within the first bytes of a chunk that the file does not hold whole: no profile.
    Bytes tiny = Png::IccpData("k", 0, Zlib(Bytes(1000, 0)));
    ASSERT_LT(tiny.size(), 40u);
    tiny.resize(200, 0xEE);
    EXPECT_FALSE(Read(Png().ihdr().u32((uint32_t)tiny.size() + 1).raw({'i', 'C', 'C', 'P'}).raw(tiny).b).found);
    EXPECT_TRUE(Read(Png().ihdr().u32((uint32_t)tiny.size()).raw({'i', 'C', 'C', 'P'}).raw(tiny).b).found);
    // The iCCP chunk's CRC is not needed.
    ExpectProfile(Read(Slice(whole, 0, whole.size() - 4)), Profile());
}

long PeakResidentKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A stream of `mib` MiB of zeros, about a thousandth of that compressed; built in pieces, so the test itself
// holds no more than that.
Bytes ZeroBomb(size_t mib)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes out;
    Bytes piece(1 << 16);
    for (size_t i = 0; i < mib; ++i) {
        z.next_in = const_cast<uint8_t*>(zeros.data());
        z.avail_in = (uInt)zeros.size();
        const int flush = i + 1 == mib ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = piece.data();
            z.avail_out = (uInt)piece.size();
            rc = deflate(&z, flush);
            out.insert(out.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

TEST(EmbeddedProfilePng, AStreamInflatingPastTheBoundGivesNoProfileWithoutHoldingIt)
{
    constexpr size_t kBombMiB = 320;
    static_assert(kBombMiB << 20 >= 5 * (size_t)KROX_MAX_EMBEDDED_PROFILE, "the bomb must be far past the bound");
    Bytes file = Png().ihdr().iccp(Png::IccpData("bomb", 0, ZeroBomb(kBombMiB))).iend().b;
    ASSERT_LT(file.size(), 1u << 20);

    const long before = PeakResidentKiB();
    FILE* f = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    const Found r = ReadFrom(f);
    fclose(f);
    const long grown = PeakResidentKiB() - before;
    EXPECT_FALSE(r.found);
    // The bound and the blocks freed while growing to it (an instrumented build keeps freed blocks for a
    // while), with slack: far below the 320 MiB that inflating the whole stream would hold.
    EXPECT_LT(grown, 240L * 1024) << "the reader held " << grown / 1024 << " MiB";

    // A stream inflating to exactly the bound is accepted (a block of zeros, which no one would open).
    const Found atBound = Read(Png().ihdr().iccp(Png::IccpData("zeros", 0, ZeroBomb(KROX_MAX_EMBEDDED_PROFILE >> 20))).iend().b);
    EXPECT_TRUE(atBound.found);
    EXPECT_EQ(atBound.bytes.size(), (size_t)KROX_MAX_EMBEDDED_PROFILE);
}

// -------------------------------------------------------------------------------------------- other files

TEST(EmbeddedProfile, OtherFormatsAndShortFilesGiveNoProfile)
{
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"BMP", Bytes{'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}},
        {"TIFF, little-endian", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},
        {"TIFF, big-endian", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}},
        {"JPEG without FF after SOI", Bytes{0xFF, 0xD8, 0x00, 0xE2, 0, 16, 'I', 'C', 'C', '_'}},
        {"PNG signature with one byte wrong", [] { Bytes b = Png().ihdr().iccp(IccpOf(Profile())).b; b[4] = 0x0A; return b; }()},
        {"empty", {}},
        {"PNG signature alone", Png().b},
        {"SOI and APP0 start, 7 bytes", Slice(Jpeg().app0().b, 0, 7)},
        {"SOI and an ICC segment start, 6 bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE2, 0x01, 0x00}},
        {"SOI only", Jpeg().b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Read(c.file).found);
    }
}

TEST(EmbeddedProfile, NoFileOrNoSizeGivesNothing)
{
    size_t size = 99;
    EXPECT_EQ(kroxReadEmbeddedProfile(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    const Bytes file = Jpeg().icc(1, 1, Profile()).image().b;
    std::vector<uint8_t> copy = file;
    FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kroxReadEmbeddedProfile(f, nullptr), nullptr);
    fclose(f);
}

// The reader starts where the file stands: an image after other bytes is read from its own start.
TEST(EmbeddedProfile, ReadsFromTheFilesPosition)
{
    for (const Bytes& image : {Jpeg().icc(1, 1, Profile()).image().b, Png().ihdr().iccp(IccpOf(Profile())).iend().b}) {
        Bytes file(100, 0xAB);
        file.insert(file.end(), image.begin(), image.end());
        FILE* f = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseek(f, 100, SEEK_SET), 0);
        ExpectProfile(ReadFrom(f), Profile());
        fclose(f);
    }
}

// Files written by other programs: a JPEG from Argyll CMS's cctiff (libjpeg; the profile in two chunks,
// after JFIF and a comment) and a PNG from pngcrush (libpng; iCCP right after IHDR).
TEST(EmbeddedProfile, FilesWrittenByOtherProgramsYieldTheirProfiles)
{
    struct Case {
        const char* image;
        const char* profile;
    };
    const Case cases[] = {
        {"embed/cctiff-disp-ebu-lut.jpg", "profiles/disp-ebu-lut.icc"},
        {"embed/pngcrush-disp-p3dci-shaper-matrix.png", "profiles/disp-p3dci-shaper-matrix.icc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const Bytes image = TestDataFile(c.image);
        const Bytes profile = TestDataFile(c.profile);
        ExpectProfile(Read(image), profile);
    }
}

} // namespace
