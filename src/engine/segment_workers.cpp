#include "engine/segment_workers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// A worker that has just finished looks for the next job a little while before it
// sleeps: chunks follow each other within microseconds, and waking a sleeping thread
// costs more than a segment's search.
// The look yields the processor between checks, so on a busy machine the threads
// doing the work get it first.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
// Threads a scan uses at most by default: the reading and faulting-in threads need
// processors too, and other programs run beside the scan.
constexpr int kMostDefaultThreads = 8;

void pause_briefly() {
#if defined(__x86_64__)
    _mm_pause();
#endif
    std::this_thread::yield();
}

}  // namespace

SegmentWorkers::SegmentWorkers(int threads) {
    for (int i = 1; i < threads; ++i) {
        try {
            threads_.emplace_back([this, i] { loop(i); });
        } catch (...) {
            break;  // fewer threads: the same result, later
        }
    }
}

SegmentWorkers::~SegmentWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        published_.store(~uint64_t{0}, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void SegmentWorkers::take_segments(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < segments_) {
        uint64_t segment = next_++;
        const auto* job = job_;
        lock.unlock();
        (*job)(segment, worker);
        lock.lock();
        if (++finished_ == segments_) done_.notify_all();
    }
}

void SegmentWorkers::loop(int worker) {
    uint64_t seen = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
        int spins = 0;
        while (published_.load(std::memory_order_acquire) == seen) {
            pause_briefly();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (generation_ == seen && !quit_) {
            ++sleepers_;
            start_.wait(lock, [&] { return quit_ || generation_ != seen; });
            --sleepers_;
        }
        if (quit_) return;
        seen = generation_;
        lock.unlock();
        take_segments(worker);
    }
}

void SegmentWorkers::run(uint64_t segments, const std::function<void(uint64_t, int)>& job) {
    if (segments == 0) return;
    if (threads_.empty() || segments == 1) {
        for (uint64_t s = 0; s < segments; ++s) job(s, 0);
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        segments_ = segments;
        next_ = 0;
        finished_ = 0;
        ++generation_;
        published_.store(generation_, std::memory_order_release);
        wake = sleepers_ > 0;
    }
    if (wake) start_.notify_all();
    take_segments(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Every segment has been taken once take_segments returns; wait for the last ones.
    done_.wait(lock, [&] { return finished_ == segments_; });
    job_ = nullptr;
}

int scan_thread_count(int wanted) {
    if (wanted > 0) return wanted;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
    const int n = CPU_COUNT(&cpus) / 2;
    return std::clamp(n, 1, kMostDefaultThreads);
}
