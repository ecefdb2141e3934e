// A read-ahead window over one input: a ring buffer mapped twice in a row, so any
// range up to its capacity is one contiguous run of memory. Chunks and the longer
// re-reads at candidates are served from it, so each byte of the input is read once.
// Reader threads keep it filled ahead of the scan.
// A regular file can instead be mapped whole: its pages are then scanned where the
// page cache holds them, with no copy at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <thread>
#include <vector>

#include "engine/engine_state.h"

class InputWindow {
public:
    // A window of at least capacity bytes over [begin, end) of input, or null when the
    // memory cannot be mapped. read_ahead: how far the reader runs ahead of the kept start.
    static InputWindow* create(EngineState* state, InputInfo* input, uint64_t capacity,
                               uint64_t begin, uint64_t end, uint64_t read_ahead, bool thread);
    // [begin, end) of a regular file input mapped read-only, or null when the input
    // cannot be mapped safely here (then use create). Each range is faulted in before
    // the scan sees it; pages that cannot be read are replaced by what a positioned
    // read gives (zeros for sectors that stay unreadable), as in the window.
    // pair: two bytes (a footer) whose places the thread also notes ahead of the scan,
    // or null.
    static InputWindow* map_input(EngineState* state, InputInfo* input, uint64_t begin,
                                  uint64_t end, bool thread, const uint8_t* pair);
    // The first place p in [from, to - 2] of the noted pair, found from the places
    // noted so far and a search of the rest: true with *at = p (UINT64_MAX for none);
    // false when the notes cannot be used (then search the bytes directly).
    bool find_pair(const uint8_t* pair, uint64_t from, uint64_t to, uint64_t* at);
    ~InputWindow();
    InputWindow(const InputWindow&) = delete;
    InputWindow& operator=(const InputWindow&) = delete;

    // Whether [offset, offset + len) can be held together with what is kept.
    bool fits(uint64_t offset, uint64_t len);
    // The bytes at [offset, offset + len), cut at the end of the input; *got is their
    // count. Null when the range does not fit.
    const uint8_t* view(uint64_t offset, uint64_t len, uint64_t* got);
    // Bytes before offset are no longer needed.
    void release(uint64_t offset);
    // Stops the reader and adds the costs of every read done to into.
    void finish(EngineStats* into);

private:
    InputWindow() = default;
    static constexpr int kReaders = 2;  // copies out of the page cache run side by side
    void reader_loop(int index);
    bool fill_step(std::unique_lock<std::mutex>& lock, EngineStats* stats);
    void map_through(uint64_t end);
    void map_ahead_loop(bool fault_in, bool note);
    void map_replace_page(uint64_t page_offset);
    void map_drop_behind(uint64_t offset);
    void lower_limit(uint64_t limit);

    EngineState* state_ = nullptr;
    InputInfo* input_ = nullptr;
    uint8_t* base_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t read_ahead_ = 0;

    std::mutex mutex_;
    std::condition_variable cond_;
    uint64_t start_ = 0;  // first offset kept
    uint64_t end_ = 0;    // one past the last offset read, with all before it
    uint64_t claimed_ = 0;  // one past the last offset a reader has taken on
    std::map<uint64_t, uint64_t> done_;  // pieces read ahead of end_: start -> end
    bool tail_zeroed_ = false;
    uint64_t limit_ = 0;  // end of the input (lowered when reads end early)
    uint64_t want_ = 0;   // the scan waits for bytes up to here
    bool quit_ = false;
    EngineStats stats_{};  // reads made on the scanning thread
    EngineStats reader_stats_[kReaders]{};
    std::vector<std::thread> readers_;
    bool threaded_ = false;

    // Mapped input: byte offset o lies at map_ + (o - map_origin_).
    bool mapped_ = false;
    uint8_t* map_ = nullptr;
    uint64_t map_origin_ = 0;
    uint64_t map_len_ = 0;       // the whole reservation, zeros after the input
    uint64_t map_file_len_ = 0;  // the part backed by the file
    uint64_t map_ready_ = 0;     // input bytes before this are faulted in
    uint64_t map_dropped_ = 0;   // mappings before this were let go
    uint64_t map_begin_ = 0;
    int map_slot_ = -1;
    // A thread may fault pages in ahead of the scan; input bytes before map_ahead_
    // are in (under mutex_). It leaves pages that fail to the scan.
    uint64_t map_ahead_ = 0;
    bool map_ahead_failed_ = false;
    // Places of the pair (first byte's offset), in order, for pairs ending before
    // map_noted_; only while no page has been replaced.
    uint8_t pair_[2] = {};
    bool pair_on_ = false;
    uint64_t map_noted_ = 0;
    std::vector<uint64_t> pairs_;
    size_t pairs_head_ = 0;
    uint64_t map_lost_pages_ = 0;
};
