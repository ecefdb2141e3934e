// Whole reads and writes on the client connection (WriteAll is the wire's).
#pragma once

#include <cstddef>

#include "wire/stream_io.h"

// Reads exactly len bytes, looping over partial reads, waiting at most
// timeout_ms in total. Returns the number of bytes read (less than len on end of
// stream, an error or the time running out).
size_t ReadExactly(int fd, void* buffer, size_t len, int timeout_ms);
