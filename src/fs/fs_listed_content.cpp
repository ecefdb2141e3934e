#include "fs/fs_listed_content.h"

#include <algorithm>
#include <cstring>

#include "engine/whole_file.h"

namespace {

// Larger files are checked by their start and end alone: the check reads a file whole,
// and the reader runs under a memory limit.
constexpr uint64_t kMaxWholeCheckBytes = uint64_t{128} << 20;

std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

// The bytes [at, at + length) of the file, through its runs.
std::string FileBytes(const std::vector<sPodRun>& runs, uint64_t at, uint64_t length,
                      long (*read)(const void*, void*, size_t, uint64_t), const void* source) {
    std::string out;
    uint64_t file_offset = 0;
    for (const sPodRun& run : runs) {
        const uint64_t run_end = file_offset + run.length;
        if (run_end > at && file_offset < at + length) {
            const uint64_t from = std::max(at, file_offset), to = std::min(at + length, run_end);
            std::string piece(to - from, '\0');
            if (run.offset != kPodRunZeros) {
                long n = read(source, piece.data(), piece.size(), run.offset + (from - file_offset));
                if (n != static_cast<long>(piece.size())) return std::string();
            }
            out += piece;
        }
        file_offset = run_end;
    }
    return out;
}

bool StartsWith(const std::string& bytes, const char* prefix, size_t n) {
    return bytes.size() >= n && memcmp(bytes.data(), prefix, n) == 0;
}

// The end with only zeros after it (some writers pad a file to a block).
bool EndsWithPadded(const std::string& tail, const char* end, size_t n) {
    size_t last = tail.find_last_not_of('\0');
    if (last == std::string::npos || last + 1 < n) return false;
    return memcmp(tail.data() + last + 1 - n, end, n) == 0;
}

// Formats that are text from start to end; the markup ones begin with a tag.
bool IsTextExtension(const std::string& ext) {
    static const char* const kText[] = {"txt", "csv", "md", "json", "ini", "conf", "log", "css", "js",
                                        "c", "h", "cpp", "py", "sh", "pl", "html", "htm", "xhtml", "xml", "svg"};
    for (const char* e : kText)
        if (ext == e) return true;
    return false;
}

bool IsMarkupExtension(const std::string& ext) {
    return ext == "html" || ext == "htm" || ext == "xhtml" || ext == "xml" || ext == "svg";
}

// No byte that text never holds: NUL and the control codes other than tab, line
// and page breaks and escape.
bool LooksLikeText(const std::string& bytes) {
    for (unsigned char c : bytes)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) || c == 0x7f)
            return false;
    return true;
}

// Text data (as UTF-8 or one-byte text: a file in UTF-16 holds NULs and is not
// checked): its first and last bytes are text, and markup begins with a tag.
ContentCheck CheckText(const std::string& ext, const std::vector<sPodRun>& runs, uint64_t size,
                       long (*read)(const void*, void*, size_t, uint64_t), const void* source) {
    const uint64_t head_length = std::min<uint64_t>(size, 4096), tail_length = std::min<uint64_t>(size, 1024);
    const std::string head = FileBytes(runs, 0, head_length, read, source);
    const std::string tail = FileBytes(runs, size - tail_length, tail_length, read, source);
    if (head.size() != head_length || tail.size() != tail_length) return ContentCheck::kUnchecked;
    if (StartsWith(head, "\xff\xfe", 2) || StartsWith(head, "\xfe\xff", 2)) return ContentCheck::kUnchecked;
    if (!LooksLikeText(head)) return ContentCheck::kForeign;
    if (IsMarkupExtension(ext)) {
        const size_t first = head.find_first_not_of(" \t\r\n", StartsWith(head, "\xef\xbb\xbf", 3) ? 3 : 0);
        if (first == std::string::npos || head[first] != '<') return ContentCheck::kForeign;
    }
    return LooksLikeText(tail) ? ContentCheck::kHolds : ContentCheck::kBroken;
}

// The start and end alone, for files too large to read whole for the check.
ContentCheck CheckStartAndEnd(const std::string& ext, const std::vector<sPodRun>& runs, uint64_t size,
                              long (*read)(const void*, void*, size_t, uint64_t), const void* source) {
    const bool jpeg = ext == "jpg" || ext == "jpeg", png = ext == "png", gif = ext == "gif", pdf = ext == "pdf";
    const bool zip = ext == "zip" || ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "odt" ||
                     ext == "ods" || ext == "odp" || ext == "epub" || ext == "jar";
    if (!(jpeg || png || gif || pdf || zip) || size < 16) return ContentCheck::kUnchecked;
    const std::string head = FileBytes(runs, 0, 8, read, source);
    // A ZIP's end record is at most 22 bytes and a 64 KiB comment from its end.
    const uint64_t tail_length = std::min<uint64_t>(size, zip ? 22 + 65535 : 1024);
    const std::string tail = FileBytes(runs, size - tail_length, tail_length, read, source);
    if (head.size() < 8 || tail.size() != tail_length) return ContentCheck::kUnchecked;
    bool starts = false, ends = false;
    if (jpeg) starts = StartsWith(head, "\xff\xd8\xff", 3), ends = EndsWithPadded(tail, "\xff\xd9", 2);
    if (png) starts = StartsWith(head, "\x89PNG\r\n\x1a\n", 8), ends = tail.find("IEND") != std::string::npos;
    if (gif) starts = StartsWith(head, "GIF8", 4), ends = EndsWithPadded(tail, "\x3b", 1);
    if (pdf) starts = StartsWith(head, "%PDF", 4), ends = tail.find("%%EOF") != std::string::npos;
    if (zip) starts = StartsWith(head, "PK\x03\x04", 4), ends = tail.find("PK\x05\x06") != std::string::npos;
    if (!starts) return ContentCheck::kForeign;
    return ends ? ContentCheck::kHolds : ContentCheck::kBroken;
}

}  // namespace

ContentCheck CheckListedContent(const std::string& name, const std::vector<sPodRun>& runs, uint64_t size,
                                long (*read)(const void*, void*, size_t, uint64_t), const void* source) {
    const std::string ext = Extension(name);
    if (runs.empty()) return ContentCheck::kUnchecked;
    if (IsTextExtension(ext)) return CheckText(ext, runs, size, read, source);
    if (size <= kMaxWholeCheckBytes && has_whole_file_rule(ext.c_str())) {
        const std::string bytes = FileBytes(runs, 0, size, read, source);
        if (bytes.size() != size) return ContentCheck::kUnchecked;
        switch (check_whole_file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ext.c_str())) {
        case WholeFile::kWhole: return ContentCheck::kHolds;
        case WholeFile::kBroken: return ContentCheck::kBroken;
        case WholeFile::kNotStart: return ContentCheck::kForeign;
        case WholeFile::kNoRule: break;
        }
    }
    return CheckStartAndEnd(ext, runs, size, read, source);
}
