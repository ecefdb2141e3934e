// Strangers against the real helper before it has a client: connections that
// stall, more of them than one user may keep waiting, and a flood of refused
// handshakes, each from another user (uid nobody) than the proper client.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_process.h"
#include "support/protocol_client.h"

using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;
constexpr auto kReplyWait = 10s;

// A stranger: a process of its own running as uid, which makes n connections,
// each sending bytes, and stays alive until the test ends. The test holds the
// connections (the stranger hands them over), as the stranger holds them open.
class Stranger {
public:
    ~Stranger() {
        if (pipe_ >= 0) close(pipe_);  // the stranger ends when this closes
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    std::vector<int> Connect(uid_t uid, const std::string& path, int n, const std::string& bytes) {
        int pair[2];
        std::vector<int> fds;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fds;
        pid_ = fork();
        if (pid_ == 0) {
            close(pair[0]);
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
            for (int i = 0; i < n; ++i) {
                int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
                if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(2);
                if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
                    _exit(3);
                if (!SendDescriptor(pair[1], fd)) _exit(4);
                close(fd);
            }
            char c;
            while (read(pair[1], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(pair[1]);
        pipe_ = pair[0];
        for (int i = 0; i < n; ++i) {
            int fd = ReceiveDescriptor(pipe_);
            if (fd < 0) break;
            fds.push_back(fd);
        }
        return fds;
    }

private:
    // One byte with room for one descriptor beside it.
    struct OneDescriptor {
        char byte = 'f';
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        OneDescriptor() {
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
        }
    };

    static bool SendDescriptor(int via, int fd) {
        OneDescriptor m;
        cmsghdr* cm = CMSG_FIRSTHDR(&m.msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &fd, sizeof(int));
        return sendmsg(via, &m.msg, 0) == 1;
    }

    static int ReceiveDescriptor(int via) {
        pollfd p{via, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;  // bounded: a stranger that failed sends nothing
        OneDescriptor m;
        if (recvmsg(via, &m.msg, MSG_CMSG_CLOEXEC) != 1) return -1;
        cmsghdr* cm = CMSG_FIRSTHDR(&m.msg);
        if (!cm || cm->cmsg_type != SCM_RIGHTS) return -1;
        int fd;
        std::memcpy(&fd, CMSG_DATA(cm), sizeof(int));
        return fd;
    }

    pid_t pid_ = -1;
    int pipe_ = -1;
};

// Whether the helper has closed fd: true at once when it has, else after waiting
// up to limit.
bool ClosedByHelper(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

void CloseAll(std::vector<int>* fds) {
    for (int fd : *fds) close(fd);
    fds->clear();
}

class PendingHandshakes : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    }
    void TearDown() override { CloseAll(&strangers_); }

    // The handshake limit is long: a stranger's stalled connection, read one
    // after another, would hold the proper client up for a minute each.
    void StartHelper() {
        HelperOptions options;
        options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_HANDSHAKE_LIMIT_MS", "60000"}};
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
    }

    // The proper client (root) connects and asks for a reply.
    void ExpectProperClientServed() {
        ProtocolClient proper;
        ASSERT_TRUE(proper.Connect(helper_.socket_path()));
        ASSERT_TRUE(proper.SendRaw(Handshake::ForThisProcess().Bytes() + "COMMAND:PauseSearch:{1}"));
        std::optional<std::string> reply = proper.ReadMessage(kReplyWait);
        ASSERT_TRUE(reply.has_value()) << "the proper client was not served\n" << helper_.StderrText();
        EXPECT_EQ(*reply, "COMMAND:PauseSearch:{}");
    }

    HelperProcess helper_;
    Stranger stranger_;
    std::vector<int> strangers_;
};

TEST_F(PendingHandshakes, StalledStrangersDoNotDelayTheProperClient) {
    StartHelper();
    // Half a handshake each, then nothing.
    strangers_ = stranger_.Connect(kNobody, helper_.socket_path(), 5, Handshake::ForThisProcess().Bytes().substr(0, 20));
    ASSERT_EQ(strangers_.size(), 5u);
    ExpectProperClientServed();
    // Once the client is taken, the strangers' connections are closed unanswered.
    for (int fd : strangers_) EXPECT_TRUE(ClosedByHelper(fd, kReplyWait));
}

// One user may keep only so many connections waiting; past that its oldest are
// closed, its newest wait on, and nobody else is held up.
TEST_F(PendingHandshakes, AUsersOldestWaitingConnectionsAreClosedPastItsCap) {
    StartHelper();
    constexpr int kCap = 8, kMore = 12;
    strangers_ = stranger_.Connect(kNobody, helper_.socket_path(), kCap + kMore, "");
    ASSERT_EQ(strangers_.size(), static_cast<size_t>(kCap + kMore));
    for (int i = 0; i < kMore; ++i)
        EXPECT_TRUE(ClosedByHelper(strangers_[i], kReplyWait)) << "connection " << i << " was kept";
    // The newest were taken after the oldest were closed, and wait on.
    for (int i = kMore; i < kCap + kMore; ++i) EXPECT_FALSE(ClosedByHelper(strangers_[i], 0ms)) << i;
    ExpectProperClientServed();
    EXPECT_NE(helper_.StderrText().find("uid 65534 has 8 connections waiting; closed the oldest"), std::string::npos)
        << helper_.StderrText();
}

// Refusals by the hundred write a handful of lines, and the lines' counts add
// up to every refusal: nothing is lost, nothing floods.
TEST_F(PendingHandshakes, AFloodOfRefusalsIsLoggedAsAFewLinesWithCounts) {
    StartHelper();
    constexpr int kFlood = 300;
    Handshake wrong = Handshake::ForThisProcess();
    wrong.right = "org.pictavo.helper.write";
    for (int sent = 0; sent < kFlood;) {
        // In rounds within the cap, each waited for, so every one is read and refused.
        Stranger flooder;
        std::vector<int> round = flooder.Connect(kNobody, helper_.socket_path(), std::min(8, kFlood - sent), wrong.Bytes());
        ASSERT_FALSE(round.empty());
        for (int fd : round) ASSERT_TRUE(ClosedByHelper(fd, kReplyWait)) << helper_.StderrText();
        sent += static_cast<int>(round.size());
        CloseAll(&round);
    }
    ExpectProperClientServed();  // the counts are written once the client is taken

    std::string log = helper_.StderrText();
    const std::string cause = "uid 65534 did not name the right";
    size_t lines = 0, refusals = 0;
    std::regex count_line(R"( repeated (\d+) times$)");
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.find("did not name the right") == std::string::npos) continue;
        ++lines;
        std::smatch m;
        if (std::regex_search(line, m, count_line)) {
            EXPECT_NE(line.find(cause), std::string::npos) << line;
            refusals += std::stoul(m[1]);
        } else {
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, static_cast<size_t>(kFlood)) << log;
    // One line and one count per few seconds; the flood takes a few seconds at most.
    EXPECT_LE(lines, 10u) << log;
}

// A bus that takes connections and never answers: every pkcheck on it waits.
class SilentBus {
public:
    explicit SilentBus(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 64) == 0;
    }
    ~SilentBus() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    std::string address() const { return "unix:path=" + path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

// While polkit is slow to answer for one client, the other connections are read
// and answered as they come: a polkit check holds up nobody else.
TEST_F(PendingHandshakes, APolkitCheckThatTakesLongHoldsUpNoOtherHandshake) {
    if (access("/usr/bin/pkcheck", X_OK) != 0) GTEST_SKIP() << "no pkcheck here";
    char templ[] = "/tmp/pictavo-bus-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() { rmdir(path.c_str()); }
    } folder{templ};  // after the bus is gone
    SilentBus bus(folder.path + "/bus");
    ASSERT_TRUE(bus.ok());
    HelperOptions options;
    options.environment = {{"PICTAVO_AUTHORIZATION", "polkit"}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
    std::string error;
    ASSERT_TRUE(helper_.Start(options, &error)) << error;

    ProtocolClient waiting;  // its check waits on the silent bus
    ASSERT_TRUE(waiting.Connect(helper_.socket_path()));
    ASSERT_TRUE(waiting.SendHandshake());
    Handshake wrong = Handshake::ForThisProcess();
    wrong.right = "org.pictavo.helper.write";
    for (int i = 0; i < 3; ++i) {
        ProtocolClient refused;
        ASSERT_TRUE(refused.Connect(helper_.socket_path()));
        ASSERT_TRUE(refused.SendRaw(wrong.Bytes()));
        EXPECT_TRUE(refused.WaitForClose(kReplyWait)) << "refusal " << i << " waited for the other's check\n"
                                                      << helper_.StderrText();
    }
    EXPECT_FALSE(waiting.closed());
    EXPECT_FALSE(ClosedByHelper(waiting.fd(), 0ms)) << "the waiting client's check was cut short";
}

}  // namespace
