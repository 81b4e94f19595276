// Runs an outside program for the tests that check the engine's files with independent readers.

#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs a command with its standard error joined to its output; the exit status, or -1 when it did not run.
inline int RunCommand(const std::string& command, std::string* output)
{
    output->clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == NULL) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
