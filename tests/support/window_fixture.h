// The main window's test fixture: a settings store in an INI file of a scratch folder, one in-memory
// display (1920 x 1080 at the origin, "Memory display" on "DP-1") that the window's display controller
// reports, and a window made on them with the rebuild its construction asked for run.
#pragma once

#include "IMonitorsController.h"
#include "MonitorsControllerMemory.h"
#include "Tessarine.h"
#include "qt_app.h"

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

class WindowFixture : public QtApp {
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
    }
    void TearDown() override { IMonitorsController::setInstanceFactory({}); }

    std::unique_ptr<Tessarine> MakeWindow()
    {
        auto window = std::make_unique<Tessarine>(settings_.get());
        Spin(30); // the rebuild the construction asked for
        return window;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
    std::shared_ptr<MonitorsControllerMemory::State> displays_;
};
