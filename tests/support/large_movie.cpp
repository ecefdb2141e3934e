#include "large_movie.h"

#include <fstream>
#include <random>

namespace {

void Box(std::string* out, uint64_t size, const char* type, const std::string& body) {
    for (int shift = 24; shift >= 0; shift -= 8) *out += static_cast<char>((size >> shift) & 0xff);
    *out += type;
    *out += body;
}

}  // namespace

bool WriteLargeMovieImage(const std::string& path, uint64_t media_bytes) {
    std::string head(kLargeMovieOffset, '\0');
    Box(&head, 24, "ftyp", std::string("isom\0\0\x02\0isommp41", 16));
    Box(&head, 16, "moov", std::string("\0\0\0\x08" "free", 8));
    Box(&head, 8 + media_bytes, "mdat", "");
    // Random media: no run of it reads as another file, and no copy of it is sparse.
    std::string media(media_bytes, '\0');
    std::mt19937_64 random(20);
    for (char& c : media) c = static_cast<char>(random());
    std::ofstream out(path, std::ios::binary);
    out << head << media << std::string(4096, '\0');
    return static_cast<bool>(out.flush());
}
