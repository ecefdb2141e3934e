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
    wait(next_ticket_ - 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        published_.store(~uint64_t{0}, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

SegmentWorkers::Posted* SegmentWorkers::untaken(uint64_t last) {
    for (Posted& p : posted_) {
        if (p.ticket > last) break;
        if (p.next < p.segments) return &p;
    }
    return nullptr;
}

void SegmentWorkers::run_segment(std::unique_lock<std::mutex>& lock, Posted* posted, uint64_t segment,
                                 int worker) {
    // The job stays where it is until its last segment is done: a deque keeps its
    // elements in place as others are added at the back or taken from the front.
    const Job& job = posted->job;
    lock.unlock();
    job(segment, worker);
    lock.lock();
    if (++posted->finished < posted->segments) return;
    bool front_done = false;
    while (!posted_.empty() && posted_.front().finished == posted_.front().segments) {
        posted_.pop_front();
        front_done = true;
    }
    if (front_done && waiting_) done_.notify_all();
}

void SegmentWorkers::loop(int worker) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (Posted* p = untaken(UINT64_MAX)) {
            run_segment(lock, p, p->next++, worker);
            continue;
        }
        seen = published_.load(std::memory_order_relaxed);
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
        int spins = 0;
        while (published_.load(std::memory_order_acquire) == seen) {
            pause_briefly();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        lock.lock();
        if (!quit_ && !untaken(UINT64_MAX)) {
            ++sleepers_;
            start_.wait(lock, [&] { return quit_ || untaken(UINT64_MAX) != nullptr; });
            --sleepers_;
        }
    }
}

uint64_t SegmentWorkers::post(uint64_t segments, Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    if (segments == 0) return ticket;
    posted_.push_back(Posted{ticket, std::move(job), segments});
    published_.store(ticket, std::memory_order_release);
    // As many sleeping threads as there are segments to take.
    const uint64_t wake = std::min<uint64_t>(segments, static_cast<uint64_t>(sleepers_));
    lock.unlock();
    if (wake == static_cast<uint64_t>(threads_.size())) {
        start_.notify_all();
    } else {
        for (uint64_t i = 0; i < wake; ++i) start_.notify_one();
    }
    return ticket;
}

void SegmentWorkers::wait(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Segments of this job and those before it that no thread has taken run here.
    while (Posted* p = untaken(ticket)) run_segment(lock, p, p->next++, 0);
    waiting_ = true;
    done_.wait(lock, [&] { return posted_.empty() || posted_.front().ticket > ticket; });
    waiting_ = false;
}

int scan_thread_count(int wanted) {
    if (wanted > 0) return wanted;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
    const int n = CPU_COUNT(&cpus) / 2;
    return std::clamp(n, 1, kMostDefaultThreads);
}
