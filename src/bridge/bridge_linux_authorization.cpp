/*
 * Turns a client's identity into a yes or no by one of two routes: running pkcheck as a child
 * process and reading its exit status, or comparing the uid and groups with a setting in the
 * service's environment. ClientHoldsRight picks the route afresh on each call, and no state is
 * kept between calls. A step that fails on the chosen route ends in a refusal; the other route is
 * not tried instead.
 */
#include "bridge/bridge_linux_authorization.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_linux_peer_credentials.h"
#include "polkit/polkit_linux_bus.h"
#include "wire/helper_label.h"

namespace {

constexpr const char kPkcheckPath[] = "/usr/bin/pkcheck";
constexpr const char kPolicyModeEnv[] = "PICTAVO_AUTHORIZATION";
constexpr const char kAllowedGroupEnv[] = "PICTAVO_ALLOWED_GROUP";
// pkcheck never asks the user here, so it answers quickly; this only guards
// against a stuck bus.
constexpr auto kPkcheckLimit = std::chrono::seconds(25);

// Blocks the calling thread until pkcheck exits or kPkcheckLimit passes. A start time of 0 counts
// as unreadable and refuses before anything is spawned.
bool PolkitAuthorizes(const ClientIdentity& client) {
    uint64_t start_time = ReadProcessStartTime(client.pid);
    if (start_time == 0) {
        std::fprintf(stderr, "authorization: cannot read the start time of client process %d\n",
                     static_cast<int>(client.pid));
        return false;
    }
    // The start time ties the pid to one process, so a later process that reuses the number does
    // not match. Pid 4321, start time 98765 and uid 1000 give "4321,98765,1000".
    std::string process = std::to_string(client.pid) + "," + std::to_string(start_time) + "," +
                          std::to_string(client.uid);
    std::string action = kHelperRightName;
    char* argv[] = {const_cast<char*>(kPkcheckPath), const_cast<char*>("--action-id"), action.data(),
                    const_cast<char*>("--process"), process.data(), nullptr};
    // pkcheck asks the same system bus the detection looked at.
    std::string bus_env;
    // The child gets this short environment instead of the service's own.
    std::vector<char*> envp = {const_cast<char*>("PATH=/usr/bin:/bin")};
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        // envp keeps a pointer into bus_env, so the string is declared outside this block and must
        // stay unchanged until posix_spawn has returned.
        bus_env = std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus;
        envp.push_back(bus_env.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // posix_spawn returns the error number itself, which is why strerror takes spawned and not
    // errno.
    int spawned = posix_spawn(&child, kPkcheckPath, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "authorization: cannot run %s: %s\n", kPkcheckPath,
                     std::strerror(spawned));
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kPkcheckLimit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Reaps the killed child, which would otherwise stay behind as a zombie.
            waitpid(child, &status, 0);
            std::fprintf(stderr, "authorization: %s gave no answer for process %s\n", kPkcheckPath,
                         process.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A pkcheck ended by a signal has no exit status; -1 makes it count as a refusal.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0)
        std::fprintf(stdout, "authorization: polkit granted %s to process %s\n", kHelperRightName,
                     process.c_str());
    else
        std::fprintf(stderr, "authorization: polkit refused %s to process %s (pkcheck status %d)\n",
                     kHelperRightName, process.c_str(), code);
    return code == 0;
}

// Tries a number first, then a group name: "1000" is taken as gid 1000, while "1000x" stops at the
// x and is looked up as a name. *gid is written only on success.
bool ParseGroup(const char* text, gid_t* gid) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoul reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    unsigned long number = std::strtoul(text, &end, 10);
    if (errno == 0 && end && *end == '\0') {
        *gid = static_cast<gid_t>(number);
        return true;
    }
    group entry{};
    group* found = nullptr;
    char buffer[16384];
    // An unknown name can return 0 with found left null, so both are tested.
    if (getgrnam_r(text, &entry, buffer, sizeof(buffer), &found) != 0 || !found) return false;
    *gid = found->gr_gid;
    return true;
}

// Root passes before the group setting is read, so a misspelt group cannot lock root out.
bool EnvironmentAuthorizes(const ClientIdentity& client) {
    if (client.uid == 0) return true;
    const char* configured = std::getenv(kAllowedGroupEnv);
    gid_t allowed = 0;
    if (configured && *configured && !ParseGroup(configured, &allowed)) {
        std::fprintf(stderr, "authorization: unknown group \"%s\" in %s\n", configured,
                     kAllowedGroupEnv);
        return false;
    }
    // allowed is still 0 when no group is configured; without this test, members of gid 0 would be
    // let in.
    if (configured && *configured &&
        (client.gid == allowed ||
         std::find(client.groups.begin(), client.groups.end(), allowed) != client.groups.end()))
        return true;
    std::fprintf(stderr, "authorization: refused %s to uid %u (not root%s%s)\n", kHelperRightName,
                 static_cast<unsigned>(client.uid), configured && *configured ? ", not in group " : "",
                 configured && *configured ? configured : "");
    return false;
}

}  // namespace

bool ClientHoldsRight(const ClientIdentity& client) {
    const char* mode = std::getenv(kPolicyModeEnv);
    if (mode && std::strcmp(mode, "environment") == 0) return EnvironmentAuthorizes(client);
    if (mode && std::strcmp(mode, "polkit") == 0) return PolkitAuthorizes(client);
    // An unknown value refuses instead of falling back to detection, so a typo such as "Polkit"
    // cannot switch the policy unnoticed. An unset or empty value goes on to detection.
    if (mode && *mode) {
        std::fprintf(stderr, "authorization: unknown %s \"%s\"; refusing\n", kPolicyModeEnv, mode);
        return false;
    }
    return PolkitOnSystemBus() ? PolkitAuthorizes(client) : EnvironmentAuthorizes(client);
}
