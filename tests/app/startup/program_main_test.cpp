// The program's whole run: the engine plug-ins registered before the application object and
// unregistered after its event loop, and SIGTERM or SIGINT ending that loop through the window's
// close handling with status 0.
#include "ProgramMain.h"

#include "Tessarine.h"
#include "TessarineApp.h"
#include "krosigmoid.h"

#include <QEvent>
#include <QTimer>

#include <csignal>

#include <gtest/gtest.h>

namespace {

// Whether the engine builds the program's curve type 110 (x^g + o/3) and evaluates it: 0.5^2 = 0.25.
bool GammaSigmoidBuildable()
{
    const double params[] = {2.0, 0.0};
    kroToneCurve* curve = kroBuildParametricToneCurve(nullptr, KRO_SIGMOID_GAMMA, params);
    if (curve == nullptr) return false;
    const bool right = std::abs(kroEvalToneCurveFloat(curve, 0.5f) - 0.25f) < 1e-5f;
    kroFreeToneCurve(curve);
    return right;
}

// Counts the close events the main window receives.
class CloseCounter : public QObject {
public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) ++closes;
        return false;
    }
};

struct SignalCase {
    const char* name;
    int sig;
};

TEST(ProgramMain, EndsCleanlyOnATerminationSignalWithThePluginsRegisteredOnlyDuringTheRun)
{
    const SignalCase cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(GammaSigmoidBuildable()) << "type 110 is known before the program registered it";

        char name[] = "pravelle";
        char* argv[] = {name, nullptr};
        int argc = 1;
        bool startedRan = false, buildableDuringRun = false, splashGoneAtSignal = false;
        bool windowHiddenAtQuit = false, timedOut = false;
        CloseCounter counter;
        const int rc = runPravelle(argc, argv, [&](TessarineApp& app) {
            startedRan = true;
            app.mainWindow()->installEventFilter(&counter);
            QObject::connect(&app, &QCoreApplication::aboutToQuit, [&]() {
                windowHiddenAtQuit = !app.mainWindow()->isVisible();
            });
            // After the hand-over from the splash, the signal, from inside the process.
            QTimer::singleShot(2000, &app, [&]() {
                buildableDuringRun = GammaSigmoidBuildable();
                splashGoneAtSignal = app.splash() == nullptr;
                std::raise(c.sig);
            });
            QTimer::singleShot(8000, &app, [&]() {
                timedOut = true;
                QCoreApplication::exit(3);
            });
        });

        ASSERT_TRUE(startedRan);
        EXPECT_FALSE(timedOut) << "the signal did not end the event loop";
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(buildableDuringRun) << "the sigmoid plug-in was not registered for the run";
        EXPECT_TRUE(splashGoneAtSignal);
        EXPECT_GE(counter.closes, 1) << "the window was not closed through its close handling";
        EXPECT_TRUE(windowHiddenAtQuit);
        EXPECT_FALSE(GammaSigmoidBuildable()) << "the plug-ins are still registered after the run";
    }
}

} // namespace
