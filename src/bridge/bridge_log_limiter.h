// Log lines that a stranger can repeat at will (a refused handshake, a dropped
// connection) written once, then summed up, so that no flood of connections can
// flood the log.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogLimiter(std::chrono::milliseconds interval = std::chrono::seconds(5));

    // Writes line to stream, unless a line of the same cause was written less than
    // the interval ago: then it is only counted. A cause is the line without what
    // differs from one repetition to the next (a pid), e.g. "handshake: uid 1000
    // did not name the right: refused".
    void Write(FILE* stream, const std::string& cause, const std::string& line);
    // For each cause whose interval has passed with lines counted, writes
    // "<cause> … repeated N times" (so at most one such line per interval).
    // Returns when the next such line may be due (Clock::time_point::max() when
    // nothing is counted).
    Clock::time_point Flush();
    // Writes every count now (before the helper moves on or ends).
    void FlushAll();

private:
    struct Entry {
        FILE* stream = nullptr;
        Clock::time_point quiet_until{};
        unsigned long long counted = 0;
    };
    void WriteCountLocked(const std::string& cause, Entry* entry);
    Clock::time_point FlushLocked(Clock::time_point now, bool all);

    std::mutex mutex_;
    std::chrono::milliseconds interval_;
    std::map<std::string, Entry> entries_;
};
