/*
 * Builds and takes down the tree of found files: type folders under a partition own the files, and
 * a separate Folders view links the listed ones by original path. FileFoundFile is the way in; it
 * drops duplicates through the partition's filed set, finds or makes the type folder and then adds
 * to the view. Nodes are completed before a release store makes them reachable, so lists can be
 * walked while files are appended. DeleteChild frees nodes outright, so no walker may be in the
 * tree by then.
 */
#include "domain/zq_dir.h"

#include "domain/listed_path.h"

#include <wx/datetime.h>

#include <cstdio>
#include <functional>

ZqDate ZqDate::Today() {
    wxDateTime today = wxDateTime::Today();
    ZqDate date;
    // wxDateTime counts months from 0, hence the + 1. 7 March 2024 becomes 2024 * 10000 + 3 * 100
    // + 7 = 20240307, a number that sorts in date order.
    date.yyyymmdd_ = static_cast<uint32_t>(today.GetYear()) * 10000 +
                     (static_cast<uint32_t>(today.GetMonth()) + 1) * 100 + today.GetDay();
    return date;
}

ZqDate ZqDate::OfTime(int64_t seconds) {
    // The parts are read in local time, so close to midnight the day can differ from the UTC one.
    wxDateTime when(static_cast<time_t>(seconds));
    ZqDate date;
    date.yyyymmdd_ = static_cast<uint32_t>(when.GetYear()) * 10000 + (static_cast<uint32_t>(when.GetMonth()) + 1) * 100 +
                     when.GetDay();
    return date;
}

ZqDate::operator wxString() const {
    char text[16];
    // 20240307 / 10000 is 2024, 202403 % 100 is 3 and 20240307 % 100 is 7, which prints
    // "2024-03-07"; a value of 0 prints "0000-00-00".
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", yyyymmdd_ / 10000, yyyymmdd_ / 100 % 100, yyyymmdd_ % 100);
    return wxString::FromAscii(text);
}

// Mixes the same three fields that FoundFileEqual compares, and the two must change together,
// since equal files have to hash alike. The fields must not change while a file is in a set, or
// lookups would miss it.
size_t FoundFileHash::operator()(const ZqFile* file) const {
    size_t h = std::hash<std::string>()(file->name.utf8());
    h ^= std::hash<uint64_t>()(file->offset) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<uint64_t>()(file->size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

bool FoundFileEqual::operator()(const ZqFile* a, const ZqFile* b) const {
    return a->offset == b->offset && a->size == b->size && a->name.utf8() == b->name.utf8();
}

ZqDir::ZqDir() = default;

ZqDir::~ZqDir() {
    DeleteChild();
    dir_map.clear();
}

ZqDir* ZqDir::AppendChildZqDir(ZqDir* parent, ZqDir* child) {
    // The child's own fields and its back links first; then make it reachable;
    // the append point last, so walkers from first links meet complete nodes.
    child->parent = parent;
    ZqDir* last = parent->last_child;
    child->prev_brother = last;
    if (last)
        last->next_brother.store(child, std::memory_order_release);
    else
        parent->first_child.store(child, std::memory_order_release);
    parent->last_child = child;
    return parent;
}

// Adds the file at the tail in the same order as AppendChildZqDir: fields and back links first,
// then the store that lets readers reach it.
ZqDir* ZqDir::AppendChildZqFile(ZqDir* parent, ZqFile* file) {
    file->parent = parent;
    ZqFile* last = parent->last_file;
    file->prev_file = last;
    if (last)
        last->next_file.store(file, std::memory_order_release);
    else
        parent->first_file.store(file, std::memory_order_release);
    parent->last_file = file;
    parent->file_count.fetch_add(1, std::memory_order_relaxed);
    return parent;
}

void ZqDir::DeleteChild() {
    // The set holds pointers to the files freed below, so it is emptied first.
    filed.clear();
    ZqFile* file = first_file.exchange(nullptr);
    last_file = nullptr;
    file_count.store(0);
    files_below.store(0);
    live_below.store(0);
    // A folder of the Folders view only links files its type folder owns.
    while (file && !in_folders_view) {
        ZqFile* next = file->next_file.load();
        delete file;
        file = next;
    }
    // Deletes only the view's folders. Their files were freed above, and DeleteChild on a view
    // folder skips the file loop, so it does not read them.
    delete original_root.exchange(nullptr);
    ZqDir* child = first_child.exchange(nullptr);
    last_child = nullptr;
    while (child) {
        ZqDir* next = child->next_brother.load();
        delete child;
        child = next;
    }
}

void ZqDir::ClearScanResults() {
    DeleteChild();
    // The map still points at the folders just deleted; an entry left behind would make
    // FileFoundFile append to a freed folder when the partition is scanned again.
    dir_map.clear();
}

bool ZqDir::HasSelectedFile() const {
    // A check state of 0, here or on a folder, is taken as nothing selected below, which saves
    // walking the files. Only direct children are looked at, the level where FileFoundFile puts
    // type folders.
    if (check_state.load() == 0) return false;
    for (ZqDir* folder = first_child.load(); folder; folder = folder->next_brother.load()) {
        if (folder->check_state.load() == 0) continue;
        for (ZqFile* file = folder->first_file.load(); file; file = file->next_file.load())
            if (file->selected.load()) return true;
    }
    return false;
}

// Accepts digits, one dot and an extension of one to eight ASCII letters or digits, such as
// "1234.jpg". ".jpg", "12", "12." and "1.tar.gz" are refused, as is anything with a slash or a
// space.
bool IsTrustedFoundName(const std::string& name) {
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) return false;
    for (size_t i = 0; i < dot; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    size_t ext = name.size() - dot - 1;
    if (ext < 1 || ext > 8) return false;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        char c = name[i];
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// Relies on name_trusted, which FileFoundFile sets. A carved file whose name was refused is named
// by its offset, so one at 4096 becomes "4096.bin".
std::string ZqFile::DiskName() const {
    if (state != kPodFileCarved) return ListedFileName(original_path.empty() ? name.utf8() : original_path.utf8());
    if (name_trusted) return name.utf8();
    return std::to_string(offset) + ".bin";
}

namespace {

// in_folders_view is set before the folder is linked, because DeleteChild goes by it to leave the
// files alone. A null parent makes the view's root, which the caller stores.
ZqDir* NewViewFolder(ZqDir* parent, const wxString& name) {
    auto* folder = new ZqDir();
    folder->name = name;
    folder->in_folders_view = true;
    if (parent) {
        parent->dir_map[name] = folder;
        ZqDir::AppendChildZqDir(parent, folder);
    }
    return folder;
}

// Under its original folder in the Folders view, made as needed; the counts of
// that folder and those above it grow.
void FileInFoldersView(ZqDir* partition, ZqFile* file) {
    ZqDir* folder = partition->original_root.load(std::memory_order_acquire);
    if (!folder) {
        folder = NewViewFolder(nullptr, wxString());
        partition->original_root.store(folder, std::memory_order_release);
    }
    const std::string& path = file->original_path.utf8();
    size_t start = 0;
    // Each slash ends one folder name, so the file's own name makes no folder: "/docs/2023/a.txt"
    // leads to "docs" and then "2023". A path without a slash stays in the root.
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        if (slash == start) continue;
        // The disk's own name as the tree shows it (bytes that are no UTF-8 as they are).
        const std::string part = path.substr(start, slash - start);
        wxString name = wxString::FromUTF8(part);
        // part is not empty here, so an empty name means the bytes were not valid UTF-8.
        if (name.empty()) name = wxString::From8BitData(part.data(), part.size());
        auto child = folder->dir_map.find(name);
        folder = child != folder->dir_map.end() ? child->second : NewViewFolder(folder, name);
    }
    // The file's next_file link belongs to its type folder's list, so the view chains files
    // through links of their own. A walk of a view folder starts at first_file but goes on by
    // next_in_folder.
    file->prev_in_folder = folder->last_file;
    if (folder->last_file)
        folder->last_file->next_in_folder.store(file, std::memory_order_release);
    else
        folder->first_file.store(file, std::memory_order_release);
    folder->last_file = file;
    folder->file_count.fetch_add(1, std::memory_order_relaxed);
    // file_count covers only the files directly in a folder, while these counts also grow on the
    // folders above: the file in "2023" adds one there, in "docs" and in the root.
    for (ZqDir* up = folder; up; up = up->parent) {
        up->files_below.fetch_add(1, std::memory_order_relaxed);
        if (file->state == kPodFileLive) up->live_below.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// Takes over the file. A folder is returned only when the file opened a new one; null means an
// existing folder or a duplicate, which is deleted, and *filed tells the two apart.
ZqDir* FileFoundFile(ZqDir* partition, ZqFile* file, bool* filed) {
    const std::string& name = file->name.utf8();
    if (!partition->filed.insert(file).second) {
        delete file;
        if (filed) *filed = false;
        return nullptr;
    }
    if (filed) *filed = true;
    wxString folder_name;
    if (file->state != kPodFileCarved) {
        // A listed file's name is the disk's; it is used only made safe (DiskName).
        file->name_trusted = true;
        const std::string type = ListedTypeFolder(name);
        folder_name = type.empty() ? wxString(kUntrustedFolderName) : wxString::FromUTF8(type);
    } else {
        file->name_trusted = IsTrustedFoundName(name);
        folder_name = file->name_trusted ? wxString::FromUTF8(name.substr(name.rfind('.') + 1))
                                         : wxString(kUntrustedFolderName);
    }
    auto found = partition->dir_map.find(folder_name);
    if (found != partition->dir_map.end()) {
        ZqDir* folder = found->second;
        // Once the user has set the folder's check, later files follow it; until then a file keeps
        // the selection it came with. This is settled before the append makes the file reachable.
        if (folder->user_set.load()) file->selected.store(folder->check_state.load() != 0 ? 1 : 0);
        ZqDir::AppendChildZqFile(folder, file);
        if (file->state != kPodFileCarved && !file->original_path.empty()) FileInFoldersView(partition, file);
        return nullptr;
    }
    ZqDir* folder = new ZqDir();
    folder->name = folder_name;
    // The file goes in before the folder is linked to the partition, so whoever reaches the folder
    // finds its first file there.
    ZqDir::AppendChildZqFile(folder, file);
    partition->dir_map[folder_name] = folder;
    ZqDir::AppendChildZqDir(partition, folder);
    if (file->state != kPodFileCarved && !file->original_path.empty()) FileInFoldersView(partition, file);
    return folder;
}
