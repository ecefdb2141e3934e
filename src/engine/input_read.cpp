// Reading the input: positioned reads through the tuning's reader, with the read
// policy for sectors that fail.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"
#include "wire/log_text.h"

namespace {

constexpr uint64_t kMaxReadOnce = 1u << 30;  // one pread's largest request
constexpr uint64_t kLoggedReadErrors = 50;   // read errors logged one by one

// A failure comes back as a negative count with the cause in errno, which the read loop tests.
long default_read(int fd, void* buf, size_t len, uint64_t offset, void*) {
    return static_cast<long>(pread(fd, buf, len, static_cast<off_t>(offset)));
}

}  // namespace

// Loops until len bytes are filled or a read returns 0, so a short result means the input ended,
// not that a sector failed. Costs go to the caller's stats, which lets a window keep its own count
// apart from state->stats.
uint64_t read_input_into(EngineState* state, InputInfo* input, uint8_t* buf, uint64_t len,
                         uint64_t offset, EngineStats* stats) {
    EngineReadFunction rd = state->tuning.read ? state->tuning.read : default_read;
    void* ctx = state->tuning.read_ctx;
    uint64_t sector = input->sector_size > 0 ? static_cast<uint64_t>(input->sector_size) : 512;
    uint64_t got = 0;
    while (got < len) {
        uint64_t want = std::min(len - got, kMaxReadOnce);
        long n = rd(input->fd, buf + got, want, offset + got, ctx);
        if (n > 0) {
            stats->bytes_read += static_cast<uint64_t>(n);
            got += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        int first_error = errno;
        // Retry the failing sector alone, once; if it stays unreadable it reads as zeros.
        uint64_t at = offset + got;
        // Stops at the next sector boundary so later reads start aligned: with 512-byte sectors
        // and at = 1000, 1000 % 512 is 488 and piece is 24, ending at 1024. Capping by len - got
        // keeps the zeros inside buf.
        uint64_t piece = std::min(sector - at % sector, len - got);
        n = rd(input->fd, buf + got, piece, at, ctx);
        if (n > 0) {
            stats->bytes_read += static_cast<uint64_t>(n);
            got += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0) break;
        // Zeroed bytes advance got but not bytes_read, so later bytes keep their right place in
        // buf.
        memset(buf + got, 0, piece);
        got += piece;
        stats->read_errors++;
        if (!(state->mode & ENGINE_QUIET)) {
            // Errors 1 to 50 each get a line, the 51st prints one closing notice, and later ones
            // are only counted.
            if (stats->read_errors <= kLoggedReadErrors)
                fprintf(stderr, "%s: cannot read %s at offset %" PRIu64 " (%s); %" PRIu64
                        " bytes read as zeros\n", state->program_name, LogText(input->name).c_str(), at,
                        strerror(errno ? errno : first_error), piece);
            else if (stats->read_errors == kLoggedReadErrors + 1)
                fprintf(stderr, "%s: more read errors in %s; not logged one by one\n",
                        state->program_name, LogText(input->name).c_str());
        }
    }
    return got;
}

uint64_t read_input(EngineState* state, InputInfo* input, uint8_t* buf, uint64_t len,
                    uint64_t offset) {
    return read_input_into(state, input, buf, len, offset, &state->stats);
}

// The caller must free() the result. A range running past the input's end gives null, not a
// partial buffer.
uint8_t* read_from_disk(EngineState* state, uint64_t offset, InputInfo* input, uint64_t size) {
    // malloc(0) may return null, which would be mistaken for running out of memory.
    auto* buf = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!buf) {
        fprintf(stderr, "Ran out of memory in read_from_disk()\n");
        return nullptr;
    }
    if (read_input(state, input, buf, size, offset) != size) {
        free(buf);
        return nullptr;
    }
    return buf;
}
