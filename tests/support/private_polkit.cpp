/*
 * Brings up a message bus and a polkitd of its own in a temporary folder, so that tests can ask
 * for authorizations apart from the system's bus. Start writes the bus configuration, spawns the
 * bus, then polkitd once the bus socket exists, and polls with Pkcheck until an action is granted.
 * The children find the private bus through DBUS_SYSTEM_BUS_ADDRESS. The destructor ends both
 * daemons and removes the folder.
 */
#include "private_polkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Puts actions over the fixed actions folder in a mount namespace of this process alone.
bool UsePrivateActions(const std::string& actions) {
    // The order matters: mounts are made private first, since the bind could otherwise spread to
    // the namespace this one was copied from and cover the real folder there.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(actions.c_str(), PrivatePolkit::kActionsDir, nullptr, MS_BIND, nullptr) == 0;
}

// An empty source counts as a failure, because the stream operator sets failbit when it inserts no
// characters.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out.good();
}

// Returns without waiting, so the caller owns the pid and must reap it; -1 means the fork failed.
// A child that ends with 126 could not set up the actions folder, and one with 127 could not be
// executed.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& bus_address, const std::string& log,
            const std::string& actions = "") {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address.c_str(), 1);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Comes after the output is redirected, so that the perror text lands in the log that
        // Start quotes on failure.
        if (!actions.empty() && !UsePrivateActions(actions)) {
            perror("private actions folder");
            _exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Returns an empty string when everything needed is there, otherwise the reason to skip.
std::string PrivatePolkit::Missing() {
    for (const char* tool : {kDbusDaemon, kPolkitd, kPkcheck})
        if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    pid_t child = fork();
    // Tried in a child, because a successful unshare would move the test process itself into a new
    // namespace.
    if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "mount namespaces cannot be made here (polkitd's private actions folder)";
    return "";
}

bool PrivatePolkit::Start(const std::string& ready_action, std::string* error, std::chrono::seconds limit,
                          const std::string& action_file) {
    char pattern[] = "/tmp/pictavo-polkit-XXXXXX";
    if (!mkdtemp(pattern)) {
        *error = "cannot make a folder for the bus";
        return false;
    }
    dir_ = pattern;
    // polkitd drops to its own user before it connects, and other users' clients
    // reach the bus too.
    chmod(dir_.c_str(), 0755);
    bus_address_ = "unix:path=" + dir_ + "/system_bus";
    std::string actions = dir_ + "/actions";
    mkdir(actions.c_str(), 0755);
    // The private folder will hide the system's one from polkitd, so the installed policies are
    // copied in to keep their actions known.
    if (DIR* system = opendir(kActionsDir)) {
        while (dirent* entry = readdir(system)) {
            std::string name = entry->d_name;
            if (name.ends_with(".policy")) CopyFile(std::string(kActionsDir) + "/" + name, actions + "/" + name);
        }
        closedir(system);
    }
    // Keeps the part after the last slash: "/a/b.policy" has it at 2, so the name starts at 3.
    // Without a slash, npos + 1 wraps to 0 and the whole string is used.
    if (!action_file.empty() &&
        !CopyFile(action_file, actions + "/" + action_file.substr(action_file.rfind('/') + 1))) {
        *error = "cannot copy " + action_file;
        return false;
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << bus_address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays in the spawned process, so bus_pid_ is the pid to signal
    // later.
    bus_pid_ = Spawn({kDbusDaemon, "--config-file=" + dir_ + "/bus.conf", "--nofork"}, bus_address_,
                     dir_ + "/bus.log");
    // polkitd can connect once the bus listens; it serves once it answers pkcheck.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        struct stat st;
        // A stored pid makes this condition false, so later rounds do not spawn polkitd again.
        if (polkitd_pid_ < 0 && stat((dir_ + "/system_bus").c_str(), &st) == 0)
            polkitd_pid_ = Spawn({kPolkitd, "--no-debug"}, bus_address_, dir_ + "/polkitd.log", actions);
        // Zero means authorized, not merely answered, so ready_action must be one that this
        // process is granted without a prompt.
        if (polkitd_pid_ > 0 && Pkcheck(ready_action, getpid()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *error = "polkitd did not come up on a private bus\nbus: " + Slurp(dir_ + "/bus.log") +
             "\npolkitd: " + Slurp(dir_ + "/polkitd.log") +
             "\npkcheck: " + std::to_string(Pkcheck(ready_action, getpid()));
    return false;
}

// Gives pkcheck's exit code, 126 when it could not be executed, or -1 when the fork failed or a
// signal ended it.
int PrivatePolkit::Pkcheck(const std::string& action, pid_t pid) const {
    pid_t child = fork();
    if (child == 0) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address_.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string process = std::to_string(pid);
        execl(kPkcheck, kPkcheck, "--action-id", action.c_str(), "--process", process.c_str(), nullptr);
        _exit(126);
    }
    if (child < 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrivatePolkit::~PrivatePolkit() {
    // polkitd goes first, as it is a client of the bus. Each is waited for, which leaves no zombie
    // and no daemon using the folder when it is removed.
    for (pid_t pid : {polkitd_pid_, bus_pid_}) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}
