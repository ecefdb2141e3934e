// The recovery batch in flight: which targets the helper has still to answer,
// and the window of file commands sent ahead of those answers. The commands go
// out a few at a time, so a stop overtakes most of them (the helper serves its
// queue in order). One batch at a time; a new one ends the old.
#pragma once

#include <wx/thread.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/dr_util.h"
#include "domain/recovery_query_object.h"
#include "domain/recovery_report.h"
#include "wire/copy_answer.h"

class RecoveryBatch {
public:
    RecoveryBatch(QueueCommand queue, wxEvtHandler* events) : queue_(std::move(queue)), events_(events) {}

    // Batch `generation` for query: its counts are reset and the batch exists
    // (a stop finds it) while its thread is still picking the files.
    void Begin(RecoveryQueryObject* query, long generation);
    // Nothing of it was sent and nothing will be (refused before any folder).
    void Drop(long generation);
    // The batch's thread has picked its files: targets (path -> found size) and
    // one command per target. Sends the begin and the first window, or ends the
    // batch at once when it was stopped, replaced or the helper is lost.
    // report: one row per target (its outcome is filled in as the answers come);
    // written into the output folder when the batch ends.
    void Send(RecoveryQueryObject* query, long generation, std::map<std::string, uint64_t> targets,
              std::vector<std::string> commands, std::vector<RecoveryReportRow> report,
              std::map<std::string, std::string> same_name = {});
    // Asks the helper to skip the rest of query's batch; the end event follows.
    void Stop(RecoveryQueryObject* query);
    // Ends query's batch without the helper's word (a stop it left unanswered):
    // what it did not answer counts as skipped, the report is written, and the
    // end event follows. Later answers of the batch are dropped.
    void GiveUp(RecoveryQueryObject* query);
    // A target of a batch that ended while the helper still held its command
    // (given up on, or replaced): the helper may still write it and answer it,
    // so the name is not picked again in this session.
    bool Abandoned(const std::string& path);

    // The helper's answers (work thread).
    void OnFileAnswered(const CopyAnswer& answer);
    // Bytes copied so far within one target (sent a few times a second).
    void OnCopyProgress(const std::string& target, uint64_t copied);
    void OnStopAnswered();
    void HelperLost();

private:
    // remove_partial: the helper is gone or was given up on, so a target it was
    // sent and did not answer goes (one that existed when it was sent stays).
    void End(int skipped, int failed, bool remove_partial);
    void SendNext();
    void CountInFlight();

    const QueueCommand queue_;
    wxEvtHandler* const events_;
    wxMutex lock_;
    bool lost_ = false;
    long batch_ = 0;
    RecoveryQueryObject* query_ = nullptr;
    std::map<std::string, uint64_t> outstanding_;  // target path -> found size
    std::map<std::string, uint64_t> in_flight_;    // target path -> bytes copied so far
    std::deque<long> stops_in_flight_;             // batch each StopRecoveryFile was sent for
    std::vector<std::string> commands_;
    std::vector<std::string> command_targets_;  // the target of each command, in the same order
    // Targets whose command was sent: true when nothing was there at the time
    // (what is there later is the helper's).
    std::map<std::string, bool> sent_;
    std::set<std::string> abandoned_;
    std::vector<RecoveryReportRow> report_;
    std::map<std::string, std::string> outcomes_;  // target path -> "recovered", "identical" or "failed: " + why
    std::string report_folder_;
    // target path -> the file of that name that was there already ("x (1).jpg" -> "x.jpg")
    std::map<std::string, std::string> same_name_;
    bool skip_identical_ = false;
    size_t next_ = 0;
    bool stopping_ = false;
    // The batch's thread is still picking its files: nothing of it is sent yet.
    bool preparing_ = false;
};
