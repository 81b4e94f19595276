// The display controller under Wayland, on weston's headless backend: one output, no gamma tables
// and no colour protocol, so the platform's controller is the QScreen one and the X11 one has nothing
// to drive.
#include "IMonitorsController.h"
#include "MonitorsControllerScreens.h"
#include "MonitorsControllerX11.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

// Last: the X11 headers it includes define macros (None, Bool, Status) that clash with Qt names.
#include "display_env.h"

namespace {

using MonitorsControllerScreensOnWeston = OnServer<kWeston>;

TEST_F(MonitorsControllerScreensOnWeston, IsThePlatformsControllerWithOneDisplayAndNoGamma)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    EXPECT_FALSE(MonitorsControllerX11::available());
    std::unique_ptr<IMonitorsController> made(IMonitorsController::instance());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<MonitorsControllerScreens*>(made.get()), nullptr)
        << "instance() under Wayland is not the QScreen controller";
    ASSERT_EQ(made->count(), 1);
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    made->geometry(0, x0, y0, x1, y1);
    EXPECT_EQ(x1 - x0, 1280);
    EXPECT_EQ(y1 - y0, 800);
    const auto identity = MakeRamp([](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; });
    IMonitorsController::GammaRamp ramp{};
    EXPECT_FALSE(made->setGammaRamp(0, identity));
    EXPECT_FALSE(made->gammaRamp(0, ramp));
}

TEST_F(MonitorsControllerScreensOnWeston, X11ControllerFindsNoServerToDrive)
{
    MonitorsControllerX11 x11;
    EXPECT_EQ(x11.count(), 1) << "the displays are still Qt's screens";
    const auto identity = MakeRamp([](double x) { return x; }, [](double x) { return x; }, [](double x) { return x; });
    IMonitorsController::GammaRamp ramp{};
    EXPECT_FALSE(x11.setGammaRamp(0, identity));
    EXPECT_FALSE(x11.gammaRamp(0, ramp));
    EXPECT_TRUE(x11.profile(0).empty());
}

TEST_F(MonitorsControllerScreensOnWeston, LoadsNoOtherColourEngine)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString all = QString::fromLatin1(maps.readAll());
    EXPECT_TRUE(all.contains(QLatin1String("wayland"))) << "the Wayland plug-in is not loaded";
    for (const char* engine : {"lcms", "colord", "libgtk", "libgdk", "Magick", "weston"})
        EXPECT_FALSE(all.contains(QLatin1String(engine), Qt::CaseInsensitive)) << engine << " is loaded";
}

} // namespace
