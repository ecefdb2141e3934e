#include "engine/header_matcher.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/pattern_search.h"

struct HeaderMatcherParts {
    hs_database_t* database = nullptr;
    std::vector<hs_scratch_t*> scratch;  // one per worker
    ~HeaderMatcherParts() {
        for (hs_scratch_t* s : scratch) hs_free_scratch(s);
        hs_free_database(database);
    }
};

namespace {

// Places kept per pattern and segment, at most: data made of one header over and over
// is searched directly instead, so the lists never take more than a share of the chunk.
uint64_t place_limit(uint64_t segment_len) { return std::max<uint64_t>(4096, segment_len / 64); }

// The pattern as the matcher's expression: every byte escaped, the wildcard any byte.
std::string expression_of(const uint8_t* header, int len) {
    std::string out;
    char hex[8];
    for (int i = 0; i < len; ++i) {
        if (header[i] == kWildcard) {
            out += '.';
        } else {
            snprintf(hex, sizeof(hex), "\\x%02X", header[i]);
            out += hex;
        }
    }
    return out;
}

bool same_text(const char* a, const char* b) { return a == b || (a && b && strcmp(a, b) == 0); }

struct SegmentScan {
    std::vector<std::vector<uint32_t>>* places;
    std::vector<char>* overflowed;
    const std::vector<int>* pattern_len;
    uint64_t base;   // offset of the scanned bytes in the chunk
    uint64_t own;    // places before this offset (from base) belong to this segment
    uint64_t limit;  // places kept per pattern
};

int on_match(unsigned int id, unsigned long long /*from*/, unsigned long long to, unsigned int /*flags*/,
             void* ctx) {
    auto* scan = static_cast<SegmentScan*>(ctx);
    const uint64_t start = to - static_cast<uint64_t>((*scan->pattern_len)[id]);
    if (start >= scan->own || (*scan->overflowed)[id]) return 0;
    std::vector<uint32_t>& list = (*scan->places)[id];
    if (list.size() >= scan->limit) {
        (*scan->overflowed)[id] = 1;
        std::vector<uint32_t>().swap(list);
        return 0;
    }
    list.push_back(static_cast<uint32_t>(scan->base + start));
    return 0;
}

}  // namespace

HeaderMatcher::~HeaderMatcher() = default;

std::unique_ptr<HeaderMatcher> HeaderMatcher::build(const EngineState* state, int threads) {
    std::unique_ptr<HeaderMatcher> matcher(new HeaderMatcher());
    std::vector<std::string> expressions;
    std::vector<unsigned> flags;
    std::vector<const SearchSpec*> owner;  // first spec of each pattern
    const int types = std::min(state->num_types, kMaxSearchTypes);
    for (int i = 0; i < types; ++i) {
        const SearchSpec* spec = &state->search_spec[i];
        int pattern = -1;
        // A header of wildcards only starts at every byte: the direct search answers that at
        // once, while the matcher would report every byte and lose its fast paths for all.
        const bool fixed = std::any_of(spec->header, spec->header + std::max(spec->header_len, 0),
                                       [](uint8_t b) { return b != kWildcard; });
        if (spec->header_len > 0 && fixed) {
            for (size_t p = 0; p < owner.size(); ++p) {
                const SearchSpec* o = owner[p];
                if (o->header_len == spec->header_len && o->case_sensitive == spec->case_sensitive &&
                    memcmp(o->header, spec->header, static_cast<size_t>(spec->header_len)) == 0 &&
                    same_text(o->matcher_pattern, spec->matcher_pattern)) {
                    pattern = static_cast<int>(p);
                    break;
                }
            }
            if (pattern < 0) {
                pattern = static_cast<int>(owner.size());
                owner.push_back(spec);
                // A row's own pattern picks the places of its header where a file can
                // start (and only those), where the header alone is all too common.
                const bool own = spec->matcher_pattern && spec->matcher_pattern_len >= spec->header_len;
                const int len = own ? spec->matcher_pattern_len : spec->header_len;
                expressions.push_back(own ? std::string(spec->matcher_pattern)
                                          : expression_of(spec->header, spec->header_len));
                // The case rule of the direct search folds ASCII letters only, as this does.
                flags.push_back(HS_FLAG_DOTALL | (spec->case_sensitive ? 0u : HS_FLAG_CASELESS));
                matcher->pattern_len_.push_back(len);
                matcher->longest_ = std::max(matcher->longest_, len);
            }
        }
        matcher->pattern_of_type_.push_back(pattern);
    }
    if (owner.empty()) return nullptr;

    std::vector<const char*> texts;
    std::vector<unsigned> ids;
    for (size_t p = 0; p < expressions.size(); ++p) {
        texts.push_back(expressions[p].c_str());
        ids.push_back(static_cast<unsigned>(p));
    }
    matcher->parts_ = std::make_unique<HeaderMatcherParts>();
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned>(texts.size()),
                         HS_MODE_BLOCK, nullptr, &matcher->parts_->database, &error) != HS_SUCCESS) {
        fprintf(stderr, "%s: the header matcher cannot be built (%s); searching each type in turn\n",
                state->program_name, error && error->message ? error->message : "no reason given");
        hs_free_compile_error(error);
        return nullptr;
    }
    hs_scratch_t* first = nullptr;
    if (hs_alloc_scratch(matcher->parts_->database, &first) != HS_SUCCESS) return nullptr;
    matcher->parts_->scratch.push_back(first);
    for (int t = 1; t < threads; ++t) {
        hs_scratch_t* copy = nullptr;
        if (hs_clone_scratch(first, &copy) != HS_SUCCESS) return nullptr;
        matcher->parts_->scratch.push_back(copy);
    }
    return matcher;
}

int HeaderMatcher::pattern_of(int type) const {
    return type >= 0 && static_cast<size_t>(type) < pattern_of_type_.size() ? pattern_of_type_[static_cast<size_t>(type)]
                                                                            : -1;
}

void HeaderMatcher::find(const uint8_t* data, uint64_t bytes, uint64_t from, uint64_t to, int worker,
                         HeaderPlaces* places, size_t s) const {
    HeaderPlaces::Segment& segment = places->segments_[s];
    to = std::min(to, bytes);
    if (from >= to) return;
    if (static_cast<size_t>(worker) >= parts_->scratch.size()) {
        segment.failed = true;
        return;
    }
    // A header that starts in this segment may end in the next one.
    const uint64_t len = std::min(bytes - from, to - from + static_cast<uint64_t>(longest_) - 1);
    SegmentScan scan{&segment.places, &segment.overflowed, &pattern_len_, from, to - from, place_limit(to - from)};
    if (len > UINT32_MAX ||
        hs_scan(parts_->database, reinterpret_cast<const char*>(data + from), static_cast<unsigned>(len), 0,
                parts_->scratch[static_cast<size_t>(worker)], on_match, &scan) != HS_SUCCESS)
        segment.failed = true;
}

void HeaderPlaces::reset(const HeaderMatcher& matcher, size_t segments) {
    segments_.resize(segments);
    for (Segment& segment : segments_) {
        segment.places.resize(matcher.patterns());
        for (auto& list : segment.places) list.clear();
        segment.overflowed.assign(matcher.patterns(), 0);
        segment.failed = false;
    }
}

bool HeaderPlaces::ok() const {
    for (const Segment& segment : segments_)
        if (segment.failed) return false;
    return true;
}

HeaderPlaces::Cursor HeaderPlaces::cursor(const HeaderMatcher& matcher, int type) const {
    Cursor c;
    c.places_ = this;
    const int pattern = matcher.pattern_of(type);
    c.direct_ = pattern < 0;
    if (pattern >= 0) {
        c.pattern_ = static_cast<size_t>(pattern);
        for (const Segment& segment : segments_) c.direct_ = c.direct_ || segment.overflowed[c.pattern_];
    }
    return c;
}

uint64_t HeaderPlaces::Cursor::next(uint64_t n) {
    while (segment_ < places_->segments_.size()) {
        const std::vector<uint32_t>& list = places_->segments_[segment_].places[pattern_];
        // A binary search, since a file's end may jump far ahead in a list dense with one header.
        if (index_ < list.size() && list[index_] < n)
            index_ = static_cast<size_t>(std::lower_bound(list.begin() + static_cast<long>(index_), list.end(),
                                                          static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX))) -
                                         list.begin());
        if (index_ < list.size()) return list[index_];
        ++segment_;
        index_ = 0;
    }
    return UINT64_MAX;
}
