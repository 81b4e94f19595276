// The in-memory display controller that the program's tests drive: the calls are logged in order, any
// operation can be made to fail, bad indices fail as the real backends do, a profile is taken only when
// it is a regular file holding an RGB display profile, and the gamma flags give the failures of real
// hardware (no table; a table that reads back different).

#include "MonitorsControllerMemory.h"

#include "display_profiles.h"
#include "qt_app.h"
#include "scratch_dir.h"

#include <QElapsedTimer>

#include <memory>

using MonitorsControllerMemoryTest = QtApp;

namespace {

// The two rectangles meet at x = 1920 but not at the top: the first spans rows 0 to 1199, the
// second rows -200 to 823. The second also lacks an adapter name and a gamma table, so one state
// serves the plain and the awkward cases. It is shared, so a test can read or change it while the
// controller uses it.
std::shared_ptr<MonitorsControllerMemory::State> TwoDisplays()
{
    auto state = std::make_shared<MonitorsControllerMemory::State>();
    MonitorsControllerMemory::Display a;
    a.name = QStringLiteral("DELL U2415");
    a.adapter = QStringLiteral("DP-1");
    a.rect = QRect(0, 0, 1920, 1200);
    MonitorsControllerMemory::Display b;
    b.name = QString::fromUtf8("Écran 显示器");
    b.rect = QRect(1920, -200, 1280, 1024);
    b.hasGamma = false;
    state->displays = {a, b};
    return state;
}

IMonitorsController::GammaRamp Identity()
{
    IMonitorsController::GammaRamp r{};
    // Each channel c fills 256 entries from c * 256. The factor 257 spreads a byte over the 16-bit
    // range: 0 gives 0, 128 gives 32896, 255 gives 65535.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) r[c * 256 + i] = uint16_t(i * 257);
    return r;
}

} // namespace

TEST_F(MonitorsControllerMemoryTest, GivesItsDisplaysAndLogsEveryCall)
{
    auto state = TwoDisplays();
    MonitorsControllerMemory mc(state);
    IMonitorsController& c = mc;
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.name(0), U"DELL U2415");
    EXPECT_EQ(c.name(1), U"Écran 显示器");
    EXPECT_EQ(c.adapterName(0), U"DP-1");
    EXPECT_EQ(c.adapterName(1), U"");
    int x0 = 7, y0 = 7, x1 = 7, y1 = 7;
    c.geometry(1, x0, y0, x1, y1);
    // x1 and y1 are exclusive: 1920 + 1280 = 3200 and -200 + 1024 = 824.
    EXPECT_EQ((std::array<int, 4>{x0, y0, x1, y1}), (std::array<int, 4>{1920, -200, 3200, 824}));
    // QRect::contains: the right and bottom edges (x0 + width, y0 + height) are outside.
    EXPECT_EQ(c.indexAt(0, 0), 0);
    EXPECT_EQ(c.indexAt(1919, 1199), 0);
    // Column 1919 is the last of the first display, so 1920 must give the second without overlap
    // or gap.
    EXPECT_EQ(c.indexAt(1920, 0), 1);
    EXPECT_EQ(c.indexAt(3199, -200), 1);
    EXPECT_EQ(c.indexAt(3200, 0), -1);
    EXPECT_EQ(c.indexAt(100, 1200), -1);
    EXPECT_EQ(c.indexAt(-1, 5), -1);
    EXPECT_EQ(c.profile(0), U"");
    EXPECT_EQ(c.reserved1(), 0);
    EXPECT_EQ(c.reserved2(), -1);
    c.reserved3();
    EXPECT_EQ(mc.state(), state);

    // The whole list is compared, so a missing, extra or reordered entry fails. The reserved calls
    // and state() leave no entry.
    const QStringList expected = {
        "count", "name 0", "name 1", "adapterName 0", "adapterName 1", "geometry 1",
        "indexAt 0 0", "indexAt 1919 1199", "indexAt 1920 0", "indexAt 3199 -200", "indexAt 3200 0",
        "indexAt 100 1200", "indexAt -1 5", "profile 0",
    };
    EXPECT_EQ(state->log, expected);
}

TEST_F(MonitorsControllerMemoryTest, IndicesOutsideTheListFail)
{
    auto state = TwoDisplays();
    MonitorsControllerMemory c(state);
    const auto ramp = Identity();
    // With two displays, 2 is the first index past the end. -1 is also what indexAt gives for a
    // point on no display, so passing that on must fail cleanly.
    for (int index : {-1, 2, 1000, INT_MIN}) {
        EXPECT_EQ(c.name(index), U"");
        EXPECT_EQ(c.adapterName(index), U"");
        EXPECT_EQ(c.profile(index), U"");
        EXPECT_FALSE(c.setProfile(index, U"/nothing.icc"));
        // Four different values show both a partial write and a swap when the call should leave
        // them alone.
        int x0 = 7, y0 = 8, x1 = 9, y1 = 10;
        c.geometry(index, x0, y0, x1, y1);
        EXPECT_EQ((std::array<int, 4>{x0, y0, x1, y1}), (std::array<int, 4>{7, 8, 9, 10}));
        EXPECT_FALSE(c.setGammaRamp(index, ramp));
        IMonitorsController::GammaRamp out{};
        out.fill(5);
        EXPECT_FALSE(c.gammaRamp(index, out));
        EXPECT_EQ(out[0], 5);
    }
    // A failed call is still logged, with the index and path as they were given.
    EXPECT_TRUE(state->log.contains(QStringLiteral("setProfile -1 /nothing.icc")));
    EXPECT_TRUE(state->log.contains(QStringLiteral("gammaRamp 1000")));
}

TEST_F(MonitorsControllerMemoryTest, TakesOnlyRgbDisplayProfilesAsGiven)
{
    ScratchDir dir("pravelle-memory");
    const DisplayProfileFiles files(dir);
    auto state = TwoDisplays();
    MonitorsControllerMemory c(state);
    for (const auto& [path, what] : files.refused()) {
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(c.setProfile(0, path.toStdU32String())) << what;
        // The time is checked after the call returns: a slow refusal fails here, while a call that
        // blocked for good would hang the test.
        EXPECT_LT(clock.elapsed(), 2000) << what;
        EXPECT_EQ(c.profile(0), U"") << what;
    }
    ASSERT_TRUE(c.setProfile(1, files.rgbDisplay.toStdU32String()));
    EXPECT_EQ(c.profile(1), files.rgbDisplay.toStdU32String());
    // This reads the state directly and adds no log entry, so "profile 1" is still the last one
    // below.
    EXPECT_EQ(state->displays[1].profile, files.rgbDisplay);
    EXPECT_EQ(state->log.last(), QStringLiteral("profile 1"));
    EXPECT_TRUE(state->log.contains(QStringLiteral("setProfile 1 ") + files.rgbDisplay));
    // A refused file leaves the assignment as it was.
    EXPECT_FALSE(c.setProfile(1, files.gray.toStdU32String()));
    EXPECT_EQ(c.profile(1), files.rgbDisplay.toStdU32String());
}

TEST_F(MonitorsControllerMemoryTest, GammaFollowsWhatTheDisplayCanDo)
{
    auto state = TwoDisplays();
    MonitorsControllerMemory c(state);
    auto ramp = Identity();
    // Entry 3 was 771 and entry 511, the end of the second channel, was 65535. The changes make
    // the ramp uneven, so equality below shows that it is kept entry by entry and not rebuilt or
    // smoothed.
    ramp[3] = 1;
    ramp[511] = 0;
    ASSERT_TRUE(c.setGammaRamp(0, ramp));
    IMonitorsController::GammaRamp out{};
    ASSERT_TRUE(c.gammaRamp(0, out));
    EXPECT_EQ(out, ramp);

    // No table: both fail, nothing is written either way.
    out.fill(5);
    // Display 0 took this same ramp above, so the refusal comes from the display and not from the
    // contents.
    EXPECT_FALSE(c.setGammaRamp(1, ramp));
    EXPECT_FALSE(c.gammaRamp(1, out));
    EXPECT_EQ(out[0], 5);

    // A table that does not keep what it is given: setting reports the mismatch, reading shows it.
    state->displays[0].gammaReadsBack = false;
    // Three different ramps, so a table that read back as a fixed identity or all zeros would
    // match one of them and fail. Reading itself still succeeds; just the contents differ.
    for (const auto& r : {Identity(), IMonitorsController::GammaRamp{}, ramp}) {
        EXPECT_FALSE(c.setGammaRamp(0, r));
        ASSERT_TRUE(c.gammaRamp(0, out));
        EXPECT_NE(out, r);
    }
}

TEST_F(MonitorsControllerMemoryTest, NamedOperationsFail)
{
    ScratchDir dir("pravelle-memory");
    const DisplayProfileFiles files(dir);
    auto state = TwoDisplays();
    // Written straight into the state, which skips the check in setProfile, so the file need not
    // exist.
    state->displays[0].profile = QStringLiteral("/p/a.icc");
    MonitorsControllerMemory c(state);
    state->failing = {"count", "name", "adapterName", "setProfile", "profile", "indexAt", "geometry",
                      "setGammaRamp", "gammaRamp"};
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(c.name(0), U"");
    EXPECT_EQ(c.adapterName(0), U"");
    EXPECT_FALSE(c.setProfile(0, files.rgbDisplay.toStdU32String()));
    EXPECT_EQ(c.profile(0), U"");
    EXPECT_EQ(c.indexAt(5, 5), -1);
    int x0 = 7, y0 = 7, x1 = 7, y1 = 7;
    c.geometry(0, x0, y0, x1, y1);
    // Four times 7 is 28: a failing geometry leaves its outputs as they were.
    EXPECT_EQ(x0 + y0 + x1 + y1, 28);
    EXPECT_FALSE(c.setGammaRamp(0, Identity()));
    IMonitorsController::GammaRamp out{};
    EXPECT_FALSE(c.gammaRamp(0, out));
    // Nine operations were called once each, and each is logged although it failed.
    EXPECT_EQ(state->log.size(), 9);

    // Only the named ones fail.
    state->failing = {"name"};
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.name(0), U"");
    // The old path is still there, so the failing setProfile above did not store its file,
    // although that file is a valid one that the next line gets accepted.
    EXPECT_EQ(c.profile(0), U"/p/a.icc");
    EXPECT_TRUE(c.setProfile(0, files.rgbDisplay.toStdU32String()));
}
