// A page of a mapped input can still fail after it was faulted in (evicted, then
// unreadable; or the file cut short meanwhile). The access then raises SIGBUS: for
// addresses inside a guarded range the handler puts a page of zeros there and counts
// it; every other SIGBUS goes to whatever handled it before.
#pragma once

#include <cstdint>

// A guard slot for [lo, hi), or -1 when none is free or no handler could be set.
int guard_range(uintptr_t lo, uintptr_t hi);
void unguard_range(int slot);
// Pages of slot's range replaced by zeros so far.
uint64_t guard_lost_pages(int slot);
// The same, counted afresh from here on.
uint64_t take_guard_lost_pages(int slot);
