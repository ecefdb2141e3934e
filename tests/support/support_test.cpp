/*
 * Tests the test support itself before other tests lean on it. The handshake is compared byte by
 * byte, the client is run against a peer thread that sends awkward pieces, and HelperProcess is
 * tried with a shell in place of the helper. The last test joins the real helper and the probe
 * program and follows both to their exit. Each test sets up its own sockets and processes, so they
 * do not depend on one another's order.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "helper_process.h"
#include "protocol_client.h"
#include "wire/commands.h"
#include "wire/helper_label.h"

namespace {

using namespace std::chrono_literals;

TEST(Support, HandshakeBytesAreRightNameThenLittleEndianIds) {
    Handshake h;
    h.right = "org.pictavo.helper.read";
    // Four different bytes show the order, and the pid below has its top bit set, so a sign slip
    // in the conversion would show.
    h.uid = 0x01020304;
    h.gid = 1000;
    h.pid = 0xfffffffe;
    // 23 characters of name and 9 zeros make up the 32 bytes.
    std::string expected("org.pictavo.helper.read", 23);
    expected.append(9, '\0');
    expected += std::string("\x04\x03\x02\x01", 4) + std::string("\xe8\x03\x00\x00", 4) +
                std::string("\xfe\xff\xff\xff", 4);
    EXPECT_EQ(h.Bytes(), expected);

    h.right = std::string(40, 'r');  // cut to its 32 bytes
    EXPECT_EQ(h.Bytes().size(), 44u);
    // Byte 33 is the low byte of uid 0x01020304, so the ids follow the cut name directly.
    EXPECT_EQ(h.Bytes().substr(0, 33), std::string(32, 'r') + '\x04');

    Handshake own = Handshake::ForThisProcess();
    EXPECT_EQ(own.right, kHelperRightName);
    EXPECT_EQ(own.pid, static_cast<uint32_t>(getpid()));
}

// A stand-in peer on a real socket, to see the client frame what arrives in odd pieces.
TEST(Support, ClientFramesMessagesArrivingInPieces) {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/pictavo-support-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/s.socket";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the peer thread does, so the client can connect even if accept has
    // not been reached yet.
    ASSERT_EQ(listen(listener, 1), 0);

    // The 300 children make over 5500 bytes, more than one 4096-byte read of the client, and each
    // name holds braces and an escaped quote.
    std::string big = "COMMAND:GetDeviceList:{\"name\":\"root\",\"children_dir\":[";
    for (int i = 0; i < 300; ++i) big += std::string(i ? "," : "") + "{\"name\":\"}{\\\"" + std::to_string(i) + "\"}";
    big += "]}";
    // Two braces open and one closes, so counting braces never finds the end of this message.
    const std::string open_brace = "COMMAND:PreviewSelectedFile:{/tmp/a{b.jpg}";
    std::string received_handshake;

    std::thread peer([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char hs[44];
        size_t got = 0;
        // A stream read may return fewer bytes than asked for, hence the loop up to 44.
        while (got < sizeof hs) {
            ssize_t n = read(fd, hs + got, sizeof hs - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        received_handshake.assign(hs, got);
        const std::string all = big + "COMMAND:PauseSearch:{}" + open_brace;
        // Pieces that end on inner braces and inside strings, with pauses between.
        for (size_t at = 0; at < all.size();) {
            // The size varies with the offset and then grows to the next closing brace or the end.
            // At offset 0 it starts as 1 and grows to the brace inside the first child's name.
            size_t n = std::min<size_t>(all.size() - at, 1 + (at * 7919) % 3000);
            while (n < all.size() - at && all[at + n - 1] != '}') ++n;
            send(fd, all.data() + at, n, MSG_NOSIGNAL);
            at += n;
            std::this_thread::sleep_for(2ms);
        }
        // Keeps the stream open but quiet, so that the client hands on the open-brace message; an
        // immediate end of stream would make it drop the unfinished text.
        std::this_thread::sleep_for(100ms);
        close(fd);
    });

    ProtocolClient client;
    ASSERT_TRUE(client.Connect(path, 5s));
    ASSERT_TRUE(client.SendHandshake());
    EXPECT_EQ(client.ReadMessage(10s), big);
    EXPECT_EQ(client.ReadMessage(10s), "COMMAND:PauseSearch:{}");
    // A raw path with an open brace is handed on once the stream goes quiet.
    EXPECT_EQ(client.ReadMessage(10s), open_brace);
    EXPECT_TRUE(client.WaitForClose(10s));
    EXPECT_FALSE(client.ReadMessage(100ms));
    // 22 is the length of "COMMAND:PauseSearch:{}".
    EXPECT_EQ(client.bytes_received(), big.size() + 22 + open_brace.size());
    // The thread writes received_handshake, so it is joined before the comparison below.
    peer.join();
    close(listener);
    EXPECT_EQ(received_handshake, Handshake::ForThisProcess().Bytes());
    unlink(path.c_str());
    rmdir(dir);
}

// The shell exits with 7 only if the listener variables and PROBE_VAR all hold, else with 1. It
// also prints its own pid, which must equal the pid HelperProcess knows: the program replaced the
// waiting process instead of becoming its child.
TEST(Support, ActivatorHandsTheListenerToTheProgramInPlace) {
    HelperProcess p;
    HelperOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"-c",
                   "echo $$; test \"$LISTEN_FDNAMES\" = Listener && test \"$LISTEN_FDS\" = 1 && "
                   "test \"$LISTEN_PID\" = $$ && test \"$PROBE_VAR\" = 'a b' && exit 7; exit 1"};
    o.environment = {{"PROBE_VAR", "a b"}};
    std::string error;
    ASSERT_TRUE(p.Start(o, &error)) << error;
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(p.WaitExit(100ms));  // waits for its first client
    ProtocolClient client;
    ASSERT_TRUE(client.Connect(p.socket_path()));
    EXPECT_EQ(p.WaitExitCode(10s), 7) << p.StderrText();
    EXPECT_EQ(p.StdoutText(), std::to_string(p.pid()) + "\n");
}

TEST(Support, DestructorEndsTheProcess) {
    pid_t pid = -1;
    {
        HelperProcess p;
        HelperOptions o;
        o.executable = "/bin/sh";
        o.arguments = {"-c", "sleep 60"};
        ASSERT_TRUE(p.Start(o));
        pid = p.pid();
        // The program is started by its first client, so without this connection the sleep would
        // not be running yet.
        ProtocolClient client;
        ASSERT_TRUE(client.Connect(p.socket_path()));
    }
    // Signal 0 only asks whether the pid exists. A killed but unreaped child still does, so -1
    // also shows that the destructor waited for it.
    EXPECT_EQ(kill(pid, 0), -1);
}

TEST(Support, ProbeTalksToTheRealHelper) {
    if (BuiltHelperPath().empty()) GTEST_SKIP() << "PictavoHelper is not part of this build";
    HelperProcess helper;
    std::string error;
    ASSERT_TRUE(helper.Start({}, &error)) << error;

    // The probe is the client; the helper ends once the probe's process is gone.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string probe_path = BuiltProbePath();
        execl(probe_path.c_str(), "pictavo-probe", "--socket", helper.socket_path().c_str(),
              "--send", "COMMAND:PauseSearch:{1}", "--until", "COMMAND:PauseSearch:",
              "--timeout", "20", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit keeps the forked copy from running the test
        // program's exit handlers.
        _exit(99);
    }
    // The parent's own write end must go, or the read loop below would never see the end of the
    // output.
    close(out[1]);
    std::string printed;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "probe status " << status << "; helper said: " << helper.StderrText();
    // Sent with {1} and answered with {}, so the printed line is the helper's reply and not an
    // echo.
    EXPECT_EQ(printed, "COMMAND:PauseSearch:{}\n");
    EXPECT_EQ(helper.WaitExitCode(15s), 0) << helper.StderrText();
}

}  // namespace
