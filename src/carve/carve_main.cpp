// pictavo-carve: the carving engine on the command line. Scans an image file or a
// block device and copies every found file, as it is found, into
// DIR/<extension>/<name>, with an audit.txt listing name, offset, size and type.
// The input is only ever read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "wire/date_name.h"
#include "engine/found_file.h"
#include "fs/fs_image.h"
#include "disks/disks_linux.h"
#include "wire/pod.h"

namespace {

const char* kProgram = "pictavo-carve";

std::atomic<bool> gInterrupted{false};
void on_interrupt(int signal_number) {
    gInterrupted = true;
    // The first interrupt ends the scan cleanly; a second one ends the program.
    signal(signal_number, SIG_DFL);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "0.4 s", "1:05" or "1:02:05".
std::string clock_text(double seconds) {
    uint64_t s = seconds > 0 ? static_cast<uint64_t>(seconds + 0.5) : 0;
    char text[32];
    if (seconds < 10)
        snprintf(text, sizeof(text), "%.1f s", seconds > 0 ? seconds : 0.0);
    else if (s >= 3600)
        snprintf(text, sizeof(text), "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof(text), "%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
    return text;
}

// The type names -t takes, from the engine's own table.
std::string known_types() {
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    std::string names = "all";
    for (int i = 0; i < count; ++i) names += std::string(" ") + rows[i].name;
    return names;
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
    if (stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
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

// Appends size bytes at offset of in to out; unreadable sectors become zeros, and so
// does a piece the file system did not store (at kPodRunZeros).
bool copy_piece(NamedInput* in, int out, uint64_t offset, uint64_t size, std::vector<uint8_t>& buf) {
    const bool zeros = offset == kPodRunZeros;
    uint64_t done = 0;
    while (done < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
        ssize_t n = zeros ? static_cast<ssize_t>(want) : in->Read(buf.data(), want, offset + done);
        if (zeros) memset(buf.data(), 0, want);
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
            if (w <= 0) return false;
            p += w;
            left -= w;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// The file's data, from its pieces when it has them.
bool copy_out(NamedInput* in, const sPodFile* file, const std::string& target) {
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return false;
    std::vector<uint8_t> buf(1 << 20);
    bool ok = true;
    if (file->run_count == 0) {
        ok = copy_piece(in, out, file->offset, file->size, buf);
    } else {
        for (uint32_t i = 0; i < file->run_count && ok; ++i)
            ok = copy_piece(in, out, file->runs[i].offset, file->runs[i].length, buf);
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

// A name by date: "stem (1).ext", "stem (2).ext", ... after the first that is taken.
std::string free_date_name(const std::string& dir, const std::string& name) {
    std::string path = dir + "/" + name;
    const size_t dot = name.rfind('.');
    struct stat st {};
    for (int k = 1; lstat(path.c_str(), &st) == 0; ++k)
        path = dir + "/" + name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
    return path;
}

// Found files are copied out and listed in the audit file the moment the engine
// reports them, so an interrupted or failed scan keeps everything found so far.
struct Carver {
    NamedInput in;
    std::string out_dir;
    bool audit_only = false;
    bool by_date = false;  // -T: photos and videos named by the date they were made
    bool show = false;
    bool terminal = isatty(STDERR_FILENO) == 1;  // the line is redrawn in place
    std::string audit_path;
    FILE* audit = nullptr;
    bool audit_pending = false;    // lines not yet written out
    uint64_t flushed_at = UINT64_MAX;  // the position they were last written out at
    std::string audit_header;  // kept to write the list again without the files left out
    int status = 0;
    uint64_t found = 0, written = 0, left_out = 0, position = 0, total = 0;
    struct Listed {
        const sPodFile* file;
        std::string folder, name;
    };
    std::vector<Listed> listed;  // as in the audit list
    std::set<std::string> made;  // folders made so far
    Clock::time_point start = Clock::now(), last_shown;
    int last_percent = -1;

    // The folder is the file's own extension, as the helper's clients file it: a
    // WAVE file found by the RIFF row lands in wav/, whichever row found it.
    static std::string folder_of(const char* name) {
        const char* dot = strrchr(name, '.');
        return dot && dot[1] ? dot + 1 : "other";
    }

    static void put_line(FILE* to, const Listed& entry) {
        fprintf(to, "%s\t%" PRIu64 "\t%" PRIu64 "\t%s%s\n", entry.name.c_str(), entry.file->offset, entry.file->size,
                entry.folder.c_str(), entry.file->possibly_damaged ? "\tpossibly damaged" : "");
    }

    bool start_audit(const std::string& header) {
        audit_header = header;
        audit = fopen(audit_path.c_str(), "w");
        return audit && fputs(header.c_str(), audit) >= 0 && fflush(audit) == 0;
    }

    void take(const sPodFile* file) {
        found++;
        Listed entry{file, folder_of(file->name), file->name};
        std::string dir = out_dir + "/" + entry.folder;
        if (!audit_only) {
            if (!made.count(entry.folder)) {
                if (!make_dirs(dir)) {
                    fprintf(stderr, "%s: cannot make %s: %s\n", kProgram, dir.c_str(), strerror(errno));
                    status = 1;
                    return;
                }
                made.insert(entry.folder);
            }
            // Photos and videos that say when they were made can be named so.
            const std::string dated = by_date ? DateFileName(file->modified_time, file->name) : "";
            std::string target = dated.empty() ? free_name(dir, file->name) : free_date_name(dir, dated);
            if (!copy_out(&in, file, target)) {
                fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, target.c_str(), strerror(errno));
                status = 1;
                return;
            }
            entry.name = target.substr(dir.size() + 1);
            written++;
        }
        put_line(audit, entry);
        audit_pending = true;
        listed.push_back(std::move(entry));
    }

    // The list is written out as the scan moves on to the next chunk (position), not after
    // each file: where nearly every block holds a find, a write for each would cost more
    // than the scan.
    void flush_audit(uint64_t at) {
        if (!audit_pending || at == flushed_at) return;
        if (fflush(audit) != 0) status = 1;
        audit_pending = false;
        flushed_at = at;
    }

    // Which file lies inside another is known only once the scan has ended: files are
    // reported type by type within each chunk, not in the order they lie. Only the parts
    // a container names are left out; the engine has marked the rest's outer files.
    void leave_out_nested(sPodDir* partition) {
        const std::unordered_set<const sPodFile*> inside =
            settle_nested_finds(partition, [this](uint64_t offset, uint8_t* buf, uint64_t len) -> uint64_t {
                const long n = in.Read(buf, static_cast<size_t>(len), offset);
                return n > 0 ? static_cast<uint64_t>(n) : 0;
            });
        if (inside.empty()) return;
        std::vector<Listed> kept;
        std::set<std::string> thinned;
        for (Listed& entry : listed) {
            if (!inside.count(entry.file)) {
                kept.push_back(std::move(entry));
                continue;
            }
            if (!audit_only) {
                std::string path = out_dir + "/" + entry.folder + "/" + entry.name;
                if (unlink(path.c_str()) != 0) {
                    fprintf(stderr, "%s: cannot remove %s: %s\n", kProgram, path.c_str(), strerror(errno));
                    status = 1;
                    kept.push_back(std::move(entry));
                    continue;
                }
                written--;
                thinned.insert(entry.folder);
            }
            left_out++;
        }
        listed = std::move(kept);
        // Fails, as it should, for a folder that still holds a file.
        for (const std::string& folder : thinned) rmdir((out_dir + "/" + folder).c_str());
    }

    // Ends the audit list with trailer. A list that loses files is written anew beside the
    // old one and renamed over it, so a failure leaves a whole list behind.
    void finish_audit(const std::string& trailer) {
        bool marked = false;
        for (const Listed& entry : listed) marked = marked || entry.file->possibly_damaged;
        if (left_out == 0 && !marked) {
            if (fputs(trailer.c_str(), audit) < 0 || fclose(audit) != 0) status = 1;
            return;
        }
        fclose(audit);
        std::string fresh = audit_path + ".new";
        FILE* to = fopen(fresh.c_str(), "w");
        bool ok = to && fputs(audit_header.c_str(), to) >= 0;
        for (size_t i = 0; ok && i < listed.size(); ++i) put_line(to, listed[i]);
        ok = ok && fputs(trailer.c_str(), to) >= 0 && fflush(to) == 0 && fsync(fileno(to)) == 0;
        if (to && fclose(to) != 0) ok = false;
        if (!ok || rename(fresh.c_str(), audit_path.c_str()) != 0) {
            fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, fresh.c_str(), strerror(errno));
            unlink(fresh.c_str());
            status = 1;
        }
    }

    void show_progress(uint64_t new_total, uint64_t new_position) {
        total = new_total;
        position = new_position;
        if (!show || total == 0) return;
        int percent = static_cast<int>(position * 100 / total);
        Clock::time_point now = Clock::now();
        if (percent == last_percent && now - last_shown < std::chrono::seconds(1)) return;
        last_percent = percent;
        last_shown = now;
        double elapsed = seconds_since(start);
        double speed = elapsed > 0 ? position / elapsed : 0;  // bytes a second
        std::string left = speed > 0 ? clock_text((total - position) / speed) + " left" : "";
        fprintf(stderr, "\r%s|%3d%%  %" PRIu64 " of %" PRIu64 " MiB, %" PRIu64 " files, %.1f MiB/s, %s",
                terminal ? "\033[K" : "", percent, position >> 20, total >> 20, found, speed / 1048576, left.c_str());
    }

    // What was kept, per type folder, and what it took.
    void summary(bool interrupted) const {
        std::string nested_text =
            left_out ? "; " + std::to_string(left_out) + " more lay inside other found files and were left out (-n keeps them)"
                     : "";
        uint64_t damaged = 0;
        for (const Listed& entry : listed) damaged += entry.file->possibly_damaged ? 1 : 0;
        if (damaged)
            nested_text += "; " + std::to_string(damaged) +
                           " hold another find where their structure cannot and are possibly damaged (see audit.txt)";
        fprintf(stderr, "%s: %zu files found, %" PRIu64 " written to %s in %s%s%s\n", kProgram, listed.size(), written,
                out_dir.c_str(), clock_text(seconds_since(start)).c_str(), interrupted ? " (interrupted)" : "",
                nested_text.c_str());
        struct Count {
            uint64_t files = 0, bytes = 0;
        };
        std::map<std::string, Count> per_type;  // by folder
        uint64_t bytes = 0;
        for (const Listed& entry : listed) {
            Count& count = per_type[entry.folder];
            count.files++;
            count.bytes += entry.file->size;
            bytes += entry.file->size;
        }
        for (const auto& [folder, count] : per_type)
            fprintf(stderr, "  %-8s %8" PRIu64 " files  %14" PRIu64 " bytes\n", folder.c_str(), count.files,
                    count.bytes);
        if (!listed.empty())
            fprintf(stderr, "  %-8s %8zu files  %14" PRIu64 " bytes\n", "total", listed.size(), bytes);
    }
};

int on_progress(uint64_t total, uint64_t position, sPodFile* file, void* user_data) {
    auto* carver = static_cast<Carver*>(user_data);
    if (file) {
        carver->take(file);
        return 0;
    }
    carver->flush_audit(position);
    carver->show_progress(total, position);
    return gInterrupted ? kEngineStop : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Learn the options the carver itself acts on; search checks them again.
    std::vector<char*> args(argv, argv + argc);
    for (char*& arg : args)
        if (strcmp(arg, "--help") == 0) arg = const_cast<char*>("-h");
        else if (strcmp(arg, "--version") == 0) arg = const_cast<char*>("-V");
    args.push_back(nullptr);
    argv = args.data();
    EngineState options;
    initialize_state(&options, argc, argv);
    int parsed = process_command_line(&options, argc, argv);
    switch (parsed) {
        case kSearchHelp:
            printf("%s%s", engine_usage_text(), type_list_text().c_str());
            free_state(&options);
            return 0;
        case kSearchVersion:
            printf("%s\n%s", kEngineVersion, engine_notice_text());
            free_state(&options);
            return 0;
        case kSearchUnknownType:
            fprintf(stderr, "%s: known types: %s\n", kProgram, known_types().c_str());
            free_state(&options);
            return 2;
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
    bool by_date = options.time_stamp != 0;
    bool nested = (options.mode & ENGINE_NESTED) != 0;
    free_state(&options);

    if (access(input_path.c_str(), R_OK) != 0) {
        fprintf(stderr, "%s: %s: %s\n", kProgram, input_path.c_str(), strerror(errno));
        return 1;
    }
    struct stat input_st {};
    if (stat(input_path.c_str(), &input_st) != 0 || !(S_ISREG(input_st.st_mode) || S_ISBLK(input_st.st_mode))) {
        fprintf(stderr, "%s: %s: is neither a regular file nor a block device\n", kProgram, input_path.c_str());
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
    if (!make_dirs(out_dir)) {
        fprintf(stderr, "%s: %s: cannot be made: %s\n", kProgram, out_dir.c_str(), strerror(errno));
        return 1;
    }
    if (!dir_is_empty(out_dir)) {
        fprintf(stderr, "%s: %s: is not an empty directory; found files never overwrite anything\n", kProgram,
                out_dir.c_str());
        return 1;
    }

    Carver carver;
    carver.out_dir = out_dir;
    carver.audit_only = audit_only;
    carver.by_date = by_date;
    carver.show = !quiet;
    const bool opened = carver.in.Open(input_path);
    carver.audit_path = out_dir + "/audit.txt";
    const uint64_t input_bytes = carver.in.through_image() ? carver.in.size() : find_file_size(carver.in.fd(), nullptr);
    if (!opened ||
        !carver.start_audit(std::string("# ") + kProgram + " " + kEngineVersion + "\n# input: " + input_path + " (" +
                            std::to_string(input_bytes) + " bytes)\n# name\toffset\tsize\ttype[\tpossibly damaged]\n")) {
        fprintf(stderr, "%s: cannot open %s: %s\n", kProgram,
                !opened ? input_path.c_str() : carver.audit_path.c_str(), strerror(errno));
        if (carver.audit) fclose(carver.audit);
        return 1;
    }

    gInterrupted = false;
    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
    sPodDir* partition = NewPodDir(input_path.c_str(), nullptr, input_path.c_str());
    EngineStats stats{};
    int result = search_tuned(argc, argv, partition, on_progress, &carver, nullptr, &stats);
    bool interrupted = gInterrupted;
    int status = result != kSearchDone ? 1 : carver.status;
    // After a failed write the file holding another may be the one missing: keep all.
    if (!nested && carver.status == 0) carver.leave_out_nested(partition);
    std::string trailer;
    if (stats.read_errors)
        trailer += "# unreadable sectors read as zeros: " + std::to_string(stats.read_errors) + "\n";
    if (interrupted)
        trailer += "# interrupted at byte " + std::to_string(carver.position) + " of " + std::to_string(carver.total) + "\n";
    carver.finish_audit(trailer);
    if (carver.status != 0) status = 1;
    if (!quiet) carver.summary(interrupted);
    if (interrupted) {
        fprintf(stderr, "%s: interrupted; the %zu files found so far are kept in %s, listed in %s\n", kProgram,
                carver.listed.size(), out_dir.c_str(), carver.audit_path.c_str());
        status = 130;
    }
    FreePodDir(partition);
    return status;
}
