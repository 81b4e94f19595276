// Saving a profile to each kind of sink, profiles opened for writing, and tags that share one body.
//
// The profiles are the built-in version 4 Lab profile, whose 'mAB '/'mBA ' tables and 'mluc' texts are
// written with seeks back to patch their offsets, real colord profiles whose 'meta' dictionary is written
// the same way, and small profiles laid out by hand after the ICC.1 header and tag-directory layout.

#include <gtest/gtest.h>

#include "error_capture.h"
#include "failing_allocator.h"
#include "kro_profile.h"
#include "scratch_dir.h"
#include "test_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A folder of its own for every test, removed with what is left in it.
class SaveTest : public RecordingLastError, protected ScratchDir {
protected:
    SaveTest() : ScratchDir("krosave") {}
};

Bytes SaveToMem(kroHPROFILE h)
{
    uint32_t n = 0;
    if (!kroSaveProfileToMem(h, NULL, &n) || n == 0) return {};
    Bytes out(n);
    if (!kroSaveProfileToMem(h, out.data(), &n)) return {};
    return out;
}

// The tag's body as the profile would write it: raw bytes, or the decoded object encoded again.
Bytes RawTag(kroHPROFILE h, uint32_t sig)
{
    const uint32_t n = kroReadRawTag(h, sig, NULL, 0);
    Bytes b(n);
    if (n != 0) b.resize(kroReadRawTag(h, sig, b.data(), n));
    return b;
}

std::string Ascii(const kroMLU* mlu)
{
    if (mlu == NULL) return "(none)";
    char buf[512] = {0};
    kroMLUgetASCII(mlu, "en", "US", buf, sizeof buf);
    return buf;
}

std::string Narrow(const wchar_t* w)
{
    std::string s;
    for (; w != NULL && *w != 0; ++w) s += (char)*w;
    return s;
}

// A dictionary's entries in an order of their own: a dictionary reads its entries newest first, so the
// order of the list says nothing about the entries.
std::vector<std::string> DictEntries(const kroDict* d)
{
    std::vector<std::string> out;
    for (const kroDictEntry* e = kroDictGetEntryList(d); e != NULL; e = kroDictNextEntry(e))
        out.push_back(Narrow(e->Name) + "=" + Narrow(e->Value) + "|" + Ascii(e->DisplayName) + "|" +
                      Ascii(e->DisplayValue));
    std::sort(out.begin(), out.end());
    return out;
}

// Decodes every tag this build can decode; returns the signatures that decoded.
std::vector<uint32_t> DecodeEveryTag(kroHPROFILE h)
{
    std::vector<uint32_t> decoded;
    for (uint32_t i = 0; i < kroGetTagCount(h); ++i) {
        const uint32_t sig = kroGetTagSignature(h, i);
        if (kroReadTag(h, sig) != NULL) decoded.push_back(sig);
    }
    return decoded;
}

// ------------------------------------------------------ every kind of sink

constexpr uint32_t kMeta = KRO_SIG('m', 'e', 't', 'a'), kDict = KRO_SIG('d', 'i', 'c', 't'),
                   kMAB = KRO_SIG('m', 'A', 'B', ' '), kA2B0 = KRO_SIG('A', '2', 'B', '0');

struct SinkCase {
    const char* name;
    std::function<kroHPROFILE()> make;
    uint32_t mustDecode; // a tag whose writer seeks back, which must be among the decoded tags
};

kroHPROFILE FromData(const char* file)
{
    const Bytes b = TestDataFile(file);
    return kroOpenProfileFromMem(b.data(), (uint32_t)b.size());
}

const SinkCase kSinkCases[] = {
    {"built-in Lab v4", [] { return kroCreateLab4Profile(NULL); }, kA2B0},
    {"colord sRGB", [] { return FromData("profiles/sRGB.icc"); }, kMeta},
    {"colord AdobeRGB1998", [] { return FromData("profiles/AdobeRGB1998.icc"); }, kMeta},
};

TEST_F(SaveTest, FileStreamAndMemoryGetTheSameBytesFromTagsThatSeekBack)
{
    for (const SinkCase& c : kSinkCases) {
        SCOPED_TRACE(c.name);
        kroHPROFILE h = c.make();
        ASSERT_NE(h, nullptr);
        const std::vector<uint32_t> decoded = DecodeEveryTag(h);
        ASSERT_NE(std::find(decoded.begin(), decoded.end(), c.mustDecode), decoded.end());
        if (c.mustDecode == kA2B0) {
            ASSERT_EQ(_kroTagDecodedType(h, kA2B0), kMAB);
        }

        const Bytes mem = SaveToMem(h);
        ASSERT_GT(mem.size(), 132u);
        EXPECT_EQ(Get32(mem, 0), mem.size()) << "the size field gives the bytes written";

        const std::string file = Path("file.icc");
        EXPECT_TRUE(kroSaveProfileToFile(h, file.c_str()));
        EXPECT_EQ(ReadFileBytes(file), mem) << "saved to a file";

        const std::string stream = Path("stream.icc");
        FILE* f = fopen(stream.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(kroSaveProfileToStream(h, f));
        EXPECT_EQ(ReadFileBytes(stream), mem) << "saved to a stream";

        // A stream the caller has already written to takes the profile after what it holds.
        f = fopen(stream.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fputs("lead", f), 1);
        EXPECT_TRUE(kroSaveProfileToStream(h, f));
        Bytes led = {'l', 'e', 'a', 'd'};
        led.insert(led.end(), mem.begin(), mem.end());
        EXPECT_EQ(ReadFileBytes(stream), led) << "saved after a lead-in";

        // Opened again, every tag is there and decodes to what was saved.
        kroHPROFILE back = kroOpenProfileFromMem(mem.data(), (uint32_t)mem.size());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(kroGetTagCount(back), kroGetTagCount(h));
        for (uint32_t sig : decoded) {
            const void* obj = kroReadTag(back, sig);
            ASSERT_NE(obj, nullptr) << std::hex << sig;
            if (_kroTagDecodedType(back, sig) == kDict) {
                EXPECT_EQ(DictEntries(static_cast<const kroDict*>(obj)),
                          DictEntries(static_cast<const kroDict*>(kroReadTag(h, sig))));
            } else {
                EXPECT_EQ(RawTag(back, sig), RawTag(h, sig)) << std::hex << sig;
            }
        }
        if (c.mustDecode == kMeta) {
            EXPECT_FALSE(DictEntries(static_cast<const kroDict*>(kroReadTag(back, kMeta))).empty());
        }
        kroCloseProfile(back);
        kroCloseProfile(h);
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"file.icc", "stream.icc"})) << "no temporary file is left";
}

// Every handler tells the same size after a write that went back over earlier bytes: the furthest
// position written, counted from where writing began.
TEST_F(SaveTest, EveryHandlerCountsTheFurthestPositionWritten)
{
    Bytes block(64, 0);
    const std::string file = Path("h.bin"), stream = Path("s.bin");
    FILE* led = fopen(stream.c_str(), "wb");
    ASSERT_NE(led, nullptr);
    ASSERT_EQ(fputs("xyz", led), 1);
    struct Case {
        const char* name;
        kroIOHandler* io;
        uint32_t start; // where the handler's positions begin
    };
    const Case cases[] = {
        {"counting", kroOpenIOhandlerFromNULL(NULL), 0},
        {"memory", kroOpenIOhandlerFromMem(NULL, block.data(), (uint32_t)block.size(), "w"), 0},
        {"file", kroOpenIOhandlerFromFile(NULL, file.c_str(), "w"), 0},
        {"stream", kroOpenIOhandlerFromStream(NULL, led), 3},
    };
    const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, patch[4] = {0xA, 0xB, 0xC, 0xD};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kroIOHandler* io = c.io;
        ASSERT_NE(io, nullptr);
        EXPECT_TRUE(io->Write(io, 12, twelve));
        EXPECT_EQ(io->UsedSpace, 12u);
        EXPECT_TRUE(io->Seek(io, c.start + 4));
        EXPECT_TRUE(io->Write(io, 4, patch));
        EXPECT_EQ(io->UsedSpace, 12u) << "rewritten bytes are not counted twice";
        EXPECT_TRUE(io->Seek(io, c.start + 12));
        EXPECT_TRUE(io->Write(io, 4, patch));
        EXPECT_EQ(io->UsedSpace, 16u);
        EXPECT_TRUE(kroCloseIOhandler(io));
    }
    const Bytes expect = {1, 2, 3, 4, 0xA, 0xB, 0xC, 0xD, 9, 10, 11, 12, 0xA, 0xB, 0xC, 0xD};
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 16), expect);
    EXPECT_EQ(ReadFileBytes(file), expect);
    Bytes withLead = {'x', 'y', 'z'};
    withLead.insert(withLead.end(), expect.begin(), expect.end());
    EXPECT_EQ(ReadFileBytes(stream), withLead);
}

// ----------------------------------------------- profiles opened for writing

constexpr uint32_t kCprt = KRO_SIG('c', 'p', 'r', 't'), kDesc = KRO_SIG('d', 'e', 's', 'c'),
                   kDmnd = KRO_SIG('d', 'm', 'n', 'd');

void WriteBytes(const std::string& path, const Bytes& b)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
    fclose(f);
}

kroMLU* Text(kroContext ctx, const char* s)
{
    kroMLU* mlu = kroMLUalloc(ctx, 1);
    if (mlu != NULL) kroMLUsetASCII(mlu, "en", "US", s);
    return mlu;
}

TEST_F(SaveTest, OpeningForWritingLeavesTheFileAloneUntilTheSaveOnClose)
{
    const std::string path = Path("w.icc");
    const Bytes old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    WriteBytes(path, old);

    kroHPROFILE h = kroOpenProfileFromFile(path.c_str(), "w");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadFileBytes(path), old) << "opening for writing does not empty the file";
    kroMLU* text = Text(NULL, "written on close");
    ASSERT_TRUE(kroWriteTag(h, kCprt, text));
    kroMLUfree(text);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_TRUE(kroCloseProfile(h));

    const Bytes saved = ReadFileBytes(path);
    ASSERT_GT(saved.size(), 132u);
    EXPECT_EQ(Get32(saved, 0), saved.size());
    EXPECT_EQ(Get32(saved, 36), KRO_SIG('a', 'c', 's', 'p'));
    kroHPROFILE back = kroOpenProfileFromMem(saved.data(), (uint32_t)saved.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Ascii(static_cast<const kroMLU*>(kroReadTag(back, kCprt))), "written on close");
    kroCloseProfile(back);
    EXPECT_EQ(Files(), std::vector<std::string>{"w.icc"}) << "no temporary file is left";

    // A file that could never be made is refused when the profile is opened, as before.
    const std::string nowhere = Path("no/such.icc");
    EXPECT_EQ(kroOpenProfileFromFile(nowhere.c_str(), "w"), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorFile);
    EXPECT_EQ(g_error.text, "Couldn't create '" + nowhere + "'");
    EXPECT_EQ(Files(), std::vector<std::string>{"w.icc"});
}

TEST_F(SaveTest, AFailedSaveOnCloseLeavesTheOldFile)
{
    const std::string path = Path("keep.icc");
    const Bytes old = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    FailingAllocator fa;
    kroSetLogErrorHandlerTHR(fa.ctx(), RecordError);
    const long live = FailingAllocator::Live();
    // Every allocation of the save on close fails in turn, until the save has all it needs.
    bool saved = false;
    for (int budget = 0; budget < 500 && !saved; ++budget) {
        SCOPED_TRACE(budget);
        WriteBytes(path, old);
        FailingAllocator::Succeed();
        kroHPROFILE h = kroOpenProfileFromFileTHR(fa.ctx(), path.c_str(), "w");
        ASSERT_NE(h, nullptr);
        kroMLU* text = Text(fa.ctx(), "replacement");
        ASSERT_TRUE(kroWriteTag(h, kCprt, text));
        kroMLUfree(text);

        FailingAllocator::FailAfter(budget);
        saved = kroCloseProfile(h) != FALSE;
        FailingAllocator::Succeed();
        EXPECT_EQ(FailingAllocator::Live(), live) << "the profile is freed whether or not it was saved";
        EXPECT_EQ(Files(), std::vector<std::string>{"keep.icc"}) << "no temporary file is left";
        if (!saved) {
            EXPECT_EQ(ReadFileBytes(path), old) << "a failed save keeps the old file";
        }
    }
    ASSERT_TRUE(saved);
    const Bytes now = ReadFileBytes(path);
    kroHPROFILE back = kroOpenProfileFromMem(now.data(), (uint32_t)now.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Ascii(static_cast<const kroMLU*>(kroReadTag(back, kCprt))), "replacement");
    kroCloseProfile(back);
}

// ------------------------------------------------------ tags sharing a body

// A version 2.1 display profile whose 'cprt', 'desc' and 'dmnd' entries all list one 'text' body.
// 'cprt' and 'desc' have different tag rules, so 'desc' is read on its own; 'dmnd' has the rule of
// 'desc' and is read through a link to it.
Bytes ThreeTagsOverOneBody(const char* text)
{
    Bytes body = {'t', 'e', 'x', 't', 0, 0, 0, 0};
    body.insert(body.end(), text, text + strlen(text) + 1);
    const uint32_t at = 128 + 4 + 3 * 12;
    Bytes p(at, 0);
    Put32(p, 8, 0x02100000u);
    Put32(p, 12, KRO_SIG('m', 'n', 't', 'r'));
    Put32(p, 16, KRO_SIG('R', 'G', 'B', ' '));
    Put32(p, 20, KRO_SIG('X', 'Y', 'Z', ' '));
    Put32(p, 36, KRO_SIG('a', 'c', 's', 'p'));
    Put32(p, 68, 0x0000F6D6); // D50, as every saved header has it
    Put32(p, 72, 0x00010000);
    Put32(p, 76, 0x0000D32D);
    Put32(p, 128, 3);
    const uint32_t sigs[3] = {kCprt, kDesc, kDmnd};
    for (int i = 0; i < 3; ++i) {
        Put32(p, 132 + 12 * i, sigs[i]);
        Put32(p, 136 + 12 * i, at);
        Put32(p, 140 + 12 * i, (uint32_t)body.size());
    }
    p.insert(p.end(), body.begin(), body.end());
    while (p.size() % 4) p.push_back(0);
    Put32(p, 0, (uint32_t)p.size());
    return p;
}

TEST_F(SaveTest, AnUntouchedSaveKeepsEveryEntryOfABodySharedAcrossRules)
{
    const char* text = "One body for three tags";
    const Bytes src = ThreeTagsOverOneBody(text);
    kroHPROFILE h = kroOpenProfileFromMem(src.data(), (uint32_t)src.size());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(kroGetTagCount(h), 3u);
    ASSERT_EQ(kroTagLinkedTo(h, kDesc), 0u) << "the fixture needs 'desc' read on its own";
    ASSERT_EQ(kroTagLinkedTo(h, kDmnd), kDesc) << "the fixture needs 'dmnd' linked to 'desc'";

    const Bytes body = TagOf(src, kCprt);
    ASSERT_FALSE(body.empty());
    const Bytes out = SaveToMem(h);
    ASSERT_GT(out.size(), 132u);
    ASSERT_EQ(Get32(out, 128), 3u);
    const uint32_t sharedAt = Get32(out, 136);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t off = Get32(out, 136 + 12 * i), size = Get32(out, 140 + 12 * i);
        EXPECT_NE(off, 0u);
        EXPECT_EQ(size, body.size());
        EXPECT_EQ(off, sharedAt) << "the body is written once and listed by every entry";
    }
    EXPECT_EQ(out, src) << "an untouched save gives the bytes it read";

    kroHPROFILE back = kroOpenProfileFromMem(out.data(), (uint32_t)out.size());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(kroGetTagCount(back), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t sig = kroGetTagSignature(back, i);
        SCOPED_TRACE(sig);
        uint32_t off = 0, size = 0;
        ASSERT_TRUE(kroGetTagOffsetAndSize(back, i, &off, &size));
        EXPECT_NE(off, 0u);
        EXPECT_NE(size, 0u);
        EXPECT_EQ(RawTag(back, sig), body);
        EXPECT_EQ(Ascii(static_cast<const kroMLU*>(kroReadTag(back, sig))), text);
    }
    kroCloseProfile(back);
    kroCloseProfile(h);

    // With any one of the three decoded first, every entry is still saved and reads the same text.
    for (uint32_t first : {kCprt, kDesc, kDmnd}) {
        SCOPED_TRACE(first);
        h = kroOpenProfileFromMem(src.data(), (uint32_t)src.size());
        ASSERT_NE(h, nullptr);
        ASSERT_NE(kroReadTag(h, first), nullptr);
        const Bytes again = SaveToMem(h);
        kroCloseProfile(h);
        back = kroOpenProfileFromMem(again.data(), (uint32_t)again.size());
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(kroGetTagCount(back), 3u);
        for (uint32_t sig : {kCprt, kDesc, kDmnd})
            EXPECT_EQ(Ascii(static_cast<const kroMLU*>(kroReadTag(back, sig))), text) << std::hex << sig;
        kroCloseProfile(back);
    }
}

} // namespace
