// The helper's records: a tree of root, devices, partitions and type folders
// (sPodDir) with found files (sPodFile) hanging under type folders.
// Plain zero-filled records, owned strings, doubly linked lists appended at the end.
#pragma once

#include <cstdint>
#include <cstdio>

struct sPodFile;
struct PodFileBlock;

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
    // Type folders: the blocks that hold the records AppendNewPodFile made, freed
    // with the folder's files.
    PodFileBlock* file_blocks;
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
    // 1: the record lies in its folder's blocks (AppendNewPodFile) and goes with them.
    uint32_t in_folder_block;
};

// A zero-filled node (read_fd -1) with copies of the given strings (null stays null).
sPodDir* NewPodDir(const char* name, const char* dir, const char* path);
// A zero-filled file record with a copy of name, held in the record's own block
// (so name is not to be freed or replaced apart from the record; a record made
// with a null name may be given an allocated one).
sPodFile* NewPodFile(const char* name);

// A found file's record made in folder's own blocks and appended to its files: a
// card full of small pictures makes millions of these in the root helper, so they
// are packed together with their names, with no allocation of their own. Such a
// record is freed with the folder's files, not alone. Null when memory runs out.
sPodFile* AppendNewPodFile(sPodDir* folder, const char* name);

// Append at the end of the parent's lists; sets the parent link.
void AppendPodDir(sPodDir* parent, sPodDir* child);
void AppendPodFile(sPodDir* parent, sPodFile* file);

// Frees a file record and its strings (not linked neighbours); of a record in its
// folder's blocks only the strings it was given apart from its name.
void FreePodFile(sPodFile* file);
// Frees everything under dir (children, their files, open descriptors) and
// empties its lists; dir itself stays.
void FreePodDirChildren(sPodDir* dir);
// Frees dir, everything under it, its strings and its descriptor.
void FreePodDir(sPodDir* dir);

// An owned copy of s, or null for null.
char* PodStrDup(const char* s);
