// The mask of FindRecoveryDirList: which kinds of files a scan looks for, and whether
// it looks at every byte. Both programs read and build it through these names.
#pragma once

#include <cstdint>

// Kind bits; a mask with none of them (0) is the full scan of every type.
inline constexpr uint32_t kScanPhotos = 1;
inline constexpr uint32_t kScanMedia = 2;
inline constexpr uint32_t kScanDocuments = 4;
inline constexpr uint32_t kScanKindBits = kScanPhotos | kScanMedia | kScanDocuments;
// Beside the kinds: also files that do not start on a sector (every byte a possible
// start; slower). Alone it asks for the full scan, every byte.
inline constexpr uint32_t kScanDeep = 256;
// Which passes run: the file system's listing first, then carving. Both when
// neither bit is set.
inline constexpr uint32_t kScanNoFileSystem = 512;     // carve only
inline constexpr uint32_t kScanFileSystemOnly = 1024;  // list what the file system knows, no carving

// The kinds part of mask: what the type lists are built from.
inline constexpr uint32_t ScanKindsOf(uint32_t mask) {
    return mask & ~(kScanDeep | kScanNoFileSystem | kScanFileSystemOnly);
}
inline constexpr bool ScanIsDeep(uint32_t mask) { return (mask & kScanDeep) != 0; }
