// What extractors learn about the input during one scan, kept so that no candidate
// searches or walks bytes an earlier candidate already went through: a run of headers
// (hundreds of "<html" or ZIP local headers in a row) then costs one pass over the
// data instead of one per header. Positions are absolute offsets in the input. A memo
// only tells where to look: every place it gives is checked again on the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "engine/binary_finds.h"
#include "engine/candidate.h"
#include "engine/checked_bytes.h"
#include "engine/engine_state.h"
#include "engine/extract_common.h"
#include "engine/offset_set.h"

// The first place of one pattern at or after a position: [from, to) is the range of
// match starts already tested, hit the first match in it (none: kNone).
struct NextMatch {
    static constexpr uint64_t kNone = UINT64_MAX;
    uint64_t from = kNone;
    uint64_t to = 0;
    uint64_t hit = kNone;
};

// What a walk decided about a candidate, for the other types with the same header
// (doc, xls, ppt and ole; zip and the formats on it): they differ only in which kinds
// they report. next and start count from the candidate; length < 0: no file there.
struct Verdict {
    int64_t next;
    int64_t length;
    const char* suffix;  // a static text
    // A file that begins before the candidate: its first byte (< 0) and its suffix.
    int64_t start = 0;
    const char* whole_suffix = nullptr;
};
enum class Family : uint64_t { compound = 0, zip = 1, text = 2 };

// What one format's extractor keeps through the scan, defined in a file next to it
// (jpeg_memo.h, tiff_memo.h, zip_memo.h, mp3_memo.h). The memo holds it in the format's
// slot without knowing what it holds.
struct FormatMemo {
    virtual ~FormatMemo() = default;
};
enum class FormatSlot : int { jpeg, tiff, zip, mp3, count };

struct ScanMemo {
    NextMatch footer[kMaxSearchTypes];  // per type entry: the next footer
    // Start offsets of the files reported so far: one file found by two types is
    // reported once.
    OffsetSet reported;
    // Verdicts of the current chunk's candidates (its passes share them).
    std::unordered_map<uint64_t, Verdict> verdicts;
    uint64_t verdicts_chunk = NextMatch::kNone;
    // The run of text walked last (text_run.h): [from, end), and how it ended.
    uint64_t text_run_from = 0;
    uint64_t text_run_end = 0;
    bool text_run_clean = false;
    // The finds so far of types that are no text.
    BinaryFinds binary_finds;
    // Each format's own, by its slot.
    std::unique_ptr<FormatMemo> formats[static_cast<int>(FormatSlot::count)];
};

// The scan's memo (made on first use); null only when memory runs out.
ScanMemo* scan_memo(EngineState* state);
// Forgets everything (a new input).
void reset_scan_memo(EngineState* state);
void free_scan_memo(EngineState* state);

// The index of spec in the state's table of type entries, or -1 for a spec outside it.
inline int type_entry_index(const EngineState* state, const SearchSpec* spec) {
    if (spec < state->search_spec || spec >= state->search_spec + kMaxSearchTypes) return -1;
    return static_cast<int>(spec - state->search_spec);
}

// The memo of spec's footer search, or null (no memo, or a spec outside the state's table).
NextMatch* footer_memo(EngineState* state, const SearchSpec* spec);

// The scan's memo of the format T (in the slot T::kSlot), made on first use; null only
// when memory runs out.
template <class T>
T* format_memo(EngineState* state) {
    ScanMemo* memo = scan_memo(state);
    if (!memo) return nullptr;
    std::unique_ptr<FormatMemo>& slot = memo->formats[static_cast<int>(T::kSlot)];
    if (!slot) slot.reset(new (std::nothrow) T());
    return static_cast<T*>(slot.get());
}

// The verdict a walk of family gave for the candidate at base, if one was kept.
bool recall_verdict(ScanMemo* memo, Family family, uint64_t chunk_offset, uint64_t base, Verdict* out);
void keep_verdict(ScanMemo* memo, Family family, uint64_t chunk_offset, uint64_t base, const Verdict& verdict);

// The verdict of family for the candidate (from the memo, or from walk, which returns
// the continuation, null for "more data", and fills the length and suffix), then the
// file reported when the row's kind asks for its suffix (reports(suffix)). Rejections
// are kept only when keep_rejections: where they cost less than keeping them, not.
template <class Walk, class Reports>
const uint8_t* decide_once(Candidate& cand, ScanMemo* memo, Family family, bool keep_rejections, Walk walk,
                           Reports reports) {
    const uint8_t* const c = cand.start;
    const uint64_t base = cand.absolute;
    const uint64_t chunk_offset = cand.chunk_offset;
    Verdict verdict{0, -1, nullptr};
    if (!memo || !recall_verdict(memo, family, chunk_offset, base, &verdict)) {
        const uint8_t* next = walk(&verdict);
        if (!next) return nullptr;
        verdict.next = next - c;
        if (memo && (keep_rejections || verdict.length >= 0)) keep_verdict(memo, family, chunk_offset, base, verdict);
    }
    if (verdict.length >= 0) {
        // A file that begins before the candidate (a self-extracting archive's program)
        // is reported from there, unless a file was reported there already (that program,
        // by the exe type): then the rest of it, from the candidate.
        const bool whole =
            verdict.start < 0 && !(memo && memo->reported.count(base - static_cast<uint64_t>(-verdict.start)));
        const int64_t start = whole ? verdict.start : 0;
        extract::set_extension(cand.spec, whole ? verdict.whole_suffix : verdict.suffix);
        if (reports(verdict.suffix))
            extract::report(cand.state, cand.spec, static_cast<uint64_t>(verdict.length - start), c + start,
                            base - static_cast<uint64_t>(-start));
    }
    return c + verdict.next;
}

// Where a remembered search from absolute position s goes on: true when memo->hit is the
// first match at or after s (to be checked on the bytes); false when it goes on at
// memo->to, past what was searched without a match (s itself where the memo held nothing
// for s, and is started anew from there).
bool remembered_match(NextMatch* memo, uint64_t s);
// Forgets what memo held and starts it at s.
void start_anew(NextMatch* memo, uint64_t s);

// extract::find of the pattern in [from, from + len) of the view, whose offset 0 lies at
// absolute position base, remembering in memo what was searched.
extract::Found find_remembered(NextMatch* memo, const CheckedBytes& view, uint64_t base, int64_t from,
                               int64_t len, const uint8_t* pattern, int pattern_len, const int* table,
                               int case_sensitive);
