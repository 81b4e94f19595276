#include "TessarineApp.h"

#include "Tessarine.h"
#include "ViewingConditionsEntry.h"

#include <QFile>
#include <QFont>
#include <QPixmap>
#include <QSettings>
#include <QSplashScreen>
#include <QStyleFactory>
#include <QTimer>

namespace {

// The wait cursor for as long as the constructor runs, however it ends.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// How long the splash stays over the main window before the first newProfile.
constexpr int kSplashMs = 1500;

} // namespace

TessarineApp::TessarineApp(int& argc, char** argv) : QApplication(argc, argv)
{
    WaitCursor wait;

    // The identity comes before the settings store: QSettings takes its file's place from it
    // ($XDG_CONFIG_HOME/Vorelix/Vorelix Pravelle.conf).
    QCoreApplication::setOrganizationName(QStringLiteral("Vorelix"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vorelix.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorelix Pravelle"));
    QGuiApplication::setQuitOnLastWindowClosed(true);

    // The store reads its file when it is made, and "vclist" holds the viewing-condition presets as
    // a user type: the type must be known by then, or the presets read back as nothing.
    ViewingConditionsEntry::registerMetaType();
    settings_ = new QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                              QCoreApplication::applicationName(), this);

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!settings_->value(QStringLiteral("gui/undecorated"), false).toBool()) {
        QFile sheet(QStringLiteral(":/style_sheet.qss"));
        if (sheet.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }

    splash_ = new QSplashScreen(QPixmap(QStringLiteral(":/logo.png")),
                                Qt::SplashScreen | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
    splash_->setFont(QFont(QStringLiteral("Arial"), 12));
    splash_->showMessage(QStringLiteral("Version 1.2 \n\nVorelix, vorelix.example\n\n"),
                         Qt::AlignHCenter | Qt::AlignBottom, Qt::white);
    splash_->show();

    window_ = new Tessarine(settings_);
    window_->show();

    QTimer::singleShot(kSplashMs, this, &TessarineApp::doneSplash);
}

// The main window lives as long as the application object: it goes here, while Qt is still up, so
// that it closes the engine profiles it holds and nothing it made outlives the program. The settings
// store goes with this object, its parent.
TessarineApp::~TessarineApp()
{
    delete splash_;
    delete window_;
}

void TessarineApp::doneSplash()
{
    if (splash_ == nullptr) return;
    splash_->finish(window_);
    delete splash_;
    splash_ = nullptr;
    window_->show();
    window_->newProfile();
}
