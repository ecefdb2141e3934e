// pictavo-log-writer: copies its standard input to a log file that is rotated by
// size and never opened through a link (serve-helper's helpers write through it).
//   pictavo-log-writer [--max-bytes N] [--keep N] FOLDER NAME
//   pictavo-log-writer --check FOLDER NAME     (exit 0 when FOLDER may hold NAME)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serve/rotating_log.h"

namespace {

// 10 shifted left by 20 is 10,485,760 bytes, or 10 MiB.
constexpr uint64_t kDefaultMaxBytes = uint64_t{10} << 20;
constexpr int kDefaultKeep = 2;

int Usage() {
    std::fprintf(stderr,
                 "usage: pictavo-log-writer [--max-bytes N] [--keep N] FOLDER NAME\n"
                 "       pictavo-log-writer --check FOLDER NAME\n");
    return 2;
}

// Takes the whole text as one decimal number of at least low: "12k" fails on the leftover k, and
// empty text on its first character. errno is cleared beforehand because strtoull sets it only on
// failure, such as a number too large. On failure *value keeps what it held.
bool ReadNumber(const char* text, uint64_t low, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || !*text || *end != '\0' || n < low) return false;
    *value = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    uint64_t max_bytes = kDefaultMaxBytes, keep = kDefaultKeep;
    int i = 1;
    // Options end at the first argument without a dash. One that lacks its value fails the i + 1
    // test and ends in the usage text.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string option = argv[i];
        if (option == "--check") {
            check = true;
        } else if (option == "--max-bytes" && i + 1 < argc) {
            if (!ReadNumber(argv[++i], 1, &max_bytes)) return Usage();
        } else if (option == "--keep" && i + 1 < argc) {
            if (!ReadNumber(argv[++i], 1, &keep) || keep > 100) return Usage();
        } else {
            return Usage();
        }
    }
    // The count is tested first, so argv[i + 1] exists when it is searched. A slash would let the
    // name lead out of the folder that is checked.
    if (argc - i != 2 || std::strchr(argv[i + 1], '/')) return Usage();
    const std::string folder = argv[i], name = argv[i + 1];

    // Constructing only stores the settings, so --check creates no log file.
    RotatingLog log(folder, name, max_bytes, static_cast<int>(keep));
    std::string why;
    if (check) {
        int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0) {
            std::fprintf(stderr, "pictavo-log-writer: cannot open the folder %s: %s\n", folder.c_str(),
                         std::strerror(errno));
            return 1;
        }
        bool safe = LogFolderIsSafe(folder_fd, name, static_cast<int>(keep), &why);
        close(folder_fd);
        if (!safe) std::fprintf(stderr, "pictavo-log-writer: %s: %s\n", folder.c_str(), why.c_str());
        return safe ? 0 : 1;
    }
    if (!log.Open(&why)) {
        std::fprintf(stderr, "pictavo-log-writer: %s/%s: %s\n", folder.c_str(), name.c_str(), why.c_str());
        return 1;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        // Zero means every writer has closed its end of the input: the normal way to finish.
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "pictavo-log-writer: reading: %s\n", std::strerror(errno));
            return 1;
        }
        why.clear();
        bool written = log.Append(buffer, static_cast<size_t>(n), &why);
        // Append can succeed and still set why, when a failed rotation made it empty the file. So
        // the message depends on why, and stopping on the result.
        if (!why.empty()) std::fprintf(stderr, "pictavo-log-writer: %s/%s: %s\n", folder.c_str(), name.c_str(), why.c_str());
        if (!written) return 1;
    }
}
