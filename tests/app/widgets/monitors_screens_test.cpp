// The QScreen display controller and the choice of backend. The two-screen cases run in a child
// widget_tests on the offscreen platform configured with two screens side by side; the parent checks that
// the child ran them and passed.

#include "MonitorsControllerMemory.h"
#include "MonitorsControllerScreens.h"

#include "display_profiles.h"
#include "qt_app.h"
#include "scratch_dir.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>

#include <memory>

using MonitorsControllerScreensTest = QtApp;

namespace {

// The variable does two jobs: its presence tells the process that it is the child, and its value
// is the path of the profile store to use.
const char* const kChildVar = "PRAVELLE_SCREENS_CHILD_STORE";

IMonitorsController::GammaRamp Identity()
{
    IMonitorsController::GammaRamp r{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) r[c * 256 + i] = uint16_t(i * 257);
    return r;
}

// The label the program shows for a display: its name, then " on " and the adapter name if any.
QString Label(IMonitorsController& c, int i)
{
    QString text = QString::fromStdU32String(c.name(i));
    const std::u32string adapter = c.adapterName(i);
    if (!adapter.empty()) text += QStringLiteral(" on ") + QString::fromStdU32String(adapter);
    return text;
}

} // namespace

TEST_F(MonitorsControllerScreensTest, InstanceIsTheTestFactoryWhileSetElseScreensOffscreen)
{
    auto state = std::make_shared<MonitorsControllerMemory::State>();
    // The lambda holds its own reference to the state. The caller owns the controller it returns,
    // hence the unique_ptr on the next line.
    IMonitorsController::setInstanceFactory([state] { return new MonitorsControllerMemory(state); });
    std::unique_ptr<IMonitorsController> hooked(IMonitorsController::instance());
    // Cleared before the first ASSERT, which would leave the test early and let the factory leak
    // into later tests of the same process. The controller already made is unaffected.
    IMonitorsController::setInstanceFactory({});
    auto* memory = dynamic_cast<MonitorsControllerMemory*>(hooked.get());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->state(), state);

    // The backend expected below holds for the offscreen platform, so the test stops here on
    // another one.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    std::unique_ptr<IMonitorsController> platform(IMonitorsController::instance());
    EXPECT_NE(dynamic_cast<MonitorsControllerScreens*>(platform.get()), nullptr);
}

TEST_F(MonitorsControllerScreensTest, FollowsTheScreensQtHasAndRefusesBadInput)
{
    ScratchDir dir("pravelle-screens");
    const DisplayProfileFiles files(dir);
    MonitorsControllerScreens c(QString::fromStdString(dir.Path("store.ini")));
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(c.count(), screens.size());
    ASSERT_GE(c.count(), 1);
    // The expected values come from Qt, since this test does not fix the number or size of the
    // screens.
    const QRect g = screens[0]->geometry();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    c.geometry(0, x0, y0, x1, y1);
    // g.right() would not do here: QRect defines it as x + width - 1, one less than the exclusive
    // edge the controller gives.
    EXPECT_EQ((std::array<int, 4>{x0, y0, x1, y1}), (std::array<int, 4>{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()}));
    EXPECT_EQ(c.indexAt(g.center().x(), g.center().y()), 0);

    const int n = c.count();
    for (int index : {-1, n, n + 5}) {
        EXPECT_EQ(c.name(index), U"");
        EXPECT_EQ(c.adapterName(index), U"");
        EXPECT_EQ(c.profile(index), U"");
        // The file is an acceptable one, so the index alone can cause the refusal. The loop
        // further down turns this round: a good index with bad files.
        EXPECT_FALSE(c.setProfile(index, files.rgbDisplay.toStdU32String()));
        int a = 1, b = 2, d = 3, e = 4;
        c.geometry(index, a, b, d, e);
        EXPECT_EQ((std::array<int, 4>{a, b, d, e}), (std::array<int, 4>{1, 2, 3, 4}));
    }
    for (const auto& [path, what] : files.refused()) {
        EXPECT_FALSE(c.setProfile(0, path.toStdU32String())) << what;
        EXPECT_EQ(c.profile(0), U"") << what;
    }

    // No gamma here, whatever the ramp, and the ramp given to be read is left alone.
    EXPECT_FALSE(c.setGammaRamp(0, Identity()));
    IMonitorsController::GammaRamp out{};
    out.fill(3);
    EXPECT_FALSE(c.gammaRamp(0, out));
    EXPECT_EQ(out[100], 3);
}

// Runs in the child only, with two offscreen screens A (0,0 1920x1080) and B (1920,0 1280x1024).
TEST_F(MonitorsControllerScreensTest, ChildTwoScreens)
{
    // In an ordinary run the variable is unset and the test skips, since the screens it expects
    // are not there.
    if (qEnvironmentVariableIsEmpty(kChildVar)) GTEST_SKIP() << "runs in the child process of TwoScreensSideBySide";
    const QString store = qEnvironmentVariable(kChildVar);
    ScratchDir dir("pravelle-screens");
    const DisplayProfileFiles files(dir);

    // The store path comes from the parent, while the profile files lie in the child's own scratch
    // directory.
    MonitorsControllerScreens c(store);
    ASSERT_EQ(c.count(), 2);
    EXPECT_EQ(c.name(0), U"A");
    EXPECT_EQ(c.name(1), U"B");
    // The offscreen platform knows no maker or model: the name is the screen's name, nothing more.
    EXPECT_EQ(c.adapterName(0), U"");
    EXPECT_EQ(c.adapterName(1), U"");

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    c.geometry(0, x0, y0, x1, y1);
    EXPECT_EQ((std::array<int, 4>{x0, y0, x1, y1}), (std::array<int, 4>{0, 0, 1920, 1080}));
    c.geometry(1, x0, y0, x1, y1);
    EXPECT_EQ((std::array<int, 4>{x0, y0, x1, y1}), (std::array<int, 4>{1920, 0, 3200, 1024}));

    struct Point { int x, y, index; };
    // The screens differ in height: A ends at row 1079, B at row 1023. So (2000, 1050) is level
    // with A but below B and belongs to neither, while (3199, 1023) is the last pixel of B.
    const Point points[] = {
        {0, 0, 0}, {960, 540, 0}, {1919, 1079, 0}, {1920, 0, 1}, {2500, 500, 1}, {3199, 1023, 1},
        {3200, 0, -1}, {2000, 1024, -1}, {2000, 1050, -1}, {100, 1080, -1}, {-1, 0, -1}, {0, -1, -1},
    };
    for (const Point& p : points) EXPECT_EQ(c.indexAt(p.x, p.y), p.index) << p.x << "," << p.y;

    EXPECT_FALSE(c.setGammaRamp(0, Identity()));
    EXPECT_FALSE(c.setGammaRamp(1, Identity()));
    IMonitorsController::GammaRamp out{};
    EXPECT_FALSE(c.gammaRamp(1, out));

    // Profiles: per screen, through the store, seen by a second controller on the same file.
    EXPECT_EQ(c.profile(1), U"");
    ASSERT_TRUE(c.setProfile(1, files.rgbDisplay.toStdU32String()));
    EXPECT_EQ(c.profile(1), files.rgbDisplay.toStdU32String());
    EXPECT_EQ(c.profile(0), U"");
    // Reads the store itself to pin the key: for this screen it is "output:" followed by the
    // screen name. A changed key would lose track of assignments already stored.
    EXPECT_EQ(DisplayProfileStore(store).path(QStringLiteral("output:B")), files.rgbDisplay);
    MonitorsControllerScreens again(store);
    // The first controller is still alive, so an assignment must be visible to others without
    // waiting for its destructor.
    EXPECT_EQ(again.profile(1), files.rgbDisplay.toStdU32String());
    EXPECT_FALSE(c.setProfile(1, files.rgbInput.toStdU32String()));
    EXPECT_EQ(c.profile(1), files.rgbDisplay.toStdU32String());

    QLabel label(Label(c, 0) + QStringLiteral("\n") + Label(c, 1) + QStringLiteral("\nB: ") +
                 QString::fromStdU32String(c.profile(1)));
    label.adjustSize();
    SaveShot(&label, QStringLiteral("monitors_screens_two"));
}

// Qt sets up its platform when the application object is made, so the running test cannot change
// its screens. It starts its own executable again with another configuration and judges that run
// by its exit and its output.
TEST_F(MonitorsControllerScreensTest, TwoScreensSideBySide)
{
    ScratchDir dir("pravelle-screens");
    // B starts at x = 1920, exactly the width of A, so the two touch. The child's expected names,
    // rectangles and points repeat these numbers; change both together.
    const std::string config = dir.Write("screens.json",
        R"({"screens": [)"
        R"({"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
        R"({"name": "B", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Starting from the parent's environment keeps whatever else the executable needs to run;
    // insert replaces a platform setting already there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + QString::fromStdString(config));
    env.insert(QString::fromLatin1(kChildVar), QString::fromStdString(dir.Path("store.ini")));
    QProcess child;
    child.setProcessEnvironment(env);
    // Both output streams go into one, so a single readAll gives the failure messages below the
    // full text.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names just the child test. Without it the child would also run this test and
    // start a child of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MonitorsControllerScreensTest.ChildTwoScreens")});
    // Also false when the process could not be started, not just after the 60 seconds.
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not finish";
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not proof enough: googletest also returns it when the test was skipped or the
    // filter matched nothing, for example after a rename. The OK line shows that the test ran and
    // passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] MonitorsControllerScreensTest.ChildTwoScreens")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}
