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
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "fs/fs_image.h"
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

namespace {

long read_named_input(int, void* buf, size_t len, uint64_t offset, void* ctx) {
    return static_cast<NamedInput*>(ctx)->Read(buf, len, offset);
}

// Scans the open input (its descriptor left open) with the state's types.
int scan_open_input(EngineState* state, const EngineInput& open_input) {
    bool quiet = (state->mode & ENGINE_QUIET) != 0;
    InputInfo input{};
    input.name = const_cast<char*>(open_input.name);
    input.fd = open_input.fd;
    input.sector_size = 512;
    if (open_input.read) {
        // Read through the other backend; the window then reads ahead as for a device.
        input.total_bytes = open_input.size;
        state->tuning.read = open_input.read;
        state->tuning.read_ctx = open_input.read_ctx;
    } else {
        input.total_bytes = find_file_size(open_input.fd, &input.sector_size, !quiet);
    }
    if (!quiet) fprintf(stderr, "Processing: %s\n|", LogText(input.name).c_str());
    state->stats.input_bytes = input.total_bytes;
    state->input = &input;
    state->source = &input;
    // An ext2 or ext3 volume has pointer blocks among its files' data: left out.
    Ext2Layout layout;
    if (!read_ext2_layout(state, &input, &layout) && (state->mode & ENGINE_INDIRECT) && state->block >= 1024 &&
        (state->block & (state->block - 1)) == 0)
        layout.block = static_cast<uint64_t>(state->block);
    state->fs_layout = layout.block ? &layout : nullptr;
    if (state->fs_layout && !quiet)
        fprintf(stderr, "%s: ext2/ext3 volume of %llu-byte blocks: pointer blocks are left out of its files\n",
                state->program_name, static_cast<unsigned long long>(layout.block));
    search_stream(state, &input);
    // Only now is every find known, whatever order the types reported them in.
    sPodDir* partition = state->num_types > 0 && state->search_spec[0].folder ? state->search_spec[0].folder->parent : nullptr;
    settle_nested_finds(partition, [&](uint64_t offset, uint8_t* buf, uint64_t len) {
        EngineStats aside{};  // a few header bytes of finds that hold others, apart from the scan's figures
        return read_input_into(state, &input, buf, len, offset, &aside);
    });
    state->source = nullptr;
    state->input = nullptr;
    state->fs_layout = nullptr;
    return kSearchDone;
}

// A fresh state, or null (with the reason on standard error) when there is no
// partition to hang results under.
EngineState* new_state(int argc, char** argv, sPodDir* partition) {
    auto* state = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    if (!state) return nullptr;
    initialize_state(state, argc, argv);
    if (partition) return state;
    fprintf(stderr, "%s: no partition node to hang the results under\n", state->program_name);
    free_state(state);
    free(state);
    return nullptr;
}

// The part of a scan after its types are chosen and its input found usable: the
// input is fd when it is open already, else the state's input_file.
int run_scan(EngineState* state, sPodDir* partition, ProgressCallback callback, void* user_data,
             const EngineTuning* tuning, EngineStats* stats, const EngineInput* open_input) {
    if (state->num_types == 0) init_all(state);
    hang_type_folders(state, partition);
    state->callback = callback;
    state->user_data = user_data;
    if (tuning) state->tuning = *tuning;
    int result = open_input ? scan_open_input(state, *open_input) : process_file(state);
    print_stats(state);
    if (stats) *stats = state->stats;
    return result;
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
    EngineInput open_input{fd, resolved ? resolved : state->input_file};
    // An image format (E01, VMDK, VHD, AFF) or a split raw set is read through the
    // file-system library's image layer, every segment held open.
    NamedInput image;
    if (S_ISREG(st.st_mode) && image.Open(state->input_file) && image.through_image()) {
        open_input.read = read_named_input;
        open_input.read_ctx = &image;
        open_input.size = image.size();
    }
    int result = scan_open_input(state, open_input);
    close(fd);
    free(resolved);
    return result;
}

int search_tuned(int argc, char** argv, sPodDir* partition, ProgressCallback callback,
                 void* user_data, const EngineTuning* tuning, EngineStats* stats) {
    if (stats) memset(stats, 0, sizeof(*stats));
    EngineState* state = new_state(argc, argv, partition);
    if (!state) return partition ? kSearchBadOption : kSearchNoPartition;
    // Types are checked before any folder is hung, so a bad list leaves no trace.
    int result = process_command_line(state, argc, argv);
    if (result == kSearchDone && !state->input_file) {
        fprintf(stderr, "%s: no input given (-i path)\n", state->program_name);
        result = kSearchNoInput;
    }
    if (result == kSearchDone && !input_usable(state)) result = kSearchNoInput;
    if (result == kSearchDone) result = run_scan(state, partition, callback, user_data, tuning, stats, nullptr);
    free_state(state);
    free(state);
    return result;
}

int search(int argc, char** argv, sPodDir* partition, ProgressCallback callback, void* user_data) {
    return search_tuned(argc, argv, partition, callback, user_data, nullptr, nullptr);
}

int search_input(const EngineInput& input, const ScanType* types, size_t type_count, bool quick,
                 sPodDir* partition, ProgressCallback callback, void* user_data) {
    EngineState* state = new_state(0, nullptr, partition);
    if (!state) return partition ? kSearchBadOption : kSearchNoPartition;
    const char* name = input.name ? input.name : "input";
    int result = kSearchDone;
    struct stat st {};
    // Through another backend the bytes need no descriptor of their own.
    if (!input.read && (input.fd < 0 || fstat(input.fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        fprintf(stderr, "%s: %s: %s\n", state->program_name, LogText(name).c_str(),
                input.fd < 0 ? strerror(EBADF) : strerror(S_ISDIR(st.st_mode) ? EISDIR : errno));
        result = kSearchNoInput;
    }
    if (quick) set_mode(state, ENGINE_QUICK);
    // Types are added before any folder is hung, so a table that overflows leaves no trace.
    for (size_t i = 0; result == kSearchDone && i < type_count; ++i) {
        if (add_scan_type(state, types[i])) continue;
        fprintf(stderr, "%s: too many types to search at once\n", state->program_name);
        result = kSearchUnknownType;
    }
    if (result == kSearchDone) {
        EngineInput open_input = input;
        open_input.name = name;
        result = run_scan(state, partition, callback, user_data, nullptr, nullptr, &open_input);
    }
    free_state(state);
    free(state);
    return result;
}
