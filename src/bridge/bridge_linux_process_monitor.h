// Ends the helper when the client's process is gone.
#pragma once

#include <sys/types.h>

// What the monitor watches: the client's pid and the pidfd taken with its
// connection (-1 for none).
struct MonitoredClient {
    pid_t pid;
    int pidfd;
};

// Thread body; argument is a MonitoredClient (kept for the process's life). Waits
// on the pidfd, else probes the pid with signal 0 every half second, and ends the
// process with _exit(0) as soon as the client is gone.
void* MonitorProcess(void* client);
