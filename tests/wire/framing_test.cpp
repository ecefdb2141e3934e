#include "wire/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/pod_json.h"

namespace {

using Messages = std::vector<std::string>;

// Feeds the stream in pieces cut at the given positions.
Messages FeedCut(MessageSplitter& s, const std::string& stream, std::vector<size_t> cuts) {
    Messages out;
    size_t from = 0;
    cuts.push_back(stream.size());
    for (size_t to : cuts) {
        EXPECT_TRUE(s.Feed(stream.data() + from, to - from, &out));
        from = to;
    }
    return out;
}

Messages FeedAll(const std::string& stream, std::vector<size_t> cuts = {}) {
    MessageSplitter s;
    return FeedCut(s, stream, std::move(cuts));
}

// A device list longer than one 4 KiB read, with braces, quotes and escapes in its strings.
std::string LongDeviceList() {
    sPodDir* root = NewPodDir("root", nullptr, nullptr);
    for (int d = 0; d < 12; ++d) {
        std::string n = "sd" + std::to_string(d);
        sPodDir* dev = NewPodDir(n.c_str(), "/dev/", ("/dev/" + n).c_str());
        AppendPodDir(root, dev);
        for (int p = 0; p < 3; ++p) {
            std::string vol = "vol}\"{" + std::to_string(p) + "\\";
            sPodDir* part = NewPodDir(vol.c_str(), ("/media/u/" + vol + "}").c_str(),
                                      ("/dev/" + n + std::to_string(p)).c_str());
            part->file_type_name = PodStrDup("EXT4");
            AppendPodDir(dev, part);
        }
    }
    std::string json = ConvertPodDirToJson(root);
    FreePodDir(root);
    return "COMMAND:GetDeviceList:" + json;
}

TEST(Framing, TwoMessagesInOneRead) {
    Messages m = FeedAll("COMMAND:PauseSearch:{1}COMMAND:ResumeSearch:{2}");
    EXPECT_EQ(m, (Messages{"COMMAND:PauseSearch:{1}", "COMMAND:ResumeSearch:{2}"}));
}

TEST(Framing, EveryCutPositionGivesTheSameMessages) {
    // JSON bodies with inner braces and braces inside strings, raw bodies with ":"
    // and balanced braces, numbers, and "{}".
    const Messages expected = {
        LongDeviceList(),
        "COMMAND:FindRecoveryDirList:file:"
        R"({"name":"2048.jpg","dir":"","path":"","offset":1048576,"size":10,"block_size":512})",
        "COMMAND:FindRecoveryDirList:percent:{57}",
        "COMMAND:RecoverySelectedFile:"
        R"({"name":"x}\"{.jpg","dir":"a\\","path":"/o/{x}/\"}\\","offset":1,"size":2,"block_size":512})",
        "COMMAND:FindRecoveryDirList:{1:/dev/disk:{2}:x}",
        "COMMAND:PreviewSelectedFile:{/tmp/p/{a}b.jpg}",
        "COMMAND:FreeDevicePartition:{}",
        "COMMAND:FindRecoveryDirList:finish:{}",
    };
    std::string stream;
    for (const std::string& m : expected) stream += m;

    EXPECT_EQ(FeedAll(stream), expected);
    for (size_t cut = 1; cut < stream.size(); ++cut)
        ASSERT_EQ(FeedAll(stream, {cut}), expected) << "cut at " << cut;
    for (size_t cut = 1; cut + 1 < stream.size(); cut += 97)
        ASSERT_EQ(FeedAll(stream, {cut, cut + 1}), expected) << "cuts at " << cut;

    // As the sockets deliver it: reads of 4096 bytes, and single bytes.
    std::vector<size_t> reads, bytes;
    for (size_t at = 4096; at < stream.size(); at += 4096) reads.push_back(at);
    for (size_t at = 1; at < stream.size(); ++at) bytes.push_back(at);
    EXPECT_EQ(FeedAll(stream, reads), expected);
    EXPECT_EQ(FeedAll(stream, bytes), expected);
}

TEST(Framing, ReadEndingOnAnInnerBraceWaitsForTheRest) {
    const std::string m = LongDeviceList();
    MessageSplitter s;
    Messages out;
    // Cut just after each "}" that is not the last: nothing is handed on early.
    for (size_t i = 0; i + 1 < m.size(); ++i) {
        if (m[i] != '}') continue;
        s.Reset();
        out.clear();
        ASSERT_TRUE(s.Feed(m.data(), i + 1, &out));
        ASSERT_TRUE(out.empty()) << "handed on at " << i;
        ASSERT_TRUE(s.Feed(m.data() + i + 1, m.size() - i - 1, &out));
        ASSERT_EQ(out, Messages{m});
    }
}

TEST(Framing, RawPathContainingClosingBraces) {
    // Whole in one read, as each message is written in one write.
    EXPECT_EQ(FeedAll("COMMAND:FreeSubPodDir:{/media/we}ird}"),
              Messages{"COMMAND:FreeSubPodDir:{/media/we}ird}"});
    // Followed by another message in the same read: the next "COMMAND:" ends it.
    EXPECT_EQ(FeedAll("COMMAND:AddDeviceAndPartition:{/x/a}b.img}COMMAND:GetDeviceList:{}"),
              (Messages{"COMMAND:AddDeviceAndPartition:{/x/a}b.img}",
                        "COMMAND:GetDeviceList:{}"}));
    // Cut inside the path, not after the brace: still whole.
    EXPECT_EQ(FeedAll("COMMAND:FreeSubPodDir:{/media/we}ird}", {30}),
              Messages{"COMMAND:FreeSubPodDir:{/media/we}ird}"});
}

TEST(Framing, RawPathWithAnOpenBraceCompletesOnNextMessageOrWhenIdle) {
    MessageSplitter s;
    Messages out;
    const std::string m = "COMMAND:PreviewSelectedFile:{/tmp/a{b.jpg}";
    ASSERT_TRUE(s.Feed(m.data(), m.size(), &out));
    EXPECT_TRUE(out.empty());
    s.FlushIdle(&out);
    EXPECT_EQ(out, Messages{m});

    out.clear();
    const std::string two = m + "COMMAND:PauseSearch:{}";
    ASSERT_TRUE(s.Feed(two.data(), two.size(), &out));
    EXPECT_EQ(out, (Messages{m, "COMMAND:PauseSearch:{}"}));

    // Idle changes nothing for a JSON body that is still open.
    out.clear();
    const std::string open = R"(COMMAND:GetDeviceList:{"name":"}")";
    ASSERT_TRUE(s.Feed(open.data(), open.size(), &out));
    s.FlushIdle(&out);
    EXPECT_TRUE(out.empty());
}

TEST(Framing, TextOutsideMessagesIsIgnoredAndPrefixMayBeCut) {
    EXPECT_EQ(FeedAll("hello}{COMMAND:GetDeviceList:{}junk}COMMAND:StopSearch:{3}"),
              (Messages{"COMMAND:GetDeviceList:{}", "COMMAND:StopSearch:{3}"}));
    const std::string s = "xxCOMMAND:StopSearch:{3}";
    for (size_t cut = 1; cut < s.size(); ++cut)
        ASSERT_EQ(FeedAll(s, {cut}), Messages{"COMMAND:StopSearch:{3}"}) << cut;
    EXPECT_TRUE(FeedAll("COMMAN").empty());
}

TEST(Framing, MalformedBodyDoesNotSwallowTheNextMessage) {
    EXPECT_EQ(FeedAll(R"(COMMAND:PreviewSelectedFile:{"name":"a.jpgCOMMAND:GetDeviceList:{})"),
              (Messages{R"(COMMAND:PreviewSelectedFile:{"name":"a.jpg)",
                        "COMMAND:GetDeviceList:{}"}));
    EXPECT_EQ(FeedAll("COMMAND:NoBodyCOMMAND:StopSearch:{4}"),
              (Messages{"COMMAND:NoBody", "COMMAND:StopSearch:{4}"}));
}

TEST(Framing, ZeroBytesAreData) {
    static const char raw[] = "COMMAND:FreeSubPodDir:{/a\0b}";
    const std::string m(raw, sizeof raw - 1);
    EXPECT_EQ(FeedAll(m, {25}), Messages{m});
}

TEST(Framing, CapOnOneMessage) {
    const std::string fits = "COMMAND:FreeSubPodDir:{" + std::string(40, 'a') + "}";  // 64 bytes
    MessageSplitter s(64);
    Messages out;
    ASSERT_TRUE(s.Feed(fits.data(), fits.size(), &out));
    EXPECT_EQ(out, Messages{fits});

    // Growing beyond the cap over several reads fails, and stays failed.
    out.clear();
    const std::string head = R"(COMMAND:GetDeviceList:{"name":")";
    ASSERT_TRUE(s.Feed(head.data(), head.size(), &out));
    const std::string more(40, 'x');
    EXPECT_FALSE(s.Feed(more.data(), more.size(), &out));
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.buffered(), 0u);
    EXPECT_FALSE(s.Feed(fits.data(), fits.size(), &out));
    EXPECT_TRUE(out.empty());

    // A complete message over the cap in one read fails too; the one before it is kept.
    MessageSplitter t(64);
    const std::string two = fits + "COMMAND:FreeSubPodDir:{" + std::string(41, 'a') + "}";
    EXPECT_FALSE(t.Feed(two.data(), two.size(), &out));
    EXPECT_EQ(out, Messages{fits});

    // Ignored text is not held, so it never reaches the cap.
    MessageSplitter u(64);
    const std::string noise(1000, 'n');
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(u.Feed(noise.data(), noise.size(), &out));
    EXPECT_LT(u.buffered(), 8u);

    u.Reset();
    EXPECT_FALSE(u.failed());

    // The defaults: 1 MiB towards the helper; the client's cap takes a longer reply.
    const std::string long_reply =
        R"(COMMAND:GetDeviceList:{"name":")" + std::string(size_t{1} << 20, 'n') + "\"}";
    MessageSplitter helper_side, client_side(MessageSplitter::kClientMessageCap);
    out.clear();
    EXPECT_FALSE(helper_side.Feed(long_reply.data(), long_reply.size(), &out));
    EXPECT_TRUE(client_side.Feed(long_reply.data(), long_reply.size(), &out));
    EXPECT_EQ(out, Messages{long_reply});
}

}  // namespace
