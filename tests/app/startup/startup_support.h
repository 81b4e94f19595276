// What the start-up tests' main sets up for every test: a scratch HOME and XDG folders (QStandardPaths
// in test mode, so settings land under HOME/.qttest/config), and a display controller over displays in
// memory, whose state (and call log) the tests read.
#pragma once

#include "MonitorsControllerMemory.h"

#include <QString>

#include <memory>

// The folder that stands in for HOME during this run.
QString ScratchHome();
// The displays every controller the program makes in this run sees, with the log of its calls.
std::shared_ptr<MonitorsControllerMemory::State> MemoryDisplays();
