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

#include "domain/domain_dr_platform.h"
#include "support/private_polkit.h"

namespace {

using namespace std::chrono_literals;

TEST(PreAuthorisation, RefusesAUserPolkitDoesNotAuthorise) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (polkitd and a second user)";
    if (std::string missing = PrivatePolkit::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    // An action polkit always knows, which root is granted once polkitd serves.
    PrivatePolkit polkit;
    std::string error;
    ASSERT_TRUE(polkit.Start("org.freedesktop.policykit.exec", &error)) << error;
    std::string bus = polkit.bus_address();

    // Also when the program ignores SIGCHLD, so pkcheck's status cannot be
    // collected: an unknown answer must not count as a yes.
    for (bool ignore_children : {false, true}) {
        SCOPED_TRACE(ignore_children ? "SIGCHLD ignored" : "SIGCHLD default");
        int lines[2];
        ASSERT_EQ(pipe(lines), 0);
        pid_t child = fork();
        if (child == 0) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            if (ignore_children) signal(SIGCHLD, SIG_IGN);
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
}

}  // namespace
