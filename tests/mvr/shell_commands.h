// Running the system's tools (losetup, mkfs, mount) from the tests that set up
// real loop devices and file systems.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The command's status, its output thrown away.
inline int RunQuiet(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// The command's standard output without its trailing line break.
inline std::string RunOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof(buf), p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A loop device below a file system is let go by the kernel a moment after its
// last user; unmounting what holds its backing file may need a few tries.
inline void Unmount(const std::filesystem::path& point) {
    for (int i = 0; i < 50; ++i) {
        if (RunQuiet("umount '" + point.string() + "'") == 0) return;
        usleep(100000);
    }
    RunQuiet("umount -l '" + point.string() + "'");
}
