// What the helper learns of its peer, on real sockets with real peer processes:
// the umask and start time come from the connecting process itself, and a
// connection whose process is gone (its pid perhaps another's by now) names no one.
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/bridge_linux_peer_credentials.h"

namespace {

// A listening socket in a private folder.
class Listener {
public:
    Listener() {
        char tmpl[] = "/tmp/peer_cred_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/s";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 4) == 0;
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    // Connects from the calling process; -1 on failure. Raw calls only (fork child).
    int Connect() const {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ? fd : -1;
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
    bool ok_ = false;
};

uint64_t StartTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// A peer process that connects, reports, then waits for the pipe to close.
pid_t ConnectingChild(const Listener& listener, mode_t mask, int* release) {
    int go[2];
    if (pipe(go) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        umask(mask);
        if (listener.Connect() < 0) _exit(2);
        char c;
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    close(go[0]);
    *release = go[1];
    return pid;
}

TEST(PeerIdentity, UmaskAndStartTimeAreTheConnectingProcesss) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    for (mode_t mask : {mode_t{027}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        int release = -1;
        pid_t child = ConnectingChild(listener, mask, &release);
        ASSERT_GT(child, 0);
        int conn = listener.Accept();
        ASSERT_GE(conn, 0);
        ClientIdentity identity;
        int pidfd = -1;
        ASSERT_TRUE(ReadPeerIdentity(conn, &identity, &pidfd));
        EXPECT_EQ(identity.pid, child);
        EXPECT_EQ(identity.uid, getuid());
        EXPECT_EQ(identity.umask, mask);
        EXPECT_EQ(identity.start_time, StartTimeOf(child));
        EXPECT_GE(pidfd, 0);
        close(release);
        waitpid(child, nullptr, 0);
        close(pidfd);
        close(conn);
    }
}

// The peer connects and ends; a new process then takes its very pid (clone3 with
// set_tid, as root). Reading by pid would describe that process, umask, start
// time and all, and polkit would answer for it.
TEST(PeerIdentity, AConnectionWhosePeerIsGoneNamesNoOneEvenWhenItsPidIsReused) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    int release = -1;
    pid_t gone = ConnectingChild(listener, 022, &release);
    ASSERT_GT(gone, 0);
    int conn = listener.Accept();
    ASSERT_GE(conn, 0);
    close(release);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    ClientIdentity identity;
    int pidfd = -1;
    EXPECT_FALSE(ReadPeerIdentity(conn, &identity, &pidfd));

    int probe = -1;
    socklen_t len = sizeof(probe);
    if (getsockopt(conn, SOL_SOCKET, 77 /* SO_PEERPIDFD */, &probe, &len) != 0 && errno == ENOPROTOOPT)
        GTEST_SKIP() << "this kernel names a peer by pid only";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a new process a chosen pid";
    pid_t tid = gone;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&tid);
    args.set_tid_size = 1;
    long heir = syscall(SYS_clone3, &args, sizeof(args));
    if (heir == 0) {
        for (;;) pause();
    }
    if (heir < 0) GTEST_SKIP() << "pid " << gone << " could not be taken again: " << std::strerror(errno);
    ASSERT_EQ(heir, gone);
    EXPECT_FALSE(ReadPeerIdentity(conn, &identity, &pidfd)) << "took the process now under pid " << gone;
    kill(static_cast<pid_t>(heir), SIGKILL);
    waitpid(static_cast<pid_t>(heir), nullptr, 0);
    close(conn);
}

}  // namespace
