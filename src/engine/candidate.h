// What an extractor decides on: one place where a file of one type may start, the
// checked view of the bytes around it and the reader of the input beyond that view.
// The search makes one for each call, so an extractor is a function of it alone and
// starts with its own rules, not with working out where it stands.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/checked_bytes.h"
#include "engine/engine_state.h"
#include "engine/extract_common.h"

class Candidate {
public:
    // The candidate at start, position bytes into the chunk that begins at chunk_offset
    // in the input, with available bytes readable from it, tried for spec. The view
    // reaches back to state->data_begin as it stands when the candidate is made.
    Candidate(EngineState* state, SearchSpec* spec, const uint8_t* start, uint64_t available, uint64_t chunk_offset,
              uint64_t position)
        : state(state), spec(spec), start(start), available(available), chunk_offset(chunk_offset),
          absolute(chunk_offset + position), kind(spec->kind ? spec->kind : "all"),
          view(CheckedBytes::around(state, start, available)) {}
    // The far reader holds on to the view: a candidate stays where it was made.
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;

    EngineState* const state;
    SearchSpec* const spec;       // the type entry: header, footer, limit, its last find
    const uint8_t* const start;   // the candidate's first byte
    const uint64_t available;     // readable bytes from start on
    const uint64_t chunk_offset;  // where the chunk the candidate lies in begins (verdicts are kept per chunk)
    const uint64_t absolute;      // the candidate's offset in the input
    const char* const kind;       // the row's kind text ("all", "doc", "avi", ...)
    const CheckedBytes view;      // offsets count from start

    // The input's bytes past the view, a few at a time (made on first use).
    extract::FarBytes& far() {
        if (!far_) far_.emplace(state, view, spec, absolute);
        return *far_;
    }

    // Not a file of this type: the search goes on after the header.
    const uint8_t* skip() const { return start + spec->header_len; }
    // A decision needs bytes past the available ones: a re-read while one of the type's
    // limit could bring them (null), otherwise mismatch (by default, skip()).
    const uint8_t* need_more(const uint8_t* mismatch) const { return available < spec->max_len ? nullptr : mismatch; }
    const uint8_t* need_more() const { return need_more(skip()); }
    // Inside the last file this type reported: that file's end, where the search goes
    // on (that structure was walked once already); null otherwise.
    const uint8_t* past_own_find() const {
        if (absolute <= spec->last_found_start || absolute >= spec->last_found_end) return nullptr;
        return start + (spec->last_found_end - absolute);
    }
    // Records a file of len bytes from the candidate; cut: it is known to go on past len.
    void report(uint64_t len, bool cut = false) const { extract::report(state, spec, len, start, absolute, cut); }

private:
    std::optional<extract::FarBytes> far_;
};
