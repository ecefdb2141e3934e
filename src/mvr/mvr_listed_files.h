// What the file-system pass leaves for the carving pass to settle: where the listed
// files' data starts (a carved find that starts there is that file, reported once,
// with its name), and the deleted files whose data no longer holds their format.
//
// Such a file (the search for its pieces found none that hold) is held until both
// passes have shown what else lies in its data. Another file there, listed or carved
// whole, is what those bytes are now: the held file is dropped, as its data is lost.
// Otherwise it is offered, marked possibly damaged, in place of the carver's guess
// at its start: the user gets what is left of it, by name.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/engine.h"
#include "wire/pod.h"

class ListedFiles {
public:
    ListedFiles() = default;
    ListedFiles(const ListedFiles&) = delete;
    ListedFiles& operator=(const ListedFiles&) = delete;
    ~ListedFiles();

    // A listed file offered with its data from offset on.
    void Add(uint64_t offset) { starts_.insert(offset); }
    bool StartsAt(uint64_t offset) const { return starts_.count(offset) != 0; }
    size_t size() const { return starts_.size(); }

    // Takes file (not yet under any folder), to go under folder if it is offered.
    void Hold(sPodDir* folder, sPodFile* file);
    // The listing is over, its offered files under folder (null: none): held files in
    // their data are dropped.
    void ListingDone(const sPodDir* folder);
    // A carved find (file, while its report lasts): whether it is reported. A whole one
    // is, and the held files in its data are dropped; a possibly damaged one at a held
    // file's start gives way to it.
    bool TakeCarvedFind(const sPodFile& file);
    // The held files still left, marked, through callback as the engine reports a
    // find. kStopped when the callback asked to stop.
    enum class End { kDone, kStopped };
    End OfferHeld(ProgressCallback callback, void* user_data);

private:
    struct Held {
        sPodDir* folder;
        sPodFile* file;  // owned until offered; null once dropped
    };
    struct Span {
        uint64_t start, end, held_start;  // a piece of data; held_start: whose (held files only)
    };
    // Drops the held files with data in [start, end).
    void DropHeldWithin(uint64_t start, uint64_t end);
    void DropHeld(uint64_t held_start);

    std::unordered_set<uint64_t> starts_;
    std::unordered_map<uint64_t, Held> held_;
    // The held files' pieces, by start, with the largest end up to each (so the pieces
    // that reach a place are found by a binary search and a short walk back).
    std::vector<Span> held_spans_;
    std::vector<uint64_t> held_reach_;
};
