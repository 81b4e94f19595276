// Half floats: every half against its closed-form value and against the processor's F16C
// conversion; float to half truncates toward zero.

#include "kro_xform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set where the F16C intrinsics can be compiled. Elsewhere the stubs below take their place and
// the two comparison tests skip themselves.
#define KRO_TEST_HAS_X86 1
#endif

namespace {

// Comparing bits instead of floats tells -0 from +0 and lets NaNs be compared, which == cannot do.
uint32_t BitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float FloatOf(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// IEEE 754 binary16 by its definition: sign, 5-bit exponent (bias 15), 10-bit fraction.
double HalfValue(uint16_t h)
{
    const int sign = (h >> 15) ? -1 : 1;
    const int e = (h >> 10) & 0x1F;
    const int m = h & 0x3FF;
    // Exponent 0 means no implied leading 1, so the fraction counts steps of 2 to the power -24.
    // Multiplying by the sign keeps negative zero negative.
    if (e == 0) return sign * std::ldexp((double)m, -24);
    if (e == 31) return m == 0 ? sign * std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    // The implied 1 is 1024 on the scale of the 10-bit fraction, so the exponent drops by 15 + 10.
    // For 0x3C00, e is 15 and m is 0, giving 1024 / 1024 = 1.
    return sign * std::ldexp(1024.0 + m, e - 25);
}

#ifdef KRO_TEST_HAS_X86
// The attribute enables F16C for this function alone, so the rest of the program still runs on
// processors without it. Call it only after HasF16C has returned true.
__attribute__((target("f16c"))) float HardwareHalfToFloat(uint16_t h)
{
    return _cvtsh_ss(h);
}

__attribute__((target("f16c"))) uint16_t HardwareFloatToHalfTruncating(float f)
{
    return (uint16_t)_cvtss_sh(f, _MM_FROUND_TO_ZERO);
}

bool HasF16C()
{
    return __builtin_cpu_supports("f16c");
}
#else
bool HasF16C()
{
    return false;
}
float HardwareHalfToFloat(uint16_t) { return 0; }
uint16_t HardwareFloatToHalfTruncating(float) { return 0; }
#endif

TEST(HalfFloats, EveryHalfConvertsToItsExactValue)
{
    for (uint32_t h = 0; h < 65536; h++) {
        const float f = _kroHalf2Float((uint16_t)h);
        const double expected = HalfValue((uint16_t)h);
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(f)) << "half 0x" << std::hex << h;
            // The fraction survives, shifted into the top of the float's.
            EXPECT_EQ(BitsOf(f) & 0x7FFFFFu, (h & 0x3FFu) << 13) << "half 0x" << std::hex << h;
            EXPECT_EQ(BitsOf(f) >> 31, h >> 15);
            continue;
        }
        ASSERT_EQ((double)f, expected) << "half 0x" << std::hex << h;
        // -0.0 equals 0.0 in the comparison above, so the sign needs its own check.
        ASSERT_EQ(std::signbit(f), (h & 0x8000u) != 0) << "half 0x" << std::hex << h << " keeps its sign";
    }
}

TEST(HalfFloats, EveryHalfMatchesTheProcessorConversionSignallingNaNsAside)
{
    if (!HasF16C()) {
        GTEST_SKIP() << "no F16C on this processor: the comparison is skipped";
        return;
    }
    for (uint32_t h = 0; h < 65536; h++) {
        // A NaN is signalling when the top fraction bit, 0x200, is clear: 0x7D00 is one, 0x7E00 is
        // quiet.
        const bool signallingNaN = ((h >> 10) & 0x1F) == 0x1F && (h & 0x3FF) != 0 && (h & 0x200) == 0;
        if (signallingNaN) continue; // the processor quiets them
        ASSERT_EQ(BitsOf(_kroHalf2Float((uint16_t)h)), BitsOf(HardwareHalfToFloat((uint16_t)h)))
            << "half 0x" << std::hex << h;
    }
}

TEST(HalfFloats, FloatToHalfTruncatesTowardZero)
{
    struct Case {
        float value;
        uint16_t half;
    };
    // 65504 is the largest finite half. Rounding to nearest would send 65520 to infinity, but
    // truncation holds it at 0x7BFF, and infinity starts at 65536.
    const Case cases[] = {
        {1.0f, 0x3C00},         {-2.0f, 0xC000},       {0.0f, 0x0000},         {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},     {65519.0f, 0x7BFF},    {65520.0f, 0x7BFF},     {65536.0f, 0x7C00},
        {1e-8f, 0x0000},        {-1e-8f, 0x8000},      {0.2f, 0x3266},         {5.9604645e-8f, 0x0001},
        {6.097555e-5f, 0x03FF}, {6.1035156e-5f, 0x0400}, {1.0009765f, 0x3C00}, {1e30f, 0x7C00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_kroFloat2Half(c.value), c.half) << c.value;
    EXPECT_EQ(_kroFloat2Half(std::numeric_limits<float>::infinity()), 0x7C00);
    EXPECT_EQ(_kroFloat2Half(-std::numeric_limits<float>::infinity()), 0xFC00);
    const uint16_t nan = _kroFloat2Half(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x3FF, 0) << "a NaN stays a NaN";
}

TEST(HalfFloats, EveryFiniteHalfIsReachedFromItsWholeInterval)
{
    // Truncation maps every float of [value(h), value(h + 1)) to h, for both signs.
    for (uint32_t h = 0; h < 0x7BFF; h++) {
        const float lo = (float)HalfValue((uint16_t)h);
        // The largest float still below the next half. The loop ends before 0x7BFF because the
        // half after that one is infinity and gives no finite upper bound.
        const float hiExcl = std::nextafter((float)HalfValue((uint16_t)(h + 1)), 0.0f);
        ASSERT_EQ(_kroFloat2Half(lo), h) << "half 0x" << std::hex << h;
        ASSERT_EQ(_kroFloat2Half(hiExcl), h) << "below half 0x" << std::hex << h + 1;
        ASSERT_EQ(_kroFloat2Half(-hiExcl), h | 0x8000u) << "above half -0x" << std::hex << h + 1;
    }
}

TEST(HalfFloats, FloatToHalfMatchesTheTruncatingProcessorConversion)
{
    if (!HasF16C()) {
        GTEST_SKIP() << "no F16C on this processor: the comparison is skipped";
        return;
    }
    // Every 61st bit pattern of the finite floats below 65536 in magnitude, and random ones.
    uint64_t compared = 0;
    // The 64-bit counter can reach the limit of 2 to the power 32. The odd step also varies the
    // low bits that truncation drops.
    for (uint64_t b = 0; b < 0x100000000ull; b += 61) {
        const float f = FloatOf((uint32_t)b);
        // From 65536 up the two differ by design: _kroFloat2Half gives infinity, while the
        // processor, rounding toward zero, stops at the largest finite half.
        if (!std::isfinite(f) || std::fabs(f) >= 65536.0f) continue;
        ASSERT_EQ(_kroFloat2Half(f), HardwareFloatToHalfTruncating(f)) << "float bits 0x" << std::hex << b;
        compared++;
    }
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> uniform(-65535.99f, 65535.99f);
    for (int i = 0; i < 1000000; i++) {
        const float f = uniform(rng);
        ASSERT_EQ(_kroFloat2Half(f), HardwareFloatToHalfTruncating(f)) << f;
    }
    // Guards against a filter that skips too much. About 39 million patterns should pass it.
    EXPECT_GT(compared, 30000000u);
}

} // namespace
