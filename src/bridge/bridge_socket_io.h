// Whole reads and writes on the client connection.
#pragma once

#include <cstddef>

// Writes all of len bytes, looping over partial writes; never raises SIGPIPE.
// False when the connection fails.
bool WriteAll(int fd, const char* data, size_t len);

// Reads exactly len bytes, looping over partial reads, waiting at most
// timeout_ms in total. Returns the number of bytes read (less than len on end of
// stream, an error or the time running out).
size_t ReadExactly(int fd, void* buffer, size_t len, int timeout_ms);
