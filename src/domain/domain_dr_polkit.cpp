// Pre-authorisation of the helper's right with polkit's pkcheck, so the user is
// asked (and refused) before anything is connected.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domain/domain_dr_platform.h"
#include "polkit/polkit_linux_bus.h"
#include "wire/helper_label.h"

extern char** environ;

static constexpr const char kPkcheck[] = "/usr/bin/pkcheck";

// Without polkit there is nobody to ask and the helper's own policy decides.
static bool PolkitRuns() {
    struct stat st;
    if (stat(kPkcheck, &st) != 0) return false;
    return PolkitOnSystemBus();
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
