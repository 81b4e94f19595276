// Tag types of display calibration and of the older print-side records:
// 'vcgt' (video-card gamma), 'MHC2' (display calibration matrix and curves),
// 'bfd ' (under-colour removal and black generation), 'crdi' (PostScript
// colour rendering dictionary names) and 'scrn' (halftone screening).
//
// Every handler is called with the I/O positioned just past the 8-byte type
// base and is given the body size (tag size less 8). Every count, size and
// offset taken from the body is checked against what remains of it before
// anything is allocated or read, so a hostile tag fails quickly and cheaply.

#include "kro_profile.h"

#include <cmath>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// Shared helpers

// A scratch block of the handler's context, freed on every path.
struct ScratchFree {
    kroContext ctx;
    void operator()(void* p) const { _kroFree(ctx, p); }
};
template <typename T>
using Scratch = std::unique_ptr<T, ScratchFree>;

// Reads the value stored at base + offset and comes back to where it was.
template <typename Fn>
kroBool ReadAt(kroIOHandler* io, uint32_t base, uint32_t offset, Fn&& fn)
{
    const uint32_t here = io->Tell(io);
    if (offset > UINT32_MAX - base) return FALSE;
    if (!io->Seek(io, base + offset)) return FALSE;
    if (!fn()) return FALSE;
    return io->Seek(io, here);
}

// ---------------------------------------------------------------------------
// 'vcgt'

constexpr uint32_t kVcgtTable = 0;
constexpr uint32_t kVcgtFormula = 1;
constexpr uint32_t kVcgtTableHeader = 4 + 3 * 2; // form, channels, entries, entry size
constexpr uint32_t kVcgtFormulaBody = 4 + 9 * 4;  // form, three times gamma, minimum, maximum
constexpr uint32_t kVcgtWrittenEntries = 256;
// Some writers declare 256 one-byte entries yet store them as two bytes; their
// body is this long.
constexpr uint32_t kVcgtMislabelledBody = 1576;

// The parametric type that holds a formula channel: y = (max - min) x^g + min on x >= 0.
constexpr int32_t kVcgtFormulaType = 5;

// One channel of the formula form and the parameters of the type-5 curve it
// stands for. FALSE when the numbers describe no usable curve: a gamma at or
// below 0, a maximum below the minimum, or a scale that is not finite.
kroBool VcgtFormulaParams(double gamma, double lo, double hi, double params[KRO_MAX_CURVE_PARAMS])
{
    if (!std::isfinite(gamma) || !std::isfinite(lo) || !std::isfinite(hi)) return FALSE;
    if (gamma <= 0 || hi < lo) return FALSE;
    const double a = std::pow(hi - lo, 1.0 / gamma);
    if (!std::isfinite(a)) return FALSE;
    for (int i = 0; i < KRO_MAX_CURVE_PARAMS; ++i) params[i] = 0;
    params[0] = gamma;
    params[1] = a;
    params[5] = lo;
    return TRUE;
}

// The gamma, minimum and maximum of a curve when the formula form holds it
// exactly: one type-5 segment over the whole line with no offset, no linear
// part and no toe (b = c = d = f = 0), whose three numbers survive the
// s15Fixed16 encoding as a curve the reader accepts. Anything else would be
// written as a different curve, so it goes into the table form instead.
kroBool VcgtCurveAsFormula(const kroToneCurve* curve, double out[3])
{
    if (kroGetToneCurveParametricType(curve) != kVcgtFormulaType) return FALSE;
    const kroToneCurveSegment* seg = kroGetToneCurveSegment(0, curve);
    if (seg == NULL) return FALSE;
    if (seg->x0 > KRO_CURVE_MINUS_INF || seg->x1 < KRO_CURVE_PLUS_INF) return FALSE;

    const double* p = seg->Params;
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    if (b != 0 || c != 0 || d != 0 || f != 0) return FALSE;
    if (!std::isfinite(g) || !std::isfinite(a) || !std::isfinite(e) || g <= 0 || a < 0) return FALSE;

    const double hi = std::pow(a, g) + e;
    // Outside the s15Fixed16 range the numbers would saturate.
    const double kMin = -32768.0, kMax = 32767.0 + 65535.0 / 65536.0;
    for (double v : {g, e, hi}) {
        if (!(v >= kMin && v <= kMax)) return FALSE;
    }

    // The numbers as they will be read back must still make a valid curve.
    double check[KRO_MAX_CURVE_PARAMS];
    const double gq = _kro15Fixed16toDouble(_kroDoubleTo15Fixed16(g));
    const double loq = _kro15Fixed16toDouble(_kroDoubleTo15Fixed16(e));
    const double hiq = _kro15Fixed16toDouble(_kroDoubleTo15Fixed16(hi));
    if (!VcgtFormulaParams(gq, loq, hiq, check)) return FALSE;

    out[0] = g;
    out[1] = e;
    out[2] = hi;
    return TRUE;
}

void FreeCurveBlock(kroContext ctx, kroToneCurve** curves)
{
    if (curves == NULL) return;
    kroFreeToneCurveTriple(curves);
    _kroFree(ctx, curves);
}

// SizeOfTag is the whole body, the form word included.
kroBool ReadVcgtTable(kroTagTypeEntry* self, kroIOHandler* io, uint32_t SizeOfTag, kroToneCurve** curves)
{
    if (SizeOfTag < kVcgtTableHeader) return FALSE;
    uint16_t nChannels, nEntries, entrySize;
    if (!_kroReadUInt16Number(io, &nChannels)) return FALSE;
    if (nChannels != 3) {
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unsupported number of channels for VCGT '%d'", nChannels);
        return FALSE;
    }
    if (!_kroReadUInt16Number(io, &nEntries)) return FALSE;
    if (!_kroReadUInt16Number(io, &entrySize)) return FALSE;

    if (nEntries == 256 && entrySize == 1 && SizeOfTag == kVcgtMislabelledBody) entrySize = 2;
    if (entrySize != 1 && entrySize != 2) {
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unsupported bit depth for VCGT '%d'", entrySize * 8);
        return FALSE;
    }

    // The three tables must lie inside the body.
    const uint32_t remaining = SizeOfTag - kVcgtTableHeader;
    if (nEntries > remaining / (3u * entrySize)) return FALSE;

    for (int c = 0; c < 3; ++c) {
        curves[c] = kroBuildTabulatedToneCurve16(self->ContextID, nEntries, NULL);
        if (curves[c] == NULL) return FALSE;
        uint16_t* table = curves[c]->Table16;
        if (entrySize == 2) {
            if (!_kroReadUInt16Array(io, nEntries, table)) return FALSE;
        } else {
            for (uint32_t i = 0; i < nEntries; ++i) {
                uint8_t v;
                if (!_kroReadUInt8Number(io, &v)) return FALSE;
                table[i] = (uint16_t)(v * 257u);
            }
        }
    }
    return TRUE;
}

kroBool ReadVcgtFormula(kroTagTypeEntry* self, kroIOHandler* io, uint32_t SizeOfTag, kroToneCurve** curves)
{
    if (SizeOfTag < kVcgtFormulaBody) return FALSE;
    for (int c = 0; c < 3; ++c) {
        double gamma, lo, hi;
        if (!_kroRead15Fixed16Number(io, &gamma)) return FALSE;
        if (!_kroRead15Fixed16Number(io, &lo)) return FALSE;
        if (!_kroRead15Fixed16Number(io, &hi)) return FALSE;

        double params[KRO_MAX_CURVE_PARAMS];
        if (!VcgtFormulaParams(gamma, lo, hi, params)) return FALSE;
        curves[c] = kroBuildParametricToneCurve(self->ContextID, kVcgtFormulaType, params);
        if (curves[c] == NULL) return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

void* _kroType_vcgt_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    *nItems = 0;
    if (SizeOfTag < 4) return NULL;
    uint32_t form;
    if (!_kroReadUInt32Number(io, &form)) return NULL;

    auto** curves = (kroToneCurve**)_kroCalloc(self->ContextID, 3, sizeof(kroToneCurve*));
    if (curves == NULL) return NULL;

    kroBool ok;
    switch (form) {
    case kVcgtTable:
        ok = ReadVcgtTable(self, io, SizeOfTag, curves);
        break;
    case kVcgtFormula:
        ok = ReadVcgtFormula(self, io, SizeOfTag, curves);
        break;
    default:
        kroSignalError(self->ContextID, kroErrorUnsupported, "Unsupported tag type for VCGT '%d'", (int)form);
        ok = FALSE;
        break;
    }
    if (!ok) {
        FreeCurveBlock(self->ContextID, curves);
        return NULL;
    }
    *nItems = 1;
    return curves;
}

kroBool _kroType_vcgt_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)self;
    (void)nItems;
    auto** curves = (kroToneCurve**)Ptr;
    if (curves == NULL || curves[0] == NULL || curves[1] == NULL || curves[2] == NULL) return FALSE;

    double formula[3][3];
    const bool asFormula = VcgtCurveAsFormula(curves[0], formula[0]) && VcgtCurveAsFormula(curves[1], formula[1]) &&
                           VcgtCurveAsFormula(curves[2], formula[2]);
    if (asFormula) {
        if (!_kroWriteUInt32Number(io, kVcgtFormula)) return FALSE;
        for (const auto& ch : formula) {
            for (double v : ch) {
                if (!_kroWrite15Fixed16Number(io, v)) return FALSE;
            }
        }
        return TRUE;
    }

    if (!_kroWriteUInt32Number(io, kVcgtTable)) return FALSE;
    if (!_kroWriteUInt16Number(io, 3)) return FALSE;
    if (!_kroWriteUInt16Number(io, kVcgtWrittenEntries)) return FALSE;
    if (!_kroWriteUInt16Number(io, 2)) return FALSE;
    for (int c = 0; c < 3; ++c) {
        for (uint32_t j = 0; j < kVcgtWrittenEntries; ++j) {
            const float y = kroEvalToneCurveFloat(curves[c], (float)j / (float)(kVcgtWrittenEntries - 1));
            const uint16_t w = std::isnan(y) ? 0 : _kroRoundToWord((double)y * 65535.0);
            if (!_kroWriteUInt16Number(io, w)) return FALSE;
        }
    }
    return TRUE;
}

void* _kroType_vcgt_Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n)
{
    (void)n;
    auto* const* src = (kroToneCurve* const*)Ptr;
    if (src == NULL) return NULL;
    auto** curves = (kroToneCurve**)_kroCalloc(self->ContextID, 3, sizeof(kroToneCurve*));
    if (curves == NULL) return NULL;
    for (int c = 0; c < 3; ++c) {
        curves[c] = kroDupToneCurve(src[c]);
        if (curves[c] == NULL) {
            FreeCurveBlock(self->ContextID, curves);
            return NULL;
        }
    }
    return curves;
}

void _kroType_vcgt_Free(kroTagTypeEntry* self, void* Ptr)
{
    FreeCurveBlock(self->ContextID, (kroToneCurve**)Ptr);
}

} // extern "C"

// ---------------------------------------------------------------------------
// 'MHC2'

namespace {

constexpr uint32_t kMhc2Header = 4 + 4 + 4 + 4 * 4; // entries, two luminances, four offsets
constexpr uint32_t kMhc2MatrixBytes = 12 * 4;
constexpr uint32_t kMhc2CurveHead = 8;              // 'sf32' and 4 reserved bytes
constexpr kroSignature kSf32 = KRO_SIG('s', 'f', '3', '2');

void FreeMhc2(kroContext ctx, kroMhc2Record* r)
{
    if (r == NULL) return;
    _kroFree(ctx, r->RedCurve);
    _kroFree(ctx, r->GreenCurve);
    _kroFree(ctx, r->BlueCurve);
    _kroFree(ctx, r);
}

void SetIdentity(double m[3][4])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = (i == j) ? 1.0 : 0.0;
}

bool IsIdentity(const double m[3][4])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            const double want = (i == j) ? 1.0 : 0.0;
            if (!(std::fabs(m[i][j] - want) < 1.0 / 65535.0)) return false;
        }
    return true;
}

// TRUE when count bytes at offset from the tag start lie inside a tag of
// tagSize bytes.
bool InsideTag(uint32_t tagSize, uint32_t offset, uint32_t count)
{
    return offset <= tagSize && count <= tagSize - offset;
}

kroBool ReadDoubles(kroIOHandler* io, uint32_t n, double* out)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroRead15Fixed16Number(io, &out[i])) return FALSE;
    }
    return TRUE;
}

kroBool WriteCurve(kroIOHandler* io, uint32_t n, const double* v)
{
    if (!_kroWriteUInt32Number(io, kSf32)) return FALSE;
    if (!_kroWriteUInt32Number(io, 0)) return FALSE;
    for (uint32_t i = 0; i < n; ++i) {
        if (!_kroWrite15Fixed16Number(io, v[i])) return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

void* _kroType_MHC2_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    const kroContext ctx = self->ContextID;
    *nItems = 0;

    // Offsets count from the tag start, 8 bytes before the body.
    const uint32_t pos = io->Tell(io);
    if (pos < 8 || SizeOfTag > UINT32_MAX - 8) return NULL;
    const uint32_t base = pos - 8;
    const uint32_t tagSize = SizeOfTag + 8;
    if (SizeOfTag < kMhc2Header) return NULL;

    uint32_t n;
    if (!_kroReadUInt32Number(io, &n)) return NULL;
    if (n == 0 || n > KRO_MAX_MHC2_ENTRIES) return NULL;

    double minLum, peakLum;
    uint32_t matrixOffset, curveOffset[3];
    if (!_kroRead15Fixed16Number(io, &minLum) || !_kroRead15Fixed16Number(io, &peakLum)) return NULL;
    if (!_kroReadUInt32Number(io, &matrixOffset)) return NULL;
    for (uint32_t& off : curveOffset) {
        if (!_kroReadUInt32Number(io, &off)) return NULL;
    }

    // Every block the offsets name must lie inside the tag before anything is allocated.
    if (matrixOffset != 0 && !InsideTag(tagSize, matrixOffset, kMhc2MatrixBytes)) return NULL;
    for (uint32_t off : curveOffset) {
        if (!InsideTag(tagSize, off, kMhc2CurveHead)) return NULL;
        if (n > (tagSize - off - kMhc2CurveHead) / 4) return NULL;
    }

    auto* r = (kroMhc2Record*)_kroMallocZero(ctx, sizeof(kroMhc2Record));
    if (r == NULL) return NULL;
    r->CurveEntries = n;
    r->MinLuminance = minLum;
    r->PeakLuminance = peakLum;
    r->RedCurve = (double*)_kroCalloc(ctx, n, sizeof(double));
    r->GreenCurve = (double*)_kroCalloc(ctx, n, sizeof(double));
    r->BlueCurve = (double*)_kroCalloc(ctx, n, sizeof(double));
    if (r->RedCurve == NULL || r->GreenCurve == NULL || r->BlueCurve == NULL) {
        FreeMhc2(ctx, r);
        return NULL;
    }

    bool ok = true;
    if (matrixOffset == 0) {
        SetIdentity(r->XYZ2XYZmatrix);
    } else {
        ok = ReadAt(io, base, matrixOffset, [&] { return ReadDoubles(io, 12, &r->XYZ2XYZmatrix[0][0]); });
    }
    double* arrays[3] = {r->RedCurve, r->GreenCurve, r->BlueCurve};
    for (int c = 0; ok && c < 3; ++c) {
        ok = ReadAt(io, base, curveOffset[c] + kMhc2CurveHead, [&] { return ReadDoubles(io, n, arrays[c]); });
    }
    if (!ok) {
        FreeMhc2(ctx, r);
        return NULL;
    }
    *nItems = 1;
    return r;
}

kroBool _kroType_MHC2_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)self;
    (void)nItems;
    const auto* r = (const kroMhc2Record*)Ptr;
    if (r == NULL || r->RedCurve == NULL || r->GreenCurve == NULL || r->BlueCurve == NULL) return FALSE;

    const uint32_t pos = io->Tell(io);
    if (pos < 8) return FALSE;
    const uint32_t base = pos - 8;

    if (!_kroWriteUInt32Number(io, r->CurveEntries)) return FALSE;
    if (!_kroWrite15Fixed16Number(io, r->MinLuminance)) return FALSE;
    if (!_kroWrite15Fixed16Number(io, r->PeakLuminance)) return FALSE;
    const uint32_t offsetsAt = io->Tell(io);
    for (int i = 0; i < 4; ++i) {
        if (!_kroWriteUInt32Number(io, 0)) return FALSE;
    }

    uint32_t offsets[4] = {0, 0, 0, 0};
    if (!IsIdentity(r->XYZ2XYZmatrix)) {
        offsets[0] = io->Tell(io) - base;
        for (const auto& row : r->XYZ2XYZmatrix)
            for (double v : row) {
                if (!_kroWrite15Fixed16Number(io, v)) return FALSE;
            }
    }
    const double* arrays[3] = {r->RedCurve, r->GreenCurve, r->BlueCurve};
    for (int c = 0; c < 3; ++c) {
        offsets[c + 1] = io->Tell(io) - base;
        if (!WriteCurve(io, r->CurveEntries, arrays[c])) return FALSE;
    }

    // Fill in the offsets and leave the position after the blue curve, where the next tag goes.
    const uint32_t end = io->Tell(io);
    if (!io->Seek(io, offsetsAt)) return FALSE;
    for (uint32_t off : offsets) {
        if (!_kroWriteUInt32Number(io, off)) return FALSE;
    }
    return io->Seek(io, end);
}

void* _kroType_MHC2_Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n)
{
    (void)n;
    const kroContext ctx = self->ContextID;
    const auto* src = (const kroMhc2Record*)Ptr;
    if (src == NULL) return NULL;
    if (src->CurveEntries > UINT32_MAX / sizeof(double)) return NULL;
    const uint32_t bytes = src->CurveEntries * (uint32_t)sizeof(double);

    auto* r = (kroMhc2Record*)_kroDupMem(ctx, src, sizeof(kroMhc2Record));
    if (r == NULL) return NULL;
    r->RedCurve = r->GreenCurve = r->BlueCurve = NULL;
    r->RedCurve = (double*)_kroDupMem(ctx, src->RedCurve, bytes);
    r->GreenCurve = (double*)_kroDupMem(ctx, src->GreenCurve, bytes);
    r->BlueCurve = (double*)_kroDupMem(ctx, src->BlueCurve, bytes);
    if (r->RedCurve == NULL || r->GreenCurve == NULL || r->BlueCurve == NULL) {
        FreeMhc2(ctx, r);
        return NULL;
    }
    return r;
}

void _kroType_MHC2_Free(kroTagTypeEntry* self, void* Ptr)
{
    FreeMhc2(self->ContextID, (kroMhc2Record*)Ptr);
}

} // extern "C"

// ---------------------------------------------------------------------------
// 'bfd '

namespace {

// The longest description a 'bfd ' tag may carry.
constexpr uint32_t kMaxUcrBgDescription = 32000;

void FreeUcrBg(kroContext ctx, kroUcrBgRecord* r)
{
    if (r == NULL) return;
    kroFreeToneCurve(r->Ucr);
    kroFreeToneCurve(r->Bg);
    kroMLUfree(r->Desc);
    _kroFree(ctx, r);
}

// A counted table of 16-bit entries, taken from the remaining body size.
kroToneCurve* ReadCountedCurve(kroContext ctx, kroIOHandler* io, uint32_t* remaining)
{
    if (*remaining < 4) return NULL;
    uint32_t n;
    if (!_kroReadUInt32Number(io, &n)) return NULL;
    *remaining -= 4;
    if (n > *remaining / 2) return NULL;

    kroToneCurve* curve = kroBuildTabulatedToneCurve16(ctx, n, NULL);
    if (curve == NULL) return NULL;
    if (!_kroReadUInt16Array(io, n, curve->Table16)) {
        kroFreeToneCurve(curve);
        return NULL;
    }
    *remaining -= n * 2;
    return curve;
}

kroBool WriteCountedCurve(kroIOHandler* io, const kroToneCurve* curve)
{
    if (curve == NULL) return FALSE;
    const uint32_t n = kroGetToneCurveEstimatedTableEntries(curve);
    if (!_kroWriteUInt32Number(io, n)) return FALSE;
    return _kroWriteUInt16Array(io, n, kroGetToneCurveEstimatedTable(curve));
}

} // namespace

extern "C" {

void* _kroType_UcrBg_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    const kroContext ctx = self->ContextID;
    *nItems = 0;
    auto* r = (kroUcrBgRecord*)_kroMallocZero(ctx, sizeof(kroUcrBgRecord));
    if (r == NULL) return NULL;

    uint32_t remaining = SizeOfTag;
    r->Ucr = ReadCountedCurve(ctx, io, &remaining);
    if (r->Ucr != NULL) r->Bg = ReadCountedCurve(ctx, io, &remaining);
    if (r->Ucr == NULL || r->Bg == NULL || remaining > kMaxUcrBgDescription) {
        FreeUcrBg(ctx, r);
        return NULL;
    }

    Scratch<char> text((char*)_kroMalloc(ctx, remaining + 1), ScratchFree{ctx});
    r->Desc = kroMLUalloc(ctx, 1);
    bool ok = text != nullptr && r->Desc != NULL;
    if (ok && remaining > 0) ok = io->Read(io, text.get(), 1, remaining) == remaining;
    if (ok) {
        text.get()[remaining] = 0;
        ok = kroMLUsetASCII(r->Desc, "", "", text.get());
    }
    if (!ok) {
        FreeUcrBg(ctx, r);
        return NULL;
    }
    *nItems = 1;
    return r;
}

kroBool _kroType_UcrBg_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)nItems;
    const auto* r = (const kroUcrBgRecord*)Ptr;
    if (r == NULL) return FALSE;
    if (!WriteCountedCurve(io, r->Ucr) || !WriteCountedCurve(io, r->Bg)) return FALSE;

    // The description, with its terminator; nothing when there is no text.
    const uint32_t len = kroMLUgetASCII(r->Desc, "", "", NULL, 0);
    if (len == 0) return TRUE;
    Scratch<char> text((char*)_kroMalloc(self->ContextID, len), ScratchFree{self->ContextID});
    if (text == nullptr) return FALSE;
    kroMLUgetASCII(r->Desc, "", "", text.get(), len);
    return io->Write(io, len, text.get());
}

void* _kroType_UcrBg_Dup(kroTagTypeEntry* self, const void* Ptr, uint32_t n)
{
    (void)n;
    const kroContext ctx = self->ContextID;
    const auto* src = (const kroUcrBgRecord*)Ptr;
    if (src == NULL) return NULL;
    auto* r = (kroUcrBgRecord*)_kroMallocZero(ctx, sizeof(kroUcrBgRecord));
    if (r == NULL) return NULL;
    r->Ucr = kroDupToneCurve(src->Ucr);
    r->Bg = kroDupToneCurve(src->Bg);
    r->Desc = kroMLUdup(src->Desc);
    if ((src->Ucr != NULL && r->Ucr == NULL) || (src->Bg != NULL && r->Bg == NULL) ||
        (src->Desc != NULL && r->Desc == NULL)) {
        FreeUcrBg(ctx, r);
        return NULL;
    }
    return r;
}

void _kroType_UcrBg_Free(kroTagTypeEntry* self, void* Ptr)
{
    FreeUcrBg(self->ContextID, (kroUcrBgRecord*)Ptr);
}

} // extern "C"

// ---------------------------------------------------------------------------
// 'crdi'

namespace {

// The product name, then the rendering dictionary names of intents 0 to 3.
constexpr const char* kCrdCountries[5] = {"nm", "#0", "#1", "#2", "#3"};

} // namespace

extern "C" {

void* _kroType_CrdInfo_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    const kroContext ctx = self->ContextID;
    *nItems = 0;
    kroMLU* mlu = kroMLUalloc(ctx, 5);
    if (mlu == NULL) return NULL;

    uint32_t remaining = SizeOfTag;
    uint32_t stored = 0;
    for (const char* country : kCrdCountries) {
        if (remaining < 4) break;
        uint32_t k;
        if (!_kroReadUInt32Number(io, &k)) break;
        if (k >= 0xFFFFFFFCu || k > remaining - 4) break;

        Scratch<char> text((char*)_kroMalloc(ctx, k + 1), ScratchFree{ctx});
        if (text == nullptr) break;
        if (k > 0 && io->Read(io, text.get(), 1, k) != k) break;
        text.get()[k] = 0;
        if (!kroMLUsetASCII(mlu, "PS", country, text.get())) break;
        remaining -= k + 4;
        stored++;
    }
    if (stored != 5) {
        kroMLUfree(mlu);
        return NULL;
    }
    *nItems = 1;
    return mlu;
}

kroBool _kroType_CrdInfo_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)nItems;
    const auto* mlu = (const kroMLU*)Ptr;
    for (const char* country : kCrdCountries) {
        // The lookup falls back to the first "PS" text, then to the first text of all.
        const uint32_t size = kroMLUgetASCII(mlu, "PS", country, NULL, 0);
        Scratch<char> text((char*)_kroMalloc(self->ContextID, size > 0 ? size : 1), ScratchFree{self->ContextID});
        if (text == nullptr) return FALSE;
        text.get()[0] = 0;
        if (size > 0) kroMLUgetASCII(mlu, "PS", country, text.get(), size);
        // No text at all is written as an empty one: a count of 1 and its terminator.
        const uint32_t len = size > 0 ? size : 1;
        if (!_kroWriteUInt32Number(io, len)) return FALSE;
        if (!io->Write(io, len, text.get())) return FALSE;
    }
    return TRUE;
}

} // extern "C"

// ---------------------------------------------------------------------------
// 'scrn'

namespace {

constexpr uint32_t kScreeningChannelBytes = 12; // frequency, angle, spot shape

} // namespace

extern "C" {

void* _kroType_Screening_Read(kroTagTypeEntry* self, kroIOHandler* io, uint32_t* nItems, uint32_t SizeOfTag)
{
    const kroContext ctx = self->ContextID;
    *nItems = 0;
    if (SizeOfTag < 8) return NULL;

    auto* r = (kroScreeningRecord*)_kroMallocZero(ctx, sizeof(kroScreeningRecord));
    if (r == NULL) return NULL;

    bool ok = _kroReadUInt32Number(io, &r->Flag) && _kroReadUInt32Number(io, &r->nChannels);
    // The record has room for 16 channels; a tag is read for 15 at most.
    if (ok && r->nChannels > KRO_MAX_SCREENING_CHANNELS) r->nChannels = KRO_MAX_SCREENING_CHANNELS;
    if (ok && r->nChannels > (SizeOfTag - 8) / kScreeningChannelBytes) ok = false;
    for (uint32_t i = 0; ok && i < r->nChannels; ++i) {
        kroScreeningChannel& ch = r->Channels[i];
        ok = _kroRead15Fixed16Number(io, &ch.Frequency) && _kroRead15Fixed16Number(io, &ch.ScreenAngle) &&
             _kroReadUInt32Number(io, &ch.SpotShape);
    }
    if (!ok) {
        _kroFree(ctx, r);
        return NULL;
    }
    *nItems = 1;
    return r;
}

kroBool _kroType_Screening_Write(kroTagTypeEntry* self, kroIOHandler* io, void* Ptr, uint32_t nItems)
{
    (void)self;
    (void)nItems;
    const auto* r = (const kroScreeningRecord*)Ptr;
    // More channels than the record has places for is not a record this engine made.
    if (r == NULL || r->nChannels > KRO_MAX_CHANNELS) return FALSE;
    if (!_kroWriteUInt32Number(io, r->Flag) || !_kroWriteUInt32Number(io, r->nChannels)) return FALSE;
    for (uint32_t i = 0; i < r->nChannels; ++i) {
        const kroScreeningChannel& ch = r->Channels[i];
        if (!_kroWrite15Fixed16Number(io, ch.Frequency) || !_kroWrite15Fixed16Number(io, ch.ScreenAngle) ||
            !_kroWriteUInt32Number(io, ch.SpotShape))
            return FALSE;
    }
    return TRUE;
}

} // extern "C"
