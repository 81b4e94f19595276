#include "MonitorsControllerX11.h"

// Placeholder while the backend is being built.
struct MonitorsControllerX11::Impl {};
MonitorsControllerX11::MonitorsControllerX11(const QString& storeFile) : d_(new Impl), store_(storeFile) {}
MonitorsControllerX11::~MonitorsControllerX11() = default;
bool MonitorsControllerX11::available() { return false; }
int MonitorsControllerX11::count() { return 0; }
std::u32string MonitorsControllerX11::name(int) { return {}; }
std::u32string MonitorsControllerX11::adapterName(int) { return {}; }
bool MonitorsControllerX11::setProfile(int, const std::u32string&) { return false; }
std::u32string MonitorsControllerX11::profile(int) { return {}; }
int MonitorsControllerX11::indexAt(int, int) { return -1; }
void MonitorsControllerX11::geometry(int, int&, int&, int&, int&) {}
bool MonitorsControllerX11::setGammaRamp(int, const GammaRamp&) { return false; }
bool MonitorsControllerX11::gammaRamp(int, GammaRamp&) { return false; }
void MonitorsControllerX11::restoreRamps() {}
