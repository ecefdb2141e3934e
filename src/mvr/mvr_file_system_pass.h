// The scan's first pass: the files the partition's file system still lists (names,
// folders, dates, runs), read by the sandboxed child in seconds and reported as
// found files before the carving pass; and how the carving pass then reports a
// listed file once, with its name, and keeps the percentage rising over both.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "engine/engine.h"
#include "wire/pod.h"

struct ClientIdentity;

// Where the listed files' data starts. A carved find that starts where a listed
// file does is that file (the same start and length, or the carver's guess at a
// file whose pieces or size the file system knows better; a deleted listing is kept
// only where its content holds), so it is reported once, with the name.
class ListedFiles {
public:
    void Add(uint64_t offset) { starts_.insert(offset); }
    bool StartsAt(uint64_t offset) const { return starts_.count(offset) != 0; }
    size_t size() const { return starts_.size(); }

private:
    std::unordered_set<uint64_t> starts_;
};

// The share of the percentage the first pass takes; the carving pass has the rest.
constexpr uint64_t kFileSystemPassPercent = 5;

enum class PassEnd { kDone, kStopped };

// Lists the partition's files and reports those of the kinds in kinds (0: every
// file) through callback as the engine reports a find, (0, offset, file), each
// hung under a folder of the partition; data kept in metadata goes to the
// partition's data. A file system the child cannot read gives a log line and an
// empty listing. kStopped when the callback asked to stop.
PassEnd RunFileSystemPass(sPodDir* partition, int kinds, const ClientIdentity* client, ProgressCallback callback,
                          void* user_data, ListedFiles* listed);

// The carving pass's callback around the scan's own: found files already listed
// are dropped, and positions are moved into the carving pass's share.
struct CarvingPassFilter {
    ProgressCallback callback;
    void* user_data;
    const ListedFiles* listed;
    bool after_listing;  // the first pass ran: positions start at its share
    uint64_t* carved_to = nullptr;  // set to each progress call's position, as the engine gave it
};
int CarvingPassCallback(uint64_t total, uint64_t position, sPodFile* file, void* filter);
