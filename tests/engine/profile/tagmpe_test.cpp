// Multi-process element tags ('mpet') and their curve-set, matrix and CLUT elements. Fixtures follow the ICC.1
// multiProcessElementsType layout: a channel pair, an element count and a position table, then elements that
// each open with their signature and a reserved word; curve sets hold segmented curves ('curf') of formula
// ('parf', function types 0 to 2) and sampled ('samf') segments. Expected values are the closed forms of the
// elements written into each fixture.

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"
#include "failing_allocator.h"
#include "signature.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- big-endian fixture builder --------------------------------------------------------------------

struct Body : BigEndianWriter<Body> {
    // Takes four characters plus the terminator and stores them as one big-endian word, so the
    // characters appear in the bytes in reading order.
    Body& sig(const char s[5]) { return u32(Sig(s)); }
    Body& add(const Bytes& more) { return raw(more); }
};

// A formula segment: function type and its parameters.
Bytes Parf(uint16_t type, std::initializer_list<float> params)
{
    // The parameter count isn't stored: a reader has to derive it from the function type. That is
    // how a fixture can pass three values for type 1, which needs five, and get a segment that is
    // cut short.
    Body s;
    s.sig("parf").u32(0).u16(type).u16(0);
    for (float p : params) s.f32(p);
    return s.b;
}

// A sampled segment: the stored points (the first point of the segment is implicit).
Bytes Samf(std::initializer_list<float> points)
{
    Body s;
    // The count covers the stored points only. Four points spanning (0, 1] therefore sit at 0.25,
    // 0.5, 0.75 and 1, and the value at 0 comes from the segment before.
    s.sig("samf").u32(0).u32((uint32_t)points.size());
    for (float p : points) s.f32(p);
    return s.b;
}

// One segmented curve: a 12-byte header, the breakpoints, then the segments back to back with no
// sizes of their own. A well-formed curve of n segments takes n - 1 breakpoints. Nothing here
// checks that, so callers must keep the two lists in step.
Bytes Curf(std::initializer_list<float> breakpoints, std::initializer_list<Bytes> segments)
{
    Body c;
    c.sig("curf").u32(0).u16((uint16_t)segments.size()).u16(0);
    for (float bp : breakpoints) c.f32(bp);
    for (const Bytes& s : segments) c.add(s);
    return c.b;
}

// A curve set: its position table counts from the element start and the curves follow it in order.
Bytes Cvst(const std::vector<Bytes>& curves)
{
    const uint32_t n = (uint32_t)curves.size();
    Body e;
    // The curve count goes in twice, once as inputs and once as outputs, because a curve set maps
    // each channel to itself.
    e.sig("cvst").u32(0).u16((uint16_t)n).u16((uint16_t)n);
    // The first curve starts after 12 header bytes and 8 bytes per table entry: at 20 for one
    // curve, at 36 for three. Sizes are added without padding, which is only aligned because each
    // curve built here is a multiple of 4 bytes long.
    uint32_t offset = 12 + 8 * n;
    for (const Bytes& c : curves) {
        e.u32(offset).u32((uint32_t)c.size());
        offset += (uint32_t)c.size();
    }
    for (const Bytes& c : curves) e.add(c);
    return e.b;
}

// A matrix element: outputs rows of inputs values, then one offset per output.
Bytes Matf(uint16_t p, uint16_t q, const std::vector<float>& m, const std::vector<float>& offsets)
{
    // The value counts are not checked against p and q, so the same builder also makes matrices
    // whose declared dimensions disagree with their data.
    Body e;
    e.sig("matf").u32(0).u16(p).u16(q);
    for (float v : m) e.f32(v);
    for (float v : offsets) e.f32(v);
    return e.b;
}

// A float CLUT element. The grid sizes fill a fixed field of 16 bytes whatever the number of
// inputs, so the values start at byte 28 and unused sizes stay zero. The list must not hold more
// than 16 sizes.
Bytes Clut(uint16_t p, uint16_t q, std::initializer_list<uint8_t> grid, const std::vector<float>& values)
{
    Body e;
    e.sig("clut").u32(0).u16(p).u16(q);
    uint8_t g[16] = {};
    size_t i = 0;
    for (uint8_t v : grid) g[i++] = v;
    for (uint8_t v : g) e.u8(v);
    for (float v : values) e.f32(v);
    return e.b;
}

// The colorimetric-space markers: channel pair and a signature, no stage.
Bytes Acs(const char sig[5], uint16_t channels)
{
    // Sixteen bytes with equal inputs and outputs, so a marker fits anywhere in a chain of that
    // width. Given a signature that no handler has, it also serves as a well-formed element of
    // unknown type.
    Body e;
    e.sig(sig).u32(0).u16(channels).u16(channels).sig("abcd");
    return e.b;
}

// A whole 'mpet' tag: the elements follow the position table in order.
Bytes Mpet(uint16_t in, uint16_t out, const std::vector<Bytes>& elements)
{
    const uint32_t n = (uint32_t)elements.size();
    Body t;
    t.sig("mpet").u32(0).u16(in).u16(out).u32(n);
    // Offsets count from the first byte of the tag, type base included: 16 header bytes plus 8 per
    // entry puts the first element at 24 for one element and at 40 for three.
    uint32_t offset = 16 + 8 * n;
    for (const Bytes& e : elements) {
        t.u32(offset).u32((uint32_t)e.size());
        offset += (uint32_t)e.size();
    }
    for (const Bytes& e : elements) t.add(e);
    return t.b;
}

// ---- calling the handler through the registry -------------------------------------------------------

kroTagTypeEntry MpetHandler(kroContext ctx)
{
    const kroTagTypeEntry* row = _kroGetTagTypeHandler(ctx, Sig("mpet"));
    EXPECT_NE(row, nullptr);
    // The registry row is const and shared, so the context and version are set on a private copy,
    // which the caller then passes to the handler as its own entry.
    kroTagTypeEntry h = *row;
    h.ContextID = ctx;
    h.ICCVersion = 0x04400000;
    return h;
}

// Reads a whole tag (type base included); the declared body size defaults to what the bytes hold.
// With a failing allocator, only the handler's own allocations count against the budget.
kroPipeline* ReadMpet(const Bytes& tag, kroContext ctx = NULL, uint32_t bodySize = UINT32_MAX)
{
    // The result belongs to the caller, and is null when the reader rejects the tag. UINT32_MAX
    // stands for "use the real size", so that value itself cannot be tested as a declared size.
    kroIOHandler* io;
    {
        // This guard lives only for the block, so opening the stream is off the budget and
        // metering is back on before the handler runs.
        FailingAllocator::Unmetered setup;
        io = kroOpenIOhandlerFromMem(ctx, (void*)tag.data(), (uint32_t)tag.size(), "r");
    }
    EXPECT_NE(io, nullptr);
    // Consumes the 8-byte type base, as the handler expects to start behind it. The position table
    // still counts from the start of the tag, so the handler has to allow for those 8 bytes.
    EXPECT_EQ(_kroReadTypeBase(io), Sig("mpet"));
    kroTagTypeEntry h = MpetHandler(ctx);
    // Starts at a value that is neither 0 nor 1, so a handler that leaves the item count unset
    // fails the check in both outcomes.
    uint32_t n = 99;
    // The body size leaves out the type base: an 84-byte tag is passed as 76.
    void* lut = h.ReadPtr(&h, io, &n, bodySize == UINT32_MAX ? (uint32_t)tag.size() - 8 : bodySize);
    EXPECT_EQ(n, lut != nullptr ? 1u : 0u);
    kroCloseIOhandler(io);
    return (kroPipeline*)lut;
}

// Writes a pipeline as a whole 'mpet' tag; empty when the writer refuses it.
Bytes WriteMpet(const kroPipeline* lut)
{
    // 64 KiB is ample for the pipelines written here; the buffer is cut to the written length
    // afterwards.
    Bytes buf(1 << 16);
    kroIOHandler* io = kroOpenIOhandlerFromMem(NULL, buf.data(), (uint32_t)buf.size(), "w");
    kroTagTypeEntry h = MpetHandler(NULL);
    const bool ok = _kroWriteTypeBase(io, Sig("mpet")) && h.WritePtr(&h, io, (void*)lut, 1);
    // The length has to be taken from the stream before it is closed. After a refusal the buffer
    // may hold a partial tag, which is why the return value depends on ok and not on the length.
    buf.resize(io->UsedSpace);
    kroCloseIOhandler(io);
    return ok ? buf : Bytes{};
}

using Pipeline = kroPipelineHolder;

// ---- the reference fixture and its closed form ------------------------------------------------------

// Channel 0: x + 0.25 up to 0, then a sampled stretch (0, 1] continuing from 0.25 that rises linearly to 1,
// then x. Channel 1: log10(9x + 1) (function type 1). Channel 2: 2^x - 1 (function type 2).
Bytes PiecewiseCurve()
{
    // Type 0 is (a x + b)^g + c with parameters in the order g, a, b, c, so the first segment
    // gives 0.25 at 0. The samples go on from there in steps of 0.1875: 0.4375, 0.625, 0.8125, 1.
    // The curve has no jump at either breakpoint.
    return Curf({0.0f, 1.0f}, {Parf(0, {1.0f, 1.0f, 0.0f, 0.25f}), Samf({0.4375f, 0.625f, 0.8125f, 1.0f}),
                               Parf(0, {1.0f, 1.0f, 0.0f, 0.0f})});
}
// Type 1 is a log10(b x^g + c) + d with parameters g, a, b, c, d. With 1, 1, 9, 1, 0 it runs from
// log10(1) = 0 to log10(10) = 1.
Bytes LogCurve() { return Curf({}, {Parf(1, {1.0f, 1.0f, 9.0f, 1.0f, 0.0f})}); }
// Type 2 is a b^(c x + d) + e, here 1 * 2^x - 1, which also maps 0 to 0 and 1 to 1.
Bytes ExpCurve() { return Curf({}, {Parf(2, {1.0f, 2.0f, 1.0f, 0.0f, -1.0f})}); }

// A breakpoint belongs to the segment on its left, hence the <= tests.
double PiecewiseRef(double x) { return x <= 0 ? x + 0.25 : x <= 1 ? 0.25 + 0.75 * x : x; }

const std::vector<float> kMatrix = {0.5f, 0.25f, 0.0f, 0.0f, 0.5f, 0.25f, 0.25f, 0.0f, 0.5f};
const std::vector<float> kOffsets = {0.0f, 0.125f, 0.25f};

// An affine map sampled on a 2 x 2 x 2 grid; every interpolation reproduces it exactly.
void ClutRef(const double in[3], double out[3])
{
    out[0] = 0.5 * in[0] + 0.25;
    out[1] = 0.5 * in[1] + 0.25 * in[2];
    out[2] = 1.0 - in[2] + 0.125 * in[0];
}

// Eight nodes of three outputs each, 24 floats or 96 bytes, in the order the element stores them.
std::vector<float> ClutValues()
{
    std::vector<float> v;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 2; k++) { // the last input varies fastest
                // With two points per axis the grid index is already the coordinate, 0 or 1. A
                // finer grid would need the index divided by the points minus one.
                const double in[3] = {double(i), double(j), double(k)};
                double out[3];
                ClutRef(in, out);
                for (double o : out) v.push_back((float)o);
            }
    return v;
}

// The markers leave no stage behind, so a tag that has them cannot come back byte for byte. Tests
// that compare written bytes pass false. Without markers the elements take 228, 60 and 124 bytes
// and the tag 452.
Bytes ReferenceTag(bool withMarkers)
{
    std::vector<Bytes> elements = {Cvst({PiecewiseCurve(), LogCurve(), ExpCurve()}),
                                   Matf(3, 3, kMatrix, kOffsets), Clut(3, 3, {2, 2, 2}, ClutValues())};
    if (withMarkers) {
        elements.insert(elements.begin(), Acs("bACS", 3));
        elements.push_back(Acs("eACS", 3));
    }
    return Mpet(3, 3, elements);
}

void ReferencePipeline(const double x[3], double out[3])
{
    // Traced for input 0, 0, 0: the curves give 0.25, 0, 0, the matrix 0.125, 0.125, 0.3125, and
    // the CLUT 0.3125, 0.140625, 0.703125.
    const double c[3] = {PiecewiseRef(x[0]), std::log10(9 * x[1] + 1), std::pow(2.0, x[2]) - 1};
    double m[3];
    for (int i = 0; i < 3; i++) {
        m[i] = kOffsets[i];
        for (int j = 0; j < 3; j++) m[i] += kMatrix[i * 3 + j] * c[j];
    }
    ClutRef(m, out);
}

// Covers both ends of the range and points between stored samples: 0.125 on the first channel is
// halfway between the samples at 0 and 0.25.
const float kProbe[][3] = {{0, 0, 0}, {1, 1, 1}, {0.1f, 0.5f, 0.9f}, {0.125f, 0.3f, 0.7f}, {0.8f, 0.05f, 0.4f}};

// ---- layouts ------------------------------------------------------------------------------------------

TEST(MpeTag, MatrixElementReadsAndWritesTheIccLayout)
{
    // One 3 x 3 'matf' (8 + 4 + 36 + 12 = 60 bytes) behind a one-entry position table at offset 24.
    const Bytes tag = {
        'm', 'p', 'e', 't', 0, 0, 0, 0,                       // type base
        0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,       // 3 in, 3 out, 1 element
        0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x3C,       // offset 24, size 60
        'm', 'a', 't', 'f', 0, 0, 0, 0, 0x00, 0x03, 0x00, 0x03, // element header, 3 in, 3 out
        0x3F, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // row 0: 0.5 0.25 0
        0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // row 1: 0 2 0
        0xBF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, // row 2: -1 0 1
        0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, // offsets 0 0.125 3
    };
    // Type base 8, header 8, table 8 and element 60 bytes; this guards the hand-written array
    // against a lost or extra byte.
    ASSERT_EQ(tag.size(), 84u);
    Pipeline lut(ReadMpet(tag));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(kroPipelineStageCount(lut.get()), 1u);
    EXPECT_EQ(kroStageType(kroPipelineGetPtrToFirstStage(lut.get())), (uint32_t)kroStageTypeMatrix);

    const float in[3] = {0.2f, 0.4f, 0.6f};
    float out[3];
    kroPipelineEvalFloat(in, out, lut.get());
    // The expected outputs are 0.2, 0.925 and 3.4. The last one lies well above 1, so it also
    // shows that the matrix result is not clipped.
    EXPECT_NEAR(out[0], 0.5 * 0.2 + 0.25 * 0.4, 1e-6);
    EXPECT_NEAR(out[1], 2 * 0.4 + 0.125, 1e-6);
    EXPECT_NEAR(out[2], -0.2 + 0.6 + 3, 1e-6);

    EXPECT_EQ(WriteMpet(lut.get()), tag) << "a matrix element is written back differently";
}

TEST(MpeTag, CurveSetElementReadsAndWritesTheIccLayout)
{
    // One channel: a 'cvst' whose only curve is one function-type-0 segment (a x + b)^g + c with g = 2, a = 1.
    const Bytes tag = {
        'm', 'p', 'e', 't', 0, 0, 0, 0,                                    //
        0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,                    // 1 in, 1 out, 1 element
        0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x3C,                    // offset 24, size 60
        'c', 'v', 's', 't', 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01,              // curve set of 1
        0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x28,                    // curve at 20, 40 bytes
        'c', 'u', 'r', 'f', 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00,              // one segment, no breakpoint
        'p', 'a', 'r', 'f', 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00,              // function type 0
        0x40, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 2 1 0 0
    };
    // The same total as the matrix tag: 24 bytes before the element, then 12 of header, 8 of curve
    // table and a 40-byte curve.
    ASSERT_EQ(tag.size(), 84u);
    Pipeline lut(ReadMpet(tag));
    ASSERT_NE(lut, nullptr);
    // The stage and the curve below are borrowed from the pipeline and valid only while lut lives.
    const kroStage* cvst = kroPipelineGetPtrToFirstStage(lut.get());
    ASSERT_EQ(kroStageType(cvst), (uint32_t)kroStageTypeCurveSet);
    const kroToneCurve* curve = _kroStageCurveSetCurves(cvst)[0];
    EXPECT_EQ(kroGetToneCurveParametricType(curve), 6) << "function type 0 is the engine's type 6";

    for (float x : {0.0f, 0.3f, 0.7f, 1.0f}) {
        float y;
        kroPipelineEvalFloat(&x, &y, lut.get());
        EXPECT_NEAR(y, x * x, 1e-6) << "at " << x;
    }
    EXPECT_EQ(WriteMpet(lut.get()), tag) << "a curve set is written back differently";
}

TEST(MpeTag, ClutElementTakes124BytesForTwoCubedGridOfThreeOutputs)
{
    // A single CLUT with no other stage, so the table entry at bytes 16 to 23 describes exactly
    // this element.
    const Bytes tag = Mpet(3, 3, {Clut(3, 3, {2, 2, 2}, ClutValues())});
    Pipeline lut(ReadMpet(tag));
    ASSERT_NE(lut, nullptr);
    const Bytes written = WriteMpet(lut.get());
    ASSERT_EQ(written.size(), 24u + 124u);
    EXPECT_EQ(Get32(written, 16), 24u);
    EXPECT_EQ(Get32(written, 20), 124u) << "8 + 4 + 16 + 96 bytes, no padding";
    EXPECT_EQ(written, tag);
}

// ---- reading and evaluating -----------------------------------------------------------------------------

TEST(MpeTag, ReadPipelineFollowsTheClosedFormOfItsElements)
{
    Pipeline lut(ReadMpet(ReferenceTag(true)));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(kroPipelineStageCount(lut.get()), 3u) << "the colorimetric markers carry no stage";
    // Checks the order of the stage types, not just their number. The trailing arguments would
    // receive the stages and are not needed. They are variadic, so the casts make sure pointers
    // are passed and not a plain integer NULL.
    EXPECT_TRUE(kroPipelineCheckAndRetreiveStages(lut.get(), 3, kroStageTypeCurveSet, kroStageTypeMatrix,
                                                  kroStageTypeCLut, (kroStage**)NULL, (kroStage**)NULL,
                                                  (kroStage**)NULL));

    for (const auto& p : kProbe) {
        const double x[3] = {p[0], p[1], p[2]};
        double want[3];
        ReferencePipeline(x, want);
        float got[3];
        // The sampled stretch and the CLUT both hold linear data, so interpolation adds no error
        // of its own and the small tolerance only has to cover float rounding.
        kroPipelineEvalFloat(p, got, lut.get());
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], want[c], 2e-6) << "channel " << c << " at " << p[0] << " " << p[1] << " " << p[2];
    }
}

TEST(MpeTag, MarkersAroundOneCurveSetGiveOneStage)
{
    // The reader has to get past an element without a stage both before the first stage and after
    // the last one, with the three channels still chaining.
    Pipeline lut(ReadMpet(Mpet(3, 3, {Acs("bACS", 3), Cvst({LogCurve(), LogCurve(), ExpCurve()}), Acs("eACS", 3)})));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(kroPipelineStageCount(lut.get()), 1u);
    EXPECT_EQ(kroStageType(kroPipelineGetPtrToFirstStage(lut.get())), (uint32_t)kroStageTypeCurveSet);
}

// Expects the first stage to be a curve set, and returns a curve that the pipeline still owns.
const kroToneCurve* OnlyCurve(const kroPipeline* lut)
{
    return _kroStageCurveSetCurves(kroPipelineGetPtrToFirstStage(lut))[0];
}

TEST(MpeTag, SampledSegmentAloneSpansTheWholeLine)
{
    Pipeline lut(ReadMpet(Mpet(1, 1, {Cvst({Curf({}, {Samf({0.1f, 0.2f, 0.3f})})})})));
    ASSERT_NE(lut, nullptr);
    const kroToneCurve* curve = OnlyCurve(lut.get());
    const kroToneCurveSegment* seg = kroGetToneCurveSegment(0, curve);
    ASSERT_NE(seg, nullptr);
    // Asking for a segment past the last one gives null, which proves that there is exactly one.
    EXPECT_EQ(kroGetToneCurveSegment(1, curve), nullptr);
    EXPECT_EQ(seg->Type, 0);
    EXPECT_EQ(seg->nGridPoints, 4u) << "three stored points and the implicit first one";
    // Without breakpoints the segment runs between the values the engine uses for the two open
    // ends of the line.
    EXPECT_EQ(seg->x0, -1e22f);
    EXPECT_EQ(seg->x1, 1e22f);
    // Stored point i lands at index i + 1. Index 0 is not checked, as no segment comes before to
    // supply it.
    EXPECT_FLOAT_EQ(seg->SampledPoints[1], 0.1f);
    EXPECT_FLOAT_EQ(seg->SampledPoints[3], 0.3f);
}

TEST(MpeTag, SampledSegmentContinuesFromTheSegmentBefore)
{
    // (a x + b)^g + c with g = 2, a = 1, b = 0.5, c = 0.1 up to 0 (0.35 there), samples on (0, 1], then 0.6.
    Pipeline lut(ReadMpet(Mpet(1, 1, {Cvst({Curf({0.0f, 1.0f}, {Parf(0, {2.0f, 1.0f, 0.5f, 0.1f}), Samf({0.5f, 0.6f}),
                                                             Parf(0, {1.0f, 0.0f, 0.0f, 0.6f})})})})));
    ASSERT_NE(lut, nullptr);
    const kroToneCurve* curve = OnlyCurve(lut.get());
    const kroToneCurveSegment* seg = kroGetToneCurveSegment(1, curve);
    ASSERT_NE(seg, nullptr);
    EXPECT_FLOAT_EQ(seg->SampledPoints[0], 0.35f) << "first point is the parametric value at 0";

    // Points at 0, 0.5 and 1: 0.35, 0.5, 0.6. Both the float segments and the 16-bit table follow them.
    EXPECT_NEAR(kroEvalToneCurveFloat(curve, 0.25f), (0.35 + 0.5) / 2, 1e-6);
    // Below the first breakpoint the formula applies: (-0.5 + 0.5)^2 + 0.1 = 0.1.
    EXPECT_NEAR(kroEvalToneCurveFloat(curve, -0.5f), 0.1, 1e-6);
    // 16384 / 65535 is about 0.25, so the result should match the float value 0.425. The wider
    // tolerance allows for 16-bit rounding.
    const uint16_t at025 = kroEvalToneCurve16(curve, 16384);
    EXPECT_NEAR(at025 / 65535.0, (0.35 + 0.5) / 2, 2e-4) << "the 16-bit table was sampled before the first point";
}

TEST(MpeTag, ConsecutiveSampledSegmentsChainTheirFirstPoints)
{
    // 0.2 up to 0, samples to 0.4 on (0, 0.5], an empty segment at 0.5, samples to 0.8 on (0.5, 1], then 0.8.
    Pipeline lut(ReadMpet(Mpet(
        1, 1, {Cvst({Curf({0.0f, 0.5f, 0.5f, 1.0f}, {Parf(0, {1.0f, 0.0f, 0.0f, 0.2f}), Samf({0.4f}), Samf({9.0f}),
                                                     Samf({0.8f}), Parf(0, {1.0f, 0.0f, 0.0f, 0.8f})})})})));
    ASSERT_NE(lut, nullptr);
    const kroToneCurve* curve = OnlyCurve(lut.get());
    // Indices count the empty segment too: 0 is the formula, 1 samples, 2 is empty, 3 samples, 4
    // is the closing constant. If the empty one took part in the chain, segment 3 would start from
    // its stored 9.
    EXPECT_FLOAT_EQ(kroGetToneCurveSegment(1, curve)->SampledPoints[0], 0.2f);
    EXPECT_FLOAT_EQ(kroGetToneCurveSegment(3, curve)->SampledPoints[0], 0.4f) << "the empty segment is passed over";
    for (float x : {-1.0f, 0.25f, 0.5f, 0.75f, 1.0f, 3.0f}) {
        // Each stretch has just two points, so it is a straight line: 0.3 at 0.25 and 0.6 at 0.75.
        // At the doubled breakpoint 0.5 the left segment decides, giving 0.4.
        const double want = x <= 0 ? 0.2 : x <= 0.5 ? 0.2 + 0.4 * x : x <= 1 ? 0.4 + 0.8 * (x - 0.5) : 0.8;
        EXPECT_NEAR(kroEvalToneCurveFloat(curve, x), want, 1e-6) << "at " << x;
    }
}

TEST(MpeTag, UnknownElementAndSegmentTypesAreNamed)
{
    {
        ScopedErrorCapture errors;
        // Channels and sizes are valid here, so the signature is the only reason to reject the
        // tag.
        Pipeline lut(ReadMpet(Mpet(3, 3, {Acs("abcd", 3)})));
        EXPECT_EQ(lut, nullptr);
        EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Unknown MPE type 'abcd' found."));
    }
    {
        ScopedErrorCapture errors;
        Body bogus;
        // As long as a real segment header, so the reader gets as far as the signature and can't
        // fail earlier for lack of bytes.
        bogus.sig("xxxx").u32(0).u32(0);
        Pipeline lut(ReadMpet(Mpet(1, 1, {Cvst({Curf({}, {bogus.b})})})));
        EXPECT_EQ(lut, nullptr);
        EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Unknown curve element type 'xxxx' found."));
    }
}

// ---- round trips ----------------------------------------------------------------------------------------

TEST(MpeTag, ReadThenWriteGivesTheSameBytes)
{
    const Bytes tag = ReferenceTag(false);
    Pipeline lut(ReadMpet(tag));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(WriteMpet(lut.get()), tag);

    kroTagTypeEntry h = MpetHandler(NULL);
    // Comparing the written bytes checks every stage of the copy at once, without looking into the
    // stages.
    Pipeline copy((kroPipeline*)h.DupPtr(&h, lut.get(), 1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(WriteMpet(copy.get()), tag) << "a copy writes differently";
}

// Each input affects exactly one output, with its own weight, so mixed-up CLUT axes or outputs
// change the result. Returning TRUE lets the sampler go on to the next node.
kroBool Affine4To2(const float in[], float out[], void*)
{
    out[0] = 0.25f * in[0] + 0.5f * in[3];
    out[1] = 1.0f - 0.5f * in[1] + 0.25f * in[2];
    return TRUE;
}

TEST(MpeTag, WriteThenReadGivesTheSamePipeline)
{
    // Four channels through curves of every kind, a 4 x 4 matrix and a float CLUT of 4 inputs.
    Pipeline lut(kroPipelineAlloc(NULL, 4, 2));
    // Engine types 6, 7 and 8 are the function types 0, 1 and 2 of the file. These three give
    // x^2.2 + 0.05, 0.5 log10(3x + 1) + 0.1 and 0.5 * 3^(x - 1).
    double gammaParams[] = {2.2, 1.0, 0.0, 0.05};
    double logParams[] = {1.0, 0.5, 3.0, 1.0, 0.1};
    double expParams[] = {0.5, 3.0, 1.0, -1.0, 0.0};
    // A float table keeps its data in segments and can be written; a 16-bit table cannot, as the
    // refusal test shows.
    const float table[] = {0.0f, 0.1f, 0.4f, 0.9f, 1.0f};
    kroToneCurve* curves[4] = {kroBuildParametricToneCurve(NULL, 6, gammaParams),
                               kroBuildParametricToneCurve(NULL, 7, logParams),
                               kroBuildParametricToneCurve(NULL, 8, expParams),
                               kroBuildTabulatedToneCurveFloat(NULL, 5, table)};
    for (kroToneCurve* c : curves) ASSERT_NE(c, nullptr);
    ASSERT_TRUE(kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocToneCurves(NULL, 4, curves)));
    // The curves are freed while the stage is still to be used, so the stage must hold copies of
    // its own.
    for (kroToneCurve* c : curves) kroFreeToneCurve(c);

    const double m[16] = {0.5, 0.25, 0, 0, 0, 0.5, 0.25, 0, 0, 0, 0.75, 0.125, 0.1, 0, 0, 0.8};
    const double off[4] = {0.1, 0, 0.05, 0};
    ASSERT_TRUE(kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocMatrix(NULL, 4, 4, m, off)));
    // The axes differ in size so that a wrong axis order shows up. The table has 3 * 2 * 4 * 2 =
    // 48 nodes of two outputs.
    const uint32_t grid[4] = {3, 2, 4, 2};
    // Created without values; the sampler below fills in the nodes before the stage goes into the
    // pipeline, which owns it from then on.
    kroStage* clut = kroStageAllocCLutFloatGranular(NULL, grid, 4, 2, NULL);
    ASSERT_TRUE(kroStageSampleCLutFloat(clut, Affine4To2, NULL, 0));
    ASSERT_TRUE(kroPipelineInsertStage(lut.get(), kroAtEnd, clut));

    const Bytes written = WriteMpet(lut.get());
    ASSERT_FALSE(written.empty());
    Pipeline back(ReadMpet(written));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(kroPipelineInputChannels(back.get()), 4u);
    EXPECT_EQ(kroPipelineOutputChannels(back.get()), 2u);

    // Steps of 0.25 and 0.5 are exact in float, so both loops do reach 1: 15 input points in all.
    for (float a = 0; a <= 1.0f; a += 0.25f)
        for (float b = 0; b <= 1.0f; b += 0.5f) {
            const float in[4] = {a, b, 1 - a, 0.5f * b};
            float want[2], got[2];
            kroPipelineEvalFloat(in, want, lut.get());
            kroPipelineEvalFloat(in, got, back.get());
            // Parameters and matrix values travel as float32Number.
            EXPECT_NEAR(got[0], want[0], 1e-6);
            EXPECT_NEAR(got[1], want[1], 1e-6);
        }
    // Values such as 0.1 were rounded to float by the first write. The second write starts from
    // the rounded values, so here the bytes must match exactly, where the results above only had
    // to be close.
    EXPECT_EQ(WriteMpet(back.get()), written) << "writing what was read changes the bytes";
}

// ---- what cannot be written -------------------------------------------------------------------------

TEST(MpeTag, WriterRefusesWhatTheLayoutCannotHold)
{
    {
        Pipeline empty(kroPipelineAlloc(NULL, 3, 3));
        EXPECT_TRUE(WriteMpet(empty.get()).empty()) << "a pipeline without stages";
    }
    {
        Pipeline lut(kroPipelineAlloc(NULL, 3, 3));
        kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocCLut16bit(NULL, 2, 3, 3, NULL));
        EXPECT_TRUE(WriteMpet(lut.get()).empty()) << "a 16-bit CLUT";
    }
    {
        Pipeline lut(kroPipelineAlloc(NULL, 2, 1));
        // Grid sizes are stored in one byte each, so 255 is the largest; 256 would be stored as 0.
        const uint32_t grid[2] = {256, 2};
        kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocCLutFloatGranular(NULL, grid, 2, 1, NULL));
        EXPECT_TRUE(WriteMpet(lut.get()).empty()) << "a grid of 256 points has no 8-bit size";
    }
    {
        ScopedErrorCapture errors;
        Pipeline lut(kroPipelineAlloc(NULL, 3, 3));
        // This stage type has no row in the element table. The test also checks that the error
        // names it.
        kroPipelineInsertStage(lut.get(), kroAtEnd, _kroStageAllocLab2XYZ(NULL));
        EXPECT_TRUE(WriteMpet(lut.get()).empty());
        EXPECT_TRUE(g_log.Has(kroErrorUnsupported, "Found unknown MPE type 'x2l '"));
    }
    // Only engine types 6, 7 and 8 have a function type in the file. The sign counts as well: -6
    // must not be written as if it were 6.
    for (int32_t type : {4, -6, 1}) {
        double params[10] = {2.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        kroToneCurve* c = kroBuildParametricToneCurve(NULL, type, params);
        ASSERT_NE(c, nullptr);
        Pipeline lut(kroPipelineAlloc(NULL, 1, 1));
        kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocToneCurves(NULL, 1, &c));
        kroFreeToneCurve(c);
        EXPECT_TRUE(WriteMpet(lut.get()).empty()) << "a segment of engine type " << type;
    }
    {
        kroToneCurve* c = kroBuildTabulatedToneCurve16(NULL, 256, NULL);
        Pipeline lut(kroPipelineAlloc(NULL, 1, 1));
        kroPipelineInsertStage(lut.get(), kroAtEnd, kroStageAllocToneCurves(NULL, 1, &c));
        kroFreeToneCurve(c);
        EXPECT_TRUE(WriteMpet(lut.get()).empty()) << "a 16-bit table curve has no segments";
    }
}

// ---- hostile bodies -------------------------------------------------------------------------------------

struct Hostile {
    const char* what;
    Bytes tag;
};

// Takes the bytes by value, so the source tag stays intact and calls can be nested to change
// several words. One word may cover two 16-bit fields: 0x00100010 at a channel pair means 16 in
// and 16 out.
Bytes WithWord(Bytes b, size_t at, uint32_t v)
{
    Put32(b, at, v);
    return b;
}

// Each entry breaks one rule of an otherwise plausible tag. Entries made with WithWord depend on
// the exact byte positions of their base tag, so a change to the builders or the reference
// elements means recomputing them.
std::vector<Hostile> HostileTags()
{
    // Its elements start at 40, 268 and 328. With a count of 4 the table would end at 48, so the
    // fourth entry would be read from the first 8 bytes of the curve set.
    const Bytes ref = ReferenceTag(false);
    // Byte positions used below: curve set at 24 with its channel pair at 32, curve offset at 36
    // and curve size at 40, 'curf' at 44 with its segment count at 52, and the first segment at
    // 56.
    const Bytes oneCurve = Mpet(1, 1, {Cvst({LogCurve()})});
    // Element offsets and sizes of the reference: entries at 16, 24, 32.
    std::vector<Hostile> h = {
        {"no inputs", Mpet(0, 3, {Matf(3, 3, kMatrix, kOffsets)})},
        {"16 inputs", Mpet(16, 3, {Matf(3, 3, kMatrix, kOffsets)})},
        {"16 outputs", Mpet(3, 16, {Matf(3, 3, kMatrix, kOffsets)})},
        {"element count beyond the body", WithWord(ref, 12, 0xFFFFFFFF)},
        {"element count one too many", WithWord(ref, 12, 4)},
        {"element past the end", WithWord(ref, 16, 0x7FFFFFF0)},
        {"element size past the end", WithWord(ref, 20, 0x10000)},
        {"element inside its own table", WithWord(ref, 16, 8)},
        {"two entries share one element", WithWord(WithWord(ref, 24, Get32(ref, 16)), 28, Get32(ref, 20))},
        {"element size below its header", WithWord(ref, 20, 4)},
        {"channels do not chain", Mpet(3, 3, {Matf(3, 2, std::vector<float>(6, 0.5f), {0, 0}),
                                               Matf(3, 3, kMatrix, kOffsets)})},
        {"last outputs differ", Mpet(3, 2, {Matf(3, 3, kMatrix, kOffsets)})},
        {"first inputs differ", Mpet(2, 3, {Matf(3, 3, kMatrix, kOffsets)})},
        {"curve set of 65535 channels", WithWord(oneCurve, 32, 0xFFFFFFFF)},
        {"curve set of 16 channels", WithWord(oneCurve, 32, 0x00100010)},
        {"curve set outputs differ", WithWord(oneCurve, 32, 0x00010002)},
        {"curve past its element", WithWord(oneCurve, 36, 0x1000)},
        {"curve size past its element", WithWord(oneCurve, 40, 0x1000)},
        {"curve inside the curve table", WithWord(oneCurve, 36, 12)},
        {"65535 segments", WithWord(oneCurve, 52, 0xFFFF0000)},
        {"no segments", WithWord(oneCurve, 52, 0x00000000)},
        {"not a curf", WithWord(oneCurve, 44, Sig("curv"))},
        {"formula type 3", Mpet(1, 1, {Cvst({Curf({}, {Parf(3, {1, 1, 1, 1, 1})})})})},
        {"formula parameters cut short", Mpet(1, 1, {Cvst({Curf({}, {Parf(1, {1, 1, 1})})})})},
        {"a billion samples", WithWord(Mpet(1, 1, {Cvst({Curf({}, {Samf({0.5f})})})}), 64, 0x40000000)},
        {"breakpoints running down",
         Mpet(1, 1, {Cvst({Curf({0.5f, 0.25f}, {Parf(0, {1, 1, 0, 0}), Samf({0.5f}), Parf(0, {1, 1, 0, 0})})})})},
        {"NaN breakpoint", Mpet(1, 1, {Cvst({Curf({NAN}, {Parf(0, {1, 1, 0, 0}), Parf(0, {1, 1, 0, 0})})})})},
        {"NaN in a matrix", Mpet(3, 3, {Matf(3, 3, {1, 0, 0, 0, NAN, 0, 0, 0, 1}, kOffsets)})},
        {"1e30 offset", Mpet(3, 3, {Matf(3, 3, kMatrix, {0, 1e30f, 0})})},
        {"matrix of 16 inputs", Mpet(3, 3, {Matf(16, 3, std::vector<float>(48, 0), {0, 0, 0})})},
        {"matrix values cut short", Mpet(3, 3, {Matf(3, 3, {1, 0, 0, 0, 1}, {})})},
        {"grid of one point", Mpet(3, 3, {Clut(3, 3, {2, 1, 2}, std::vector<float>(12, 0))})},
        {"grid of no point", Mpet(3, 3, {Clut(3, 3, {2, 0, 2}, std::vector<float>(12, 0))})},
        {"255^15 grid in a small tag", Mpet(15, 3, {Clut(15, 3, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                                255, 255, 255, 255},
                                                         std::vector<float>(30, 0))})},
        {"grid values cut short", Mpet(3, 3, {Clut(3, 3, {2, 2, 2}, std::vector<float>(23, 0))})},
        {"CLUT of 16 inputs", Mpet(3, 3, {Clut(16, 3, {2, 2}, std::vector<float>(12, 0))})},
        {"CLUT of no outputs", Mpet(3, 3, {Clut(3, 0, {2, 2, 2}, {})})},
    };
    // Several counts are picked to wrap in size arithmetic: 0x40000000 samples of 4 bytes make
    // exactly 2^32, which is 0 in 32 bits, and 255^15 nodes exceed even 64 bits. A size check has
    // to come before or without such a product.
    return h;
}

TEST(MpeTag, HostileBodiesFailCleanlyAndCheaply)
{
    FailingAllocator counting;
    for (const Hostile& h : HostileTags()) {
        // Reset for each body, so the limit applies to each one alone and not to their sum.
        FailingAllocator::ResetCounts();
        kroPipeline* lut = ReadMpet(h.tag, counting.ctx());
        EXPECT_EQ(lut, nullptr) << h.what;
        // Normally null at this point; it matters only when the expectation above fails, so that a
        // wrongly accepted tag doesn't leak as well.
        kroPipelineFree(lut);
        // Two curve tables at most are built before any of these is found wrong.
        EXPECT_LT(FailingAllocator::Requested(), 64u * 1024) << h.what << " allocated too much";
    }
}

TEST(MpeTag, DeclaredSizeIsTheLimitEvenWhenMoreBytesFollow)
{
    // The tag is 452 bytes, so its true body is 444. Declaring 440 ends the body at byte 448, four
    // bytes short of the CLUT's end, although the stream does hold those bytes.
    const Bytes tag = ReferenceTag(false);
    Bytes longer = tag;
    longer.resize(tag.size() + 64, 0);
    Pipeline whole(ReadMpet(longer, NULL, (uint32_t)tag.size() - 8));
    EXPECT_NE(whole, nullptr);
    Pipeline cut(ReadMpet(longer, NULL, (uint32_t)tag.size() - 12));
    EXPECT_EQ(cut, nullptr) << "the last element ends past the declared body";
    Pipeline lies(ReadMpet(tag, NULL, 1u << 30));
    EXPECT_NE(lies, nullptr) << "a size beyond the stream is cut to the stream";
}

TEST(MpeTag, FailedAllocationsLeakNothing)
{
    // Uses the markers too, so that elements which add no stage are part of the read.
    const Bytes tag = ReferenceTag(true);
    FailingAllocator fa;
    ExpectFailsCleanlyAtEveryAllocation(
        fa,
        [&](kroContext ctx) {
            kroPipeline* lut = ReadMpet(tag, ctx);
            const bool read = lut != nullptr;
            // Freed before returning, so that anything still allocated after the call was left
            // behind by the reader. The result only says whether this attempt succeeded.
            kroPipelineFree(lut);
            return read;
        },
        {.maxAllocations = 2000});
}

// ---- element rows of the registry -----------------------------------------------------------------------

TEST(MpeTag, RegistryRowsUseTheseHandlers)
{
    // Naming the functions here also links them in: the registry refers to them only weakly.
    struct Row {
        const char* sig;
        const kroTagTypeNode* table;
        kroTagTypeReadFn read;
        kroTagTypeWriteFn write;
        kroTagTypeDupFn dup;
        kroTagTypeFreeFn free;
    };
    const Row rows[] = {
        {"mpet", kroBuiltinTagTypes, _kroType_MPE_Read, _kroType_MPE_Write, _kroPipelineKind::Dup,
         _kroPipelineKind::Free},
        {"cvst", kroBuiltinMpeTypes, _kroType_MPEcurve_Read, _kroType_MPEcurve_Write, _kroStageKind::Dup,
         _kroStageKind::Free},
        {"matf", kroBuiltinMpeTypes, _kroType_MPEmatrix_Read, _kroType_MPEmatrix_Write, _kroStageKind::Dup,
         _kroStageKind::Free},
        {"clut", kroBuiltinMpeTypes, _kroType_MPEclut_Read, _kroType_MPEclut_Write, _kroStageKind::Dup,
         _kroStageKind::Free},
    };
    for (const Row& r : rows) {
        // The row is looked up in the table that the entry names: the whole tag among the tag
        // types, the three elements among the element types.
        const kroTagTypeEntry* row = _kroFindTypeHandler(Sig(r.sig), NULL, r.table);
        ASSERT_NE(row, nullptr) << r.sig;
        EXPECT_EQ(row->ReadPtr, r.read) << r.sig;
        EXPECT_EQ(row->WritePtr, r.write) << r.sig;
        EXPECT_EQ(row->DupPtr, r.dup) << r.sig;
        EXPECT_EQ(row->FreePtr, r.free) << r.sig;
    }
}

TEST(MpeTag, ElementRowsCopyAndFreeStages)
{
    Pipeline lut(ReadMpet(ReferenceTag(false)));
    ASSERT_NE(lut, nullptr);
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(lut.get()); s != NULL; s = kroStageNext(s)) {
        // The stage type is itself the element signature, so it finds the row without any mapping.
        // Every stage of the reference has such a row.
        const kroTagTypeEntry* row = _kroFindTypeHandler(kroStageType(s), NULL, kroBuiltinMpeTypes);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->DupPtr, nullptr);
        kroTagTypeEntry h = *row;
        kroStage* copy = (kroStage*)h.DupPtr(&h, s, 1);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(kroStageType(copy), kroStageType(s));
        // Three floats are enough because each reference stage has three inputs and three outputs.
        float in[3] = {0.3f, 0.6f, 0.9f}, a[3], b[3];
        // Each stage is evaluated on its own and passed to its own function, so the copy has to
        // work from the data it carries.
        s->EvalPtr(in, a, s);
        copy->EvalPtr(in, b, copy);
        // Exact equality is right here: the copy holds the same values and does the same
        // arithmetic.
        for (uint32_t c = 0; c < kroStageOutputChannels(s); c++) EXPECT_EQ(a[c], b[c]);
        // The copy is not part of any pipeline, so it has to be released here, by the same row
        // that made it.
        h.FreePtr(&h, copy);
    }
}

} // namespace
