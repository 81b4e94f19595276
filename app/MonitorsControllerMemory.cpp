#include "MonitorsControllerMemory.h"

// Placeholder while the backend is being built.
MonitorsControllerMemory::MonitorsControllerMemory(std::shared_ptr<State> state) : state_(std::move(state)) {}
int MonitorsControllerMemory::count() { return 0; }
std::u32string MonitorsControllerMemory::name(int) { return {}; }
std::u32string MonitorsControllerMemory::adapterName(int) { return {}; }
bool MonitorsControllerMemory::setProfile(int, const std::u32string&) { return false; }
std::u32string MonitorsControllerMemory::profile(int) { return {}; }
int MonitorsControllerMemory::indexAt(int, int) { return -1; }
void MonitorsControllerMemory::geometry(int, int&, int&, int&, int&) {}
bool MonitorsControllerMemory::setGammaRamp(int, const GammaRamp&) { return false; }
bool MonitorsControllerMemory::gammaRamp(int, GammaRamp&) { return false; }
