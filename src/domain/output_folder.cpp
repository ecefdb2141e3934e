/*
 * Decides whether recovered files may go into a folder by running its checks in order and
 * returning at the first that fails, so the verdict names only the earliest reason.
 */
#include "domain/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disks/disks_linux.h"

namespace {

OutputFolderCheck Refuse(OutputFolderVerdict verdict, const char* reason) {
    return OutputFolderCheck{verdict, reason};
}

}  // namespace

OutputFolderCheck CheckOutputFolder(const std::string& scanned, const std::string& folder) {
    struct stat input;
    if (scanned.empty() || stat(scanned.c_str(), &input) != 0)
        return Refuse(OutputFolderVerdict::kInputUnknown, "the disk or image being scanned cannot be examined");
    const std::string existing = NearestExistingPath(folder);
    struct stat st;
    if (stat(existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Refuse(OutputFolderVerdict::kNotAFolder, "it is not a folder");
    if (LiesOnAny(existing, FileSystemsOfInput(CatalogueRoots{}, input)))
        return Refuse(OutputFolderVerdict::kOnScannedInput, "it lies on the disk or image being scanned");
    // Making an entry in a directory takes both write and search permission. errno is read
    // straight after access(), before another call can change it.
    if (access(existing.c_str(), W_OK | X_OK) != 0)
        return Refuse(OutputFolderVerdict::kPermissionDenied,
                      errno == EROFS ? "its file system is read-only" : "permission denied");
    return {};
}
