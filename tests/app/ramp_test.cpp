// Gamma-ramp resampling between the program's 256 entries and the sizes display hardware has. The
// up-sampled identity is checked against its closed form round(65535 j / (m - 1)); round trips against
// the bound the resampler gives: exact where the ramp is straight, within 1 + h/4 |D2| where it bends
// (D2 the second difference, h = 255 / (m - 1)).

#include "kroramp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Ramp = std::vector<uint16_t>;

Ramp Identity256()
{
    Ramp r(256);
    for (int i = 0; i < 256; ++i) r[i] = uint16_t(i * 257);
    return r;
}

Ramp Resample(const Ramp& in, uint32_t n)
{
    Ramp out(n, 0xBEEF);
    kroxResampleRamp(in.data(), uint32_t(in.size()), out.data(), n);
    return out;
}

Ramp Power(double gamma, double lo = 0, double hi = 1)
{
    Ramp r(256);
    for (int i = 0; i < 256; ++i)
        r[i] = uint16_t(std::lround(65535.0 * (lo + (hi - lo) * std::pow(i / 255.0, gamma))));
    return r;
}

} // namespace

TEST(RampTest, UpSampledIdentityIsTheExactLine)
{
    for (uint32_t m : {1024u, 4096u, 257u, 2u, 3u}) {
        const Ramp up = Resample(Identity256(), m);
        for (uint32_t j = 0; j < m; ++j) {
            const uint16_t expected = uint16_t(std::floor(65535.0 * j / (m - 1) + 0.5));
            ASSERT_EQ(up[j], expected) << m << " entries, entry " << j;
        }
    }
}

TEST(RampTest, IdentityAndStraightRampsSurviveRoundTripsExactly)
{
    Ramp straight(256);                            // a straight ramp of uneven steps
    for (int i = 0; i < 256; ++i) straight[i] = uint16_t(1000 + (i * 60001) / 255);
    Ramp dark(256);                                // a dimmed identity
    for (int i = 0; i < 256; ++i) dark[i] = uint16_t(i * 100);
    for (const Ramp& r : {Identity256(), straight, dark}) {
        for (uint32_t m : {1024u, 4096u, 2048u, 300u}) {
            const Ramp back = Resample(Resample(r, m), 256);
            int bad = 0;
            for (int i = 0; i < 256; ++i) {
                const int d2 = (i == 0 || i == 255) ? 0 : r[i - 1] - 2 * r[i] + r[i + 1];
                // The straight ramp's integer steps differ by 1 here and there: exact where D2 = 0.
                if (d2 == 0 && back[i] != r[i]) ++bad;
                if (std::abs(int(back[i]) - int(r[i])) > 1) ++bad;
            }
            EXPECT_EQ(bad, 0) << m << " entries";
        }
    }
    EXPECT_EQ(Resample(Resample(Identity256(), 1024), 256), Identity256());
    EXPECT_EQ(Resample(Resample(Identity256(), 4096), 256), Identity256());
}

TEST(RampTest, RoundTripsOfBentRampsStayWithinTheBound)
{
    std::mt19937 rng(12345);
    std::vector<Ramp> ramps = {Power(2.2), Power(1 / 2.2), Power(1.8, 0.02, 0.95), Power(0.5)};
    // Smooth random calibration curves: the identity plus a few slow sines.
    for (int k = 0; k < 20; ++k) {
        std::uniform_real_distribution<double> amp(-1500, 1500), freq(0.5, 3);
        const double a1 = amp(rng), a2 = amp(rng), f1 = freq(rng), f2 = freq(rng);
        Ramp r(256);
        for (int i = 0; i < 256; ++i) {
            const double x = i / 255.0;
            const double v = 65535 * x + a1 * std::sin(M_PI * f1 * x) * x * (1 - x) * 4 +
                             a2 * std::sin(M_PI * f2 * x) * x * (1 - x) * 4;
            r[i] = uint16_t(std::clamp(std::lround(v), 0l, 65535l));
        }
        ramps.push_back(r);
    }
    // Jagged ramps: every entry random.
    for (int k = 0; k < 5; ++k) {
        Ramp r(256);
        for (auto& v : r) v = uint16_t(rng());
        ramps.push_back(r);
    }
    for (uint32_t m : {1024u, 4096u}) {
        const double h = 255.0 / (m - 1);
        for (size_t k = 0; k < ramps.size(); ++k) {
            const Ramp& r = ramps[k];
            const Ramp back = Resample(Resample(r, m), 256);
            EXPECT_EQ(back.front(), r.front());
            EXPECT_EQ(back.back(), r.back());
            for (int i = 1; i < 255; ++i) {
                const int d2 = r[i - 1] - 2 * r[i] + r[i + 1];
                const double miss = h / 4 * std::abs(d2);
                const int err = std::abs(int(back[i]) - int(r[i]));
                ASSERT_LE(err, 1 + miss) << "ramp " << k << ", " << m << " entries, entry " << i;
                if (miss < 1) {
                    ASSERT_LE(err, 1) << "ramp " << k << ", " << m << " entries, entry " << i;
                }
                if (d2 == 0) {
                    ASSERT_EQ(err, 0) << "ramp " << k << ", " << m << " entries, entry " << i;
                }
            }
        }
    }
    // Where the larger size's steps divide evenly, every ramp comes back exactly.
    for (const Ramp& r : ramps) {
        EXPECT_EQ(Resample(Resample(r, 511), 256), r);
        EXPECT_EQ(Resample(Resample(r, 2806), 256), r);  // 2805 = 11 * 255
    }
}

TEST(RampTest, SameSizeCopiesAndSingleEntriesRepeatOrKeepTheFirst)
{
    std::mt19937 rng(7);
    Ramp r(256);
    for (auto& v : r) v = uint16_t(rng());
    EXPECT_EQ(Resample(r, 256), r);

    const Ramp one = {0x1234};
    EXPECT_EQ(Resample(one, 5), Ramp(5, 0x1234));
    EXPECT_EQ(Resample(one, 1), one);
    EXPECT_EQ(Resample(r, 1), Ramp{r[0]});
    EXPECT_EQ(Resample(Ramp{0, 65535}, 2), (Ramp{0, 65535}));
    EXPECT_EQ(Resample(Ramp{0, 65535}, 3), (Ramp{0, 32768, 65535}));  // 32767.5 rounds up

    // Down from a 4096-entry identity in hardware to the program's size.
    Ramp hw(4096);
    for (uint32_t j = 0; j < 4096; ++j) hw[j] = uint16_t(std::floor(65535.0 * j / 4095 + 0.5));
    EXPECT_EQ(Resample(hw, 256), Identity256());

    // Extremes next to each other neither wrap nor leave the range.
    Ramp saw(256);
    for (int i = 0; i < 256; ++i) saw[i] = (i % 2) ? 65535 : 0;
    const Ramp up = Resample(saw, 4096);
    for (uint16_t v : up) ASSERT_LE(v, 65535);
    EXPECT_EQ(up.front(), 0);
    EXPECT_EQ(up.back(), 65535);

    // Nothing written for a size of 0 or a null table.
    Ramp out(4, 9);
    kroxResampleRamp(r.data(), 0, out.data(), 4);
    kroxResampleRamp(nullptr, 256, out.data(), 4);
    EXPECT_EQ(out, Ramp(4, 9));
    kroxResampleRamp(r.data(), 256, out.data(), 0);
    kroxResampleRamp(r.data(), 256, nullptr, 4);
}
