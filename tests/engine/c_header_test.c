/*
 * The public headers compile as strict C11 (-pedantic, warnings as errors) and a C program can use
 * the engine through them: a curve built and evaluated, a built-in profile read through the named
 * signatures. Exits 0 when every check holds; otherwise prints the failed checks.
 */
#include "kro.h"
#include "kro_plugin.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>

/* The named signatures are the four characters ICC.1 gives them. */
_Static_assert(kroTagTypeCurve == KRO_SIG('c', 'u', 'r', 'v'), "'curv'");
_Static_assert(kroTagTypeMultiLocalizedUnicode == KRO_SIG('m', 'l', 'u', 'c'), "'mluc'");
_Static_assert(kroTagRedTRC == KRO_SIG('r', 'T', 'R', 'C'), "'rTRC'");
_Static_assert(kroTagAToB0 == KRO_SIG('A', '2', 'B', '0'), "'A2B0'");
_Static_assert(kroProfileClassDisplay == KRO_SIG('m', 'n', 't', 'r'), "'mntr'");
_Static_assert(kroColorSpaceRGB == KRO_SIG('R', 'G', 'B', ' '), "'RGB '");
_Static_assert(kroColorSpaceMCHF == KRO_SIG('M', 'C', 'H', 'F'), "'MCHF'");
_Static_assert(kroColorSpace15Color == KRO_SIG('F', 'C', 'L', 'R'), "'FCLR'");
_Static_assert(kroIntentAbsoluteColorimetric == 3 && kroIntentSaturationPreservingBlackPlane == 15, "intents");
_Static_assert(kroUsedAsInput == 0 && kroUsedAsOutput == 1 && kroUsedAsProof == 2, "directions");
/* A plug-in record starts with its header, so the engine can read the kind of any record. */
_Static_assert(offsetof(kroMemoryPlugin, base) == 0, "memory plug-in header first");
_Static_assert(offsetof(kroTagTypePlugin, base) == 0, "tag-type plug-in header first");

static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "c_header_test: %s\n", what);
        failures++;
    }
}

int main(void)
{
    kroContext ctx = kroCreateContext(NULL, NULL);
    check(ctx != NULL, "a context could not be created");

    /* x^2.2 at 0.5 is 0.217638 (closed form). */
    kroToneCurve* gamma = kroBuildGamma(ctx, 2.2);
    check(gamma != NULL, "kroBuildGamma gave no curve");
    if (gamma != NULL) {
        const float y = kroEvalToneCurveFloat(gamma, 0.5f);
        check(fabs(y - pow(0.5, 2.2)) < 1e-5, "x^2.2 at 0.5 is not 0.217638");
        check(kroGetToneCurveParametricType(gamma) == 1, "a power curve is not of type 1");
    }
    kroFreeToneCurve(gamma);

    /* The sRGB profile's red TRC is a tone curve owned by the profile: 1.0 maps to 1.0. */
    kroHPROFILE srgb = kroCreate_sRGBProfileTHR(ctx);
    check(srgb != NULL, "no sRGB profile");
    if (srgb != NULL) {
        check(kroGetDeviceClass(srgb) == kroProfileClassDisplay, "sRGB is not a display profile");
        check(kroGetColorSpace(srgb) == kroColorSpaceRGB, "sRGB is not RGB");
        check(kroIsIntentSupported(srgb, kroIntentPerceptual, kroUsedAsInput), "sRGB cannot be used as input");
        const kroToneCurve* red = (const kroToneCurve*)kroReadTag(srgb, kroTagRedTRC);
        check(red != NULL, "sRGB has no red TRC");
        if (red != NULL) check(fabs(kroEvalToneCurveFloat(red, 1.0f) - 1.0) < 1e-5, "the red TRC misses white");
        check(kroCloseProfile(srgb), "closing the sRGB profile failed");
    }

    kroDeleteContext(ctx);
    return failures == 0 ? 0 : 1;
}
