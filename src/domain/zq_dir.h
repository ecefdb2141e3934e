// The client's mirror of the helper's records: folders (devices, partitions,
// type folders) and found files. Built and extended only on the work thread;
// other threads walk it from first links along next links while it grows, so
// those links are published last (release) and read with acquire.
#pragma once

#include "wire/pod.h"

#include <wx/hashmap.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

struct ZqDir;
struct ZqFile;

WX_DECLARE_STRING_HASH_MAP(ZqDir*, DirNameZqDirHashMap);

// A text kept in UTF-8 as the helper sent it (up to 15 bytes inside the object,
// so a found file's name needs no allocation of its own); the GUI reads and
// writes it as a wxString.
class ZqText {
public:
    ZqText() = default;
    explicit ZqText(std::string utf8) : utf8_(std::move(utf8)) {}
    ZqText(const wxString& text) : utf8_(text.utf8_str()) {}
    ZqText& operator=(const wxString& text) {
        utf8_ = text.utf8_str();
        return *this;
    }
    operator wxString() const { return wxString::FromUTF8(utf8_.data(), utf8_.size()); }
    const std::string& utf8() const { return utf8_; }
    bool empty() const { return utf8_.empty(); }

private:
    std::string utf8_;
};

// A local calendar date in four bytes; the GUI reads it in ISO 8601 form
// (YYYY-MM-DD).
class ZqDate {
public:
    static ZqDate Today();
    // The local calendar date of a time in seconds since 1970 (UTC).
    static ZqDate OfTime(int64_t seconds);
    operator wxString() const;
    bool operator==(const ZqDate&) const = default;

private:
    uint32_t yyyymmdd_ = 0;
};

// Kept small (a card full of small pictures holds a million of them): the
// texts in UTF-8, the date in four bytes.
struct ZqFile {
    ZqDir* parent = nullptr;
    ZqFile* prev_file = nullptr;
    std::atomic<ZqFile*> next_file{nullptr};
    ZqText name;
    ZqText dir;
    ZqText path;  // the last destination once recovered or previewed
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t block_size = 0;
    ZqDate found_date;  // local date of arrival
    // What the file system still knows (empty, carved, 0 for a carved find): the
    // helper's record members, sent back with a copy so the copy follows the runs.
    ZqText original_path;
    int32_t state = 0;
    int64_t modified_time = 0;
    int32_t possibly_damaged = 0;
    std::vector<sPodRun> runs;
    // A listed file is also in its own folder of the partition's Folders view,
    // through a second pair of links (its type folder owns it).
    ZqFile* prev_in_folder = nullptr;
    std::atomic<ZqFile*> next_in_folder{nullptr};
    std::atomic<int32_t> selected{0};  // beside the flag below: no padding between
    // The helper's name has the expected shape (digits, one full stop, a short
    // alphanumeric extension): only then is it used in a path or previewed.
    bool name_trusted = false;

    // The name to use on disk: the helper's name when trusted, else the offset
    // with ".bin".
    std::string DiskName() const;
};

// Found files told apart by (name, offset, size), without a copy of the name.
struct FoundFileHash {
    size_t operator()(const ZqFile* file) const;
};
struct FoundFileEqual {
    bool operator()(const ZqFile* a, const ZqFile* b) const;
};

struct ZqDir {
    ZqDir();
    ~ZqDir();
    ZqDir(const ZqDir&) = delete;
    ZqDir& operator=(const ZqDir&) = delete;

    ZqDir* parent = nullptr;
    ZqDir* prev_brother = nullptr;
    std::atomic<ZqDir*> next_brother{nullptr};
    std::atomic<ZqDir*> first_child{nullptr};
    ZqDir* last_child = nullptr;
    std::atomic<ZqFile*> first_file{nullptr};
    ZqFile* last_file = nullptr;
    wxString name;
    wxString dir;
    wxString path;
    // A partition's file-system type as the helper names it ("UNKNOW" for an image).
    wxString fs_type;
    uint64_t size = 0;
    uint64_t free_size = 0;
    uint64_t block_size = 0;
    DirNameZqDirHashMap dir_map{100};
    // Files appended under this folder (written by the work thread, read by the
    // GUI for counts and progress without walking the list).
    std::atomic<uint64_t> file_count{0};
    std::atomic<int32_t> check_state{0};
    std::atomic<bool> user_set{false};
    // Partition level: the Folders view, the file system's own tree of the files
    // it listed, kept apart from the type folders (the children), made with the
    // first listed file. Its folders own no files: they link the type folders'.
    std::atomic<ZqDir*> original_root{nullptr};
    bool in_folders_view = false;
    // Folders view: the files in this folder and below it, and the live ones of
    // them (a folder with files and none live is shown deleted).
    std::atomic<uint64_t> files_below{0};
    std::atomic<uint64_t> live_below{0};
    int32_t removable = 0;
    int32_t readonly = 0;  // a partition the helper found mounted read-only (or an image)

    // A partition the catalogue found mounted: only then are free_size and readonly
    // the file system's own. (An image's entry names the image itself as its dir.)
    bool IsMounted() const { return !dir.empty() && dir != path; }

    // Found files already filed under this partition in the current scan, by
    // (name, offset, size): a file the helper reports twice is filed once. Points
    // into the subtree, so DeleteChild clears it.
    std::unordered_set<const ZqFile*, FoundFileHash, FoundFileEqual> filed;

    static ZqDir* AppendChildZqDir(ZqDir* parent, ZqDir* child);
    static ZqDir* AppendChildZqFile(ZqDir* parent, ZqFile* file);
    // Destroys the files, then the child folders with their subtrees, and forgets
    // them as filed. Leaves the name index alone (ClearScanResults clears both).
    void DeleteChild();
    // A partition's scan results: its type folders, files, index and duplicate record.
    void ClearScanResults();
    // A recovery of this partition would copy something: the partition is
    // checked and so is a type folder holding a selected file.
    bool HasSelectedFile() const;
};

// A folder's files in order: a type folder's own, or the second links of a
// folder of the Folders view.
inline ZqFile* NextFileIn(const ZqDir* folder, const ZqFile* file) {
    return (folder->in_folders_view ? file->next_in_folder : file->next_file).load(std::memory_order_acquire);
}
inline ZqFile* PreviousFileIn(const ZqDir* folder, const ZqFile* file) {
    return folder->in_folders_view ? file->prev_in_folder : file->prev_file;
}

// True when name is digits, one full stop and 1 to 8 ASCII letters or digits.
bool IsTrustedFoundName(const std::string& name);

// Files file under partition: under the folder named after its extension (the
// text after the last full stop), or "other" for a name that is not trusted; a
// file the file system listed also under its original folder in the Folders view.
// Returns the folder when filing made it (a new type folder), else null; sets
// *filed to false (and frees file) when the same found file was already filed.
ZqDir* FileFoundFile(ZqDir* partition, ZqFile* file, bool* filed);

// The folder name a found file goes under.
inline constexpr const char kUntrustedFolderName[] = "other";
