// ZIP archives and the formats built on them (office documents, e-books, Java
// archives), measured by their end record: the central directory's offset and size
// in the end record point back to the archive's first byte, so the end record that
// belongs to a candidate is the one pointing at it, whatever the entries hold
// (folders, data descriptors, stored archives inside). The zip64 forms are followed.
// The suffix comes from the content: the stored "mimetype" entry, or the names in
// the central directory. Numbers are little-endian.
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/scan_memo.h"
#include "engine/zip_memo.h"

namespace {

const uint8_t kEndSignature[] = {'P', 'K', 0x05, 0x06};
constexpr int64_t kEndLen = 22;
constexpr int64_t kLocatorLen = 20;
constexpr int64_t kZip64EndLen = 56;  // without extensible data
constexpr size_t kMaxEndRecords = 65536;

struct Implied {
    uint64_t start;
    ZipEnd end;
};

// The archive start the end record at e points back to.
std::optional<Implied> implied_start(const CheckedBytes& v, uint64_t base, int64_t e) {
    auto cd_size = v.u32le(e + 12);
    auto cd_offset = v.u32le(e + 16);
    if (!cd_size || !cd_offset) return std::nullopt;
    const uint64_t at = base + static_cast<uint64_t>(e);
    const int64_t locator = e - kLocatorLen;
    if (v.equals(locator, "PK\x06\x07", 4).value_or(false)) {
        const int64_t record = locator - kZip64EndLen;
        auto record_at = v.u64le(locator + 8);
        auto record_size = v.u64le(record + 4);
        auto size64 = v.u64le(record + 40);
        auto offset64 = v.u64le(record + 48);
        if (record_at && record_size && size64 && offset64 && *record_size == kZip64EndLen - 12 &&
            v.equals(record, "PK\x06\x06", 4).value_or(false)) {
            const uint64_t record_abs = base + static_cast<uint64_t>(record);
            // The central directory ends where the zip64 end record begins.
            if (*record_at <= record_abs && *offset64 <= *record_at && *size64 == *record_at - *offset64)
                return Implied{record_abs - *record_at, {at, *offset64, *size64}};
        }
    }
    if (*cd_size == 0xFFFFFFFF || *cd_offset == 0xFFFFFFFF) return std::nullopt;
    const uint64_t back = static_cast<uint64_t>(*cd_offset) + *cd_size;
    if (back > at) return std::nullopt;
    return Implied{at - back, {at, *cd_offset, *cd_size}};
}

// A self-extracting archive is a program followed by the archive, whose offsets were
// made to count from the program's first byte: the start they imply holds the program.
// The archive itself begins with the local header the first central directory entry
// names, which must name the same file; its offsets are then taken from there.
std::optional<Implied> after_prefix(const CheckedBytes& v, uint64_t base, const Implied& implied) {
    const uint64_t cd_at = implied.start + implied.end.cd_offset;
    if (cd_at < base) return std::nullopt;
    const auto cd = static_cast<int64_t>(cd_at - base);
    auto prefix = v.u32le(cd + 42);
    auto name_len = v.u16le(cd + 28);
    if (!v.equals(cd, "PK\x01\x02", 4).value_or(false) || !prefix || !name_len || *prefix == 0 ||
        *prefix == 0xFFFFFFFF || *prefix > implied.end.cd_offset || implied.start + *prefix < base)
        return std::nullopt;
    const auto local = static_cast<int64_t>(implied.start + *prefix - base);
    if (!v.equals(local, "PK\x03\x04", 4).value_or(false) || v.u16le(local + 26) != *name_len ||
        !v.has(local + 30, *name_len) || !v.has(cd + 46, *name_len) ||
        memcmp(v.bytes(local + 30), v.bytes(cd + 46), *name_len) != 0)
        return std::nullopt;
    return Implied{implied.start + *prefix,
                   {implied.end.at, implied.end.cd_offset - *prefix, implied.end.cd_size, *prefix}};
}

// Whether a local header at q names a file the directory of the archive implied
// already names: a new form of one of its entries, added after its end record.
bool replaces_entry(const CheckedBytes& v, uint64_t base, const Implied& implied, int64_t q) {
    auto name_len = v.u16le(q + 26);
    if (!v.equals(q, "PK\x03\x04", 4).value_or(false) || !name_len || *name_len == 0 || !v.has(q + 30, *name_len))
        return false;
    const std::string_view name(reinterpret_cast<const char*>(v.bytes(q + 30)), *name_len);
    const auto cd_end = static_cast<int64_t>(implied.end.at - base);
    for (auto e = static_cast<int64_t>(implied.start + implied.end.cd_offset - base); e + 46 <= cd_end;) {
        auto len = v.u16le(e + 28);
        auto extra = v.u16le(e + 30);
        auto comment = v.u16le(e + 32);
        if (!v.equals(e, "PK\x01\x02", 4).value_or(false) || !len || !extra || !comment || !v.has(e + 46, *len))
            return false;
        if (std::string_view(reinterpret_cast<const char*>(v.bytes(e + 46)), *len) == name) return true;
        e += 46 + *len + *extra + *comment;
    }
    return false;
}

struct Search {
    bool found;
    bool complete;  // every place an end record for base could lie was searched
};

// Files the end records in [0, span) of the view (offset 0 at absolute base) under the
// starts they imply, from where earlier candidates left off, until the one for base.
Search file_end_records(ZipMemo* memo, const CheckedBytes& v, uint64_t base, int64_t span, bool ends_input,
                        bool longest, uint64_t chunk_offset) {
    if (memo->from == NextMatch::kNone || base < memo->from || base > memo->to) {
        memo->ends.clear();
        memo->from = memo->to = base;
        memo->to_is_end = false;
    }
    // Every type's pass over a chunk starts at the chunk: records for starts before it
    // are of no more use.
    if (chunk_offset > memo->from) {
        memo->from = chunk_offset;
        memo->ends.erase(memo->ends.begin(), memo->ends.lower_bound(memo->from));
    }
    auto known = [&] {
        auto it = memo->ends.find(base);
        return it == memo->ends.end() ? nullptr : &it->second;
    };
    if (const ZipEnd* end = known(); end && !end->added_to) return {true, true};
    const uint64_t last = base + static_cast<uint64_t>(span);  // one past the last byte searched
    int64_t from = static_cast<int64_t>(memo->to - base);
    while (!memo->to_is_end && memo->to < last) {
        auto hit = extract::find(v, from, span - from, kEndSignature, 4, nullptr, 1);
        if (!hit.found()) {
            const int64_t tested = span - 3 > from ? span - 3 : from;
            memo->to = base + static_cast<uint64_t>(tested);
            if (ends_input && span == v.hi()) memo->to_is_end = true;
            break;
        }
        if (!v.has(hit.at, kEndLen)) {
            memo->to = base + static_cast<uint64_t>(hit.at);  // look again with more bytes
            break;
        }
        // The records kept stay few: only those of a start still to come that holds a
        // local header, and a bounded number of them (the search waits while it is full).
        if (memo->ends.size() >= kMaxEndRecords) break;
        memo->to = base + static_cast<uint64_t>(hit.at) + 1;
        from = hit.at + 1;
        auto implied = implied_start(v, base, hit.at);
        auto holds_local_header = [&](const std::optional<Implied>& i) {
            return i && i->start >= base &&
                   v.equals(static_cast<int64_t>(i->start - base), "PK\x03\x04", 4).value_or(false);
        };
        if (implied && !holds_local_header(implied)) implied = after_prefix(v, base, *implied);
        if (!holds_local_header(implied)) continue;
        // An archive updated in place has the new forms of its entries right after its
        // end record, then an end record of its own whose directory names them all: the
        // last such record is the archive's end.
        const int64_t after = hit.at + kEndLen + v.u16le(hit.at + 20).value_or(0);
        implied->end.added_to = replaces_entry(v, base, *implied, after);
        auto [it, added] = memo->ends.emplace(implied->start, implied->end);
        if (!added && it->second.added_to) it->second = implied->end;
        if (implied->start == base && !implied->end.added_to) return {true, true};
    }
    // Added to: its later end record may lie past these bytes, while a longer look can
    // bring them; otherwise the last record seen is its end.
    if (known()) return {longest || memo->to_is_end, longest || memo->to_is_end};
    return {false, memo->to_is_end || memo->to >= last};
}

const char* suffix_of_mimetype(std::string_view type) {
    struct Name {
        const char* type;
        const char* suffix;
    };
    static const Name names[] = {
        {"application/vnd.oasis.opendocument.text", "odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"application/vnd.oasis.opendocument.presentation", "odp"},
        {"application/vnd.oasis.opendocument.graphics", "odg"},
        {"application/vnd.oasis.opendocument.text-template", "ott"},
        {"application/vnd.oasis.opendocument.spreadsheet-template", "ots"},
        {"application/vnd.oasis.opendocument.presentation-template", "otp"},
        {"application/epub+zip", "epub"},
        {"application/vnd.sun.xml.writer", "sxw"},
        {"application/vnd.sun.xml.calc", "sxc"},
        {"application/vnd.sun.xml.impress", "sxi"},
        {"application/vnd.sun.xml.draw", "sxd"},
    };
    for (const Name& n : names)
        if (type == n.type) return n.suffix;
    return nullptr;
}

// The suffix an archive's content gives: the type named by a stored "mimetype" first
// entry, else what the central directory's names show.
const char* suffix_of(const CheckedBytes& v, const ZipEnd& end, uint64_t base) {
    if (v.equals(30, "mimetype", 8).value_or(false) && v.u16le(26).value_or(0) == 8 &&
        v.u16le(8).value_or(1) == 0) {
        const uint32_t size = v.u32le(18).value_or(0);
        const int64_t data = 38 + v.u16le(28).value_or(0);
        if (size > 0 && size <= 128 && v.has(data, size)) {
            std::string_view type(reinterpret_cast<const char*>(v.bytes(data)), size);
            if (const char* suffix = suffix_of_mimetype(type)) return suffix;
        }
    }
    bool content_types = false, word = false, sheet = false, slides = false, java = false;
    const int64_t cd_end = static_cast<int64_t>(end.at - base);
    for (int64_t q = static_cast<int64_t>(end.cd_offset); q + 46 <= cd_end;) {
        if (!v.equals(q, "PK\x01\x02", 4).value_or(false)) break;
        const int64_t name_len = *v.u16le(q + 28);
        const int64_t extra_len = *v.u16le(q + 30);
        const int64_t comment_len = *v.u16le(q + 32);
        if (!v.has(q + 46, name_len)) break;
        std::string_view name(reinterpret_cast<const char*>(v.bytes(q + 46)), static_cast<size_t>(name_len));
        if (name == "[Content_Types].xml") content_types = true;
        word = word || name.starts_with("word/");
        sheet = sheet || name.starts_with("xl/");
        slides = slides || name.starts_with("ppt/");
        java = java || name.find(".class") != name.npos || name.find(".jar") != name.npos ||
               name.find(".java") != name.npos;
        q += 46 + name_len + extra_len + comment_len;
    }
    if (content_types && word) return "docx";
    if (content_types && sheet) return "xlsx";
    if (content_types && slides) return "pptx";
    if (java) return "jar";
    return "zip";
}

// The archive at the candidate: where the search goes on (null: more data needed), and its length
// and suffix (and a self-extracting program's start) when one starts there. It reports
// nothing.
const uint8_t* zip_walk(const Candidate& cand, ZipMemo* memo, Verdict* found) {
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    const int64_t max_len = static_cast<int64_t>(cand.spec->max_len);
    const int64_t span = v.hi() < max_len ? v.hi() : max_len;

    const Search search =
        file_end_records(memo, v, cand.absolute, span, cand.state->data_ends_input != 0, span >= max_len,
                         cand.chunk_offset);
    if (!search.found) return search.complete ? rejected : cand.need_more(rejected);
    const ZipEnd end = memo->ends.at(cand.absolute);
    const int64_t e = static_cast<int64_t>(end.at - cand.absolute);
    auto comment = v.u16le(e + 20);
    if (!comment) return cand.need_more(rejected);
    const int64_t len = e + kEndLen + *comment;
    if (len > max_len) return rejected;
    if (!v.has(0, len)) return cand.state->data_ends_input ? rejected : cand.need_more(rejected);
    // The central directory must begin where the end record says.
    if (end.cd_size > 0 && !v.equals(static_cast<int64_t>(end.cd_offset), "PK\x01\x02", 4).value_or(false)) {
        memo->ends.erase(cand.absolute);
        return rejected;
    }
    found->length = len;
    found->suffix = suffix_of(v, end, cand.absolute);
    // A self-extracting archive is the program and the archive, from the program's first
    // byte (when the scan holds it).
    const uint64_t scan_start = cand.state->input ? cand.state->input->start : 0;
    if (end.prefix > 0 && cand.absolute - scan_start >= end.prefix) {
        found->start = -static_cast<int64_t>(end.prefix);
        found->whole_suffix = "exe";
    }
    return v.at(len);
}

}  // namespace

// Every type on ZIP walks the same archive: the first walk's verdict serves the others,
// which differ only in the suffix they report.
PICTAVO_EXTRACTOR(extract_zip) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    ScanMemo* memo = scan_memo(cand.state);
    ZipMemo* zip = format_memo<ZipMemo>(cand.state);
    if (!memo || !zip) return cand.skip();
    return decide_once(
        cand, memo, Family::zip, false, [&](Verdict* v) { return zip_walk(cand, zip, v); },
        [&](const char* suffix) { return strcmp(cand.kind, "all") == 0 || strcmp(cand.kind, suffix) == 0; });
}
