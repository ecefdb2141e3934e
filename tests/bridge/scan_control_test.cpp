// Pause, resume and stop between the worker side and a scan thread that calls
// the checkpoint the way the scan callback does.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_thread_data.h"
#include "engine/engine.h"

using namespace std::chrono_literals;

namespace {

// A stand-in for the engine's loop: calls the checkpoint until told to stop,
// counting the calls that went on.
struct ScanLoop {
    DhThreadData* data;
    std::atomic<long> steps{0};
    std::atomic<bool> stopped_by_checkpoint{false};
    std::atomic<bool> end_on_own{false};
    std::thread thread;

    explicit ScanLoop(DhThreadData* d) : data(d) {
        BeginScan(data);
        thread = std::thread([this] {
            while (!end_on_own.load()) {
                if (ScanControlCheckpoint(data) == kEngineStop) {
                    stopped_by_checkpoint = true;
                    break;
                }
                ++steps;
                std::this_thread::yield();
            }
            EndScan(data);
        });
    }
    ~ScanLoop() {
        if (thread.joinable()) thread.join();
    }
    void WaitForSteps(long n) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (steps.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        ASSERT_GE(steps.load(), n);
    }
};

TEST(ScanControl, PauseHoldsTheScanUntilResumeAndStopEndsIt) {
    DhThreadData data;
    ScanLoop scan(&data);
    scan.WaitForSteps(10);

    ASSERT_TRUE(PauseScan(&data));
    // Acknowledged means the scan thread is parked: no step can happen now.
    long at_pause = scan.steps.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(scan.steps.load(), at_pause);
    EXPECT_EQ(data.scan_state.load(), kScanPausing);

    // Asking again while paused changes nothing and does not wait.
    EXPECT_FALSE(PauseScan(&data));

    ASSERT_TRUE(ResumeScan(&data));
    scan.WaitForSteps(at_pause + 10);
    EXPECT_FALSE(ResumeScan(&data)) << "resume while running must not wait for an acknowledgement";

    ASSERT_TRUE(StopScan(&data));
    scan.thread.join();
    EXPECT_TRUE(scan.stopped_by_checkpoint.load());
    EXPECT_EQ(data.scan_state.load(), kScanFinished);
    EXPECT_FALSE(data.scan_active);
    EXPECT_FALSE(StopScan(&data));
}

TEST(ScanControl, StopWhilePausedWakesTheScan) {
    DhThreadData data;
    ScanLoop scan(&data);
    scan.WaitForSteps(1);
    ASSERT_TRUE(PauseScan(&data));
    ASSERT_TRUE(StopScan(&data));
    scan.thread.join();
    EXPECT_TRUE(scan.stopped_by_checkpoint.load());
}

// A scan that ends by itself releases a worker waiting for its acknowledgement.
TEST(ScanControl, ScanEndingOnItsOwnReleasesAWaitingWorker) {
    DhThreadData data;
    BeginScan(&data);
    std::thread ender([&data] {
        // Once the pause is asked for, end without ever reaching a checkpoint.
        while (data.scan_state.load() != kScanPausing) std::this_thread::sleep_for(1ms);
        EndScan(&data);
    });
    EXPECT_TRUE(PauseScan(&data));
    ender.join();
    EXPECT_EQ(data.scan_state.load(), kScanFinished);
}

// A new scan stops a paused earlier one and waits for it instead of deadlocking.
TEST(ScanControl, BeginScanStopsAPausedEarlierScan) {
    DhThreadData data;
    ScanLoop first(&data);
    first.WaitForSteps(1);
    ASSERT_TRUE(PauseScan(&data));
    BeginScan(&data);
    first.thread.join();
    EXPECT_TRUE(first.stopped_by_checkpoint.load());
    EXPECT_TRUE(data.scan_active);
    EXPECT_EQ(data.scan_state.load(), kScanRunning);
    EndScan(&data);
}

TEST(ScanControl, QueueIsServedOldestFirst) {
    DhThreadData data;
    for (int i = 0; i < 5; ++i) QueueSendMessage(&data, "PauseSearch", std::to_string(i));
    for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(data.queue.empty());
        MessagePtr m = std::move(data.queue.front());
        data.queue.pop_front();
        EXPECT_EQ(m->send_text, std::to_string(i));
        EXPECT_EQ(m->kind, kMessageSend);
    }
}

// A scan waiting for room in a full queue (the worker stuck writing to a client
// that does not read) still takes a pause and a stop at once: the controls never
// wait for the worker.
TEST(ScanControl, AScanWaitingForRoomTakesPauseAndStop) {
    DhThreadData data;
    for (size_t i = 0; i < kQueueRecordLimit; ++i) QueueSendMessage(&data, "FindRecoveryDirList", "x");
    BeginScan(&data);
    std::atomic<int> result{1};
    std::thread scan([&data, &result] {
        result = QueueScanMessage(&data, "FindRecoveryDirList", "file");
        EndScan(&data);
    });
    ASSERT_TRUE(PauseScan(&data));
    EXPECT_EQ(result.load(), 1) << "the report went on while paused";
    ASSERT_TRUE(ResumeScan(&data));
    ASSERT_TRUE(StopScan(&data));
    scan.join();
    EXPECT_EQ(result.load(), kEngineStop);
    EXPECT_EQ(data.queue.size(), kQueueRecordLimit) << "a report made after the stop was queued";
}

// Taking a record makes room for the scan, which then queues behind what waited.
TEST(ScanControl, ARecordTakenLetsAWaitingScanReport) {
    DhThreadData data;
    for (size_t i = 0; i < kQueueRecordLimit; ++i) QueueSendMessage(&data, "FindRecoveryDirList", "x");
    BeginScan(&data);
    std::thread scan([&data] { EXPECT_EQ(QueueScanMessage(&data, "FindRecoveryDirList", "last"), 0); });
    TakeMessage(&data);
    scan.join();
    EXPECT_EQ(data.queue.back()->send_text, "last");
    EndScan(&data);
}

}  // namespace
