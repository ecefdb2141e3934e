// Pre-authorisation of the helper's right with polkit's pkcheck, so the user is
// asked (and refused) before anything is connected.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "domain/domain_dr_platform.h"
#include "wire/helper_label.h"

extern char** environ;

static constexpr const char kPkcheck[] = "/usr/bin/pkcheck";

// polkit runs when its name on the system bus has an owner or can be started;
// without it there is nobody to ask and the helper's own policy decides.
static bool BusHasName(sd_bus* bus, const char* method, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool found = false;
    if (std::strcmp(method, "NameHasOwner") == 0) {
        int owned = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                               &error, &reply, "s", name) >= 0 &&
            sd_bus_message_read(reply, "b", &owned) >= 0)
            found = owned != 0;
    } else if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  method, &error, &reply, "") >= 0 &&
               sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* entry = nullptr;
        while (sd_bus_message_read(reply, "s", &entry) > 0)
            if (std::strcmp(entry, name) == 0) found = true;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
}

static bool PolkitRuns() {
    struct stat st;
    if (stat(kPkcheck, &st) != 0) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    const char* name = "org.freedesktop.PolicyKit1";
    bool runs = BusHasName(bus, "NameHasOwner", name) || BusHasName(bus, "ListActivatableNames", name);
    sd_bus_unref(bus);
    return runs;
}

bool PreAuthorise(std::string* log_line) {
    // The helper always grants root.
    if (getuid() == 0 || !PolkitRuns()) return true;
    std::string pid = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(kPkcheck), const_cast<char*>("--action-id"),
                    const_cast<char*>(kHelperRightName), const_cast<char*>("--process"),
                    const_cast<char*>(pid.c_str()), const_cast<char*>("--allow-user-interaction"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int rc = posix_spawn(&child, kPkcheck, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return true;  // present but not runnable: as if polkit did not run
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // No status (SIGCHLD ignored, the child reaped elsewhere) is no answer, not a yes.
    int code = waited != child ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    switch (code) {
        case 0:
            return true;
        case 1:  // not authorised
        case 2:  // would need a challenge it could not pose
        case 3:  // the user dismissed the dialog
            *log_line = "You do not have permission to read administrator logs";
            return false;
        default: {
            char line[80];
            snprintf(line, sizeof line, "Error %d occurred reading the log file", code);
            *log_line = line;
            return false;
        }
    }
}
