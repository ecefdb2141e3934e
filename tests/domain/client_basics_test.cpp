// Worker thread, observer, file utilities, the installation decision and the
// socket's peer check, on real threads, files and sockets.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cjx_observer.h"
#include "common/file_util.h"
#include "common/task_thread.h"
#include "domain/domain_dr_platform.h"

namespace {

// Owns one folder under /tmp for as long as the object lives and removes the whole tree at scope
// end, so a test that fails an ASSERT cleans up too. Don't copy it: both copies would remove the
// same path.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array. It
        // returns a pointer into that array, which is why the path is copied into path_ before the
        // array goes out of scope.
        char pattern[] = "/tmp/pictavo-domain-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { FileUtil::RemoveTree(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The stream is a temporary that dies at the end of the statement, so the text is flushed and the
// file closed before the function returns. An existing file is truncated, never appended to.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also fails when the file is missing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shared between the test's thread and the worker, hence the atomics. creator is a plain member
// because it is filled on the constructing thread before any worker exists.
struct ThreadRecord {
    std::atomic<int> setup{0}, run{0}, teardown{0};
    std::atomic<bool> setup_on_creator{false};
    std::thread::id creator = std::this_thread::get_id();
};

// Polls every 5 ms. The condition is checked before the deadline, so one that already holds
// returns true without sleeping; false means the limit passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(TaskThread, RunsSetupOnCreatorThenRunThenTeardown) {
    ThreadRecord record;
    auto setup = [](void* a) {
        auto* r = static_cast<ThreadRecord*>(a);
        r->setup_on_creator = std::this_thread::get_id() == r->creator;
        r->setup++;
    };
    auto run = [](void* a) { static_cast<ThreadRecord*>(a)->run++; };
    // The increment comes last because the test waits for it: once teardown is 1 the test may
    // return and the record on its stack is gone.
    auto teardown = [](void* a) {
        auto* r = static_cast<ThreadRecord*>(a);
        EXPECT_EQ(r->run.load(), 1) << "tear-down after the run";
        r->teardown++;
    };
    auto* thread = new TaskThread(&record, run, setup, teardown);
    EXPECT_EQ(record.setup.load(), 1) << "set-up runs before Execute";
    EXPECT_TRUE(record.setup_on_creator.load());
    ASSERT_TRUE(thread->Execute());
    ASSERT_TRUE(WaitUntil([&] { return record.teardown.load() == 1; }));
    EXPECT_EQ(record.run.load(), 1);
}

TEST(TaskThread, NullRunStartsAndTearsDown) {
    ThreadRecord record;
    auto teardown = [](void* a) { static_cast<ThreadRecord*>(a)->teardown++; };
    // With neither a run nor a set-up function, the tear-down count is the only sign that the
    // thread started, so the wait is on that.
    ASSERT_TRUE((new TaskThread(&record, nullptr, nullptr, teardown))->Execute());
    EXPECT_TRUE(WaitUntil([&] { return record.teardown.load() == 1; }));
}

// Writes "name:code:data" to a log shared by several recorders, which makes the order between them
// visible. The data must point to an int, and the log must outlive the recorder, which does not
// own it.
struct Recorder : CjxObserver {
    Recorder(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
    void AcceptMessage(CjxSubject* subject, void* data) override {
        log->push_back(name + ":" + std::to_string(subject->message_code) + ":" +
                       std::to_string(*static_cast<int*>(data)));
    }
    std::string name;
    std::vector<std::string>* log;
};

TEST(CjxSubject, TellsObserversInOrderOfAdding) {
    std::vector<std::string> log;
    Recorder a("A", &log), b("B", &log);
    CjxSubject subject;
    int selection = 7;
    subject.Notify(&selection);
    EXPECT_TRUE(log.empty());
    subject.AddObserver(&a);
    subject.AddObserver(&b);
    // Adding the same observer twice keeps both entries, so A is told again after B. The single
    // RemoveObserver below drops both, which leaves B alone in the last log.
    subject.AddObserver(&a);
    subject.message_code = 1;
    subject.Notify(&selection);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1:7", "B:1:7", "A:1:7"}));
    log.clear();
    subject.RemoveObserver(&a);
    subject.message_code = 3;
    subject.Notify(&selection);
    EXPECT_EQ(log, (std::vector<std::string>{"B:3:7"}));
}

TEST(FileUtil, UniquePathNeverOverwrites) {
    TempDir dir;
    // The predicate lets the caller declare a candidate path taken although nothing is on disk
    // there. This one never does, so the disk alone decides.
    auto none = [](const std::string&) { return false; };
    EXPECT_EQ(FileUtil::UniquePath(dir.path(), "2048.jpg", none), dir.path() + "/2048.jpg");
    WriteFile(dir.path() + "/2048.jpg", "x");
    EXPECT_EQ(FileUtil::UniquePath(dir.path(), "2048.jpg", none), dir.path() + "/2048 (1).jpg");
    WriteFile(dir.path() + "/2048 (1).jpg", "x");
    symlink("/nonexistent", (dir.path() + "/2048 (2).jpg").c_str());  // a dangling link counts too
    // The plain name, (1) and (2) are occupied, so (3) is the first free one. A check that
    // followed the link would find no target and wrongly offer (2).
    EXPECT_EQ(FileUtil::UniquePath(dir.path(), "2048.jpg", none), dir.path() + "/2048 (3).jpg");
    auto taken = [&](const std::string& p) { return p == dir.path() + "/2048 (3).jpg"; };
    EXPECT_EQ(FileUtil::UniquePath(dir.path(), "2048.jpg", taken), dir.path() + "/2048 (4).jpg");
    EXPECT_EQ(FileUtil::UniquePath(dir.path(), "noext", none), dir.path() + "/noext");
}

TEST(FileUtil, PrivateDirIsOursAndClosed) {
    TempDir root;
    std::string a = FileUtil::MakePrivateDir(root.path(), "pictavo-preview");
    std::string b = FileUtil::MakePrivateDir(root.path(), "pictavo-preview");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b) << "a fresh folder every time, never a fixed name";
    struct stat st;
    // lstat does not follow links, so the checks below are about the entry itself and a link to
    // some other folder would not pass.
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(FileUtil::MakePrivateDir(root.path() + "/missing", "x").empty());
}

// The found size comes from the helper: a missing file never has it, however large.
TEST(FileUtil, SizeChecksHoldForEverySize) {
    TempDir dir;
    std::string file = dir.path() + "/copy.jpg";
    std::string missing = dir.path() + "/missing.jpg";
    WriteFile(file, "12345");
    // All 64 bits set: read as a signed number this is -1, so a check that used -1 for "no such
    // file" would match it. The case with only the top bit set reads as the smallest signed
    // number, which -1 would exceed in an at-least comparison.
    const uint64_t kHuge = ~uint64_t{0};
    struct Case {
        const std::string* path;
        uint64_t size;
        bool exactly, at_least;
    };
    const std::vector<Case> cases = {
        {&file, 5, true, true},          {&file, 4, false, true},       {&file, 6, false, false},
        {&file, kHuge, false, false},    {&missing, 0, false, false},   {&missing, kHuge, false, false},
        {&missing, uint64_t{1} << 63, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUtil::IsRegularFileOfSize(*c.path, c.size), c.exactly) << *c.path << " " << c.size;
        EXPECT_EQ(FileUtil::IsRegularFileOfAtLeast(*c.path, c.size), c.at_least) << *c.path << " " << c.size;
    }
    // Every size is at least 0, so only the regular-file test can make this false.
    EXPECT_FALSE(FileUtil::IsRegularFileOfAtLeast(dir.path(), 0)) << "a folder is not a copy";
}

TEST(FileUtil, ReadableSizes) {
    // The unit is chosen before rounding: 1048575 is below 1024 * 1024, so it stays in KB and
    // 1023.999 is shown as 1024.0. Above GB no larger unit follows, so 2^40 bytes read 1024.0 GB.
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0.0 B"}, {1023, "1023.0 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1073741824, "1.0 GB"}, {1099511627776ull, "1024.0 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(std::string(FileUtil::ZLGetFormatSizeFromBytes(bytes).utf8_str()), text) << bytes;
}

TEST(InstallDecision, VersionFileDecidesAndIsRewritten) {
    TempDir dir;
    std::string file = dir.path() + "/version.txt";
    EXPECT_TRUE(IsDifferentVersion(dir.path(), "3.2.12")) << "first start";
    EXPECT_EQ(ReadFile(file), "3.2.12");
    EXPECT_FALSE(IsDifferentVersion(dir.path(), "3.2.12")) << "same version";
    WriteFile(file, "3.2.11");
    EXPECT_TRUE(IsDifferentVersion(dir.path(), "3.2.12")) << "an update";
    EXPECT_EQ(ReadFile(file), "3.2.12");
    // 6 + 70 = 76 characters that begin with the right version: a match on the prefix alone must
    // not count as the same version. The read below shows that the rewrite also removed the long
    // tail.
    WriteFile(file, "3.2.12" + std::string(70, 'x'));
    EXPECT_TRUE(IsDifferentVersion(dir.path(), "3.2.12")) << "compared on 64 bytes";
    EXPECT_EQ(ReadFile(file), "3.2.12");
}

// Returns a listening descriptor the caller must close, or -1. bind fails if the path exists, and
// closing the descriptor leaves the socket file behind, so callers unlink before they reuse a
// path.
int ListenAt(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(InstallDecision, HelperCountsAsInstalledOnlyForARootOwnedSocket) {
    TempDir dir;
    std::string sock = dir.path() + "/helper.socket";
    EXPECT_FALSE(IsHelperJobPresent(sock)) << "missing";
    WriteFile(sock, "");
    EXPECT_FALSE(IsHelperJobPresent(sock)) << "not a socket";
    unlink(sock.c_str());
    int fd = ListenAt(sock);
    ASSERT_GE(fd, 0);
    // The socket belongs to whoever runs the test, so the expected answer is true for root and
    // false for anyone else. Only root can give the file away, hence the branch below.
    EXPECT_EQ(IsHelperJobPresent(sock), geteuid() == 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(sock.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(IsHelperJobPresent(sock)) << "owned by another user";
    }
    close(fd);
}

// A listener made by a child that runs as another user: the peer is not root.
TEST(HelperSocket, PeerMustBeRootAndDescriptorIsCloseOnExec) {
    TempDir dir;
    std::string sock = dir.path() + "/peer.socket";
    int fd = ListenAt(sock);
    ASSERT_GE(fd, 0);
    std::string line;
    // Nobody calls accept: a Unix stream connect completes as soon as the backlog has room, so one
    // thread can play both ends.
    int client = ConnectHelperSocket(sock, false, &line);
    if (geteuid() != 0) {
        EXPECT_LT(client, 0) << "a listener of this user is not root";
        EXPECT_GE(ConnectHelperSocket(sock, true, &line), 0) << "accepted on a development socket";
        close(fd);
        return;
    }
    ASSERT_GE(client, 0) << line;
    EXPECT_TRUE(fcntl(client, F_GETFD) & FD_CLOEXEC);
    close(client);
    close(fd);
    unlink(sock.c_str());

    // mkdtemp made the folder with mode 0700; the child needs write access to create its socket
    // there after it has changed user.
    chmod(dir.path().c_str(), 0777);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The child leaves through _exit so that it runs neither the destructor of TempDir nor
        // the rest of the test program.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int l = ListenAt(sock);
        char c = l >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    char c = 0;
    // Blocks until the child reports, so the connect cannot come before the listener exists. The
    // child then sits in pause, which keeps its listener open until the kill.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    line.clear();
    EXPECT_LT(ConnectHelperSocket(sock, false, &line), 0);
    // The text shows that the peer check refused the connection; a failed connect would give a
    // negative result too.
    EXPECT_NE(line.find("not root"), std::string::npos) << line;
    EXPECT_LT(ConnectHelperSocket(sock, true, &line), 0) << "another user's socket, even in development";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(HelperSocket, MissingSocketGivesTheConnectLine) {
    std::string line;
    EXPECT_LT(ConnectHelperSocket("/tmp/pictavo-no-such-socket", true, &line), 0);
    EXPECT_EQ(line.rfind("error connecting to socket: ", 0), 0u) << line;
}

}  // namespace

namespace {

// Without polkit there is nobody to ask: the client goes on and lets the
// helper's own policy decide, also for an ordinary user.
TEST(PreAuthorisation, GoesOnWherePolkitDoesNotRun) {
    struct stat st;
    if (stat("/run/dbus/system_bus_socket", &st) == 0) GTEST_SKIP() << "a system bus runs here; polkit may answer";
    std::string line;
    EXPECT_TRUE(PreAuthorise(&line)) << line;
    if (geteuid() != 0) return;
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::string l;
        // The verdict travels as the exit status, since a failed expectation in the child would
        // not reach the parent. WIFEXITED below keeps a child killed by a signal from passing.
        _exit(PreAuthorise(&l) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
