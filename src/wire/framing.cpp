/*
 * Turns arbitrarily cut reads into whole messages with a resumable state machine over one buffer.
 * Feed appends bytes and Scan walks them from pos_, so a message cut by a read continues where the
 * last scan stopped. BeginMessage and Emit move start_ and the phase together, and Compact later
 * drops the bytes before start_. Once failed_ is set, Feed refuses input until Reset.
 */
#include "wire/framing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kPrefix = "COMMAND:";

// 1: "COMMAND:" starts at i; 0: it does not; -1: the data ends inside what may
// still become one.
int PrefixAt(const std::string& s, size_t i) {
    // The comparison is limited to the bytes present: with "COMM" left, n is 4, the four match,
    // and the result is -1 because 4 is not 8.
    size_t n = std::min(kPrefix.size(), s.size() - i);
    if (s.compare(i, n, kPrefix.data(), n) != 0) return 0;
    return n == kPrefix.size() ? 1 : -1;
}

}  // namespace

MessageSplitter::MessageSplitter(size_t max_message) : max_message_(max_message) {}

void MessageSplitter::Reset() {
    buffer_.clear();
    start_ = pos_ = 0;
    phase_ = Phase::kSeek;
    depth_ = 0;
    in_string_ = escape_ = false;
    failed_ = false;
}

bool MessageSplitter::Feed(const char* data, size_t length, std::vector<std::string>* out) {
    if (failed_) return false;
    if (length) buffer_.append(data, length);
    Scan(out);
    // Emit checks only finished messages, so this bounds one that is still growing and would
    // otherwise fill memory without ever ending.
    if (!failed_ && phase_ != Phase::kSeek && buffer_.size() - start_ > max_message_) {
        failed_ = true;
    }
    if (failed_) {
        buffer_.clear();
        start_ = pos_ = 0;
        return false;
    }
    Compact();
    return true;
}

void MessageSplitter::FlushIdle(std::vector<std::string>* out) {
    if (failed_ || phase_ != Phase::kRaw || pos_ != buffer_.size()) return;
    if (buffer_.size() > start_ && buffer_.back() == '}') {
        Emit(buffer_.size(), out);
        Compact();
    }
}

// Scanning resumes after the prefix; at its first byte, the message's own "COMMAND:" would be
// taken for the next one.
void MessageSplitter::BeginMessage(size_t at) {
    start_ = at;
    pos_ = at + kPrefix.size();
    phase_ = Phase::kHead;
    depth_ = 0;
    in_string_ = escape_ = false;
}

void MessageSplitter::Emit(size_t end, std::vector<std::string>* out) {
    // The prefix counts towards the cap, and a message of exactly max_message_ bytes still passes.
    if (end - start_ > max_message_) {
        failed_ = true;
        return;
    }
    out->emplace_back(buffer_, start_, end - start_);
    start_ = pos_ = end;
    phase_ = Phase::kSeek;
    depth_ = 0;
    in_string_ = escape_ = false;
}

void MessageSplitter::Compact() {
    if (start_ == 0) return;
    // Keep the buffer from creeping: drop consumed bytes once they are a fair share.
    if (start_ == buffer_.size() || start_ >= 4096 || start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        pos_ -= start_;
        start_ = 0;
    }
}

void MessageSplitter::Scan(std::vector<std::string>* out) {
    const size_t size = buffer_.size();
    while (!failed_) {
        if (phase_ == Phase::kSeek) {
            // Skip ignored text up to the next "COMMAND:", keeping a possible start of it.
            size_t i = pos_;
            for (; i < size; ++i) {
                if (buffer_[i] != 'C') continue;
                int m = PrefixAt(buffer_, i);
                if (m == 1) break;
                if (m == -1) {
                    // For "xxCOMM" both offsets become 2, so the four bytes survive Compact and
                    // are tested again once more data arrives.
                    start_ = pos_ = i;
                    return;
                }
            }
            if (i >= size) {
                start_ = pos_ = size;
                return;
            }
            BeginMessage(i);
            continue;
        }

        if (pos_ >= size) {
            if (phase_ == Phase::kRaw && buffer_[size - 1] == '}' && depth_ <= 0)
                Emit(size, out);
            return;
        }

        const char c = buffer_[pos_];
        if (c == 'C') {
            int m = PrefixAt(buffer_, pos_);
            if (m == 1) {
                // No body holds "COMMAND:": the message before it ends here.
                size_t next = pos_;
                Emit(next, out);
                if (failed_) return;
                BeginMessage(next);
                continue;
            }
            if (m == -1) {
                // Cannot tell yet; a raw body ending here does not end with "}".
                return;
            }
        }

        switch (phase_) {
        case Phase::kHead:
            if (c == '{') phase_ = Phase::kBodyFirst;
            ++pos_;
            break;
        case Phase::kBodyFirst:
            if (c == '"') {
                phase_ = Phase::kJson;
                depth_ = 1;
                in_string_ = true;
                ++pos_;
            } else if (c == '}') {
                Emit(pos_ + 1, out);  // "{}"
            } else {
                // pos_ does not advance, so a '{' as the second byte still raises the depth to 2.
                phase_ = Phase::kRaw;
                depth_ = 1;  // the opening brace; c is looked at as raw text
            }
            break;
        case Phase::kJson:
            ++pos_;
            if (in_string_) {
                if (escape_)
                    escape_ = false;
                else if (c == '\\')
                    escape_ = true;
                else if (c == '"')
                    in_string_ = false;
            } else if (c == '"') {
                in_string_ = true;
            } else if (c == '{') {
                ++depth_;
            } else if (c == '}') {
                // pos_ is already past the brace here, so it is the exclusive end Emit expects;
                // the "{}" case has not advanced yet and passes pos_ + 1.
                if (--depth_ == 0) Emit(pos_, out);
            }
            break;
        case Phase::kRaw:
            if (c == '{')
                ++depth_;
            else if (c == '}')
                --depth_;
            ++pos_;
            break;
        case Phase::kSeek:
            break;
        }
    }
}
