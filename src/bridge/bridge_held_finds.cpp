#include "bridge/bridge_held_finds.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/found_file.h"

HeldFinds::HeldFinds(Reader read, size_t most) : read_(std::move(read)), most_(most > 0 ? most : 1) {}

HeldFinds::~HeldFinds() = default;

bool HeldFinds::Holds(const sPodFile* file) {
    return file && file->state == kPodFileCarved && !file->original_path;
}

PodFilePtr HeldFinds::Copy(const sPodFile* file) {
    PodFilePtr copy(NewPodFile(file->name));
    if (!copy) return nullptr;
    copy->size = file->size;
    copy->offset = file->offset;
    copy->block_size = file->block_size;
    copy->state = file->state;
    copy->modified_time = file->modified_time;
    copy->possibly_damaged = file->possibly_damaged;
    // A text a listed file has (a carved find has none of them).
    for (auto [from, to] : {std::pair{file->dir, &copy->dir}, std::pair{file->path, &copy->path},
                            std::pair{file->original_path, &copy->original_path}}) {
        if (from && !(*to = PodStrDup(from))) return nullptr;
    }
    if (file->run_count > 0 && !SetPodFileRuns(copy.get(), file->runs, file->run_count)) return nullptr;
    return copy;
}

namespace {

// Called from the engine's callback: no room is an answer, not an exception.
bool PushCopy(std::deque<PodFilePtr>& to, PodFilePtr copy) {
    if (!copy) return false;
    try {
        to.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool HeldFinds::Hold(const sPodFile* file) {
    if (!PushCopy(held_, Copy(file))) return false;
    if (file->offset < gone_end_) late_from_ = std::min(late_from_, file->offset);
    unmarked_ = true;
    return true;
}

bool HeldFinds::Pass(const sPodFile* file) { return PushCopy(outbox_, Copy(file)); }

// A unique_ptr moves without throwing, so a full memory leaves each record where it was.
void HeldFinds::MoveOut(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        outbox_.push_back(std::move(held_.front()));
        held_.pop_front();
        gone_end_ = std::max(gone_end_, PodFileEnd(outbox_.back().get()));
    }
}

void HeldFinds::Sent() {
    if (outbox_.empty()) return;
    // Only a carved find can lie in a late one and mark it; a listed file's record
    // is let go at once (the listing may send millions).
    if (Holds(outbox_.front().get())) {
        try {
            gone_.push_back(std::move(outbox_.front()));
            if (gone_.size() > most_) gone_.pop_front();
        } catch (const std::bad_alloc&) {
            gone_.clear();  // the late marks then reach back less far
        }
    }
    outbox_.pop_front();
}

void HeldFinds::Mark() {
    if (!unmarked_) return;
    unmarked_ = false;
    // A find holds only finds that start before its end, and every one of those has
    // been held once the scan is past it: the marks then are the scan's last word.
    // Marks are only ever set, so the records gone already can take part unharmed.
    std::vector<sPodFile*> records;
    records.reserve(held_.size());
    if (late_from_ != UINT64_MAX) {
        for (const PodFilePtr& file : gone_)
            if (file->offset >= late_from_) records.push_back(file.get());
        for (const PodFilePtr& file : outbox_)
            if (file->offset >= late_from_) records.push_back(file.get());
    }
    late_from_ = UINT64_MAX;
    for (const PodFilePtr& file : held_) records.push_back(file.get());
    mark_nested_records(records, read_);
}

void HeldFinds::Release(uint64_t position) {
    if (held_.empty() || (position == released_at_ && held_.size() <= most_)) return;
    released_at_ = position;
    Mark();
    size_t count = 0;
    while (count < held_.size() && (PodFileEnd(held_[count].get()) <= position || held_.size() - count > most_))
        ++count;
    MoveOut(count);
}

void HeldFinds::ReleaseAll() {
    Mark();
    MoveOut(held_.size());
}
