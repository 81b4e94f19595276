// Round trips of whole profiles: every built-in profile (at version 2 and version 4 where the profile can be
// either) and the real profiles of the test data, decoded tag by tag, saved to memory, to a file and to a
// stream, and opened again. The three saves must give the same bytes, and every tag of the directory must come
// back: the same bytes where it was never decoded, the same values where it was. Independent readers check the
// saves: Argyll's iccdump reads every version 2 save, skcms every version 4 save, and for RGB profiles skcms's
// colours must agree with the engine's own evaluation of the saved profile. A profile whose tables no tag type
// can hold is refused by every target with a message naming the tag and the reason, and leaves no file.

#include <gtest/gtest.h>

#include "kro_holders.h"
#include "kro_profile.h"

#include "error_capture.h"
#include "run_command.h"
#include "scratch_dir.h"
#include "signature.h"
#include "test_bytes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;
using Profile = kroProfileHolder;
using Curve = kroToneCurveHolder;

std::string SigText(uint32_t s)
{
    std::string t = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = (char)((s >> shift) & 0xFF);
        t += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return t + "'";
}

// ---------------------------------------------------------------------------------------------------------
// The cases
// ---------------------------------------------------------------------------------------------------------

struct Case {
    const char* name;
    std::function<kroHPROFILE()> open; // a new profile: built by the engine or read (tags untouched) from a file
    double version;                    // saved at this version; 0 keeps the profile's own
    const char* refusal = nullptr;     // the message of a save no target can make, or none
};

kroHPROFILE Versioned(kroHPROFILE h, double version)
{
    if (h != NULL && version != 0) kroSetProfileVersion(h, version);
    return h;
}

kroHPROFILE OpenFixture(const char* file)
{
    return kroOpenProfileFromFile((std::string(KRO_TEST_DATA_DIR) + "/profiles/" + file).c_str(), "r");
}

const kroxyY kD65 = {0.3127, 0.3290, 1.0};
const kroxyYPrimaries kAdobePrimaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};

// Three different curves, one of each kind the container stores: a power, the sRGB formula and a table.
kroHPROFILE RGBFromPrimariesAndCurves()
{
    static const double sRGBParams[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    std::vector<uint16_t> table(1024);
    for (size_t i = 0; i < table.size(); i++)
        table[i] = (uint16_t)std::lround(65535.0 * std::pow((double)i / 1023.0, 1.8));
    Curve gamma(kroBuildGamma(NULL, 2.2));
    Curve formula(kroBuildParametricToneCurve(NULL, 4, sRGBParams));
    Curve tabulated(kroBuildTabulatedToneCurve16(NULL, (uint32_t)table.size(), table.data()));
    kroToneCurve* const curves[3] = {gamma.get(), formula.get(), tabulated.get()};
    return kroCreateRGBProfile(&kD65, &kAdobePrimaries, curves);
}

kroHPROFILE Gray()
{
    Curve gamma(kroBuildGamma(NULL, 2.2));
    return kroCreateGrayProfile(kroD50_xyY(), gamma.get());
}

kroHPROFILE RGBLinearization()
{
    Curve r(kroBuildGamma(NULL, 1.8)), g(kroBuildGamma(NULL, 2.2)), b(kroBuildGamma(NULL, 0.6));
    kroToneCurve* const curves[3] = {r.get(), g.get(), b.get()};
    return kroCreateLinearizationDeviceLink(kroColorSpaceRGB, curves);
}

// The save to memory, or nothing when it fails.
Bytes SaveToMemory(kroHPROFILE h)
{
    uint32_t size = 0;
    if (!kroSaveProfileToMem(h, NULL, &size) || size == 0) return {};
    Bytes b(size);
    if (!kroSaveProfileToMem(h, b.data(), &size)) return {};
    b.resize(size);
    return b;
}

// The stages of a pipeline with every curve resampled at the 256 entries an 8-bit table holds, to be saved
// as 'mft1'.
kroPipeline* EightBitCopy(const kroPipeline* lut)
{
    kroPipelineHolder out(kroPipelineAlloc(NULL, kroPipelineInputChannels(lut), kroPipelineOutputChannels(lut)));
    if (!out) return NULL;
    for (kroStage* s = kroPipelineGetPtrToFirstStage(lut); s != NULL; s = kroStageNext(s)) {
        kroStage* copy = NULL;
        if (kroStageType(s) == kroStageTypeCurveSet) {
            const _kroStageToneCurvesData* d = (const _kroStageToneCurvesData*)kroStageData(s);
            std::vector<Curve> curves;
            std::vector<kroToneCurve*> raw;
            for (uint32_t c = 0; c < d->nCurves; c++) {
                uint16_t table[256];
                for (int i = 0; i < 256; i++) table[i] = kroEvalToneCurve16(d->TheCurves[c], (uint16_t)(i * 257));
                curves.emplace_back(kroBuildTabulatedToneCurve16(NULL, 256, table));
                raw.push_back(curves.back().get());
            }
            copy = kroStageAllocToneCurves(NULL, d->nCurves, raw.data());
        } else {
            copy = kroStageDup(s);
        }
        if (copy == NULL || !kroPipelineInsertStage(out.get(), kroAtEnd, copy)) return NULL;
    }
    kroPipelineSetSaveAs8bitsFlag(out.get(), TRUE);
    return out.release();
}

// A real CMYK printer profile whose B2A tables are 8-bit ('mft1'): Argyll's profile with its B2A1 (to which
// B2A0 and B2A2 are linked) written back as 8-bit, and read from the bytes of that save.
kroHPROFILE PrinterWith8BitB2A()
{
    Profile h(OpenFixture("prt-cmyk-lut.icc"));
    if (!h) return NULL;
    kroPipelineHolder eight(EightBitCopy((const kroPipeline*)kroReadTag(h.get(), kroTagBToA1)));
    if (!eight || !kroWriteTag(h.get(), kroTagBToA1, eight.get())) return NULL;
    const Bytes b = SaveToMemory(h.get());
    if (b.empty()) return NULL;
    Profile again(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
    if (!again || kroReadTag(again.get(), kroTagBToA1) == NULL ||
        _kroTagDecodedType(again.get(), kroTagBToA1) != kroTagTypeLut8)
        return NULL;
    return kroOpenProfileFromMem(b.data(), (uint32_t)b.size());
}

const Case kCases[] = {
    {"sRGB built-in v4", [] { return kroCreate_sRGBProfile(); }, 0},
    {"sRGB built-in v2", [] { return kroCreate_sRGBProfile(); }, 2.1},
    {"RGB from primaries and curves v4", RGBFromPrimariesAndCurves, 0},
    {"RGB from primaries and curves v2", RGBFromPrimariesAndCurves, 2.1},
    {"gray built-in v4", Gray, 0},
    {"gray built-in v2", Gray, 2.1},
    {"Lab v2 built-in (D65 white)", [] { return kroCreateLab2Profile(&kD65); }, 0},
    {"Lab v4 built-in (D65 white)", [] { return kroCreateLab4Profile(&kD65); }, 0},
    {"XYZ built-in v4", [] { return kroCreateXYZProfile(); }, 0},
    {"RGB linearisation v4", RGBLinearization, 0},
    {"RGB linearisation v2", RGBLinearization, 2.1},
    {"CMYK ink limiting 250% v4", [] { return kroCreateInkLimitingDeviceLink(kroColorSpaceCMYK, 250); }, 0},
    {"CMYK ink limiting 250% v2", [] { return kroCreateInkLimitingDeviceLink(kroColorSpaceCMYK, 250); }, 2.1},
    {"BCHSW built-in v2", [] { return kroCreateBCHSWabstractProfile(17, 5, 1.1, 20, 8, 5000, 6500); }, 0},
    {"BCHSW built-in v4", [] { return kroCreateBCHSWabstractProfile(17, 5, 1.1, 20, 8, 5000, 6500); }, 4.4},
    {"NULL built-in v4", [] { return kroCreateNULLProfile(); }, 0},
    {"NULL built-in v2", [] { return kroCreateNULLProfile(); }, 2.1},
    // OkLab's a and b are negative for most colours: 'B2A0' ends in a matrix that gives them, 'A2B0' starts with
    // one that takes them. Consecutive matrices compose, but a matrix after the curves of 'B2A0' (before those of
    // 'A2B0') can only go into a CLUT, and device values and CLUT values are 0 to 1 in every LUT type.
    {"OkLab built-in v4", [] { return kroCreate_OkLabProfile(NULL); }, 0,
     "Tag 'B2A0' cannot be saved as 'mBA ': a matrix that only the CLUT part can hold gives values outside 0 to 1, "
     "which no 8 or 16 bit table stores"},
    {"OkLab built-in v2", [] { return kroCreate_OkLabProfile(NULL); }, 2.1,
     "Tag 'B2A0' cannot be saved as 'mft2': a matrix that only the CLUT part can hold gives values outside 0 to 1, "
     "which no 8 or 16 bit table stores"},
    // Version 2 profiles made by Argyll CMS.
    {"abstract-lab-refine.icc", [] { return OpenFixture("abstract-lab-refine.icc"); }, 0},
    {"disp-ebu-lut.icc", [] { return OpenFixture("disp-ebu-lut.icc"); }, 0},
    {"disp-p3d65-gamma-matrix.icc", [] { return OpenFixture("disp-p3d65-gamma-matrix.icc"); }, 0},
    {"disp-p3d65-gamma-matrix-vcgt.icc", [] { return OpenFixture("disp-p3d65-gamma-matrix-vcgt.icc"); }, 0},
    {"disp-p3dci-shaper-matrix.icc", [] { return OpenFixture("disp-p3dci-shaper-matrix.icc"); }, 0},
    {"disp-rec2020-xyzlut.icc", [] { return OpenFixture("disp-rec2020-xyzlut.icc"); }, 0},
    {"disp-srgb-shaper-matrix.icc", [] { return OpenFixture("disp-srgb-shaper-matrix.icc"); }, 0},
    {"link-srgb-to-p3d65.icc", [] { return OpenFixture("link-srgb-to-p3d65.icc"); }, 0},
    {"prt-cmyk-lut.icc", [] { return OpenFixture("prt-cmyk-lut.icc"); }, 0},
    {"prt-cmyk-lut.icc with 8-bit B2A", PrinterWith8BitB2A, 0},
    // Version 4 profiles from colord.
    {"AdobeRGB1998.icc", [] { return OpenFixture("AdobeRGB1998.icc"); }, 0},
    {"Bluish.icc", [] { return OpenFixture("Bluish.icc"); }, 0},
    {"Crayons.icc", [] { return OpenFixture("Crayons.icc"); }, 0},
    {"Gamma5000K.icc", [] { return OpenFixture("Gamma5000K.icc"); }, 0},
    {"Gamma6500K.icc", [] { return OpenFixture("Gamma6500K.icc"); }, 0},
    {"ProPhotoRGB.icc", [] { return OpenFixture("ProPhotoRGB.icc"); }, 0},
    {"Rec709.icc", [] { return OpenFixture("Rec709.icc"); }, 0},
    {"sRGB.icc", [] { return OpenFixture("sRGB.icc"); }, 0},
    {"WideGamutRGB.icc", [] { return OpenFixture("WideGamutRGB.icc"); }, 0},
    {"x11-colors.icc", [] { return OpenFixture("x11-colors.icc"); }, 0},
};

Profile OpenCase(const Case& c)
{
    return Profile(Versioned(c.open(), c.version));
}

std::vector<uint32_t> Directory(kroHPROFILE h)
{
    std::vector<uint32_t> v;
    const uint32_t n = kroGetTagCount(h);
    for (uint32_t i = 0; n != 0xFFFFFFFFu && i < n; i++)
        if (kroGetTagSignature(h, i) != 0) v.push_back(kroGetTagSignature(h, i));
    return v;
}

// Decodes every tag of the directory; the ones the engine does not know stay undecoded.
void DecodeEveryTag(kroHPROFILE h)
{
    for (uint32_t sig : Directory(h)) (void)kroReadTag(h, sig);
}

Bytes RawTag(kroHPROFILE h, uint32_t sig)
{
    const uint32_t size = kroReadRawTag(h, sig, NULL, 0);
    if (size == 0) return {};
    Bytes b(size);
    if (kroReadRawTag(h, sig, b.data(), size) != size) return {};
    return b;
}

// ---------------------------------------------------------------------------------------------------------
// Saving to the three targets
// ---------------------------------------------------------------------------------------------------------

enum Target { kToMemory, kToFile, kToStream, kTargets };
const char* const kTargetNames[kTargets] = {"memory", "file", "stream"};

struct Saved {
    Bytes bytes[kTargets];
    bool ok[kTargets] = {false, false, false};
    std::string path[kTargets]; // where the file and stream saves are
};

Saved SaveEverywhere(kroHPROFILE h, ScratchDir& dir, const std::string& stem)
{
    Saved s;
    s.bytes[kToMemory] = SaveToMemory(h);
    s.ok[kToMemory] = !s.bytes[kToMemory].empty();
    s.path[kToMemory] = dir.Path(stem + "-memory.icc");
    if (s.ok[kToMemory]) {
        std::ofstream out(s.path[kToMemory], std::ios::binary);
        out.write((const char*)s.bytes[kToMemory].data(), (std::streamsize)s.bytes[kToMemory].size());
    }

    s.path[kToFile] = dir.Path(stem + "-file.icc");
    s.ok[kToFile] = kroSaveProfileToFile(h, s.path[kToFile].c_str()) != FALSE;
    if (s.ok[kToFile]) s.bytes[kToFile] = ReadFileBytes(s.path[kToFile]);

    s.path[kToStream] = dir.Path(stem + "-stream.icc");
    FILE* f = std::fopen(s.path[kToStream].c_str(), "wb");
    s.ok[kToStream] = f != NULL && kroSaveProfileToStream(h, f) != FALSE;
    if (s.ok[kToStream]) s.bytes[kToStream] = ReadFileBytes(s.path[kToStream]);
    return s;
}

// Opens a save again the way it was made: from memory, by file name, from a stream.
Profile Reopen(const Saved& s, Target t)
{
    switch (t) {
    case kToMemory:
        return Profile(kroOpenProfileFromMem(s.bytes[kToMemory].data(), (uint32_t)s.bytes[kToMemory].size()));
    case kToFile:
        return Profile(kroOpenProfileFromFile(s.path[kToFile].c_str(), "r"));
    default: {
        FILE* f = std::fopen(s.path[kToStream].c_str(), "rb");
        return Profile(f == NULL ? NULL : kroOpenProfileFromStream(f, "r"));
    }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Comparing two tags by value
// ---------------------------------------------------------------------------------------------------------

// What kroReadTag returns for a type: types of one kind hold the same kind of object.
enum Kind { kXYZ, kChrm, kClro, kFloats, kU8s, kU32s, kU64s, kSigK, kDate, kMeas, kView, kData, kCicp,
            kText, kCurve, kLut, kSeq, kNamed, kDict, kVcgt, kOther };

Kind KindOf(uint32_t type)
{
    switch (type) {
    case kroTagTypeXYZ: return kXYZ;
    case kroTagTypeChromaticity: return kChrm;
    case kroTagTypeColorantOrder: return kClro;
    case kroTagTypeS15Fixed16Array: case kroTagTypeU16Fixed16Array: return kFloats;
    case kroTagTypeUInt8Array: return kU8s;
    case kroTagTypeUInt32Array: return kU32s;
    case kroTagTypeUInt64Array: return kU64s;
    case kroTagTypeSig: return kSigK;
    case kroTagTypeDateTime: return kDate;
    case kroTagTypeMeasurement: return kMeas;
    case kroTagTypeViewingConditions: return kView;
    case kroTagTypeData: return kData;
    case kroTagTypeCicp: return kCicp;
    case kroTagTypeText: case kroTagTypeTextDescription: case kroTagTypeMultiLocalizedUnicode:
    case kroTagTypeCrdInfo: return kText;
    case kroTagTypeCurve: case kroTagTypeParametricCurve: return kCurve;
    case kroTagTypeLut8: case kroTagTypeLut16: case kroTagTypeLutAtoB: case kroTagTypeLutBtoA:
    case kroTagTypeMultiProcessElement: return kLut;
    case kroTagTypeProfileSequenceDesc: case kroTagTypeProfileSequenceId: return kSeq;
    case kroTagTypeColorantTable: case kroTagTypeNamedColor2: return kNamed;
    case kroTagTypeDict: return kDict;
    case kroTagTypeVcgt: return kVcgt;
    default: return kOther;
    }
}

// One side of a comparison: a profile, one of its tags, the object and the type it was decoded from.
struct TagSide {
    kroHPROFILE h;
    uint32_t sig;
    const void* obj;
    uint32_t type;
};

// Numbers in the file are s15Fixed16 or u16Fixed16: a value made in double comes back within one step.
constexpr double kFixed16Step = 1.0 / 65536.0;

std::wstring MLUText(const kroMLU* mlu, const char lang[3], const char country[3])
{
    if (mlu == NULL) return L"";
    const uint32_t bytes = kroMLUgetWide(mlu, lang, country, NULL, 0);
    if (bytes == 0) return L"";
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, 0);
    kroMLUgetWide(mlu, lang, country, buf.data(), (uint32_t)(buf.size() * sizeof(wchar_t)));
    return std::wstring(buf.data());
}

std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s += (c >= 0x20 && c < 0x7F) ? (char)c : '?';
    return s;
}

// Every translation of the original reads back the same text.
void ExpectSameMLU(const kroMLU* a, const kroMLU* b, const std::string& where)
{
    const uint32_t n = kroMLUtranslationsCount(a);
    if (n == 0) {
        EXPECT_EQ(MLUText(b, "en", "US"), L"") << where << ": text appeared";
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        char lang[3] = {0}, country[3] = {0};
        ASSERT_TRUE(kroMLUtranslationsCodes(a, i, lang, country)) << where;
        const std::wstring ta = MLUText(a, lang, country), tb = MLUText(b, lang, country);
        EXPECT_TRUE(ta == tb) << where << ": text " << lang << "_" << country << " was \"" << Narrow(ta)
                              << "\", reads \"" << Narrow(tb) << "\"";
    }
}

// A version 2 'curv' holds a power as a u8Fixed8 exponent: rounding g by 1/512 moves x^g by at most
// max|x^g ln x| / 512 = 1 / (512 e g), 1.44e-3 for the smallest exponent here (0.5 < 0.6). Tables and
// s15Fixed16 parameters of 'para' move a curve by a code of 16 bits or less.
constexpr double kCurveTolerance = 1.5e-3;

void ExpectSameCurve(const kroToneCurve* a, const kroToneCurve* b, const std::string& where)
{
    ASSERT_TRUE(a != NULL && b != NULL) << where;
    double worst = 0, at = 0;
    for (int i = 0; i <= 256; i++) {
        const float x = (float)i / 256.0f;
        const double d = std::fabs((double)kroEvalToneCurveFloat(a, x) - kroEvalToneCurveFloat(b, x));
        if (d > worst) worst = d, at = x;
    }
    EXPECT_LE(worst, kCurveTolerance) << where << ": curve moves by " << worst << " at " << at;
}

// 'mft2' holds Lab in the version 2 encoding (100 at 0xFF00), every other 16-bit type in the version 4 one
// (100 at 0xFFFF): values on a Lab side are brought to the version 4 encoding before comparing.
constexpr double kLabV2ToV4 = 65535.0 / 65280.0;

struct LutSides {
    bool labIn, labOut;
};

LutSides LabSides(kroHPROFILE h, uint32_t sig)
{
    const bool pcsLab = kroGetPCS(h) == kroColorSpaceLab, spaceLab = kroGetColorSpace(h) == kroColorSpaceLab;
    const char first = (char)(sig >> 24);
    if (sig == kroTagGamut) return {pcsLab, false};
    if (first == 'p') return {pcsLab, pcsLab}; // preview: PCS to PCS
    if (first == 'B') return {pcsLab, spaceLab};
    return {spaceLab, pcsLab};
}

// Evaluates a pipeline on a grid, in float or 16-bit, with Lab sides in the version 4 encoding.
std::vector<double> EvalGrid(const kroPipeline* lut, uint32_t type, LutSides lab, bool in16)
{
    const uint32_t nIn = kroPipelineInputChannels(lut), nOut = kroPipelineOutputChannels(lut);
    const uint32_t points = nIn <= 3 ? 9 : nIn == 4 ? 6 : 3;
    uint64_t total = 1;
    for (uint32_t i = 0; i < nIn; i++) total *= points;
    const double inScale = (type == kroTagTypeLut16 && lab.labIn) ? 1.0 / kLabV2ToV4 : 1.0;
    const double outScale = (type == kroTagTypeLut16 && lab.labOut) ? kLabV2ToV4 : 1.0;

    std::vector<double> out;
    for (uint64_t n = 0; n < total; n++) {
        float fin[KRO_MAX_CHANNELS] = {0}, fout[KRO_MAX_CHANNELS] = {0};
        uint16_t win[KRO_MAX_CHANNELS] = {0}, wout[KRO_MAX_CHANNELS] = {0};
        uint64_t rest = n;
        for (uint32_t i = 0; i < nIn; i++) {
            const double v = (double)(rest % points) / (points - 1) * inScale;
            rest /= points;
            fin[i] = (float)v;
            win[i] = (uint16_t)std::lround(v * 65535.0);
        }
        if (in16) {
            kroPipelineEval16(win, wout, lut);
            for (uint32_t o = 0; o < nOut; o++) out.push_back(std::min(65535.0, wout[o] * outScale));
        } else {
            kroPipelineEvalFloat(fin, fout, lut);
            for (uint32_t o = 0; o < nOut; o++) out.push_back(fout[o] * outScale);
        }
    }
    return out;
}

// Tables come back through 16-bit nodes and s15Fixed16 matrices: an engine-built pipeline moves by about a
// code of 16 bits (1.5e-5) where it is fitted into a table; 2e-4 (13 codes) leaves room for rounding through
// several stages and stays far below the 0.017 that a lost change of Lab encoding gives.
constexpr double kLutFloatTolerance = 2e-4;
constexpr double kLut16Tolerance = 16;

void ExpectSameLut(const TagSide& a, const TagSide& b, const std::string& where)
{
    const kroPipeline* la = (const kroPipeline*)a.obj;
    const kroPipeline* lb = (const kroPipeline*)b.obj;
    ASSERT_EQ(kroPipelineInputChannels(la), kroPipelineInputChannels(lb)) << where << ": inputs";
    ASSERT_EQ(kroPipelineOutputChannels(la), kroPipelineOutputChannels(lb)) << where << ": outputs";
    const LutSides sides = LabSides(a.h, a.sig);
    for (bool in16 : {false, true}) {
        const std::vector<double> va = EvalGrid(la, a.type, sides, in16), vb = EvalGrid(lb, b.type, sides, in16);
        ASSERT_EQ(va.size(), vb.size()) << where;
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < va.size(); i++)
            if (std::fabs(va[i] - vb[i]) > worst) worst = std::fabs(va[i] - vb[i]), at = i;
        EXPECT_LE(worst, in16 ? kLut16Tolerance : kLutFloatTolerance)
            << where << ": " << (in16 ? "16-bit" : "float") << " pipeline " << SigText(a.type) << " -> "
            << SigText(b.type) << " moves by " << worst << " at output value " << at << " ("
            << va[at] << " -> " << vb[at] << ")";
    }
}

void ExpectSameXYZ(const kroXYZ& a, const kroXYZ& b, const std::string& where)
{
    EXPECT_NEAR(a.X, b.X, kFixed16Step) << where << ": X";
    EXPECT_NEAR(a.Y, b.Y, kFixed16Step) << where << ": Y";
    EXPECT_NEAR(a.Z, b.Z, kFixed16Step) << where << ": Z";
}

// 'pseq' holds the device signatures and the manufacturer and model texts of each profile; 'psid' its
// profile ID and description.
void ExpectSameSequence(const kroProfileSequenceDescription* a, const kroProfileSequenceDescription* b,
                        bool identifiers, const std::string& where)
{
    ASSERT_EQ(a->Count, b->Count) << where << ": entries";
    for (uint32_t i = 0; i < a->Count; i++) {
        const kroProfileSequenceEntry &ea = a->Entries[i], &eb = b->Entries[i];
        const std::string w = where + " entry " + std::to_string(i);
        if (identifiers) {
            EXPECT_EQ(0, std::memcmp(ea.ProfileID, eb.ProfileID, 16)) << w << ": profile ID";
            ExpectSameMLU(ea.Description, eb.Description, w + " description");
            continue;
        }
        EXPECT_EQ(ea.DeviceMfg, eb.DeviceMfg) << w;
        EXPECT_EQ(ea.DeviceModel, eb.DeviceModel) << w;
        EXPECT_EQ(ea.Attributes, eb.Attributes) << w;
        EXPECT_EQ(ea.Technology, eb.Technology) << w;
        ExpectSameMLU(ea.Manufacturer, eb.Manufacturer, w + " manufacturer");
        ExpectSameMLU(ea.Model, eb.Model, w + " model");
    }
}

void ExpectSameNamed(const kroNamedColorList* a, const kroNamedColorList* b, const std::string& where)
{
    ASSERT_EQ(kroNamedColorCount(a), kroNamedColorCount(b)) << where << ": colours";
    for (uint32_t i = 0; i < kroNamedColorCount(a); i++) {
        char na[256] = {0}, nb[256] = {0}, pa[33] = {0}, pb[33] = {0}, sa[33] = {0}, sb[33] = {0};
        uint16_t pcsA[3] = {0}, pcsB[3] = {0}, ca[KRO_MAX_CHANNELS] = {0}, cb[KRO_MAX_CHANNELS] = {0};
        ASSERT_TRUE(kroNamedColorInfo(a, i, na, pa, sa, pcsA, ca)) << where;
        ASSERT_TRUE(kroNamedColorInfo(b, i, nb, pb, sb, pcsB, cb)) << where << ": colour " << i;
        const std::string w = where + " colour " + std::to_string(i) + " (" + na + ")";
        EXPECT_STREQ(na, nb) << w;
        EXPECT_STREQ(pa, pb) << w << ": prefix";
        EXPECT_STREQ(sa, sb) << w << ": suffix";
        EXPECT_EQ(0, std::memcmp(pcsA, pcsB, sizeof pcsA)) << w << ": PCS";
        EXPECT_EQ(0, std::memcmp(ca, cb, sizeof ca)) << w << ": colorants";
    }
}

void ExpectSameDict(const kroDict* a, const kroDict* b, const std::string& where)
{
    size_t na = 0, nb = 0;
    for (const kroDictEntry* e = kroDictGetEntryList(b); e != NULL; e = kroDictNextEntry(e)) nb++;
    for (const kroDictEntry* e = kroDictGetEntryList(a); e != NULL; e = kroDictNextEntry(e)) {
        na++;
        const kroDictEntry* f = kroDictGetEntryList(b);
        while (f != NULL && std::wcscmp(f->Name, e->Name) != 0) f = kroDictNextEntry(f);
        const std::string w = where + " entry \"" + Narrow(e->Name) + "\"";
        if (f == NULL) {
            ADD_FAILURE() << w << " is missing";
            continue;
        }
        const std::wstring va = e->Value ? e->Value : L"", vb = f->Value ? f->Value : L"";
        EXPECT_TRUE(va == vb) << w << ": value was \"" << Narrow(va) << "\", reads \"" << Narrow(vb) << "\"";
        ExpectSameMLU(e->DisplayName, f->DisplayName, w + " display name");
        ExpectSameMLU(e->DisplayValue, f->DisplayValue, w + " display value");
    }
    EXPECT_EQ(na, nb) << where << ": entries";
}

// Elements of an array tag: its size on the side that has one, else the other's.
uint32_t ArrayElements(const TagSide& a, const TagSide& b, uint32_t elementSize)
{
    uint32_t size = 0;
    kroGetTagOffsetAndSize(b.h, (uint32_t)_kroFindTagSlot((const kroProfile*)b.h, b.sig, TRUE), NULL, &size);
    if (kroGetProfileIOhandler(a.h) != NULL) {
        uint32_t sa = 0;
        kroGetTagOffsetAndSize(a.h, (uint32_t)_kroFindTagSlot((const kroProfile*)a.h, a.sig, TRUE), NULL, &sa);
        if (sa != 0) size = std::min(size, sa);
    }
    return size < 8 ? 0 : (size - 8) / elementSize;
}

void ExpectSameValue(const TagSide& a, const TagSide& b, const std::string& where)
{
    const Kind kind = KindOf(a.type);
    ASSERT_EQ(kind, KindOf(b.type)) << where << ": decoded as " << SigText(a.type) << ", saved as " << SigText(b.type);
    switch (kind) {
    case kXYZ: ExpectSameXYZ(*(const kroXYZ*)a.obj, *(const kroXYZ*)b.obj, where); break;
    case kChrm: {
        const kroxyYPrimaries *pa = (const kroxyYPrimaries*)a.obj, *pb = (const kroxyYPrimaries*)b.obj;
        const kroxyY* xa[3] = {&pa->Red, &pa->Green, &pa->Blue};
        const kroxyY* xb[3] = {&pb->Red, &pb->Green, &pb->Blue};
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(xa[i]->x, xb[i]->x, kFixed16Step) << where << ": x of primary " << i;
            EXPECT_NEAR(xa[i]->y, xb[i]->y, kFixed16Step) << where << ": y of primary " << i;
        }
        break;
    }
    case kClro: EXPECT_EQ(0, std::memcmp(a.obj, b.obj, 16)) << where; break;
    case kFloats: {
        const uint32_t n = ArrayElements(a, b, 4);
        EXPECT_GT(n, 0u) << where;
        for (uint32_t i = 0; i < n; i++)
            EXPECT_NEAR(((const double*)a.obj)[i], ((const double*)b.obj)[i], kFixed16Step) << where << " [" << i << "]";
        break;
    }
    case kU8s: EXPECT_EQ(0, std::memcmp(a.obj, b.obj, ArrayElements(a, b, 1))) << where; break;
    case kU32s: EXPECT_EQ(0, std::memcmp(a.obj, b.obj, 4 * ArrayElements(a, b, 4))) << where; break;
    case kU64s: EXPECT_EQ(0, std::memcmp(a.obj, b.obj, 8 * ArrayElements(a, b, 8))) << where; break;
    case kSigK: EXPECT_EQ(*(const kroSignature*)a.obj, *(const kroSignature*)b.obj) << where; break;
    case kDate: {
        const struct tm *ta = (const struct tm*)a.obj, *tb = (const struct tm*)b.obj;
        EXPECT_EQ(std::vector<int>({ta->tm_year, ta->tm_mon, ta->tm_mday, ta->tm_hour, ta->tm_min, ta->tm_sec}),
                  std::vector<int>({tb->tm_year, tb->tm_mon, tb->tm_mday, tb->tm_hour, tb->tm_min, tb->tm_sec}))
            << where;
        break;
    }
    case kMeas: {
        const kroMeasurementConditions *ma = (const kroMeasurementConditions*)a.obj,
                                       *mb = (const kroMeasurementConditions*)b.obj;
        EXPECT_EQ(ma->Observer, mb->Observer) << where;
        EXPECT_EQ(ma->Geometry, mb->Geometry) << where;
        EXPECT_EQ(ma->IlluminantType, mb->IlluminantType) << where;
        EXPECT_NEAR(ma->Flare, mb->Flare, kFixed16Step) << where;
        ExpectSameXYZ(ma->Backing, mb->Backing, where + " backing");
        break;
    }
    case kView: {
        const kroViewingRecord *va = (const kroViewingRecord*)a.obj, *vb = (const kroViewingRecord*)b.obj;
        EXPECT_EQ(va->IlluminantType, vb->IlluminantType) << where;
        ExpectSameXYZ(va->IlluminantXYZ, vb->IlluminantXYZ, where + " illuminant");
        ExpectSameXYZ(va->SurroundXYZ, vb->SurroundXYZ, where + " surround");
        break;
    }
    case kData: {
        const kroDataBlock *da = (const kroDataBlock*)a.obj, *db = (const kroDataBlock*)b.obj;
        ASSERT_EQ(da->len, db->len) << where;
        EXPECT_EQ(da->flag, db->flag) << where;
        EXPECT_EQ(0, std::memcmp(da->data, db->data, da->len)) << where;
        break;
    }
    case kCicp: EXPECT_EQ(0, std::memcmp(a.obj, b.obj, sizeof(kroVideoSignal))) << where; break;
    case kText: ExpectSameMLU((const kroMLU*)a.obj, (const kroMLU*)b.obj, where); break;
    case kCurve: ExpectSameCurve((const kroToneCurve*)a.obj, (const kroToneCurve*)b.obj, where); break;
    case kLut: ExpectSameLut(a, b, where); break;
    case kSeq:
        ExpectSameSequence((const kroProfileSequenceDescription*)a.obj, (const kroProfileSequenceDescription*)b.obj,
                           a.type == kroTagTypeProfileSequenceId, where);
        break;
    case kNamed: ExpectSameNamed((const kroNamedColorList*)a.obj, (const kroNamedColorList*)b.obj, where); break;
    case kDict: ExpectSameDict((const kroDict*)a.obj, (const kroDict*)b.obj, where); break;
    case kVcgt:
        for (int c = 0; c < 3; c++)
            ExpectSameCurve(((kroToneCurve* const*)a.obj)[c], ((kroToneCurve* const*)b.obj)[c],
                            where + " channel " + std::to_string(c));
        break;
    case kOther: // the encoding of the object against the bytes saved
        EXPECT_EQ(RawTag(a.h, a.sig), RawTag(b.h, b.sig)) << where;
        break;
    }
}

// Every tag of the original's directory is in the saved profile and compares equal: by value where the
// original holds a decoded object, by bytes where it does not.
void ExpectSameTags(kroHPROFILE original, kroHPROFILE saved, const std::string& where)
{
    for (uint32_t sig : Directory(original)) {
        const std::string w = where + ", tag " + SigText(sig);
        if (!kroIsTag(saved, sig)) {
            ADD_FAILURE() << w << " is missing from the saved directory";
            continue;
        }
        const uint32_t type = _kroTagDecodedType(original, sig);
        if (type == 0) {
            const Bytes raw = RawTag(original, sig);
            EXPECT_FALSE(raw.empty()) << w << ": the original's bytes do not read";
            EXPECT_TRUE(raw == RawTag(saved, sig)) << w << ": saved bytes differ (" << raw.size() << " -> "
                                                   << RawTag(saved, sig).size() << " bytes)";
            continue;
        }
        const void* a = kroReadTag(original, sig);
        const void* b = kroReadTag(saved, sig);
        if (b == NULL) {
            ADD_FAILURE() << w << " (" << SigText(type) << ") does not decode after the save";
            continue;
        }
        ExpectSameValue({original, sig, a, type}, {saved, sig, b, _kroTagDecodedType(saved, sig)}, w);
    }
}

void ExpectSameHeader(kroHPROFILE original, kroHPROFILE saved, const std::string& where)
{
    EXPECT_EQ(kroGetDeviceClass(original), kroGetDeviceClass(saved)) << where << ": device class";
    EXPECT_EQ(kroGetColorSpace(original), kroGetColorSpace(saved)) << where << ": colour space";
    EXPECT_EQ(kroGetPCS(original), kroGetPCS(saved)) << where << ": PCS";
    EXPECT_EQ(kroGetEncodedICCversion(original), kroGetEncodedICCversion(saved)) << where << ": version";
}

// Saves to the three targets, checks the saves agree, and hands each reopened profile to check.
void ForEachReopenedSave(kroHPROFILE h, ScratchDir& dir, const std::string& name, const std::string& stem,
                         const std::function<void(kroHPROFILE, const std::string&)>& check)
{
    const Saved s = SaveEverywhere(h, dir, stem);
    for (int t = 0; t < kTargets; t++) {
        const std::string where = name + ", saved to " + kTargetNames[t];
        if (!s.ok[t]) {
            ADD_FAILURE() << where << ": the save failed";
            continue;
        }
        if (t != kToMemory && s.ok[kToMemory]) {
            EXPECT_TRUE(s.bytes[t] == s.bytes[kToMemory])
                << where << ": " << s.bytes[t].size() << " bytes, not the " << s.bytes[kToMemory].size()
                << " bytes of the save to memory";
        }
        Profile back = Reopen(s, (Target)t);
        if (!back) {
            ADD_FAILURE() << where << ": the save does not open";
            continue;
        }
        check(back.get(), where);
    }
}

std::string Stem(size_t i)
{
    return "case" + std::to_string(i);
}

// A profile no target can save: each refuses it with the message (and the save reports it once per target),
// no file appears at the file target nor beside it (the temporary the save writes through), and the stream
// gets no byte.
void ExpectRefusedEverywhere(kroHPROFILE h, ScratchDir& dir, const std::string& name, const std::string& stem,
                             const std::string& refusal)
{
    ScopedErrorCapture log;
    const Saved s = SaveEverywhere(h, dir, stem);
    for (int t = 0; t < kTargets; t++)
        EXPECT_FALSE(s.ok[t]) << name << ", saved to " << kTargetNames[t] << ": the save was made";
    EXPECT_EQ(std::count(g_log.texts.begin(), g_log.texts.end(), refusal), (long)kTargets)
        << name << ": the refusal \"" << refusal << "\" is not reported by every target";
    for (size_t k = 0; k < g_log.texts.size(); k++) {
        if (g_log.texts[k] == refusal) {
            EXPECT_EQ(g_log.codes[k], (uint32_t)kroErrorNotSuitable) << name;
        }
    }

    const std::string target = s.path[kToFile];
    const std::string folder = target.substr(0, target.rfind('/'));
    const std::string file = target.substr(target.rfind('/') + 1);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(file, 0), 0u)
            << name << ": the refused save left " << entry.path() << " behind";
    EXPECT_TRUE(ReadFileBytes(s.path[kToStream]).empty()) << name << ": the refused save wrote to the stream";
}

TEST(ProfileRoundTrip, DecodedProfilesSaveToEveryTargetAndKeepEveryTagValue)
{
    ScratchDir dir("kro-roundtrip");
    for (size_t i = 0; i < std::size(kCases); i++) {
        const Case& c = kCases[i];
        Profile h = OpenCase(c);
        if (!h) {
            ADD_FAILURE() << c.name << ": does not open";
            continue;
        }
        DecodeEveryTag(h.get());
        if (c.refusal != nullptr) {
            ExpectRefusedEverywhere(h.get(), dir, std::string(c.name) + " (decoded)", Stem(i), c.refusal);
            continue;
        }
        ForEachReopenedSave(h.get(), dir, std::string(c.name) + " (decoded)", Stem(i),
                            [&](kroHPROFILE back, const std::string& where) {
                                ExpectSameHeader(h.get(), back, where);
                                ExpectSameTags(h.get(), back, where);
                            });
    }
}

// Untouched: the tags are never decoded, so every one must come back byte for byte. A built-in profile has
// no bytes of its own: its save to memory, opened again, is the untouched source.
TEST(ProfileRoundTrip, UntouchedProfilesSaveToEveryTargetAndKeepEveryTagsBytes)
{
    ScratchDir dir("kro-roundtrip");
    for (size_t i = 0; i < std::size(kCases); i++) {
        const Case& c = kCases[i];
        Profile h = OpenCase(c);
        if (!h) {
            ADD_FAILURE() << c.name << ": does not open";
            continue;
        }
        if (c.refusal != nullptr) {
            ExpectRefusedEverywhere(h.get(), dir, std::string(c.name) + " (untouched)", Stem(i), c.refusal);
            continue;
        }
        Bytes first;
        if (kroGetProfileIOhandler(h.get()) == NULL) {
            first = SaveToMemory(h.get());
            if (first.empty()) {
                ADD_FAILURE() << c.name << " (untouched): the built-in profile does not save to memory";
                continue;
            }
            h.reset(kroOpenProfileFromMem(first.data(), (uint32_t)first.size()));
            if (!h) {
                ADD_FAILURE() << c.name << " (untouched): the built-in profile's save does not open";
                continue;
            }
        }
        ForEachReopenedSave(h.get(), dir, std::string(c.name) + " (untouched)", Stem(i),
                            [&](kroHPROFILE back, const std::string& where) {
                                ExpectSameHeader(h.get(), back, where);
                                for (uint32_t sig : Directory(h.get())) {
                                    const std::string w = where + ", tag " + SigText(sig);
                                    const Bytes raw = RawTag(h.get(), sig);
                                    ASSERT_FALSE(raw.empty()) << w << ": the source's bytes do not read";
                                    EXPECT_TRUE(kroIsTag(back, sig)) << w << " is missing from the saved directory";
                                    const Bytes again = RawTag(back, sig);
                                    EXPECT_TRUE(raw == again) << w << ": saved bytes differ (" << raw.size()
                                                              << " -> " << again.size() << " bytes)";
                                }
                            });
    }
}

// ---------------------------------------------------------------------------------------------------------
// Independent readers
// ---------------------------------------------------------------------------------------------------------


bool ContainsNoCase(std::string text, const std::string& word)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return (char)std::tolower(ch); });
    return text.find(word) != std::string::npos;
}

bool IsVersion2(kroHPROFILE h)
{
    return (kroGetEncodedICCversion(h) >> 24) == 2;
}

// The decoded save to memory of every case of one version, written to a file for the reader. (Saving to
// memory is the target the other tests find most reliable, so that a reader's complaint is about the bytes.)
// Profiles no target can save are left to the round-trip tests, which expect their refusal.
void ForEachDecodedSave(ScratchDir& dir, bool version2,
                        const std::function<void(const Case&, const std::string&, kroHPROFILE)>& check)
{
    for (size_t i = 0; i < std::size(kCases); i++) {
        const Case& c = kCases[i];
        if (c.refusal != nullptr) continue;
        Profile h = OpenCase(c);
        if (!h) {
            ADD_FAILURE() << c.name << ": does not open";
            continue;
        }
        if (IsVersion2(h.get()) != version2) continue;
        DecodeEveryTag(h.get());
        const Bytes b = SaveToMemory(h.get());
        if (b.empty()) {
            ADD_FAILURE() << c.name << ", saved to memory: the save failed";
            continue;
        }
        const std::string path = dir.Path(Stem(i) + ".icc");
        std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
        Profile back(kroOpenProfileFromMem(b.data(), (uint32_t)b.size()));
        if (!back) {
            ADD_FAILURE() << c.name << ", saved to memory: the save does not open";
            continue;
        }
        check(c, path, back.get());
    }
}

TEST(ProfileRoundTrip, ArgyllReadsEveryVersion2Save)
{
    std::string out;
    ASSERT_EQ(RunCommand("command -v iccdump", &out), 0)
        << "Argyll's iccdump is not installed (Debian package argyll): run tools/test.sh, which installs it";
    ScratchDir dir("kro-roundtrip");
    ForEachDecodedSave(dir, true, [&](const Case& c, const std::string& path, kroHPROFILE) {
        const int status = RunCommand("iccdump -v3 '" + path + "'", &out);
        EXPECT_EQ(status, 0) << c.name << ": iccdump -v3 refuses the save:\n" << out;
        EXPECT_FALSE(ContainsNoCase(out, "error") || ContainsNoCase(out, "warning"))
            << c.name << ": iccdump -v3 complains about the save:\n" << out;
    });
}

// One colour skcms converted: the device value and the XYZ (D50, relative colorimetric) it gave.
struct SkcmsColour {
    float device[3];
    double xyz[3];
};

std::vector<SkcmsColour> ParseSkcmsColours(const std::string& out)
{
    std::vector<SkcmsColour> v;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        SkcmsColour c;
        if (std::sscanf(line.c_str(), "device %f %f %f -> XYZ %lf %lf %lf", &c.device[0], &c.device[1], &c.device[2],
                        &c.xyz[0], &c.xyz[1], &c.xyz[2]) == 6)
            v.push_back(c);
    }
    return v;
}

// skcms evaluates powers through polynomial approximations of log2 and exp2, good to a few parts in ten
// thousand relative (5e-5 on XYZ near 0.2 in the sRGB mid grey), and prints six decimals; the engine
// evaluates the same tags in float. XYZ values are at most about 1.
constexpr double kSkcmsTolerance = 1.5e-4;

TEST(ProfileRoundTrip, SkcmsReadsEveryVersion4SaveAndAgreesOnRGBColours)
{
    const std::string skcms = KRO_SKCMS_BENCH;
    // The peer is a prebuilt program beside the checkout, not a package a machine can install.
    if (access(skcms.c_str(), X_OK) != 0)
        GTEST_SKIP() << skcms << " (the skcms-bench peer) is missing: configure with -DPRAVELLE_SKCMS_BENCH=<its path>";
    ScratchDir dir("kro-roundtrip");
    ForEachDecodedSave(dir, false, [&](const Case& c, const std::string& path, kroHPROFILE back) {
        // skcms parses no device links and no named-colour lists (it refuses colord's and Argyll's own), and a
        // gray profile only through its gray curve: without 'kTRC' it refuses the profile (whatever its other
        // tags), and it reads no 'B2A0' of fewer than 3 outputs. The NULL profile has neither.
        const kroProfileClassSignature cls = kroGetDeviceClass(back);
        if (cls == kroProfileClassLink || cls == kroProfileClassNamedColor) return;
        if (kroGetColorSpace(back) == kroColorSpaceGray && !kroIsTag(back, kroTagGrayTRC)) return;
        std::string out;
        const int status = RunCommand("'" + skcms + "' --info '" + path + "'", &out);
        ASSERT_EQ(status, 0) << c.name << ": skcms refuses the save:\n" << out;
        EXPECT_NE(out.find(": parsed;"), std::string::npos) << c.name << ": skcms says\n" << out;
        if (kroGetColorSpace(back) != kroColorSpaceRGB) return;

        const std::vector<SkcmsColour> colours = ParseSkcmsColours(out);
        EXPECT_EQ(colours.size(), 7u) << c.name << ": skcms says\n" << out;
        kroPipelineHolder lut(_kroReadInputLUT(back, kroIntentRelativeColorimetric));
        ASSERT_TRUE(lut) << c.name << ": the engine reads no device-to-PCS pipeline from the save";
        ASSERT_EQ(kroPipelineInputChannels(lut.get()), 3u) << c.name;
        for (const SkcmsColour& col : colours) {
            float pcs[3] = {0};
            kroPipelineEvalFloat(col.device, pcs, lut.get());
            double xyz[3];
            if (kroGetPCS(back) == kroColorSpaceLab) {
                const kroLab lab = {pcs[0] * 100.0, pcs[1] * 255.0 - 128.0, pcs[2] * 255.0 - 128.0};
                kroXYZ x;
                kroLab2XYZ(kroD50_XYZ(), &x, &lab);
                xyz[0] = x.X, xyz[1] = x.Y, xyz[2] = x.Z;
            } else {
                for (int k = 0; k < 3; k++) xyz[k] = pcs[k] * KRO_XYZ_ENCODING_MAX;
            }
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(xyz[k], col.xyz[k], kSkcmsTolerance)
                    << c.name << ": device " << col.device[0] << " " << col.device[1] << " " << col.device[2]
                    << ", XYZ component " << k << ": engine " << xyz[k] << ", skcms " << col.xyz[k];
        }
    });
}

} // namespace
