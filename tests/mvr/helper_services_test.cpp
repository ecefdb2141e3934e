// The helper's services end to end: the real PictavoHelper under
// systemd-socket-activate, spoken to over its socket. Images with known files at
// known offsets are imported and scanned, copies are compared byte for byte, scans
// are paused, resumed and stopped, bad arguments are sent, a loop device with a
// real file system is scanned, and an ordinary user is held to what they may do.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/helper_process.h"
#include "support/protocol_client.h"
#include "wire/pod_json.h"
#include "wire/refusal.h"
#include "wire/scan_mask.h"
#include "shell_commands.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// These are upper bounds and not waiting times: a test goes on as soon as the message arrives, and
// the limit matters only when something has gone wrong.
constexpr auto kReplyLimit = 30s;
constexpr auto kScanLimit = 120s;
// The messages of a scan share this prefix and differ in the word after it. File and percent
// messages are recognised by their longer prefixes, whereas the finish has a fixed body and is
// compared whole.
const std::string kScanPrefix = "COMMAND:FindRecoveryDirList:";
const std::string kFilePrefix = kScanPrefix + "file:";
const std::string kPercentPrefix = kScanPrefix + "percent:";
const std::string kFinish = kScanPrefix + "finish:{}";

// Reads until end of file instead of asking for the size, so it also works for files in /proc and
// /sys, whose reported size does not match their contents. A file that cannot be opened gives an
// empty string, just like an empty file.
std::string ReadAll(const fs::path& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::string Fixture(const std::string& name) { return ReadAll(fs::path(PICTAVO_MVR_FIXTURES) / name); }

// One known file inside an image. The offset is in bytes; the extension selects the file by scan
// mask and becomes part of the name expected from the helper.
struct Placed {
    std::string fixture;
    std::string extension;
    uint64_t offset;
};

// The known image: files at 512-aligned offsets in zeros.
const std::vector<Placed> kLayout = {
    {"photo.jpg", "jpg", 8192},   {"picture.png", "png", 65536}, {"drawing.gif", "gif", 131072},
    {"tiny.bmp", "bmp", 196608},  {"tone.wav", "wav", 262144},   {"page.htm", "htm", 393216},
};
// 1 MiB, or 2048 sectors of 512 bytes. The last file starts at 393216, which leaves the rest of
// the image as zeros up to sector 2047.
constexpr uint64_t kKnownImageSize = 1 << 20;

// Builds the exact text the helper sends, so the order of the fields matters. The name is the
// sector number: offset 8192 gives "16.jpg". For an offset off the sectors the division rounds
// down, so 614477 gives "1200.jpg" while the offset field keeps the full value.
std::string FileRecordJson(const Placed& p) {
    return "{\"name\":\"" + std::to_string(p.offset / 512) + "." + p.extension +
           "\",\"dir\":\"\",\"path\":\"\",\"offset\":" + std::to_string(p.offset) +
           ",\"size\":" + std::to_string(Fixture(p.fixture).size()) + ",\"block_size\":512}";
}

// Returns the records as text, ready to be compared with ScanResult::files. No matching extension
// gives an empty set, which is what a mask without any type should find.
std::set<std::string> ExpectedRecords(const std::set<std::string>& extensions) {
    std::set<std::string> out;
    for (const Placed& p : kLayout)
        if (extensions.count(p.extension)) out.insert(FileRecordJson(p));
    return out;
}

// Each replace covers as many bytes as it writes, so the image keeps its length and the offsets of
// later files do not move. The mode is set explicitly because the umask of the test process could
// otherwise shut out an ordinary user.
void WriteKnownImage(const fs::path& path) {
    std::string image(kKnownImageSize, '\0');
    for (const Placed& p : kLayout) {
        std::string data = Fixture(p.fixture);
        image.replace(p.offset, data.size(), data);
    }
    std::ofstream(path, std::ios::binary) << image;
    chmod(path.c_str(), 0644);
}

// A sparse image of zeros with data written at its start. Large enough that a scan
// at full speed lasts well beyond the commands a test sends while it runs; it takes
// no room on disk, and the tests stop it early.
constexpr off_t kLongScanImageSize = off_t{64} << 30;

// Writes the head first and then extends the file, so everything behind the head is a hole that
// reads as zeros. An empty head is fine, since pwrite then returns 0, equal to its size. The
// result is false when opening, writing or extending fails.
bool WriteSparseImage(const fs::path& path, const std::string& head = "") {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              ftruncate(fd, kLongScanImageSize) == 0;
    close(fd);
    return ok;
}

// A folder for images and targets that an ordinary user can reach.
struct OpenFolder {
    fs::path path;
    OpenFolder() {
        char tmpl[] = "/tmp/mvr_e2e_XXXXXX";
        path = mkdtemp(tmpl);
        // mkdtemp creates the directory with mode 0700. Without this change the client running as
        // nobody could not reach anything inside.
        chmod(path.c_str(), 0755);
    }
    ~OpenFolder() { fs::remove_all(path); }
};

// The set drops repeated records, while file_messages counts each message that arrived. percents
// keeps the order of arrival, which ExpectPercentsRise depends on.
struct ScanResult {
    std::set<std::string> files;  // distinct file records
    int file_messages = 0;
    std::vector<int> percents;
    bool finished = false;
};

// Sorts raw messages into files and percents and ignores the rest, such as replies to control
// commands. Whether the scan finished is known to the caller, who passes it in.
ScanResult ParseScan(const std::vector<std::string>& messages, bool finished) {
    ScanResult r;
    r.finished = finished;
    for (const std::string& m : messages) {
        // rfind with position 0 looks at the start of the string alone, so this is a test for the
        // prefix and not a search through the message.
        if (m.rfind(kFilePrefix, 0) == 0) {
            r.files.insert(m.substr(kFilePrefix.size()));
            ++r.file_messages;
        } else if (m.rfind(kPercentPrefix, 0) == 0) {
            std::string body = m.substr(kPercentPrefix.size());
            // The shortest valid body is a single digit in braces, such as "{5}". In the next line
            // atoi starts behind the opening brace and stops at the closing one, so "{42}" gives
            // 42.
            EXPECT_TRUE(body.size() >= 3 && body.front() == '{' && body.back() == '}') << m;
            r.percents.push_back(atoi(body.c_str() + 1));
        }
    }
    return r;
}

// Percents have to rise strictly within 1 to 100: a repeated value fails just like a falling one,
// and 0 is not expected at all. to_hundred is for scans that ran to their end; a stopped scan is
// checked with false.
void ExpectPercentsRise(const std::vector<int>& percents, bool to_hundred) {
    for (size_t i = 0; i < percents.size(); ++i) {
        EXPECT_GE(percents[i], 1);
        EXPECT_LE(percents[i], 100);
        if (i) {
            EXPECT_GT(percents[i], percents[i - 1]) << "percent " << i;
        }
    }
    if (to_hundred) {
        // ASSERT returns from this function only, which is enough to keep back() from being called
        // on an empty vector. The calling test goes on.
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
    }
}

// One helper and one connected client.
class Session {
public:
    // The helper has to be up before the client connects to its socket, and the handshake goes out
    // before any request. On failure the tests print the text left in error.
    bool Start(std::string* error) {
        HelperOptions options;
        // Ordinary users get the right through a group, as a configured machine would.
        options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_ALLOWED_GROUP", "nogroup"}};
        if (!helper.Start(options, error)) return false;
        if (!client.Connect(helper.socket_path())) {
            *error = "cannot connect to " + helper.socket_path();
            return false;
        }
        return client.SendHandshake();
    }

    // Returns the first message with the given prefix, or nothing when sending fails or the limit
    // passes. Messages met on the way are handed over in skipped; without it they are lost to the
    // caller, so pass it when the order of events matters.
    std::optional<std::string> Request(const std::string& message, const std::string& reply_prefix,
                                       std::vector<std::string>* skipped = nullptr) {
        if (!client.Send(message)) return std::nullopt;
        return client.WaitForPrefix(reply_prefix, kReplyLimit, skipped);
    }

    // Pause, resume and stop commands draw on one counter, because the helper drops a control
    // message whose number is stale. The first call gives "COMMAND:PauseSearch:{1}", the next
    // command carries {2}, whatever its name.
    std::string Control(const char* name) {
        return "COMMAND:" + std::string(name) + ":{" + std::to_string(++seq) + "}";
    }

    // A round trip that every earlier message has been answered before.
    std::vector<std::string> Barrier() {
        std::vector<std::string> skipped;
        // StopRecoveryFile gets a reply whether or not a scan is running, which makes it usable as
        // a marker. Its side effect is that later copies are skipped, so a new batch is begun
        // right after it to let them through again.
        EXPECT_TRUE(Request(Control("StopRecoveryFile"), "COMMAND:StopRecoveryFile:{}", &skipped).has_value());
        client.Send("COMMAND:kRecoverySelectedFileBegin:{0}");
        return skipped;
    }

    // The argument has the form "mask:path". The barrier after the finish brings out stragglers: a
    // scan message that arrives later than the finish fails the test here instead of disturbing
    // the next scan.
    ScanResult Scan(const std::string& argument) {
        client.Send("COMMAND:FindRecoveryDirList:{" + argument + "}");
        bool finished = false;
        std::vector<std::string> messages = client.CollectUntilFinish(kScanLimit, &finished);
        ScanResult r = ParseScan(messages, finished);
        for (const std::string& m : Barrier())
            EXPECT_NE(m.rfind(kScanPrefix, 0), 0u) << "after the finish: " << m;
        return r;
    }

    // Sends StopSearch and reads until both its reply and the scan's finish have
    // come. The worker queues the one and the scan thread the other, so either may
    // come first.
    std::vector<std::string> StopAndCollect(bool* replied, bool* finished) {
        *replied = *finished = false;
        std::vector<std::string> messages;
        if (!client.Send(Control("StopSearch"))) return messages;
        auto deadline = std::chrono::steady_clock::now() + kScanLimit;
        // Runs until both messages have been seen or the time is up. Reading in slices of one
        // second lets the loop notice a closed connection early instead of sitting out the whole
        // limit.
        while (!(*replied && *finished) && std::chrono::steady_clock::now() < deadline) {
            auto m = client.ReadMessage(std::chrono::seconds(1));
            if (!m) {
                // An empty result means either a closed connection, where nothing more can come,
                // or one quiet second, where waiting goes on.
                if (client.closed()) break;
                continue;
            }
            if (*m == "COMMAND:StopSearch:{}")
                *replied = true;
            else if (*m == kFinish)
                *finished = true;
            // The reply and the finish are kept too, so a caller can count how many finishes came.
            messages.push_back(*m);
        }
        return messages;
    }

    // The answer to a copy that failed, as the client reads it (target without
    // characters JSON escapes).
    static std::string CopyFailed(const std::string& target, const std::string& why,
                                  const std::string& command = "RecoverySelectedFile") {
        // Builds the reply text by joining strings, so target and why go in without JSON escaping.
        // The command defaults to the recovery copy; previews have to name theirs.
        return "COMMAND:" + command + ":{\"path\":\"" + target + "\",\"failed\":\"" + why + "\"}";
    }

    // Parses the record and writes it out again with the target as its path, so records received
    // from the helper can be passed in unchanged. Request and reply carry the same command name,
    // hence one copy is answered before the next is sent.
    std::string Copy(const char* command, const std::string& record_json, const std::string& target) {
        PodFileRecord record;
        EXPECT_TRUE(ParsePodFileRecordText(record_json, &record)) << record_json;
        record.path = target;
        auto reply = Request("COMMAND:" + std::string(command) + ":" + PodFileRecordToJson(record),
                             "COMMAND:" + std::string(command) + ":");
        // A missing reply becomes a visible text, so the comparison in the test fails with a clear
        // message instead of reading an empty optional.
        return reply ? *reply : "(no reply)";
    }

    // The scan results under partition go (a new scan there starts afresh).
    void FreeResults(const std::string& partition) { client.Send("COMMAND:FreeSubPodDir:{" + partition + "}"); }

    // Looks at the process and also asks for an answer, because a helper that hangs would still
    // count as running. The number comes from the shared counter, so the message is not dropped as
    // stale.
    bool Alive() {
        return helper.running() &&
               Request("COMMAND:PauseSearch:{" + std::to_string(++seq) + "}", "COMMAND:PauseSearch:{}").has_value();
    }

    // Members are destroyed in reverse order, so the client's connection closes before the helper
    // process is torn down.
    HelperProcess helper;
    ProtocolClient client;
    int seq = 0;
};

// This has to be a macro: GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which
// must be the test itself, and the session has to live in the test's scope. The loop form keeps
// the error variable local and lets the use end in a semicolon.
#define START_SESSION(session)                                         \
    Session session;                                                   \
    do {                                                               \
        std::string error;                                             \
        if (BuiltHelperPath().empty()) GTEST_SKIP() << "no PictavoHelper built"; \
        ASSERT_TRUE(session.Start(&error)) << error;                   \
    } while (0)

// Gives the whole reply including its prefix. An empty string means that no answer came in time.
std::string DeviceListReply(Session& s) {
    auto reply = s.Request("COMMAND:GetDeviceList:{}", "COMMAND:GetDeviceList:");
    return reply ? *reply : "";
}

// A refusal comes under the same prefix as a success, so a non-empty result shows only that the
// helper answered. Tests that care about the outcome compare the text.
std::string AddImage(Session& s, const std::string& path) {
    auto reply = s.Request("COMMAND:AddDeviceAndPartition:{" + path + "}", "COMMAND:AddDeviceAndPartition:");
    return reply ? *reply : "";
}

// The device list asked for, as a client does first, then image imported.
testing::AssertionResult ListAndImport(Session& s, const fs::path& image) {
    if (DeviceListReply(s).empty()) return testing::AssertionFailure() << "no device list";
    if (AddImage(s, image.string()).empty()) return testing::AssertionFailure() << "no answer to importing " << image;
    return testing::AssertionSuccess();
}

// The helper presents an image as a device with a single partition. The outer node carries no size
// or type, while the inner one holds the size in bytes, a block size of 512 and the read-only
// flag. Both take the file name as their name. The path goes in unescaped, so it must not contain
// characters that JSON escapes.
std::string ExpectedImageNode(const std::string& path, uint64_t size) {
    std::string name = fs::path(path).filename().string();
    std::string n = std::to_string(size);
    return "{\"name\":\"" + name + "\",\"dir\":\"\",\"path\":\"" + path +
           "\",\"free_size\":0,\"size\":0,\"block_size\":0,\"file_type_name\":\"\",\"is_readonly\":0,"
           "\"is_removable\":1,\"children_dir\":[{\"name\":\"" + name + "\",\"dir\":\"" + path + "\",\"path\":\"" +
           path + "\",\"free_size\":0,\"size\":" + n +
           ",\"block_size\":512,\"file_type_name\":\"UNKNOW\",\"is_readonly\":1,\"is_removable\":1}]}";
}

}  // namespace

TEST(HelperServices, ImportedImageScannedWithEveryMask) {
    START_SESSION(s);
    OpenFolder folder;
    // The space in the name checks that paths travel through the braces of a command without
    // quoting.
    fs::path image = folder.path / "known card.img";
    WriteKnownImage(image);
    ASSERT_NE(DeviceListReply(s), "");
    EXPECT_EQ(AddImage(s, image.string()), "COMMAND:AddDeviceAndPartition:" + ExpectedImageNode(image, kKnownImageSize));

    const std::set<std::string> pictures = {"jpg", "png", "gif", "bmp"};
    // Each mask bit selects a group of types, so 6 is 2 and 4 together. 0 selects everything, and
    // 8 sets a bit that stands for none of the types here.
    struct Case {
        int mask;
        std::set<std::string> extensions;
    } cases[] = {
        {1, pictures},
        {2, {"wav"}},
        {4, {"htm"}},
        {6, {"wav", "htm"}},
        {0, {"jpg", "png", "gif", "bmp", "wav", "htm"}},
        {8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        ScanResult r = s.Scan(std::to_string(c.mask) + ":" + image.string());
        ASSERT_TRUE(r.finished);
        // Comparing whole sets shows missing files and unexpected ones alike, including wrong
        // offsets and sizes, since each record is compared as text.
        EXPECT_EQ(r.files, ExpectedRecords(c.extensions));
        if (c.mask == 8) {
            EXPECT_TRUE(r.percents.empty()) << "a mask naming no type scans nothing";
        } else {
            ExpectPercentsRise(r.percents, true);
        }
        // Each scan starts afresh under the partition.
        s.FreeResults(image.string());
    }
    EXPECT_TRUE(s.Alive());
}

// A picture stored in pieces, carved on over the whole picture after it: the client
// gets the cover marked possibly damaged (the later find inside reveals it), before the
// picture inside, wherever the two lie (the last ones go out at the scan's end).
TEST(HelperServices, ACoverOfAnotherFindReachesTheClientMarked) {
    START_SESSION(s);
    OpenFolder folder;
    const std::string photo = Fixture("photo.jpg");
    // A JPEG ends with a two-byte marker. Without it the carver cannot close the first picture and
    // reads on into the next one.
    const std::string piece = photo.substr(0, photo.size() - 2);  // no end of its own
    // The complete photo is written 512 bytes behind the piece. A longer piece would have its tail
    // overwritten and would no longer be what the test describes.
    ASSERT_LE(piece.size(), 512u);
    ASSERT_NE(DeviceListReply(s), "");
    const struct {
        const char* what;
        uint64_t at;
    } places[] = {{"early in the image", 8192}, {"at the image's end", kKnownImageSize - 1024}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        // The offset becomes the file name, so the two rounds use different images and the second
        // is not mistaken for an imported one.
        fs::path image = folder.path / (std::to_string(place.at) + ".img");
        std::string bytes(kKnownImageSize, '\0');
        bytes.replace(place.at, piece.size(), piece);
        bytes.replace(place.at + 512, photo.size(), photo);
        std::ofstream(image, std::ios::binary) << bytes;
        chmod(image.c_str(), 0644);
        ASSERT_NE(AddImage(s, image.string()), "");
        s.client.Send("COMMAND:FindRecoveryDirList:{1:" + image.string() + "}");
        bool finished = false;
        std::vector<std::string> messages = s.client.CollectUntilFinish(kScanLimit, &finished);
        ASSERT_TRUE(finished);
        // The cover reaches from the start of the piece to the end of the inner photo, hence 512
        // plus the size of the photo. For offset 8192 it is named 16.jpg and the inner one 17.jpg;
        // near the end of the image the names are 2046.jpg and 2047.jpg. The marked record carries
        // further fields which the plain inner record does not have.
        const std::string cover = kFilePrefix + "{\"name\":\"" + std::to_string(place.at / 512) +
                                  ".jpg\",\"dir\":\"\",\"path\":\"\",\"offset\":" + std::to_string(place.at) +
                                  ",\"size\":" + std::to_string(512 + photo.size()) +
                                  ",\"block_size\":512,\"original_path\":\"\",\"state\":0,\"modified_time\":0,"
                                  "\"possibly_damaged\":1,\"runs\":[]}";
        const std::string inner = kFilePrefix + FileRecordJson({"photo.jpg", "jpg", place.at + 512});
        std::vector<std::string> files;
        for (const std::string& m : messages)
            if (m.rfind(kFilePrefix, 0) == 0) files.push_back(m);
        // A vector is compared here and not a set, because the cover must arrive before the inner
        // picture and neither may come twice.
        EXPECT_EQ(files, (std::vector<std::string>{cover, inner}));
        s.FreeResults(image.string());
    }
    EXPECT_TRUE(s.Alive());
}

TEST(HelperServices, TheDeepScanBitFindsFilesOffTheSectors) {
    START_SESSION(s);
    OpenFolder folder;
    fs::path image = folder.path / "embedded.img";
    WriteKnownImage(image);
    // One more photo that starts 77 bytes into a sector, as inside another file.
    const Placed odd{"photo.jpg", "jpg", 600 * 1024 + 77};
    {
        // Opening for input and output keeps the existing bytes. An output stream with its default
        // mode would empty the image and lose the other files.
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(odd.offset));
        f << Fixture(odd.fixture);
    }
    ASSERT_TRUE(ListAndImport(s, image));
    const std::string odd_record = FileRecordJson(odd);
    const std::set<std::string> pictures = {"jpg", "png", "gif", "bmp"};
    const std::set<std::string> every = {"jpg", "png", "gif", "bmp", "wav", "htm"};
    // The deep bit alone selects all types, as mask 0 does. Together with media and documents it
    // leaves pictures out, so the odd photo must not turn up there although the scan looks off the
    // sectors.
    struct Case {
        uint32_t mask;
        std::set<std::string> extensions;  // of the files on sectors, all found
        bool finds_odd;
    } cases[] = {
        {kScanPhotos, pictures, false},
        {kScanPhotos | kScanDeep, pictures, true},
        {kScanDeep, every, true},
        {kScanMedia | kScanDocuments | kScanDeep, {"wav", "htm"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        ScanResult r = s.Scan(std::to_string(c.mask) + ":" + image.string());
        ASSERT_TRUE(r.finished);
        // The records are looked up one by one, so further finds made by a deep scan do not fail
        // the test. The odd photo is checked separately below.
        for (const std::string& record : ExpectedRecords(c.extensions)) EXPECT_TRUE(r.files.count(record)) << record;
        EXPECT_EQ(r.files.count(odd_record), c.finds_odd ? 1u : 0u);
        ExpectPercentsRise(r.percents, true);
        s.FreeResults(image.string());
    }
    EXPECT_TRUE(s.Alive());
}

TEST(HelperServices, CopiesAreByteExactAndStopSkipsLaterOnes) {
    START_SESSION(s);
    OpenFolder folder;
    fs::path image = folder.path / "known.img";
    WriteKnownImage(image);
    ASSERT_TRUE(ListAndImport(s, image));

    // A copy before any scan has nothing to read from, yet is answered, with why.
    fs::path early = folder.path / "early.jpg";
    EXPECT_EQ(s.Copy("PreviewSelectedFile", FileRecordJson(kLayout[0]), early.string()),
              s.CopyFailed(early.string(), "nothing scanned to copy it from", "PreviewSelectedFile"));
    EXPECT_FALSE(fs::exists(early));

    // This scan makes the image the source of the copies that follow. Mask 1 limits it to the four
    // pictures.
    ScanResult r = s.Scan("1:" + image.string());
    ASSERT_EQ(r.files.size(), 4u);

    // The first four entries of kLayout are the pictures, the same ones that the scan above has
    // found.
    for (int i = 0; i < 4; ++i) {
        const Placed& p = kLayout[i];
        fs::path target = folder.path / ("preview " + p.fixture);
        EXPECT_EQ(s.Copy("PreviewSelectedFile", FileRecordJson(p), target.string()),
                  "COMMAND:PreviewSelectedFile:{" + target.string() + "}");
        EXPECT_EQ(ReadAll(target), Fixture(p.fixture)) << p.fixture;
    }

    // Opens a batch of recovery copies. StopRecoveryFile below ends it, and recovery copies are
    // then passed over until the next message of this kind.
    s.client.Send("COMMAND:kRecoverySelectedFileBegin:{3}");
    fs::path out = folder.path / "out";
    fs::create_directories(out);
    fs::path first = out / "a.jpg", second = out / "b.png", third = out / "c.gif";
    EXPECT_EQ(s.Copy("RecoverySelectedFile", FileRecordJson(kLayout[0]), first.string()),
              "COMMAND:RecoverySelectedFile:{" + first.string() + "}");
    EXPECT_EQ(ReadAll(first), Fixture("photo.jpg"));
    ASSERT_TRUE(s.Request(s.Control("StopRecoveryFile"), "COMMAND:StopRecoveryFile:{}").has_value());

    // Skipped: no copy and no reply; the next answer is the preview's.
    PodFileRecord skipped_record;
    ASSERT_TRUE(ParsePodFileRecordText(FileRecordJson(kLayout[1]), &skipped_record));
    skipped_record.path = second.string();
    // Sent directly instead of through Copy, which would wait out the whole reply limit for an
    // answer that is not meant to come.
    s.client.Send("COMMAND:RecoverySelectedFile:" + PodFileRecordToJson(skipped_record));
    fs::path probe = folder.path / "probe.bmp";
    PodFileRecord preview_record;
    ASSERT_TRUE(ParsePodFileRecordText(FileRecordJson(kLayout[3]), &preview_record));
    preview_record.path = probe.string();
    // Previews are not affected by the stop. As commands are answered in order, this reply coming
    // next proves that the skipped copy produced none.
    s.client.Send("COMMAND:PreviewSelectedFile:" + PodFileRecordToJson(preview_record));
    auto next = s.client.ReadMessage(kReplyLimit);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "COMMAND:PreviewSelectedFile:{" + probe.string() + "}");
    EXPECT_FALSE(fs::exists(second));

    // A new batch copies again.
    s.client.Send("COMMAND:kRecoverySelectedFileBegin:{1}");
    EXPECT_EQ(s.Copy("RecoverySelectedFile", FileRecordJson(kLayout[2]), third.string()),
              "COMMAND:RecoverySelectedFile:{" + third.string() + "}");
    EXPECT_EQ(ReadAll(third), Fixture("drawing.gif"));

    // A found file reaching past the end of the data keeps what could be read.
    PodFileRecord tail{"2047.jpg", "", (folder.path / "tail.jpg").string(), kKnownImageSize - 512, 4096, 512};
    // The record starts at 1048064 and claims 4096 bytes, but just 512 bytes are left before the
    // end of the image at 1048576. The copy is cut to that length and still answered.
    auto reply = s.Request("COMMAND:PreviewSelectedFile:" + PodFileRecordToJson(tail), "COMMAND:PreviewSelectedFile:");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(fs::file_size(tail.path), 512u);
    EXPECT_TRUE(s.Alive());
}

// A copy gets the mode the client's own programs would give it: 0666 less the
// umask its process had when it connected.
TEST(HelperServices, CopiesTakeTheClientsUmask) {
    for (mode_t mask : {mode_t{077}, mode_t{027}, mode_t{002}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the test process, which is the client here, so it has to be set
        // before START_SESSION connects.
        const mode_t before = umask(mask);
        START_SESSION(s);
        OpenFolder folder;
        fs::path image = folder.path / "known.img";
        WriteKnownImage(image);
        // Answered only once the helper has read the handshake, and the umask with it.
        const bool listed = !DeviceListReply(s).empty();
        // Restored as soon as the reply is in and before the first assertion on it, so that a
        // failure does not carry a strange umask into later tests.
        umask(before);
        ASSERT_TRUE(listed);
        ASSERT_NE(AddImage(s, image.string()), "");
        ASSERT_EQ(s.Scan("1:" + image.string()).files.size(), 4u);
        fs::path target = folder.path / "copy.jpg";
        s.client.Send("COMMAND:kRecoverySelectedFileBegin:{1}");
        EXPECT_EQ(s.Copy("RecoverySelectedFile", FileRecordJson(kLayout[0]), target.string()),
                  "COMMAND:RecoverySelectedFile:{" + target.string() + "}");
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // For mask 027 this expects 0666 & ~027 = 0640, and for 077 it expects 0600. The stat mode
        // also holds the file type, which 07777 cuts away.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

TEST(HelperServices, PauseResumeAndStopLandDuringALargeScan) {
    START_SESSION(s);
    OpenFolder folder;
    fs::path image = folder.path / "large.img";
    // The photo at the very start gives the scan one real file, followed by zeros that keep it
    // busy.
    ASSERT_TRUE(WriteSparseImage(image, Fixture("photo.jpg")));
    ASSERT_TRUE(ListAndImport(s, image));
    s.client.Send("COMMAND:FindRecoveryDirList:{1:" + image.string() + "}");
    std::vector<std::string> seen;
    // Waiting for a percent proves that the scan is under way before the pause is sent. What came
    // before it is kept in seen for the count of finishes at the end.
    auto first = s.client.WaitForPrefix(kPercentPrefix, kScanLimit, &seen);
    ASSERT_TRUE(first.has_value());

    std::vector<std::string> before_pause;
    ASSERT_TRUE(s.Request(s.Control("PauseSearch"), "COMMAND:PauseSearch:{}", &before_pause).has_value());
    for (auto& m : before_pause) seen.push_back(m);
    // If the scan had already ended, the checks on pausing would pass without testing anything.
    ASSERT_EQ(std::count(seen.begin(), seen.end(), kFinish), 0) << "the scan ended before the pause landed";
    // Paused means paused: no progress while it lasts.
    auto during = s.client.ReadMessage(1500ms);
    EXPECT_FALSE(during.has_value()) << "message while paused: " << *during;

    // A stale sequence number is dropped without reply.
    s.client.Send("COMMAND:ResumeSearch:{1}");
    // The pause took number 1, so the message above repeats a used number. This resume carries 2
    // and is the one that takes effect.
    ASSERT_TRUE(s.Request(s.Control("ResumeSearch"), "COMMAND:ResumeSearch:{}").has_value());
    auto moving = s.client.WaitForPrefix(kPercentPrefix, kScanLimit);
    ASSERT_TRUE(moving.has_value()) << "progress after the resume";

    // Stop from the paused state: the scan wakes, gives up, and finishes once.
    std::vector<std::string> tail;
    ASSERT_TRUE(s.Request(s.Control("PauseSearch"), "COMMAND:PauseSearch:{}", &tail).has_value());
    bool replied = false, finished = false;
    for (auto& m : s.StopAndCollect(&replied, &finished)) tail.push_back(m);
    EXPECT_TRUE(replied);
    EXPECT_TRUE(finished);
    seen.push_back(*first);
    seen.push_back(*moving);
    for (auto& m : tail) seen.push_back(m);
    ScanResult r = ParseScan(seen, finished);
    ExpectPercentsRise(r.percents, false);
    ASSERT_FALSE(r.percents.empty());
    // A last percent below 100 shows that the stop cut the scan short and that it did not simply
    // run to its end.
    EXPECT_LT(r.percents.back(), 100) << "stopped before the end";
    // The client pairs finishes with its scans, so a stopped scan must report exactly one. The
    // barrier in the next line makes sure that no second one is still on its way.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kFinish), 1);
    for (const std::string& m : s.Barrier()) EXPECT_NE(m, kFinish);

    // Its results go with FreeResults, and the helper goes on.
    s.FreeResults(image.string());
    EXPECT_TRUE(s.Alive());
}

// One scan at a time: a second FindRecoveryDirList ends the running scan first,
// and a device list freed or replaced during a scan is kept until the scan ends.
TEST(HelperServices, OneScanAtATimeAndTreesOutliveTheirScan) {
    START_SESSION(s);
    OpenFolder folder;
    fs::path large = folder.path / "large.img";
    ASSERT_TRUE(WriteSparseImage(large));
    fs::path known = folder.path / "known.img";
    WriteKnownImage(known);
    ASSERT_NE(DeviceListReply(s), "");
    ASSERT_NE(AddImage(s, large.string()), "");
    ASSERT_NE(AddImage(s, known.string()), "");

    s.client.Send("COMMAND:FindRecoveryDirList:{1:" + large.string() + "}");
    auto first_percent = s.client.WaitForPrefix(kPercentPrefix, kScanLimit);
    // The second request may go out only once the first scan is known to be running; otherwise the
    // test would not show one scan displacing another.
    ASSERT_TRUE(first_percent.has_value());
    s.client.Send("COMMAND:FindRecoveryDirList:{1:" + known.string() + "}");
    bool finished = false;
    std::vector<std::string> until_first_finish = s.client.CollectUntilFinish(kScanLimit, &finished);
    ASSERT_TRUE(finished);
    // WaitForPrefix has already taken this percent out of the stream. Putting it back in front
    // gives ParseScan the complete sequence and guarantees at least one percent.
    until_first_finish.insert(until_first_finish.begin(), *first_percent);
    // The large image holds nothing but zeros, so any file record seen before the first finish
    // would have to come from the second scan.
    for (const std::string& m : until_first_finish)
        EXPECT_NE(m.rfind(kFilePrefix, 0), 0u) << "the second scan reported before the first ended: " << m;
    ScanResult ended = ParseScan(until_first_finish, true);
    ASSERT_FALSE(ended.percents.empty());
    EXPECT_LT(ended.percents.back(), 100) << "the first scan was cut short";
    // Each call stops at one finish, so this second call collects the messages of the scan of the
    // known image.
    std::vector<std::string> rest = s.client.CollectUntilFinish(kScanLimit, &finished);
    ASSERT_TRUE(finished) << "the second scan runs once the first has ended";
    ScanResult second = ParseScan(rest, true);
    EXPECT_EQ(second.files, ExpectedRecords({"jpg", "png", "gif", "bmp"}));
    ExpectPercentsRise(second.percents, true);

    // The list goes away and is replaced while a scan runs: the scan carries on
    // over its own partition and can still be controlled and stopped.
    s.client.Send("COMMAND:FindRecoveryDirList:{1:" + large.string() + "}");
    ASSERT_TRUE(s.client.WaitForPrefix(kPercentPrefix, kScanLimit).has_value());
    // Freeing, listing again and freeing once more removes both the list the scan started from and
    // its replacement. The scan has to keep its own tree alive through all of this.
    s.client.Send("COMMAND:FreeDevicePartition:{}");
    ASSERT_NE(DeviceListReply(s), "");
    s.client.Send("COMMAND:FreeDevicePartition:{}");
    ASSERT_TRUE(s.Request(s.Control("PauseSearch"), "COMMAND:PauseSearch:{}").has_value());
    ASSERT_TRUE(s.Request(s.Control("ResumeSearch"), "COMMAND:ResumeSearch:{}").has_value());
    // A percent after the resume shows that the scan still reads its partition and did not just
    // acknowledge the commands.
    ASSERT_TRUE(s.client.WaitForPrefix(kPercentPrefix, kScanLimit).has_value()) << "still scanning";
    bool replied = false;
    s.StopAndCollect(&replied, &finished);
    EXPECT_TRUE(replied);
    EXPECT_TRUE(finished);
    // Its tree is gone now, and with it the partition copies would read.
    fs::path target = folder.path / "late.jpg";
    // Ending the scan releases the tree that it alone still held, so there is no source left and
    // the copy is answered with the reason.
    EXPECT_EQ(s.Copy("PreviewSelectedFile", FileRecordJson(kLayout[0]), target.string()),
              s.CopyFailed(target.string(), "nothing scanned to copy it from", "PreviewSelectedFile"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(s.Alive());
}

// A request that cannot start a scan still ends the running one, and its finish
// comes after that scan's: the client pairs finishes with its requests in order.
TEST(HelperServices, AScanThatCannotStartIsAnsweredAfterTheRunningScan) {
    START_SESSION(s);
    OpenFolder folder;
    fs::path large = folder.path / "large.img";
    ASSERT_TRUE(WriteSparseImage(large));
    ASSERT_NE(DeviceListReply(s), "");
    ASSERT_NE(AddImage(s, large.string()), "");

    // Three requests that cannot start: a partition nobody listed, a mask that names no type, and
    // a mask that is not a number.
    for (const std::string& refused : {std::string("1:/dev/nothing"), std::string("8:") + large.string(),
                                       std::string("x:") + large.string()}) {
        SCOPED_TRACE(refused);
        s.client.Send("COMMAND:FindRecoveryDirList:{1:" + large.string() + "}");
        ASSERT_TRUE(s.client.WaitForPrefix(kPercentPrefix, kScanLimit).has_value());
        s.client.Send("COMMAND:FindRecoveryDirList:{" + refused + "}");
        bool finished = false;
        std::vector<std::string> running = s.client.CollectUntilFinish(kReplyLimit, &finished);
        ASSERT_TRUE(finished);
        ScanResult first = ParseScan(running, true);
        // The first percent was consumed by the wait above, so the list may be empty if the scan
        // ended before reporting another.
        if (!first.percents.empty()) {
            EXPECT_LT(first.percents.back(), 100) << "the running scan was cut short";
        }
        std::vector<std::string> after = s.client.CollectUntilFinish(kReplyLimit, &finished);
        EXPECT_TRUE(finished) << "the refused request's own finish";
        // The refused request reports nothing but its finish, so any other message here would
        // belong to the scan that has already ended.
        for (const std::string& m : after)
            EXPECT_TRUE(m == kFinish) << "the running scan reported after its finish: " << m;
        for (const std::string& m : s.Barrier()) EXPECT_NE(m.rfind(kScanPrefix, 0), 0u) << m;
        s.FreeResults(large.string());
    }
    EXPECT_TRUE(s.Alive());
}

TEST(HelperServices, BadArgumentsGetTheirNormalRepliesAndTheHelperGoesOn) {
    START_SESSION(s);
    OpenFolder folder;
    fs::path image = folder.path / "known.img";
    WriteKnownImage(image);
    fs::path target = folder.path / "target.jpg";
    std::string record = FileRecordJson(kLayout[0]);

    // Before any device list exists.
    for (const std::string& argument : {std::string("1"), std::string("1:/dev/nothing"), std::string("")}) {
        // Scan also runs its barrier, so these requests must produce one finish each and no late
        // messages.
        ScanResult r = s.Scan(argument);
        EXPECT_TRUE(r.finished) << "\"" << argument << "\" gets an immediate finish";
        EXPECT_TRUE(r.files.empty());
    }
    EXPECT_EQ(s.Copy("PreviewSelectedFile", record, target.string()),
              s.CopyFailed(target.string(), "nothing scanned to copy it from", "PreviewSelectedFile"));
    EXPECT_EQ(s.Copy("RecoverySelectedFile", record, target.string()),
              s.CopyFailed(target.string(), "nothing scanned to copy it from"));
    EXPECT_FALSE(fs::exists(target));
    // The reply is not checked here. Alive below shows that an import, a release of results and a
    // release of the list do no harm while no list exists.
    s.client.Send("COMMAND:AddDeviceAndPartition:{" + image.string() + "}");
    s.FreeResults(image.string());
    s.client.Send("COMMAND:FreeDevicePartition:{}");
    EXPECT_TRUE(s.Alive());

    ASSERT_NE(DeviceListReply(s), "");
    // An image that cannot be opened is not added; the reply says why, in order.
    s.client.Send("COMMAND:AddDeviceAndPartition:{" + (folder.path / "missing.img").string() + "}");
    // A directory can be opened but is not something to scan, so it gets a different reason from
    // the missing file above.
    s.client.Send("COMMAND:AddDeviceAndPartition:{" + folder.path.string() + "}");
    std::vector<std::string> refusals;
    // The barrier returns everything that arrived before its own reply, so both refusals are
    // collected in the order in which the images were sent.
    for (const std::string& m : s.Barrier()) {
        if (m.rfind("COMMAND:AddDeviceAndPartition:", 0) != 0) continue;
        std::string why;
        EXPECT_TRUE(ReadRefusal(m.substr(std::strlen("COMMAND:AddDeviceAndPartition:")), &why)) << m;
        refusals.push_back(why);
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{"cannot be opened as the user: No such file or directory",
                                                  "not a regular file or a block device"}));
    ASSERT_NE(AddImage(s, image.string()), "");

    for (const std::string& argument :
         {std::string("1:") + folder.path.string(), std::string("x:") + image.string(),
          std::string("8:") + image.string(), std::string("16:") + image.string(), std::string(":") + image.string()}) {
        // None of these may start a scan: a path that was not imported, a mask that is not a
        // number, masks without a type, and a missing mask. Each still gets a finish, or the
        // client would wait for one.
        ScanResult r = s.Scan(argument);
        EXPECT_TRUE(r.finished) << argument;
        EXPECT_TRUE(r.files.empty()) << argument;
        EXPECT_TRUE(r.percents.empty()) << argument;
    }
    // Names from the client cannot write lines of their own into the helper's log.
    const std::string forged = "/nowhere\nforged: a line of the client's";
    s.client.Send("COMMAND:AddDeviceAndPartition:{" + forged + "}");
    s.Scan("1:" + forged);
    s.Copy("RecoverySelectedFile", record, forged);
    // Bodies that are not file records are dropped; the helper goes on.
    s.client.Send("COMMAND:PreviewSelectedFile:{\"name\":1}");
    // No reply is expected to these two, so they are sent without waiting. Alive below would time
    // out if either had blocked the helper.
    s.client.Send("COMMAND:RecoverySelectedFile:{not json}");
    s.FreeResults("/nowhere");
    EXPECT_TRUE(s.Alive());

    // And then works as ever.
    ScanResult r = s.Scan("1:" + image.string());
    EXPECT_EQ(r.files.size(), 4u);
    EXPECT_EQ(s.Copy("RecoverySelectedFile", record, target.string()),
              "COMMAND:RecoverySelectedFile:{" + target.string() + "}");
    EXPECT_EQ(ReadAll(target), Fixture("photo.jpg"));
    // The device list goes while its partition is the scanned one: later copies
    // have nothing to read from but are still answered.
    s.client.Send("COMMAND:FreeDevicePartition:{}");
    fs::path after = folder.path / "after.jpg";
    EXPECT_EQ(s.Copy("PreviewSelectedFile", record, after.string()),
              s.CopyFailed(after.string(), "nothing scanned to copy it from", "PreviewSelectedFile"));
    EXPECT_FALSE(fs::exists(after));
    EXPECT_TRUE(s.Alive());
    const std::string log = s.helper.StdoutText() + s.helper.StderrText();
    // The line break in the name has to be replaced before logging. If it got through, "forged:"
    // would start a line of its own; the next check finds it behind a question mark, so the name
    // is still recorded.
    EXPECT_EQ(log.find("\nforged:"), std::string::npos) << log;
    EXPECT_NE(log.find("?forged:"), std::string::npos) << "the names are still logged";
}

namespace {

// A disk image with one FAT partition holding the picture fixtures, attached as a
// loop device with its partitions and mounted.
class LoopDisk {
public:
    // Returns false with a reason when the machine lacks something, and the test is then skipped.
    // Each step records what it has set up in a member, so the destructor can undo a half-finished
    // setup as well.
    bool Set(const fs::path& folder, std::string* why) {
        if (geteuid() != 0) return Fail(why, "needs root");
        for (const char* tool : {"losetup", "sfdisk", "mkfs.vfat", "mkfs.ext2", "mount", "umount"})
            if (RunQuiet(std::string("command -v ") + tool) != 0) return Fail(why, std::string(tool) + " not installed");
        image_ = folder / "disk.img";
        mount_point_ = folder / "mounted card";
        fs::create_directories(mount_point_);
        if (RunQuiet("truncate -s 32M '" + image_.string() + "'") != 0) return Fail(why, "cannot make the image");
        // The partition starts at sector 2048, so its file system lies 1 MiB into the disk.
        // Offsets found in a scan of the whole disk therefore differ from those found in a scan of
        // the partition.
        if (RunQuiet("printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q '" + image_.string() + "'") != 0)
            return Fail(why, "sfdisk failed");
        disk_ = RunOutput("losetup -P -f --show '" + image_.string() + "' 2>/dev/null");
        if (disk_.rfind("/dev/loop", 0) != 0) return Fail(why, "no loop device available (losetup -P failed)");
        const std::string name = fs::path(disk_).filename().string();
        partition_ = disk_ + "p1";
        const std::string sys_partition = "/sys/block/" + name + "/" + name + "p1";
        // The kernel may add the partition with some delay, so this polls up to 30 times at 0.1
        // seconds, 3 seconds in all, and leaves as soon as the entry exists.
        for (int i = 0; i < 30 && access(sys_partition.c_str(), F_OK) != 0; ++i) usleep(100000);
        if (access(sys_partition.c_str(), F_OK) != 0) {
            // Some kernels (containers) do not scan loop partitions: put the file
            // system on the whole loop disk instead.
            fprintf(stderr, "note: %s shows no partitions; using a file system on the whole disk\n", disk_.c_str());
            RunQuiet("losetup -d " + disk_);
            // Shrinking to nothing and growing again wipes the partition table, so the image is
            // all zeros before the file system goes on the whole disk.
            RunQuiet("truncate -s 0 '" + image_.string() + "'");
            RunQuiet("truncate -s 32M '" + image_.string() + "'");
            disk_ = RunOutput("losetup -f --show '" + image_.string() + "' 2>/dev/null");
            if (disk_.rfind("/dev/loop", 0) != 0) return Fail(why, "no loop device available");
            // Equal names for disk and partition tell the test that there is a single path to list
            // and scan.
            partition_ = disk_;
        } else {
            // Without udev the node may be missing although the kernel has the partition.
            unsigned ma = 0, mi = 0;
            std::ifstream(sys_partition + "/dev") >> ma;
            for (int i = 0; i < 30 && access(partition_.c_str(), F_OK) != 0; ++i) usleep(100000);
            if (access(partition_.c_str(), F_OK) != 0) {
                std::string dev = ReadAll(sys_partition + "/dev");
                // The attribute holds the device number as "major:minor". Both parts are needed to
                // make a node that leads to the same partition.
                if (sscanf(dev.c_str(), "%u:%u", &ma, &mi) != 2 ||
                    mknod(partition_.c_str(), S_IFBLK | 0600, makedev(ma, mi)) != 0)
                    return Fail(why, partition_ + " did not appear");
                // Remembers that the node was made here, so the destructor does not delete one
                // that the system manages.
                made_node_ = true;
            }
        }
        // FAT where the kernel has it (what cards carry), else ext2.
        std::string known = ReadAll("/proc/filesystems");
        // In /proc/filesystems the name follows a tab and ends the line. Including both in the
        // search keeps a longer name that merely contains this one from matching.
        if (known.find("\tvfat\n") != std::string::npos) {
            type_ = "VFAT";
            if (RunQuiet("mkfs.vfat -n PICTAVOTEST " + partition_) != 0) return Fail(why, "mkfs.vfat failed");
        } else if (known.find("\text2\n") != std::string::npos) {
            type_ = "EXT2";
            // Inode tables written now: otherwise the kernel finishes them in the
            // background after mounting, and the disk changes under the test.
            if (RunQuiet("mkfs.ext2 -q -E lazy_itable_init=0 -L PICTAVOTEST " + partition_) != 0) return Fail(why, "mkfs.ext2 failed");
        } else {
            return Fail(why, "the kernel mounts neither vfat nor ext2");
        }
        // Without noatime, merely reading a file could update its access time on the disk, and the
        // comparison of the image before and after the scans would fail.
        if (RunQuiet("mount -o noatime " + partition_ + " '" + mount_point_.string() + "'") != 0)
            return Fail(why, "cannot mount " + partition_);
        mounted_ = true;
        for (int i = 0; i < 4; ++i) fs::copy_file(fs::path(PICTAVO_MVR_FIXTURES) / kLayout[i].fixture,
                                                  mount_point_ / kLayout[i].fixture);
        // The scan reads the device and not the mounted files, so the copied pictures have to be
        // written out first.
        sync();
        return true;
    }
    // Undoes the setup in reverse: a mounted device cannot be detached cleanly, and the node is of
    // no use once the device is gone. Each step is taken only if its setup got that far.
    ~LoopDisk() {
        if (mounted_) Unmount(mount_point_);
        if (!disk_.empty()) RunQuiet("losetup -d " + disk_);
        if (made_node_) unlink(partition_.c_str());
    }
    // The image file behind the loop device, once everything written is on it: a
    // file system stacked inside this one reaches it only through a second flush,
    // and the image file (unlike the device's own cache) sees every write the loop
    // device makes.
    std::string Contents() {
        sync();
        sync();
        return ReadAll(image_);
    }
    const std::string& disk() const { return disk_; }
    const std::string& partition() const { return partition_; }
    const fs::path& mount_point() const { return mount_point_; }
    const std::string& type() const { return type_; }

private:
    // Returns false so that a caller can store the reason and leave in one statement.
    bool Fail(std::string* why, const std::string& text) {
        *why = text;
        return false;
    }
    fs::path image_, mount_point_;
    std::string disk_, partition_;
    bool mounted_ = false;
    bool made_node_ = false;
    std::string type_;
};

// Holds the contents and not the names, because recovered files are named by sector. A multiset
// also notices a picture that was recovered twice in place of another.
std::multiset<std::string> PictureFixtures() {
    std::multiset<std::string> out;
    for (int i = 0; i < 4; ++i) out.insert(Fixture(kLayout[i].fixture));
    return out;
}

}  // namespace

TEST(HelperServices, LoopDeviceWithARealFileSystem) {
    // The order of these objects matters, as they are destroyed in reverse: the session ends
    // first, then the inner file system is unmounted, then the outer disk, and at last the folder
    // holding the image is deleted.
    OpenFolder folder;
    LoopDisk loop;
    std::string why;
    if (!loop.Set(folder.path, &why)) GTEST_SKIP() << "loop device test skipped: " << why;
    // A second file system whose data lives in a file on the scanned one.
    struct InnerLoop {
        // Like LoopDisk, this undoes only what was reached. If the inner file system cannot be set
        // up, mounted stays false and the checks that need it are left out.
        std::string device;
        fs::path mount_point;
        bool mounted = false;
        ~InnerLoop() {
            if (mounted) Unmount(mount_point);
            if (!device.empty()) RunQuiet("losetup -d " + device);
        }
    } inner;
    inner.mount_point = folder.path / "inner";
    fs::create_directories(inner.mount_point);
    const fs::path inner_image = loop.mount_point() / "inner.img";
    // -F makes mkfs.ext2 accept a regular file. The inode tables are written at once, so that
    // nothing is finished later in the background, which would change the outer disk.
    if (RunQuiet("truncate -s 2M '" + inner_image.string() + "'") == 0 &&
        RunQuiet("mkfs.ext2 -q -E lazy_itable_init=0 -F '" + inner_image.string() + "'") == 0) {
        inner.device = RunOutput("losetup -f --show '" + inner_image.string() + "' 2>/dev/null");
        inner.mounted = inner.device.rfind("/dev/loop", 0) == 0 &&
                        RunQuiet("mount -o noatime " + inner.device + " '" + inner.mount_point.string() + "'") == 0;
    }
    START_SESSION(s);
    // Taken once both file systems are mounted, since setting them up writes to the image. From
    // here on nothing should change it.
    const std::string before = loop.Contents();

    std::string reply = DeviceListReply(s);
    const std::string prefix = "COMMAND:GetDeviceList:";
    ASSERT_EQ(reply.rfind(prefix, 0), 0u);
    rapidjson::Document doc;
    ASSERT_TRUE(ParseJsonObject(std::string_view(reply).substr(prefix.size()), &doc));
    const std::string disk_name = fs::path(loop.disk()).filename().string();
    // Points into doc, so it is valid only as long as the document is. It stays null when the loop
    // disk is missing from the list.
    const rapidjson::Value* device = nullptr;
    for (const auto& d : doc["children_dir"].GetArray())
        if (disk_name == d["name"].GetString()) device = &d;
    ASSERT_NE(device, nullptr) << disk_name << " not listed: " << reply;
    EXPECT_STREQ((*device)["path"].GetString(), loop.disk().c_str());
    std::vector<std::string> paths;
    for (const auto& p : (*device)["children_dir"].GetArray()) {
        paths.push_back(p["path"].GetString());
        if (loop.partition() == p["path"].GetString()) {
            EXPECT_STREQ(p["dir"].GetString(), loop.mount_point().c_str());
            EXPECT_STREQ(p["name"].GetString(), "PICTAVOTEST");
            EXPECT_EQ(p["file_type_name"].GetString(), loop.type());
            EXPECT_GT(p["size"].GetUint64(), 0u);
        }
    }
    std::vector<std::string> scanned_paths = {loop.partition()};
    // On the fallback without partitions both names are equal, and the path must be scanned and
    // listed once only.
    if (loop.partition() != loop.disk()) scanned_paths.push_back(loop.disk());
    EXPECT_EQ(paths, scanned_paths) << "the partition, then the whole disk; never one path twice";

    for (const std::string& scanned : scanned_paths) {
        SCOPED_TRACE(scanned);
        ScanResult r = s.Scan("1:" + scanned);
        ASSERT_TRUE(r.finished);
        ExpectPercentsRise(r.percents, true);
        // Scanning the whole disk has to find the same four pictures as scanning the partition,
        // just at other offsets.
        ASSERT_EQ(r.files.size(), 4u);
        std::multiset<std::string> recovered;
        int n = 0;
        // The directory is named by the length of the path: "/dev/loop0p1" gives out12 and
        // "/dev/loop0" gives out10. The partition's path is longer than its disk's, so the two
        // rounds do not share a directory.
        fs::path out = folder.path / ("out" + std::to_string(scanned.size()));
        fs::create_directories(out);
        // The records go back to the helper just as it reported them, the way a client would use
        // them.
        for (const std::string& record : r.files) {
            fs::path target = out / std::to_string(n++);
            EXPECT_EQ(s.Copy("RecoverySelectedFile", record, target.string()),
                      "COMMAND:RecoverySelectedFile:{" + target.string() + "}");
            recovered.insert(ReadAll(target));
        }
        EXPECT_EQ(recovered, PictureFixtures());

        // Never onto the device being scanned, even where root could write.
        fs::path onto = loop.mount_point() / "recovered.jpg";
        EXPECT_EQ(s.Copy("RecoverySelectedFile", *r.files.begin(), onto.string()),
                  s.CopyFailed(onto.string(), "refused: it lies on the disk or image being scanned"));
        EXPECT_FALSE(fs::exists(onto));
        if (inner.mounted) {
            // The inner file system has a device number of its own, so comparing the target's
            // device with the scanned one would not be enough. The helper has to follow the loop
            // device to its backing file.
            fs::path nested = inner.mount_point / "recovered.jpg";
            EXPECT_EQ(s.Copy("RecoverySelectedFile", *r.files.begin(), nested.string()),
                      s.CopyFailed(nested.string(), "refused: it lies on the disk or image being scanned"));
            EXPECT_FALSE(fs::exists(nested)) << "its data would land on the scanned disk";
        }
        s.FreeResults(scanned);
    }
    EXPECT_TRUE(s.Alive());
    {
        std::string after = loop.Contents();
        std::string where;
        // Lists the offsets that differ but stops once the text reaches 400 characters, so a large
        // change does not flood the test output.
        for (size_t i = 0; i < std::min(after.size(), before.size()) && where.size() < 400; ++i)
            if (after[i] != before[i]) where += std::to_string(i) + " ";
        EXPECT_TRUE(after == before) << "the scanned disk changed at " << where;
    }
    EXPECT_NE(s.helper.StderrText().find("lies on the disk"), std::string::npos);
}

// The client runs as nobody in a child process; the helper stays root.
TEST(HelperServices, AnOrdinaryUserGetsOnlyWhatTheyMayHave) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    if (BuiltHelperPath().empty()) GTEST_SKIP() << "no PictavoHelper built";
    // START_SESSION is not used, because it would connect as root. The helper is started here and
    // the connection is left to the child, once it has given up its rights.
    HelperProcess helper;
    HelperOptions options;
    options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_ALLOWED_GROUP", "nogroup"}};
    std::string error;
    ASSERT_TRUE(helper.Start(options, &error)) << error;

    OpenFolder folder;
    fs::path image = folder.path / "known.img";
    WriteKnownImage(image);
    // Same contents as the readable image, but only root can open it. Any picture found through it
    // would prove that the helper used its own rights for the client.
    fs::path secret = folder.path / "secret.img";
    fs::copy_file(image, secret);
    chmod(secret.c_str(), 0600);
    fs::path root_only = folder.path / "root only";
    fs::create_directories(root_only);
    // With mode 0755 nobody can enter the folder but cannot create files in it, so a refusal has
    // to come from the missing write permission.
    chmod(root_only.c_str(), 0755);
    {
        std::ofstream(folder.path / "empty.img") << std::string(4096, '\0');
        chmod((folder.path / "empty.img").c_str(), 0644);
    }
    fs::path mine = folder.path / "mine";
    fs::create_directories(mine);
    chown(mine.c_str(), kNobody, kNogroup);
    fs::path victim = root_only / "victim";
    std::ofstream(victim) << "keep me";
    // The link lies in the user's own folder and points to a file in root's. A helper that
    // followed it with root's rights would overwrite the victim.
    fs::path link = mine / "link.jpg";
    fs::create_symlink(victim, link);
    // lchown changes the owner of the link itself; chown would follow it and give the victim away.
    lchown(link.c_str(), kNobody, kNogroup);

    // A failed expectation in the child would not reach the parent's test result, so the child
    // writes its failures as lines of text into this pipe.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        auto fail = [&](const std::string& text) {
            std::string line = text + "\n";
            (void)!write(report[1], line.data(), line.size());
        };
        // The groups and the group id are changed before the user id, since a process that has
        // given up root may no longer change its groups.
        gid_t groups[] = {kNogroup};
        if (syscall(SYS_setgroups, 1, groups) != 0 || syscall(SYS_setresgid, kNogroup, kNogroup, kNogroup) != 0 ||
            syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
            fail("cannot become nobody");
            // _exit skips the destructors. The child holds copies of the helper and folder
            // objects, and destroying them would interfere with the helper and the files that the
            // parent still uses.
            _exit(0);
        }
        // Only the client of this session is used. Its own helper member is not started, and the
        // connection goes to the helper of the parent.
        Session s;
        if (!s.client.Connect(helper.socket_path()) || !s.client.SendHandshake()) {
            fail("cannot connect as nobody");
            _exit(0);
        }
        if (!s.Request("COMMAND:GetDeviceList:{}", "COMMAND:GetDeviceList:")) fail("no device list");
        s.client.Send("COMMAND:AddDeviceAndPartition:{" + secret.string() + "}");
        for (const std::string& m : s.Barrier())
            if (m != "COMMAND:AddDeviceAndPartition:{\"refused\":\"cannot be opened as the user: Permission denied\"}" &&
                m.rfind("COMMAND:AddDeviceAndPartition:", 0) == 0)
                fail("imported an image nobody cannot read");
        if (!s.Request("COMMAND:AddDeviceAndPartition:{" + image.string() + "}", "COMMAND:AddDeviceAndPartition:"))
            fail("no import of a readable image");
        ScanResult r = s.Scan("1:" + image.string());
        if (r.files.size() != 4) fail("scan found " + std::to_string(r.files.size()) + " files");
        std::string record = FileRecordJson(kLayout[0]);
        // Each target is paired with the exact answer: no write permission in the folder, a
        // symbolic link as the target, and an ordinary file in the user's own folder, which must
        // succeed.
        const std::pair<fs::path, std::string> copies[] = {
            {root_only / "x.jpg", s.CopyFailed((root_only / "x.jpg").string(),
                                               "cannot create the copy as you: Permission denied")},
            {link, s.CopyFailed(link.string(), "cannot create the copy as you: Too many levels of symbolic links")},
            {mine / "photo.jpg", "COMMAND:RecoverySelectedFile:{" + (mine / "photo.jpg").string() + "}"},
        };
        for (const auto& [target, answer] : copies) {
            std::string reply = s.Copy("RecoverySelectedFile", record, target.string());
            if (reply != answer) fail("reply: " + reply);
        }
        // An imported image swapped for a link to one nobody cannot read is not scanned.
        fs::path swap = mine / "swap.img";
        // The image imported here is all zeros and the secret one holds four pictures. A find
        // after the swap can therefore come only from following the link.
        fs::copy_file(folder.path / "empty.img", swap);
        if (!s.Request("COMMAND:AddDeviceAndPartition:{" + swap.string() + "}", "COMMAND:AddDeviceAndPartition:"))
            fail("no import of an own image");
        fs::rename(swap, mine / "moved.img");
        fs::create_symlink(secret, swap);
        ScanResult swapped = s.Scan("1:" + swap.string());
        if (!swapped.finished || !swapped.files.empty())
            fail("scanned through a swapped image: " + std::to_string(swapped.files.size()) + " files");
        // The child leaves with 0 even after failures, because those travel through the pipe. The
        // parent uses the status just to see that it was not killed by a signal.
        _exit(0);
    }
    // While the parent holds a write end of its own, the read loop below would not see the end of
    // the pipe, even after the child is gone.
    close(report[1]);
    std::string failures;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof(buf))) > 0) failures.append(buf, n);
    close(report[0]);
    int status = 0;
    // Collected after the pipe has been drained. Waiting first could hang if the child filled the
    // pipe and blocked on writing.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(failures, "");

    EXPECT_FALSE(fs::exists(root_only / "x.jpg")) << "written where nobody may not write";
    EXPECT_EQ(ReadAll(victim), "keep me") << "followed a symbolic link";
    struct stat st;
    ASSERT_EQ(stat((mine / "photo.jpg").c_str(), &st), 0);
    // The helper runs as root, so these owners show that the file was created with the identity of
    // the user.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(ReadAll(mine / "photo.jpg"), Fixture("photo.jpg"));
    // The helper's lifetime follows its client.
    EXPECT_TRUE(helper.WaitExitCode(30s).has_value());
}
