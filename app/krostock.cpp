// The stock profiles: seventeen named profiles built from their primaries, white points and curves,
// each carrying its own description and the program's copyright text.

#include "krostock.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

struct CurveDeleter {
    void operator()(kroToneCurve* c) const { kroFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<kroToneCurve, CurveDeleter>;

struct ProfileDeleter {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;

struct MLUDeleter {
    void operator()(kroMLU* m) const { kroMLUfree(m); }
};
using MLUPtr = std::unique_ptr<kroMLU, MLUDeleter>;

// Every stock name, in the order the program lists them.
constexpr const char* kStockNames[] = {
    "*srgb",   "*argb",   "*colormatchrgb", "*applergb", "*srgblin", "*argblin", "*prophoto",
    "*prophotolin", "*bt2020", "*ecirgb", "*oprgb",   "*dcip3",    "*gray10",  "*gray18",
    "*gray22", "*gray30", "*lab",           "*swop",     "*user",
};
constexpr uint32_t kStockCount = sizeof(kStockNames) / sizeof(kStockNames[0]);

// How an RGB stock profile's white is given.
enum class White { Kelvin, D50 };

// How its curve is given: one gamma, or a parametric type 4 curve (y = c x below d, (a x + b)^g from d
// on) with the parameters g, a, b, c, d.
enum class Curve { Gamma, Type4 };

struct RGBStock {
    const char* name;
    White white;
    double kelvin;
    kroxyYPrimaries primaries;
    Curve curve;
    double params[5]; // the gamma alone, or g, a, b, c, d
    double version;   // 0 keeps the builder's 4.4
    const wchar_t* description;
};

// ProPhoto's white, as a daylight temperature: the x, y of D50 as ProPhoto defines it.
constexpr double kProPhotoKelvin = 5002.78164116829;
// ProPhoto's primaries carry their luminances; the builder uses only their chromaticities.
constexpr kroxyYPrimaries kProPhotoPrimaries = {{0.7347, 0.2653, 0.28804}, {0.1596, 0.8404, 0.711874},
                                                {0.0366, 0.0001, 0.000086}};

constexpr RGBStock kRGBStocks[] = {
    {"*argb", White::Kelvin, 6504, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, Curve::Gamma,
     {2.19921875}, 0, L"AdobeRGB1998-like color space"},
    {"*colormatchrgb", White::D50, 0, {{0.63, 0.34, 1}, {0.29, 0.61, 1}, {0.15, 0.075, 1}}, Curve::Gamma,
     {2.2}, 0, L"ColormatchRGB-like color space"},
    {"*applergb", White::Kelvin, 6504, {{0.63, 0.34, 1}, {0.28, 0.60, 1}, {0.16, 0.07, 1}}, Curve::Gamma,
     {1.8}, 0, L"AppleRGB-like color space"},
    {"*srgblin", White::Kelvin, 6504, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, Curve::Gamma,
     {1.0}, 0, L"Rec709/gamma 1.0, (sRGB-linear) color space"},
    {"*argblin", White::Kelvin, 6504, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, Curve::Gamma,
     {1.0}, 0, L"AdobeRGB1998/gamma 1.0 (aRGB-linear) color space"},
    {"*prophoto", White::Kelvin, kProPhotoKelvin, kProPhotoPrimaries, Curve::Type4,
     {1.8, 1.0, 0.0, 0.0625, 0.03125}, 4.3, L"ProPhotoRGB-like"},
    {"*prophotolin", White::Kelvin, kProPhotoKelvin, kProPhotoPrimaries, Curve::Gamma, {1.0}, 4.3,
     L"linear ProPhotoRGB-like"},
    // The BT.2020 decoding: x / 4.5 below a signal of 0.081, ((x + 0.099) / 1.099)^(1 / 0.45) from there.
    {"*bt2020", White::Kelvin, 6504, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, Curve::Type4,
     {2.2222222222222223, 0.9099181073703367, 0.09008189262966333, 0.2222222222222222, 0.081}, 4.3,
     L"ITU-R Recommendation BT.2020"},
    {"*ecirgb", White::D50, 0, {{0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}}, Curve::Gamma, {1.8}, 0,
     L"ECI RGB-like color space"},
    {"*oprgb", White::Kelvin, 6504, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, Curve::Gamma,
     {2.19921875}, 0, L"opRGB-IEC 61966-2-5:2007"},
    {"*dcip3", White::Kelvin, 6504, {{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}}, Curve::Gamma,
     {2.6}, 0, L"DCI P3 SMPTE-EG-0432-1:2010"},
};

struct GrayStock {
    const char* name;
    double gamma;
};

constexpr GrayStock kGrayStocks[] = {{"*gray10", 1.0}, {"*gray18", 1.8}, {"*gray22", 2.2}, {"*gray30", 3.0}};

// "Gray color space (gamma 2.2)": the gamma with one decimal, written digit by digit so that the C
// library's locale (which the program sets from the user's) cannot turn the point into a comma.
std::wstring GrayDescription(double gamma)
{
    const long tenths = static_cast<long>(gamma * 10.0 + 0.5);
    return L"Gray color space (gamma " + std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L")";
}

kroHPROFILE BuildRGB(kroContext ContextID, const RGBStock& s)
{
    kroxyY white;
    if (s.white == White::D50) {
        white = *kroD50_xyY();
    } else if (!kroWhitePointFromTemp(&white, s.kelvin)) {
        return NULL;
    }
    CurvePtr curve(s.curve == Curve::Gamma ? kroBuildGamma(ContextID, s.params[0])
                                           : kroBuildParametricToneCurve(ContextID, 4, s.params));
    if (!curve) return NULL;
    kroToneCurve* const curves[3] = {curve.get(), curve.get(), curve.get()};
    ProfilePtr h(kroCreateRGBProfileTHR(ContextID, &white, &s.primaries, curves));
    if (!h) return NULL;
    if (s.version != 0) kroSetProfileVersion(h.get(), s.version);
    if (!kroxWriteStockTexts(h.get(), s.description)) return NULL;
    return h.release();
}

kroHPROFILE BuildGray(kroContext ContextID, const GrayStock& s)
{
    CurvePtr curve(kroBuildGamma(ContextID, s.gamma));
    if (!curve) return NULL;
    ProfilePtr h(kroCreateGrayProfileTHR(ContextID, kroD50_xyY(), curve.get()));
    if (!h) return NULL;
    if (!kroxWriteStockTexts(h.get(), GrayDescription(s.gamma).c_str())) return NULL;
    return h.release();
}

// A built profile with its texts, or NULL (closing what was built) when the texts do not go in.
kroHPROFILE WithTexts(kroHPROFILE built, const wchar_t* description)
{
    ProfilePtr h(built);
    if (!h || !kroxWriteStockTexts(h.get(), description)) return NULL;
    return h.release();
}

} // namespace

extern "C" {

uint32_t kroxStockProfileCount(void)
{
    return kStockCount;
}

const char* kroxStockProfileName(uint32_t i)
{
    return i < kStockCount ? kStockNames[i] : NULL;
}

kroBool kroxIsStockProfileName(const char* name)
{
    if (name == NULL) return FALSE;
    for (const char* s : kStockNames)
        if (std::strcmp(s, name) == 0) return TRUE;
    return FALSE;
}

kroHPROFILE kroxCreateStockProfile(kroContext ContextID, const char* name)
{
    if (name == NULL) return NULL;
    if (std::strcmp(name, "*srgb") == 0)
        return WithTexts(kroCreate_sRGBProfileTHR(ContextID), L"sRGB-like color space");
    if (std::strcmp(name, "*lab") == 0)
        return WithTexts(kroCreateLab4ProfileTHR(ContextID, NULL), L"CIE L*a*b* color space");
    for (const RGBStock& s : kRGBStocks)
        if (std::strcmp(s.name, name) == 0) return BuildRGB(ContextID, s);
    for (const GrayStock& s : kGrayStocks)
        if (std::strcmp(s.name, name) == 0) return BuildGray(ContextID, s);
    return NULL;
}

kroBool kroxWriteStockTexts(kroHPROFILE hProfile, const wchar_t* description)
{
    if (hProfile == NULL || description == NULL) return FALSE;
    const kroContext ctx = kroGetProfileContextID(hProfile);
    MLUPtr desc(kroMLUalloc(ctx, 1));
    MLUPtr cprt(kroMLUalloc(ctx, 1));
    if (!desc || !cprt) return FALSE;
    if (!kroMLUsetWide(desc.get(), "en", "US", description)) return FALSE;
    if (!kroMLUsetWide(cprt.get(), "en", "US", L"" KROX_STOCK_COPYRIGHT)) return FALSE;
    // The copyright follows only a description that went in.
    if (!kroWriteTag(hProfile, kroTagProfileDescription, desc.get())) return FALSE;
    return kroWriteTag(hProfile, kroTagCopyright, cprt.get());
}

} // extern "C"
