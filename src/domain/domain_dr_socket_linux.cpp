// The helper's socket: close-on-exec, and the peer must be root (the service
// manager's helper), or this user on a development socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domain/domain_dr_platform.h"
#include "wire/helper_label.h"

// Only composes text. The development form names socket_path twice, once as the place that was
// tried and once inside the command to start a helper there; the other form ignores socket_path.
std::string HelperNotRunningText(const std::string& socket_path, bool development) {
    if (development)
        return "the helper is not running on " + socket_path +
               "; start it there with: sudo systemd-socket-activate -l " + socket_path +
               " --fdname=Listener -E PICTAVO_AUTHORIZATION=environment <build>/src/bridge/PictavoHelper";
    return "the helper is not running; start it with: sudo systemctl start " + std::string(HELPER_LABEL) +
           ".socket (once installed by " + kHelperInstallerPath + ")";
}

// Gives back a connected stream descriptor that the caller must close, or -1 with the reason in
// *log_line; the failure paths after the socket exists close it themselves.
int ConnectHelperSocket(const std::string& path, bool development, std::string* log_line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *log_line = std::string("error creating socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating zero byte, since memcpy copies the path alone.
    // On Linux sun_path holds 108 bytes, so a path of 107 passes and one of 108 is refused here
    // instead of filling the array to its end.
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
        // Kept in a local because building the text below may change errno before it is compared.
        int error = errno;
        *log_line = std::string("error connecting to socket: ") + std::strerror(error);
        // Nobody listens there: say what to do about it.
        if (error == ENOENT || error == ECONNREFUSED) *log_line += "; " + HelperNotRunningText(path, development);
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
    // The uid comes from the kernel, not from anything the peer sends. If this user is uid 1000, a
    // peer of uid 1000 passes only with development set, while uid 0 passes in both modes.
    if (peer.uid != 0 && !(development && peer.uid == getuid())) {
        *log_line = "error connecting to socket: " + path + " is served by uid " + std::to_string(peer.uid) +
                    ", not root";
        close(fd);
        return -1;
    }
    return fd;
}
