// search: one scan of the -i input with the options of an argument vector.
#include "engine/engine.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "engine/indirect_blocks.h"
#include "wire/log_text.h"
#include "wire/pod.h"

uint64_t find_file_size(int fd, int* sector_size, bool report) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    int logical = 0;
    if (ioctl(fd, BLKSSZGET, &logical) == 0) {
        if (logical > 0 && sector_size) *sector_size = logical;
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    } else if (report) {
        perror("ioctl");  // not a device: an image file, measured by its end
    }
    off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

namespace {

// An input that cannot be scanned leaves no trace under the partition.
bool input_usable(EngineState* state) {
    struct stat st {};
    if (stat(state->input_file, &st) != 0 || S_ISDIR(st.st_mode) || access(state->input_file, R_OK) != 0) {
        int err = errno ? errno : EISDIR;
        if (S_ISDIR(st.st_mode)) err = EISDIR;
        if (!(state->mode & ENGINE_QUIET))
            fprintf(stderr, "%s: %s: %s\n", state->program_name, LogText(state->input_file).c_str(), strerror(err));
        return false;
    }
    return true;
}

}  // namespace

int process_file(EngineState* state) {
    bool quiet = (state->mode & ENGINE_QUIET) != 0;
    // The input is opened by the name given: a descriptor link (/proc/self/fd/N)
    // then reaches the very file held open, wherever it has been moved since.
    int fd = open(state->input_file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = fd < 0 ? errno : EISDIR;
        if (!quiet)
            fprintf(stderr, "%s: %s: %s\n", state->program_name, LogText(state->input_file).c_str(), strerror(err));
        if (fd >= 0) close(fd);
        return kSearchNoInput;
    }
    char* resolved = realpath(state->input_file, nullptr);
    InputInfo input{};
    input.name = resolved ? resolved : state->input_file;
    input.fd = fd;
    input.sector_size = 512;
    input.total_bytes = find_file_size(fd, &input.sector_size, !quiet);
    if (!quiet) fprintf(stderr, "Processing: %s\n|", LogText(input.name).c_str());
    state->stats.input_bytes = input.total_bytes;
    state->input = &input;
    // An ext2 or ext3 volume has pointer blocks among its files' data: left out.
    state->fs_block = ext2_block_size(state, &input);
    if (state->fs_block == 0 && (state->mode & ENGINE_INDIRECT) && state->block >= 1024 &&
        (state->block & (state->block - 1)) == 0)
        state->fs_block = static_cast<uint64_t>(state->block);
    if (state->fs_block && !quiet)
        fprintf(stderr, "%s: ext2/ext3 volume of %llu-byte blocks: pointer blocks are left out of its files\n",
                state->program_name, static_cast<unsigned long long>(state->fs_block));
    search_stream(state, &input);
    state->input = nullptr;
    close(fd);
    free(resolved);
    return kSearchDone;
}

int search_tuned(int argc, char** argv, sPodDir* partition, ProgressCallback callback,
                 void* user_data, const EngineTuning* tuning, EngineStats* stats) {
    if (stats) memset(stats, 0, sizeof(*stats));
    auto* state = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    if (!state) return kSearchBadOption;
    initialize_state(state, argc, argv);
    if (!partition) {
        fprintf(stderr, "%s: no partition node to hang the results under\n", state->program_name);
        free_state(state);
        free(state);
        return kSearchNoPartition;
    }
    // Types are checked before any folder is hung, so a bad list leaves no trace.
    int result = process_command_line(state, argc, argv);
    if (result == kSearchDone && !state->input_file) {
        fprintf(stderr, "%s: no input given (-i path)\n", state->program_name);
        result = kSearchNoInput;
    }
    if (result == kSearchDone && !input_usable(state)) result = kSearchNoInput;
    if (result == kSearchDone) {
        if (state->num_types == 0) init_all(state);
        hang_type_folders(state, partition);
        state->callback = callback;
        state->user_data = user_data;
        if (tuning) state->tuning = *tuning;
        result = process_file(state);
        // Only now is every find known, whatever order the types reported them in.
        settle_nested_finds(partition);
        print_stats(state);
        if (stats) *stats = state->stats;
    }
    free_state(state);
    free(state);
    return result;
}

int search(int argc, char** argv, sPodDir* partition, ProgressCallback callback, void* user_data) {
    return search_tuned(argc, argv, partition, callback, user_data, nullptr, nullptr);
}
