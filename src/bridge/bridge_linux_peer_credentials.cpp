#include "bridge/bridge_linux_peer_credentials.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

bool ReadPeerIdentity(int socket_fd, ClientIdentity* identity) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred) ||
        cred.pid <= 0)
        return false;
    identity->uid = cred.uid;
    identity->gid = cred.gid;
    identity->pid = cred.pid;
    identity->groups.clear();

    // The groups the peer had when it connected, straight from the socket.
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            identity->groups = groups;
            return true;
        }
        if (errno != ERANGE) break;
        groups.resize(size / sizeof(gid_t) + 1);
    }

    // Older kernels: the process's current groups.
    std::ifstream status("/proc/" + std::to_string(cred.pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Groups:", 0) != 0) continue;
        std::istringstream fields(line.substr(7));
        unsigned long gid = 0;
        while (fields >> gid) identity->groups.push_back(static_cast<gid_t>(gid));
        break;
    }
    return true;
}

uint64_t ReadProcessStartTime(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold spaces or ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields after the name start at 3 (state); start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}
