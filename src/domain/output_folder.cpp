#include "domain/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disks/disks_linux.h"

namespace {

OutputFolderCheck Refuse(OutputFolderVerdict verdict, const char* reason) {
    return OutputFolderCheck{verdict, reason};
}

// The folder itself when it exists, else the nearest existing path above it.
std::string NearestExisting(std::string path) {
    if (path.empty()) path = ".";
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return ".";
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return path;
}

}  // namespace

OutputFolderCheck CheckOutputFolder(const std::string& scanned, const std::string& folder) {
    struct stat input;
    if (scanned.empty() || stat(scanned.c_str(), &input) != 0)
        return Refuse(OutputFolderVerdict::kInputUnknown, "the disk or image being scanned cannot be examined");
    const std::string existing = NearestExisting(folder);
    struct stat st;
    if (stat(existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Refuse(OutputFolderVerdict::kNotAFolder, "it is not a folder");
    if (LiesOnAny(existing, FileSystemsOfInput(CatalogueRoots{}, input)))
        return Refuse(OutputFolderVerdict::kOnScannedInput, "it lies on the disk or image being scanned");
    if (access(existing.c_str(), W_OK | X_OK) != 0)
        return Refuse(OutputFolderVerdict::kPermissionDenied,
                      errno == EROFS ? "its file system is read-only" : "permission denied");
    return {};
}
