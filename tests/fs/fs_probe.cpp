// Lists what the file systems of an image still know, through the sandboxed
// child, one line per volume and file: a look at what the layer sees, for tests
// and benchmarks. fs_probe IMAGE [more segments...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "fs/fs_child.h"
#include "fs/fs_image.h"
#include "fs_input_files.h"

namespace {

// Runs one listing pass over an image and prints what it reports as text. main first lets the
// process act as the child, then opens the input files and hands a Printer to
// ListFileSystemsInChild, which delivers volumes, files and log lines through the callbacks. The
// Printer counts files as they arrive, and main prints that count with the way the pass ended.
class Printer : public FsListener {
public:
    bool OnVolume(const FsVolume& v) override {
        printf("volume %u offset %" PRIu64 " size %" PRIu64 " type '%s' label '%s' desc '%s' readable %d\n", v.index,
               v.offset, v.size, v.type.c_str(), v.label.c_str(), v.description.c_str(), v.readable ? 1 : 0);
        return true;
    }
    bool OnFile(const FsFile& f) override {
        ++files;
        // The count comes before this test, so -q drops the file lines but keeps the total right.
        if (quiet) return true;
        printf("file %u state %d %s size %" PRIu64 " mtime %" PRId64 " runs", f.volume, f.state,
               f.is_folder ? "folder" : "data", f.size, f.modified_time);
        for (const sPodRun& r : f.runs) printf(" %" PRIu64 "+%" PRIu64, r.offset, r.length);
        printf(" resident %zu path '%s'\n", f.resident.size(), f.path.c_str());
        return true;
    }
    void OnLog(const std::string& line) override { printf("log %s\n", line.c_str()); }
    uint64_t files = 0;
    bool quiet = false;
};

}  // namespace

int main(int argc, char** argv) {
    bool handled = false;
    // Must run before the arguments are checked: the child is this same program, started again
    // with arguments that name no image.
    int status = FileSystemChildMain(argc, argv, &handled);
    if (handled) return status;
    SetFileSystemChildProgram("/proc/self/exe");
    if (argc < 2) {
        fprintf(stderr, "usage: fs_probe [-q] IMAGE [segments...]\n");
        return 2;
    }
    Printer printer;
    int first = 1;
    if (std::string(argv[1]) == "-q") {
        printer.quiet = true;
        first = 2;
    }
    std::vector<std::string> names(argv + first, argv + argc);
    if (names.size() == 1) names = ImageSegments(names[0]);
    std::vector<int> fds;
    FsInput input = InputFromFiles(names, &fds);
    std::string why;
    FsPassEnd end = ListFileSystemsInChild(input, FsChildOptions{}, &printer, &why);
    printf("end %d files %" PRIu64 " %s\n", static_cast<int>(end), printer.files, why.c_str());
    // Scripts can tell an incomplete pass (1) from wrong usage (2).
    return end == FsPassEnd::kDone ? 0 : 1;
}
