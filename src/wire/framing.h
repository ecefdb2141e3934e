// Cuts the byte stream of the helper socket into whole messages.
//
// A message is "COMMAND:" + name + ":" + body and ends with its body. The stream has
// no delimiter, and one read can end anywhere, also right after an inner "}" of a
// longer message, so completeness is decided from the body itself:
//  - a JSON object body (it starts with {" or is {}) is complete when its braces
//    balance, counted outside JSON strings (escapes honoured);
//  - a raw brace body ("{" + path or number + "}", not escaped, may hold "}" or ":")
//    is complete when the next "COMMAND:" arrives, or when the buffered data ends
//    with "}" and its braces are balanced or over-closed;
//  - any message also ends where the next "COMMAND:" starts (no body contains that
//    text), so a malformed one cannot swallow the messages after it.
// Text before the first "COMMAND:" and between messages is ignored.
//
// One case stays ambiguous: a raw path with unbalanced braces. When a read is cut
// exactly after a "}" that over-closes the path ("{/a}b}" cut after "{/a}"), the
// message is taken as complete early with a truncated argument; a path with more
// "{" than "}" waits for the next message or for FlushIdle. Paths with balanced
// braces and all JSON bodies are always framed right.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class MessageSplitter {
public:
    // Cap on one message towards the helper; the client may pass a larger one.
    static constexpr size_t kHelperMessageCap = size_t{1} << 20;
    static constexpr size_t kClientMessageCap = size_t{64} << 20;

    explicit MessageSplitter(size_t max_message = kHelperMessageCap);

    // Appends the bytes of one read (by length; zero bytes are data) and adds every
    // message they complete to *out, in stream order. Returns false once a message
    // has grown beyond the cap: the splitter then stays failed, keeps nothing, and
    // the reader should stop reading. Messages completed before that are still added.
    bool Feed(const char* data, size_t length, std::vector<std::string>* out);

    // The reader found no more bytes waiting: a raw brace body that ends with "}"
    // but still has open braces is taken as complete. Writers send each message in
    // one write, so a quiet stream means the message is whole.
    void FlushIdle(std::vector<std::string>* out);

    bool failed() const { return failed_; }
    // Bytes held for an incomplete message (or a possible start of "COMMAND:").
    size_t buffered() const { return buffer_.size() - start_; }
    size_t max_message() const { return max_message_; }
    // Drops everything held (end of stream) and clears the failed state.
    void Reset();

private:
    enum class Phase { kSeek, kHead, kBodyFirst, kJson, kRaw };

    void Scan(std::vector<std::string>* out);
    void Emit(size_t end, std::vector<std::string>* out);
    void BeginMessage(size_t at);
    void Compact();

    size_t max_message_;
    std::string buffer_;
    size_t start_ = 0;  // start of the current message (or of unscanned text)
    size_t pos_ = 0;    // next byte to look at
    Phase phase_ = Phase::kSeek;
    long depth_ = 0;
    bool in_string_ = false;
    bool escape_ = false;
    bool failed_ = false;
};
