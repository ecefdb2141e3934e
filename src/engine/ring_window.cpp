// The ring window: a memfd mapped twice in a row, so a range that wraps round the
// ring's end is still one contiguous run of memory. Pieces are read into it ahead of
// the scan, by reader threads or, without them, by the scan as it asks.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/engine_internal.h"
#include "engine/input_window.h"

namespace {

constexpr uint64_t kPiece = 1u << 20;  // one read of the filler
constexpr uint64_t kGranule = 2u << 20;

class RingWindow final : public InputWindow {
public:
    RingWindow(EngineState* state, InputInfo* input, uint8_t* base, uint64_t capacity, uint64_t begin,
               uint64_t end, uint64_t read_ahead)
        : state_(state), input_(input), base_(base), capacity_(capacity),
          read_ahead_(std::min(read_ahead, capacity - kZeroTail)), start_(begin), end_(begin),
          claimed_(begin), limit_(end), want_(begin) {}
    ~RingWindow() override;
    void start_readers();

    bool fits(uint64_t offset, uint64_t len) override;
    bool ready(uint64_t offset, uint64_t len) override;
    const uint8_t* view(uint64_t offset, uint64_t len, uint64_t* got) override;
    void release(uint64_t offset) override;
    void finish(EngineStats* into) override;

private:
    static constexpr int kReaders = 2;  // copies out of the page cache run side by side
    void reader_loop(int index);
    bool fill_step(std::unique_lock<std::mutex>& lock, EngineStats* stats);

    EngineState* state_;
    InputInfo* input_;
    uint8_t* base_;
    uint64_t capacity_;
    uint64_t read_ahead_;

    // Under mutex_:
    uint64_t start_;    // first offset kept
    uint64_t end_;      // one past the last offset read, with all before it
    uint64_t claimed_;  // one past the last offset a reader has taken on
    std::map<uint64_t, uint64_t> done_;  // pieces read ahead of end_: start -> end
    bool tail_zeroed_ = false;
    uint64_t limit_;  // end of the input (lowered when reads end early)
    uint64_t want_;   // the scan waits for bytes up to here
    EngineStats stats_{};  // reads made on the scanning thread
    EngineStats reader_stats_[kReaders]{};
    bool threaded_ = false;
};

void RingWindow::start_readers() {
    try {
        for (int i = 0; i < kReaders; ++i) threads_.emplace_back([this, i] { reader_loop(i); });
    } catch (...) {
    }
    threaded_ = !threads_.empty();
}

RingWindow::~RingWindow() {
    stop_threads();
    munmap(base_, capacity_ * 2);
}

// Claims and reads the next piece if there is room and a reason; called with the
// lock held, returns whether it read anything. Pieces may finish out of order on
// several readers; end_ only moves over pieces that are all in.
bool RingWindow::fill_step(std::unique_lock<std::mutex>& lock, EngineStats* stats) {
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

void RingWindow::reader_loop(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!fill_step(lock, &reader_stats_[index])) cond_.wait(lock);
    }
}

bool RingWindow::fits(uint64_t offset, uint64_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset >= start_ && offset + len <= start_ + capacity_ - kZeroTail;
}

bool RingWindow::ready(uint64_t offset, uint64_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset >= start_ && offset + len <= start_ + capacity_ - kZeroTail && offset + len <= end_;
}

const uint8_t* RingWindow::view(uint64_t offset, uint64_t len, uint64_t* got) {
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

void RingWindow::release(uint64_t offset) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (offset <= start_) return;
        start_ = std::min(offset, end_);
        if (want_ < start_) want_ = start_;
    }
    if (threaded_) cond_.notify_all();
}

void RingWindow::finish(EngineStats* into) {
    stop_threads();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const EngineStats* s : {&stats_, &reader_stats_[0], &reader_stats_[1]}) {
        into->bytes_read += s->bytes_read;
        into->read_errors += s->read_errors;
    }
    stats_ = reader_stats_[0] = reader_stats_[1] = EngineStats{};
}

}  // namespace

InputWindow* open_ring_window(EngineState* state, InputInfo* input, uint64_t capacity, uint64_t begin,
                              uint64_t end, uint64_t read_ahead, bool thread) {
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
    auto* window = new (std::nothrow) RingWindow(state, input, low, capacity, begin, end, read_ahead);
    if (!window) {
        munmap(area, capacity * 2);
        return nullptr;
    }
    if (thread) window->start_readers();
    return window;
}
