// The record through which the wizard pages (or a headless client), the
// recovery dialog and the command client meet. It names no window: the client
// posts its events to one receiver (DomainDr::Options::events), and the
// desktop program's EventRouter knows which window takes them. None of the
// pointers is owned.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

struct ZqDir;

struct RecoveryQueryObject {
    RecoveryQueryObject();
    ~RecoveryQueryObject();
    RecoveryQueryObject(const RecoveryQueryObject&) = delete;
    RecoveryQueryObject& operator=(const RecoveryQueryObject&) = delete;

    wxMutex* lock;
    wxCondition* resume_cond;
    wxCondition* ack_cond;
    int32_t file_type_selection = 0;
    ZqDir* device_list = nullptr;
    wxString output_folder;
    // Recovered photos and videos that give their date are named by it.
    bool name_by_date = false;
    ZqDir* partition = nullptr;
    std::atomic<int32_t> pending{0};

    // Pause, resume and stop acknowledgements: sent and received counts, under lock.
    uint64_t acks_expected = 0;
    uint64_t acks_received = 0;
    bool helper_lost = false;  // under lock

    // The scan and the recovery batch whose events are current; events carry
    // their generation in the extra long and older ones are dropped.
    std::atomic<long> scan_generation{0};
    std::atomic<long> recovery_generation{0};

    // Outcome of the latest recovery batch, final when its end event is posted.
    // The batch's size once its files are picked (files, and their found bytes),
    // and the bytes of the files answered so far: the dialog's progress.
    // recovery-report.csv goes into the output folder at the batch's end (the
    // desktop program asks for it; the headless client has its own found list).
    bool write_report = false;
    // A copy that comes out byte for byte the same as the file of its name
    // already in the folder (a second recovery into it) is removed again and
    // counted here instead of kept as "name (1)" (the desktop program asks).
    bool skip_identical = false;
    std::atomic<int> identical{0};
    std::atomic<int> total{0};
    std::atomic<uint64_t> bytes_total{0};
    std::atomic<uint64_t> bytes_answered{0};
    // Bytes copied so far of the files sent but not yet answered (the helper's
    // progress within a large file).
    std::atomic<uint64_t> bytes_in_flight{0};
    std::atomic<int> recovered{0};
    std::atomic<int> failed{0};
    std::atomic<int> skipped{0};
    // Each failed copy's target (UTF-8) and why it failed; like the counts, read
    // it once the end event is posted.
    std::map<std::string, std::string> failure_reasons;
};
