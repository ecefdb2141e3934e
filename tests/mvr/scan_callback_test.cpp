// The scan callback's messages: found files and whole percentages, clamped and
// sent only when they rise.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge_thread_data.h"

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
