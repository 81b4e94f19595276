// The display controller where the platform offers no gamma tables to the program: Wayland, XWayland
// and the offscreen platform. Displays, names and geometry come from QScreen, profiles from the
// program's own assignment store; setGammaRamp and gammaRamp return false.
#pragma once

#include "DisplayProfileStore.h"
#include "IMonitorsController.h"

class MonitorsControllerScreens : public IMonitorsController {
public:
    explicit MonitorsControllerScreens(const QString& storeFile = QString());

    int count() override;
    std::u32string name(int index) override;
    std::u32string adapterName(int index) override;
    bool setProfile(int index, const std::u32string& path) override;
    std::u32string profile(int index) override;
    int indexAt(int x, int y) override;
    void geometry(int index, int& x0, int& y0, int& x1, int& y1) override;
    bool setGammaRamp(int index, const GammaRamp& ramp) override;
    bool gammaRamp(int index, GammaRamp& ramp) override;

private:
    DisplayProfileStore store_;
};
