// The real PictavoHelper under socket activation on a private socket: handshake,
// the right, dispatch rules and the process's end.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_process.h"
#include "support/protocol_client.h"
#include "wire/copy_answer.h"
#include "wire/helper_label.h"
#include "wire/pod_json.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kReplyWait = 10s;
// Long enough for a reply that is coming; a missing reply costs this much.
constexpr auto kNoReplyWait = 700ms;
constexpr auto kExitWait = 15s;

constexpr char kPercent[] = "COMMAND:FindRecoveryDirList:percent:";
constexpr char kFinish[] = "COMMAND:FindRecoveryDirList:finish:{}";

std::string Right() { return std::string(kHelperRightName); }

bool Contains(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& m : messages)
        if (m == text) return true;
    return false;
}

// A zero-filled sparse image: it takes no room on disk, and a large one keeps a
// scan at full speed busy for many seconds (the tests stop it early).
std::string MakeSparseImage(const std::string& dir, off_t size) {
    std::string path = dir + "/card.img";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "";
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok ? path : "";
}

// The 44 handshake bytes: right (padded or cut to 32) and three native 32-bit ids.
std::string HandshakeBytes(const std::string& right32, uint32_t uid, uint32_t gid, uint32_t pid) {
    std::string bytes = right32;
    bytes.resize(32, '\0');
    auto put = [&bytes](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    put(uid);
    put(gid);
    put(pid);
    return bytes;
}

std::string OwnHandshake() { return HandshakeBytes(Right(), getuid(), getgid(), getpid()); }

class HelperTest : public ::testing::Test {
protected:
    // Every test fixes the policy, so a polkit running on the machine does not
    // change what root or nobody may do.
    void StartHelper(std::vector<std::pair<std::string, std::string>> environment = {
                         {"PICTAVO_AUTHORIZATION", "environment"}}) {
        HelperOptions options;
        options.environment = std::move(environment);
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
    }

    void ConnectAndHandshake() {
        ASSERT_TRUE(client_.Connect(helper_.socket_path()));
        ASSERT_TRUE(client_.SendRaw(OwnHandshake()));
    }

    // The next message, expected to be exactly want.
    void ExpectReply(const std::string& want) {
        std::optional<std::string> got = client_.ReadMessage(kReplyWait);
        ASSERT_TRUE(got.has_value()) << "no reply, wanted " << want << "\nhelper stderr:\n"
                                     << helper_.StderrText();
        EXPECT_EQ(*got, want);
    }

    void ExpectNoMessage() {
        std::optional<std::string> got = client_.ReadMessage(kNoReplyWait);
        EXPECT_FALSE(got.has_value()) << "unexpected " << *got;
    }

    // Lists the devices and imports a sparse image of size bytes; its path.
    std::string ImportImage(off_t size) { return ImportFile(MakeSparseImage(helper_.work_dir(), size)); }

    // Lists the devices and imports the image file image; its path.
    std::string ImportFile(const std::string& image) {
        EXPECT_FALSE(image.empty());
        EXPECT_TRUE(client_.Send("COMMAND:GetDeviceList:{}"));
        EXPECT_TRUE(client_.WaitForPrefix("COMMAND:GetDeviceList:{", kReplyWait).has_value());
        EXPECT_TRUE(client_.Send("COMMAND:AddDeviceAndPartition:{" + image + "}"));
        EXPECT_TRUE(client_.WaitForPrefix("COMMAND:AddDeviceAndPartition:{", kReplyWait).has_value())
            << helper_.StderrText();
        return image;
    }

    // Waits until the helper's output holds text.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if ((helper_.StdoutText() + helper_.StderrText()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Reads on after a StopSearch, appending to *messages, until the scan's finish and
    // the stop's reply have both come. The two are queued by two threads once the stop
    // is acknowledged, so they may come in either order, but last.
    void CollectThroughStopReply(std::vector<std::string>* messages) {
        bool finished = false;
        for (std::string& m : client_.CollectUntilFinish(60s, &finished)) messages->push_back(std::move(m));
        ASSERT_TRUE(finished) << helper_.StderrText();
        if (std::find(messages->begin(), messages->end(), "COMMAND:StopSearch:{}") == messages->end()) {
            std::optional<std::string> reply = client_.ReadMessage(kReplyWait);
            ASSERT_TRUE(reply.has_value());
            messages->push_back(*reply);
        }
        auto reply = std::find(messages->begin(), messages->end(), "COMMAND:StopSearch:{}");
        ASSERT_NE(reply, messages->end());
        ASSERT_GE(messages->size(), 2u);
        EXPECT_GE(reply, messages->end() - 2) << "only the finish may follow the stop's reply";
    }

    HelperProcess helper_;
    ProtocolClient client_;
};

// A client in a child process, using plain system calls only. body returns the
// child's exit code.
pid_t ForkClient(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int ConnectRaw(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
    return fd;
}

bool WriteRaw(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until want has arrived (true), the peer closes or 10 s pass (false).
bool ReadUntil(int fd, const std::string& want) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + kReplyWait;
    while (got.find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// ---------------------------------------------------------------- handshake

TEST_F(HelperTest, AcceptedHandshakeGetsRepliesAndPauseWithoutScanStillReplies) {
    StartHelper();
    ConnectAndHandshake();
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{1}"));
    ExpectReply("COMMAND:PauseSearch:{}");
    ASSERT_TRUE(client_.Send("COMMAND:ResumeSearch:{2}"));
    ExpectReply("COMMAND:ResumeSearch:{}");
    ASSERT_TRUE(client_.Send("COMMAND:StopSearch:{3}"));
    ExpectReply("COMMAND:StopSearch:{}");
    EXPECT_TRUE(helper_.running());
}

struct RefusedCase {
    const char* label;
    std::function<std::string()> bytes;  // what the client sends
    bool stall;                          // keep the connection open afterwards
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class HandshakeRefused : public HelperTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused connection is closed without a byte sent, and the helper takes the
// next connection: a stranger cannot end the service for the proper client.
TEST_P(HandshakeRefused, ConnectionIsClosedUnansweredAndTheNextClientIsServed) {
    // The stall case waits out the handshake limit; a short one keeps it quick.
    StartHelper({{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_HANDSHAKE_LIMIT_MS", "200"}});
    ASSERT_TRUE(client_.Connect(helper_.socket_path()));
    std::string bytes = GetParam().bytes();
    // Commands right behind a bad handshake must not be served either.
    if (bytes.size() >= 44) bytes += "COMMAND:PauseSearch:{1}";
    ASSERT_TRUE(client_.SendRaw(bytes));
    if (!GetParam().stall) shutdown(client_.fd(), SHUT_WR);

    EXPECT_TRUE(client_.WaitForClose(kReplyWait)) << helper_.StderrText();
    EXPECT_EQ(client_.bytes_received(), 0u) << "helper sent something";
    ASSERT_TRUE(WaitForOutput("refused")) << helper_.StderrText();
    std::string log = helper_.StdoutText() + helper_.StderrText();
    // The log says what happened, never what the handshake bytes were.
    EXPECT_EQ(log.find("helper.write"), std::string::npos) << log;

    EXPECT_TRUE(helper_.running()) << "a refused stranger ended the helper";
    ProtocolClient proper;
    ASSERT_TRUE(proper.Connect(helper_.socket_path()));
    ASSERT_TRUE(proper.SendRaw(OwnHandshake() + "COMMAND:PauseSearch:{1}"));
    std::optional<std::string> reply = proper.ReadMessage(kReplyWait);
    ASSERT_TRUE(reply.has_value()) << helper_.StderrText();
    EXPECT_EQ(*reply, "COMMAND:PauseSearch:{}");
}

std::string Padded(std::string text, char pad) {
    text.resize(32, pad);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HandshakeRefused,
    ::testing::Values(
        RefusedCase{"WrongRightName",
                    [] { return HandshakeBytes("org.pictavo.helper.write", getuid(), getgid(), getpid()); }, false},
        RefusedCase{"RightNamePrefixOnly",
                    [] { return HandshakeBytes("org.pictavo.helper.rea", getuid(), getgid(), getpid()); }, false},
        RefusedCase{"PaddedWithSpaces",
                    [] { return HandshakeBytes(Padded(Right(), ' '), getuid(), getgid(), getpid()); }, false},
        RefusedCase{"GarbageAfterTerminator",
                    [] {
                        std::string r = Padded(Right(), '\0');
                        r[31] = 'x';
                        return HandshakeBytes(r, getuid(), getgid(), getpid());
                    },
                    false},
        RefusedCase{"AllZero", [] { return HandshakeBytes("", getuid(), getgid(), getpid()); }, false},
        RefusedCase{"UidNotThePeers",
                    [] { return HandshakeBytes(Right(), getuid() + 1000, getgid(), getpid()); }, false},
        RefusedCase{"GidNotThePeers",
                    [] { return HandshakeBytes(Right(), getuid(), getgid() + 1000, getpid()); }, false},
        RefusedCase{"PidNotThePeers", [] { return HandshakeBytes(Right(), getuid(), getgid(), 1); }, false},
        RefusedCase{"ShortReadThenClose", [] { return Right(); }, false},
        RefusedCase{"OnlyTheRightThenClose", [] { return OwnHandshake().substr(0, 40); }, false},
        RefusedCase{"ShortReadThenStall", [] { return OwnHandshake().substr(0, 20); }, true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.label); });

// Strangers by the dozen, at once, in every refused form (stalled ones among
// them), under the same activation as the service manager's: the proper client
// that comes after them is still served, by the one helper process.
TEST_F(HelperTest, ABurstOfRefusedHandshakesLeavesTheProperClientServed) {
    StartHelper({{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_HANDSHAKE_LIMIT_MS", "100"}});
    const std::string path = helper_.socket_path();
    const std::string forms[] = {
        HandshakeBytes("org.pictavo.helper.write", getuid(), getgid(), getpid()),
        HandshakeBytes(Right(), getuid() + 1000, getgid(), getpid()),
        HandshakeBytes(Right(), getuid(), getgid(), 1),
        OwnHandshake().substr(0, 20),
        "",
    };
    std::vector<int> strangers;
    for (int i = 0; i < 40; ++i) {
        int fd = ConnectRaw(path);
        ASSERT_GE(fd, 0) << "connection " << i << " not taken";
        const std::string& bytes = forms[i % std::size(forms)];
        ASSERT_TRUE(bytes.empty() || WriteRaw(fd, bytes));
        if (i % 2 == 0) shutdown(fd, SHUT_WR);  // the rest stall with the connection open
        strangers.push_back(fd);
    }
    ProtocolClient proper;
    ASSERT_TRUE(proper.Connect(path));
    ASSERT_TRUE(proper.SendRaw(OwnHandshake() + "COMMAND:PauseSearch:{1}"));
    // A stalled stranger costs the limit: at most 20 of them at 100 ms, with room to spare.
    std::optional<std::string> reply = proper.ReadMessage(60s);
    ASSERT_TRUE(reply.has_value()) << helper_.StderrText();
    EXPECT_EQ(*reply, "COMMAND:PauseSearch:{}");
    EXPECT_TRUE(helper_.running());
    for (int fd : strangers) {
        char c;
        EXPECT_LE(recv(fd, &c, 1, MSG_DONTWAIT), 0) << "a stranger got a byte";
        close(fd);
    }
}

// ---------------------------------------------------------------- the right

struct PolicyCase {
    const char* label;
    const char* allowed_group;  // PICTAVO_ALLOWED_GROUP, or null for none
    gid_t primary_gid;
    std::vector<gid_t> groups;
    bool granted;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.label; }

class EnvironmentPolicy : public HelperTest, public ::testing::WithParamInterface<PolicyCase> {};

// An unprivileged client (uid nobody) with the case's groups asks for a reply.
TEST_P(EnvironmentPolicy, GrantsRootAndMembersOfTheConfiguredGroupOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const PolicyCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> env = {{"PICTAVO_AUTHORIZATION", "environment"}};
    if (c.allowed_group) env.emplace_back("PICTAVO_ALLOWED_GROUP", c.allowed_group);
    StartHelper(env);
    // The service manager makes the socket 0666; the private folder must let the user through.
    ASSERT_EQ(chmod(helper_.work_dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(helper_.socket_path().c_str(), 0666), 0);

    const uid_t nobody = 65534;
    std::string path = helper_.socket_path();
    pid_t child = ForkClient([&]() -> int {
        if (setgroups(c.groups.size(), c.groups.data()) != 0) return 10;
        if (setresgid(c.primary_gid, c.primary_gid, c.primary_gid) != 0) return 11;
        if (setresuid(nobody, nobody, nobody) != 0) return 12;
        int fd = ConnectRaw(path);
        if (fd < 0) return 13;
        if (!WriteRaw(fd, HandshakeBytes(Right(), getuid(), getgid(), getpid()))) return 14;
        if (!WriteRaw(fd, "COMMAND:PauseSearch:{1}")) return 3;
        return ReadUntil(fd, "COMMAND:PauseSearch:{}") ? 0 : 3;
    });
    int child_code = WaitChild(child);
    ASSERT_TRUE(child_code == 0 || child_code == 3) << "client set-up failed with " << child_code;
    if (c.granted) {
        EXPECT_EQ(child_code, 0) << helper_.StderrText();
        // Served, then ended by the monitor once the client process is gone.
        EXPECT_EQ(helper_.WaitExitCode(kExitWait), std::optional<int>(0));
    } else {
        EXPECT_EQ(child_code, 3) << "refused client got a reply";
        EXPECT_TRUE(WaitForOutput("does not hold")) << helper_.StderrText();
        EXPECT_TRUE(helper_.running()) << "a refused client ended the helper";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentPolicy,
    ::testing::Values(PolicyCase{"NoGroupConfigured", nullptr, 65534, {}, false},
                      PolicyCase{"NotInGroup", "4242", 65534, {4243}, false},
                      PolicyCase{"SupplementaryGroupByNumber", "4242", 65534, {4242}, true},
                      PolicyCase{"PrimaryGroupByNumber", "4242", 4242, {}, true},
                      PolicyCase{"SupplementaryGroupByName", "users", 65534, {100}, true},
                      PolicyCase{"UnknownGroupName", "no-such-group-here", 65534, {100}, false}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.label); });

// The service may run without the right to signal other users' processes
// (CAP_KILL): its checks on the client's process must not need it, and the monitor
// still ends the helper when the client goes.
TEST_F(HelperTest, AnUnprivilegedClientIsServedByAHelperThatMayNotSignalIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
    HelperOptions options;
    options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_ALLOWED_GROUP", "4242"}};
    options.executable = "/usr/bin/setpriv";
    options.arguments = {"--bounding-set=-kill", BuiltHelperPath()};
    std::string error;
    ASSERT_TRUE(helper_.Start(options, &error)) << error;
    ASSERT_EQ(chmod(helper_.work_dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(helper_.socket_path().c_str(), 0666), 0);
    const std::string path = helper_.socket_path();
    pid_t child = ForkClient([&]() -> int {
        gid_t groups[] = {4242};
        if (setgroups(1, groups) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 10;
        int fd = ConnectRaw(path);
        if (fd < 0) return 13;
        if (!WriteRaw(fd, HandshakeBytes(Right(), getuid(), getgid(), getpid()) + "COMMAND:PauseSearch:{1}"))
            return 14;
        return ReadUntil(fd, "COMMAND:PauseSearch:{}") ? 0 : 3;
    });
    EXPECT_EQ(WaitChild(child), 0) << helper_.StderrText();
    EXPECT_EQ(helper_.WaitExitCode(kExitWait), std::optional<int>(0)) << helper_.StderrText();
}

// Where polkit is asked but cannot answer (not running here, or it refuses), the
// client is refused: the check fails closed.
TEST_F(HelperTest, PolkitThatCannotAuthorizeRefusesEvenRoot) {
    if (access("/run/dbus/system_bus_socket", F_OK) == 0)
        GTEST_SKIP() << "a system bus runs here; polkit may answer for root";
    StartHelper({{"PICTAVO_AUTHORIZATION", "polkit"}});
    ConnectAndHandshake();
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{1}"));
    EXPECT_TRUE(client_.WaitForClose(kExitWait));
    EXPECT_EQ(client_.bytes_received(), 0u);
    EXPECT_TRUE(WaitForOutput("refused")) << helper_.StderrText();
}

// ---------------------------------------------------------------- dispatch

TEST_F(HelperTest, UnknownAndMalformedCommandsAreDroppedWithoutReply) {
    StartHelper();
    ConnectAndHandshake();
    const char* dropped[] = {
        "COMMAND:NoSuchCommand:{}",
        "COMMAND:getdevicelist:{}",
        "COMMAND:PauseSearch:{-1}",
        "COMMAND:PauseSearch:{12a}",
        "COMMAND:ResumeSearch:{ 7}",
        "COMMAND:StopSearch:{99999999999999999999999}",
        "COMMAND:PauseSearch:7}",
        "COMMAND:PreviewSelectedFile:{\"name\":1}",
        "COMMAND:PreviewSelectedFile:{}",
        "COMMAND:RecoverySelectedFile:{\"name\":\"a.jpg\",\"dir\":\"\",\"path\":\"/tmp/x\"}",
        "COMMAND:AddDeviceAndPartition:{}",
        "COMMAND:FreeSubPodDir:{/no/such/partition}",
        "COMMAND:FindRecoveryDirList:1:/dev/none}",
        "COMMAND:",
        "garbage before any command",
    };
    // One at a time, each followed by a command that must be the next reply.
    int seq = 100;
    for (const char* message : dropped) {
        SCOPED_TRACE(message);
        ASSERT_TRUE(client_.Send(message));
        ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{" + std::to_string(++seq) + "}"));
        ExpectReply("COMMAND:PauseSearch:{}");
    }
    EXPECT_TRUE(helper_.running());
    EXPECT_NE(helper_.StdoutText().find("unknown command"), std::string::npos);
}

// A path cannot hold a zero byte; cut there it would name another file, here the
// imported image itself, which would be imported again or scanned.
TEST_F(HelperTest, PathArgumentsHoldingAZeroByteAreDropped) {
    StartHelper();
    ConnectAndHandshake();
    const std::string image = ImportImage(off_t{1} << 20);
    ASSERT_FALSE(HasFailure());
    const std::string cut = image + std::string("\0.other", 7);
    const std::string dropped[] = {
        "COMMAND:AddDeviceAndPartition:{" + cut + "}",
        "COMMAND:FindRecoveryDirList:{0:" + cut + "}",
    };
    // Followed by a command that leaves a scan alone, so a wrongly started one
    // runs to its finish message.
    for (const std::string& message : dropped) {
        SCOPED_TRACE(message.substr(0, 40));
        ASSERT_TRUE(client_.Send(message));
        ASSERT_TRUE(client_.Send("COMMAND:StopRecoveryFile:{}"));
        ExpectReply("COMMAND:StopRecoveryFile:{}");
    }
    ExpectNoMessage();
    EXPECT_TRUE(helper_.running());
}

TEST_F(HelperTest, StaleSequenceNumbersAreDroppedAndStopRecoveryIgnoresItsNumber) {
    StartHelper();
    ConnectAndHandshake();
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{5}"));
    ExpectReply("COMMAND:PauseSearch:{}");
    // None of these is above 5.
    for (const char* stale : {"COMMAND:PauseSearch:{5}", "COMMAND:ResumeSearch:{3}", "COMMAND:StopSearch:{4}",
                              "COMMAND:ResumeSearch:{}", "COMMAND:PauseSearch:{0}"}) {
        SCOPED_TRACE(stale);
        ASSERT_TRUE(client_.Send(stale));
        ExpectNoMessage();
    }
    ASSERT_TRUE(client_.Send("COMMAND:StopRecoveryFile:{1}"));
    ExpectReply("COMMAND:StopRecoveryFile:{}");
    ASSERT_TRUE(client_.Send("COMMAND:ResumeSearch:{6}"));
    ExpectReply("COMMAND:ResumeSearch:{}");
}

// Numbers past the range of a 32-bit counter are still numbers above the last one;
// the largest a message can carry is taken and nothing can follow it.
TEST_F(HelperTest, SequenceNumbersBeyondThirtyTwoBitsAreStillTaken) {
    StartHelper();
    ConnectAndHandshake();
    const struct {
        const char* message;
        bool served;
    } steps[] = {
        {"COMMAND:PauseSearch:{2147483647}", true},
        {"COMMAND:ResumeSearch:{2147483648}", true},
        {"COMMAND:StopSearch:{4294967295}", true},
        {"COMMAND:PauseSearch:{4294967296}", true},
        {"COMMAND:ResumeSearch:{4294967297}", true},
        {"COMMAND:StopSearch:{1}", false},
        {"COMMAND:StopSearch:{18446744073709551615}", true},
        {"COMMAND:PauseSearch:{18446744073709551615}", false},
        {"COMMAND:PauseSearch:{0}", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.message);
        ASSERT_TRUE(client_.Send(step.message));
        if (step.served) {
            std::string name(step.message + 8, std::strchr(step.message + 8, ':'));
            ExpectReply("COMMAND:" + name + ":{}");
        } else {
            ExpectNoMessage();
        }
    }
}

// Messages that wait together are served in the order they came.
TEST_F(HelperTest, QueuedCommandsAreServedOldestFirst) {
    StartHelper();
    ConnectAndHandshake();
    std::string batch;
    std::vector<std::string> want;
    // A device listing first keeps the worker busy while the rest queue up.
    batch += "COMMAND:GetDeviceList:{}";
    const char* names[] = {"PauseSearch", "ResumeSearch", "StopSearch"};
    for (int i = 1; i <= 30; ++i) {
        const char* name = names[i % 3];
        batch += std::string("COMMAND:") + name + ":{" + std::to_string(i) + "}";
        want.push_back(std::string("COMMAND:") + name + ":{}");
        if (i % 10 == 0) {
            batch += "COMMAND:StopRecoveryFile:{0}";
            want.push_back("COMMAND:StopRecoveryFile:{}");
        }
    }
    ASSERT_TRUE(client_.SendRaw(batch));
    std::optional<std::string> list = client_.ReadMessage(kReplyWait);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->rfind("COMMAND:GetDeviceList:{", 0), 0u) << *list;
    for (const std::string& w : want) ExpectReply(w);
}

// A client that does not read for a while: the helper's writes wait for room and
// every reply still arrives, whole and in order. (The helper stops reading while
// its queue is full, so the commands go out from a thread of their own, as the
// client program's do.)
TEST_F(HelperTest, RepliesSurviveAClientThatReadsLate) {
    StartHelper();
    ConnectAndHandshake();
    const char* names[] = {"PauseSearch", "ResumeSearch", "StopSearch"};
    std::string batch;
    const int count = 12000;  // some 250 KiB of replies, more than a socket buffer holds
    for (int i = 1; i <= count; ++i)
        batch += std::string("COMMAND:") + names[i % 3] + ":{" + std::to_string(i) + "}";
    bool sent = false;
    std::thread sender([&] { sent = client_.SendRaw(batch); });
    std::this_thread::sleep_for(300ms);
    int wrong = 0;
    std::string got_instead;
    for (int i = 1; i <= count && !wrong; ++i) {
        std::optional<std::string> got = client_.ReadMessage(kReplyWait);
        if (!got || *got != std::string("COMMAND:") + names[i % 3] + ":{}") {
            wrong = i;
            got_instead = got.value_or("nothing");
        }
    }
    if (wrong) shutdown(client_.fd(), SHUT_RDWR);  // frees a sender stuck on a full socket
    sender.join();
    EXPECT_EQ(wrong, 0) << "reply " << wrong << " was " << got_instead;
    EXPECT_TRUE(sent);
}

// A reply split over the reader's reads and a command arriving in pieces.
TEST_F(HelperTest, CommandsSplitAcrossWritesAreHandledOnce) {
    StartHelper();
    ConnectAndHandshake();
    ASSERT_TRUE(client_.SendRaw("COMMAND:Pause"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client_.SendRaw("Search:{1"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client_.SendRaw("0}COMMAND:ResumeSearch:{11}"));
    ExpectReply("COMMAND:PauseSearch:{}");
    ExpectReply("COMMAND:ResumeSearch:{}");
    ExpectNoMessage();
}

// A message over the cap stops the reader; the helper does not crash and still
// ends normally with its client's process.
TEST_F(HelperTest, OversizedMessageStopsReadingButNotTheHelper) {
    StartHelper();
    ConnectAndHandshake();
    std::string huge = "COMMAND:PreviewSelectedFile:{\"name\":\"" + std::string((1 << 20) + 4096, 'a');
    ASSERT_TRUE(client_.SendRaw(huge));
    ASSERT_TRUE(WaitForOutput("reading stopped")) << helper_.StderrText();
    ASSERT_TRUE(client_.Send("\"}COMMAND:PauseSearch:{1}"));
    ExpectNoMessage();
    EXPECT_TRUE(helper_.running());
}

// ---------------------------------------------------------------- a client that does not read

// The helper's resident memory in bytes, or 0 when it cannot be read.
uint64_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A client that writes as fast as it can and never reads: the helper stops reading
// once its queue is full, so its memory stays put and the client's writes wait;
// the helper still ends with the client's process.
TEST_F(HelperTest, AClientThatSendsWithoutReadingCannotGrowTheHelper) {
    StartHelper();
    const std::string path = helper_.socket_path();
    // What the client has written so far, shared with the forked client.
    auto* written = static_cast<std::atomic<uint64_t>*>(
        mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(written, MAP_FAILED);
    new (written) std::atomic<uint64_t>(0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    pid_t child = ForkClient([&]() -> int {
        close(ready[0]);
        int fd = ConnectRaw(path);
        if (fd < 0) return 13;
        if (!WriteRaw(fd, OwnHandshake() + "COMMAND:PauseSearch:{1}") || !ReadUntil(fd, "COMMAND:PauseSearch:{}"))
            return 14;
        (void)!write(ready[1], "r", 1);
        // Commands that each get a reply, among unknown ones of 64 KiB that get none.
        std::string chunk;
        for (int i = 0; i < 100; ++i) chunk += "COMMAND:StopRecoveryFile:{}";
        chunk += "COMMAND:NoSuchCommand:{" + std::string(64 << 10, 'a') + "}";
        while (written->load() < kGiB) {
            if (!WriteRaw(fd, chunk)) return 15;
            written->fetch_add(chunk.size());
        }
        return 0;
    });
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << helper_.StderrText();
    close(ready[0]);
    const uint64_t idle = ResidentBytes(helper_.pid());
    ASSERT_GT(idle, 0u);

    // Watch until the client has sent its gigabyte or has been held back for a
    // second (its writes wait on a full socket).
    uint64_t peak = idle, last = 0;
    auto still_since = std::chrono::steady_clock::now();
    const auto give_up = still_since + 120s;
    while (written->load() < kGiB && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
        peak = std::max(peak, ResidentBytes(helper_.pid()));
        uint64_t now_written = written->load();
        if (now_written != last) {
            last = now_written;
            still_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still_since > 1s) {
            break;
        }
    }
    const uint64_t sent = written->load();
    RecordProperty("client_sent_bytes", std::to_string(sent));
    RecordProperty("helper_growth_bytes", std::to_string(peak - idle));
    EXPECT_LT(peak - idle, uint64_t{64} << 20) << "sent " << sent << " bytes";
    EXPECT_LT(sent, kGiB) << "the helper read everything";

    kill(child, SIGKILL);
    WaitChild(child);
    auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(helper_.WaitExitCode(kExitWait), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 5s);
    munmap(written, sizeof(std::atomic<uint64_t>));
}

// An image of many small pictures, one per 512-byte block.
std::string MakeImageOfPictures(const std::string& dir, int count) {
    std::ifstream in(std::string(PICTAVO_MVR_FIXTURES) + "/drawing.gif", std::ios::binary);
    std::string gif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (gif.empty() || gif.size() > 512) return "";
    std::string block = gif;
    block.resize(512, '\0');
    std::string path = dir + "/pictures.img";
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < count; ++i) out.write(block.data(), block.size());
    return out ? path : "";
}

// With found files queued faster than the client takes them, a StopSearch is
// carried out as it arrives, not after the stream: the scan stops early, the
// reply comes behind the messages queued before it, and only the finish follows.
TEST_F(HelperTest, StopLandsAtOnceBehindALongStreamOfFoundFiles) {
    StartHelper();
    ConnectAndHandshake();
    const int count = 100000;
    const std::string image = ImportFile(MakeImageOfPictures(helper_.work_dir(), count));
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image + "}"));
    std::optional<std::string> first = client_.ReadMessage(kReplyWait);
    ASSERT_TRUE(first.has_value());
    // Not reading now: the stream piles up in front of the stop. However long this
    // lasts, a bounded queue holds the scan a few thousand files ahead at most; the
    // second only gives a helper without a bound time to run far ahead.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(client_.Send("COMMAND:StopSearch:{1}"));
    ASSERT_TRUE(WaitForOutput("StopSearch: ")) << helper_.StdoutText();
    EXPECT_NE(helper_.StdoutText().find("StopSearch: the scan is stopping"), std::string::npos)
        << helper_.StdoutText();

    std::vector<std::string> messages = {*first};
    CollectThroughStopReply(&messages);
    ASSERT_FALSE(HasFailure());
    auto reply = std::find(messages.begin(), messages.end(), "COMMAND:StopSearch:{}");
    const auto files = std::count_if(messages.begin(), reply, [](const std::string& m) {
        return m.rfind("COMMAND:FindRecoveryDirList:file:", 0) == 0;
    });
    RecordProperty("files_before_stop", static_cast<int>(files));
    EXPECT_LT(files, count / 2) << "the scan ran on behind the stop";
    ExpectNoMessage();
}

// A client that falls behind the stream and then pauses or stops: every find the
// engine made before the control (the carved ones held back until the carving has
// passed them included) reaches the client before the finish, each in the place the
// whole scan puts it, and the stop's answer is still followed only by the finish.
class StopBehindAFullQueue : public HelperTest, public ::testing::WithParamInterface<bool> {
protected:
    static bool IsFile(const std::string& m) { return m.rfind("COMMAND:FindRecoveryDirList:file:", 0) == 0; }

    // The number of finds the helper's log says the last scan made.
    std::optional<uint64_t> FindsReported() {
        if (!WaitForOutput(" finds\n", 30s)) return std::nullopt;
        const std::string log = helper_.StdoutText();
        const size_t end = log.rfind(" finds\n");
        const size_t begin = log.rfind(" after ", end);
        if (begin == std::string::npos) return std::nullopt;
        return std::stoull(log.substr(begin + 7, end - begin - 7));
    }
};

TEST_P(StopBehindAFullQueue, LosesNoFindMadeBeforeIt) {
    const bool pause_first = GetParam();
    StartHelper();
    ConnectAndHandshake();
    const std::string image = ImportFile(MakeImageOfPictures(helper_.work_dir(), 40000));
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image + "}"));
    // Not reading: the socket and then the helper's queue fill, and the scan waits.
    ASSERT_TRUE(WaitForOutput("the scan waits", 60s)) << helper_.StdoutText();
    std::vector<std::string> messages;
    if (pause_first) {
        ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{1}"));
        ASSERT_TRUE(client_.WaitForPrefix("COMMAND:PauseSearch:{}", 60s, &messages).has_value());
        messages.push_back("COMMAND:PauseSearch:{}");
    }
    ASSERT_TRUE(client_.Send(pause_first ? "COMMAND:StopSearch:{2}" : "COMMAND:StopSearch:{1}"));
    CollectThroughStopReply(&messages);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> stopped;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(stopped), IsFile);

    const std::optional<uint64_t> made = FindsReported();
    ASSERT_TRUE(made.has_value()) << helper_.StdoutText();
    RecordProperty("finds_before_stop", static_cast<int>(*made));
    EXPECT_EQ(stopped.size(), *made) << "finds made before the stop were not sent";

    // The same scan run to its end: the stopped one sent its first finds, in order.
    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image + "}"));
    bool finished = false;
    std::vector<std::string> whole;
    for (const std::string& m : client_.CollectUntilFinish(120s, &finished))
        if (IsFile(m)) whole.push_back(m);
    ASSERT_TRUE(finished);
    ASSERT_LT(stopped.size(), whole.size()) << "the scan ended before the stop";
    EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), whole.begin()))
        << "the stopped scan's finds are not the whole scan's first ones";
}

INSTANTIATE_TEST_SUITE_P(Controls, StopBehindAFullQueue, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PauseThenStop" : "Stop");
                         });

// A client's path with line breaks in it goes into the helper's log (its own lines
// and the engine's "Processing:" line) as one line each: it cannot forge a line.
TEST_F(HelperTest, AClientsPathCannotForgeLogLines) {
    StartHelper();
    ConnectAndHandshake();
    const std::string image = helper_.work_dir() + "/card\nhandshake: accepted pid 1 (uid 0, gid 0)\n.img";
    {
        std::ofstream out(image, std::ios::binary);
        out << std::string(64 << 10, '\0');
    }
    ASSERT_TRUE(client_.Send("COMMAND:GetDeviceList:{}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:GetDeviceList:{", kReplyWait).has_value());
    ASSERT_TRUE(client_.Send("COMMAND:AddDeviceAndPartition:{" + image + "}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:AddDeviceAndPartition:{", kReplyWait).has_value());
    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image + "}"));
    bool finished = false;
    client_.CollectUntilFinish(60s, &finished);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(client_.Send("COMMAND:FreeSubPodDir:{/no/such\npartition}"));
    ASSERT_TRUE(WaitForOutput("FreeSubPodDir: no partition /no/such?partition"));

    const std::string log = helper_.StdoutText() + helper_.StderrText();
    EXPECT_NE(log.find("Processing: "), std::string::npos) << log;
    std::istringstream lines(log);
    int accepted = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("handshake: accepted") != std::string::npos &&
            line.find("card?handshake: accepted pid 1 (uid 0, gid 0)?.img") == std::string::npos)
            ++accepted;
        EXPECT_NE(line.rfind(".img", 0), 0u) << "a line begun by the client:\n" << log;
    }
    EXPECT_EQ(accepted, 1) << "only the helper's own handshake line:\n" << log;
}

// ---------------------------------------------------------------- end of the helper

// Through the pidfd the helper ends within milliseconds of its client, through the
// fallback probe within half a second; the limit leaves room for a loaded machine.
constexpr auto kExitAfterClientLimit = 5s;

class ClientProcessEnds : public HelperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClientProcessEnds, HelperExitsWithStatusZeroSoonAfter) {
    const bool mid_scan = GetParam();
    StartHelper();
    const std::string path = helper_.socket_path();
    const std::string image = mid_scan ? MakeSparseImage(helper_.work_dir(), off_t{64} << 30) : "";
    pid_t child = ForkClient([&]() -> int {
        int fd = ConnectRaw(path);
        if (fd < 0) return 13;
        if (!WriteRaw(fd, OwnHandshake() + "COMMAND:PauseSearch:{1}")) return 14;
        if (!ReadUntil(fd, "COMMAND:PauseSearch:{}")) return 3;
        if (!mid_scan) return 0;
        if (!WriteRaw(fd, "COMMAND:GetDeviceList:{}") || !ReadUntil(fd, "COMMAND:GetDeviceList:")) return 4;
        if (!WriteRaw(fd, "COMMAND:AddDeviceAndPartition:{" + image + "}") ||
            !ReadUntil(fd, "COMMAND:AddDeviceAndPartition:"))
            return 5;
        if (!WriteRaw(fd, "COMMAND:FindRecoveryDirList:{0:" + image + "}") || !ReadUntil(fd, kPercent)) return 6;
        // Ends with the connection open and the scan running: the process's end is what counts.
        return 0;
    });
    ASSERT_EQ(WaitChild(child), 0) << helper_.StderrText();
    auto ended = std::chrono::steady_clock::now();
    std::optional<int> code = helper_.WaitExitCode(kExitWait);
    ASSERT_TRUE(code.has_value()) << "helper still running";
    EXPECT_EQ(*code, 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    RecordProperty("exit_after_client_ms", static_cast<int>(took.count()));
    EXPECT_LT(took, kExitAfterClientLimit);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientProcessEnds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "MidScan" : "Idle");
                         });

// End of stream is not the end: the helper waits for the client's process, and a
// write to a client that no longer reads neither kills it (SIGPIPE) nor stops it.
TEST_F(HelperTest, OutlivesAClosedConnectionAndFailedWritesUntilTheClientEnds) {
    StartHelper();
    std::string path = helper_.socket_path();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = ForkClient([&]() -> int {
        close(go[1]);
        int fd = ConnectRaw(path);
        if (fd < 0) return 13;
        if (!WriteRaw(fd, OwnHandshake())) return 14;
        // No longer reading: every reply the helper writes fails with EPIPE.
        shutdown(fd, SHUT_RD);
        if (!WriteRaw(fd, "COMMAND:PauseSearch:{1}COMMAND:StopRecoveryFile:{2}")) return 15;
        shutdown(fd, SHUT_WR);
        char c;
        (void)!read(go[0], &c, 1);
        return 0;
    });
    close(go[0]);
    EXPECT_TRUE(WaitForOutput("failed")) << helper_.StderrText();
    EXPECT_TRUE(WaitForOutput("closed the connection")) << helper_.StdoutText();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(helper_.running()) << "helper ended before its client process";
    close(go[1]);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(helper_.WaitExitCode(kExitWait), std::optional<int>(0));
}

// ---------------------------------------------------------------- a client that stops reading

struct StallCase {
    const char* label;
    bool reads_a_byte_now_and_then;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.label; }

class StalledClient : public HelperTest, public ::testing::WithParamInterface<StallCase> {};

// A client that takes nothing (or a byte now and then) while a scan streams to it
// loses its scan and its connection once the limit has passed, and the helper ends,
// so that a fresh one can serve the next client.
TEST_P(StalledClient, LosesItsScanAndItsConnection) {
    StartHelper({{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_CLIENT_STALL_LIMIT", "1"}});
    ConnectAndHandshake();
    const std::string image = ImportFile(MakeImageOfPictures(helper_.work_dir(), 100000));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image + "}"));
    ASSERT_TRUE(client_.ReadMessage(kReplyWait).has_value());

    std::optional<int> code;
    for (int round = 0; round < 100 && !code; ++round) {
        code = helper_.WaitExitCode(300ms);
        char byte;
        if (GetParam().reads_a_byte_now_and_then) recv(client_.fd(), &byte, 1, MSG_DONTWAIT);
    }
    ASSERT_TRUE(code.has_value()) << "the helper waits on for a client that does not read\n" << helper_.StderrText();
    EXPECT_EQ(*code, 1);
    std::string log = helper_.StderrText();
    EXPECT_NE(log.find("the client read nothing for 1 s"), std::string::npos) << log;
    EXPECT_NE(log.find("the stalled client's scan is stopped"), std::string::npos) << log;
    EXPECT_NE(helper_.StdoutText().find("FindRecoveryDirList: scan of"), std::string::npos);
    // What was already on its way is there to read, then the connection's end.
    EXPECT_TRUE(client_.WaitForClose(30s));
}

INSTANTIATE_TEST_SUITE_P(Readers, StalledClient,
                         ::testing::Values(StallCase{"ReadsNothing", false}, StallCase{"ReadsAByteNowAndThen", true}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.label); });

// A paused scan sends nothing, and a client with nothing waiting for it is not
// stalled, however long it waits: past the limit the scan goes on when resumed.
TEST_F(HelperTest, APausedScanIsNotAStall) {
    StartHelper({{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_CLIENT_STALL_LIMIT", "1"}});
    ConnectAndHandshake();
    std::string image = ImportImage(off_t{64} << 30);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{0:" + image + "}"));
    ASSERT_TRUE(client_.WaitForPrefix(kPercent, 60s).has_value()) << helper_.StderrText();
    std::vector<std::string> skipped;
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{1}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:PauseSearch:{}", kReplyWait, &skipped).has_value());
    if (Contains(skipped, kFinish)) GTEST_SKIP() << "the scan ended before the pause";
    // Twice the limit with nothing to read.
    std::optional<std::string> quiet = client_.ReadMessage(2500ms);
    EXPECT_FALSE(quiet.has_value()) << "scan message while paused: " << *quiet;
    ASSERT_TRUE(helper_.running()) << helper_.StderrText();

    skipped.clear();
    ASSERT_TRUE(client_.Send("COMMAND:ResumeSearch:{2}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:ResumeSearch:{}", kReplyWait, &skipped).has_value());
    ASSERT_TRUE(client_.Send("COMMAND:StopSearch:{3}"));
    bool finished = Contains(skipped, kFinish);
    if (!finished) client_.CollectUntilFinish(60s, &finished);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(helper_.running());
    EXPECT_EQ(helper_.StderrText().find("cut off"), std::string::npos) << helper_.StderrText();
}

}  // namespace

// ---------------------------------------------------------------- a real scan

// Pause holds a running scan until resume; a device list may be replaced and
// freed meanwhile without pulling the partition from under the scan; after the
// stop's reply only the finish message follows.
TEST_F(HelperTest, PauseResumeStopARunningScanWhileTheDeviceListChanges) {
    StartHelper();
    ConnectAndHandshake();
    std::string image = ImportImage(off_t{64} << 30);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{0:" + image + "}"));
    std::vector<std::string> before;
    ASSERT_TRUE(client_.WaitForPrefix(kPercent, 60s, &before).has_value()) << helper_.StderrText();
    ASSERT_FALSE(Contains(before, kFinish));

    std::vector<std::string> skipped;
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{1}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:PauseSearch:{}", kReplyWait, &skipped).has_value());
    bool ended_early = Contains(skipped, kFinish);
    RecordProperty("scan_ended_before_pause", ended_early ? 1 : 0);
    if (!ended_early) {
        // Paused: nothing more comes from the scan.
        std::optional<std::string> quiet = client_.ReadMessage(kNoReplyWait);
        EXPECT_FALSE(quiet.has_value()) << "scan message while paused: " << *quiet;
    }

    // The client's flow never does this, but a hostile one may: the scanned tree
    // is replaced, then freed, while the scan is paused.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(client_.Send("COMMAND:GetDeviceList:{}"));
        std::optional<std::string> list = client_.ReadMessage(kReplyWait);
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->rfind("COMMAND:GetDeviceList:{", 0), 0u) << *list;
        ASSERT_TRUE(client_.Send("COMMAND:FreeDevicePartition:{}"));
    }

    // Once resumed the scan queues its messages alongside the worker's reply, so
    // they may come on either side of it.
    skipped.clear();
    ASSERT_TRUE(client_.Send("COMMAND:ResumeSearch:{2}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:ResumeSearch:{}", kReplyWait, &skipped).has_value());
    if (!ended_early) {
        std::optional<std::string> next;
        if (!skipped.empty()) {
            next = skipped.front();
        } else {
            next = client_.ReadMessage(60s);
        }
        ASSERT_TRUE(next.has_value()) << "the scan did not go on after resume";
        ended_early = Contains(skipped, kFinish) || *next == kFinish;
        EXPECT_TRUE(next->rfind(kPercent, 0) == 0 || ended_early) << *next;
    }

    skipped.clear();
    ASSERT_TRUE(client_.Send("COMMAND:StopSearch:{3}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:StopSearch:{}", kReplyWait, &skipped).has_value());
    if (!ended_early && !Contains(skipped, kFinish)) {
        // Acknowledged means the scan sends nothing more but its finish.
        ExpectReply(kFinish);
    }
    ExpectNoMessage();

    // The helper goes on serving after all of that.
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{4}"));
    ExpectReply("COMMAND:PauseSearch:{}");
    EXPECT_TRUE(helper_.running());
}

// Freeing the results of the partition a scan is filling first ends that scan, so
// nothing is freed under it; the helper then goes on serving.
TEST_F(HelperTest, FreeSubPodDirOfTheScannedPartitionEndsTheScanFirst) {
    StartHelper();
    ConnectAndHandshake();
    std::string image = ImportImage(off_t{64} << 30);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{0:" + image + "}"));
    ASSERT_TRUE(client_.WaitForPrefix(kPercent, 60s).has_value());
    std::vector<std::string> skipped;
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{1}"));
    ASSERT_TRUE(client_.WaitForPrefix("COMMAND:PauseSearch:{}", kReplyWait, &skipped).has_value());
    bool ended_early = Contains(skipped, kFinish);

    ASSERT_TRUE(client_.Send("COMMAND:FreeSubPodDir:{" + image + "}"));
    if (!ended_early) {
        ASSERT_TRUE(client_.WaitForPrefix(kFinish, kReplyWait).has_value()) << helper_.StdoutText();
    }
    ASSERT_TRUE(client_.Send("COMMAND:PauseSearch:{2}"));
    ExpectReply("COMMAND:PauseSearch:{}");
    // The partition is ready for a new scan, which runs and can be stopped.
    ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image + "}"));
    ASSERT_TRUE(client_.Send("COMMAND:StopSearch:{3}"));
    // The stop's reply and the scan's finish may come in either order.
    std::vector<std::string> rest = client_.CollectUntilFinish(60s);
    if (!Contains(rest, "COMMAND:StopSearch:{}")) {
        EXPECT_TRUE(client_.WaitForPrefix("COMMAND:StopSearch:{}", kReplyWait).has_value());
    }
    EXPECT_TRUE(helper_.running());
}

// ---------------------------------------------------------------- recovery copies

// A 48 MiB copy held to 16 MiB/s (the helper's test pace): how far it got, a few
// times a second, before its answer; a stop seen while it copies cuts it short,
// and the batch's copies sent before the stop are skipped; the next batch copies.
// The copies read from a sparse image just large enough for them.
class CopyTest : public HelperTest {
protected:
    static constexpr uint64_t kBig = uint64_t{48} << 20;
    static constexpr char kAnswer[] = "COMMAND:RecoverySelectedFile:";
    static constexpr char kProgress[] = "COMMAND:CopyProgress:";

    virtual std::vector<std::pair<std::string, std::string>> HelperEnvironment() const {
        return {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_TEST_COPY_PACE", "16777216"}};
    }
    void SetUp() override {
        StartHelper(HelperEnvironment());
        ConnectAndHandshake();
        image_ = ImportImage(off_t{64} << 20);
        ASSERT_FALSE(HasFailure());
        // Copies read from the partition scanned last.
        ASSERT_TRUE(client_.Send("COMMAND:FindRecoveryDirList:{1:" + image_ + "}"));
        bool finished = false;
        client_.CollectUntilFinish(60s, &finished);
        ASSERT_TRUE(finished);
    }
    std::string CopyCommand(const std::string& name, uint64_t size) {
        PodFileRecord file;
        file.name = name;
        file.path = helper_.work_dir() + "/" + name;
        file.offset = 4096;
        file.size = size;
        file.block_size = 512;
        return kAnswer + PodFileRecordToJson(file);
    }
    std::string Target(const std::string& name) const { return helper_.work_dir() + "/" + name; }
    static off_t SizeOf(const std::string& path) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::string image_;
};

TEST_F(CopyTest, ALargeCopyTellsHowFarItGotBeforeItsAnswer) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_.Send("COMMAND:kRecoverySelectedFileBegin:{1}" + CopyCommand("big.mp4", kBig)));
    std::vector<std::string> before;
    auto answer = client_.WaitForPrefix(kAnswer, 60s, &before);
    ASSERT_TRUE(answer) << helper_.StderrText();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_EQ(*answer, kAnswer + std::string("{") + Target("big.mp4") + "}");
    EXPECT_EQ(SizeOf(Target("big.mp4")), static_cast<off_t>(kBig));
    std::vector<uint64_t> copied;
    for (const std::string& m : before) {
        ASSERT_EQ(m.rfind(kProgress, 0), 0u) << m;
        std::string target;
        uint64_t bytes = 0;
        ASSERT_TRUE(ReadCopyProgress(m.substr(std::strlen(kProgress)), &target, &bytes)) << m;
        EXPECT_EQ(target, Target("big.mp4"));
        copied.push_back(bytes);
    }
    // At least 3 s at most four a second: more than one, not one per piece.
    EXPECT_GE(copied.size(), 4u);
    EXPECT_LE(copied.size(), static_cast<size_t>(took.count() / 250 + 1));
    EXPECT_TRUE(std::is_sorted(copied.begin(), copied.end()));
    EXPECT_LT(copied.empty() ? kBig : copied.back(), kBig);
    EXPECT_GT(copied.empty() ? 0 : copied.front(), 0u);
}

// The helper holds each copy 4 MiB in until a stop comes: the stop lands in the
// middle of the copy however slowly the machine runs.
class CopyStopTest : public CopyTest {
protected:
    std::vector<std::pair<std::string, std::string>> HelperEnvironment() const override {
        auto environment = CopyTest::HelperEnvironment();
        environment.emplace_back("PICTAVO_TEST_COPY_HOLD", std::to_string(4u << 20));
        return environment;
    }
};

TEST_F(CopyStopTest, AStopCutsTheCopyShortAndSkipsWhatWasSentBeforeIt) {
    const uint64_t whole = kBig;
    ASSERT_TRUE(client_.Send("COMMAND:kRecoverySelectedFileBegin:{2}" + CopyCommand("a.mp4", whole) +
                             CopyCommand("b.mp4", 1 << 20)));
    ASSERT_TRUE(client_.WaitForPrefix(kProgress, 30s)) << helper_.StderrText();
    ASSERT_TRUE(client_.Send("COMMAND:StopRecoveryFile:{1}"));
    std::vector<std::string> before;
    auto answer = client_.WaitForPrefix(kAnswer, 30s, &before);
    ASSERT_TRUE(answer);
    CopyAnswer a;
    ASSERT_TRUE(ReadCopyAnswer(answer->substr(std::strlen(kAnswer)), &a)) << *answer;
    EXPECT_EQ(a.target, Target("a.mp4"));
    EXPECT_TRUE(a.failed);
    EXPECT_EQ(a.reason, kCopyStoppedReason);
    EXPECT_LT(SizeOf(Target("a.mp4")), static_cast<off_t>(whole));
    auto stopped = client_.WaitForPrefix("COMMAND:StopRecoveryFile:", kReplyWait, &before);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, "COMMAND:StopRecoveryFile:{}");
    for (const std::string& m : before) EXPECT_EQ(m.rfind(kAnswer, 0), std::string::npos) << m;
    EXPECT_EQ(SizeOf(Target("b.mp4")), -1) << "a copy sent before the stop was made";

    ASSERT_TRUE(client_.Send("COMMAND:kRecoverySelectedFileBegin:{1}" + CopyCommand("c.mp4", 4096)));
    ExpectReply(kAnswer + std::string("{") + Target("c.mp4") + "}");
    EXPECT_EQ(SizeOf(Target("c.mp4")), 4096);
}

// A held copy whose client has closed its connection waits for no stop (none can
// come): the copy goes on to its end at once and its answer still goes out.
TEST_F(CopyStopTest, AClosedConnectionEndsTheHoldAndTheCopyGoesOn) {
    const uint64_t whole = uint64_t{8} << 20;
    ASSERT_TRUE(client_.Send("COMMAND:kRecoverySelectedFileBegin:{1}" + CopyCommand("a.mp4", whole)));
    ASSERT_TRUE(client_.WaitForPrefix(kProgress, 30s)) << helper_.StderrText();
    ASSERT_EQ(shutdown(client_.fd(), SHUT_WR), 0);
    // Well inside the hold's own bound of minutes.
    auto answer = client_.WaitForPrefix(kAnswer, 30s);
    ASSERT_TRUE(answer) << helper_.StderrText();
    CopyAnswer a;
    ASSERT_TRUE(ReadCopyAnswer(answer->substr(std::strlen(kAnswer)), &a)) << *answer;
    EXPECT_EQ(a.target, Target("a.mp4"));
    EXPECT_FALSE(a.failed) << a.reason;
    EXPECT_EQ(SizeOf(Target("a.mp4")), static_cast<off_t>(whole));
}
