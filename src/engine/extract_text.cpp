// Texts that have no signature: plain text, Markdown, logs, INI files and scripts (by
// their first line), CSV tables and JSON documents; and Netpbm pictures, whose short
// text header gives their size. A text file starts at a block whose byte before is no
// text (the slack or the file before it) and is its run of text (text_run.h); what it
// is decides its suffix, and a JSON document's closing bracket may end it earlier.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/engine_internal.h"
#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/scan_memo.h"
#include "engine/text_run.h"
#include "engine/text_scan.h"

namespace {

constexpr int64_t kMinText = 96;  // shorter runs are names and strings inside other data
// How far past a byte the walk may look to decide on it (an 8-bit code page's proof).
constexpr int64_t kWalkReach = 32;

bool is_blank(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// One past the bracket that closes the JSON value opening at p, or -1 when the text
// [p, end) holds none (or is no JSON: a byte outside strings that JSON has no use for).
int64_t json_end(const uint8_t* d, int64_t p, int64_t end) {
    int depth = 0;
    bool in_string = false;
    for (int64_t q = p; q < end; ++q) {
        const uint8_t b = d[q];
        if (in_string) {
            if (b == '\\') {
                ++q;
            } else if (b == '"') {
                in_string = false;
            } else if (b < 0x20) {
                return -1;
            }
            continue;
        }
        if (b == '"') {
            in_string = true;
        } else if (b == '{' || b == '[') {
            if (++depth > 512) return -1;
        } else if (b == '}' || b == ']') {
            if (--depth == 0) return q + 1;
        } else if (!is_blank(b) && !strchr(",:-+.eE0123456789truefalsn", b)) {
            return -1;
        }
    }
    return -1;
}

// How far a text's first rows are looked at.
constexpr int64_t kTableReach = 16384;

// Whether the first lines of [0, end) are rows of a table: at least three, each with
// the same number (at least one) of the same separator outside quotes.
bool is_csv(const uint8_t* d, int64_t end) {
    end = std::min(end, kTableReach);
    // Three rows at least, each ended by its line feed.
    int64_t third = 0;
    for (int row = 0; row < 3; ++row) {
        const void* lf = memchr(d + third, '\n', static_cast<size_t>(end - third));
        if (!lf) return false;
        third = static_cast<const uint8_t*>(lf) - d + 1;
    }
    const uint8_t seps[3] = {',', ';', '\t'};
    int want[3] = {-1, -1, -1};
    int count[3] = {0, 0, 0};
    bool ok[3] = {true, true, true};
    int rows = 0;
    bool quoted = false;
    for (int64_t q = 0; q < end && rows < 8 && (ok[0] || ok[1] || ok[2]); ++q) {
        const uint8_t b = d[q];
        if (b == '"') quoted = !quoted;
        if (quoted) continue;
        for (int k = 0; k < 3; ++k) count[k] += b == seps[k];
        if (b != '\n') continue;
        for (int k = 0; k < 3; ++k) {
            if (want[k] < 0) want[k] = count[k];
            ok[k] = ok[k] && count[k] > 0 && count[k] == want[k];
            count[k] = 0;
        }
        ++rows;
    }
    return rows >= 3 && (ok[0] || ok[1] || ok[2]);
}

bool starts_with(const uint8_t* d, int64_t end, const char* text) {
    const auto n = static_cast<int64_t>(strlen(text));
    return n <= end && memcmp(d, text, static_cast<size_t>(n)) == 0;
}

// The suffix of a text by what its first line says.
const char* suffix_of_text(const uint8_t* d, int64_t end) {
    if (starts_with(d, end, "#!")) {
        const void* lf = memchr(d, '\n', static_cast<size_t>(end));
        const std::string line(reinterpret_cast<const char*>(d), lf ? static_cast<const uint8_t*>(lf) - d : end);
        if (line.find("python") != std::string::npos) return "py";
        if (line.find("perl") != std::string::npos) return "pl";
        if (line.find("sh") != std::string::npos) return "sh";
        return "txt";
    }
    if (starts_with(d, end, "# ") || starts_with(d, end, "## ")) return "md";
    if (d[0] == '[' && end > 2 && isalpha(d[1])) {
        const void* close = memchr(d, ']', static_cast<size_t>(std::min<int64_t>(end, 80)));
        if (close) return "ini";
    }
    // A log's lines start with a date: 2026-12-18 or a syslog "Dec 18".
    if (end >= 10 && isdigit(d[0]) && isdigit(d[1]) && isdigit(d[2]) && isdigit(d[3]) && d[4] == '-' &&
        isdigit(d[5]) && isdigit(d[6]) && d[7] == '-')
        return "log";
    if (starts_with(d, end, "Log started:") || starts_with(d, end, "Start-Date:")) return "log";
    if (is_csv(d, end)) return "csv";
    return "txt";
}

// Whether the bytes before the candidate (the kLookBehind the scan keeps readable
// before every chunk and longer look, fewer only at the input's start) are all text:
// then it lies inside a text. Random or old bytes before a file seldom are for so long;
// for a few bytes, often.
bool inside_text(const CheckedBytes& v) {
    const int64_t back = std::min<int64_t>(-v.lo(), static_cast<int64_t>(kLookBehind));
    if (back <= 0) return false;
    return all_text_bytes(v.bytes(-back), back);
}

bool reports(const char* kind, const char* suffix) {
    if (strcmp(kind, "all") == 0) return true;
    if (strcmp(kind, "txt") == 0) return strcmp(suffix, "csv") != 0 && strcmp(suffix, "json") != 0;
    return strcmp(kind, suffix) == 0;
}

}  // namespace

bool may_start_text(const uint8_t* d, uint64_t available, uint64_t block) {
    if (available == 0) return true;  // the extractor asks for the bytes
    if (!is_text_byte(d[0]) || d[0] == 0x1B) return false;
    // Most blocks of a disk hold no text: a byte that no text has among their first
    // bytes ends the run before it is long enough, so such a block is passed by before
    // the look back and the walk. (Where the block is shorter than those bytes, or they
    // are not all in, the walk decides.)
    const auto min_text = static_cast<uint64_t>(kMinText);
    return block < min_text || available < min_text + static_cast<uint64_t>(kWalkReach) || all_text_bytes(d, kMinText);
}

bool may_hold_text_start(const uint8_t* d, uint64_t available, uint64_t block) {
    if (available == 0) return true;  // the extractor asks for the bytes
    // A run of text may begin at the block's first byte (the extractor looks at the byte
    // before) or after any byte in it that no text holds, and must be kMinText bytes
    // long; where the data ends first, the extractor decides.
    static_assert(kMinText == 96, "the steps below keep the places kMinText text bytes start");
    constexpr uint64_t kMaxWords = 136;  // blocks of up to 8 KiB
    const uint64_t n = std::min(available, block + static_cast<uint64_t>(kMinText));
    const uint64_t words = (n + 63) / 64;
    if (words > kMaxWords) return true;
    // One bit a byte, set for a byte that can be in a text; past the data set too, as a
    // run that reaches its end may go on.
    uint64_t t[kMaxWords];
    for (uint64_t w = 0; w < words; ++w) {
        uint64_t bits = 0;
        const uint64_t from = w * 64;
        uint64_t k = 0;
#if defined(__SSE2__)
        for (; k + 16 <= 64 && from + k + 16 <= n; k += 16)
            bits |= static_cast<uint64_t>(~text_scan::non_text16(d + from + k) & 0xFFFFu) << k;
#endif
        for (; k < 64; ++k)
            if (from + k >= n || is_text_byte(d[from + k])) bits |= uint64_t{1} << k;
        t[w] = bits;
    }
    // Each step keeps a bit where the bits it and the shifted ones cover are all set: after
    // runs of 2, 4, ... 64, then 96 bytes, a set bit starts kMinText text bytes.
    for (const unsigned shift : {1u, 2u, 4u, 8u, 16u, 32u, 32u}) {
        for (uint64_t w = 0; w < words; ++w) {
            const uint64_t next = w + 1 < words ? t[w + 1] : ~uint64_t{0};
            t[w] &= (t[w] >> shift) | (next << (64 - shift));
        }
    }
    const uint64_t starts = std::min(block, available);  // where a run may begin
    for (uint64_t w = 0; w * 64 < starts; ++w) {
        const uint64_t left = starts - w * 64;
        const uint64_t mask = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
        if (t[w] & mask) return true;
    }
    return false;
}

namespace {

// The text document whose first byte is at offset 0 of v (absolute there): reported
// when it is one, and where the search goes on; null when more bytes must decide.
// The text rows (txt, csv, json) meet the same texts in a chunk: each is walked and named
// once, its verdict kept for the others.
const uint8_t* take_text(EngineState* state, SearchSpec* spec, const CheckedBytes& v, uint64_t absolute,
                         uint64_t available, const char* kind, uint64_t chunk_offset) {
    ScanMemo* memo = scan_memo(state);
    Verdict kept{};
    if (memo && recall_verdict(memo, Family::text, chunk_offset, absolute, &kept)) {
        if (kept.length > 0) {
            extract::set_extension(spec, kept.suffix);
            if (reports(kind, kept.suffix))
                extract::report(state, spec, static_cast<uint64_t>(kept.length), v.at(0), absolute);
        }
        return v.at(kept.next);
    }
    auto decided = [&](int64_t next, int64_t len, const char* suffix) {
        if (memo) keep_verdict(memo, Family::text, chunk_offset, absolute, Verdict{next, len, suffix});
        return v.at(next);
    };
    const int64_t limit = std::min<int64_t>(v.hi(), static_cast<int64_t>(spec->max_len));
    const TextRun run = text_run(state, v, absolute, 0, limit);
    if (run.by_data && available < spec->max_len) return nullptr;
    int64_t end = text_end(v, run, 0);
    const uint8_t* d = v.bytes(0);
    const char* suffix = nullptr;
    int64_t p = 0;
    while (p < run.end && is_blank(d[p])) ++p;
    // A JSON document ends at its closing bracket, also where no line end follows it.
    if (p < run.end && (d[p] == '{' || d[p] == '[')) {
        const int64_t closed = json_end(d, p, run.end);
        if (closed > 0) {
            suffix = "json";
            // With its line end, when only blanks come before it.
            int64_t q = closed;
            while (q < run.end && (d[q] == ' ' || d[q] == '\t' || d[q] == '\r')) ++q;
            end = q < run.end && d[q] == '\n' ? q + 1 : closed;
        }
    }
    if (end < kMinText) return decided(std::max<int64_t>(run.end, 1), 0, nullptr);
    if (memchr(d, '\n', static_cast<size_t>(end)) == nullptr) return decided(run.end, 0, nullptr);
    if (!suffix) suffix = suffix_of_text(d, end);
    extract::set_extension(spec, suffix);
    if (reports(kind, suffix)) extract::report(state, spec, static_cast<uint64_t>(end), v.at(0), absolute);
    return decided(end, end, suffix);
}

}  // namespace


PICTAVO_EXTRACTOR(extract_text) {
    EngineState* state = cand.state;
    SearchSpec* spec = cand.spec;
    const uint64_t absolute = cand.absolute;
    const uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    // The search hands over blocks: the every-byte search goes on at the next one.
    if (absolute % block != 0) return cand.start + (block - absolute % block);
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const uint8_t* next_block = cand.start + block;
    if (!v.u8(0)) return cand.need_more(next_block);
    if (state->mode & ENGINE_QUICK) {
        // Text files start at blocks.
        if (!may_start_text(cand.start, static_cast<uint64_t>(v.hi()), block)) return next_block;
        // The bytes before go on as text: this block is inside a text, not its start.
        if (inside_text(v)) return next_block;
        return take_text(state, spec, v, absolute, cand.available, cand.kind, cand.chunk_offset);
    }
    // Every byte: each run of text that begins in this block, after a byte no text holds,
    // in turn; the other data's last bytes are no part of it (a run that begins at the
    // block's start is taken as it stands, as the quick scan takes it). A run that begins
    // inside a file of another type, off a block start, is that file's own bytes.
    const auto block_end = static_cast<int64_t>(std::min<uint64_t>(block, static_cast<uint64_t>(v.hi())));
    // The block's first byte may start a text anyway; after it, where those finds end.
    const auto covered = static_cast<int64_t>(std::min<uint64_t>(
        past_binary_finds(state, absolute + 1, cand.chunk_offset) - absolute, static_cast<uint64_t>(block_end)));
    int64_t q = next_run_start(v, 0, 1, absolute);
    if (q >= 1) q = next_run_start(v, std::max<int64_t>(covered, 1), block_end, absolute);
    while (q < block_end) {
        if (inside_binary_find(state, absolute + static_cast<uint64_t>(q), cand.chunk_offset)) {
            q = next_run_start(v, q + 1, block_end, absolute);
            continue;
        }
        const int64_t s = q == 0 ? 0 : text_start(v, q);
        const uint64_t from = absolute + static_cast<uint64_t>(s);
        // The text's first byte may lie further on, in a find of another type; or the
        // other data's bytes go on and no text begins here.
        if (s > q && (s - q >= kTextJunkLimit || inside_binary_find(state, from, cand.chunk_offset))) {
            q = next_run_start(v, q + 1, block_end, absolute);
            continue;
        }
        const CheckedBytes at(v.at(s), v.lo() - s, v.hi() - s);
        const uint8_t* r =
            take_text(state, spec, at, from, cand.available - static_cast<uint64_t>(s), cand.kind, cand.chunk_offset);
        if (!r) return nullptr;
        if (spec->last_found_start == from && spec->last_found_end > absolute) return r;
        const int64_t past = std::max(v.offset_of(r), q + 1);
        if (past >= block_end) return r;
        q = next_run_start(v, past, block_end, absolute);
        if (q >= block_end) return r;
    }
    return next_block;
}

namespace {

// The next number of a Netpbm header or its text samples at *p (after blanks and
// comment lines), or -1; none lies past limit (a header's comments are not endless).
constexpr int64_t kMaxHeader = 4096;
int64_t header_number(const CheckedBytes& v, int64_t* p, int64_t limit = kMaxHeader) {
    for (;;) {
        auto b = v.u8(*p);
        if (!b || *p > limit) return -1;
        if (is_blank(*b)) {
            ++*p;
        } else if (*b == '#') {
            // To the comment's line end, or as far as the bytes and the limit let it run.
            const int64_t stop = std::min(v.hi(), limit + 1);
            const void* lf = memchr(v.bytes(*p), '\n', static_cast<size_t>(stop - *p));
            *p = lf ? static_cast<const uint8_t*>(lf) - v.bytes(0) : stop;
        } else {
            break;
        }
    }
    int64_t n = 0;
    int digits = 0;
    for (auto b = v.u8(*p); b && isdigit(*b) && digits < 9; b = v.u8(++*p), ++digits) n = n * 10 + (*b - '0');
    return digits > 0 ? n : -1;
}

// A PAM header's field value after its name, or -1.
int64_t pam_field(const CheckedBytes& v, int64_t header_end, const char* name) {
    const auto hit = extract::find_text(v, name, 0, header_end);
    if (!hit.found()) return -1;
    int64_t p = hit.at + static_cast<int64_t>(strlen(name));
    return header_number(v, &p);
}

}  // namespace

PICTAVO_EXTRACTOR(extract_netpbm) {
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    if (!v.has(0, 64)) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
    const uint8_t form = *v.u8(1);
    if (form < '1' || form > '7' || !is_blank(*v.u8(2))) return rejected;
    int64_t width = 0, height = 0, maxval = 1, depth = 1, header = 0;
    if (form == '7') {
        const auto end = extract::find_text(v, "ENDHDR\n", 3, 1024);
        if (!end.found()) return rejected;
        header = end.at + 7;
        width = pam_field(v, header, "WIDTH");
        height = pam_field(v, header, "HEIGHT");
        depth = pam_field(v, header, "DEPTH");
        maxval = pam_field(v, header, "MAXVAL");
    } else {
        int64_t p = 2;
        width = header_number(v, &p);
        height = header_number(v, &p);
        if (form != '1' && form != '4') maxval = header_number(v, &p);
        // One blank between the header and the samples.
        auto b = v.u8(p);
        if (!b || !is_blank(*b) || p > 1024) return rejected;
        header = p + 1;
    }
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || maxval <= 0 || maxval > 65535 || depth <= 0 ||
        depth > 4)
        return rejected;
    int64_t len = 0;
    if (form <= '3') {
        // Samples written as text, one number each (a single digit each for PBM's):
        // the picture ends after the last one and the blanks and line end after it.
        const int64_t samples = width * height * (form == '3' ? 3 : 1);
        int64_t p = header - 1;
        for (int64_t n = 0; n < samples; ++n) {
            if (form == '1') {
                while (v.u8(p) && is_blank(*v.u8(p))) ++p;
                auto b = v.u8(p);
                if (!b) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
                if (*b != '0' && *b != '1') return rejected;
                ++p;
            } else {
                auto b = v.u8(p);
                if (!b) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
                const int64_t at = p;
                const int64_t value = header_number(v, &p, static_cast<int64_t>(cand.spec->max_len));
                if (value < 0 || value > maxval) {
                    if (!v.u8(p)) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
                    return rejected;
                }
                if (p == at) return rejected;
            }
            if (p > static_cast<int64_t>(cand.spec->max_len)) return rejected;
        }
        // The last number may go on past the data, and so may its line end.
        if (!v.u8(p) && !cand.state->data_ends_input) return cand.need_more(rejected);
        while (v.u8(p) && (*v.u8(p) == ' ' || *v.u8(p) == '\t')) ++p;
        if (v.u8(p) && *v.u8(p) == '\r') ++p;
        if (v.u8(p) && *v.u8(p) == '\n') ++p;
        len = p;
    } else {
        const int64_t sample = maxval > 255 ? 2 : 1;
        const int64_t channels = form == '6' ? 3 : form == '7' ? depth : 1;
        const int64_t row = form == '4' ? (width + 7) / 8 : width * channels * sample;
        len = header + row * height;
        if (len > static_cast<int64_t>(cand.spec->max_len)) return rejected;
        if (!v.has(0, len)) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
    }
    static const char* const kSuffix[] = {"pbm", "pgm", "ppm", "pbm", "pgm", "ppm", "pam"};
    extract::set_extension(cand.spec, kSuffix[form - '1']);
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}
