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

// Listed files in one piece, by (offset, size): a carved find with the same start
// and length is the same bytes.
class ListedFiles {
public:
    void Add(uint64_t offset, uint64_t size) { keys_.insert(Key{offset, size}); }
    bool Contains(uint64_t offset, uint64_t size) const { return keys_.count(Key{offset, size}) != 0; }
    size_t size() const { return keys_.size(); }

private:
    struct Key {
        uint64_t offset, size;
        bool operator==(const Key& o) const { return offset == o.offset && size == o.size; }
    };
    struct Hash {
        size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.offset * 0x9E3779B97F4A7C15ull ^ k.size); }
    };
    std::unordered_set<Key, Hash> keys_;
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
};
int CarvingPassCallback(uint64_t total, uint64_t position, sPodFile* file, void* filter);
