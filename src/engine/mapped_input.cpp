// A regular file input mapped whole. The scan reads its pages in place; a thread may
// fault them in ahead of the scan and note a footer's places on them. Pages the kernel
// cannot bring in are replaced by what positioned reads give.
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "engine/bus_error_guard.h"
#include "engine/engine_internal.h"
#include "wire/log_text.h"
#include "engine/input_window.h"
#include "engine/pattern_search.h"

namespace {

constexpr uint64_t kMapStep = 4u << 20;      // faulted in at once ahead of the scan
constexpr uint64_t kMapDrop = 64u << 20;     // pages behind the scan let go in runs of this
constexpr uint64_t kMapAhead = 64u << 20;    // how far a thread faults pages in ahead
constexpr size_t kMaxNotedPairs = 1u << 20;  // places of the pair held at once
constexpr size_t kMaxStepPairs = kMaxNotedPairs / 4;  // found by one thread in one step
constexpr int kMoreFaultingThreads = 2;      // besides the first, with processors to spare
constexpr uint64_t kLargePage = 2u << 20;    // a large page of the cache, which one page-table entry maps

uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }
uint64_t round_up(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// Address space for len bytes whose start lies at file offset origin modulo
// kLargePage, so that every large page of the file's cache lies on a large page of
// the address space too. The kernel can then map a cached 2 MiB folio with one entry
// instead of 512, which makes bringing the pages in and letting them go several times
// cheaper, and the scan's walk misses the TLB far less. Null when there is no room.
uint8_t* reserve_aligned(uint64_t len, uint64_t origin) {
    const uint64_t span = len + kLargePage;
    void* area = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(area);
    const uint64_t shift = (origin % kLargePage + kLargePage - base % kLargePage) % kLargePage;
    // The unused head and tail go back; both are whole pages.
    if (shift) munmap(area, shift);
    if (span - shift > len) munmap(reinterpret_cast<uint8_t*>(base + shift + len), span - shift - len);
    return reinterpret_cast<uint8_t*>(base + shift);
}

// Byte offset o of the input lies at map_ + (o - origin_).
class MappedInput final : public InputWindow {
public:
    MappedInput(EngineState* state, InputInfo* input, uint8_t* map, uint64_t origin, uint64_t map_len,
                uint64_t begin, uint64_t end, int slot)
        : state_(state), input_(input), map_(map), origin_(origin), map_len_(map_len), begin_(begin),
          slot_(slot), start_(begin), limit_(end), ready_(begin), dropped_(origin), ahead_(begin) {}
    ~MappedInput() override;
    void start_threads(bool thread, const uint8_t* pair);

    bool fits(uint64_t offset, uint64_t /*len*/) override { return offset >= start_; }
    bool ready(uint64_t offset, uint64_t len) override;
    const uint8_t* view(uint64_t offset, uint64_t len, uint64_t* got) override;
    void release(uint64_t offset) override;
    void finish(EngineStats* into) override;
    bool find_pair(const uint8_t* pair, uint64_t from, uint64_t to, uint64_t* at) override;

private:
    void map_through(uint64_t end);
    void ahead_loop(bool note, bool drops);
    void replace_page(uint64_t rel);
    void drop_behind(uint64_t offset);
    void lower_limit(uint64_t limit);

    EngineState* state_;
    InputInfo* input_;
    uint8_t* map_;
    uint64_t origin_;
    uint64_t map_len_;  // the whole reservation, zeros after the input
    uint64_t begin_;
    int slot_;          // the bus-error guard's slot for the file's pages

    uint64_t start_;   // first offset kept (written under mutex_, by the scan only)
    // End of the input, lowered when reads end early. Only the scanning thread lowers
    // it, so it reads it without the lock; the faulting-in thread reads it under the lock.
    uint64_t limit_;
    EngineStats stats_{};  // reads made on the scanning thread
    uint64_t ready_;    // input bytes before this are faulted in
    uint64_t dropped_;  // mappings before this were let go
    // A thread may fault pages in ahead of the scan; input bytes before ahead_ are in
    // (under mutex_). It leaves pages that fail to the scan.
    uint64_t ahead_;
    bool ahead_failed_ = false;
    // With several faulting-in threads each takes the next step from claimed_; steps
    // done beyond ahead_ wait in done_steps_ (start to end) until the ones before are in.
    uint64_t claimed_ = 0;
    std::map<uint64_t, uint64_t> done_steps_;
    void advance_ahead();
    // Places of the pair (first byte's offset), in order, for pairs ending before
    // noted_; only while no page has been replaced. Each thread notes the next step
    // from note_claimed_ on pages in; steps noted out of turn wait in noted_steps_
    // (start to end and places) until the ones before are noted.
    uint8_t pair_[2] = {};
    bool pair_on_ = false;
    uint64_t noted_ = 0;
    uint64_t note_claimed_ = 0;
    struct NotedStep {
        uint64_t end;
        std::vector<uint64_t> places;
    };
    std::map<uint64_t, NotedStep> noted_steps_;
    size_t waiting_places_ = 0;  // in noted_steps_
    std::vector<uint64_t> pairs_;
    size_t pairs_head_ = 0;
    void advance_noted();
    void stop_noting();
};

void MappedInput::start_threads(bool thread, const uint8_t* pair) {
    // Faulting in ahead only pays when it can run beside the scan.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (!thread || sched_getaffinity(0, sizeof(cpus), &cpus) != 0 || CPU_COUNT(&cpus) <= 1) return;
    if (pair) {
        pair_[0] = pair[0];
        pair_[1] = pair[1];
        pair_on_ = true;
        noted_ = note_claimed_ = begin_;
    }
    // With processors to spare, faulting in and noting run on threads of their own;
    // each thread takes the next step of either, and the first also lets pages go.
    // Bringing pages in and noting the pair on them is most of what a scan of a cached
    // file costs besides the search, so with many processors a few threads share it.
    const bool note = pair != nullptr;
    const int threads = (pair && CPU_COUNT(&cpus) > 2 ? 2 : 1) +
                        std::min(kMoreFaultingThreads, (CPU_COUNT(&cpus) - 4) / 4);
    try {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this, note, i] { ahead_loop(note, i == 0); });
    } catch (...) {
    }
}

MappedInput::~MappedInput() {
    stop_threads();
    unguard_range(slot_);
    munmap(map_, map_len_);
}

void MappedInput::drop_behind(uint64_t offset) {
    // Whole large pages only: letting half of one go would split its mapping.
    const uint64_t drop_to = origin_ + (offset - origin_) / kLargePage * kLargePage;
    if (drop_to >= dropped_ + kMapDrop) {
        madvise(map_ + (dropped_ - origin_), drop_to - dropped_, MADV_DONTNEED);
        dropped_ = drop_to;
    }
}

void MappedInput::advance_ahead() {
    // Bytes before the kept start are never looked at again: no step need cover them.
    ahead_ = std::max(ahead_, start_);
    while (!done_steps_.empty() && done_steps_.begin()->first <= ahead_) {
        ahead_ = std::max(ahead_, done_steps_.begin()->second);
        done_steps_.erase(done_steps_.begin());
    }
}

void MappedInput::advance_noted() {
    // Places before the kept start are never asked for: no step need cover them.
    noted_ = std::max(noted_, start_);
    while (!noted_steps_.empty() && noted_steps_.begin()->first <= noted_) {
        NotedStep& step = noted_steps_.begin()->second;
        for (uint64_t at : step.places)
            if (pairs_.empty() || at > pairs_.back()) pairs_.push_back(at);
        waiting_places_ -= step.places.size();
        noted_ = std::max(noted_, step.end);
        noted_steps_.erase(noted_steps_.begin());
    }
    while (pairs_head_ < pairs_.size() && pairs_[pairs_head_] < start_) pairs_head_++;
    if (pairs_head_ > 4096 && pairs_head_ * 2 > pairs_.size()) {
        pairs_.erase(pairs_.begin(), pairs_.begin() + static_cast<long>(pairs_head_));
        pairs_head_ = 0;
    }
    if (pairs_.size() - pairs_head_ + waiting_places_ > kMaxNotedPairs) stop_noting();
}

// Data made of the pair over and over: searching it directly costs less than the
// memory the notes would take.
void MappedInput::stop_noting() {
    pair_on_ = false;
    std::vector<uint64_t>().swap(pairs_);
    noted_steps_.clear();
    waiting_places_ = 0;
    pairs_head_ = 0;
}

void MappedInput::ahead_loop(bool note, bool drops) {
    const uint64_t page = page_size();
    std::unique_lock<std::mutex> lock(mutex_);
    int pair_table[kSkipTableSize];
    init_bm_table(pair_, pair_table, 2, 1, SEARCH_FORWARD);
    while (!quit_) {
        // Bringing pages in comes first: it is cheap, and the scan hands out a chunk's
        // search to its workers only once the chunk's pages are in. Then the pages behind
        // the scan are let go, and the pair's places noted, on pages already in.
        const uint64_t from = std::max({ahead_, start_, claimed_});
        const uint64_t target = std::min(limit_, start_ + kMapAhead);
        if (!ahead_failed_ && from < target) {
            uint64_t to = std::min(target, origin_ + (from - origin_ + kMapStep) / page * page);
            claimed_ = to;
            const uint64_t rel_lo = (from - origin_) / page * page;
            const uint64_t rel_hi = round_up(to - origin_, page);
            lock.unlock();
            bool ok = madvise(map_ + rel_lo, rel_hi - rel_lo, MADV_POPULATE_READ) == 0;
            lock.lock();
            if (ok) {
                done_steps_[from] = to;
                advance_ahead();
            } else {
                ahead_failed_ = true;  // the scan brings that step in itself, page by page
            }
            cond_.notify_all();  // the other threads may note on these pages
            continue;
        }
        if (drops && start_ >= dropped_ + kMapDrop) {
            const uint64_t kept = start_;
            lock.unlock();
            drop_behind(kept);
            lock.lock();
            continue;
        }
        const uint64_t lo = std::max({noted_, start_, note_claimed_});
        if (!note || !pair_on_ || lo >= ahead_) {
            cond_.wait(lock);
            continue;
        }
        const uint64_t hi = std::min(ahead_, lo + kMapStep);
        note_claimed_ = hi;
        // A pair ending at lo starts one byte before it.
        const uint64_t scan_from = lo > begin_ ? lo - 1 : lo;
        lock.unlock();
        NotedStep step{hi, {}};
        const uint8_t* text = map_ + (scan_from - origin_);
        const uint64_t len = hi - scan_from;
        bool dense = false;
        for (uint64_t at = 0; at + 1 < len;) {
            if (step.places.size() > kMaxStepPairs) {
                dense = true;
                break;
            }
            const uint8_t* hit = bm_search(pair_, 2, text + at, len - at, pair_table, 1, SEARCH_FORWARD);
            if (!hit) break;
            at = static_cast<uint64_t>(hit - text);
            step.places.push_back(scan_from + at);
            at++;
        }
        lock.lock();
        if (!pair_on_) continue;
        if (dense) {
            stop_noting();
            continue;
        }
        waiting_places_ += step.places.size();
        noted_steps_.emplace(lo, std::move(step));
        advance_noted();
    }
}

// Faults in the input up to at least end, a step at a time; each step's pages are
// either in memory now or replaced by what positioned reads give.
void MappedInput::map_through(uint64_t end) {
    const uint64_t page = page_size();
    const uint64_t target = std::max(end, ready_ + kMapStep);
    while (ready_ < std::min(target, limit_)) {  // limit_ drops when the input ends early
        const uint64_t from = ready_;
        // Steps end on page boundaries (or the input's end), so no page is split.
        uint64_t to = origin_ + (from - origin_ + kMapStep) / page * page;
        to = std::min(to, limit_);
        const uint64_t rel_lo = (from - origin_) / page * page;
        const uint64_t rel_hi = round_up(to - origin_, page);
        bool ahead = false;
        if (!threads_.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ahead = to <= ahead_;
        }
        if (ahead || madvise(map_ + rel_lo, rel_hi - rel_lo, MADV_POPULATE_READ) == 0) {
            stats_.bytes_read += to - from;
        } else {
            for (uint64_t p = rel_lo; p < rel_hi && origin_ + p < limit_; p += page) {
                if (madvise(map_ + p, page, MADV_POPULATE_READ) == 0) {
                    uint64_t lo = std::max(from, origin_ + p);
                    uint64_t hi = std::min(limit_, origin_ + p + page);
                    if (hi > lo) stats_.bytes_read += hi - lo;
                } else {
                    replace_page(p);
                }
            }
            to = std::min(to, limit_);
        }
        ready_ = to;
    }
    if (!threads_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Past a page the thread could not bring in, it may go on helping.
        if (ready_ > ahead_) {
            ahead_ = ready_;
            advance_ahead();
            if (ahead_failed_) {
                ahead_failed_ = false;
                cond_.notify_all();
            }
        }
    }
}

void MappedInput::lower_limit(uint64_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::min(limit_, limit);
}

// A page the kernel cannot bring in gets its bytes from positioned reads instead,
// with the usual retry and zeros for sectors that stay unreadable.
void MappedInput::replace_page(uint64_t rel) {
    const uint64_t page = page_size();
    if (!threads_.empty()) {
        // The thread may have noted places on the bytes being replaced: note no more.
        std::lock_guard<std::mutex> lock(mutex_);
        pair_on_ = false;
    }
    uint8_t* at = map_ + rel;
    const uint64_t lo = std::max(begin_, origin_ + rel);
    const uint64_t hi = std::min(limit_, origin_ + rel + page);
    if (mmap(at, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        lower_limit(std::max(begin_, std::min(limit_, origin_ + rel)));
        return;
    }
    if (hi > lo) {
        uint64_t got = read_input_into(state_, input_, at + (lo - origin_ - rel), hi - lo, lo, &stats_);
        if (got < hi - lo) lower_limit(lo + got);  // the input ended early
    }
    mprotect(at, page, PROT_READ);
}

bool MappedInput::ready(uint64_t offset, uint64_t len) {
    if (offset < start_) return false;
    const uint64_t end = std::min(offset + len, limit_);
    if (end <= ready_) return true;
    if (threads_.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return end <= ahead_ && !ahead_failed_;
}

const uint8_t* MappedInput::view(uint64_t offset, uint64_t len, uint64_t* got) {
    if (offset < start_) {
        *got = 0;
        return nullptr;
    }
    uint64_t end = std::min(offset + len, limit_);
    if (end > ready_) map_through(end);
    end = std::min(end, limit_);
    *got = end > offset ? end - offset : 0;
    return map_ + (offset - origin_);
}

void MappedInput::release(uint64_t offset) {
    if (offset <= start_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_ = offset;
    }
    // Pages behind the scan are never looked at again; let their mappings go (the
    // faulting-in thread does that where there is one).
    if (threads_.empty())
        drop_behind(offset);
    else
        cond_.notify_all();
}

void MappedInput::finish(EngineStats* into) {
    stop_threads();
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t lost = take_guard_lost_pages(slot_);
    if (lost) {
        stats_.read_errors += lost;
        if (!(state_->mode & ENGINE_QUIET))
            fprintf(stderr, "%s: %" PRIu64 " pages of %s became unreadable during the scan; read as zeros\n",
                    state_->program_name, lost, LogText(input_->name).c_str());
    }
    into->bytes_read += stats_.bytes_read;
    into->read_errors += stats_.read_errors;
    stats_ = EngineStats{};
}

bool MappedInput::find_pair(const uint8_t* pair, uint64_t from, uint64_t to, uint64_t* at) {
    if (threads_.empty() || to < from + 2) return false;
    uint64_t rest = from;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A page lost after it was noted would read as zeros to the scan.
        if (!pair_on_ || pair[0] != pair_[0] || pair[1] != pair_[1] || from < start_ ||
            guard_lost_pages(slot_) != 0)
            return false;
        if (noted_ > from + 1) {
            const uint64_t end = std::min(to, noted_);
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
    const uint8_t* text = map_ + (rest - origin_);
    const uint8_t* hit = bm_search(pair, 2, text, to - rest, table, 1, SEARCH_FORWARD);
    *at = hit ? rest + static_cast<uint64_t>(hit - text) : UINT64_MAX;
    return true;
}

}  // namespace

InputWindow* open_mapped_input(EngineState* state, InputInfo* input, uint64_t begin, uint64_t end,
                               bool thread, const uint8_t* pair) {
    struct stat st {};
    if (end <= begin || fstat(input->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < end)
        return nullptr;
    const uint64_t page = page_size();
    const uint64_t origin = begin / page * page;
    const uint64_t file_len = round_up(end - origin, page);
    // Zeros after the input's end, as the ring window keeps them.
    const uint64_t total = file_len + round_up(kZeroTail, page) + page;
    if (total > (uint64_t{1} << 46)) return nullptr;
    uint8_t* low = reserve_aligned(total, origin);
    if (!low) return nullptr;
    if (mmap(low, file_len, PROT_READ, MAP_SHARED | MAP_FIXED, input->fd,
             static_cast<off_t>(origin)) == MAP_FAILED) {
        munmap(low, total);
        return nullptr;
    }
    // Without ahead-of-time faulting an unreadable page could not be told apart
    // before the scan touches it.
    if (madvise(low, page, MADV_POPULATE_READ) != 0 && (errno == EINVAL || errno == ENOSYS)) {
        munmap(low, total);
        return nullptr;
    }
    int slot = guard_range(reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(low + file_len));
    if (slot < 0) {
        munmap(low, total);
        return nullptr;
    }
    auto* window = new (std::nothrow) MappedInput(state, input, low, origin, total, begin, end, slot);
    if (!window) {
        unguard_range(slot);
        munmap(low, total);
        return nullptr;
    }
    window->start_threads(thread, pair);
    return window;
}
