#include "engine/input_window.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/engine_internal.h"
#include "engine/pattern_search.h"
#include "wire/log_text.h"

uint64_t read_input_into(EngineState* state, InputInfo* input, uint8_t* buf, uint64_t len,
                         uint64_t offset, EngineStats* stats);

namespace {

constexpr uint64_t kPiece = 1u << 20;     // one read of the filler
constexpr uint64_t kZeroTail = 256;       // zeros kept after the end of the input
constexpr uint64_t kGranule = 2u << 20;
constexpr uint64_t kMapStep = 4u << 20;     // faulted in at once ahead of the scan
constexpr uint64_t kMapDrop = 64u << 20;    // pages behind the scan let go in runs of this
constexpr uint64_t kMapAhead = 64u << 20;   // how far a thread faults pages in ahead
constexpr size_t kMaxNotedPairs = 1u << 20;  // places of the pair held at once

// A page of a mapped input can still fail after it was faulted in (evicted, then
// unreadable; or the file cut short meanwhile). The access then raises SIGBUS: for
// addresses inside a mapped input the handler puts a page of zeros there and counts
// it; every other SIGBUS goes to whatever handled it before.
constexpr int kGuardSlots = 16;
std::atomic<uintptr_t> g_guard_lo[kGuardSlots];
std::atomic<uintptr_t> g_guard_hi[kGuardSlots];
std::atomic<uint64_t> g_guard_lost[kGuardSlots];
uintptr_t g_page = 4096;
struct sigaction g_previous_bus;
std::mutex g_guard_mutex;
bool g_guard_installed = false;

void on_bus_error(int sig, siginfo_t* info, void* context) {
    auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    // Only a fault the kernel raised names an address; a signal sent by a process
    // (si_code <= 0) must not get a page of the input replaced.
    for (int i = 0; info->si_code > 0 && i < kGuardSlots; ++i) {
        uintptr_t lo = g_guard_lo[i].load(std::memory_order_acquire);
        uintptr_t hi = g_guard_hi[i].load(std::memory_order_acquire);
        if (lo <= addr && addr < hi) {
            void* page = reinterpret_cast<void*>(addr & ~(g_page - 1));
            const int saved_errno = errno;  // the interrupted code may be about to read it
            const bool replaced = mmap(page, g_page, PROT_READ,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
            errno = saved_errno;
            if (replaced) {
                g_guard_lost[i].fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
    }
    if (g_previous_bus.sa_flags & SA_SIGINFO) {
        g_previous_bus.sa_sigaction(sig, info, context);
    } else if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
        g_previous_bus.sa_handler(sig);
    } else {
        // The faulting access runs again and ends the process as it would have; a
        // signal that was sent is sent again, to the default action.
        signal(SIGBUS, SIG_DFL);
        if (info->si_code <= 0) raise(sig);
    }
}

// A guard slot for [lo, hi), or -1 when none is free or no handler could be set.
int guard_range(uintptr_t lo, uintptr_t hi) {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (!g_guard_installed) {
        g_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &g_previous_bus) != 0) return -1;
        g_guard_installed = true;
    }
    for (int i = 0; i < kGuardSlots; ++i) {
        if (g_guard_hi[i].load(std::memory_order_relaxed) != 0) continue;
        g_guard_lost[i].store(0, std::memory_order_relaxed);
        g_guard_lo[i].store(lo, std::memory_order_release);
        g_guard_hi[i].store(hi, std::memory_order_release);
        return i;
    }
    return -1;
}

void unguard_range(int slot) {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    g_guard_hi[slot].store(0, std::memory_order_release);
    g_guard_lo[slot].store(0, std::memory_order_release);
}

uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }
uint64_t round_up(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

InputWindow* InputWindow::map_input(EngineState* state, InputInfo* input, uint64_t begin,
                                    uint64_t end, bool thread, const uint8_t* pair) {
    struct stat st {};
    if (end <= begin || fstat(input->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < end)
        return nullptr;
    const uint64_t page = page_size();
    const uint64_t origin = begin / page * page;
    const uint64_t file_len = round_up(end - origin, page);
    // Zeros after the input's end, as the window keeps them.
    const uint64_t total = file_len + round_up(kZeroTail, page) + page;
    if (total > (uint64_t{1} << 46)) return nullptr;
    void* area = mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    auto* low = static_cast<uint8_t*>(area);
    if (mmap(low, file_len, PROT_READ, MAP_SHARED | MAP_FIXED, input->fd,
             static_cast<off_t>(origin)) == MAP_FAILED) {
        munmap(area, total);
        return nullptr;
    }
    // Without ahead-of-time faulting an unreadable page could not be told apart
    // before the scan touches it.
    if (madvise(low, page, MADV_POPULATE_READ) != 0 && (errno == EINVAL || errno == ENOSYS)) {
        munmap(area, total);
        return nullptr;
    }
    int slot = guard_range(reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(low + file_len));
    if (slot < 0) {
        munmap(area, total);
        return nullptr;
    }
    auto* window = new (std::nothrow) InputWindow();
    if (!window) {
        unguard_range(slot);
        munmap(area, total);
        return nullptr;
    }
    window->state_ = state;
    window->input_ = input;
    window->mapped_ = true;
    window->map_ = low;
    window->map_origin_ = origin;
    window->map_len_ = total;
    window->map_file_len_ = file_len;
    window->map_ready_ = window->map_begin_ = begin;
    window->map_dropped_ = origin;
    window->map_slot_ = slot;
    window->start_ = window->end_ = window->want_ = window->claimed_ = begin;
    window->limit_ = end;
    window->map_ahead_ = begin;
    // Faulting in ahead only pays when it can run beside the scan.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (thread && sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
        if (pair) {
            window->pair_[0] = pair[0];
            window->pair_[1] = pair[1];
            window->pair_on_ = true;
            window->map_noted_ = begin;
        }
        // With processors to spare, faulting in and noting run on threads of their own.
        try {
            if (pair && CPU_COUNT(&cpus) > 2) {
                window->readers_.emplace_back([window] { window->map_ahead_loop(true, false); });
                window->readers_.emplace_back([window] { window->map_ahead_loop(false, true); });
            } else {
                const bool note = pair != nullptr;
                window->readers_.emplace_back([window, note] { window->map_ahead_loop(true, note); });
            }
        } catch (...) {
        }
    }
    return window;
}

void InputWindow::map_drop_behind(uint64_t offset) {
    const uint64_t drop_to = map_origin_ + (offset - map_origin_) / page_size() * page_size();
    if (drop_to >= map_dropped_ + kMapDrop) {
        madvise(map_ + (map_dropped_ - map_origin_), drop_to - map_dropped_, MADV_DONTNEED);
        map_dropped_ = drop_to;
    }
}

void InputWindow::map_ahead_loop(bool fault_in, bool note) {
    const uint64_t page = page_size();
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<uint64_t> found;
    int pair_table[kSkipTableSize];
    init_bm_table(pair_, pair_table, 2, 1, SEARCH_FORWARD);
    while (!quit_) {
        // Noting the pair's places keeps just behind the faulting-in, on pages already in.
        if (note && pair_on_ && std::max(map_noted_, start_) < map_ahead_) {
            const uint64_t lo = std::max(map_noted_, start_);
            const uint64_t hi = std::min(map_ahead_, lo + kMapStep);
            // A pair ending at lo starts one byte before it.
            const uint64_t scan_from = lo > map_begin_ ? lo - 1 : lo;
            lock.unlock();
            found.clear();
            const uint8_t* text = map_ + (scan_from - map_origin_);
            const uint64_t len = hi - scan_from;
            for (uint64_t at = 0; at + 1 < len;) {
                const uint8_t* hit =
                    bm_search(pair_, 2, text + at, len - at, pair_table, 1, SEARCH_FORWARD);
                if (!hit) break;
                at = static_cast<uint64_t>(hit - text);
                found.push_back(scan_from + at);
                at++;
            }
            lock.lock();
            if (!pair_on_) continue;
            while (pairs_head_ < pairs_.size() && pairs_[pairs_head_] < start_) pairs_head_++;
            if (pairs_head_ > 4096 && pairs_head_ * 2 > pairs_.size()) {
                pairs_.erase(pairs_.begin(), pairs_.begin() + static_cast<long>(pairs_head_));
                pairs_head_ = 0;
            }
            for (uint64_t at : found)
                if (pairs_.empty() || at > pairs_.back()) pairs_.push_back(at);
            map_noted_ = hi;
            if (pairs_.size() - pairs_head_ > kMaxNotedPairs) {
                // Data made of the pair over and over: searching it directly costs less
                // than the memory the notes would take.
                pair_on_ = false;
                std::vector<uint64_t>().swap(pairs_);
                std::vector<uint64_t>().swap(found);
                pairs_head_ = 0;
            }
            continue;
        }
        if (fault_in && start_ >= map_dropped_ + kMapDrop) {
            const uint64_t kept = start_;
            lock.unlock();
            map_drop_behind(kept);
            lock.lock();
            continue;
        }
        const uint64_t from = std::max(map_ahead_, start_);
        const uint64_t target = std::min(limit_, start_ + kMapAhead);
        if (!fault_in || map_ahead_failed_ || from >= target) {
            cond_.wait(lock);
            continue;
        }
        uint64_t to = std::min(target, map_origin_ + (from - map_origin_ + kMapStep) / page * page);
        const uint64_t rel_lo = (from - map_origin_) / page * page;
        const uint64_t rel_hi = round_up(to - map_origin_, page);
        lock.unlock();
        bool ok = madvise(map_ + rel_lo, rel_hi - rel_lo, MADV_POPULATE_READ) == 0;
        lock.lock();
        if (ok)
            map_ahead_ = to;
        else
            map_ahead_failed_ = true;
        if (note != fault_in) cond_.notify_all();  // the noting thread may go on
    }
}

// Faults in the input up to at least end, a step at a time; each step's pages are
// either in memory now or replaced by what positioned reads give.
void InputWindow::map_through(uint64_t end) {
    const uint64_t page = page_size();
    const uint64_t target = std::max(end, map_ready_ + kMapStep);
    while (map_ready_ < std::min(target, limit_)) {  // limit_ drops when the input ends early
        const uint64_t from = map_ready_;
        // Steps end on page boundaries (or the input's end), so no page is split.
        uint64_t to = map_origin_ + (from - map_origin_ + kMapStep) / page * page;
        to = std::min(to, limit_);
        const uint64_t rel_lo = (from - map_origin_) / page * page;
        const uint64_t rel_hi = round_up(to - map_origin_, page);
        bool ahead = false;
        if (!readers_.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ahead = to <= map_ahead_;
        }
        if (ahead || madvise(map_ + rel_lo, rel_hi - rel_lo, MADV_POPULATE_READ) == 0) {
            stats_.bytes_read += to - from;
        } else {
            for (uint64_t p = rel_lo; p < rel_hi && map_origin_ + p < limit_; p += page) {
                if (madvise(map_ + p, page, MADV_POPULATE_READ) == 0) {
                    uint64_t lo = std::max(from, map_origin_ + p);
                    uint64_t hi = std::min(limit_, map_origin_ + p + page);
                    if (hi > lo) stats_.bytes_read += hi - lo;
                } else {
                    map_replace_page(p);
                }
            }
            to = std::min(to, limit_);
        }
        map_ready_ = to;
    }
    if (!readers_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Past a page the thread could not bring in, it may go on helping.
        if (map_ahead_failed_ && map_ready_ > map_ahead_) {
            map_ahead_ = map_ready_;
            map_ahead_failed_ = false;
            cond_.notify_all();
        }
    }
}

// Only the scanning thread lowers limit_ on a mapped input, so it may read it
// without the lock; the faulting-in thread reads it under the lock.
void InputWindow::lower_limit(uint64_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::min(limit_, limit);
}

// A page the kernel cannot bring in gets its bytes from positioned reads instead,
// with the usual retry and zeros for sectors that stay unreadable.
void InputWindow::map_replace_page(uint64_t rel) {
    const uint64_t page = page_size();
    if (!readers_.empty()) {
        // The thread may have noted places on the bytes being replaced: note no more.
        std::lock_guard<std::mutex> lock(mutex_);
        pair_on_ = false;
    }
    uint8_t* at = map_ + rel;
    const uint64_t lo = std::max(map_begin_, map_origin_ + rel);
    const uint64_t hi = std::min(limit_, map_origin_ + rel + page);
    if (mmap(at, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        lower_limit(std::max(map_begin_, std::min(limit_, map_origin_ + rel)));
        return;
    }
    if (hi > lo) {
        uint64_t got = read_input_into(state_, input_, at + (lo - map_origin_ - rel), hi - lo, lo, &stats_);
        if (got < hi - lo) lower_limit(lo + got);  // the input ended early
    }
    mprotect(at, page, PROT_READ);
}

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
    if (mapped_) {
        unguard_range(map_slot_);
        munmap(map_, map_len_);
    } else {
        munmap(base_, capacity_ * 2);
    }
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
    if (mapped_) return offset >= start_;
    std::lock_guard<std::mutex> lock(mutex_);
    return offset >= start_ && offset + len <= start_ + capacity_ - kZeroTail;
}

const uint8_t* InputWindow::view(uint64_t offset, uint64_t len, uint64_t* got) {
    if (mapped_) {
        if (offset < start_) {
            *got = 0;
            return nullptr;
        }
        uint64_t end = std::min(offset + len, limit_);
        if (end > map_ready_) map_through(end);
        end = std::min(end, limit_);
        *got = end > offset ? end - offset : 0;
        return map_ + (offset - map_origin_);
    }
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
    if (mapped_) {
        if (offset <= start_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            start_ = offset;
        }
        if (!readers_.empty()) cond_.notify_all();
        // Pages behind the scan are never looked at again; let their mappings go (the
        // faulting-in thread does that where there is one).
        if (readers_.empty()) map_drop_behind(offset);
        return;
    }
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
    if (mapped_) {
        uint64_t lost = g_guard_lost[map_slot_].exchange(0, std::memory_order_relaxed);
        if (lost) {
            stats_.read_errors += lost;
            if (!(state_->mode & ENGINE_QUIET))
                fprintf(stderr, "%s: %" PRIu64 " pages of %s became unreadable during the scan; read as zeros\n",
                        state_->program_name, lost, LogText(input_->name).c_str());
        }
    }
    for (const EngineStats* s : {&stats_, &reader_stats_[0], &reader_stats_[1]}) {
        into->bytes_read += s->bytes_read;
        into->read_errors += s->read_errors;
    }
    stats_ = reader_stats_[0] = reader_stats_[1] = EngineStats{};
}

bool InputWindow::find_pair(const uint8_t* pair, uint64_t from, uint64_t to, uint64_t* at) {
    if (!mapped_ || readers_.empty() || to < from + 2) return false;
    uint64_t rest = from;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A page lost after it was noted would read as zeros to the scan.
        if (!pair_on_ || pair[0] != pair_[0] || pair[1] != pair_[1] || from < start_ ||
            g_guard_lost[map_slot_].load(std::memory_order_relaxed) != 0)
            return false;
        if (map_noted_ > from + 1) {
            const uint64_t end = std::min(to, map_noted_);
            auto first =
                std::lower_bound(pairs_.begin() + static_cast<long>(pairs_head_), pairs_.end(), from);
            if (first != pairs_.end() && *first + 2 <= end) {
                *at = *first;
                return true;
            }
            if (end == to) {
                *at = UINT64_MAX;
                return true;
            }
            rest = end - 1;  // a pair may still start on the last byte noted
        }
    }
    // The part not noted yet, searched here on the same mapped bytes.
    int table[kSkipTableSize];
    init_bm_table(pair, table, 2, 1, SEARCH_FORWARD);
    const uint8_t* text = map_ + (rest - map_origin_);
    const uint8_t* hit = bm_search(pair, 2, text, to - rest, table, 1, SEARCH_FORWARD);
    *at = hit ? rest + static_cast<uint64_t>(hit - text) : UINT64_MAX;
    return true;
}
