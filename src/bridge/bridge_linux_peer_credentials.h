// Who is on the other end of the connection, as the kernel says.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "mvr/mvr_info.h"

// uid, gid and pid of the connected peer (SO_PEERCRED) and its supplementary
// groups at connect time (SO_PEERGROUPS; /proc/<pid>/status on kernels without
// it). False when the kernel gives no credentials.
bool ReadPeerIdentity(int socket_fd, ClientIdentity* identity);

// The process's start time in clock ticks since boot (/proc/<pid>/stat, field 22);
// 0 when it cannot be read. Names the process unambiguously for the policy check.
uint64_t ReadProcessStartTime(pid_t pid);
