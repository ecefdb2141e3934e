// Starts the real PictavoHelper the way the service manager does: under
// systemd-socket-activate on a private socket, with the listening descriptor named
// "Listener". The helper process keeps the pid returned here (the activator execs
// it in place when the first client connects). The process is killed if the thread
// that started it ends, so start it from the test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HelperOptions {
    // Passed to the helper as NAME=VALUE (systemd-socket-activate -E).
    std::vector<std::pair<std::string, std::string>> environment;
    // Empty: the built PictavoHelper (or $PICTAVO_HELPER_EXE when set).
    std::string executable;
    std::vector<std::string> arguments;
    // Empty: "<private folder>/helper.socket".
    std::string socket_path;
};

class HelperProcess {
public:
    HelperProcess() = default;
    ~HelperProcess();  // kills and reaps the process, removes the private folder
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the activator and waits (bounded) until the socket exists.
    bool Start(const HelperOptions& options = {}, std::string* error = nullptr);

    pid_t pid() const { return pid_; }
    const std::string& socket_path() const { return socket_path_; }
    // A private folder for the test's files (image files, recovery targets); removed
    // with everything in it by the destructor.
    const std::string& work_dir() const { return dir_; }

    bool running();
    // Waits up to timeout for the process to end; its waitpid status, or nothing.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // WaitExit, then the exit code, or -1 (killed by a signal) or nothing (still running).
    std::optional<int> WaitExitCode(std::chrono::milliseconds timeout);
    void Kill();

    // What the helper wrote to its standard output and error so far.
    std::string StdoutText() const;
    std::string StderrText() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string dir_;
    std::string socket_path_;
};

// The PictavoHelper this test build was made with ("" when the target did not exist).
std::string BuiltHelperPath();
// The pictavo-probe tool of this build. A test that runs it should depend on the
// pictavo-probe target (add_dependencies).
std::string BuiltProbePath();

// The options the tests start the helper with: it grants its clients by the
// environment (no polkit agent on a test machine).
HelperOptions AuthorizedByEnvironment();
// Starts helper so, with a home folder for the program under test made in the
// helper's private folder ("<work dir>/home"); *home gets its path.
bool StartWithHome(HelperProcess* helper, std::string* home, std::string* error);
