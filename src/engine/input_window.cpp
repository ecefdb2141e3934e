#include "engine/input_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
    window->start_ = window->end_ = window->want_ = begin;
    window->limit_ = end;
    window->threaded_ = thread;
    if (thread) {
        try {
            window->reader_ = std::thread([window] { window->reader_loop(); });
        } catch (...) {
            window->threaded_ = false;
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
    if (reader_.joinable()) reader_.join();
    munmap(base_, capacity_ * 2);
}

// Reads the next piece if there is room and a reason; called with the lock held,
// returns whether it read anything.
bool InputWindow::fill_step(std::unique_lock<std::mutex>& lock) {
    uint64_t room_end = start_ + capacity_ - kZeroTail;
    uint64_t target = std::min({limit_, room_end, std::max(want_, start_ + read_ahead_)});
    if (end_ >= target) return false;
    uint64_t offset = end_;
    uint64_t len = std::min(target - offset, kPiece);
    uint8_t* dest = base_ + offset % capacity_;
    reading_ = true;
    lock.unlock();
    uint64_t got = read_input_into(state_, input_, dest, len, offset, &stats_);
    // The room checked above stays free: only the scan moves start_, and only forward.
    if (got < len) memset(dest + got, 0, kZeroTail);
    lock.lock();
    reading_ = false;
    end_ = offset + got;
    if (got < len) limit_ = end_;  // the input ended early
    else if (end_ == limit_) memset(base_ + end_ % capacity_, 0, kZeroTail);
    cond_.notify_all();
    return true;
}

void InputWindow::reader_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!fill_step(lock)) cond_.wait(lock);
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
        } else if (!fill_step(lock)) {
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
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    into->bytes_read += stats_.bytes_read;
    into->read_errors += stats_.read_errors;
    stats_.bytes_read = stats_.read_errors = 0;
}
