// Shared by the preview's and the curve views' tests: a window with its own INI settings file and an
// in-memory display, the window's three profiles read through a friend, and the display index set the
// way following the display sets it.
#pragma once

#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "ProfileReferences.h"
#include "Tessarine.h"
#include "qt_app.h"

#include <QGuiApplication>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

struct PreviewTestPeer {
    static kroHPROFILE imageProfile(const Tessarine& w) { return w.imageProfile_; }
    static kroHPROFILE adjustedProfile(const Tessarine& w) { return w.adjustedProfile_; }
    static kroHPROFILE baseProfile(const Tessarine& w) { return w.baseProfile_; }
    static int displayIndex(const Tessarine& w) { return w.displayIndex_; }
    static void setDisplayIndex(Tessarine& w, int index) { w.displayIndex_ = index; }
};

class PreviewWindowFixture : public QtApp {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("pravelle.ini")), QSettings::IniFormat);
        displays_ = std::make_shared<MonitorsControllerMemory::State>();
        MonitorsControllerMemory::Display display;
        display.name = QStringLiteral("Memory display");
        display.adapter = QStringLiteral("DP-1");
        display.rect = QRect(0, 0, 1920, 1080);
        displays_->displays.append(display);
        std::shared_ptr<MonitorsControllerMemory::State> state = displays_;
        IMonitorsController::setInstanceFactory([state]() { return new MonitorsControllerMemory(state); });
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Vorelix Pravelle"));
        // The embedded-profile entry is the program's, not the window's: every test starts without one.
        setUserBuiltin(nullptr);
    }
    void TearDown() override
    {
        IMonitorsController::setInstanceFactory({});
        setUserBuiltin(nullptr);
    }

    // A shown window with the rebuild its construction asked for done.
    std::unique_ptr<Tessarine> MakeWindow()
    {
        auto window = std::make_unique<Tessarine>(settings_.get());
        window->resize(1100, 760);
        window->show();
        Spin(60);
        return window;
    }

    template <class T> static T* Child(QObject* window, const char* name)
    {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << "no " << name;
        return child;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
    std::shared_ptr<MonitorsControllerMemory::State> displays_;
};
