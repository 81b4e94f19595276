// The wide-text and record-list tag types against hand-made ICC.1 layouts and real profiles: 'mluc', 'pseq',
// 'psid', 'clrt', 'ncl2' and 'dict', their UTF-16 text, embedded texts and position tables.

#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// kDesc gets no test group of its own in this document; it names the type of the texts that a
// version 2 'pseq' embeds.
constexpr kroTagTypeSignature kMluc = KRO_SIG('m', 'l', 'u', 'c'), kPseq = KRO_SIG('p', 's', 'e', 'q'),
                              kPsid = KRO_SIG('p', 's', 'i', 'd'), kClrt = KRO_SIG('c', 'l', 'r', 't'),
                              kNcl2 = KRO_SIG('n', 'c', 'l', '2'), kDict = KRO_SIG('d', 'i', 'c', 't'),
                              kDesc = KRO_SIG('d', 'e', 's', 'c');
// ICC version numbers, 4.4 and 2.1. The 'pseq' tests depend on the choice: under kV4 the embedded
// texts are 'mluc', under kV2 they are 'desc'.
constexpr uint32_t kV4 = 0x04400000u, kV2 = 0x02100000u;

// A tag body under construction, big-endian.
struct Tag : BigEndianWriter<Tag> {
    // The type base takes 8 bytes, the signature and a zero word, so the first number of a body
    // sits at byte 8. The offsets used in these tests count from the start of the signature.
    explicit Tag(const char* sig) { str(sig, 4).u32(0); }
    Tag& u64(uint64_t v) { return u32((uint32_t)(v >> 32)).u32((uint32_t)v); }
    // Exactly n bytes: the text, then zeros.
    Tag& str(const char* s, size_t n)
    {
        // A text longer than n is cut without a terminator and a shorter one is padded:
        // str("Cyan", 32) gives 4 letters and 28 zeros. A name that fills its field exactly
        // therefore has no zero after it.
        for (size_t i = 0; i < n; i++) u8(i < strlen(s) ? (uint8_t)s[i] : 0);
        return *this;
    }
    Tag& utf16(const std::u16string& s)
    {
        // Units go out as given, without a check for pairs, so a test can also write broken
        // surrogates.
        for (char16_t c : s) u16(c);
        return *this;
    }
    // Overwrites a 32-bit number already written at a byte offset.
    Tag& at32(size_t off, uint32_t v)
    {
        // The shifts run 24, 16, 8, 0, most significant byte first. The offset includes the 8-byte
        // type base, so at32(8, v) replaces the first number of the body. The four bytes must
        // exist already, because nothing grows here.
        for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (24 - 8 * i));
        return *this;
    }
    size_t size() const { return b.size(); }
};

// A context that records errors and the largest allocation.
class Context {
public:
    // g_error is shared by the tests, so it is cleared here to keep an earlier failure from
    // satisfying a later check. The counts are reset last, which leaves the setup of the context
    // out of the allocation limits that tests check afterwards.
    Context()
    {
        kroSetLogErrorHandlerTHR(mem_.ctx(), RecordError);
        g_error = LastError();
        FailingAllocator::ResetCounts();
    }
    kroContext get() const { return mem_.ctx(); }

private:
    FailingAllocator mem_;
};

// A handler copy as the tag access functions make it.
struct Handler {
    kroTagTypeEntry e{};
    bool ok = false;
    Handler(kroContext ctx, kroTagTypeSignature sig, uint32_t version)
    {
        // The registered row is copied before the context and version are filled in, so those
        // settings stay with this object and do not alter the row. Without a registered handler ok
        // stays false and the entry stays zeroed.
        const kroTagTypeEntry* row = _kroGetTagTypeHandler(ctx, sig);
        if (row == NULL) return;
        e = *row;
        e.ContextID = ctx;
        e.ICCVersion = version;
        ok = true;
    }
    // Reads a whole tag (type base included); NULL when the type differs or the body is refused.
    void* Read(const Bytes& tag, uint32_t* n = nullptr)
    {
        uint32_t items = 0;
        // The stream is opened for reading, which is why the const of the tag bytes can be cast
        // away.
        kroIOHandler* io = kroOpenIOhandlerFromMem(e.ContextID, (void*)tag.data(), (uint32_t)tag.size(), "r");
        void* obj = NULL;
        // The order of the tests matters. The size is checked before 8 is subtracted from it, so
        // the body size cannot wrap, and reading the type base leaves the stream at the first body
        // byte, where ReadPtr starts.
        if (io != NULL && tag.size() >= 8 && _kroReadTypeBase(io) == e.Signature)
            obj = e.ReadPtr(&e, io, &items, (uint32_t)tag.size() - 8);
        kroCloseIOhandler(io);
        // The item count is handed out on failure too; it is 0 unless the reader has set it.
        if (n != nullptr) *n = items;
        return obj;
    }
    // The whole tag written for an object, or an empty result when the writer refuses it.
    Bytes Write(void* obj)
    {
        // One MiB is the largest tag that a test can write; the result is cut to the bytes used.
        Bytes out(1 << 20);
        kroIOHandler* io = kroOpenIOhandlerFromMem(e.ContextID, out.data(), (uint32_t)out.size(), "w");
        bool done = io != NULL && _kroWriteTypeBase(io, e.Signature) && e.WritePtr(&e, io, obj, 1);
        // The used size is taken before the stream is closed, since io may not be touched
        // afterwards. The close also comes before the early return, so a refused write does not
        // leak the stream.
        const uint32_t used = io != NULL ? io->UsedSpace : 0;
        kroCloseIOhandler(io);
        if (!done) return {};
        out.resize(used);
        return out;
    }
    void Free(void* obj)
    {
        // NULL is accepted, so the result of a refused Read can be passed straight in.
        if (obj != NULL) e.FreePtr(&e, obj);
    }
};

std::string UTF8(const kroMLU* mlu, const char* lang, const char* country)
{
    // The buffer starts as zeros, so a lookup that stores nothing comes back as an empty string
    // instead of stray bytes.
    char buf[512] = {};
    kroMLUgetUTF8(mlu, lang, country, buf, sizeof buf);
    return buf;
}

std::wstring Wide(const kroMLU* mlu, const char* lang, const char* country)
{
    wchar_t buf[512] = {};
    // The size passed is in bytes, not characters: sizeof buf is 512 times the size of wchar_t.
    kroMLUgetWide(mlu, lang, country, buf, sizeof buf);
    return buf;
}

// A tag of a profile file, found through the header and the tag directory.
Bytes ProfileTag(const std::string& file, const char* tagSig)
{
    return TagOf(TestDataFile("profiles/" + file), tagSig);
}

// ---------------------------------------------------------------------------
// UTF-16

Bytes UnitsBE(const std::u16string& s)
{
    Bytes b;
    for (char16_t c : s) {
        // The high byte goes first, so the unit 0xD83D becomes D8 3D.
        b.push_back((uint8_t)(c >> 8));
        b.push_back((uint8_t)c);
    }
    return b;
}

// Decodes the units of s; returns whether it succeeded and the characters.
bool Decode(const std::u16string& s, std::vector<wchar_t>* out, uint32_t* chars)
{
    Bytes b = UnitsBE(s);
    b.push_back(0x55); // a byte past the units that the reader must not take
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, b.data(), (uint32_t)b.size(), "r");
    // The array gets one slot more than there are units, and each slot holds a marker. Afterwards
    // a zero means the reader cleared the slot, while 0x7777 means it left the slot alone.
    out->assign(s.size() + 1, (wchar_t)0x7777);
    const bool ok = _kroReadWCharArrayEx(io, (uint32_t)s.size(), out->data(), chars);
    // Two bytes per unit must be consumed even when decoding fails, and the extra 0x55 must remain
    // unread. A caller can then find what follows the text without regard to its content.
    EXPECT_EQ(io->Tell(io), 2 * s.size());
    kroCloseIOhandler(io);
    return ok;
}

// Four units shrink to three characters here. The pair gives 0x10000 + (0xD83D - 0xD800) * 0x400 +
// (0xDE00 - 0xDC00) = 0x10000 + 0xF400 + 0x200 = 0x1F600. The five slots end as 'a', 0x1F600, 'z',
// 0 and the marker. Holding the character in one slot needs a wchar_t wider than 16 bits.
TEST(TagTextUTF16, PairsDecodeToOneCharacterAndUnpairedSurrogatesFail)
{
    std::vector<wchar_t> out;
    uint32_t chars = 0;
    ASSERT_TRUE(Decode(u"a\xD83D\xDE00z", &out, &chars));
    EXPECT_EQ(chars, 3u);
    EXPECT_EQ(out[0], L'a');
    EXPECT_EQ((uint32_t)out[1], 0x1F600u);
    EXPECT_EQ(out[2], L'z');
    EXPECT_EQ(out[3], 0) << "the characters a pair saves are cleared";
    EXPECT_EQ(out[4], (wchar_t)0x7777) << "nothing is stored beyond the unit count";

    // This is the highest pair: 0x10000 + 0x3FF * 0x400 + 0x3FF = 0x10FFFF, the last Unicode
    // character.
    ASSERT_TRUE(Decode(u"\xDBFF\xDFFF", &out, &chars));
    EXPECT_EQ((uint32_t)out[0], 0x10FFFFu);

    struct Bad {
        std::u16string units;
        const char* why;
    };
    const Bad bad[] = {{u"\xDE00", "a low surrogate alone"},
                       {u"ab\xD83D", "a high surrogate as the last unit"},
                       {u"\xD83Dx", "a high surrogate before a plain unit"},
                       {u"\xD83D\xD83D\xDE00", "two high surrogates"}};
    for (const Bad& c : bad) EXPECT_FALSE(Decode(c.units, &out, &chars)) << c.why;
}

TEST(TagTextUTF16, NullArraySkipsTheUnits)
{
    // The text starts with two lone low surrogates, which decoding would refuse, so the first call
    // shows that skipping does not look at the units. It moves 6 of the 10 bytes; the second call
    // needs 6 more and finds 4.
    Bytes b = UnitsBE(u"\xDE00\xDE00xyz");
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, b.data(), (uint32_t)b.size(), "r");
    EXPECT_TRUE(_kroReadWCharArray(io, 3, NULL));
    EXPECT_EQ(io->Tell(io), 6u);
    EXPECT_FALSE(_kroReadWCharArray(io, 3, NULL)) << "only two units remain";
    kroCloseIOhandler(io);
}

TEST(TagTextUTF16, WriterEmitsPairsAboveTheBasicPlane)
{
    struct Case {
        uint32_t c;
        std::u16string units;
    };
    const Case cases[] = {
        {0x41, u"A"},
        {0xE9, u"\xE9"},
        {0xFFFD, u"\xFFFD"},
        {0x1F600, u"\xD83D\xDE00"},
        {0x10000, u"\xD800\xDC00"},
        {0x10FFFF, u"\xDBFF\xDFFF"},
        {0xFFFFFFE9u, u"\xE9"},  // an 8-bit character widened with its sign
        {0xD800, u"\xFFFD"},     // a surrogate code on its own cannot be written
        {0x110000, u"\xFFFD"},   // beyond Unicode
    };
    for (const Case& c : cases) {
        // Where wchar_t is a signed 32-bit type, 0xFFFFFFE9 arrives as a negative character, just
        // as a signed char holding 0xE9 does once it is widened.
        const wchar_t w[1] = {(wchar_t)c.c};
        // Eight bytes are ample for one character, which takes at most two units. The 0xAA filling
        // does not reach the comparison, because the buffer is cut to the used size first.
        Bytes out(8, 0xAA);
        kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, out.data(), (uint32_t)out.size(), "w");
        ASSERT_TRUE(_kroWriteWCharArray(io, 1, w));
        const uint32_t used = io->UsedSpace;
        kroCloseIOhandler(io);
        out.resize(used);
        EXPECT_EQ(out, UnitsBE(c.units)) << std::hex << "character 0x" << c.c;
        // The unit counter has to agree with what the writer emits: 1 for 0x41, 2 for 0x10000, and
        // 1 for a code that is replaced by 0xFFFD. If the two differed, a length computed by
        // counting would not match the text written.
        EXPECT_EQ(_kroWCharArrayUnits(1, w), c.units.size());
    }
}

// ---------------------------------------------------------------------------
// 'mluc'

// Three records, strings in record order: en/US "Hello", de/DE "Hallo!", fr/FR "Salut".
Tag ThreeLanguages()
{
    // The strings begin after the type base, the two header numbers and the records: 8 + 8 + 3 *
    // 12 = 52. "Hello" takes 10 bytes, so "Hallo!" starts at 62; that takes 12, so "Salut" starts
    // at 74 and the tag ends at 84.
    Tag t("mluc");
    t.u32(3).u32(12);
    t.str("en", 2).str("US", 2).u32(10).u32(52);
    t.str("de", 2).str("DE", 2).u32(12).u32(62);
    t.str("fr", 2).str("FR", 2).u32(10).u32(74);
    t.utf16(u"Hello").utf16(u"Hallo!").utf16(u"Salut");
    return t;
}

TEST(TagTextMLU, SeveralRecordsReadAndWriteBackTheSameBytes)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    ASSERT_TRUE(h.ok);
    const Tag t = ThreeLanguages();
    uint32_t n = 0;
    auto* mlu = (kroMLU*)h.Read(t.b, &n);
    ASSERT_NE(mlu, nullptr);
    // The whole table counts as one item, however many translations it holds.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(kroMLUtranslationsCount(mlu), 3u);
    EXPECT_EQ(UTF8(mlu, "en", "US"), "Hello");
    EXPECT_EQ(UTF8(mlu, "de", "DE"), "Hallo!");
    EXPECT_EQ(UTF8(mlu, "fr", "FR"), "Salut");
    char lang[3], country[3];
    // Translation indices start at 0, so index 2 is the third record of the file.
    ASSERT_TRUE(kroMLUtranslationsCodes(mlu, 2, lang, country));
    EXPECT_STREQ(lang, "fr");
    EXPECT_STREQ(country, "FR");
    EXPECT_EQ(h.Write(mlu), t.b);

    // The copy must write the same bytes as its source, so duplicating has to keep the record
    // order as well as the texts.
    auto* copy = (kroMLU*)h.e.DupPtr(&h.e, mlu, 1);
    EXPECT_EQ(h.Write(copy), t.b);
    h.Free(copy);
    h.Free(mlu);
}

TEST(TagTextMLU, OneRecordOffsetsAndLengths)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    // With a single record the string starts at 8 + 8 + 12 = 28, so the tag with "abc" is 34 bytes
    // long. Length and offset are free parameters and need not describe the text that follows.
    auto one = [](uint32_t length, uint32_t offset, const std::u16string& text) {
        Tag t("mluc");
        t.u32(1).u32(12).str("en", 2).str("US", 2).u32(length).u32(offset).utf16(text);
        return t.b;
    };

    auto* mlu = (kroMLU*)h.Read(one(6, 28, u"abc"));
    ASSERT_NE(mlu, nullptr);
    EXPECT_EQ(UTF8(mlu, "en", "US"), "abc");
    h.Free(mlu);

    // The offset equals the tag size of 28 here. With a length of 0 nothing lies past the end, so
    // the record is still accepted.
    mlu = (kroMLU*)h.Read(one(0, 28, u""));
    ASSERT_NE(mlu, nullptr) << "an empty string is a text without pool";
    EXPECT_EQ(kroMLUtranslationsCount(mlu), 1u);
    EXPECT_EQ(mlu->MemPool, nullptr);
    h.Free(mlu);

    struct Bad {
        uint32_t length, offset;
        const char* why;
    };
    // Against the 34-byte tag, 28 + 8 = 36 runs past the end, and offset 26 points into the record
    // that ends at 28. In 32 bits 0xFFFFFFFE + 2 wraps to 0, so a check on the plain sum would let
    // it through.
    const Bad bad[] = {{6, 29, "odd offset"},        {6, 26, "offset inside the records"},
                       {8, 28, "string past the end"}, {2, 0xFFFFFFFEu, "offset plus length wraps"},
                       {0xFFFFFFFFu, 28, "length past the end"}};
    for (const Bad& c : bad) EXPECT_EQ(h.Read(one(c.length, c.offset, u"abc")), nullptr) << c.why;
}

TEST(TagTextMLU, RecordSizeOtherThan12IsUnsupported)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    // Apart from its size the record is sound: the string starts at 8 + 8 + 16 = 32 and its 2
    // bytes fit. The refusal must therefore come from the record size, with the message checked
    // below.
    Tag t("mluc");
    t.u32(1).u32(16).str("en", 2).str("US", 2).u32(2).u32(32).u32(0).utf16(u"a");
    EXPECT_EQ(h.Read(t.b), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorUnsupported);
    EXPECT_EQ(g_error.text, "multiLocalizedUnicodeType of len != 12 is not supported.");
}

TEST(TagTextMLU, WritingOneTextGivesTheIccLayout)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    kroMLU* mlu = kroMLUalloc(ctx.get(), 1);
    ASSERT_TRUE(kroMLUsetASCII(mlu, "en", "US", "0123456789"));
    // Ten characters give 20 bytes of UTF-16, placed right after the single record at 28, with no
    // terminator and no padding.
    Tag expected("mluc");
    expected.u32(1).u32(12).str("en", 2).str("US", 2).u32(20).u32(28).utf16(u"0123456789");
    EXPECT_EQ(h.Write(mlu), expected.b);
    kroMLUfree(mlu);

    Tag none("mluc");
    // The record size of 12 is written even though there are no records, so this tag is 16 bytes
    // long.
    none.u32(0).u32(12);
    EXPECT_EQ(h.Write(NULL), none.b) << "a NULL text writes an empty table";
}

TEST(TagTextMLU, CharactersAboveTheBasicPlaneTravelAsPairs)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    // The first text holds a pair; the second must still start at its own offset and read exactly.
    Tag t("mluc");
    // Two records put the first string at 16 + 24 = 40. It holds four units, 8 bytes, so the
    // second starts at 48. In memory it has three characters; a writer that counted characters
    // would record 6 bytes and place the second string at 46.
    t.u32(2).u32(12);
    t.str("en", 2).str("US", 2).u32(8).u32(40);
    t.str("de", 2).str("DE", 2).u32(4).u32(48);
    t.utf16(u"a\xD83D\xDE00z").utf16(u"xy");
    auto* mlu = (kroMLU*)h.Read(t.b);
    ASSERT_NE(mlu, nullptr);
    EXPECT_EQ(Wide(mlu, "en", "US"), std::wstring(L"a\U0001F600z"));
    EXPECT_EQ(Wide(mlu, "de", "DE"), L"xy");
    EXPECT_EQ(UTF8(mlu, "en", "US"), "a\xF0\x9F\x98\x80z");
    EXPECT_EQ(h.Write(mlu), t.b) << "read then write keeps the units, offsets and lengths";
    h.Free(mlu);

    // Set in memory, written and read back.
    kroMLU* m = kroMLUalloc(ctx.get(), 2);
    // The four UTF-8 bytes are U+1F600. With '!' the text has two characters but three units, so
    // its record says 6 bytes and "ok" follows at 40 + 6 = 46.
    ASSERT_TRUE(kroMLUsetUTF8(m, "ja", "JP", "\xF0\x9F\x98\x80!"));
    ASSERT_TRUE(kroMLUsetASCII(m, "en", "GB", "ok"));
    const Bytes written = h.Write(m);
    Tag expected("mluc");
    expected.u32(2).u32(12);
    expected.str("ja", 2).str("JP", 2).u32(6).u32(40);
    expected.str("en", 2).str("GB", 2).u32(4).u32(46);
    expected.utf16(u"\xD83D\xDE00!ok");
    EXPECT_EQ(written, expected.b);
    auto* back = (kroMLU*)h.Read(written);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Wide(back, "ja", "JP"), std::wstring(L"\U0001F600!"));
    EXPECT_EQ(Wide(back, "en", "GB"), L"ok");
    h.Free(back);
    kroMLUfree(m);
}

TEST(TagTextMLU, HostileCountsFailWithoutLargeAllocations)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    Tag huge("mluc");
    // The count claims more than four billion records, while the zeros make up just one.
    huge.u32(0xFFFFFFFFu).u32(12).zeros(12);
    EXPECT_EQ(h.Read(huge.b), nullptr);

    Tag many("mluc");
    many.u32(1000).u32(12);
    // A thousand records are announced and ten are present. The offsets point to 16 + 12 * 1000 =
    // 12016, where the strings would start if the table were complete, so they are consistent with
    // the count.
    for (int i = 0; i < 10; i++) many.str("en", 2).str("US", 2).u32(2).u32(16 + 12 * 1000);
    EXPECT_EQ(h.Read(many.b), nullptr);

    Tag shortBody("mluc");
    // The body ends after the count, before the record size.
    shortBody.u32(1);
    EXPECT_EQ(h.Read(shortBody.b), nullptr);
    // A table for the 1000 announced records would take at least 12000 bytes, so staying below
    // 4096 shows that the count is checked against the tag before memory is sized by it.
    EXPECT_LT(FailingAllocator::Largest(), 4096u);
}

TEST(TagTextMLU, ColordTextsReadWithEveryRecordAndWriteBackUnchanged)
{
    Context ctx;
    Handler h(ctx.get(), kMluc, kV4);
    struct Case {
        const char* file;
        const char* tag;
        uint32_t records;
        const char* english;
    };
    const Case cases[] = {
        {"AdobeRGB1998.icc", "desc", 30, "Compatible with Adobe RGB (1998)"},
        {"AdobeRGB1998.icc", "cprt", 31, "This profile is free of known copyright restrictions"},
        {"Crayons.icc", "desc", 31, "Crayon Colors"},
        {"x11-colors.icc", "desc", 32, "X11 Colors"},
    };
    for (const Case& c : cases) {
        const Bytes tag = ProfileTag(c.file, c.tag);
        ASSERT_FALSE(tag.empty()) << c.file;
        auto* mlu = (kroMLU*)h.Read(tag);
        ASSERT_NE(mlu, nullptr) << c.file << " " << c.tag;
        EXPECT_EQ(kroMLUtranslationsCount(mlu), c.records) << c.file;
        EXPECT_EQ(UTF8(mlu, "en", "US"), c.english) << c.file;
        // The whole tag is compared, so the order of the records, the offsets and the strings in
        // languages not looked at above have to survive as well.
        EXPECT_EQ(h.Write(mlu), tag) << c.file << " " << c.tag;
        h.Free(mlu);
    }
}

// ---------------------------------------------------------------------------
// Embedded texts and sequences

// A 'desc' handler that reads only the 8-bit text, as a reader that stops at an empty Unicode part does, and
// writes the ICC layout with an empty Unicode part and no padding.
void* StubDescRead(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* n, uint32_t size)
{
    uint32_t count = 0;
    // The size is tested first, so that size - 4 cannot wrap. The count includes the terminator,
    // which is why 0 is refused: an empty text has count 1.
    if (size < 4 || !_kroReadUInt32Number(io, &count) || count == 0 || count > size - 4) return NULL;
    std::string text(count, 0);
    // The stream stops right after the 8-bit text, with the rest of the 'desc' unread. The 'pseq'
    // reader has to pass over that rest itself to reach the next text.
    if (io->Read(io, text.data(), count, 1) != 1) return NULL;
    kroMLU* mlu = kroMLUalloc(self->ContextID, 1);
    // The text is stored under empty language and country codes, the ones the sequence tests look
    // up. c_str() ends at the first zero, and std::string supplies one even when the stored bytes
    // lack it.
    kroMLUsetASCII(mlu, "", "", text.c_str());
    *n = 1;
    return mlu;
}
kroBool StubDescWrite(kroTagTypeEntry*, kroIOHandler* io, void* ptr, uint32_t)
{
    char text[256] = {};
    kroMLUgetASCII((kroMLU*)ptr, "", "", text, sizeof text);
    // The terminator is part of the count, so "Vorelix" is written with 8.
    const uint32_t n = (uint32_t)strlen(text) + 1;
    // The 70 bytes are the fixed script part of an ICC 'desc': a 2-byte code, a 1-byte count and
    // 67 bytes of text. The two zero numbers written before it are the Unicode language code and
    // count.
    const uint8_t zeros[70] = {};
    return _kroWriteUInt32Number(io, n) && io->Write(io, n, text) && _kroWriteUInt32Number(io, 0) &&
           _kroWriteUInt32Number(io, 0) && io->Write(io, 70, zeros);
}
void* StubDescDup(kroTagTypeEntry*, const void* p, uint32_t) { return kroMLUdup((const kroMLU*)p); }
void StubDescFree(kroTagTypeEntry*, void* p) { kroMLUfree((kroMLU*)p); }

// The stub is registered in this context, so tests that use the plain Context work with the 'desc'
// handler registered there instead. The expected bytes of the version 2 test then depend on the
// layout above.
class StubDescContext : public Context {
public:
    StubDescContext()
    {
        plugin_.base.Magic = kroPluginMagic;
        plugin_.base.ExpectedVersion = KRO_ENGINE_VERSION;
        plugin_.base.Type = kroPluginKindTagType;
        plugin_.Handler = {kDesc, StubDescRead, StubDescWrite, StubDescDup, StubDescFree, NULL, 0};
        EXPECT_TRUE(kroPluginTHR(get(), &plugin_));
    }

private:
    kroTagTypePlugin plugin_{};
};

Tag& StubDesc(Tag& t, const char* text)
{
    // These are the bytes StubDescWrite produces, with the type base in front: 8 + 4 + (length +
    // 1) + 8 + 70. An empty text thus takes 91 bytes and "Vorelix" 98.
    t.str("desc", 4).u32(0).u32((uint32_t)strlen(text) + 1).str(text, strlen(text) + 1).u32(0).u32(0).zeros(70);
    return t;
}

Tag& MlucText(Tag& t, const char* lang, const char* country, const std::u16string& text)
{
    // Offset 28 counts from the embedded text's own signature, not from the outer tag, so the same
    // bytes are right wherever the text is placed. The whole text takes 28 bytes plus two per
    // unit.
    t.str("mluc", 4).u32(0).u32(1).u32(12).str(lang, 2).str(country, 2).u32(2 * (uint32_t)text.size()).u32(28);
    return t.utf16(text);
}

TEST(TagTextSequence, Version4SequenceHasTheIccLayoutAndRoundTrips)
{
    Context ctx;
    Handler h(ctx.get(), kPseq, kV4);
    Tag t("pseq");
    // An entry has 4 + 4 + 8 + 4 = 20 fixed bytes followed by two embedded texts, and no field
    // gives its length. The second entry can be found only by consuming both texts of the first
    // exactly: 38 bytes for "Maker" and 42 for "Model 1".
    t.u32(2);
    t.str("ABCD", 4).str("EFGH", 4).u64(0x0102030405060708ull).str("CRT ", 4);
    MlucText(t, "en", "US", u"Maker");
    MlucText(t, "en", "US", u"Model 1");
    t.str("IJKL", 4).str("MNOP", 4).u64(1).str("AMD ", 4);
    MlucText(t, "de", "DE", u"Hersteller");
    MlucText(t, "de", "DE", u"\xD83D\xDE00");

    auto* seq = (kroProfileSequenceDescription*)h.Read(t.b);
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->Count, 2u);
    EXPECT_EQ(seq->Entries[0].DeviceMfg, KRO_SIG('A', 'B', 'C', 'D'));
    EXPECT_EQ(seq->Entries[0].DeviceModel, KRO_SIG('E', 'F', 'G', 'H'));
    EXPECT_EQ(seq->Entries[0].Attributes, 0x0102030405060708ull);
    EXPECT_EQ(seq->Entries[0].Technology, KRO_SIG('C', 'R', 'T', ' '));
    EXPECT_EQ(UTF8(seq->Entries[0].Manufacturer, "en", "US"), "Maker");
    EXPECT_EQ(UTF8(seq->Entries[0].Model, "en", "US"), "Model 1");
    EXPECT_EQ(seq->Entries[1].Technology, KRO_SIG('A', 'M', 'D', ' '));
    EXPECT_EQ(UTF8(seq->Entries[1].Manufacturer, "de", "DE"), "Hersteller");
    EXPECT_EQ(Wide(seq->Entries[1].Model, "de", "DE"), std::wstring(L"\U0001F600"));
    EXPECT_EQ(h.Write(seq), t.b);
    h.Free(seq);
}

TEST(TagTextSequence, CountsOutside1To255AndShortBodiesFail)
{
    Context ctx;
    Handler h(ctx.get(), kPseq, kV4);
    // The values lie just below the range, just above it and at the 32-bit maximum. The 12000 zero
    // bytes would hold the 20 fixed bytes of 256 entries.
    for (uint32_t count : {0u, 256u, 0xFFFFFFFFu}) {
        Tag t("pseq");
        t.u32(count).zeros(40 * 300);
        EXPECT_EQ(h.Read(t.b), nullptr) << count;
    }
    Tag t("pseq");
    // The entry breaks off after its first text, so reading the second one runs into the end of
    // the tag.
    t.u32(1).str("ABCD", 4).str("EFGH", 4).u64(0).str("CRT ", 4);
    MlucText(t, "en", "US", u"Maker");
    EXPECT_EQ(h.Read(t.b), nullptr) << "the model text is missing";

    Tag unknown("pseq");
    // The 20 zeros stand for the fixed fields, which puts 'XYZ ' where the signature of the
    // manufacturer text is expected.
    unknown.u32(1).zeros(20).str("XYZ ", 4).zeros(40);
    EXPECT_EQ(h.Read(unknown.b), nullptr) << "an embedded text of another type";
}

TEST(TagTextSequence, Version2EmbedsDescTextsAndReadsArgyllsSequence)
{
    StubDescContext ctx;
    Handler h(ctx.get(), kPseq, kV2);
    const Bytes argyll = ProfileTag("link-srgb-to-p3d65.icc", "pseq");
    // The size fits four empty texts: 8 + 4 + 2 * (20 + 91 + 91) = 416. Each text has just a
    // terminator in its 8-bit part, which the stub accepts as count 1.
    ASSERT_EQ(argyll.size(), 416u);
    auto* seq = (kroProfileSequenceDescription*)h.Read(argyll);
    ASSERT_NE(seq, nullptr) << "each embedded 'desc' is passed over as a whole, empty Unicode part included";
    EXPECT_EQ(seq->Count, 2u);
    EXPECT_EQ(UTF8(seq->Entries[1].Model, "", ""), "");
    EXPECT_EQ(h.Write(seq), argyll);
    h.Free(seq);

    // The technology and the manufacturer are set and the rest is left as allocated. The expected
    // bytes show the maker, model and attribute fields as 16 zeros.
    kroProfileSequenceDescription* mine = kroAllocProfileSequenceDescription(ctx.get(), 1);
    mine->Entries[0].Technology = KRO_SIG('v', 'i', 'd', 'm');
    mine->Entries[0].Manufacturer = kroMLUalloc(ctx.get(), 1);
    kroMLUsetASCII(mine->Entries[0].Manufacturer, "", "", "Vorelix");
    Tag expected("pseq");
    expected.u32(1).zeros(16).str("vidm", 4);
    StubDesc(expected, "Vorelix");
    StubDesc(expected, "");
    EXPECT_EQ(h.Write(mine), expected.b) << "an absent model is written as an empty text";
    auto* back = (kroProfileSequenceDescription*)h.Read(expected.b);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(UTF8(back->Entries[0].Manufacturer, "", ""), "Vorelix");
    h.Free(back);
    kroFreeProfileSequenceDescription(mine);
}

TEST(TagTextSequence, RegisteredDescTextsRoundTrip)
{
    Context ctx;
    ASSERT_NE(_kroGetTagTypeHandler(ctx.get(), kDesc), nullptr) << "the 'pseq' texts are 'desc' bodies";
    Handler h(ctx.get(), kPseq, kV2);
    const Bytes argyll = ProfileTag("link-srgb-to-p3d65.icc", "pseq");
    auto* seq = (kroProfileSequenceDescription*)h.Read(argyll);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->Count, 2u);
    h.Free(seq);

    kroProfileSequenceDescription* mine = kroAllocProfileSequenceDescription(ctx.get(), 2);
    for (uint32_t i = 0; i < 2; i++) {
        mine->Entries[i].DeviceMfg = KRO_SIG('A', 'B', 'C', (char)('0' + i));
        mine->Entries[i].Manufacturer = kroMLUalloc(ctx.get(), 1);
        mine->Entries[i].Model = kroMLUalloc(ctx.get(), 1);
        // The two entries get texts of different lengths, so a wrong idea of how long a 'desc'
        // body is would spoil the second entry, which is the one checked below.
        kroMLUsetASCII(mine->Entries[i].Manufacturer, "", "", i == 0 ? "Maker" : "Another maker");
        kroMLUsetASCII(mine->Entries[i].Model, "", "", i == 0 ? "Model" : "M");
    }
    const Bytes written = h.Write(mine);
    ASSERT_FALSE(written.empty());
    auto* back = (kroProfileSequenceDescription*)h.Read(written);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Entries[1].DeviceMfg, KRO_SIG('A', 'B', 'C', '1'));
    EXPECT_EQ(UTF8(back->Entries[1].Manufacturer, "", ""), "Another maker");
    EXPECT_EQ(UTF8(back->Entries[1].Model, "", ""), "M");
    // This is compared with the first writing instead of a hand-made layout, so the test asks for
    // stable bytes without fixing how the registered handler lays out a 'desc'.
    EXPECT_EQ(h.Write(back), written);
    h.Free(back);
    kroFreeProfileSequenceDescription(mine);
}

// Two identifiers, each followed by an 'mluc' description, behind a position table.
Tag TwoIdentifiers()
{
    Tag t("psid");
    // The table holds an offset and a size per element, so the elements start at 8 + 4 + 2 * 8 =
    // 28. The first takes 16 + 28 + 8 = 52 bytes and ends at 80; the second takes 16 + 28 + 14 =
    // 58 and ends the tag at 138.
    t.u32(2).u32(28).u32(52).u32(80).u32(58);
    t.str("0123456789abcdef", 16);
    MlucText(t, "en", "US", u"sRGB");
    t.str("fedcba9876543210", 16);
    MlucText(t, "en", "US", u"Rec2020");
    return t;
}

TEST(TagTextSequence, IdentifiersFollowThePositionTableAndRoundTrip)
{
    Context ctx;
    Handler h(ctx.get(), kPsid, kV4);
    const Tag t = TwoIdentifiers();
    ASSERT_EQ(t.size(), 138u);
    auto* seq = (kroProfileSequenceDescription*)h.Read(t.b);
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->Count, 2u);
    // The identifier is 16 raw bytes without a terminator, so it is compared as memory and not as
    // a string.
    EXPECT_EQ(memcmp(seq->Entries[1].ProfileID, "fedcba9876543210", 16), 0);
    EXPECT_EQ(UTF8(seq->Entries[0].Description, "en", "US"), "sRGB");
    EXPECT_EQ(UTF8(seq->Entries[1].Description, "en", "US"), "Rec2020");
    EXPECT_EQ(h.Write(seq), t.b);

    auto* copy = (kroProfileSequenceDescription*)h.e.DupPtr(&h.e, seq, 1);
    EXPECT_EQ(h.Write(copy), t.b);
    h.Free(copy);
    h.Free(seq);
}

TEST(TagTextSequence, IdentifierTablesThatLeaveTheTagFail)
{
    Context ctx;
    Handler h(ctx.get(), kPsid, kV4);
    struct Bad {
        size_t at;
        uint32_t value;
        const char* why;
    };
    // Byte 8 is the count, 12 and 16 are the first offset and size, 20 and 24 the second. 80 + 59
    // = 139 is one past the 138 bytes. An element needs 16 bytes for its identifier, so 15 fails.
    // 0xFFFFFFF0 + 52 wraps to 36, which a check on the plain sum would accept.
    const Bad bad[] = {{8, 0, "no entries"},
                       {8, 256, "too many entries"},
                       {8, 0xFFFFFFFFu, "a count the tag cannot hold"},
                       {20, 200, "element past the end"},
                       {24, 59, "element size past the end"},
                       {16, 15, "element too small for an identifier"},
                       {12, 0xFFFFFFF0u, "offset that wraps"}};
    for (const Bad& c : bad) {
        Tag t = TwoIdentifiers();
        t.at32(c.at, c.value);
        EXPECT_EQ(h.Read(t.b), nullptr) << c.why;
    }
    EXPECT_LT(FailingAllocator::Largest(), 4096u);
}

struct Blobs {
    std::vector<Bytes> parts;
};

kroBool WriteBlob(kroTagTypeEntry*, kroIOHandler* io, void* cargo, uint32_t i)
{
    // The table functions pass the cargo through untouched, and the index picks the blob, so one
    // callback serves all elements.
    const Bytes& b = ((Blobs*)cargo)->parts[i];
    return io->Write(io, (uint32_t)b.size(), b.data());
}

kroBool ReadBlob(kroTagTypeEntry*, kroIOHandler* io, void* cargo, uint32_t i, uint32_t size)
{
    Bytes& b = ((Blobs*)cargo)->parts[i];
    b.resize(size);
    // An empty element succeeds without a read, since there is nothing to fetch and data() of an
    // empty vector may be null.
    return size == 0 || io->Read(io, b.data(), size, 1) == 1;
}

TEST(TagTextPositionTable, PairsCountFromTheBaseAndElementsStayBeforeTheLimit)
{
    Context ctx;
    Handler h(ctx.get(), kPsid, kV4);
    Blobs in{{{1, 2, 3}, {}, {4, 5, 6, 7, 8}}};
    Bytes buf(64, 0xEE);
    kroIOHandler* io = kroOpenIOhandlerFromMem(ctx.get(), buf.data(), (uint32_t)buf.size(), "w");
    io->Write(io, 4, "head");
    // The base is 2 although the table starts at 4, which keeps the two from being confused. Three
    // pairs take 24 bytes, so the elements start at stream position 28 and are recorded as 28 - 2
    // = 26, then 29 and 29. The empty one has its successor's offset and size 0.
    ASSERT_TRUE(_kroWritePositionTable(&h.e, io, 3, 2, &in, WriteBlob));
    EXPECT_EQ(io->Tell(io), 4u + 24 + 8) << "the stream ends after the last element";
    kroCloseIOhandler(io);
    Tag expected("xxxx");
    // The constructor has already put in a type base, which this stream does not have, so it is
    // dropped before the expected bytes are built.
    expected.b.clear();
    expected.str("head", 4).u32(26).u32(3).u32(29).u32(0).u32(29).u32(5).raw({1, 2, 3, 4, 5, 6, 7, 8});
    buf.resize(expected.size());
    EXPECT_EQ(buf, expected.b);

    auto readAll = [&](uint32_t limit, Blobs* out) {
        kroIOHandler* r = kroOpenIOhandlerFromMem(ctx.get(), buf.data(), (uint32_t)buf.size(), "r");
        r->Seek(r, 4);
        // Three empty slots are set up before each reading, because ReadBlob indexes them without
        // growing the list and blobs from an earlier reading must not remain.
        out->parts.assign(3, {});
        const bool ok = _kroReadPositionTableBounded(&h.e, r, 3, 2, limit, out, ReadBlob);
        kroCloseIOhandler(r);
        return ok;
    };
    Blobs out;
    // The limit is a stream position, not a distance from the base: the last element starts at 29
    // + 2 = 31 and ends at 36. So 36 passes and 35 does not, while the table alone reaches 28 and
    // fails against 20.
    ASSERT_TRUE(readAll(36, &out));
    EXPECT_EQ(out.parts, in.parts);
    EXPECT_FALSE(readAll(35, &out)) << "the last element passes the limit";
    EXPECT_FALSE(readAll(20, &out)) << "the table itself passes the limit";
}

// ---------------------------------------------------------------------------
// 'clrt' and 'ncl2'

TEST(TagTextColorants, TableReadsNamesAndPcsAndWritesTheSameBytes)
{
    Context ctx;
    Handler h(ctx.get(), kClrt, kV4);
    Tag t("clrt");
    // A colorant is a 32-byte name field and three 16-bit PCS values, 38 bytes in all.
    t.u32(2).str("Cyan", 32).u16(0x8000).u16(0x1234).u16(0xFFFF);
    // This name fills its field, so no terminator is stored. The reader has to end the string
    // itself, or the PCS values would run into the name.
    t.str("A name of exactly thirty-two ch.", 32).u16(1).u16(2).u16(3);
    auto* list = (kroNamedColorList*)h.Read(t.b);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(kroNamedColorCount(list), 2u);
    char name[256];
    uint16_t pcs[3];
    // NULL is passed for the parts that are not wanted: prefix, suffix and device values.
    ASSERT_TRUE(kroNamedColorInfo(list, 0, name, NULL, NULL, pcs, NULL));
    EXPECT_STREQ(name, "Cyan");
    EXPECT_EQ(pcs[0], 0x8000);
    EXPECT_EQ(pcs[1], 0x1234);
    EXPECT_EQ(pcs[2], 0xFFFF);
    ASSERT_TRUE(kroNamedColorInfo(list, 1, name, NULL, NULL, pcs, NULL));
    EXPECT_STREQ(name, "A name of exactly thirty-two ch.") << "a full 32-byte name ends there";
    EXPECT_EQ(h.Write(list), t.b);
    h.Free(list);

    const Bytes argyll = ProfileTag("link-srgb-to-p3d65.icc", "clrt");
    list = (kroNamedColorList*)h.Read(argyll);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(kroNamedColorCount(list), 3u);
    ASSERT_TRUE(kroNamedColorInfo(list, 2, name, NULL, NULL, pcs, NULL));
    EXPECT_STREQ(name, "Blue");
    EXPECT_EQ(pcs[0], 0x4BAF);
    EXPECT_EQ(h.Write(list), argyll);
    h.Free(list);
}

TEST(TagTextColorants, SeventeenColorantsAreTooMany)
{
    Context ctx;
    Handler h(ctx.get(), kClrt, kV4);
    Tag t("clrt");
    // The body holds the full 17 * 38 = 646 bytes, so the count is the cause of the refusal and
    // not a missing record.
    t.u32(17).zeros(17 * 38);
    EXPECT_EQ(h.Read(t.b), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);
    EXPECT_EQ(g_error.text, "Too many colorants '17'");

    Tag shortBody("clrt");
    // Three colorants need 114 bytes and 76 are there.
    shortBody.u32(3).zeros(2 * 38);
    EXPECT_EQ(h.Read(shortBody.b), nullptr);
}

Tag TwoNamedColours()
{
    Tag t("ncl2");
    // Flag, count and number of device values sit at bytes 8, 12 and 16, the prefix at 20 and the
    // suffix at 52. The colours start at 84 and take 32 + 6 + 3 * 2 = 44 bytes each, so the tag
    // ends at 172.
    t.u32(0).u32(2).u32(3).str("Pre ", 32).str(" Suf", 32);
    t.str("Red", 32).u16(0x5555).u16(0xD000).u16(0xC000).u16(0xFFFF).u16(0).u16(0);
    t.str("Green", 32).u16(0x8888).u16(0x2000).u16(0xE000).u16(0).u16(0xFFFF).u16(0x1234);
    return t;
}

TEST(TagTextNamedColours, ListReadsPcsAndDeviceValuesAndWritesTheSameBytes)
{
    Context ctx;
    Handler h(ctx.get(), kNcl2, kV4);
    const Tag t = TwoNamedColours();
    auto* list = (kroNamedColorList*)h.Read(t.b);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(kroNamedColorCount(list), 2u);
    char name[256], prefix[33], suffix[33];
    uint16_t pcs[3], dev[16];
    ASSERT_TRUE(kroNamedColorInfo(list, 1, name, prefix, suffix, pcs, dev));
    EXPECT_STREQ(name, "Green");
    EXPECT_STREQ(prefix, "Pre ");
    EXPECT_STREQ(suffix, " Suf");
    EXPECT_EQ(pcs[0], 0x8888);
    EXPECT_EQ(dev[0], 0);
    EXPECT_EQ(dev[1], 0xFFFF);
    EXPECT_EQ(dev[2], 0x1234);
    // The lookup ignores case: "RED" finds the stored "Red" at index 0.
    EXPECT_EQ(kroNamedColorIndex(list, "RED"), 0);
    EXPECT_EQ(h.Write(list), t.b);

    Tag flagged = t;
    // Byte 8 is the vendor flag. The reading must succeed with a nonzero flag, and the value must
    // not come back when the list is written.
    flagged.at32(8, 0xDEADBEEF);
    auto* again = (kroNamedColorList*)h.Read(flagged.b);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(h.Write(again), t.b) << "the vendor flag is written as 0";
    h.Free(again);
    h.Free(list);
}

TEST(TagTextNamedColours, BadCountsFailWithTheirMessages)
{
    Context ctx;
    Handler h(ctx.get(), kNcl2, kV4);
    Tag coords = TwoNamedColours();
    // Byte 16 is the number of device values per colour; 17 is one more than the dev arrays of
    // these tests can hold.
    coords.at32(16, 17);
    EXPECT_EQ(h.Read(coords.b), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorRange);
    EXPECT_EQ(g_error.text, "Too many device coordinates '17'");

    Tag colours = TwoNamedColours();
    colours.at32(12, 65537);
    EXPECT_EQ(h.Read(colours.b), nullptr);
    EXPECT_EQ(g_error.text, "Too many named colors '65537'");

    Tag shortBody = TwoNamedColours();
    // Three colours of 44 bytes would end at 84 + 132 = 216, but the tag has 172 bytes.
    shortBody.at32(12, 3);
    EXPECT_EQ(h.Read(shortBody.b), nullptr) << "three colours announced, two present";
    // 60000 lies below the refused count of 65537, so here the size of the tag has to stop it. The
    // records would take 60000 * 44 = 2640000 bytes, far above the allocation limit checked next.
    shortBody.at32(12, 60000);
    EXPECT_EQ(h.Read(shortBody.b), nullptr);
    EXPECT_LT(FailingAllocator::Largest(), 65536u) << "a small tag cannot claim a large list";
}

TEST(TagTextNamedColours, ColordPalettesReadAndWriteBackUnchanged)
{
    Context ctx;
    Handler h(ctx.get(), kNcl2, kV4);
    struct Case {
        const char* file;
        uint32_t colours;
        const char* first;
        uint16_t pcs0;
    };
    const Case cases[] = {{"Crayons.icc", 24, "White", 0xE8F5}, {"x11-colors.icc", 138, "Light pink", 0xD04E}};
    for (const Case& c : cases) {
        const Bytes tag = ProfileTag(c.file, "ncl2");
        auto* list = (kroNamedColorList*)h.Read(tag);
        ASSERT_NE(list, nullptr) << c.file;
        EXPECT_EQ(kroNamedColorCount(list), c.colours);
        char name[256];
        uint16_t pcs[3], dev[16];
        ASSERT_TRUE(kroNamedColorInfo(list, 0, name, NULL, NULL, pcs, dev));
        EXPECT_STREQ(name, c.first);
        EXPECT_EQ(pcs[0], c.pcs0);
        EXPECT_EQ(dev[0], c.pcs0) << "colord gives Lab device values equal to the PCS";
        EXPECT_EQ(h.Write(list), tag) << c.file;
        h.Free(list);
    }
}

// ---------------------------------------------------------------------------
// 'dict'

// Two entries of 16-byte records: "A" = "1", "Bc" = "" (an empty value is present).
Tag TwoPairs()
{
    Tag t("dict");
    // The strings start at 8 + 8 + 2 * 16 = 48. "A" and "1" take 2 bytes each and "Bc" takes 4,
    // which leaves the empty value at 56, the end of the tag. Its offset is not zero, and that is
    // what makes it present although its size is 0.
    t.u32(2).u32(16);
    t.u32(48).u32(2).u32(50).u32(2);
    t.u32(52).u32(4).u32(56).u32(0);
    t.utf16(u"A1Bc");
    return t;
}

std::vector<std::wstring> Names(const kroDict* d)
{
    std::vector<std::wstring> out;
    // The names are collected in list order, so comparing the result checks the order as well as
    // the content.
    for (const kroDictEntry* e = kroDictGetEntryList(d); e != NULL; e = kroDictNextEntry(e)) out.push_back(e->Name);
    return out;
}

TEST(TagTextDictionary, SixteenByteRecordsListInReverseFileOrder)
{
    Context ctx;
    Handler h(ctx.get(), kDict, kV4);
    const Tag t = TwoPairs();
    auto* dict = (kroDict*)h.Read(t.b);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(Names(dict), (std::vector<std::wstring>{L"Bc", L"A"}));
    const kroDictEntry* e = kroDictGetEntryList(dict);
    ASSERT_NE(e->Value, nullptr);
    EXPECT_EQ(std::wstring(e->Value), L"");
    EXPECT_EQ(std::wstring(kroDictNextEntry(e)->Value), L"1");

    // Written back the entries swap; once more and the original bytes return.
    const Bytes once = h.Write(dict);
    Tag swapped("dict");
    swapped.u32(2).u32(16);
    // "Bc" now comes first at 48 and its empty value lies at 52. As that takes no room, "A" starts
    // at 52 too.
    swapped.u32(48).u32(4).u32(52).u32(0);
    swapped.u32(52).u32(2).u32(54).u32(2);
    swapped.utf16(u"BcA1");
    EXPECT_EQ(once, swapped.b);
    auto* back = (kroDict*)h.Read(once);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(h.Write(back), t.b);
    h.Free(back);
    h.Free(dict);
}

TEST(TagTextDictionary, DisplayNamesAndValuesAreMlucBodies)
{
    Context ctx;
    Handler h(ctx.get(), kDict, kV4);
    // One entry of 32-byte records: name "k", value "v", display name en/US "Key", display value fr/FR "Valeur".
    Tag t("dict");
    // The strings start at 16 + 32 = 48. The display texts have no type base of their own, yet
    // their string offset stays 28, as if 8 bytes came before them; within the body the string is
    // at 20. "Key" thus takes 20 + 6 = 26 bytes, from 52 to 78, and "Valeur" 20 + 12 = 32, which
    // ends at 110.
    t.u32(1).u32(32);
    t.u32(48).u32(2).u32(50).u32(2).u32(52).u32(26).u32(78).u32(32);
    t.utf16(u"kv");
    t.u32(1).u32(12).str("en", 2).str("US", 2).u32(6).u32(28).utf16(u"Key");
    t.u32(1).u32(12).str("fr", 2).str("FR", 2).u32(12).u32(28).utf16(u"Valeur");
    ASSERT_EQ(t.size(), 110u);
    auto* dict = (kroDict*)h.Read(t.b);
    ASSERT_NE(dict, nullptr);
    const kroDictEntry* e = kroDictGetEntryList(dict);
    EXPECT_EQ(std::wstring(e->Name), L"k");
    EXPECT_EQ(std::wstring(e->Value), L"v");
    EXPECT_EQ(UTF8(e->DisplayName, "en", "US"), "Key");
    EXPECT_EQ(UTF8(e->DisplayValue, "fr", "FR"), "Valeur");
    EXPECT_EQ(h.Write(dict), t.b);
    h.Free(dict);

    // Only display names: 24-byte records.
    kroDict* d = kroDictAlloc(ctx.get());
    kroMLU* dn = kroMLUalloc(ctx.get(), 1);
    kroMLUsetASCII(dn, "en", "US", "Key");
    // The test remains the owner of dn and frees it itself, apart from the dictionary.
    kroDictAddEntry(d, L"k", L"v", dn, NULL);
    kroDictAddEntry(d, L"\U0001F600", L"", NULL, NULL);
    Tag expected("dict");
    // One entry with a display name makes the records 24 bytes long for both, and the entry
    // without one gets offset 0 and size 0. The entry added last is written first. The strings
    // start at 16 + 2 * 24 = 64, and the pair takes 4 bytes, so the empty value and then "k" are
    // at 68.
    expected.u32(2).u32(24);
    expected.u32(64).u32(4).u32(68).u32(0).u32(0).u32(0);
    expected.u32(68).u32(2).u32(70).u32(2).u32(72).u32(26);
    expected.utf16(u"\xD83D\xDE00kv");
    expected.u32(1).u32(12).str("en", 2).str("US", 2).u32(6).u32(28).utf16(u"Key");
    EXPECT_EQ(h.Write(d), expected.b);
    auto* back = (kroDict*)h.Read(expected.b);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Names(back), (std::vector<std::wstring>{L"k", L"\U0001F600"}));
    h.Free(back);
    kroMLUfree(dn);
    kroDictFree(d);
}

TEST(TagTextDictionary, BadRecordsFail)
{
    Context ctx;
    Handler h(ctx.get(), kDict, kV4);
    Tag length = TwoPairs();
    // Byte 12 is the record length, for which these tests use 16, 24 and 32.
    length.at32(12, 20);
    EXPECT_EQ(h.Read(length.b), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorUnsupported);
    EXPECT_EQ(g_error.text, "Unknown record length in dictionary '20'");

    Tag noValue = TwoPairs();
    // Byte 24 is the value offset of the first record. An offset of 0 means that there is no
    // value, unlike the empty value of "Bc", and an entry without a value is refused.
    noValue.at32(24, 0);
    EXPECT_EQ(h.Read(noValue.b), nullptr);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorCorruptData);
    EXPECT_EQ(g_error.text, "Bad dictionary Name/Value");

    struct Bad {
        size_t at;
        uint32_t value;
        const char* why;
    };
    // The tag is 56 bytes long. Three records would end at 16 + 48 = 64, and a 2-byte name at 56
    // starts where the tag ends. 0xFFFFFFFE + 2 wraps to 0 in 32 bits, so the plain sum would look
    // harmless.
    const Bad bad[] = {{8, 0, "no entries"},
                       {8, 3, "more records than the tag holds"},
                       {8, 0xFFFFFFFFu, "a huge count"},
                       {16, 56, "name past the end"},
                       {20, 0xFFFFFFFFu, "name size past the end"},
                       {16, 0xFFFFFFFEu, "name offset that wraps"}};
    for (const Bad& c : bad) {
        Tag t = TwoPairs();
        t.at32(c.at, c.value);
        EXPECT_EQ(h.Read(t.b), nullptr) << c.why;
    }
    Tag lone = TwoPairs();
    // The letter is stored as 00 41, so changing its first byte gives the unit 0xDC41.
    lone.b[48] = 0xDC; // the name "A" becomes a lone low surrogate
    EXPECT_EQ(h.Read(lone.b), nullptr);
    EXPECT_LT(FailingAllocator::Largest(), 4096u);

    kroDict* empty = kroDictAlloc(ctx.get());
    EXPECT_TRUE(h.Write(empty).empty()) << "an empty dictionary has no records to write";
    kroDictFree(empty);
}

TEST(TagTextDictionary, SharedStringsCannotMultiplyTheCost)
{
    Context ctx;
    Handler h(ctx.get(), kDict, kV4);
    // 4000 records that all name the same 64000-byte string: about 128 KB of tag, 2 GB if decoded for each.
    const uint32_t n = 4000, at = 16 + 16 * n, size = 64000;
    Tag t("dict");
    t.u32(n).u32(16);
    // Taken alone, each record is sound and stays inside the tag, so bounds checks do not stop
    // this. The refusal has to come from what the records add up to.
    for (uint32_t i = 0; i < n; i++) t.u32(at).u32(size).u32(at).u32(size);
    t.zeros(size);
    // Setting the low byte of each unit turns the zeros into 'x', so the string keeps its full
    // 32000 characters instead of ending at the first one.
    for (size_t i = at; i < t.b.size(); i += 2) t.b[i + 1] = 'x';
    EXPECT_EQ(h.Read(t.b), nullptr);
}

TEST(TagTextDictionary, ColordMetadataReads)
{
    Context ctx;
    Handler h(ctx.get(), kDict, kV4);
    struct Case {
        const char* file;
        size_t entries;
        const wchar_t* name;
        const wchar_t* value;
        const wchar_t* lastInFile;
    };
    const Case cases[] = {{"Crayons.icc", 4, L"CMF_product", L"colord", L"License"},
                          {"AdobeRGB1998.icc", 7, L"GAMUT_coverage(srgb)", L"1.79", L"CMF_version"}};
    for (const Case& c : cases) {
        const Bytes tag = ProfileTag(c.file, "meta");
        auto* dict = (kroDict*)h.Read(tag);
        ASSERT_NE(dict, nullptr) << c.file;
        EXPECT_EQ(Names(dict).size(), c.entries);
        bool found = false;
        for (const kroDictEntry* e = kroDictGetEntryList(dict); e != NULL; e = kroDictNextEntry(e))
            if (std::wstring(e->Name) == c.name) found = std::wstring(e->Value) == c.value;
        EXPECT_TRUE(found) << c.file;
        EXPECT_EQ(std::wstring(kroDictGetEntryList(dict)->Name), c.lastInFile) << "the last record comes first";
        // The written bytes are a temporary that is gone after this statement, while back is still
        // used below, so the dictionary may not refer to them.
        auto* back = (kroDict*)h.Read(h.Write(dict));
        ASSERT_NE(back, nullptr);
        // One writing reverses the entries, so the file's order returns only with the second.
        EXPECT_EQ(h.Write(back), tag) << c.file << ": two round trips give the file's bytes";
        h.Free(back);
        h.Free(dict);
    }
}

// ---------------------------------------------------------------------------
// Every reader frees what it built when memory runs out part-way.

TEST(TagTextAllocation, ReadersFreeEverythingWhenMemoryFails)
{
    struct Case {
        kroTagTypeSignature sig;
        Bytes tag;
    };
    Tag pseq("pseq");
    pseq.u32(1).zeros(16).str("CRT ", 4);
    MlucText(pseq, "en", "US", u"Maker");
    MlucText(pseq, "en", "US", u"\xD83D\xDE00");
    Tag dict("dict");
    dict.u32(1).u32(32);
    // Both display texts have three letters and take 26 bytes: the first runs from 52 to 78 and
    // the second to 104.
    dict.u32(48).u32(2).u32(50).u32(2).u32(52).u32(26).u32(78).u32(26);
    dict.utf16(u"kv");
    dict.u32(1).u32(12).str("en", 2).str("US", 2).u32(6).u32(28).utf16(u"Key");
    dict.u32(1).u32(12).str("fr", 2).str("FR", 2).u32(6).u32(28).utf16(u"Val");
    // 'dict' appears twice, without and with display texts, because these add allocations that
    // must be released when a later one fails.
    const Case cases[] = {{kMluc, ThreeLanguages().b}, {kPseq, pseq.b},         {kPsid, TwoIdentifiers().b},
                          {kNcl2, TwoNamedColours().b}, {kDict, TwoPairs().b}, {kDict, dict.b}};
    for (const Case& c : cases) {
        // A new allocator and context for each type keep one case from affecting the count or
        // state of the next.
        FailingAllocator fa;
        Handler h(fa.ctx(), c.sig, kV4);
        ASSERT_TRUE(h.ok);
        ExpectFailsCleanlyAtEveryAllocation(
            fa,
            [&](kroContext) {
                // The reading is repeated under failing allocations, so it has to cope with NULL
                // at whichever step memory runs out. An object that does come back must be
                // complete enough to be written.
                void* obj = h.Read(c.tag);
                if (obj != NULL) {
                    // The object writes as it was read, or as the writer lays it out for dictionaries.
                    FailingAllocator::Unmetered check;
                    EXPECT_FALSE(h.Write(obj).empty());
                }
                // The outcome is noted before the object is freed, since the pointer may not be
                // used after that. The return value tells the helper whether this run got through.
                const bool read = obj != NULL;
                h.Free(obj);
                return read;
            },
            {.maxAllocations = 200});
    }
}

} // namespace
