// Who is on the other end of the connection, as the kernel says.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "mvr/mvr_info.h"

// uid, gid and pid of the connected peer (SO_PEERCRED), its supplementary groups
// at connect time (SO_PEERGROUPS; its /proc status on kernels without it), and,
// from the peer's process, its umask and start time.
//
// The process is held by a pidfd (SO_PEERPIDFD: the connecting process itself,
// even if its pid has been reused since; older kernels: pidfd_open on the pid,
// whose /proc status must then show the peer's uid). Its /proc folder is opened
// and read, and the pidfd must still show the process alive afterwards: the folder
// was then that process's, not a later one's under a reused pid. *pidfd receives
// the descriptor (the caller owns it). False when any of this fails.
bool ReadPeerIdentity(int socket_fd, ClientIdentity* identity, int* pidfd);
