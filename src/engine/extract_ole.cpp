// Compound documents (Word, Excel, PowerPoint and their kin): a reader of the
// sector allocation list, the FAT and the directory, enough to name the document's
// kind and to end it with the last sector in use. Sectors are 512 bytes (version 3)
// or 4096 (version 4, whose 512-byte header is padded to a whole sector); sector n lies
// at candidate + (n + 1) * sector size. Numbers are little-endian.
#include <cstring>
#include <string>
#include <vector>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/scan_memo.h"

namespace {

constexpr int64_t kHeader = 512;
constexpr int kHeaderListEntries = 109;
constexpr uint32_t kMaxDifatSectors = 100;
constexpr int64_t kMaxDirBytes = 300 * 512;  // 300 sectors of 512 bytes, as many bytes of larger ones
constexpr size_t kMaxDirEntries = 500;
constexpr int32_t kEndOfChain = -2;
constexpr int32_t kFreeSector = -1;
constexpr int32_t kFatSector = -3;

struct DirEntry {
    std::string name;
    int type;
    int32_t start;
    uint32_t size;
    int32_t left;
    int32_t right;
    int32_t child;
};

enum class Read { ok, more, never };

// Reader state, fresh for every candidate.
struct OleReader {
    const CheckedBytes& view;
    const SearchSpec* spec;
    uint64_t available;
    int64_t sector;                   // bytes per sector
    std::vector<int32_t> allocation;  // sector numbers of the FAT sectors
    std::vector<DirEntry> entries;

    int64_t fat_entries() const { return sector / 4; }
    int64_t dir_entries() const { return sector / 128; }

    // Whether sector n can be read; "more" when a re-read of max_len bytes would hold it.
    Read block(int64_t n) {
        if (n < 0) return Read::never;
        const int64_t at = (n + 1) * sector;
        if (view.has(at, sector)) return Read::ok;
        if (at + sector <= static_cast<int64_t>(spec->max_len) && available < spec->max_len) return Read::more;
        return Read::never;
    }
    int64_t sector_offset(int64_t n) const { return (n + 1) * sector; }

    // Successor of sector u in the FAT.
    Read next(int64_t u, int32_t* successor) {
        if (u < 0) return Read::never;
        const uint64_t index = static_cast<uint64_t>(u / fat_entries());
        if (index >= allocation.size()) return Read::never;
        const int32_t fat = allocation[index];
        Read r = block(fat);
        if (r != Read::ok) return r;
        *successor = static_cast<int32_t>(*view.u32le(sector_offset(fat) + (u % fat_entries()) * 4));
        return Read::ok;
    }

    bool has_free_entry(int64_t at) const {
        for (int64_t i = 0; i < dir_entries(); ++i)
            if (*view.u8(at + i * 128 + 66) == 0) return true;
        return false;
    }
};

// The kind of document a stream name tells, or null.
const char* check_ole_name(const std::string& name) {
    struct Kind {
        const char* prefix;
        const char* kind;
    };
    static const Kind kinds[] = {
        {"WordDocument", "doc"}, {"Worksheet", "xls"}, {"Book", "xls"},  {"Workbook", "xls"},
        {"Power", "ppt"},        {"Access", "mbd"},    {"Visio", "vis"}, {"Sfx", "sdw"},
    };
    for (const Kind& k : kinds)
        if (name.compare(0, strlen(k.prefix), k.prefix) == 0) return k.kind;
    return nullptr;
}


// The walk itself: where the search goes on (null: more data needed), and the
// document's length and kind when one starts at c. It reports nothing.
const uint8_t* ole_walk(const Candidate& cand, int64_t* found_length, const char** found_suffix) {
    const CheckedBytes& v = cand.view;
    const int64_t avail = v.hi();
    int64_t h = avail < kHeader ? avail : kHeader;
    auto fail_more = [&](Read r, const uint8_t* otherwise) -> const uint8_t* {
        return r == Read::more ? nullptr : otherwise;
    };

    // Header check; the whole 512-byte header holds the first allocation entries.
    if (!v.has(0, kHeader)) return cand.need_more(cand.start + h);
    const uint16_t shift = *v.u16le(30);
    const bool large_sectors = shift == 12 && *v.u16le(26) == 4;
    // Version 4 counts its directory sectors at 40; version 3 leaves that 0.
    if (*v.u16le(34) != 0 || *v.u32le(36) != 0 || (!large_sectors && *v.u32le(40) != 0) ||
        (shift != 9 && !large_sectors) || *v.u16le(32) != 6)
        return cand.start + h;
    OleReader reader{v, cand.spec, cand.available, int64_t{1} << shift, {}, {}};
    const uint32_t fat_count = *v.u32le(44);
    const uint32_t difat_count = *v.u32le(72);
    // Each FAT sector maps sector / 4 sectors of the document.
    if (fat_count < 1 ||
        (fat_count - 1) * static_cast<uint64_t>(reader.fat_entries() * reader.sector) >= cand.spec->max_len ||
        difat_count > kMaxDifatSectors)
        return cand.start + h;

    int32_t difat = static_cast<int32_t>(*v.u32le(68));
    const int32_t first_dir = static_cast<int32_t>(*v.u32le(48));

    // A DIFAT sector's last entry names the next DIFAT sector.
    const int64_t difat_entries = reader.fat_entries() - 1;
    reader.allocation.reserve(static_cast<size_t>(kHeaderListEntries + difat_entries * difat_count));
    for (int i = 0; i < kHeaderListEntries; ++i)
        reader.allocation.push_back(static_cast<int32_t>(*v.u32le(76 + i * 4)));
    for (uint32_t d = 0; d < difat_count; ++d) {
        Read r = reader.block(difat);
        if (r != Read::ok) return fail_more(r, cand.start + h);
        const int64_t at = reader.sector_offset(difat);
        for (int64_t i = 0; i < difat_entries; ++i)
            reader.allocation.push_back(static_cast<int32_t>(*v.u32le(at + i * 4)));
        h = at;
        difat = static_cast<int32_t>(*v.u32le(at + difat_entries * 4));
    }

    if (first_dir < 0) return cand.start + 10;
    {
        Read r = reader.block(first_dir);
        if (r != Read::ok) return fail_more(r, cand.start + h);
    }
    const uint8_t* failure = v.at(reader.sector_offset(first_dir));

    // The directory chain.
    std::vector<int32_t> chain;
    for (int32_t sector = first_dir;;) {
        Read r = reader.block(sector);
        if (r != Read::ok) return fail_more(r, failure);
        chain.push_back(sector);
        if (static_cast<int64_t>(chain.size()) * reader.sector > kMaxDirBytes) return failure;
        if (reader.has_free_entry(reader.sector_offset(sector))) break;
        int32_t successor = 0;
        r = reader.next(sector, &successor);
        if (r != Read::ok) return fail_more(r, failure);
        if (successor == kEndOfChain || successor == sector) break;
        sector = successor;
    }

    for (int32_t sector : chain) {
        const int64_t at = reader.sector_offset(sector);
        for (int64_t i = 0; i < reader.dir_entries(); ++i) {
            const int64_t e = at + i * 128;
            const int type = static_cast<int8_t>(*v.u8(e + 66));
            if (type < 0) return failure;
            if (type == 0) break;
            const uint16_t name_len = *v.u16le(e + 64);
            if (name_len < 1 || name_len > 64) return failure;
            int64_t from = 0;
            if (*v.u8(e) < 0x20) from = 2;
            std::string name;
            int punctuation = 0;
            for (int64_t k = from; k < name_len; ++k) {
                const uint8_t b = *v.u8(e + k);
                if (!extract::is_printable(b)) continue;
                name.push_back(static_cast<char>(b));
                if ((b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
                    (b >= 0x7B && b <= 0x7E))
                    ++punctuation;
            }
            if (punctuation > 3 || name.find("Catalog") != std::string::npos) return failure;
            if (reader.entries.size() >= kMaxDirEntries) return failure;
            reader.entries.push_back(DirEntry{name, type, static_cast<int32_t>(*v.u32le(e + 116)),
                                              *v.u32le(e + 120), static_cast<int32_t>(*v.u32le(e + 68)),
                                              static_cast<int32_t>(*v.u32le(e + 72)),
                                              static_cast<int32_t>(*v.u32le(e + 76))});
        }
    }

    const char* found_kind = nullptr;
    for (const DirEntry& entry : reader.entries) {
        if (!entry.name.empty() && entry.name[0] == '@') break;
        if (entry.type == 2 && !found_kind) found_kind = check_ole_name(entry.name);
    }

    // Every FAT sector is marked as one in the FAT itself; a list that is not is no FAT.
    if (reader.allocation.size() < fat_count) return failure;
    for (uint32_t i = 0; i < fat_count; ++i) {
        int32_t mark = 0;
        Read r = reader.next(reader.allocation[i], &mark);
        if (r != Read::ok) return fail_more(r, failure);
        if (mark != kFatSector) return failure;
    }
    // The document ends with the last sector the FAT has in use.
    int64_t last_used = -1;
    for (int64_t i = static_cast<int64_t>(fat_count) - 1; i >= 0 && last_used < 0; --i) {
        const int32_t fat = reader.allocation[static_cast<size_t>(i)];
        Read r = reader.block(fat);
        if (r != Read::ok) return fail_more(r, failure);
        const int64_t at = reader.sector_offset(fat);
        for (int64_t k = reader.fat_entries() - 1; k >= 0; --k) {
            if (static_cast<int32_t>(*v.u32le(at + k * 4)) != kFreeSector) {
                last_used = i * reader.fat_entries() + k;
                break;
            }
        }
    }
    const int64_t size = (last_used + 2) * reader.sector;
    // A length past the data asks for a longer look, unless the data already runs to
    // the end of the input (or to the type's limit): then the document is cut there.
    if (size > avail && size <= static_cast<int64_t>(cand.spec->max_len) && !cand.state->data_ends_input)
        return nullptr;
    const int64_t length = size < avail ? size : avail;

    *found_length = length;
    *found_suffix = found_kind ? found_kind : "ole";
    return v.at(length);
}

}  // namespace

// The doc, xls, ppt and ole types walk the same bytes: the first walk's verdict serves
// the others, which differ only in the kinds they report.
PICTAVO_EXTRACTOR(extract_ole) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    return decide_once(
        cand, scan_memo(cand.state), Family::compound, true,
        [&](Verdict* v) { return ole_walk(cand, &v->length, &v->suffix); },
        [&](const char* suffix) { return strcmp(cand.kind, "all") == 0 || strstr(suffix, cand.kind) != nullptr; });
}
