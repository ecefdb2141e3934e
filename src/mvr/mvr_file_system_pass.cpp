/*
 * Runs the listing pass that comes before carving and joins its results to the carving pass. A
 * listener takes the records the child sends, keeps the files of the one volume that starts at the
 * partition's offset, and turns each into a pod file that is hung in the tree and handed to the
 * scan's callback. ListedFiles is the state both passes share: the listing adds the start of each
 * reported file with runs and hands over damaged deleted ones, and the carving callback asks it
 * which finds to drop. The listing therefore has to fill that object first.
 */
#include "mvr/mvr_file_system_pass.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fs_child.h"
#include "mvr/mvr_file_systems.h"
#include "fs/fs_listed_content.h"
#include "mvr/mvr_partition_data.h"
#include "wire/log_text.h"

namespace {

long ReadSource(const void* partition, void* buffer, size_t length, uint64_t offset) {
    return ReadPartition(static_cast<const sPodDir*>(partition), buffer, length, offset);
}

// The first bytes of a listed file's content, for telling its type.
constexpr size_t kHeadBytes = 64;

class PassListener : public FsListener {
public:
    // A partition without data of its own counts as starting at byte 0, so only a volume at offset
    // 0 can match it.
    PassListener(sPodDir* partition, int kinds, ProgressCallback callback, void* user_data, ListedFiles* listed)
        : partition_(partition), kinds_(kinds), callback_(callback), user_data_(user_data), listed_(listed) {
        const PartitionData* data = FindPartitionData(partition);
        offset_ = data ? data->offset : 0;
    }

    // The input may hold several volumes, and the partition's is told by its byte offset alone.
    // The first readable match wins. OnFile drops files that come before this match, so a volume's
    // record has to precede its files.
    bool OnVolume(const FsVolume& volume) override {
        if (volume.offset == offset_ && volume.readable && !found_volume_) {
            volume_ = volume.index;
            found_volume_ = true;
        }
        return true;
    }

    bool OnFile(const FsFile& f) override {
        if (!found_volume_ || f.volume != volume_ || f.is_folder) return true;
        const size_t slash = f.path.rfind('/');
        const std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        if (kinds_ != 0) {
            // The head is read only when a filter is set, as this costs a read per file. The kinds
            // are bits, and one shared bit is enough to keep the file.
            const std::string head = Head(f);
            if (!(kinds_of_file(reinterpret_cast<const uint8_t*>(head.data()), head.size(), name.c_str()) & kinds_))
                return true;
        }
        sPodFile* file = NewPodFile(name.c_str());
        if (!file) return false;
        file->size = f.size;
        file->block_size = 512;
        file->original_path = PodStrDup(f.path.c_str());
        file->state = f.state;
        file->modified_time = f.modified_time;
        // Such a file has no place on the disk, so it gets a made-up offset: kPodInRecordOffsets
        // for the first, one more for the next. The number must be unique within the partition,
        // because RecoveryFileFromPartition finds the resident bytes by it.
        if (!f.resident.empty() || f.runs.empty()) {
            file->offset = kPodInRecordOffsets + resident_count_++;
            if (!f.resident.empty()) PartitionDataOf(partition_)->resident[file->offset] = f.resident;
        } else {
            file->offset = f.runs[0].offset;
            // One run is fully described by offset and size, so only fragmented files carry a run
            // list. The file hangs nowhere yet, so a failure has to free it here.
            if (f.runs.size() > 1 && !SetPodFileRuns(file, f.runs.data(), static_cast<uint32_t>(f.runs.size()))) {
                FreePodFile(file);
                return false;
            }
            // A deleted file whose data breaks its format: where even its start is
            // another file's, nothing of it is left to offer (carving finds what lies
            // there); otherwise it waits for the carving pass (see ListedFiles).
            const ContentCheck content =
                f.state == kPodFileLive ? ContentCheck::kUnchecked
                                        : CheckListedContent(name, f.runs, f.size, ReadSource, partition_);
            // Neither case reaches the callback now. A broken file is held only if no listed file
            // starts at the same offset; otherwise it is freed like a foreign one. Both count as
            // broken in the final log line.
            if (content == ContentCheck::kForeign || content == ContentCheck::kBroken) {
                ++broken_;
                if (content == ContentCheck::kBroken && !listed_->StartsAt(file->offset)) {
                    file->possibly_damaged = 1;
                    listed_->Hold(Folder(), file);
                } else {
                    FreePodFile(file);
                }
                return true;
            }
            // From here on CarvingPassCallback drops a carved find with this start. Files with
            // made-up offsets are not added, since carving cannot meet them.
            listed_->Add(file->offset);
        }
        // The file joins the tree before the callback sees it, so it stays there and is counted
        // even when the callback answers with a stop.
        AppendPodFile(Folder(), file);
        ++reported_;
        if (callback_ && callback_(0, file->offset, file, user_data_) == kEngineStop) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    void OnLog(const std::string& line) override {
        fprintf(stderr, "FindRecoveryDirList: file systems of %s: %s\n", LogText(partition_->path).c_str(),
                LogText(line).c_str());
    }

    bool stopped() const { return stopped_; }
    uint64_t broken() const { return broken_; }
    uint64_t reported() const { return reported_; }
    bool found_volume() const { return found_volume_; }
    const sPodDir* folder() const { return folder_; }

private:
    // The content's first bytes: resident data, or a read at the first run.
    std::string Head(const FsFile& f) const {
        // Only the first run is read: if it is 10 bytes long, the head is 10 bytes, not 64. A hole
        // at the start or a failed read gives an empty head, which leaves the name to decide the
        // type.
        if (!f.resident.empty()) return f.resident.substr(0, kHeadBytes);
        std::string head;
        if (!f.runs.empty() && f.runs[0].offset != kPodRunZeros) {
            char buffer[kHeadBytes];
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kHeadBytes, f.runs[0].length));
            long n = ReadPartition(partition_, buffer, want, f.runs[0].offset);
            if (n > 0) head.assign(buffer, static_cast<size_t>(n));
        }
        return head;
    }

    // Made on first use, so a listing with nothing to hang leaves no empty folder in the tree.
    // Until then folder() is null.
    sPodDir* Folder() {
        if (!folder_) {
            folder_ = NewPodDir("(file system)", nullptr, nullptr);
            AppendPodDir(partition_, folder_);
        }
        return folder_;
    }

    sPodDir* partition_;
    int kinds_;
    ProgressCallback callback_;
    void* user_data_;
    ListedFiles* listed_;
    uint64_t offset_ = 0;
    // Means something only once found_volume_ is set, as 0 is a real index.
    uint32_t volume_ = 0;
    bool found_volume_ = false;
    bool stopped_ = false;
    uint64_t reported_ = 0;
    uint64_t resident_count_ = 0;
    uint64_t broken_ = 0;
    sPodDir* folder_ = nullptr;
};

}  // namespace

PassEnd RunFileSystemPass(sPodDir* partition, int kinds, const ClientIdentity* client, ProgressCallback callback,
                          void* user_data, ListedFiles* listed) {
    PassListener listener(partition, kinds, callback, user_data, listed);
    FsChildOptions options = ChildOptionsFor(client);
    bool stop_asked = false;
    // While the child reads, the scan's own checks (pause, resume, stop) still run.
    options.should_stop = [&] {
        // The answer is latched: after one stop the callback is not asked again, and the check
        // after the listing still sees it.
        stop_asked = stop_asked || (callback && callback(0, 0, nullptr, user_data) == kEngineStop);
        return stop_asked;
    };
    std::string why;
    FsPassEnd end = ListFileSystemsInChild(FsInputOf(partition), options, &listener, &why);
    // Comes before the returns below, so it also runs after a stop or a failure.
    listed->ListingDone(listener.folder());
    // A failed listing is not a stop: it is logged, the files already reported stay, and the pass
    // ends as done.
    if (listener.stopped() || stop_asked || end == FsPassEnd::kStopped) return PassEnd::kStopped;
    if (end == FsPassEnd::kFailed)
        fprintf(stderr, "FindRecoveryDirList: the file systems of %s were not read to the end: %s\n",
                LogText(partition->path).c_str(), why.c_str());
    fprintf(stdout,
            "FindRecoveryDirList: %llu files listed by the file system of %s%s; %llu deleted ones whose data no "
            "longer holds their format are left to carving, or offered marked where nothing else lies in it\n",
            static_cast<unsigned long long>(listener.reported()), LogText(partition->path).c_str(),
            listener.found_volume() ? "" : " (none it reads)", static_cast<unsigned long long>(listener.broken()));
    fflush(stdout);
    // Brings the percentage to the point where carving's rescaled positions start, even if the
    // listing found nothing.
    if (callback && callback(100, kFileSystemPassPercent, nullptr, user_data) == kEngineStop) return PassEnd::kStopped;
    return PassEnd::kDone;
}

int CarvingPassCallback(uint64_t total, uint64_t position, sPodFile* file, void* filter) {
    auto* f = static_cast<CarvingPassFilter*>(filter);
    if (file && f->listed && f->listed->StartsAt(file->offset)) return 0;  // reported with its name
    if (file && f->listed && !f->listed->TakeCarvedFind(*file)) return 0;
    // Stored before the rescaling below, which would otherwise falsify it.
    if (!file && f->carved_to) *f->carved_to = position;
    // With total 1000 and position 500 the result is 1000 * 0.05 + 500 * 0.95 = 525, and position
    // 1000 stays 1000. Finds are left out because their position is not progress, and zero values
    // pass unchanged.
    if (!file && f->after_listing && total != 0 && position != 0) {
        const long double share = static_cast<long double>(kFileSystemPassPercent) / 100.0L;
        position = static_cast<uint64_t>(total * share + position * (1.0L - share));
    }
    return f->callback ? f->callback(total, position, file, f->user_data) : 0;
}
