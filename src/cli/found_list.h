// The list of found files pictavo-cli scan writes and recover reads back, so that
// people can pick single files between the two: CSV (a header, then one line per
// file) or JSON (an array of objects), both with name, offset, size and type, for a
// file the file system listed its path, state and modified date (UTC), and the
// file's mark. A file whose data the file system keeps in its own record has no
// offset: an empty field (CSV) or null (JSON).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedFile {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;  // the folder it is filed under
    std::string path;  // folder path and name on its file system; "" for a carved find
    std::string state; // "carved", "live", "deleted" or "partly overwritten"
    std::string date;  // "YYYY-MM-DD HH:MM:SS" (UTC), "" when unknown
    std::string mark;  // "possibly damaged", or ""
    bool in_record = false;  // its data is kept in the file-system record (offset then 0)
};

// The state's text, the date's ("" for 0) and the mark's.
const char* StateText(int32_t state);
std::string DateText(int64_t seconds);
const char* MarkText(int32_t possibly_damaged);

// JSON when path ends in ".json", else CSV. False with *error set when the file
// cannot be written whole.
bool WriteFoundList(const std::string& path, const std::vector<ListedFile>& files, std::string* error);
// Either form (JSON when the first non-blank character is '['). Blank lines are
// skipped and the CSV header is optional; lists of four columns (without path,
// state and date) and of seven (without the mark) still read. False with *error naming the file and
// the first line or entry that does not read as a found file.
bool ReadFoundList(const std::string& path, std::vector<ListedFile>* files, std::string* error);
