#include "engine/segment_workers.h"

#include <sched.h>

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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        lock.unlock();
        take_segments(worker);
        lock.lock();
    }
}

void SegmentWorkers::run(uint64_t segments, const std::function<void(uint64_t, int)>& job) {
    if (segments == 0) return;
    if (threads_.empty() || segments == 1) {
        for (uint64_t s = 0; s < segments; ++s) job(s, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        segments_ = segments;
        next_ = 0;
        finished_ = 0;
        ++generation_;
    }
    start_.notify_all();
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
    int n = CPU_COUNT(&cpus);
    return n > 0 ? n : 1;
}
