// The application object: the program's identity, the one settings store every part shares, the style,
// the splash screen, the main window and the hand-over to its first newProfile 1500 ms after start.
#pragma once

#include <QApplication>

class QSettings;
class QSplashScreen;
class Tessarine;

class TessarineApp : public QApplication {
    Q_OBJECT
public:
    TessarineApp(int& argc, char** argv);
    ~TessarineApp() override;

    QSettings* settings() const { return settings_; }
    Tessarine* mainWindow() const { return window_; }
    QSplashScreen* splash() const { return splash_; }

public slots:
    void doneSplash();

private:
    QSettings* settings_ = nullptr;
    Tessarine* window_ = nullptr;
    QSplashScreen* splash_ = nullptr;
};
