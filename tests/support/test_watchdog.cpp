/*
 * Test start and end events from GoogleTest set a shared deadline, and a background thread sleeps
 * on a condition variable until that deadline passes or the test changes. The mutex guards the
 * test name, deadline and running flag; the passed-limit flag is atomic because tests poll it
 * without the lock. An overdue test gets a report and a grace period, then the process exits.
 */
#include "test_watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> limit_passed{false};

// The watch itself, with its thread; made once and never freed, since its
// thread waits on it until the process ends.
class Watch {
public:
    explicit Watch(TestWatchdogOptions options) : options_(std::move(options)) {
        // Unset, non-numeric, zero or negative text keeps the caller's limit. With a value of 10
        // and the default grace of 30, the grace below becomes 10.
        if (const char* text = std::getenv("PICTAVO_TEST_LIMIT"); text && std::atoi(text) > 0)
            options_.limit = std::chrono::seconds(std::atoi(text));
        // A short limit (a check of the watchdog itself) wants a short grace.
        options_.grace = std::min(options_.grace, options_.limit);
        // Started last, because the thread reads the options without the lock.
        std::thread([this] { Run(); }).detach();
    }

    void Start(const std::string& test) {
        std::lock_guard<std::mutex> lock(mutex_);
        test_ = test;
        deadline_ = std::chrono::steady_clock::now() + options_.limit;
        running_ = true;
        // Cleared here and not in End, so the flag stays true until the next test starts.
        limit_passed = false;
        cond_.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        cond_.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cond_.wait(lock, [this] { return running_; });
            std::string test = test_;
            // Comparing names catches a test that ended and was followed by another before this
            // thread woke.
            if (cond_.wait_until(lock, deadline_, [&] { return !running_ || test_ != test; })) continue;
            limit_passed = true;
            std::fprintf(stderr, "\n*** %s is still running after its limit of %lld s\n", test.c_str(),
                         static_cast<long long>(options_.limit.count()));
            std::fflush(stderr);
            if (options_.on_stuck) {
                // Released so that the test's thread can pass through End or Start while the
                // callback waits for it.
                lock.unlock();
                options_.on_stuck(test);
                lock.lock();
            }
            // The grace counts from the callback's return, so a slow report does not use it up.
            auto give_up = std::chrono::steady_clock::now() + options_.grace;
            if (cond_.wait_until(lock, give_up, [&] { return !running_ || test_ != test; })) continue;
            std::fprintf(stderr, "*** %s did not end within %lld s of its limit: the program ends here\n",
                         test.c_str(), static_cast<long long>(options_.grace.count()));
            std::fflush(stderr);
            // Runs with the mutex held, so the callback must not wait for a test to start or end.
            if (options_.on_give_up) options_.on_give_up(test);
            // _exit does not flush stdio buffers; it also skips static destructors and atexit
            // handlers, which could block on the stuck test.
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(1);
        }
    }

    TestWatchdogOptions options_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::string test_;
    std::chrono::steady_clock::time_point deadline_;
    bool running_ = false;
};

class Watchdog : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(Watch* watch) : watch_(watch) {}
    void OnTestStart(const testing::TestInfo& info) override {
        watch_->Start(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { watch_->End(); }

private:
    Watch* watch_;
};

}  // namespace

void InstallTestWatchdog(TestWatchdogOptions options) {
    // The listener list owns and deletes the Watchdog, which leaves its Watch alone.
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(new Watch(std::move(options))));
}

bool TestLimitPassed() { return limit_passed; }
