/*
 * Wraps POSIX file calls and reports failure through return values. The two size tests rest on
 * RegularFileSize, which follows links, while Exists and the check in MakePrivateDir look at the
 * link itself.
 */
#include "common/file_util.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

int FileUtil::Mkdir(const wxString& path, int mode) {
    return ::mkdir(path.utf8_str().data(), static_cast<mode_t>(mode)) == 0 ? 0 : 1;
}

bool FileUtil::MkdirAll(const std::string& path, int mode) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        // Makes each prefix in turn: "/a/b" leads to mkdir of "/a", then of "/a/b". Starting at 1
        // skips the empty prefix before a leading slash.
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also what a plain file of that name gives, so only this stat tells whether a
    // folder is there.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static int RemoveOne(const char* path, const struct stat*, int flag, struct FTW*) {
    // FTW_DEPTH reports a folder as FTW_DP after its contents, when rmdir can take it. A non-zero
    // result ends the walk and makes RemoveTree return false.
    return flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

bool FileUtil::RemoveTree(const std::string& path) {
    if (path.empty()) return false;
    // 16 limits the descriptors held open, not the depth of the tree. FTW_PHYS has a link itself
    // removed and its target left alone.
    return nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

std::string FileUtil::MakePrivateDir(const std::string& root, const std::string& prefix) {
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp needs a terminated, writable buffer, as it replaces the X's in place.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return std::string();
    std::string made(buffer.data());
    struct stat st;
    // mkdtemp makes it 0700; refuse anything else so a swapped-in link or a
    // folder of another user is never written into.
    if (lstat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        return std::string();
    }
    return made;
}

int64_t FileUtil::RegularFileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileUtil::IsRegularFileOfSize(const std::string& path, uint64_t size) {
    int64_t found = RegularFileSize(path);
    // The -1 of a missing file must be ruled out before the cast, which would turn it into the
    // largest uint64_t.
    return found >= 0 && static_cast<uint64_t>(found) == size;
}

bool FileUtil::IsRegularFileOfAtLeast(const std::string& path, uint64_t size) {
    int64_t found = RegularFileSize(path);
    return found >= 0 && static_cast<uint64_t>(found) >= size;
}

bool FileUtil::Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

wxString FileUtil::ZLGetFormatSizeFromBytes(uint64_t bytes) {
    double b = static_cast<double>(bytes);
    double k = b / 1024;
    if (k < 1) return wxString::Format("%.1f B", b);
    double m = k / 1024;
    if (m < 1) return wxString::Format("%.1f KB", k);
    double g = m / 1024;
    if (g < 1) return wxString::Format("%.1f MB", m);
    return wxString::Format("%.1f GB", g);
}
