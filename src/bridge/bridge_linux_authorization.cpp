/*
 * Decides whether a connected client may use the helper, and carries that decision in a
 * RightCheck. The environment policy settles it inside StartRightCheck, while the polkit policy
 * spawns pkcheck and returns a pending check that owns a child process and perhaps a pidfd. The
 * caller then repeats PollRightCheck until the state changes, or gives up through
 * CancelRightCheck. Both end a pending check through EndCheck, and both leave a settled one
 * untouched. A check starts out refused, so a grant needs an explicit step.
 */
#include "bridge/bridge_linux_authorization.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "polkit/polkit_linux_bus.h"
#include "wire/helper_label.h"
#include "wire/log_text.h"

namespace {

constexpr const char kPkcheckPath[] = "/usr/bin/pkcheck";
constexpr const char kPolicyModeEnv[] = "PICTAVO_AUTHORIZATION";
constexpr const char kAllowedGroupEnv[] = "PICTAVO_ALLOWED_GROUP";
// pkcheck never asks the user here, so it answers quickly; this only guards
// against a stuck bus.
constexpr auto kPkcheckLimit = std::chrono::seconds(25);

RightCheck Refused(std::string why) {
    RightCheck check;
    check.why = std::move(why);
    return check;
}

// Starts pkcheck for the client; the answer is its exit status (PollRightCheck).
RightCheck StartPkcheck(const ClientIdentity& client) {
    // Read with the peer's identity, from the process the connection's pidfd holds.
    if (client.start_time == 0) return Refused("no start time for the client's process");
    RightCheck check;
    // For pid 1234, start time 56789 and uid 1000 this gives "1234,56789,1000". The start time
    // keeps a later process that reuses the pid from matching.
    check.process = std::to_string(client.pid) + "," + std::to_string(client.start_time) + "," +
                    std::to_string(client.uid);
    std::string action = kHelperRightName;
    char* argv[] = {const_cast<char*>(kPkcheckPath), const_cast<char*>("--action-id"), action.data(),
                    const_cast<char*>("--process"), check.process.data(), nullptr};
    // pkcheck asks the same system bus the detection looked at.
    std::string bus_env;
    // The environment is built from nothing, so pkcheck sees this PATH and, where set, the bus
    // address, but no other variable of the helper.
    std::vector<char*> envp = {const_cast<char*>("PATH=/usr/bin:/bin")};
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        // envp keeps a pointer into bus_env, which is why the string is declared outside this
        // block: it must live until the spawn.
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
    int spawned = posix_spawn(&child, kPkcheckPath, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) return Refused(std::string("cannot run ") + kPkcheckPath + ": " + std::strerror(spawned));
    check.state = RightCheck::kPending;
    check.child = child;
    check.deadline = std::chrono::steady_clock::now() + kPkcheckLimit;
    // Readable once pkcheck has ended; without it the caller looks every few ms.
    check.wait_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    return check;
}

// Closes the pidfd and forgets the child without waiting for it, so callers reap the process
// first.
void EndCheck(RightCheck* check, RightCheck::State state, std::string why) {
    if (check->wait_fd >= 0) close(check->wait_fd);
    check->wait_fd = -1;
    check->child = -1;
    check->state = state;
    check->why = std::move(why);
}

bool ParseGroup(const char* text, gid_t* gid) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long number = std::strtoul(text, &end, 10);
    // Only a text that is a number to its end counts as a gid: "27" gives 27, while "27x" stops at
    // the x and is looked up as a name. An overflow sets errno, cleared above, and also goes to
    // the lookup.
    if (errno == 0 && end && *end == '\0') {
        *gid = static_cast<gid_t>(number);
        return true;
    }
    group entry{};
    group* found = nullptr;
    char buffer[16384];
    // An unknown group is reported as success with a null result, so both are tested.
    if (getgrnam_r(text, &entry, buffer, sizeof(buffer), &found) != 0 || !found) return false;
    *gid = found->gr_gid;
    return true;
}

RightCheck EnvironmentDecides(const ClientIdentity& client) {
    RightCheck check;
    if (client.uid == 0) {
        check.state = RightCheck::kGranted;
        return check;
    }
    const char* configured = std::getenv(kAllowedGroupEnv);
    if (!configured || !*configured) return Refused("not root, and no group is allowed");
    gid_t allowed = 0;
    if (!ParseGroup(configured, &allowed))
        return Refused("unknown group \"" + LogText(configured, 64) + "\" in " + kAllowedGroupEnv);
    // The primary group is compared separately because the supplementary list need not contain it.
    if (client.gid == allowed ||
        std::find(client.groups.begin(), client.groups.end(), allowed) != client.groups.end()) {
        check.state = RightCheck::kGranted;
        return check;
    }
    return Refused("not root, not in group " + LogText(configured, 64));
}

}  // namespace

RightPolicy ChooseRightPolicy() {
    const char* mode = std::getenv(kPolicyModeEnv);
    if (mode && std::strcmp(mode, "environment") == 0) return RightPolicy::kEnvironment;
    if (mode && std::strcmp(mode, "polkit") == 0) return RightPolicy::kPolkit;
    // An unset or empty variable passes on to the detection below.
    if (mode && *mode) {
        std::fprintf(stderr, "authorization: unknown %s \"%s\"; every client is refused\n", kPolicyModeEnv,
                     LogText(mode, 64).c_str());
        return RightPolicy::kNone;
    }
    return PolkitOnSystemBus() ? RightPolicy::kPolkit : RightPolicy::kEnvironment;
}

RightCheck StartRightCheck(RightPolicy policy, const ClientIdentity& client) {
    switch (policy) {
        case RightPolicy::kPolkit:
            return StartPkcheck(client);
        case RightPolicy::kEnvironment:
            return EnvironmentDecides(client);
        case RightPolicy::kNone:
            break;
    }
    return Refused(std::string("no valid ") + kPolicyModeEnv);
}

void PollRightCheck(RightCheck* check) {
    if (check->state != RightCheck::kPending) return;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(check->child, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // Zero means pkcheck is still running. The deadline is looked at only then, so an answer that
    // is already there counts even when it is picked up late.
    if (done == 0) {
        if (std::chrono::steady_clock::now() < check->deadline) return;
        CancelRightCheck(check);
        // Replaces the "cancelled" that CancelRightCheck has just stored, so it has to come after
        // that call.
        check->why = std::string(kPkcheckPath) + " gave no answer";
        return;
    }
    if (done < 0) {
        EndCheck(check, RightCheck::kRefused, std::string("lost ") + kPkcheckPath + ": " + std::strerror(errno));
        return;
    }
    // A pkcheck ended by a signal has no exit status; -1 stands in for it and leads to a refusal.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) {
        std::fprintf(stdout, "authorization: polkit granted %s to process %s\n", kHelperRightName,
                     check->process.c_str());
        EndCheck(check, RightCheck::kGranted, "");
        return;
    }
    EndCheck(check, RightCheck::kRefused, "polkit refused it (pkcheck status " + std::to_string(code) + ")");
}

void CancelRightCheck(RightCheck* check) {
    if (check->state != RightCheck::kPending) return;
    kill(check->child, SIGKILL);
    int status = 0;
    // Blocks until the killed child is reaped, so that no zombie stays behind; a signal that
    // interrupts the wait just repeats it.
    while (waitpid(check->child, &status, 0) < 0 && errno == EINTR) {
    }
    EndCheck(check, RightCheck::kRefused, "cancelled");
}
