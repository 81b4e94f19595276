// Named colour lists, profile sequence descriptions and dictionaries.

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ListPtr = kroNamedColorListHolder;
using SeqPtr = kroSequenceHolder;
using DictPtr = kroDictHolder;

// Walks the list from its head and copies the names out in list order, so the result stays usable
// after the dictionary is freed. An empty dictionary gives an empty vector. An entry without a
// name would break this, as a wstring cannot be built from a null pointer.
std::vector<std::wstring> Names(const kroDict* d)
{
    std::vector<std::wstring> out;
    for (const kroDictEntry* e = kroDictGetEntryList(d); e != NULL; e = kroDictNextEntry(e)) out.push_back(e->Name);
    return out;
}

} // namespace

TEST(NamedColorList, ColorantCountIsAtMost16)
{
    // 17 is the first count refused and 16 the last accepted, so the two calls pin the limit from
    // both sides.
    EXPECT_EQ(kroAllocNamedColorList(NULL, 1, 17, "", ""), nullptr);
    ListPtr v(kroAllocNamedColorList(NULL, 1, 16, "", ""));
    ASSERT_NE(v, nullptr);

    uint16_t colorants[16];
    // Sixteen different values, 1000 to 16000, so that a swapped, repeated or dropped channel
    // shows up in the comparison below.
    for (int i = 0; i < 16; ++i) colorants[i] = (uint16_t)(1000 * (i + 1));
    const uint16_t pcs[3] = {0x8000, 0x1234, 0xFFFF};
    ASSERT_TRUE(kroAppendNamedColor(v.get(), "Cyan 16", pcs, colorants));

    uint16_t gotPcs[3], got[16];
    ASSERT_TRUE(kroNamedColorInfo(v.get(), 0, NULL, NULL, NULL, gotPcs, got));
    EXPECT_EQ(std::vector<uint16_t>(gotPcs, gotPcs + 3), std::vector<uint16_t>(pcs, pcs + 3));
    EXPECT_EQ(std::vector<uint16_t>(got, got + 16), std::vector<uint16_t>(colorants, colorants + 16));
}

TEST(NamedColorList, HoldsAtMost65536Colours)
{
    // Room is asked for just one colour, so the 65536 additions below also exercise growing the
    // list.
    ListPtr v(kroAllocNamedColorList(NULL, 1, 0, NULL, NULL));
    ASSERT_NE(v, nullptr);
    for (uint32_t i = 0; i < 65536; ++i) {
        // The first PCS channel carries the index, which still fits in 16 bits at 65535. With the
        // index as the name too, a colour moved or lost during growth can be recognised.
        const uint16_t pcs[3] = {(uint16_t)i, 0, 0};
        ASSERT_TRUE(kroAppendNamedColor(v.get(), std::to_string(i).c_str(), pcs, NULL)) << "colour " << i;
    }
    // The refused addition must leave the count alone, which the next line checks.
    EXPECT_FALSE(kroAppendNamedColor(v.get(), "one too many", NULL, NULL));
    EXPECT_EQ(kroNamedColorCount(v.get()), 65536u);

    char name[256];
    uint16_t pcs[3];
    // Both ends of the list are read back: 65535 is the last valid index and 65536 the first
    // refused. Outputs passed as NULL are skipped.
    ASSERT_TRUE(kroNamedColorInfo(v.get(), 65535, name, NULL, NULL, pcs, NULL));
    EXPECT_STREQ(name, "65535");
    EXPECT_EQ(pcs[0], 65535);
    ASSERT_TRUE(kroNamedColorInfo(v.get(), 0, name, NULL, NULL, NULL, NULL));
    EXPECT_STREQ(name, "0");
    EXPECT_FALSE(kroNamedColorInfo(v.get(), 65536, name, NULL, NULL, NULL, NULL));

    // Room for more than that cannot be asked for.
    EXPECT_EQ(kroAllocNamedColorList(NULL, 65537, 0, NULL, NULL), nullptr);
    ListPtr full(kroAllocNamedColorList(NULL, 65536, 0, NULL, NULL));
    EXPECT_NE(full, nullptr);
}

TEST(NamedColorList, NamesAndAffixesAreCutAndMissingValuesAreZero)
{
    const std::string longAffix(40, 'p');
    // Zero room is a valid request: the two additions below must still succeed. The 40-character
    // prefix is longer than the 32 characters kept.
    ListPtr v(kroAllocNamedColorList(NULL, 0, 3, longAffix.c_str(), "-s"));
    ASSERT_NE(v, nullptr);

    const std::string longName(300, 'n');
    const uint16_t colorants[4] = {1, 2, 3, 0xBEEF}; // only three are the list's
    ASSERT_TRUE(kroAppendNamedColor(v.get(), longName.c_str(), NULL, colorants));
    // A missing name becomes an empty string, and missing PCS and colorant values become zeros.
    ASSERT_TRUE(kroAppendNamedColor(v.get(), NULL, NULL, NULL));

    // The largest results plus their terminators: 255 + 1 for the name and 32 + 1 for each affix.
    char name[256], prefix[33], suffix[33];
    // The 9s tell a zero that was written from a slot that was not touched: pcs must turn to 0,
    // while got[3] must still be 9 because the list has three colorants.
    uint16_t pcs[3] = {9, 9, 9}, got[4] = {9, 9, 9, 9};
    ASSERT_TRUE(kroNamedColorInfo(v.get(), 0, name, prefix, suffix, pcs, got));
    EXPECT_EQ(std::string(name), longName.substr(0, 255));
    EXPECT_EQ(std::string(prefix), longAffix.substr(0, 32));
    EXPECT_STREQ(suffix, "-s");
    EXPECT_EQ(std::vector<uint16_t>(pcs, pcs + 3), (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint16_t>(got, got + 4), (std::vector<uint16_t>{1, 2, 3, 9})) << "three colorants copied";
    // Read straight from the record, since kroNamedColorInfo copies three colorants here and would
    // hide a stray 0xBEEF in the fourth.
    EXPECT_EQ(v->List[0].DeviceColorant[3], 0) << "colorants past the count are not taken";

    // got still holds 1, 2, 3 from the first colour, so the zeros expected below must come from
    // this call.
    ASSERT_TRUE(kroNamedColorInfo(v.get(), 1, name, NULL, NULL, NULL, got));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(std::vector<uint16_t>(got, got + 3), (std::vector<uint16_t>{0, 0, 0}));
}

TEST(NamedColorList, IndexIgnoresCase)
{
    ListPtr v(kroAllocNamedColorList(NULL, 4, 0, "", ""));
    // "Red" and "red" are both accepted, as names need not be unique. The search for "RED" must
    // then return 1, the first match, and not 2.
    for (const char* n : {"Green", "Red", "red"}) ASSERT_TRUE(kroAppendNamedColor(v.get(), n, NULL, NULL));
    EXPECT_EQ(kroNamedColorIndex(v.get(), "RED"), 1);
    EXPECT_EQ(kroNamedColorIndex(v.get(), "green"), 0);
    EXPECT_EQ(kroNamedColorIndex(v.get(), "Blue"), -1);
    // A null list is a valid argument for these calls and behaves like an empty one: not found, no
    // colours, no information, nothing to free.
    EXPECT_EQ(kroNamedColorIndex(NULL, "Red"), -1);
    EXPECT_EQ(kroNamedColorCount(NULL), 0u);
    EXPECT_FALSE(kroNamedColorInfo(NULL, 0, NULL, NULL, NULL, NULL, NULL));
    kroFreeNamedColorList(NULL);
}

TEST(NamedColorList, CopyHasTheSameRoomAndColours)
{
    ListPtr v(kroAllocNamedColorList(NULL, 100, 2, "pre", "suf"));
    const uint16_t pcs[3] = {10, 20, 30}, dev[2] = {40, 50};
    ASSERT_TRUE(kroAppendNamedColor(v.get(), "Ochre", pcs, dev));
    ListPtr copy(kroDupNamedColorList(v.get()));
    ASSERT_NE(copy, nullptr);
    // The original goes before the copy is read, so a copy that shared its colour array would be
    // reading freed memory.
    v.reset();

    // A request for 100 colours ends up as room for 128. The copy must keep that room although it
    // holds a single colour.
    EXPECT_EQ(copy->Allocated, 128u);
    EXPECT_EQ(copy->ColorantCount, 2u);
    char name[256], prefix[33], suffix[33];
    uint16_t gotPcs[3], gotDev[2];
    ASSERT_TRUE(kroNamedColorInfo(copy.get(), 0, name, prefix, suffix, gotPcs, gotDev));
    EXPECT_STREQ(name, "Ochre");
    EXPECT_STREQ(prefix, "pre");
    EXPECT_STREQ(suffix, "suf");
    EXPECT_EQ(gotPcs[2], 30);
    EXPECT_EQ(gotDev[1], 50);
    EXPECT_EQ(kroDupNamedColorList(NULL), nullptr);
}

TEST(NamedColorList, FailedGrowthKeepsTheList)
{
    FailingAllocator mem;
    // Live() is compared with this starting value and not with zero, so blocks held elsewhere do
    // not matter. The inner scope ends first, which frees the list before the second reading.
    const long before = FailingAllocator::Live();
    {
        ListPtr v(kroAllocNamedColorList(mem.ctx(), 64, 0, "", ""));
        ASSERT_NE(v, nullptr);
        // Fills the list to its 64 places, so that the next addition has to get a larger block.
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(kroAppendNamedColor(v.get(), "c", NULL, NULL));
        mem.FailAfter(0);
        EXPECT_FALSE(kroAppendNamedColor(v.get(), "c65", NULL, NULL));
        EXPECT_EQ(kroDupNamedColorList(v.get()), nullptr);
        EXPECT_EQ(kroAllocNamedColorList(mem.ctx(), 1, 0, "", ""), nullptr);
        // One allocation succeeds and the next fails, so the half-made copy has to be released.
        // The Live() comparison at the end would reveal a leftover record.
        mem.FailAfter(1);
        EXPECT_EQ(kroDupNamedColorList(v.get()), nullptr) << "record made, colours not";
        mem.Succeed();
        // The count is still 64 and the same addition now works, so the failed growth kept the old
        // block and left the list usable.
        EXPECT_EQ(kroNamedColorCount(v.get()), 64u);
        EXPECT_TRUE(kroAppendNamedColor(v.get(), "c65", NULL, NULL));
    }
    EXPECT_EQ(FailingAllocator::Live(), before);
}

TEST(ProfileSequence, HoldsOneTo255Entries)
{
    EXPECT_EQ(kroAllocProfileSequenceDescription(NULL, 0), nullptr);
    EXPECT_EQ(kroAllocProfileSequenceDescription(NULL, 256), nullptr);
    SeqPtr seq(kroAllocProfileSequenceDescription(NULL, 255));
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->Count, 255u);
    // The last entry is checked because it shows that clearing reaches the end of the array. The
    // copy relies on unset texts being null.
    EXPECT_EQ(seq->Entries[254].Description, nullptr);
    EXPECT_EQ(seq->Entries[254].Attributes, 0u);
    kroFreeProfileSequenceDescription(NULL);
}

TEST(ProfileSequence, CopyIsDeep)
{
    // Entry 1 is filled and entry 0 left blank, so one copy covers both set and null texts.
    SeqPtr seq(kroAllocProfileSequenceDescription(NULL, 2));
    kroProfileSequenceEntry& e = seq->Entries[1];
    e.DeviceMfg = KRO_SIG('A', 'P', 'P', 'L');
    e.DeviceModel = KRO_SIG('m', 'o', 'd', 'l');
    // The eight bytes all differ, so a copy cut to 32 bits or with its halves swapped would not
    // match.
    e.Attributes = 0x0123456789ABCDEFull;
    e.Technology = KRO_SIG('C', 'R', 'T', ' ');
    for (int i = 0; i < 16; ++i) e.ProfileID[i] = (uint8_t)(i * 17);
    // The entry takes over this text, and it is released together with the sequence, so the test
    // does not free it.
    e.Description = kroMLUalloc(NULL, 1);
    ASSERT_TRUE(kroMLUsetASCII(e.Description, "en", "US", "second profile"));
    e.Model = kroMLUalloc(NULL, 1);
    ASSERT_TRUE(kroMLUsetASCII(e.Model, "en", "US", "model"));

    SeqPtr copy(kroDupProfileSequenceDescription(seq.get()));
    ASSERT_NE(copy, nullptr);
    // A plain struct copy keeps the numbers for comparison once e dangles after the reset. Its
    // text pointers dangle too by then, so they must not be followed.
    const kroProfileSequenceEntry src = e;
    const std::vector<uint8_t> id(e.ProfileID, e.ProfileID + 16);
    // Compared while both texts are alive: after the reset the old address could no longer be used
    // meaningfully.
    ASSERT_NE(copy->Entries[1].Description, src.Description) << "texts are copies";
    seq.reset();

    const kroProfileSequenceEntry& c = copy->Entries[1];
    EXPECT_EQ(copy->Count, 2u);
    EXPECT_EQ(c.DeviceMfg, src.DeviceMfg);
    EXPECT_EQ(c.DeviceModel, src.DeviceModel);
    EXPECT_EQ(c.Attributes, src.Attributes);
    EXPECT_EQ(c.Technology, src.Technology);
    EXPECT_EQ(std::vector<uint8_t>(c.ProfileID, c.ProfileID + 16), id);
    EXPECT_EQ(c.Manufacturer, nullptr);
    char buf[32];
    // The returned size includes the terminator: 14 characters + 1 = 15.
    ASSERT_EQ(kroMLUgetASCII(c.Description, "en", "US", buf, sizeof buf), 15u);
    EXPECT_STREQ(buf, "second profile");
    EXPECT_EQ(copy->Entries[0].Description, nullptr);
    EXPECT_EQ(kroDupProfileSequenceDescription(NULL), nullptr);
}

TEST(ProfileSequence, FailedCopyFreesWhatWasCopied)
{
    FailingAllocator mem;
    const long before = FailingAllocator::Live();
    {
        SeqPtr seq(kroAllocProfileSequenceDescription(mem.ctx(), 3));
        for (int i = 0; i < 3; ++i) {
            seq->Entries[i].Description = kroMLUalloc(mem.ctx(), 1);
            ASSERT_TRUE(kroMLUsetASCII(seq->Entries[i].Description, "en", "US", "text"));
        }
        // Record, entries, then three blocks for each text copy: fail every one of them in turn.
        const int allocations = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext) {
            // The context argument is not needed, as the copy is made from seq, which was
            // allocated with mem. A successful copy is freed on return, so it does not count as a
            // leak.
            SeqPtr copy(kroDupProfileSequenceDescription(seq.get()));
            return copy != nullptr;
        });
        // 2 + 3 x 3 = 11: two blocks for the sequence and three for each of the three texts. It is
        // a lower bound, to prove that the failures reached the last text.
        EXPECT_GE(allocations, 11);
        // The source must have survived the failed attempts and still be copyable.
        SeqPtr ok(kroDupProfileSequenceDescription(seq.get()));
        EXPECT_NE(ok, nullptr);
    }
    EXPECT_EQ(FailingAllocator::Live(), before);
}

TEST(Dictionary, ListsNewestFirstAndCopiesInReverse)
{
    DictPtr d(kroDictAlloc(NULL));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kroDictGetEntryList(d.get()), nullptr);
    for (const wchar_t* n : {L"A", L"B", L"C"}) ASSERT_TRUE(kroDictAddEntry(d.get(), n, L"v", NULL, NULL));
    EXPECT_EQ(Names(d.get()), (std::vector<std::wstring>{L"C", L"B", L"A"}));

    // The copy reads C, B, A from the head and puts each new entry in front, which leaves A, B, C.
    // Code that depends on the order must allow for this reversal.
    DictPtr copy(kroDictDup(d.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Names(copy.get()), (std::vector<std::wstring>{L"A", L"B", L"C"}));
    EXPECT_EQ(kroDictNextEntry(NULL), nullptr);
}

TEST(Dictionary, EntriesOwnCopiesOfTheirParts)
{
    std::wstring name = L"Model", value = L"Pravelle";
    kroMLU* display = kroMLUalloc(NULL, 1);
    ASSERT_TRUE(kroMLUsetUTF8(display, "fr", "FR", "Mod\xC3\xA8le"));

    DictPtr d(kroDictAlloc(NULL));
    ASSERT_TRUE(kroDictAddEntry(d.get(), name.c_str(), value.c_str(), display, NULL));
    ASSERT_TRUE(kroDictAddEntry(d.get(), L"NoValue", NULL, NULL, NULL));
    // Changing both buffers and freeing the text after the addition would expose an entry that
    // kept the caller's pointers.
    name[0] = L'X';
    value[0] = L'X';
    kroMLUfree(display);

    // "NoValue" was added last and is therefore the head, so "Model" is the entry after it.
    const kroDictEntry* e = kroDictNextEntry(kroDictGetEntryList(d.get()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::wstring(e->Name), L"Model");
    EXPECT_EQ(std::wstring(e->Value), L"Pravelle");
    EXPECT_EQ(e->DisplayValue, nullptr);
    wchar_t buf[8];
    // The size is in bytes and includes the terminator: (6 + 1) characters x 4 = 28. This assumes
    // a 4-byte wchar_t; with 2 bytes it would be 14.
    ASSERT_EQ(kroMLUgetWide(e->DisplayName, "fr", "FR", buf, sizeof buf), 28u);
    EXPECT_EQ(std::wstring(buf), L"Mod\x00E8le");
    EXPECT_EQ(kroDictGetEntryList(d.get())->Value, nullptr);
}

TEST(Dictionary, FailedAdditionAddsNothingAndLeaksNothing)
{
    FailingAllocator mem;
    const long before = FailingAllocator::Live();
    {
        // Both texts stay the test's own, because the dictionary copies them. They are freed by
        // hand before the scope closes, or the Live() comparison would fail.
        kroMLU* dn = kroMLUalloc(mem.ctx(), 1);
        kroMLU* dv = kroMLUalloc(mem.ctx(), 1);
        ASSERT_TRUE(kroMLUsetASCII(dn, "en", "US", "Name"));
        ASSERT_TRUE(kroMLUsetASCII(dv, "en", "US", "Value"));
        // Each allocation of an addition fails in turn: the entry, the name, the value and the two text copies.
        const int allocations = ExpectFailsCleanlyAtEveryAllocation(
            mem,
            [&](kroContext ctx) {
                DictPtr d;
                {
                    // Setup is kept out of the failure count so that the failures land in the
                    // second addition. The inner block ends this exemption before that call, while
                    // d is declared outside it to live on.
                    FailingAllocator::Unmetered setup;
                    d = DictPtr(kroDictAlloc(ctx));
                    EXPECT_TRUE(kroDictAddEntry(d.get(), L"first", L"1", NULL, NULL));
                }
                const kroBool ok = kroDictAddEntry(d.get(), L"second", L"2", dn, dv);
                FailingAllocator::Unmetered check;
                if (!ok) {
                    // A failed addition must not leave a half-built entry at the head, so "first"
                    // is still the whole list.
                    EXPECT_EQ(Names(d.get()), std::vector<std::wstring>{L"first"});
                    return false;
                }
                EXPECT_EQ(Names(d.get()), (std::vector<std::wstring>{L"second", L"first"}));
                for (const kroDictEntry* e = kroDictGetEntryList(d.get()); e; e = kroDictNextEntry(e))
                    EXPECT_NE(e->Name, nullptr);
                return true;
            },
            {.maxAllocations = 50});
        // 3 + 2 x 3 = 9. A smaller count would mean that the later text copy was never made to
        // fail.
        EXPECT_GE(allocations, 9) << "entry, name, value and three blocks per text copy";

        // A copy that fails part way is dropped whole.
        DictPtr d(kroDictAlloc(mem.ctx()));
        ASSERT_TRUE(kroDictAddEntry(d.get(), L"first", L"1", NULL, NULL));
        ASSERT_TRUE(kroDictAddEntry(d.get(), L"second", L"2", dn, dv));
        const int copyAllocations = ExpectFailsCleanlyAtEveryAllocation(mem, [&](kroContext) {
            // Holding the result in a DictPtr frees a successful copy on return, and a null one is
            // simply reported as a failure.
            DictPtr copy(kroDictDup(d.get()));
            return copy != nullptr;
        });
        EXPECT_GE(copyAllocations, 4);
        kroMLUfree(dn);
        kroMLUfree(dv);
    }
    EXPECT_EQ(FailingAllocator::Live(), before);
}

TEST(DictionaryDeathTest, RequiredArgumentsAreAsserted)
{
    DictPtr d(kroDictAlloc(NULL));
    // The pattern is the assertion text with NULL expanded as C defines it, with brackets and
    // stars escaped for the regular expression. It needs a library built with assertions on: under
    // NDEBUG nothing would die.
    EXPECT_DEATH(kroDictAddEntry(NULL, L"n", NULL, NULL, NULL), "dict != \\(\\(void\\*\\)0\\)");
    EXPECT_DEATH(kroDictAddEntry(d.get(), NULL, NULL, NULL, NULL), "Name != \\(\\(void\\*\\)0\\)");
    EXPECT_DEATH(kroDictDup(NULL), "old_dict != \\(\\(void\\*\\)0\\)");
}

TEST(NamedColorStage, LooksColoursUpByIndexAndRefusesOthers)
{
    // A raw pointer, since the list is freed by hand part way through, before the stages are
    // evaluated.
    kroNamedColorList* list = kroAllocNamedColorList(NULL, 2, 3, "", "");
    ASSERT_NE(list, nullptr);
    const uint16_t pcs0[3] = {0x1000, 0x8000, 0xFFFF}, pcs1[3] = {65535, 0, 32768};
    const uint16_t dev0[3] = {1, 2, 3}, dev1[3] = {65535, 32768, 0};
    ASSERT_TRUE(kroAppendNamedColor(list, "first", pcs0, dev0));
    ASSERT_TRUE(kroAppendNamedColor(list, "second", pcs1, dev1));

    // TRUE makes the stage return the PCS values and FALSE the device colorants, as the results
    // below show.
    kroStage* pcs = _kroStageAllocNamedColor(list, TRUE);
    kroStage* dev = _kroStageAllocNamedColor(list, FALSE);
    kroFreeNamedColorList(list); // the stages own copies
    ASSERT_NE(pcs, nullptr);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(kroStageInputChannels(pcs), 1u);
    EXPECT_EQ(kroStageOutputChannels(pcs), 3u);
    EXPECT_EQ(kroStageType(pcs), (kroStageTypeSignature)kroStageTypeNamedColor);

    // The index travels as a fraction of 65535, so 1/65535 selects colour 1, "second", whose PCS
    // values are 65535, 0 and 32768.
    float in = 1.0f / 65535.0f, out[3];
    pcs->EvalPtr(&in, out, pcs);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], (float)(32768 / 65535.0));
    in = 0.0f;
    dev->EvalPtr(&in, out, dev);
    EXPECT_FLOAT_EQ(out[2], (float)(3 / 65535.0));

    kroStage* copy = kroStageDup(pcs);
    ASSERT_NE(copy, nullptr);
    // Freeing the source first proves that the duplicate has its own colour list.
    kroStageFree(pcs);
    in = 0.0f;
    copy->EvalPtr(&in, out, copy);
    EXPECT_FLOAT_EQ(out[0], (float)(0x1000 / 65535.0));

    {
        // The capture is limited to this block. The message is read from g_log afterwards.
        ScopedErrorCapture errors;
        in = 2.0f / 65535.0f;
        // Starting from 7 shows that an index past the end writes zeros to the outputs and does
        // not leave them as they were.
        out[0] = out[1] = out[2] = 7.0f;
        copy->EvalPtr(&in, out, copy);
    }
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    ASSERT_EQ(g_log.texts.size(), 1u);
    EXPECT_EQ(g_log.texts[0], "Color 2 out of range");

    kroStageFree(copy);
    kroStageFree(dev);
}
