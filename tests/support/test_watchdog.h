// A limit for every test of a program: a test that is still running when its
// limit passes fails, says which test it was and what it was doing, and the
// program ends, long before ctest's own limit. Waits inside a test stay bounded
// on their own; this catches what no wait bounds (a nested modal loop, a call
// that blocks).
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct TestWatchdogOptions {
    // PICTAVO_TEST_LIMIT (seconds) overrides it.
    std::chrono::seconds limit{120};
    // Called on the watchdog's own thread when the limit passes, with the
    // test's full name; it may ask the test's thread for a report.
    std::function<void(const std::string& test)> on_stuck;
    // How long the test then has to end before the program ends (status 1);
    // never longer than the limit.
    std::chrono::seconds grace{30};
    // Called on the watchdog's thread just before the program ends.
    std::function<void(const std::string& test)> on_give_up;
};

// Installs the watchdog as a listener of the test framework (once, before
// RUN_ALL_TESTS).
void InstallTestWatchdog(TestWatchdogOptions options);

// True once the current test's limit has passed: the test's own waits give
// up at once instead of running their course.
bool TestLimitPassed();
