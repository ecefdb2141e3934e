#include "engine/extract_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "engine/indirect_blocks.h"
#include "engine/pattern_search.h"

namespace extract {

Found find(const CheckedBytes& view, int64_t from, int64_t len, const uint8_t* pattern, int pattern_len,
           const int* table, int case_sensitive) {
    Found result{-1, false};
    if (len < 0) len = 0;
    // Moving the start up shortens the range by the same amount, so its end stays put: with lo
    // -10, from -30 and len 50 become -10 and 30, both ending at 20.
    if (from < view.lo()) {
        // Searches start at or after the candidate; anything earlier is a caller slip.
        len -= view.lo() - from;
        from = view.lo();
        if (len < 0) len = 0;
    }
    int64_t readable = view.left(from);
    if (len > readable) {
        len = readable;
        // Set even if a match then turns up; it matters to callers on a miss, since the pattern
        // may lie in the part cut off.
        result.clipped = true;
    }
    if (pattern_len <= 0 || len < pattern_len) return result;
    int local[kSkipTableSize];
    if (!table) {
        init_bm_table(pattern, local, pattern_len, case_sensitive, SEARCH_FORWARD);
        table = local;
    }
    const uint8_t* text = view.bytes(from);
    const uint8_t* hit = bm_search(pattern, pattern_len, text, static_cast<uint64_t>(len), table,
                                   case_sensitive, SEARCH_FORWARD);
    if (hit) result.at = from + (hit - text);
    return result;
}

Found find_footer(const CheckedBytes& view, const SearchSpec* spec, int64_t from, int64_t len) {
    return find(view, from, len, spec->footer, spec->footer_len, spec->footer_table, spec->case_sensitive);
}

Found find_text(const CheckedBytes& view, const char* text, int64_t from, int64_t len) {
    return find(view, from, len, reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)),
                nullptr, 1);
}

void set_extension(SearchSpec* spec, const char* extension) {
    // The spec owns its suffix as a malloc'd string. The copy is made before the old one is freed,
    // so a failed allocation leaves the old suffix in place.
    if (spec->extension && strcmp(spec->extension, extension) == 0) return;
    size_t n = strlen(extension);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy) return;
    memcpy(copy, extension, n + 1);
    free(spec->extension);
    spec->extension = copy;
}

void report(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first, uint64_t offset, bool cut) {
    spec->last_found_start = offset;
    spec->last_found_end = offset + len;
    if (state->indirect && offset == state->indirect->base && len > 0)
        spec->last_found_end = state->indirect->physical_end(len - 1);
    write_to_disk(state, spec, len, first, offset, cut);
}

namespace {

// The file's data without its pointer blocks (indirect_blocks.h), when view is of it.
const IndirectView* data_without_pointers(const EngineState* state, uint64_t absolute) {
    return state && state->indirect && state->indirect->base == absolute ? state->indirect : nullptr;
}

}  // namespace

FarBytes::FarBytes(EngineState* state, const CheckedBytes& view, const SearchSpec* spec, uint64_t absolute)
    : state_(state), view_(view), absolute_(absolute),
      to_end_(bytes_to_input_end(state, view, absolute)),
      longest_look_(static_cast<uint64_t>(view.hi()) >= spec->max_len || data_without_pointers(state, absolute)) {}

int64_t bytes_to_input_end(const EngineState* state, const CheckedBytes& view, uint64_t absolute) {
    // Such data ends where its pieces do.
    if (const IndirectView* data = data_without_pointers(state, absolute)) {
        data->reach_end();
        return static_cast<int64_t>(data->length);
    }
    const InputInfo* input = state ? state->input : nullptr;
    if (input && input->total_bytes > 0) {
        const uint64_t end = input->start + input->total_bytes;
        return end > absolute ? static_cast<int64_t>(end - absolute) : 0;
    }
    return state && state->data_ends_input ? view.hi() : -1;
}

FarBytes::Result FarBytes::span(int64_t off, const uint8_t** p, int64_t* n) {
    if (off < 0) return kPastEnd;
    if (view_.has(off, 1)) {
        *p = view_.bytes(off);
        *n = view_.left(off);
        if (to_end_ >= 0 && *n > to_end_ - off) *n = to_end_ - off;
        return *n > 0 ? kRead : kPastEnd;
    }
    if (to_end_ >= 0 && off >= to_end_) return kPastEnd;
    const IndirectView* data = data_without_pointers(state_, absolute_);
    InputInfo* input = state_ ? state_->input : nullptr;
    if ((!input && !data) || to_end_ < 0 || !longest_look_) return kUnknown;
    if (off < piece_at_ || off >= piece_at_ + piece_len_) {
        if (!piece_) piece_.reset(new uint8_t[kPiece]);
        const int64_t len = std::min(kPiece, to_end_ - off);
        piece_at_ = off;
        const auto at = static_cast<uint64_t>(off);
        piece_len_ = static_cast<int64_t>(
            data ? data->read(state_, at, piece_.get(), static_cast<uint64_t>(len))
                 : read_input(state_, input, piece_.get(), static_cast<uint64_t>(len), absolute_ + at));
        if (piece_len_ <= 0) return kPastEnd;
    }
    *p = piece_.get() + (off - piece_at_);
    *n = piece_at_ + piece_len_ - off;
    return kRead;
}

FarBytes::Result FarBytes::get(int64_t off, uint8_t* out, int n) {
    if (n < 0 || n > 16 || off < 0) return kPastEnd;
    if (view_.has(off, n)) {
        memcpy(out, view_.bytes(off), static_cast<size_t>(n));
        return kRead;
    }
    if (to_end_ >= 0 && off + n > to_end_) return kPastEnd;
    // A field that straddles the view's end or a piece's end is put together.
    for (int done = 0; done < n;) {
        const uint8_t* p = nullptr;
        int64_t len = 0;
        // Each successful span gives at least one byte, so the loop advances. If a later part
        // fails, out is left partly filled.
        const Result r = span(off + done, &p, &len);
        if (r != kRead) return r;
        const int take = static_cast<int>(std::min<int64_t>(len, n - done));
        memcpy(out + done, p, static_cast<size_t>(take));
        done += take;
    }
    return kRead;
}

}  // namespace extract
