// How the scan holds the input's bytes: chunks and the longer re-reads at candidates
// are served from a window, so each byte of the input is read once. There are two:
//  - a ring window (ring_window.cpp): a ring buffer mapped twice in a row, so any range
//    up to its capacity is one contiguous run of memory, kept filled ahead of the scan
//    by reader threads;
//  - a mapped input (mapped_input.cpp): a regular file mapped whole, its pages scanned
//    where the page cache holds them, with no copy at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine_state.h"

// Zeros kept readable after the end of the input, so a compare that runs a little
// past the last byte reads zeros.
inline constexpr uint64_t kZeroTail = 256;

class InputWindow {
public:
    virtual ~InputWindow() = default;
    InputWindow(const InputWindow&) = delete;
    InputWindow& operator=(const InputWindow&) = delete;

    // Whether [offset, offset + len) can be held together with what is kept.
    virtual bool fits(uint64_t offset, uint64_t len) = 0;
    // The bytes at [offset, offset + len), cut at the end of the input; *got is their
    // count. Null when the range does not fit.
    virtual const uint8_t* view(uint64_t offset, uint64_t len, uint64_t* got) = 0;
    // Whether view(offset, len) would answer at once: the bytes are in already, nothing
    // need be read or brought in for them.
    virtual bool ready(uint64_t /*offset*/, uint64_t /*len*/) { return false; }
    // Bytes before offset are no longer needed.
    virtual void release(uint64_t offset) = 0;
    // Stops the helper threads and adds the costs of every read done to into.
    virtual void finish(EngineStats* into) = 0;
    // The first place p in [from, to - 2] of the pair noted ahead of the scan: true
    // with *at = p (UINT64_MAX for none); false when this window noted nothing usable
    // (then search the bytes directly).
    virtual bool find_pair(const uint8_t* /*pair*/, uint64_t /*from*/, uint64_t /*to*/, uint64_t* /*at*/) {
        return false;
    }

protected:
    InputWindow() = default;
    // Ends and joins the helper threads; each window calls it before its own members go.
    void stop_threads();

    std::mutex mutex_;
    std::condition_variable cond_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

// A ring window of at least capacity bytes over [begin, end) of input, or null when
// the memory cannot be mapped. read_ahead: how far the readers run ahead of the kept
// start; thread: whether reader threads fill it (else the scanning thread does).
InputWindow* open_ring_window(EngineState* state, InputInfo* input, uint64_t capacity, uint64_t begin,
                              uint64_t end, uint64_t read_ahead, bool thread);
// [begin, end) of a regular file input mapped read-only, or null when the input cannot
// be mapped safely here (then use a ring window). Each range is faulted in before the
// scan sees it; pages that cannot be read are replaced by what a positioned read gives
// (zeros for sectors that stay unreadable), as in the ring window. pair: two bytes (a
// footer) whose places a thread also notes ahead of the scan, or null.
InputWindow* open_mapped_input(EngineState* state, InputInfo* input, uint64_t begin, uint64_t end,
                               bool thread, const uint8_t* pair);
// The window the tuning asks for over the input's scanned range, chunks of chunk_bytes:
// the file mapped where it can be, else a ring window; null for plain reads.
InputWindow* open_input_window(EngineState* state, InputInfo* input, uint64_t chunk_bytes);
