/*
 * Builds, links and frees the tree of nodes and file records. A file record is either its own
 * allocation or is carved, zero-filled, from a chain of blocks owned by its folder; compact finds
 * come from the same chain. Appending goes through each parent's last pointer, so lists keep
 * insertion order without a walk. Freeing depends on how a record was made: strings given to it
 * later are released one by one, while block memory goes only after the folder's files have been
 * handled.
 */
#include "pod.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vector>

char* PodStrDup(const char* s) { return s ? strdup(s) : nullptr; }

sPodDir* NewPodDir(const char* name, const char* dir, const char* path) {
    auto* node = static_cast<sPodDir*>(calloc(1, sizeof(sPodDir)));
    if (!node) return nullptr;
    node->name = PodStrDup(name);
    node->dir = PodStrDup(dir);
    node->path = PodStrDup(path);
    // The zero from calloc is a valid descriptor, and FreePodDir would close it; -1 marks none.
    node->read_fd = -1;
    return node;
}

// A card full of small pictures makes millions of these in the root helper, so
// the name lives in the record's own allocation: one block per found file.
sPodFile* NewPodFile(const char* name) {
    size_t name_size = name ? strlen(name) + 1 : 0;
    auto* file = static_cast<sPodFile*>(calloc(1, sizeof(sPodFile) + name_size));
    if (file && name) {
        file->name = reinterpret_cast<char*>(file + 1);
        memcpy(file->name, name, name_size);
    }
    return file;
}

// Header of one block; its records start right after it. The used count never exceeds size, so
// size - used cannot wrap.
struct PodFileBlock {
    PodFileBlock* next;
    size_t used;
    size_t size;  // bytes after the header
};

namespace {

// Holds some hundreds of records: few allocations, little left unused at the end.
constexpr size_t kPodFileBlockBytes = size_t{64} << 10;

// True when name points just past the record, where NewPodFile and AppendNewPodFile put it. Such a
// name is no allocation of its own and must not reach free.
bool NameIsInline(const sPodFile* file) { return file->name == reinterpret_cast<const char*>(file + 1); }

// Keeps the next record in a block aligned: 118 becomes 120, and 120 stays 120.
size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

// need bytes (a multiple of 8) at the end of folder's newest block, a new block
// when they do not fit; null when memory runs out.
void* TakeFromFolderBlocks(sPodDir* folder, size_t need) {
    PodFileBlock* block = folder->file_blocks;
    if (!block || block->size - block->used < need) {
        // A request larger than the usual block gets a block of exactly its size. Space left in
        // the previous block is given up, as only the newest one is tried.
        const size_t size = need > kPodFileBlockBytes ? need : kPodFileBlockBytes;
        block = static_cast<PodFileBlock*>(malloc(sizeof(PodFileBlock) + size));
        if (!block) return nullptr;
        block->next = folder->file_blocks;
        block->used = 0;
        block->size = size;
        folder->file_blocks = block;
    }
    static_assert(sizeof(PodFileBlock) % alignof(sPodFile) == 0, "records follow the header aligned");
    static_assert(sizeof(PodFileBlock) % alignof(sPodFind) == 0, "finds follow the header aligned");
    void* at = reinterpret_cast<char*>(block + 1) + block->used;
    block->used += need;
    // malloc leaves the block unset, so each piece is zeroed as it is handed out; callers rely on
    // null pointers and zero counts.
    memset(at, 0, need);
    return at;
}

}  // namespace

sPodFile* AppendNewPodFile(sPodDir* folder, const char* name) {
    if (folder->compact_finds) return nullptr;  // its blocks are read as finds
    const size_t name_size = name ? strlen(name) + 1 : 0;
    auto* file = static_cast<sPodFile*>(TakeFromFolderBlocks(folder, RoundUp8(sizeof(sPodFile) + name_size)));
    if (!file) return nullptr;
    file->in_folder_block = 1;
    if (name) {
        file->name = reinterpret_cast<char*>(file + 1);
        memcpy(file->name, name, name_size);
    }
    AppendPodFile(folder, file);
    return file;
}

// Takes the last run in list order, not the highest: runs (4096, 4096) and (20480, 100) give
// 20580.
uint64_t PodFileEnd(const sPodFile* file) {
    return file->run_count > 0 ? file->runs[file->run_count - 1].offset + file->runs[file->run_count - 1].length
                               : file->offset + file->size;
}

// The folder must hold no records in its blocks yet, because once marked they are read as finds
// from their first byte.
sPodFind* AppendNewPodFind(sPodDir* folder, const sPodFile* file) {
    static_assert(sizeof(sPodFind) % 8 == 0, "finds lie back to back");
    auto* find = static_cast<sPodFind*>(TakeFromFolderBlocks(folder, sizeof(sPodFind)));
    if (!find) return nullptr;
    folder->compact_finds = 1;
    find->offset = file->offset;
    find->size = file->size;
    find->end = PodFileEnd(file);
    const char* dot = file->name ? strrchr(file->name, '.') : nullptr;
    // Copies at most 6 characters into zeroed memory, so the seventh byte stays the terminator. A
    // name without a dot leaves the extension empty.
    if (dot) strncpy(find->extension, dot + 1, sizeof(find->extension) - 1);
    find->possibly_damaged = file->possibly_damaged ? 1 : 0;
    return find;
}

void ForEachPodFind(sPodDir* folder, void (*visit)(sPodFind* find, void* context), void* context) {
    if (!folder->compact_finds) return;  // its blocks hold records
    // Blocks are chained newest first; finds are visited oldest first.
    std::vector<PodFileBlock*> blocks;
    for (PodFileBlock* block = folder->file_blocks; block; block = block->next) blocks.push_back(block);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        auto* finds = reinterpret_cast<sPodFind*>(*it + 1);
        // Finds have one fixed size and no gaps, so the bytes used give their number.
        for (size_t i = 0; i < (*it)->used / sizeof(sPodFind); ++i) visit(&finds[i], context);
    }
}

void AppendPodDir(sPodDir* parent, sPodDir* child) {
    child->parent = parent;
    child->prev_brother = parent->last_child;
    child->next_brother = nullptr;
    if (parent->last_child)
        parent->last_child->next_brother = child;
    else
        parent->first_child = child;
    parent->last_child = child;
}

void AppendPodFile(sPodDir* parent, sPodFile* file) {
    file->parent = parent;
    file->prev_file = parent->last_file;
    file->next_file = nullptr;
    if (parent->last_file)
        parent->last_file->next_file = file;
    else
        parent->first_file = file;
    parent->last_file = file;
}

// The copy is made before the old runs are freed, so a failed allocation changes nothing and runs
// may even point into the record's own array.
bool SetPodFileRuns(sPodFile* file, const sPodRun* runs, uint32_t count) {
    sPodRun* copy = nullptr;
    if (count) {
        copy = static_cast<sPodRun*>(malloc(sizeof(sPodRun) * count));
        if (!copy) return false;
        memcpy(copy, runs, sizeof(sPodRun) * count);
    }
    free(file->runs);
    file->runs = copy;
    file->run_count = count;
    return true;
}

void FreePodFile(sPodFile* file) {
    if (!file) return;
    if (!NameIsInline(file)) free(file->name);
    free(file->dir);
    free(file->path);
    free(file->original_path);
    free(file->runs);
    // A record inside a folder block is released with that block, in FreePodDirChildren.
    if (!file->in_folder_block) free(file);
}

void FreePodDirChildren(sPodDir* dir) {
    sPodDir* child = dir->first_child;
    dir->first_child = dir->last_child = nullptr;
    while (child) {
        // The link is read first, since the child is gone after the call.
        sPodDir* next = child->next_brother;
        FreePodDir(child);
        child = next;
    }
    sPodFile* file = dir->first_file;
    dir->first_file = dir->last_file = nullptr;
    while (file) {
        sPodFile* next = file->next_file;
        FreePodFile(file);
        file = next;
    }
    // Blocks go last: the file loop above still reads records that lie in them.
    for (PodFileBlock* block = dir->file_blocks; block;) {
        PodFileBlock* next = block->next;
        free(block);
        block = next;
    }
    dir->file_blocks = nullptr;
}

// Links from a parent or brothers to dir are not mended, so dir must be a root or already out of
// reach of its list.
void FreePodDir(sPodDir* dir) {
    if (!dir) return;
    FreePodDirChildren(dir);
    if (dir->extra && dir->free_extra) dir->free_extra(dir->extra);
    if (dir->read_fd >= 0) close(dir->read_fd);
    free(dir->name);
    free(dir->dir);
    free(dir->path);
    free(dir->file_type_name);
    free(dir);
}
