// The helper's records: a tree of root, devices, partitions and type folders
// (sPodDir) with found files (sPodFile) hanging under type folders.
// Plain zero-filled records, owned strings, doubly linked lists appended at the end.
#pragma once

#include <cstdint>
#include <cstdio>

struct sPodFile;

struct sPodDir {
    sPodDir* parent;
    sPodDir* prev_brother;
    sPodDir* next_brother;
    sPodDir* first_child;
    sPodDir* last_child;
    sPodFile* first_file;
    sPodFile* last_file;
    char* name;
    char* dir;
    char* path;
    uint64_t size;
    uint64_t free_size;
    uint64_t block_size;
    char* file_type_name;
    int is_removable;
    int is_readonly;
    // Partition level only: a read-only descriptor on the partition's data, -1 when
    // none. Copies read through it with positioned reads; closed when the node is freed.
    int read_fd;
};

struct sPodFile {
    sPodDir* parent;
    sPodFile* prev_file;
    sPodFile* next_file;
    char* name;
    char* dir;
    char* path;
    uint64_t size;
    uint64_t offset;
    int32_t block_size;
    // When the file was made, from the file system or the file's own metadata: seconds
    // since 1970-01-01 UTC, 0 when unknown.
    int64_t modified_time;
    // 1: another find lies inside this one where its structure cannot hold a file, so
    // this one is likely cut wrong or stored in pieces.
    int32_t possibly_damaged;
};

// A zero-filled node (read_fd -1) with copies of the given strings (null stays null).
sPodDir* NewPodDir(const char* name, const char* dir, const char* path);
// A zero-filled file record with a copy of name, held in the record's own block
// (so name is not to be freed or replaced apart from the record; a record made
// with a null name may be given an allocated one).
sPodFile* NewPodFile(const char* name);

// Append at the end of the parent's lists; sets the parent link.
void AppendPodDir(sPodDir* parent, sPodDir* child);
void AppendPodFile(sPodDir* parent, sPodFile* file);

// Frees a file record and its strings (not linked neighbours).
void FreePodFile(sPodFile* file);
// Frees everything under dir (children, their files, open descriptors) and
// empties its lists; dir itself stays.
void FreePodDirChildren(sPodDir* dir);
// Frees dir, everything under it, its strings and its descriptor.
void FreePodDir(sPodDir* dir);

// An owned copy of s, or null for null.
char* PodStrDup(const char* s);
