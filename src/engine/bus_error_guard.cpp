#include "engine/bus_error_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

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

}  // namespace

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

uint64_t guard_lost_pages(int slot) { return g_guard_lost[slot].load(std::memory_order_relaxed); }

uint64_t take_guard_lost_pages(int slot) { return g_guard_lost[slot].exchange(0, std::memory_order_relaxed); }
