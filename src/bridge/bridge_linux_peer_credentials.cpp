#include "bridge/bridge_linux_peer_credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {

struct ProcessFacts {
    mode_t umask = 022;
    uint64_t start_time = 0;
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

// The whole of a small /proc file, read through the process's folder.
bool ReadProcFile(int dir_fd, const char* name, std::string* text) {
    int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text->append(buffer, static_cast<size_t>(n));
    close(fd);
    return n == 0 && !text->empty();
}

bool ParseStatus(const std::string& text, ProcessFacts* facts) {
    std::istringstream lines(text);
    std::string line;
    bool have_umask = false, have_uid = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Umask:") {
            std::string octal;
            fields >> octal;
            char* end = nullptr;
            unsigned long mask = std::strtoul(octal.c_str(), &end, 8);
            have_umask = !octal.empty() && *end == '\0' && mask <= 0777;
            facts->umask = static_cast<mode_t>(mask);
        } else if (key == "Uid:") {
            unsigned long uid = 0;
            have_uid = static_cast<bool>(fields >> uid);
            facts->uid = static_cast<uid_t>(uid);
        } else if (key == "Groups:") {
            facts->groups.clear();
            unsigned long gid = 0;
            while (fields >> gid) facts->groups.push_back(static_cast<gid_t>(gid));
        }
    }
    return have_umask && have_uid;
}

uint64_t ParseStartTime(const std::string& text) {
    // The command name (field 2) is in parentheses and may hold spaces or ')'.
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream fields(text.substr(close_paren + 1));
    std::string field;
    // Fields after the name start at 3 (state); start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

// A pidfd turns readable when its process ends. Asked without a signal, so that
// no permission to signal the client (CAP_KILL, which the service may lack) is needed.
bool StillAlive(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

// Only a kernel without SO_PEERPIDFD falls back to the pid: where it has it and
// fails, the connecting process is gone, and its pid may already be another's.
int PeerPidfd(int socket_fd, pid_t pid) {
    int pidfd = -1;
    socklen_t len = sizeof(pidfd);
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0) return pidfd;
    if (errno != ENOPROTOOPT) return -1;
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// umask, real uid, groups and start time of the process held by pidfd (pid is
// its number), read through its /proc folder; the process must still be alive
// once they are read.
bool ReadProcessFacts(pid_t pid, int pidfd, ProcessFacts* facts) {
    std::string folder = "/proc/" + std::to_string(pid);
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    std::string status, stat;
    bool read = ReadProcFile(dir_fd, "status", &status) && ReadProcFile(dir_fd, "stat", &stat);
    close(dir_fd);
    if (!read || !ParseStatus(status, facts)) return false;
    facts->start_time = ParseStartTime(stat);
    return facts->start_time != 0 && StillAlive(pidfd);
}

}  // namespace

bool ReadPeerIdentity(int socket_fd, ClientIdentity* identity, int* pidfd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred) ||
        cred.pid <= 0)
        return false;
    identity->uid = cred.uid;
    identity->gid = cred.gid;
    identity->pid = cred.pid;
    identity->groups.clear();

    int fd = PeerPidfd(socket_fd, cred.pid);
    if (fd < 0) return false;
    ProcessFacts facts;
    // The uid check matters where the pidfd came from the pid alone.
    if (!ReadProcessFacts(cred.pid, fd, &facts) || facts.uid != cred.uid) {
        close(fd);
        return false;
    }
    identity->umask = facts.umask;
    identity->start_time = facts.start_time;

    // The groups the peer had when it connected, straight from the socket; older
    // kernels: the process's current groups.
    identity->groups = facts.groups;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            identity->groups = groups;
            break;
        }
        if (errno != ERANGE) break;
        groups.resize(size / sizeof(gid_t) + 1);
    }
    *pidfd = fd;
    return true;
}
