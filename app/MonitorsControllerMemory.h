// A display controller over a list of displays held in memory, for tests: each display has a name, an
// adapter name, a rectangle, a profile path, a ramp and what it can do; every call is logged, and any
// operation can be made to fail.
#pragma once

#include "IMonitorsController.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class MonitorsControllerMemory : public IMonitorsController {
public:
    struct Display {
        QString name;
        QString adapter;
        QRect rect;
        QString profile;
        GammaRamp ramp{};
        bool hasGamma = true;       // false: setGammaRamp and gammaRamp fail
        bool gammaReadsBack = true; // false: a set ramp reads back altered, so setGammaRamp fails
    };

    // The state is shared, so a test keeps a handle on it while the program owns the controller.
    struct State {
        QList<Display> displays;
        QStringList log;            // one line per call: "count", "name 1", "setGammaRamp 0" ...
        QSet<QString> failing;      // names of operations that fail ("setProfile", "gammaRamp" ...)
    };

    explicit MonitorsControllerMemory(std::shared_ptr<State> state);

    int count() override;
    std::u32string name(int index) override;
    std::u32string adapterName(int index) override;
    bool setProfile(int index, const std::u32string& path) override;
    std::u32string profile(int index) override;
    int indexAt(int x, int y) override;
    void geometry(int index, int& x0, int& y0, int& x1, int& y1) override;
    bool setGammaRamp(int index, const GammaRamp& ramp) override;
    bool gammaRamp(int index, GammaRamp& ramp) override;

    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};
