// Document and archive extractors: PDF, C source, RAR. (ZIP, executables and the
// markup formats have files of their own.) Offsets count from the candidate; numbers
// are little-endian.
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/scan_memo.h"
#include "engine/text_run.h"
#include "engine/text_scan.h"

namespace {

constexpr int64_t kMiB = 1048576;

int64_t limit(int64_t value, uint64_t max_len) {
    const int64_t m = static_cast<int64_t>(max_len);
    return value > m ? m : value;
}

// atoi on at most 8 characters from off; nullopt when the number may go on past the data.
std::optional<int64_t> decimal_at(const CheckedBytes& v, int64_t off) {
    int64_t i = 0;
    auto byte = [&](int64_t k) { return v.u8(off + k); };
    while (i < 8) {
        auto b = byte(i);
        if (!b) return std::nullopt;
        if (*b != ' ' && *b != '\t' && *b != '\n' && *b != '\r' && *b != '\f' && *b != '\v') break;
        ++i;
    }
    bool negative = false;
    if (i < 8) {
        auto b = byte(i);
        if (!b) return std::nullopt;
        if (*b == '-' || *b == '+') {
            negative = *b == '-';
            ++i;
        }
    }
    int64_t value = 0;
    while (i < 8) {
        auto b = byte(i);
        if (!b) return std::nullopt;
        if (*b < '0' || *b > '9') break;
        value = value * 10 + (*b - '0');
        ++i;
    }
    return negative ? -value : value;
}

constexpr int kMaxPdfUpdates = 64;

// Whether an incremental update starts at off: "N G obj" or "xref", after blank lines.
bool starts_update(const CheckedBytes& v, int64_t off) {
    int64_t q = off;
    while (q < off + 16 && v.u8(q) && (*v.u8(q) == '\r' || *v.u8(q) == '\n' || *v.u8(q) == ' ')) ++q;
    if (v.equals(q, "xref", 4).value_or(false)) return true;
    for (int field = 0; field < 2; ++field) {
        const int64_t digits = q;
        while (q < digits + 10 && v.u8(q) && *v.u8(q) >= '0' && *v.u8(q) <= '9') ++q;
        if (q == digits || !v.u8(q) || *v.u8(q) != ' ') return false;
        ++q;
    }
    return v.equals(q, "obj", 3).value_or(false);
}

}  // namespace

PICTAVO_EXTRACTOR(extract_pdf) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const int64_t h = cand.spec->header_len;
    const int64_t r = v.hi() - h;
    if (r < 512) return nullptr;
    const int64_t p = h;

    if (!extract::find_text(v, "obj", p, 100).found()) return v.at(p + 100);

    auto linearized = extract::find_text(v, "/Linearized", p, 512);
    if (linearized.found()) {
        auto l_key = extract::find_text(v, "/L ", linearized.at, 512);
        if (!l_key.found() && l_key.clipped && cand.available < cand.spec->max_len) return nullptr;
        if (l_key.found()) {
            const int64_t after_key = l_key.at + 3;
            auto number = decimal_at(v, after_key);
            if (!number) return cand.need_more(v.at(after_key));
            const int64_t L = *number;
            // Below 15 the end marker would be looked for before the candidate.
            if (L < 15) return v.at(after_key);
            if (L > r) return L <= static_cast<int64_t>(cand.spec->max_len) ? nullptr : v.at(after_key);
            // /L is the file's length; its end marker must lie in its last bytes.
            auto end = extract::find_footer(v, cand.spec, L - 15, 14);
            if (!end.found()) return nullptr;
            cand.report(static_cast<uint64_t>(L));
            return v.at(L);
        }
    }

    // The first end marker, then those of the updates appended after it: each update
    // starts with an object or a cross-reference table right after the previous end.
    NextMatch* next = footer_memo(cand.state, cand.spec);
    const uint64_t base = cand.absolute;
    const int64_t max_len = static_cast<int64_t>(cand.spec->max_len);
    int64_t from = p;
    int64_t len = 0;
    for (int updates = 0; updates <= kMaxPdfUpdates; ++updates) {
        // Searched up to max_len, so that a search cut by the data says so.
        auto end = find_remembered(next, v, base, from, max_len - from, cand.spec->footer, cand.spec->footer_len,
                                   cand.spec->footer_table, cand.spec->case_sensitive);
        if (!end.found()) {
            if (updates == 0 || (end.clipped && !cand.state->data_ends_input && cand.available < cand.spec->max_len))
                return nullptr;
            break;  // an update cut short: the document ends with the one before
        }
        // The marker's line end belongs to the document.
        int64_t after = end.at + cand.spec->footer_len;
        auto b = v.u8(after);
        if (!b && !cand.state->data_ends_input && cand.available < cand.spec->max_len) return nullptr;
        if (b && *b == '\r') b = v.u8(++after);
        if (b && *b == '\n') ++after;
        len = after;
        // Whether an update follows shows in the bytes after the end.
        if (!v.has(after, 16) && !cand.state->data_ends_input && cand.available < cand.spec->max_len) return nullptr;
        if (!starts_update(v, after)) break;
        from = after;
    }
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}

namespace {

// A byte of a source text's own: printable, tab, line end, or the form feed that
// splits older sources into pages.
bool is_source_byte(uint8_t b) { return extract::is_text(b) || b == '\r' || b == '\f'; }

// Bytes of a source text at off: a source byte (1), a whole UTF-8 sequence (2 to 4),
// or 0 for anything else, the end of the data included.
int source_char(const CheckedBytes& v, int64_t off) {
    auto b = v.u8(off);
    if (!b) return 0;
    if (is_source_byte(*b)) return 1;
    const int len = *b >= 0xF0 && *b <= 0xF4 ? 4 : *b >= 0xE0 ? 3 : *b >= 0xC2 && *b <= 0xDF ? 2 : 0;
    if (len == 0 || *b > 0xF4) return 0;
    for (int k = 1; k < len; ++k) {
        auto next = v.u8(off + k);
        if (!next || (*next & 0xC0) != 0x80) return 0;
    }
    return len;
}

// Whether [from, to) of d holds a preprocessor line: "#include" or "#define" at the
// start of a line, blanks allowed around the "#".
bool has_directive(const uint8_t* d, int64_t from, int64_t to) {
    const uint8_t* const first = d + from;
    const uint8_t* const last = d + to;
    for (const uint8_t* p = first; p < last; ++p) {
        p = static_cast<const uint8_t*>(memchr(p, '#', static_cast<size_t>(last - p)));
        if (!p) return false;
        const uint8_t* q = p;
        while (q > first && (q[-1] == ' ' || q[-1] == '\t')) --q;
        if (q > first && q[-1] != '\n') continue;
        const uint8_t* r = p + 1;
        while (r < last && (*r == ' ' || *r == '\t')) ++r;
        const int64_t left = last - r;
        if ((left >= 7 && memcmp(r, "include", 7) == 0) || (left >= 6 && memcmp(r, "define", 6) == 0)) return true;
    }
    return false;
}

}  // namespace

PICTAVO_EXTRACTOR(extract_cpp) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    // An include names its file right after it. Sources that start otherwise (a licence
    // comment, a header guard) must show a preprocessor line further on, which CSS,
    // scripts and plain text do not have.
    const bool include = v.equals(0, "#include", 8).value_or(false);
    bool opener = !include;
    for (int64_t i = 0; i < 20 && !opener; ++i) {
        auto b = v.u8(i);
        if (!b) return cand.need_more();
        opener = *b == '"' || *b == '<';
    }
    if (!opener) return cand.skip();

    // The source is the run of text around the candidate.
    int64_t n = 0;
    const int64_t limit =
        v.hi() < static_cast<int64_t>(cand.spec->max_len) ? v.hi() : static_cast<int64_t>(cand.spec->max_len);
    const uint8_t* d = v.bytes(0);  // [0, limit) is readable
    while (n < limit) {
        if (n + 8 <= limit && text_scan::printable(text_scan::load(d + n))) {
            n += 8;
            continue;
        }
        if (d[n] < 0x80 && extract::is_text(d[n])) {
            ++n;
            continue;
        }
        const int step = source_char(v, n);
        if (step == 0) break;
        n += step;
    }
    // A run that reaches the end of the data may go on past it, as may a UTF-8
    // sequence the end of the data cuts.
    const bool cut_by_data = n >= v.hi() || (d[n] >= 0xC2 && d[n] <= 0xF4 && v.hi() - n < 4);
    if (cut_by_data && !cand.state->data_ends_input && cand.available < cand.spec->max_len) return nullptr;
    if (n < 50) return v.at(n);

    // A source ends with its last line. A run that stops at a NUL byte (the slack after
    // a file) or at the end of the input is the file's own; one that stops at another
    // byte ran on into random bytes or the next file, and ends after its last line feed.
    int64_t end = n;
    if (n < v.hi() && n < limit && d[n] != 0) {
        const void* lf = memrchr(d, '\n', static_cast<size_t>(n));
        if (lf) end = static_cast<const uint8_t*>(lf) - d + 1;
    }

    int64_t s = 0;
    while (s - 1 >= v.lo() && is_source_byte(d[s - 1])) --s;  // [lo, 0) readable too
    if (static_cast<uint64_t>(-s) > cand.absolute) s = -static_cast<int64_t>(cand.absolute);
    const uint64_t block = cand.state->block > 0 ? static_cast<uint64_t>(cand.state->block) : 512;
    if (cand.state->mode & ENGINE_QUICK) {
        // Files start at a block: text before the run's first block start is another file's.
        const uint64_t first_block = (cand.absolute + s + block - 1) / block * block;
        if (first_block <= cand.absolute) s = static_cast<int64_t>(first_block) - static_cast<int64_t>(cand.absolute);
    } else if ((cand.absolute + static_cast<uint64_t>(s)) % block != 0) {
        // Every byte: the source starts where its run does, less the other data's last
        // bytes that are text too (a run from a block's start is taken as it stands).
        s = std::min<int64_t>(text_start(v, s), 0);
    }

    // A text without "int" is no C source; the rest of its run is no start of one either.
    const Marker* marker = cand.spec->marker_count > 0 ? &cand.spec->markers[0] : nullptr;
    auto hit = marker ? extract::find(v, s, end - s, marker->value, marker->len, marker->table, 1)
                      : extract::find_text(v, "int", s, end - s);
    if (!hit.found() || (!include && !has_directive(d, s, end))) return v.at(n);
    extract::report(cand.state, cand.spec, static_cast<uint64_t>(end - s), v.at(s), cand.absolute + s);
    return v.at(end);
}

PICTAVO_EXTRACTOR(extract_rar) {
    const CheckedBytes& v = cand.view;
    const int64_t avail = v.hi();
    const int64_t max_len = static_cast<int64_t>(cand.spec->max_len);

    auto mark_size = v.u16le(5);
    if (!mark_size) return cand.need_more();
    const int64_t a = *mark_size;
    auto a_type = v.u8(a + 2);
    if (!a_type) return cand.need_more(v.at(a));
    if (*a_type != 's') return v.at(a);
    const int64_t r = avail - a;

    auto archive_size = v.u16le(a + 5);
    if (!archive_size) return cand.need_more(v.at(a));
    int64_t f = a + *archive_size;
    auto f_type = v.u8(f + 2);
    if (!f_type || *f_type != 't') {
        auto t = extract::find_text(v, "t", f, 500);
        if (t.found())
            f = t.at - 2;
        else if (t.clipped && cand.available < cand.spec->max_len)
            return nullptr;
        f_type = v.u8(f + 2);
    }

    if (*archive_size == 13 && (!f_type || *f_type != 't')) {
        // Encrypted headers: only the end marker tells where the archive ends.
        int64_t span = r - f;
        if (span < 0) span = 0;
        span = limit(span, cand.spec->max_len);
        auto footer = extract::find_footer(v, cand.spec, f, span);
        const int64_t len = footer.found() ? footer.at : span;
        if (len <= 0) return v.at(a);
        if (len > avail && len <= max_len) return nullptr;
        cand.report(static_cast<uint64_t>(len));
        return v.at(len);
    }

    bool unreadable = false;
    int walked = 0;
    for (;;) {
        auto type = v.u8(f + 2);
        if (!type) {
            if (cand.available < cand.spec->max_len) return nullptr;
            break;
        }
        if (*type != 't') break;
        auto flags = v.u16le(f + 3);
        auto head = v.u16le(f + 5);
        auto packed = v.u32le(f + 7);
        if (!flags || !head || !packed) {
            if (cand.available < cand.spec->max_len) return nullptr;
            break;
        }
        const int64_t hs = *head;
        const int64_t ps = *packed;
        if (hs == 0 || hs > r || ps > r || hs + ps > r) unreadable = true;
        if (*flags & 0x04) append_comment(cand.spec, "encrypted ");
        if (f + hs + ps > r) {
            // The entry runs past the data; a re-read brings the rest.
            if (cand.available < cand.spec->max_len) return nullptr;
            break;
        }
        if (hs + ps == 0) break;  // the walk would stand still
        f += hs + ps;
        ++walked;
    }

    int64_t e = f;
    if (unreadable) {
        auto footer = extract::find_footer(v, cand.spec, f, 51200);
        if (!footer.found()) {
            if (footer.clipped && cand.available < cand.spec->max_len) return nullptr;
            if (51207 > avail && 51207 <= max_len) return nullptr;
            cand.report(51207);
            return cand.start + 51207;
        }
        e = footer.at;
    }
    bool ends = walked > 0;
    if (!ends) {
        auto end_type = v.u8(e + 2);
        if (!end_type) return cand.need_more(v.at(e));
        ends = *end_type == '{';
    }
    if (!ends) return v.at(e);
    const int64_t len = e + 7;
    if (len > avail && len <= max_len) return nullptr;
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}
