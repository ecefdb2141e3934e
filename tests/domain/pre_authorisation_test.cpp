// Pre-authorisation against a real polkitd on a private system bus: a user
// whom polkit does not authorise is refused before anything is connected,
// with one of the refusal lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "domain/domain_dr_platform.h"

namespace {

using namespace std::chrono_literals;

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kPolkitd[] = "/usr/lib/polkit-1/polkitd";
constexpr char kPkcheck[] = "/usr/bin/pkcheck";

pid_t Spawn(const std::vector<std::string>& argv, const std::string& bus, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// pkcheck for this process on an action polkit always knows: 0 once polkitd serves.
bool PolkitServes(const std::string& bus) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string self = std::to_string(getppid());
        execl(kPkcheck, kPkcheck, "--action-id", "org.freedesktop.policykit.exec", "--process", self.c_str(), nullptr);
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PreAuthorisation, RefusesAUserPolkitDoesNotAuthorise) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (polkitd and a second user)";
    for (const char* tool : {kDbusDaemon, kPolkitd, kPkcheck})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    char pattern[] = "/tmp/pictavo-preauth-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // polkitd and the second user reach the bus
    std::string bus = "unix:path=" + dir + "/system_bus";
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << bus
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    pid_t bus_pid = Spawn({kDbusDaemon, "--config-file=" + dir + "/bus.conf", "--nofork"}, bus, dir + "/bus.log");
    pid_t polkitd = -1;
    bool serving = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !serving && std::chrono::steady_clock::now() < end;) {
        struct stat st;
        if (polkitd < 0 && stat((dir + "/system_bus").c_str(), &st) == 0)
            polkitd = Spawn({kPolkitd, "--no-debug"}, bus, dir + "/polkitd.log");
        serving = polkitd > 0 && PolkitServes(bus);
        if (!serving) std::this_thread::sleep_for(100ms);
    }

    if (serving) {
        int lines[2];
        ASSERT_EQ(pipe(lines), 0);
        pid_t child = fork();
        if (child == 0) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            std::string line;
            bool go_on = PreAuthorise(&line);
            if (write(lines[1], line.data(), line.size()) < 0) _exit(4);
            _exit(go_on ? 0 : 1);
        }
        close(lines[1]);
        std::string line;
        char buffer[256];
        ssize_t n;
        while ((n = read(lines[0], buffer, sizeof buffer)) > 0) line.append(buffer, static_cast<size_t>(n));
        close(lines[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "refused: " << line;
        // Refused outright, or (where the helper's action is not installed) an error.
        EXPECT_TRUE(line == "You do not have permission to read administrator logs" ||
                    line.rfind("Error ", 0) == 0)
            << line;
    }
    for (pid_t pid : {polkitd, bus_pid}) {
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    FileUtil::RemoveTree(dir);
    ASSERT_TRUE(serving) << "polkitd did not come up on a private bus";
}

}  // namespace
