// The helper's device catalogue, scan service and copies: plain functions the
// worker and the scan thread call; they return records, never wire text.
#pragma once

#include <sys/types.h>

#include <cstdint>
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
// client; returns the new device, or null when root is null or the client cannot
// open the image.
sPodDir* AddDeviceAndPartition(sPodDir* root, const char* image_path, const ClientIdentity* client);
// Frees a tree made by GetDeviceList and the devices added to it.
void FreeDeviceList(sPodDir* root);
// Frees the scan results (type folders and found files) of root's partition with
// that path; the partition stays. Nothing happens when there is none.
void FreeSubPodDir(sPodDir* root, const char* partition_path);
// The first partition under root (devices in order, partitions in order) whose path
// equals path exactly; null when none does or root is null.
sPodDir* FindPartition(sPodDir* root, const char* path);

// Scans the partition for the types of the kinds in type_mask (no kind: every
// type), at block starts or, with the deep-scan bit, at every byte; file system
// first: the files it lists (read by a sandboxed child running as client's user,
// or the unprivileged one), then the carving pass over the partition's open
// descriptor; kScanNoFileSystem and kScanFileSystemOnly leave one out. Type folders
// and found files hang under it and are reported through callback; a carved find
// that is a listed file is reported once, as the listed one. Returns the engine's
// result (0 for a scan that ran).
int SearchRecoveryFileList(sPodDir* partition, int type_mask, ProgressCallback callback, void* user_data,
                           const ClientIdentity* client = nullptr);
// Copies file from read_fd to target_path, created as the client (never as root).
// Returns 1.
int RecoveryFile(const sPodFile* file, const char* target_path, int read_fd, ProgressCallback callback,
                 void* user_data, const ClientIdentity* client);
// The same from a partition: through its own reader (a partition of an image, an
// image format), following the record's runs (each within the partition or a hole,
// adding up to the size, at most kPodFileMaxRuns: anything else is refused with a
// log line and no file), or writing data kept in file-system metadata. Returns 1.
int RecoveryFileFromPartition(const sPodFile* file, const char* target_path, const sPodDir* partition,
                              ProgressCallback callback, void* user_data, const ClientIdentity* client);
