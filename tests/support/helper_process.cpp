/*
 * Runs a helper under a socket activator in a temporary folder of its own, waits until the socket
 * accepts connections, and tidies up afterwards. Start records the process in pid_, and running()
 * is the one place that collects its exit status, into status_. WaitExit, WaitExitCode and Kill
 * all go through running(), so the process is reaped once and its status stays available. The
 * destructor kills the process and then removes the folder with both logs, so their text must be
 * read before that.
 */
#include "helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef PICTAVO_HELPER_PATH
// With no path from the build, Start needs one from its options or from PICTAVO_HELPER_EXE.
#define PICTAVO_HELPER_PATH ""
#endif
#ifndef PICTAVO_PROBE_PATH
#define PICTAVO_PROBE_PATH ""
#endif
#ifndef PICTAVO_SOCKET_ACTIVATE
#define PICTAVO_SOCKET_ACTIVATE "systemd-socket-activate"
#endif

namespace {

// The activator binds its socket before it listens on it, and a connect in
// between is refused: the socket counts as ready once the kernel lists it as
// listening (or when that list cannot be read).
bool IsListening(const std::string& path) {
    std::ifstream in("/proc/net/unix");
    if (!in) return true;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string num, refcount, protocol, flags, type, state, inode, rest;
        if (!(fields >> num >> refcount >> protocol >> flags >> type >> state >> inode)) continue;
        // The path is the rest of the line, not one more field, so that spaces in it survive.
        // Sockets without a name have nothing here and are skipped.
        std::getline(fields, rest);
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string::npos || rest.substr(start) != path) continue;
        if (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) return true;  // accepting connections
    }
    return false;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string BuiltHelperPath() { return PICTAVO_HELPER_PATH; }
std::string BuiltProbePath() { return PICTAVO_PROBE_PATH; }

HelperProcess::~HelperProcess() {
    Kill();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// One object stands for one process: pid_ stays set after the process ends, so a second Start is
// refused.
bool HelperProcess::Start(const HelperOptions& options, std::string* error) {
    if (pid_ > 0) {
        SetError(error, "helper already started");
        return false;
    }
    std::string exe = options.executable;
    if (exe.empty()) {
        const char* env = getenv("PICTAVO_HELPER_EXE");
        // The caller's choice comes first, then the environment, then the built path. An empty
        // variable counts as unset.
        exe = env && *env ? env : BuiltHelperPath();
    }
    if (exe.empty() || access(exe.c_str(), X_OK) != 0) {
        SetError(error, "no PictavoHelper to start (" + exe + ")");
        return false;
    }

    char templ[] = "/tmp/pictavo-test-XXXXXX";
    if (!mkdtemp(templ)) {
        SetError(error, std::string("mkdtemp: ") + strerror(errno));
        return false;
    }
    dir_ = templ;
    // Other users' clients (refusal tests) must reach the socket inside.
    chmod(dir_.c_str(), 0755);
    socket_path_ = options.socket_path.empty() ? dir_ + "/helper.socket" : options.socket_path;
    struct stat st;
    // Binding to a path that exists fails, so a leftover socket is removed first. lstat does not
    // follow links, so anything other than a socket stays in place.
    if (lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socket_path_.c_str());

    std::vector<std::string> args = {PICTAVO_SOCKET_ACTIVATE, "-l", socket_path_,
                                     "--fdname=Listener"};
    // The activator starts the helper with a small environment of its own. -E with a bare name
    // copies the variable from the activator's environment, while name=value sets it.
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (getenv(pass)) args.insert(args.end(), {"-E", pass});
    for (const auto& [name, value] : options.environment)
        args.insert(args.end(), {"-E", name + "=" + value});
    args.push_back(exe);
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which must not change from here on. It is built before
    // the fork because a child of a threaded process should not allocate memory.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out_log = dir_ + "/helper.out.log";
    const std::string err_log = dir_ + "/helper.err.log";
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        SetError(error, std::string("fork: ") + strerror(errno));
        return false;
    }
    if (pid == 0) {
        // Do not outlive a test process that dies before the helper is connected.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal will come, and the changed parent
        // id is the only sign. The signal is tied to the thread that called fork, so that thread
        // has to live as long as the helper is needed.
        if (getppid() != parent) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err = open(err_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Drops the test's other descriptors, which the helper would otherwise inherit and hold
        // open.
        closefrom(3);
        // Ignored signals and the signal mask survive exec, so both are put back to their
        // defaults.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Without its accept option the activator turns into the helper on the first connection,
    // keeping the process id, so from then on this is the helper's own process and exit status.
    pid_ = pid;
    status_.reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && IsListening(socket_path_)) {
            // Connecting needs write permission on the socket, which clients under other users get
            // here.
            chmod(socket_path_.c_str(), 0666);
            return true;
        }
        // Gives up at once when the activator has ended, for example with 127 because it could not
        // be executed, instead of using up the 10 seconds.
        if (!running()) {
            SetError(error, "the activator ended before its socket appeared: " + StderrText());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SetError(error, "socket " + socket_path_ + " did not appear");
    Kill();
    return false;
}

bool HelperProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    // Returns 0 while the process lives and its id once, when it is reaped. On an error the answer
    // is false with status_ still empty, which WaitExit passes on as no status.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        return false;
    }
    return r == 0;
}

std::optional<int> HelperProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// Tells three outcomes apart: no value when no status came in time, -1 for an end by signal, else
// the exit code. After Kill it is normally -1.
std::optional<int> HelperProcess::WaitExitCode(std::chrono::milliseconds timeout) {
    std::optional<int> status = WaitExit(timeout);
    if (!status) return std::nullopt;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void HelperProcess::Kill() {
    if (!running()) return;
    kill(pid_, SIGKILL);
    // Waiting reaps the process, so no zombie stays and the destructor removes the folder only
    // after the helper has let go of it.
    WaitExit(std::chrono::seconds(10));
}

std::string HelperProcess::StdoutText() const {
    return dir_.empty() ? std::string() : ReadFile(dir_ + "/helper.out.log");
}

std::string HelperProcess::StderrText() const {
    return dir_.empty() ? std::string() : ReadFile(dir_ + "/helper.err.log");
}

HelperOptions AuthorizedByEnvironment() {
    HelperOptions options;
    options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}};
    return options;
}

// The home lies inside the helper's work folder and is removed with it. If only mkdir fails, the
// helper keeps running until its owner ends it. Here error must not be null, although Start
// accepts that.
bool StartWithHome(HelperProcess* helper, std::string* home, std::string* error) {
    if (!helper->Start(AuthorizedByEnvironment(), error)) return false;
    *home = helper->work_dir() + "/home";
    if (mkdir(home->c_str(), 0700) == 0) return true;
    *error = "cannot make " + *home + ": " + std::strerror(errno);
    return false;
}
