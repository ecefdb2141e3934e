// File work done with the client's credentials, never root's: a short-lived child
// takes the client's uid, gid and groups, opens the file and passes the descriptor
// back. The kernel's own permission checks then decide what the client may touch.
#pragma once

#include <sys/types.h>

#include <vector>

struct ClientIdentity;

// Places a recovered file must not land on: any file system on these block
// devices, and the one file (dev, ino) being scanned when it is an image.
struct TargetGuard {
    std::vector<dev_t> forbidden_devices;
    bool has_forbidden_file = false;
    dev_t forbidden_file_dev = 0;
    ino_t forbidden_file_ino = 0;
};

// Creates or truncates path for writing as the client: never follows a final
// symbolic link, must end up a regular file, refused when it lies where guard
// forbids (checked before anything is created). Returns the descriptor, or -1 with
// *error set to an errno value (EXDEV for a refused place).
int CreateTargetAsClient(const ClientIdentity* client, const char* path, const TargetGuard* guard,
                         int* error);

// Opens path read-only as the client; it must be a regular file or a block device.
// Returns the descriptor, or -1 with *error set.
int OpenImageAsClient(const ClientIdentity* client, const char* path, int* error);

// Both of the above, and any other work, run in a child that has closed every
// descriptor of the helper's, then taken the client's groups, gid, uid and umask.
// Paths are resolved without the kernel's descriptor links (/proc/self/fd/N and
// the like: ELOOP). work runs in that child, makes raw system calls only, and
// returns a descriptor to pass back or -errno; the result is the passed descriptor,
// or -1 with *error set.
int RunInChildAsClient(const ClientIdentity* client, int (*work)(void* arg), void* arg, int* error);
