// The helper's device, scan and copy service, reached by the worker through
// the service record and the Bridge* functions.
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

enum RecoveryType { kRecoveryTypeAll = 8 };

struct MevrithService {
    sPodDir* device_root;
    int (*InitDisk)(MevrithService*);
    void (*FreeDisk)(MevrithService*);
    void* reserved;
    sPodDir* (*GetDeviceList)(MevrithService*, RecoveryType);
    sPodDir* (*AddDeviceAndPartition)(sPodDir* root, const char* image_path, const ClientIdentity* client);
    void (*FreeDeviceList)(sPodDir* root);
    void (*FreeSubPodDir)(sPodDir* node);
    int (*SearchRecoveryFileList)(MevrithService*, sPodDir* partition, int type_mask,
                                  ProgressCallback callback, void* user_data);
    int (*RecoveryFile)(MevrithService*, const sPodFile* file, const char* target_path, int read_fd,
                        ProgressCallback callback, void* user_data, const ClientIdentity* client);
    void (*FreeRecoveryDirList)(MevrithService*);
};

MevrithService* CreateMevrithService();
void FreeMevrithService(MevrithService* service);

// The first partition under root (devices in order, partitions in order) whose path
// equals path exactly; null when none does or root is null.
sPodDir* FindPartition(sPodDir* root, const char* path);

// Bridge functions called by the helper's worker.
MevrithService* BridgeCreateMevrithService();
void BridgeFreeMevrithService(MevrithService* service);
// Lists devices anew; stores the root through out_root (null on failure) and
// returns the root's node JSON ("" when there is no root).
std::string BridgeGetDeviceList(MevrithService* service, const char* recovery_type, sPodDir** out_root);
// Appends an image device to root; returns the new device's node JSON, or "" when
// the image cannot be opened by the client or root is null.
std::string BridgeAddDeviceAndPartition(MevrithService* service, sPodDir* root, const char* image_path,
                                        const ClientIdentity* client);
void BridgeFreeDeviceList(MevrithService* service, sPodDir* root);
void BridgeFreeSubPodDir(MevrithService* service, sPodDir* root, const char* partition_path);
int BridgeSearchRecoveryFileList(MevrithService* service, sPodDir* partition, int type_mask,
                                 ProgressCallback callback, void* user_data);
// Copies file to target_path, created as the client (never as root).
int BridgeRecoveryFile(MevrithService* service, const sPodFile* file, const char* target_path, int read_fd,
                       ProgressCallback callback, void* user_data, const ClientIdentity* client);
