// The helper's records: a tree of root, devices, partitions and type folders
// (sPodDir) with found files (sPodFile) hanging under type folders.
// Plain zero-filled records, owned strings, doubly linked lists appended at the end.
#pragma once

#include <cstdint>
#include <cstdio>

struct sPodFile;
struct sPodFind;
struct PodFileBlock;

// One piece of a file's data: offset and length in bytes within its partition.
struct sPodRun {
    uint64_t offset;
    uint64_t length;
};

// A run at this offset is no place on the disk but zeros (a hole in a sparse file).
constexpr uint64_t kPodRunZeros = UINT64_MAX;

// The most runs a record may carry; a record holding more is refused when read.
// Enough for any file a real volume fragments, and a record then still fits well
// inside one message towards the helper.
constexpr uint32_t kPodFileMaxRuns = 16384;

// A listed file whose data the file system keeps inside its own records (a small
// NTFS file in its MFT entry, ext4 inline data) lies at no place on the disk: its
// record's offset is one from here on, one per file, which no disk position reaches.
// Clients show such a file as kept in the file-system record, not as an offset.
constexpr uint64_t kPodInRecordOffsets = uint64_t{1} << 63;
inline bool PodOffsetInRecord(uint64_t offset) { return offset >= kPodInRecordOffsets; }

// What the record is: a carved find, or a file the file system lists.
enum PodFileState : int32_t {
    kPodFileCarved = 0,
    kPodFileLive = 1,
    kPodFileDeleted = 2,
    kPodFilePartlyOverwritten = 3,  // deleted, some of its blocks now another file's
};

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
    // Type folders: the blocks that hold the records AppendNewPodFile made (or the
    // finds AppendNewPodFind made), freed with the folder's files.
    PodFileBlock* file_blocks;
    // The helper's own (never on the wire). Partition level: its scans keep each
    // carved find as an sPodFind once it is reported, not as a record. Type folders:
    // file_blocks holds such finds, and first_file stays null.
    int compact_finds;
    // Partition level only, the helper's own (never on the wire): how else its bytes
    // are reached (where it starts within what read_fd reads, an image format's
    // reader, data kept inside file-system metadata), freed with free_extra.
    void* extra;
    void (*free_extra)(void* extra);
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
    // Folder path and name as the file system has it, '/'-separated, relative to the
    // partition root (UTF-8); null for a carved find.
    char* original_path;
    int64_t modified_time;  // seconds since the Unix epoch, UTC; 0 unknown
    // The data's pieces, only when it is not the one piece (offset, size); run_count
    // entries, owned by the record. Null and 0 otherwise.
    sPodRun* runs;
    uint32_t run_count;
    int32_t state;          // a PodFileState
    // 1 for an outer carved find whose structure cannot hold a find inside it.
    int32_t possibly_damaged;
};

// A carved find as the helper keeps it after its report has gone out: where it
// lies, what it is and its mark, which is all that settling nested finds and
// freeing the folder need. A card full of small pictures makes millions of these.
struct sPodFind {
    uint64_t offset;
    uint64_t size;
    uint64_t end;             // where its data ends: its last piece's end when in pieces
    char extension[7];        // its name's, zero-padded; a longer one is cut to 6 characters
    uint8_t possibly_damaged;  // as the record's
};

// Where file's data ends within its partition: the end of its last piece when it
// has pieces, else offset + size.
uint64_t PodFileEnd(const sPodFile* file);

// A zero-filled node (read_fd -1) with copies of the given strings (null stays null).
sPodDir* NewPodDir(const char* name, const char* dir, const char* path);
// A zero-filled file record with a copy of name, held in the record's own block
// (so name is not to be freed or replaced apart from the record; a record made
// with a null name may be given an allocated one).
sPodFile* NewPodFile(const char* name);

// A found file's record made in folder's own blocks and appended to its files: a
// card full of small pictures makes millions of these in the root helper, so they
// are packed together with their names, with no allocation of their own. Such a
// record is freed with the folder's files, not alone. Null when memory runs out, or
// when folder holds compact finds.
sPodFile* AppendNewPodFile(sPodDir* folder, const char* name);

// A compact copy of file (a carved find: a name ending in its extension) made in
// folder's own blocks, which then hold nothing else (the folder is marked
// compact_finds); it goes with the folder's files. Null when memory runs out.
sPodFind* AppendNewPodFind(sPodDir* folder, const sPodFile* file);
// Calls visit for each find AppendNewPodFind made in folder, in the order made;
// none for a folder not marked compact_finds.
void ForEachPodFind(sPodDir* folder, void (*visit)(sPodFind* find, void* context), void* context);

// Append at the end of the parent's lists; sets the parent link.
void AppendPodDir(sPodDir* parent, sPodDir* child);
void AppendPodFile(sPodDir* parent, sPodFile* file);

// Replaces the record's runs with a copy of count runs (count 0 clears them).
// False, leaving the record as it was, when memory runs out.
bool SetPodFileRuns(sPodFile* file, const sPodRun* runs, uint32_t count);

// Frees a file record, its strings and runs (not linked neighbours); of a record in
// its folder's blocks only what it was given apart from its name.
void FreePodFile(sPodFile* file);
// Frees everything under dir (children, their files, open descriptors) and
// empties its lists; dir itself stays.
void FreePodDirChildren(sPodDir* dir);
// Frees dir, everything under it, its strings and its descriptor.
void FreePodDir(sPodDir* dir);

// An owned copy of s, or null for null.
char* PodStrDup(const char* s);
