// recovery-report.csv in the output folder: one row per file of a recovery
// batch (name, original path where the file system knew it, size, offset,
// type, outcome), so what came back and what did not stays on record. A file
// whose data the file system keeps in its own record has no offset (an empty
// field); a file marked possibly damaged says so after its outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RecoveryReportRow {
    std::string name;
    std::string original_path;
    uint64_t size = 0;
    uint64_t offset = 0;
    std::string type;
    std::string target;   // where it was to be written
    std::string outcome;  // "recovered", "identical", "failed: " + why, "failed" (helper lost) or "skipped"
    bool in_record = false;        // the data is kept in the file-system record
    bool possibly_damaged = false;
};

// Adds the rows to folder/recovery-report.csv, so that a later recovery into
// the same folder keeps the earlier batches' rows; the header goes in when the
// file is new. Never written through a link, nor into anything but a plain
// file; false when it cannot be written.
bool WriteRecoveryReport(const std::string& folder, const std::vector<RecoveryReportRow>& rows);
