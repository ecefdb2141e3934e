// DOS and Windows executables and libraries (PE): the file ends at the furthest of
// the section data, the certificate table, the debug data and the COFF symbol table
// with its string table, none of which the others need to contain, or after the data
// appended to it where that data's own header gives its length (an installer's
// payload). Appended data that gives no length is left out, and the find is marked
// possibly damaged. Numbers are little-endian; offsets count from the candidate ("MZ").
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

namespace {

constexpr int64_t kMaxNewHeader = 4096;  // where linkers put the PE header, with room
constexpr int64_t kMaxSections = 96;     // the loader's limit
constexpr int64_t kMaxDebugEntries = 32;
constexpr int kCertificateDirectory = 4;
constexpr int kDebugDirectory = 6;

// Bytes looked at after a program's end for data appended to it.
constexpr int64_t kAppendedProbe = 32;

// Where data appended to the program that ends at end stops: its own header gives its
// length (an installer's, right after the program or at the next 512-byte boundary:
// flags, a signature, "NullsoftInst", the header's length and the length of all from
// there). end itself when nothing is appended that says its length; *cut is set when
// an archive or installer that does not say so follows (the file is then cut).
int64_t appended_end(const CheckedBytes& v, int64_t end, bool* cut) {
    for (const int64_t at : {end, (end + 511) / 512 * 512}) {
        if (v.u32le(at + 4) == 0xDEADBEEFu && v.equals(at + 8, "NullsoftInst", 12).value_or(false)) {
            const auto total = v.u32le(at + 24);
            if (total && *total >= 28) return at + *total;
        }
    }
    static const struct {
        const char* bytes;
        int64_t len;
    } kUnsized[] = {{"7z\xBC\xAF\x27\x1C", 6}, {"Rar!\x1A\x07", 6}, {"MSCF\0\0\0\0", 8}, {"zlb\x1A", 4}};
    for (const auto& sig : kUnsized)
        if (v.equals(end, sig.bytes, sig.len).value_or(false)) *cut = true;
    return end;
}

struct Section {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_pointer;
    uint32_t raw_size;
};

}  // namespace

PICTAVO_EXTRACTOR(extract_exe) {
    // Inside the last file of this type: that was walked once already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    auto more = [&]() { return cand.need_more(rejected); };

    auto new_header = v.u32le(60);
    if (!new_header) return more();
    const int64_t o = *new_header;
    if (o < 64 || o > kMaxNewHeader) return rejected;
    auto pe = v.equals(o, "PE\0\0", 4);
    if (!pe) return more();
    if (!*pe) return rejected;
    auto count = v.u16le(o + 6);
    auto symbols_at = v.u32le(o + 12);
    auto symbol_count = v.u32le(o + 16);
    auto optional_size = v.u16le(o + 20);
    auto characteristics = v.u16le(o + 22);
    if (!count || !symbols_at || !symbol_count || !optional_size || !characteristics) return more();
    const bool library = (*characteristics & 0x2000) != 0;
    if (!library && (*characteristics & 0x1002) == 0) return rejected;
    const int64_t n = *count;
    if (n < 1 || n > kMaxSections) return rejected;

    const int64_t opt = o + 24;
    const int64_t table = opt + *optional_size;
    if (!v.has(table, n * 40)) return more();
    int64_t end = table + n * 40;
    Section sections[kMaxSections];
    for (int64_t i = 0; i < n; ++i) {
        const int64_t s = table + i * 40;
        sections[i] = {*v.u32le(s + 12), *v.u32le(s + 8), *v.u32le(s + 20), *v.u32le(s + 16)};
        if (sections[i].raw_size > 0 && sections[i].raw_pointer > 0) {
            const int64_t data_end = static_cast<int64_t>(sections[i].raw_pointer) + sections[i].raw_size;
            if (data_end > end) end = data_end;
        }
    }

    // Data directories of the optional header (PE32 or PE32+).
    auto magic = v.u16le(opt);
    int64_t directories = -1;
    uint32_t directory_count = 0;
    if (magic && (*magic == 0x10B || *magic == 0x20B)) {
        const int64_t at = opt + (*magic == 0x10B ? 92 : 108);
        if (at + 4 <= table) {
            directory_count = *v.u32le(at);
            directories = at + 4;
            auto headers = v.u32le(opt + 60);
            if (headers && static_cast<int64_t>(*headers) > end) end = *headers;
        }
    }
    auto directory = [&](int index, uint32_t* first, uint32_t* size) {
        const int64_t at = directories + index * 8;
        if (directories < 0 || static_cast<uint32_t>(index) >= directory_count || at + 8 > table) return false;
        *first = *v.u32le(at);
        *size = *v.u32le(at + 4);
        return *first > 0 && *size > 0;
    };
    uint32_t first = 0, size = 0;
    // The certificate table is placed by file offset, after everything else.
    if (directory(kCertificateDirectory, &first, &size)) {
        const int64_t cert_end = static_cast<int64_t>(first) + size;
        if (cert_end > end) end = cert_end;
    }
    // The debug directory is placed by address; its entries name their data by file offset.
    if (directory(kDebugDirectory, &first, &size)) {
        for (int64_t i = 0; i < n; ++i) {
            const Section& s = sections[i];
            const uint32_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
            if (first < s.virtual_address || first - s.virtual_address >= span) continue;
            const int64_t at = static_cast<int64_t>(s.raw_pointer) + (first - s.virtual_address);
            const int64_t entries = size / 28 < kMaxDebugEntries ? size / 28 : kMaxDebugEntries;
            if (!v.has(at, entries * 28)) return more();
            for (int64_t k = 0; k < entries; ++k) {
                const uint32_t data_size = *v.u32le(at + k * 28 + 16);
                const uint32_t data_at = *v.u32le(at + k * 28 + 24);
                if (data_size > 0 && data_at > 0 && static_cast<int64_t>(data_at) + data_size > end)
                    end = static_cast<int64_t>(data_at) + data_size;
            }
            break;
        }
    }
    // COFF symbols (18 bytes each), then the string table that starts with its own length;
    // a table of no symbols may still be followed by its string table.
    if (*symbols_at > 0) {
        const int64_t strings = static_cast<int64_t>(*symbols_at) + static_cast<int64_t>(*symbol_count) * 18;
        if (strings > static_cast<int64_t>(cand.spec->max_len)) return rejected;
        auto strings_len = v.u32le(strings);
        if (!strings_len) return cand.state->data_ends_input ? rejected : more();
        if (*symbol_count > 0) {
            const int64_t strings_end = strings + (*strings_len >= 4 ? *strings_len : 4);
            if (strings_end > end) end = strings_end;
        } else if (strings >= end && *strings_len >= 4 && *strings_len <= cand.spec->max_len) {
            end = strings + *strings_len;
        }
    }

    if (end > static_cast<int64_t>(cand.spec->max_len)) return rejected;
    if (!v.has(0, end + kAppendedProbe)) {
        if (!cand.state->data_ends_input && cand.available < cand.spec->max_len) return nullptr;
        if (!v.has(0, end)) return rejected;
    }
    // Data appended after the program, as installers carry their payload.
    bool cut = false;
    const int64_t appended = appended_end(v, end, &cut);
    if (appended > static_cast<int64_t>(cand.spec->max_len)) {
        cut = true;
    } else if (appended > end) {
        if (!v.has(0, appended)) {
            if (!cand.state->data_ends_input && cand.available < cand.spec->max_len) return nullptr;
            cut = true;
        } else {
            end = appended;
        }
    }
    extract::set_extension(cand.spec, library ? "dll" : "exe");
    cand.report(static_cast<uint64_t>(end), cut);
    extract::set_extension(cand.spec, "exe");
    return v.at(end);
}
