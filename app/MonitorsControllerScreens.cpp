#include "MonitorsControllerScreens.h"

// Placeholder while the backend is being built.
MonitorsControllerScreens::MonitorsControllerScreens(const QString& storeFile) : store_(storeFile) {}
int MonitorsControllerScreens::count() { return 0; }
std::u32string MonitorsControllerScreens::name(int) { return {}; }
std::u32string MonitorsControllerScreens::adapterName(int) { return {}; }
bool MonitorsControllerScreens::setProfile(int, const std::u32string&) { return false; }
std::u32string MonitorsControllerScreens::profile(int) { return {}; }
int MonitorsControllerScreens::indexAt(int, int) { return -1; }
void MonitorsControllerScreens::geometry(int, int&, int&, int&, int&) {}
bool MonitorsControllerScreens::setGammaRamp(int, const GammaRamp&) { return false; }
bool MonitorsControllerScreens::gammaRamp(int, GammaRamp&) { return false; }
