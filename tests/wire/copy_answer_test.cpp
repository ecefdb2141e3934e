// The answer to a file copy: a failure reads back with its target exactly and its
// reason, stays one message whatever the two hold, and the plain answer of a copy
// that worked still reads as a success for its target.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire/commands.h"
#include "wire/copy_answer.h"
#include "wire/framing.h"

namespace {

constexpr char kPrefix[] = "COMMAND:RecoverySelectedFile:";

TEST(CopyAnswer, AFailureReadsBackWholeAsOneMessage) {
    struct Case {
        const char* target;
        const char* reason;
    };
    const Case cases[] = {
        {"/home/u/out/jpg/f0001.jpg", "refused: run 1 does not lie within the partition"},
        {"/o/a \"quoted\" {brace} back\\slash", "a line\nbreak"},
        {"/o/COMMAND:GetDeviceList:{}/x.jpg", "x COMMAND:StopSearch:{9}"},
        {"/o/ünïcode/ß.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string message = BuildCopyFailedMessage(kCmdRecoverySelectedFile, c.target, c.reason);
        ASSERT_EQ(message.rfind(kPrefix, 0), 0u) << message;
        EXPECT_EQ(message.find(kCommandPrefix, 1), std::string::npos) << message;
        // Framed by every cut of the stream into two reads, it is one message.
        for (size_t cut = 0; cut <= message.size(); ++cut) {
            MessageSplitter splitter(MessageSplitter::kClientMessageCap);
            std::vector<std::string> out;
            ASSERT_TRUE(splitter.Feed(message.data(), cut, &out));
            ASSERT_TRUE(splitter.Feed(message.data() + cut, message.size() - cut, &out));
            splitter.FlushIdle(&out);
            ASSERT_EQ(out.size(), 1u) << "cut at " << cut;
            ASSERT_EQ(out[0], message);
        }
        CopyAnswer answer;
        ASSERT_TRUE(ReadCopyAnswer(message.substr(std::string(kPrefix).size()), &answer)) << message;
        EXPECT_TRUE(answer.failed);
        EXPECT_EQ(answer.target, c.target);
        EXPECT_EQ(answer.reason, c.reason);
    }
}

// What a client has always been sent for a copy, and what is no answer at all.
TEST(CopyAnswer, OtherBodiesReadAsSuccessOrNothing) {
    struct Case {
        const char* body;
        bool read;
        const char* target;
    };
    const Case cases[] = {
        {"{/o/jpg/f0001.jpg}", true, "/o/jpg/f0001.jpg"},
        {"{/o/{a}/b.jpg}", true, "/o/{a}/b.jpg"},
        {"{}", true, ""},
        // Objects that are not a failure are a brace argument like any other.
        {R"({"path":"/o/a.jpg"})", true, R"("path":"/o/a.jpg")"},
        {R"({"path":"/o/a.jpg","failed":1})", true, R"("path":"/o/a.jpg","failed":1)"},
        {R"({"path":"/o/a.jpg","failed":"why","more":0})", true, R"("path":"/o/a.jpg","failed":"why","more":0)"},
        {"", false, ""},
        {"/o/a.jpg", false, ""},
        {"{/o/a.jpg", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CopyAnswer answer;
        EXPECT_EQ(ReadCopyAnswer(c.body, &answer), c.read);
        EXPECT_FALSE(answer.failed);
        EXPECT_EQ(answer.target, c.target);
        EXPECT_EQ(answer.reason, "");
    }
}

// Progress within a copy: one message whatever the target holds, read back
// exactly, taken by the client under its own name (no older name is a prefix of
// it, so a client that matches names by prefix drops it), and nothing else reads
// as progress.
TEST(CopyProgress, ReadsBackWholeAsOneMessageOfItsOwnName) {
    struct Case {
        const char* target;
        uint64_t copied;
    };
    const Case cases[] = {
        {"/home/u/out/mp4/f0001.mp4", 0},
        {"/o/a \"quoted\" {brace}", 123456789},
        {"/o/COMMAND:RecoverySelectedFile:{x}/y.mp4", UINT64_MAX},
        {"/o/ünïcode/ß.mov", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string message = BuildCopyProgressMessage(c.target, c.copied);
        EXPECT_EQ(message.find(kCommandPrefix, 1), std::string::npos) << message;
        MessageSplitter splitter(MessageSplitter::kClientMessageCap);
        std::vector<std::string> out;
        ASSERT_TRUE(splitter.Feed(message.data(), message.size(), &out));
        splitter.FlushIdle(&out);
        ASSERT_EQ(out.size(), 1u);
        ParsedMessage parsed;
        ASSERT_TRUE(ParseClientMessage(out[0], &parsed));
        EXPECT_EQ(parsed.id, CommandId::kCopyProgress);
        std::string target;
        uint64_t copied = 0;
        ASSERT_TRUE(ReadCopyProgress(parsed.body, &target, &copied)) << message;
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(copied, c.copied);
    }
    for (const CommandName& known : ClientMessageTable()) {
        if (known.id != CommandId::kCopyProgress) {
            EXPECT_FALSE(std::string_view(kCmdCopyProgress).starts_with(known.name)) << known.name;
        }
    }
    for (const char* body : {"{}", "{/o/a.mp4}", R"({"path":"/o/a.mp4"})", R"({"path":"/o/a.mp4","copied":-1})",
                             R"({"path":"/o/a.mp4","copied":"12"})", R"({"path":1,"copied":12})",
                             R"({"path":"/o/a.mp4","copied":12,"more":0})", ""}) {
        std::string target;
        uint64_t copied = 0;
        EXPECT_FALSE(ReadCopyProgress(body, &target, &copied)) << body;
    }
}

}  // namespace
