// May this output folder receive recovered files while this disk or image is
// scanned? Asked by every client front end before it creates anything in the
// folder, so the desktop program and pictavo-cli refuse the same places the helper
// refuses at each copy.
#pragma once

#include <string>

enum class OutputFolderVerdict {
    kAllowed,
    kOnScannedInput,     // on a file system kept on the scanned disk or image
    kNotAFolder,         // it, or the nearest existing path above it, is no folder
    kPermissionDenied,   // this process may not create entries there (or read-only)
    kInputUnknown,       // the scanned disk or image cannot be examined
};

struct OutputFolderCheck {
    OutputFolderVerdict verdict = OutputFolderVerdict::kAllowed;
    std::string reason;  // "" when allowed, else one short line for the user or log

    bool allowed() const { return verdict == OutputFolderVerdict::kAllowed; }
};

// scanned: the path the scan reads, a partition or disk device ("/dev/sdb1") or a
// disk-image file. folder: the output folder, absolute or relative to the working
// directory; it need not exist yet, in which case the nearest existing folder above
// it decides (that is where it would be made). Symbolic links are followed, since
// the files land where they point.
//
// Refused, in this order: the scanned path cannot be examined; the folder (or that
// nearest folder) is not a folder; it lies on the scanned disk (any partition of
// it, devices stacked on it, loop devices over files on it) or on a file system
// mounted from the scanned image; this process may not write and search it. The
// reasons read "the disk or image being scanned cannot be examined", "it is not a
// folder", "it lies on the disk or image being scanned", "permission denied" and
// "its file system is read-only".
//
// A check, not a guarantee: the folder can change before the copies are made, and
// the helper checks every copy again.
OutputFolderCheck CheckOutputFolder(const std::string& scanned, const std::string& folder);
