#include "engine/file_dates.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/extract_common.h"
#include "engine/zip_member.h"

namespace {

constexpr uint64_t kHead = 16384;  // where a photo's Exif date and a PDF's first objects lie
constexpr int64_t k1904 = 2082844800;  // seconds from 1904-01-01 to 1970-01-01

// Reads the file's bytes [at, at + len): from the bytes its extractor decided on when
// they hold them (first is the file's first byte there), else from the input, through
// its pieces; the count read.
uint64_t read_file_bytes(EngineState* state, const sPodFile* file, const uint8_t* first, uint64_t at, uint8_t* out,
                         uint64_t len) {
    if (at >= file->size) return 0;
    if (len > file->size - at) len = file->size - at;
    if (first && state->view_end && state->data_begin && first >= state->data_begin &&
        static_cast<uint64_t>(state->view_end - first) >= at + len) {
        memcpy(out, first + at, len);
        return len;
    }
    InputInfo* input = state->source;
    if (!input) return 0;
    // Reads beside the scan's, left out of its figures (which say how often it read each byte).
    EngineStats aside{};
    if (file->run_count == 0) return read_input_into(state, input, out, len, file->offset + at, &aside);
    uint64_t done = 0;
    uint64_t logical = 0;
    for (uint32_t i = 0; i < file->run_count && done < len; ++i) {
        const sPodRun& run = file->runs[i];
        const uint64_t want_from = at + done;
        if (want_from < logical + run.length) {
            const uint64_t skip = want_from - logical;
            const uint64_t take = std::min(run.length - skip, len - done);
            uint64_t got = take;
            if (run.offset == kPodRunZeros)
                memset(out + done, 0, take);
            else
                got = read_input_into(state, input, out + done, take, run.offset + skip, &aside);
            done += got;
            if (got < take) break;
        }
        logical += run.length;
    }
    return done;
}

bool digits(const uint8_t* p, int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// Seconds since 1970 of a calendar time read as UTC, or 0 when it is no plausible date.
int64_t seconds_of(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

// "YYYY:MM:DD HH:MM:SS", as EXIF writes its dates (the camera's own clock).
int64_t exif_time(const uint8_t* p, int64_t n) {
    if (n < 19 || p[4] != ':' || p[7] != ':' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return 0;
    int y, mo, d, h, mi, s;
    if (!digits(p, 4, &y) || !digits(p + 5, 2, &mo) || !digits(p + 8, 2, &d) || !digits(p + 11, 2, &h) ||
        !digits(p + 14, 2, &mi) || !digits(p + 17, 2, &s))
        return 0;
    return seconds_of(y, mo, d, h, mi, s);
}

// The date a TIFF structure at tiff (within buf's n bytes) gives: DateTimeOriginal of its
// Exif directory, else the first directory's DateTime.
int64_t tiff_date(const uint8_t* buf, int64_t n, int64_t tiff) {
    if (tiff < 0 || tiff + 8 > n) return 0;
    const bool big = buf[tiff] == 'M' && buf[tiff + 1] == 'M';
    if (!big && !(buf[tiff] == 'I' && buf[tiff + 1] == 'I')) return 0;
    auto u16 = [&](int64_t at) -> int64_t {
        if (at < 0 || at + 2 > n) return -1;
        return big ? (buf[at] << 8 | buf[at + 1]) : (buf[at] | buf[at + 1] << 8);
    };
    auto u32 = [&](int64_t at) -> int64_t {
        if (at < 0 || at + 4 > n) return -1;
        return big ? static_cast<int64_t>(extract::be32(buf + at)) : static_cast<int64_t>(extract::le32(buf + at));
    };
    if (u16(tiff + 2) != 42) return 0;
    // The value of tag in the directory at dir (from the TIFF start): its text's offset.
    auto text_of = [&](int64_t dir, int tag, int64_t* at, int64_t* len) {
        const int64_t count = u16(tiff + dir);
        if (count <= 0 || count > 1000) return false;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t e = tiff + dir + 2 + 12 * i;
            if (u16(e) != tag) continue;
            *len = u32(e + 4);
            *at = *len <= 4 ? e + 8 : tiff + u32(e + 8);
            return *len > 0 && *at >= 0 && *at + *len <= n;
        }
        return false;
    };
    const int64_t ifd0 = u32(tiff + 4);
    if (ifd0 < 8) return 0;
    int64_t at = 0, len = 0;
    const int64_t count = u16(tiff + ifd0);
    for (int64_t i = 0; count > 0 && count < 1000 && i < count; ++i) {
        const int64_t e = tiff + ifd0 + 2 + 12 * i;
        if (u16(e) != 0x8769) continue;  // the Exif directory
        const int64_t exif = u32(e + 8);
        if (exif > 0 && text_of(exif, 0x9003, &at, &len))
            if (const int64_t t = exif_time(buf + at, len)) return t;
    }
    if (text_of(ifd0, 0x0132, &at, &len)) return exif_time(buf + at, len);
    return 0;
}

// The Exif segment among the first segments: their headers are read one by one, then
// that segment alone.
int64_t jpeg_date(EngineState* state, const sPodFile* file, const uint8_t* first) {
    uint64_t p = 2;
    for (int segments = 0; segments < 16; ++segments) {
        uint8_t h[4];
        if (read_file_bytes(state, file, first, p, h, 4) != 4 || h[0] != 0xFF) return 0;
        const uint64_t len = static_cast<uint64_t>(h[2]) << 8 | h[3];
        if (h[1] == 0xDA || len < 2) return 0;
        if (h[1] == 0xE1 && len > 16) {
            std::vector<uint8_t> segment(len - 2);
            const auto n = static_cast<int64_t>(read_file_bytes(state, file, first, p + 4, segment.data(), segment.size()));
            if (n > 6 && memcmp(segment.data(), "Exif\0\0", 6) == 0) return tiff_date(segment.data(), n, 6);
        }
        p += 2 + len;
    }
    return 0;
}

// A movie's creation time: the movie header box inside the movie box, found by walking
// the top-level boxes (their headers only).
int64_t movie_date(EngineState* state, const sPodFile* file, const uint8_t* first) {
    uint8_t h[16];
    uint64_t at = 0;
    for (int boxes = 0; boxes < 64 && at + 8 <= file->size; ++boxes) {
        if (read_file_bytes(state, file, first, at, h, 16) < 8) return 0;
        uint64_t size = extract::be32(h);
        uint64_t header = 8;
        if (size == 1) {
            size = extract::be64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = file->size - at;
        }
        if (size < header) return 0;
        if (memcmp(h + 4, "moov", 4) == 0) {
            // The movie header comes first in the movie box, as writers put it.
            uint64_t in = at + header;
            for (int inner = 0; inner < 16 && in + 8 <= at + size; ++inner) {
                uint8_t b[32];
                if (read_file_bytes(state, file, first, in, b, 32) < 28) return 0;
                const uint64_t inner_size = extract::be32(b);
                if (memcmp(b + 4, "mvhd", 4) == 0) {
                    const uint64_t created = b[8] == 1 ? extract::be64(b + 12) : extract::be32(b + 12);
                    const int64_t t = static_cast<int64_t>(created) - k1904;
                    return created != 0 && t > seconds_of(1980, 1, 1, 0, 0, 0) ? t : 0;
                }
                if (inner_size < 8) return 0;
                in += inner_size;
            }
            return 0;
        }
        at += size;
    }
    return 0;
}

// "/CreationDate (D:YYYYMMDDHHmmSS+hh'mm')", where any of the later parts may be left out.
int64_t pdf_date_in(const uint8_t* buf, int64_t n) {
    static const char kKey[] = "/CreationDate";
    const int64_t k = sizeof(kKey) - 1;
    for (int64_t p = 0; p + k + 8 <= n; ++p) {
        const void* hit = memmem(buf + p, static_cast<size_t>(n - p), kKey, static_cast<size_t>(k));
        if (!hit) return 0;
        p = static_cast<const uint8_t*>(hit) - buf;
        int64_t q = p + k;
        while (q < n && (buf[q] == ' ' || buf[q] == '\r' || buf[q] == '\n')) ++q;
        if (q + 7 > n || buf[q] != '(' || buf[q + 1] != 'D' || buf[q + 2] != ':') continue;
        q += 3;
        int parts[6] = {0, 1, 1, 0, 0, 0};
        const int widths[6] = {4, 2, 2, 2, 2, 2};
        int read = 0;
        for (; read < 6 && q + widths[read] <= n && digits(buf + q, widths[read], &parts[read]); ++read)
            q += widths[read];
        if (read == 0) continue;
        int64_t t = seconds_of(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
        if (t == 0) continue;
        // The offset from UTC, when given.
        int oh = 0, om = 0;
        if (q + 3 <= n && (buf[q] == '+' || buf[q] == '-') && digits(buf + q + 1, 2, &oh)) {
            if (q + 7 <= n && buf[q + 3] == '\'') digits(buf + q + 4, 2, &om);
            const int64_t offset = (oh * 60 + om) * 60;
            t += buf[q] == '+' ? -offset : offset;
        }
        return t;
    }
    return 0;
}

// "YYYY-MM-DDTHH:MM:SS", then perhaps a fraction of a second, then "Z", an offset
// ("+hh:mm") or nothing (read as UTC, as the camera's clock is).
int64_t xml_time(const std::string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    if (n < 19 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') return 0;
    int y, mo, d, h, mi, s;
    if (!digits(p, 4, &y) || !digits(p + 5, 2, &mo) || !digits(p + 8, 2, &d) || !digits(p + 11, 2, &h) ||
        !digits(p + 14, 2, &mi) || !digits(p + 17, 2, &s))
        return 0;
    int64_t t = seconds_of(y, mo, d, h, mi, s);
    size_t q = 19;
    if (q < n && p[q] == '.')
        for (++q; q < n && p[q] >= '0' && p[q] <= '9'; ++q) {
        }
    int oh = 0, om = 0;
    if (t != 0 && q + 6 <= n && (p[q] == '+' || p[q] == '-') && p[q + 3] == ':' && digits(p + q + 1, 2, &oh) &&
        digits(p + q + 4, 2, &om)) {
        const int64_t offset = (oh * 60 + om) * 60;
        t += p[q] == '+' ? -offset : offset;
    }
    return t;
}

// The text of the first element named tag ("prefix:name") in xml.
std::string element_text(const std::string& xml, const char* tag) {
    const std::string open = std::string("<") + tag;
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ')) continue;
        const size_t start = xml.find('>', after);
        if (start == std::string::npos) return "";
        const size_t end = xml.find('<', start + 1);
        return end == std::string::npos ? "" : xml.substr(start + 1, end - start - 1);
    }
    return "";
}

// An office document's creation date, in a member of its archive: Office's
// docProps/core.xml (dcterms:created), OpenDocument's meta.xml (meta:creation-date).
int64_t office_date(EngineState* state, const sPodFile* file, const uint8_t* first, bool open_document) {
    const ArchiveReader read = [&](uint64_t at, uint8_t* buf, uint64_t len) {
        return read_file_bytes(state, file, first, at, buf, len);
    };
    const std::string xml = zip_member(read, file->size, open_document ? "meta.xml" : "docProps/core.xml");
    return xml_time(element_text(xml, open_document ? "meta:creation-date" : "dcterms:created"));
}

bool is_one_of(const char* ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
        if (strcmp(ext, e) == 0) return true;
    return false;
}

}  // namespace

int64_t file_date(EngineState* state, const sPodFile* file, const uint8_t* first) {
    if (!state->source || !file || !file->name || file->size < 16) return 0;
    const char* dot = strrchr(file->name, '.');
    const char* ext = dot ? dot + 1 : "";
    if (is_one_of(ext, {"mp4", "mov", "m4a", "3gp", "heic", "avif"})) return movie_date(state, file, first);
    if (is_one_of(ext, {"docx", "xlsx", "pptx"})) return office_date(state, file, first, false);
    if (is_one_of(ext, {"odt", "ods", "odp", "odg", "ott", "ots", "otp", "sxw", "sxc", "sxi", "sxd"}))
        return office_date(state, file, first, true);
    const bool photo = strcmp(ext, "jpg") == 0;
    const bool tiff = is_one_of(ext, {"tif", "dng", "nef", "cr2", "arw", "orf", "rw2", "pef"});
    const bool pdf = strcmp(ext, "pdf") == 0;
    if (!photo && !tiff && !pdf) return 0;
    if (photo) return jpeg_date(state, file, first);
    std::vector<uint8_t> head(kHead);
    const auto n = static_cast<int64_t>(read_file_bytes(state, file, first, 0, head.data(), kHead));
    if (tiff) return tiff_date(head.data(), n, 0);
    // A PDF's information dictionary lies near its start when it is written for the
    // web, else near its end.
    if (const int64_t t = pdf_date_in(head.data(), n)) return t;
    if (file->size <= kHead) return 0;
    const auto tail = static_cast<int64_t>(read_file_bytes(state, file, first, file->size - kHead, head.data(), kHead));
    return pdf_date_in(head.data(), tail);
}
