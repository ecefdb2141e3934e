// Small helpers of the desktop program's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#ifndef PICTAVO_STAGED_DATA
#define PICTAVO_STAGED_DATA "."
#endif

// Sets (or, with null, unsets) a variable for the scope; restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#include <thread>

#include <wx/app.h>
#include <wx/utils.h>

#include "test_watchdog.h"

// Serves the event loop until done() holds or the limit passes; true when it
// held. Gives up at once when the test's own limit has passed.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline || TestLimitPassed()) return false;
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    return true;
}

// Lets the display settle: serves the loop for a short while.
inline void Settle(int milliseconds = 200) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until && !TestLimitPassed()) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}
