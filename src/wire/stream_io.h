// Whole writes and the receive loop on a message stream, the same for both ends
// of the helper socket (and for any descriptor a whole buffer goes to).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "wire/framing.h"

// Writes all of length bytes, looping over partial writes and interruptions; a
// socket whose peer is gone gives false, never SIGPIPE. False when a write fails
// (errno tells why).
bool WriteAll(int fd, const void* data, size_t length);

enum class ReceiveEnd {
    kClosed,    // end of stream
    kFailed,    // a read failed (errno tells why)
    kTooLong,   // a message outgrew the splitter's cap
    kStopped,   // deliver asked to stop
};

// The one reader of fd: reads until the stream ends, feeds splitter, and hands
// every batch of whole messages to deliver in stream order (it may take them out
// of the vector; what is left is cleared). When no more bytes are waiting, a
// message the splitter holds as possibly incomplete is taken as whole (writers
// send each message in one write). deliver returns false to stop reading.
ReceiveEnd ReceiveMessages(int fd, MessageSplitter* splitter,
                           const std::function<bool(std::vector<std::string>* messages)>& deliver);
