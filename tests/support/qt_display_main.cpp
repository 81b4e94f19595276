// The display tests' main: a real QApplication on the platform that the environment names; nothing
// forces the offscreen platform. When --display-server=NAME (or PRAVELLE_DISPLAY_SERVER) names a server
// ("xorg", "xvfb", "weston") and PRAVELLE_DISPLAY_STATE the state file that tools/xservers.sh wrote,
// the environment is pointed at that server first (DISPLAY; or QT_QPA_PLATFORM=wayland,
// WAYLAND_DISPLAY and XDG_RUNTIME_DIR). When the server is not there no application is made, and the
// tests skip saying why. Without a server named every test skips: they change gamma tables and
// properties, which they must never do to the desktop a developer works on.
// HOME and the XDG folders are a scratch folder of this process.
//
// With --child-set-ramp=N the program is instead a small client for the tests: it sets ChildRamp() on
// display N with the X11 controller (which it never deletes, as the program does not), writes "set" or
// "failed" and a newline, waits for a line on its input and then quits through its event loop.
#include "MonitorsControllerX11.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

// Last: the X11 headers it includes define macros (None, Bool, Status) that clash with Qt names.
#include "display_env.h"

namespace {

QMap<QString, QString> ReadState(const QString& path)
{
    QMap<QString, QString> state;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return state;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) state.insert(line.left(eq), line.mid(eq + 1));
    }
    return state;
}

// Points the environment at the chosen server; the reason when it is not there.
QString UseServer(DisplayEnv& env)
{
    if (env.server.isEmpty()) env.server = qEnvironmentVariable("PRAVELLE_DISPLAY_SERVER");
    if (env.server.isEmpty()) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            return QStringLiteral("no display in the environment and no server named (--display-server=)");
        return {};
    }
    const QString statePath = qEnvironmentVariable("PRAVELLE_DISPLAY_STATE");
    if (statePath.isEmpty() || !QFileInfo::exists(statePath))
        return QStringLiteral("no server state file (PRAVELLE_DISPLAY_STATE=%1); start the servers with "
                              "tools/xservers.sh start FILE")
            .arg(statePath);
    env.state = ReadState(statePath);
    const QString prefix = env.server.toUpper();
    if (env.server == QLatin1String("xorg") || env.server == QLatin1String("xvfb")) {
        const QString display = env.state.value(prefix + QStringLiteral("_DISPLAY"));
        if (display.isEmpty()) return env.state.value(prefix + QStringLiteral("_ERROR"), QStringLiteral("not started"));
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
        Display* probe = XOpenDisplay(nullptr);
        if (probe == nullptr) return QStringLiteral("the server at %1 does not answer").arg(display);
        XCloseDisplay(probe);
        return {};
    }
    if (env.server == QLatin1String("weston")) {
        const QString socket = env.state.value(QStringLiteral("WAYLAND_SOCKET"));
        const QString runtime = env.state.value(QStringLiteral("WAYLAND_RUNTIME_DIR"));
        if (socket.isEmpty()) return env.state.value(QStringLiteral("WESTON_ERROR"), QStringLiteral("not started"));
        if (!QFileInfo::exists(runtime + QLatin1Char('/') + socket))
            return QStringLiteral("no Wayland socket at %1/%2").arg(runtime, socket);
        qputenv("QT_QPA_PLATFORM", "wayland");
        qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qunsetenv("DISPLAY");
        return {};
    }
    return QStringLiteral("unknown server '%1'").arg(env.server);
}

int RunChild(int argc, char** argv, int index)
{
    QApplication app(argc, argv);
    // Never deleted, as the program never deletes its controller: only the quit puts the ramp back.
    static MonitorsControllerX11* controller = new MonitorsControllerX11(qEnvironmentVariable("PRAVELLE_CHILD_STORE"));
    const bool ok = controller->setGammaRamp(index, ChildRamp());
    std::printf("%s\n", ok ? "set" : "failed");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

// Under LeakSanitizer: the Wayland client library and D-Bus keep a few small records of Qt's platform
// plug-ins (not of this project) past the end of the program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libwayland-client.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--child-set-ramp=", 17) == 0) return RunChild(argc, argv, std::atoi(argv[i] + 17));

    ::testing::InitGoogleTest(&argc, argv);
    DisplayEnv& env = TheDisplayEnv();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--display-server=", 17) == 0) env.server = QString::fromLocal8Bit(argv[i] + 17);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    QTemporaryDir scratch;
    if (!scratch.isValid()) return 2;
    env.scratch = scratch.path();
    qputenv("HOME", QFile::encodeName(scratch.path()));
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = scratch.filePath(QString::fromLatin1(var).toLower());
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    const QString runtime = scratch.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    env.skipReason = UseServer(env);
    if (!env.skipReason.isEmpty()) {
        std::printf("display tests skip: %s\n", qPrintable(env.skipReason));
        return RUN_ALL_TESTS();
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return RUN_ALL_TESTS();
}
