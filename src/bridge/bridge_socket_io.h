// Writes to the client connection that a client which stops reading cannot hold
// up for ever (WriteAll is the wire's).
#pragma once

#include <cstddef>

#include "wire/stream_io.h"

enum class WriteEnd {
    kWritten,
    kFailed,   // the connection failed (errno tells why)
    kStalled,  // the peer took no byte for the stall limit while bytes waited
};

// Writes all of length bytes. The clock restarts whenever the peer takes any
// bytes; once it has taken none for stall_ms, gives kStalled.
WriteEnd WriteUnlessStalled(int fd, const void* data, size_t length, int stall_ms);
