// The scan's first pass: the files the partition's file system still lists (names,
// folders, dates, runs), read by the sandboxed child in seconds and reported as
// found files before the carving pass; and how the carving pass then reports a
// listed file once, with its name, and keeps the percentage rising over both.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine.h"
#include "wire/pod.h"

struct ClientIdentity;

// Where the listed files' data starts. A carved find that starts where a listed
// file does is that file (the same start and length, or the carver's guess at a
// file whose pieces or size the file system knows better), so it is reported once,
// with the name.
//
// A deleted file whose data no longer holds its format (the search for its pieces
// found none that do) waits for the carving pass: a carved find at its start that is
// whole is what lies there, and the listed one is dropped; otherwise the listed one is
// offered, marked possibly damaged, in place of the carved guess.
class ListedFiles {
public:
    ListedFiles() = default;
    ListedFiles(const ListedFiles&) = delete;
    ListedFiles& operator=(const ListedFiles&) = delete;
    ~ListedFiles();

    void Add(uint64_t offset) { starts_.insert(offset); }
    bool StartsAt(uint64_t offset) const { return starts_.count(offset) != 0; }
    size_t size() const { return starts_.size(); }

    // Takes file (not yet under any folder), to go under folder if it is offered.
    void Hold(sPodDir* folder, sPodFile* file);
    // A carved find at offset: whether it is reported. A whole one is, and the file
    // held there is dropped; a possibly damaged one gives way to the file held there.
    bool TakeCarvedFind(uint64_t offset, bool possibly_damaged);
    // The held files no whole carved find replaced, marked, through callback as the
    // engine reports a find. kStopped when the callback asked to stop.
    enum class End { kDone, kStopped };
    End OfferHeld(ProgressCallback callback, void* user_data);
    size_t held() const { return held_.size(); }

private:
    struct Held {
        sPodDir* folder;
        sPodFile* file;  // owned until offered; null once a whole carved find replaced it
    };
    std::unordered_set<uint64_t> starts_;
    std::unordered_map<uint64_t, Held> held_;
};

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
};
int CarvingPassCallback(uint64_t total, uint64_t position, sPodFile* file, void* filter);
