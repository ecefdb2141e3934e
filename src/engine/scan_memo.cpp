#include "engine/scan_memo.h"

#include <new>

ScanMemo* scan_memo(EngineState* state) {
    if (!state->memo) state->memo = new (std::nothrow) ScanMemo();
    return state->memo;
}

void reset_scan_memo(EngineState* state) {
    // Clears the memo in place, so pointers to it and to its footer entries stay valid.
    if (state->memo) *state->memo = ScanMemo();
}

void free_scan_memo(EngineState* state) {
    delete state->memo;
    state->memo = nullptr;
}

NextMatch* footer_memo(EngineState* state, const SearchSpec* spec) {
    ScanMemo* memo = scan_memo(state);
    const int index = type_entry_index(state, spec);
    if (!memo || index < 0) return nullptr;
    return &memo->footer[index];
}

namespace {

constexpr size_t kMaxVerdicts = 65536;

uint64_t verdict_key(Family family, uint64_t base) { return base * 4 + static_cast<uint64_t>(family); }

void enter_chunk(ScanMemo* memo, uint64_t chunk_offset) {
    if (memo->verdicts_chunk == chunk_offset) return;
    memo->verdicts.clear();
    memo->verdicts_chunk = chunk_offset;
}

}  // namespace

bool recall_verdict(ScanMemo* memo, Family family, uint64_t chunk_offset, uint64_t base, Verdict* out) {
    enter_chunk(memo, chunk_offset);
    auto it = memo->verdicts.find(verdict_key(family, base));
    if (it == memo->verdicts.end()) return false;
    *out = it->second;
    return true;
}

void keep_verdict(ScanMemo* memo, Family family, uint64_t chunk_offset, uint64_t base, const Verdict& verdict) {
    enter_chunk(memo, chunk_offset);
    // A chunk searched at every byte may hold headers everywhere: keep memory bounded.
    if (memo->verdicts.size() >= kMaxVerdicts) memo->verdicts.clear();
    memo->verdicts[verdict_key(family, base)] = verdict;
}

void start_anew(NextMatch* memo, uint64_t s) {
    *memo = NextMatch();
    memo->from = memo->to = s;
}

bool remembered_match(NextMatch* memo, uint64_t s) {
    // s may equal memo->to, the first start not yet tested; a search from there simply continues
    // the range.
    if (memo->from != NextMatch::kNone && memo->from <= s && s <= memo->to) {
        if (memo->hit == NextMatch::kNone) return false;  // searched to memo->to, nothing there
        if (memo->hit >= s) return true;
    }
    start_anew(memo, s);
    return false;
}

extract::Found find_remembered(NextMatch* memo, const CheckedBytes& view, uint64_t base, int64_t from,
                               int64_t len, const uint8_t* pattern, int pattern_len, const int* table,
                               int case_sensitive) {
    if (!memo || pattern_len <= 0 || from < 0)
        return extract::find(view, from, len, pattern, pattern_len, table, case_sensitive);
    extract::Found none{-1, false};
    if (len < 0) len = 0;
    const int64_t readable = view.left(from);
    if (len > readable) {
        len = readable;
        none.clipped = true;
    }
    const int64_t end = from + len;  // matches lie wholly before end
    const uint64_t s = base + static_cast<uint64_t>(from);

    int64_t start = from;
    if (remembered_match(memo, s)) {
        const int64_t at = static_cast<int64_t>(memo->hit - base);
        if (at + pattern_len > end) return none;  // nothing before the known match
        // Known to be the first: make sure these bytes are still the pattern.
        if (extract::find(view, at, pattern_len, pattern, pattern_len, table, case_sensitive).at == at)
            return {at, none.clipped};
        // The bytes have changed, so the memo is dropped and the search runs from the original
        // position, as start still equals from.
        start_anew(memo, s);
    } else {
        start = static_cast<int64_t>(memo->to - base);
    }
    if (end - start < pattern_len) return none;
    extract::Found found = extract::find(view, start, end - start, pattern, pattern_len, table, case_sensitive);
    if (found.found()) {
        memo->hit = base + static_cast<uint64_t>(found.at);
        found.clipped = none.clipped;
        return found;
    }
    // The last start tested is end - pattern_len, so a match that straddles end is still found
    // later. With base 1000, from 0, len 100 and a pattern of 4, to becomes 1097, and a later
    // search from 1010 resumes there.
    const uint64_t tested = base + static_cast<uint64_t>(end - pattern_len + 1);
    if (tested > memo->to) memo->to = tested;
    return none;
}
