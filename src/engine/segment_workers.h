// A few threads that search the segments of chunks side by side. The search loop posts
// a job over n segments and goes on; the threads take the segments of the jobs in the
// order they were posted, and the loop waits for a job only when it needs what it
// found, running that job's segments no thread has taken yet itself meanwhile. What
// each segment found is merged by the caller in segment order, so the result never
// depends on which thread took which segment or on how many there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SegmentWorkers {
public:
    // job(segment, worker): worker is a number in [0, threads()) that no other segment
    // running at the same time has (0 is the thread that waits). It must not throw.
    using Job = std::function<void(uint64_t segment, int worker)>;

    // threads: how many run segments, the waiting thread included (at least 1).
    explicit SegmentWorkers(int threads);
    // Waits for every job posted.
    ~SegmentWorkers();
    SegmentWorkers(const SegmentWorkers&) = delete;
    SegmentWorkers& operator=(const SegmentWorkers&) = delete;

    int threads() const { return static_cast<int>(threads_.size()) + 1; }
    // Hands segments [0, segments) of job to the threads after the jobs posted before;
    // returns the job's ticket. Without threads nothing runs until wait.
    uint64_t post(uint64_t segments, Job job);
    // Returns when the ticket's job and every job posted before it are done. Only the
    // thread that posts waits.
    void wait(uint64_t ticket);
    // post, then wait.
    void run(uint64_t segments, const Job& job) { wait(post(segments, job)); }

private:
    struct Posted {
        uint64_t ticket;
        Job job;
        uint64_t segments;
        uint64_t next = 0;      // first segment nobody has taken
        uint64_t finished = 0;  // segments done
    };
    void loop(int worker);
    // The oldest job with a segment nobody has taken, up to ticket last; null if none.
    Posted* untaken(uint64_t last);
    // Runs segment of posted (taken under the lock, which it holds again after).
    void run_segment(std::unique_lock<std::mutex>& lock, Posted* posted, uint64_t segment, int worker);

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    std::deque<Posted> posted_;  // not yet done, in ticket order
    uint64_t next_ticket_ = 1;
    std::atomic<uint64_t> published_{0};  // tickets posted, read without the lock by spinning workers
    int sleepers_ = 0;           // workers waiting on start_
    bool waiting_ = false;       // the posting thread waits on done_
    bool quit_ = false;
};

// How many threads search segments: wanted when that is set (> 0), else half the
// processors the scan may run on, at most 8.
int scan_thread_count(int wanted);
