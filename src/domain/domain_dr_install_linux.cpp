// Installation decision and installation: the package's installer is run as
// root through pkexec when the helper's socket is missing or the version changed.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "domain/domain_dr_platform.h"

// Decides whether the helper has to be installed, and installs it. DomainDr::Create asks
// IsDifferentVersion first and IsHelperJobPresent only when the version is unchanged; either
// answer can lead to InstallHelper, which blocks its caller until the installer ends.
extern char** environ;

bool IsHelperJobPresent(const std::string& socket_path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link at this path fails the socket test even when
    // it points to a socket.
    if (lstat(socket_path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == 0;
}

static bool WriteVersion(const std::string& file, const std::string& version) {
    FILE* out = std::fopen(file.c_str(), "w");
    if (!out) return false;
    bool ok = std::fwrite(version.data(), 1, version.size(), out) == version.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes the
    // buffer, so a full disk may show only here.
    return std::fclose(out) == 0 && ok;
}

bool IsDifferentVersion(const std::string& folder, const std::string& version) {
    std::string file = folder + "/version.txt";
    FILE* in = std::fopen(file.c_str(), "r");
    if (!in) {
        // Missing or unreadable: the decision is "changed" either way.
        WriteVersion(file, version);
        return true;
    }
    char text[65] = {0};
    size_t n = std::fread(text, 1, 64, in);
    std::fclose(in);
    // Compares exactly the n bytes read, so a trailing newline would count as a difference;
    // WriteVersion adds none.
    if (std::string(text, n) == version) return false;
    WriteVersion(file, version);
    return true;
}

bool InstallHelper(std::string* error) {
    struct stat st;
    // stat follows links, so the checks below judge the target: mode 0755 & 022 is 0 and passes,
    // 0775 gives 020 and is refused.
    if (stat(kHelperInstallerPath, &st) != 0) {
        *error = std::string(kHelperInstallerPath) + ": " + std::strerror(errno);
        return false;
    }
    // Only a root-owned installer that nobody else may change is run as root.
    if (st.st_uid != 0 || (st.st_mode & 022) != 0 || !S_ISREG(st.st_mode)) {
        *error = std::string(kHelperInstallerPath) + ": not a root-owned installer";
        return false;
    }
    const char* pkexec = "/usr/bin/pkexec";
    char* argv[] = {const_cast<char*>(pkexec), const_cast<char*>(kHelperInstallerPath), nullptr};
    pid_t pid;
    // posix_spawn returns its error number, hence strerror(rc) and not errno.
    int rc = posix_spawn(&pid, pkexec, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        *error = std::string(pkexec) + ": " + std::strerror(rc);
        return false;
    }
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait before the child ends; only that case is retried.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        *error = std::string(pkexec) + " " + kHelperInstallerPath + ": its status could not be collected: " +
                 std::strerror(errno);
        return false;
    }
    // Death by a signal counts as failure, reported as 128 plus its number: signal 9 gives 137.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *error = std::string(pkexec) + " " + kHelperInstallerPath + " ended with status " +
             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return false;
}
