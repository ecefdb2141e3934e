// The one scrubber of outside text in log lines and on terminals.
#include "wire/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogText, ControlCharactersShowAsQuestionMarksAndNothingElseChanges) {
    // A C1 control takes two bytes yet gives one "?": \xc2\x85 is replaced, while \xc2\xa0 begins
    // with the same byte and stays. The explicit length 8 carries the string past its embedded
    // zero byte.
    const struct {
        std::string in, out;
    } cases[] = {
        {"/media/u/CARD/DCIM/1.jpg", "/media/u/CARD/DCIM/1.jpg"},
        {"card\nhandshake: accepted pid 1", "card?handshake: accepted pid 1"},
        {"a\rb\tc\x1b[2Jd", "a?b?c?[2Jd"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7f", "del?"},
        {"c1 \xc2\x85 next line, \xc2\x9b csi", "c1 ? next line, ? csi"},
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8"},
        {"ends in half \xc2", "ends in half \xc2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(LogText(c.in), c.out);
    }
    EXPECT_EQ(LogText(static_cast<const char*>(nullptr)), "");
}

TEST(LogText, ALimitCutsOnACharacterBoundaryAndSaysSo) {
    // The limit counts bytes of kept text and the dots come on top; text exactly at the limit gets
    // no dots.
    EXPECT_EQ(LogText("abcdef", 4), "abcd...");
    EXPECT_EQ(LogText("abcd", 4), "abcd");
    // Three bytes would end between \xc3 and \xa9, so the cut moves back to two.
    EXPECT_EQ(LogText("ab\xc3\xa9z", 3), "ab...");  // not half of the é
    EXPECT_EQ(LogText("a\nb\nc", 3), "a?b...");
}

}  // namespace
