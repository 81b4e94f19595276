// The program's start-up and shut-down, shared by main() and the start-up tests.
#pragma once

#include <functional>

class TessarineApp;

// Registers the engine plug-ins, builds the application object, runs its event loop (SIGTERM and
// SIGINT close the windows, as the desktop's own close would), unregisters the plug-ins and then
// destroys the application object. Returns the event loop's result. started, when given, runs once
// the application object is built, just before the event loop.
int runPravelle(int& argc, char** argv, const std::function<void(TessarineApp&)>& started = {});
