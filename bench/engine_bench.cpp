// Times one quick-mode scan with every type over an image and prints what it read.
// Usage: engine_bench IMAGE [plain|window] [type list]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "wire/pod.h"

namespace {

struct Count {
    uint64_t files = 0;
    uint64_t calls = 0;
    uint64_t percent = 0;
    uint64_t next_percent_at = 0;  // position of the next whole percent
};

// A cheap callback that still tracks whole percentages: it divides only when a new
// percentage is reached.
int on_progress(uint64_t total, uint64_t position, sPodFile* file, void* user_data) {
    auto* count = static_cast<Count*>(user_data);
    count->calls++;
    if (file) {
        count->files++;
    } else if (total && position >= count->next_percent_at) {
        count->percent = position * 100 / total;
        count->next_percent_at = (count->percent + 1) * total / 100;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: engine_bench IMAGE [plain]\n");
        return 2;
    }
    bool plain = argc > 2 && strcmp(argv[2], "plain") == 0;
    char* args[] = {const_cast<char*>("search"), const_cast<char*>("-q"), const_cast<char*>("-Q"),
                    const_cast<char*>("-i"), argv[1], const_cast<char*>("-t"),
                    argc > 3 ? argv[3] : nullptr, nullptr};
    int nargs = argc > 3 ? 7 : 5;
    sPodDir* partition = NewPodDir("bench", nullptr, argv[1]);
    Count count;
    EngineTuning tuning{};
    tuning.plain_reads = plain ? 1 : 0;
    EngineStats stats{};
    auto t0 = std::chrono::steady_clock::now();
    int r = search_tuned(nargs, args, partition, on_progress, &count, &tuning, &stats);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    FreePodDir(partition);
    if (r != 0) {
        fprintf(stderr, "engine_bench: search failed (%d)\n", r);
        return 1;
    }
    double amplification =
        stats.input_bytes ? static_cast<double>(stats.bytes_read) / stats.input_bytes : 0;
    printf("seconds %.3f\nbytes %" PRIu64 "\nread %" PRIu64 "\namplification %.4f\nfiles %" PRIu64
           "\nrereads %" PRIu64 "\nwindow_rereads %" PRIu64 "\ncallbacks %" PRIu64 "\n",
           seconds, stats.input_bytes, stats.bytes_read, amplification, count.files, stats.rereads,
           stats.window_rereads, count.calls);
    return 0;
}
