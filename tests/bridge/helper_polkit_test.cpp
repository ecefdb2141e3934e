// The right through polkit: a private system bus with a real polkitd on it, the
// shipped action file, and the real helper deciding by itself that polkit runs.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_process.h"
#include "support/protocol_client.h"
#include "wire/helper_label.h"

using namespace std::chrono_literals;

namespace {

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kPolkitd[] = "/usr/lib/polkit-1/polkitd";
constexpr char kPkcheck[] = "/usr/bin/pkcheck";
constexpr char kActionsDir[] = "/usr/share/polkit-1/actions";

std::string HandshakeBytes(uint32_t uid, uint32_t gid, uint32_t pid) {
    std::string bytes = kHelperRightName;
    bytes.resize(32, '\0');
    for (uint32_t v : {uid, gid, pid}) bytes.append(reinterpret_cast<const char*>(&v), sizeof(v));
    return bytes;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& bus_address, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address.c_str(), 1);
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int RunPkcheck(const std::string& bus_address, const std::string& action) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string self = std::to_string(getppid());
        execl(kPkcheck, kPkcheck, "--action-id", action.c_str(), "--process", self.c_str(), nullptr);
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PolkitRight : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (polkitd, the action file, a second user)";
        for (const char* tool : {kDbusDaemon, kPolkitd, kPkcheck})
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
        action_file_ = std::string(kActionsDir) + "/" + HELPER_LABEL + ".policy";
        struct stat st;
        if (stat(action_file_.c_str(), &st) != 0) {
            // Not installed on this machine: put the generated one in place for the test.
            std::ifstream in(PICTAVO_POLICY_FILE, std::ios::binary);
            ASSERT_TRUE(in) << "no generated policy at " << PICTAVO_POLICY_FILE;
            std::ofstream out(action_file_, std::ios::binary);
            ASSERT_TRUE(out) << "cannot write " << action_file_;
            out << in.rdbuf();
            placed_action_file_ = true;
        }

        char templ[] = "/tmp/pictavo-polkit-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // polkitd drops to its own user before it connects to the bus.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        bus_address_ = "unix:path=" + dir_ + "/system_bus";
        std::ofstream conf(dir_ + "/bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>system</type><listen>"
             << bus_address_
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        conf.close();
        bus_pid_ = Spawn({kDbusDaemon, "--config-file=" + dir_ + "/bus.conf", "--nofork"}, bus_address_,
                         dir_ + "/bus.log");
        polkitd_pid_ = -1;
        // polkitd connects once the bus listens; root is authorized for our action
        // once polkitd has read the action file.
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            struct stat bus_st;
            if (polkitd_pid_ < 0 && stat((dir_ + "/system_bus").c_str(), &bus_st) == 0)
                polkitd_pid_ = Spawn({kPolkitd, "--no-debug"}, bus_address_, dir_ + "/polkitd.log");
            if (polkitd_pid_ > 0 && RunPkcheck(bus_address_, kHelperRightName) == 0) return;
            std::this_thread::sleep_for(100ms);
        }
        auto slurp = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        FAIL() << "polkitd did not come up on a private bus\nbus: " << slurp(dir_ + "/bus.log")
               << "\npolkitd: " << slurp(dir_ + "/polkitd.log")
               << "\npkcheck: " << RunPkcheck(bus_address_, kHelperRightName);
    }

    void TearDown() override {
        for (pid_t pid : {polkitd_pid_, bus_pid_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        if (placed_action_file_) unlink(action_file_.c_str());
        if (!dir_.empty()) {
            unlink((dir_ + "/bus.conf").c_str());
            unlink((dir_ + "/bus.log").c_str());
            unlink((dir_ + "/polkitd.log").c_str());
            unlink((dir_ + "/system_bus").c_str());
            rmdir(dir_.c_str());
        }
    }

    void StartHelper() {
        HelperOptions options;
        // No policy mode: the helper finds polkit on the bus by itself.
        options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address_}, {"PICTAVO_ALLOWED_GROUP", "4242"}};
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
        ASSERT_EQ(chmod(helper_.work_dir().c_str(), 0755), 0);
        ASSERT_EQ(chmod(helper_.socket_path().c_str(), 0666), 0);
    }

    std::string dir_, bus_address_, action_file_;
    bool placed_action_file_ = false;
    pid_t bus_pid_ = -1, polkitd_pid_ = -1;
    HelperProcess helper_;
};

TEST_F(PolkitRight, GrantedWithoutInteractionIsServed) {
    StartHelper();
    ProtocolClient client;
    ASSERT_TRUE(client.Connect(helper_.socket_path()));
    ASSERT_TRUE(client.SendRaw(HandshakeBytes(getuid(), getgid(), getpid())));
    ASSERT_TRUE(client.Send("COMMAND:PauseSearch:{1}"));
    std::optional<std::string> reply = client.ReadMessage(20s);
    ASSERT_TRUE(reply.has_value()) << helper_.StderrText();
    EXPECT_EQ(*reply, "COMMAND:PauseSearch:{}");
    EXPECT_NE(helper_.StdoutText().find("polkit granted"), std::string::npos) << helper_.StdoutText();
}

// Polkit asks for an administrator's password here, which the helper never lets it
// do; the environment's group would have let this user in, but polkit decides.
TEST_F(PolkitRight, ThatNeedsInteractionIsRefused) {
    StartHelper();
    std::string path = helper_.socket_path();
    pid_t child = fork();
    if (child == 0) {
        gid_t groups[] = {4242};
        if (setgroups(1, groups) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        ProtocolClient client;
        if (!client.Connect(path, 5s)) _exit(11);
        if (!client.SendRaw(HandshakeBytes(getuid(), getgid(), getpid()))) _exit(12);
        client.Send("COMMAND:PauseSearch:{1}");
        _exit(client.ReadMessage(20s).has_value() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "a client polkit does not authorize got a reply";
    std::optional<int> code = helper_.WaitExitCode(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_GT(*code, 0);
    EXPECT_NE(helper_.StderrText().find("polkit refused"), std::string::npos) << helper_.StderrText();
}

}  // namespace
