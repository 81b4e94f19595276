// LUT tag types: 'mft1' (lut8), 'mft2' (lut16), 'mAB ' (lutAtoB) and 'mBA '
// (lutBtoA). Each is read into a pipeline of curve sets, a 16-bit CLUT and
// matrices, and a pipeline is written back in the layout of its type: parts
// the layout needs and the pipeline lacks are written as identities, float
// CLUTs as 16-bit ones, consecutive matrices as their product and a matrix
// where only a CLUT fits as a CLUT of its corner values, without changing the
// pipeline itself.
//
// Every count read from a tag is checked against the bytes the tag really has
// before anything is allocated, so a small body can never ask for a large
// table. Tables are read and written in bulk, not value by value.

#include "kro_holders.h"
#include "kro_profile.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace {

constexpr kroTagTypeSignature kCurveType = KRO_SIG('c', 'u', 'r', 'v');
constexpr kroTagTypeSignature kParaType = KRO_SIG('p', 'a', 'r', 'a');

// Channels a LUT tag may name; the pipeline then limits them to 15.
constexpr uint32_t kMaxLutChannels = 16;
// Largest entry count of an 'mft2' curve table.
constexpr uint32_t kMaxLut16TableEntries = 0x7FFF;
// Bytes of the fixed part of the bodies (after the 8-byte type base).
constexpr uint32_t kLut8HeaderBytes = 40;
constexpr uint32_t kLut16HeaderBytes = 44;
constexpr uint32_t kLutABHeaderBytes = 32; // counted from the tag start, type base included
// Smallest curve a curve part can hold: a type base and a 'curv' count.
constexpr uint32_t kMinCurveBytes = 12;
// Values converted per pass when a table goes to or from the file.
constexpr uint32_t kChunkValues = 2048;

using PipelinePtr = kroPipelineHolder;
using StagePtr = kroStageHolder;

// A set of up to 16 curves freed together.
struct CurveSet {
    kroToneCurve* c[kMaxLutChannels] = {};
    ~CurveSet()
    {
        for (kroToneCurve* t : c) kroFreeToneCurve(t);
    }
};

// A block from the context's allocator, freed on scope exit.
struct Block {
    kroContext ctx;
    void* p;
    Block(kroContext c, uint32_t bytes) : ctx(c), p(bytes ? _kroMalloc(c, bytes) : NULL) {}
    ~Block() { _kroFree(ctx, p); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

uint8_t From16To8(uint16_t v)
{
    return (uint8_t)(((uint32_t)v * 65281u + 0x800000u) >> 24);
}

uint16_t From8To16(uint8_t b)
{
    return (uint16_t)(b * 257u);
}

// Bytes of the body that can really be read: the size the directory gives,
// cut to what the stream holds past the current position.
uint64_t ReadableBody(kroIOHandler* io, uint32_t SizeOfTag)
{
    if (io->ReportedSize == 0) return SizeOfTag;
    const uint32_t pos = io->Tell(io);
    const uint32_t avail = io->ReportedSize > pos ? io->ReportedSize - pos : 0;
    return std::min<uint64_t>(SizeOfTag, avail);
}

// n big-endian 16-bit values straight into a table.
bool ReadWords(kroIOHandler* io, uint32_t n, uint16_t* dst)
{
    if (n == 0) return true;
    if (io->Read(io, dst, sizeof(uint16_t), n) != n) return false;
    // Big-endian to host in place, byte by byte: the same on every host, and a loop the compiler vectorises.
    uint8_t* b = reinterpret_cast<uint8_t*>(dst);
    for (uint32_t k = 0; k < n; k++) dst[k] = (uint16_t)(b[2 * k] << 8 | b[2 * k + 1]);
    return true;
}

// n bytes into a 16-bit table, each widened to b x 257. The bytes are read into
// the front of the table and widened from the back, so no second buffer is needed.
bool ReadBytesAsWords(kroIOHandler* io, uint32_t n, uint16_t* dst)
{
    if (n == 0) return true;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(dst);
    if (io->Read(io, bytes, 1, n) != n) return false;
    for (uint32_t k = n; k-- > 0;) dst[k] = From8To16(bytes[k]);
    return true;
}

bool WriteWords(kroIOHandler* io, uint32_t n, const uint16_t* src)
{
    uint8_t buf[2 * kChunkValues];
    while (n > 0) {
        const uint32_t m = std::min(n, kChunkValues);
        for (uint32_t k = 0; k < m; k++) {
            buf[2 * k] = (uint8_t)(src[k] >> 8);
            buf[2 * k + 1] = (uint8_t)src[k];
        }
        if (!io->Write(io, 2 * m, buf)) return false;
        src += m;
        n -= m;
    }
    return true;
}

bool WriteWordsAsBytes(kroIOHandler* io, uint32_t n, const uint16_t* src)
{
    uint8_t buf[kChunkValues];
    while (n > 0) {
        const uint32_t m = std::min(n, kChunkValues);
        for (uint32_t k = 0; k < m; k++) buf[k] = From16To8(src[k]);
        if (!io->Write(io, m, buf)) return false;
        src += m;
        n -= m;
    }
    return true;
}

// Appends a stage; the pipeline owns it whatever the outcome.
bool Append(kroPipeline* lut, kroStage* mpe)
{
    return mpe != NULL && kroPipelineInsertStage(lut, kroAtEnd, mpe);
}

_kroStageCLutData* CLutData(const kroStage* mpe)
{
    return static_cast<_kroStageCLutData*>(kroStageData(mpe));
}

// Every stage takes what the previous one gives and the ends match the
// pipeline's counts. A stage inserted against the chain stays in it, so a
// writer checks before it trusts the counts it writes.
bool ChainIsSound(const kroPipeline* lut)
{
    const kroStage* s = kroPipelineGetPtrToFirstStage(lut);
    if (s == NULL) return true;
    uint32_t prev = kroPipelineInputChannels(lut);
    for (; s != NULL; s = kroStageNext(s)) {
        if (kroStageInputChannels(s) != prev) return false;
        prev = kroStageOutputChannels(s);
    }
    return prev == kroPipelineOutputChannels(lut);
}

bool CurveSetIsComplete(const kroStage* mpe)
{
    const _kroStageToneCurvesData* d = static_cast<const _kroStageToneCurvesData*>(kroStageData(mpe));
    if (d == NULL || d->nCurves != kroStageOutputChannels(mpe) || d->nCurves > kMaxLutChannels) return false;
    for (uint32_t k = 0; k < d->nCurves; k++)
        if (d->TheCurves[k] == NULL) return false;
    return true;
}

// A 3 x 3 matrix stage; with RequireNoOffsets, one whose offsets are absent or zero.
bool IsPlainMatrix3x3(const kroStage* mpe, bool RequireNoOffsets)
{
    if (kroStageInputChannels(mpe) != 3 || kroStageOutputChannels(mpe) != 3) return false;
    const _kroStageMatrixData* d = static_cast<const _kroStageMatrixData*>(kroStageData(mpe));
    if (d == NULL || d->Double == NULL) return false;
    if (RequireNoOffsets && d->Offset != NULL)
        for (int k = 0; k < 3; k++)
            if (d->Offset[k] != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Fitting a pipeline into a layout
//
// The writers never change the caller's pipeline: when the layout needs parts
// the pipeline lacks (identity curves, an identity matrix), 16-bit values where
// it holds floats, or a matrix in a part that only a CLUT can fill, they write
// a copy that has them.

constexpr const char* kFloatOutOfRangeText = "CLUT values outside 0 to 1 cannot be saved in an 8 or 16 bit table";

// Why a type's layout cannot hold a pipeline, as the save says it.
constexpr const char* kStagesDoNotChainText = "its stages do not chain";
constexpr const char* kEmptyLut8Text = "an 8-bit table cannot be empty";
constexpr const char* kUnequalEmptyText = "a table without CLUT needs as many outputs as inputs";
constexpr const char* kLut8CurvesText = "an 8-bit table needs curves of 256 entries";
constexpr const char* kMatrixOutOfRangeText =
    "a matrix that only the CLUT part can hold gives values outside 0 to 1, which no 8 or 16 bit table stores";
constexpr const char* kNoLayoutText = "its stages fit none of the layouts of the type";

// The nearest 16-bit code of a table value; false for a value no code stands
// for (beyond half a code outside 0 to 1, or not a number).
bool ValueToWord(double v, uint16_t& w)
{
    const double x = v * 65535.0 + 0.5;
    if (!(x >= 0.0 && x < 65536.0)) return false;
    w = (uint16_t)x;
    return true;
}

bool FloatToWord(float v, uint16_t& w)
{
    return ValueToWord((double)v, w);
}

bool IsFloatCLut(const kroStage* mpe)
{
    if (kroStageType(mpe) != kroStageTypeCLut) return false;
    const _kroStageCLutData* d = CLutData(mpe);
    return d != NULL && d->HasFloatValues;
}

// A 16-bit CLUT of the grid of a float one, each value rounded to its code.
kroStage* WordCLutOf(kroContext ctx, const kroStage* mpe)
{
    const _kroStageCLutData* d = CLutData(mpe);
    if (d == NULL || d->Params == NULL || d->Tab.TFloat == NULL) return NULL;
    const kroInterpParams* p = d->Params;
    StagePtr clut(kroStageAllocCLut16bitGranular(ctx, p->nSamples, p->nInputs, p->nOutputs, NULL));
    if (!clut) return NULL;
    _kroStageCLutData* out = CLutData(clut.get());
    if (out == NULL || out->Tab.T == NULL || out->nEntries != d->nEntries) return NULL;
    for (uint32_t k = 0; k < d->nEntries; k++) {
        if (!FloatToWord(d->Tab.TFloat[k], out->Tab.T[k])) {
            kroSignalError(ctx, kroErrorNotSuitable, "%s", kFloatOutOfRangeText);
            return NULL;
        }
    }
    return clut.release();
}

// A copy of a stage for a written copy of a pipeline: float CLUTs become 16-bit ones.
kroStage* StageForWriting(kroContext ctx, const kroStage* mpe)
{
    return IsFloatCLut(mpe) ? WordCLutOf(ctx, mpe) : kroStageDup(mpe);
}

bool HasFloatCLut(const kroPipeline* lut)
{
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s))
        if (IsFloatCLut(s)) return true;
    return false;
}

// The pipeline with its float CLUTs as 16-bit ones, or an empty holder after a failure.
PipelinePtr WithWordCLuts(kroContext ctx, const kroPipeline* lut)
{
    PipelinePtr copy(kroPipelineAlloc(ctx, kroPipelineInputChannels(lut), kroPipelineOutputChannels(lut)));
    if (!copy) return copy;
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s))
        if (!Append(copy.get(), StageForWriting(ctx, s))) return nullptr;
    return copy;
}

// --- Matrices as CLUTs
//
// A matrix with offsets is an affine map, and any interpolation that is exact
// on affine functions (multilinear, and tetrahedral within each simplex)
// reproduces it from its values at the corners of the input cube: a CLUT of two
// points per input holds it, to the rounding of those values to 16-bit codes.
// An affine map is at its extremes over the cube at corners, so the values
// stay within 0 to 1 everywhere when they do at every corner.

enum class MatrixAsTable { Fits, OutOfRange, Cannot };

const _kroStageMatrixData* MatrixData(const kroStage* mpe)
{
    return static_cast<const _kroStageMatrixData*>(kroStageData(mpe));
}

// Output o of a matrix stage at a corner of the input cube: bit (n - 1 - k) of
// Corner is input k, the node order of a CLUT (last input varying fastest).
double CornerValue(const _kroStageMatrixData* d, uint32_t nIn, uint32_t o, uint32_t Corner)
{
    double v = d->Offset != NULL ? d->Offset[o] : 0.0;
    for (uint32_t k = 0; k < nIn; k++)
        if ((Corner >> (nIn - 1 - k)) & 1u) v += d->Double[(size_t)o * nIn + k];
    return v;
}

MatrixAsTable MatrixTableFit(const kroStage* mpe)
{
    if (kroStageType(mpe) != kroStageTypeMatrix) return MatrixAsTable::Cannot;
    const _kroStageMatrixData* d = MatrixData(mpe);
    const uint32_t nIn = kroStageInputChannels(mpe), nOut = kroStageOutputChannels(mpe);
    if (d == NULL || d->Double == NULL || nIn == 0 || nIn > KRO_MAX_INPUT_DIMENSIONS || nOut == 0 ||
        nOut > kMaxLutChannels)
        return MatrixAsTable::Cannot;
    for (uint32_t corner = 0; corner < (1u << nIn); corner++)
        for (uint32_t o = 0; o < nOut; o++) {
            uint16_t w;
            if (!ValueToWord(CornerValue(d, nIn, o, corner), w)) return MatrixAsTable::OutOfRange;
        }
    return MatrixAsTable::Fits;
}

// The CLUT of two points per input that holds a matrix (MatrixTableFit said it fits).
kroStage* MatrixAsCLut(kroContext ctx, const kroStage* mpe)
{
    if (MatrixTableFit(mpe) != MatrixAsTable::Fits) return NULL;
    const _kroStageMatrixData* d = MatrixData(mpe);
    const uint32_t nIn = kroStageInputChannels(mpe), nOut = kroStageOutputChannels(mpe);
    uint32_t grid[KRO_MAX_INPUT_DIMENSIONS];
    std::fill_n(grid, nIn, 2u);
    StagePtr clut(kroStageAllocCLut16bitGranular(ctx, grid, nIn, nOut, NULL));
    if (!clut) return NULL;
    _kroStageCLutData* out = CLutData(clut.get());
    if (out == NULL || out->Tab.T == NULL || out->nEntries != (1u << nIn) * nOut) return NULL;
    for (uint32_t corner = 0; corner < (1u << nIn); corner++)
        for (uint32_t o = 0; o < nOut; o++)
            if (!ValueToWord(CornerValue(d, nIn, o, corner), out->Tab.T[corner * nOut + o])) return NULL;
    return clut.release();
}

// --- Consecutive matrices as one: B (A x + a) + b = (B A) x + (B a + b).

// Composes two matrix stages of at most 16 inputs and outputs; NULL when they
// are larger (no layout part holds such a matrix) or after a failure.
kroStage* ComposedMatrix(kroContext ctx, const kroStage* first, const kroStage* second)
{
    const _kroStageMatrixData *a = MatrixData(first), *b = MatrixData(second);
    const uint32_t nIn = kroStageInputChannels(first), nMid = kroStageOutputChannels(first);
    const uint32_t nOut = kroStageOutputChannels(second);
    if (a == NULL || b == NULL || a->Double == NULL || b->Double == NULL || kroStageInputChannels(second) != nMid)
        return NULL;
    if (nIn > kMaxLutChannels || nOut > kMaxLutChannels) return NULL;

    double m[kMaxLutChannels * kMaxLutChannels], off[kMaxLutChannels];
    for (uint32_t r = 0; r < nOut; r++) {
        const double* row = b->Double + (size_t)r * nMid;
        for (uint32_t c = 0; c < nIn; c++) {
            double t = 0;
            for (uint32_t k = 0; k < nMid; k++) t += row[k] * a->Double[(size_t)k * nIn + c];
            m[r * nIn + c] = t;
        }
        double t = b->Offset != NULL ? b->Offset[r] : 0.0;
        if (a->Offset != NULL)
            for (uint32_t k = 0; k < nMid; k++) t += row[k] * a->Offset[k];
        off[r] = t;
    }
    const bool offsets = a->Offset != NULL || b->Offset != NULL;
    return kroStageAllocMatrix(ctx, nOut, nIn, m, offsets ? off : NULL);
}

// --- Placing stages into the parts of a layout

// The most parts a layout has: A curves, CLUT, M curves, matrix, B curves.
constexpr uint32_t kMaxLayoutParts = 5;

// The stages of a pipeline to place, in order: its own, or with every run of
// consecutive matrices composed into one matrix that the list owns.
struct StageList {
    const kroStage* s[kMaxLayoutParts] = {};
    uint32_t n = 0;
    StagePtr Owned[kMaxLayoutParts];
    bool Composed = false;
};

bool IsMatrix(const kroStage* s)
{
    return s != NULL && kroStageType(s) == kroStageTypeMatrix;
}

// False when more stages remain than a layout has parts, or after a failure.
bool ListStages(const kroPipeline* lut, bool Compose, StageList& list)
{
    const kroContext ctx = kroGetPipelineContextID(lut);
    for (const kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s)) {
        if (list.n == kMaxLayoutParts) return false;
        if (Compose && IsMatrix(s) && IsMatrix(kroStageNext(s))) {
            StagePtr m(ComposedMatrix(ctx, s, kroStageNext(s)));
            for (s = kroStageNext(s); m && IsMatrix(kroStageNext(s)); s = kroStageNext(s))
                m.reset(ComposedMatrix(ctx, m.get(), kroStageNext(s)));
            if (!m) return false;
            list.Composed = true;
            list.Owned[list.n] = std::move(m);
            list.s[list.n] = list.Owned[list.n].get();
        } else {
            list.s[list.n] = s;
        }
        list.n++;
    }
    return true;
}

// 'mft1'/'mft2' (matrix, input curves, CLUT, output curves, each optional),
// lutAtoB and lutBtoA.
enum class Layout { Lut, AToB, BToA };

enum class LutDirection { AToB, BToA };

Layout LayoutOf(LutDirection dir)
{
    return dir == LutDirection::AToB ? Layout::AToB : Layout::BToA;
}

// The parts of the 'mft1'/'mft2' layout, in apply order.
constexpr kroStageTypeSignature kLutShape[] = {kroStageTypeMatrix, kroStageTypeCurveSet, kroStageTypeCLut,
                                               kroStageTypeCurveSet};
constexpr uint32_t kLutCLutPart = 2;

// How freely a stage may be placed.
enum class Placing {
    AsItIs,          // every stage in a part of its own kind
    MatrixAsCLut,    // and a matrix in a CLUT part, as a CLUT, when its values have codes
    AnyMatrixAsCLut, // whatever its values: only to tell why a pipeline fits no layout
};

// The parts of a shape in apply order, each a stage placed there or NULL for
// a part the stages leave out.
struct Placement {
    const kroStageTypeSignature* Shape = NULL;
    uint32_t nParts = 0;
    const kroStage* At[kMaxLayoutParts] = {};
};

bool IsMatrixInCLutPart(const Placement& p, uint32_t k)
{
    return p.Shape[k] == kroStageTypeCLut && IsMatrix(p.At[k]);
}

// Whether a part of the layout can take a stage. A lutAtoB/lutBtoA matrix is
// 3 x 3 with offsets, an 'mft1'/'mft2' one 3 x 3 without.
bool PartTakes(Layout layout, kroStageTypeSignature part, const kroStage* s, Placing placing)
{
    const kroStageTypeSignature t = kroStageType(s);
    if (part == kroStageTypeCurveSet) return t == part && CurveSetIsComplete(s);
    if (part == kroStageTypeMatrix) return t == part && IsPlainMatrix3x3(s, layout == Layout::Lut);
    if (t == kroStageTypeCLut) return true;
    if (placing == Placing::AsItIs) return false;
    const MatrixAsTable fit = MatrixTableFit(s);
    return fit == MatrixAsTable::Fits || (fit == MatrixAsTable::OutOfRange && placing == Placing::AnyMatrixAsCLut);
}

// Places the stages s[0..n) in order into the parts shape[0..nParts), taking
// a stage where a part can and leaving a part out where it may, with every
// choice undone when the rest does not fit. In lutAtoB/lutBtoA a curve part
// left out is written as identity curves and a matrix part as the identity
// (so only between three channels); a CLUT part cannot be left out. In
// 'mft1'/'mft2' every part may be left out.
bool Place(Layout layout, const kroStageTypeSignature* shape, uint32_t nParts, const kroStage* const* s, uint32_t n,
           uint32_t channels, Placing placing, const kroStage** at)
{
    if (nParts == 0) return n == 0;
    if (n > 0 && PartTakes(layout, shape[0], s[0], placing)) {
        at[0] = s[0];
        if (Place(layout, shape + 1, nParts - 1, s + 1, n - 1, kroStageOutputChannels(s[0]), placing, at + 1))
            return true;
    }
    const bool mayLeaveOut = layout == Layout::Lut || shape[0] == kroStageTypeCurveSet ||
                             (shape[0] == kroStageTypeMatrix && channels == 3);
    if (!mayLeaveOut) return false;
    at[0] = NULL;
    return Place(layout, shape + 1, nParts - 1, s, n, channels, placing, at + 1);
}

// Finds the first shape of the layout that holds the stages, which take
// nInputs channels and chain. lutAtoB applies A, CLUT, M, matrix, B and allows
// B; M, matrix, B; A, CLUT, B; and all five, tried in that order. lutBtoA
// applies B, matrix, M, CLUT, A and allows the same subsets.
bool PlanLayout(const StageList& list, uint32_t nInputs, Layout layout, Placing placing, Placement& plan)
{
    const kroStageTypeSignature cv = kroStageTypeCurveSet, mt = kroStageTypeMatrix, cl = kroStageTypeCLut;
    static const kroStageTypeSignature kB[] = {cv}, kMMatB[] = {cv, mt, cv}, kACLutB[] = {cv, cl, cv};
    static const kroStageTypeSignature kAToB5[] = {cv, cl, cv, mt, cv}, kBToA5[] = {cv, mt, cv, cl, cv};
    struct Shape {
        const kroStageTypeSignature* types;
        uint32_t n;
    };
    const Shape abShapes[] = {{kB, 1}, {kMMatB, 3}, {kACLutB, 3}, {layout == Layout::AToB ? kAToB5 : kBToA5, 5}};
    const Shape lutShapes[] = {{kLutShape, 4}};
    const Shape* shapes = layout == Layout::Lut ? lutShapes : abShapes;
    const size_t nShapes = layout == Layout::Lut ? std::size(lutShapes) : std::size(abShapes);

    for (size_t k = 0; k < nShapes; k++) {
        Placement p;
        p.Shape = shapes[k].types;
        p.nParts = shapes[k].n;
        if (Place(layout, p.Shape, p.nParts, list.s, list.n, nInputs, placing, p.At)) {
            plan = p;
            return true;
        }
    }
    return false;
}

// A placement of a pipeline's stages and the stage list it refers to.
struct Fitting {
    StageList Stages;
    Placement Place;
};

// Fits a pipeline of sound chain into a layout: its stages as they are; else
// (unless AsItIs) with matrices as CLUTs in CLUT parts; else with consecutive
// matrices composed, which leaves fewer stages to place. Reports nothing.
bool FitLayout(const kroPipeline* lut, Layout layout, Fitting& f, bool AsItIs = false)
{
    const uint32_t nIn = kroPipelineInputChannels(lut);
    if (ListStages(lut, false, f.Stages)) {
        if (PlanLayout(f.Stages, nIn, layout, Placing::AsItIs, f.Place)) return true;
        if (AsItIs) return false;
        if (PlanLayout(f.Stages, nIn, layout, Placing::MatrixAsCLut, f.Place)) return true;
    }
    if (AsItIs) return false;
    f.Stages = StageList();
    return ListStages(lut, true, f.Stages) && f.Stages.Composed &&
           PlanLayout(f.Stages, nIn, layout, Placing::MatrixAsCLut, f.Place);
}

// Why no shape of the layout holds the stages FitLayout could not place: a
// matrix that would fit in a CLUT part but for values outside 0 to 1, or none
// at all.
const char* WhyNoPlacement(const kroPipeline* lut, Layout layout)
{
    for (bool compose : {false, true}) {
        StageList list;
        Placement p;
        if (ListStages(lut, compose, list) &&
            PlanLayout(list, kroPipelineInputChannels(lut), layout, Placing::AnyMatrixAsCLut, p))
            return kMatrixOutOfRangeText;
    }
    return kNoLayoutText;
}

// Whether the writer needs a copy in the layout's terms rather than the
// pipeline itself: composed matrices, a matrix that goes as a CLUT, and for
// lutAtoB/lutBtoA identity parts and float CLUTs (the 'mft1'/'mft2' writer
// fills missing parts and converts float CLUTs itself).
bool NeedsCopy(const Fitting& f, Layout layout)
{
    if (f.Stages.Composed) return true;
    for (uint32_t k = 0; k < f.Place.nParts; k++) {
        if (IsMatrixInCLutPart(f.Place, k)) return true;
        if (layout != Layout::Lut && (f.Place.At[k] == NULL || IsFloatCLut(f.Place.At[k]))) return true;
    }
    return false;
}

// The pipeline a placement describes, of the given pipeline's channel counts:
// matrices in CLUT parts as CLUTs, 16-bit CLUTs for float ones, and for
// lutAtoB/lutBtoA identities for the parts left out; an empty holder after a
// failure.
PipelinePtr BuildLayoutPipeline(kroContext ctx, const kroPipeline* lut, const Placement& plan, Layout layout)
{
    static const double kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    PipelinePtr copy(kroPipelineAlloc(ctx, kroPipelineInputChannels(lut), kroPipelineOutputChannels(lut)));
    if (!copy) return copy;
    uint32_t channels = kroPipelineInputChannels(lut);
    for (uint32_t k = 0; k < plan.nParts; k++) {
        kroStage* part;
        if (IsMatrixInCLutPart(plan, k))
            part = MatrixAsCLut(ctx, plan.At[k]);
        else if (plan.At[k] != NULL)
            part = StageForWriting(ctx, plan.At[k]);
        else if (layout == Layout::Lut)
            continue;
        else if (plan.Shape[k] == kroStageTypeMatrix)
            part = kroStageAllocMatrix(ctx, 3, 3, kIdentity3, NULL);
        else
            part = kroStageAllocToneCurves(ctx, channels, NULL);
        if (!Append(copy.get(), part)) return nullptr;
        channels = kroStageOutputChannels(part);
    }
    return ChainIsSound(copy.get()) ? std::move(copy) : nullptr;
}

// With Lut8, a curve set an 8-bit table holds: 256 entries, or the two-entry identity.
bool Lut8HoldsCurves(const kroStage* mpe)
{
    const _kroStageToneCurvesData* d = static_cast<const _kroStageToneCurvesData*>(kroStageData(mpe));
    for (uint32_t c = 0; c < d->nCurves; c++) {
        const uint32_t e = kroGetToneCurveEstimatedTableEntries(d->TheCurves[c]);
        const uint16_t* tab = kroGetToneCurveEstimatedTable(d->TheCurves[c]);
        if (e != 256 && !(e == 2 && tab[0] == 0 && tab[1] == 0xFFFF)) return false;
    }
    return true;
}

// Why the 'mft1' (Lut8) or 'mft2' layout cannot hold a pipeline (with AsItIs,
// its stages as they are), or NULL when it can. Without a CLUT the input and
// output counts must agree.
const char* MftRefusal(const kroPipeline* lut, bool Lut8, bool AsItIs)
{
    if (!ChainIsSound(lut)) return kStagesDoNotChainText;
    if (Lut8 && kroPipelineStageCount(lut) == 0) return kEmptyLut8Text;
    Fitting f;
    if (!FitLayout(lut, Layout::Lut, f, AsItIs)) return WhyNoPlacement(lut, Layout::Lut);
    if (f.Place.At[kLutCLutPart] == NULL && kroPipelineInputChannels(lut) != kroPipelineOutputChannels(lut))
        return kUnequalEmptyText;
    if (Lut8)
        for (uint32_t k = 0; k < f.Place.nParts; k++)
            if (f.Place.At[k] != NULL && f.Place.Shape[k] == kroStageTypeCurveSet && !Lut8HoldsCurves(f.Place.At[k]))
                return kLut8CurvesText;
    return NULL;
}

const char* ABRefusal(const kroPipeline* lut, Layout layout, bool AsItIs)
{
    if (!ChainIsSound(lut)) return kStagesDoNotChainText;
    if (kroPipelineStageCount(lut) == 0) return NULL;
    Fitting f;
    return FitLayout(lut, layout, f, AsItIs) ? NULL : WhyNoPlacement(lut, layout);
}

const char* LutRefusal(kroTagTypeSignature Type, const kroPipeline* lut, bool AsItIs)
{
    if (lut == NULL) return kNoLayoutText;
    switch (Type) {
    case KRO_SIG('m', 'f', 't', '1'): return MftRefusal(lut, true, AsItIs);
    case KRO_SIG('m', 'f', 't', '2'): return MftRefusal(lut, false, AsItIs);
    case KRO_SIG('m', 'A', 'B', ' '): return ABRefusal(lut, Layout::AToB, AsItIs);
    case KRO_SIG('m', 'B', 'A', ' '): return ABRefusal(lut, Layout::BToA, AsItIs);
    default: return NULL;
    }
}

bool IsLutType(kroTagTypeSignature Type)
{
    return Type == KRO_SIG('m', 'f', 't', '1') || Type == KRO_SIG('m', 'f', 't', '2') ||
           Type == KRO_SIG('m', 'A', 'B', ' ') || Type == KRO_SIG('m', 'B', 'A', ' ');
}

// The pipeline in the 'mft1'/'mft2' layout when its stages are not so already
// (composed matrices, a matrix in the CLUT part); true with an empty holder
// when the pipeline can go as it is or fits no way (the writer then says why).
bool FitMft(kroContext ctx, const kroPipeline* lut, PipelinePtr& fitted)
{
    Fitting f;
    if (!ChainIsSound(lut) || !FitLayout(lut, Layout::Lut, f) || !NeedsCopy(f, Layout::Lut)) return true;
    fitted = BuildLayoutPipeline(ctx, lut, f.Place, Layout::Lut);
    return (bool)fitted;
}

// ---------------------------------------------------------------------------
// 'mft1' and 'mft2' tables

bool Read8bitTables(kroContext ctx, kroIOHandler* io, kroPipeline* lut, uint32_t nChannels)
{
    if (nChannels == 0 || nChannels > kMaxLutChannels) return false;

    CurveSet curves;
    uint8_t bytes[256];
    uint16_t words[256];
    for (uint32_t c = 0; c < nChannels; c++) {
        if (io->Read(io, bytes, 1, 256) != 256) return false;
        for (int k = 0; k < 256; k++) words[k] = From8To16(bytes[k]);
        curves.c[c] = kroBuildTabulatedToneCurve16(ctx, 256, words);
        if (curves.c[c] == NULL) return false;
    }
    return Append(lut, kroStageAllocToneCurves(ctx, nChannels, curves.c));
}

bool Read16bitTables(kroContext ctx, kroIOHandler* io, kroPipeline* lut, uint32_t nChannels, uint32_t nEntries)
{
    if (nEntries == 0) return true; // no tables
    if (nEntries == 1 || nEntries > kMaxLut16TableEntries) return false;
    if (nChannels == 0 || nChannels > kMaxLutChannels) return false;

    Block buf(ctx, nEntries * (uint32_t)sizeof(uint16_t));
    if (buf.p == NULL) return false;
    uint16_t* words = static_cast<uint16_t*>(buf.p);

    CurveSet curves;
    for (uint32_t c = 0; c < nChannels; c++) {
        if (!ReadWords(io, nEntries, words)) return false;
        curves.c[c] = kroBuildTabulatedToneCurve16(ctx, nEntries, words);
        if (curves.c[c] == NULL) return false;
    }
    return Append(lut, kroStageAllocToneCurves(ctx, nChannels, curves.c));
}

// Curves == NULL gives the identity bytes 0 to 255 on every channel.
bool Write8bitTables(kroContext ctx, kroIOHandler* io, uint32_t nChannels, const kroStage* Curves)
{
    uint8_t bytes[256];
    for (uint32_t c = 0; c < nChannels; c++) {
        const kroToneCurve* t = Curves != NULL ? _kroStageCurveSetCurves(Curves)[c] : NULL;
        const uint32_t n = t != NULL ? kroGetToneCurveEstimatedTableEntries(t) : 2;
        const uint16_t* tab = t != NULL ? kroGetToneCurveEstimatedTable(t) : NULL;
        if (t == NULL || (n == 2 && tab[0] == 0 && tab[1] == 0xFFFF)) {
            for (int k = 0; k < 256; k++) bytes[k] = (uint8_t)k;
        } else if (n == 256) {
            for (int k = 0; k < 256; k++) bytes[k] = From16To8(tab[k]);
        } else {
            kroSignalError(ctx, kroErrorRange, "LUT8 needs 256 entries on prelinearization");
            return false;
        }
        if (!io->Write(io, 256, bytes)) return false;
    }
    return true;
}

bool Write16bitTables(kroIOHandler* io, const kroStage* Curves)
{
    _kroAssert(Curves != NULL);
    const uint32_t n = kroStageOutputChannels(Curves);
    kroToneCurve** curves = _kroStageCurveSetCurves(Curves);
    for (uint32_t c = 0; c < n; c++) {
        const kroToneCurve* t = curves[c];
        if (!WriteWords(io, kroGetToneCurveEstimatedTableEntries(t), kroGetToneCurveEstimatedTable(t))) return false;
    }
    return true;
}

// The entry count shared by every curve of a set, or 0 when they differ or
// cannot be written as an 'mft2' table that reads back.
uint32_t SharedTableEntries(const kroStage* Curves)
{
    const uint32_t n = kroStageOutputChannels(Curves);
    kroToneCurve** curves = _kroStageCurveSetCurves(Curves);
    const uint32_t e = kroGetToneCurveEstimatedTableEntries(curves[0]);
    for (uint32_t c = 1; c < n; c++)
        if (kroGetToneCurveEstimatedTableEntries(curves[c]) != e) return 0;
    return e >= 2 && e <= kMaxLut16TableEntries ? e : 0;
}

bool ReadMatrix9(kroIOHandler* io, double m[9])
{
    for (int k = 0; k < 9; k++)
        if (!_kroRead15Fixed16Number(io, &m[k])) return false;
    return true;
}

// The leading matrix of an 'mft1'/'mft2' body: a stage only for 3 inputs and a
// matrix that is not the identity.
bool AppendLeadingMatrix(kroContext ctx, kroPipeline* lut, uint32_t nInputs, const double m[9])
{
    if (nInputs != 3) return true;
    kroMAT3 mat;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) mat.v[r].n[c] = m[r * 3 + c];
    if (_kroMAT3isIdentity(&mat)) return true;
    return Append(lut, kroStageAllocMatrix(ctx, 3, 3, m, NULL));
}

// A 16-bit CLUT of nGrid points per input, filled from the stream by Fill.
template <typename FillFn>
bool AppendCLut(kroContext ctx, kroPipeline* lut, const uint32_t grid[], uint32_t nInputs, uint32_t nOutputs,
                uint32_t nEntries, FillFn Fill)
{
    StagePtr clut(kroStageAllocCLut16bitGranular(ctx, grid, nInputs, nOutputs, NULL));
    if (!clut) return false;
    _kroStageCLutData* d = CLutData(clut.get());
    if (d == NULL || d->Tab.T == NULL || d->nEntries != nEntries) return false;
    if (!Fill(d->Tab.T)) return false;
    return Append(lut, clut.release());
}

struct MftParts {
    kroStage* Matrix = NULL;
    kroStage* PreCurves = NULL;
    kroStage* CLut = NULL;
    kroStage* PostCurves = NULL;
    uint32_t GridPoints = 0;
};

// Splits a pipeline into the four parts of an 'mft1'/'mft2' body, in that
// order, each optional. Anything the layout cannot hold fails: a matrix that
// is not first or not 3 x 3 without offsets (the layout has no offsets), a
// CLUT of floats or of unequal or more than 255 grid points, and counts that
// do not chain.
bool SplitMftPipeline(kroContext ctx, const kroPipeline* lut, const char* UnsuitableText, MftParts& parts)
{
    kroStage* s = kroPipelineGetPtrToFirstStage(lut);
    if (s != NULL && kroStageType(s) == kroStageTypeMatrix) {
        if (!IsPlainMatrix3x3(s, true)) return false;
        parts.Matrix = s;
        s = kroStageNext(s);
    }
    if (s != NULL && kroStageType(s) == kroStageTypeCurveSet) {
        parts.PreCurves = s;
        s = kroStageNext(s);
    }
    if (s != NULL && kroStageType(s) == kroStageTypeCLut) {
        parts.CLut = s;
        s = kroStageNext(s);
    }
    if (s != NULL && kroStageType(s) == kroStageTypeCurveSet) {
        parts.PostCurves = s;
        s = kroStageNext(s);
    }
    if (s != NULL) {
        kroSignalError(ctx, kroErrorUnsupported, "%s", UnsuitableText);
        return false;
    }

    if (!ChainIsSound(lut)) return false;
    // Without a CLUT the input tables feed the output tables directly: an empty pipeline of unequal counts
    // would give a tag that no reader can chain.
    if (parts.CLut == NULL && kroPipelineInputChannels(lut) != kroPipelineOutputChannels(lut)) {
        kroSignalError(ctx, kroErrorUnsupported, "%s", UnsuitableText);
        return false;
    }
    if (parts.PreCurves != NULL && !CurveSetIsComplete(parts.PreCurves)) return false;
    if (parts.PostCurves != NULL && !CurveSetIsComplete(parts.PostCurves)) return false;

    if (parts.CLut != NULL) {
        const _kroStageCLutData* d = CLutData(parts.CLut);
        if (d == NULL || d->Params == NULL || d->HasFloatValues) return false;
        const kroInterpParams* p = d->Params;
        parts.GridPoints = p->nSamples[0];
        for (uint32_t k = 1; k < p->nInputs; k++) {
            if (p->nSamples[k] != parts.GridPoints) {
                kroSignalError(ctx, kroErrorUnsupported,
                               "LUT with different samples per dimension not suitable to be saved as LUT16");
                return false;
            }
        }
        if (parts.GridPoints > 255) return false; // one byte in the header
    }
    return true;
}

bool WriteMftHeader(kroIOHandler* io, const kroPipeline* lut, const MftParts& parts)
{
    if (!_kroWriteUInt8Number(io, (uint8_t)kroPipelineInputChannels(lut))) return false;
    if (!_kroWriteUInt8Number(io, (uint8_t)kroPipelineOutputChannels(lut))) return false;
    if (!_kroWriteUInt8Number(io, (uint8_t)parts.GridPoints)) return false;
    if (!_kroWriteUInt8Number(io, 0)) return false;

    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double* m = kIdentity;
    if (parts.Matrix != NULL) m = static_cast<const _kroStageMatrixData*>(kroStageData(parts.Matrix))->Double;
    for (int k = 0; k < 9; k++)
        if (!_kroWrite15Fixed16Number(io, m[k])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// 'mAB ' and 'mBA ' parts

// Where a body sits in the stream: its tag start and its end.
struct TagSpan {
    uint64_t Base; // tag start (the type base)
    uint64_t End;  // one past the last readable byte
};

// The stream position of a part, or false when fewer than MinBytes remain there.
bool PartPosition(const TagSpan& span, uint32_t Offset, uint64_t MinBytes, uint32_t& pos)
{
    const uint64_t p = span.Base + Offset;
    if (p > span.End || span.End - p < MinBytes) return false;
    pos = (uint32_t)p;
    return true;
}

kroToneCurve* ReadTypedCurve(kroTagTypeEntry* self, kroIOHandler* io, const TagSpan& span)
{
    const uint64_t pos = io->Tell(io);
    if (pos > span.End || span.End - pos < kMinCurveBytes) return NULL;

    const kroTagTypeSignature sig = _kroReadTypeBase(io);
    if (sig != kCurveType && sig != kParaType) {
        char text[5];
        _kroSignatureToText(text, sig);
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unknown curve type '%s'", text);
        return NULL;
    }
    kroTagTypeEntry handler;
    if (_kroCopyTagTypeHandler(self->ContextID, self->ICCVersion, sig, &handler) == NULL || handler.ReadPtr == NULL)
        return NULL;

    uint32_t nItems = 0;
    const uint64_t body = span.End - (pos + 8);
    return static_cast<kroToneCurve*>(handler.ReadPtr(&handler, io, &nItems, (uint32_t)body));
}

kroStage* ReadCurvePart(kroTagTypeEntry* self, kroIOHandler* io, const TagSpan& span, uint32_t Offset,
                        uint32_t nCurves)
{
    if (nCurves == 0 || nCurves > kMaxLutChannels) return NULL;
    uint32_t pos;
    if (!PartPosition(span, Offset, (uint64_t)nCurves * kMinCurveBytes, pos)) return NULL;
    if (!io->Seek(io, pos)) return NULL;

    CurveSet curves;
    for (uint32_t c = 0; c < nCurves; c++) {
        curves.c[c] = ReadTypedCurve(self, io, span);
        if (curves.c[c] == NULL) return NULL;
        if (!_kroReadAlignment(io)) return NULL;
    }
    return kroStageAllocToneCurves(self->ContextID, nCurves, curves.c);
}

kroStage* ReadClutPart(kroTagTypeEntry* self, kroIOHandler* io, const TagSpan& span, uint32_t Offset,
                       uint32_t nInputs, uint32_t nOutputs)
{
    if (nInputs == 0 || nInputs > KRO_MAX_INPUT_DIMENSIONS || nOutputs == 0 || nOutputs > kMaxLutChannels)
        return NULL;
    uint32_t pos;
    if (!PartPosition(span, Offset, 20, pos)) return NULL;
    if (!io->Seek(io, pos)) return NULL;

    uint8_t head[20];
    if (io->Read(io, head, 1, sizeof head) != sizeof head) return NULL;
    for (int k = 0; k < 16; k++)
        if (head[k] == 1) return NULL; // a dimension of one point cannot be interpolated
    const uint32_t precision = head[16];
    if (precision != 1 && precision != 2) {
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unknown precision of '%d'", (int)precision);
        return NULL;
    }

    // Node count against the values the part can hold, by division so it cannot wrap.
    const uint64_t maxNodes = (span.End - pos - 20) / ((uint64_t)nOutputs * precision);
    uint32_t grid[KRO_MAX_INPUT_DIMENSIONS];
    uint64_t nodes = 1;
    for (uint32_t k = 0; k < nInputs; k++) {
        grid[k] = head[k];
        if (grid[k] == 0 || nodes > maxNodes / grid[k]) return NULL;
        nodes *= grid[k];
    }
    const uint32_t nEntries = (uint32_t)(nodes * nOutputs);

    StagePtr clut(kroStageAllocCLut16bitGranular(self->ContextID, grid, nInputs, nOutputs, NULL));
    if (!clut) return NULL;
    _kroStageCLutData* d = CLutData(clut.get());
    if (d == NULL || d->Tab.T == NULL || d->nEntries != nEntries) return NULL;
    const bool ok = precision == 1 ? ReadBytesAsWords(io, nEntries, d->Tab.T) : ReadWords(io, nEntries, d->Tab.T);
    return ok ? clut.release() : NULL;
}

kroStage* ReadMatrixPart(kroTagTypeEntry* self, kroIOHandler* io, const TagSpan& span, uint32_t Offset)
{
    uint32_t pos;
    if (!PartPosition(span, Offset, 12 * 4, pos)) return NULL;
    if (!io->Seek(io, pos)) return NULL;

    double m[9], off[3];
    if (!ReadMatrix9(io, m)) return NULL;
    for (int k = 0; k < 3; k++)
        if (!_kroRead15Fixed16Number(io, &off[k])) return NULL;
    return kroStageAllocMatrix(self->ContextID, 3, 3, m, off);
}

// Curves without segments, the three-segment sampled form and inverted curves
// have no 'para' form and go out as 'curv' tables.
kroTagTypeSignature CurvePartType(const kroToneCurve* t, kroTagTypeSignature Preferred)
{
    if (t->nSegments == 0) return kCurveType;
    if (t->nSegments == 3 && t->Segments[1].Type == 0) return kCurveType;
    if (t->Segments[0].Type < 0) return kCurveType;
    return Preferred;
}

bool WriteCurvePart(kroTagTypeEntry* self, kroIOHandler* io, kroTagTypeSignature Preferred, const kroStage* mpe)
{
    if (Preferred != kCurveType && Preferred != kParaType) {
        char text[5];
        _kroSignatureToText(text, Preferred);
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unknown curve type '%s'", text);
        return false;
    }
    const uint32_t n = kroStageOutputChannels(mpe);
    kroToneCurve** curves = _kroStageCurveSetCurves(mpe);
    for (uint32_t c = 0; c < n; c++) {
        const kroTagTypeSignature type = CurvePartType(curves[c], Preferred);
        kroTagTypeEntry handler;
        if (_kroCopyTagTypeHandler(self->ContextID, self->ICCVersion, type, &handler) == NULL ||
            handler.WritePtr == NULL)
            return false;

        if (!_kroWriteTypeBase(io, type)) return false;
        if (!handler.WritePtr(&handler, io, curves[c], 1)) return false;
        if (!_kroWriteAlignment(io)) return false;
    }
    return true;
}

bool WriteClutPart(kroTagTypeEntry* self, kroIOHandler* io, uint32_t Precision, const kroStage* mpe)
{
    const _kroStageCLutData* d = CLutData(mpe);
    if (d == NULL || d->Params == NULL) return false;
    if (d->HasFloatValues) {
        kroSignalError(self->ContextID, kroErrorNotSuitable, "Cannot save floating point data, CLUT are 8 or 16 bit only");
        return false;
    }
    if (Precision != 1 && Precision != 2) {
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unknown precision of '%d'", (int)Precision);
        return false;
    }

    const kroInterpParams* p = d->Params;
    uint8_t head[20] = {};
    if (p->nInputs > 16) return false;
    for (uint32_t k = 0; k < p->nInputs; k++) {
        if (p->nSamples[k] > 255) return false; // one byte per dimension
        head[k] = (uint8_t)p->nSamples[k];
    }
    head[16] = (uint8_t)Precision;
    if (!io->Write(io, sizeof head, head)) return false;

    const bool ok = Precision == 1 ? WriteWordsAsBytes(io, d->nEntries, d->Tab.T) : WriteWords(io, d->nEntries, d->Tab.T);
    return ok && _kroWriteAlignment(io);
}

// Always 3 x 3 with three offsets: the only matrix the layout holds.
bool WriteMatrixPart(kroIOHandler* io, const kroStage* mpe)
{
    const _kroStageMatrixData* d = static_cast<const _kroStageMatrixData*>(kroStageData(mpe));
    for (int k = 0; k < 9; k++)
        if (!_kroWrite15Fixed16Number(io, d->Double[k])) return false;
    for (int k = 0; k < 3; k++)
        if (!_kroWrite15Fixed16Number(io, d->Offset != NULL ? d->Offset[k] : 0)) return false;
    return true;
}

void* ReadLutAB(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag, LutDirection dir)
{
    *nItems = 0;
    const uint32_t bodyStart = io->Tell(io);
    if (bodyStart < 8) return NULL; // the type base stands before the body
    TagSpan span;
    span.Base = bodyStart - 8;
    span.End = bodyStart + ReadableBody(io, SizeOfTag);
    if (span.End - span.Base < kLutABHeaderBytes) return NULL;

    uint8_t nIn, nOut;
    uint16_t pad;
    uint32_t offB, offMat, offM, offC, offA;
    if (!_kroReadUInt8Number(io, &nIn) || !_kroReadUInt8Number(io, &nOut) || !_kroReadUInt16Number(io, &pad))
        return NULL;
    if (!_kroReadUInt32Number(io, &offB) || !_kroReadUInt32Number(io, &offMat) || !_kroReadUInt32Number(io, &offM) ||
        !_kroReadUInt32Number(io, &offC) || !_kroReadUInt32Number(io, &offA))
        return NULL;
    if (nIn == 0 || nIn >= kMaxLutChannels || nOut == 0 || nOut >= kMaxLutChannels) return NULL;

    PipelinePtr lut(kroPipelineAlloc(self->ContextID, nIn, nOut));
    if (!lut) return NULL;

    auto curves = [&](uint32_t off, uint32_t n) { return Append(lut.get(), ReadCurvePart(self, io, span, off, n)); };
    auto clut = [&](uint32_t off) { return Append(lut.get(), ReadClutPart(self, io, span, off, nIn, nOut)); };
    auto matrix = [&](uint32_t off) { return Append(lut.get(), ReadMatrixPart(self, io, span, off)); };

    if (dir == LutDirection::AToB) {
        if (offA != 0 && !curves(offA, nIn)) return NULL;
        if (offC != 0 && !clut(offC)) return NULL;
        if (offM != 0 && !curves(offM, nOut)) return NULL;
        if (offMat != 0 && !matrix(offMat)) return NULL;
        if (offB != 0 && !curves(offB, nOut)) return NULL;
    } else {
        if (offB != 0 && !curves(offB, nIn)) return NULL;
        if (offMat != 0 && !matrix(offMat)) return NULL;
        if (offM != 0 && !curves(offM, nIn)) return NULL;
        if (offC != 0 && !clut(offC)) return NULL;
        if (offA != 0 && !curves(offA, nOut)) return NULL;
    }

    *nItems = 1;
    return lut.release();
}

struct ABParts {
    kroStage* A = NULL;
    kroStage* CLut = NULL;
    kroStage* M = NULL;
    kroStage* Matrix = NULL;
    kroStage* B = NULL;
};

bool SplitABPipeline(const kroPipeline* lut, LutDirection dir, ABParts& p)
{
    if (kroPipelineStageCount(lut) == 0) return true;

    const kroStageTypeSignature cv = kroStageTypeCurveSet, mt = kroStageTypeMatrix, cl = kroStageTypeCLut;
    if (dir == LutDirection::AToB) {
        if (kroPipelineCheckAndRetreiveStages(lut, 1, cv, &p.B)) return true;
        if (kroPipelineCheckAndRetreiveStages(lut, 3, cv, mt, cv, &p.M, &p.Matrix, &p.B)) return true;
        if (kroPipelineCheckAndRetreiveStages(lut, 3, cv, cl, cv, &p.A, &p.CLut, &p.B)) return true;
        return kroPipelineCheckAndRetreiveStages(lut, 5, cv, cl, cv, mt, cv, &p.A, &p.CLut, &p.M, &p.Matrix, &p.B);
    }
    if (kroPipelineCheckAndRetreiveStages(lut, 1, cv, &p.B)) return true;
    if (kroPipelineCheckAndRetreiveStages(lut, 3, cv, mt, cv, &p.B, &p.Matrix, &p.M)) return true;
    if (kroPipelineCheckAndRetreiveStages(lut, 3, cv, cl, cv, &p.B, &p.CLut, &p.A)) return true;
    return kroPipelineCheckAndRetreiveStages(lut, 5, cv, mt, cv, cl, cv, &p.B, &p.Matrix, &p.M, &p.CLut, &p.A);
}

kroBool WriteLutAB(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, LutDirection dir)
{
    const kroPipeline* given = static_cast<const kroPipeline*>(Ptr);
    const char* unsuitable = dir == LutDirection::AToB ? "LUT is not suitable to be saved as LutAToB"
                                                       : "LUT is not suitable to be saved as LutBToA";
    const uint32_t bodyStart = io->Tell(io);
    if (bodyStart < 8) return FALSE; // the type base stands before the body
    const uint32_t base = bodyStart - 8;
    if (!ChainIsSound(given)) return FALSE;

    // A pipeline of another shape is written as one of the four, with identity parts where it has none and
    // its matrices fitted as the layout needs.
    const kroPipeline* lut = given;
    PipelinePtr fitted;
    if (kroPipelineStageCount(given) > 0) {
        Fitting f;
        if (!FitLayout(given, LayoutOf(dir), f)) {
            kroSignalError(self->ContextID, kroErrorNotSuitable, "%s", unsuitable);
            return FALSE;
        }
        if (NeedsCopy(f, LayoutOf(dir))) {
            fitted = BuildLayoutPipeline(self->ContextID, given, f.Place, LayoutOf(dir));
            if (!fitted) return FALSE;
            lut = fitted.get();
        }
    }

    ABParts p;
    if (!SplitABPipeline(lut, dir, p)) {
        kroSignalError(self->ContextID, kroErrorNotSuitable, "%s", unsuitable);
        return FALSE;
    }

    if (!_kroWriteUInt8Number(io, (uint8_t)kroPipelineInputChannels(lut))) return FALSE;
    if (!_kroWriteUInt8Number(io, (uint8_t)kroPipelineOutputChannels(lut))) return FALSE;
    if (!_kroWriteUInt16Number(io, 0)) return FALSE;

    const uint32_t offsetsAt = io->Tell(io);
    for (int k = 0; k < 5; k++)
        if (!_kroWriteUInt32Number(io, 0)) return FALSE;

    uint32_t offA = 0, offC = 0, offM = 0, offMat = 0, offB = 0;
    if (p.A != NULL) {
        offA = io->Tell(io) - base;
        if (!WriteCurvePart(self, io, kParaType, p.A)) return FALSE;
    }
    if (p.CLut != NULL) {
        offC = io->Tell(io) - base;
        if (!WriteClutPart(self, io, _kroPipelineSaveAs8Bits(given) ? 1 : 2, p.CLut)) return FALSE;
    }
    if (p.M != NULL) {
        offM = io->Tell(io) - base;
        if (!WriteCurvePart(self, io, kParaType, p.M)) return FALSE;
    }
    if (p.Matrix != NULL) {
        offMat = io->Tell(io) - base;
        if (!WriteMatrixPart(io, p.Matrix)) return FALSE;
    }
    if (p.B != NULL) {
        offB = io->Tell(io) - base;
        if (!WriteCurvePart(self, io, kParaType, p.B)) return FALSE;
    }

    const uint32_t end = io->Tell(io);
    if (!io->Seek(io, offsetsAt)) return FALSE;
    for (uint32_t off : {offB, offMat, offM, offC, offA})
        if (!_kroWriteUInt32Number(io, off)) return FALSE;
    return io->Seek(io, end);
}

} // namespace

uint32_t _kroTableEntryCount(uint32_t nOutputs, uint32_t nGridPoints, uint32_t nInputs)
{
    if (nGridPoints == 0 || nOutputs == 0) return 0;
    uint32_t power = 1;
    for (uint32_t k = 0; k < nInputs; k++) {
        power *= nGridPoints;
        if (power > 0xFFFFFFFFu / nGridPoints) return 0xFFFFFFFFu;
    }
    if (power > 0xFFFFFFFFu / nOutputs) return 0xFFFFFFFFu;
    return power * nOutputs;
}

const char* _kroLutTypeRefusal(kroTagTypeSignature Type, const kroPipeline* lut)
{
    return LutRefusal(Type, lut, false);
}

kroBool _kroLutTypeHolds(kroTagTypeSignature Type, const kroPipeline* lut)
{
    return IsLutType(Type) && LutRefusal(Type, lut, false) == NULL ? TRUE : FALSE;
}

kroBool _kroLutTypeHoldsAsItIs(kroTagTypeSignature Type, const kroPipeline* lut)
{
    return IsLutType(Type) && LutRefusal(Type, lut, true) == NULL ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// What 'mft1' and 'mft2' share

namespace {

// The channel and grid counts that open both types, and their padding byte. A grid of one point holds no table.
bool ReadMftCounts(kroIOHandler* io, uint8_t* nIn, uint8_t* nOut, uint8_t* nGrid)
{
    uint8_t pad;
    if (!_kroReadUInt8Number(io, nIn) || !_kroReadUInt8Number(io, nOut) || !_kroReadUInt8Number(io, nGrid) ||
        !_kroReadUInt8Number(io, &pad))
        return false;
    if (*nGrid == 1) return false;
    return *nIn != 0 && *nIn <= kMaxLutChannels && *nOut != 0 && *nOut <= kMaxLutChannels;
}

// The pipeline as the 'mft1'/'mft2' writers take it: fitted into their layout and with 16-bit CLUTs. Copies made
// on the way are held by fitted and words; NULL when it cannot be made so.
const kroPipeline* MftReady(kroContext ctx, const kroPipeline* lut, PipelinePtr& fitted, PipelinePtr& words)
{
    if (!FitMft(ctx, lut, fitted)) return NULL;
    if (fitted) lut = fitted.get();
    if (HasFloatCLut(lut)) {
        words = WithWordCLuts(ctx, lut);
        if (!words) return NULL;
        lut = words.get();
    }
    return lut;
}

} // namespace

// ---------------------------------------------------------------------------
// 'mft1'

void* _kroType_LUT8_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    const kroContext ctx = self->ContextID;
    const uint64_t body = ReadableBody(io, SizeOfTag);

    uint8_t nIn, nOut, nGrid;
    if (!ReadMftCounts(io, &nIn, &nOut, &nGrid)) return NULL;

    const uint32_t nEntries = _kroTableEntryCount(nOut, nGrid, nIn);
    if (nEntries == 0xFFFFFFFFu) return NULL;
    const uint64_t need = kLut8HeaderBytes + 256ull * nIn + nEntries + 256ull * nOut;
    if (need > body) return NULL;

    double m[9];
    if (!ReadMatrix9(io, m)) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, nIn, nOut));
    if (!lut) return NULL;
    if (!AppendLeadingMatrix(ctx, lut.get(), nIn, m)) return NULL;
    if (!Read8bitTables(ctx, io, lut.get(), nIn)) return NULL;
    if (nEntries > 0) {
        uint32_t grid[KRO_MAX_INPUT_DIMENSIONS];
        std::fill_n(grid, nIn, (uint32_t)nGrid);
        if (!AppendCLut(ctx, lut.get(), grid, nIn, nOut, nEntries,
                        [&](uint16_t* t) { return ReadBytesAsWords(io, nEntries, t); }))
            return NULL;
    }
    if (!Read8bitTables(ctx, io, lut.get(), nOut)) return NULL;
    // The table is 8-bit data: a copy written elsewhere stays 8-bit, and so in the 8-bit Lab encoding.
    kroPipelineSetSaveAs8bitsFlag(lut.get(), TRUE);

    *nItems = 1;
    return lut.release();
}

kroBool _kroType_LUT8_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroContext ctx = self->ContextID;
    PipelinePtr fitted, words;
    const kroPipeline* lut = MftReady(ctx, static_cast<const kroPipeline*>(Ptr), fitted, words);
    if (lut == NULL) return FALSE;
    if (kroPipelineStageCount(lut) == 0) {
        kroSignalError(ctx, kroErrorUnsupported, "empty LUT8 is not supported");
        return FALSE;
    }
    MftParts parts;
    if (!SplitMftPipeline(ctx, lut, "LUT is not suitable to be saved as LUT8", parts)) return FALSE;
    if (!WriteMftHeader(io, lut, parts)) return FALSE;

    const uint32_t nIn = kroPipelineInputChannels(lut), nOut = kroPipelineOutputChannels(lut);
    if (!Write8bitTables(ctx, io, nIn, parts.PreCurves)) return FALSE;

    const uint32_t nEntries = _kroTableEntryCount(nOut, parts.GridPoints, nIn);
    if (nEntries == 0xFFFFFFFFu) return FALSE;
    if (nEntries > 0 && parts.CLut != NULL) {
        const _kroStageCLutData* d = CLutData(parts.CLut);
        if (d->nEntries != nEntries || !WriteWordsAsBytes(io, nEntries, d->Tab.T)) return FALSE;
    }
    return Write8bitTables(ctx, io, nOut, parts.PostCurves) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// 'mft2'

void* _kroType_LUT16_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    const kroContext ctx = self->ContextID;
    const uint64_t body = ReadableBody(io, SizeOfTag);

    uint8_t nIn, nOut, nGrid;
    if (!ReadMftCounts(io, &nIn, &nOut, &nGrid)) return NULL;

    double m[9];
    if (!ReadMatrix9(io, m)) return NULL;

    uint16_t nInEntries, nOutEntries;
    if (!_kroReadUInt16Number(io, &nInEntries) || !_kroReadUInt16Number(io, &nOutEntries)) return NULL;
    if (nInEntries > kMaxLut16TableEntries || nOutEntries > kMaxLut16TableEntries) return NULL;

    const uint32_t nEntries = _kroTableEntryCount(nOut, nGrid, nIn);
    if (nEntries == 0xFFFFFFFFu) return NULL;
    const uint64_t words = (uint64_t)nIn * nInEntries + nEntries + (uint64_t)nOut * nOutEntries;
    if (body < kLut16HeaderBytes || words > (body - kLut16HeaderBytes) / 2) return NULL;

    PipelinePtr lut(kroPipelineAlloc(ctx, nIn, nOut));
    if (!lut) return NULL;
    if (!AppendLeadingMatrix(ctx, lut.get(), nIn, m)) return NULL;
    if (!Read16bitTables(ctx, io, lut.get(), nIn, nInEntries)) return NULL;
    if (nEntries > 0) {
        uint32_t grid[KRO_MAX_INPUT_DIMENSIONS];
        std::fill_n(grid, nIn, (uint32_t)nGrid);
        if (!AppendCLut(ctx, lut.get(), grid, nIn, nOut, nEntries,
                        [&](uint16_t* t) { return ReadWords(io, nEntries, t); }))
            return NULL;
    }
    if (!Read16bitTables(ctx, io, lut.get(), nOut, nOutEntries)) return NULL;

    *nItems = 1;
    return lut.release();
}

kroBool _kroType_LUT16_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    const kroContext ctx = self->ContextID;
    const char* unsuitable = "LUT is not suitable to be saved as LUT16";
    PipelinePtr fitted, words;
    const kroPipeline* lut = MftReady(ctx, static_cast<const kroPipeline*>(Ptr), fitted, words);
    if (lut == NULL) return FALSE;
    MftParts parts;
    if (!SplitMftPipeline(ctx, lut, unsuitable, parts)) return FALSE;

    // One entry count per table set stands in the header: every curve of a set
    // must have it, and it must be one the reader takes.
    const uint32_t nInEntries = parts.PreCurves != NULL ? SharedTableEntries(parts.PreCurves) : 2;
    const uint32_t nOutEntries = parts.PostCurves != NULL ? SharedTableEntries(parts.PostCurves) : 2;
    if (nInEntries == 0 || nOutEntries == 0) {
        kroSignalError(ctx, kroErrorUnsupported, "%s", unsuitable);
        return FALSE;
    }

    if (!WriteMftHeader(io, lut, parts)) return FALSE;
    if (!_kroWriteUInt16Number(io, (uint16_t)nInEntries) || !_kroWriteUInt16Number(io, (uint16_t)nOutEntries))
        return FALSE;

    static const uint16_t kIdentityPair[2] = {0, 0xFFFF};
    const uint32_t nIn = kroPipelineInputChannels(lut), nOut = kroPipelineOutputChannels(lut);
    if (parts.PreCurves != NULL) {
        if (!Write16bitTables(io, parts.PreCurves)) return FALSE;
    } else {
        for (uint32_t c = 0; c < nIn; c++)
            if (!WriteWords(io, 2, kIdentityPair)) return FALSE;
    }

    const uint32_t nEntries = _kroTableEntryCount(nOut, parts.GridPoints, nIn);
    if (nEntries == 0xFFFFFFFFu) return FALSE;
    if (nEntries > 0 && parts.CLut != NULL) {
        const _kroStageCLutData* d = CLutData(parts.CLut);
        if (d->nEntries != nEntries || !WriteWords(io, nEntries, d->Tab.T)) return FALSE;
    }

    if (parts.PostCurves != NULL) return Write16bitTables(io, parts.PostCurves) ? TRUE : FALSE;
    for (uint32_t c = 0; c < nOut; c++)
        if (!WriteWords(io, 2, kIdentityPair)) return FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------
// 'mAB ' and 'mBA '

void* _kroType_LUTA2B_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    return ReadLutAB(self, io, nItems, SizeOfTag, LutDirection::AToB);
}

kroBool _kroType_LUTA2B_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    return WriteLutAB(self, io, Ptr, LutDirection::AToB);
}

void* _kroType_LUTB2A_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    return ReadLutAB(self, io, nItems, SizeOfTag, LutDirection::BToA);
}

kroBool _kroType_LUTB2A_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t)
{
    return WriteLutAB(self, io, Ptr, LutDirection::BToA);
}
