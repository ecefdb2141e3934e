// The test program is also the file-system child (re-executed through
// /proc/self/exe), and, when PICTAVO_FAKE_FS_CHILD says so, a child that misbehaves
// on purpose, so the parent's checks meet a real process.
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/fs_child.h"
#include "fs/fs_linux_sandbox.h"
#include "fs/fs_records.h"

namespace {

// Lets one binary play three parts, chosen in main: a misbehaving child, the real child, or the
// test run that starts either of them. FakeChild writes frames to standard output through Send, in
// most modes a valid volume first and then whatever the mode spoils. An unknown mode sends nothing
// and returns 5.
void Send(const std::string& frame) {
    if (write(STDOUT_FILENO, frame.data(), frame.size()) < 0) _exit(9);
}

int FakeChild(const std::string& mode) {
    FsVolume volume;
    volume.size = 1 << 20;
    volume.readable = true;
    volume.type = "fat16";
    if (mode == "hang") {
        Send(EncodeVolume(volume));
        // The output stays open and silent after the volume, so the parent cannot count on an end
        // of file here.
        for (;;) pause();
    }
    if (mode == "huge") {
        Send(std::string("\xff\xff\xff\xff", 4));
        return 0;
    }
    if (mode == "garbage") {
        // The frame itself is well formed, length 5 and five bytes, so only decoding can refuse
        // it.
        Send(std::string("\x05\x00\x00\x00QWERT", 9));
        return 0;
    }
    if (mode == "beyond" || mode == "wrap" || mode == "no-volume" || mode == "well") {
        Send(EncodeVolume(volume));
        FsFile file;
        file.path = "x.jpg";
        file.size = 4096;
        // The volume has 1048576 bytes. In "beyond" the run starts at 1046528 and ends at 1050624,
        // 2048 bytes too far.
        file.runs = {{mode == "beyond" ? (1u << 20) - 2048 : 0, 4096}};
        // Offset plus length wraps to 3995, which would look as if it lay inside the volume.
        if (mode == "wrap") file.runs = {{UINT64_MAX - 100, 4096}};
        if (mode == "no-volume") file.volume = 7;
        Send(EncodeFile(file));
        Send(EncodeEnd(1));
        return 0;
    }
    if (mode == "quits") {
        Send(EncodeVolume(volume));
        return 0;  // no end record
    }
    if (mode == "sandbox") {
        // The same steps as the real child, then a look at what is still allowed.
        std::string why;
        // The filter comes last because the steps before it need system calls of their own.
        if (!LimitChild(uint64_t{1} << 30, 10, 16, &why) || !DropPrivileges(65534, 65534, &why) ||
            !FilterSystemCalls(&why)) {
            Send(EncodeLog("setup " + why));
            return 1;
        }
        errno = 0;
        int fd = open("/etc/hostname", O_RDONLY);
        Send(EncodeLog("open " + std::to_string(fd < 0 ? errno : 0)));
        errno = 0;
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        Send(EncodeLog("socket " + std::to_string(sock < 0 ? errno : 0)));
        Send(EncodeLog("uid " + std::to_string(getuid()) + " " + std::to_string(geteuid())));
        errno = 0;
        pid_t pid = fork();
        // The forked copy leaves at once, so it sends no records of its own.
        if (pid == 0) _exit(0);
        Send(EncodeLog("fork " + std::to_string(pid < 0 ? errno : 0)));
        Send(EncodeEnd(0));
        return 0;
    }
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument is tested as well as the variable, so a test run that has the variable set
    // still runs the tests.
    if (argc >= 2 && strcmp(argv[1], kFsChildArgument) == 0) {
        if (const char* mode = getenv("PICTAVO_FAKE_FS_CHILD")) return FakeChild(mode);
    }
    bool handled = false;
    int status = FileSystemChildMain(argc, argv, &handled);
    if (handled) return status;
    SetFileSystemChildProgram("/proc/self/exe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
