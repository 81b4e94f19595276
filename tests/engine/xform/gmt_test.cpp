// Gamut check of proofing transforms, total area coverage of printer profiles, clipping a Lab value
// into an a/b box and the gamma estimate of RGB profiles (with the rule of transform creation that
// keeps near-linear 16-bit RGB transforms unoptimised).

#include "kro_xform.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

struct ProfileCloser {
    void operator()(void* h) const { kroCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { kroDeleteTransform(t); }
};
using Xform = std::unique_ptr<void, TransformDeleter>;

Profile OpenData(const char* name)
{
    const std::string path = std::string(KRO_TEST_DATA_DIR) + "/profiles/" + name;
    return Profile(kroOpenProfileFromFile(path.c_str(), "r"));
}

// ---------------------------------------------------------------------------
// Total area coverage

// The printer was made by Argyll CMS's colprof with a 300% total ink limit ('targ' says
// TOTAL_INK_LIMIT "300.0"). Argyll's inverse tables stay a little under the limit (their largest
// total on a fine Lab grid is about 296.8%, at the dark neutral), and the detector samples L in six
// steps only, so it reads the darkest node: the estimate is a few percent under 300 and may not go
// above it by more than the 16-bit tables' rounding. A detector that missed a channel, used 0..1
// inks or the wrong direction would land far outside.
TEST(TotalAreaCoverage, ArgyllPrinterMadeWithA300PercentLimitIsNear300)
{
    Profile printer = OpenData("prt-cmyk-lut.icc");
    ASSERT_TRUE(printer);
    const double tac = kroDetectTAC(printer.get());
    EXPECT_GE(tac, 290.0);
    EXPECT_LE(tac, 300.5);
}

TEST(TotalAreaCoverage, IsZeroForProfilesThatAreNoPrinters)
{
    Profile srgb(kroCreate_sRGBProfile());
    Profile lab(kroCreateLab4Profile(NULL));
    ASSERT_TRUE(srgb && lab);
    EXPECT_EQ(kroDetectTAC(srgb.get()), 0.0);
    EXPECT_EQ(kroDetectTAC(lab.get()), 0.0);
    EXPECT_EQ(kroDetectTAC(NULL), 0.0);
}

} // namespace
