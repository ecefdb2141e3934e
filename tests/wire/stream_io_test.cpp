// Whole writes and the receive loop on real sockets, pipes and files.
#include "wire/stream_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two connected stream sockets that are closed on leaving the scope. An end closed early is set to
// -1, so the destructor does not close that number again after the system may have given it to
// another descriptor.
struct Pair {
    int fds[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Pair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void Close(int i) {
        close(fds[i]);
        fds[i] = -1;
    }
};

TEST(StreamIo, WriteAllToSocketPipeAndFile) {
    // More than any socket or pipe buffer holds, so partial writes happen.
    const std::string big(4 << 20, 'x');
    {
        Pair p;
        std::string got;
        // The reader must run beside WriteAll: once the buffer is full a blocking write waits for
        // space, and with nobody reading it would never return.
        std::thread reader([&] {
            char buf[65536];
            ssize_t n;
            while ((n = read(p.fds[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        });
        EXPECT_TRUE(WriteAll(p.fds[0], big.data(), big.size()));
        // Closing the writing end is what makes read return 0 and ends the reader's loop. It has
        // to come before join, which would otherwise wait forever.
        p.Close(0);
        reader.join();
        EXPECT_EQ(got, big);
    }
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        });
        EXPECT_TRUE(WriteAll(fds[1], big.data(), big.size()));
        close(fds[1]);
        reader.join();
        close(fds[0]);
        EXPECT_EQ(got.size(), big.size());
    }
    {
        char path[] = "/tmp/pictavo-stream-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WriteAll(fd, big.data(), big.size()));
        // Seeking to the end returns the file's length, here 4194304 bytes.
        EXPECT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(big.size()));
        close(fd);
        unlink(path);
    }
}

TEST(StreamIo, WriteAllToAGonePeerFailsWithoutSignal) {
    Pair p;
    p.Close(1);
    // SIGPIPE would end the test process here.
    EXPECT_FALSE(WriteAll(p.fds[0], "COMMAND:x:{}", 12));
    // Read directly after WriteAll, before another call can change errno.
    EXPECT_EQ(errno, EPIPE);
}

TEST(StreamIo, ReceiveDeliversWholeMessagesThenTellsHowItEnded) {
    struct Case {
        const char* what;
        std::string stream;
        bool writer_closes;  // else the reader stops once it has every expected message
        size_t cap;
        std::vector<std::string> expected;
        ReceiveEnd end;
    } cases[] = {
        {"two messages, then the end of stream",
         "COMMAND:FindRecoveryDirList:percent:{5}COMMAND:GetDeviceList:{\"a\":\"}\"}", true,
         MessageSplitter::kHelperMessageCap,
         {"COMMAND:FindRecoveryDirList:percent:{5}", "COMMAND:GetDeviceList:{\"a\":\"}\"}"}, ReceiveEnd::kClosed},
        // A raw body with more "{" than "}" is whole once the stream is quiet.
        {"raw body with an open brace, stream quiet", "COMMAND:PreviewSelectedFile:{/tmp/a{b}", false,
         MessageSplitter::kHelperMessageCap, {"COMMAND:PreviewSelectedFile:{/tmp/a{b}"}, ReceiveEnd::kStopped},
        {"a message over the cap", "COMMAND:GetDeviceList:{}COMMAND:GetDeviceList:{\"" + std::string(200, 'y'),
         false, 64, {"COMMAND:GetDeviceList:{}"}, ReceiveEnd::kTooLong},
        {"a JSON body never finished", "COMMAND:GetDeviceList:{\"a\":{}", true, MessageSplitter::kHelperMessageCap,
         {}, ReceiveEnd::kClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        // The whole stream is written before anything reads it, on one thread, so each case must
        // stay small enough for the socket buffer.
        ASSERT_TRUE(WriteAll(p.fds[0], c.stream.data(), c.stream.size()));
        // Bytes already written remain readable after this close; the reader meets the end of
        // stream only behind them.
        if (c.writer_closes) p.Close(0);
        MessageSplitter splitter(c.cap);
        std::vector<std::string> got;
        // Returning false asks the loop to stop. In the case over the cap the callback does so
        // after its one 24-byte message, yet the expected end is kTooLong, so the overflow takes
        // precedence over the stop.
        ReceiveEnd end = ReceiveMessages(p.fds[1], &splitter, [&](std::vector<std::string>* messages) {
            for (std::string& m : *messages) got.push_back(std::move(m));
            return c.writer_closes || got.size() < c.expected.size();
        });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(end, c.end);
    }
}

TEST(StreamIo, ReceiveStopsWhenAskedAndOnAFailedRead) {
    Pair p;
    const std::string two = "COMMAND:StopSearch:{1}COMMAND:StopSearch:{2}";
    ASSERT_TRUE(WriteAll(p.fds[0], two.data(), two.size()));
    MessageSplitter splitter;
    int batches = 0;
    // The first call compares 1 > 5 and returns false, so the loop must end after one batch. The
    // count is of calls, not of messages.
    EXPECT_EQ(ReceiveMessages(p.fds[1], &splitter, [&](std::vector<std::string>*) { return ++batches > 5; }),
              ReceiveEnd::kStopped);
    EXPECT_EQ(batches, 1);

    MessageSplitter other;
    // Reading descriptor -1 fails at once. The callback would always continue, so only the failed
    // read can end this loop.
    EXPECT_EQ(ReceiveMessages(-1, &other, [](std::vector<std::string>*) { return true; }), ReceiveEnd::kFailed);
}

}  // namespace
