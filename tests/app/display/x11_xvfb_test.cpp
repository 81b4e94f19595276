// The X11 display controller on Xvfb: one output ("screen") with one CRTC of 256 gamma entries, no
// EDID. Xvfb starts with a ramp of uninitialised memory, so every test sets one before it reads.
#include "MonitorsControllerX11.h"

#include <QTemporaryDir>

#include <cmath>

// Last: the X11 headers it includes define macros (None, Bool, Status) that clash with Qt names.
#include "display_env.h"

namespace {

class XvfbDisplay : public OnServer<kXvfb> {
protected:
    void SetUp() override
    {
        OnServer<kXvfb>::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(dir_.isValid());
        controller_ = std::make_unique<MonitorsControllerX11>(dir_.filePath(QStringLiteral("assignments.ini")));
    }
    void TearDown() override { controller_.reset(); }

    QTemporaryDir dir_;
    std::unique_ptr<MonitorsControllerX11> controller_;
};

using MonitorsControllerX11OnXvfb = XvfbDisplay;

TEST_F(MonitorsControllerX11OnXvfb, OneDisplayNamedByItsOutput)
{
    EXPECT_TRUE(MonitorsControllerX11::available());
    ASSERT_EQ(controller_->count(), 1);
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    controller_->geometry(0, x0, y0, x1, y1);
    EXPECT_EQ(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), QRect(0, 0, 1280, 800));
    EXPECT_EQ(QString::fromStdU32String(controller_->name(0)), QStringLiteral("screen"));
    EXPECT_TRUE(controller_->adapterName(0).empty());
    EXPECT_EQ(controller_->indexAt(640, 400), 0);
    EXPECT_EQ(controller_->indexAt(1280, 400), -1);
    EXPECT_TRUE(controller_->profile(0).empty());
}

TEST_F(MonitorsControllerX11OnXvfb, RampsSetReadBackHereAndInDispwin)
{
    const auto ramps = {
        MakeRamp([](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; }),
        MakeRamp([](double x) { return std::pow(x, 1 / 2.2); }, [](double x) { return 0.9 * x; },
                 [](double x) { return x * x; })};
    for (const auto& ramp : ramps) {
        ASSERT_TRUE(controller_->setGammaRamp(0, ramp));
        IMonitorsController::GammaRamp read{};
        ASSERT_TRUE(controller_->gammaRamp(0, read));
        EXPECT_EQ(read, ramp);
        const std::vector<double> argyll = DispwinRamp(1, dir_.filePath(QStringLiteral("out.cal")));
        ASSERT_EQ(argyll.size(), 768u);
        int worst = 0;
        for (int j = 0; j < 768; ++j) worst = std::max(worst, int(std::lround(std::fabs(argyll[j] - ramp[j]))));
        EXPECT_LE(worst, 1) << "dispwin reads another ramp";
    }
    IMonitorsController::GammaRamp untouched{};
    untouched[3] = 77;
    EXPECT_FALSE(controller_->gammaRamp(1, untouched));
    EXPECT_EQ(untouched[3], 77);
}

} // namespace
