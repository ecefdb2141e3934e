// Opening and creating files as the client. Linux keeps supplementary groups per
// process, so the credentials are taken by a short-lived child rather than by a
// thread of the helper; the child sends the opened descriptor back over a
// socketpair. Only system calls run in the child (the parent may have threads).
#include "mvr/mvr_client_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mvr/mvr_info.h"

namespace {

enum class Job { kCreateTarget, kOpenImage, kOther };

struct ChildWork {
    Job job;
    const char* path;
    const char* parent_dir;  // kCreateTarget: the folder the target goes in
    const char* name;        // kCreateTarget: the target's name in that folder
    const TargetGuard* guard;
    int (*other)(void*) = nullptr;  // kOther: the work, and its argument
    void* other_arg = nullptr;
};

// A client's path is resolved without the kernel's descriptor links
// (/proc/<pid>/fd/N, /proc/self/cwd, /dev/fd/N ...): through one of those a path
// reaches what a process holds open, past the permissions of the folders above
// it. Kernels without openat2 get the plain open, with /proc paths refused.
int OpenClientPath(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof(how));
    if (fd >= 0 || errno != ENOSYS) return fd < 0 ? -errno : static_cast<int>(fd);
    if (strncmp(path, "/proc/", 6) == 0 || strncmp(path, "/dev/fd/", 8) == 0 ||
        strncmp(path, "/dev/std", 8) == 0)
        return -ELOOP;
    fd = open(path, flags);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

bool DeviceForbidden(const TargetGuard* guard, dev_t dev) {
    if (!guard) return false;
    for (dev_t d : guard->forbidden_devices)
        if (d == dev) return true;
    return false;
}

bool FileForbidden(const TargetGuard* guard, const struct stat& st) {
    if (!guard) return false;
    if (DeviceForbidden(guard, st.st_dev)) return true;
    return guard->has_forbidden_file && st.st_dev == guard->forbidden_file_dev &&
           st.st_ino == guard->forbidden_file_ino;
}

// Runs in the child with the client's credentials; returns a descriptor or -errno.
int ChildOpen(const ChildWork& work) {
    struct stat st;
    if (work.job == Job::kOpenImage) {
        // Devices and pipes are not even opened: opening some of them acts.
        int where = OpenClientPath(work.path, O_PATH | O_CLOEXEC);
        if (where < 0) return where;
        if (fstat(where, &st) != 0) return -errno;
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return -EINVAL;
        int fd = OpenClientPath(work.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return fd;
        struct stat opened;
        if (fstat(fd, &opened) != 0) return -errno;
        if (!S_ISREG(opened.st_mode) && !S_ISBLK(opened.st_mode)) return -EINVAL;
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return -EAGAIN;  // swapped meanwhile
        fcntl(fd, F_SETFL, 0);
        return fd;
    }
    // The folder is checked and then used through one descriptor, so the file is
    // created in the very folder that was checked.
    int dir_fd = OpenClientPath(work.parent_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return dir_fd;
    struct stat dir_st;
    if (fstat(dir_fd, &dir_st) != 0) return -errno;
    if (DeviceForbidden(work.guard, dir_st.st_dev)) return -EXDEV;
    // Anything but a regular file already there is refused before it is opened for
    // writing: when a disk opened for writing is closed, the system reads its
    // partition table again.
    if (fstatat(dir_fd, work.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return S_ISLNK(st.st_mode) ? -ELOOP : -EINVAL;
    // No O_TRUNC yet: an existing file is checked before it loses its contents. The
    // mode is what the client's own programs would give it: 0666 less its umask,
    // which the child has taken.
    int fd = openat(dir_fd, work.name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return -errno;
    if (fstat(fd, &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    if (FileForbidden(work.guard, st)) return -EXDEV;
    if (ftruncate(fd, 0) != 0) return -errno;
    fcntl(fd, F_SETFL, 0);
    return fd;
}

// Every descriptor but sock: the helper's own (its log, the raw disks and images
// it holds, the client connection) are no business of a process that acts for the
// client. fd_limit is the highest possible descriptor plus one, for kernels
// without close_range.
void CloseAllBut(int sock, int fd_limit) {
    if (sock == 0 || syscall(SYS_close_range, 0u, static_cast<unsigned>(sock) - 1, 0u) == 0) {
        if (syscall(SYS_close_range, static_cast<unsigned>(sock) + 1, ~0u, 0u) == 0) return;
    }
    for (int fd = 0; fd < fd_limit; ++fd)
        if (fd != sock) syscall(SYS_close, fd);
}

[[noreturn]] void ChildMain(int sock, int fd_limit, const ClientIdentity* client, const gid_t* groups,
                            size_t group_count, const ChildWork& work) {
    int result;
    // Raw system calls: in the child only this thread exists, and the glibc
    // wrappers would try to reach the parent's other threads. The descriptors go
    // before the privileges.
    CloseAllBut(sock, fd_limit);
    if (syscall(SYS_setgroups, group_count, groups) != 0 ||
        syscall(SYS_setresgid, client->gid, client->gid, client->gid) != 0 ||
        syscall(SYS_setresuid, client->uid, client->uid, client->uid) != 0) {
        result = -errno;
    } else {
        syscall(SYS_umask, client->umask & 0777);
        result = work.job == Job::kOther ? work.other(work.other_arg) : ChildOpen(work);
    }
    int status = result < 0 ? -result : 0;
    char control[CMSG_SPACE(sizeof(int))];
    memset(control, 0, sizeof(control));
    struct iovec iov = {&status, sizeof(status)};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (result >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cmsg), &result, sizeof(int));
    }
    sendmsg(sock, &msg, MSG_NOSIGNAL);
    _exit(0);
}

int RunAsClient(const ClientIdentity* client, const ChildWork& work, int* error) {
    *error = 0;
    if (!client) {
        *error = EPERM;
        return -1;
    }
    // Everything the child needs is prepared here: it must not allocate.
    std::vector<gid_t> groups = client->groups;
    if (groups.empty()) groups.push_back(client->gid);
    rlimit files{};
    int fd_limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1u << 20)
                       ? static_cast<int>(files.rlim_cur)
                       : 1 << 20;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *error = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *error = errno;
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    if (pid == 0) {
        close(sv[0]);
        ChildMain(sv[1], fd_limit, client, groups.data(), groups.size(), work);
    }
    close(sv[1]);
    int status = EIO;
    int fd = -1;
    char control[CMSG_SPACE(sizeof(int))];
    struct iovec iov = {&status, sizeof(status)};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = recvmsg(sv[0], &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof(status))) {
        for (struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
            if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS)
                memcpy(&fd, CMSG_DATA(cmsg), sizeof(int));
        }
    } else {
        status = EIO;
    }
    close(sv[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (status != 0 || fd < 0) {
        if (fd >= 0) close(fd);
        *error = status ? status : EIO;
        return -1;
    }
    return fd;
}

}  // namespace

int CreateTargetAsClient(const ClientIdentity* client, const char* path, const TargetGuard* guard,
                         int* error) {
    int ignored;
    if (!error) error = &ignored;
    if (!path || path[0] != '/') {
        *error = EINVAL;
        return -1;
    }
    const std::string full(path);
    const size_t slash = full.find_last_of('/');
    const std::string parent = slash == 0 ? std::string(1, '/') : full.substr(0, slash);
    const std::string name = full.substr(slash + 1);
    ChildWork work{Job::kCreateTarget, path, parent.c_str(), name.c_str(), guard};
    return RunAsClient(client, work, error);
}

int OpenImageAsClient(const ClientIdentity* client, const char* path, int* error) {
    int ignored;
    if (!error) error = &ignored;
    if (!path || !*path) {
        *error = ENOENT;
        return -1;
    }
    ChildWork work{Job::kOpenImage, path, nullptr, nullptr, nullptr};
    return RunAsClient(client, work, error);
}

int RunInChildAsClient(const ClientIdentity* client, int (*work)(void* arg), void* arg, int* error) {
    int ignored;
    if (!error) error = &ignored;
    ChildWork job{Job::kOther, nullptr, nullptr, nullptr, nullptr, work, arg};
    return RunAsClient(client, job, error);
}
