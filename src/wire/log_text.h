// The one way outside text (a client's path, a volume label, a device or file
// name) goes into a log line or onto a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// text with every control character shown as '?': the C0 controls (line breaks
// among them), DEL, and the C1 controls as UTF-8 writes them (U+0080 to U+009F),
// which some terminals obey too. The text can then neither end the line it is in
// nor forge one of its own, nor steer a terminal. Other bytes stay as they are, so
// UTF-8 names read as they should. Text over limit bytes is cut there (not inside
// a UTF-8 sequence) and ends with "...".
// Header only, so that every build of the engine has it (bench/run.sh compiles the
// engine with nothing of the wire library but the records).
inline std::string LogText(std::string_view text, size_t limit = std::string_view::npos) {
    bool cut = text.size() > limit;
    if (cut) {
        // Back to the start of a UTF-8 sequence, so no half character is left.
        while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
        text = text.substr(0, limit);
    }
    std::string out;
    out.reserve(text.size() + (cut ? 3 : 0));
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (cut) out += "...";
    return out;
}

// Null shows as "".
inline std::string LogText(const char* text) { return LogText(std::string_view(text ? text : "")); }
