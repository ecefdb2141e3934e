// The helper's device catalogue, scan service and copies: plain functions the
// worker and the scan thread call; they return records, never wire text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "wire/pod.h"

// Who the connected client is, as the kernel reported it. Files the helper writes
// or opens on the client's behalf are created and opened with these credentials.
struct ClientIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    std::vector<gid_t> groups;  // supplementary groups of the client process
    mode_t umask = 022;         // the client process's file-creation mask
    uint64_t start_time = 0;    // the client process's start time (ticks since boot)
};

// The device catalogue. The worker serialises what these return.
// A new root with one device per disk and its partitions; null when the mount
// table cannot be read.
sPodDir* GetDeviceList();
// Appends an image device with its one partition to root, the image opened as the
// client; returns the new device. Only a regular file or a block device that holds
// something is an image. Null, with *why saying why (for the client: no path in
// it), when root is null or the client cannot open the image, or it is none.
sPodDir* AddDeviceAndPartition(sPodDir* root, const char* image_path, const ClientIdentity* client,
                               std::string* why);
// Frees a tree made by GetDeviceList and the devices added to it.
void FreeDeviceList(sPodDir* root);
// Frees the scan results (type folders and found files) of root's partition with
// that path; the partition stays. Nothing happens when there is none.
void FreeSubPodDir(sPodDir* root, const char* partition_path);
// The first partition under root (devices in order, partitions in order) whose path
// equals path exactly; null when none does or root is null.
sPodDir* FindPartition(sPodDir* root, const char* path);

// Scans an open input (its descriptor, or the backend it names) for the types of
// the kinds in type_mask (no kind: every type), at block starts or, with the
// deep-scan bit, at every byte; hangs type folders and found files under partition
// and reports through callback. The descriptor is left open. Returns the engine's
// result (0 for a scan that ran).
int ScanOpenInput(const EngineInput& input, int type_mask, sPodDir* partition, ProgressCallback callback,
                  void* user_data);
// A partition's scan, file system first: the files it lists (read by a sandboxed
// child running as client's user, or the unprivileged one), then ScanOpenInput over
// the partition's bytes (the descriptor opened as the client when it was listed or
// imported, or, for a partition inside an image, its reader); kScanNoFileSystem and
// kScanFileSystemOnly leave one pass out. A carved find that is a listed file is
// reported once, as the listed one. Not when its path names something else by now.
// carved_to (when given) follows the carving as it goes, before each progress call:
// every carved find starting before it has been reported (the positions the callback
// is given are scaled for the percentage).
int SearchRecoveryFileList(sPodDir* partition, int type_mask, ProgressCallback callback, void* user_data,
                           const ClientIdentity* client = nullptr, uint64_t* carved_to = nullptr);
// Copies file from read_fd to target_path, created as the client (never as root).
// Returns 1; *failure (when given) says why the copy is not whole, for the
// client (no path in it), and is empty when it is.
int RecoveryFile(const sPodFile* file, const char* target_path, int read_fd, ProgressCallback callback,
                 void* user_data, const ClientIdentity* client, std::string* failure = nullptr);
// The same from a partition: through its own reader (a partition of an image, an
// image format), following the record's runs (each within the partition or a hole,
// adding up to the size, at most kPodFileMaxRuns: anything else is refused with a
// log line, no file and a *failure that says so), or writing data kept in
// file-system metadata. Returns 1; *failure as for RecoveryFile.
int RecoveryFileFromPartition(const sPodFile* file, const char* target_path, const sPodDir* partition,
                              ProgressCallback callback, void* user_data, const ClientIdentity* client,
                              std::string* failure = nullptr);
