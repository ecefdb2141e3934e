// The recovery batch removes, when it ends, only what the helper wrote for it:
// a target whose command never went out, or whose name was taken when it went
// out, stays; a batch replaced by the next one removes nothing; the names of a
// batch the helper may still be writing are not picked again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "domain/recovery_batch.h"
#include "domain/recovery_query_object.h"
#include "domain/recovery_report.h"

namespace {

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/pictavo-batch-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        query_.output_folder = wxString::FromUTF8(folder_);
    }
    void TearDown() override {
        for (int i = 0; i < 16; ++i) std::remove(Target(i).c_str());
        rmdir(folder_.c_str());
    }
    std::string Target(int i) const { return folder_ + "/f" + std::to_string(i) + ".jpg"; }
    static void Write(const std::string& path) { std::ofstream(path) << "someone's file"; }

    // Batch `generation` of n targets, picked and sent.
    void Start(long generation, int n) {
        batch_.Begin(&query_, generation);
        std::map<std::string, uint64_t> targets;
        std::vector<std::string> commands;
        std::vector<RecoveryReportRow> report;
        for (int i = 0; i < n; ++i) {
            targets[Target(i)] = 100;
            commands.push_back("copy " + Target(i));
            report.push_back({"f.jpg", "", 100, 0, "jpg", Target(i), ""});
        }
        batch_.Send(&query_, generation, std::move(targets), std::move(commands), std::move(report));
    }
    size_t Sent(const std::string& command) const {
        size_t n = 0;
        for (const std::string& c : queued_) n += c == command;
        return n;
    }

    std::string folder_;
    RecoveryQueryObject query_;
    std::vector<std::string> queued_;
    RecoveryBatch batch_{[this](const std::string& text) { queued_.push_back(text); }, nullptr};
};

}  // namespace

TEST_F(Batch, AFileSavedUnderANotYetSentTargetsNameSurvivesAGiveUp) {
    Start(1, 10);
    ASSERT_EQ(Sent("copy " + Target(0)), 1u);
    ASSERT_EQ(Sent("copy " + Target(9)), 0u);  // beyond the window: not sent
    Write(Target(0));  // the helper's part of a sent copy
    Write(Target(9));  // the user's file, saved since the pick
    batch_.GiveUp(&query_);
    EXPECT_FALSE(FileUtil::Exists(Target(0)));
    EXPECT_TRUE(FileUtil::Exists(Target(9)));
    EXPECT_EQ(query_.skipped, 10);
}

TEST_F(Batch, ATargetTakenWhenItsCommandWentOutSurvivesALostHelper) {
    Write(Target(1));  // there before the command went out
    Start(1, 3);
    Write(Target(0));  // the helper's part
    batch_.HelperLost();
    EXPECT_FALSE(FileUtil::Exists(Target(0)));
    EXPECT_TRUE(FileUtil::Exists(Target(1)));
    EXPECT_EQ(query_.failed, 3);
}

TEST_F(Batch, ABatchReplacedByTheNextRemovesNothing) {
    Start(1, 3);
    Write(Target(0));  // the helper may still be writing it
    batch_.Begin(&query_, 2);
    EXPECT_TRUE(FileUtil::Exists(Target(0)));
    EXPECT_TRUE(batch_.Abandoned(Target(0)));
}

TEST_F(Batch, AGivenUpBatchsSentNamesAreNotPickedAgainAndTheirAnswersAreDropped) {
    Start(1, 10);
    batch_.GiveUp(&query_);
    EXPECT_TRUE(batch_.Abandoned(Target(0)));
    EXPECT_TRUE(batch_.Abandoned(Target(7)));
    EXPECT_FALSE(batch_.Abandoned(Target(9)));  // never sent: free again
    EXPECT_EQ(FileUtil::UniquePath(folder_, "f0.jpg", [&](const std::string& p) { return batch_.Abandoned(p); }),
              folder_ + "/f0 (1).jpg");

    // A new batch; the old one's late answer is not taken as the new one's.
    batch_.Begin(&query_, 2);
    std::map<std::string, uint64_t> targets{{Target(9), 100}};
    batch_.Send(&query_, 2, targets, {"copy " + Target(9)}, {{"f.jpg", "", 100, 0, "jpg", Target(9), ""}});
    Write(Target(0));
    batch_.OnFileAnswered(CopyAnswer{Target(0), false, ""});
    EXPECT_EQ(query_.recovered, 0);
    EXPECT_EQ(query_.pending.load(), 1);
}
