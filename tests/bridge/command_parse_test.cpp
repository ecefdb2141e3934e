// The reader's one parse of each message from the client: what each command's
// typed form holds, and what is dropped there (no reply is ever made for it).
#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge_command.h"

namespace {

// One message and what ParseCommand must make of it. The fields after kept are compared just for
// kept messages; in a dropped row they are fillers.
struct Case {
    std::string message;
    bool kept;
    CommandId id;
    std::string path;
    uint32_t mask;
    bool bad_scan_argument;
    uint64_t sequence;
};

}  // namespace

TEST(CommandParse, TypedFormsAndDrops) {
    using C = CommandId;
    using namespace std::string_literals;
    // Rows with a zero byte need the s suffix: a plain literal would end at the \0, lose its
    // closing brace and could be dropped for that instead. The scan argument splits at its first
    // colon, so {1:/a:b.img} gives mask 1 and path /a:b.img; when no mask can be read, the whole
    // argument stays in path. The largest 64-bit sequence is kept, and one more is dropped rather
    // than wrapped to 0.
    const Case cases[] = {
        {"COMMAND:GetDeviceList:{}", true, C::kGetDeviceList, "", 0, false, 0},
        {"COMMAND:FindRecoveryDirList:{6:/dev/sdb1}", true, C::kFindRecoveryDirList, "/dev/sdb1", 6, false, 0},
        {"COMMAND:FindRecoveryDirList:{1:/a:b.img}", true, C::kFindRecoveryDirList, "/a:b.img", 1, false, 0},
        // Not "mask:path": kept, so that the worker answers it with a finish in its turn.
        {"COMMAND:FindRecoveryDirList:{x:/dev/sdb1}", true, C::kFindRecoveryDirList, "x:/dev/sdb1", 0, true, 0},
        {"COMMAND:FindRecoveryDirList:{/dev/sdb1}", true, C::kFindRecoveryDirList, "/dev/sdb1", 0, true, 0},
        {"COMMAND:FindRecoveryDirList:6:/dev/sdb1", false, C::kFindRecoveryDirList, "", 0, false, 0},
        {"COMMAND:FindRecoveryDirList:{1:/a\0b}"s, false, C::kFindRecoveryDirList, "", 0, false, 0},
        {"COMMAND:AddDeviceAndPartition:{/home/u/card.img}", true, C::kAddDeviceAndPartition, "/home/u/card.img",
         0, false, 0},
        {"COMMAND:AddDeviceAndPartition:{}", false, C::kAddDeviceAndPartition, "", 0, false, 0},
        {"COMMAND:AddDeviceAndPartition:{/a\0/etc/shadow}"s, false, C::kAddDeviceAndPartition, "",
         0, false, 0},
        {"COMMAND:FreeSubPodDir:{/dev/sdb1}", true, C::kFreeSubPodDir, "/dev/sdb1", 0, false, 0},
        {"COMMAND:FreeSubPodDir:/dev/sdb1", false, C::kFreeSubPodDir, "", 0, false, 0},
        {"COMMAND:FreeDevicePartition:{}", true, C::kFreeDevicePartition, "", 0, false, 0},
        {"COMMAND:PauseSearch:{7}", true, C::kPauseSearch, "", 0, false, 7},
        {"COMMAND:ResumeSearch:{18446744073709551615}", true, C::kResumeSearch, "", 0, false, UINT64_MAX},
        {"COMMAND:StopSearch:{}", true, C::kStopSearch, "", 0, false, 0},
        {"COMMAND:StopSearch:{-1}", false, C::kStopSearch, "", 0, false, 0},
        {"COMMAND:PauseSearch:{18446744073709551616}", false, C::kPauseSearch, "", 0, false, 0},
        {"COMMAND:kRecoverySelectedFileBegin:{3}", true, C::kRecoverySelectedFileBegin, "", 0, false, 0},
        {"COMMAND:StopRecoveryFile:{}", true, C::kStopRecoveryFile, "", 0, false, 0},
        {"COMMAND:RecoverySelectedFile:{not json}", false, C::kRecoverySelectedFile, "", 0, false, 0},
        {"COMMAND:NoSuchCommand:{}", false, C::kUnknown, "", 0, false, 0},
        {"GetDeviceList:{}", false, C::kUnknown, "", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Made anew for each row, so a field left from an earlier message cannot satisfy a check.
        HelperCommand command;
        // A mismatch here ends the whole test, so later rows go unchecked until it is mended.
        ASSERT_EQ(ParseCommand(c.message, &command), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(command.id, c.id);
        EXPECT_EQ(command.path, c.path);
        EXPECT_EQ(command.mask, c.mask);
        EXPECT_EQ(command.bad_scan_argument, c.bad_scan_argument);
        EXPECT_EQ(command.sequence, c.sequence);
        // The one copy command in the table has a broken body and was skipped above, so no row
        // that gets here may hold a record.
        EXPECT_EQ(command.file, nullptr);
    }
}

// A copy's body becomes its file record once; the target path rides in the record.
TEST(CommandParse, CopyBodiesBecomeFileRecords) {
    // The two raw literals join into one JSON object. Offset 1048576 is 2048 blocks of 512 bytes,
    // and size 417 is less than one block.
    const std::string body = R"({"name":"2048.jpg","dir":"","path":"/home/u/out/2048.jpg","offset":1048576,)"
                             R"("size":417,"block_size":512})";
    for (const char* name : {"PreviewSelectedFile", "RecoverySelectedFile"}) {
        SCOPED_TRACE(name);
        HelperCommand command;
        ASSERT_TRUE(ParseCommand(std::string("COMMAND:") + name + ":" + body, &command));
        // Must stop the test on null, since the lines below read through the pointer.
        ASSERT_NE(command.file, nullptr);
        EXPECT_STREQ(command.file->name, "2048.jpg");
        // A dir without text arrives as a null pointer, unlike name and path, so code that reads
        // dir has to check it first.
        EXPECT_EQ(command.file->dir, nullptr);
        EXPECT_STREQ(command.file->path, "/home/u/out/2048.jpg");
        EXPECT_EQ(command.file->offset, 1048576u);
        EXPECT_EQ(command.file->size, 417u);
        // Strictly greater: a footprint of the bare record alone would fail, as the command around
        // it takes room too.
        EXPECT_GT(CommandFootprint(command), sizeof(sPodFile)) << "the queue counts the record it holds";
    }
}
