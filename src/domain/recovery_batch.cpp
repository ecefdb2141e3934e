#include "domain/recovery_batch.h"

#include "common/events.h"
#include "common/file_util.h"
#include "domain/client_states.h"
#include "domain/domain_reply.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kRecoveryWindow = 8;

}  // namespace

void RecoveryBatch::End(int skipped, int failed, bool remove_partial) {
    RecoveryQueryObject* q = query_;
    q->skipped += skipped;
    q->failed += failed;
    q->pending = 0;
    for (const auto& [path, size] : outstanding_) {
        auto sent = sent_.find(path);
        if (sent == sent_.end()) continue;  // never sent: whatever is there is not this batch's
        // Sent and unanswered: the helper may still write it and answer it.
        if (!lost_) abandoned_.insert(path);
        // Not recovered: a part the helper wrote of it goes, so nothing in the
        // folder looks recovered that is not; only a name that was free when
        // its command went out, and never when a new batch replaced this one.
        if (remove_partial && sent->second) std::remove(path.c_str());
    }
    // What was not answered was skipped (a stop) or failed (a lost helper).
    if (!report_.empty()) {
        for (RecoveryReportRow& row : report_) {
            auto it = outcomes_.find(row.target);
            row.outcome = it != outcomes_.end() ? it->second : lost_ ? "failed" : "skipped";
        }
        if (!WriteRecoveryReport(report_folder_, report_))
            fprintf(stderr, "recovery: cannot write %s/recovery-report.csv\n", report_folder_.c_str());
    }
    report_.clear();
    outcomes_.clear();
    same_name_.clear();
    outstanding_.clear();
    in_flight_.clear();
    commands_.clear();
    command_targets_.clear();
    sent_.clear();
    next_ = 0;
    stopping_ = false;
    preparing_ = false;
    long generation = batch_;
    batch_ = 0;
    query_ = nullptr;
    Post(events_, wxEVT_WRITE_FILE_TASK, kWriteBatchOver, generation);
}

void RecoveryBatch::Begin(RecoveryQueryObject* query, long generation) {
    wxMutexLocker lock(lock_);
    gRecoveryFileStatus = RecoveryState::kRecovering;
    // A batch still in flight is over: its dialog is told, its late answers
    // dropped. The helper may still write what it was sent, so nothing goes.
    if (batch_ != 0 && !preparing_) End(static_cast<int>(outstanding_.size()), 0, false);
    query->recovered = 0;
    query->failed = 0;
    query->skipped = 0;
    query->failure_reasons.clear();
    query->total = 0;
    query->identical = 0;
    query->bytes_total = 0;
    query->bytes_answered = 0;
    query->bytes_in_flight = 0;
    query->recovery_generation = generation;
    batch_ = generation;
    query_ = query;
    preparing_ = true;
    stopping_ = false;
    outstanding_.clear();
    in_flight_.clear();
    commands_.clear();
    command_targets_.clear();
    sent_.clear();
    next_ = 0;
}

bool RecoveryBatch::Abandoned(const std::string& path) {
    wxMutexLocker lock(lock_);
    return abandoned_.count(path) != 0;
}

void RecoveryBatch::SendNext() {
    if (next_ < command_targets_.size()) {
        const std::string& target = command_targets_[next_];
        sent_[target] = !FileUtil::Exists(target);
    }
    queue_(commands_[next_++]);
}

void RecoveryBatch::Drop(long generation) {
    wxMutexLocker lock(lock_);
    if (batch_ != generation) return;
    batch_ = 0;
    query_ = nullptr;
    preparing_ = false;
    stopping_ = false;
}

namespace {
// Byte for byte the same (both are the user's files in the output folder).
bool SameBytes(const std::string& a, const std::string& b) {
    FILE* one = std::fopen(a.c_str(), "rb");
    FILE* two = one ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = one && two;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        size_t n = std::fread(x.data(), 1, x.size(), one), m = std::fread(y.data(), 1, y.size(), two);
        same = n == m && std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
        if (n == 0) break;
    }
    if (one) std::fclose(one);
    if (two) std::fclose(two);
    return same;
}
}  // namespace

void RecoveryBatch::Send(RecoveryQueryObject*, long generation, std::map<std::string, uint64_t> targets,
                         std::vector<std::string> commands, std::vector<RecoveryReportRow> report,
                         std::map<std::string, std::string> same_name) {
    wxMutexLocker lock(lock_);
    if (batch_ != generation) {
        // A later batch took its place before anything was sent: this one is over.
        Post(events_, wxEVT_WRITE_FILE_TASK, kWriteBatchOver, generation);
        return;
    }
    preparing_ = false;
    // One row per command, in the same order: the rows name each command's target.
    command_targets_.clear();
    if (report.size() == commands.size())
        for (const RecoveryReportRow& row : report) command_targets_.push_back(row.target);
    report_ = query_->write_report ? std::move(report) : std::vector<RecoveryReportRow>();
    skip_identical_ = query_->skip_identical;
    same_name_ = std::move(same_name);
    outcomes_.clear();
    report_folder_ = std::string(query_->output_folder.utf8_str());
    if (lost_) {
        End(0, static_cast<int>(commands.size()), true);
        return;
    }
    if (stopping_) {
        // Stopped before anything was sent: nothing is sent.
        End(static_cast<int>(commands.size()), 0, true);
        return;
    }
    uint64_t bytes = 0;
    for (const auto& [path, size] : targets) bytes += size;
    query_->bytes_total = bytes;
    query_->total = static_cast<int>(commands.size());
    outstanding_ = std::move(targets);
    commands_ = std::move(commands);
    query_->pending = static_cast<int32_t>(commands_.size());
    // The begin goes through the queue like every other command: one writer.
    queue_(BuildRecoveryBeginCommand(static_cast<int>(commands_.size())));
    while (next_ < commands_.size() && next_ < kRecoveryWindow) SendNext();
}

void RecoveryBatch::Stop(RecoveryQueryObject* query) {
    gRecoveryFileStatus = RecoveryState::kStopRequested;
    wxMutexLocker lock(lock_);
    if (batch_ == 0 || query_ != query || stopping_) return;
    stopping_ = true;
    if (preparing_) return;  // the batch's thread ends it unsent
    stops_in_flight_.push_back(batch_);
    queue_(NextControlCommand(kCmdStopRecoveryFile));
}

void RecoveryBatch::GiveUp(RecoveryQueryObject* query) {
    wxMutexLocker lock(lock_);
    if (batch_ == 0 || query_ != query || preparing_) return;
    End(static_cast<int>(outstanding_.size()), 0, true);
}

void RecoveryBatch::OnFileAnswered(const CopyAnswer& answer) {
    wxMutexLocker lock(lock_);
    if (batch_ == 0) return;
    const std::string& path = answer.target;
    if (abandoned_.count(path)) return;  // a late answer of a batch that is over
    auto it = outstanding_.find(path);
    if (it == outstanding_.end()) return;  // not a target of this batch
    RecoveryQueryObject* q = query_;
    // A helper that says it failed is believed; one that answers a success the
    // same way whatever happened (an older one) is checked against the disk.
    std::string why = answer.reason;
    if (!answer.failed && !FileUtil::IsRegularFileOfAtLeast(path, it->second))
        why = "the copy is missing or shorter than the found file";
    const bool copied = !answer.failed && why.empty();
    if (!copied && why.empty()) why = "the helper gave no reason";
    q->bytes_answered += it->second;
    in_flight_.erase(path);
    CountInFlight();
    if (answer.failed && stopping_ && answer.reason == kCopyStoppedReason) {
        // Cut short by the stop: what was written goes, and the file counts
        // with those the stop left out (the stop's answer ends the batch).
        std::remove(path.c_str());
        outstanding_.erase(it);
        outcomes_[path] = "skipped";
        q->skipped++;
        q->pending = static_cast<int32_t>(outstanding_.size());
        return;
    }
    if (!copied) q->failure_reasons[path] = why;
    outstanding_.erase(it);
    auto same = same_name_.find(path);
    if (copied && skip_identical_ && same != same_name_.end() && SameBytes(path, same->second) &&
        std::remove(path.c_str()) == 0) {
        // Already there: the new copy goes again, and the file counts as identical.
        outcomes_[path] = "identical";
        q->identical++;
    } else {
        outcomes_[path] = copied ? "recovered" : "failed: " + why;
        (copied ? q->recovered : q->failed)++;
    }
    q->pending = static_cast<int32_t>(outstanding_.size());
    Post(events_, wxEVT_WRITE_FILE_TASK, copied ? kWriteFileCopied : kWriteFileFailed, batch_, nullptr,
         wxString::FromUTF8(path));
    if (!stopping_ && next_ < commands_.size()) SendNext();
    // A stopped batch ends with the stop's answer.
    if (outstanding_.empty() && !stopping_) End(0, 0, true);
}

void RecoveryBatch::CountInFlight() {
    uint64_t bytes = 0;
    for (const auto& [path, copied] : in_flight_) bytes += copied;
    query_->bytes_in_flight = bytes;
}

void RecoveryBatch::OnCopyProgress(const std::string& target, uint64_t copied) {
    wxMutexLocker lock(lock_);
    if (batch_ == 0 || abandoned_.count(target)) return;
    auto it = outstanding_.find(target);
    if (it == outstanding_.end()) return;  // not a target of this batch, or answered
    in_flight_[target] = std::min(copied, it->second);
    CountInFlight();
    Post(events_, wxEVT_WRITE_FILE_TASK, kWriteFileProgress, batch_);
}

void RecoveryBatch::OnStopAnswered() {
    wxMutexLocker lock(lock_);
    long batch = stops_in_flight_.empty() ? 0 : stops_in_flight_.front();
    if (!stops_in_flight_.empty()) stops_in_flight_.pop_front();
    if (batch != 0 && batch == batch_) End(static_cast<int>(outstanding_.size()), 0, true);
}

void RecoveryBatch::HelperLost() {
    wxMutexLocker lock(lock_);
    lost_ = true;
    // A batch still being put together sees the loss itself.
    if (batch_ != 0 && !preparing_) End(0, static_cast<int>(outstanding_.size()), true);
}
