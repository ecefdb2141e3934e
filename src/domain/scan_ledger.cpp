/*
 * Matches the helper's scan messages to scans through a queue of generations in command order: a
 * percent or file message belongs to the front entry, and a finish message pops it. Begin adds an
 * entry, while Retire and ForgetDevices stop a scan from being current but leave its entry until
 * its finish arrives. HelperLost empties the queue for good. One mutex covers this state, and the
 * two waits sleep on its condition until a finish or the loss wakes them.
 */
#include "domain/scan_ledger.h"

#include "common/events.h"
#include "domain/client_states.h"
#include "wire/scan_end.h"

bool ScanLedger::InFlight(long generation) const {
    for (long g : in_flight_)
        if (g == generation) return true;
    return false;
}

bool ScanLedger::Begin(RecoveryQueryObject* query, long generation, const std::string& command) {
    wxMutexLocker lock(lock_);
    if (lost_) return false;
    current_ = generation;
    partition_ = query->partition;
    query_ = query;
    // Duplicates are judged within one scan: an entry left here would make FileFoundFile drop the
    // same file when the new scan reports it.
    query->partition->filed.clear();
    // Queued under the lock, so that the order of in_flight_ is the order of the commands.
    in_flight_.push_back(generation);
    queue_(command);
    return true;
}

bool ScanLedger::WaitFinished(long generation, int timeout_ms) {
    wxMutexLocker lock(lock_);
    // Losing the helper also ends the wait, and since HelperLost empties the queue, the result is
    // then true as well. False means the time ran out with the scan still in flight.
    WaitUntil(cond_, timeout_ms, [&] { return !InFlight(generation) || lost_; });
    return !InFlight(generation);
}

bool ScanLedger::WaitIdle(int timeout_ms) {
    wxMutexLocker lock(lock_);
    WaitUntil(cond_, timeout_ms, [&] { return in_flight_.empty() || lost_; });
    return in_flight_.empty();
}

void ScanLedger::Retire(RecoveryQueryObject* query) {
    ZqDir* partition = query->partition;
    wxMutexLocker lock(lock_);
    long generation = query->scan_generation.exchange(0);
    // Done under the same lock as the deletion below, so later messages of this scan count as
    // stale and cannot file under deleted folders. A newer scan that is already current is left
    // alone.
    if (current_ == generation) {
        current_ = 0;
        partition_ = nullptr;
    }
    if (!partition) return;
    partition->ClearScanResults();
    std::string path = Utf8(partition->path);
    if (!IsSendablePath(path)) return;  // never scanned: nothing to free
    // The helper must not free nodes its scan is still appending to.
    if (!lost_ && InFlight(generation))
        deferred_frees_.emplace_back(generation, path);
    else
        queue_(BuildFreeSubPodDirCommand(path));
}

void ScanLedger::ForgetDevices(RecoveryQueryObject* query) {
    // Nothing may file under the partitions about to go.
    wxMutexLocker lock(lock_);
    // in_flight_ keeps its entries: a finish is still due for each, and dropping one would credit
    // later messages to the wrong scan.
    current_ = 0;
    partition_ = nullptr;
    query_ = nullptr;
    if (query) {
        query->scan_generation = 0;
        delete query->device_list;
        query->device_list = nullptr;
    }
}

void ScanLedger::SetDeviceList(RecoveryQueryObject* query, ZqDir* root) {
    wxMutexLocker lock(lock_);
    query->device_list = root;
}

wxString ScanTrouble(std::string_view body) {
    const ScanEnd end = ReadScanEndBody(body);
    switch (end.trouble) {
        case ScanEndTrouble::kEmpty: return "empty";
        case ScanEndTrouble::kUnreadable: return wxString::Format("unreadable:%d", end.error);
        case ScanEndTrouble::kFailed: return wxString::Format("failed:%d", end.error);
        case ScanEndTrouble::kNone: break;
    }
    return wxString();
}

void ScanLedger::OnMessage(ScanMessageKind kind, std::string_view body) {
    wxMutexLocker lock(lock_);
    // Read before the finish case pops the queue, so that a finish is credited to the scan it
    // ends. With in_flight_ {4, 5} and current_ 5, a file message belongs to 4 and is dropped;
    // after 4's finish the next one belongs to 5.
    long owner = in_flight_.empty() ? 0 : in_flight_.front();
    bool current = owner != 0 && owner == current_ && partition_ && query_;
    switch (kind) {
        case ScanMessageKind::kPercent:
            if (!current) {
                stale_dropped_++;
                return;
            }
            if (gOperateFileStatus != ScanState::kStopped) Post(events_, wxEVT_SCAN_PARTITION_TASK, ParsePercent(body), owner);
            return;
        case ScanMessageKind::kFile: {
            if (!current) {
                stale_dropped_++;
                return;
            }
            if (gOperateFileStatus == ScanState::kStopped) return;  // the end follows
            ZqFile* file = BuildFoundFile(body);
            if (!file) return;
            bool filed = false;
            // The file may already be deleted as a duplicate when this returns, so it is not
            // touched again. A folder comes back only when the file started a new one, which makes
            // one event per new folder, not per file.
            ZqDir* folder = FileFoundFile(partition_, file, &filed);
            if (folder) Post(events_, wxEVT_SCAN_PARTITION_TASK, 0, owner, folder->first_file.load());
            return;
        }
        case ScanMessageKind::kFinish:
            if (!in_flight_.empty()) in_flight_.pop_front();
            if (current) Post(events_, wxEVT_SCAN_PARTITION_TASK, kScanEventEnded, owner, nullptr, ScanTrouble(body));
            // Sends the frees that Retire held back while this scan was still running.
            for (auto it = deferred_frees_.begin(); it != deferred_frees_.end();) {
                if (it->first == owner) {
                    queue_(BuildFreeSubPodDirCommand(it->second));
                    it = deferred_frees_.erase(it);
                } else {
                    ++it;
                }
            }
            cond_.Broadcast();
            return;
    }
}

void ScanLedger::HelperLost() {
    wxMutexLocker lock(lock_);
    lost_ = true;
    // Worked out before the queue is emptied, because InFlight is false for every generation
    // afterwards.
    bool scanning = current_ != 0 && InFlight(current_);
    in_flight_.clear();
    deferred_frees_.clear();
    if (scanning && query_) Post(events_, wxEVT_SCAN_PARTITION_TASK, kScanEventEnded, current_);
    cond_.Broadcast();
}
