// Tests that look at the errors the engine reports: a handler that records every
// code and message, a fixture that installs it on the global context and leaves
// the global context as it found it, and a scope that does the same for a few
// calls; and a lighter record of the last error only.

#pragma once

#include "kro.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct CapturedErrors {
    std::vector<uint32_t> codes;
    std::vector<std::string> texts;

    bool Has(uint32_t code, const std::string& text) const
    {
        for (size_t i = 0; i < codes.size() && i < texts.size(); i++)
            if (codes[i] == code && texts[i] == text) return true;
        return false;
    }
};

inline CapturedErrors g_log;

inline void CaptureHandler(kroContext, uint32_t code, const char* text)
{
    g_log.codes.push_back(code);
    g_log.texts.push_back(text);
}

class CapturingErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log = {};
        kroSetLogErrorHandler(CaptureHandler);
    }
    void TearDown() override
    {
        kroSetLogErrorHandler(NULL);
        kroUnregisterPlugins();
    }
};

// Records the errors of the global context, from an empty record, while in scope.
class ScopedErrorCapture {
public:
    ScopedErrorCapture()
    {
        g_log = {};
        kroSetLogErrorHandler(CaptureHandler);
    }
    ~ScopedErrorCapture() { kroSetLogErrorHandler(NULL); }
    ScopedErrorCapture(const ScopedErrorCapture&) = delete;
    ScopedErrorCapture& operator=(const ScopedErrorCapture&) = delete;
};

// The last error reported on a context and how many there were, for tests that look at one failure at a
// time: RecordError is the handler, g_error what it saw.
struct LastError {
    uint32_t code = 0;
    std::string text;
    int count = 0;
};

inline LastError g_error;

inline void RecordError(kroContext, uint32_t code, const char* text)
{
    g_error.code = code;
    g_error.text = text;
    g_error.count++;
}

// Every test starts with an empty record hooked to the global context.
class RecordingLastError : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_error = LastError();
        kroSetLogErrorHandler(RecordError);
    }
    void TearDown() override { kroSetLogErrorHandler(NULL); }
};
