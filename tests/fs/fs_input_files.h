// The file-system pass's input from files named on a command line: one raw
// file or device, or the segment files of an image format.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fs_child.h"
#include "fs/fs_image.h"

// Opens names into *fds (the caller closes them; a name that does not open
// gives -1) and describes them as the pass reads them.
inline FsInput InputFromFiles(const std::vector<std::string>& names, std::vector<int>* fds) {
    for (const std::string& name : names) fds->push_back(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    FsInput input;
    std::string format;
    if (names.size() == 1 && !IsImageFormat(names, &format)) {
        struct stat st {};
        fstat((*fds)[0], &st);
        input.raw_fd = (*fds)[0];
        input.raw_size = static_cast<uint64_t>(st.st_size);
    } else {
        input.image_fds = *fds;
        input.image_names = names;
    }
    return input;
}
