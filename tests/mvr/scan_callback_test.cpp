// The scan callback's messages: found files and whole percentages, clamped and
// sent only when they rise; carved finds held until the carving is past them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <new>
#include <vector>

#include "bridge/bridge_held_finds.h"
#include "bridge/bridge_thread_data.h"
#include "engine/engine.h"

int ScanCallbackServer(uint64_t total, uint64_t position, sPodFile* file, void* user_data);

namespace {

std::vector<std::string> Drain(DhThreadData* data) {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(data->queue_mutex);
    for (const MessagePtr& m : data->queue) out.push_back(m->send_text);
    data->queue.clear();
    return out;
}

}  // namespace

TEST(ScanCallback, PercentRisesIsClampedAndSkipsZeroes) {
    struct Step {
        uint64_t total, position;
        const char* expect;  // null: no message
    } steps[] = {
        {0, 500, nullptr},           // no total yet
        {1000, 0, nullptr},          // nothing read yet
        {1000, 5, nullptr},          // 0 percent is never sent
        {1000, 10, "{1}"},
        {1000, 10, nullptr},         // not risen
        {3, 1, "{33}"},
        {1000, 200, nullptr},        // fell back (a later type's pass)
        {1000, 999, "{99}"},
        {1000, 5000, "{100}"},       // past the end counts as the end
        {UINT64_MAX, UINT64_MAX, nullptr},
    };
    DhThreadData data;
    ScanRecord record;
    record.owner = &data;
    for (const Step& s : steps) {
        EXPECT_EQ(ScanCallbackServer(s.total, s.position, nullptr, &record), 0);
        std::vector<std::string> sent = Drain(&data);
        SCOPED_TRACE(std::to_string(s.total) + "/" + std::to_string(s.position));
        if (s.expect) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], std::string("COMMAND:FindRecoveryDirList:percent:") + s.expect);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    EXPECT_EQ(record.last_percent, 100);
}

TEST(ScanCallback, FoundFileIsSentAsItsRecordAndStopDropsIt) {
    DhThreadData data;
    ScanRecord record;
    record.owner = &data;
    sPodFile* file = NewPodFile("2048.jpg");
    file->offset = 1048576;
    file->size = 417;
    file->block_size = 512;
    EXPECT_EQ(ScanCallbackServer(0, file->offset, file, &record), 0);
    EXPECT_EQ(Drain(&data), (std::vector<std::string>{"COMMAND:FindRecoveryDirList:file:{\"name\":\"2048.jpg\","
                                                      "\"dir\":\"\",\"path\":\"\",\"offset\":1048576,"
                                                      "\"size\":417,\"block_size\":512}"}));
    EXPECT_EQ(record.last_percent, 0) << "a found file does not move the percentage";

    // A stop is pending: the file found meanwhile is not reported.
    data.scan_state.store(kScanStopping);
    EXPECT_EQ(ScanCallbackServer(0, file->offset, file, &record), kEngineStop);
    EXPECT_EQ(ScanCallbackServer(100, 50, nullptr, &record), kEngineStop);
    EXPECT_TRUE(Drain(&data).empty());
    FreePodFile(file);
}

namespace {

sPodFile* CarvedFind(const char* name, uint64_t offset, uint64_t size) {
    sPodFile* file = NewPodFile(name);
    file->offset = offset;
    file->size = size;
    file->block_size = 512;
    return file;
}

// A scan's callback state with carved finds held.
struct HoldingScan {
    DhThreadData data;
    HeldFinds held;
    ScanRecord record;
    HoldingScan() {
        record.owner = &data;
        record.held = &held;
    }
};

// One call of the callback: a find, or (file null) a progress call at carved_to, and
// what it sends.
struct HoldingStep {
    const char* what;
    sPodFile* file;
    uint64_t carved_to;
    std::vector<std::string> sent;
};

void RunSteps(HoldingScan& scan, const std::vector<HoldingStep>& steps) {
    for (const HoldingStep& step : steps) {
        SCOPED_TRACE(step.what);
        scan.record.carved_to = step.carved_to;
        EXPECT_EQ(ScanCallbackServer(0, step.file ? step.file->offset : 1, step.file, &scan.record), 0);
        EXPECT_EQ(Drain(&scan.data), step.sent);
    }
}

std::string FileMessage(const std::string& name, uint64_t offset, uint64_t size, bool damaged) {
    std::string m = "COMMAND:FindRecoveryDirList:file:{\"name\":\"" + name + "\",\"dir\":\"\",\"path\":\"\",\"offset\":" +
                    std::to_string(offset) + ",\"size\":" + std::to_string(size) + ",\"block_size\":512";
    if (damaged) m += ",\"original_path\":\"\",\"state\":0,\"modified_time\":0,\"possibly_damaged\":1,\"runs\":[]";
    return m + "}";
}

}  // namespace

// A carved find waits until the carving is past its end: a later find inside it (a
// picture carved on over the next one) then marks it, and it goes out marked, before
// the finds after it. A file the file system lists goes out at once.
TEST(ScanCallback, CarvedFindsWaitUntilTheScanIsPastThemAndGoOutMarked) {
    HoldingScan scan;
    HeldFinds& held = scan.held;
    sPodFile* cover = CarvedFind("0.jpg", 0, 50000);
    sPodFile* inner = CarvedFind("40.jpg", 20480, 29520);
    sPodFile* later = CarvedFind("200.png", 102400, 400);
    sPodFile* listed = CarvedFind("photo.jpg", 204800, 417);
    listed->state = kPodFileDeleted;
    listed->original_path = PodStrDup("DCIM/photo.jpg");

    RunSteps(scan, {
        {"the cover is held", cover, 0, {}},
        {"the find inside it is held", inner, 0, {}},
        {"not past the cover yet", nullptr, 40960, {}},
        {"a listed file goes out at once", listed, 40960,
         {"COMMAND:FindRecoveryDirList:file:{\"name\":\"photo.jpg\",\"dir\":\"\",\"path\":\"\",\"offset\":204800,"
          "\"size\":417,\"block_size\":512,\"original_path\":\"DCIM/photo.jpg\",\"state\":2,\"modified_time\":0,"
          "\"possibly_damaged\":0,\"runs\":[]}"}},
        {"a later find is held", later, 40960, {}},
        {"past both: the cover marked, then the one inside", nullptr, 51200,
         {FileMessage("0.jpg", 0, 50000, true), FileMessage("40.jpg", 20480, 29520, false)}},
        {"the same place again sends nothing", nullptr, 51200, {}},
    });
    EXPECT_EQ(held.size(), 1u);
    // The scan's end sends what is left.
    held.ReleaseAll();
    ASSERT_EQ(held.outgoing(), 1u);
    EXPECT_EQ(held.NextOut()->offset, later->offset);
    for (sPodFile* f : {cover, inner, later, listed}) FreePodFile(f);
}

// A find reported from before where the carving has been (a self-extracting program,
// from its start) goes out marked by a find inside it that has gone out already.
TEST(ScanCallback, AFindReportedFromBeforeTheCarvingIsMarkedByOnesGoneAlready) {
    HoldingScan scan;
    sPodFile* inner = CarvedFind("40.jpg", 20480, 4096);
    sPodFile* late = CarvedFind("0.exe", 0, 60000);
    RunSteps(scan, {
        {"the picture is held", inner, 0, {}},
        {"past it: it goes out", nullptr, 40960, {FileMessage("40.jpg", 20480, 4096, false)}},
        {"the program is reported from its start", late, 40960, {}},
        {"past the program: it goes out marked", nullptr, 61440, {FileMessage("0.exe", 0, 60000, true)}},
    });
    FreePodFile(inner);
    FreePodFile(late);
}

// A pause sends what is held before it takes hold, and so does a stop (the find made
// while the stop was pending is not reported).
TEST(ScanCallback, APauseOrAStopSendsWhatIsHeldFirst) {
    HoldingScan holding;
    DhThreadData& data = holding.data;
    HeldFinds& held = holding.held;
    ScanRecord& record = holding.record;
    BeginScan(&data);
    sPodFile* first = CarvedFind("0.jpg", 0, 50000);
    sPodFile* second = CarvedFind("200.png", 102400, 400);
    ASSERT_EQ(ScanCallbackServer(0, first->offset, first, &record), 0);
    ASSERT_TRUE(Drain(&data).empty());

    const uint64_t acks = data.ack_count;
    data.scan_state.store(kScanPausing);
    int paused_result = -1;
    std::thread scan([&] { paused_result = ScanCallbackServer(0, 1, nullptr, &record); });
    bool acknowledged = false;
    {
        std::unique_lock<std::mutex> lock(data.scan_mutex);
        acknowledged = data.ack_cond.wait_for(lock, std::chrono::seconds(20), [&] { return data.ack_count > acks; });
    }
    if (!acknowledged) {
        // The thread is joined before the test ends: a stop wakes it wherever the pause holds it.
        {
            std::lock_guard<std::mutex> lock(data.scan_mutex);
            data.scan_state.store(kScanStopping);
        }
        data.resume_cond.notify_all();
        scan.join();
        FAIL() << "the pause was not acknowledged";
    }
    EXPECT_EQ(Drain(&data), (std::vector<std::string>{FileMessage("0.jpg", 0, 50000, false)}));
    EXPECT_TRUE(ResumeScan(&data));
    scan.join();
    EXPECT_EQ(paused_result, 0);

    ASSERT_EQ(ScanCallbackServer(0, second->offset, second, &record), 0);
    data.scan_state.store(kScanStopping);
    EXPECT_EQ(ScanCallbackServer(0, first->offset, first, &record), kEngineStop);
    EXPECT_EQ(Drain(&data), (std::vector<std::string>{FileMessage("200.png", 102400, 400, false)}));
    EXPECT_EQ(held.size(), 0u);
    EndScan(&data);
    FreePodFile(first);
    FreePodFile(second);
}

// With the queue full (a client that does not read), a pause is taken at once and
// what is held waits in the helper, not past the queue's bound (a client pausing and
// resuming cannot grow it); a stop during the pause sends it all before it is taken.
TEST(ScanCallback, APauseWithAFullQueueKeepsWhatIsHeldAndTheStopSendsIt) {
    HoldingScan holding;
    DhThreadData& data = holding.data;
    for (size_t i = 0; i < kQueueRecordLimit; ++i) QueueSendMessage(&data, "FindRecoveryDirList", "x");
    BeginScan(&data);
    sPodFile* find = CarvedFind("0.jpg", 0, 50000);
    ASSERT_EQ(ScanCallbackServer(0, find->offset, find, &holding.record), 0);

    // The engine past the find: it is to go out, and waits for room. The engine calls
    // back until it is told to stop.
    holding.record.carved_to = 51200;
    std::atomic<int> result{1};
    std::thread scan([&] {
        while ((result = ScanCallbackServer(0, 1, nullptr, &holding.record)) == 0) {
        }
    });
    const bool paused = PauseScan(&data);
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(data.queue_mutex);
        queued = data.queue.size();
    }
    const size_t kept = holding.held.outgoing();
    const bool stopped = StopScan(&data);
    scan.join();
    EXPECT_TRUE(paused);
    EXPECT_EQ(queued, kQueueRecordLimit) << "the pause put finds past the bound";
    EXPECT_EQ(kept, 1u);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(result.load(), kEngineStop);
    ASSERT_EQ(data.queue.size(), kQueueRecordLimit + 1);
    EXPECT_EQ(data.queue.back()->send_text, FileMessage("0.jpg", 0, 50000, false));
    EndScan(&data);
    FreePodFile(find);
}

// A callback that fails (here the settling of held finds runs out of memory) ends the
// scan, and the scan's end says it was cut short and why, not that it is complete.
TEST(ScanCallback, AFailingCallbackEndsTheScanAsFailed) {
    DhThreadData data;
    HeldFinds held([](uint64_t, uint8_t*, uint64_t) -> uint64_t { throw std::bad_alloc(); });
    ScanRecord record;
    record.owner = &data;
    record.held = &held;
    // A picture with another find inside its coded data: settling reads the picture.
    sPodFile* picture = CarvedFind("f0000000.jpg", 0, 100000);
    sPodFile* inner = CarvedFind("f0000008.png", 4096, 1000);
    ASSERT_EQ(ScanCallbackServer(0, picture->offset, picture, &record), 0);
    ASSERT_EQ(ScanCallbackServer(0, inner->offset, inner, &record), 0);
    EXPECT_EQ(record.failure.trouble, ScanEndTrouble::kNone);
    record.carved_to = 200000;
    EXPECT_EQ(ScanCallbackServer(0, 200000, nullptr, &record), kEngineStop);
    EXPECT_TRUE(record.stopped);
    EXPECT_EQ(record.failure.trouble, ScanEndTrouble::kFailed);
    EXPECT_EQ(record.failure.error, ENOMEM);
    // Nothing more is taken once it has ended.
    EXPECT_EQ(ScanCallbackServer(100, 50, nullptr, &record), kEngineStop);
    EXPECT_EQ(record.failure.trouble, ScanEndTrouble::kFailed);
    FreePodFile(picture);
    FreePodFile(inner);
}
