// The .cube reader: a 1-D shaper and/or a 3-D table read into an RGB device link.
//
// A .cube file is read with the CGATS tokenizer in .cube mode into a device link: an optional 1-D
// shaper (one curve per channel) followed by an optional 3-D table, RGB in and RGB out. The 3-D table
// lists its nodes with red varying fastest, then green, then blue; the float CLUT of the engine has its
// first input varying slowest, so the node of red index r, green g and blue b goes to the CLUT node
// ((r * N) + g) * N + b and the link reads (R, G, B) exactly as the file defines it. The three values
// of a line stay in column order: output 0 is red.

#include "kro_holders.h"
#include "kro_formats.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kMinCubeGrid = 2;
constexpr int32_t kMaxCubeGrid = 65;        // grid points per side of a 3-D table
constexpr int32_t kMinShaperSize = 2;
constexpr int32_t kMaxShaperSize = 65536;   // entries of a 1-D table
constexpr uint32_t kCubeTitleSize = 1024;

constexpr kroSignature kSigLinkClass = KRO_SIG('l', 'i', 'n', 'k');
constexpr kroSignature kSigRgbData = KRO_SIG('R', 'G', 'B', ' ');
constexpr kroTagSignature kSigDescriptionTag = KRO_SIG('d', 'e', 's', 'c');
constexpr kroTagSignature kSigAToB0Tag = KRO_SIG('A', '2', 'B', '0');

// What the header of a .cube file says.
struct CubeHeader {
    double DomainMin[3] = {0.0, 0.0, 0.0};
    double DomainMax[3] = {1.0, 1.0, 1.0};
    int32_t ShaperSize = 0;
    int32_t TableSize = 0;
    bool SizeDeclared = false;
    char Title[kCubeTitleSize] = {};
};

// Owners of what the reader builds; each frees with the engine's own function.
struct FloatsDeleter {
    kroContext ContextID;
    void operator()(float* p) const { _kroFree(ContextID, p); }
};
using FloatBuffer = std::unique_ptr<float, FloatsDeleter>;

using StageHolder = kroStageHolder;
using PipelineHolder = kroPipelineHolder;
using MLUHolder = kroMLUHolder;

// n floats from the context's allocator; n is bounded by the size limits checked beforehand.
FloatBuffer AllocFloats(kroContext ContextID, uint64_t n)
{
    if (n == 0 || n > KRO_MAX_ALLOC / sizeof(float)) return FloatBuffer(nullptr, FloatsDeleter{ContextID});
    return FloatBuffer(static_cast<float*>(_kroMalloc(ContextID, static_cast<uint32_t>(n * sizeof(float)))),
                       FloatsDeleter{ContextID});
}

bool AllFinite(const double* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Reads n numbers of one line; every one must be a finite number. The line ends with a line end (the
// blank lines after it are skipped) or, for the last line of a file written without a final newline,
// with the end of the input.
bool ReadCubeNumbers(kroIT8Document* it8, int n, double values[])
{
    _kroIT8Tokenizer& tk = it8->tok;
    for (int i = 0; i < n; i++) {
        if (tk.sy == kroIT8SymInteger)
            values[i] = tk.inum;
        else if (tk.sy == kroIT8SymReal)
            values[i] = tk.dnum;
        else
            return _kroIT8SynError(it8, "Number expected");
        _kroIT8InSymbol(it8);
    }
    // Zero numbers: the line end and the blank lines after it.
    if (tk.sy != kroIT8SymEOF && !_kroIT8ReadNumbers(it8, 0, values)) return false;
    if (!AllFinite(values, n)) return _kroIT8SynError(it8, "Unsupported format");
    return true;
}

// The next symbol must be an integer within [lo, hi]; it becomes *size.
bool ReadCubeSize(kroIT8Document* it8, const char* what, const char* missing, int32_t lo, int32_t hi,
                  int32_t* size)
{
    _kroIT8InSymbol(it8);
    if (it8->tok.sy != kroIT8SymInteger) return _kroIT8SynError(it8, "%s", missing);
    const int32_t v = it8->tok.inum;
    if (v < lo) return _kroIT8SynError(it8, "%s '%d' is under minimum of %d", what, v, lo);
    if (v > hi) return _kroIT8SynError(it8, "%s '%d' is over maximum of %d", what, v, hi);
    *size = v;
    _kroIT8InSymbol(it8);
    return true;
}

// Copies the title, cut to the buffer without splitting a UTF-8 sequence.
void CopyTitle(char* dst, const char* src)
{
    size_t n = strnlen(src, kCubeTitleSize - 1);
    if (n == kCubeTitleSize - 1 && src[n] != 0) {
        // Drop continuation bytes and the lead byte of a sequence cut short.
        size_t k = n;
        while (k > 0 && (static_cast<unsigned char>(src[k - 1]) & 0xC0) == 0x80) --k;
        if (k > 0 && static_cast<unsigned char>(src[k - 1]) >= 0xC0) {
            const unsigned lead = static_cast<unsigned char>(src[k - 1]);
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (k - 1) < need) n = k - 1;
        }
    }
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The header statements, up to the first number (left as the current symbol) or the end of input.
bool ParseCubeHeader(kroIT8Document* it8, CubeHeader& h)
{
    _kroIT8Tokenizer& tk = it8->tok;
    double range[2] = {0.0, 0.0};
    _kroIT8InSymbol(it8);
    for (;;) {
        switch (tk.sy) {
        case kroIT8SymEOF:
            return true;
        case kroIT8SymSynError:
            return false;
        case kroIT8SymInteger:
        case kroIT8SymReal:
            return true;
        case kroIT8SymEOLN:
            _kroIT8InSymbol(it8);
            break;
        case kroIT8SymTitle:
            _kroIT8InSymbol(it8);
            if (tk.sy != kroIT8SymString) return _kroIT8SynError(it8, "Title string expected");
            CopyTitle(h.Title, tk.str);
            _kroIT8InSymbol(it8);
            break;
        case kroIT8SymDomainMin:
            _kroIT8InSymbol(it8);
            if (!ReadCubeNumbers(it8, 3, h.DomainMin)) return false;
            break;
        case kroIT8SymDomainMax:
            _kroIT8InSymbol(it8);
            if (!ReadCubeNumbers(it8, 3, h.DomainMax)) return false;
            break;
        case kroIT8SymLut1DSize:
            if (!ReadCubeSize(it8, "Shaper size", "Shaper size expected", kMinShaperSize, kMaxShaperSize,
                              &h.ShaperSize))
                return false;
            h.SizeDeclared = true;
            break;
        case kroIT8SymLut3DSize:
            // The upper limit is checked when the data starts.
            if (!ReadCubeSize(it8, "LUT size", "LUT size expected", kMinCubeGrid, INT32_MAX, &h.TableSize))
                return false;
            h.SizeDeclared = true;
            break;
        case kroIT8SymLut1DInputRange:
        case kroIT8SymLut3DInputRange:
            _kroIT8InSymbol(it8);
            if (!ReadCubeNumbers(it8, 2, range)) return false;
            if (range[0] != 0.0 || range[1] != 1.0) return _kroIT8SynError(it8, "Unsupported format");
            break;
        default:
            return _kroIT8SynError(it8, "Unsupported format");
        }
    }
}

// The domain must be a real interval on every channel.
bool CheckDomain(kroIT8Document* it8, const CubeHeader& h)
{
    for (int c = 0; c < 3; c++) {
        const double span = h.DomainMax[c] - h.DomainMin[c];
        if (!(h.DomainMin[c] < h.DomainMax[c]) || !std::isfinite(span))
            return _kroIT8SynError(it8, "Unsupported format");
    }
    return true;
}

// Reads one data line and maps each column through the domain into out[0..2].
bool ReadCubeLine(kroIT8Document* it8, const CubeHeader& h, float out[3])
{
    double v[3] = {0.0, 0.0, 0.0};
    if (!ReadCubeNumbers(it8, 3, v)) return false;
    for (int c = 0; c < 3; c++) {
        const double x = (v[c] - h.DomainMin[c]) / (h.DomainMax[c] - h.DomainMin[c]);
        if (!(std::fabs(x) <= FLT_MAX)) return _kroIT8SynError(it8, "Unsupported format");
        out[c] = static_cast<float>(x);
    }
    return true;
}

// The shaper: ShaperSize lines, one tone curve per column.
StageHolder ReadShaper(kroIT8Document* it8, const CubeHeader& h)
{
    const kroContext ctx = it8->ContextID;
    const uint32_t n = static_cast<uint32_t>(h.ShaperSize);
    FloatBuffer columns = AllocFloats(ctx, 3ull * n);
    if (!columns) return nullptr;
    float* col = columns.get();
    for (uint32_t i = 0; i < n; i++) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        if (!ReadCubeLine(it8, h, v)) return nullptr;
        col[i] = v[0];
        col[n + i] = v[1];
        col[2 * n + i] = v[2];
    }

    kroToneCurve* curves[3] = {nullptr, nullptr, nullptr};
    bool ok = true;
    for (uint32_t c = 0; c < 3 && ok; c++) {
        curves[c] = kroBuildTabulatedToneCurveFloat(ctx, n, col + c * n);
        ok = curves[c] != nullptr;
    }
    StageHolder stage(ok ? kroStageAllocToneCurves(ctx, 3, curves) : nullptr);
    kroFreeToneCurveTriple(curves);
    return stage;
}

// The 3-D table: TableSize^3 lines, red fastest in the file, stored with red slowest.
StageHolder ReadTable(kroIT8Document* it8, const CubeHeader& h)
{
    const kroContext ctx = it8->ContextID;
    const uint32_t n = static_cast<uint32_t>(h.TableSize);
    const uint32_t nodes = n * n * n;           // at most 65^3
    FloatBuffer table = AllocFloats(ctx, 3ull * nodes);
    if (!table) return nullptr;
    float* t = table.get();
    for (uint32_t b = 0; b < n; b++)
        for (uint32_t g = 0; g < n; g++)
            for (uint32_t r = 0; r < n; r++) {
                if (!ReadCubeLine(it8, h, t + 3 * (((r * n) + g) * n + b))) return nullptr;
            }
    return StageHolder(kroStageAllocCLutFloat(ctx, n, 3, 3, t));
}

// The pipeline of the file, or NULL after an error was reported.
PipelineHolder ReadCubeBody(kroIT8Document* it8, CubeHeader& h)
{
    const kroContext ctx = it8->ContextID;
    _kroIT8Tokenizer& tk = it8->tok;
    if (!ParseCubeHeader(it8, h)) return nullptr;

    StageHolder shaper, table;
    if (tk.sy == kroIT8SymInteger || tk.sy == kroIT8SymReal) {
        if (h.TableSize > kMaxCubeGrid) {
            _kroIT8SynError(it8, "LUT size '%d' is over maximum of %d", h.TableSize, kMaxCubeGrid);
            return nullptr;
        }
        if (!CheckDomain(it8, h)) return nullptr;
        if (h.ShaperSize > 0) {
            shaper = ReadShaper(it8, h);
            if (!shaper) return nullptr;
        }
        if (h.TableSize > 0) {
            table = ReadTable(it8, h);
            if (!table) return nullptr;
        }
        if (tk.sy != kroIT8SymEOF) {
            _kroIT8SynError(it8, "Extra symbols found in file");
            return nullptr;
        }
    } else if (tk.sy == kroIT8SymSynError) {
        return nullptr;
    } else if (h.SizeDeclared) {
        // A size was declared but no line of the table follows.
        _kroIT8SynError(it8, "Number expected");
        return nullptr;
    } else {
        // No table at all: nothing that could be a look.
        _kroIT8SynError(it8, "Unsupported format");
        return nullptr;
    }

    PipelineHolder lut(kroPipelineAlloc(ctx, 3, 3));
    if (!lut) return nullptr;
    // The pipeline owns a stage from its insertion on, even when the insertion fails.
    if (shaper && !kroPipelineInsertStage(lut.get(), kroAtBegin, shaper.release())) return nullptr;
    if (table && !kroPipelineInsertStage(lut.get(), kroAtEnd, table.release())) return nullptr;
    return lut;
}

// Skips the UTF-8 byte-order mark that some editors put at the start of a text file. Other first bytes
// stay for the tokenizer; a 0xEF that starts no mark is put back alone, which is enough: no .cube text
// holds that byte, so the read fails on it with its own message whatever followed it.
void SkipByteOrderMark(FILE* fp)
{
    const int c = fgetc(fp);
    if (c == EOF) return;
    if (c == 0xEF && fgetc(fp) == 0xBB && fgetc(fp) == 0xBF) return;
    ungetc(c, fp);
}

kroHPROFILE BuildCubeLink(kroContext ctx, const CubeHeader& h, const kroPipeline* lut)
{
    kroHPROFILE profile = kroCreateProfilePlaceholder(ctx);
    if (!profile) return nullptr;
    kroSetProfileVersion(profile, 4.4);
    kroSetDeviceClass(profile, kSigLinkClass);
    kroSetColorSpace(profile, kSigRgbData);
    kroSetPCS(profile, kSigRgbData);
    kroSetHeaderRenderingIntent(profile, 0);

    MLUHolder desc(kroMLUalloc(ctx, 1));
    const bool ok = desc && kroMLUsetUTF8(desc.get(), nullptr, nullptr, h.Title) &&
                    kroWriteTag(profile, kSigDescriptionTag, desc.get()) && kroWriteTag(profile, kSigAToB0Tag, lut);
    if (!ok) {
        kroCloseProfile(profile);
        return nullptr;
    }
    return profile;
}

} // namespace

kroHPROFILE kroCreateDeviceLinkFromCubeFileTHR(kroContext ContextID, const char* cFileName)
{
    _kroAssert(cFileName != NULL);
    return _kroIT8Guard(ContextID, nullptr, [&]() -> kroHPROFILE {
        kroIT8Holder it8(kroIT8Alloc(ContextID));
        if (!it8) return nullptr;
        it8->tok.CubeMode = TRUE;

        FILE* fp = fopen(cFileName, "rt");
        if (!fp) return nullptr;
        SkipByteOrderMark(fp);
        _kroIT8AttachStream(it8.get(), fp, cFileName);

        CubeHeader h;
        PipelineHolder lut = ReadCubeBody(it8.get(), h);

        it8->tok.FileStack[0].Stream = nullptr;
        fclose(fp);
        if (!lut) return nullptr;
        return BuildCubeLink(ContextID, h, lut.get());
    });
}

kroHPROFILE kroCreateDeviceLinkFromCubeFile(const char* cFileName)
{
    return _kroIT8Guard(NULL, nullptr, [&]() -> kroHPROFILE {
        return kroCreateDeviceLinkFromCubeFileTHR(NULL, cFileName);
    });
}
