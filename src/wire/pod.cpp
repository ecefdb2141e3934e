#include "pod.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

char* PodStrDup(const char* s) { return s ? strdup(s) : nullptr; }

sPodDir* NewPodDir(const char* name, const char* dir, const char* path) {
    auto* node = static_cast<sPodDir*>(calloc(1, sizeof(sPodDir)));
    if (!node) return nullptr;
    node->name = PodStrDup(name);
    node->dir = PodStrDup(dir);
    node->path = PodStrDup(path);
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

namespace {

bool NameIsInline(const sPodFile* file) { return file->name == reinterpret_cast<const char*>(file + 1); }

}  // namespace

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
    free(file);
}

void FreePodDirChildren(sPodDir* dir) {
    sPodDir* child = dir->first_child;
    dir->first_child = dir->last_child = nullptr;
    while (child) {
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
}

void FreePodDir(sPodDir* dir) {
    if (!dir) return;
    FreePodDirChildren(dir);
    if (dir->read_fd >= 0) close(dir->read_fd);
    free(dir->name);
    free(dir->dir);
    free(dir->path);
    free(dir->file_type_name);
    free(dir);
}
