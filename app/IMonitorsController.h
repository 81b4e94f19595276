// The one place where the program talks to the system about displays: which displays exist and where,
// their names, the ICC profile assigned to each, assigning a profile, and the video-card gamma table.
// Displays are addressed by their index in the platform's screen list; every operation reads the list
// again, so an index means something only until the display configuration changes. GUI thread only.
//
// Texts are wide texts of 32-bit characters holding UTF-32 code points. A gamma ramp is 3 x 256 unsigned
// 16-bit values: the red block, then green, then blue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class IMonitorsController {
public:
    using GammaRamp = std::array<uint16_t, 3 * 256>;

    virtual ~IMonitorsController();

    // The number of displays.
    virtual int count() = 0;
    // The display's name; empty for an index out of range.
    virtual std::u32string name(int index) = 0;
    // A second name shown after the display's name (the output, "DP-1"); empty when it says nothing more.
    virtual std::u32string adapterName(int index) = 0;
    // Makes the file the display's default profile: true when it is a regular file holding an RGB
    // display profile and was recorded.
    virtual bool setProfile(int index, const std::u32string& path) = 0;
    // The absolute path of the display's profile; empty when it has none.
    virtual std::u32string profile(int index) = 0;
    // Kept for the layout of the interface; the program never calls them.
    virtual int reserved1();
    virtual int reserved2();
    virtual void reserved3();
    // The index of the display whose rectangle holds the point (Qt's global coordinates); -1 for none.
    virtual int indexAt(int x, int y) = 0;
    // The display's rectangle; the outputs are left untouched for an index out of range.
    virtual void geometry(int index, int& x0, int& y0, int& x1, int& y1) = 0;
    // Sets the ramp and reads it back: true only when it reads back equal.
    virtual bool setGammaRamp(int index, const GammaRamp& ramp) = 0;
    // Reads the current ramp; false, ramp untouched, when the display has none that can be read.
    virtual bool gammaRamp(int index, GammaRamp& ramp) = 0;

    // A new controller for the platform the program runs on (X11 with RandR; QScreen alone under
    // Wayland, XWayland and the offscreen platform). The caller owns it.
    static IMonitorsController* instance();
    // Test hook: while set, instance() returns what the factory makes instead. An empty function
    // restores the platform's choice.
    static void setInstanceFactory(std::function<IMonitorsController*()> factory);
};
