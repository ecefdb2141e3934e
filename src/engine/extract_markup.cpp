// Text documents measured by their own markup: HTML pages (from the doctype or the
// "<html" tag to the line end after "</html>", the end found once for a run of pages),
// XML documents, SVG pictures and XHTML pages (from the declaration, or a doctype or
// an svg root at a block start, to the end of the root element), RTF documents (to the
// brace that closes the first group), and SQLite databases by their header. An XML or
// RTF document that runs into the start of another of its kind was cut there, so no
// walk goes through the next file: a run of such headers costs one pass over the data.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/scan_memo.h"
#include "engine/text_run.h"
#include "engine/text_scan.h"

namespace {

bool is_space(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Text as these formats have it: no control bytes besides tab and line ends.
bool is_markup_text(uint8_t b) { return b >= 0x20 || b == '\t' || b == '\r' || b == '\n'; }

// Bytes a walk over text stops at: control bytes besides tab and line ends, and the
// format's own marks.
struct Stops {
    bool at[256] = {};
    explicit Stops(const char* marks) {
        for (int b = 0; b < 0x20; ++b) at[b] = !is_markup_text(static_cast<uint8_t>(b));
        for (const char* m = marks; *m; ++m) at[static_cast<uint8_t>(*m)] = true;
    }
    bool operator[](uint8_t b) const { return at[b]; }
};
const Stops kRtfStops("{}\\");
const Stops kXmlTextStops("<");

// The end of a document whose last byte is at end - 1, with the line end that follows
// (spaces, then LF or CR LF) and the blank lines after it, which editors leave.
// nullopt when the data stops before that is known.
std::optional<int64_t> with_line_end(const CheckedBytes& v, int64_t end, bool ends_input) {
    int64_t done = end;  // past the last line end taken
    int64_t p = end;
    for (;;) {
        while (p < v.hi() && (*v.u8(p) == ' ' || *v.u8(p) == '\t')) ++p;
        if (p >= v.hi()) return ends_input ? std::optional<int64_t>(done) : std::nullopt;
        if (*v.u8(p) == '\n') {
            done = ++p;
        } else if (*v.u8(p) == '\r') {
            auto next = v.u8(p + 1);
            if (!next) return ends_input ? std::optional<int64_t>(p + 1) : std::nullopt;
            done = p = *next == '\n' ? p + 2 : p + 1;
        } else {
            return done;
        }
    }
}

// The document up to end and its line end, reported when kind asks for suffix.
const uint8_t* report_or_more(Candidate& cand, int64_t end, const char* suffix, const char* kind) {
    auto len = with_line_end(cand.view, end, cand.state->data_ends_input != 0);
    if (!len) {
        if (cand.available < cand.spec->max_len) return nullptr;
        len = end;
    }
    extract::set_extension(cand.spec, suffix);
    if (strcmp(kind, "all") == 0 || strcmp(kind, suffix) == 0) cand.report(static_cast<uint64_t>(*len));
    return cand.view.at(*len);
}

// Where the tag or construct opened by "<" at p ends (one past its ">"), honouring
// quoted attribute values; -1 when the data ends first, -2 for bytes that are no text.
int64_t tag_end(const CheckedBytes& v, int64_t p, int64_t limit) {
    uint8_t quote = 0;
    const uint8_t* d = v.bytes(0);
    for (int64_t q = p + 1; q < limit; ++q) {
        const uint8_t b = d[q];
        if (!is_markup_text(b)) return -2;
        if (quote) {
            if (b == quote) quote = 0;
        } else if (b == '"' || b == '\'') {
            quote = b;
        } else if (b == '>') {
            return q + 1;
        }
    }
    return -1;
}

// One past the first occurrence of text in [p, limit); -1 when the data ends first, -2
// for bytes that are no text.
int64_t skip_past(const CheckedBytes& v, int64_t p, int64_t limit, const char* text) {
    const int64_t n = static_cast<int64_t>(strlen(text));
    const uint8_t* d = v.bytes(0);
    for (int64_t q = p; q + n <= limit; ++q) {
        if (!is_markup_text(d[q])) return -2;
        if (d[q] == static_cast<uint8_t>(text[0]) && memcmp(d + q, text, static_cast<size_t>(n)) == 0) return q + n;
    }
    return -1;
}

// Past the comments and processing instructions that may follow a document's root
// element (an editor's settings, a stylesheet's), within [at, limit); at when none does.
// Another declaration starts another document.
int64_t past_trailing_misc(const CheckedBytes& v, int64_t at, int64_t limit) {
    const uint8_t* d = v.bytes(0);
    for (int64_t p = at;;) {
        while (p < limit && is_space(d[p])) ++p;
        int64_t next = -1;
        if (p + 4 <= limit && memcmp(d + p, "<!--", 4) == 0)
            next = skip_past(v, p + 4, limit, "-->");
        else if (p + 2 <= limit && memcmp(d + p, "<?", 2) == 0 &&
                 !(p + 6 <= limit && memcmp(d + p, "<?xml", 5) == 0 && is_space(d[p + 5])))
            next = skip_past(v, p + 2, limit, "?>");
        if (next < 0) return at;
        at = p = next;
    }
}

// One past the last "</html>" in [from, to) of v (any case, blanks before the ">"), or
// -1. Pages hold few "<" next to their text, and each is found a word at a time.
int64_t last_closing_html(const CheckedBytes& v, int64_t from, int64_t to) {
    const uint8_t* d = v.bytes(0);  // [from, to) is readable
    int64_t closed = -1;
    for (int64_t p = from; p + 6 <= to; ++p) {
        const void* lt = memchr(d + p, '<', static_cast<size_t>(to - 6 - p + 1));
        if (!lt) break;
        p = static_cast<const uint8_t*>(lt) - d;
        if (d[p + 1] != '/' || strncasecmp(reinterpret_cast<const char*>(d + p + 2), "html", 4) != 0) continue;
        int64_t q = p + 6;
        while (q < to && is_space(d[q])) ++q;
        if (q < to && d[q] == '>') closed = q + 1;
    }
    return closed;
}

// How far before a page's "<html" its doctype is looked for.
constexpr int64_t kDoctypeReach = 256;
const char kHtmlDoctype[] = "<!DOCTYPE html";

// Whether a doctype naming html, and only text after it, comes shortly before the tag at
// offset 0 of v, and the scan has a row that finds pages from such a doctype: then the
// page begins there, and is found from there.
bool found_from_its_doctype(const EngineState* state, const CheckedBytes& v) {
    const auto n = static_cast<int64_t>(sizeof(kHtmlDoctype) - 1);
    const int64_t back = std::max<int64_t>(v.lo(), -kDoctypeReach);
    const uint8_t* d = v.bytes(0);  // [lo, 0) is readable
    int64_t p = -1;
    for (; p >= back; --p) {
        if (!is_markup_text(d[p])) return false;
        if (d[p] == '<' && p + n <= 0 && strncasecmp(reinterpret_cast<const char*>(d + p), kHtmlDoctype, n) == 0) break;
    }
    if (p < back) return false;
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        const SearchSpec& row = state->search_spec[i];
        if (row.extractor == extract_htm && row.header_len >= n &&
            strncasecmp(reinterpret_cast<const char*>(row.header), kHtmlDoctype, n) == 0)
            return true;
    }
    return false;
}

// An SVG picture and an XHTML page are named for what they are.
const char* suffix_of_root(const std::string& root) {
    if (root == "svg") return "svg";
    if (root == "html") return "htm";
    return "xml";
}

}  // namespace

PICTAVO_EXTRACTOR(extract_htm) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const int64_t h = cand.spec->header_len;
    const uint8_t* rejected = cand.skip();
    if (inside_binary_find(cand.state, cand.absolute, cand.chunk_offset)) return rejected;
    // The every-byte scan meets a page's "<html" after its doctype too: the same page.
    if (!(cand.state->mode & ENGINE_QUICK) && v.equals(0, "<", 1).value_or(false) &&
        found_from_its_doctype(cand.state, v))
        return rejected;
    // After either header ("<html", or a doctype naming HTML) the page goes on as text.
    for (int64_t i = 0; i < 16; ++i) {
        auto b = v.u8(h + i);
        if (!b) return cand.need_more(rejected);
        if (!is_markup_text(*b)) return v.at(h + 16);
    }
    // The page is its run of text; generated pages often have no "</html>", and one that
    // has it ends there, with its line end.
    const int64_t limit = std::min<int64_t>(v.hi(), static_cast<int64_t>(cand.spec->max_len));
    const TextRun run = text_run(cand.state, v, cand.absolute, 0, limit);
    if (run.by_data && cand.available < cand.spec->max_len) return nullptr;
    int64_t end = text_end(v, run, 0);
    // The last closing tag of the run ends the page (as "</HTML\n>" too, as some tools
    // write it), with its line end.
    const int64_t closed = last_closing_html(v, h, run.end);
    if (closed > 0) end = std::min(run.end, with_line_end(v, closed, true).value_or(closed));
    if (end < h + 16) return v.at(std::max<int64_t>(end, h + 1));
    extract::set_extension(cand.spec, "htm");
    cand.report(static_cast<uint64_t>(end));
    return v.at(end);
}

PICTAVO_EXTRACTOR(extract_xml) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    if (inside_binary_find(cand.state, cand.absolute, cand.chunk_offset)) return rejected;
    auto more = [&]() { return cand.state->data_ends_input ? rejected : cand.need_more(rejected); };
    // The document is its run of text; the root element's end, when it comes first,
    // ends it there. Past the run's end it cannot go.
    const TextRun run =
        text_run(cand.state, v, cand.absolute, 0, std::min<int64_t>(v.hi(), static_cast<int64_t>(cand.spec->max_len)));
    if (run.by_data && cand.available < cand.spec->max_len) return more();
    const int64_t limit = run.end;
    std::string root;
    // The run ends before the root does: the document is the run, once it has a root.
    auto run_out = [&](int64_t at) {
        if (root.empty()) return rejected;
        const TextRun cut{at, false, at == limit && run.clean_end};
        return report_or_more(cand, text_end(v, cut, 0), suffix_of_root(root), cand.kind);
    };
    int64_t p = 0;
    const uint8_t* d = v.bytes(0);  // [0, limit) is readable
    int depth = 0;
    if (v.equals(0, "<?xml", 5).value_or(false)) {
        auto b = v.u8(5);
        if (!b) return more();
        if (!is_space(*b)) return rejected;
        p = skip_past(v, 5, limit < 512 ? limit : 512, "?>");
        if (p < 0) return rejected;
    } else {
        // Without a declaration a document starts at a block, or (every byte) where a run
        // of text begins: a root or doctype inside a text belongs to another document (an
        // SVG drawn inside a page).
        const uint64_t block = cand.state->block > 0 ? static_cast<uint64_t>(cand.state->block) : 512;
        if (cand.absolute % block != 0 &&
            ((cand.state->mode & ENGINE_QUICK) || !starts_run_here(v, 0, cand.absolute)))
            return rejected;
        // A doctype naming html starts a page the html type finds.
        if (v.equals(0, "<!DOCTYPE", 9).value_or(false)) {
            if (!v.has(9, 5)) return more();
            if (strncasecmp(reinterpret_cast<const char*>(v.bytes(9)), " html", 5) == 0) return rejected;
        }
        // From "<svg", only a root named svg: no longer name that starts so.
        if (v.equals(0, "<svg", 4).value_or(false)) {
            auto b = v.u8(4);
            if (!b) return more();
            if (!is_space(*b) && *b != '>' && *b != '/') return rejected;
        }
    }
    for (;;) {
        // Text up to the next tag; none is allowed before the root.
        if (root.empty()) {
            while (p < limit && is_space(d[p])) ++p;
        } else {
            // Words of plain text at a time; the word that may hold a stop byte by byte.
            while (p < limit) {
                p = text_scan::skip_plain(d, p, limit, '<');
                const int64_t word_end = p + 8 < limit ? p + 8 : limit;
                while (p < word_end && !kXmlTextStops[d[p]]) ++p;
                if (p < word_end) break;
            }
        }
        if (p < limit && d[p] != '<') return rejected;
        if (p >= limit) return run_out(limit);
        int64_t next;
        if (v.equals(p, "<!--", 4).value_or(false)) {
            next = skip_past(v, p + 4, limit, "-->");
        } else if (v.equals(p, "<![CDATA[", 9).value_or(false)) {
            next = skip_past(v, p + 9, limit, "]]>");
        } else if (v.equals(p, "<?", 2).value_or(false)) {
            // Another declaration: this document was cut, the next one starts here.
            if (v.equals(p, "<?xml", 5).value_or(false) && v.u8(p + 5) && is_space(*v.u8(p + 5))) return rejected;
            next = skip_past(v, p + 2, limit, "?>");
        } else if (v.equals(p, "<!", 2).value_or(false)) {
            // A doctype with an internal subset holds ">" inside its brackets.
            int64_t q = p + 2;
            int brackets = 0;
            next = -1;
            for (; q < limit; ++q) {
                const uint8_t b = *v.u8(q);
                if (!is_markup_text(b)) {
                    next = -2;
                    break;
                }
                if (b == '[') ++brackets;
                if (b == ']') --brackets;
                if (b == '>' && brackets <= 0) {
                    next = q + 1;
                    break;
                }
            }
        } else {
            const bool closing = v.u8(p + 1).value_or(0) == '/';
            next = tag_end(v, p, limit);
            if (next >= 0) {
                const bool empty = *v.u8(next - 2) == '/';
                if (root.empty()) {
                    if (closing) return rejected;
                    for (int64_t q = p + 1; q < next - 1; ++q) {
                        const uint8_t b = *v.u8(q);
                        if (is_space(b) || b == '/' || b == '>') break;
                        root.push_back(static_cast<char>(b));
                    }
                    if (root.empty()) return rejected;
                    if (empty)
                        return report_or_more(cand, past_trailing_misc(v, next, limit), suffix_of_root(root),
                                              cand.kind);
                    depth = 1;
                } else if (closing) {
                    if (--depth == 0)
                        return report_or_more(cand, past_trailing_misc(v, next, limit), suffix_of_root(root),
                                              cand.kind);
                } else if (!empty) {
                    ++depth;
                }
            }
        }
        if (next == -2) return rejected;
        if (next == -1) return run_out(limit);
        p = next;
    }
}

PICTAVO_EXTRACTOR(extract_rtf) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    const int64_t limit =
        v.hi() < static_cast<int64_t>(cand.spec->max_len) ? v.hi() : static_cast<int64_t>(cand.spec->max_len);
    int64_t depth = 0;
    const uint8_t* d = v.bytes(0);  // [0, limit) is readable
    for (int64_t p = 0; p < limit; ++p) {
        while (p < limit) {
            p = text_scan::skip_plain(d, p, limit, '{', '}', '\\');
            const int64_t word_end = p + 8 < limit ? p + 8 : limit;
            while (p < word_end && !kRtfStops[d[p]]) ++p;
            if (p < word_end) break;
        }
        if (p >= limit) break;
        const uint8_t b = d[p];
        if (b == '{') {
            // A second document's start: this one was cut before it.
            if (p > 0 && v.equals(p, "{\\rtf", 5).value_or(false)) return rejected;
            ++depth;
        } else if (b == '}') {
            if (--depth == 0) return report_or_more(cand, p + 1, "rtf", "all");
        } else if (b == '\\') {
            auto escaped = v.u8(p + 1);
            if (!escaped) break;
            if (*escaped == '{' || *escaped == '}' || *escaped == '\\') {
                ++p;
            } else if (v.equals(p + 1, "bin", 3).value_or(false)) {
                // \binN: N bytes of raw data follow the control word and one space.
                int64_t q = p + 4;
                int64_t n = 0;
                while (q < limit && *v.u8(q) >= '0' && *v.u8(q) <= '9' && n < static_cast<int64_t>(cand.spec->max_len))
                    n = n * 10 + (*v.u8(q++) - '0');
                if (q < limit && *v.u8(q) == ' ') ++q;
                p = q + n - 1;
            }
        } else if (!is_markup_text(b)) {
            return rejected;
        }
    }
    if (limit < v.hi() || cand.state->data_ends_input) return rejected;
    return cand.need_more(rejected);
}

PICTAVO_EXTRACTOR(extract_sqlite) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    if (!v.has(0, 100)) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
    uint32_t page = *v.u16be(16);
    if (page == 1) page = 65536;
    if (page < 512 || (page & (page - 1)) != 0) return rejected;
    // Fixed payload fractions, a known schema format and text encoding.
    if (*v.u8(21) != 64 || *v.u8(22) != 32 || *v.u8(23) != 32) return rejected;
    const uint32_t schema = *v.u32be(44);
    const uint32_t encoding = *v.u32be(56);
    if (schema > 4 || encoding > 3) return rejected;
    // The page count in the header holds only when written with the change counter.
    const uint32_t pages = *v.u32be(28);
    if (pages == 0 || *v.u32be(92) != *v.u32be(24)) return rejected;
    const int64_t len = static_cast<int64_t>(page) * pages;
    if (len > static_cast<int64_t>(cand.spec->max_len)) return rejected;
    if (!v.has(0, len)) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}
