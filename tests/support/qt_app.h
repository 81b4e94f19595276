// The Qt test fixture: the QApplication itself is made by qt_main.cpp before any test runs. Helpers to
// let the event loop run, to answer a modal dialog from a timer, and to grab a widget into a PNG under
// the build folder's screenshots/, so that a person can look at what the user sees.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

class QtApp : public ::testing::Test {
protected:
    // Lets the event loop run for ms milliseconds.
    static void Spin(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Calls answer(dialog) on the first modal widget that shows within timeoutMs, from a timer of the
    // event loop that the modal dialog's own exec() runs. Call it before the code that opens the dialog.
    // Returns a flag that turns true once the answer ran.
    static std::shared_ptr<bool> WhenModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000)
    {
        auto done = std::make_shared<bool>(false);
        auto timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, done, deadline, answer]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible()) {
                timer->stop();
                timer->deleteLater();
                *done = true;
                answer(modal);
            } else if (deadline->hasExpired()) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(10);
        return done;
    }

    // Grabs the widget into screenshots/<name>.png in the build folder; returns the file's path, or an
    // empty text when it could not be written.
    static QString SaveShot(QWidget* widget, const QString& name)
    {
        const QString dir = QStringLiteral(PRAVELLE_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        return widget->grab().save(path, "PNG") ? path : QString();
    }
};
