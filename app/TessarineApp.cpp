#include "TessarineApp.h"

#include "Tessarine.h"

#include <QSettings>
#include <QSplashScreen>

// Placeholder while the application object is being built.
TessarineApp::TessarineApp(int& argc, char** argv) : QApplication(argc, argv)
{
    settings_ = new QSettings(this);
    window_ = new Tessarine(settings_);
    window_->show();
}
TessarineApp::~TessarineApp() { delete splash_; }
void TessarineApp::doneSplash() {}
