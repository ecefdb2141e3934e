#include "engine/text_run.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/scan_memo.h"
#include "engine/text_scan.h"

bool is_text_byte(uint8_t b) {
    // Control bytes besides tab, line ends, form feed (older sources' pages) and escape
    // (a terminal log's colours) are in no text; every other byte is, whether of UTF-8
    // or of an older 8-bit code page.
    return b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == 0x1B;
}

bool starts_document(const CheckedBytes& v, int64_t off) {
    if (v.equals(off, "\xEF\xBB\xBF", 3).value_or(false)) off += 3;
    if (!v.has(off, 9)) return false;
    const char* p = reinterpret_cast<const char*>(v.bytes(off));
    return strncasecmp(p, "<!DOCTYPE", 9) == 0 || strncasecmp(p, "<html", 5) == 0 || memcmp(p, "<?xml ", 6) == 0 ||
           memcmp(p, "{\\rtf", 5) == 0 || memcmp(p, "#!/", 3) == 0 || memcmp(p, "#include", 8) == 0 ||
           memcmp(p, "%PDF-", 5) == 0 || memcmp(p, "<svg ", 5) == 0;
}

namespace {

// Whether the text before p, from from on, ends with a declaration or a doctype (blanks
// after it): then a root element at p is that document's own, not another's.
bool after_prolog(const CheckedBytes& v, int64_t p, int64_t from) {
    if (*v.u8(p) != '<') return false;
    int64_t q = p - 1;
    while (q >= from && (*v.u8(q) == ' ' || *v.u8(q) == '\t' || *v.u8(q) == '\r' || *v.u8(q) == '\n')) --q;
    if (q < from || *v.u8(q) != '>') return false;
    // The tag that ">" closes, a few hundred bytes back at most.
    for (int64_t t = q - 1; t >= from && t >= q - 512; --t) {
        if (*v.u8(t) != '<') continue;
        const char* tag = reinterpret_cast<const char*>(v.bytes(t));
        return (q - t >= 9 && strncasecmp(tag, "<!DOCTYPE", 9) == 0) || (q - t >= 5 && memcmp(tag, "<?xml", 5) == 0);
    }
    return false;
}

// Bytes after a byte that is no UTF-8 that must be text for the run to go on in an
// 8-bit code page.
constexpr int64_t kLegacyProof = 32;

// The length of the UTF-8 character at p (from 0x80 up): 2 to 4, 0 when it is none,
// -1 when the data ends inside it.
int utf8_length(const CheckedBytes& v, int64_t p) {
    const uint8_t b = *v.u8(p);
    const int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    for (int k = 1; k < len; ++k) {
        auto next = v.u8(p + k);
        if (!next) return -1;
        if ((*next & 0xC0) != 0x80) return 0;
    }
    return len;
}

// Eight bytes none of which is a control byte or DEL: text whatever the code page.
bool plain_word(uint64_t x) { return !text_scan::any_below(x, 0x20) && !text_scan::any_equal(x, 0x7F); }

}  // namespace

#if defined(__SSE2__)
// Sixteen bytes at once: a block of binary data is told from a text on its first
// sixteen bytes nearly always.
bool all_text_bytes(const uint8_t* d, int64_t n) {
    int64_t p = 0;
    for (; p + 16 <= n; p += 16)
        if (text_scan::non_text16(d + p) != 0) return false;
    for (; p < n; ++p)
        if (!is_text_byte(d[p])) return false;
    return true;
}
#else
bool all_text_bytes(const uint8_t* d, int64_t n) {
    int64_t p = 0;
    // A word without control bytes and DEL is text; a word with one is looked at byte
    // by byte, since tab, line ends, form feed and escape are text too.
    for (; p + 8 <= n; p += 8) {
        if (plain_word(text_scan::load(d + p))) continue;
        for (int k = 0; k < 8; ++k)
            if (!is_text_byte(d[p + k])) return false;
    }
    for (; p < n; ++p)
        if (!is_text_byte(d[p])) return false;
    return true;
}
#endif

TextRun text_run(EngineState* state, const CheckedBytes& v, uint64_t base, int64_t from, int64_t limit) {
    TextRun run;
    if (limit > v.hi()) limit = v.hi();
    ScanMemo* memo = scan_memo(state);
    const uint64_t start = base + static_cast<uint64_t>(from);
    // Inside the run walked last, the run ends where that one did.
    if (memo && memo->text_run_end > start && memo->text_run_from < start &&
        memo->text_run_end - base <= static_cast<uint64_t>(limit)) {
        run.end = static_cast<int64_t>(memo->text_run_end - base);
        run.clean_end = memo->text_run_clean;
        return run;
    }
    const int64_t block = state && state->block > 0 ? state->block : 512;
    const uint8_t* d = v.bytes(0);  // [lo, hi) is readable
    int64_t p = from;
    bool legacy = false;  // an 8-bit code page: every byte from 0x80 up is text
    // The next block start after from.
    int64_t boundary = from + (block - static_cast<int64_t>(start % static_cast<uint64_t>(block)));
    for (;;) {
        if (p >= limit) {
            run.by_data = true;
            break;
        }
        if (p >= boundary) {
            if (p == boundary && starts_document(v, p) && !after_prolog(v, p, from)) {
                run.clean_end = true;
                break;
            }
            boundary += block * ((p - boundary) / block + 1);
        }
        const int64_t stop = boundary < limit ? boundary : limit;
        if (legacy) {
            while (p + 8 <= stop && plain_word(text_scan::load(d + p))) p += 8;
        } else {
            while (p + 8 <= stop && text_scan::printable(text_scan::load(d + p))) p += 8;
        }
        if (p >= stop) continue;
        const uint8_t b = d[p];
        if (!is_text_byte(b)) {
            run.clean_end = b == 0;
            break;
        }
        if (b < 0x80 || legacy) {
            ++p;
            continue;
        }
        const int len = utf8_length(v, p);
        if (len > 0) {
            p += len;
            continue;
        }
        if (len < 0) {  // a character the data cuts may go on past it
            run.by_data = true;
            break;
        }
        // Not UTF-8: a text in an older 8-bit code page goes on as text after it, bytes
        // of something else (old data, random) soon hold a control byte.
        if (!v.has(p, kLegacyProof)) {
            run.by_data = true;
            break;
        }
        if (!std::all_of(d + p, d + p + kLegacyProof, is_text_byte)) break;
        legacy = true;
    }
    run.end = p;
    if (run.by_data && state && state->data_ends_input && limit == v.hi()) {
        run.by_data = false;
        run.clean_end = true;
    }
    if (memo && !run.by_data) {
        memo->text_run_from = start;
        memo->text_run_end = base + static_cast<uint64_t>(p);
        memo->text_run_clean = run.clean_end;
    }
    return run;
}

int64_t text_end(const CheckedBytes& v, const TextRun& run, int64_t from) {
    if (run.clean_end || run.end <= from) return run.end;
    // The run went on into other bytes (old data, random): the text ends with its last
    // whole line. A last line without its line feed cannot be told from those bytes.
    const uint8_t* d = v.bytes(0);
    const void* lf = memrchr(d + from, '\n', static_cast<size_t>(run.end - from));
    return lf ? static_cast<const uint8_t*>(lf) - d + 1 : run.end;
}

namespace {

// The other data's last bytes are looked for until this many bytes pass without a sign
// of them.
constexpr int64_t kJunkReach = 16;
// How far a first line is looked at for a document's opener, and for characters outside
// ASCII.
constexpr int64_t kStartReach = 64;
// How far into a run a line's opener may lie.
constexpr int64_t kOpenerReach = 4;

// A line's opener: a comment, heading or directive mark, a tag, a bracket, a help
// file's or a list's star, a docstring's quotes, front matter's dashes, a directive of
// reStructuredText.
bool is_opener(const CheckedBytes& v, int64_t p) {
    auto b = v.u8(p);
    if (!b) return false;
    if (*b == '#' || *b == '<' || *b == '{' || *b == '[' || *b == '*') return true;
    auto next = v.u8(p + 1);
    if (*b == '/') return next && (*next == '*' || *next == '/');
    return v.equals(p, "\"\"\"", 3).value_or(false) || v.equals(p, "---", 3).value_or(false) ||
           v.equals(p, ".. ", 3).value_or(false);
}

bool is_opener_byte(uint8_t b) {
    return b == '#' || b == '<' || b == '{' || b == '[' || b == '*' || b == '/' || b == '"' || b == '-' || b == '.';
}

// Whether the byte at p is one that begins no text and ends no line of one: escape, form
// feed, a carriage return without its line feed.
bool is_stray(const CheckedBytes& v, int64_t p) {
    const uint8_t b = *v.u8(p);
    return b == 0x1B || b == '\f' || (b == '\r' && v.u8(p + 1).value_or('\n') != '\n');
}

}  // namespace

int64_t text_start(const CheckedBytes& v, int64_t from) {
    // The other data's last bytes: up to its last byte that is no UTF-8 or a stray one.
    int64_t start = from;
    bool new_line = false;  // a line end since start
    // No further than kTextJunkLimit in all: bytes that no text begins with for longer
    // are no text's first bytes (and a walk over them stays short).
    const int64_t limit = std::min(v.hi(), from + kTextJunkLimit);
    int64_t p = from;
    for (; p < limit && p < start + kJunkReach;) {
        const uint8_t b = *v.u8(p);
        if (!is_text_byte(b)) break;
        // A document's own start on their line ends them.
        if (p > from && !new_line && (b == '<' || b == '#' || b == '%' || b == '{') && starts_document(v, p)) {
            start = p;
            break;
        }
        new_line = new_line || b == '\n';
        if (is_stray(v, p)) {
            start = ++p;
            new_line = false;
            continue;
        }
        if (b < 0x80) {
            ++p;
            continue;
        }
        const int len = utf8_length(v, p);
        if (len < 0) break;
        p += len > 0 ? len : 1;
        if (len == 0) {
            start = p;
            new_line = false;
        }
    }
    if (p >= from + kTextJunkLimit && p < start + kJunkReach) return from + kTextJunkLimit;
    // The first line, as far as it is looked at.
    int64_t line_end = std::min(v.hi(), start + kStartReach);
    for (int64_t p = start; p < line_end; ++p)
        if (*v.u8(p) == '\n' || !is_text_byte(*v.u8(p))) line_end = p;
    // A character outside ASCII among the first bytes, and ASCII after it on that line: a
    // text in ASCII after the other data's last bytes (a byte-order mark is the text's).
    for (int64_t p = start; p < start + kOpenerReach && p < line_end; ++p) {
        if (*v.u8(p) < 0x80) continue;
        const int len = utf8_length(v, p);
        if (len <= 0 || v.equals(p, "\xEF\xBB\xBF", 3).value_or(false)) break;
        int64_t q = p + len;
        while (q < line_end && *v.u8(q) < 0x80) ++q;
        if (q == line_end) start = p + len;
        break;
    }
    // A document's own first bytes on the first line: what comes before is not its.
    if (starts_document(v, start) || v.equals(start, "#!", 2).value_or(false)) return start;
    for (int64_t p = start + 1; p + 2 <= line_end; ++p) {
        const uint8_t b = *v.u8(p);
        if (b != '<' && b != '#' && b != '%' && b != '{' && b != 0xEF) continue;
        if (starts_document(v, p) || v.equals(p, "#!", 2).value_or(false)) return p;
    }
    // A title underlined as Markdown and its kin write one, the underline as long as the
    // title: the title begins that far before its line end.
    if (line_end < v.hi() && *v.u8(line_end) == '\n') {
        int64_t title_end = line_end;
        if (title_end > start && *v.u8(title_end - 1) == '\r') --title_end;
        const int64_t under = line_end + 1;
        auto mark = v.u8(under);
        int64_t n = 0;
        if (mark && (*mark == '=' || *mark == '-'))
            while (under + n < v.hi() && *v.u8(under + n) == *mark) ++n;
        auto after = v.u8(under + n);
        if (after && *after == '\r') after = v.u8(under + n + 1);
        const int64_t title = title_end - start;
        if (n >= 3 && after && *after == '\n' && n < title && title - n <= kOpenerReach) return title_end - n;
    }
    // An opener right after a blank or another opener's mark is the text's own ("  # ...",
    // "## ...", "[{...", "/*").
    for (int64_t p = start + 1; p <= start + kOpenerReach && p < line_end; ++p) {
        if (!is_opener(v, p)) continue;
        const uint8_t before = *v.u8(p - 1);
        if (before == ' ' || before == '\t' || before == '\r' || is_opener_byte(before)) break;
        return p;
    }
    return start;
}

bool starts_run_here(const CheckedBytes& v, int64_t off, uint64_t absolute) {
    for (int64_t p = off; p > off - kStartReach; --p) {
        if (p <= v.lo()) return p == v.lo() && absolute + static_cast<uint64_t>(p) == 0 && text_start(v, p) == off;
        if (!is_text_byte(*v.u8(p - 1))) return text_start(v, p) == off;
    }
    return false;
}

int64_t next_run_start(const CheckedBytes& v, int64_t from, int64_t to, uint64_t absolute) {
    to = std::min(to, v.hi());
    int64_t q = std::max(from, v.lo());
    if (q >= to) return to;
    const uint8_t* d = v.bytes(0);  // [lo, hi) is readable
    if (q == v.lo()) {
        if (absolute + static_cast<uint64_t>(q) == 0 && is_text_byte(d[q])) return q;
        ++q;
    }
    for (bool before = q - 1 >= v.lo() && is_text_byte(d[q - 1]); q < to; ++q) {
#if defined(__SSE2__)
        // Sixteen text bytes after a text byte: no run begins among them.
        while (before && q + 16 <= to && text_scan::non_text16(d + q) == 0) q += 16;
        if (q >= to) break;
#endif
        const bool here = is_text_byte(d[q]);
        if (here && !before) return q;
        before = here;
    }
    return to;
}

bool inside_binary_find(EngineState* state, uint64_t absolute, uint64_t chunk_offset) {
    const uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    if ((state->mode & ENGINE_QUICK) || absolute % block == 0) return false;
    ScanMemo* memo = scan_memo(state);
    return memo && memo->binary_finds.inside(absolute, chunk_offset);
}

uint64_t past_binary_finds(EngineState* state, uint64_t absolute, uint64_t chunk_offset) {
    if (state->mode & ENGINE_QUICK) return absolute;
    ScanMemo* memo = scan_memo(state);
    return memo ? std::max(absolute, memo->binary_finds.reach(absolute, chunk_offset)) : absolute;
}
