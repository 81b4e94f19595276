// Opens arbitrary bytes as a profile and makes transforms through it: alone (device to PCS, or a link's
// own in to out), from the built-in sRGB to it and from it to sRGB, in 8-bit, 16-bit and float, optimised
// and not, and converts a small image with each; the 16-bit device-to-PCS transform is also written as
// a profile at versions 2 and 4, which must open again. The ICC intent comes from the input's last byte, so the
// fuzzer reaches all four while each input stays quick. Whatever links must convert every
// pixel without reading or writing outside the buffers.

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A format for a profile's colour space (or PCS) with samples of the given kind: 1 or 2 bytes, or float.
kroPixelFormat FormatFor(kroHPROFILE h, bool pcs, int kind)
{
    const uint32_t bytes = kind == 0 ? 1 : kind == 1 ? 2 : 4;
    return pcs ? kroFormatterForPCSOfProfile(h, bytes, kind == 2) : kroFormatterForColorspaceOfProfile(h, bytes, kind == 2);
}

// Converts a few lines of patterned pixels; the buffers are exactly as large as the formats say.
void Run(kroHTRANSFORM t, bool writeLink = false)
{
    if (t == NULL) return;
    const kroPixelFormat in = kroGetTransformInputFormat(t), out = kroGetTransformOutputFormat(t);
    const uint32_t inPixel = (KRO_CHANNELS(in) + KRO_EXTRA(in)) * (KRO_BYTES(in) ? KRO_BYTES(in) : 8);
    const uint32_t outPixel = (KRO_CHANNELS(out) + KRO_EXTRA(out)) * (KRO_BYTES(out) ? KRO_BYTES(out) : 8);
    const uint32_t pixels = 17, lines = 3;
    std::vector<uint8_t> src(inPixel * pixels * lines), dst(outPixel * pixels * lines);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 37 + 11);
    if (KRO_FLOAT(in)) {
        // Floats from 0 to 1 (and a little beyond), so the pipeline sees ordinary values as well as odd ones.
        for (size_t i = 0; i + 4 <= src.size() && KRO_BYTES(in) == 4; i += 4) {
            const float v = (float)((i / 4) % 23) / 20.0f;
            memcpy(&src[i], &v, 4);
        }
    }
    kroDoTransformLineStride(t, src.data(), dst.data(), pixels, lines, 0, 0, 0, 0);
    kroDoTransform(t, src.data(), dst.data(), pixels);
    if (writeLink) {
        // Written as a profile, at both versions, on a small grid: what is written must open again.
        for (double version : {2.1, 4.4}) {
            kroHPROFILE link = kroTransform2DeviceLink(t, version, kroFlagGridPoints(5));
            if (link == NULL) continue;
            uint32_t needed = 0;
            if (kroSaveProfileToMem(link, NULL, &needed) && needed != 0) {
                std::vector<uint8_t> bytes(needed);
                if (kroSaveProfileToMem(link, bytes.data(), &needed)) {
                    kroHPROFILE again = kroOpenProfileFromMem(bytes.data(), needed);
                    if (again == NULL) abort(); /* a written link that does not open */
                    kroCloseProfile(again);
                }
            }
            kroCloseProfile(link);
        }
    }
    kroDeleteTransform(t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000) return 0;
    static const bool quiet = [] {
        kroSetLogErrorHandler(Quiet);
        return true;
    }();
    (void)quiet;

    kroHPROFILE h = kroOpenProfileFromMem(data, (uint32_t)size);
    if (h == NULL) return 0;
    kroHPROFILE srgb = kroCreate_sRGBProfile();
    const bool link = kroGetDeviceClass(h) == kroProfileClassLink || kroGetDeviceClass(h) == kroProfileClassAbstract;
    for (int kind = 0; kind < 3; ++kind) {
        const kroPixelFormat dev = FormatFor(h, false, kind);
        const kroPixelFormat rgb = FormatFor(srgb, false, kind);
        {
            const kroRenderingIntent intent = data[size - 1] & 3u;
            for (uint32_t flags : {0u, (uint32_t)kroFlagNoOptimize}) {
                if (link) {
                    // A link's output space is in its PCS field.
                    Run(kroCreateTransform(h, dev, NULL, FormatFor(h, true, kind), intent, flags), kind == 1 && flags == 0);
                    continue;
                }
                Run(kroCreateTransform(h, dev, NULL, FormatFor(h, true, kind), intent, flags), kind == 1 && flags == 0);
                Run(kroCreateTransform(srgb, rgb, h, dev, intent, flags));
                Run(kroCreateTransform(h, dev, srgb, rgb, intent, flags | kroFlagCopyAlpha));
            }
        }
    }
    kroCloseProfile(srgb);
    kroCloseProfile(h);
    return 0;
}
