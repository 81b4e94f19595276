// The display controller on X11 (the xcb platform): displays are the QScreens matched to RandR monitors,
// their outputs and CRTCs; names from the EDID; profiles from the program's assignment store, then the
// output's _ICC_PROFILE property, then the root window's _ICC_PROFILE / _ICC_PROFILE_<n>; gamma through
// the CRTC's RandR gamma table, resampled to its size. The first ramp of every CRTC is kept before the
// program first sets one and is put back when the program quits.
#pragma once

#include "DisplayProfileStore.h"
#include "IMonitorsController.h"

#include <memory>

class MonitorsControllerX11 : public IMonitorsController {
public:
    explicit MonitorsControllerX11(const QString& storeFile = QString());
    ~MonitorsControllerX11() override;

    // Whether the program runs on an X server this controller can drive (xcb platform with RandR 1.5).
    static bool available();

    int count() override;
    std::u32string name(int index) override;
    std::u32string adapterName(int index) override;
    bool setProfile(int index, const std::u32string& path) override;
    std::u32string profile(int index) override;
    int indexAt(int x, int y) override;
    void geometry(int index, int& x0, int& y0, int& x1, int& y1) override;
    bool setGammaRamp(int index, const GammaRamp& ramp) override;
    bool gammaRamp(int index, GammaRamp& ramp) override;

    // Puts back the ramps kept before the first set (also done when the program quits).
    void restoreRamps();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    DisplayProfileStore store_;
};
