// The application object: identity and settings store, style and style sheet, the splash over the
// main window and the hand-over to the window 1500 ms later, each on a real event loop.
#include "TessarineApp.h"

#include "Tessarine.h"
#include "krosigmoid.h"
#include "qt_app.h"
#include "startup_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMetaType>
#include <QPointer>
#include <QSettings>
#include <QSplashScreen>
#include <QStyle>

#include <memory>

namespace {

class TessarineAppTest : public QtApp {
protected:
    // As the program does before it makes the application object.
    void SetUp() override { kroPlugin(kroSigmoidals()); }
    void TearDown() override
    {
        // The application's style sheet is kept by Qt across application objects; each test starts
        // without one, as a process does.
        if (app_) app_->setStyleSheet(QString());
        app_.reset();
        QFile::remove(SettingsPath());
        kroUnregisterPlugins();
    }

    TessarineApp& MakeApp()
    {
        app_ = std::make_unique<TessarineApp>(argc_, argv_);
        return *app_;
    }

    // Where Qt keeps the settings of organisation "Vorelix", application "Vorelix Pravelle", in
    // QStandardPaths' test mode: HOME/.qttest/config/<organisation>/<application>.conf.
    static QString SettingsPath()
    {
        return ScratchHome() + QStringLiteral("/.qttest/config/Vorelix/Vorelix Pravelle.conf");
    }

    // Runs the event loop until done() holds or ms have passed; whether it held.
    static bool SpinUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

private:
    char name_[9] = "pravelle";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    std::unique_ptr<TessarineApp> app_;
};

TEST_F(TessarineAppTest, SetsTheIdentityBeforeTheSettingsStoreSoItLivesUnderTheProgramsName)
{
    TessarineApp& app = MakeApp();
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Vorelix"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Vorelix Pravelle"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.2"));
    EXPECT_EQ(QCoreApplication::organizationDomain(), QStringLiteral("vorelix.example"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Vorelix Pravelle"));
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());

    ASSERT_NE(app.settings(), nullptr);
    EXPECT_EQ(app.settings()->parent(), &app) << "the store goes with the application object";
    EXPECT_EQ(app.settings()->format(), QSettings::NativeFormat);
    EXPECT_EQ(app.settings()->scope(), QSettings::UserScope);
    EXPECT_EQ(app.settings()->fileName(), SettingsPath());
    app.settings()->setValue(QStringLiteral("startup/probe"), 7);
    app.settings()->sync();
    EXPECT_TRUE(QFile::exists(SettingsPath())) << "a value set goes to " << SettingsPath().toStdString();

    // The store may read viewing-condition presets from its file as soon as it exists.
    EXPECT_TRUE(QMetaType::fromName("ViewingConditionsList").isValid());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor outlived the constructor";
}

TEST_F(TessarineAppTest, ShowsTheSplashOverTheWindowAndHandsOverAfterAboutASecondAndAHalf)
{
    QElapsedTimer clock;
    clock.start();
    TessarineApp& app = MakeApp();

    QPointer<QSplashScreen> splash = app.splash();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->pixmap().size(), QSize(480, 300)) << "the logo did not load from the resources";
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::BypassWindowManagerHint));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(splash->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(splash->font().pointSize(), 12);
    // "Version 1.2 ", a blank line, one line on the maker, a blank line, and a final line feed.
    const QStringList lines = splash->message().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << splash->message().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Version 1.2 "));
    EXPECT_TRUE(lines[1].isEmpty() && lines[3].isEmpty() && lines[4].isEmpty());
    EXPECT_FALSE(lines[2].trimmed().isEmpty()) << "no line on the maker";
    SaveShot(splash, QStringLiteral("startup-splash"));

    Tessarine* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible()) << "the window shows under the splash from the start";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vorelix Pravelle"));

    const qsizetype logBefore = MemoryDisplays()->log.size();
    ASSERT_TRUE(SpinUntil([&]() { return app.splash() == nullptr; }, 3000)) << "the splash is still up after 3 s";
    // The hand-over ran newProfile: it looked for the display under the window, found the memory display
    // and put the identity ramp on it.
    const QStringList calls = MemoryDisplays()->log.mid(logBefore);
    EXPECT_FALSE(calls.filter(QStringLiteral("indexAt")).isEmpty()) << "newProfile did not look for the display";
    EXPECT_TRUE(calls.contains(QStringLiteral("setGammaRamp 0"))) << "newProfile sent no ramp to the display";
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("edit_description"))->text(),
              QStringLiteral("Tweaked Memory Display"));
    // A coarse 1500 ms timer may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), 1425) << "the splash went before its time";
    EXPECT_TRUE(splash.isNull()) << "the splash was hidden but not deleted";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vorelix Pravelle"));
    SaveShot(window, QStringLiteral("startup-window"));
}

struct StyleCase {
    const char* label;
    QVariant undecorated; // invalid: the key is absent
    bool sheetApplied;
};

TEST_F(TessarineAppTest, SelectsFusionAndAppliesTheStyleSheetUnlessUndecorated)
{
    QFile source(QStringLiteral(PRAVELLE_RESOURCES_DIR "/style_sheet.qss"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(source.readAll());
    ASSERT_FALSE(sheet.trimmed().isEmpty());

    const StyleCase cases[] = {
        {"absent", QVariant(), true},
        {"false", QVariant(false), true},
        {"true", QVariant(true), false},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(SettingsPath());
        if (c.undecorated.isValid()) {
            QSettings seed(SettingsPath(), QSettings::IniFormat);
            seed.setValue(QStringLiteral("gui/undecorated"), c.undecorated);
            seed.sync();
            ASSERT_EQ(seed.status(), QSettings::NoError);
        }
        {
            TessarineApp& app = MakeApp();
            if (c.sheetApplied)
                EXPECT_EQ(app.styleSheet(), sheet);
            else
                EXPECT_TRUE(app.styleSheet().isEmpty());
            if (!c.sheetApplied) SaveShot(app.mainWindow(), QStringLiteral("startup-window-undecorated"));
            // Under a style sheet the application's style is a wrapper; without it, the style chosen.
            app.setStyleSheet(QString());
            EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        }
        TearDown();
        SetUp();
    }
}

} // namespace
