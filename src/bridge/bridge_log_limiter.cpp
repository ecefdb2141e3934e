/*
 * Writes the first line of a cause at once and only counts its repeats until interval_ has passed.
 * The count comes out with the next Write of that cause after the quiet period or with a flush,
 * whichever is first. mutex_ guards entries_, and the methods ending in Locked expect the caller
 * to hold it.
 */
#include "bridge/bridge_log_limiter.h"

namespace {
// Causes name a uid, and one user may use many; past this many at once the
// counts are written out and the table starts afresh.
constexpr size_t kMaxCauses = 256;
}  // namespace

LogLimiter::LogLimiter(std::chrono::milliseconds interval) : interval_(interval) {}

void LogLimiter::WriteCountLocked(const std::string& cause, Entry* entry) {
    std::fprintf(entry->stream, "%s \u2026 repeated %llu times\n", cause.c_str(), entry->counted);
    std::fflush(entry->stream);
    entry->counted = 0;
}

void LogLimiter::Write(FILE* stream, const std::string& cause, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point now = Clock::now();
    // Only a cause not yet in the table can trigger this. Every outstanding count is written
    // before the entries go, but their quiet periods are forgotten with them.
    if (entries_.size() >= kMaxCauses && entries_.find(cause) == entries_.end()) {
        FlushLocked(now, true);
        entries_.clear();
    }
    Entry& entry = entries_[cause];
    if (now < entry.quiet_until) {
        ++entry.counted;
        return;
    }
    // Must come before the stream is replaced: the count belongs to the stream of the earlier
    // line.
    if (entry.counted > 0) WriteCountLocked(cause, &entry);
    entry.stream = stream;
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
    entry.quiet_until = now + interval_;
}

LogLimiter::Clock::time_point LogLimiter::FlushLocked(Clock::time_point now, bool all) {
    Clock::time_point next = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        if (entry.counted > 0 && (all || now >= entry.quiet_until)) {
            WriteCountLocked(it->first, &entry);
            // The summary opens a new quiet period. With 5 s, a line at 0 s and steady repeats
            // give a summary at 5 s and the next at 10 s.
            entry.quiet_until = now + interval_;
        }
        if (entry.counted == 0 && now >= entry.quiet_until) {
            it = entries_.erase(it);
            continue;
        }
        if (entry.counted > 0 && entry.quiet_until < next) next = entry.quiet_until;
        ++it;
    }
    return next;
}

LogLimiter::Clock::time_point LogLimiter::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FlushLocked(Clock::now(), false);
}

void LogLimiter::FlushAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked(Clock::now(), true);
}
