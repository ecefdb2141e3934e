// Ends the helper when the client's process is gone.
#pragma once

#include <sys/types.h>

// Thread body; argument is the client's pid (cast through intptr_t). Waits on a
// pidfd where the kernel has them, else probes with signal 0 every half second,
// and ends the process with _exit(0) as soon as the client is gone.
void* MonitorProcess(void* client_pid);
