// pictavo-carve: the carving engine on the command line. Scans an image file or a
// block device and copies every found file into DIR/<type folder>/<name>, with an
// audit.txt listing name, offset, size and type. The input is only ever read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "disks/disks_linux.h"
#include "wire/pod.h"

namespace {

const char* kProgram = "pictavo-carve";

struct Progress {
    bool show = false;
    int last_percent = -1;
    uint64_t files = 0;
};

int on_progress(uint64_t total, uint64_t position, sPodFile* file, void* user_data) {
    auto* progress = static_cast<Progress*>(user_data);
    if (file) {
        progress->files++;
        return 0;
    }
    if (!progress->show || total == 0) return 0;
    int percent = static_cast<int>(position * 100 / total);
    if (percent != progress->last_percent) {
        progress->last_percent = percent;
        fprintf(stderr, "\r|%3d%%  %" PRIu64 " of %" PRIu64 " MiB, %" PRIu64 " files", percent,
                position >> 20, total >> 20, progress->files);
    }
    return 0;
}

bool make_dirs(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Found files never overwrite anything: the output directory must start empty.
bool dir_is_empty(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// Copies size bytes at offset of the input into a new file; unreadable parts become
// zeros, as in the scan.
bool copy_out(int in, uint64_t offset, uint64_t size, const std::string& target) {
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return false;
    std::vector<uint8_t> buf(1 << 20);
    uint64_t done = 0;
    bool ok = true;
    while (done < size && ok) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
        ssize_t n = pread(in, buf.data(), want, static_cast<off_t>(offset + done));
        if (n == 0) break;  // the input ended
        if (n < 0) {
            if (errno == EINTR) continue;
            want = std::min<size_t>(want, 512 - (offset + done) % 512);
            memset(buf.data(), 0, want);
            n = static_cast<ssize_t>(want);
        }
        const uint8_t* p = buf.data();
        ssize_t left = n;
        while (left > 0) {
            ssize_t w = write(out, p, static_cast<size_t>(left));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            left -= w;
        }
        done += static_cast<uint64_t>(n);
    }
    if (close(out) != 0) ok = false;
    return ok;
}

// name, or name with "-2", "-3" ... before the suffix when two files share a name.
std::string free_name(const std::string& dir, const char* name) {
    std::string base = name;
    std::string path = dir + "/" + base;
    struct stat st {};
    for (int k = 2; lstat(path.c_str(), &st) == 0; ++k) {
        size_t dot = base.rfind('.');
        std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : base.substr(dot);
        path = dir + "/" + stem + "-" + std::to_string(k) + ext;
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // Learn the options the carver itself acts on; search checks them again.
    EngineState options;
    initialize_state(&options, argc, argv);
    int parsed = process_command_line(&options, argc, argv);
    switch (parsed) {
        case kSearchHelp:
            fputs(engine_usage_text(), stderr);
            free_state(&options);
            return 0;
        case kSearchVersion:
            printf("%s\n%s", kEngineVersion, engine_notice_text());
            free_state(&options);
            return 0;
        case kSearchUnknownType:
            fputs(engine_usage_text(), stderr);
            free_state(&options);
            return 0;
        case kSearchDone:
            break;
        default:
            fprintf(stderr, "Try `%s -h` for more information.\n", kProgram);
            free_state(&options);
            return 1;
    }
    if (!options.input_file) {
        fprintf(stderr, "%s: no input given (-i path)\nTry `%s -h` for more information.\n",
                kProgram, kProgram);
        free_state(&options);
        return 1;
    }
    std::string out_dir = options.output_directory;
    std::string input_path = options.input_file;
    bool quiet = (options.mode & ENGINE_QUIET) != 0;
    bool audit_only = (options.mode & ENGINE_AUDIT_ONLY) != 0;
    free_state(&options);

    if (access(input_path.c_str(), R_OK) != 0) {
        fprintf(stderr, "%s: %s: %s\n", kProgram, input_path.c_str(), strerror(errno));
        return 1;
    }
    // Writing the found files onto the input would overwrite what is being recovered.
    struct stat input_stat {};
    if (stat(input_path.c_str(), &input_stat) == 0 &&
        LiesOnAny(out_dir, FileSystemsOfInput(CatalogueRoots{}, input_stat))) {
        fprintf(stderr, "%s: %s: lies on the input being scanned; choose a folder on another disk\n",
                kProgram, out_dir.c_str());
        return 1;
    }
    if (!make_dirs(out_dir) || !dir_is_empty(out_dir)) {
        fprintf(stderr, "%s: %s: cannot be made, or is not an empty directory\n", kProgram,
                out_dir.c_str());
        return 1;
    }

    sPodDir* partition = NewPodDir(input_path.c_str(), nullptr, input_path.c_str());
    Progress progress;
    progress.show = !quiet;
    EngineStats stats{};
    int result = search_tuned(argc, argv, partition, on_progress, &progress, nullptr, &stats);
    if (progress.show) fprintf(stderr, "\n");
    if (result != kSearchDone) {
        FreePodDir(partition);
        return 1;
    }

    int in = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string audit_path = out_dir + "/audit.txt";
    FILE* audit = fopen(audit_path.c_str(), "w");
    if (in < 0 || !audit) {
        fprintf(stderr, "%s: cannot open %s: %s\n", kProgram,
                in < 0 ? input_path.c_str() : audit_path.c_str(), strerror(errno));
        if (in >= 0) close(in);
        if (audit) fclose(audit);
        FreePodDir(partition);
        return 1;
    }
    fprintf(audit, "# %s %s\n# input: %s (%" PRIu64 " bytes)\n", kProgram, kEngineVersion,
            input_path.c_str(), stats.input_bytes);
    if (stats.read_errors)
        fprintf(audit, "# unreadable sectors read as zeros: %" PRIu64 "\n", stats.read_errors);
    fprintf(audit, "# name\toffset\tsize\ttype\n");
    int status = 0;
    uint64_t written = 0;
    for (sPodDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        if (!folder->first_file) continue;
        std::string dir = out_dir + "/" + folder->name;
        if (!audit_only && !make_dirs(dir)) {
            fprintf(stderr, "%s: cannot make %s: %s\n", kProgram, dir.c_str(), strerror(errno));
            status = 1;
            continue;
        }
        for (sPodFile* file = folder->first_file; file; file = file->next_file) {
            std::string name = file->name;
            if (!audit_only) {
                std::string target = free_name(dir, file->name);
                if (!copy_out(in, file->offset, file->size, target)) {
                    fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, target.c_str(),
                            strerror(errno));
                    status = 1;
                    continue;
                }
                name = target.substr(dir.size() + 1);
                written++;
            }
            fprintf(audit, "%s\t%" PRIu64 "\t%" PRIu64 "\t%s\n", name.c_str(), file->offset,
                    file->size, folder->name);
        }
    }
    if (fclose(audit) != 0) status = 1;
    close(in);
    if (!quiet)
        fprintf(stderr, "%s: %" PRIu64 " files found, %" PRIu64 " written to %s\n", kProgram,
                progress.files, written, out_dir.c_str());
    FreePodDir(partition);
    return status;
}
