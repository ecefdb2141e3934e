#include "mvr/mvr_listed_files.h"

#include <algorithm>

namespace {

// The pieces of data at runs (or the one piece at offset), holes left out.
template <typename Each>
void ForEachPiece(uint64_t offset, const sPodRun* runs, uint32_t run_count, uint64_t size, Each each) {
    if (run_count == 0) {
        if (size > 0) each(offset, offset + size);
        return;
    }
    for (uint32_t i = 0; i < run_count; ++i)
        if (runs[i].offset != kPodRunZeros && runs[i].length > 0) each(runs[i].offset, runs[i].offset + runs[i].length);
}

}  // namespace

ListedFiles::~ListedFiles() {
    for (auto& [offset, held] : held_) FreePodFile(held.file);
}

void ListedFiles::Hold(sPodDir* folder, sPodFile* file) {
    auto [at, added] = held_.emplace(file->offset, Held{folder, file});
    if (!added) FreePodFile(file);  // the first file listed at a start keeps it
}

void ListedFiles::ListingDone(const sPodDir* folder) {
    if (held_.empty()) return;
    for (auto& [start, held] : held_)
        ForEachPiece(start, held.file->runs, held.file->run_count, held.file->size,
                     [&](uint64_t s, uint64_t e) { held_spans_.push_back(Span{s, e, start}); });
    std::sort(held_spans_.begin(), held_spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    held_reach_.clear();
    for (const Span& span : held_spans_)
        held_reach_.push_back(std::max(held_reach_.empty() ? 0 : held_reach_.back(), span.end));
    // The offered files' data, read from their records (data kept in the file-system
    // record lies nowhere on the disk).
    for (const sPodFile* f = folder ? folder->first_file : nullptr; f; f = f->next_file)
        if (!PodOffsetInRecord(f->offset))
            ForEachPiece(f->offset, f->runs, f->run_count, f->size,
                         [&](uint64_t start, uint64_t end) { DropHeldWithin(start, end); });
}

void ListedFiles::DropHeld(uint64_t held_start) {
    auto at = held_.find(held_start);
    if (at == held_.end() || !at->second.file) return;
    FreePodFile(at->second.file);
    at->second.file = nullptr;
}

void ListedFiles::DropHeldWithin(uint64_t start, uint64_t end) {
    if (held_spans_.empty() || start >= end) return;
    // The last held piece that starts before end, then back while any piece reaches past start.
    size_t i = static_cast<size_t>(std::lower_bound(held_spans_.begin(), held_spans_.end(), end,
                                                    [](const Span& s, uint64_t e) { return s.start < e; }) -
                                   held_spans_.begin());
    while (i > 0 && held_reach_[i - 1] > start) {
        --i;
        if (held_spans_[i].end > start) DropHeld(held_spans_[i].held_start);
    }
}

bool ListedFiles::TakeCarvedFind(const sPodFile& file) {
    if (held_.empty()) return true;
    auto at = held_.find(file.offset);
    if (file.possibly_damaged) return at == held_.end() || !at->second.file;
    ForEachPiece(file.offset, file.runs, file.run_count, file.size,
                 [&](uint64_t start, uint64_t end) { DropHeldWithin(start, end); });
    return true;
}

ListedFiles::End ListedFiles::OfferHeld(ProgressCallback callback, void* user_data) {
    // In the order of their data, as the carving pass reported its finds.
    std::vector<uint64_t> offsets;
    for (const auto& [offset, held] : held_)
        if (held.file) offsets.push_back(offset);
    std::sort(offsets.begin(), offsets.end());
    for (uint64_t offset : offsets) {
        Held& held = held_[offset];
        sPodFile* file = held.file;
        held.file = nullptr;
        AppendPodFile(held.folder, file);
        starts_.insert(offset);
        if (callback && callback(0, offset, file, user_data) == kEngineStop) return End::kStopped;
    }
    return End::kDone;
}
