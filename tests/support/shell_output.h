// What a shell command writes to its standard output, without the trailing
// line break (for the few system tools the support drives: losetup, mkfs).
#pragma once

#include <cstdio>
#include <string>

inline std::string ShellOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}
