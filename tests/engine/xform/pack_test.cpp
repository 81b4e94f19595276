// Pixel-format words, the formatter plug-ins and the formatter lookup.

#include "kro_xform.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The predefined words against the layout each one names, built field by field.
struct Predefined {
    // Printed when a comparison fails, since the raw word alone would not tell which entry broke.
    const char* name;
    kroPixelFormat word;
    // The expected word, an OR of shifted fields. A field left out of the expression is expected
    // to be zero.
    kroPixelFormat layout;
};

// Worked through for BGRA_8: bytes 1 gives 0x1, channels 3 gives 0x18, extra 1 gives 0x80, reverse
// gives 0x400, swap-first gives 0x4000 and the RGB space code 4 gives 0x40000, together 0x44499.
// The extra channel is counted apart from the three colour channels. The double formats carry
// bytes 0 because 8 does not fit the three-bit field.
const Predefined kPredefined[] = {
    {"BGRA_8", KRO_FORMAT_BGRA_8,
     KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_EXTRA_SH(1) | KRO_BYTES_SH(1) | KRO_REVERSE_SH(1) |
         KRO_SWAPFIRST_SH(1)},
    {"RGB_8", KRO_FORMAT_RGB_8, KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1)},
    {"RGBA_8", KRO_FORMAT_RGBA_8, KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_EXTRA_SH(1) | KRO_BYTES_SH(1)},
    {"BGR_8", KRO_FORMAT_BGR_8, KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(1) | KRO_REVERSE_SH(1)},
    {"GRAY_8", KRO_FORMAT_GRAY_8, KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_BYTES_SH(1)},
    {"RGB_16", KRO_FORMAT_RGB_16, KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(2)},
    {"RGBA_16", KRO_FORMAT_RGBA_16,
     KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_EXTRA_SH(1) | KRO_BYTES_SH(2)},
    {"GRAY_16", KRO_FORMAT_GRAY_16, KRO_COLORSPACE_SH(KRO_PT_GRAY) | KRO_CHANNELS_SH(1) | KRO_BYTES_SH(2)},
    {"LAB_16", KRO_FORMAT_LAB_16, KRO_COLORSPACE_SH(KRO_PT_Lab) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(2)},
    {"LAB_DBL", KRO_FORMAT_LAB_DBL, KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_Lab) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(0)},
    {"RGB_DBL", KRO_FORMAT_RGB_DBL, KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(0)},
    {"XYZ_DBL", KRO_FORMAT_XYZ_DBL, KRO_FLOAT_SH(1) | KRO_COLORSPACE_SH(KRO_PT_XYZ) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(0)},
};

TEST(FormatWords, PredefinedWordsHaveTheLayoutTheirNamesSay)
{
    for (const Predefined& p : kPredefined)
        EXPECT_EQ(p.word, p.layout) << p.name;
    // The words the program stores and exchanges, as numbers.
    EXPECT_EQ(KRO_FORMAT_BGRA_8, 0x44499u);
    // Space code 10 in bits 16-20, three channels (0x18) and two bytes per sample. Stored words
    // depend on these numbers, so moving a field breaks them even if the macros still agree with
    // each other.
    EXPECT_EQ(KRO_FORMAT_LAB_16, 0xA001Au);
    // The same Lab code 10 and three channels, with the float flag at bit 22 (0x400000) and a
    // bytes field of 0.
    EXPECT_EQ(KRO_FORMAT_LAB_DBL, 0x4A0018u);
}

TEST(FormatWords, EveryFieldReadsBackAloneFromAFullWord)
{
    // Every field at its widest value, then each field cleared in turn: the others must not move.
    struct Field {
        const char* name;
        // The field's all-ones value, so put(max) is also the mask of the bits the field occupies.
        uint32_t max;
        // The accessors are macros and have no address, so each is wrapped in a captureless
        // lambda, which converts to a plain function pointer.
        uint32_t (*get)(kroPixelFormat);
        uint32_t (*put)(uint32_t);
    };
    const Field fields[] = {
        {"bytes", 7, [](kroPixelFormat w) { return KRO_BYTES(w); }, [](uint32_t v) { return KRO_BYTES_SH(v); }},
        {"channels", 15, [](kroPixelFormat w) { return KRO_CHANNELS(w); }, [](uint32_t v) { return KRO_CHANNELS_SH(v); }},
        {"extra", 7, [](kroPixelFormat w) { return KRO_EXTRA(w); }, [](uint32_t v) { return KRO_EXTRA_SH(v); }},
        {"reverse", 1, [](kroPixelFormat w) { return KRO_REVERSE(w); }, [](uint32_t v) { return KRO_REVERSE_SH(v); }},
        {"byte swap", 1, [](kroPixelFormat w) { return KRO_BYTESWAP(w); }, [](uint32_t v) { return KRO_BYTESWAP_SH(v); }},
        {"planar", 1, [](kroPixelFormat w) { return KRO_PLANAR(w); }, [](uint32_t v) { return KRO_PLANAR_SH(v); }},
        {"min-is-white", 1, [](kroPixelFormat w) { return KRO_MINISWHITE(w); },
         [](uint32_t v) { return KRO_MINISWHITE_SH(v); }},
        {"swap first", 1, [](kroPixelFormat w) { return KRO_SWAPFIRST(w); }, [](uint32_t v) { return KRO_SWAPFIRST_SH(v); }},
        {"space", 31, [](kroPixelFormat w) { return KRO_COLORSPACE(w); }, [](uint32_t v) { return KRO_COLORSPACE_SH(v); }},
        {"optimised", 1, [](kroPixelFormat w) { return KRO_OPTIMIZED(w); }, [](uint32_t v) { return KRO_OPTIMIZED_SH(v); }},
        {"float", 1, [](kroPixelFormat w) { return KRO_FLOAT(w); }, [](uint32_t v) { return KRO_FLOAT_SH(v); }},
        {"premultiplied", 1, [](kroPixelFormat w) { return KRO_PREMUL(w); }, [](uint32_t v) { return KRO_PREMUL_SH(v); }},
    };
    // Total coverage alone would not reveal two fields sharing a bit, because OR hides the
    // overlap. The loop after it, which clears one field at a time, does that.
    kroPixelFormat full = 0;
    for (const Field& f : fields)
        full |= f.put(f.max);
    EXPECT_EQ(full, 0x00FF7FFFu) << "the fields cover bits 0-14 and 16-23, bit 15 unused";
    for (const Field& f : fields) {
        EXPECT_EQ(f.get(full), f.max) << f.name;
        // Clearing channels, for example, removes 0x78 from 0xFF7FFF and leaves 0xFF7F87. Bytes
        // must still read 7 and extra must still read 7, or the shifts or masks of neighbouring
        // fields overlap.
        const kroPixelFormat without = full & ~f.put(f.max);
        EXPECT_EQ(f.get(without), 0u) << f.name;
        // The addresses identify the entry being cleared, so it is left out of the check that the
        // others kept their maximum.
        for (const Field& g : fields)
            if (&g != &f) {
                EXPECT_EQ(g.get(without), g.max) << f.name << " cleared moved " << g.name;
            }
    }
}

TEST(FormatWords, SampleSizeAndKindFollowTheBytesAndFloatFields)
{
    EXPECT_EQ(_kroBytesPerSample(KRO_FORMAT_RGB_8), 1u);
    EXPECT_EQ(_kroBytesPerSample(KRO_FORMAT_RGB_16), 2u);
    EXPECT_EQ(_kroBytesPerSample(KRO_FORMAT_RGB_DBL), 8u) << "bytes field 0 stands for a double";
    // A float word with an explicit size reports that size. The substitution of 8 applies to the
    // value 0.
    EXPECT_EQ(_kroBytesPerSample(KRO_FLOAT_SH(1) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(4)), 4u);
    EXPECT_TRUE(_kroPixelFormatIs8Bit(KRO_FORMAT_BGRA_8));
    EXPECT_FALSE(_kroPixelFormatIs8Bit(KRO_FORMAT_RGB_16));
    // The double format has a bytes field of 0, so it must not be taken for an 8-bit one.
    EXPECT_FALSE(_kroPixelFormatIs8Bit(KRO_FORMAT_RGB_DBL));
    EXPECT_TRUE(_kroPixelFormatIsFloat(KRO_FORMAT_LAB_DBL));
    // The flag decides, not the sample size: this two-byte word is float while RGB_16, also two
    // bytes, is not.
    EXPECT_TRUE(_kroPixelFormatIsFloat(KRO_FLOAT_SH(1) | KRO_CHANNELS_SH(1) | KRO_BYTES_SH(2)));
    EXPECT_FALSE(_kroPixelFormatIsFloat(KRO_FORMAT_RGB_16));
}

TEST(FormatWords, InkSpacesAreCmyCmykAndFiveToFifteenInks)
{
    // The space field has five bits, so 0 to 31 covers every code it can hold. The channel count
    // stays at 4 throughout, which shows that the answer follows the space code and not the number
    // of channels.
    for (uint32_t space = 0; space < 32; space++) {
        // Codes 5 and 6 are CMY and CMYK. Codes 19 to 29 are eleven consecutive codes, one for
        // each ink count from 5 to 15.
        const bool ink = space == 5 || space == 6 || (space >= 19 && space <= 29);
        EXPECT_EQ(_kroIsInkSpace(KRO_COLORSPACE_SH(space) | KRO_CHANNELS_SH(4)) != 0, ink) << "space code " << space;
    }
}

TEST(FormatWords, EightAndSixteenBitConversionsAreExactForEveryValue)
{
    // Multiplying by 257 repeats the byte in both halves of the word, so 0 maps to 0 and 255 maps
    // to 65535 with no gap at the top of the range.
    for (uint32_t v = 0; v < 256; v++)
        EXPECT_EQ(_kroFrom8to16((uint8_t)v), v * 257u);
    for (uint32_t v = 0; v < 65536; v++) {
        // round(v / 257) with halves up; v / 257 is never exactly half-way (257 is odd).
        const uint32_t expected = (2 * v + 257) / 514;
        // A fatal assertion ends the test at the first wrong word; a systematic error would
        // otherwise print up to 65536 failures.
        ASSERT_EQ(_kroFrom16to8((uint16_t)v), expected) << "word " << v;
    }
    // The first rounding boundary: 128 gives (256 + 257) / 514 = 0, and 129 gives (258 + 257) /
    // 514 = 1.
    EXPECT_EQ(_kroFrom16to8(0x0080), 0);
    EXPECT_EQ(_kroFrom16to8(0x0081), 1);
    // Values outside 0 to 255 clamp instead of wrapping, and halves round up, as 127.5 and 254.5
    // show.
    EXPECT_EQ(_kroRoundToByte(-3.0), 0);
    EXPECT_EQ(_kroRoundToByte(127.49), 127);
    EXPECT_EQ(_kroRoundToByte(127.5), 128);
    EXPECT_EQ(_kroRoundToByte(254.5), 255);
    EXPECT_EQ(_kroRoundToByte(1e9), 255);
}

// ---------------------------------------------------------------------------
// Format words of a profile's spaces

struct ProfileCase {
    const char* what;
    // Builds a fresh profile for the case; the test that runs the table closes it again.
    kroHPROFILE (*make)();
    // Selects which space of the profile is asked about: true for the connection space, false for
    // the device space.
    bool pcs;
    // Bytes per sample as passed to the call, where 0 together with the float flag asks for
    // doubles.
    uint32_t bytes;
    kroBool isFloat;
    kroPixelFormat expected;
};

// The four-byte float word is float 0x400000, RGB 0x40000, channels 0x18 and bytes 4, so 0x44001C.
// In the last case 9 is binary 1001 and its low three bits are 1, which yields the 8-bit word
// without spilling into the channel field.
const ProfileCase kProfileCases[] = {
    {"sRGB device, 16-bit", [] { return kroCreate_sRGBProfile(); }, false, 2, FALSE, KRO_FORMAT_RGB_16},
    {"sRGB device, 8-bit", [] { return kroCreate_sRGBProfile(); }, false, 1, FALSE, KRO_FORMAT_RGB_8},
    {"sRGB PCS, double", [] { return kroCreate_sRGBProfile(); }, true, 0, TRUE, KRO_FORMAT_XYZ_DBL},
    {"Lab v4 device, double", [] { return kroCreateLab4Profile(NULL); }, false, 0, TRUE, KRO_FORMAT_LAB_DBL},
    {"Lab v4 device, 16-bit", [] { return kroCreateLab4Profile(NULL); }, false, 2, FALSE, KRO_FORMAT_LAB_16},
    {"sRGB device, float 4 bytes", [] { return kroCreate_sRGBProfile(); }, false, 4, TRUE, 0x44001Cu},
    {"bytes keep only their low three bits", [] { return kroCreate_sRGBProfile(); }, false, 9, FALSE,
     KRO_FORMAT_RGB_8},
};

TEST(FormatWords, ProfileSpacesGiveTheirCodeAndChannelCount)
{
    for (const ProfileCase& c : kProfileCases) {
        kroHPROFILE h = c.make();
        ASSERT_NE(h, nullptr) << c.what;
        // The word combines what the profile supplies, its space code and channel count, with the
        // sample size and float flag the caller supplies. Both calls take the same arguments.
        const kroPixelFormat got = c.pcs ? kroFormatterForPCSOfProfile(h, c.bytes, c.isFloat)
                                         : kroFormatterForColorspaceOfProfile(h, c.bytes, c.isFloat);
        EXPECT_EQ(got, c.expected) << c.what;
        kroCloseProfile(h);
    }
}

TEST(FormatWords, AnUnknownProfileSpaceGivesNoWord)
{
    kroHPROFILE h = kroCreateProfilePlaceholder(NULL);
    ASSERT_NE(h, nullptr);
    // A signature that matches no known colour space, so there is neither a code nor a channel
    // count to build a word from. The result is 0, which callers can tell apart from a real
    // format.
    kroSetColorSpace(h, KRO_SIG('z', 'z', 'z', 'z'));
    EXPECT_EQ(kroFormatterForColorspaceOfProfile(h, 2, FALSE), 0u);
    kroCloseProfile(h);
}

// ---------------------------------------------------------------------------
// Formatter plug-ins

uint8_t* MarkerA(struct _kroTransform_struct*, uint16_t[], uint8_t* b, uint32_t) { return b + 1; }
// The markers are compared by address and are not run by these tests. Their different return
// offsets keep the bodies distinct, so a linker that folds identical functions cannot give two of
// them one address.
uint8_t* MarkerB(struct _kroTransform_struct*, uint16_t[], uint8_t* b, uint32_t) { return b + 2; }
uint8_t* MarkerFloat(struct _kroTransform_struct*, float[], uint8_t* b, uint32_t) { return b + 3; }

// What the factories were asked, in order.
std::vector<kroPixelFormat> g_asked;

// Accepts both sample kinds in spite of its name, and any word. It logs the word before deciding,
// so the log shows that it was called and with exactly which bits.
kroFormatter AcceptAll16(kroPixelFormat Type, kroFormatterDirection, uint32_t Kind)
{
    g_asked.push_back(Type);
    kroFormatter f;
    // A null pointer is how a factory declines, so this is the answer for a kind that neither test
    // below recognises.
    f.Fmt16 = NULL;
    if (Kind == kroFormatterKind16) f.Fmt16 = MarkerA;
    if (Kind == kroFormatterKindFloat) f.FmtFloat = MarkerFloat;
    return f;
}

// Declines everything but 16-bit requests for gray. It does not write to the log, so in tests that
// combine the two factories the log counts calls to AcceptAll16 alone.
kroFormatter AcceptGrayOnly(kroPixelFormat Type, kroFormatterDirection, uint32_t Kind)
{
    kroFormatter f;
    f.Fmt16 = NULL;
    if (Kind == kroFormatterKind16 && KRO_COLORSPACE(Type) == KRO_PT_GRAY) f.Fmt16 = MarkerB;
    return f;
}

kroFormattersPlugin MakePlugin(kroFormatterFactory factory)
{
    // Value-initialisation zeroes the record first, so no field is left indeterminate when the
    // registration code reads it.
    kroFormattersPlugin p{};
    p.base.Magic = kroPluginMagic;
    p.base.ExpectedVersion = KRO_ENGINE_VERSION;
    p.base.Type = kroPluginKindFormatters;
    // Ends the chain here: the record registers one plug-in and nothing after it.
    p.base.Next = NULL;
    p.FormattersFactory = factory;
    return p;
}

class FormatterPlugins : public ::testing::Test {
protected:
    // The log is a global shared by all tests, so entries from an earlier test would spoil the
    // size and emptiness checks.
    void SetUp() override { g_asked.clear(); }
    void TearDown() override
    {
        // Deleting here rather than in the test bodies releases the contexts even when a fatal
        // assertion leaves a test early.
        for (kroContext c : contexts) kroDeleteContext(c);
    }
    // The fixture owns the returned context. A test must not delete it as well, or it would be
    // freed twice.
    kroContext NewContext(void* plugin)
    {
        kroContext c = kroCreateContext(plugin, NULL);
        contexts.push_back(c);
        return c;
    }
    std::vector<kroContext> contexts;
};

TEST_F(FormatterPlugins, AFactoryIsAskedWithTheUnchangedWordBeforeTheStockTables)
{
    kroFormattersPlugin plugin = MakePlugin(AcceptAll16);
    kroContext ctx = NewContext(&plugin);
    ASSERT_NE(ctx, nullptr);

    EXPECT_EQ(_kroGetFormatter(ctx, KRO_FORMAT_RGB_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerA);
    EXPECT_EQ(_kroGetFormatter(ctx, KRO_FORMAT_RGB_DBL, kroFormatterOutput, kroFormatterKindFloat).FmtFloat, MarkerFloat);
    // The optimised bit is cleared only for the stock output tables, not for factories.
    const kroPixelFormat optimised = KRO_FORMAT_RGB_8 | KRO_OPTIMIZED_SH(1);
    EXPECT_EQ(_kroGetFormatter(ctx, optimised, kroFormatterOutput, kroFormatterKind16).Fmt16, MarkerA);
    // Fatal because the next line reads index 2. The three entries come from the three lookups
    // above, in order, so the last is the word with the optimised bit still set.
    ASSERT_EQ(g_asked.size(), 3u);
    EXPECT_EQ(g_asked[2], optimised);
    // The global context does not see the plug-in of a user context.
    EXPECT_NE(_kroGetFormatter(NULL, KRO_FORMAT_RGB_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerA);
}

TEST_F(FormatterPlugins, AWordOfNoChannelsFindsNothingEvenWhenAFactoryWouldAcceptIt)
{
    kroFormattersPlugin plugin = MakePlugin(AcceptAll16);
    kroContext ctx = NewContext(&plugin);
    // Space and sample size are valid here, so the zero channel count is the single reason for the
    // lookup to fail.
    const kroPixelFormat noChannels = KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_BYTES_SH(1);
    EXPECT_EQ(_kroGetFormatter(ctx, noChannels, kroFormatterInput, kroFormatterKind16).Fmt16, nullptr);
    EXPECT_EQ(_kroGetFormatter(ctx, noChannels, kroFormatterOutput, kroFormatterKindFloat).FmtFloat, nullptr);
    EXPECT_TRUE(g_asked.empty()) << "the factory must not even be asked";
}

TEST_F(FormatterPlugins, TheNewestFactoryIsAskedFirstAndARefusalPassesToTheNext)
{
    kroFormattersPlugin older = MakePlugin(AcceptAll16);
    kroFormattersPlugin newer = MakePlugin(AcceptGrayOnly);
    kroContext ctx = NewContext(&older);
    // Registering on an existing context puts the new factory ahead of those already there.
    ASSERT_TRUE(kroPluginTHR(ctx, &newer));

    // Both factories would accept gray, so the marker reveals the order: MarkerA here would mean
    // the older one was asked first. For RGB the newer one returns null and the search moves on.
    EXPECT_EQ(_kroGetFormatter(ctx, KRO_FORMAT_GRAY_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerB);
    EXPECT_EQ(_kroGetFormatter(ctx, KRO_FORMAT_RGB_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerA);
    EXPECT_EQ(g_asked.size(), 1u) << "the older factory is asked only when the newer one refuses";
}

TEST_F(FormatterPlugins, ACopiedContextKeepsTheFactoriesInOrderAfterTheSourceIsGone)
{
    kroFormattersPlugin older = MakePlugin(AcceptAll16);
    kroFormattersPlugin newer = MakePlugin(AcceptGrayOnly);
    // Created directly rather than through NewContext because this test deletes it itself;
    // TearDown must not see it.
    kroContext src = kroCreateContext(&older, NULL);
    ASSERT_TRUE(kroPluginTHR(src, &newer));
    kroContext copy = kroDupContext(src, NULL);
    contexts.push_back(copy);
    // Deleted before the lookups, so they succeed only if the copy has its own factory list and
    // does not point into the source's.
    kroDeleteContext(src);

    // Gray is the word both factories accept, so a copy that reversed the list would return
    // MarkerA.
    EXPECT_EQ(_kroGetFormatter(copy, KRO_FORMAT_GRAY_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerB);
    EXPECT_EQ(_kroGetFormatter(copy, KRO_FORMAT_RGB_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerA);
}

TEST_F(FormatterPlugins, UnregisteringEmptiesTheListAndARecordWithoutFactoryIsRefused)
{
    kroFormattersPlugin plugin = MakePlugin(AcceptAll16);
    kroContext ctx = NewContext(&plugin);
    kroUnregisterPluginsTHR(ctx);
    // The lookup still runs after unregistering, but falls through to the stock tables. The empty
    // log confirms that the factory was not called.
    EXPECT_NE(_kroGetFormatter(ctx, KRO_FORMAT_RGB_8, kroFormatterInput, kroFormatterKind16).Fmt16, MarkerA);
    EXPECT_TRUE(g_asked.empty());

    kroFormattersPlugin empty = MakePlugin(NULL);
    EXPECT_FALSE(kroPluginTHR(ctx, &empty));
}

// ---------------------------------------------------------------------------
// Stock lookup. The rows themselves live with the formatters; these tests look rows up by their
// type and mask and check which one the lookup picks.

template <typename Row> const Row* FindRow(const Row* rows, uint32_t count, uint32_t type, uint32_t mustFree)
{
    // Returns the first row in table order with exactly this type whose mask has at least the
    // mustFree bits set. A set mask bit marks a field the lookup ignores, and the mask may free
    // further fields too. Null means the table has no such row, which callers must check.
    for (uint32_t i = 0; i < count; i++)
        if (rows[i].Type == type && (rows[i].Mask & mustFree) == mustFree) return &rows[i];
    return nullptr;
}

TEST(FormatterLookup, UnknownKindsAndUnmatchedWordsFindNothing)
{
    // A null context selects the global one, which holds no plug-in from these tests. Kinds 2 and
    // 7 are neither the 16-bit nor the float kind, and must give null rather than a row of either
    // table.
    EXPECT_EQ(_kroGetFormatter(NULL, KRO_FORMAT_RGB_8, kroFormatterInput, 2).Fmt16, nullptr);
    EXPECT_EQ(_kroGetFormatter(NULL, KRO_FORMAT_RGB_8, kroFormatterOutput, 7).Fmt16, nullptr);
    // Three bytes per sample is no sample size any row serves.
    const kroPixelFormat threeBytes = KRO_COLORSPACE_SH(KRO_PT_RGB) | KRO_CHANNELS_SH(3) | KRO_BYTES_SH(3);
    EXPECT_EQ(_kroGetFormatter(NULL, threeBytes, kroFormatterInput, kroFormatterKind16).Fmt16, nullptr);
    EXPECT_EQ(_kroGetFormatter(NULL, threeBytes, kroFormatterOutput, kroFormatterKind16).Fmt16, nullptr);
}

TEST(FormatterLookup, Bgra8FindsTheDedicatedRowsNotTheGenericOnes)
{
    uint32_t nIn = 0, nOut = 0;
    const _kroFormatters16Row* in = _kroStockInputFormatters16(&nIn);
    const _kroFormatters16Row* out = _kroStockOutputFormatters16(&nOut);
    // The row type 0x4499 is BGRA_8 (0x44499) with its space bits at zero. The row frees the space
    // field, so the lookup masks the 4 in bits 16-20 out of the word before comparing, and the two
    // agree.
    const _kroFormatters16Row* unpack = FindRow(in, nIn, 0x4499u, KRO_ANY_SPACE);
    const _kroFormatters16Row* pack = FindRow(out, nOut, 0x4499u, KRO_ANY_SPACE);
    if (unpack == nullptr || pack == nullptr) GTEST_SKIP() << "the dedicated BGRA rows are not in the stock tables";

    EXPECT_EQ(_kroGetFormatter(NULL, KRO_FORMAT_BGRA_8, kroFormatterInput, kroFormatterKind16).Fmt16, unpack->Frm);
    EXPECT_EQ(_kroGetFormatter(NULL, KRO_FORMAT_BGRA_8, kroFormatterOutput, kroFormatterKind16).Fmt16, pack->Frm);
    // Type 0x1 with free channels is the general one-byte row. Without the inequality below, the
    // test would also pass if the dedicated row merely named the generic function.
    const _kroFormatters16Row* genericIn = FindRow(in, nIn, 0x1u, KRO_ANY_CHANNELS);
    if (genericIn != nullptr) {
        EXPECT_NE(unpack->Frm, genericIn->Frm);
    }
}

TEST(FormatterLookup, TheOptimisedMarkDoesNotChangeTheStockPacker)
{
    const kroPixelFormat words[] = {KRO_FORMAT_RGB_8, KRO_FORMAT_BGRA_8, KRO_FORMAT_GRAY_8, KRO_FORMAT_RGBA_8};
    for (kroPixelFormat w : words) {
        const kroFormatter plain = _kroGetFormatter(NULL, w, kroFormatterOutput, kroFormatterKind16);
        const kroFormatter marked = _kroGetFormatter(NULL, w | KRO_OPTIMIZED_SH(1), kroFormatterOutput, kroFormatterKind16);
        // Equality alone is also satisfied when both lookups return null, which is why a non-null
        // check follows the loop.
        EXPECT_EQ(marked.Fmt16, plain.Fmt16) << std::hex << w;
        const kroFormatter plainF = _kroGetFormatter(NULL, w, kroFormatterOutput, kroFormatterKindFloat);
        const kroFormatter markedF =
            _kroGetFormatter(NULL, w | KRO_OPTIMIZED_SH(1), kroFormatterOutput, kroFormatterKindFloat);
        EXPECT_EQ(markedF.FmtFloat, plainF.FmtFloat) << std::hex << w;
    }
    uint32_t n = 0;
    // Called for the row count only; with an empty table the non-null check below could not hold.
    _kroStockOutputFormatters16(&n);
    if (n == 0) GTEST_SKIP() << "no stock packers: only the equality held";
    EXPECT_NE(_kroGetFormatter(NULL, KRO_FORMAT_RGB_8 | KRO_OPTIMIZED_SH(1), kroFormatterOutput, kroFormatterKind16).Fmt16,
              nullptr);
}

TEST(FormatterLookup, APremultipliedWordSkipsTheRowsThatFixTheBitAtZero)
{
    uint32_t n = 0;
    const _kroFormatters16Row* in = _kroStockInputFormatters16(&n);
    // Requires only that channels are free, so it takes the first such two-byte row. The test
    // relies on the row that fixes the premultiplied bit standing before the one that frees it.
    const _kroFormatters16Row* generic = FindRow(in, n, 0x2u, KRO_ANY_CHANNELS);
    const _kroFormatters16Row* premul = FindRow(in, n, 0x2u, KRO_ANY_CHANNELS | KRO_ANY_PREMUL);
    if (generic == nullptr || premul == nullptr) GTEST_SKIP() << "the generic 16-bit unpackers are not in the table";

    // This word is 0x84089A. A row that fixes the premultiplied bit still has 0x800000 left after
    // masking and cannot equal type 0x2, so the search goes on to the row that frees it.
    const kroPixelFormat word = KRO_FORMAT_RGBA_16 | KRO_PREMUL_SH(1) | KRO_BYTESWAP_SH(1);
    EXPECT_EQ(_kroGetFormatter(NULL, word, kroFormatterInput, kroFormatterKind16).Fmt16, premul->Frm);
    EXPECT_NE(generic->Frm, premul->Frm);
    // The same word without the premultiplied bit, byte swap included, so that bit alone accounts
    // for the different result.
    EXPECT_EQ(_kroGetFormatter(NULL, KRO_FORMAT_RGBA_16 | KRO_BYTESWAP_SH(1), kroFormatterInput, kroFormatterKind16).Fmt16,
              generic->Frm);
}

TEST(FormatterLookup, TheFirstMatchingRowWinsInTableOrder)
{
    // For every row, a word made from its type (all free fields 0) must find that row or an
    // earlier one that also matches the word: never a later row.
    struct Table {
        const char* name;
        kroFormatterDirection dir;
        uint32_t kind;
    };
    const Table tables[] = {{"16-bit input", kroFormatterInput, kroFormatterKind16},
                            {"float input", kroFormatterInput, kroFormatterKindFloat},
                            {"16-bit output", kroFormatterOutput, kroFormatterKind16},
                            {"float output", kroFormatterOutput, kroFormatterKindFloat}};
    for (const Table& t : tables) {
        uint32_t n = 0;
        std::vector<std::pair<uint32_t, uint32_t>> rows; // type, mask
        // Function addresses are kept as untyped pointers so that the 16-bit and float tables,
        // whose formatter types differ, can share the checking loop. Entry i here belongs to entry
        // i of rows.
        std::vector<const void*> fns;
        if (t.kind == kroFormatterKind16) {
            const _kroFormatters16Row* r =
                t.dir == kroFormatterInput ? _kroStockInputFormatters16(&n) : _kroStockOutputFormatters16(&n);
            for (uint32_t i = 0; i < n; i++) {
                rows.push_back({r[i].Type, r[i].Mask});
                fns.push_back((const void*)r[i].Frm);
            }
        }
        else {
            const _kroFormattersFloatRow* r =
                t.dir == kroFormatterInput ? _kroStockInputFormattersFloat(&n) : _kroStockOutputFormattersFloat(&n);
            for (uint32_t i = 0; i < n; i++) {
                rows.push_back({r[i].Type, r[i].Mask});
                fns.push_back((const void*)r[i].Frm);
            }
        }
        // An empty table leaves n at 0 and is passed over without any check.
        for (uint32_t i = 0; i < n; i++) {
            kroPixelFormat word = rows[i].first;
            // A word with no channels finds nothing, so type 0x2, for example, becomes 0x1A before
            // the lookup.
            if (KRO_CHANNELS(word) == 0) word |= KRO_CHANNELS_SH(3); // a generic row: give it channels
            // Leaves out rows that their own word does not match, such as one that fixes the
            // channel count at 0 and so rejects the 3 just added.
            if ((word & ~rows[i].second) != rows[i].first) continue;
            // The scan needs no bound: row i is already known to match, so it stops there at the
            // latest.
            uint32_t first = 0;
            while ((word & ~rows[first].second) != rows[first].first) first++;
            const kroFormatter f = _kroGetFormatter(NULL, word, t.dir, t.kind);
            const void* got = t.kind == kroFormatterKind16 ? (const void*)f.Fmt16 : (const void*)f.FmtFloat;
            // Compares functions and not row numbers, so a later row that repeats the same
            // function would go unnoticed.
            EXPECT_EQ(got, fns[first]) << t.name << " row " << i << " word " << std::hex << word;
        }
    }
}

} // namespace
