// A disk image holding one large movie the carver finds (the boxes of an ISO
// media file around random bytes), for tests that watch a long copy.
#pragma once

#include <cstdint>
#include <string>

// The movie starts at kLargeMovieOffset; the image ends 4 KiB after it.
inline constexpr uint64_t kLargeMovieOffset = 4096;
// The movie's size for media_bytes of media.
inline constexpr uint64_t LargeMovieSize(uint64_t media_bytes) { return 24 + 16 + 8 + media_bytes; }
bool WriteLargeMovieImage(const std::string& path, uint64_t media_bytes);
