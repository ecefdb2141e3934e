// The service's image import, partition lookup and file copy, run for real on
// image files, with the copy's targets created as the client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mvr/mvr_client_file.h"
#include "mvr/mvr_info.h"
#include "shell_commands.h"

namespace fs = std::filesystem;

namespace {

// An unprivileged uid and gid for the client side of the permission cases. Giving files to them
// with chown, as tests below do, takes root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Returns an empty string for a file that cannot be opened as well as for an empty one, so a test
// expecting no bytes has to check that the file exists first.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Byte i of the image is a function of i, so any misplaced read shows.
char PatternByte(uint64_t i) { return static_cast<char>((i * 131 + i / 251) & 0xff); }

// Gives each test its own folder under /tmp, an image with known bytes and an empty device list.
// The tests leave the devices they add under root_, and TearDown releases the list as a whole.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mvr_service_XXXXXX";
        base_ = mkdtemp(tmpl);
        // mkdtemp makes the folder with mode 0700. Without this the unprivileged client could not
        // reach anything below it, and its refusals would say nothing about the files themselves.
        chmod(base_.c_str(), 0755);
        image_ = base_ / "card image.img";
        std::string bytes(kImageSize, '\0');
        for (uint64_t i = 0; i < kImageSize; ++i) bytes[i] = PatternByte(i);
        std::ofstream(image_, std::ios::binary) << bytes;
        // Set explicitly, so that whatever the umask is, the unprivileged client can read the
        // image.
        chmod(image_.c_str(), 0644);
        root_ = NewPodDir("root", nullptr, nullptr);
    }
    void TearDown() override {
        FreeDeviceList(root_);
        fs::remove_all(base_);
    }

    // The bytes a correct copy holds. The range is cut at the end of the image, as a copy's is:
    // 4000 bytes asked for 1500 before the end give 1500.
    std::string Expected(uint64_t offset, uint64_t size) {
        std::string s;
        for (uint64_t i = offset; i < offset + size && i < kImageSize; ++i) s.push_back(PatternByte(i));
        return s;
    }

    // Every call adds another device to root_, even for an image already there. The refusal text
    // is dropped, so callers have the null result alone to go by.
    sPodDir* AddImage(const ClientIdentity& who) {
        std::string why;
        return AddDeviceAndPartition(root_, image_.c_str(), &who, &why);
    }

    // Copies (offset, size) of the image to target as who; returns the callback's remaining values.
    std::vector<uint64_t> Copy(uint64_t offset, uint64_t size, const fs::path& target, const ClientIdentity& who,
                               int stop_after = -1) {
        // The import is made as root whoever the copy is for, so a copy that fails for another
        // client fails at its target and not at its source.
        sPodDir* device = AddImage(root_identity_);
        EXPECT_NE(device, nullptr);
        // The descriptor stays the partition's and is not closed here. If the import failed, -1
        // stands for no source, and the copy then creates nothing.
        int fd = device ? device->first_child->read_fd : -1;
        sPodFile* file = NewPodFile("x.jpg");
        file->offset = offset;
        file->size = size;
        file->block_size = 512;
        struct Seen {
            std::vector<uint64_t> remaining;
            int stop_after;
        } seen{{}, stop_after};
        // The lambda captures nothing, so that it converts to the plain function pointer
        // RecoveryFile takes; what it records travels through the user data pointer instead.
        auto callback = [](uint64_t total, uint64_t remaining, sPodFile* f, void* ud) -> int {
            auto* s = static_cast<Seen*>(ud);
            EXPECT_EQ(total, f->size);
            s->remaining.push_back(remaining);
            // Compared after the push, so stop_after counts calls from 1: with 2, the second call
            // asks for the stop. The default of -1 never matches a count.
            return static_cast<int>(s->remaining.size()) == s->stop_after ? kEngineStop : 0;
        };
        // The result is 1 for refused, stopped and partial copies too, so it tells nothing about
        // success. Tests have to look at the target and at the remaining values returned.
        EXPECT_EQ(RecoveryFile(file, target.c_str(), fd, callback, &seen, &who), 1);
        FreePodFile(file);
        return seen.remaining;
    }

    // 65573 bytes, which is 128 sectors of 512 and 37 more, so the image does not end on a sector
    // boundary and copies up to its last byte meet a short final sector.
    static constexpr uint64_t kImageSize = 64 * 1024 + 37;
    fs::path base_, image_;
    sPodDir* root_ = nullptr;
    // The fields are uid, gid, pid and the list of supplementary groups. The groups are part of
    // the identity, since access through one of them counts as the client's own.
    ClientIdentity root_identity_{0, 0, 0, {0}};
    ClientIdentity nobody_{kNobody, kNogroup, 0, {kNogroup}};
};

}  // namespace

TEST_F(ServiceTest, ImageBecomesDeviceWithOnePartition) {
    sPodDir* device = AddImage(root_identity_);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->parent, root_);
    EXPECT_STREQ(device->name, "card image.img");
    EXPECT_STREQ(device->path, image_.c_str());
    // Device and partition are told apart here: the device has a path but no dir, while its
    // partition carries the image's path in both.
    EXPECT_EQ(device->dir, nullptr);
    EXPECT_EQ(device->is_removable, 1);
    sPodDir* part = device->first_child;
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part, device->last_child);
    EXPECT_STREQ(part->name, "card image.img");
    EXPECT_STREQ(part->dir, image_.c_str());
    EXPECT_STREQ(part->path, image_.c_str());
    EXPECT_EQ(part->size, kImageSize);
    EXPECT_EQ(part->free_size, 0u);
    EXPECT_EQ(part->block_size, 512u);
    EXPECT_STREQ(part->file_type_name, "UNKNOW");
    EXPECT_EQ(part->is_readonly, 1);
    EXPECT_EQ(part->is_removable, 1);
    ASSERT_GE(part->read_fd, 0);
    // F_GETFL also returns status flags, so the access mode is masked out before comparing. Copies
    // read through this descriptor, which must not be able to write to the image.
    EXPECT_EQ(fcntl(part->read_fd, F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(ServiceTest, ImagesThatCannotBeImported) {
    fs::path secret = base_ / "secret.img";
    std::ofstream(secret) << "root only";
    // Owned by the user running the tests and closed to everyone else, so the same file that root
    // could open is refused to the unprivileged client.
    chmod(secret.c_str(), 0600);
    fs::path fifo = base_ / "pipe";
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so an
    // import that simply opened it would never return.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    fs::create_directories(base_ / "folder");
    fs::path empty = base_ / "empty.img";
    std::ofstream(empty).flush();
    chmod(empty.c_str(), 0644);
    // Each refusal says why, in words for the user (no path in them).
    struct Case {
        // The why field is a part of the message to look for and not the whole of it, so wording
        // around it may change without touching the table.
        std::string path;
        const ClientIdentity* who;
        const char* why;
    } cases[] = {
        {(base_ / "missing.img").string(), &root_identity_, "cannot be opened as the user: No such file"},
        {(base_ / "folder").string(), &root_identity_, "not a regular file or a block device"},
        {fifo.string(), &root_identity_, "not a regular file or a block device"},  // must neither hang nor be accepted
        {"/dev/null", &root_identity_, "not a regular file or a block device"},
        {"", &root_identity_, "no image named"},
        {secret.string(), &nobody_, "cannot be opened as the user: Permission denied"},
        {image_.string(), nullptr, "cannot be opened as the user"},
        // Kernel files claim to be empty, whatever reading them gives.
        {"/proc/self/maps", &root_identity_, "it is empty"},
        {empty.string(), &root_identity_, "it is empty"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(AddDeviceAndPartition(root_, c.path.c_str(), c.who, &why), nullptr) << c.path;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        // No refusal may repeat the path. Searching for an empty string always succeeds at
        // position 0, so the case with no path looks for a control character that no message
        // holds.
        EXPECT_EQ(why.find(c.path.empty() ? std::string("\x01") : c.path), std::string::npos) << why;
    }
    // All refusals above used the same list, so this shows that none of them left a half-made
    // device behind.
    EXPECT_EQ(root_->first_child, nullptr);
    std::string why;
    EXPECT_EQ(AddDeviceAndPartition(nullptr, image_.c_str(), &root_identity_, &why), nullptr);
    EXPECT_EQ(why, "no device list yet");
    // The image has mode 0644 and its folder 0755, so the client needs no ownership to import it.
    EXPECT_NE(AddDeviceAndPartition(root_, image_.c_str(), &nobody_, &why), nullptr)
        << "a readable image is imported for an ordinary user";
}

TEST_F(ServiceTest, FindPartitionMatchesPartitionPathsExactly) {
    sPodDir* disk = NewPodDir("sdb", "/dev/", "/dev/sdb");
    AppendPodDir(root_, disk);
    sPodDir* p1 = NewPodDir("A", "/media/a", "/dev/sdb1");
    // The first partition's path is a prefix of this one's, so a lookup that compared beginnings,
    // or stopped at the shorter length, would mix the two up.
    sPodDir* p2 = NewPodDir("B", "/media/b", "/dev/sdb12");
    AppendPodDir(disk, p1);
    AppendPodDir(disk, p2);
    sPodDir* image = AddImage(root_identity_);
    ASSERT_NE(image, nullptr);
    // A second import of the same image gives a second partition with an equal path, which the
    // lookup below has to settle by list order.
    sPodDir* again = AddImage(root_identity_);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(FindPartition(root_, "/dev/sdb1"), p1);
    EXPECT_EQ(FindPartition(root_, "/dev/sdb12"), p2);
    EXPECT_EQ(FindPartition(root_, "/dev/sdb"), nullptr) << "a device is not a partition";
    EXPECT_EQ(FindPartition(root_, "/dev/sdb1 "), nullptr);
    EXPECT_EQ(FindPartition(root_, ""), nullptr);
    EXPECT_EQ(FindPartition(root_, image_.c_str()), image->first_child) << "the first of two equal paths";
    EXPECT_EQ(FindPartition(nullptr, "/dev/sdb1"), nullptr);
    EXPECT_EQ(FindPartition(root_, nullptr), nullptr);

    // Scan results go, the partition stays; an unknown path changes nothing.
    sPodDir* folder = NewPodDir("jpg", nullptr, nullptr);
    AppendPodDir(p1, folder);
    AppendPodFile(folder, NewPodFile("2048.jpg"));
    // FreeSubPodDir finds its partition by path, as FindPartition does. With no match, the results
    // of the other partitions must stay as they are.
    FreeSubPodDir(root_, "/dev/nowhere");
    EXPECT_EQ(p1->first_child, folder);
    FreeSubPodDir(root_, "/dev/sdb1");
    EXPECT_EQ(p1->first_child, nullptr);
    // Both ends of the child list have to be cleared: a last_child left pointing at the freed
    // folder would be used by the next append.
    EXPECT_EQ(p1->last_child, nullptr);
    EXPECT_EQ(FindPartition(root_, "/dev/sdb1"), p1);
    // Clearing a partition that has no results left, or passing no list at all, must be harmless.
    FreeSubPodDir(root_, "/dev/sdb1");
    FreeSubPodDir(nullptr, "/dev/sdb1");
}

// Pieces of at most 1024 bytes; the callback sees the bytes still to copy.
TEST_F(ServiceTest, CopiesExactBytesInPieces) {
    // The callback runs before each piece, with that piece still counted. For 2500 bytes it sees
    // 2500, then 2500 - 1024 = 1476, then 1476 - 1024 = 452. An empty file has no pieces, so no
    // call is made.
    struct Case {
        uint64_t offset, size;
        std::vector<uint64_t> remaining;
    } cases[] = {
        {1000, 100, {100}},                  // unaligned start within one piece
        {0, 2500, {2500, 1476, 452}},        // aligned, three pieces
        {513, 2048, {2048, 1024}},           // unaligned, whole pieces
        {4096, 0, {}},                       // empty file
        {kImageSize - 10, 10, {10}},         // up to the last byte
    };
    for (const Case& c : cases) {
        fs::path target = base_ / ("out_" + std::to_string(c.offset) + "_" + std::to_string(c.size));
        EXPECT_EQ(Copy(c.offset, c.size, target, root_identity_), c.remaining) << c.offset;
        // Checked before the content, because the empty file's expected bytes would also match a
        // target that was never created.
        ASSERT_TRUE(fs::exists(target)) << target;
        EXPECT_EQ(ReadAll(target), Expected(c.offset, c.size)) << c.offset << "+" << c.size;
    }
}

TEST_F(ServiceTest, CopyKeepsWhatItReadWhenDataEndsOrCallbackStops) {
    fs::path past_end = base_ / "past_end";
    // Asks for 4000 bytes where 1500 are left, so the data ends within the second piece.
    Copy(kImageSize - 1500, 4000, past_end, root_identity_);
    EXPECT_EQ(ReadAll(past_end), Expected(kImageSize - 1500, 1500)) << "partial copy kept";

    fs::path stopped = base_ / "stopped";
    // The second call comes before the second piece is copied, so stopping there leaves exactly
    // the first 1024 bytes, with 5000 - 1024 = 3976 reported as remaining.
    EXPECT_EQ(Copy(0, 5000, stopped, root_identity_, 2), (std::vector<uint64_t>{5000, 3976}));
    EXPECT_EQ(ReadAll(stopped), Expected(0, 1024));

    // An existing target is replaced, not appended to.
    fs::path existing = base_ / "existing";
    // Longer than the copy that replaces it, so leftover old bytes would show as a file of 9000
    // bytes instead of 10.
    std::ofstream(existing) << std::string(9000, 'z');
    Copy(100, 10, existing, root_identity_);
    EXPECT_EQ(ReadAll(existing), Expected(100, 10));
}

// A read error (here: the source is a folder) ends that copy but not the caller's
// batch: the target keeps what was read and the call returns normally.
TEST_F(ServiceTest, ReadErrorEndsOnlyThisCopy) {
    // A folder can be opened for reading, but read calls on it fail with EISDIR. That gives a
    // valid descriptor whose first read is an error, so the target is created and stays empty.
    int folder_fd = open(base_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder_fd, 0);
    sPodFile* file = NewPodFile("1.jpg");
    file->offset = 512;
    file->size = 3000;
    fs::path target = base_ / "unreadable";
    auto cb = [](uint64_t, uint64_t, sPodFile*, void*) { return 0; };
    EXPECT_EQ(RecoveryFile(file, target.c_str(), folder_fd, cb, nullptr, &root_identity_), 1);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    close(folder_fd);
    FreePodFile(file);
    fs::path next = base_ / "next";
    // A later copy has to work as usual, since one failed file must not affect those after it.
    Copy(0, 100, next, root_identity_);
    EXPECT_EQ(ReadAll(next), Expected(0, 100));
}

TEST_F(ServiceTest, CopyWithoutSourceOrTargetCreatesNothing) {
    sPodFile* file = NewPodFile("1.jpg");
    file->size = 10;
    fs::path target = base_ / "never";
    auto cb = [](uint64_t, uint64_t, sPodFile*, void*) { return 0; };
    EXPECT_EQ(RecoveryFile(file, target.c_str(), -1, cb, nullptr, &root_identity_), 1);
    EXPECT_FALSE(fs::exists(target)) << "no scanned partition: nothing to copy from";
    // Descriptor 0 is not negative, so these two calls turn on the target alone: none given, then
    // one that is not an absolute path.
    EXPECT_EQ(RecoveryFile(file, nullptr, 0, cb, nullptr, &root_identity_), 1);
    EXPECT_EQ(RecoveryFile(file, "relative/name", 0, cb, nullptr, &root_identity_), 1);
    FreePodFile(file);
}

TEST_F(ServiceTest, TargetsAreCreatedAsTheClient) {
    fs::path user_dir = base_ / "user";
    fs::create_directories(user_dir);
    // The client owns this folder and may create files in it; the next folder stays root's with
    // mode 0755, which the client can enter but not write to.
    chown(user_dir.c_str(), kNobody, kNogroup);
    fs::path root_dir = base_ / "root only";
    fs::create_directories(root_dir);
    chmod(root_dir.c_str(), 0755);

    fs::path mine = user_dir / "photo.jpg";
    Copy(0, 700, mine, nobody_);
    struct stat st;
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    // The owner and group show that the file was created under the client's identity. A file made
    // by root would be readable here just the same.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(ReadAll(mine), Expected(0, 700));

    fs::path forbidden = root_dir / "photo.jpg";
    Copy(0, 700, forbidden, nobody_);
    EXPECT_FALSE(fs::exists(forbidden)) << "the client cannot write there, so neither does the helper";

    // A symbolic link planted as the target is not followed, even where the
    // client may write and the link points at a file the client may not touch.
    fs::path victim = root_dir / "victim";
    std::ofstream(victim) << "keep me";
    fs::path link = user_dir / "link.jpg";
    fs::create_symlink(victim, link);
    // The client owns the folder the link lies in, so permissions there do not stop the copy; the
    // link itself has to be refused.
    Copy(0, 700, link, nobody_);
    EXPECT_EQ(ReadAll(victim), "keep me");
    fs::path root_link = base_ / "root_link.jpg";
    fs::create_symlink(victim, root_link);
    // Root may write to the victim, so in this case no permission protects it and its content
    // survives only if the link is not followed.
    Copy(0, 700, root_link, root_identity_);
    EXPECT_EQ(ReadAll(victim), "keep me") << "not even for a root client";

    // Neither a device nor a folder becomes a target.
    int error = 0;
    EXPECT_LT(CreateTargetAsClient(&root_identity_, "/dev/null", nullptr, &error), 0);
    EXPECT_LT(CreateTargetAsClient(&root_identity_, user_dir.c_str(), nullptr, &error), 0);
    EXPECT_LT(CreateTargetAsClient(nullptr, (user_dir / "x").c_str(), nullptr, &error), 0);
}

// Through a descriptor link (/proc/self/fd/N and the like) a path reaches what a
// process holds open, past folders the client may not enter. The helper holds its
// log, disks and images open; none of them may be reached so, as image or as the
// folder of a target.
TEST_F(ServiceTest, DescriptorLinksDoNotReachWhatTheHelperHoldsOpen) {
    fs::path hidden = base_ / "hidden";
    fs::create_directories(hidden / "drop");
    // The outer folder is the single barrier. The log and the drop folder inside are left open to
    // everyone, so a path that got round the outer folder would succeed and show up as a failure
    // below.
    chmod(hidden.c_str(), 0700);
    chmod((hidden / "drop").c_str(), 0777);
    std::ofstream(hidden / "helper.log") << "the helper's own log";
    chmod((hidden / "helper.log").c_str(), 0644);
    int log_fd = open((hidden / "helper.log").c_str(), O_RDONLY | O_CLOEXEC);
    int drop_fd = open((hidden / "drop").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);
    ASSERT_GE(drop_fd, 0);
    const std::string log = std::to_string(log_fd), drop = std::to_string(drop_fd);

    int error = 0;
    ASSERT_LT(OpenImageAsClient(&nobody_, (hidden / "helper.log").c_str(), &error), 0);
    EXPECT_EQ(error, EACCES) << "the plain path is closed to the client";
    // Root is tried as well because it may enter the hidden folder: for root, a refusal has to
    // come from the kind of path and not from file permissions.
    for (const ClientIdentity* who : {&nobody_, &root_identity_}) {
        for (const std::string& path : {"/proc/self/fd/" + log, "/dev/fd/" + log, "/proc/thread-self/fd/" + log,
                                        "/proc/self/cwd/" + (hidden / "helper.log").relative_path().string(),
                                        "/proc/self/root" + (hidden / "helper.log").string()}) {
            SCOPED_TRACE(path);
            int fd = OpenImageAsClient(who, path.c_str(), &error);
            // Closes a descriptor that should not have been given, so one failing path does not
            // leave it open for the rest of the loop.
            if (fd >= 0) close(fd);
            EXPECT_LT(fd, 0);
        }
        for (const std::string& path :
             {"/proc/self/fd/" + drop + "/x.jpg", "/dev/fd/" + drop + "/x.jpg", "/proc/self/root" + (hidden / "drop" / "x.jpg").string()}) {
            SCOPED_TRACE(path);
            int fd = CreateTargetAsClient(who, path.c_str(), nullptr, &error);
            if (fd >= 0) close(fd);
            EXPECT_LT(fd, 0);
            // A negative result is not enough: the file must not have been created on the way to
            // the refusal either.
            EXPECT_FALSE(fs::exists(hidden / "drop" / "x.jpg"));
        }
    }
    close(log_fd);
    close(drop_fd);
}

// The child that acts for the client starts with none of the helper's descriptors
// but its own channel back, whatever their close-on-exec flags.
TEST_F(ServiceTest, TheChildActingForTheClientHoldsNoDescriptorOfTheHelpers) {
    // One descriptor with close-on-exec, one without, and a copy of standard error, so that
    // relying on the flag would leave at least two of them open in the child.
    int held[] = {open(image_.c_str(), O_RDONLY | O_CLOEXEC), open(image_.c_str(), O_RDONLY), dup(2)};
    for (int fd : held) ASSERT_GE(fd, 0);
    struct Probe {
        const int* fds;
        int count;
    } probe{held, 3};
    // Runs in the child. It returns a negative errno, which the parent receives as a positive
    // value in error: EEXIST if a descriptor is still open, ECHILD if none is.
    auto work = [](void* arg) -> int {
        auto* p = static_cast<Probe*>(arg);
        for (int i = 0; i < p->count; ++i)
            if (syscall(SYS_fcntl, p->fds[i], F_GETFD) >= 0) return -EEXIST;
        // The standard descriptors have to be gone too, not just the ones opened for this test.
        for (int fd = 0; fd < 3; ++fd)
            if (syscall(SYS_fcntl, fd, F_GETFD) >= 0) return -EEXIST;
        return -ECHILD;  // the answer when nothing was found
    };
    for (const ClientIdentity* who : {&nobody_, &root_identity_}) {
        int error = 0;
        EXPECT_LT(RunInChildAsClient(who, work, &probe, &error), 0);
        EXPECT_EQ(error, ECHILD) << "a descriptor of the helper's is open in the child";
    }
    // They must stay open in the parent until both runs are over; closed earlier, the child would
    // find nothing to report and the test would pass without proving anything.
    for (int fd : held) close(fd);
}

// A file name holding a line break reaches the engine's own lines (the input it
// processes, the sectors it cannot read) as one line, not as a forged second one.
TEST_F(ServiceTest, EngineLinesShowAnInputNameAsOneLine) {
    fs::path forged = base_ / "card\nforged: line.img";
    fs::copy_file(image_, forged);
    // Fails each read that covers byte 4096, however often it is tried. A read of 4096 bytes at 0
    // ends just before that byte and succeeds; one of 8192 bytes at 0, or any non-empty read at
    // 4096, gets EIO.
    struct FailOnce {
        static long Read(int fd, void* buf, size_t len, uint64_t offset, void*) {
            if (offset <= 4096 && offset + len > 4096) {
                errno = EIO;
                return -1;
            }
            return static_cast<long>(pread(fd, buf, len, static_cast<off_t>(offset)));
        }
    };
    EngineTuning tuning{};
    tuning.plain_reads = 1;
    tuning.read = FailOnce::Read;
    // A writable copy that outlives the call, since argv takes non-const pointers; the short
    // arguments are arrays for the same reason.
    std::string input = forged.string();
    char a0[] = "search", k[] = "-k", one[] = "1", t[] = "-t", jpg[] = "jpg", i[] = "-i";
    char* argv[] = {a0, k, one, t, jpg, i, input.data(), nullptr};
    sPodDir* partition = NewPodDir("p", nullptr, nullptr);

    fs::path captured = base_ / "stderr.txt";
    // Text still buffered from before has to leave first, or it would end up in the captured file.
    fflush(stderr);
    int saved = dup(2);
    int into = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(into, 0);
    dup2(into, 2);
    int result = search_tuned(7, argv, partition, nullptr, nullptr, &tuning, nullptr);
    // Flushed again before descriptor 2 is put back, so the engine's last lines reach the file and
    // not the test's own output. The result is checked after that, so that a failure message is
    // seen.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(into);
    FreePodDir(partition);
    EXPECT_EQ(result, kSearchDone);

    const std::string text = ReadAll(captured);
    // The line break in the name is shown as a question mark, in the line naming the input as well
    // as in the one about the failed read.
    EXPECT_NE(text.find("Processing: " + (base_ / "card?forged: line.img").string()), std::string::npos) << text;
    EXPECT_NE(text.find("cannot read " + (base_ / "card?forged: line.img").string()), std::string::npos) << text;
    std::istringstream lines(text);
    // rfind with position 0 matches at the start of the line alone, so this fails if the second
    // half of the name begins a line of its own, while the word further along is fine.
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("forged", 0), 0u) << text;
}

// A device node named as a target or an image is refused without being opened
// (closing a disk opened for writing has the system read it again).
TEST_F(ServiceTest, DeviceNodesAreNotOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    fs::path node = base_ / "null";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    // Non-blocking, so that the read at the end fails at once when no event is queued instead of
    // waiting for one.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before both calls, because inotify reports nothing that
    // happened earlier.
    ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    int error = 0;
    EXPECT_LT(CreateTargetAsClient(&root_identity_, node.c_str(), nullptr, &error), 0);
    EXPECT_EQ(error, EINVAL);
    std::string why;
    EXPECT_EQ(AddDeviceAndPartition(root_, node.c_str(), &root_identity_, &why), nullptr);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof(events)), 0) << "the node was opened";
    close(watch);
}

TEST_F(ServiceTest, SupplementaryGroupsOfTheClientCount) {
    fs::path group_dir = base_ / "group";
    fs::create_directories(group_dir);
    chown(group_dir.c_str(), 0, 4242);
    chmod(group_dir.c_str(), 0770);
    // Differs from nobody_ by group 4242 alone. The folder is root's with mode 0770, so that group
    // is the one way in, and it is lost if the supplementary groups are not taken on.
    ClientIdentity member{kNobody, kNogroup, 0, {kNogroup, 4242}};
    Copy(0, 10, group_dir / "a", member);
    EXPECT_TRUE(fs::exists(group_dir / "a"));
    Copy(0, 10, group_dir / "b", nobody_);
    EXPECT_FALSE(fs::exists(group_dir / "b"));
}

TEST_F(ServiceTest, TheScannedImageIsNeverATarget) {
    std::string before = ReadAll(image_);
    // Root may write to the image, so permissions do not prevent this; opening it as a target
    // would truncate the very data being read.
    Copy(0, 100, image_, root_identity_);
    EXPECT_EQ(ReadAll(image_), before);
    // Another name for the same file, which comparing paths would not catch; the target has to be
    // recognised as the same file.
    fs::path hard = base_ / "hard link";
    fs::create_hard_link(image_, hard);
    Copy(0, 100, hard, root_identity_);
    EXPECT_EQ(ReadAll(image_), before);
}

// An image that is also attached and mounted through a loop device: a copy into
// that mount would land inside the image being read.
TEST_F(ServiceTest, NothingLandsInAFileSystemMountedFromTheScannedImage) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    for (const char* tool : {"losetup", "mkfs.ext2", "mount", "umount"})
        if (RunQuiet(std::string("command -v ") + tool) != 0) GTEST_SKIP() << tool << " not installed";
    fs::path disk = base_ / "mounted.img";
    ASSERT_EQ(RunQuiet("truncate -s 4M '" + disk.string() + "'"), 0);
    // Inode tables are written now and not lazily by the kernel after mounting, which keeps
    // background writes out of the image during the test.
    ASSERT_EQ(RunQuiet("mkfs.ext2 -q -F -E lazy_itable_init=0 '" + disk.string() + "'"), 0);
    // Undoes the setup on every way out, including a skip or failed assertion. Unmounting comes
    // before detaching, as a mounted device is busy, and both happen before TearDown deletes the
    // folder.
    struct Attached {
        std::string device;
        fs::path point;
        bool mounted = false;
        ~Attached() {
            if (mounted) Unmount(point);
            if (!device.empty()) RunQuiet("losetup -d " + device);
        }
    } loop;
    loop.point = base_ / "mounted";
    fs::create_directories(loop.point);
    loop.device = RunOutput("losetup -f --show '" + disk.string() + "' 2>/dev/null");
    if (loop.device.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device available";
    if (RunQuiet("mount -o noatime " + loop.device + " '" + loop.point.string() + "'") != 0)
        GTEST_SKIP() << "cannot mount " << loop.device;
    // Set once the mount has succeeded, so that the cleanup does not unmount something that was
    // never mounted.
    loop.mounted = true;

    std::string why;
    sPodDir* device = AddDeviceAndPartition(root_, disk.c_str(), &root_identity_, &why);
    ASSERT_NE(device, nullptr);
    int fd = device->first_child->read_fd;
    sPodFile* file = NewPodFile("1.jpg");
    file->offset = 1024;
    file->size = 100;
    auto cb = [](uint64_t, uint64_t, sPodFile*, void*) { return 0; };
    // This target is a new file on another device number than the image, so comparing the two
    // files shows no link between them. It takes following the mount's loop device back to its
    // backing file.
    fs::path inside = loop.point / "recovered.jpg";
    EXPECT_EQ(RecoveryFile(file, inside.c_str(), fd, cb, nullptr, &root_identity_), 1);
    EXPECT_FALSE(fs::exists(inside)) << "written into the image being read";
    fs::path outside = base_ / "recovered.jpg";
    EXPECT_EQ(RecoveryFile(file, outside.c_str(), fd, cb, nullptr, &root_identity_), 1);
    // The same source and client succeed beside the image, so the refusal above comes from where
    // the target lies and not from the copy itself.
    EXPECT_EQ(fs::file_size(outside), 100u) << "the folder beside the image is fine";
    FreePodFile(file);
}
