// The start-up tests' main. TessarineApp is itself the QApplication, so no application object is made
// here: each test makes its own (one at a time). Before any: the offscreen platform (unless
// QT_QPA_PLATFORM names another), HOME and the XDG folders in a scratch folder of this process,
// QStandardPaths in test mode, and the display controller's factory set to one display in memory.
#include "startup_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
QString scratchHome;
std::shared_ptr<MonitorsControllerMemory::State> displays;
} // namespace

QString ScratchHome()
{
    return scratchHome;
}

std::shared_ptr<MonitorsControllerMemory::State> MemoryDisplays()
{
    return displays;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir scratch;
    if (!scratch.isValid()) return 2;
    scratchHome = scratch.filePath(QStringLiteral("home"));
    QDir().mkpath(scratchHome);
    qputenv("HOME", QFile::encodeName(scratchHome));
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = scratch.filePath(QString::fromLatin1(var).toLower());
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    const QString runtime = scratch.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QStandardPaths::setTestModeEnabled(true);

    displays = std::make_shared<MonitorsControllerMemory::State>();
    MonitorsControllerMemory::Display display;
    display.name = QStringLiteral("Memory Display");
    display.adapter = QStringLiteral("MEM-1");
    display.rect = QRect(0, 0, 1920, 1080);
    displays->displays.append(display);
    IMonitorsController::setInstanceFactory([]() { return new MonitorsControllerMemory(displays); });

    const int rc = RUN_ALL_TESTS();
    IMonitorsController::setInstanceFactory({});
    return rc;
}
