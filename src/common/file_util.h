// Small file operations shared by the client. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include <wx/string.h>

class FileUtil {
public:
    // Creates the one folder named by path (its parent must exist). 0 when it was
    // made, 1 when not (for example because it exists).
    static int Mkdir(const wxString& path, int mode);
    // Creates path and every missing parent. True when path is a folder afterwards.
    static bool MkdirAll(const std::string& path, int mode);
    // Removes path and everything below it, without following links. True on success.
    static bool RemoveTree(const std::string& path);
    // A new folder under root made with mkdtemp (mode 0700), checked to be a real
    // folder owned by this user with no access for others. Empty on failure.
    static std::string MakePrivateDir(const std::string& root, const std::string& prefix);
    // Size in bytes of a regular file, or -1 when it is missing or not a regular file.
    static int64_t RegularFileSize(const std::string& path);
    // True when path is a regular file of exactly / at least size bytes. Sizes
    // come from the other program: any 64-bit value, none of them met by a missing file.
    static bool IsRegularFileOfSize(const std::string& path, uint64_t size);
    static bool IsRegularFileOfAtLeast(const std::string& path, uint64_t size);
    // True when anything (even a dangling link) exists at path.
    static bool Exists(const std::string& path);
    // The first of path, "stem (1).ext", "stem (2).ext", ... for which Exists is
    // false and taken(candidate) is false.
    template <typename Taken>
    static std::string UniquePath(const std::string& folder, const std::string& name, Taken taken);
    // The readable size text: "%.1f B", "KB", "MB" or "GB".
    static wxString ZLGetFormatSizeFromBytes(uint64_t bytes);
};

template <typename Taken>
std::string FileUtil::UniquePath(const std::string& folder, const std::string& name, Taken taken) {
    std::string candidate = folder + "/" + name;
    if (!Exists(candidate) && !taken(candidate)) return candidate;
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 1;; ++n) {
        candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
        if (!Exists(candidate) && !taken(candidate)) return candidate;
    }
}
