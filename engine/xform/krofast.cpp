// Fused workers: unpack, evaluate and pack in one loop for the common formats.
//
// A fused worker gives exactly the bytes of the generic worker it replaces. It handles chunky
// three-channel formats whose formatter is the stock one (any extra channels, reversed and swap-first
// orders; no min-is-white, premultiplication, byte swap or planes) and reads the optimised
// evaluator's record directly, repeating its integer arithmetic step by step. Extra channels go
// through the same copier the generic workers call first. Every call checks the transform's formats
// again (kroChangeBuffersFormat may have changed them) and runs the generic loop when they no longer
// fit. Pixels are converted one at a time, read before written, so in-place buffers behave as they do
// with the generic worker.
//
// Each kernel is written once and compiled twice: for the baseline and, through a function target
// attribute, for AVX2 (tuned so that the vectoriser may gather); the choice is made per call. Long
// calls of the matrix-shaper and CLUT workers run a block of pixels at a time, plane by plane, with
// the same sums taken in 32-bit lanes wherever they provably fit, so the vectoriser can take them.

#include "kro_xform.h"
#include "krofast.h"
#include "kro_tetra.h"

#include <array>
#include <cstring>


#define KRO_AVX2 __attribute__((target("avx2,tune=haswell")))

namespace {

using namespace kro_tetra;
using Transform = struct _kroTransform_struct;

// ------------------------------------------------------------------------
// Formats
// ------------------------------------------------------------------------

// Where the three working values of a chunky pixel are stored: byte offsets within the pixel, and
// the pixel's size in bytes.
struct PixelLayout {
    uint32_t at[3];
    uint32_t bytes;
};

enum class Sample { Byte, Word, Float };

// The layout of a format the fused workers handle, as the stock formatters read (Input) or write it:
// extras lead when reverse XOR swap first; reverse stores the working values backwards; swap first
// without extras moves the first stored value to the last working value.
bool LayoutOf(kroPixelFormat f, Sample s, bool input, PixelLayout& l)
{
    if (KRO_CHANNELS(f) != 3 || KRO_PLANAR(f) || KRO_MINISWHITE(f) || KRO_PREMUL(f) || KRO_BYTESWAP(f)) return false;
    const uint32_t space = KRO_COLORSPACE(f);
    uint32_t size = 0;
    switch (s) {
    case Sample::Byte:
        if (KRO_FLOAT(f) || KRO_BYTES(f) != 1 || space == KRO_PT_LabV2) return false;
        size = 1;
        break;
    case Sample::Word:
        if (KRO_FLOAT(f) || KRO_BYTES(f) != 2 || space == KRO_PT_LabV2) return false;
        size = 2;
        break;
    case Sample::Float:
        // Lab and XYZ floats have formatters of their own.
        if (!KRO_FLOAT(f) || KRO_BYTES(f) != 4 || space == KRO_PT_Lab || space == KRO_PT_XYZ) return false;
        size = 4;
        break;
    }
    const uint32_t extra = KRO_EXTRA(f);
    const bool rev = KRO_REVERSE(f), swap = KRO_SWAPFIRST(f);
    const uint32_t start = (rev != swap) ? extra : 0;
    uint32_t pos[3];
    if (input) {
        uint32_t stored[3];
        for (uint32_t w = 0; w < 3; w++) stored[w] = start + (rev ? 2 - w : w);
        const bool rotate = extra == 0 && swap;
        for (uint32_t w = 0; w < 3; w++) pos[w] = rotate ? stored[(w + 1) % 3] : stored[w];
    } else {
        const uint32_t rot = (swap && extra == 0) ? 1u : 0u;
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t k = ((rev ? 2 - i : i) + 3 - rot) % 3;
            pos[k] = start + i;
        }
    }
    for (uint32_t w = 0; w < 3; w++) l.at[w] = pos[w] * size;
    l.bytes = (3 + extra) * size;
    return true;
}

// TRUE when Fn is what the stock table gives for the format (the optimised bit cleared for output):
// a formatter of a plug-in may do anything, so only the stock ones are fused.
template <typename Row, typename Fn> bool IsStock(const Row* rows, uint32_t n, kroPixelFormat f, Fn fn)
{
    for (uint32_t i = 0; i < n; i++)
        if ((f & ~rows[i].Mask) == rows[i].Type) return rows[i].Frm == fn;
    return false;
}

bool StockFormatters16(const Transform* p)
{
    uint32_t nIn = 0, nOut = 0;
    const _kroFormatters16Row* in = _kroStockInputFormatters16(&nIn);
    const _kroFormatters16Row* out = _kroStockOutputFormatters16(&nOut);
    return p->FromInput != NULL && p->ToOutput != NULL && IsStock(in, nIn, p->InputFormat, p->FromInput) &&
           IsStock(out, nOut, p->OutputFormat & ~KRO_OPTIMIZED_SH(1), p->ToOutput);
}

bool StockFormattersFloat(const Transform* p)
{
    uint32_t nIn = 0, nOut = 0;
    const _kroFormattersFloatRow* in = _kroStockInputFormattersFloat(&nIn);
    const _kroFormattersFloatRow* out = _kroStockOutputFormattersFloat(&nOut);
    return p->FromInputFloat != NULL && p->ToOutputFloat != NULL &&
           IsStock(in, nIn, p->InputFormat, p->FromInputFloat) &&
           IsStock(out, nOut, p->OutputFormat & ~KRO_OPTIMIZED_SH(1), p->ToOutputFloat);
}

// The 16-bit formats of a call: input bytes or words, output bytes or words. A worker that copies
// extra channels itself copies the bytes listed here from each input pixel to the same bytes of its
// output pixel.
struct Formats16 {
    PixelLayout in, out;
    uint32_t inSize, outSize;
    uint32_t nExtraBytes;
    uint32_t extraBytes[14];
};

// With kroFlagCopyAlpha and two formats that store every sample at the same bytes, copying the
// extra channels is copying the bytes no colour sample occupies: the worker can do it pixel by pixel
// in place of the copier's own pass. TRUE when it may (and the bytes are listed).
bool ExtrasInline(const Transform* p, Formats16& f)
{
    f.nExtraBytes = 0;
    if ((p->dwOriginalFlags & kroFlagCopyAlpha) == 0) return false;
    if (f.inSize != f.outSize || f.in.bytes != f.out.bytes || f.in.bytes > 16) return false;
    for (int k = 0; k < 3; k++)
        if (f.in.at[k] != f.out.at[k]) return false;
    for (uint32_t byte = 0; byte < f.in.bytes; byte++) {
        bool colour = false;
        for (int k = 0; k < 3; k++) colour = colour || (byte >= f.in.at[k] && byte < f.in.at[k] + f.inSize);
        if (!colour) f.extraBytes[f.nExtraBytes++] = byte;
    }
    return true;
}

bool Layouts16(const Transform* p, bool allowWordInput, Formats16& f)
{
    f.nExtraBytes = 0;
    if (!StockFormatters16(p)) return false;
    if (LayoutOf(p->InputFormat, Sample::Byte, true, f.in)) f.inSize = 1;
    else if (allowWordInput && LayoutOf(p->InputFormat, Sample::Word, true, f.in)) f.inSize = 2;
    else return false;
    if (LayoutOf(p->OutputFormat, Sample::Byte, false, f.out)) f.outSize = 1;
    else if (LayoutOf(p->OutputFormat, Sample::Word, false, f.out)) f.outSize = 2;
    else return false;
    return true;
}

// ------------------------------------------------------------------------
// Samples
// ------------------------------------------------------------------------

KRO_INLINE uint16_t LoadWord(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

KRO_INLINE void StoreWord(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }

KRO_INLINE float LoadFloat(const uint8_t* p)
{
    float v;
    memcpy(&v, p, sizeof v);
    return v;
}

KRO_INLINE void StoreFloat(uint8_t* p, float v) { memcpy(p, &v, sizeof v); }

// The working word of a stored sample: bytes widen by 257.
template <uint32_t Size> KRO_INLINE uint16_t InWord(const uint8_t* p)
{
    if constexpr (Size == 1) return (uint16_t)(*p * 257u);
    else return LoadWord(p);
}

// A working word stored: bytes narrow by round(v / 257).
template <uint32_t Size> KRO_INLINE void OutWord(uint8_t* p, uint16_t w)
{
    if constexpr (Size == 1) *p = (uint8_t)((w * 65281u + 0x800000u) >> 24); // round(w / 257)
    else StoreWord(p, w);
}

// One call's buffers.
struct Lines {
    const uint8_t* in;
    uint8_t* out;
    uint32_t pixels, lines;
    size_t inLine, outLine;
};

Lines LinesOf(const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    return {(const uint8_t*)in, (uint8_t*)out, pixels, lines, stride->BytesPerLineIn, stride->BytesPerLineOut};
}

// ------------------------------------------------------------------------
// The generic loops, for calls whose formats no longer fit a fused worker
// ------------------------------------------------------------------------

void Generic16(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    _kroCopyExtraChannels(p, in, out, pixels, lines, stride);
    uint16_t wIn[KRO_MAX_CHANNELS] = {0}, wOut[KRO_MAX_CHANNELS] = {0};
    for (uint32_t i = 0; i < lines; i++) {
        uint8_t* accum = (uint8_t*)in + (size_t)i * stride->BytesPerLineIn;
        uint8_t* output = (uint8_t*)out + (size_t)i * stride->BytesPerLineOut;
        for (uint32_t j = 0; j < pixels; j++) {
            accum = p->FromInput(p, wIn, accum, stride->BytesPerPlaneIn);
            p->Lut->Eval16Fn(wIn, wOut, p->Lut->Data);
            output = p->ToOutput(p, wOut, output, stride->BytesPerPlaneOut);
        }
    }
}

void GenericFloat(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    _kroCopyExtraChannels(p, in, out, pixels, lines, stride);
    float fIn[KRO_MAX_CHANNELS] = {0}, fOut[KRO_MAX_CHANNELS] = {0};
    for (uint32_t i = 0; i < lines; i++) {
        uint8_t* accum = (uint8_t*)in + (size_t)i * stride->BytesPerLineIn;
        uint8_t* output = (uint8_t*)out + (size_t)i * stride->BytesPerLineOut;
        for (uint32_t j = 0; j < pixels; j++) {
            accum = p->FromInputFloat(p, fIn, accum, stride->BytesPerPlaneIn);
            kroPipelineEvalFloat(fIn, fOut, p->Lut);
            output = p->ToOutputFloat(p, fOut, output, stride->BytesPerPlaneOut);
        }
    }
}

// ------------------------------------------------------------------------
// Kernel choice
// ------------------------------------------------------------------------

bool CpuHasAVX2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}


// Runs Body<In, Out>::Run(args...) for the sample sizes of a call, with the baseline or the AVX2 build.
template <template <uint32_t, uint32_t> class Body, typename... A> struct Dispatch {
    template <uint32_t I, uint32_t O> static void Base(A... a) { Body<I, O>::Run(a...); }
    template <uint32_t I, uint32_t O> KRO_AVX2 static void Avx2(A... a) { Body<I, O>::Run(a...); }

    static void Go(bool avx2, uint32_t in, uint32_t out, A... a)
    {
        if (in == 1 && out == 1) (avx2 ? Avx2<1, 1> : Base<1, 1>)(a...);
        else if (in == 1) (avx2 ? Avx2<1, 2> : Base<1, 2>)(a...);
        else if (out == 1) (avx2 ? Avx2<2, 1> : Base<2, 1>)(a...);
        else (avx2 ? Avx2<2, 2> : Base<2, 2>)(a...);
    }
};

// ------------------------------------------------------------------------
// 8-bit matrix-shaper
// ------------------------------------------------------------------------

// Per-call tables for long calls: T[k][j][i] = Mat[k][j] x Shaper1_j[i] in 64 bits, with the offset
// << 14 and the rounding 0x2000 folded into j = 0, so the sum needs no multiply and is the same
// 64-bit sum; and the second shapers narrowed to bytes as the packer narrows them.
struct MatShaperTables {
    int64_t T[3][3][256];
    uint8_t Out8[3][16385];
};

constexpr uint32_t kTablesFrom = 8192; // pixels per call from which building the tables pays

void BuildMatShaperTables(const _kroMatShaper8Data* d, MatShaperTables* t, bool bytes)
{
    const int32_t* s1[3] = {d->Shaper1R, d->Shaper1G, d->Shaper1B};
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) {
            const int64_t add = j == 0 ? ((int64_t)d->Off[k] << 14) + 0x2000 : 0;
            for (int i = 0; i < 256; i++) t->T[k][j][i] = (int64_t)d->Mat[k][j] * s1[j][i] + add;
        }
    if (!bytes) return;
    const uint16_t* s2[3] = {d->Shaper2R, d->Shaper2G, d->Shaper2B};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 16385; i++) t->Out8[k][i] = _kroFrom16to8(s2[k][i]);
}

KRO_INLINE uint32_t ClampShaperIndex(int64_t v)
{
    v >>= 14;
    return v < 0 ? 0u : v > 16384 ? 16384u : (uint32_t)v;
}

template <uint32_t I, uint32_t O> struct MatShaperBody {
    KRO_INLINE static void Run(const _kroMatShaper8Data* d, const MatShaperTables* t, const Lines& b, const Formats16& f)
    {
        const uint32_t a0 = f.in.at[0], a1 = f.in.at[1], a2 = f.in.at[2], ib = f.in.bytes;
        const uint32_t o0 = f.out.at[0], o1 = f.out.at[1], o2 = f.out.at[2], ob = f.out.bytes;
        const uint16_t* s2[3] = {d->Shaper2R, d->Shaper2G, d->Shaper2B};
        for (uint32_t y = 0; y < b.lines; y++) {
            const uint8_t* src = b.in + y * b.inLine;
            uint8_t* dst = b.out + y * b.outLine;
            for (uint32_t x = 0; x < b.pixels; x++, src += ib, dst += ob) {
                // The first shapers take the input word rounded to a byte: the byte itself.
                const uint32_t r = src[a0], g = src[a1], bl = src[a2];
                uint32_t v[3];
                if (t != NULL) {
                    for (int k = 0; k < 3; k++)
                        v[k] = ClampShaperIndex(t->T[k][0][r] + t->T[k][1][g] + t->T[k][2][bl]);
                } else {
                    for (int k = 0; k < 3; k++)
                        v[k] = ClampShaperIndex((int64_t)d->Mat[k][0] * d->Shaper1R[r] +
                                                (int64_t)d->Mat[k][1] * d->Shaper1G[g] +
                                                (int64_t)d->Mat[k][2] * d->Shaper1B[bl] +
                                                ((int64_t)d->Off[k] << 14) + 0x2000);
                }
                if constexpr (O == 1) {
                    if (t != NULL) {
                        dst[o0] = t->Out8[0][v[0]];
                        dst[o1] = t->Out8[1][v[1]];
                        dst[o2] = t->Out8[2][v[2]];
                        continue;
                    }
                }
                OutWord<O>(dst + o0, s2[0][v[0]]);
                OutWord<O>(dst + o1, s2[1][v[1]]);
                OutWord<O>(dst + o2, s2[2][v[2]]);
            }
        }
    }
};

// The same sums in 32 bits, for records whose every term T[k][j][i] lies within +-2^29 (so that no
// sum of three wraps): the common case, where the first shapers stay within 0..1 and the matrix
// entries within +-2. The second shapers are widened to 32 bits (bytes as the packer narrows them, or
// the words), so that both tables can be gathered lane by lane.
struct MatShaperTables32 {
    int32_t T[3][3][256];
    uint32_t Out[3][16385];
    uint8_t Out8[3][16385]; // the bytes of Out, for the four-byte-pixel kernel
};

bool BuildMatShaperTables32(const _kroMatShaper8Data* d, MatShaperTables32* t, bool bytes)
{
    const int32_t* s1[3] = {d->Shaper1R, d->Shaper1G, d->Shaper1B};
    const int64_t limit = (int64_t)1 << 29;
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) {
            const int64_t add = j == 0 ? ((int64_t)d->Off[k] << 14) + 0x2000 : 0;
            for (int i = 0; i < 256; i++) {
                const int64_t v = (int64_t)d->Mat[k][j] * s1[j][i] + add;
                if (v <= -limit || v >= limit) return false;
                t->T[k][j][i] = (int32_t)v;
            }
        }
    const uint16_t* s2[3] = {d->Shaper2R, d->Shaper2G, d->Shaper2B};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 16385; i++) {
            t->Out[k][i] = bytes ? _kroFrom16to8(s2[k][i]) : s2[k][i];
            t->Out8[k][i] = (uint8_t)t->Out[k][i];
        }
    return true;
}

// Pixels are taken a block at a time: their bytes gathered into three planes, converted plane-wise
// (a loop the compiler turns into vector gathers where the target has them), and scattered back.
constexpr uint32_t kBlock = 64;

KRO_INLINE void MatShaperBlock(const MatShaperTables32* t, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                               uint32_t (*o)[kBlock], uint32_t n)
{
    for (int k = 0; k < 3; k++) {
        const int32_t* T0 = t->T[k][0];
        const int32_t* T1 = t->T[k][1];
        const int32_t* T2 = t->T[k][2];
        const uint32_t* Out = t->Out[k];
        uint32_t* dst = o[k];
        for (uint32_t i = 0; i < n; i++) {
            int32_t v = (T0[r[i]] + T1[g[i]] + T2[b[i]]) >> 14;
            v = v < 0 ? 0 : v;
            v = v > 16384 ? 16384 : v;
            dst[i] = Out[v];
        }
    }
}

// Four-byte pixels in and out (RGBA, BGRA, ARGB and the like): whole pixels are split into planes
// and joined again by shifts, so every step is a plane-wise loop. The fourth byte of each output
// pixel keeps what the output held, or with CopyInputExtra takes the input's fourth byte (the
// formats then place it alike, so this is what the extra-channel copier does).
struct Quad {
    uint32_t shiftIn[3], shiftOut[3];
    uint32_t extraMask; // the output bytes that are not colour
    bool copyInputExtra;
};

// Shifts is 0 for the shifts of q, or 1 for R, G, B in the first three bytes and 2 for B, G, R there
// (the same in and out): constant shifts for the two orders the program uses most.
template <int Shifts> KRO_INLINE void MatShaperQuadsOf(const MatShaperTables32* t, const Quad& q, const Lines& b)
{
    // Per input byte the three outputs' terms side by side, so that a pixel's three sums are three
    // four-lane additions.
    alignas(16) int32_t terms[3][256][4];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 256; i++) {
            for (int k = 0; k < 3; k++) terms[j][i][k] = t->T[k][j][i];
            terms[j][i][3] = 0;
        }
    const uint8_t* out0 = t->Out8[0];
    const uint8_t* out1 = t->Out8[1];
    const uint8_t* out2 = t->Out8[2];
    // Locals, so that the stores to the output cannot be taken to change them.
    const uint32_t in0 = Shifts == 1 ? 0 : Shifts == 2 ? 16 : q.shiftIn[0];
    const uint32_t in1 = Shifts != 0 ? 8 : q.shiftIn[1];
    const uint32_t in2 = Shifts == 1 ? 16 : Shifts == 2 ? 0 : q.shiftIn[2];
    const uint32_t sh0 = Shifts == 0 ? q.shiftOut[0] : in0, sh1 = Shifts == 0 ? q.shiftOut[1] : in1;
    const uint32_t sh2 = Shifts == 0 ? q.shiftOut[2] : in2, extraMask = q.extraMask;
    const bool copyInputExtra = q.copyInputExtra;
    const uint32_t pixels = b.pixels, lines = b.lines;
    for (uint32_t y = 0; y < lines; y++) {
        const uint8_t* src = b.in + y * b.inLine;
        uint8_t* dst = b.out + y * b.outLine;
        for (uint32_t x = 0; x < pixels; x++, src += 4, dst += 4) {
            uint32_t px, keep;
            memcpy(&px, src, 4);
            if (copyInputExtra) keep = px;
            else memcpy(&keep, dst, 4);
            const int32_t* tr = terms[0][(px >> in0) & 0xFFu];
            const int32_t* tg = terms[1][(px >> in1) & 0xFFu];
            const int32_t* tb = terms[2][(px >> in2) & 0xFFu];
            int32_t v[4];
            for (int k = 0; k < 4; k++) {
                int32_t s = (tr[k] + tg[k] + tb[k]) >> 14;
                s = s < 0 ? 0 : s;
                v[k] = s > 16384 ? 16384 : s;
            }
            const uint32_t o = (keep & extraMask) | ((uint32_t)out0[v[0]] << sh0) | ((uint32_t)out1[v[1]] << sh1) |
                               ((uint32_t)out2[v[2]] << sh2);
            memcpy(dst, &o, 4);
        }
    }
}

KRO_INLINE void MatShaperQuads(const MatShaperTables32* t, const Quad& q, const Lines& b)
{
    const bool same = q.shiftIn[0] == q.shiftOut[0] && q.shiftIn[1] == q.shiftOut[1] && q.shiftIn[2] == q.shiftOut[2];
    if (same && q.shiftIn[0] == 0 && q.shiftIn[1] == 8 && q.shiftIn[2] == 16) MatShaperQuadsOf<1>(t, q, b);
    else if (same && q.shiftIn[0] == 16 && q.shiftIn[1] == 8 && q.shiftIn[2] == 0) MatShaperQuadsOf<2>(t, q, b);
    else MatShaperQuadsOf<0>(t, q, b);
}

void MatShaperQuadsBase(const MatShaperTables32* t, const Quad& q, const Lines& b) { MatShaperQuads(t, q, b); }
KRO_AVX2 void MatShaperQuadsAvx2(const MatShaperTables32* t, const Quad& q, const Lines& b) { MatShaperQuads(t, q, b); }

// The shifts of a four-byte pixel of bytes with one extra channel, for a little-endian load; FALSE
// for other formats. With kroFlagCopyAlpha the two formats must place the extra alike.
bool QuadOf(const Transform* p, const Formats16& f, Quad& q)
{
    const uint16_t probe = 1;
    uint8_t little;
    memcpy(&little, &probe, 1);
    if (!little || f.inSize != 1 || f.outSize != 1 || f.in.bytes != 4 || f.out.bytes != 4) return false;
    uint32_t colour = 0;
    for (int k = 0; k < 3; k++) {
        q.shiftIn[k] = 8 * f.in.at[k];
        q.shiftOut[k] = 8 * f.out.at[k];
        colour |= 0xFFu << q.shiftOut[k];
    }
    q.extraMask = ~colour;
    q.copyInputExtra = (p->dwOriginalFlags & kroFlagCopyAlpha) != 0;
    if (q.copyInputExtra) {
        uint32_t inColour = 0;
        for (int k = 0; k < 3; k++) inColour |= 0xFFu << q.shiftIn[k];
        if (inColour != colour) return false;
    }
    return true;
}

template <uint32_t I, uint32_t O> struct MatShaper32Body {
    KRO_INLINE static void Run(const MatShaperTables32* t, const Lines& b, const Formats16& f)
    {
        const uint32_t a0 = f.in.at[0], a1 = f.in.at[1], a2 = f.in.at[2], ib = f.in.bytes;
        const uint32_t o0 = f.out.at[0], o1 = f.out.at[1], o2 = f.out.at[2], ob = f.out.bytes;
        alignas(32) uint8_t r[kBlock], g[kBlock], bl[kBlock];
        alignas(32) uint32_t o[3][kBlock];
        for (uint32_t y = 0; y < b.lines; y++) {
            const uint8_t* src = b.in + y * b.inLine;
            uint8_t* dst = b.out + y * b.outLine;
            for (uint32_t x = 0; x < b.pixels; x += kBlock) {
                const uint32_t n = b.pixels - x < kBlock ? b.pixels - x : kBlock;
                // Read the whole block before writing any of it, as pixel-by-pixel conversion would
                // for buffers converted in place with an output pixel no larger than the input's.
                for (uint32_t i = 0; i < n; i++, src += ib) {
                    r[i] = src[a0];
                    g[i] = src[a1];
                    bl[i] = src[a2];
                }
                MatShaperBlock(t, r, g, bl, o, n);
                for (uint32_t i = 0; i < n; i++, dst += ob) {
                    if constexpr (O == 1) {
                        dst[o0] = (uint8_t)o[0][i];
                        dst[o1] = (uint8_t)o[1][i];
                        dst[o2] = (uint8_t)o[2][i];
                    } else {
                        StoreWord(dst + o0, (uint16_t)o[0][i]);
                        StoreWord(dst + o1, (uint16_t)o[1][i]);
                        StoreWord(dst + o2, (uint16_t)o[2][i]);
                    }
                }
            }
        }
    }
};

template <bool Avx2>
void MatShaperWorker(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    Formats16 f;
    if (p->Lut->Eval16Fn != _kroEvalMatrixShaper8 || !Layouts16(p, false, f)) {
        Generic16(p, in, out, pixels, lines, stride);
        return;
    }
    const _kroMatShaper8Data* d = (const _kroMatShaper8Data*)p->Lut->Data;
    Quad q;
    const bool quads = in != out && QuadOf(p, f, q);
    if (quads && (uint64_t)pixels * lines >= kTablesFrom) {
        MatShaperTables32* t32 = (MatShaperTables32*)_kroMalloc(p->ContextID, (uint32_t)sizeof(MatShaperTables32));
        if (t32 != NULL && BuildMatShaperTables32(d, t32, true)) {
            const Lines b = LinesOf(in, out, pixels, lines, stride);
            (Avx2 ? MatShaperQuadsAvx2 : MatShaperQuadsBase)(t32, q, b);
            _kroFree(p->ContextID, t32);
            return;
        }
        _kroFree(p->ContextID, t32);
    }
    _kroCopyExtraChannels(p, in, out, pixels, lines, stride);
    if ((uint64_t)pixels * lines >= kTablesFrom) {
        MatShaperTables32* t32 = (MatShaperTables32*)_kroMalloc(p->ContextID, (uint32_t)sizeof(MatShaperTables32));
        if (t32 != NULL && BuildMatShaperTables32(d, t32, f.outSize == 1)) {
            Dispatch<MatShaper32Body, const MatShaperTables32*, const Lines&, const Formats16&>::Go(
                Avx2, 1, f.outSize, t32, LinesOf(in, out, pixels, lines, stride), f);
            _kroFree(p->ContextID, t32);
            return;
        }
        _kroFree(p->ContextID, t32);
    }
    MatShaperTables* t = NULL;
    if ((uint64_t)pixels * lines >= kTablesFrom) {
        t = (MatShaperTables*)_kroMalloc(p->ContextID, (uint32_t)sizeof(MatShaperTables));
        if (t != NULL) BuildMatShaperTables(d, t, f.outSize == 1);
    }
    const Lines b = LinesOf(in, out, pixels, lines, stride);
    if (f.inSize == 1)
        Dispatch<MatShaperBody, const _kroMatShaper8Data*, const MatShaperTables*, const Lines&, const Formats16&>::Go(
            Avx2, 1, f.outSize, d, t, b, f);
    _kroFree(p->ContextID, t);
}

// ------------------------------------------------------------------------
// 8-bit prelinearised CLUT (cells and tetrahedra as in kro_tetra.h)
// ------------------------------------------------------------------------

template <uint32_t I, uint32_t O> struct Prelin8Body {
    KRO_INLINE static void Run(const _kroPrelin8Data* d, const Lines& b, const Formats16& f)
    {
        const uint32_t a0 = f.in.at[0], a1 = f.in.at[1], a2 = f.in.at[2], ib = f.in.bytes;
        const uint32_t o0 = f.out.at[0], o1 = f.out.at[1], o2 = f.out.at[2], ob = f.out.bytes;
        const uint16_t* T = (const uint16_t*)d->p->Table;
        const uint32_t sx = d->p->opta[2], sy = d->p->opta[1], sz = d->p->opta[0];
        for (uint32_t y = 0; y < b.lines; y++) {
            const uint8_t* src = b.in + y * b.inLine;
            uint8_t* dst = b.out + y * b.outLine;
            for (uint32_t x = 0; x < b.pixels; x++, src += ib, dst += ob) {
                // The high byte of each input word: the byte itself.
                const uint32_t r = src[a0], g = src[a1], bl = src[a2];
                const int32_t rx = d->rx[r], ry = d->ry[g], rz = d->rz[bl];
                const uint32_t X0 = d->X0[r], Y0 = d->Y0[g], Z0 = d->Z0[bl];
                const uint32_t X1 = X0 + (rx != 0 ? sx : 0), Y1 = Y0 + (ry != 0 ? sy : 0), Z1 = Z0 + (rz != 0 ? sz : 0);
                const Tetra q = ChooseTetra(X0, X1, Y0, Y1, Z0, Z1, rx, ry, rz);
                uint16_t w[3];
                for (uint32_t o = 0; o < 3; o++) {
                    const int32_t c0 = T[q.c0 + o];
                    const int64_t c1 = (int32_t)T[q.a1 + o] - (int32_t)T[q.b1 + o];
                    const int64_t c2 = (int32_t)T[q.a2 + o] - (int32_t)T[q.b2 + o];
                    const int64_t c3 = (int32_t)T[q.a3 + o] - (int32_t)T[q.b3 + o];
                    const int64_t t = c1 * rx + c2 * ry + c3 * rz + 0x8001;
                    w[o] = (uint16_t)(c0 + ((t + (t >> 16)) >> 16));
                }
                OutWord<O>(dst + o0, w[0]);
                OutWord<O>(dst + o1, w[1]);
                OutWord<O>(dst + o2, w[2]);
            }
        }
    }
};

bool Prelin8Fits(const _kroPrelin8Data* d)
{
    return d != NULL && d->p != NULL && d->p->nInputs == 3 && d->p->nOutputs == 3 &&
           (d->p->dwFlags & kroInterpFlagFloat) == 0;
}

template <bool Avx2>
void Prelin8Worker(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    Formats16 f;
    const _kroPrelin8Data* d = (const _kroPrelin8Data*)p->Lut->Data;
    if (p->Lut->Eval16Fn != _kroEvalPrelinClut8 || !Prelin8Fits(d) || !Layouts16(p, false, f)) {
        Generic16(p, in, out, pixels, lines, stride);
        return;
    }
    _kroCopyExtraChannels(p, in, out, pixels, lines, stride);
    Dispatch<Prelin8Body, const _kroPrelin8Data*, const Lines&, const Formats16&>::Go(
        Avx2, 1, f.outSize, d, LinesOf(in, out, pixels, lines, stride), f);
}

// ------------------------------------------------------------------------
// 16-bit CLUT evaluated by the stock tetrahedral routine
// ------------------------------------------------------------------------

// The stock 16-bit routine for three inputs and three outputs, or NULL when an interpolation plug-in
// could have replaced it (in the global context, or in Ctx).
kroInterpFn16 StockTetrahedral16(kroContext Ctx)
{
    static const kroInterpFn16 stock = [] {
        const _kroInterpPluginChunkType* g =
            (const _kroInterpPluginChunkType*)_kroContextGetClientChunk(NULL, kroChunkInterpolation);
        if (g == NULL || g->Interpolators != NULL) return (kroInterpFn16)NULL;
        static const uint16_t table[2 * 2 * 2 * 3] = {0};
        kroInterpParams* ip = _kroComputeInterpParams(NULL, 2, 3, 3, table, 0);
        if (ip == NULL) return (kroInterpFn16)NULL;
        const kroInterpFn16 fn = ip->Interpolation.Lerp16;
        _kroFreeInterpParams(ip);
        return fn;
    }();
    const _kroInterpPluginChunkType* c =
        (const _kroInterpPluginChunkType*)_kroContextGetClientChunk(Ctx, kroChunkInterpolation);
    if (c == NULL || c->Interpolators != NULL) return NULL;
    return stock;
}


template <uint32_t I, uint32_t O> struct Clut16Body {
    KRO_INLINE static void Run(const kroInterpParams* ip, const Lines& b, const Formats16& f)
    {
        const uint32_t a0 = f.in.at[0], a1 = f.in.at[1], a2 = f.in.at[2], ib = f.in.bytes;
        const uint32_t o0 = f.out.at[0], o1 = f.out.at[1], o2 = f.out.at[2], ob = f.out.bytes;
        const uint16_t* T = (const uint16_t*)ip->Table;
        const uint32_t dx = ip->Domain[0], dy = ip->Domain[1], dz = ip->Domain[2];
        const uint32_t sx = ip->opta[2], sy = ip->opta[1], sz = ip->opta[0];
        for (uint32_t y = 0; y < b.lines; y++) {
            const uint8_t* src = b.in + y * b.inLine;
            uint8_t* dst = b.out + y * b.outLine;
            for (uint32_t x = 0; x < b.pixels; x++, src += ib, dst += ob) {
                const Axis16 ax = AxisWord(InWord<I>(src + a0), dx, sx);
                const Axis16 ay = AxisWord(InWord<I>(src + a1), dy, sy);
                const Axis16 az = AxisWord(InWord<I>(src + a2), dz, sz);
                const int32_t rx = ax.rest, ry = ay.rest, rz = az.rest;
                const Tetra q = ChooseTetra(ax.lo, ax.hi, ay.lo, ay.hi, az.lo, az.hi, rx, ry, rz);
                uint16_t w[3];
                for (uint32_t o = 0; o < 3; o++) {
                    const int32_t c0 = T[q.c0 + o];
                    const int64_t c1 = (int32_t)T[q.a1 + o] - (int32_t)T[q.b1 + o];
                    const int64_t c2 = (int32_t)T[q.a2 + o] - (int32_t)T[q.b2 + o];
                    const int64_t c3 = (int32_t)T[q.a3 + o] - (int32_t)T[q.b3 + o];
                    const int64_t sum = c1 * rx + c2 * ry + c3 * rz + 0x8000;
                    w[o] = (uint16_t)(c0 + (int32_t)(sum >> 16));
                }
                OutWord<O>(dst + o0, w[0]);
                OutWord<O>(dst + o1, w[1]);
                OutWord<O>(dst + o2, w[2]);
            }
        }
    }
};

// The same interpolation a block of pixels at a time, plane by plane, in a form the vectoriser
// takes: for each pixel the three axes are ordered by their rests (largest first) and the cell is
// walked from its base corner along them, so c1 x rx + c2 x ry + c3 x rz is the same three products
// (equal rests give equal sums whichever axis goes first). The sum is taken modulo 2^32: the true
// sum lies within +-2^32 and the result within 0..0xFFFF, so its low 16 bits are exact.
struct ClutAxes {
    uint32_t domain[3], stride[3];
};

// The grid position of a word along one axis, as the stock routine finds it: the node offset, the
// step to the next node (0 at the top) and the 16-bit rest. x / 0xFFFF is (x + (x >> 16) + 1) >> 16
// for every x below 2^32 - 2^17, and here x is below 2^24.
KRO_INLINE void ClutAxis(uint32_t v, uint32_t domain, uint32_t stride, uint32_t& lo, uint32_t& step, uint32_t& rest)
{
    const uint32_t a = v * domain;
    const uint32_t x = a + 0x7FFFu;
    const uint32_t pos = a + ((x + (x >> 16) + 1u) >> 16);
    lo = (pos >> 16) * stride;
    step = (v == 0xFFFFu || domain == 0) ? 0u : stride;
    rest = pos & 0xFFFFu;
}

// Puts the larger rest (with its step) first.
KRO_INLINE void Order(uint32_t& ra, uint32_t& sa, uint32_t& rb, uint32_t& sb)
{
    const bool swap = rb > ra;
    const uint32_t r = swap ? rb : ra, s = swap ? sb : sa;
    rb = swap ? ra : rb;
    sb = swap ? sa : sb;
    ra = r;
    sa = s;
}

template <typename Entry>
KRO_INLINE void ClutBlock(const Entry* T, const ClutAxes& ax, uint32_t (*w)[kBlock], uint32_t (*o)[kBlock], uint32_t n)
{
    alignas(32) uint32_t base[kBlock], off1[kBlock], off2[kBlock], off3[kBlock], r1[kBlock], r2[kBlock], r3[kBlock];
    const uint32_t* w0 = w[0];
    const uint32_t* w1 = w[1];
    const uint32_t* w2 = w[2];
    for (uint32_t i = 0; i < n; i++) {
        uint32_t lx, sx, rx, ly, sy, ry, lz, sz, rz;
        ClutAxis(w0[i], ax.domain[0], ax.stride[0], lx, sx, rx);
        ClutAxis(w1[i], ax.domain[1], ax.stride[1], ly, sy, ry);
        ClutAxis(w2[i], ax.domain[2], ax.stride[2], lz, sz, rz);
        Order(rx, sx, ry, sy);
        Order(ry, sy, rz, sz);
        Order(rx, sx, ry, sy);
        base[i] = lx + ly + lz;
        off1[i] = sx;
        off2[i] = sx + sy;
        off3[i] = sx + sy + sz;
        r1[i] = rx;
        r2[i] = ry;
        r3[i] = rz;
    }
    for (int k = 0; k < 3; k++) {
        const Entry* Tk = T + k;
        uint32_t* d = o[k];
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t b = base[i];
            const uint32_t v0 = Tk[b], v1 = Tk[b + off1[i]], v2 = Tk[b + off2[i]], v3 = Tk[b + off3[i]];
            const uint32_t sum = (v1 - v0) * r1[i] + (v2 - v1) * r2[i] + (v3 - v2) * r3[i] + 0x8000u;
            d[i] = (v0 + (sum >> 16)) & 0xFFFFu;
        }
    }
}

// The table's entries as the kernel reads them: the 16-bit table itself, or for long calls a copy
// widened to 32 bits, which vector gathers can read lane by lane.
struct ClutTable {
    const kroInterpParams* ip;
    const uint32_t* wide; // or NULL
};

template <uint32_t I, uint32_t O> struct ClutBlocksBody {
    KRO_INLINE static void Run(const ClutTable& table, const Lines& b, const Formats16& f)
    {
        if (table.wide != NULL) Blocks(table.ip, table.wide, b, f);
        else Blocks(table.ip, (const uint16_t*)table.ip->Table, b, f);
    }

    template <typename Entry>
    KRO_INLINE static void Blocks(const kroInterpParams* ip, const Entry* T, const Lines& b, const Formats16& f)
    {
        const uint32_t a0 = f.in.at[0], a1 = f.in.at[1], a2 = f.in.at[2], ib = f.in.bytes;
        const uint32_t o0 = f.out.at[0], o1 = f.out.at[1], o2 = f.out.at[2], ob = f.out.bytes;
        const ClutAxes ax = {{ip->Domain[0], ip->Domain[1], ip->Domain[2]}, {ip->opta[2], ip->opta[1], ip->opta[0]}};
        alignas(32) uint32_t w[3][kBlock], o[3][kBlock];
        for (uint32_t y = 0; y < b.lines; y++) {
            const uint8_t* src = b.in + y * b.inLine;
            uint8_t* dst = b.out + y * b.outLine;
            for (uint32_t x = 0; x < b.pixels; x += kBlock) {
                const uint32_t n = b.pixels - x < kBlock ? b.pixels - x : kBlock;
                const uint8_t* first = src;
                for (uint32_t i = 0; i < n; i++, src += ib) {
                    w[0][i] = InWord<I>(src + a0);
                    w[1][i] = InWord<I>(src + a1);
                    w[2][i] = InWord<I>(src + a2);
                }
                ClutBlock(T, ax, w, o, n);
                for (uint32_t i = 0; i < n; i++, dst += ob, first += ib) {
                    OutWord<O>(dst + o0, (uint16_t)o[0][i]);
                    OutWord<O>(dst + o1, (uint16_t)o[1][i]);
                    OutWord<O>(dst + o2, (uint16_t)o[2][i]);
                    for (uint32_t e = 0; e < f.nExtraBytes; e++) dst[f.extraBytes[e]] = first[f.extraBytes[e]];
                }
            }
        }
    }
};

bool Clut16Fits(const Transform* p)
{
    const kroInterpFn16 stock = StockTetrahedral16(p->ContextID);
    if (stock == NULL || p->Lut->Eval16Fn != _kroEvalPlainClut16) return false;
    const kroInterpParams* ip = (const kroInterpParams*)p->Lut->Data;
    return ip != NULL && ip->nInputs == 3 && ip->nOutputs == 3 && (ip->dwFlags & kroInterpFlagFloat) == 0 &&
           (ip->dwFlags & kroInterpFlagTrilinear) == 0 && ip->Interpolation.Lerp16 == stock;
}

template <bool Avx2>
void Clut16Worker(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    Formats16 f;
    if (!Clut16Fits(p) || !Layouts16(p, true, f)) {
        Generic16(p, in, out, pixels, lines, stride);
        return;
    }
    if (in != out) {
        if (!ExtrasInline(p, f)) _kroCopyExtraChannels(p, in, out, pixels, lines, stride);
        const kroInterpParams* ip = (const kroInterpParams*)p->Lut->Data;
        ClutTable table = {ip, NULL};
        uint32_t* wide = NULL;
        const uint64_t entries = (uint64_t)ip->nSamples[0] * ip->nSamples[1] * ip->nSamples[2] * 3;
        if ((uint64_t)pixels * lines >= kTablesFrom && entries * 4 <= 0x1000000u) {
            wide = (uint32_t*)_kroMalloc(p->ContextID, (uint32_t)(entries * 4));
            if (wide != NULL) {
                const uint16_t* T = (const uint16_t*)ip->Table;
                for (uint64_t i = 0; i < entries; i++) wide[i] = T[i];
                table.wide = wide;
            }
        }
        Dispatch<ClutBlocksBody, const ClutTable&, const Lines&, const Formats16&>::Go(
            Avx2, f.inSize, f.outSize, table, LinesOf(in, out, pixels, lines, stride), f);
        _kroFree(p->ContextID, wide);
        return;
    }
    _kroCopyExtraChannels(p, in, out, pixels, lines, stride);
    Dispatch<Clut16Body, const kroInterpParams*, const Lines&, const Formats16&>::Go(
        Avx2, f.inSize, f.outSize, (const kroInterpParams*)p->Lut->Data, LinesOf(in, out, pixels, lines, stride), f);
}

// ------------------------------------------------------------------------
// Float pipelines of curve sets and matrices
// ------------------------------------------------------------------------

constexpr uint32_t kMaxFloatStages = 8;

struct StockFloat {
    kroPipelineEvaluatorFloat pipeline;
    kroStageEvalFn curves, matrix;
};

// The stock float evaluator of pipelines and of curve-set and matrix stages, read off fresh objects.
const StockFloat& StockFloatRoutines()
{
    static const StockFloat stock = [] {
        StockFloat s = {NULL, NULL, NULL};
        kroPipeline* lut = kroPipelineAlloc(NULL, 3, 3);
        kroStage* c = kroStageAllocToneCurves(NULL, 3, NULL);
        static const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        kroStage* x = kroStageAllocMatrix(NULL, 3, 3, m, NULL);
        if (lut != NULL) s.pipeline = lut->EvalFloatFn;
        if (c != NULL) s.curves = c->EvalPtr;
        if (x != NULL) s.matrix = x->EvalPtr;
        if (lut != NULL) kroPipelineFree(lut);
        if (c != NULL) kroStageFree(c);
        if (x != NULL) kroStageFree(x);
        return s;
    }();
    return stock;
}

// A float pipeline the fused worker evaluates: 3 in, 3 out, only stock curve sets (one curve per
// channel) and stock matrices, at most kMaxFloatStages of them, channels chaining.
bool FloatChainFits(const kroPipeline* lut)
{
    const StockFloat& s = StockFloatRoutines();
    if (lut == NULL || s.pipeline == NULL || lut->EvalFloatFn != s.pipeline || lut->InputChannels != 3 ||
        lut->OutputChannels != 3 || lut->Elements == NULL)
        return false;
    uint32_t n = 0, channels = 3;
    for (const kroStage* mpe = lut->Elements; mpe != NULL; mpe = mpe->Next, n++) {
        if (n == kMaxFloatStages || mpe->InputChannels != channels || mpe->OutputChannels == 0 ||
            mpe->OutputChannels > KRO_MAX_CHANNELS || mpe->Data == NULL)
            return false;
        if (mpe->EvalPtr == s.curves) {
            const _kroStageToneCurvesData* c = (const _kroStageToneCurvesData*)mpe->Data;
            if (c->TheCurves == NULL || c->nCurves != mpe->InputChannels || mpe->OutputChannels != mpe->InputChannels)
                return false;
        } else if (mpe->EvalPtr == s.matrix) {
            if (((const _kroStageMatrixData*)mpe->Data)->Double == NULL) return false;
        } else {
            return false;
        }
        channels = mpe->OutputChannels;
    }
    return channels == 3;
}

// A per-call memo of one curve: the result for the last input bits that fell in each slot. The
// curve is a pure function of the float, so a hit gives its very value. Every slot starts with the
// key 0xFFFFFFFF (a NaN) and that NaN's own result.
constexpr uint32_t kMemoBits = 10;
struct CurveMemo {
    uint32_t key[1u << kMemoBits];
    float value[1u << kMemoBits];
};

constexpr uint32_t kMemoFrom = 4096; // pixels per call from which the memos pay

struct FloatStage {
    bool curves;
    uint32_t nIn, nOut;
    kroToneCurve* const* c;
    CurveMemo* memo; // nIn of them, or NULL
    const double* m;
    const double* off;
};

KRO_INLINE float EvalCurve(const FloatStage& s, uint32_t i, float v)
{
    if (s.memo == NULL) return kroEvalToneCurveFloat(s.c[i], v);
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    CurveMemo& m = s.memo[i];
    const uint32_t slot = (bits * 0x9E3779B1u) >> (32 - kMemoBits);
    if (m.key[slot] == bits) return m.value[slot];
    const float r = kroEvalToneCurveFloat(s.c[i], v);
    m.key[slot] = bits;
    m.value[slot] = r;
    return r;
}

struct FloatBody {
    KRO_INLINE static void Run(const FloatStage* st, uint32_t nStages, float range, const Lines& b, const PixelLayout& li,
                    const PixelLayout& lo)
    {
        float buf[2][KRO_MAX_CHANNELS];
        for (uint32_t y = 0; y < b.lines; y++) {
            const uint8_t* src = b.in + y * b.inLine;
            uint8_t* dst = b.out + y * b.outLine;
            for (uint32_t x = 0; x < b.pixels; x++, src += li.bytes, dst += lo.bytes) {
                // The stock unpacker divides by the range in single precision.
                for (uint32_t w = 0; w < 3; w++) buf[0][w] = LoadFloat(src + li.at[w]) / range;
                int phase = 0;
                for (uint32_t k = 0; k < nStages; k++) {
                    const FloatStage& s = st[k];
                    const float* vin = buf[phase];
                    float* vout = buf[phase ^ 1];
                    if (s.curves) {
                        for (uint32_t i = 0; i < s.nIn; i++) vout[i] = EvalCurve(s, i, vin[i]);
                    } else {
                        for (uint32_t i = 0; i < s.nOut; i++) {
                            const double* row = s.m + (size_t)i * s.nIn;
                            double t = 0;
                            for (uint32_t j = 0; j < s.nIn; j++) t += (double)vin[j] * row[j];
                            if (s.off != NULL) t += s.off[i];
                            vout[i] = (float)t;
                        }
                    }
                    phase ^= 1;
                }
                // The stock packer multiplies by the range in double and narrows once.
                for (uint32_t w = 0; w < 3; w++) StoreFloat(dst + lo.at[w], (float)((double)buf[phase][w] * range));
            }
        }
    }
};

void FloatBase(const FloatStage* st, uint32_t n, float range, const Lines& b, const PixelLayout& li,
               const PixelLayout& lo)
{
    FloatBody::Run(st, n, range, b, li, lo);
}

KRO_AVX2 void FloatAvx2(const FloatStage* st, uint32_t n, float range, const Lines& b, const PixelLayout& li,
                        const PixelLayout& lo)
{
    FloatBody::Run(st, n, range, b, li, lo);
}

bool LayoutsFloat(const Transform* p, PixelLayout& li, PixelLayout& lo)
{
    return StockFormattersFloat(p) && LayoutOf(p->InputFormat, Sample::Float, true, li) &&
           LayoutOf(p->OutputFormat, Sample::Float, false, lo) &&
           _kroIsInkSpace(p->InputFormat) == _kroIsInkSpace(p->OutputFormat);
}

template <bool Avx2>
void FloatWorker(Transform* p, const void* in, void* out, uint32_t pixels, uint32_t lines, const kroStride* stride)
{
    PixelLayout li, lo;
    if (p->GamutCheck != NULL || !FloatChainFits(p->Lut) || !LayoutsFloat(p, li, lo)) {
        GenericFloat(p, in, out, pixels, lines, stride);
        return;
    }
    _kroCopyExtraChannels(p, in, out, pixels, lines, stride);

    FloatStage st[kMaxFloatStages];
    uint32_t n = 0, nMemos = 0;
    const StockFloat& s = StockFloatRoutines();
    for (const kroStage* mpe = p->Lut->Elements; mpe != NULL; mpe = mpe->Next, n++) {
        FloatStage& f = st[n];
        f.curves = mpe->EvalPtr == s.curves;
        f.nIn = mpe->InputChannels;
        f.nOut = mpe->OutputChannels;
        f.c = f.curves ? ((const _kroStageToneCurvesData*)mpe->Data)->TheCurves : NULL;
        f.memo = NULL;
        f.m = f.curves ? NULL : ((const _kroStageMatrixData*)mpe->Data)->Double;
        f.off = f.curves ? NULL : ((const _kroStageMatrixData*)mpe->Data)->Offset;
        if (f.curves) nMemos += f.nIn;
    }

    CurveMemo* memos = NULL;
    if ((uint64_t)pixels * lines >= kMemoFrom && nMemos != 0)
        memos = (CurveMemo*)_kroMalloc(p->ContextID, (uint32_t)(nMemos * sizeof(CurveMemo)));
    if (memos != NULL) {
        CurveMemo* next = memos;
        const uint32_t nanBits = 0xFFFFFFFFu;
        float nan;
        memcpy(&nan, &nanBits, sizeof nan);
        for (uint32_t k = 0; k < n; k++) {
            if (!st[k].curves) continue;
            st[k].memo = next;
            for (uint32_t i = 0; i < st[k].nIn; i++, next++) {
                const float r = kroEvalToneCurveFloat(st[k].c[i], nan);
                for (uint32_t j = 0; j < (1u << kMemoBits); j++) {
                    next->key[j] = nanBits;
                    next->value[j] = r;
                }
            }
        }
    }

    const float range = _kroIsInkSpace(p->InputFormat) ? 100.0f : 1.0f;
    (Avx2 ? FloatAvx2 : FloatBase)(st, n, range, LinesOf(in, out, pixels, lines, stride), li, lo);
    _kroFree(p->ContextID, memos);
}

} // namespace

extern "C" int _kroFastWorkersHaveAVX2(void)
{
    return CpuHasAVX2() ? 1 : 0;
}

template <bool Avx2> static kroTransformWorkerFn FastWorker(const struct _kroTransform_struct* p)
{
    if (p == NULL || p->Lut == NULL || p->GamutCheck != NULL) return NULL;
    if ((p->dwOriginalFlags & (kroFlagNullTransform | kroFlagGamutCheck)) != 0) return NULL;

    if (_kroPixelFormatIsFloat(p->InputFormat) || _kroPixelFormatIsFloat(p->OutputFormat)) {
        PixelLayout li, lo;
        return FloatChainFits(p->Lut) && LayoutsFloat(p, li, lo) ? FloatWorker<Avx2> : NULL;
    }

    Formats16 f;
    const kroPipelineEvaluator16 eval = p->Lut->Eval16Fn;
    if (eval == _kroEvalMatrixShaper8) return Layouts16(p, false, f) ? MatShaperWorker<Avx2> : NULL;
    if (eval == _kroEvalPrelinClut8)
        return Prelin8Fits((const _kroPrelin8Data*)p->Lut->Data) && Layouts16(p, false, f) ? Prelin8Worker<Avx2>
                                                                                               : NULL;
    if (Clut16Fits(p)) return Layouts16(p, true, f) ? Clut16Worker<Avx2> : NULL;
    return NULL;
}

extern "C" kroTransformWorkerFn _kroFastWorkerFor(const struct _kroTransform_struct* p, int Kernels)
{
    return Kernels != 0 && CpuHasAVX2() ? FastWorker<true>(p) : FastWorker<false>(p);
}

extern "C" kroTransformWorkerFn _kroChooseFastWorker(const struct _kroTransform_struct* p)
{
    return _kroFastWorkerFor(p, 1);
}
