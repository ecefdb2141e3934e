// A few threads that search the segments of one chunk side by side. The search loop
// hands them a job over n segments and waits until every segment is done; what each
// segment found is merged by the caller in segment order, so the result never depends
// on which thread took which segment or on how many there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SegmentWorkers {
public:
    // threads: how many run segments, the calling thread included (at least 1).
    explicit SegmentWorkers(int threads);
    ~SegmentWorkers();
    SegmentWorkers(const SegmentWorkers&) = delete;
    SegmentWorkers& operator=(const SegmentWorkers&) = delete;

    int threads() const { return static_cast<int>(threads_.size()) + 1; }
    // Runs job(segment, worker) for every segment in [0, segments), worker being a
    // number in [0, threads()) that no other call running at the same time has; returns
    // when all are done. The job must not throw.
    void run(uint64_t segments, const std::function<void(uint64_t segment, int worker)>& job);

private:
    void loop(int worker);
    void take_segments(int worker);

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(uint64_t, int)>* job_ = nullptr;
    uint64_t generation_ = 0;  // one per run, so a worker joins each job once
    std::atomic<uint64_t> published_{0};  // generation_, read without the lock by spinning workers
    int sleepers_ = 0;         // workers waiting on start_
    uint64_t segments_ = 0;
    uint64_t next_ = 0;        // first segment nobody has taken
    uint64_t finished_ = 0;    // segments done
    bool quit_ = false;
};

// How many threads search segments: wanted when that is set (> 0), else half the
// processors the scan may run on, at most 8.
int scan_thread_count(int wanted);
