// Confining the file-system child on Linux: limits, an unprivileged uid and a
// system-call filter that allows reading, writing to descriptors already held,
// memory and time, and nothing else (no opening, no new processes, no sockets).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Memory (address space) and CPU limits, no files to create, no core dumps, and
// only max_fds descriptors. False with *why when a limit cannot be set.
bool LimitChild(uint64_t memory_bytes, unsigned cpu_seconds, unsigned max_fds, std::string* why);

// No gain of privileges through exec from now on (what the process holds stays).
bool ForbidNewPrivileges(std::string* why);

// Run as root: drops every group and takes gid and uid for good; no new
// privileges in any case. False with *why when root could be taken back.
bool DropPrivileges(uid_t uid, gid_t gid, std::string* why);

// Loads the filter; from then on only the allowed calls work (others fail with
// EPERM, opening files with EACCES).
bool FilterSystemCalls(std::string* why);
