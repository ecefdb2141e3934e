/*
 * Checks the text protocol spoken between client and helper, from single parsing functions up to a
 * whole stream. Most tests walk a table of inputs with expected results, and many checks print the
 * input so that a failing row can be told from its neighbours. Parsing is layered: a message is
 * split into command, optional sub-name and body, then the body loses its outer braces, and what
 * remains is read as a number or as a mask and path. The last test runs the layers in reverse,
 * building messages, joining them into one stream and taking them apart again.
 */
#include "wire/commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "wire/framing.h"

namespace {

TEST(Commands, HelperSplitsCommandsFromTheClient) {
    struct Case {
        std::string message;
        // kUnknown does double duty here: it is the id expected after a refusal, and it tells the
        // loop that the parser must return false.
        CommandId id;
        std::string body;
    };
    // The colon after the name is required but the body is not: "COMMAND:StopSearch:" is accepted
    // with an empty body, while "COMMAND:StopSearch" is refused. Names must match in full, so
    // GetDeviceListNow does not pass as GetDeviceList, and the prefix is case-sensitive.
    const std::vector<Case> cases = {
        {"COMMAND:GetDeviceList:{}", CommandId::kGetDeviceList, "{}"},
        {"COMMAND:FindRecoveryDirList:{1:/dev/sdb1}", CommandId::kFindRecoveryDirList,
         "{1:/dev/sdb1}"},
        {"COMMAND:AddDeviceAndPartition:{/i.img}", CommandId::kAddDeviceAndPartition, "{/i.img}"},
        {"COMMAND:FreeSubPodDir:{/dev/sdb1}", CommandId::kFreeSubPodDir, "{/dev/sdb1}"},
        {"COMMAND:FreeDevicePartition:{}", CommandId::kFreeDevicePartition, "{}"},
        {"COMMAND:PreviewSelectedFile:{\"a\":1}", CommandId::kPreviewSelectedFile, "{\"a\":1}"},
        {"COMMAND:kRecoverySelectedFileBegin:{3}", CommandId::kRecoverySelectedFileBegin, "{3}"},
        {"COMMAND:RecoverySelectedFile:{}", CommandId::kRecoverySelectedFile, "{}"},
        {"COMMAND:StopRecoveryFile:{4}", CommandId::kStopRecoveryFile, "{4}"},
        {"COMMAND:PauseSearch:{5}", CommandId::kPauseSearch, "{5}"},
        {"COMMAND:ResumeSearch:{6}", CommandId::kResumeSearch, "{6}"},
        {"COMMAND:StopSearch:{7}", CommandId::kStopSearch, "{7}"},
        {"COMMAND:StopSearch:", CommandId::kStopSearch, ""},
        // Refused: unknown, no ":" after the name, a longer name, no prefix, client-only.
        {"COMMAND:Shutdown:{}", CommandId::kUnknown, ""},
        {"COMMAND:GetDeviceList{}", CommandId::kUnknown, ""},
        {"COMMAND:GetDeviceListNow:{}", CommandId::kUnknown, ""},
        {"COMMAND:StopSearch", CommandId::kUnknown, ""},
        {"GetDeviceList:{}", CommandId::kUnknown, ""},
        {"command:GetDeviceList:{}", CommandId::kUnknown, ""},
        {"", CommandId::kUnknown, ""},
        {"COMMAND:", CommandId::kUnknown, ""},
    };
    for (const Case& c : cases) {
        ParsedMessage p;
        EXPECT_EQ(ParseHelperCommand(c.message, &p), c.id != CommandId::kUnknown) << c.message;
        // The outputs are compared for refused messages too, so a refusal must leave kUnknown and
        // an empty body behind.
        EXPECT_EQ(p.id, c.id) << c.message;
        EXPECT_EQ(p.body, c.body) << c.message;
        // Sub-names belong to the other direction; a command going to the helper must not yield
        // one.
        EXPECT_TRUE(p.sub_name.empty()) << c.message;
        if (c.id != CommandId::kUnknown) {
            EXPECT_EQ(p.name, CommandNameOf(c.id));
        }
    }
}

TEST(Commands, ClientSplitsMessagesFromTheHelper) {
    struct Case {
        std::string message;
        CommandId id;
        std::string sub, body;
    };
    // The text after the command name is cut again only when it starts with a known sub-name and
    // its colon. "percent:{100}" gives sub-name "percent" and body "{100}", but "filed:{}" is not
    // "file", so it stays whole as the body and the message is still accepted.
    const std::vector<Case> cases = {
        {"COMMAND:GetDeviceList:{\"name\":\"root\"}", CommandId::kGetDeviceList, "",
         "{\"name\":\"root\"}"},
        {"COMMAND:FindRecoveryDirList:file:{\"name\":\"1.jpg\"}", CommandId::kFindRecoveryDirList,
         "file", "{\"name\":\"1.jpg\"}"},
        {"COMMAND:FindRecoveryDirList:percent:{100}", CommandId::kFindRecoveryDirList, "percent",
         "{100}"},
        {"COMMAND:FindRecoveryDirList:finish:{}", CommandId::kFindRecoveryDirList, "finish", "{}"},
        {"COMMAND:FindRecoveryDirList:{}", CommandId::kFindRecoveryDirList, "", "{}"},
        {"COMMAND:FindRecoveryDirList:filed:{}", CommandId::kFindRecoveryDirList, "", "filed:{}"},
        {"COMMAND:AddDeviceAndPartition:{}", CommandId::kAddDeviceAndPartition, "", "{}"},
        {"COMMAND:PreviewSelectedFile:{/tmp/p/1.jpg}", CommandId::kPreviewSelectedFile, "",
         "{/tmp/p/1.jpg}"},
        {"COMMAND:RecoverySelectedFile:{/o/jpg/1.jpg}", CommandId::kRecoverySelectedFile, "",
         "{/o/jpg/1.jpg}"},
        {"COMMAND:StopRecoveryFile:{}", CommandId::kStopRecoveryFile, "", "{}"},
        {"COMMAND:PauseSearch:{}", CommandId::kPauseSearch, "", "{}"},
        {"COMMAND:ResumeSearch:{}", CommandId::kResumeSearch, "", "{}"},
        {"COMMAND:StopSearch:{}", CommandId::kStopSearch, "", "{}"},
        // The helper never sends these names.
        {"COMMAND:FreeSubPodDir:{/a}", CommandId::kUnknown, "", ""},
        {"COMMAND:kRecoverySelectedFileBegin:{1}", CommandId::kUnknown, "", ""},
    };
    for (const Case& c : cases) {
        ParsedMessage p;
        EXPECT_EQ(ParseClientMessage(c.message, &p), c.id != CommandId::kUnknown) << c.message;
        EXPECT_EQ(p.id, c.id) << c.message;
        EXPECT_EQ(p.sub_name, c.sub) << c.message;
        EXPECT_EQ(p.body, c.body) << c.message;
    }
}

// Comparing whole vectors fixes both content and order, so adding, removing or moving a table
// entry means updating the matching list here.
TEST(Commands, TablesKeepTheirOrder) {
    std::vector<std::string_view> helper, client;
    for (const CommandName& c : HelperCommandTable()) helper.push_back(c.name);
    for (const CommandName& c : ClientMessageTable()) client.push_back(c.name);
    // The parentheses around the expected vector are needed because the preprocessor would
    // otherwise take the commas inside its braces as macro argument separators.
    EXPECT_EQ(helper, (std::vector<std::string_view>{
                          "GetDeviceList", "FindRecoveryDirList", "AddDeviceAndPartition",
                          "FreeSubPodDir", "FreeDevicePartition", "PreviewSelectedFile",
                          "kRecoverySelectedFileBegin", "RecoverySelectedFile",
                          "StopRecoveryFile", "PauseSearch", "ResumeSearch", "StopSearch"}));
    EXPECT_EQ(client, (std::vector<std::string_view>{
                          "GetDeviceList", "FindRecoveryDirList", "AddDeviceAndPartition",
                          "PreviewSelectedFile", "RecoverySelectedFile", "StopRecoveryFile",
                          "PauseSearch", "ResumeSearch", "StopSearch", "CopyProgress"}));
}

TEST(Commands, BraceReaders) {
    struct Arg {
        std::string body;
        bool ok;
        std::string argument;
    };
    // Only the first and last characters count as the braces: "{/a}b}" gives "/a}b", keeping the
    // inner brace. A lone "{" or "}" is too short to be a pair, and text after the last brace is
    // refused.
    for (const Arg& c : std::vector<Arg>{{"{}", true, ""},
                                         {"{/a}b}", true, "/a}b"},
                                         {"{1:/x:y}", true, "1:/x:y"},
                                         {"{", false, ""},
                                         {"}", false, ""},
                                         {"", false, ""},
                                         {"/a}", false, ""},
                                         {"{/a", false, ""},
                                         {"{/a}junk", false, ""}}) {
        std::string_view a;
        EXPECT_EQ(ReadBraceArgument(c.body, &a), c.ok) << c.body;
        // After a refusal only the return value is checked; the output carries no promise. The two
        // loops below do the same.
        if (c.ok) {
            EXPECT_EQ(a, c.argument);
        }
    }

    struct Num {
        std::string body;
        bool ok;
        uint64_t value;
    };
    // Empty braces read as 0 and leading zeros are allowed, but signs, spaces and letters are not.
    // The largest 64-bit value passes, and one more is refused instead of wrapping to 0.
    for (const Num& c : std::vector<Num>{{"{12}", true, 12},
                                         {"{}", true, 0},
                                         {"{007}", true, 7},
                                         {"{18446744073709551615}", true,
                                          std::numeric_limits<uint64_t>::max()},
                                         {"{18446744073709551616}", false, 0},
                                         {"{-1}", false, 0},
                                         {"{+1}", false, 0},
                                         {"{1 }", false, 0},
                                         {"{1a}", false, 0},
                                         {"12", false, 0},
                                         {"{12", false, 0},
                                         {"", false, 0}}) {
        // Starts at a value no row expects, so a reader that returns true without storing a result
        // fails, even for "{}" where 0 is due.
        uint64_t n = 99;
        EXPECT_EQ(ReadBraceNumber(c.body, &n), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.body;
        }
    }

    struct Scan {
        std::string argument;
        bool ok;
        uint32_t mask;
        std::string path;
    };
    // The split is at the first colon, so "0:/a:b:c" gives mask 0 and path "/a:b:c". The mask must
    // fit 32 bits, and unlike the number in braces it may not be empty; neither may the path.
    for (const Scan& c : std::vector<Scan>{{"1:/dev/sdb1", true, 1, "/dev/sdb1"},
                                           {"0:/a:b:c", true, 0, "/a:b:c"},
                                           {"4294967295:/x", true, 4294967295u, "/x"},
                                           {"4294967296:/x", false, 0, ""},
                                           {":/x", false, 0, ""},
                                           {"x:/x", false, 0, ""},
                                           {"1", false, 0, ""},
                                           {"1:", false, 0, ""},
                                           {"", false, 0, ""}}) {
        uint32_t mask = 77;
        std::string_view path;
        EXPECT_EQ(SplitScanArgument(c.argument, &mask, &path), c.ok) << c.argument;
        if (c.ok) {
            EXPECT_EQ(mask, c.mask);
            EXPECT_EQ(path, c.path);
        }
    }
}

TEST(Commands, BuiltMessagesHaveTheWireFormAndSplitBack) {
    struct Case {
        std::string built, expected;
    };
    // Messages of both directions are mixed, since the splitter works below the command tables.
    // The path "/m/a}b" puts a closing brace inside an argument, which must not end the message
    // early.
    const std::vector<Case> cases = {
        {BuildMessage(kCmdGetDeviceList, "{}"), "COMMAND:GetDeviceList:{}"},
        {BuildBraceMessage(kCmdFindRecoveryDirList, BuildScanArgument(5, "/dev/sdb1")),
         "COMMAND:FindRecoveryDirList:{5:/dev/sdb1}"},
        {BuildBraceMessage(kCmdFreeSubPodDir, "/m/a}b"), "COMMAND:FreeSubPodDir:{/m/a}b}"},
        {BuildNumberMessage(kCmdPauseSearch, 1), "COMMAND:PauseSearch:{1}"},
        {BuildNumberMessage(kCmdRecoverySelectedFileBegin, 12),
         "COMMAND:kRecoverySelectedFileBegin:{12}"},
        {BuildMessage(kCmdStopSearch, "{}"), "COMMAND:StopSearch:{}"},
        {BuildScanProgressMessage(kScanSubPercent, "{100}"),
         "COMMAND:FindRecoveryDirList:percent:{100}"},
        {BuildScanProgressMessage(kScanSubFinish, "{}"), "COMMAND:FindRecoveryDirList:finish:{}"},
    };
    // The messages are joined with nothing between them, so the splitter has to find each boundary
    // from the text itself.
    std::string stream;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.expected);
        stream += c.built;
        expected.push_back(c.expected);
    }
    MessageSplitter s;
    std::vector<std::string> got;
    // One call must deliver all the messages, including the last, which has no follower to mark
    // its end.
    ASSERT_TRUE(s.Feed(stream.data(), stream.size(), &got));
    EXPECT_EQ(got, expected);

    ParsedMessage p;
    // Entry 1 is the scan request, taken through each layer in turn: body "{5:/dev/sdb1}",
    // argument "5:/dev/sdb1", then mask 5 and path "/dev/sdb1". Each step needs the previous one's
    // output, hence the assertions that stop the test.
    ASSERT_TRUE(ParseHelperCommand(got[1], &p));
    std::string_view argument, path;
    uint32_t mask = 0;
    ASSERT_TRUE(ReadBraceArgument(p.body, &argument));
    ASSERT_TRUE(SplitScanArgument(argument, &mask, &path));
    EXPECT_EQ(mask, 5u);
    EXPECT_EQ(path, "/dev/sdb1");

    // The two paths differ only in the character after COMMAND. With a colon it becomes the same
    // text that opens a message, so it is refused as a raw argument; the bare word is allowed.
    EXPECT_TRUE(IsSafeRawArgument("/home/u/COMMAND/x"));
    EXPECT_FALSE(IsSafeRawArgument("/home/u/COMMAND:x"));
}

}  // namespace
