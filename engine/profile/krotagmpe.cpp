// Multi-process element tags ('mpet'): a float pipeline stored as a list of process elements, each a curve set
// of segmented curves ('cvst'), a matrix with offsets ('matf') or a float CLUT ('clut'). The element handlers are
// looked up like tag types, among the context's element plug-ins first, so a plug-in can add element kinds.
//
// Everything a body declares (channel counts, element and curve positions, segment and sample counts, grid
// sizes) is checked against the bytes really held by the tag, and by the element or curve at hand, before
// anything is allocated or read. Positions must point past their own table and inside the enclosing body, and
// the pieces a table lists may together claim no more bytes than follow the table: each byte of a tag is decoded
// at most once, so shared or overlapping entries cannot multiply the work or the memory of a small tag.

#include "kro_profile.h"

#include <cstring>

namespace {

// Channel limits of a pipeline and of every element read into one.
constexpr uint32_t kMaxChannels = KRO_MAX_PIPELINE_CHANNELS;
// The CLUT element always stores 16 grid sizes, 0 past the input count.
constexpr uint32_t kGridBytes = 16;
// The 8 bytes every element and every sub-element opens with: its signature and a reserved word.
constexpr uint32_t kElementHeader = 8;
// One {offset, size} pair of a position table.
constexpr uint32_t kPositionEntry = 8;

constexpr kroTagTypeSignature kSigCurf = KRO_SIG('c', 'u', 'r', 'f');
constexpr kroTagTypeSignature kSigParf = KRO_SIG('p', 'a', 'r', 'f');
constexpr kroTagTypeSignature kSigSamf = KRO_SIG('s', 'a', 'm', 'f');

// Parameters of the three formula segments of a segmented curve; formula type t is the engine's type t + 6.
constexpr uint32_t kFormulaParams[3] = {4, 5, 5};
constexpr int32_t kFormulaTypeBase = 6;

// ---------------------------------------------------------------------------------------------
// Bounded reading
// ---------------------------------------------------------------------------------------------

// The first absolute position past a body that starts at `start` and claims `size` bytes: the claim, cut to what
// the handler can deliver when it knows its size. 0 when the body does not fit a 32-bit stream.
uint32_t BodyEnd(const kroIOHandler* io, uint32_t start, uint64_t size)
{
    uint64_t end = (uint64_t)start + size;
    if (io->ReportedSize != 0 && end > io->ReportedSize) end = io->ReportedSize;
    if (end > 0xFFFFFFFFull || end < start) return 0;
    return (uint32_t)end;
}

// Reads ICC numbers from a handler without passing the end of the piece being decoded. A read that would pass
// it fails before the handler is asked, so a lying size never reads neighbouring data.
class Window {
public:
    Window(kroIOHandler* io, uint32_t end) : io_(io), end_(end) {}

    kroIOHandler* io() const { return io_; }
    uint32_t end() const { return end_; }
    uint32_t at() const { return io_->Tell(io_); }
    // Bytes from the current position to the end.
    uint32_t Left() const
    {
        const uint32_t pos = at();
        return pos < end_ ? end_ - pos : 0;
    }
    bool Holds(uint64_t bytes) const { return bytes <= Left(); }

    bool U16(uint16_t* v) const { return Holds(2) && _kroReadUInt16Number(io_, v); }
    bool U32(uint32_t* v) const { return Holds(4) && _kroReadUInt32Number(io_, v); }
    bool F32(float* v) const { return Holds(4) && _kroReadFloat32Number(io_, v); }
    bool Bytes(uint8_t* v, uint32_t n) const { return Holds(n) && io_->Read(io_, v, 1, n) == n; }
    // Moves to an absolute position inside the window.
    bool Seek(uint32_t pos) const { return pos <= end_ && io_->Seek(io_, pos); }

private:
    kroIOHandler* io_;
    uint32_t end_;
};

// One entry of a position table, as an absolute position.
struct Piece {
    uint32_t start;
    uint32_t size;
};

// Reads `count` {offset, size} pairs at the window's position; offsets count from `base`. Every piece must start
// at or past the end of the table and end inside the window, and the pieces together may claim no more than the
// bytes after the table. The caller has checked that count pairs fit the window.
bool ReadPositionTable(const Window& w, uint32_t count, uint32_t base, Piece pieces[])
{
    const uint64_t tableEnd = (uint64_t)w.at() + (uint64_t)count * kPositionEntry;
    if (tableEnd > w.end()) return false;
    const uint64_t room = w.end() - tableEnd;

    uint64_t claimed = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t offset, size;
        if (!w.U32(&offset) || !w.U32(&size)) return false;
        const uint64_t start = (uint64_t)base + offset;
        if (start < tableEnd || start > w.end() || size > w.end() - start) return false;
        claimed += size;
        if (claimed > room) return false;
        pieces[i].start = (uint32_t)start;
        pieces[i].size = size;
    }
    return true;
}

// Writes the pairs of a position table at `table`, then returns to the end of what was written after it.
bool WritePositionPairs(kroIOHandler* io, uint32_t table, uint32_t count, const Piece pieces[], uint32_t base)
{
    const uint32_t end = io->Tell(io);
    if (!io->Seek(io, table)) return false;
    for (uint32_t i = 0; i < count; i++) {
        if (!_kroWriteUInt32Number(io, pieces[i].start - base)) return false;
        if (!_kroWriteUInt32Number(io, pieces[i].size)) return false;
    }
    return io->Seek(io, end);
}

// Writes `count` zero pairs as the placeholder of a position table.
bool WritePositionPlaceholder(kroIOHandler* io, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        if (!_kroWriteUInt32Number(io, 0) || !_kroWriteUInt32Number(io, 0)) return false;
    }
    return true;
}

// The element start of a reader called just after the 8-byte element header.
bool ElementStart(kroIOHandler* io, uint32_t* start)
{
    const uint32_t at = io->Tell(io);
    if (at < kElementHeader) return false;
    *start = at - kElementHeader;
    return true;
}

// The handler row of an element type: the context's element plug-ins first, then the built-in rows.
kroTagTypeEntry* FindElementHandler(kroContext ContextID, kroTagTypeSignature sig)
{
    const _kroTagTypePluginChunkType* chunk =
        (const _kroTagTypePluginChunkType*)_kroContextGetClientChunk(ContextID, kroChunkMpeTypes);
    return _kroFindTypeHandler(sig, chunk != NULL ? chunk->TagTypes : NULL, kroBuiltinMpeTypes);
}

void SignalUnknown(kroContext ContextID, const char* fmt, kroSignature sig)
{
    char text[5];
    _kroSignatureToText(text, sig);
    kroSignalError(ContextID, kroErrorUnsupported, fmt, text);
}

// ---------------------------------------------------------------------------------------------
// Segmented curves
// ---------------------------------------------------------------------------------------------

// The temporary segments of a curve being read, freed with their samples.
class SegmentList {
public:
    SegmentList(kroContext ctx) : ctx_(ctx) {}
    ~SegmentList()
    {
        if (seg_ == NULL) return;
        for (uint32_t i = 0; i < n_; i++) {
            if (seg_[i].SampledPoints != NULL) _kroFree(ctx_, seg_[i].SampledPoints);
        }
        _kroFree(ctx_, seg_);
    }
    SegmentList(const SegmentList&) = delete;
    SegmentList& operator=(const SegmentList&) = delete;

    bool Alloc(uint32_t n)
    {
        seg_ = (kroToneCurveSegment*)_kroCalloc(ctx_, n, sizeof(kroToneCurveSegment));
        if (seg_ == NULL) return false;
        n_ = n;
        return true;
    }
    kroToneCurveSegment& operator[](uint32_t i) { return seg_[i]; }
    const kroToneCurveSegment* data() const { return seg_; }

private:
    kroContext ctx_;
    kroToneCurveSegment* seg_ = NULL;
    uint32_t n_ = 0;
};

// Reads one formula or sampled segment record into seg.
bool ReadSegment(kroTagTypeEntry* self, const Window& w, kroToneCurveSegment* seg)
{
    uint32_t sig, reserved;
    if (!w.U32(&sig) || !w.U32(&reserved)) return false;

    if (sig == kSigParf) {
        uint16_t type, pad;
        if (!w.U16(&type) || !w.U16(&pad)) return false;
        if (type > 2) return false;
        const uint32_t nParams = kFormulaParams[type];
        if (!w.Holds((uint64_t)nParams * 4)) return false;
        for (uint32_t i = 0; i < nParams; i++) {
            float v;
            if (!w.F32(&v)) return false;
            seg->Params[i] = v;
        }
        seg->Type = (int32_t)type + kFormulaTypeBase;
        return true;
    }

    if (sig == kSigSamf) {
        uint32_t count;
        if (!w.U32(&count)) return false;
        if (count > w.Left() / 4) return false;
        // The first point is implicit: it continues the segment before, and is filled in once the curve exists.
        seg->Type = 0;
        seg->nGridPoints = count + 1;
        seg->SampledPoints = (float*)_kroCalloc(self->ContextID, count + 1, sizeof(float));
        if (seg->SampledPoints == NULL) return false;
        for (uint32_t i = 1; i <= count; i++) {
            if (!w.F32(&seg->SampledPoints[i])) return false;
        }
        return true;
    }

    SignalUnknown(self->ContextID, "Unknown curve element type '%s' found.", sig);
    return false;
}

// Reads a segmented curve ('curf') that takes at most the window's bytes.
kroToneCurve* ReadCurveSegments(kroTagTypeEntry* self, const Window& w)
{
    // Smallest record: the 12-byte head, then per segment a breakpoint (one fewer than segments) and a segment
    // of at least 12 bytes (an empty sampled one): 8 + 16 x segments.
    uint32_t sig, reserved;
    uint16_t nSegments, pad;
    if (!w.U32(&sig) || sig != kSigCurf || !w.U32(&reserved)) return NULL;
    if (!w.U16(&nSegments) || !w.U16(&pad)) return NULL;
    if (nSegments == 0 || nSegments > (w.Left() + 4) / 16) return NULL;

    SegmentList seg(self->ContextID);
    if (!seg.Alloc(nSegments)) return NULL;

    seg[0].x0 = KRO_CURVE_MINUS_INF;
    for (uint32_t k = 0; k + 1 < nSegments; k++) {
        float bp;
        // Breakpoints run upwards: segment k covers (breakpoint k - 1, breakpoint k].
        if (!w.F32(&bp) || bp < seg[k].x0) return NULL;
        seg[k].x1 = bp;
        seg[k + 1].x0 = bp;
    }
    seg[nSegments - 1u].x1 = KRO_CURVE_PLUS_INF;

    bool anySampled = false;
    for (uint32_t k = 0; k < nSegments; k++) {
        if (!ReadSegment(self, w, &seg[k])) return NULL;
        anySampled |= seg[k].Type == 0;
    }

    kroToneCurve* curve = kroBuildSegmentedToneCurve(self->ContextID, nSegments, seg.data());
    if (curve == NULL || !anySampled) return curve;

    // A sampled segment starts where the curve before it ends: its first point is the curve's value at its
    // start, which belongs to the segment before. Filled in order, so each uses the points set before it.
    // With the breakpoints in order no segment from k on covers that start, so the curve's evaluation, which
    // walks the segments from the last one down, gives the same value on a view of the first k segments, and
    // a curve of many sampled segments costs no walk over all of them for each.
    for (uint32_t k = 0; k < curve->nSegments; k++) {
        kroToneCurveSegment* s = &curve->Segments[k];
        if (s->Type != 0) continue;
        kroToneCurve view = *curve;
        if (k > 0) view.nSegments = k;
        s->SampledPoints[0] = kroEvalToneCurveFloat(&view, s->x0);
    }
    // The 16-bit table was sampled while those points were still 0; build the curve again from the completed
    // segments so that table and segments agree.
    kroToneCurve* done = kroBuildSegmentedToneCurve(self->ContextID, curve->nSegments, curve->Segments);
    kroFreeToneCurve(curve);
    return done;
}

bool WriteCurveSegments(kroIOHandler* io, const kroToneCurve* curve)
{
    // A curve of a bare 16-bit table has no segments to store.
    const uint32_t n = curve->nSegments;
    if (n == 0 || n > 0xFFFF) return false;

    if (!_kroWriteUInt32Number(io, kSigCurf) || !_kroWriteUInt32Number(io, 0)) return false;
    if (!_kroWriteUInt16Number(io, (uint16_t)n) || !_kroWriteUInt16Number(io, 0)) return false;
    for (uint32_t k = 0; k + 1 < n; k++) {
        if (!_kroWriteFloat32Number(io, curve->Segments[k].x1)) return false;
    }

    for (uint32_t k = 0; k < n; k++) {
        const kroToneCurveSegment* s = &curve->Segments[k];
        if (s->Type == 0) {
            if (s->nGridPoints == 0 || s->SampledPoints == NULL) return false;
            if (!_kroWriteUInt32Number(io, kSigSamf) || !_kroWriteUInt32Number(io, 0)) return false;
            if (!_kroWriteUInt32Number(io, s->nGridPoints - 1)) return false;
            for (uint32_t i = 1; i < s->nGridPoints; i++) {
                if (!_kroWriteFloat32Number(io, s->SampledPoints[i])) return false;
            }
        }
        else {
            const int32_t type = s->Type - kFormulaTypeBase;
            if (type < 0 || type > 2) return false;
            if (!_kroWriteUInt32Number(io, kSigParf) || !_kroWriteUInt32Number(io, 0)) return false;
            if (!_kroWriteUInt16Number(io, (uint16_t)type) || !_kroWriteUInt16Number(io, 0)) return false;
            for (uint32_t i = 0; i < kFormulaParams[type]; i++) {
                if (!_kroWriteFloat32Number(io, (kroFloat32Number)s->Params[i])) return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Process elements of a pipeline
// ---------------------------------------------------------------------------------------------

// The stages read so far, chained in order and handed to the pipeline in one step at the end (appending one by
// one would walk the whole chain for each).
class StageChain {
public:
    ~StageChain()
    {
        while (head_ != NULL) {
            kroStage* next = head_->Next;
            kroStageFree(head_);
            head_ = next;
        }
    }
    StageChain() = default;
    StageChain(const StageChain&) = delete;
    StageChain& operator=(const StageChain&) = delete;

    void Append(kroStage* s)
    {
        s->Next = NULL;
        if (tail_ == NULL)
            head_ = s;
        else
            tail_->Next = s;
        tail_ = s;
    }
    const kroStage* last() const { return tail_; }

    // Moves the chain into an empty pipeline; the pipeline's own chain check sets and checks its channels.
    bool MoveInto(kroPipeline* lut)
    {
        if (head_ == NULL) return true;
        kroStage* tail = tail_;
        if (head_ == tail) {
            head_ = tail_ = NULL;
        }
        else {
            kroStage* before = head_;
            while (before->Next != tail) before = before->Next;
            before->Next = NULL;
            lut->Elements = head_;
            head_ = tail_ = NULL;
        }
        return kroPipelineInsertStage(lut, kroAtEnd, tail) != FALSE;
    }

private:
    kroStage* head_ = NULL;
    kroStage* tail_ = NULL;
};

// Reads the element at `piece`, appending its stage (if it makes one) to the chain. `channels` is the output
// count of the chain so far and becomes that of the element read.
bool ReadProcessElement(kroTagTypeEntry* self, kroIOHandler* io, StageChain* chain, uint32_t* channels,
                        const Piece& piece)
{
    const Window w(io, BodyEnd(io, piece.start, piece.size));
    if (!w.Seek(piece.start) || !w.Holds(kElementHeader)) return false;

    uint32_t type, reserved;
    if (!w.U32(&type) || !w.U32(&reserved)) return false;

    const kroTagTypeEntry* row = FindElementHandler(self->ContextID, type);
    if (row == NULL) {
        SignalUnknown(self->ContextID, "Unknown MPE type '%s' found.", type);
        return false;
    }
    // Rows without a reader ('bACS', 'eACS') mark places in the list and carry no stage.
    if (row->ReadPtr == NULL) return true;

    uint32_t nItems = 0;
    kroStage* stage = (kroStage*)row->ReadPtr(self, io, &nItems, piece.size);
    if (stage == NULL) return false;
    if (stage->InputChannels != *channels) {
        kroStageFree(stage);
        return false;
    }
    *channels = stage->OutputChannels;
    chain->Append(stage);
    return true;
}

// Owns the temporary curves of a curve set.
struct CurveArray {
    kroToneCurve* c[kMaxChannels] = {};
    ~CurveArray()
    {
        for (kroToneCurve* p : c) kroFreeToneCurve(p);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// 'mpet'
// ---------------------------------------------------------------------------------------------

void* _kroType_MPE_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    uint32_t base;
    if (!ElementStart(io, &base)) return NULL;
    const Window w(io, BodyEnd(io, base, (uint64_t)kElementHeader + SizeOfTag));

    uint16_t inputs, outputs;
    uint32_t count;
    if (!w.U16(&inputs) || !w.U16(&outputs) || !w.U32(&count)) return NULL;
    if (inputs == 0 || inputs > kMaxChannels || outputs == 0 || outputs > kMaxChannels) return NULL;
    // The table alone takes 8 bytes an element, and every element at least its 8-byte header.
    if (count > w.Left() / (kPositionEntry + kElementHeader)) return NULL;

    kroPipeline* lut = kroPipelineAlloc(self->ContextID, inputs, outputs);
    if (lut == NULL) return NULL;

    bool ok = true;
    if (count > 0) {
        Piece* pieces = (Piece*)_kroCalloc(self->ContextID, count, sizeof(Piece));
        ok = pieces != NULL && ReadPositionTable(w, count, base, pieces);

        StageChain chain;
        uint32_t channels = inputs;
        for (uint32_t i = 0; ok && i < count; i++) ok = ReadProcessElement(self, io, &chain, &channels, pieces[i]);
        if (pieces != NULL) _kroFree(self->ContextID, pieces);

        ok = ok && channels == outputs && chain.MoveInto(lut);
    }
    if (!ok || kroPipelineInputChannels(lut) != inputs || kroPipelineOutputChannels(lut) != outputs) {
        kroPipelineFree(lut);
        return NULL;
    }
    *nItems = 1;
    return lut;
}

kroBool _kroType_MPE_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)nItems;
    const kroPipeline* lut = (const kroPipeline*)Ptr;
    uint32_t base;
    if (!ElementStart(io, &base)) return FALSE;

    const uint32_t count = kroPipelineStageCount(lut);
    if (count == 0) return FALSE;

    const uint32_t inputs = kroPipelineInputChannels(lut);
    const uint32_t outputs = kroPipelineOutputChannels(lut);
    if (!_kroWriteUInt16Number(io, (uint16_t)inputs) || !_kroWriteUInt16Number(io, (uint16_t)outputs)) return FALSE;
    if (!_kroWriteUInt32Number(io, count)) return FALSE;

    const uint32_t table = io->Tell(io);
    if (!WritePositionPlaceholder(io, count)) return FALSE;

    Piece* pieces = (Piece*)_kroCalloc(self->ContextID, count, sizeof(Piece));
    if (pieces == NULL) return FALSE;

    bool ok = true;
    uint32_t i = 0;
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); ok && s != NULL; s = s->Next, i++) {
        const uint32_t start = io->Tell(io);
        const kroTagTypeEntry* row = FindElementHandler(self->ContextID, s->Type);
        if (row == NULL || row->WritePtr == NULL) {
            SignalUnknown(self->ContextID, "Found unknown MPE type '%s'", s->Type);
            ok = false;
            break;
        }
        ok = _kroWriteUInt32Number(io, s->Type) && _kroWriteUInt32Number(io, 0) && row->WritePtr(self, io, s, 1) &&
             _kroWriteAlignment(io);
        pieces[i].start = start;
        pieces[i].size = io->Tell(io) - start;
    }
    ok = ok && WritePositionPairs(io, table, count, pieces, base);
    _kroFree(self->ContextID, pieces);
    return ok ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// 'cvst': one segmented curve per channel
// ---------------------------------------------------------------------------------------------

void* _kroType_MPEcurve_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    uint32_t base;
    if (!ElementStart(io, &base)) return NULL;
    const Window w(io, BodyEnd(io, base, SizeOfTag));

    uint16_t inputs, outputs;
    if (!w.U16(&inputs) || !w.U16(&outputs)) return NULL;
    if (inputs != outputs || inputs == 0 || inputs > kMaxChannels) return NULL;
    if (!w.Holds((uint64_t)inputs * kPositionEntry)) return NULL;

    Piece pieces[kMaxChannels];
    if (!ReadPositionTable(w, inputs, base, pieces)) return NULL;

    CurveArray curves;
    for (uint32_t i = 0; i < inputs; i++) {
        const Window cw(io, pieces[i].start + pieces[i].size);
        if (!cw.Seek(pieces[i].start)) return NULL;
        curves.c[i] = ReadCurveSegments(self, cw);
        if (curves.c[i] == NULL) return NULL;
    }

    kroStage* stage = kroStageAllocToneCurves(self->ContextID, inputs, curves.c);
    if (stage != NULL) *nItems = 1;
    return stage;
}

kroBool _kroType_MPEcurve_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)self;
    (void)nItems;
    const kroStage* stage = (const kroStage*)Ptr;
    const _kroStageToneCurvesData* data = (const _kroStageToneCurvesData*)stage->Data;
    const uint32_t n = stage->InputChannels;
    if (data == NULL || data->nCurves < n || n > KRO_MAX_STAGE_CHANNELS) return FALSE;

    uint32_t base;
    if (!ElementStart(io, &base)) return FALSE;
    if (!_kroWriteUInt16Number(io, (uint16_t)n) || !_kroWriteUInt16Number(io, (uint16_t)n)) return FALSE;

    const uint32_t table = io->Tell(io);
    if (!WritePositionPlaceholder(io, n)) return FALSE;

    Piece pieces[KRO_MAX_STAGE_CHANNELS];
    for (uint32_t i = 0; i < n; i++) {
        pieces[i].start = io->Tell(io);
        if (!WriteCurveSegments(io, data->TheCurves[i])) return FALSE;
        pieces[i].size = io->Tell(io) - pieces[i].start;
    }
    return WritePositionPairs(io, table, n, pieces, base) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// 'matf': outputs x inputs matrix, then one offset per output
// ---------------------------------------------------------------------------------------------

void* _kroType_MPEmatrix_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    uint32_t base;
    if (!ElementStart(io, &base)) return NULL;
    const Window w(io, BodyEnd(io, base, SizeOfTag));

    uint16_t inputs, outputs;
    if (!w.U16(&inputs) || !w.U16(&outputs)) return NULL;
    if (inputs == 0 || inputs > kMaxChannels || outputs == 0 || outputs > kMaxChannels) return NULL;
    const uint32_t nValues = (uint32_t)inputs * outputs;
    if (!w.Holds((uint64_t)(nValues + outputs) * 4)) return NULL;

    double matrix[kMaxChannels * kMaxChannels];
    double offsets[kMaxChannels];
    for (uint32_t i = 0; i < nValues; i++) {
        float v;
        if (!w.F32(&v)) return NULL;
        matrix[i] = v;
    }
    for (uint32_t i = 0; i < outputs; i++) {
        float v;
        if (!w.F32(&v)) return NULL;
        offsets[i] = v;
    }

    kroStage* stage = kroStageAllocMatrix(self->ContextID, outputs, inputs, matrix, offsets);
    if (stage != NULL) *nItems = 1;
    return stage;
}

kroBool _kroType_MPEmatrix_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)self;
    (void)nItems;
    const kroStage* stage = (const kroStage*)Ptr;
    const _kroStageMatrixData* data = (const _kroStageMatrixData*)stage->Data;
    const uint32_t inputs = stage->InputChannels;
    const uint32_t outputs = stage->OutputChannels;
    if (data == NULL || data->Double == NULL) return FALSE;

    if (!_kroWriteUInt16Number(io, (uint16_t)inputs) || !_kroWriteUInt16Number(io, (uint16_t)outputs)) return FALSE;
    for (uint32_t i = 0; i < inputs * outputs; i++) {
        if (!_kroWriteFloat32Number(io, (kroFloat32Number)data->Double[i])) return FALSE;
    }
    for (uint32_t i = 0; i < outputs; i++) {
        const double v = data->Offset != NULL ? data->Offset[i] : 0.0;
        if (!_kroWriteFloat32Number(io, (kroFloat32Number)v)) return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// 'clut': float CLUT, the last input varying fastest
// ---------------------------------------------------------------------------------------------

void* _kroType_MPEclut_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    uint32_t base;
    if (!ElementStart(io, &base)) return NULL;
    const Window w(io, BodyEnd(io, base, SizeOfTag));

    uint16_t inputs, outputs;
    uint8_t grid[kGridBytes];
    if (!w.U16(&inputs) || !w.U16(&outputs) || !w.Bytes(grid, kGridBytes)) return NULL;
    if (inputs == 0 || inputs > kMaxChannels || outputs == 0 || outputs > kMaxChannels) return NULL;

    // The table must be there in full: nodes x outputs floats within the element. Multiplying up by division
    // keeps the node count below that bound at every step.
    const uint64_t maxNodes = (uint64_t)(w.Left() / 4) / outputs;
    uint32_t dims[kMaxChannels];
    uint64_t nodes = 1;
    for (uint32_t i = 0; i < inputs; i++) {
        if (grid[i] < 2) return NULL;
        if (nodes > maxNodes / grid[i]) return NULL;
        nodes *= grid[i];
        dims[i] = grid[i];
    }

    kroStage* stage = kroStageAllocCLutFloatGranular(self->ContextID, dims, inputs, outputs, NULL);
    if (stage == NULL) return NULL;
    _kroStageCLutData* data = (_kroStageCLutData*)stage->Data;
    for (uint32_t i = 0; i < data->nEntries; i++) {
        if (!w.F32(&data->Tab.TFloat[i])) {
            kroStageFree(stage);
            return NULL;
        }
    }
    *nItems = 1;
    return stage;
}

kroBool _kroType_MPEclut_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)self;
    (void)nItems;
    const kroStage* stage = (const kroStage*)Ptr;
    const _kroStageCLutData* data = (const _kroStageCLutData*)stage->Data;
    const uint32_t inputs = stage->InputChannels;
    // Only float tables can be stored, and only grids an 8-bit size can describe.
    if (data == NULL || !data->HasFloatValues || data->Params == NULL || inputs >= kGridBytes) return FALSE;

    uint8_t grid[kGridBytes] = {};
    for (uint32_t i = 0; i < inputs; i++) {
        if (data->Params->nSamples[i] > 0xFF) return FALSE;
        grid[i] = (uint8_t)data->Params->nSamples[i];
    }

    if (!_kroWriteUInt16Number(io, (uint16_t)inputs) || !_kroWriteUInt16Number(io, (uint16_t)stage->OutputChannels))
        return FALSE;
    if (!io->Write(io, kGridBytes, grid)) return FALSE;
    for (uint32_t i = 0; i < data->nEntries; i++) {
        if (!_kroWriteFloat32Number(io, data->Tab.TFloat[i])) return FALSE;
    }
    return TRUE;
}
