// recovery-report.csv in the output folder: one row per file of a recovery
// batch (name, original path where the file system knew it, size, offset,
// type, outcome), so what came back and what did not stays on record.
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
    std::string outcome;  // "recovered", "failed: " + why, "failed" or "skipped"
};

// One CSV field: quoted when it holds a comma, quote or line break; a field a
// spreadsheet would take for a formula (=, +, -, @ first) gets a ' in front,
// since names and paths come from the scanned disk.
std::string CsvField(const std::string& text);

// Writes (replaces) folder/recovery-report.csv; false when it cannot be written.
bool WriteRecoveryReport(const std::string& folder, const std::vector<RecoveryReportRow>& rows);
