#include "engine/extract_common.h"

#include <cstdlib>
#include <cstring>

#include "engine/found_file.h"
#include "engine/pattern_search.h"

namespace extract {

Found find(const CheckedBytes& view, int64_t from, int64_t len, const uint8_t* pattern, int pattern_len,
           const int* table, int case_sensitive) {
    Found result{-1, false};
    if (len < 0) len = 0;
    if (from < view.lo()) {
        // Searches start at or after the candidate; anything earlier is a caller slip.
        len -= view.lo() - from;
        from = view.lo();
        if (len < 0) len = 0;
    }
    int64_t readable = view.left(from);
    if (len > readable) {
        len = readable;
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
    if (spec->extension && strcmp(spec->extension, extension) == 0) return;
    size_t n = strlen(extension);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy) return;
    memcpy(copy, extension, n + 1);
    free(spec->extension);
    spec->extension = copy;
}

void report(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first, uint64_t offset) {
    write_to_disk(state, spec, len, first, offset);
}

}  // namespace extract
