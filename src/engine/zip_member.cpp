/*
 * Fetches one named entry by working from the archive's end: the end record places the central
 * directory, the directory's entry gives the sizes and the local header, and that header places
 * the data. Every byte comes through the caller's reader, and a short read, a wrong signature or a
 * range past the archive gives an empty string.
 */
#include "engine/zip_member.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kEndLen = 22;
constexpr uint64_t kMaxComment = 65535;
constexpr uint64_t kMaxDirectory = 4u << 20;  // a document's directory is a few kilobytes

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The deflated bytes in, inflated into exactly size bytes; "" when they do not.
std::string inflated(const std::vector<uint8_t>& in, uint64_t size) {
    std::string out(size, '\0');
    z_stream z{};
    // Negative window bits select bare deflate data, as ZIP holds it, without zlib's header and
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "";
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    // The output has room for exactly size bytes: a longer stream does not reach Z_STREAM_END in
    // this one call, and a shorter one fails the total_out test.
    const bool whole = status == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    return whole ? out : "";
}

}  // namespace

std::string zip_member(const ArchiveReader& read, uint64_t size, const char* name) {
    // The end record, within the last bytes (its comment may follow it).
    const uint64_t tail_len = std::min<uint64_t>(size, kEndLen + kMaxComment);
    std::vector<uint8_t> tail(tail_len);
    if (tail_len < kEndLen || read(size - tail_len, tail.data(), tail_len) != tail_len) return "";
    int64_t end = -1;
    // Runs backwards, so the last signature in the tail wins; p is signed so that it can drop
    // below 0 and end the loop.
    for (int64_t p = static_cast<int64_t>(tail_len - kEndLen); p >= 0 && end < 0; --p)
        if (memcmp(tail.data() + p, "PK\x05\x06", 4) == 0) end = p;
    if (end < 0) return "";
    const uint64_t cd_size = le32(tail.data() + end + 12);
    const uint64_t cd_offset = le32(tail.data() + end + 16);
    if (cd_size > kMaxDirectory || cd_offset + cd_size > size) return "";
    if (cd_size == 0) return "";
    std::vector<uint8_t> cd(cd_size);
    if (read(cd_offset, cd.data(), cd_size) != cd_size) return "";

    const size_t name_len = strlen(name);
    for (uint64_t q = 0; q + 46 <= cd_size;) {
        const uint8_t* e = cd.data() + q;
        if (memcmp(e, "PK\x01\x02", 4) != 0) return "";
        const uint64_t n = le16(e + 28), extra = le16(e + 30), comment = le16(e + 32);
        if (q + 46 + n > cd_size) return "";
        if (n != name_len || memcmp(e + 46, name, n) != 0) {
            q += 46 + n + extra + comment;
            continue;
        }
        const uint32_t method = le16(e + 10);
        const uint64_t packed = le32(e + 20), plain = le32(e + 24), local = le32(e + 42);
        if ((method != 0 && method != 8) || packed > kMaxMember || plain > kMaxMember) return "";
        uint8_t h[30];
        if (local + sizeof h > size || read(local, h, sizeof h) != sizeof h || memcmp(h, "PK\x03\x04", 4) != 0)
            return "";
        // The lengths come from the local header, whose extra field may differ from the
        // directory's: local 100, name 8 and extra 4 put the data at 100 + 30 + 8 + 4 = 142.
        const uint64_t data = local + 30 + le16(h + 26) + le16(h + 28);
        if (packed == 0 || data + packed > size) return "";  // an empty member holds no date
        std::vector<uint8_t> bytes(packed);
        if (read(data, bytes.data(), packed) != packed) return "";
        if (method == 0) return packed == plain ? std::string(bytes.begin(), bytes.end()) : "";
        return inflated(bytes, plain);
    }
    return "";
}
