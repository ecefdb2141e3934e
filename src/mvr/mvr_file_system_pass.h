// The scan's first pass: the files the partition's file system still lists (names,
// folders, dates, runs), read by the sandboxed child in seconds and reported as
// found files before the carving pass; and how the carving pass then reports a
// listed file once, with its name, and keeps the percentage rising over both.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "mvr/mvr_listed_files.h"
#include "wire/pod.h"

struct ClientIdentity;

// The share of the percentage the first pass takes; the carving pass has the rest.
constexpr uint64_t kFileSystemPassPercent = 5;

enum class PassEnd { kDone, kStopped };

// Lists the partition's files and reports those of the kinds in kinds (0: every
// file) through callback as the engine reports a find, (0, offset, file), each
// hung under a folder of the partition; data kept in metadata goes to the
// partition's data. Deleted files whose data breaks their format are held in
// listed (see ListedFiles). A file system the child cannot read gives a log line and
// an empty listing. kStopped when the callback asked to stop.
PassEnd RunFileSystemPass(sPodDir* partition, int kinds, const ClientIdentity* client, ProgressCallback callback,
                          void* user_data, ListedFiles* listed);

// The carving pass's callback around the scan's own: found files already listed
// are dropped (and those at a held file settled, see ListedFiles), and positions are
// moved into the carving pass's share.
struct CarvingPassFilter {
    ProgressCallback callback;
    void* user_data;
    ListedFiles* listed;
    bool after_listing;  // the first pass ran: positions start at its share
    uint64_t* carved_to = nullptr;  // set to each progress call's position, as the engine gave it
};
int CarvingPassCallback(uint64_t total, uint64_t position, sPodFile* file, void* filter);
