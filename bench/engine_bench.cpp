// Times one quick-mode scan with every type over an image and prints what it read.
// Usage: engine_bench IMAGE [mapped|window|plain] [deep] [direct] [-j THREADS] [-l LIST]
//        [-t TYPES | -x TYPES]
//   mapped (default): a regular file scanned where the page cache holds it
//   window: read into the read-ahead window; plain: positioned reads only
//   deep: every byte a possible start (no -q); direct: each type's header searched
//   in turn instead of all at once; -j: threads searching segments (default: all)
//   -l LIST: writes "offset size folder/name" of every found file to LIST
//   -x TYPES: every type of the full scan but these
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "wire/pod.h"

namespace {

struct Count {
    std::vector<std::string>* list = nullptr;
    uint64_t files = 0;
    uint64_t calls = 0;
    uint64_t percent = 0;
    uint64_t next_percent_at = 0;  // position of the next whole percent
};

// Kept out of the callback so that its common path stays a few instructions.
__attribute__((noinline)) void note_file(Count* count, const sPodFile* file) {
    char line[64];
    snprintf(line, sizeof(line), "%" PRIu64 " %" PRIu64 " ", file->offset, file->size);
    count->list->push_back(line + std::string(file->parent ? file->parent->name : "?") + "/" +
                           (file->name ? file->name : "?"));
}

// A cheap callback that still tracks whole percentages: it divides only when a new
// percentage is reached.
int on_progress(uint64_t total, uint64_t position, sPodFile* file, void* user_data) {
    auto* count = static_cast<Count*>(user_data);
    count->calls++;
    if (file) {
        count->files++;
        if (count->list) note_file(count, file);
    } else if (total && position >= count->next_percent_at) {
        count->percent = position * 100 / total;
        count->next_percent_at = (count->percent + 1) * total / 100;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: engine_bench IMAGE [mapped|window|plain] [deep] [direct] [-j THREADS] [-l LIST] [-t TYPES | -x TYPES]\n");
        return 2;
    }
    const char* mode = "mapped";
    const char* list_path = nullptr;
    const char* types = nullptr;
    std::string kept;  // the list -x leaves
    bool deep = false;
    bool direct = false;
    int threads = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "deep") == 0) {
            deep = true;
        } else if (strcmp(argv[i], "direct") == 0) {
            direct = true;
        } else if (strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
            list_path = argv[++i];
        } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            types = argv[++i];
        } else if (strcmp(argv[i], "-x") == 0 && i + 1 < argc) {
            const std::string left_out = std::string(",") + argv[++i] + ",";
            for (const char* name : full_scan_type_names()) {
                if (left_out.find(std::string(",") + name + ",") != std::string::npos) continue;
                if (!kept.empty()) kept += ",";
                kept += name;
            }
            types = kept.c_str();
        } else if (strcmp(argv[i], "mapped") == 0 || strcmp(argv[i], "window") == 0 ||
                   strcmp(argv[i], "plain") == 0) {
            mode = argv[i];
        } else {
            fprintf(stderr, "engine_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<char*> args = {const_cast<char*>("search"), const_cast<char*>("-Q"), const_cast<char*>("-i"),
                               argv[1]};
    if (!deep) args.push_back(const_cast<char*>("-q"));
    if (types) {
        args.push_back(const_cast<char*>("-t"));
        args.push_back(const_cast<char*>(types));
    }
    int nargs = static_cast<int>(args.size());
    args.push_back(nullptr);
    sPodDir* partition = NewPodDir("bench", nullptr, argv[1]);
    std::vector<std::string> list;
    Count count;
    if (list_path) count.list = &list;
    EngineTuning tuning{};
    tuning.plain_reads = strcmp(mode, "plain") == 0 ? 1 : 0;
    tuning.no_map = strcmp(mode, "window") == 0 ? 1 : 0;
    tuning.threads = threads;
    tuning.direct_search = direct ? 1 : 0;
    EngineStats stats{};
    auto t0 = std::chrono::steady_clock::now();
    int r = search_tuned(nargs, args.data(), partition, on_progress, &count, &tuning, &stats);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    FreePodDir(partition);
    if (list_path) {
        FILE* f = fopen(list_path, "w");
        if (!f) {
            fprintf(stderr, "engine_bench: cannot write %s\n", list_path);
            return 1;
        }
        for (const std::string& line : list) fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
    if (r != 0) {
        fprintf(stderr, "engine_bench: search failed (%d)\n", r);
        return 1;
    }
    double amplification =
        stats.input_bytes ? static_cast<double>(stats.bytes_read) / stats.input_bytes : 0;
    // Peak resident memory; a mapped image counts its cached pages in it, so the window
    // and plain modes are the ones that show what a scan holds.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("seconds %.3f\nbytes %" PRIu64 "\nread %" PRIu64 "\namplification %.4f\nfiles %" PRIu64
           "\nrereads %" PRIu64 "\nwindow_rereads %" PRIu64 "\ncallbacks %" PRIu64 "\npeak_mib %.1f\n",
           seconds, stats.input_bytes, stats.bytes_read, amplification, count.files, stats.rereads,
           stats.window_rereads, count.calls, usage.ru_maxrss / 1024.0);
    return 0;
}
