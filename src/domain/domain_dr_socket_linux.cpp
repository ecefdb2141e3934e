// The helper's socket: close-on-exec, and the peer must be root (the service
// manager's helper), or this user on a development socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domain/domain_dr_platform.h"

int ConnectHelperSocket(const std::string& path, bool development, std::string* log_line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *log_line = std::string("error creating socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *log_line = std::string("error connecting to socket: ") + std::strerror(ENAMETOOLONG);
        close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *log_line = std::string("error connecting to socket: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    ucred peer;
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        *log_line = std::string("error connecting to socket: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    if (peer.uid != 0 && !(development && peer.uid == getuid())) {
        *log_line = "error connecting to socket: " + path + " is served by uid " + std::to_string(peer.uid) +
                    ", not root";
        close(fd);
        return -1;
    }
    return fd;
}
