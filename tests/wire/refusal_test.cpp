// The refusal record: what the helper writes reads back as the same reason, stays
// one message, and nothing else reads as a refusal.
#include <string>

#include <gtest/gtest.h>

#include "wire/commands.h"
#include "wire/framing.h"
#include "wire/refusal.h"

namespace {

// Must match the opening BuildRefusalMessage gives this command, since Body cuts by its length
// alone.
constexpr char kPrefix[] = "COMMAND:AddDeviceAndPartition:";

// Doesn't check that the prefix is there; substr throws std::out_of_range if the message is
// shorter than it.
std::string Body(const std::string& message) { return message.substr(std::string(kPrefix).size()); }

TEST(Refusal, AReasonReadsBackFromItsMessageWhole) {
    // The empty reason matters: it is still a refusal, so ReadRefusal's return value tells, not
    // whether why is empty.
    const char* reasons[] = {"it is empty: nothing to scan", "a \"quoted\" word, a back\\slash, a line\nbreak",
                             "", "ünïcode"};
    for (const char* reason : reasons) {
        std::string message = BuildRefusalMessage(kCmdAddDeviceAndPartition, reason);
        // An assert, because Body below would cut a message with another opening at the wrong
        // place.
        ASSERT_EQ(message.rfind(kPrefix, 0), 0u) << message;
        EXPECT_EQ(message.back(), '}');
        std::string why;
        EXPECT_TRUE(ReadRefusal(Body(message), &why)) << message;
        EXPECT_EQ(why, reason);
    }
}

// The stream is cut at every "COMMAND:"; a reason holding one would make two.
TEST(Refusal, AReasonCannotStartASecondMessage) {
    std::string message = BuildRefusalMessage(kCmdAddDeviceAndPartition, "x COMMAND:GetDeviceList:{}");
    // Searching from 1 skips the message's own prefix at 0.
    EXPECT_EQ(message.find(kCommandPrefix, 1), std::string::npos) << message;
    MessageSplitter splitter(MessageSplitter::kClientMessageCap);
    std::vector<std::string> out;
    ASSERT_TRUE(splitter.Feed(message.data(), message.size(), &out));
    splitter.FlushIdle(&out);
    EXPECT_EQ(out.size(), 1u);
    std::string why;
    EXPECT_TRUE(ReadRefusal(Body(message), &why));
    // The break-up is lossy: the colon after COMMAND comes back as a space, while the one after
    // GetDeviceList stays.
    EXPECT_EQ(why, "x COMMAND GetDeviceList:{}");
}

TEST(Refusal, RecordsAndOtherObjectsAreNoRefusal) {
    // Near misses: a refusal is an object whose only key is lowercase "refused", with a string
    // value and nothing after the closing brace.
    const char* bodies[] = {
        R"({"name":"card.img","dir":"","path":"/tmp/card.img","children_dir":[]})",
        R"({"refused":1})",
        R"({"refused":"why","name":"card.img"})",
        R"({"Refused":"why"})",
        R"({"refused":"why"} trailing)",
        R"(["refused","why"])",
        "{}",
        "",
    };
    for (const char* body : bodies) {
        std::string why;
        EXPECT_FALSE(ReadRefusal(body, &why)) << body;
    }
}

}  // namespace
