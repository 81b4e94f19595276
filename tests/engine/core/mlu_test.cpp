// Localised texts: setters, lookup with fallback, the three getters, copies and memory failure.

#include "kro_holders.h"
#include "kro_profile.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using MLUPtr = kroMLUHolder;

// Wraps the new object in a holder that frees it. n is the number of entries to make room for, and
// 0 leaves that to the library.
MLUPtr NewMLU(kroContext ctx = NULL, uint32_t n = 0)
{
    return MLUPtr(kroMLUalloc(ctx, n));
}

// Turns a literal into a string so that the comparison is by content and not by pointer; it ends
// at the first 0 byte.
std::string Bytes(const char* s)
{
    return std::string(s);
}

std::string GetUTF8(const kroMLU* mlu, const char* lang = "en", const char* country = "US")
{
    const uint32_t n = kroMLUgetUTF8(mlu, lang, country, NULL, 0);
    if (n == 0) return "<none>";
    std::vector<char> buf(n);
    EXPECT_EQ(kroMLUgetUTF8(mlu, lang, country, buf.data(), n), n);
    return std::string(buf.data());
}

// Same two steps as GetUTF8 through the one-byte getter.
std::string GetASCII(const kroMLU* mlu, const char* lang = "en", const char* country = "US")
{
    const uint32_t n = kroMLUgetASCII(mlu, lang, country, NULL, 0);
    if (n == 0) return "<none>";
    std::vector<char> buf(n);
    EXPECT_EQ(kroMLUgetASCII(mlu, lang, country, buf.data(), n), n);
    return std::string(buf.data());
}

// Returns the stored characters as numbers, so tests can compare code points without going through
// an encoder. Sizes are in bytes, four to a character.
std::vector<uint32_t> GetWide(const kroMLU* mlu, const char* lang = "en", const char* country = "US")
{
    const uint32_t bytes = kroMLUgetWide(mlu, lang, country, NULL, 0);
    // One element more than needed: the vector is never empty, and the '#' filler shows if the
    // terminator is missing.
    std::vector<wchar_t> buf(bytes / 4 + 1, L'#');
    EXPECT_EQ(kroMLUgetWide(mlu, lang, country, buf.data(), bytes), bytes);
    std::vector<uint32_t> out;
    // Stops at the terminator or after bytes / 4 characters, whichever comes first.
    for (size_t i = 0; i + 1 < bytes / 4 + 1 && buf[i] != 0; ++i) out.push_back((uint32_t)buf[i]);
    return out;
}

// Code points and their UTF-8 forms: RFC 3629 section 7 examples, the encoding boundaries and characters
// from each plane size.
struct Utf8Case {
    const char* utf8;
    std::vector<uint32_t> chars;
};
// Each row is used in both directions, so every sequence has to be the standard, shortest form of
// its characters.
const Utf8Case kUtf8Cases[] = {
    {"A\xE2\x89\xA2\xCE\x91.", {0x41, 0x2262, 0x391, 0x2E}},            // A<NOT IDENTICAL TO><ALPHA>.
    {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", {0xD55C, 0xAD6D, 0xC5B4}},   // Korean "hangugeo"
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {0x65E5, 0x672C, 0x8A9E}},   // Japanese "nihongo"
    {"\xEF\xBB\xBF\xF0\xA3\x8E\xB4", {0xFEFF, 0x233B4}},                  // BOM and a CJK Extension B character
    {"\xC3\xA9", {0xE9}},
    {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}},
    {"\xF0\x90\x80\x80\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF", {0x10000, 0x1D11E, 0x10FFFF}},
};

} // namespace

// Goes through the decoder and back, then starts from wide text, so that an error in the decoder
// cannot hide one in the encoder.
TEST(LocalisedText, Utf8DecodesStandardExamplesAndEncodesThemBack)
{
    for (const Utf8Case& c : kUtf8Cases) {
        MLUPtr mlu = NewMLU();
        ASSERT_TRUE(kroMLUsetUTF8(mlu.get(), "en", "US", c.utf8));
        EXPECT_EQ(GetWide(mlu.get()), c.chars) << "decoding " << testing::PrintToString(Bytes(c.utf8));
        EXPECT_EQ(GetUTF8(mlu.get()), Bytes(c.utf8)) << "UTF-8 round trip";
        EXPECT_EQ(kroMLUgetUTF8(mlu.get(), "en", "US", NULL, 0), strlen(c.utf8) + 1);

        std::vector<wchar_t> wide(c.chars.begin(), c.chars.end());
        // The wide setter takes no length, so the text needs its own terminator.
        wide.push_back(0);
        MLUPtr fromWide = NewMLU();
        ASSERT_TRUE(kroMLUsetWide(fromWide.get(), "en", "US", wide.data()));
        EXPECT_EQ(GetUTF8(fromWide.get()), Bytes(c.utf8)) << "encoding from wide text";
    }
}

// Bad sequences vanish without failing the call, and the letters around them must survive. F4 90
// 80 80, for example, decodes to 0x100000 + 0x10000 = 0x110000.
TEST(LocalisedText, Utf8DropsValuesBeyondUnicodeAndSkipsStrayContinuations)
{
    struct Case {
        const char* utf8;
        std::vector<uint32_t> chars;
    };
    const Case cases[] = {
        {"a\xF4\x90\x80\x80z", {'a', 'z'}},                 // 0x110000, one past the last code point
        {"a\xF7\xBF\xBF\xBFz", {'a', 'z'}},                 // 0x1FFFFF
        {"a\xF0\xBF\xBF\xBF\xBF\xBF\xBF\xBF\xBFz", {'a', 'z'}}, // a long run must not wrap back into range
        {"a\x80\xBFz", {'a', 'z'}},                          // continuation bytes without a lead byte
        {"A\xA9", {'A'}},
    };
    for (const Case& c : cases) {
        MLUPtr mlu = NewMLU();
        ASSERT_TRUE(kroMLUsetUTF8(mlu.get(), "en", "US", c.utf8));
        EXPECT_EQ(GetWide(mlu.get()), c.chars) << testing::PrintToString(Bytes(c.utf8));
    }

    // Nothing decodes: stored as the empty text.
    MLUPtr mlu = NewMLU();
    // The call still succeeds and leaves just a terminator: one byte in UTF-8, four in wide form.
    ASSERT_TRUE(kroMLUsetUTF8(mlu.get(), "en", "US", "\xF4\x90\x80\x80"));
    EXPECT_EQ(kroMLUgetUTF8(mlu.get(), "en", "US", NULL, 0), 1u);
    EXPECT_EQ(kroMLUgetWide(mlu.get(), "en", "US", NULL, 0), 4u);
}

// The pair combines as 0x10000 + 0x34 x 0x400 + 0x11E = 0x1D11E, which takes four bytes in UTF-8.
TEST(LocalisedText, SurrogatePairsBecomeOneCodePointInUtf8)
{
    const wchar_t pair[] = {0xD834, 0xDD1E, 0};
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetWide(mlu.get(), "en", "US", pair));
    EXPECT_EQ(GetUTF8(mlu.get()), Bytes("\xF0\x9D\x84\x9E"));

    // A high surrogate without its low half is kept as a character of its own; a value beyond Unicode cannot be
    // written in UTF-8 and reads as U+FFFD.
    const wchar_t odd[] = {0xD834, 'A', 0x7FFFFFFF, 0};
    MLUPtr lone = NewMLU();
    ASSERT_TRUE(kroMLUsetWide(lone.get(), "en", "US", odd));
    // The literal is split because a hex escape takes in all hex digits that follow, and 'A' is
    // one.
    EXPECT_EQ(GetUTF8(lone.get()), Bytes("\xED\xA0\xB4" "A" "\xEF\xBF\xBD"));
}

TEST(LocalisedText, Latin1BytesRoundTripThroughAscii)
{
    // "café" and "ÿ" in Latin-1: the bytes are characters U+00E9 and U+00FF, not sign-extended values.
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "fr", "FR", "caf\xE9 \xFF"));
    EXPECT_EQ(GetWide(mlu.get(), "fr", "FR"), (std::vector<uint32_t>{'c', 'a', 'f', 0xE9, ' ', 0xFF}));
    EXPECT_EQ(GetASCII(mlu.get(), "fr", "FR"), Bytes("caf\xE9 \xFF")) << "ASCII getter gives the bytes back";
    EXPECT_EQ(GetUTF8(mlu.get(), "fr", "FR"), Bytes("caf\xC3\xA9 \xC3\xBF"));

    // Characters beyond Latin-1 have no byte.
    MLUPtr wide = NewMLU();
    ASSERT_TRUE(kroMLUsetWide(wide.get(), "en", "US", L"\x20AC 5"));
    // One '?' stands for the one character that has no byte; the rest of the text is kept.
    EXPECT_EQ(GetASCII(wide.get()), "? 5");
}

// The first text for a pair stays, whichever setter is used for the second attempt.
TEST(LocalisedText, APairIsSetOnce)
{
    MLUPtr mlu = NewMLU();
    EXPECT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", "first"));
    EXPECT_FALSE(kroMLUsetASCII(mlu.get(), "en", "US", "second"));
    EXPECT_FALSE(kroMLUsetUTF8(mlu.get(), "en", "US", "second"));
    EXPECT_FALSE(kroMLUsetWide(mlu.get(), "en", "US", L"second"));
    EXPECT_EQ(GetASCII(mlu.get()), "first");
    EXPECT_EQ(kroMLUtranslationsCount(mlu.get()), 1u);

    // Same language, other country is another pair; NULL and empty codes are the same pair.
    EXPECT_TRUE(kroMLUsetASCII(mlu.get(), "en", "GB", "colour"));
    EXPECT_TRUE(kroMLUsetASCII(mlu.get(), NULL, NULL, "plain"));
    EXPECT_FALSE(kroMLUsetASCII(mlu.get(), "", "", "plain again"));
}

// The order of the setters matters: "es" comes first and so is the last resort, and "US" comes
// before "AU" and so answers for "en" with an unknown country.
TEST(LocalisedText, LookupFallsBackToTheLanguageThenTheFirstText)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "es", "ES", "hola"));
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", "hello"));
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "AU", "g'day"));

    // The codes asked for, the text expected, and the codes of the entry that really supplied it.
    struct Case {
        const char *lang, *country, *text, *gotLang, *gotCountry;
    };
    const Case cases[] = {
        {"en", "AU", "g'day", "en", "AU"}, {"en", "GB", "hello", "en", "US"}, {"fr", "FR", "hola", "es", "ES"},
        {NULL, NULL, "hola", "es", "ES"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetASCII(mlu.get(), c.lang, c.country), c.text);
        // Filled beforehand, so that codes left unwritten do not match.
        char lang[3] = "xx", country[3] = "xx";
        ASSERT_TRUE(kroMLUgetTranslation(mlu.get(), c.lang, c.country, lang, country));
        EXPECT_STREQ(lang, c.gotLang);
        EXPECT_STREQ(country, c.gotCountry);
    }

    char lang[3], country[3];
    // The index follows the order of setting, counted from 0, so 1 is "en"/"US" and 3 is past the
    // end.
    ASSERT_TRUE(kroMLUtranslationsCodes(mlu.get(), 1, lang, country));
    EXPECT_STREQ(lang, "en");
    EXPECT_STREQ(country, "US");
    EXPECT_FALSE(kroMLUtranslationsCodes(mlu.get(), 3, lang, country));
    EXPECT_FALSE(kroMLUtranslationsCodes(NULL, 0, lang, country));
}

TEST(LocalisedText, CodesAreStoredWithTheFirstCharacterHigh)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", "x"));
    // 'e' is 0x65 and 'n' is 0x6E, giving 0x656E whatever the byte order of the machine.
    EXPECT_EQ(mlu->Entries[0].Language, 0x656E);
    EXPECT_EQ(mlu->Entries[0].Country, 0x5553);
}

// With a NULL buffer the getter returns the size needed; with a real one, the bytes it wrote,
// terminator included.
TEST(LocalisedText, AsciiGetterSizesAndTruncation)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", "0123456789"));
    EXPECT_EQ(kroMLUgetASCII(mlu.get(), "en", "US", NULL, 0), 11u);

    char buf[8] = "#######";
    // Four bytes hold three characters and the terminator.
    EXPECT_EQ(kroMLUgetASCII(mlu.get(), "en", "US", buf, 4), 4u);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], '#') << "nothing written past the buffer";
    // A real buffer of size 0 is not a size query: the answer is 0, not 11.
    EXPECT_EQ(kroMLUgetASCII(mlu.get(), "en", "US", buf, 0), 0u);
}

// The text takes 1 + 2 + 1 bytes and a terminator. With three bytes, 'a' and the terminator leave
// one free, too few for the two-byte character, so the result is 2 and not a torn sequence.
TEST(LocalisedText, Utf8GetterWritesOnlyWholeCharacters)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetUTF8(mlu.get(), "en", "US", "a\xC3\xA9" "b"));
    EXPECT_EQ(kroMLUgetUTF8(mlu.get(), "en", "US", NULL, 0), 5u);

    struct Case {
        uint32_t size, result;
        const char* text;
    };
    const Case cases[] = {{1, 1, ""}, {2, 2, "a"}, {3, 2, "a"}, {4, 4, "a\xC3\xA9"}, {5, 5, "a\xC3\xA9" "b"}};
    for (const Case& c : cases) {
        char buf[8];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(kroMLUgetUTF8(mlu.get(), "en", "US", buf, c.size), c.result) << "buffer of " << c.size;
        EXPECT_EQ(Bytes(buf), Bytes(c.text)) << "buffer of " << c.size;
        // buf has 8 bytes and the largest size tried is 5, so this index is always inside it.
        EXPECT_EQ(buf[c.size], '#') << "nothing written past a buffer of " << c.size;
    }
    char buf[4];
    EXPECT_EQ(kroMLUgetUTF8(mlu.get(), "en", "US", buf, 0), 0u);
}

TEST(LocalisedText, WideGetterSizesAndTruncation)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetWide(mlu.get(), "en", "US", L"abcd"));
    EXPECT_EQ(kroMLUgetWide(mlu.get(), "en", "US", NULL, 0), 20u);

    wchar_t buf[6];
    // Three bytes cannot hold even the terminator, so nothing is returned.
    EXPECT_EQ(kroMLUgetWide(mlu.get(), "en", "US", buf, 3), 0u);
    // Twelve bytes are three characters: "ab" and the terminator.
    EXPECT_EQ(kroMLUgetWide(mlu.get(), "en", "US", buf, 12), 12u);
    EXPECT_EQ(std::wstring(buf), L"ab");
    // A size between whole characters keeps only the characters that fit.
    EXPECT_EQ(kroMLUgetWide(mlu.get(), "en", "US", buf, 14), 12u);
    EXPECT_EQ(std::wstring(buf), L"ab");
    EXPECT_EQ(kroMLUgetWide(mlu.get(), "en", "US", buf, sizeof buf), 20u);
    EXPECT_EQ(std::wstring(buf), L"abcd");
}

// An empty text is still a text: it has an entry, and its getters return the size of a terminator
// instead of 0.
TEST(LocalisedText, EmptyTextsReadBackEmpty)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "aa", "AA", ""));
    ASSERT_TRUE(kroMLUsetUTF8(mlu.get(), "bb", "BB", ""));
    ASSERT_TRUE(kroMLUsetWide(mlu.get(), "cc", "CC", L""));
    for (const char* code : {"aa", "bb", "cc"}) {
        const std::string upper = {(char)toupper(code[0]), (char)toupper(code[1])};
        // The texts were set in the order aa, bb, cc, so the first letter gives the entry index.
        EXPECT_EQ(mlu->Entries[code[0] - 'a'].Len, 4u) << "stored as one 0 character";
        char a[4] = "###", u[4] = "###";
        wchar_t w[2] = {L'#', L'#'};
        EXPECT_EQ(kroMLUgetASCII(mlu.get(), code, upper.c_str(), NULL, 0), 1u);
        EXPECT_EQ(kroMLUgetASCII(mlu.get(), code, upper.c_str(), a, sizeof a), 1u);
        EXPECT_EQ(kroMLUgetUTF8(mlu.get(), code, upper.c_str(), u, sizeof u), 1u);
        EXPECT_EQ(kroMLUgetWide(mlu.get(), code, upper.c_str(), w, sizeof w), 4u);
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(u[0], 0);
        EXPECT_EQ(w[0], 0);
    }
}

// 300 bytes do not fit in 256, so the pool goes straight to 512. The 75 characters are stored
// without a terminator, as PoolUsed shows.
TEST(LocalisedText, PoolGrowsFrom256BytesByDoubling)
{
    MLUPtr mlu = NewMLU();
    EXPECT_EQ(mlu->PoolSize, 0u);
    const std::string text(75, 'x'); // 300 bytes as wide characters
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", text.c_str()));
    EXPECT_EQ(mlu->PoolSize, 512u);
    EXPECT_EQ(mlu->PoolUsed, 300u);

    // Entries double as well: five texts in an object made for one.
    MLUPtr small = NewMLU(NULL, 1);
    const char* countries[] = {"AA", "BB", "CC", "DD", "EE"};
    // The country code doubles as the text, so a mix-up of entries while the array grows would
    // show.
    for (const char* c : countries) ASSERT_TRUE(kroMLUsetASCII(small.get(), "xx", c, c));
    EXPECT_EQ(kroMLUtranslationsCount(small.get()), 5u);
    for (const char* c : countries) EXPECT_EQ(GetASCII(small.get(), "xx", c), c);
}

TEST(LocalisedText, CopyIsDeepAndHoldsOnlyTheUsedPool)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetUTF8(mlu.get(), "en", "US", "caf\xC3\xA9"));
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "de", "DE", "Kaffee"));
    MLUPtr copy(kroMLUdup(mlu.get()));
    // The original goes away before the copy is read, so nothing may still point into it.
    mlu.reset();

    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(kroMLUtranslationsCount(copy.get()), 2u);
    EXPECT_EQ(copy->PoolSize, copy->PoolUsed);
    // Four and six characters of four bytes each; the unused rest of the original pool is not
    // copied.
    EXPECT_EQ(copy->PoolUsed, 40u);
    EXPECT_EQ(GetUTF8(copy.get()), "caf\xC3\xA9");
    EXPECT_EQ(GetASCII(copy.get(), "de", "DE"), "Kaffee");
    // The copied pool is exactly full, so this text forces it to grow.
    EXPECT_TRUE(kroMLUsetASCII(copy.get(), "fr", "FR", "caf\xE9")) << "a copy can still grow";

    MLUPtr empty = NewMLU();
    MLUPtr emptyCopy(kroMLUdup(empty.get()));
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(kroMLUtranslationsCount(emptyCopy.get()), 0u);
    EXPECT_EQ(kroMLUdup(NULL), nullptr);
}

TEST(LocalisedText, NullObjectsAndMissingTexts)
{
    EXPECT_FALSE(kroMLUsetASCII(NULL, "en", "US", "x"));
    EXPECT_FALSE(kroMLUsetUTF8(NULL, "en", "US", "x"));
    EXPECT_FALSE(kroMLUsetWide(NULL, "en", "US", L"x"));
    char buf[4];
    EXPECT_EQ(kroMLUgetASCII(NULL, "en", "US", buf, 4), 0u);
    EXPECT_EQ(kroMLUgetUTF8(NULL, "en", "US", buf, 4), 0u);
    EXPECT_EQ(kroMLUtranslationsCount(NULL), 0u);
    // Freeing a null object does nothing.
    kroMLUfree(NULL);

    MLUPtr mlu = NewMLU();
    EXPECT_FALSE(kroMLUsetWide(mlu.get(), "en", "US", NULL));
    EXPECT_FALSE(kroMLUsetASCII(mlu.get(), "en", "US", NULL));
    EXPECT_EQ(kroMLUgetASCII(mlu.get(), "en", "US", NULL, 0), 0u) << "an object without texts has none to give";
    EXPECT_FALSE(kroMLUgetTranslation(mlu.get(), "en", "US", buf, buf));
}

// Offsets are checked when a text is read, so a bad one costs only its own entry.
TEST(LocalisedText, EntriesOutsideThePoolGiveNoText)
{
    MLUPtr mlu = NewMLU();
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", "hello"));
    ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "de", "DE", "hallo"));
    mlu->Entries[0].Offset = mlu->PoolSize; // as a damaged record would say
    EXPECT_EQ(kroMLUgetASCII(mlu.get(), "en", "US", NULL, 0), 0u);
    // "fr" falls back to the first entry, which is the damaged one, and the lookup does not move
    // on to the next.
    EXPECT_EQ(kroMLUgetASCII(mlu.get(), "fr", "FR", NULL, 0), 0u);
    EXPECT_EQ(GetASCII(mlu.get(), "de", "DE"), "hallo");
}

// A setter either adds the whole text or changes nothing, wherever the memory runs out.
TEST(LocalisedText, MemoryFailureLeavesTheObjectUnchanged)
{
    FailingAllocator mem;
    ASSERT_NE(mem.ctx(), nullptr);
    const long before = FailingAllocator::Live();
    {
        // The inner scope frees this object before the live blocks are counted at the end.
        MLUPtr mlu = NewMLU(mem.ctx(), 1);
        ASSERT_TRUE(kroMLUsetASCII(mlu.get(), "en", "US", "kept"));

        // The second text needs a temporary copy, more entries and a larger pool: fail each in turn.
        const std::string big(100, 'y');
        using Setter = kroBool (*)(kroMLU*, const char*, const char*, const char*);
        for (Setter set : {Setter(kroMLUsetASCII), Setter(kroMLUsetUTF8)}) {
            const int allocations = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext ctx) {
                MLUPtr one;
                {
                    // Allocations in this scope are exempt, so the simulated failures land on the
                    // setter under test and not on its preparation.
                    FailingAllocator::Unmetered setup;
                    one = NewMLU(ctx, 1);
                    EXPECT_TRUE(kroMLUsetASCII(one.get(), "en", "US", "kept"));
                }
                const bool added = set(one.get(), "de", "DE", big.c_str());
                if (!added) {
                    // Reading the object back must not run into the simulated failure either.
                    FailingAllocator::Unmetered check;
                    EXPECT_EQ(kroMLUtranslationsCount(one.get()), 1u);
                    EXPECT_EQ(GetASCII(one.get()), "kept");
                }
                return added;
            });
            // The count confirms that all three growth steps were really tried.
            EXPECT_GE(allocations, 3);
        }
        mem.FailAfter(0);
        EXPECT_EQ(kroMLUdup(mlu.get()), nullptr);
        EXPECT_EQ(kroMLUalloc(mem.ctx(), 4), nullptr);
        mem.Succeed();
        // The object from the start still accepts the text once memory is available again.
        EXPECT_TRUE(kroMLUsetASCII(mlu.get(), "de", "DE", big.c_str()));
    }
    EXPECT_EQ(FailingAllocator::Live(), before) << "every block was given back";
}
