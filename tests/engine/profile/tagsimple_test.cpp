// Numeric, text and simple tag types, driven through their handlers as tag access does: the type base is read
// first, then the body through the handler of the type it names.
//
// The fixtures are whole tags written out byte by byte from the tag layouts of ICC.1 (type signature, 4 reserved
// bytes, then the body, big-endian; s15Fixed16 = value x 65536, u8Fixed8 = value x 256). Curve values are checked
// against the closed forms of the ICC parametric functions, and a few tags come from real profiles (one colord
// profile and two made with Argyll CMS).

#include <gtest/gtest.h>

#include "failing_allocator.h"
#include "kro_profile.h"
#include "signature.h"

#include "test_bytes.h"

#include "error_capture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes from hex digits; spaces only separate fields for the reader's sake.
Bytes Hex(const std::string& s)
{
    // Collects the digits without spaces and then takes them in pairs, so spaces may stand
    // anywhere, even inside a byte. An odd last digit is dropped, and a character that is no hex
    // digit makes std::stoul throw.
    Bytes out;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

// The left side is taken by value and appended to, so a chain such as Hex(...) + kScriptCodeZeros
// + Zeros(2) builds a new tag and leaves the shared fixtures as they are.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A copy of the registry's row for a type, bound to a context and a profile version, as tag access makes it.
kroTagTypeEntry HandlerFor(kroTagTypeSignature sig, kroContext ctx = NULL)
{
    const kroTagTypeEntry* row = _kroGetTagTypeHandler(ctx, sig);
    EXPECT_NE(row, nullptr) << "no handler for a built-in type";
    kroTagTypeEntry h{};
    // Without a row the entry stays zeroed and the failed expectation is already recorded. ReadTag
    // tests ReadPtr before the call for this case.
    if (row != nullptr) h = *row;
    h.ContextID = ctx;
    // Binds the handler to profile version 2.1. The context decides where the handler's own
    // allocations are made, which the tests with a failing allocator depend on.
    h.ICCVersion = 0x02100000;
    return h;
}

// What one read gave: the type named in the tag, the object and its item count. The object belongs
// to the caller, who hands it back through FreeObject with the same type and context.
struct Read {
    kroTagTypeSignature type = 0;
    void* obj = nullptr;
    uint32_t n = 0;
};

// Reads a whole tag. The body size given to the handler is the rest of the tag unless `claimed` says otherwise
// (a directory entry may claim more than the stream holds).
Read ReadTag(const Bytes& tag, kroContext ctx = NULL, std::optional<uint32_t> claimed = std::nullopt)
{
    Read r;
    // An empty tag still gets a block of one byte, so that the stream is opened on a real address.
    // The length passed on stays the true one, 0.
    Bytes block = tag.empty() ? Bytes{0} : tag;
    // The stream is made in the NULL context on purpose: when ctx has an allocator that refuses
    // memory, only the handler's allocations are hit, not those of the test's own stream.
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, block.data(), (uint32_t)tag.size(), "r");
    EXPECT_NE(io, nullptr);
    if (io == nullptr) return r;
    r.type = _kroReadTypeBase(io);
    kroTagTypeEntry h = HandlerFor(r.type, ctx);
    // A value no test expects as a count, so a handler that leaves the count untouched is noticed.
    // A failed read has to set it to 0.
    r.n = 0xDEAD;
    // The type base takes 8 bytes, so the body is the rest: a 20-byte 'XYZ ' tag gives 12. Without
    // a claimed size the tag must therefore have at least 8 bytes, or the unsigned subtraction
    // wraps round.
    if (h.ReadPtr != nullptr) r.obj = h.ReadPtr(&h, io, &r.n, claimed ? *claimed : (uint32_t)tag.size() - 8);
    kroCloseIOhandler(io);
    return r;
}

// Writes a tag (type base and body) and returns its bytes, or nothing when the handler refused.
std::optional<Bytes> WriteTag(kroTagTypeSignature type, void* obj, uint32_t n, kroContext ctx = NULL)
{
    // 131072 bytes to write into, far above what the tests need; the 15455-byte 'targ' tag, for
    // example, fits with room to spare. Only the part really written is returned.
    std::vector<uint8_t> block(1 << 17);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, block.data(), (uint32_t)block.size(), "w");
    EXPECT_NE(io, nullptr);
    kroTagTypeEntry h = HandlerFor(type, ctx);
    // The body is written only after the type base went through, so a refusal of either one gives
    // no tag at all.
    const bool ok = _kroWriteTypeBase(io, type) && h.WritePtr(&h, io, obj, n);
    // Has to be read before the stream is closed, because the handler object is gone afterwards.
    const uint32_t used = io->UsedSpace;
    kroCloseIOhandler(io);
    if (!ok) return std::nullopt;
    return Bytes(block.begin(), block.begin() + used);
}

void FreeObject(kroTagTypeSignature type, void* obj, kroContext ctx = NULL)
{
    // A null object is accepted, so tests that expect a read to fail can still call this and
    // release the object if the read succeeds after all.
    kroTagTypeEntry h = HandlerFor(type, ctx);
    if (obj != nullptr) h.FreePtr(&h, obj);
}

void* DupObject(kroTagTypeSignature type, const void* obj, uint32_t n)
{
    kroTagTypeEntry h = HandlerFor(type);
    return h.DupPtr(&h, obj, n);
}

std::string ASCIIOf(const kroMLU* mlu, const char lang[3] = "", const char country[3] = "")
{
    // The returned count includes the terminator, so 0 means that there is no text, which differs
    // from an empty one. A text longer than the buffer is cut, which is enough for the tests that
    // look at its beginning.
    char buf[512] = {};
    if (kroMLUgetASCII(mlu, lang, country, buf, sizeof buf) == 0) return "<no text>";
    return buf;
}

std::wstring WideOf(const kroMLU* mlu, const char lang[3], const char country[3])
{
    // The size is passed in bytes, not in characters.
    wchar_t buf[256] = {};
    if (kroMLUgetWide(mlu, lang, country, buf, sizeof buf) == 0) return L"<no text>";
    return buf;
}

// The language and country code under which the 'desc' reader keeps the Unicode text. The ASCII
// text is kept under empty codes, so both can live in one object and be asked for separately.
const char kUnicode[3] = {(char)0xFF, (char)0xFF, 0};

// The ICC parametric functions 0 to 4 in closed form (the engine's types 1 to 5).
double IccParametric(int function, const double p[], double x)
{
    // All seven numbers are read whatever the function, so the array must have at least seven
    // places, with zeros in those the function does not use.
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    switch (function) {
    case 0: return std::pow(x, g);
    // Below -b/a the base of the power would be negative and std::pow would give no number. With a
    // = 1 and b = -0.0625, as in the fixture "para 1", the break is at 0.0625, so x = 0.03 gives
    // 0.
    case 1: return x >= -b / a ? std::pow(a * x + b, g) : 0;
    case 2: return x >= -b / a ? std::pow(a * x + b, g) + c : c;
    case 3: return x >= d ? std::pow(a * x + b, g) : c * x;
    // Function 4 adds an offset to each branch: e above the break and f below it. In the fixture
    // "para 4", where c = 1, d = 0.0625 and f = 0.015625, x = 0.03 gives 0.03 + 0.015625 =
    // 0.045625.
    default: return x >= d ? std::pow(a * x + b, g) + e : c * x + f;
    }
}

// ---------------------------------------------------------------------------------------------------- fixtures

const Bytes kScriptCodeZeros = Zeros(2 + 1 + 67);

// 'desc' of "abc": ASCII count 4, Unicode count 4, empty ScriptCode, two bytes up to 104.
const Bytes kDescAbc = Hex("64657363 00000000 00000004 61626300 00000000 00000004 0061006200630000") + kScriptCodeZeros +
                       Zeros(2);
// 'desc' whose Unicode text differs from its ASCII one: "Cafe" and "Caf\u00e9"; 105 bytes, padded to 108.
const Bytes kDescCafe = Hex("64657363 00000000 00000005 4361666500 00000000 00000005 00430061006600E90000") +
                        kScriptCodeZeros + Zeros(3);

// The name labels failures and is also the key for FixtureNamed, so it has to be unique. The item
// count is what the reader must report: the number of elements for arrays, 1 for the other types.
struct Canonical {
    const char* what;
    Bytes tag;
    uint32_t items;
};

// Tags in the form the writers produce, so that reading and writing again gives the same bytes.
const std::vector<Canonical>& CanonicalTags()
{
    // Kept for the whole run, because FixtureNamed hands out references to its tags.
    static const std::vector<Canonical> tags = {
        {"XYZ D50", Hex("58595A20 00000000 0000F6D6 00010000 0000D32D"), 1},
        {"chrm sRGB", Hex("6368726D 00000000 0003 0000 0000A3D7 0000547B 00004CCD 0000999A 00002666 00000F5C"), 1},
        {"clro three colorants", Hex("636C726F 00000000 00000003 020001"), 1},
        {"sf32", Hex("73663332 00000000 00010000 FFFF0000 00008000"), 3},
        {"uf32", Hex("75663332 00000000 00018000 FFFFFFFF 00000001"), 3},
        {"ui08", Hex("75693038 00000000 010203FEFF"), 5},
        {"ui32", Hex("75693332 00000000 DEADBEEF 00000001"), 2},
        {"ui64", Hex("75693634 00000000 0123456789ABCDEF FFFFFFFFFFFFFFFF"), 2},
        {"sig", Hex("73696720 00000000 43525420"), 1},
        {"dtim", Hex("6474696D 00000000 07EA 0001 0002 000D 0022 0038"), 1},
        {"meas", Hex("6D656173 00000000 00000001 00001000 00002000 00000800 00000002 0000028F 00000003"), 1},
        {"view", Hex("76696577 00000000 00138000 00140000 00108000 00040000 00044000 00038000 00000001"), 1},
        {"data", Hex("64617461 00000000 00000001 686921"), 1},
        {"data empty", Hex("64617461 00000000 00000000"), 1},
        {"cicp", Hex("63696370 00000000 09100001"), 1},
        {"text", Hex("74657874 00000000 61626300"), 1},
        {"desc abc", kDescAbc, 1},
        {"desc Cafe", kDescCafe, 1},
        {"curv gamma", Hex("63757276 00000000 00000001 0233"), 1},
        {"curv table", Hex("63757276 00000000 00000003 0000 8000 FFFF"), 1},
        {"para 0", Hex("70617261 00000000 0000 0000 00023333"), 1},
        {"para 1", Hex("70617261 00000000 0001 0000 00026666 00010000 FFFFF000"), 1},
        {"para 2", Hex("70617261 00000000 0002 0000 00020000 0000E000 00001000 00000CCD"), 1},
        {"para 3", Hex("70617261 00000000 0003 0000 00026666 0000F2A7 00000D59 000013D0 00000A5B"), 1},
        {"para 4", Hex("70617261 00000000 0004 0000 00020000 0000F000 00000800 00010000 00001000 00000800 00000400"), 1},
    };
    return tags;
}

const Bytes& FixtureNamed(const std::string& what)
{
    for (const Canonical& c : CanonicalTags())
        if (what == c.what) return c.tag;
    // A misspelt name fails the test and gives an empty tag, returned from a static object so that
    // the reference stays valid.
    ADD_FAILURE() << "no fixture " << what;
    static const Bytes none;
    return none;
}

using TagSimple = RecordingLastError;

// ------------------------------------------------------------------------------------------- profile helper

} // namespace

// ------------------------------------------------------------------------------------------------ round trips

TEST_F(TagSimple, ReadingThenWritingGivesTheSameBytes)
{
    // Each tag is read, written, duplicated and written again from the duplicate. Comparing whole
    // tags also covers reserved bytes, counts and padding, which a comparison of objects would
    // miss.
    for (const Canonical& c : CanonicalTags()) {
        Read r = ReadTag(c.tag);
        ASSERT_NE(r.obj, nullptr) << c.what << " did not read";
        EXPECT_EQ(r.n, c.items) << c.what;
        const std::optional<Bytes> again = WriteTag(r.type, r.obj, r.n);
        ASSERT_TRUE(again.has_value()) << c.what << " did not write";
        EXPECT_EQ(*again, c.tag) << c.what << " wrote other bytes";

        // A duplicate writes the same bytes and is freed on its own.
        void* copy = DupObject(r.type, r.obj, r.n);
        ASSERT_NE(copy, nullptr) << c.what;
        // The original is freed before the duplicate is written. A duplicate that still pointed
        // into the original would then be working on released memory.
        FreeObject(r.type, r.obj);
        const std::optional<Bytes> fromCopy = WriteTag(r.type, copy, r.n);
        ASSERT_TRUE(fromCopy.has_value()) << c.what;
        EXPECT_EQ(*fromCopy, c.tag) << c.what << " duplicate wrote other bytes";
        FreeObject(r.type, copy);
    }
    EXPECT_EQ(g_error.count, 0) << g_error.text;
}

TEST_F(TagSimple, WritingThenReadingGivesTheSameObject)
{
    // Fixed records.
    kroXYZ xyz = {0.25, -1.5, 1.0 / 65536};
    // The tag stores only x and y, and the reader sets Y to 1. The sources need Y = 1 as well if
    // they are to come back equal.
    kroxyYPrimaries prim = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    uint8_t order[16];
    // 0xFF marks a free place. The writer stores only the four used ones, and the reader has to
    // fill the other twelve with 0xFF again for the 16-byte comparison below to hold.
    std::memset(order, 0xFF, sizeof order);
    order[0] = 3, order[1] = 1, order[2] = 0, order[3] = 2;
    kroSignature sig = Sig("prmg");
    struct tm when = {};
    // struct tm counts years from 1900 and months from 0, while the tag holds the full year and
    // months from 1. This is 31 December 1999, so both conversions are needed in each direction.
    when.tm_year = 99, when.tm_mon = 11, when.tm_mday = 31, when.tm_hour = 23, when.tm_min = 59, when.tm_sec = 58;
    kroMeasurementConditions meas = {2, {0.5, 0.25, 0.125}, 1, 0.75, 2};
    kroViewingRecord view = {{100.0, 103.75, 85.5}, {20.0, 20.75, 17.125}, 3};
    kroVideoSignal cicp = {1, 13, 0, 1};

    // A refused write gives an empty Read, whose null object stops the test at the assertion that
    // follows each call.
    auto roundTrip = [](kroTagTypeSignature type, void* obj, uint32_t n) {
        const std::optional<Bytes> tag = WriteTag(type, obj, n);
        EXPECT_TRUE(tag.has_value());
        return tag ? ReadTag(*tag) : Read{};
    };

    Read r = roundTrip(Sig("XYZ "), &xyz, 1);
    ASSERT_NE(r.obj, nullptr);
    // Comparing bytes is possible because 0.25, -1.5 and 1/65536 are all whole multiples of
    // 1/65536 and survive the encoding exactly.
    EXPECT_EQ(std::memcmp(r.obj, &xyz, sizeof xyz), 0);
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("chrm"), &prim, 1);
    ASSERT_NE(r.obj, nullptr);
    const kroxyYPrimaries* p = static_cast<kroxyYPrimaries*>(r.obj);
    const kroxyY* got[3] = {&p->Red, &p->Green, &p->Blue};
    const kroxyY* want[3] = {&prim.Red, &prim.Green, &prim.Blue};
    for (int i = 0; i < 3; ++i) {
        // These numbers are not multiples of 1/65536, so half a step is allowed: 0.7347 x 65536 =
        // 48149.3 is stored as 48149, which reads back as about 0.734695.
        EXPECT_NEAR(got[i]->x, want[i]->x, 0.5 / 65536) << "primary " << i;
        EXPECT_NEAR(got[i]->y, want[i]->y, 0.5 / 65536) << "primary " << i;
        EXPECT_EQ(got[i]->Y, 1.0);
    }
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("clro"), order, 1);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(std::memcmp(r.obj, order, 16), 0);
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("sig "), &sig, 1);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(*static_cast<kroSignature*>(r.obj), sig);
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("dtim"), &when, 1);
    ASSERT_NE(r.obj, nullptr);
    const struct tm* t = static_cast<struct tm*>(r.obj);
    EXPECT_EQ(t->tm_year, 99);
    EXPECT_EQ(t->tm_mon, 11);
    EXPECT_EQ(t->tm_mday, 31);
    EXPECT_EQ(t->tm_hour, 23);
    EXPECT_EQ(t->tm_min, 59);
    EXPECT_EQ(t->tm_sec, 58);
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("meas"), &meas, 1);
    ASSERT_NE(r.obj, nullptr);
    const kroMeasurementConditions* mb = static_cast<kroMeasurementConditions*>(r.obj); // all exact in s15Fixed16
    // Compared member by member, because the record mixes integers with doubles and may have
    // padding bytes whose content means nothing.
    EXPECT_EQ(mb->Observer, meas.Observer);
    EXPECT_EQ(std::memcmp(&mb->Backing, &meas.Backing, sizeof meas.Backing), 0);
    EXPECT_EQ(mb->Geometry, meas.Geometry);
    EXPECT_EQ(mb->Flare, meas.Flare);
    EXPECT_EQ(mb->IlluminantType, meas.IlluminantType);
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("view"), &view, 1);
    ASSERT_NE(r.obj, nullptr);
    const kroViewingRecord* vb = static_cast<kroViewingRecord*>(r.obj);
    EXPECT_EQ(std::memcmp(&vb->IlluminantXYZ, &view.IlluminantXYZ, sizeof view.IlluminantXYZ), 0);
    EXPECT_EQ(std::memcmp(&vb->SurroundXYZ, &view.SurroundXYZ, sizeof view.SurroundXYZ), 0);
    EXPECT_EQ(vb->IlluminantType, view.IlluminantType);
    FreeObject(r.type, r.obj);

    r = roundTrip(Sig("cicp"), &cicp, 1);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(std::memcmp(r.obj, &cicp, sizeof cicp), 0);
    FreeObject(r.type, r.obj);

    // A data block carries its bytes in the same block.
    const char payload[] = "binary\0data";
    // The header and the payload form one allocation, so its size is the offset of the data plus
    // the payload. That is 12 bytes here: the zero in the middle and the terminator both count,
    // which shows that the length is used and not the first zero.
    auto* block = static_cast<kroDataBlock*>(std::calloc(1, offsetof(kroDataBlock, data) + sizeof payload));
    block->len = sizeof payload;
    block->flag = 1;
    std::memcpy(block->data, payload, sizeof payload);
    r = roundTrip(Sig("data"), block, 1);
    ASSERT_NE(r.obj, nullptr);
    const kroDataBlock* b = static_cast<kroDataBlock*>(r.obj);
    EXPECT_EQ(b->len, sizeof payload);
    EXPECT_EQ(b->flag, 1u);
    EXPECT_EQ(std::memcmp(b->data, payload, sizeof payload), 0);
    FreeObject(r.type, r.obj);
    std::free(block);

    // Arrays keep their item count.
    double fixed[] = {-32768.0, 0.0, 1.0 / 3.0, 32767.5};
    // The range runs from -32768 to just under 32768, so both ends are tried. 1/3 becomes
    // 21845/65536, within the half step allowed below.
    r = roundTrip(Sig("sf32"), fixed, 4);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.n, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(static_cast<double*>(r.obj)[i], fixed[i], 0.5 / 65536) << i;
    FreeObject(r.type, r.obj);

    double unsignedFixed[] = {0.0, 2.2, 65535.5};
    // 65535.5 lies above what the signed form can hold, so a handler that treated the number as
    // signed would fail here.
    r = roundTrip(Sig("uf32"), unsignedFixed, 3);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.n, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(static_cast<double*>(r.obj)[i], unsignedFixed[i], 0.5 / 65536) << i;
    FreeObject(r.type, r.obj);

    uint64_t wide[] = {0, 1, 0x8000000000000000ull};
    r = roundTrip(Sig("ui64"), wide, 3);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.n, 3u);
    EXPECT_EQ(std::memcmp(r.obj, wide, sizeof wide), 0);
    FreeObject(r.type, r.obj);

    // Texts: 'text' keeps the 8-bit text, 'desc' both the 8-bit and the Unicode one.
    kroMLU* mlu = kroMLUalloc(NULL, 2);
    ASSERT_TRUE(kroMLUsetASCII(mlu, "", "", "Copyright \xA9 nobody"));
    r = roundTrip(Sig("text"), mlu, 1);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "Copyright \xA9 nobody");
    FreeObject(r.type, r.obj);

    // Both texts have 18 characters. That matters, because the writer cuts the Unicode text to the
    // length of the ASCII one, and a longer text would not come back whole.
    ASSERT_TRUE(kroMLUsetWide(mlu, kUnicode, kUnicode, L"Copyright \u00A9 n\u00F6body"));
    r = roundTrip(Sig("desc"), mlu, 1);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "Copyright \xA9 nobody");
    EXPECT_EQ(WideOf(static_cast<kroMLU*>(r.obj), kUnicode, kUnicode), L"Copyright \u00A9 n\u00F6body");
    FreeObject(r.type, r.obj);
    kroMLUfree(mlu);

    // Curves: a power curve and a table.
    kroToneCurve* gamma = kroBuildGamma(NULL, 1.8);
    // 1.8 x 256 = 460.8 is stored as 460 and reads back as 1.796875. The error of 0.003125 is more
    // than half a step of 1/256, so the tolerance has to be a full step.
    r = roundTrip(Sig("curv"), gamma, 1);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(kroGetToneCurveParametricType(static_cast<kroToneCurve*>(r.obj)), 1);
    // u8Fixed8 keeps the gamma to within 1/256 (the encoding drops the bits below).
    EXPECT_NEAR(kroGetToneCurveSegment(0, static_cast<kroToneCurve*>(r.obj))->Params[0], 1.8, 1.0 / 256);
    FreeObject(r.type, r.obj);
    kroFreeToneCurve(gamma);

    std::vector<uint16_t> ramp(1024);
    // A square law from 0 to 65535: entry 512 is 16415 and entry 1023 is 65535. The values are
    // already 16-bit numbers, so the table must come back without any rounding.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (uint16_t)(i * i * 65535 / (1023 * 1023));
    kroToneCurve* table = kroBuildTabulatedToneCurve16(NULL, (uint32_t)ramp.size(), ramp.data());
    r = roundTrip(Sig("curv"), table, 1);
    ASSERT_NE(r.obj, nullptr);
    const kroToneCurve* back = static_cast<kroToneCurve*>(r.obj);
    // Checked before the comparison, which reads 2048 bytes from the table and would run past a
    // shorter one.
    ASSERT_EQ(kroGetToneCurveEstimatedTableEntries(back), 1024u);
    EXPECT_EQ(std::memcmp(kroGetToneCurveEstimatedTable(back), ramp.data(), ramp.size() * 2), 0);
    FreeObject(r.type, r.obj);
    kroFreeToneCurve(table);

    // Every 'para' function keeps its type and parameters.
    for (int type = 1; type <= 5; ++type) {
        // All seven numbers are given for every type, also those it does not use, with values that
        // differ from each other so that two swapped parameters show.
        const double params[KRO_MAX_CURVE_PARAMS] = {2.4, 0.9, 0.1, 0.05, 0.04, 0.01, 0.002};
        kroToneCurve* c = kroBuildParametricToneCurve(NULL, type, params);
        ASSERT_NE(c, nullptr) << type;
        r = roundTrip(Sig("para"), c, 1);
        ASSERT_NE(r.obj, nullptr) << type;
        const kroToneCurve* rc = static_cast<kroToneCurve*>(r.obj);
        EXPECT_EQ(kroGetToneCurveParametricType(rc), type);
        // How many parameters each type stores. The places after them must read as 0 although the
        // source was given numbers there: type 1 brings back 2.4 and zeros for the rest.
        const int used[] = {1, 3, 4, 5, 7};
        for (int i = 0; i < KRO_MAX_CURVE_PARAMS; ++i)
            EXPECT_NEAR(kroGetToneCurveSegment(0, rc)->Params[i], i < used[type - 1] ? params[i] : 0.0, 0.5 / 65536)
                << "type " << type << " parameter " << i;
        FreeObject(r.type, r.obj);
        kroFreeToneCurve(c);
    }
    EXPECT_EQ(g_error.count, 0) << g_error.text;
}

// ------------------------------------------------------------------------------------------------- layouts

TEST_F(TagSimple, FixedRecordsDecodeTheIccFields)
{
    auto tagNamed = [](const char* what) { return ReadTag(FixtureNamed(what)); };

    Read r = tagNamed("XYZ D50");
    const kroXYZ* xyz = static_cast<kroXYZ*>(r.obj);
    // The expected value is the stored integer divided by 65536, so the check is on the decoding
    // itself and not on a rounded decimal for D50.
    EXPECT_DOUBLE_EQ(xyz->X, 0xF6D6 / 65536.0);
    EXPECT_DOUBLE_EQ(xyz->Y, 1.0);
    EXPECT_DOUBLE_EQ(xyz->Z, 0xD32D / 65536.0);
    FreeObject(r.type, r.obj);

    r = tagNamed("chrm sRGB");
    const kroxyYPrimaries* p = static_cast<kroxyYPrimaries*>(r.obj);
    EXPECT_NEAR(p->Red.x, 0.64, 1.0 / 65536);
    EXPECT_NEAR(p->Red.y, 0.33, 1.0 / 65536);
    EXPECT_NEAR(p->Green.x, 0.30, 1.0 / 65536);
    EXPECT_NEAR(p->Green.y, 0.60, 1.0 / 65536);
    EXPECT_NEAR(p->Blue.x, 0.15, 1.0 / 65536);
    EXPECT_NEAR(p->Blue.y, 0.06, 1.0 / 65536);
    // Y is not in the tag, so each primary must have been given exactly 1 by the reader.
    EXPECT_EQ(p->Red.Y + p->Green.Y + p->Blue.Y, 3.0);
    FreeObject(r.type, r.obj);

    r = tagNamed("clro three colorants");
    const uint8_t* order = static_cast<uint8_t*>(r.obj);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 1);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(order[i], 0xFF) << "free place " << i;
    FreeObject(r.type, r.obj);

    r = tagNamed("sf32");
    const double* sf = static_cast<double*>(r.obj);
    EXPECT_EQ(sf[0], 1.0);
    EXPECT_EQ(sf[1], -1.0);
    EXPECT_EQ(sf[2], 0.5);
    FreeObject(r.type, r.obj);

    r = tagNamed("uf32");
    const double* uf = static_cast<double*>(r.obj);
    EXPECT_EQ(uf[0], 1.5);
    // All bits set is the largest unsigned value, just under 65536. Read as a signed number it
    // would be -1/65536.
    EXPECT_EQ(uf[1], 4294967295.0 / 65536);
    EXPECT_EQ(uf[2], 1.0 / 65536);
    FreeObject(r.type, r.obj);

    r = tagNamed("ui32");
    EXPECT_EQ(static_cast<uint32_t*>(r.obj)[0], 0xDEADBEEFu);
    FreeObject(r.type, r.obj);
    r = tagNamed("ui64");
    EXPECT_EQ(static_cast<uint64_t*>(r.obj)[0], 0x0123456789ABCDEFull);
    FreeObject(r.type, r.obj);
    r = tagNamed("ui08");
    EXPECT_EQ(static_cast<uint8_t*>(r.obj)[3], 0xFE);
    FreeObject(r.type, r.obj);

    r = tagNamed("sig");
    EXPECT_EQ(*static_cast<kroSignature*>(r.obj), Sig("CRT "));
    FreeObject(r.type, r.obj);

    r = tagNamed("dtim"); // 2026-01-02 13:34:56
    const struct tm* t = static_cast<struct tm*>(r.obj);
    EXPECT_EQ(t->tm_year + 1900, 2026);
    EXPECT_EQ(t->tm_mon + 1, 1);
    EXPECT_EQ(t->tm_mday, 2);
    EXPECT_EQ(t->tm_hour, 13);
    EXPECT_EQ(t->tm_min, 34);
    EXPECT_EQ(t->tm_sec, 56);
    FreeObject(r.type, r.obj);

    r = tagNamed("meas");
    const kroMeasurementConditions* m = static_cast<kroMeasurementConditions*>(r.obj);
    // The body holds the observer, three numbers for the backing, the geometry, the flare and the
    // illuminant, in that order. 0x1000 / 65536 = 0.0625 is the backing's X. Each field has its
    // own value, so a shifted read cannot pass.
    EXPECT_EQ(m->Observer, 1u);
    EXPECT_EQ(m->Backing.X, 0.0625);
    EXPECT_EQ(m->Backing.Y, 0.125);
    EXPECT_EQ(m->Backing.Z, 0.03125);
    EXPECT_EQ(m->Geometry, 2u);
    EXPECT_DOUBLE_EQ(m->Flare, 655 / 65536.0);
    EXPECT_EQ(m->IlluminantType, 3u);
    FreeObject(r.type, r.obj);

    r = tagNamed("view");
    const kroViewingRecord* v = static_cast<kroViewingRecord*>(r.obj);
    // The illuminant comes first, then the surround, then the illuminant type: 0x00138000 / 65536
    // = 19.5 and 0x00040000 / 65536 = 4.
    EXPECT_EQ(v->IlluminantXYZ.X, 19.5);
    EXPECT_EQ(v->IlluminantXYZ.Y, 20.0);
    EXPECT_EQ(v->IlluminantXYZ.Z, 16.5);
    EXPECT_EQ(v->SurroundXYZ.X, 4.0);
    EXPECT_EQ(v->SurroundXYZ.Y, 4.25);
    EXPECT_EQ(v->SurroundXYZ.Z, 3.5);
    EXPECT_EQ(v->IlluminantType, 1u);
    FreeObject(r.type, r.obj);

    r = tagNamed("data");
    const kroDataBlock* d = static_cast<kroDataBlock*>(r.obj);
    EXPECT_EQ(d->flag, 1u);
    // The length is not stored in the tag but follows from the body: 15 bytes less 8 for the type
    // base and 4 for the flag leave 3.
    ASSERT_EQ(d->len, 3u);
    EXPECT_EQ(std::memcmp(d->data, "hi!", 3), 0);
    FreeObject(r.type, r.obj);

    r = tagNamed("cicp");
    const kroVideoSignal* s = static_cast<kroVideoSignal*>(r.obj);
    EXPECT_EQ(s->ColourPrimaries, 9);
    EXPECT_EQ(s->TransferCharacteristics, 16);
    EXPECT_EQ(s->MatrixCoefficients, 0);
    EXPECT_EQ(s->VideoFullRangeFlag, 1);
    FreeObject(r.type, r.obj);
}

TEST_F(TagSimple, NumericAliasesShareTheXYZAndCurveHandlers)
{
    // Two signatures that are plain numbers have rows of their own but use the callbacks of "XYZ "
    // and 'curv'. Comparing the function addresses shows that they share code and do not merely
    // behave alike.
    const kroTagTypeEntry* alias = _kroGetTagTypeHandler(NULL, 0x17A505B8);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->ReadPtr, _kroType_XYZ_Read);
    EXPECT_EQ(alias->WritePtr, _kroType_XYZ_Write);
    alias = _kroGetTagTypeHandler(NULL, 0x9478EE00);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->ReadPtr, _kroType_Curve_Read);
    EXPECT_EQ(alias->FreePtr, _kroToneCurveKind::Free);

    // An XYZ body longer than one number reads its first number only.
    Read r = ReadTag(Hex("17A505B8 00000000 00010000 00020000 00030000 00040000"));
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(static_cast<kroXYZ*>(r.obj)->Z, 3.0);
    FreeObject(r.type, r.obj);
}

TEST_F(TagSimple, ChromaticityReadsTheLongerLayoutAndWritesTheStandardOne)
{
    // Channel count 0, one more word, then the real count: a 40-byte tag.
    const Bytes longer =
        Hex("6368726D 00000000 0000 0000 0003 0000 0000A3D7 0000547B 00004CCD 0000999A 00002666 00000F5C");
    Read r = ReadTag(longer);
    // The reader takes the longer layout when the count is 0 and the tag has the right size: 8
    // bytes of type base, four 16-bit words and 24 bytes of coordinates make 40.
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.n, 1u);
    EXPECT_NEAR(static_cast<kroxyYPrimaries*>(r.obj)->Blue.y, 0.06, 1.0 / 65536);
    // The object does not remember which layout it came from, so the writer gives the standard 36
    // bytes: the type base, two 16-bit words and the 24 bytes of coordinates.
    const std::optional<Bytes> written = WriteTag(r.type, r.obj, 1);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, FixtureNamed("chrm sRGB"));
    FreeObject(r.type, r.obj);

    // The longer layout needs its exact size and the count 3 after the extra word.
    const Bytes notLonger = Hex("6368726D 00000000 0000 0000 0003 0000") + Zeros(24 - 4);
    EXPECT_EQ(ReadTag(notLonger).obj, nullptr) << "count 0 in a 36-byte tag";
    const Bytes secondCountTwo = Hex("6368726D 00000000 0000 0000 0002 0000") + Zeros(24);
    // This tag has the right 40 bytes but 2 in place of 3 as its second count, so the size alone
    // does not make it acceptable.
    EXPECT_EQ(ReadTag(secondCountTwo).obj, nullptr);
}

TEST_F(TagSimple, ColorantOrderWritesOnlyTheUsedPlaces)
{
    uint8_t order[16];
    std::memset(order, 0xFF, sizeof order);
    order[0] = 0, order[1] = 2, order[2] = 1;
    // The writer finds the count from the places that are not 0xFF: three used places give the
    // count 3 and three bytes. An empty optional is not equal to any tag, so a refused write fails
    // this comparison too.
    EXPECT_EQ(WriteTag(Sig("clro"), order, 1), Hex("636C726F 00000000 00000003 000201"));
    std::memset(order, 0xFF, sizeof order);
    EXPECT_EQ(WriteTag(Sig("clro"), order, 1), Hex("636C726F 00000000 00000000"));
    // A count of 0 reads as an order with every place free.
    Read r = ReadTag(Hex("636C726F 00000000 00000000"));
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(std::memcmp(r.obj, order, 16), 0);
    FreeObject(r.type, r.obj);
}

TEST_F(TagSimple, ArraysTakeAsManyNumbersAsFitTheBody)
{
    // The body size is chosen to leave a rest in most rows: 11 bytes hold two 4-byte numbers with
    // 3 left over, and 23 bytes hold two 8-byte ones with 7 left over. The rest must be ignored,
    // not refused.
    struct Case {
        const char* type;
        size_t body;
        uint32_t items;
        size_t width;
    };
    const Case cases[] = {
        {"sf32", 11, 2, 4}, {"uf32", 4, 1, 4}, {"ui08", 7, 7, 1}, {"ui32", 9, 2, 4}, {"ui64", 23, 2, 8}};
    for (const Case& c : cases) {
        const Bytes tag = Hex("00000000 00000000") + Bytes(c.body, 0x11);
        Bytes typed = tag;
        // The tag starts with a zero signature, which is overwritten here with the four letters of
        // the type under test.
        for (int i = 0; i < 4; ++i) typed[i] = (uint8_t)c.type[i];
        Read r = ReadTag(typed);
        ASSERT_NE(r.obj, nullptr) << c.type;
        EXPECT_EQ(r.n, c.items) << c.type;
        // Only the item count is written back.
        const std::optional<Bytes> w = WriteTag(r.type, r.obj, r.n);
        ASSERT_TRUE(w.has_value());
        // The bytes left over on reading are gone: the 19-byte 'sf32' tag is written back as 8 + 2
        // x 4 = 16 bytes.
        EXPECT_EQ(w->size(), 8 + c.items * c.width) << c.type;
        FreeObject(r.type, r.obj);
    }
    // The 'uf32' writer rounds to the nearest 1/65536.
    double v[] = {1.0 / 3.0};
    EXPECT_EQ(WriteTag(Sig("uf32"), v, 1), Hex("75663332 00000000 00005555"));
}

TEST_F(TagSimple, TextReadsTheWholeBodyAndWritesATerminator)
{
    // This text has no terminator. The reader has to end the string itself, because the body is
    // just the three letters.
    Read r = ReadTag(Hex("74657874 00000000 616263"));
    ASSERT_NE(r.obj, nullptr);
    kroMLU* mlu = static_cast<kroMLU*>(r.obj);
    EXPECT_EQ(ASCIIOf(mlu), "abc");
    // The text is stored as a single translation with empty language and country codes, which is
    // where the writers look first.
    EXPECT_EQ(kroMLUtranslationsCount(mlu), 1u);
    char lang[3], country[3];
    ASSERT_TRUE(kroMLUtranslationsCodes(mlu, 0, lang, country));
    EXPECT_EQ(lang[0], 0);
    EXPECT_EQ(country[0], 0);
    EXPECT_EQ(WriteTag(Sig("text"), mlu, 1), Hex("74657874 00000000 61626300"));
    FreeObject(r.type, r.obj);

    // Without a text for "no language" the first translation is written.
    kroMLU* other = kroMLUalloc(NULL, 2);
    ASSERT_TRUE(kroMLUsetASCII(other, "en", "US", "hello"));
    // The only translation is "en" and "US", so the writer must fall back to it, as 'text' has no
    // place for a language.
    EXPECT_EQ(WriteTag(Sig("text"), other, 1), Hex("74657874 00000000 68656C6C6F00"));
    kroMLUfree(other);

    // An object without any text cannot be written.
    kroMLU* empty = kroMLUalloc(NULL, 2);
    // 'text' refuses an object without any translation, while 'desc', below, writes an empty
    // description for the same object.
    EXPECT_FALSE(WriteTag(Sig("text"), empty, 1).has_value());
    // 'desc' writes an empty text for it: counts 1 and 1, 3 x 0 + 93 bytes brought to 96.
    const std::optional<Bytes> d = WriteTag(Sig("desc"), empty, 1);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, Hex("64657363 00000000 00000001 00 00000000 00000001 0000") + kScriptCodeZeros + Zeros(3));
    kroMLUfree(empty);
}

TEST_F(TagSimple, DescriptionTailIsOptional)
{
    // Ends right after the ASCII part.
    Read r = ReadTag(Hex("64657363 00000000 00000003 686900"));
    // The tag stops after the ASCII text, where the Unicode and ScriptCode parts would follow. The
    // reader takes this as a description without them, not as an error.
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "hi");
    EXPECT_EQ(kroMLUtranslationsCount(static_cast<kroMLU*>(r.obj)), 1u);
    FreeObject(r.type, r.obj);

    // Unicode count 0 (as Argyll writes it): the ASCII text only, whatever follows.
    r = ReadTag(Hex("64657363 00000000 00000003 686900 00000000 00000000") + kScriptCodeZeros);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(kroMLUtranslationsCount(static_cast<kroMLU*>(r.obj)), 1u);
    FreeObject(r.type, r.obj);

    // A Unicode part cut short, or with a lone surrogate, is dropped and the read still succeeds.
    const Bytes cutShort = Hex("64657363 00000000 00000003 686900 00000000 00000004 00680069");
    // The tag above announces 4 Unicode units but holds only 2. This one holds its 2 units, but
    // the first, DC00, is the second half of a surrogate pair with no first half before it.
    const Bytes loneSurrogate = Hex("64657363 00000000 00000003 686900 00000000 00000002 DC000000");
    for (const Bytes& tag : {cutShort, loneSurrogate}) {
        r = ReadTag(tag);
        ASSERT_NE(r.obj, nullptr);
        EXPECT_EQ(kroMLUtranslationsCount(static_cast<kroMLU*>(r.obj)), 1u);
        EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "hi");
        FreeObject(r.type, r.obj);
    }

    // A Unicode part without the ScriptCode part; a surrogate pair is one character.
    r = ReadTag(Hex("64657363 00000000 00000002 7800 00000000 00000003 D83DDE000000"));
    ASSERT_NE(r.obj, nullptr);
    kroMLU* mlu = static_cast<kroMLU*>(r.obj);
    // Translation 0 is the ASCII text "x" and translation 1 the Unicode text, which is why index 1
    // is asked for its codes below.
    EXPECT_EQ(kroMLUtranslationsCount(mlu), 2u);
    // The pair D83D DE00 stands for 0x10000 + 0x3D x 0x400 + 0x200 = 0x1F600. The count of 3 in
    // the tag covers both halves and the terminator, yet one character must come out.
    EXPECT_EQ(WideOf(mlu, kUnicode, kUnicode), std::wstring(1, (wchar_t)0x1F600));
    char lang[3], country[3];
    ASSERT_TRUE(kroMLUtranslationsCodes(mlu, 1, lang, country));
    EXPECT_EQ((uint8_t)lang[0], 0xFF);
    EXPECT_EQ((uint8_t)country[1], 0xFF);
    FreeObject(r.type, r.obj);

    // The Unicode text of the "Cafe" fixture is its own.
    r = ReadTag(kDescCafe);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "Cafe");
    EXPECT_EQ(WideOf(static_cast<kroMLU*>(r.obj), kUnicode, kUnicode), L"Caf\u00E9");
    FreeObject(r.type, r.obj);
}

TEST_F(TagSimple, DescriptionHasAnExactSize)
{
    // 8 + (4 + L + 1) + (4 + 4 + 2 (L + 1)) + (2 + 1 + 67) = 3 L + 93, padded to a multiple of 4.
    for (uint32_t len = 0; len <= 9; ++len) {
        kroMLU* mlu = kroMLUalloc(NULL, 2);
        const std::string text(len, 'x');
        // Length 0 is part of the loop, so an empty string has to be accepted as a text.
        ASSERT_TRUE(kroMLUsetASCII(mlu, "", "", text.c_str()));
        const std::optional<Bytes> tag = WriteTag(Sig("desc"), mlu, 1);
        ASSERT_TRUE(tag.has_value());
        // Adding 96 instead of 93 before the whole-number division rounds up to a multiple of 4.
        // For L = 3 the 102 bytes become 105 / 4 * 4 = 104; for L = 1 the 96 bytes stay 96.
        EXPECT_EQ(tag->size(), (3 * len + 96) / 4 * 4) << "L = " << len;
        EXPECT_EQ(Get32(*tag, 8), len + 1);
        // The offset skips the type base, the ASCII count, the text with its terminator and one
        // 4-byte field. No Unicode text was set, so the writer uses the ASCII one again and both
        // counts are L + 1.
        EXPECT_EQ(Get32(*tag, 8 + 4 + len + 1 + 4), len + 1) << "Unicode count";
        kroMLUfree(mlu);
    }

    // A longer Unicode text is cut to the length of the ASCII one.
    kroMLU* mlu = kroMLUalloc(NULL, 2);
    ASSERT_TRUE(kroMLUsetASCII(mlu, "", "", "ab"));
    ASSERT_TRUE(kroMLUsetWide(mlu, kUnicode, kUnicode, L"abcdef"));
    const std::optional<Bytes> tag = WriteTag(Sig("desc"), mlu, 1);
    ASSERT_TRUE(tag.has_value());
    // Only "ab" is left of the Unicode text, so that both parts have the same number of
    // characters: 3 x 2 + 93 = 99 bytes and one byte of padding.
    EXPECT_EQ(*tag, Hex("64657363 00000000 00000003 616200 00000000 00000003 006100620000") + kScriptCodeZeros +
                        Zeros(1));
    kroMLUfree(mlu);

    // A character above U+FFFF takes a surrogate pair, and the Unicode count says so: 101 bytes, padded to 104.
    mlu = kroMLUalloc(NULL, 2);
    ASSERT_TRUE(kroMLUsetASCII(mlu, "", "", "a?"));
    ASSERT_TRUE(kroMLUsetWide(mlu, kUnicode, kUnicode, L"a\U0001F600"));
    const std::optional<Bytes> pair = WriteTag(Sig("desc"), mlu, 1);
    ASSERT_TRUE(pair.has_value());
    // The cut goes by characters and not by 16-bit units. The ASCII text has 2 characters, so both
    // "a" and the pair are kept, giving 3 units and a terminator. Cutting by units would split the
    // pair.
    EXPECT_EQ(*pair, Hex("64657363 00000000 00000003 613F00 00000000 00000004 0061D83DDE000000") + kScriptCodeZeros +
                         Zeros(3));
    Read r = ReadTag(*pair);
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(WideOf(static_cast<kroMLU*>(r.obj), kUnicode, kUnicode), L"a\U0001F600");
    FreeObject(r.type, r.obj);
    kroMLUfree(mlu);
}

// -------------------------------------------------------------------------------------------------- curves

TEST_F(TagSimple, CurveCountsChooseIdentityGammaOrTable)
{
    Read r = ReadTag(Hex("63757276 00000000 00000000"));
    ASSERT_NE(r.obj, nullptr);
    const kroToneCurve* c = static_cast<kroToneCurve*>(r.obj);
    // An empty table means the identity, and the reader builds it as a gamma curve with exponent
    // 1. That is why writing it again gives a count of 1 and not 0.
    EXPECT_EQ(kroGetToneCurveParametricType(c), 1);
    EXPECT_EQ(kroGetToneCurveSegment(0, c)->Params[0], 1.0);
    EXPECT_NEAR(kroEvalToneCurveFloat(c, 0.3f), 0.3f, 1e-6);
    // The identity is written as a gamma of 1.0.
    EXPECT_EQ(WriteTag(Sig("curv"), r.obj, 1), Hex("63757276 00000000 00000001 0100"));
    FreeObject(r.type, r.obj);

    r = ReadTag(Hex("63757276 00000000 00000001 0233"));
    ASSERT_NE(r.obj, nullptr);
    c = static_cast<kroToneCurve*>(r.obj);
    // 0x0233 is 563, and 563 / 256 = 2.19921875 exactly, so the comparison needs no tolerance.
    EXPECT_EQ(kroGetToneCurveSegment(0, c)->Params[0], 2.19921875);
    EXPECT_NEAR(kroEvalToneCurveFloat(c, 0.5f), std::pow(0.5, 2.19921875), 1e-5);
    FreeObject(r.type, r.obj);

    r = ReadTag(Hex("63757276 00000000 00000003 0000 8000 FFFF"));
    ASSERT_NE(r.obj, nullptr);
    c = static_cast<kroToneCurve*>(r.obj);
    EXPECT_EQ(kroGetToneCurveEstimatedTableEntries(c), 3u);
    EXPECT_EQ(kroEvalToneCurve16(c, 0x8000), 0x8000);
    FreeObject(r.type, r.obj);

    // Gamma 2.2 is 0x0233 in u8Fixed8: a 14-byte tag. A table of 256 entries takes 12 + 512 bytes.
    kroToneCurve* gamma = kroBuildGamma(NULL, 2.2);
    EXPECT_EQ(WriteTag(Sig("curv"), gamma, 1), Hex("63757276 00000000 00000001 0233"));
    kroFreeToneCurve(gamma);
    // No table values are given, since only the count and the size of the tag are looked at.
    kroToneCurve* table = kroBuildTabulatedToneCurve16(NULL, 256, NULL);
    const std::optional<Bytes> t = WriteTag(Sig("curv"), table, 1);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 12u + 512u);
    EXPECT_EQ(Get32(*t, 8), 256u);
    kroFreeToneCurve(table);

    // Any other curve is written as its table: here a sRGB-like curve of type 4.
    const double params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    kroToneCurve* srgb = kroBuildParametricToneCurve(NULL, 4, params);
    const std::optional<Bytes> s = WriteTag(Sig("curv"), srgb, 1);
    ASSERT_TRUE(s.has_value());
    // The 'curv' type has no room for a formula, so the count must be that of the 16-bit table
    // which the curve keeps beside its formula.
    EXPECT_EQ(Get32(*s, 8), kroGetToneCurveEstimatedTableEntries(srgb));
    kroFreeToneCurve(srgb);
}

TEST_F(TagSimple, ParametricFunctionsFollowTheIccFormulas)
{
    for (int function = 0; function <= 4; ++function) {
        const std::string name = "para " + std::to_string(function);
        const Bytes& fixture = FixtureNamed(name);
        Read r = ReadTag(fixture);
        ASSERT_NE(r.obj, nullptr) << name;
        const kroToneCurve* c = static_cast<kroToneCurve*>(r.obj);
        // The engine numbers these functions from 1 and the tag from 0, hence the difference of
        // one.
        EXPECT_EQ(kroGetToneCurveParametricType(c), function + 1) << name;

        // The parameters as the fixture holds them, then the curve against the closed form.
        const int used[] = {1, 3, 4, 5, 7};
        double p[KRO_MAX_CURVE_PARAMS] = {};
        // The numbers start at byte 12, after the type base, the function and a reserved word. The
        // cast to a signed integer keeps negative values: FFFFF000 becomes -4096 / 65536 =
        // -0.0625, the b of "para 1".
        for (int i = 0; i < used[function]; ++i)
            p[i] = (int32_t)Get32(fixture, 12 + 4 * (size_t)i) / 65536.0;
        for (int i = 0; i < KRO_MAX_CURVE_PARAMS; ++i)
            EXPECT_EQ(kroGetToneCurveSegment(0, c)->Params[i], p[i]) << name << " parameter " << i;
        // The points lie on both sides of the breaks: for functions 1, 3 and 4 the break is at
        // 0.0625 or about 0.04045, so 0.01 and 0.03 use the lower branch and the others the upper
        // one.
        for (double x : {0.01, 0.03, 0.3, 0.8, 1.0})
            EXPECT_NEAR(kroEvalToneCurveFloat(c, (float)x), IccParametric(function, p, x), 2e-5) << name << " at " << x;
        FreeObject(r.type, r.obj);
    }
    // Function 3 with the sRGB numbers gives the sRGB decoding.
    Read r = ReadTag(FixtureNamed("para 3"));
    ASSERT_NE(r.obj, nullptr);
    EXPECT_NEAR(kroEvalToneCurveFloat(static_cast<kroToneCurve*>(r.obj), 0.5f), 0.21404, 1e-4);
    EXPECT_NEAR(kroEvalToneCurveFloat(static_cast<kroToneCurve*>(r.obj), 0.02f), 0.02 / 12.92, 1e-5);
    FreeObject(r.type, r.obj);
    EXPECT_EQ(g_error.count, 0);
}

TEST_F(TagSimple, ParametricCurveErrorsAreReported)
{
    // 40 zero bytes follow, more than the 28 that the longest known function needs. The refusal
    // can thus only come from the function number 5, and the message must name it.
    Read r = ReadTag(Hex("70617261 00000000 0005 0000") + Zeros(40));
    EXPECT_EQ(r.obj, nullptr);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(g_error.code, (uint32_t)kroErrorUnsupported);
    EXPECT_EQ(g_error.text, "Unknown parametric curve type '5'");

    // The curves are built in the table of cases and freed at the end of each pass through the
    // loop below.
    struct Case {
        const char* what;
        kroToneCurve* curve;
        const char* message;
    };
    const double gamma1[] = {1.0};
    kroToneCurveSegment segs[3] = {};
    const float edges[4] = {KRO_CURVE_MINUS_INF, 0.25f, 0.75f, KRO_CURVE_PLUS_INF};
    // Each piece is a gamma of 1, so on [0, 1] the curve is the identity. It must still be
    // refused, because 'para' has room for one formula only and the writer looks at the segments,
    // not at the shape.
    for (int i = 0; i < 3; ++i) {
        segs[i].x0 = edges[i];
        segs[i].x1 = edges[i + 1];
        segs[i].Type = 1;
        segs[i].Params[0] = 1.0;
    }
    const double type6[] = {2.0, 1.0, 0.0, 0.0};
    const Case cases[] = {
        {"three segments", kroBuildSegmentedToneCurve(NULL, 3, segs),
         "Multisegment or Inverted parametric curves cannot be written"},
        {"inverse of type 1", kroBuildParametricToneCurve(NULL, -1, gamma1),
         "Multisegment or Inverted parametric curves cannot be written"},
        {"table", kroBuildTabulatedToneCurve16(NULL, 16, NULL),
         "Multisegment or Inverted parametric curves cannot be written"},
        {"type 6", kroBuildParametricToneCurve(NULL, 6, type6), "Unsupported parametric curve"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.curve, nullptr) << c.what;
        // The record of the last error is cleared for each case. Otherwise a message left by the
        // case before, which is often the same text, would satisfy the checks.
        g_error = LastError();
        EXPECT_FALSE(WriteTag(Sig("para"), c.curve, 1).has_value()) << c.what;
        EXPECT_EQ(g_error.code, (uint32_t)kroErrorUnsupported) << c.what;
        EXPECT_EQ(g_error.text, c.message) << c.what;
        // 'curv' takes every one of them, as a table.
        EXPECT_TRUE(WriteTag(Sig("curv"), c.curve, 1).has_value()) << c.what;
        kroFreeToneCurve(c.curve);
    }
}

// ------------------------------------------------------------------------------------------- hostile bodies

TEST_F(TagSimple, HostileBodiesFailCleanlyAndCheaply)
{
    // A case either gives a body that is too short or holds a wrong count, or claims a body far
    // larger than its stream. The second kind tests that sizes are checked against the stream and
    // not only against the directory.
    struct Case {
        const char* what;
        Bytes tag;
        std::optional<uint32_t> claimed; // body size given to the handler, when not the real one
    };
    // 536870896 bytes: a believable size for a 32-bit field, yet far beyond each stream below.
    // Claims near 0xFFFFFFFF are used as well, where adding a terminator or a header to the size
    // would wrap round.
    const uint32_t huge = 0x1FFFFFF0;
    // Some cases are complete except for one thing. "curv count 32768" has all of its 65536 bytes,
    // so only the count can be the reason to refuse it. "ui64 claimed" asks for 536870911 numbers
    // while the stream holds one.
    const Case cases[] = {
        {"XYZ short", Hex("58595A20 00000000 0000F6D6 00010000 0000D3"), {}},
        {"chrm count 4", Hex("6368726D 00000000 0004 0000") + Zeros(32), {}},
        {"chrm short", Hex("6368726D 00000000 0003 0000") + Zeros(23), {}},
        {"clro count 17", Hex("636C726F 00000000 00000011") + Zeros(17), {}},
        {"clro count past body", Hex("636C726F 00000000 00000005 010203"), {}},
        {"clro no count", Hex("636C726F 00000000 0000"), {}},
        {"sf32 no number", Hex("73663332 00000000 000100"), {}},
        {"uf32 claimed", Hex("75663332 00000000 00010000"), huge},
        {"ui08 empty", Hex("75693038 00000000"), {}},
        {"ui32 claimed", Hex("75693332 00000000 00000001 00000002"), huge},
        {"ui64 short", Hex("75693634 00000000 00000000000001"), {}},
        {"ui64 claimed", Hex("75693634 00000000 0000000000000001"), 0xFFFFFFF8},
        {"sig short", Hex("73696720 00000000 435254"), {}},
        {"dtim short", Hex("6474696D 00000000 07EA 0001 0002 000D 0022 00"), {}},
        {"meas short", Hex("6D656173 00000000") + Zeros(27), {}},
        {"view short", Hex("76696577 00000000") + Zeros(27), {}},
        {"data short", Hex("64617461 00000000 000000"), {}},
        {"data claimed", Hex("64617461 00000000 00000000 00"), huge},
        {"data too long", Hex("64617461 00000000 00000000"), 0xFFFFFFF0},
        {"cicp 5 bytes", Hex("63696370 00000000 0910000100"), {}},
        {"cicp 3 bytes", Hex("63696370 00000000 091000"), {}},
        {"text claimed", Hex("74657874 00000000 616263"), huge},
        {"text all ones", Hex("74657874 00000000 616263"), 0xFFFFFFFF},
        {"desc no count", Hex("64657363 00000000 000000"), {}},
        {"desc count past body", Hex("64657363 00000000 00000010 616263"), {}},
        {"desc count too large", Hex("64657363 00000000 00080000 616263"), 0x100000},
        {"desc count all ones", Hex("64657363 00000000 FFFFFFFF"), huge},
        {"curv no count", Hex("63757276 00000000 0000"), {}},
        {"curv gamma missing", Hex("63757276 00000000 00000001"), {}},
        {"curv count past body", Hex("63757276 00000000 00000005 0000 1000 2000 3000"), {}},
        {"curv count 32768", Hex("63757276 00000000 00008000") + Zeros(65536), {}},
        {"curv claimed", Hex("63757276 00000000 00007FFF 0000"), huge},
        {"para short", Hex("70617261 00000000 0000"), {}},
        {"para 4 with 6 numbers", Hex("70617261 00000000 0004 0000") + Zeros(24), {}},
        {"para 0 without number", Hex("70617261 00000000 0000 0000"), {}},
    };

    FailingAllocator mem;
    kroContext ctx = mem.ctx();
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
        // Cleared for each case, so that the largest request belongs to this tag alone. The limit
        // grows with the tag: 12 bytes, as in "uf32 claimed", allow 4 x 12 + 256 = 304 bytes, far
        // below the half gigabyte claimed.
        FailingAllocator::ResetCounts();
        Read r = ReadTag(c.tag, ctx, c.claimed);
        EXPECT_EQ(r.obj, nullptr) << c.what << " was accepted";
        EXPECT_EQ(r.n, 0u) << c.what;
        // Does nothing when the read failed as expected, and releases the object if a case was
        // accepted after all.
        FreeObject(r.type, r.obj, ctx);
        // Nothing is allocated beyond what the stream could really fill.
        EXPECT_LE(FailingAllocator::Largest(), 4 * c.tag.size() + 256) << c.what;
    }
}

TEST_F(TagSimple, FailedReadsLeaveNothingAllocated)
{
    FailingAllocator alloc;
    for (const Canonical& c : CanonicalTags()) {
        SCOPED_TRACE(c.what);
        ExpectFailsCleanlyAtEveryAllocation(
            alloc,
            [&](kroContext ctx) {
                // The callback reports true only when the read gave an object, and frees it before
                // returning. On failure the count must be 0 and the handler must already have
                // released whatever it had built up.
                Read r = ReadTag(c.tag, ctx);
                if (r.obj == nullptr) {
                    EXPECT_EQ(r.n, 0u);
                    return false;
                }
                FreeObject(r.type, r.obj, ctx);
                return true;
            },
            {.maxAllocations = 40});
        // With memory failing, duplicating and writing fail without leaking until both succeed.
        Read r = ReadTag(c.tag, alloc.ctx());
        ASSERT_NE(r.obj, nullptr);
        // Bound to the allocator's context, so that the duplicate is allocated there. The object
        // itself was read in the same context and is freed in it after the sweep.
        kroTagTypeEntry h = HandlerFor(r.type, alloc.ctx());
        ExpectFailsCleanlyAtEveryAllocation(alloc, [&](kroContext ctx) {
            void* copy = h.DupPtr(&h, r.obj, r.n);
            // The write is tried even when the duplicate failed, so that its own allocations are
            // also met by refusals. The copy is freed in both cases, and only a round in which
            // both succeed counts as success.
            const bool written = WriteTag(r.type, r.obj, r.n, ctx).has_value();
            const bool copied = copy != nullptr;
            if (copied) h.FreePtr(&h, copy);
            return copied && written;
        });
        FreeObject(r.type, r.obj, alloc.ctx());
    }
}

// -------------------------------------------------------------------------------------------- real profiles

TEST_F(TagSimple, ArgyllVersion2ProfileTagsRead)
{
    const Bytes profile = TestDataFile("disp-p3d65-gamma-matrix.icc");
    // The expected values below belong to this very file, so another file under the same name is
    // noticed here first.
    ASSERT_EQ(profile.size(), 760u);

    // 'desc' with an empty Unicode part, as Argyll writes it.
    Read r = ReadTag(TagOf(profile, "desc"));
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "test display, gamma+matrix, P3-D65-like");
    EXPECT_EQ(kroMLUtranslationsCount(static_cast<kroMLU*>(r.obj)), 1u);
    // Written again it has the Unicode text too: 39 characters give 3 x 39 + 93 = 210 bytes, padded to 212.
    const std::optional<Bytes> desc = WriteTag(Sig("desc"), r.obj, 1);
    ASSERT_TRUE(desc.has_value());
    // Reading dropped the empty Unicode part, and the writer fills it from the ASCII text. This
    // tag therefore does not come back byte for byte, unlike the others in this test.
    EXPECT_EQ(desc->size(), 212u);
    FreeObject(r.type, r.obj);

    r = ReadTag(TagOf(profile, "cprt"));
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.type, Sig("text"));
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)), "No copyright, test data");
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), TagOf(profile, "cprt"));
    FreeObject(r.type, r.obj);

    r = ReadTag(TagOf(profile, "wtpt"));
    ASSERT_NE(r.obj, nullptr);
    // This is a white near D65, stored as it was measured. After adaptation to D50 it would be
    // about 0.9642 and 0.8249 instead.
    EXPECT_NEAR(static_cast<kroXYZ*>(r.obj)->X, 0.9512, 1e-4);
    EXPECT_NEAR(static_cast<kroXYZ*>(r.obj)->Z, 1.0868, 1e-4);
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), TagOf(profile, "wtpt"));
    FreeObject(r.type, r.obj);

    r = ReadTag(TagOf(profile, "rTRC"));
    ASSERT_NE(r.obj, nullptr);
    // The exact value of the stored number 0x0230: 560 / 256 = 2.1875.
    EXPECT_EQ(kroGetToneCurveSegment(0, static_cast<kroToneCurve*>(r.obj))->Params[0], 2.1875);
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), TagOf(profile, "rTRC"));
    FreeObject(r.type, r.obj);

    // Argyll's 'arts' holds the Bradford cone matrix; its first row is 0.8951 0.2664 -0.1614.
    r = ReadTag(TagOf(profile, "arts"));
    ASSERT_NE(r.obj, nullptr);
    // Arrays report their length only through the item count, so it is checked before the numbers
    // are used by index.
    ASSERT_EQ(r.n, 9u);
    const double* m = static_cast<double*>(r.obj);
    EXPECT_NEAR(m[0], 0.8951, 1e-4);
    EXPECT_NEAR(m[1], 0.2664, 1e-4);
    EXPECT_NEAR(m[2], -0.1614, 1e-4);
    EXPECT_EQ(WriteTag(r.type, r.obj, r.n), TagOf(profile, "arts"));
    FreeObject(r.type, r.obj);
}

TEST_F(TagSimple, ShaperProfileTablesAndTargetTextRead)
{
    const Bytes profile = TestDataFile("profiles/disp-srgb-shaper-matrix.icc");
    ASSERT_EQ(profile.size(), 17776u);

    const Bytes trc = TagOf(profile, "gTRC");
    Read r = ReadTag(trc);
    ASSERT_NE(r.obj, nullptr);
    const kroToneCurve* c = static_cast<kroToneCurve*>(r.obj);
    ASSERT_EQ(kroGetToneCurveEstimatedTableEntries(c), 256u);
    EXPECT_TRUE(kroIsToneCurveMonotonic(c));
    // The bytes must come back unchanged, so the reader has to keep all 256 entries as they are
    // and not resample or smooth them.
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), trc);
    FreeObject(r.type, r.obj);

    // 'targ' holds the measurement file the profile was made from, with its terminator.
    const Bytes targ = TagOf(profile, "targ");
    ASSERT_EQ(targ.size(), 15455u);
    r = ReadTag(targ);
    ASSERT_NE(r.obj, nullptr);
    // With no buffer the call only returns the size needed, terminator included. That equals the
    // whole body, 15455 - 8 = 15447 bytes, so the terminator in the tag was not counted twice.
    EXPECT_EQ(kroMLUgetASCII(static_cast<kroMLU*>(r.obj), "", "", NULL, 0), 15455u - 8);
    EXPECT_EQ(ASCIIOf(static_cast<kroMLU*>(r.obj)).substr(0, 4), "CTI3");
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), targ);
    FreeObject(r.type, r.obj);
}

TEST_F(TagSimple, ColordVersion4ProfileTagsRead)
{
    const Bytes profile = TestDataFile("profiles/sRGB.icc");
    ASSERT_EQ(profile.size(), 20420u);

    const Bytes chrm = TagOf(profile, "chrm");
    Read r = ReadTag(chrm);
    ASSERT_NE(r.obj, nullptr);
    const kroxyYPrimaries* p = static_cast<kroxyYPrimaries*>(r.obj);
    EXPECT_NEAR(p->Red.x, 0.64, 1e-4);
    EXPECT_NEAR(p->Green.y, 0.60, 1e-4);
    EXPECT_NEAR(p->Blue.x, 0.15, 1e-4);
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), chrm);
    FreeObject(r.type, r.obj);

    // The sRGB decoding as ICC function 3: five parameters, a 32-byte tag.
    const Bytes para = TagOf(profile, "rTRC");
    // 8 bytes of type base, 4 for the function and its reserved word, and 5 x 4 for the
    // parameters.
    ASSERT_EQ(para.size(), 32u);
    r = ReadTag(para);
    ASSERT_NE(r.obj, nullptr);
    const kroToneCurve* c = static_cast<kroToneCurve*>(r.obj);
    // Engine type 4 is function 3 of the tag. The parameters are compared with a tolerance,
    // because the file holds them rounded to 1/65536.
    EXPECT_EQ(kroGetToneCurveParametricType(c), 4);
    EXPECT_NEAR(kroGetToneCurveSegment(0, c)->Params[0], 2.4, 1e-4);
    EXPECT_NEAR(kroGetToneCurveSegment(0, c)->Params[4], 0.04045, 1e-4);
    EXPECT_NEAR(kroEvalToneCurveFloat(c, 0.5f), 0.21404, 2e-4);
    EXPECT_EQ(WriteTag(r.type, r.obj, 1), para);
    FreeObject(r.type, r.obj);

    // 'chad' is the Bradford adaptation from D65 to D50, 0x00010C4A (1.0480) first.
    const Bytes chad = TagOf(profile, "chad");
    r = ReadTag(chad);
    ASSERT_NE(r.obj, nullptr);
    ASSERT_EQ(r.n, 9u);
    // The exact stored value first; the looser check after it ties the number to the published
    // matrix, whose first entry is only given to a few digits.
    EXPECT_EQ(static_cast<double*>(r.obj)[0], 0x10C4A / 65536.0);
    EXPECT_NEAR(static_cast<double*>(r.obj)[0], 1.0479, 5e-4);
    EXPECT_EQ(WriteTag(r.type, r.obj, r.n), chad);
    FreeObject(r.type, r.obj);
}

// A context whose allocator refuses exactly one allocation, the n-th, and grants every other: a writer that
// mistakes a refusal for "no text" shows here, where a sweep that refuses everything after n cannot see it.
namespace {
// -1 switches the refusals off, since the counter starts at 0 and only grows.
int g_refuseOnly = -1;
int g_allocations = 0;
// The counter goes up with each request, granted or not, so the test can tell afterwards whether
// the n-th request was made at all. Resizing shares the counter, so both kinds of request are
// numbered in one sequence.
void* RefuseOneMalloc(kroContext, uint32_t size) { return g_allocations++ == g_refuseOnly ? nullptr : malloc(size); }
void* RefuseOneRealloc(kroContext, void* p, uint32_t size)
{
    // A refused resize leaves the old block as it was, just as realloc does, so the caller still
    // owns it and has to free it.
    return g_allocations++ == g_refuseOnly ? nullptr : realloc(p, size);
}
void RefuseOneFree(kroContext, void* p) { free(p); }
} // namespace

TEST(DescriptionTag, ASingleRefusedAllocationFailsTheWriteInsteadOfWritingAnotherText)
{
    // Starts from the plug-in of the failing allocator, which has its header filled in, and then
    // replaces the three functions.
    kroMemoryPlugin plugin = FailingAllocator::Plugin();
    plugin.MallocPtr = RefuseOneMalloc;
    plugin.ReallocPtr = RefuseOneRealloc;
    plugin.FreePtr = RefuseOneFree;
    kroContext ctx = kroCreateContext(&plugin, NULL);
    ASSERT_NE(ctx, nullptr);

    kroMLU* mlu = kroMLUalloc(ctx, 1);
    ASSERT_NE(mlu, nullptr);
    // The text exists only under "en" and "US", so the writer has to fall back from the codes it
    // would like. A refused allocation must not look like a missing translation on that path.
    ASSERT_TRUE(kroMLUsetASCII(mlu, "en", "US", "Display, tweaked"));
    // Written with the refusals off, as the tag to compare with.
    const std::optional<Bytes> expected = WriteTag(Sig("desc"), mlu, 1, ctx);
    ASSERT_TRUE(expected.has_value());

    bool refusedOne = false;
    for (int n = 0; n < 64; ++n) {
        // The count starts again just before the write. The test's own stream uses the NULL
        // context and is not counted, so n numbers only what the writer asks for in ctx.
        g_allocations = 0;
        g_refuseOnly = n;
        const std::optional<Bytes> written = WriteTag(Sig("desc"), mlu, 1, ctx);
        // The counter is above n only if request number n took place. With three requests in all,
        // n = 2 leaves it at 3 or more, while n = 3 leaves it at 3, and the loop ends.
        const bool refused = g_allocations > n;
        g_refuseOnly = -1;
        if (!refused) break;
        refusedOne = true;
        // Giving up is allowed, and so is getting by without the refused memory. What must not
        // happen is a tag that is written but holds an empty or different text.
        if (written.has_value()) {
            EXPECT_EQ(*written, *expected) << "allocation " << n << " refused";
        }
    }
    // Without this check the test would pass without testing anything if the writer made no
    // request through the context.
    EXPECT_TRUE(refusedOne) << "the writer allocated nothing";
    // The text object was allocated in the context, so it has to be freed before the context is.
    kroMLUfree(mlu);
    kroDeleteContext(ctx);
}

namespace {

// A 'para' tag of ICC function `function` with the given parameters, each as s15Fixed16.
struct Para : BigEndianWriter<Para> {};
Bytes ParaTag(int function, std::initializer_list<double> params)
{
    Para t;
    // The 12 bytes before the numbers: the type, a reserved word, the function and another
    // reserved word. The tests read the parameters back from byte 12 on, so this layout and that
    // offset belong together.
    t.u32(Sig("para")).u32(0).u16((uint16_t)function).u16(0);
    for (double p : params) t.s15(p);
    return t.b;
}

// A double as the float the curve evaluation gives: values beyond the curve's open bounds of +-1e22 (as
// single-precision numbers) stay at those bounds.
float AsCurveFloat(double y)
{
    // The bound is taken from the float and widened, so it is exactly the value the curve can
    // return. The limit has to be applied before the cast, because converting a double beyond the
    // range of float is undefined; an infinite value ends at the bound too.
    const double bound = (double)1.0e22f;
    return (float)std::fmin(std::fmax(y, -bound), bound);
}

} // namespace

TEST_F(TagSimple, HostileParametricCurvesEvaluateToFiniteValuesInFloat)
{
    // Gammas at and near the ends of s15Fixed16, so that the formulas overflow single (and double) precision
    // inside [0, 1]; the curve then stays at its bound of 1e22, while the 16-bit table saturates as always.
    struct Case {
        const char* what;
        int function;
        Bytes tag;
    };
    // At x = 0.5 the first case is 2^32768, infinite even in double precision. In the second only
    // the inverse overflows widely: -0.001 is stored as -66/65536, whose reciprocal is about
    // -992.97.
    const Case cases[] = {
        {"x^-32768", 0, ParaTag(0, {-32768})},
        {"x^-0.001 (its inverse x^-993)", 0, ParaTag(0, {-0.001})},
        {"(x + 0.01)^-200", 1, ParaTag(1, {-200, 1, 0.01})},
        {"(2x + 0.01)^32767 + 0.5", 2, ParaTag(2, {32767, 2, 0.01, 0.5})},
        {"x^-100 above 0.001, x below", 3, ParaTag(3, {-100, 1, 0, 1, 0.001})},
        {"x^-100 + 0.25 above 0.001, x below", 4, ParaTag(4, {-100, 1, 0, 1, 0.001, 0.25, 0})},
    };
    for (const Case& c : cases) {
        Read r = ReadTag(c.tag);
        ASSERT_NE(r.obj, nullptr) << c.what;
        const kroToneCurve* curve = static_cast<kroToneCurve*>(r.obj);
        const int used[] = {1, 3, 4, 5, 7};
        // The numbers are taken from the tag and not from the list above, because the encoding
        // rounds them. With exponents this large, even a rounding of 1/65536 would change the
        // result visibly.
        double p[KRO_MAX_CURVE_PARAMS] = {};
        for (int i = 0; i < used[c.function]; ++i)
            p[i] = (int32_t)Get32(c.tag, 12 + 4 * (size_t)i) / 65536.0;

        bool beyondFloat = false;
        // Steps of 1/1024 are exact in single precision, so the curve and the formula see the same
        // x. The ends 0 and 1 are included, and a negative power is infinite at 0.
        for (int i = 0; i <= 1024; ++i) {
            const double x = i / 1024.0;
            const double want = IccParametric(c.function, p, x);
            // Remembers whether the formula went beyond what a float can hold, whose largest value
            // is about 3.4028e38.
            beyondFloat |= std::fabs(want) > 3.4e38;
            const float y = kroEvalToneCurveFloat(curve, (float)x);
            ASSERT_TRUE(std::isfinite(y)) << c.what << " at " << x;
            EXPECT_FLOAT_EQ(y, AsCurveFloat(want)) << c.what << " at " << x;
        }

        // The 16-bit table is the closed form clamped to [0, 1], as it always was.
        const uint32_t n = kroGetToneCurveEstimatedTableEntries(curve);
        ASSERT_EQ(n, 4096u) << c.what;
        const uint16_t* table = kroGetToneCurveEstimatedTable(curve);
        for (uint32_t i = 0; i < n; ++i) {
            // The table spreads its 4096 entries evenly over [0, 1], so entry i stands for i /
            // 4095. For x^-32768 each value is at least 1, so after the limit all entries are
            // 65535.
            const double v = std::fmin(std::fmax(IccParametric(c.function, p, i / 4095.0), 0.0), 1.0);
            ASSERT_EQ(table[i], (uint16_t)std::floor(v * 65535.0 + 0.5)) << c.what << " entry " << i;
        }

        // The reversed curve is the inverse formula, finite too; for a power x^g that is x^(1/g).
        kroToneCurve* reversed = kroReverseToneCurve(curve);
        ASSERT_NE(reversed, nullptr) << c.what;
        for (int i = 0; i <= 1024; ++i) {
            const double x = i / 1024.0;
            const float y = kroEvalToneCurveFloat(reversed, (float)x);
            ASSERT_TRUE(std::isfinite(y)) << c.what << " reversed at " << x;
            // Only for function 0 is the inverse a simple power that can be written down here. For
            // the other functions the reversed curve is checked for finite values alone.
            if (c.function != 0) continue;
            const double want = std::pow(x, 1.0 / p[0]);
            beyondFloat |= std::fabs(want) > 3.4e38;
            EXPECT_FLOAT_EQ(y, AsCurveFloat(want)) << c.what << " reversed at " << x;
        }
        // Guards the table of cases: if a changed parameter no longer led to an overflow, the
        // checks above would pass without reaching the limit they are there for.
        EXPECT_TRUE(beyondFloat) << c.what << ": the case must overflow single precision";
        kroFreeToneCurve(reversed);
        FreeObject(r.type, r.obj);
    }
    // Limiting the values is part of normal evaluation, so neither reading, evaluating nor
    // reversing these curves may report an error.
    EXPECT_EQ(g_error.count, 0);
}
