// Display-calibration and print-side tag types: 'vcgt', 'MHC2', 'bfd ', 'crdi' and 'scrn'.
// Fixtures are written out byte by byte after the published layouts (Apple's 'vcgt' table and formula
// forms, Microsoft's MHC2 layout, ICC.1 for 'bfd ', 'crdi' and 'scrn').

#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "signature.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ---- big-endian fixture builder --------------------------------------------------------------------

struct Body : BigEndianWriter<Body> {
    Body& sig(const char s[5]) { return u32(Sig(s)); }
    // Appends the raw characters with no length and no terminator, so a caller that needs a count
    // or a closing zero adds it itself, as CrdTag does.
    Body& text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// A whole tag: the type base ('xxxx' and 4 reserved bytes) and the body.
Bytes Tag(const char type[5], const Body& body)
{
    // The type base takes 8 bytes, so an offset within the body is 8 more in the finished tag: the
    // body's first field stands at byte 8. The tests that index into written tags count from the
    // tag's start.
    Body t;
    t.sig(type).u32(0);
    t.b.insert(t.b.end(), body.b.begin(), body.b.end());
    return t.b;
}

// ---- calling the handlers through the registry ------------------------------------------------------

kroTagTypeEntry Handler(kroContext ctx, kroTagTypeSignature type)
{
    const kroTagTypeEntry* row = _kroGetTagTypeHandler(ctx, type);
    EXPECT_NE(row, nullptr);
    // The row is copied so that the context and version can be set for one call without changing
    // the registry's own entry. Each helper asks for a fresh copy.
    kroTagTypeEntry h = *row;
    h.ContextID = ctx;
    h.ICCVersion = 0x04400000;
    return h;
}

// Reads a whole tag (type base included) as its type; NULL when the handler refuses it.
// With a failing allocator, only the handler's own allocations are counted against the budget.
void* ReadTag(kroContext ctx, const Bytes& tag, uint32_t* nItems = nullptr)
{
    kroIOHandler* io;
    {
        // The inner braces end the exemption before the type base is read, so everything the
        // handler allocates afterwards is counted.
        FailingAllocator::Unmetered setup;
        io = kroOpenIOhandlerFromMem(ctx, (void*)tag.data(), (uint32_t)tag.size(), "r");
    }
    EXPECT_NE(io, nullptr);
    // The handler is picked by the signature in the bytes, not by the caller, and reading it
    // leaves the stream at the start of the body, where the handler expects it.
    const kroTagTypeSignature type = _kroReadTypeBase(io);
    kroTagTypeEntry h = Handler(ctx, type);
    // 99 is a count no test expects, so a handler that returns an object without setting the count
    // fails the check for 1.
    uint32_t n = 99;
    // The handler is given the size of the body alone, so the tag must hold at least the 8 bytes
    // of its type base; a shorter one would make this unsigned subtraction wrap.
    void* obj = h.ReadPtr(&h, io, &n, (uint32_t)tag.size() - 8);
    if (nItems != nullptr) *nItems = n;
    kroCloseIOhandler(io);
    return obj;
}

// Writes an object as a whole tag of the given type; the bytes the writer left, or "FAILED".
Bytes WriteTag(kroContext ctx, const char type[5], void* obj, uint32_t* endPos = nullptr)
{
    Bytes buf(1 << 20);
    kroIOHandler* io = kroOpenIOhandlerFromMem(ctx, buf.data(), (uint32_t)buf.size(), "w");
    EXPECT_NE(io, nullptr);
    kroTagTypeEntry h = Handler(ctx, Sig(type));
    bool ok = _kroWriteTypeBase(io, Sig(type)) && h.WritePtr(&h, io, obj, 1);
    // The stream's end position and the used size are taken separately, and both before the close
    // gives up io. A writer that goes back to fill in offsets could finish with its position short
    // of the last byte, which would misplace whatever is written next.
    if (endPos != nullptr) *endPos = io->Tell(io);
    buf.resize(io->UsedSpace);
    kroCloseIOhandler(io);
    // Six bytes are fewer than a type base, so this marker can't be mistaken for a written tag,
    // and comparing it with an expected tag fails with a readable difference.
    if (!ok) return Bytes{'F', 'A', 'I', 'L', 'E', 'D'};
    return buf;
}

// The object must have been made by the same type's handler under the same context. Objects that a
// test builds on its own stack or in vectors must not come here.
void FreeObj(kroContext ctx, const char type[5], void* obj)
{
    kroTagTypeEntry h = Handler(ctx, Sig(type));
    h.FreePtr(&h, obj);
}

// The copy belongs to the caller and is freed on its own, separately from the source object.
void* DupObj(kroContext ctx, const char type[5], const void* obj)
{
    kroTagTypeEntry h = Handler(ctx, Sig(type));
    return h.DupPtr(&h, obj, 1);
}

// Reads a tag, writes it back and expects the same bytes; the copy made by Dup writes them too.
void ExpectBytesRoundTrip(const Bytes& tag, const char type[5])
{
    uint32_t n = 0;
    void* obj = ReadTag(NULL, tag, &n);
    ASSERT_NE(obj, nullptr) << type;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(WriteTag(NULL, type, obj), tag) << type << ": read then write changed the bytes";
    void* copy = DupObj(NULL, type, obj);
    ASSERT_NE(copy, nullptr);
    // The original is freed before the copy is written. A copy that still shared a table or string
    // with it would then be reading freed memory instead of giving the expected bytes.
    FreeObj(NULL, type, obj);
    EXPECT_EQ(WriteTag(NULL, type, copy), tag) << type << ": the copy writes other bytes";
    FreeObj(NULL, type, copy);
}

// Reading a tag and copying what was read, with each of their allocations failing in turn.
void ExpectReadAndCopyFailCleanly(const Bytes& tag, const char type[5], int maxAllocations)
{
    FailingAllocator fa;
    ExpectFailsCleanlyAtEveryAllocation(
        fa,
        [&](kroContext ctx) {
            // The run reports success only when both the read and the copy worked. Whatever was
            // made is freed on either outcome, so memory still live afterwards was lost inside a
            // handler.
            void* obj = ReadTag(ctx, tag);
            void* copy = obj != nullptr ? DupObj(ctx, type, obj) : nullptr;
            const bool copied = copy != nullptr;
            if (copy != nullptr) FreeObj(ctx, type, copy);
            if (obj != nullptr) FreeObj(ctx, type, obj);
            return copied;
        },
        {.maxAllocations = maxAllocations});
}

// ---- tone curve helpers ------------------------------------------------------------------------------

std::vector<uint16_t> Table(const kroToneCurve* c)
{
    // The table belongs to the curve, so its entries are copied into a vector that stays valid
    // after the curve is freed.
    const uint16_t* t = kroGetToneCurveEstimatedTable(c);
    return std::vector<uint16_t>(t, t + kroGetToneCurveEstimatedTableEntries(c));
}

// Owns curves that a test builds itself and frees them even when an ASSERT leaves the test early.
// Its array is passed to WriteTag as the object, because a 'vcgt' object is an array of three
// curve pointers; it must not also go to FreeObj.
struct Triple {
    kroToneCurve* c[3] = {nullptr, nullptr, nullptr};
    ~Triple() { kroFreeToneCurveTriple(c); }
};

Body VcgtTableHeader(uint16_t channels, uint16_t n, uint16_t size)
{
    Body b;
    // The leading 0 selects the table form, where 1 means the formula. The four fields take 10
    // bytes, so the first entry stands at byte 18 of the tag.
    b.u32(0).u16(channels).u16(n).u16(size);
    return b;
}

// The 256-entry, 2-byte table tag of three curves given as functions of the index.
template <typename F>
Bytes VcgtTable256(F entry)
{
    Body b = VcgtTableHeader(3, 256, 2);
    // Entries are stored channel by channel, all 256 of one curve before the next, not
    // interleaved.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) b.u16(entry(c, i));
    return Tag("vcgt", b);
}

// ---- profile files: just enough of the header and directory to find a tag --------------------------

Bytes LoadFile(const std::string& name)
{
    return TestDataFile("profiles/" + name);
}


} // namespace

// The other tests reach the handlers through the registry, so a row pointing at another function
// would make them test the wrong code. Comparing the pointers pins each row down, including 'crdi'
// and 'scrn', which take their copy and free functions from shared kinds.
TEST(TagVcgtRegistry, TheBuiltInTableCarriesTheseHandlers)
{
    struct Case {
        const char* type;
        kroTagTypeReadFn read;
        kroTagTypeWriteFn write;
        kroTagTypeDupFn dup;
        kroTagTypeFreeFn free;
    };
    const Case cases[] = {
        {"vcgt", _kroType_vcgt_Read, _kroType_vcgt_Write, _kroType_vcgt_Dup, _kroType_vcgt_Free},
        {"MHC2", _kroType_MHC2_Read, _kroType_MHC2_Write, _kroType_MHC2_Dup, _kroType_MHC2_Free},
        {"bfd ", _kroType_UcrBg_Read, _kroType_UcrBg_Write, _kroType_UcrBg_Dup, _kroType_UcrBg_Free},
        {"crdi", _kroType_CrdInfo_Read, _kroType_CrdInfo_Write, _kroMLUKind::Dup, _kroMLUKind::Free},
        {"scrn", _kroType_Screening_Read, _kroType_Screening_Write, _kroRecordKind<kroScreeningRecord>::Dup,
         _kroRecordKind<kroScreeningRecord>::Free},
    };
    for (const Case& c : cases) {
        const kroTagTypeEntry* row = _kroGetTagTypeHandler(NULL, Sig(c.type));
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(row->ReadPtr, c.read) << c.type;
        EXPECT_EQ(row->WritePtr, c.write) << c.type;
        EXPECT_EQ(row->DupPtr, c.dup) << c.type;
        EXPECT_EQ(row->FreePtr, c.free) << c.type;
    }
}

// ==== 'vcgt' =========================================================================================

TEST(VcgtTag, TableFormReadsThreeCurvesAndWritesTheSameBytes)
{
    // The three channels rise, fall and follow a square, so swapped channels or swapped bytes
    // change the result. All values fit 16 bits: 255 * 257 is 65535 and 255 * 255 is 65025.
    auto entry = [](int c, int i) -> uint16_t {
        if (c == 0) return (uint16_t)(i * 257);
        if (c == 1) return (uint16_t)(65535 - i * 257);
        return (uint16_t)(i * i);
    };
    const Bytes tag = VcgtTable256(entry);
    // 8 bytes of type base, 10 of header and 3 * 256 * 2 = 1536 of entries.
    ASSERT_EQ(tag.size(), 1554u);

    uint32_t n = 0;
    auto** curves = (kroToneCurve**)ReadTag(NULL, tag, &n);
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(n, 1u);
    for (int c = 0; c < 3; ++c) {
        const std::vector<uint16_t> t = Table(curves[c]);
        ASSERT_EQ(t.size(), 256u);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], entry(c, i)) << "channel " << c << " entry " << i;
    }
    FreeObj(NULL, "vcgt", curves);
    ExpectBytesRoundTrip(tag, "vcgt");
}

TEST(VcgtTag, OneByteEntriesAreScaledTo16Bits)
{
    Body b = VcgtTableHeader(3, 2, 1);
    // Two entries per channel, in channel order. Each byte is repeated into both halves of the
    // 16-bit value, that is multiplied by 257, so 0x80 becomes 0x8080 and 0xFF reaches the full
    // 0xFFFF.
    b.u8(0x00).u8(0x80).u8(0xFF).u8(0x01).u8(0x7F).u8(0x80);
    auto** curves = (kroToneCurve**)ReadTag(NULL, Tag("vcgt", b));
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(Table(curves[0]), (std::vector<uint16_t>{0x0000, 0x8080}));
    EXPECT_EQ(Table(curves[1]), (std::vector<uint16_t>{0xFFFF, 0x0101}));
    EXPECT_EQ(Table(curves[2]), (std::vector<uint16_t>{0x7F7F, 0x8080}));
    FreeObj(NULL, "vcgt", curves);
}

TEST(VcgtTag, A256EntryOneByteTableIn1576BytesHoldsTwoByteEntries)
{
    // The header says one byte per entry, but with 256 entries and a body of exactly 1576 bytes
    // the reader must take them as two bytes each. The size in the header can't be relied on alone
    // for this layout.
    Body b = VcgtTableHeader(3, 256, 1);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) b.u16((uint16_t)(i * 256 + c));
    // Header and entries take 10 + 1536 = 1546 bytes, so 30 zeros bring the body to the size that
    // the reader looks for.
    b.zeros(1576 - b.b.size());
    const Bytes tag = Tag("vcgt", b);
    ASSERT_EQ(tag.size() - 8, 1576u);

    auto** curves = (kroToneCurve**)ReadTag(NULL, tag);
    ASSERT_NE(curves, nullptr);
    for (int c = 0; c < 3; ++c) {
        const std::vector<uint16_t> t = Table(curves[c]);
        ASSERT_EQ(t.size(), 256u);
        EXPECT_EQ(t[1], 256 + c);
        EXPECT_EQ(t[255], 255 * 256 + c);
    }
    FreeObj(NULL, "vcgt", curves);
}

TEST(VcgtTag, UnsupportedLayoutsFailWithTheirMessages)
{
    struct Case {
        Body body;
        const char* message;
    };
    // Each body is long enough for what its header claims, so only the named field can be the
    // cause of the failure: 2 * 2 * 2 = 8 bytes, 3 * 2 * 3 = 18, and the 36 bytes of nine formula
    // numbers. The message gives the entry size in bits, hence 24 for 3 bytes.
    Body channels2 = VcgtTableHeader(2, 2, 2);
    channels2.zeros(8);
    Body size3 = VcgtTableHeader(3, 2, 3);
    size3.zeros(18);
    Body form2;
    form2.u32(2).zeros(36);
    const Case cases[] = {
        {channels2, "Unsupported number of channels for VCGT '2'"},
        {size3, "Unsupported bit depth for VCGT '24'"},
        {form2, "Unsupported tag type for VCGT '2'"},
    };
    kroContext ctx = kroCreateContext(NULL, NULL);
    kroSetLogErrorHandlerTHR(ctx, CaptureHandler);
    for (const Case& c : cases) {
        // The log is emptied for every case, so the check for one code also catches a handler that
        // reports the same failure twice.
        g_log = {};
        EXPECT_EQ(ReadTag(ctx, Tag("vcgt", c.body)), nullptr) << c.message;
        ASSERT_EQ(g_log.codes.size(), 1u) << c.message;
        EXPECT_EQ(g_log.codes[0], (uint32_t)kroErrorUnsupported);
        EXPECT_EQ(g_log.texts[0], c.message);
    }
    kroDeleteContext(ctx);
}

TEST(VcgtTag, TablesThatDoNotFitTheTagFailBeforeAnythingIsBuilt)
{
    struct Case {
        const char* what;
        Body body;
    };
    // 65535 entries of 2 bytes in three channels need 393210 bytes, while 22 follow the header.
    // The count must be checked against the tag's size and not just read until the data ends.
    Body huge = VcgtTableHeader(3, 65535, 2);
    huge.zeros(40 - 8 - huge.b.size()); // a 40-byte tag
    Body oneShort = VcgtTableHeader(3, 4, 2);
    oneShort.zeros(3 * 4 * 2 - 1);
    Body oneByteShort = VcgtTableHeader(3, 4, 1);
    oneByteShort.zeros(11);
    Body zero = VcgtTableHeader(3, 0, 2);
    Body header;
    header.u32(0).u16(3).u16(1); // no entry size
    Body formulaShort;
    // Eight of the nine numbers are present; blue's maximum is missing.
    formulaShort.u32(1).s15(2.2).s15(0).s15(1).s15(2.2).s15(0).s15(1).s15(2.2).s15(0);
    const Case cases[] = {
        {"3 x 65535 x 2 bytes in a 40-byte tag", huge}, {"one byte short", oneShort},
        {"1-byte table one byte short", oneByteShort},  {"no entries", zero},
        {"header cut", header},                         {"formula cut", formulaShort},
    };
    FailingAllocator fa;
    for (const Case& c : cases) {
        // Live allocations are compared before and after each refused read, so a handler that
        // bails out must first give back whatever it took.
        const long before = FailingAllocator::Live();
        EXPECT_EQ(ReadTag(fa.ctx(), Tag("vcgt", c.body)), nullptr) << c.what;
        EXPECT_EQ(FailingAllocator::Live(), before) << c.what << ": leaked";
    }
}

TEST(VcgtTag, FormulaReadsAsScaledPowerAndWritesBackTheSameNumbers)
{
    struct Case {
        double g, lo, hi;
    };
    // The third case has equal minimum and maximum. Its scale is 0 and the curve is flat, which is
    // still accepted and must survive the round trip.
    const Case cases[] = {{2.2, 0, 1}, {1.8, 0.1, 0.9}, {1.0, 0.25, 0.25}, {0.45, 0, 0.95}};
    for (const Case& c : cases) {
        Body b;
        b.u32(1);
        for (int ch = 0; ch < 3; ++ch) b.s15(c.g).s15(c.lo).s15(c.hi);
        const Bytes tag = Tag("vcgt", b);
        ASSERT_EQ(tag.size(), 48u);

        auto** curves = (kroToneCurve**)ReadTag(NULL, tag);
        ASSERT_NE(curves, nullptr) << c.g;
        // The numbers as stored: s15Fixed16.
        const double g = std::lround(c.g * 65536) / 65536.0, lo = std::lround(c.lo * 65536) / 65536.0,
                     hi = std::lround(c.hi * 65536) / 65536.0;
        for (int ch = 0; ch < 3; ++ch) {
            for (double x : {0.0, 0.1, 0.5, 0.77, 1.0}) {
                const double want = (hi - lo) * std::pow(x, g) + lo;
                EXPECT_NEAR(kroEvalToneCurveFloat(curves[ch], (float)x), want, 2e-6) << "g " << c.g << " x " << x;
            }
        }
        FreeObj(NULL, "vcgt", curves);
        ExpectBytesRoundTrip(tag, "vcgt");
    }
}

TEST(VcgtTag, FormulaWithoutAUsableCurveIsRefused)
{
    struct Case {
        const char* what;
        double g, lo, hi;
    };
    // The scale goes inside the power as (maximum - minimum)^(1 / gamma), and each case breaks
    // that step: a division by zero, a curve that isn't a rising power, a root of a negative
    // number, and 2^65536, which overflows a double to infinity.
    const Case cases[] = {
        {"zero gamma", 0, 0, 1},
        {"negative gamma", -2.2, 0, 1},
        {"maximum below minimum", 2.2, 0.8, 0.2},
        {"scale beyond every double", 1.0 / 65536, 0, 2},
    };
    for (const Case& c : cases) {
        Body b;
        b.u32(1).s15(2.2).s15(0).s15(1); // red is fine
        // The bad numbers go to green, with good ones on both sides, so checking the first channel
        // alone would not be enough to refuse the tag.
        b.s15(c.g).s15(c.lo).s15(c.hi).s15(2.2).s15(0).s15(1);
        EXPECT_EQ(ReadTag(NULL, Tag("vcgt", b)), nullptr) << c.what;
    }
}

TEST(VcgtTag, ExactFormulaCurvesAreWrittenInFormulaForm)
{
    // y = 0.7 x^1.5 + 0.2 as the formula reader builds it: a = 0.7^(1/1.5), e = 0.2.
    const double params[7] = {1.5, std::pow(0.7, 1 / 1.5), 0, 0, 0, 0.2, 0};
    Triple t;
    // Three separate curves are built from the same numbers, because Triple frees each pointer.
    for (auto& c : t.c) c = kroBuildParametricToneCurve(NULL, 5, params);
    const Bytes out = WriteTag(NULL, "vcgt", t.c);
    Body want;
    want.u32(1);
    // The formula stores the maximum and not the scale, so the writer has to turn a back into 0.7
    // and add the offset: 0.7 + 0.2 = 0.9.
    for (int ch = 0; ch < 3; ++ch) want.s15(1.5).s15(0.2).s15(0.9);
    EXPECT_EQ(out, Tag("vcgt", want));
}

TEST(VcgtTag, CurvesTheFormulaCannotHoldAreWrittenAsTables)
{
    // The sRGB transfer function as a type-5 curve: a linear toe below 0.04045 that the formula form
    // (gamma, minimum, maximum) has no place for. Entries must follow the closed form, not a pure power.
    const double srgb[7] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0};
    auto srgbAt = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
    // An offset power with b != 0 and a pure power with an offset below zero are not formula curves either.
    const double offset[7] = {2.0, 0.5, 0.5, 0, 0, 0, 0};
    auto offsetAt = [](double x) { return std::pow(0.5 * x + 0.5, 2.0); };
    const double lowF[7] = {1.0, 1.0, 0, 0.5, 0.5, 0, 0.1};
    auto lowFAt = [](double x) { return x < 0.5 ? 0.5 * x + 0.1 : x; };

    struct Case {
        const double* params;
        double (*at)(double);
    };
    // The plus sign turns each captureless lambda into the plain function pointer that the case
    // holds.
    const Case cases[] = {{srgb, +srgbAt}, {offset, +offsetAt}, {lowF, +lowFAt}};
    for (const Case& c : cases) {
        Triple t;
        t.c[0] = kroBuildParametricToneCurve(NULL, 5, c.params);
        // Green is a plain gamma that the formula could hold. The form applies to the whole tag,
        // so the other two curves must force green into a table as well.
        t.c[1] = kroBuildGamma(NULL, 1.0);
        t.c[2] = kroBuildParametricToneCurve(NULL, 5, c.params);
        const Bytes out = WriteTag(NULL, "vcgt", t.c);
        ASSERT_EQ(out.size(), 1554u);
        EXPECT_EQ(Get32(out, 8), 0u);
        EXPECT_EQ(Get16(out, 12), 3);
        EXPECT_EQ(Get16(out, 14), 256);
        EXPECT_EQ(Get16(out, 16), 2);
        for (int j = 0; j < 256; ++j) {
            const long want = std::lround(65535 * c.at(j / 255.0));
            // One unit of slack allows for rounding in the curve's evaluation. A channel takes 512
            // bytes, so green starts at 18 + 512 and blue at 18 + 1024, and the identity has to
            // come out exact.
            EXPECT_NEAR(Get16(out, 18 + 2 * j), want, 1) << "red entry " << j;
            EXPECT_EQ(Get16(out, 18 + 512 + 2 * j), j * 257) << "identity entry " << j;
            EXPECT_NEAR(Get16(out, 18 + 1024 + 2 * j), want, 1) << "blue entry " << j;
        }
    }
}

TEST(VcgtTag, RealProfilesReadAndWriteBackByteForByte)
{
    for (const char* name : {"disp-p3d65-gamma-matrix-vcgt.icc", "Bluish.icc", "Gamma5000K.icc"}) {
        const Bytes tag = TagOf(LoadFile(name), "vcgt");
        // Checks that the tag has the size of a 256-entry, two-byte table before relying on it, so
        // a changed data file fails here and not inside the round trip.
        ASSERT_EQ(tag.size(), 1554u) << name;
        ExpectBytesRoundTrip(tag, "vcgt");
    }
}

TEST(VcgtTag, ArgyllTableFollowsItsGammas)
{
    const Bytes tag = TagOf(LoadFile("disp-p3d65-gamma-matrix-vcgt.icc"), "vcgt");
    auto** curves = (kroToneCurve**)ReadTag(NULL, tag);
    ASSERT_NE(curves, nullptr);
    // One exponent per channel, each different, so curves read in the wrong order do not pass. The
    // entries may differ from the computed power by one unit of rounding.
    const double gammas[3] = {1.1, 0.95, 1.2};
    for (int c = 0; c < 3; ++c) {
        const std::vector<uint16_t> t = Table(curves[c]);
        ASSERT_EQ(t.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            const long want = std::lround(65535 * std::pow(i / 255.0, gammas[c]));
            EXPECT_NEAR(t[i], want, 1) << "channel " << c << " entry " << i;
        }
    }
    FreeObj(NULL, "vcgt", curves);
}

TEST(VcgtTag, EveryAllocationFailureIsCleanForReadDupAndWrite)
{
    Body f;
    f.u32(1);
    for (int ch = 0; ch < 3; ++ch) f.s15(2.2).s15(0).s15(1);
    // The table and the formula build their curves in different ways, so each form is put through
    // the failing allocations. The largest table value, 255 * 200 + 2 = 51002, fits 16 bits.
    const Bytes tags[] = {VcgtTable256([](int c, int i) { return (uint16_t)(i * 200 + c); }), Tag("vcgt", f)};
    for (const Bytes& tag : tags) ExpectReadAndCopyFailCleanly(tag, "vcgt", 400);
}

// ==== 'MHC2' =========================================================================================

namespace {

// A record whose curve pointers lead into this object's own vectors. A copied Mhc2 would still
// point at the source's arrays, and the record must never go to FreeObj, since it does not own
// what it points to.
struct Mhc2 {
    kroMhc2Record r{};
    std::vector<double> red, green, blue;
    explicit Mhc2(uint32_t n) : red(n), green(n), blue(n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            // Red rises from 0, green stays between 0.5 and 0.75 and blue falls from 1, so
            // exchanged curves are noticed.
            red[i] = i / double(n);
            green[i] = 0.5 + i / (4.0 * n);
            blue[i] = 1 - i / double(n);
        }
        r.CurveEntries = n;
        r.RedCurve = red.data();
        r.GreenCurve = green.data();
        r.BlueCurve = blue.data();
        r.MinLuminance = 0.25;
        r.PeakLuminance = 600;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) r.XYZ2XYZmatrix[i][j] = i == j ? 1 : 0;
    }
};

// An MHC2 tag after Microsoft's layout: n, min and peak luminance, the four offsets, the matrix when
// its offset is not 0, then per curve 'sf32', 4 reserved bytes and n values.
Bytes Mhc2Tag(uint32_t n, const double* matrix, const std::vector<std::vector<double>>& curves)
{
    // Offsets count from the start of the tag, type base included: 8 + 7 * 4 = 36 bytes of header,
    // and 48 more when twelve matrix numbers follow. With n = 3 and no matrix a curve takes 20
    // bytes, so the curves stand at 36, 56 and 76.
    const uint32_t matrixOff = matrix != nullptr ? 36 : 0;
    const uint32_t first = matrix != nullptr ? 84 : 36;
    const uint32_t curveBytes = 8 + 4 * n;
    Body b;
    b.u32(n).s15(0.5).s15(400).u32(matrixOff);
    for (uint32_t c = 0; c < 3; ++c) b.u32(first + c * curveBytes);
    if (matrix != nullptr)
        for (int i = 0; i < 12; ++i) b.s15(matrix[i]);
    for (const auto& curve : curves) {
        b.sig("sf32").u32(0);
        for (double v : curve) b.s15(v);
    }
    return Tag("MHC2", b);
}

} // namespace

TEST(Mhc2Tag, IdentityMatrixIsLeftOutAndTheCurvesFollowTheHeader)
{
    Mhc2 m(256);
    uint32_t end = 0;
    const Bytes out = WriteTag(NULL, "MHC2", &m.r, &end);
    // Header 36 plus three curves of 8 + 4 * 256 = 1032 bytes each. The same step gives the
    // offsets 36, 1068 and 2100 checked below.
    ASSERT_EQ(out.size(), 3132u);
    EXPECT_EQ(end, 3132u) << "the next tag must start after the blue curve";
    EXPECT_EQ(Get32(out, 8), 256u);
    EXPECT_EQ(Get32(out, 12), 0x4000u);      // 0.25
    EXPECT_EQ(Get32(out, 16), 600u << 16);   // 600
    EXPECT_EQ(Get32(out, 20), 0u);
    const uint32_t offsets[3] = {36, 1068, 2100};
    const std::vector<double>* curves[3] = {&m.red, &m.green, &m.blue};
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(Get32(out, 24 + 4 * c), offsets[c]);
        EXPECT_EQ(Get32(out, offsets[c]), Sig("sf32"));
        EXPECT_EQ(Get32(out, offsets[c] + 4), 0u);
        for (int i : {0, 1, 128, 255})
            EXPECT_EQ((int32_t)Get32(out, offsets[c] + 8 + 4 * i), std::lround((*curves[c])[i] * 65536));
    }
}

TEST(Mhc2Tag, OtherMatricesAreWrittenRowByRowBeforeTheCurves)
{
    Mhc2 m(256);
    m.r.XYZ2XYZmatrix[0][3] = 0.001;   // beyond 1/65535 of the identity
    const Bytes out = WriteTag(NULL, "MHC2", &m.r);
    ASSERT_EQ(out.size(), 3132u + 48);
    EXPECT_EQ(Get32(out, 20), 36u);
    EXPECT_EQ(Get32(out, 24), 84u);
    EXPECT_EQ(Get32(out, 28), 1116u);
    EXPECT_EQ(Get32(out, 32), 2148u);
    EXPECT_EQ(Get32(out, 36), 0x10000u);
    // The fourth number of the first row stands 3 * 4 bytes into the matrix, and the second row's
    // diagonal 5 * 4 bytes in. That order proves rows are written whole; 0.001 is stored as 66.
    EXPECT_EQ(Get32(out, 36 + 12), (uint32_t)std::lround(0.001 * 65536));
    EXPECT_EQ(Get32(out, 36 + 20), 0x10000u);

    // Within 1/65535 the matrix still counts as the identity.
    m.r.XYZ2XYZmatrix[0][3] = 0.5 / 65535;
    m.r.XYZ2XYZmatrix[1][1] = 1 - 0.5 / 65535;
    // Offset 0 is how the tag says that it has no matrix, so both small deviations together must
    // still let the writer leave it out.
    EXPECT_EQ(Get32(WriteTag(NULL, "MHC2", &m.r), 20), 0u);
}

TEST(Mhc2Tag, HandMadeTagsReadAndWriteBackTheSameBytes)
{
    // The fourth column holds both a positive and a negative number, so a reader that loses the
    // sign or the last column fails. One curve value is 1.5, which must pass through without being
    // clamped to 1.
    const double matrix[12] = {0.9, 0.1, 0, 0.01, 0.05, 0.95, 0, -0.02, 0, 0.1, 0.9, 0};
    const std::vector<std::vector<double>> curves = {{0, 0.5, 1}, {0.1, 0.6, 0.9}, {0, 0.25, 1.5}};
    for (const double* mat : {(const double*)nullptr, matrix}) {
        const Bytes tag = Mhc2Tag(3, mat, curves);
        auto* r = (kroMhc2Record*)ReadTag(NULL, tag);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->CurveEntries, 3u);
        EXPECT_EQ(r->MinLuminance, 0.5);
        EXPECT_EQ(r->PeakLuminance, 400);
        for (int i = 0; i < 12; ++i) {
            // In a 3 x 4 matrix stored row by row the diagonal falls on indexes 0, 5 and 10, the
            // multiples of 5.
            const double want = mat != nullptr ? mat[i] : (i % 5 == 0 ? 1 : 0);
            EXPECT_NEAR(r->XYZ2XYZmatrix[i / 4][i % 4], want, 1 / 65536.0) << "matrix " << i;
        }
        const double* got[3] = {r->RedCurve, r->GreenCurve, r->BlueCurve};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[c][i], curves[c][i], 1 / 65536.0);
        FreeObj(NULL, "MHC2", r);
        ExpectBytesRoundTrip(tag, "MHC2");
    }
}

TEST(Mhc2Tag, WriteThenReadGivesTheSameRecord)
{
    Mhc2 m(5);
    // -0.125 is exact in s15Fixed16, as are the two luminances, so these are compared for
    // equality. Curve values such as 1/5 are not exact and may be off by half a step.
    m.r.XYZ2XYZmatrix[2][0] = -0.125;
    const Bytes out = WriteTag(NULL, "MHC2", &m.r);
    auto* r = (kroMhc2Record*)ReadTag(NULL, out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->CurveEntries, 5u);
    EXPECT_EQ(r->MinLuminance, 0.25);
    EXPECT_EQ(r->PeakLuminance, 600);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(r->XYZ2XYZmatrix[i][j], m.r.XYZ2XYZmatrix[i][j]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(r->RedCurve[i], m.red[i], 0.5 / 65536);
        EXPECT_NEAR(r->GreenCurve[i], m.green[i], 0.5 / 65536);
        EXPECT_NEAR(r->BlueCurve[i], m.blue[i], 0.5 / 65536);
    }
    FreeObj(NULL, "MHC2", r);
}

TEST(Mhc2Tag, OneEntryWithMatrixOffsetZeroReadsTheIdentity)
{
    // One entry is the smallest count the reader accepts, since 0 is refused in the next test.
    const Bytes tag = Mhc2Tag(1, nullptr, {{0.5}, {0.25}, {0.75}});
    auto* r = (kroMhc2Record*)ReadTag(NULL, tag);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(r->XYZ2XYZmatrix[i][j], i == j ? 1.0 : 0.0);
    EXPECT_EQ(r->GreenCurve[0], 0.25);
    FreeObj(NULL, "MHC2", r);
}

TEST(Mhc2Tag, CountsAndOffsetsOutsideTheTagFail)
{
    // Takes the tag by value and returns the changed copy, so every case differs from the good tag
    // in a single 32-bit field: the count at 8, the matrix offset at 20 and the curve offsets at
    // 24, 28 and 32.
    auto patch = [](Bytes b, size_t at, uint32_t v) {
        b.at(at) = uint8_t(v >> 24), b.at(at + 1) = uint8_t(v >> 16), b.at(at + 2) = uint8_t(v >> 8),
        b.at(at + 3) = uint8_t(v);
        return b;
    };
    const Bytes good = Mhc2Tag(3, nullptr, {{0, 0.5, 1}, {0, 0.5, 1}, {0, 0.5, 1}});
    const uint32_t size = (uint32_t)good.size();
    struct Case {
        const char* what;
        Bytes tag;
    };
    const std::vector<std::vector<double>> big(3, std::vector<double>(4097, 0.5));
    // The 4097-entry tag carries all its data, so only the limit can refuse it. The good tag has
    // 96 bytes; the matrix case leaves 47 of the 48 it needs and the blue curve 19 of 20. Offsets
    // near 2^32 catch sums that wrap: 0xFFFFFFFC + 48 gives 44 in 32 bits, which looks as if it
    // were inside the tag.
    const Case cases[] = {
        {"4097 entries", Mhc2Tag(4097, nullptr, big)},
        {"0 entries", patch(good, 8, 0)},
        {"4096 entries in a small tag", patch(good, 8, 4096)},
        {"a count near 2^32", patch(good, 8, 0xFFFFFFF0u)},
        {"matrix past the end", patch(good, 20, size - 47)},
        {"matrix offset near 2^32", patch(good, 20, 0xFFFFFFFCu)},
        {"red curve past the end", patch(good, 24, size)},
        {"blue curve one value short", patch(good, 32, size - 8 - 11)},
        {"green offset near 2^32", patch(good, 28, 0xFFFFFFF8u)},
        {"header cut", Bytes(good.begin(), good.begin() + 30)},
    };
    FailingAllocator fa;
    for (const Case& c : cases) {
        const long before = FailingAllocator::Live();
        EXPECT_EQ(ReadTag(fa.ctx(), c.tag), nullptr) << c.what;
        EXPECT_EQ(FailingAllocator::Live(), before) << c.what;
    }
    // The largest count is accepted.
    const std::vector<std::vector<double>> most(3, std::vector<double>(4096, 0.5));
    void* r = ReadTag(NULL, Mhc2Tag(4096, nullptr, most));
    EXPECT_NE(r, nullptr);
    FreeObj(NULL, "MHC2", r);
}

TEST(Mhc2Tag, AllocationFailuresFreeWhatWasMade)
{
    const Bytes tag = Mhc2Tag(2, nullptr, {{0, 1}, {0, 1}, {0, 1}});
    ExpectReadAndCopyFailCleanly(tag, "MHC2", 100);
}

// ==== 'bfd ' =========================================================================================

namespace {

Bytes UcrBgTag(const std::vector<uint16_t>& ucr, const std::vector<uint16_t>& bg, const std::string& desc)
{
    Body b;
    b.u32((uint32_t)ucr.size());
    for (uint16_t v : ucr) b.u16(v);
    b.u32((uint32_t)bg.size());
    for (uint16_t v : bg) b.u16(v);
    // The description has no length field: it is whatever remains of the tag after the two counted
    // tables. A closing zero is there only if the caller puts it into the string.
    b.text(desc);
    return Tag("bfd ", b);
}

std::string Description(const kroMLU* mlu)
{
    char buf[64] = {};
    kroMLUgetASCII(mlu, "", "", buf, sizeof buf);
    return buf;
}

} // namespace

TEST(UcrBgTag, CurvesAndDescriptionReadAndWriteBack)
{
    // The zero is added as a character because a std::string made from a literal leaves out the
    // literal's own terminator, and the tag written back contains one.
    const Bytes tag = UcrBgTag({0, 0x1000, 0x8000}, {0x0100, 0xFF00}, std::string("UCR 40%, GCR medium") + '\0');
    auto* r = (kroUcrBgRecord*)ReadTag(NULL, tag);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Table(r->Ucr), (std::vector<uint16_t>{0, 0x1000, 0x8000}));
    EXPECT_EQ(Table(r->Bg), (std::vector<uint16_t>{0x0100, 0xFF00}));
    EXPECT_EQ(Description(r->Desc), "UCR 40%, GCR medium");
    FreeObj(NULL, "bfd ", r);
    ExpectBytesRoundTrip(tag, "bfd ");
}

TEST(UcrBgTag, DescriptionLengthAndCountsAreChecked)
{
    struct Case {
        const char* what;
        Bytes tag;
        bool reads;
    };
    // The counts claim billions of bytes where only a few are present. For the second, 0xFFFFFFFF
    // * 2 does not fit 32 bits, so a size check done in that width would work with a wrapped
    // number.
    Bytes hugeUcr = Tag("bfd ", Body().u32(0x7FFFFFFF).u16(1).u16(2));
    Bytes hugeBg = Tag("bfd ", Body().u32(1).u16(1).u32(0xFFFFFFFF).u16(1));
    const Case cases[] = {
        {"32000-byte description", UcrBgTag({1}, {2}, std::string(32000, 'd')), true},
        {"32001-byte description", UcrBgTag({1}, {2}, std::string(32001, 'd')), false},
        {"no description", UcrBgTag({1}, {2}, ""), true},
        {"UCR count 0", UcrBgTag({}, {2}, "x"), false},
        {"BG count 0", UcrBgTag({1}, {}, "x"), false},
        {"UCR count past the end", hugeUcr, false},
        {"BG count past the end", hugeBg, false},
        {"BG count cut", Tag("bfd ", Body().u32(1).u16(1).u16(0)), false},
    };
    FailingAllocator fa;
    for (const Case& c : cases) {
        const long before = FailingAllocator::Live();
        void* r = ReadTag(fa.ctx(), c.tag);
        EXPECT_EQ(r != nullptr, c.reads) << c.what;
        if (r != nullptr) FreeObj(fa.ctx(), "bfd ", r);
        // Compared after the object is freed, so the count must return to its start for tags that
        // are read as well as for those that are refused.
        EXPECT_EQ(FailingAllocator::Live(), before) << c.what;
    }
}

TEST(UcrBgTag, AllocationFailuresFreeWhatWasMade)
{
    const Bytes tag = UcrBgTag({1, 2}, {3}, std::string("dsc") + '\0');
    ExpectReadAndCopyFailCleanly(tag, "bfd ", 200);
}

// ==== 'crdi' =========================================================================================

namespace {

Bytes CrdTag(const std::vector<std::string>& strings)
{
    Body b;
    // The count includes the closing zero, so "p" is stored as count 2, the letter and a zero, and
    // an empty string still takes a count of 1 and one byte.
    for (const std::string& s : strings) b.u32((uint32_t)s.size() + 1).text(s).u8(0);
    return Tag("crdi", b);
}

// Strings are kept under language "PS", with the country code telling them apart: "nm" for the
// first and "#0" to "#3" for the four that follow.
std::string PS(const kroMLU* mlu, const char country[3])
{
    char buf[64] = {};
    kroMLUgetASCII(mlu, "PS", country, buf, sizeof buf);
    return buf;
}

} // namespace

TEST(CrdInfoTag, FiveCountedStringsReadAndWriteBack)
{
    const Bytes tag = CrdTag({"Vorelix RIP", "Perceptual", "Colorimetric", "Saturation", ""});
    auto* mlu = (kroMLU*)ReadTag(NULL, tag);
    ASSERT_NE(mlu, nullptr);
    EXPECT_EQ(kroMLUtranslationsCount(mlu), 5u);
    EXPECT_EQ(PS(mlu, "nm"), "Vorelix RIP");
    EXPECT_EQ(PS(mlu, "#0"), "Perceptual");
    EXPECT_EQ(PS(mlu, "#1"), "Colorimetric");
    EXPECT_EQ(PS(mlu, "#2"), "Saturation");
    char lang[3], country[3];
    // The fifth string is empty, and its text alone could not show whether it was stored or
    // missing. Its entry is therefore looked up by index and recognised by its codes.
    ASSERT_TRUE(kroMLUtranslationsCodes(mlu, 4, lang, country));
    EXPECT_STREQ(lang, "PS");
    EXPECT_STREQ(country, "#3");
    FreeObj(NULL, "crdi", mlu);
    ExpectBytesRoundTrip(tag, "crdi");
}

TEST(CrdInfoTag, ACutOffStringFailsTheWholeTag)
{
    Bytes full = CrdTag({"p", "a", "bb", "c", "d"});
    // Cut inside the third string's text: its count 3 stands at 20, "bb" and its zero at 24.
    const Bytes cut(full.begin(), full.begin() + 26);
    EXPECT_EQ(ReadTag(NULL, cut), nullptr);
    // Only the closing zero of the last string is missing here, so even a single absent byte has
    // to fail the tag.
    EXPECT_EQ(ReadTag(NULL, Bytes(full.begin(), full.end() - 1)), nullptr);
    Bytes huge = full;
    // Adding the 4 bytes of the count itself to 0xFFFFFFFC gives 0 in 32 bits, while 0xFFFFFFFB
    // gives 0xFFFFFFFF without wrapping. The two values therefore call for different checks, and
    // both must be refused.
    huge[8] = huge[9] = huge[10] = 0xFF, huge[11] = 0xFC; // count 0xFFFFFFFC
    EXPECT_EQ(ReadTag(NULL, huge), nullptr);
    huge[11] = 0xFB; // 0xFFFFFFFB: below the limit but past the end
    EXPECT_EQ(ReadTag(NULL, huge), nullptr);
}

TEST(CrdInfoTag, AMissingIntentIsWrittenWithTheFirstPSText)
{
    kroMLU* mlu = kroMLUalloc(NULL, 5);
    kroMLUsetASCII(mlu, "PS", "nm", "Product");
    kroMLUsetASCII(mlu, "PS", "#0", "P0");
    kroMLUsetASCII(mlu, "PS", "#1", "P1");
    kroMLUsetASCII(mlu, "PS", "#3", "P3");
    // "#2" was never set, so the fourth string falls back to the "nm" text. The tag has no way to
    // skip a string, and leaving one out would shift "P3" into the wrong place.
    EXPECT_EQ(WriteTag(NULL, "crdi", mlu), CrdTag({"Product", "P0", "P1", "Product", "P3"}));
    kroMLUfree(mlu);
}

// ==== 'scrn' =========================================================================================

namespace {

Bytes ScreenTag(uint32_t flag, uint32_t declared, uint32_t present)
{
    Body b;
    b.u32(flag).u32(declared);
    // The declared count and the number of records present are separate, so a tag can promise more
    // than it holds. Record i has frequency 60 + i, angle 15 i and shape i % 8 + 1; for channel 2
    // that is 62, 30 and 3.
    for (uint32_t i = 0; i < present; ++i) b.s15(60 + i).s15(15 * i).u32(i % 8 + 1);
    return Tag("scrn", b);
}

} // namespace

TEST(ScreeningTag, ChannelRecordsReadAndWriteBack)
{
    const Bytes tag = ScreenTag(0x3, 4, 4);
    auto* r = (kroScreeningRecord*)ReadTag(NULL, tag);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Flag, 3u);
    ASSERT_EQ(r->nChannels, 4u);
    EXPECT_EQ(r->Channels[2].Frequency, 62);
    EXPECT_EQ(r->Channels[2].ScreenAngle, 30);
    EXPECT_EQ(r->Channels[2].SpotShape, 3u);
    FreeObj(NULL, "scrn", r);
    ExpectBytesRoundTrip(tag, "scrn");
    // A tag with no channels is valid and consists of the flag and a zero count.
    ExpectBytesRoundTrip(ScreenTag(0, 0, 0), "scrn");
}

TEST(ScreeningTag, MoreThan15ChannelsAreCutTo15)
{
    auto* r = (kroScreeningRecord*)ReadTag(NULL, ScreenTag(1, 20, 20));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nChannels, 15u);
    // The count written is the reduced one, so the five extra channels are gone for good and the
    // tag is consistent with its 15 records.
    EXPECT_EQ(WriteTag(NULL, "scrn", r), ScreenTag(1, 15, 15));
    FreeObj(NULL, "scrn", r);
}

TEST(ScreeningTag, ChannelsMissingFromTheBodyFail)
{
    EXPECT_EQ(ReadTag(NULL, ScreenTag(1, 3, 2)), nullptr);
    // The reader cuts large counts to 15, but a cut count must still be covered by the data, and
    // one record is present here.
    EXPECT_EQ(ReadTag(NULL, ScreenTag(1, 0xFFFFFFFFu, 1)), nullptr);
    EXPECT_EQ(ReadTag(NULL, Tag("scrn", Body().u32(1))), nullptr);
    kroScreeningRecord bad{};
    // The reader reduces a count that is too large, while the writer refuses it and fails.
    bad.nChannels = 17;
    EXPECT_EQ(WriteTag(NULL, "scrn", &bad), (Bytes{'F', 'A', 'I', 'L', 'E', 'D'}));
}
