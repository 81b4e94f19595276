// The LUT tag types 'mft1', 'mft2', 'mAB ' and 'mBA ': byte layouts against the ICC.1 lut8, lut16, lutAtoB
// and lutBtoA layouts, round trips both ways, real tags of profiles made with Argyll CMS and colord, values
// against Argyll's own evaluation, hostile bodies and the shapes a layout cannot hold.

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "oracle.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr kroTagTypeSignature kMft1 = KRO_SIG('m', 'f', 't', '1');
constexpr kroTagTypeSignature kMft2 = KRO_SIG('m', 'f', 't', '2');
constexpr kroTagTypeSignature kMAB = KRO_SIG('m', 'A', 'B', ' ');
constexpr kroTagTypeSignature kMBA = KRO_SIG('m', 'B', 'A', ' ');

using PipelinePtr = kroPipelineHolder;

// Big-endian builder of tag bytes.
struct Builder : BigEndianWriter<Builder> {
    // A type base: the signature and 4 reserved bytes.
    Builder& sig(kroTagTypeSignature s) { return u32(s).u32(0); }
    Builder& pad4()
    {
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
};

kroTagTypeEntry Handler(kroTagTypeSignature sig, kroContext ctx = NULL)
{
    const kroTagTypeEntry* h = _kroGetTagTypeHandler(ctx, sig);
    EXPECT_NE(h, nullptr);
    kroTagTypeEntry e = *h;
    e.ContextID = ctx;
    e.ICCVersion = 0x04400000;
    return e;
}

// Reads a whole tag (type base included) through its type's handler.
PipelinePtr ReadTag(const Bytes& tag, kroContext ctx = NULL)
{
    kroIOHandler* io = kroOpenIOhandlerFromMem(ctx, const_cast<uint8_t*>(tag.data()), (uint32_t)tag.size(), "r");
    if (io == NULL) return nullptr;
    const kroTagTypeSignature sig = _kroReadTypeBase(io);
    kroTagTypeEntry h = Handler(sig, ctx);
    uint32_t n = 0;
    void* p = h.ReadPtr(&h, io, &n, (uint32_t)tag.size() - 8);
    kroCloseIOhandler(io);
    if (p != NULL) {
        EXPECT_EQ(n, 1u);
    }
    return PipelinePtr(static_cast<kroPipeline*>(p));
}

// Writes a pipeline as a whole tag of the given type; false when the handler refuses.
bool WriteTag(kroTagTypeSignature sig, const kroPipeline* lut, Bytes& out)
{
    std::vector<uint8_t> buf(1 << 20);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, buf.data(), (uint32_t)buf.size(), "w");
    kroTagTypeEntry h = Handler(sig);
    const bool ok = _kroWriteTypeBase(io, sig) && h.WritePtr(&h, io, const_cast<kroPipeline*>(lut), 1);
    const uint32_t end = io->Tell(io);
    out.assign(buf.begin(), buf.begin() + io->UsedSpace);
    EXPECT_TRUE(!ok || end == io->UsedSpace) << "a writer must end after its last byte";
    kroCloseIOhandler(io);
    return ok;
}

Bytes RoundTripBytes(const Bytes& tag)
{
    PipelinePtr lut = ReadTag(tag);
    EXPECT_TRUE(lut) << "the tag does not read";
    Bytes out;
    const kroTagTypeSignature sig = Get32(tag, 0);
    if (lut) {
        EXPECT_TRUE(WriteTag(sig, lut.get(), out));
    }
    return out;
}

std::vector<kroStageTypeSignature> StageTypes(const kroPipeline* lut)
{
    std::vector<kroStageTypeSignature> t;
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(lut); s; s = kroStageNext(s)) t.push_back(kroStageType(s));
    return t;
}

kroStage* StageAt(const kroPipeline* lut, int n)
{
    kroStage* s = kroPipelineGetPtrToFirstStage(lut);
    while (s && n-- > 0) s = kroStageNext(s);
    return s;
}

std::vector<float> EvalStage(const kroStage* s, std::vector<float> in)
{
    std::vector<float> out(KRO_MAX_STAGE_CHANNELS);
    in.resize(KRO_MAX_STAGE_CHANNELS);
    s->EvalPtr(in.data(), out.data(), s);
    out.resize(kroStageOutputChannels(s));
    return out;
}

std::vector<float> Eval(const kroPipeline* lut, std::vector<float> in)
{
    std::vector<float> out(16);
    in.resize(16);
    kroPipelineEvalFloat(in.data(), out.data(), lut);
    out.resize(kroPipelineOutputChannels(lut));
    return out;
}

const kroStageTypeSignature CV = kroStageTypeCurveSet, MT = kroStageTypeMatrix, CL = kroStageTypeCLut;

// The curve parts of 'mAB ' and 'mBA ' are 'curv' and 'para' bodies read through their own handlers.
::testing::AssertionResult CurveTypesLinked()
{
    for (kroTagTypeSignature s : {KRO_SIG('c', 'u', 'r', 'v'), KRO_SIG('p', 'a', 'r', 'a')}) {
        const kroTagTypeEntry* h = _kroGetTagTypeHandler(NULL, s);
        if (h == NULL || h->ReadPtr == NULL || h->WritePtr == NULL)
            return ::testing::AssertionFailure() << "no handler reads and writes '" << (char)(s >> 24)
                                                 << (char)(s >> 16) << (char)(s >> 8) << (char)s << "'";
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Building pipelines

PipelinePtr NewPipeline(uint32_t in, uint32_t out)
{
    return PipelinePtr(kroPipelineAlloc(NULL, in, out));
}

void AddStage(kroPipeline* lut, kroStage* s)
{
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(kroPipelineInsertStage(lut, kroAtEnd, s));
}

kroStage* TableCurves(uint32_t n, uint32_t entries, double gamma = 1.0)
{
    std::vector<uint16_t> t(entries);
    for (uint32_t k = 0; k < entries; k++) t[k] = _kroRoundToWord(65535.0 * std::pow(k / (entries - 1.0), gamma));
    std::vector<kroToneCurve*> c(n);
    for (auto& x : c) x = kroBuildTabulatedToneCurve16(NULL, entries, t.data());
    kroStage* s = kroStageAllocToneCurves(NULL, n, c.data());
    for (auto x : c) kroFreeToneCurve(x);
    return s;
}

kroStage* GammaCurves(uint32_t n, double gamma)
{
    std::vector<kroToneCurve*> c(n);
    for (auto& x : c) x = kroBuildGamma(NULL, gamma);
    kroStage* s = kroStageAllocToneCurves(NULL, n, c.data());
    for (auto x : c) kroFreeToneCurve(x);
    return s;
}

// A CLUT whose node values follow a simple formula of the node indices, so every value is known.
kroStage* FormulaCLut(const std::vector<uint32_t>& grid, uint32_t outputs)
{
    uint64_t nodes = 1;
    for (uint32_t g : grid) nodes *= g;
    std::vector<uint16_t> t(nodes * outputs);
    for (size_t k = 0; k < t.size(); k++) t[k] = (uint16_t)((k * 2654435761u) >> 16);
    return kroStageAllocCLut16bitGranular(NULL, grid.data(), (uint32_t)grid.size(), outputs, t.data());
}

kroStage* Matrix3(const double m[9], const double* off = nullptr)
{
    return kroStageAllocMatrix(NULL, 3, 3, m, off);
}

const double kMatrix[9] = {0.5, 0.25, 0.125, -0.5, 1.0, 0.0, 0.0, 0.0, 2.0};

// ---------------------------------------------------------------------------
// Entry counts

TEST(LutTableEntryCount, CountsCubesAndRefusesThoseBeyond32Bits)
{
    struct Case {
        uint32_t outputs, grid, inputs, expected;
    };
    const Case cases[] = {
        {3, 17, 3, 14739},      {1, 2, 15, 32768},           {3, 0, 3, 0},           {0, 17, 3, 0},
        {3, 255, 3, 49744125},  {1, 256, 3, 0xFFFFFFFFu},    {1, 255, 4, 0xFFFFFFFFu}, {0xFFFFFFFFu, 2, 1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_kroTableEntryCount(c.outputs, c.grid, c.inputs), c.expected)
            << c.outputs << " x " << c.grid << "^" << c.inputs;
}

// ---------------------------------------------------------------------------
// 'mft2'

// An ICC lut16 of 3 inputs, 3 outputs, 2 grid points and 2-entry tables: 8 nodes of 3 values.
Bytes Lut16Fixture(const double m[9], uint32_t n = 2, uint32_t g = 2)
{
    Builder t;
    t.sig(kMft2).u8(3).u8(3).u8(g).u8(0);
    for (int k = 0; k < 9; k++) t.s15(m[k]);
    t.u16(n).u16(2);
    for (int c = 0; c < 3; c++)
        for (uint32_t k = 0; k < n; k++) t.u16(n > 1 ? (uint32_t)(k * 65535 / (n - 1)) : 0);
    uint32_t nodes = g * g * g;
    for (uint32_t k = 0; k < nodes * 3; k++) t.u16(k * 2000);
    for (int c = 0; c < 3; c++) t.u16(0x1000).u16(0xF000);
    return t.b;
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(Lut16Tag, ReadsTheIcclayoutIntoMatrixCurvesClutCurves)
{
    PipelinePtr lut = ReadTag(Lut16Fixture(kMatrix));
    ASSERT_TRUE(lut);
    EXPECT_EQ(StageTypes(lut.get()), (std::vector<kroStageTypeSignature>{MT, CV, CL, CV}));
    EXPECT_EQ(kroPipelineInputChannels(lut.get()), 3u);
    EXPECT_EQ(kroPipelineOutputChannels(lut.get()), 3u);

    // The matrix is row by row: output 0 = 0.5 x0 + 0.25 x1 + 0.125 x2.
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 0), {1, 1, 1})[0], 0.875f, 1e-6);
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 0), {1, 1, 1})[1], 0.5f, 1e-6);
    // Node (1, 0, 1) is node 5 (last input fastest): values 15, 16, 17 x 2000.
    const std::vector<float> node = EvalStage(StageAt(lut.get(), 2), {1, 0, 1});
    for (int c = 0; c < 3; c++) EXPECT_NEAR(node[c], (15 + c) * 2000 / 65535.0, 1e-6);
    // The output tables run from 0x1000 to 0xF000.
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 3), {0.5f, 0, 1})[0], 0x8000 / 65535.0, 1e-4);
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 3), {0.5f, 0, 1})[1], 0x1000 / 65535.0, 1e-6);
}

TEST(Lut16Tag, IdentityMatrixGivesNoMatrixStage)
{
    PipelinePtr lut = ReadTag(Lut16Fixture(kIdentity));
    ASSERT_TRUE(lut);
    EXPECT_EQ(StageTypes(lut.get()), (std::vector<kroStageTypeSignature>{CV, CL, CV}));
}

TEST(Lut16Tag, ReadThenWriteGivesTheSameBytes)
{
    for (const double* m : {kMatrix, kIdentity}) {
        const Bytes tag = Lut16Fixture(m);
        EXPECT_EQ(RoundTripBytes(tag), tag);
    }
}

TEST(Lut16Tag, TableCountsAndGridThatCannotBeRead)
{
    EXPECT_TRUE(ReadTag(Lut16Fixture(kIdentity, 2, 2)));
    {
        PipelinePtr lut = ReadTag(Lut16Fixture(kIdentity, 0, 2));
        ASSERT_TRUE(lut) << "no input tables is allowed";
        EXPECT_EQ(StageTypes(lut.get()), (std::vector<kroStageTypeSignature>{CL, CV}));
    }
    EXPECT_FALSE(ReadTag(Lut16Fixture(kIdentity, 1, 2))) << "one entry cannot be a table";
    EXPECT_FALSE(ReadTag(Lut16Fixture(kIdentity, 2, 1))) << "one grid point cannot be interpolated";
    Bytes big = Lut16Fixture(kIdentity, 2, 2);
    big[48] = 0x80, big[49] = 0x00; // 0x8000 entries
    EXPECT_FALSE(ReadTag(big));
}

TEST(Lut16Tag, WritesTheIccSizeForGrid17With256EntryTables)
{
    PipelinePtr lut = NewPipeline(3, 3);
    AddStage(lut.get(), Matrix3(kMatrix));
    AddStage(lut.get(), TableCurves(3, 256, 2.2));
    AddStage(lut.get(), FormulaCLut({17, 17, 17}, 3));
    AddStage(lut.get(), TableCurves(3, 256, 0.45));
    Bytes tag;
    ASSERT_TRUE(WriteTag(kMft2, lut.get(), tag));
    EXPECT_EQ(tag.size(), 52u + 3 * 512 + 3 * 4913 * 2 + 3 * 512);
    EXPECT_EQ(tag[10], 17);
    EXPECT_EQ(tag[48] << 8 | tag[49], 256);

    PipelinePtr back = ReadTag(tag);
    ASSERT_TRUE(back);
    EXPECT_EQ(StageTypes(back.get()), (std::vector<kroStageTypeSignature>{MT, CV, CL, CV}));
    for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.93f, 1.0f}) {
        const std::vector<float> a = Eval(lut.get(), {x, 1 - x, x * x}), b = Eval(back.get(), {x, 1 - x, x * x});
        for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], 2e-5) << "x " << x; // s15Fixed16 matrix rounding
    }
    EXPECT_EQ(RoundTripBytes(tag), tag);
}

// No tables and no grid: the tag reads as a pipeline without stages of 2 inputs and 3 outputs, which no
// 'mft2' can hold, since without a CLUT the input tables feed the output tables.
TEST(Lut16Tag, EmptyPipelineOfUnequalCountsIsNotWritten)
{
    Builder t;
    t.sig(kMft2).u8(2).u8(3).u8(0).u8(0);
    for (double v : kIdentity) t.s15(v);
    t.u16(0).u16(0);
    PipelinePtr lut = ReadTag(t.b);
    ASSERT_TRUE(lut);
    EXPECT_EQ(kroPipelineStageCount(lut.get()), 0u);
    ScopedErrorCapture log;
    Bytes out;
    EXPECT_FALSE(WriteTag(kMft2, lut.get(), out));
    EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "LUT is not suitable to be saved as LUT16"));

    PipelinePtr square = NewPipeline(3, 3);
    ASSERT_TRUE(WriteTag(kMft2, square.get(), out)) << "an empty pipeline of equal counts is written";
    EXPECT_TRUE(ReadTag(out));
}

TEST(Lut16Tag, ClutOnlyPipelineGetsIdentityPairs)
{
    PipelinePtr lut = NewPipeline(2, 1);
    AddStage(lut.get(), FormulaCLut({3, 3}, 1));
    Bytes tag;
    ASSERT_TRUE(WriteTag(kMft2, lut.get(), tag));
    Builder expect;
    expect.sig(kMft2).u8(2).u8(1).u8(3).u8(0);
    for (double v : kIdentity) expect.s15(v);
    expect.u16(2).u16(2).u16(0).u16(0xFFFF).u16(0).u16(0xFFFF);
    const uint16_t* t = static_cast<_kroStageCLutData*>(kroStageData(StageAt(lut.get(), 0)))->Tab.T;
    for (int k = 0; k < 9; k++) expect.u16(t[k]);
    expect.u16(0).u16(0xFFFF);
    EXPECT_EQ(tag, expect.b);
}

// ---------------------------------------------------------------------------
// 'mft1'

Bytes Lut8Fixture()
{
    Builder t;
    t.sig(kMft1).u8(2).u8(1).u8(2).u8(0);
    for (double v : kIdentity) t.s15(v); // only 3 inputs have a matrix
    for (int c = 0; c < 2; c++)
        for (int k = 0; k < 256; k++) t.u8(c == 0 ? k : 255 - k);
    t.u8(0x00).u8(0x40).u8(0x80).u8(0xFF);
    for (int k = 0; k < 256; k++) t.u8(k);
    return t.b;
}

TEST(Lut8Tag, ReadsBytesAsSixteenBitValues)
{
    PipelinePtr lut = ReadTag(Lut8Fixture());
    ASSERT_TRUE(lut);
    EXPECT_EQ(StageTypes(lut.get()), (std::vector<kroStageTypeSignature>{CV, CL, CV})) << "a matrix only for 3 inputs";
    const uint16_t* t = static_cast<_kroStageCLutData*>(kroStageData(StageAt(lut.get(), 1)))->Tab.T;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0x4040);
    EXPECT_EQ(t[2], 0x8080);
    EXPECT_EQ(t[3], 0xFFFF);
    // The second input table descends: input 0 gives 1.
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 0), {0, 0})[1], 1.0f, 1e-6);
    EXPECT_EQ(RoundTripBytes(Lut8Fixture()), Lut8Fixture());
}

TEST(Lut8Tag, WritesSixteenBitValuesRoundedToBytes)
{
    PipelinePtr lut = NewPipeline(1, 1);
    const uint32_t grid = 2;
    const uint16_t values[2] = {0x8080, 0x807F};
    AddStage(lut.get(), kroStageAllocCLut16bitGranular(NULL, &grid, 1, 1, values));
    Bytes tag;
    ASSERT_TRUE(WriteTag(kMft1, lut.get(), tag));
    ASSERT_EQ(tag.size(), 48u + 256 + 2 + 256);
    EXPECT_EQ(tag[48 + 256], 0x80);
    EXPECT_EQ(tag[48 + 257], 0x80);
    for (int k = 0; k < 256; k++) ASSERT_EQ(tag[48 + k], k) << "identity input table";
}

// ---------------------------------------------------------------------------
// Shapes the 'mft1'/'mft2' layouts cannot hold

// A pipeline shape a LUT tag type cannot hold, and the error its writer reports (code 0: none).
struct RefusalCase {
    const char* what;
    kroTagTypeSignature type;
    std::function<void(kroPipeline*)> build;
    uint32_t in, out;
    uint32_t code;
    const char* message;
};

void ExpectRefused(const RefusalCase& c)
{
    ScopedErrorCapture log;
    PipelinePtr lut = NewPipeline(c.in, c.out);
    c.build(lut.get());
    Bytes out;
    EXPECT_FALSE(WriteTag(c.type, lut.get(), out)) << c.what;
    if (c.code != 0) {
        EXPECT_TRUE(g_log.Has(c.code, c.message)) << c.what;
    }
}

TEST(LutTagWrite, RefusesWhatTheLayoutCannotHold)
{
    const double offsets[3] = {0, 0.25, 0};
    const double zeros[3] = {0, 0, 0};
    const RefusalCase cases[] = {
        {"empty LUT8", kMft1, [](kroPipeline*) {}, 3, 3, kroErrorUnsupported, "empty LUT8 is not supported"},
        {"unequal grid", kMft2, [](kroPipeline* l) { AddStage(l, FormulaCLut({9, 9, 17}, 3)); }, 3, 3,
         kroErrorUnsupported, "LUT with different samples per dimension not suitable to be saved as LUT16"},
        {"unequal grid in LUT8", kMft1, [](kroPipeline* l) { AddStage(l, FormulaCLut({9, 17}, 3)); }, 2, 3,
         kroErrorUnsupported, "LUT with different samples per dimension not suitable to be saved as LUT16"},
        {"matrix not first", kMft2,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256));
             AddStage(l, Matrix3(kMatrix));
             AddStage(l, TableCurves(3, 256));
         },
         3, 3, kroErrorUnsupported, "LUT is not suitable to be saved as LUT16"},
        {"matrix not first in LUT8", kMft1,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256));
             AddStage(l, Matrix3(kMatrix));
         },
         3, 3, kroErrorUnsupported, "LUT is not suitable to be saved as LUT8"},
        {"1024-entry LUT8 tables", kMft1, [](kroPipeline* l) { AddStage(l, TableCurves(3, 1024)); }, 3, 3,
         kroErrorRange, "LUT8 needs 256 entries on prelinearization"},
        {"matrix with offsets", kMft2, [&](kroPipeline* l) { AddStage(l, Matrix3(kMatrix, offsets)); }, 3, 3, 0, ""},
        {"matrix with offsets in LUT8", kMft1, [&](kroPipeline* l) { AddStage(l, Matrix3(kMatrix, offsets)); }, 3, 3,
         0, ""},
        {"3 x 2 matrix", kMft2,
         [](kroPipeline* l) { AddStage(l, kroStageAllocMatrix(NULL, 3, 2, kMatrix, NULL)); }, 2, 3, 0, ""},
        {"unequal curve tables", kMft2,
         [](kroPipeline* l) {
             kroToneCurve* c[3] = {kroBuildTabulatedToneCurve16(NULL, 256, NULL),
                                   kroBuildTabulatedToneCurve16(NULL, 1024, NULL),
                                   kroBuildTabulatedToneCurve16(NULL, 256, NULL)};
             AddStage(l, kroStageAllocToneCurves(NULL, 3, c));
             for (auto x : c) kroFreeToneCurve(x);
         },
         3, 3, kroErrorUnsupported, "LUT is not suitable to be saved as LUT16"},
        // Floats go out as 16-bit codes; a value beyond 0 to 1 has no code.
        {"float CLUT beyond 1", kMft2,
         [](kroPipeline* l) {
             std::vector<float> t(24, 0.5f);
             t[7] = 1.5f;
             AddStage(l, kroStageAllocCLutFloat(NULL, 2, 3, 3, t.data()));
         },
         3, 3, kroErrorNotSuitable, "CLUT values outside 0 to 1 cannot be saved in an 8 or 16 bit table"},
    };
    for (const RefusalCase& c : cases) ExpectRefused(c);
    // A leading matrix whose offsets are all zero is what the layout holds.
    PipelinePtr lut = NewPipeline(3, 3);
    AddStage(lut.get(), Matrix3(kMatrix, zeros));
    Bytes out;
    EXPECT_TRUE(WriteTag(kMft2, lut.get(), out));
}

// ---------------------------------------------------------------------------
// 'mAB ' and 'mBA '

// An ICC lutAtoB: A curves ('para' gamma 1 and 2, 'curv' table), a 2 x 3 grid of 2 outputs at precision 2,
// M curves, a matrix with offsets (needs 3 outputs, so the CLUT gives 3), B curves.
Bytes LutAtoBFixture(uint32_t precision = 2)
{
    Builder t;
    t.sig(kMAB).u8(2).u8(3).u16(0);
    const size_t offsets = t.b.size();
    t.zeros(20);
    auto para = [&](uint32_t type, std::vector<double> p) {
        t.sig(KRO_SIG('p', 'a', 'r', 'a')).u16(type).u16(0);
        for (double v : p) t.s15(v);
        t.pad4();
    };
    auto curv = [&](std::vector<uint16_t> v) {
        t.sig(KRO_SIG('c', 'u', 'r', 'v')).u32((uint32_t)v.size());
        for (uint16_t x : v) t.u16(x);
        t.pad4();
    };
    auto setOffset = [&](int slot, size_t at) {
        for (int k = 0; k < 4; k++) t.b[offsets + slot * 4 + k] = (uint8_t)(at >> (24 - 8 * k));
    };
    setOffset(4, t.b.size()); // A
    para(0, {1.0});
    curv({0, 0x4000, 0xFFFF});
    setOffset(3, t.b.size()); // CLUT
    t.u8(2).u8(3).zeros(14).u8(precision).zeros(3);
    for (uint32_t k = 0; k < 2 * 3 * 3; k++) precision == 2 ? t.u16(k * 3000) : t.u8(k * 12);
    t.pad4();
    setOffset(2, t.b.size()); // M
    for (int c = 0; c < 3; c++) para(0, {2.0});
    setOffset(1, t.b.size()); // matrix
    for (double v : kMatrix) t.s15(v);
    t.s15(0.5).s15(-0.25).s15(0);
    setOffset(0, t.b.size()); // B
    for (int c = 0; c < 3; c++) para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
    return t.b;
}

TEST(LutAtoBTag, ReadsPartsInTheirApplyOrder)
{
    ASSERT_TRUE(CurveTypesLinked());
    PipelinePtr lut = ReadTag(LutAtoBFixture());
    ASSERT_TRUE(lut);
    EXPECT_EQ(StageTypes(lut.get()), (std::vector<kroStageTypeSignature>{CV, CL, CV, MT, CV}));
    EXPECT_EQ(kroPipelineInputChannels(lut.get()), 2u);
    EXPECT_EQ(kroPipelineOutputChannels(lut.get()), 3u);

    // A: channel 1 is the table 0, 0x4000, 0xFFFF: 0.5 gives 0x4000.
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 0), {0.5f, 0.5f})[1], 0x4000 / 65535.0, 1e-4);
    // CLUT node (1, 2) is node 5: values 15, 16, 17 x 3000.
    const std::vector<float> node = EvalStage(StageAt(lut.get(), 1), {1, 1});
    for (int c = 0; c < 3; c++) EXPECT_NEAR(node[c], (15 + c) * 3000 / 65535.0, 1e-6);
    // M: gamma 2.
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 2), {0.5f, 0.5f, 0.5f})[0], 0.25, 1e-5);
    // Matrix with offsets: row 0 of (1, 1, 1) is 0.875 + 0.5.
    const std::vector<float> m = EvalStage(StageAt(lut.get(), 3), {1, 1, 1});
    EXPECT_NEAR(m[0], 1.375, 1e-6);
    EXPECT_NEAR(m[1], 0.25, 1e-6);
    // B: the sRGB curve, 0.5 gives 0.21404.
    EXPECT_NEAR(EvalStage(StageAt(lut.get(), 4), {0.5f, 0.5f, 0.5f})[2], 0.214041, 1e-4);
}

TEST(LutAtoBTag, ReadThenWriteGivesTheSameBytes)
{
    ASSERT_TRUE(CurveTypesLinked());
    const Bytes tag = LutAtoBFixture();
    EXPECT_EQ(RoundTripBytes(tag), tag);
}

TEST(LutAtoBTag, EightBitClutReadsAsSixteenBitsAndWritesBackWhenFlagged)
{
    ASSERT_TRUE(CurveTypesLinked());
    PipelinePtr lut = ReadTag(LutAtoBFixture(1));
    ASSERT_TRUE(lut);
    const uint16_t* t = static_cast<_kroStageCLutData*>(kroStageData(StageAt(lut.get(), 1)))->Tab.T;
    EXPECT_EQ(t[17], 17 * 12 * 257);
    kroPipelineSetSaveAs8bitsFlag(lut.get(), TRUE);
    Bytes out;
    ASSERT_TRUE(WriteTag(kMAB, lut.get(), out));
    EXPECT_EQ(out, LutAtoBFixture(1));
}

TEST(LutAtoBTag, NoPartsReadsAsPipelineWithoutStages)
{
    Builder t;
    t.sig(kMAB).u8(3).u8(3).u16(0).zeros(20);
    PipelinePtr lut = ReadTag(t.b);
    ASSERT_TRUE(lut);
    EXPECT_EQ(kroPipelineStageCount(lut.get()), 0u);
    Bytes out;
    ASSERT_TRUE(WriteTag(kMAB, lut.get(), out));
    EXPECT_EQ(out, t.b);
}

TEST(LutAtoBTag, WritesIccOffsetsForCurvesClutCurves)
{
    ASSERT_TRUE(CurveTypesLinked());
    for (bool eightBits : {false, true}) {
        PipelinePtr lut = NewPipeline(3, 3);
        AddStage(lut.get(), GammaCurves(3, 1.0));
        AddStage(lut.get(), FormulaCLut({17, 17, 17}, 3));
        AddStage(lut.get(), GammaCurves(3, 1.0));
        kroPipelineSetSaveAs8bitsFlag(lut.get(), eightBits);
        Bytes tag;
        ASSERT_TRUE(WriteTag(kMAB, lut.get(), tag));

        auto u32 = [&](size_t at) { return (uint32_t)tag[at] << 24 | tag[at + 1] << 16 | tag[at + 2] << 8 | tag[at + 3]; };
        const uint32_t clutBytes = eightBits ? 20 + 3 * 4913 + 1 : 20 + 3 * 4913 * 2 + 2;
        EXPECT_EQ(u32(28), 32u) << "A curves follow the header";
        EXPECT_EQ(u32(24), 32u + 3 * 16) << "each gamma 1 'para' takes 16 bytes";
        EXPECT_EQ(u32(12), 32u + 3 * 16 + clutBytes) << "B curves";
        EXPECT_EQ(u32(16), 0u);
        EXPECT_EQ(u32(20), 0u);
        EXPECT_EQ(tag.size(), 32u + 3 * 16 + clutBytes + 3 * 16) << "the writer ends after its last part";
        EXPECT_EQ(tag[u32(24) + 16], eightBits ? 1 : 2) << "precision";
        EXPECT_EQ(u32(32), KRO_SIG('p', 'a', 'r', 'a'));

        PipelinePtr back = ReadTag(tag);
        ASSERT_TRUE(back);
        EXPECT_EQ(StageTypes(back.get()), (std::vector<kroStageTypeSignature>{CV, CL, CV}));
        const std::vector<float> a = Eval(lut.get(), {0.3f, 0.6f, 0.9f}), b = Eval(back.get(), {0.3f, 0.6f, 0.9f});
        for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], eightBits ? 2.0 / 255 : 1e-6);
    }
}

TEST(LutBtoATag, ReadsAndWritesItsOwnPartOrder)
{
    ASSERT_TRUE(CurveTypesLinked());
    // B curves, matrix, M curves, CLUT (3 to 1), A curves; parts stand in the file in the order A, CLUT, M, matrix, B.
    PipelinePtr lut = NewPipeline(3, 1);
    AddStage(lut.get(), GammaCurves(3, 2.2));
    const double off[3] = {0.1, 0.0, -0.1};
    AddStage(lut.get(), Matrix3(kMatrix, off));
    AddStage(lut.get(), TableCurves(3, 64, 0.8));
    AddStage(lut.get(), FormulaCLut({3, 4, 5}, 1));
    AddStage(lut.get(), GammaCurves(1, 1.8));
    Bytes tag;
    ASSERT_TRUE(WriteTag(kMBA, lut.get(), tag));

    auto u32 = [&](size_t at) { return (uint32_t)tag[at] << 24 | tag[at + 1] << 16 | tag[at + 2] << 8 | tag[at + 3]; };
    const uint32_t offB = u32(12), offMat = u32(16), offM = u32(20), offC = u32(24), offA = u32(28);
    EXPECT_EQ(offA, 32u);
    EXPECT_LT(offA, offC);
    EXPECT_LT(offC, offM);
    EXPECT_LT(offM, offMat);
    EXPECT_EQ(offMat + 48, offB) << "nine values and three offsets";
    EXPECT_EQ(tag[offC + 0], 3);
    EXPECT_EQ(tag[offC + 1], 4);
    EXPECT_EQ(tag[offC + 2], 5);
    EXPECT_EQ(tag[offC + 3], 0);
    EXPECT_EQ(u32(offM), KRO_SIG('c', 'u', 'r', 'v')) << "a table curve is written as 'curv'";

    PipelinePtr back = ReadTag(tag);
    ASSERT_TRUE(back);
    EXPECT_EQ(StageTypes(back.get()), (std::vector<kroStageTypeSignature>{CV, MT, CV, CL, CV}));
    for (float x : {0.0f, 0.2f, 0.55f, 1.0f}) {
        const std::vector<float> in = {x, 1 - x, 0.5f};
        EXPECT_NEAR(Eval(lut.get(), in)[0], Eval(back.get(), in)[0], 1e-4) << x;
    }
    EXPECT_EQ(RoundTripBytes(tag), tag);
}

TEST(LutAtoBTag, RefusesWhatTheLayoutCannotHold)
{
    ASSERT_TRUE(CurveTypesLinked());
    const RefusalCase cases[] = {
        // The lutAtoB matrix comes after the CLUT, the lutBtoA matrix before it.
        {"matrix, curves, CLUT", kMAB,
         [](kroPipeline* l) {
             AddStage(l, Matrix3(kMatrix));
             AddStage(l, GammaCurves(3, 1.0));
             AddStage(l, FormulaCLut({2, 2, 2}, 3));
         },
         3, 3, kroErrorNotSuitable, "LUT is not suitable to be saved as LutAToB"},
        {"CLUT, matrix", kMBA,
         [](kroPipeline* l) {
             AddStage(l, FormulaCLut({2, 2, 2}, 3));
             AddStage(l, Matrix3(kMatrix));
         },
         3, 3, kroErrorNotSuitable, "LUT is not suitable to be saved as LutBToA"},
        {"two CLUTs", kMAB,
         [](kroPipeline* l) {
             AddStage(l, FormulaCLut({2, 2, 2}, 3));
             AddStage(l, FormulaCLut({2, 2, 2}, 3));
         },
         3, 3, kroErrorNotSuitable, "LUT is not suitable to be saved as LutAToB"},
        {"float CLUT beyond 0", kMAB,
         [](kroPipeline* l) {
             std::vector<float> t(24, 0.5f);
             t[3] = -0.01f;
             AddStage(l, GammaCurves(3, 1.0));
             AddStage(l, kroStageAllocCLutFloat(NULL, 2, 3, 3, t.data()));
             AddStage(l, GammaCurves(3, 1.0));
         },
         3, 3, kroErrorNotSuitable, "CLUT values outside 0 to 1 cannot be saved in an 8 or 16 bit table"},
        {"parametric type 6", kMAB,
         [](kroPipeline* l) {
             const double p[10] = {2.0, 1.0, 0.0, 0.0};
             kroToneCurve* c = kroBuildParametricToneCurve(NULL, 6, p);
             kroToneCurve* set[3] = {c, c, c};
             AddStage(l, kroStageAllocToneCurves(NULL, 3, set));
             kroFreeToneCurve(c);
             AddStage(l, FormulaCLut({2, 2, 2}, 3));
             AddStage(l, GammaCurves(3, 1.0));
         },
         3, 3, kroErrorUnsupported, "Unsupported parametric curve"},
        // A 3 x 1 matrix has no place in a layout of nine values and three offsets, and as a CLUT this one
        // would give values up to 2.
        {"3 to 1 matrix", kMBA,
         [](kroPipeline* l) {
             AddStage(l, GammaCurves(3, 1.0));
             const double row[3] = {1, 1, 0};
             AddStage(l, kroStageAllocMatrix(NULL, 1, 3, row, NULL));
             AddStage(l, GammaCurves(1, 1.0));
         },
         3, 1, kroErrorNotSuitable, "LUT is not suitable to be saved as LutBToA"},
        {"2 to 3 matrix", kMAB,
         [](kroPipeline* l) {
             AddStage(l, GammaCurves(2, 1.0));
             AddStage(l, kroStageAllocMatrix(NULL, 3, 2, kMatrix, NULL));
             AddStage(l, GammaCurves(3, 1.0));
         },
         2, 3, kroErrorNotSuitable, "LUT is not suitable to be saved as LutAToB"},
    };
    for (const RefusalCase& c : cases) ExpectRefused(c);
}

TEST(LutAtoBTag, BadPartsFailWithTheirMessages)
{
    ASSERT_TRUE(CurveTypesLinked());
    {
        ScopedErrorCapture log;
        Bytes tag = LutAtoBFixture();
        const size_t clut = tag[24] << 24 | tag[25] << 16 | tag[26] << 8 | tag[27];
        tag[clut + 16] = 3;
        EXPECT_FALSE(ReadTag(tag));
        EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Unknown precision of '3'"));
    }
    {
        Bytes tag = LutAtoBFixture();
        const size_t clut = tag[24] << 24 | tag[25] << 16 | tag[26] << 8 | tag[27];
        tag[clut + 9] = 1; // past the two inputs, still refused
        EXPECT_FALSE(ReadTag(tag));
    }
    {
        ScopedErrorCapture log;
        Bytes tag = LutAtoBFixture();
        tag[32] = 'X', tag[33] = 'Y', tag[34] = 'Z', tag[35] = ' ';
        EXPECT_FALSE(ReadTag(tag));
        EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Unknown curve type 'XYZ '"));
    }
}

// ---------------------------------------------------------------------------
// Hostile bodies: every count is weighed against the bytes there before memory is taken.

TEST(LutTagRead, HostileCountsFailCheaply)
{
    std::vector<std::pair<const char*, Bytes>> cases;
    {
        Builder t; // 15 x 15 channels of grid 3 and 0x7FFF-entry tables in a 52-byte tag
        t.sig(kMft2).u8(15).u8(15).u8(3).u8(0).zeros(36).u16(0x7FFF).u16(0x7FFF);
        cases.emplace_back("mft2 tables", t.b);
    }
    {
        Builder t; // 255^3 x 3 CLUT entries
        t.sig(kMft2).u8(3).u8(3).u8(255).u8(0).zeros(36).u16(2).u16(2).zeros(64);
        cases.emplace_back("mft2 grid", t.b);
    }
    {
        Builder t;
        t.sig(kMft1).u8(15).u8(15).u8(4).u8(0).zeros(36 + 256 * 15);
        cases.emplace_back("mft1 grid", t.b);
    }
    {
        Builder t; // 255 x 255 x 255 x 15 values at precision 2 in a tiny part
        t.sig(kMAB).u8(3).u8(15).u16(0).u32(0).u32(0).u32(0).u32(32).u32(0).u8(255).u8(255).u8(255).zeros(13).u8(2).zeros(3);
        cases.emplace_back("mAB grid", t.b);
    }
    {
        Builder t; // offsets far past the end
        t.sig(kMBA).u8(3).u8(3).u16(0).u32(0xFFFFFFF0).u32(0x7FFFFFFF).u32(0x80000000).u32(0xFFFFFFFF).u32(40);
        cases.emplace_back("mBA offsets", t.b);
    }
    {
        Builder t; // 15 curves promised where one fits
        t.sig(kMAB).u8(15).u8(15).u16(0).u32(0).u32(0).u32(0).u32(0).u32(32).sig(KRO_SIG('c', 'u', 'r', 'v')).u32(2);
        cases.emplace_back("mAB curves", t.b);
    }
    {
        Builder t; // a 'curv' of 32767 entries inside a curve part with 8 bytes left
        t.sig(kMAB).u8(1).u8(1).u16(0).u32(0).u32(0).u32(0).u32(0).u32(32).sig(KRO_SIG('c', 'u', 'r', 'v')).u32(0x7FFF).zeros(4);
        cases.emplace_back("mAB long curve", t.b);
    }
    for (const auto& c : cases) {
        FailingAllocator mem;
        const long before = FailingAllocator::Live();
        EXPECT_FALSE(ReadTag(c.second, mem.ctx())) << c.first;
        EXPECT_LT(FailingAllocator::Largest(), 1u << 16) << c.first << ": memory taken before the counts were checked";
        EXPECT_EQ(FailingAllocator::Live(), before) << c.first << ": something read was not freed";
    }
}

TEST(LutTagRead, EveryPrefixOfAGoodTagFailsCleanly)
{
    ASSERT_TRUE(CurveTypesLinked());
    for (const Bytes& tag : {Lut16Fixture(kMatrix), Lut8Fixture(), LutAtoBFixture()}) {
        ASSERT_TRUE(ReadTag(tag));
        for (size_t n = 8; n < tag.size(); n++) {
            const Bytes cut(tag.begin(), tag.begin() + n);
            EXPECT_FALSE(ReadTag(cut)) << n << " of " << tag.size() << " bytes";
        }
    }
}

// ---------------------------------------------------------------------------
// Real profiles

struct RealTag {
    const char* file;
    kroTagSignature tag;
};
const RealTag kRealMft2[] = {
    {"profiles/disp-ebu-lut.icc", KRO_SIG('A', '2', 'B', '0')},
    {"profiles/disp-ebu-lut.icc", KRO_SIG('B', '2', 'A', '0')},
    {"profiles/disp-rec2020-xyzlut.icc", KRO_SIG('A', '2', 'B', '0')},
    {"profiles/disp-rec2020-xyzlut.icc", KRO_SIG('B', '2', 'A', '0')},
    {"profiles/link-srgb-to-p3d65.icc", KRO_SIG('A', '2', 'B', '0')},
    {"profiles/abstract-lab-refine.icc", KRO_SIG('A', '2', 'B', '0')},
};

TEST(LutRealTags, ArgyllLut16TagsReadAndWriteBackByteForByte)
{
    for (const RealTag& r : kRealMft2) {
        const Bytes tag = TagOf(TestDataFile(r.file), r.tag);
        ASSERT_GT(tag.size(), 52u) << r.file;
        PipelinePtr lut = ReadTag(tag);
        ASSERT_TRUE(lut) << r.file;
        EXPECT_EQ(RoundTripBytes(tag), tag) << r.file;
    }
}

// The read stages hold the file's own numbers: curve entries at their own inputs, CLUT values at the nodes.
TEST(LutRealTags, StagesGiveTheRawTableValuesAtTheirNodes)
{
    for (const RealTag& r : kRealMft2) {
        const Bytes tag = TagOf(TestDataFile(r.file), r.tag);
        PipelinePtr lut = ReadTag(tag);
        ASSERT_TRUE(lut);
        auto u16 = [&](size_t at) { return (uint32_t)tag[at] << 8 | tag[at + 1]; };
        const uint32_t g = tag[10], n = u16(48), m = u16(50);
        const size_t clutAt = 52 + 3 * 2 * n, outAt = clutAt + 3 * 2 * g * g * g;
        ASSERT_EQ(outAt + 3 * 2 * m, tag.size());

        const std::vector<kroStageTypeSignature> types = StageTypes(lut.get());
        const int first = types.size() == 4 ? 1 : 0;
        kroStage* pre = StageAt(lut.get(), first);
        kroStage* clut = StageAt(lut.get(), first + 1);
        kroStage* post = StageAt(lut.get(), first + 2);
        for (uint32_t k : {0u, 1u, n / 3, n - 1}) {
            const float x = (float)k / (n - 1);
            const std::vector<float> v = EvalStage(pre, {x, x, x});
            for (int c = 0; c < 3; c++) EXPECT_NEAR(v[c] * 65535.0, u16(52 + 2 * (c * n + k)), 1.01) << r.file;
        }
        for (uint32_t node : {0u, 1u, 17u * 5 + 3, 4913u / 2, 4912u}) {
            const uint32_t i = node / (g * g), j = node / g % g, k = node % g;
            const std::vector<float> v = EvalStage(clut, {i / (g - 1.0f), j / (g - 1.0f), k / (g - 1.0f)});
            // The 16-bit interpolation at a node may land one code off.
            for (int c = 0; c < 3; c++) EXPECT_NEAR(v[c] * 65535.0, u16(clutAt + 2 * (node * 3 + c)), 1.01) << r.file;
        }
        const std::vector<float> v = EvalStage(post, {1, 0, 0.5f});
        EXPECT_NEAR(v[0] * 65535.0, u16(outAt + 2 * (m - 1)), 1.01);
        EXPECT_NEAR(v[1] * 65535.0, u16(outAt + 2 * m), 1.01);
    }
}

// Argyll's values through the same tags. The device link's tag is the whole transform; for the display and
// abstract profiles the relative colorimetric values are the tag's output in the version 2 PCS encodings
// (Lab: L x 652.80, (a + 128) x 256 of 65535; XYZ: 1.0 is 0x8000). Nodes agree to the 16-bit step; between
// nodes Argyll's interpolation differs a little from the tetrahedral one (seen: 2e-5 for the link, 4e-5 in XYZ,
// 0.005 in Lab), hence the bounds.
TEST(LutRealTags, FloatEvaluationAgreesWithArgyll)
{
    struct Case {
        const char* profile;
        const char* oracle;
        const char* intent;
        const char* pcs;
        char inLab, outEnc; // 'd' device, 'l' Lab v2, 'x' XYZ v2
        double tolerance[3];
        double nodeTolerance;
    };
    const Case cases[] = {
        {"profiles/link-srgb-to-p3d65.icc", "link-srgb-to-p3d65.tsv", "-", "-", 'd', 'd', {1e-4, 1e-4, 1e-4}, 4e-5},
        {"profiles/disp-ebu-lut.icc", "disp-ebu-lut.tsv", "r", "l", 'd', 'l', {0.02, 0.02, 0.02}, 0},
        {"profiles/disp-rec2020-xyzlut.icc", "disp-rec2020-xyzlut.tsv", "r", "x", 'd', 'x', {1e-4, 1e-4, 1e-4}, 0},
        {"profiles/abstract-lab-refine.icc", "abstract-lab-refine.tsv", "r", "l", 'l', 'l', {0.02, 0.02, 0.02}, 0},
    };
    for (const Case& c : cases) {
        PipelinePtr lut = ReadTag(TagOf(TestDataFile(c.profile), KRO_SIG('A', '2', 'B', '0')));
        ASSERT_TRUE(lut) << c.profile;
        const std::vector<OracleRow> rows = OracleBlock(c.oracle, 'f', c.intent[0], c.pcs[0]);
        ASSERT_GT(rows.size(), 100u) << c.oracle;
        double worst[3] = {0, 0, 0}, worstNode = 0;
        for (const OracleRow& r : rows) {
            std::vector<float> in(3);
            for (int k = 0; k < 3; k++) {
                if (c.inLab == 'l')
                    in[k] = (float)(k == 0 ? r.in[0] * 652.80 / 65535.0 : (r.in[k] + 128.0) * 256.0 / 65535.0);
                else
                    in[k] = (float)r.in[k];
            }
            const std::vector<float> out = Eval(lut.get(), in);
            bool onNode = true;
            for (double v : r.in) onNode = onNode && std::fabs(v * 16 - std::round(v * 16)) < 1e-9;
            for (int k = 0; k < 3; k++) {
                double v = out[k];
                if (c.outEnc == 'l') v = k == 0 ? v * 65535.0 / 652.80 : v * 65535.0 / 256.0 - 128.0;
                if (c.outEnc == 'x') v = v * 65535.0 / 32768.0;
                const double d = std::fabs(v - r.out[k]);
                worst[k] = std::max(worst[k], d);
                if (c.nodeTolerance > 0 && onNode) worstNode = std::max(worstNode, d);
            }
        }
        for (int k = 0; k < 3; k++) EXPECT_LT(worst[k], c.tolerance[k]) << c.profile << " channel " << k;
        if (c.nodeTolerance > 0) {
            EXPECT_LT(worstNode, c.nodeTolerance) << c.profile << " at the grid nodes";
        }
    }
}

// colord's named-colour profiles carry a 'mBA ' whose matrix part holds 3 x 1 values and one offset, and whose
// M curves are one, not three: read by the ICC layout its second M curve starts inside the matrix part. Such a
// tag is refused with the curve message.
TEST(LutRealTags, ColordBtoATagsWithShortMatrixAreRefused)
{
    ASSERT_TRUE(CurveTypesLinked());
    for (const char* file : {"profiles/Crayons.icc", "profiles/x11-colors.icc"}) {
        const Bytes tag = TagOf(TestDataFile(file), KRO_SIG('B', '2', 'A', '0'));
        ASSERT_EQ(tag.size(), 112u) << file;
        ScopedErrorCapture log;
        EXPECT_FALSE(ReadTag(tag)) << file;
        bool curveMessage = false;
        for (size_t i = 0; i < g_log.codes.size(); i++)
            curveMessage |= g_log.codes[i] == kroErrorUnsupported && g_log.texts[i].rfind("Unknown curve type", 0) == 0;
        EXPECT_TRUE(curveMessage) << file;
    }
}

// Copies are deep and behave alike.
TEST(LutTagDup, CopiesAreIndependent)
{
    ASSERT_TRUE(CurveTypesLinked());
    for (const Bytes& tag : {Lut8Fixture(), Lut16Fixture(kMatrix), LutAtoBFixture()}) {
        PipelinePtr lut = ReadTag(tag);
        ASSERT_TRUE(lut);
        const kroTagTypeSignature sig = Get32(tag, 0);
        kroTagTypeEntry h = Handler(sig);
        PipelinePtr copy(static_cast<kroPipeline*>(h.DupPtr(&h, lut.get(), 1)));
        ASSERT_TRUE(copy);
        EXPECT_EQ(StageTypes(copy.get()), StageTypes(lut.get()));
        const std::vector<float> a = Eval(lut.get(), {0.2f, 0.7f, 0.4f});
        lut.reset();
        EXPECT_EQ(Eval(copy.get(), {0.2f, 0.7f, 0.4f}), a);
        h.FreePtr(&h, copy.release());
    }
}

// ---------------------------------------------------------------------------
// Pipelines of other shapes, fitted into a layout

// Pipelines the engine builds (a lone CLUT, curves and a CLUT from a .cube file, a matrix without curves, a float
// CLUT) go into a layout the type has, with identity parts where it needs them: what reads back evaluates the
// same, the read-back shape is the ICC one, and the caller's pipeline is left as it was.
// A pipeline shape written as a LUT tag type: the layout it is read back in, and how closely the tag evaluates
// like the pipeline.
struct FitCase {
    const char* what;
    kroTagTypeSignature type;
    std::function<void(kroPipeline*)> build;
    uint32_t in, out;
    std::vector<kroStageTypeSignature> readBack;
    double tolerance;
};

// The shape is written without touching the caller's pipeline, the type says it holds it, and the tag reads
// back in the expected layout and evaluates like the pipeline on a spread of inputs.
void ExpectFitsAndEvaluatesTheSame(const FitCase& c)
{
    PipelinePtr lut = NewPipeline(c.in, c.out);
    c.build(lut.get());
    const std::vector<kroStageTypeSignature> before = StageTypes(lut.get());
    Bytes tag;
    ASSERT_TRUE(WriteTag(c.type, lut.get(), tag)) << c.what;
    EXPECT_TRUE(_kroLutTypeHolds(c.type, lut.get())) << c.what;
    EXPECT_EQ(StageTypes(lut.get()), before) << c.what << ": the caller's pipeline changed";
    PipelinePtr back = ReadTag(tag);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(StageTypes(back.get()), c.readBack) << c.what;
    double worst = 0;
    for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.81f, 1.0f})
        for (float y : {0.0f, 0.45f, 1.0f}) {
            const std::vector<float> in = {x, y, 1 - x};
            const std::vector<float> a = Eval(lut.get(), in), b = Eval(back.get(), in);
            for (uint32_t k = 0; k < c.out; k++) worst = std::max(worst, (double)std::fabs(a[k] - b[k]));
        }
    EXPECT_LE(worst, c.tolerance) << c.what;
}

TEST(LutLayoutFit, OtherShapesAreWrittenWithIdentityPartsAndEvaluateTheSame)
{
    ASSERT_TRUE(CurveTypesLinked());
    const double off[3] = {0.1, 0.0, -0.05};
    // A float table of slope at most 1: output c at node (i, j, k) is a weighted mean of the coordinates.
    auto floatCLut = [](uint32_t g, uint32_t outputs) {
        std::vector<float> t;
        for (uint32_t i = 0; i < g; i++)
            for (uint32_t j = 0; j < g; j++)
                for (uint32_t k = 0; k < g; k++)
                    for (uint32_t c = 0; c < outputs; c++)
                        t.push_back((float)(((c + 1) * i + j + 0.5 * k) / ((c + 2.5) * (g - 1))));
        return kroStageAllocCLutFloat(NULL, g, 3, outputs, t.data());
    };
    // 16-bit tables read back as they are. A float table goes out as codes (half a code each) and is then
    // evaluated as a 16-bit table, on its input rounded to a code and with its result rounded: two codes at most
    // for these tables of slope below 1.
    const double twoCodes = 2.0 / 65535 + 1e-6;
    const FitCase cases[] = {
        {"CLUT alone as lutAtoB", kMAB, [](kroPipeline* l) { AddStage(l, FormulaCLut({3, 3, 3}, 3)); }, 3, 3,
         {CV, CL, CV}, 1e-6},
        {"CLUT alone as lutBtoA", kMBA, [](kroPipeline* l) { AddStage(l, FormulaCLut({3, 3, 3}, 4)); }, 3, 4,
         {CV, CL, CV}, 1e-6},
        {"curves, CLUT as lutAtoB", kMAB,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256, 2.2));
             AddStage(l, FormulaCLut({5, 5, 5}, 3));
         },
         3, 3, {CV, CL, CV}, 1e-6},
        {"CLUT, curves as lutBtoA", kMBA,
         [](kroPipeline* l) {
             AddStage(l, FormulaCLut({5, 5, 5}, 1));
             AddStage(l, TableCurves(1, 256, 1.8));
         },
         3, 1, {CV, CL, CV}, 1e-6},
        {"matrix, curves as lutAtoB", kMAB,
         [&](kroPipeline* l) {
             AddStage(l, Matrix3(kMatrix, off));
             AddStage(l, GammaCurves(3, 1.0));
         },
         3, 3, {CV, MT, CV}, 1e-4},
        {"matrix alone as lutBtoA", kMBA, [](kroPipeline* l) { AddStage(l, Matrix3(kMatrix)); }, 3, 3, {CV, MT, CV},
         1e-4},
        {"CLUT, matrix as lutAtoB", kMAB,
         [](kroPipeline* l) {
             AddStage(l, FormulaCLut({3, 3, 3}, 3));
             AddStage(l, Matrix3(kMatrix));
         },
         3, 3, {CV, CL, CV, MT, CV}, 1e-4},
        // The lut16 shape, leading matrix and all, is a lutBtoA with identity B curves.
        {"matrix, curves, CLUT, curves as lutBtoA", kMBA,
         [](kroPipeline* l) {
             AddStage(l, Matrix3(kMatrix));
             AddStage(l, TableCurves(3, 256, 0.8));
             AddStage(l, FormulaCLut({5, 5, 5}, 4));
             AddStage(l, TableCurves(4, 256, 1.2));
         },
         3, 4, {CV, MT, CV, CL, CV}, 1e-4},
        {"float CLUT as lutAtoB", kMAB, [&](kroPipeline* l) { AddStage(l, floatCLut(4, 3)); }, 3, 3, {CV, CL, CV},
         twoCodes},
        {"curves, float CLUT as lut16", kMft2,
         [&](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256, 1.5));
             AddStage(l, floatCLut(4, 3));
         },
         3, 3, {CV, CL, CV}, twoCodes},
        {"float CLUT as lut8", kMft1, [&](kroPipeline* l) { AddStage(l, floatCLut(3, 3)); }, 3, 3, {CV, CL, CV},
         0.5 / 255 + twoCodes},
    };
    for (const FitCase& c : cases) ExpectFitsAndEvaluatesTheSame(c);
}

// ---------------------------------------------------------------------------
// The type a saved table is written in

Bytes SaveToMem(kroHPROFILE h)
{
    uint32_t n = 0;
    if (!kroSaveProfileToMem(h, NULL, &n) || n == 0) return {};
    Bytes b(n);
    if (!kroSaveProfileToMem(h, b.data(), &n)) return {};
    b.resize(n);
    return b;
}

kroProfileHolder OpenMem(const Bytes& b)
{
    return kroProfileHolder(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
}

constexpr kroTagSignature kLutTags[] = {KRO_SIG('A', '2', 'B', '0'), KRO_SIG('A', '2', 'B', '1'),
                                        KRO_SIG('A', '2', 'B', '2'), KRO_SIG('B', '2', 'A', '0'),
                                        KRO_SIG('B', '2', 'A', '1'), KRO_SIG('B', '2', 'A', '2'),
                                        KRO_SIG('g', 'a', 'm', 't')};

// Argyll's lut16 tables, decoded in a profile made version 4: saved, each is still the 'mft2' it was, byte for
// byte, and so in the version 2 Lab encoding its numbers were made for (as 'mAB ' they would be read in the
// version 4 one).
TEST(LutSaveType, DecodedLut16TablesOfAVersion4ProfileStayLut16)
{
    for (const char* file : {"profiles/disp-ebu-lut.icc", "profiles/disp-rec2020-xyzlut.icc",
                             "profiles/link-srgb-to-p3d65.icc", "profiles/abstract-lab-refine.icc"}) {
        const Bytes src = TestDataFile(file);
        kroProfileHolder h = OpenMem(src);
        ASSERT_TRUE(h) << file;
        kroSetProfileVersion(h.get(), 4.4);
        int decoded = 0;
        for (kroTagSignature t : kLutTags)
            if (kroIsTag(h.get(), t)) {
                ASSERT_NE(kroReadTag(h.get(), t), nullptr) << file;
                decoded++;
            }
        ASSERT_GT(decoded, 0) << file;
        const Bytes saved = SaveToMem(h.get());
        ASSERT_FALSE(saved.empty()) << file;
        for (kroTagSignature t : kLutTags) {
            const Bytes before = TagOf(src, t);
            if (before.empty()) continue;
            const Bytes after = TagOf(saved, t);
            ASSERT_GE(after.size(), 4u) << file;
            EXPECT_EQ(Get32(after, 0), kMft2) << file;
            EXPECT_EQ(after, before) << file;
        }
    }
}

// A device-to-PCS table with a leading matrix has no lutAtoB form; in a version 4 profile it is written as the
// 'mft2' that holds it, whether it was decoded from the file or written by the caller.
TEST(LutSaveType, TableWithLeadingMatrixIsSavedAsLut16FromVersion4)
{
    const Bytes tag = Lut16Fixture(kMatrix, 2, 3);
    PipelinePtr lut = ReadTag(tag);
    ASSERT_TRUE(lut);
    ASSERT_EQ(StageTypes(lut.get()), (std::vector<kroStageTypeSignature>{MT, CV, CL, CV}));

    kroProfileHolder h(kroCreateProfilePlaceholder(NULL));
    ASSERT_TRUE(h);
    kroSetProfileVersion(h.get(), 4.4);
    kroSetDeviceClass(h.get(), KRO_SIG('a', 'b', 's', 't'));
    kroSetColorSpace(h.get(), KRO_SIG('X', 'Y', 'Z', ' '));
    kroSetPCS(h.get(), KRO_SIG('X', 'Y', 'Z', ' '));
    ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('A', '2', 'B', '0'), lut.get()));
    EXPECT_EQ(_kroTagDecodedType(h.get(), KRO_SIG('A', '2', 'B', '0')), kMft2);
    const Bytes first = SaveToMem(h.get());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(TagOf(first, "A2B0"), tag);

    kroProfileHolder again = OpenMem(first);
    ASSERT_TRUE(again);
    ASSERT_NE(kroReadTag(again.get(), KRO_SIG('A', '2', 'B', '0')), nullptr);
    const Bytes second = SaveToMem(again.get());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(TagOf(second, "A2B0"), tag);
}

// An 8-bit table on the Lab side ('mft1': Lab in the 8-bit encoding, which the version 4 encoding widens) is
// saved as 'mft1' again once decoded; saved as 'mft2' its numbers would be read in the version 2 16-bit encoding
// and the Lab-to-CMYK pipeline would move by up to 0.017.
TEST(LutSaveType, DecodedLut8LabTableKeepsItsTypeAndItsColours)
{
    kroProfileHolder h(kroCreateProfilePlaceholder(NULL));
    ASSERT_TRUE(h);
    kroSetProfileVersion(h.get(), 2.1);
    kroSetDeviceClass(h.get(), KRO_SIG('p', 'r', 't', 'r'));
    kroSetColorSpace(h.get(), KRO_SIG('C', 'M', 'Y', 'K'));
    kroSetPCS(h.get(), KRO_SIG('L', 'a', 'b', ' '));
    {
        PipelinePtr lut = NewPipeline(3, 4);
        AddStage(lut.get(), TableCurves(3, 256, 1.1));
        AddStage(lut.get(), FormulaCLut({9, 9, 9}, 4));
        AddStage(lut.get(), TableCurves(4, 256, 0.9));
        kroPipelineSetSaveAs8bitsFlag(lut.get(), TRUE);
        ASSERT_TRUE(kroWriteTag(h.get(), KRO_SIG('B', '2', 'A', '0'), lut.get()));
    }
    const Bytes made = SaveToMem(h.get());
    const Bytes table = TagOf(made, "B2A0");
    ASSERT_GE(table.size(), 4u);
    ASSERT_EQ(Get32(table, 0), kMft1);

    kroProfileHolder reference = OpenMem(made);
    ASSERT_TRUE(reference);
    PipelinePtr expected(_kroReadOutputLUT(reference.get(), 0));
    ASSERT_TRUE(expected);

    for (double version : {2.1, 4.4}) {
        kroProfileHolder p = OpenMem(made);
        ASSERT_TRUE(p);
        kroSetProfileVersion(p.get(), version);
        ASSERT_NE(kroReadTag(p.get(), KRO_SIG('B', '2', 'A', '0')), nullptr);
        const Bytes saved = SaveToMem(p.get());
        ASSERT_FALSE(saved.empty()) << version;
        EXPECT_EQ(TagOf(saved, "B2A0"), table) << version;

        kroProfileHolder back = OpenMem(saved);
        ASSERT_TRUE(back);
        PipelinePtr got(_kroReadOutputLUT(back.get(), 0));
        ASSERT_TRUE(got);
        double worst = 0;
        for (float L : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f})
            for (float a : {0.1f, 0.5f, 0.77f})
                for (float b : {0.0f, 0.33f, 0.5f, 0.9f}) {
                    const std::vector<float> x = Eval(expected.get(), {L, a, b}), y = Eval(got.get(), {L, a, b});
                    for (int k = 0; k < 4; k++) worst = std::max(worst, (double)std::fabs(x[k] - y[k]));
                }
        EXPECT_LE(worst, 1e-6) << "version " << version;
    }
}

// ---------------------------------------------------------------------------
// .cube device links

// A .cube file with a 1-D shaper of 16 entries and a 3-D table of 5 points: the shaper is (i/15)^(1/2) on every
// column, the table a matrix of row sums 1 on the node coordinates.
std::string ShaperAndTableCube()
{
    std::ostringstream s;
    s << "TITLE \"shaper and table\"\nLUT_1D_SIZE 16\nLUT_3D_SIZE 5\n";
    for (int i = 0; i < 16; i++) {
        const double v = std::sqrt(i / 15.0);
        s << v << ' ' << v << ' ' << v << '\n';
    }
    const double m[3][3] = {{0.7, 0.2, 0.1}, {0.1, 0.8, 0.1}, {0.05, 0.15, 0.8}};
    for (int b = 0; b < 5; b++)
        for (int g = 0; g < 5; g++)
            for (int r = 0; r < 5; r++) {
                for (int c = 0; c < 3; c++) s << (m[c][0] * r + m[c][1] * g + m[c][2] * b) / 4 << ' ';
                s << '\n';
            }
    const std::string path = testing::TempDir() + "lut-shaper-and-table.cube";
    std::ofstream(path) << s.str();
    return path;
}

// Device links read from .cube files (a lone table, a lone shaper, shaper and table) save as version 4 and as
// version 2, and the saved link evaluates as the one read, within what 16-bit tables justify: each stored value
// rounds to a code (half a code), and a 16-bit table is evaluated on its input rounded to a code (half a code
// times the table's slope, at most about 1 in these files) with its result rounded (half a code).
TEST(CubeLinkSave, SavesAsVersion4AndVersion2AndEvaluatesTheSame)
{
    ASSERT_TRUE(CurveTypesLinked());
    struct Case {
        std::string path;
        double codes;
    };
    const std::string dir = std::string(KRO_TEST_DATA_DIR) + "/cube/";
    const Case cases[] = {{dir + "link-srgb-to-p3d65.cube", 2.0},
                          {dir + "hand-3d-5-domain-title.cube", 2.0},
                          {dir + "hand-shaper-1d-16.cube", 1.0},
                          {ShaperAndTableCube(), 2.5}};
    for (const Case& c : cases) {
        kroProfileHolder link(kroCreateDeviceLinkFromCubeFile(c.path.c_str()));
        ASSERT_TRUE(link) << c.path;
        const kroPipeline* read = static_cast<const kroPipeline*>(kroReadTag(link.get(), KRO_SIG('A', '2', 'B', '0')));
        ASSERT_NE(read, nullptr) << c.path;
        for (double version : {4.4, 2.1}) {
            kroSetProfileVersion(link.get(), version);
            const Bytes saved = SaveToMem(link.get());
            ASSERT_FALSE(saved.empty()) << c.path << " as " << version;
            const Bytes tag = TagOf(saved, "A2B0");
            ASSERT_GE(tag.size(), 4u);
            EXPECT_EQ(Get32(tag, 0), version >= 4 ? kMAB : kMft2) << c.path;

            kroProfileHolder back = OpenMem(saved);
            ASSERT_TRUE(back) << c.path;
            const kroPipeline* got = static_cast<const kroPipeline*>(kroReadTag(back.get(), KRO_SIG('A', '2', 'B', '0')));
            ASSERT_NE(got, nullptr) << c.path;
            double worst = 0;
            for (int i = 0; i <= 8; i++)
                for (int j = 0; j <= 8; j++)
                    for (int k = 0; k <= 8; k++) {
                        const std::vector<float> in = {i / 8.0f, j / 8.0f, k / 8.0f};
                        const std::vector<float> a = Eval(read, in), b = Eval(got, in);
                        for (int ch = 0; ch < 3; ch++) worst = std::max(worst, (double)std::fabs(a[ch] - b[ch]));
                    }
            EXPECT_LE(worst, c.codes / 65535 + 1e-6) << c.path << " as " << version;
        }
    }
}

// ---------------------------------------------------------------------------
// Matrices only a CLUT part can take, and consecutive matrices

// A matrix where the layout has no matrix part, or one that is not 3 x 3 (the NULL profile's 1 x 3 pick of L*),
// goes as a CLUT of two points per input when its values over the input cube stay within 0 to 1: interpolation
// reproduces a linear map from its corners. Consecutive matrices go as their product. What reads back evaluates
// the same, and the caller's pipeline is left as it was.
TEST(LutLayoutFit, MatricesGoAsTwoPointCLutsWhereOnlyACLutFitsAndConsecutiveOnesCompose)
{
    ASSERT_TRUE(CurveTypesLinked());
    static const double kPickL[3] = {1, 0, 0};
    static const double kHalves[3] = {0.5, 0.5, 0};
    static const double kWeights[9] = {0.5, 0.3, 0.1, 0.2, 0.2, 0.2, 0.0, 0.4, 0.5};
    static const double kSmallOffsets[3] = {0.05, 0.1, 0.05};
    static const double kTwoToThree[6] = {0.5, 0.5, 1.0, 0.0, 0.25, 0.75};
    static const double kSecond[9] = {1.0, 0.5, 0.0, 0.0, 0.8, 0.1, -0.2, 0.0, 0.6};
    // CLUT values at the corners are codes (half a code each, none for these picks of one input), moved on by the
    // curves after them (slope below 2 here: two codes); s15Fixed16 matrices move a value by a few 1e-5; an 8-bit
    // CLUT rounds its values to half of 1/255.
    const double twoCodes = 2.0 / 65535 + 1e-6;
    const FitCase cases[] = {
        {"NULL profile's B2A0 shape (curves, 1 x 3 matrix, curve) as lutBtoA", kMBA,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256, 1.5));
             AddStage(l, kroStageAllocMatrix(NULL, 1, 3, kPickL, NULL));
             AddStage(l, TableCurves(1, 256, 0.8));
         },
         3, 1, {CV, CL, CV}, 1e-6},
        {"NULL profile's B2A0 shape as lut16", kMft2,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256, 1.5));
             AddStage(l, kroStageAllocMatrix(NULL, 1, 3, kPickL, NULL));
             AddStage(l, TableCurves(1, 256, 0.8));
         },
         3, 1, {CV, CL, CV}, 1e-6},
        {"1 x 3 matrix alone as lut8", kMft1,
         [](kroPipeline* l) { AddStage(l, kroStageAllocMatrix(NULL, 1, 3, kHalves, NULL)); }, 3, 1, {CV, CL, CV},
         0.5 / 255 + 1e-6},
        {"curves, 3 x 2 matrix, curves as lutAtoB", kMAB,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(2, 256, 1.2));
             AddStage(l, kroStageAllocMatrix(NULL, 3, 2, kTwoToThree, NULL));
             AddStage(l, TableCurves(3, 256, 0.9));
         },
         2, 3, {CV, CL, CV}, twoCodes},
        // The second matrix comes after the M curves, where lutBtoA has only its CLUT.
        {"curves, matrix, curves, matrix with offsets as lutBtoA", kMBA,
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256, 1.2));
             AddStage(l, Matrix3(kMatrix));
             AddStage(l, TableCurves(3, 256, 0.9));
             AddStage(l, Matrix3(kWeights, kSmallOffsets));
         },
         3, 3, {CV, MT, CV, CL, CV}, 1e-4},
        {"matrix, matrix with offsets, curves as lutAtoB", kMAB,
         [](kroPipeline* l) {
             AddStage(l, Matrix3(kMatrix));
             AddStage(l, Matrix3(kSecond, kSmallOffsets));
             AddStage(l, GammaCurves(3, 1.0));
         },
         3, 3, {CV, MT, CV}, 1e-4},
        {"matrix, matrix, curves as lut16", kMft2,
         [](kroPipeline* l) {
             AddStage(l, Matrix3(kMatrix));
             AddStage(l, Matrix3(kSecond));
             AddStage(l, TableCurves(3, 256, 1.1));
         },
         3, 3, {MT, CV, CV}, 1e-4},
    };
    for (const FitCase& c : cases) ExpectFitsAndEvaluatesTheSame(c);
}

// The CLUT part a matrix becomes, against the ICC lutBtoA layout: 16 grid bytes of 2 for the inputs (0 after),
// precision 2, then one value per node with the last input varying fastest, each the map at that corner.
TEST(LutLayoutFit, AMatrixBecomesACLutOfItsCornerValues)
{
    ASSERT_TRUE(CurveTypesLinked());
    const double row[3] = {0.5, 0.25, 0.125}, offset[1] = {0.1};
    PipelinePtr lut = NewPipeline(3, 1);
    AddStage(lut.get(), GammaCurves(3, 1.0));
    AddStage(lut.get(), kroStageAllocMatrix(NULL, 1, 3, row, offset));
    AddStage(lut.get(), GammaCurves(1, 1.0));
    Bytes tag;
    ASSERT_TRUE(WriteTag(kMBA, lut.get(), tag));
    ASSERT_GE(tag.size(), 32u);
    const uint32_t clut = Get32(tag, 24);
    ASSERT_NE(clut, 0u);
    ASSERT_GE(tag.size(), clut + 20 + 16u);
    EXPECT_EQ(Bytes(tag.begin() + clut, tag.begin() + clut + 20),
              (Bytes{2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    for (uint32_t node = 0; node < 8; node++) {
        const double v = 0.1 + 0.5 * (node >> 2 & 1) + 0.25 * (node >> 1 & 1) + 0.125 * (node & 1);
        const uint32_t at = clut + 20 + 2 * node;
        EXPECT_EQ(tag[at] << 8 | tag[at + 1], std::lround(v * 65535)) << "node " << node;
    }
}

// A table no layout of its tag's type holds makes the save fail, and the save says which tag, which type and
// why: a matrix that only a CLUT part could take but whose values leave 0 to 1 (OkLab's a and b), or stages in
// no order any shape has.
TEST(LutSaveType, TablesNoLayoutHoldsFailTheSaveNamingTagTypeAndReason)
{
    ASSERT_TRUE(CurveTypesLinked());
    const std::string outside =
        "a matrix that only the CLUT part can hold gives values outside 0 to 1, which no 8 or 16 bit table stores";
    struct Case {
        double version;
        kroTagSignature tag;
        std::function<void(kroPipeline*)> build;
        std::string message;
    };
    // OkLab's shape: matrices (which compose), curves, and a matrix giving negative values.
    static const double kSecond[9] = {1.0, 0.5, 0.0, 0.0, 0.8, 0.1, -0.2, 0.0, 0.6};
    auto negativeAfterCurves = [](kroPipeline* l) {
        AddStage(l, Matrix3(kMatrix));
        AddStage(l, Matrix3(kSecond));
        AddStage(l, GammaCurves(3, 1.0 / 3));
        AddStage(l, Matrix3(kMatrix));
    };
    auto twoCLuts = [](kroPipeline* l) {
        AddStage(l, FormulaCLut({2, 2, 2}, 3));
        AddStage(l, FormulaCLut({2, 2, 2}, 3));
    };
    const Case cases[] = {
        {4.4, KRO_SIG('B', '2', 'A', '0'), negativeAfterCurves, "Tag 'B2A0' cannot be saved as 'mBA ': " + outside},
        {2.1, KRO_SIG('B', '2', 'A', '0'), negativeAfterCurves, "Tag 'B2A0' cannot be saved as 'mft2': " + outside},
        {4.4, KRO_SIG('A', '2', 'B', '1'), twoCLuts,
         "Tag 'A2B1' cannot be saved as 'mAB ': its stages fit none of the layouts of the type"},
    };
    for (const Case& c : cases) {
        kroProfileHolder h(kroCreateProfilePlaceholder(NULL));
        ASSERT_TRUE(h);
        kroSetProfileVersion(h.get(), c.version);
        kroSetDeviceClass(h.get(), KRO_SIG('s', 'p', 'a', 'c'));
        kroSetColorSpace(h.get(), KRO_SIG('3', 'C', 'L', 'R'));
        kroSetPCS(h.get(), KRO_SIG('X', 'Y', 'Z', ' '));
        PipelinePtr lut = NewPipeline(3, 3);
        c.build(lut.get());
        ASSERT_TRUE(kroWriteTag(h.get(), c.tag, lut.get()));
        ScopedErrorCapture log;
        uint32_t n = 1;
        EXPECT_FALSE(kroSaveProfileToMem(h.get(), NULL, &n)) << c.message;
        EXPECT_EQ(n, 0u) << c.message;
        EXPECT_TRUE(g_log.Has(kroErrorNotSuitable, c.message)) << c.message;
    }
}

// From version 4 a table goes into the type whose layout holds its stages as they are, the version 4 type first:
// a leading matrix with curves and no CLUT is an 'mft2' with that matrix (as 'mAB ' it would need the matrix as a
// CLUT of rounded values). Only when no type holds the stages as they are does one that needs a matrix as a CLUT
// get the table: the NULL profile's pick of L* goes as an 'mBA ' CLUT.
TEST(LutSaveType, ATypeHoldingTheStagesAsTheyAreIsChosenFirst)
{
    ASSERT_TRUE(CurveTypesLinked());
    static const double kWeights[9] = {0.5, 0.3, 0.1, 0.2, 0.2, 0.2, 0.0, 0.4, 0.5};
    static const double kPickL[3] = {1, 0, 0};
    struct Case {
        const char* what;
        kroTagSignature tag;
        std::function<void(kroPipeline*)> build;
        uint32_t in, out;
        kroTagTypeSignature type;
        std::vector<kroStageTypeSignature> readBack;
    };
    const Case cases[] = {
        {"matrix, curves, curves in A2B0", KRO_SIG('A', '2', 'B', '0'),
         [](kroPipeline* l) {
             AddStage(l, Matrix3(kWeights));
             AddStage(l, TableCurves(3, 256, 2.2));
             AddStage(l, TableCurves(3, 256, 0.7));
         },
         3, 3, kMft2, {MT, CV, CV}},
        {"curves, 1 x 3 matrix, curve in B2A0", KRO_SIG('B', '2', 'A', '0'),
         [](kroPipeline* l) {
             AddStage(l, TableCurves(3, 256, 1.5));
             AddStage(l, kroStageAllocMatrix(NULL, 1, 3, kPickL, NULL));
             AddStage(l, TableCurves(1, 256, 0.8));
         },
         3, 1, kMBA, {CV, CL, CV}},
    };
    for (const Case& c : cases) {
        kroProfileHolder h(kroCreateProfilePlaceholder(NULL));
        ASSERT_TRUE(h);
        kroSetProfileVersion(h.get(), 4.4);
        kroSetDeviceClass(h.get(), KRO_SIG('s', 'p', 'a', 'c'));
        kroSetColorSpace(h.get(), KRO_SIG('X', 'Y', 'Z', ' '));
        kroSetPCS(h.get(), KRO_SIG('X', 'Y', 'Z', ' '));
        PipelinePtr lut = NewPipeline(c.in, c.out);
        c.build(lut.get());
        ASSERT_TRUE(kroWriteTag(h.get(), c.tag, lut.get())) << c.what;
        EXPECT_EQ(_kroTagDecodedType(h.get(), c.tag), c.type) << c.what;
        const Bytes saved = SaveToMem(h.get());
        ASSERT_FALSE(saved.empty()) << c.what;
        const Bytes tag = TagOf(saved, c.tag);
        ASSERT_GE(tag.size(), 4u) << c.what;
        EXPECT_EQ(Get32(tag, 0), c.type) << c.what;
        PipelinePtr back = ReadTag(tag);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(StageTypes(back.get()), c.readBack) << c.what;
    }
}

} // namespace
