#include "fs/fs_listing.h"

#include "fs/fs_image.h"
#include "fs/fs_listed_content.h"
#include "fs/fs_written_ranges.h"

#include <blkid/blkid.h>

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace {

std::string LibraryError() {
    const char* text = tsk_error_get();
    std::string error = text ? text : "unknown error";
    tsk_error_reset();
    return error;
}

// Type and label as blkid reads them from the raw bytes at [offset, offset + size).
void ProbeLabel(int fd, uint64_t offset, uint64_t size, FsVolume* volume) {
    if (fd < 0 || size == 0) return;
    blkid_probe probe = blkid_new_probe();
    if (!probe) return;
    if (blkid_probe_set_device(probe, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(size)) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
        if (blkid_do_safeprobe(probe) == 0) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value) volume->label = value;
            if (volume->type.empty() && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value)
                volume->type = value;
        }
    }
    blkid_free_probe(probe);
}

struct FsCloser {
    void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};
using FsHandle = std::unique_ptr<TSK_FS_INFO, FsCloser>;

struct OpenVolume {
    FsVolume volume;
    FsHandle fs;
};

std::string VolumeName(const FsVolume& volume) {
    return "volume " + std::to_string(volume.index) + " at byte " + std::to_string(volume.offset);
}

// Every volume of image, with the file system opened where the library reads one.
std::vector<OpenVolume> OpenVolumes(TSK_IMG_INFO* image, int label_fd) {
    std::vector<OpenVolume> volumes;
    TSK_VS_INFO* vs = tsk_vs_open(image, 0, TSK_VS_TYPE_DETECT);
    tsk_error_reset();
    if (vs) {
        for (TSK_PNUM_T i = 0; i < vs->part_count; ++i) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(vs, i);
            if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
            OpenVolume v;
            v.volume.index = static_cast<uint32_t>(volumes.size());
            v.volume.offset = static_cast<uint64_t>(part->start) * vs->block_size;
            v.volume.size = static_cast<uint64_t>(part->len) * vs->block_size;
            v.volume.description = part->desc ? part->desc : "";
            v.fs.reset(tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT));
            tsk_error_reset();
            volumes.push_back(std::move(v));
        }
        tsk_vs_close(vs);
    }
    if (volumes.empty()) {
        OpenVolume v;
        v.volume.size = ImageSize(image);
        v.fs.reset(tsk_fs_open_img(image, 0, TSK_FS_TYPE_DETECT));
        tsk_error_reset();
        volumes.push_back(std::move(v));
    }
    // A table or a file system may claim more than the input holds: a volume is what is there.
    const uint64_t input_bytes = ImageSize(image);
    for (OpenVolume& v : volumes) {
        v.volume.size = v.volume.offset >= input_bytes ? 0 : std::min(v.volume.size, input_bytes - v.volume.offset);
        v.volume.readable = v.fs != nullptr;
        if (v.fs) v.volume.type = tsk_fs_type_toname(v.fs->ftype);
        ProbeLabel(label_fd, v.volume.offset, v.volume.size, &v.volume);
    }
    return volumes;
}

// Counts of what a volume's listing left out, logged once per volume.
struct Skipped {
    uint64_t no_data = 0;       // deleted files whose data the metadata no longer describes
    uint64_t packed = 0;        // compressed or encrypted data
    uint64_t beyond = 0;        // runs outside the volume, or a size the runs do not reach
    uint64_t too_many_runs = 0;
};

struct Walk {
    TSK_FS_INFO* fs;
    uint64_t volume_bytes;  // what the input holds of the volume (a file system may claim more)
    const FsListLimits* limits;
    FsListener* listener;
    uint32_t volume;
    uint64_t* files;
    Skipped skipped{};
    bool stopped = false;   // the listener ended the listing
    bool capped = false;    // the file limit was reached
    std::string prefix;     // put before every path the library gives (a lost folder's place)
    struct GapSearch* gaps = nullptr;  // FAT and exFAT: deleted files in pieces looked for after the walk
    // Set by Describe for a deleted file whose guess leaves the volume or is cut short
    // by its end: the first cluster its entry names (Offer hands it to the gap search).
    uint64_t cut_entry_cluster = 0;
};

// Checks at most this many blocks of one deleted file for reuse.
constexpr uint64_t kMaxBlocksChecked = uint64_t{1} << 20;

bool AnyBlockInUse(TSK_FS_INFO* fs, const TSK_FS_ATTR* attr) {
    uint64_t checked = 0;
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run; run = run->next) {
        if (run->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER)) continue;
        for (TSK_DADDR_T b = 0; b < run->len && checked < kMaxBlocksChecked; ++b, ++checked)
            if (fs->block_getflags(fs, run->addr + b) & TSK_FS_BLOCK_FLAG_ALLOC) return true;
    }
    return false;
}

enum class DataResult { kOk, kNone, kPacked, kBeyond, kTooManyRuns };

// The file's runs in bytes within the volume, cut at its size, neighbours joined.
DataResult ReadRuns(TSK_FS_INFO* fs, uint64_t volume_bytes, const TSK_FS_ATTR* attr, uint64_t size,
                    const FsListLimits& limits, std::vector<sPodRun>* runs) {
    const uint64_t block = fs->block_size;
    uint64_t covered = 0;
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run && covered < size; run = run->next) {
        if (run->len == 0) continue;
        if (run->flags & TSK_FS_ATTR_RUN_FLAG_FILLER) return DataResult::kNone;
        if (run->flags & TSK_FS_ATTR_RUN_FLAG_ENCRYPTED) return DataResult::kPacked;
        if (run->len > UINT64_MAX / block) return DataResult::kBeyond;
        uint64_t length = std::min<uint64_t>(run->len * block, size - covered);
        uint64_t offset = kFsRunZeros;
        if (!(run->flags & TSK_FS_ATTR_RUN_FLAG_SPARSE)) {
            if (run->addr > fs->last_block || run->len - 1 > fs->last_block - run->addr) return DataResult::kBeyond;
            offset = run->addr * block;
            if (offset > volume_bytes || length > volume_bytes - offset) return DataResult::kBeyond;
        }
        sPodRun* last = runs->empty() ? nullptr : &runs->back();
        if (last && offset != kFsRunZeros && last->offset != kFsRunZeros && last->offset + last->length == offset)
            last->length += length;
        else if (last && offset == kFsRunZeros && last->offset == kFsRunZeros)
            last->length += length;
        else if (runs->size() >= limits.max_runs)
            return DataResult::kTooManyRuns;
        else
            runs->push_back(sPodRun{offset, length});
        covered += length;
    }
    return covered == size ? DataResult::kOk : DataResult::kBeyond;
}

bool EndsWith(const char* text, const char* tail) {
    const size_t n = strlen(text), m = strlen(tail);
    return n >= m && memcmp(text + n - m, tail, m) == 0;
}

// What the library shows of the volume's own housekeeping: no user's file.
bool IsVolumeMetadata(const TSK_FS_INFO* fs, const TSK_FS_FILE* file, const char* parent) {
    const char* name = file->name->name;
    const bool in_root = !*parent;
    if (TSK_FS_TYPE_ISNTFS(fs->ftype))
        // MFT entries below 24 are the volume's own files; $Extend holds more of them.
        return file->meta->addr < 24 || strncmp(parent, "$Extend/", 8) == 0;
    if (TSK_FS_TYPE_ISFAT(fs->ftype)) {
        if (in_root && EndsWith(name, "(Volume Label Entry)")) return true;
        if (fs->ftype == TSK_FS_TYPE_EXFAT && in_root &&
            (strcmp(name, "$ALLOC_BITMAP") == 0 || strcmp(name, "$UPCASE_TABLE") == 0))
            return true;
    }
    // An orphan with no data: nothing to give back, not even a name.
    return strncmp(parent, "$OrphanFiles", 12) == 0 && file->meta->size <= 0;
}

// The first cluster a FAT or exFAT file's folder entry names (the library keeps it
// with the file), or 0.
uint64_t EntryCluster(const TSK_FS_INFO* fs, const TSK_FS_META* meta) {
    if (!TSK_FS_TYPE_ISFAT(fs->ftype) || !meta->content_ptr || meta->content_len < sizeof(TSK_DADDR_T)) return 0;
    return static_cast<const TSK_DADDR_T*>(meta->content_ptr)[0];
}

void NoteClusterPlace(Walk* walk, const TSK_FS_META* meta, const sPodRun& first_run);

// Whether file, shown at path, is one to list, and as what. name_gone: its name
// entry is deleted (or it has none, as an orphan).
bool Describe(Walk* walk, TSK_FS_FILE* file, const std::string& path, bool name_gone, FsFile* out) {
    const TSK_FS_META* meta = file->meta;
    if (meta->type == TSK_FS_META_TYPE_VIRT || meta->type == TSK_FS_META_TYPE_VIRT_DIR) return false;
    const bool folder = TSK_FS_IS_DIR_META(meta->type);
    if (!folder && meta->type != TSK_FS_META_TYPE_REG) return false;
    const bool meta_gone = meta->flags & TSK_FS_META_FLAG_UNALLOC;
    // A deleted name whose metadata now serves a live file: that file is listed by its own name.
    if (name_gone && !meta_gone) return false;
    out->volume = walk->volume;
    out->path = path;
    if (out->path.size() > walk->limits->max_path_bytes) return false;
    out->is_folder = folder;
    out->state = (name_gone || meta_gone) ? kPodFileDeleted : kPodFileLive;
    out->modified_time = meta->mtime;
    out->created_time = meta->crtime;
    if (folder) return true;
    out->size = meta->size > 0 ? static_cast<uint64_t>(meta->size) : 0;
    const TSK_FS_ATTR* attr = out->size ? tsk_fs_file_attr_get(file) : nullptr;
    tsk_error_reset();
    if (out->size && !attr) {
        walk->skipped.no_data++;
        return false;
    }
    if (attr && (attr->flags & (TSK_FS_ATTR_COMP | TSK_FS_ATTR_ENC))) {
        walk->skipped.packed++;
        return false;
    }
    if (attr && (attr->flags & TSK_FS_ATTR_RES)) {
        if (out->size > walk->limits->max_resident_bytes || !attr->rd.buf || attr->rd.buf_size < out->size) {
            walk->skipped.beyond++;
            return false;
        }
        out->resident.assign(reinterpret_cast<const char*>(attr->rd.buf), out->size);
    } else if (attr) {
        switch (ReadRuns(walk->fs, walk->volume_bytes, attr, out->size, *walk->limits, &out->runs)) {
        case DataResult::kOk: break;
        case DataResult::kNone: walk->skipped.no_data++; return false;
        case DataResult::kPacked: walk->skipped.packed++; return false;
        case DataResult::kBeyond:
            // A deleted file on FAT or exFAT whose guess leaves the volume (or falls
            // short of its size at the volume's end): the gap search may find it from
            // the first cluster its entry names, going on from the volume's start.
            walk->cut_entry_cluster =
                walk->gaps && out->state != kPodFileLive ? EntryCluster(walk->fs, meta) : 0;
            if (walk->cut_entry_cluster < 2) {
                walk->cut_entry_cluster = 0;
                walk->skipped.beyond++;
                return false;
            }
            out->runs.clear();
            break;
        case DataResult::kTooManyRuns: walk->skipped.too_many_runs++; return false;
        }
        if (out->state == kPodFileDeleted && AnyBlockInUse(walk->fs, attr)) out->state = kPodFilePartlyOverwritten;
        if (walk->gaps && out->state == kPodFileLive && !out->runs.empty()) NoteClusterPlace(walk, meta, out->runs[0]);
    }
    return true;
}

// Hands out to the listener; false when the listing is to end.
bool Emit(Walk* walk, const FsFile& out) {
    if (++*walk->files > walk->limits->max_files) {
        walk->capped = true;
        return false;
    }
    if (!walk->listener->OnFile(out)) {
        walk->stopped = true;
        return false;
    }
    return true;
}

// Deleted files in pieces on FAT and exFAT. The volume forgets a deleted file's
// chain, and the library guesses its data runs on from its first cluster over
// every cluster free now. Where the format's own structure refuses that guess, the
// file can only have taken clusters that were free when it was written: not those
// of live files, nor those of deleted files whose own data still holds, nor those of
// deleted folders whose entries are still read (they were there before it or took
// nothing of it). The search takes the free clusters from its first on (round from
// the volume's start, as the volume's own search does), passing over all these, and
// offers the file in those pieces when its format holds them; else as the library
// guessed (the scan then offers it marked, or leaves it to carving). A guess that
// leaves the volume (a file begun in its last clusters) starts from the first
// cluster the entry names, placed by the live files' clusters.
struct GapSearch {
    struct Pending {
        FsFile file;
        uint64_t entry_cluster;  // where to start when the guess gives no start (else 0)
    };
    std::vector<Pending> pending;  // deleted files whose guess their format refuses
    std::vector<ByteRange> owned;  // whole clusters of deleted files whose data holds
    uint64_t blocks_left = uint64_t{1} << 25;  // blocks all searches of the volume may look at
    // Deleted folders no entry was listed in yet, by path with its "/", and their clusters.
    std::unordered_map<std::string, std::vector<ByteRange>> deleted_folders;
    // Live files' first clusters and where the library puts them: the volume's plan
    // of clusters, for a start that only an entry's cluster number gives.
    std::vector<std::pair<uint64_t, uint64_t>> cluster_places;  // cluster, byte offset
};

constexpr size_t kClusterPlaces = 8;

void NoteClusterPlace(Walk* walk, const TSK_FS_META* meta, const sPodRun& first_run) {
    const uint64_t cluster = EntryCluster(walk->fs, meta);
    auto& places = walk->gaps->cluster_places;
    if (cluster < 2 || first_run.offset == kFsRunZeros || places.size() >= kClusterPlaces) return;
    for (const auto& [c, at] : places)
        if (c == cluster) return;
    places.emplace_back(cluster, first_run.offset);
}

// Where cluster lies, in bytes within the volume, by the live files' clusters: every
// one of them must fit one plan (a first place and a cluster size); false otherwise.
bool PlaceOfCluster(const GapSearch& gaps, uint64_t cluster, uint64_t volume_bytes, uint64_t* offset) {
    const auto& places = gaps.cluster_places;
    if (places.size() < 2) return false;
    const uint64_t c0 = places[0].first, at0 = places[0].second;
    const uint64_t c1 = places[1].first, at1 = places[1].second;
    if (c1 == c0 || (at1 > at0) != (c1 > c0)) return false;
    const uint64_t span = at1 > at0 ? at1 - at0 : at0 - at1, clusters = c1 > c0 ? c1 - c0 : c0 - c1;
    if (span % clusters) return false;
    const uint64_t size = span / clusters;
    if (size == 0) return false;
    // Where c lies by the plan, or false when that is outside the volume.
    auto place = [&](uint64_t c, uint64_t* at) {
        const uint64_t apart = c >= c0 ? c - c0 : c0 - c;
        if (apart > volume_bytes / size) return false;
        if (c < c0 && apart * size > at0) return false;
        *at = c >= c0 ? at0 + apart * size : at0 - apart * size;
        return *at < volume_bytes;
    };
    uint64_t at = 0;
    for (const auto& [c, where] : places)
        if (!place(c, &at) || at != where) return false;
    return place(cluster, offset);
}

// Files in pieces looked for in one volume, at most; the rest stay as guessed.
constexpr size_t kMaxGapSearches = 4096;

long ReadVolume(const void* fs, void* buffer, size_t length, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    ssize_t n = tsk_fs_read(static_cast<TSK_FS_INFO*>(const_cast<void*>(fs)), static_cast<TSK_OFF_T>(offset),
                            static_cast<char*>(buffer), length);
    if (n < 0) tsk_error_reset();
    return static_cast<long>(n);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The clusters the library gives file, whole (its runs before they are cut at the size).
std::vector<ByteRange> ClustersOf(Walk* walk, TSK_FS_FILE* file) {
    std::vector<ByteRange> clusters;
    const TSK_FS_ATTR* attr = tsk_fs_file_attr_get(file);
    tsk_error_reset();
    if (!attr || (attr->flags & TSK_FS_ATTR_RES)) return clusters;
    const uint64_t block = walk->fs->block_size;
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run; run = run->next) {
        if (run->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER) || run->len == 0) continue;
        if (run->addr > walk->fs->last_block || run->len > walk->fs->last_block - run->addr + 1) continue;
        clusters.push_back(ByteRange{run->addr * block, run->len * block});
    }
    return clusters;
}

void AddOwned(Walk* walk, TSK_FS_FILE* file) {
    for (const ByteRange& range : ClustersOf(walk, file)) walk->gaps->owned.push_back(range);
}

// An entry listed in a deleted folder: the folder's clusters still hold its entries,
// so no file written since took them.
void NoteEntryIn(Walk* walk, const std::string& folder) {
    auto& unread = walk->gaps->deleted_folders;
    auto it = unread.find(folder);
    if (it == unread.end()) return;
    for (const ByteRange& range : it->second) walk->gaps->owned.push_back(range);
    unread.erase(it);
}

// Hands a listed file on, or keeps a deleted one in pieces for the gap search.
bool Offer(Walk* walk, TSK_FS_FILE* file, FsFile& out) {
    if (walk->cut_entry_cluster) {
        // Its guess left the volume: only the gap search can give it whole.
        const uint64_t cluster = walk->cut_entry_cluster;
        walk->cut_entry_cluster = 0;
        if (walk->gaps->pending.size() < kMaxGapSearches)
            walk->gaps->pending.push_back({std::move(out), cluster});
        else
            walk->skipped.beyond++;
        return true;
    }
    // A deleted folder's clusters are its own while entries in it are still read
    // (NoteEntryIn); else a later file may have taken them.
    if (walk->gaps && out.is_folder && out.state != kPodFileLive &&
        walk->gaps->deleted_folders.size() < kMaxGapSearches)
        walk->gaps->deleted_folders[out.path + "/"] = ClustersOf(walk, file);
    if (walk->gaps && !out.is_folder && out.state != kPodFileLive && out.resident.empty() && !out.runs.empty()) {
        switch (CheckListedContent(NameOf(out.path), out.runs, out.size, ReadVolume, walk->fs)) {
        case ContentCheck::kHolds: AddOwned(walk, file); break;
        case ContentCheck::kBroken:
        case ContentCheck::kForeign:
            if (walk->gaps->pending.size() >= kMaxGapSearches) break;
            walk->gaps->pending.push_back({std::move(out), 0});
            return true;
        case ContentCheck::kUnchecked: break;
        }
    }
    return Emit(walk, out);
}

// The free clusters from file's first on, passing over live files and owned
// ones, until its size. At the volume's end the search goes on from its start, as
// the volume's own search for free clusters does (a file begun in the last free
// clusters goes on in the first ones). False when it comes round to the file's first
// cluster again, or the pieces are too many.
bool GatherFreeClusters(Walk* walk, const FsFile& file, std::vector<sPodRun>* runs) {
    TSK_FS_INFO* fs = walk->fs;
    const uint64_t block = fs->block_size;
    const std::vector<ByteRange>& owned = walk->gaps->owned;
    uint64_t need = file.size;
    const TSK_DADDR_T first = file.runs[0].offset / block;
    TSK_DADDR_T at = first;
    bool wrapped = false;
    // Bounded: the file's own blocks and as many again sixteen times over, passed.
    const uint64_t max_steps = (file.size / block + 1) * 16 + 65536;
    uint64_t& budget = walk->gaps->blocks_left;
    for (uint64_t step = 0; need > 0 && step < max_steps && budget > 0; ++step, --budget) {
        if (at > fs->last_block) {
            if (wrapped) break;
            wrapped = true;
            at = fs->first_block;
        }
        if (wrapped && at >= first) break;
        const uint64_t offset = at * block;
        auto next = std::upper_bound(owned.begin(), owned.end(), offset,
                                     [](uint64_t o, const ByteRange& r) { return o < r.offset; });
        if (next != owned.begin() && offset < std::prev(next)->offset + std::prev(next)->length) {
            const ByteRange& r = *std::prev(next);
            at = (r.offset + r.length + block - 1) / block;
            continue;
        }
        if (fs->block_getflags(fs, at) & TSK_FS_BLOCK_FLAG_ALLOC) {
            ++at;
            continue;
        }
        const uint64_t take = std::min<uint64_t>(block, need);
        if (!runs->empty() && runs->back().offset + runs->back().length == offset)
            runs->back().length += take;
        else if (runs->size() >= walk->limits->max_runs)
            return false;
        else
            runs->push_back(sPodRun{offset, take});
        need -= take;
        ++at;
    }
    return need == 0;
}

// The pending files, each in the pieces the search finds where its format holds
// them. False when the listing is to end.
bool FinishGapSearch(Walk* walk) {
    std::vector<ByteRange>& owned = walk->gaps->owned;
    std::sort(owned.begin(), owned.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    for (GapSearch::Pending& p : walk->gaps->pending) {
        FsFile& file = p.file;
        uint64_t start = 0;
        if (p.entry_cluster) {
            // A start the entry alone gives: nothing to offer unless the search holds.
            if (!PlaceOfCluster(*walk->gaps, p.entry_cluster, walk->volume_bytes, &start)) {
                walk->skipped.beyond++;
                continue;
            }
            file.runs = {sPodRun{start, std::min<uint64_t>(walk->fs->block_size, file.size)}};
        }
        std::vector<sPodRun> runs;
        if (GatherFreeClusters(walk, file, &runs) && runs.size() > 1 &&
            CheckListedContent(NameOf(file.path), runs, file.size, ReadVolume, walk->fs) == ContentCheck::kHolds) {
            file.runs = std::move(runs);
            file.state = kPodFileDeleted;
        } else if (p.entry_cluster) {
            walk->skipped.beyond++;
            continue;
        }
        if (!Emit(walk, file)) return false;
    }
    walk->gaps->pending.clear();
    return true;
}

TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* parent, void* ptr) {
    auto* walk = static_cast<Walk*>(ptr);
    if (!file->name || !file->name->name || !file->meta) return TSK_WALK_CONT;
    const char* name = file->name->name;
    if (TSK_FS_ISDOT(name) || !*name) return TSK_WALK_CONT;
    const std::string folder = walk->prefix + (parent ? parent : "");
    if (IsVolumeMetadata(walk->fs, file, folder.c_str())) return TSK_WALK_CONT;
    if (walk->gaps && !walk->gaps->deleted_folders.empty()) NoteEntryIn(walk, folder);
    FsFile out;
    if (!Describe(walk, file, folder + name, file->name->flags & TSK_FS_NAME_FLAG_UNALLOC, &out)) return TSK_WALK_CONT;
    return Offer(walk, file, out) ? TSK_WALK_CONT : TSK_WALK_STOP;
}

// Files of lost folders on FAT and exFAT (a folder whose entry is gone: after a
// new format, or a deleted parent whose clusters were reused). The library's own
// search for them reads every cluster of the volume looking for folder entries,
// 13 s on an empty 32 GiB card; this one asks it for the entries of the written
// parts only (where nothing was ever written there are no entries), then lists
// them as the library would: each lost folder with its tree under $OrphanFiles,
// each lost file no lost folder holds beside them.
struct FileCloser {
    void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};

struct Orphan {
    TSK_INUM_T addr;
    bool folder;
    std::string name;
};

struct OrphanSearch {
    std::vector<Orphan> found;
    uint64_t max;
    bool full = false;
};

TSK_WALK_RET_ENUM OnOrphanEntry(TSK_FS_FILE* file, void* ptr) {
    auto* search = static_cast<OrphanSearch*>(ptr);
    const TSK_FS_META* meta = file->meta;
    if (!meta || (meta->type != TSK_FS_META_TYPE_REG && !TSK_FS_IS_DIR_META(meta->type))) return TSK_WALK_CONT;
    std::string name;
    if (meta->name2) name.assign(meta->name2->name, strnlen(meta->name2->name, sizeof meta->name2->name));
    if (TSK_FS_ISDOT(name.c_str())) return TSK_WALK_CONT;
    if (name.empty() || name.find('/') != std::string::npos) name = "OrphanFile-" + std::to_string(meta->addr);
    if (search->found.size() >= search->max) {
        search->full = true;
        return TSK_WALK_STOP;
    }
    search->found.push_back(Orphan{meta->addr, TSK_FS_IS_DIR_META(meta->type) != 0, std::move(name)});
    return TSK_WALK_CONT;
}

struct Claimed {
    std::unordered_set<TSK_INUM_T> addrs;
    uint64_t max;
};

TSK_WALK_RET_ENUM OnClaimed(TSK_FS_FILE* file, const char*, void* ptr) {
    auto* claimed = static_cast<Claimed*>(ptr);
    if (!file->name || TSK_FS_ISDOT(file->name->name)) return TSK_WALK_CONT;
    if (claimed->addrs.size() >= claimed->max) return TSK_WALK_STOP;
    claimed->addrs.insert(file->name->meta_addr);
    return TSK_WALK_CONT;
}

constexpr auto kTreeWalk = static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(
    TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE);
constexpr auto kTreeWalkNoOrphans =
    static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(kTreeWalk | TSK_FS_DIR_WALK_FLAG_NOORPHAN);

// Each search for lost folders costs the library work in proportion to the whole
// volume, and a card of small files is written in as many pieces as it has files:
// the written parts are searched in at most this many spans, the holes between
// them joined in (reading a hole costs little).
constexpr size_t kMaxOrphanSearches = 64;

std::vector<ByteRange> JoinNearRanges(std::vector<ByteRange> ranges, size_t max_ranges) {
    uint64_t gap = 1 << 20;
    while (ranges.size() > max_ranges) {
        std::vector<ByteRange> joined;
        for (const ByteRange& range : ranges) {
            if (!joined.empty() && range.offset - (joined.back().offset + joined.back().length) <= gap)
                joined.back().length = range.offset + range.length - joined.back().offset;
            else
                joined.push_back(range);
        }
        ranges = std::move(joined);
        gap *= 2;
    }
    return ranges;
}

// Where a FAT or exFAT volume's folder entries are numbered from. The library
// numbers an entry by its place: the sector's distance from the start of the data
// area times the entries a sector holds, plus 3 (0 to 2 are no entries); after the
// last sector's entries come its own virtual files. False when the numbers do not
// fit that plan (then the library's own search is used).
struct EntryNumbering {
    TSK_DADDR_T first_data_sector;
    uint64_t per_sector;
};
constexpr TSK_INUM_T kFirstEntryNumber = 3;

bool FatEntryNumbering(TSK_FS_INFO* fs, EntryNumbering* numbering) {
    if (fs->block_size < 32 || fs->block_size % 32 || fs->last_inum <= fs->first_inum) return false;
    TSK_INUM_T virtual_files = 0;
    for (TSK_INUM_T addr = fs->last_inum; addr > fs->first_inum && virtual_files < 8; --addr, ++virtual_files) {
        std::unique_ptr<TSK_FS_FILE, FileCloser> file(tsk_fs_file_open_meta(fs, nullptr, addr));
        tsk_error_reset();
        if (!file || !file->meta ||
            (file->meta->type != TSK_FS_META_TYPE_VIRT && file->meta->type != TSK_FS_META_TYPE_VIRT_DIR))
            break;
    }
    const uint64_t per_sector = fs->block_size / 32;
    if (virtual_files == 0 || fs->last_inum < virtual_files + kFirstEntryNumber) return false;
    const uint64_t entries = fs->last_inum - virtual_files + 1 - kFirstEntryNumber;
    if (entries % per_sector) return false;
    const uint64_t data_sectors = entries / per_sector;
    if (data_sectors > fs->last_block + 1) return false;
    numbering->first_data_sector = fs->last_block + 1 - data_sectors;
    numbering->per_sector = per_sector;
    return true;
}

// written: the volume's written parts, bytes within it. False when the listing is to end.
bool ListFatOrphans(Walk* walk, const EntryNumbering& numbering, const std::vector<ByteRange>& written,
                    const std::string& volume_name) {
    TSK_FS_INFO* fs = walk->fs;
    const uint64_t sector = fs->block_size;
    OrphanSearch search{{}, walk->limits->max_files};
    const auto flags = static_cast<TSK_FS_META_FLAG_ENUM>(TSK_FS_META_FLAG_UNALLOC | TSK_FS_META_FLAG_USED |
                                                          TSK_FS_META_FLAG_ORPHAN);
    for (const ByteRange& range : written) {
        const TSK_DADDR_T first_sector = std::max<TSK_DADDR_T>(range.offset / sector, numbering.first_data_sector);
        const TSK_DADDR_T end_sector =
            std::min<TSK_DADDR_T>((range.offset + range.length + sector - 1) / sector, fs->last_block + 1);
        if (first_sector >= end_sector) continue;
        const TSK_INUM_T first = (first_sector - numbering.first_data_sector) * numbering.per_sector + kFirstEntryNumber;
        const TSK_INUM_T last = std::min<TSK_INUM_T>(
            (end_sector - numbering.first_data_sector) * numbering.per_sector + kFirstEntryNumber - 1, fs->last_inum);
        if (first > last) continue;
        if (tsk_fs_meta_walk(fs, first, last, flags, OnOrphanEntry, &search) != 0) {
            walk->listener->OnLog(volume_name + ": the search for lost folders stopped early: " + LibraryError());
            break;
        }
        if (search.full) break;
    }
    tsk_error_reset();
    // What a lost folder holds is listed under it, not again on its own.
    Claimed claimed{{}, walk->limits->max_files};
    for (const Orphan& orphan : search.found)
        if (orphan.folder) tsk_fs_dir_walk(fs, orphan.addr, kTreeWalkNoOrphans, OnClaimed, &claimed);
    tsk_error_reset();
    for (const Orphan& orphan : search.found) {
        if (claimed.addrs.count(orphan.addr)) continue;
        std::unique_ptr<TSK_FS_FILE, FileCloser> file(tsk_fs_file_open_meta(fs, nullptr, orphan.addr));
        tsk_error_reset();
        if (!file || !file->meta) continue;
        const std::string path = "$OrphanFiles/" + orphan.name;
        FsFile out;
        // An orphan with no data: nothing to give back, not even a name.
        if (file->meta->size > 0 && Describe(walk, file.get(), path, true, &out) && !Offer(walk, file.get(), out))
            return false;
        if (!orphan.folder) continue;
        walk->prefix = path + "/";
        tsk_fs_dir_walk(fs, orphan.addr, kTreeWalkNoOrphans, OnName, walk);
        tsk_error_reset();
        walk->prefix.clear();
        if (walk->stopped || walk->capped) return false;
    }
    return true;
}

}  // namespace

bool ListVolumes(TSK_IMG_INFO* image, int label_fd, FsListener* listener) {
    for (const OpenVolume& v : OpenVolumes(image, label_fd))
        if (!listener->OnVolume(v.volume)) return false;
    return true;
}

bool ListImage(TSK_IMG_INFO* image, int label_fd, const FsListLimits& limits, FsListener* listener) {
    std::vector<OpenVolume> volumes = OpenVolumes(image, label_fd);
    for (const OpenVolume& v : volumes)
        if (!listener->OnVolume(v.volume)) return false;
    uint64_t files = 0;
    for (OpenVolume& v : volumes) {
        if (!v.fs) continue;
        Walk walk{v.fs.get(), v.volume.size, &limits, listener, v.volume.index, &files, {}, false, false, {}};
        GapSearch gaps;
        if (TSK_FS_TYPE_ISFAT(v.fs->ftype)) walk.gaps = &gaps;
        EntryNumbering numbering{};
        const bool own_orphans =
            limits.orphans && TSK_FS_TYPE_ISFAT(v.fs->ftype) && FatEntryNumbering(v.fs.get(), &numbering);
        const auto flags = limits.orphans && !own_orphans ? kTreeWalk : kTreeWalkNoOrphans;
        if (tsk_fs_dir_walk(v.fs.get(), v.fs->root_inum, flags, OnName, &walk) != 0 && !walk.stopped &&
            !walk.capped)
            listener->OnLog(VolumeName(v.volume) + ": the folder tree cannot be read to its end: " + LibraryError());
        tsk_error_reset();
        if (own_orphans && !walk.stopped && !walk.capped) {
            std::vector<ByteRange> written = WrittenRanges(label_fd, v.volume.offset, v.volume.size);
            for (ByteRange& range : written) range.offset -= v.volume.offset;
            written = JoinNearRanges(written, kMaxOrphanSearches);
            ListFatOrphans(&walk, numbering, written, VolumeName(v.volume));
        }
        if (walk.gaps && !walk.stopped && !walk.capped) FinishGapSearch(&walk);
        const Skipped& s = walk.skipped;
        if (s.no_data || s.packed || s.beyond || s.too_many_runs)
            listener->OnLog(VolumeName(v.volume) + ": left out " + std::to_string(s.no_data) +
                            " files whose data is no longer described, " + std::to_string(s.packed) +
                            " compressed or encrypted, " + std::to_string(s.beyond) +
                            " whose runs leave the volume or fall short of the size, " +
                            std::to_string(s.too_many_runs) + " in too many pieces");
        if (walk.stopped) return false;
        if (walk.capped) {
            listener->OnLog(VolumeName(v.volume) + ": more than " + std::to_string(limits.max_files) +
                            " files; the listing ends here");
            return true;
        }
    }
    return true;
}
