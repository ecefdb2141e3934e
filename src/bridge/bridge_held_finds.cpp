#include "bridge/bridge_held_finds.h"

#include <utility>

#include "engine/found_file.h"

HeldFinds::HeldFinds(Reader read, size_t most) : read_(std::move(read)), most_(most > 0 ? most : 1) {}

HeldFinds::~HeldFinds() = default;

bool HeldFinds::Holds(const sPodFile* file) {
    return file && file->state == kPodFileCarved && !file->original_path;
}

bool HeldFinds::Hold(const sPodFile* file) {
    PodFilePtr copy(NewPodFile(file->name));
    if (!copy) return false;
    copy->size = file->size;
    copy->offset = file->offset;
    copy->block_size = file->block_size;
    copy->state = file->state;
    copy->modified_time = file->modified_time;
    copy->possibly_damaged = file->possibly_damaged;
    if (file->run_count > 0 && !SetPodFileRuns(copy.get(), file->runs, file->run_count)) return false;
    held_.push_back(std::move(copy));
    unmarked_ = true;
    return true;
}

std::vector<PodFilePtr> HeldFinds::Take(size_t count) {
    std::vector<PodFilePtr> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(std::move(held_.front()));
        held_.pop_front();
    }
    return out;
}

void HeldFinds::Mark() {
    if (!unmarked_) return;
    unmarked_ = false;
    // A find holds only finds that start before its end, and every one of those has
    // been held once the scan is past it: the marks then are the scan's last word.
    std::vector<sPodFile*> records;
    records.reserve(held_.size());
    for (const PodFilePtr& file : held_) records.push_back(file.get());
    mark_nested_records(records, read_);
}

std::vector<PodFilePtr> HeldFinds::Release(uint64_t position) {
    if (held_.empty() || (position == released_at_ && held_.size() <= most_)) return {};
    released_at_ = position;
    Mark();
    size_t count = 0;
    while (count < held_.size() && (PodFileEnd(held_[count].get()) <= position || held_.size() - count > most_))
        ++count;
    return Take(count);
}

std::vector<PodFilePtr> HeldFinds::ReleaseAll() {
    Mark();
    return Take(held_.size());
}
