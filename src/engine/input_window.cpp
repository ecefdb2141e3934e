#include "engine/input_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/engine_internal.h"

uint64_t read_input_into(EngineState* state, InputInfo* input, uint8_t* buf, uint64_t len,
                         uint64_t offset, EngineStats* stats);

namespace {

constexpr uint64_t kPiece = 1u << 20;     // one read of the filler
constexpr uint64_t kZeroTail = 256;       // zeros kept after the end of the input
constexpr uint64_t kGranule = 2u << 20;

}  // namespace

InputWindow* InputWindow::create(EngineState* state, InputInfo* input, uint64_t capacity,
                                 uint64_t begin, uint64_t end, uint64_t read_ahead, bool thread) {
    capacity = (capacity + kZeroTail + kGranule - 1) / kGranule * kGranule;
    if (capacity > (uint64_t{1} << 40)) return nullptr;
    int fd = memfd_create("pictavo-window", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        close(fd);
        return nullptr;
    }
    void* area = mmap(nullptr, capacity * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* low = static_cast<uint8_t*>(area);
    bool mapped =
        mmap(low, capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
        mmap(low + capacity, capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) !=
            MAP_FAILED;
    close(fd);
    if (!mapped) {
        munmap(area, capacity * 2);
        return nullptr;
    }
    auto* window = new (std::nothrow) InputWindow();
    if (!window) {
        munmap(area, capacity * 2);
        return nullptr;
    }
    window->state_ = state;
    window->input_ = input;
    window->base_ = low;
    window->capacity_ = capacity;
    window->read_ahead_ = std::min(read_ahead, capacity - kZeroTail);
    window->start_ = window->end_ = window->want_ = window->claimed_ = begin;
    window->limit_ = end;
    window->threaded_ = thread;
    if (thread) {
        try {
            for (int i = 0; i < kReaders; ++i)
                window->readers_.emplace_back([window, i] { window->reader_loop(i); });
        } catch (...) {
            if (window->readers_.empty()) window->threaded_ = false;
        }
    }
    return window;
}

InputWindow::~InputWindow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cond_.notify_all();
    for (std::thread& reader : readers_)
        if (reader.joinable()) reader.join();
    munmap(base_, capacity_ * 2);
}

// Claims and reads the next piece if there is room and a reason; called with the
// lock held, returns whether it read anything. Pieces may finish out of order on
// several readers; end_ only moves over pieces that are all in.
bool InputWindow::fill_step(std::unique_lock<std::mutex>& lock, EngineStats* stats) {
    uint64_t room_end = start_ + capacity_ - kZeroTail;
    uint64_t target = std::min({limit_, room_end, std::max(want_, start_ + read_ahead_)});
    if (claimed_ >= target) return false;
    uint64_t offset = claimed_;
    uint64_t len = std::min(target - offset, kPiece);
    claimed_ += len;
    uint8_t* dest = base_ + offset % capacity_;
    lock.unlock();
    // The claimed room stays free: only the scan moves start_, and only forward.
    uint64_t got = read_input_into(state_, input_, dest, len, offset, stats);
    lock.lock();
    if (got < len) limit_ = std::min(limit_, offset + got);  // the input ended early
    done_[offset] = offset + got;
    for (auto it = done_.find(end_); it != done_.end(); it = done_.find(end_)) {
        uint64_t piece_end = std::min(it->second, limit_);
        done_.erase(it);
        if (piece_end <= end_) break;
        end_ = piece_end;
    }
    if (end_ >= limit_ && !tail_zeroed_) {
        memset(base_ + end_ % capacity_, 0, kZeroTail);
        tail_zeroed_ = true;
    }
    cond_.notify_all();
    return true;
}

void InputWindow::reader_loop(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!fill_step(lock, &reader_stats_[index])) cond_.wait(lock);
    }
}

bool InputWindow::fits(uint64_t offset, uint64_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset >= start_ && offset + len <= start_ + capacity_ - kZeroTail;
}

const uint8_t* InputWindow::view(uint64_t offset, uint64_t len, uint64_t* got) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t end = offset + len;
    if (offset < start_ || end > start_ + capacity_ - kZeroTail) {
        *got = 0;
        return nullptr;
    }
    if (end > want_) {
        want_ = end;
        if (threaded_) cond_.notify_all();
    }
    while (end_ < std::min(end, limit_)) {
        if (threaded_) {
            cond_.wait(lock);
        } else if (!fill_step(lock, &stats_)) {
            break;
        }
    }
    end = std::min(end, limit_);
    *got = end > offset ? end - offset : 0;
    return base_ + offset % capacity_;
}

void InputWindow::release(uint64_t offset) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (offset <= start_) return;
        start_ = std::min(offset, end_);
        if (want_ < start_) want_ = start_;
    }
    if (threaded_) cond_.notify_all();
}

void InputWindow::finish(EngineStats* into) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cond_.notify_all();
    for (std::thread& reader : readers_)
        if (reader.joinable()) reader.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const EngineStats* s : {&stats_, &reader_stats_[0], &reader_stats_[1]}) {
        into->bytes_read += s->bytes_read;
        into->read_errors += s->read_errors;
    }
    stats_ = reader_stats_[0] = reader_stats_[1] = EngineStats{};
}
