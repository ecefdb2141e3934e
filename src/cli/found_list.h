// The list of found files pictavo-cli scan writes and recover reads back, so that
// people can pick single files between the two: CSV (a header, then one line per
// file) or JSON (an array of objects), both with name, offset, size and type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedFile {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;  // the folder it is filed under
};

// JSON when path ends in ".json", else CSV. False with *error set when the file
// cannot be written whole.
bool WriteFoundList(const std::string& path, const std::vector<ListedFile>& files, std::string* error);
// Either form (JSON when the first non-blank character is '['). Blank lines are
// skipped and the CSV header is optional. False with *error naming the file and
// the first line or entry that does not read as a found file.
bool ReadFoundList(const std::string& path, std::vector<ListedFile>* files, std::string* error);
