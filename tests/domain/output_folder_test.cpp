// The output-folder check on real folders, a real disk image, and (as root) a real
// loop device with a mounted file system, the place the check exists to refuse.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "domain/output_folder.h"
#include "loop_mount.h"

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/pictavo-output-XXXXXX";
        path_ = mkdtemp(pattern);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

void WriteFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, '\0');
}

TEST(OutputFolder, FoldersBesideAnImage) {
    Scratch dir;
    const std::string image = dir / "card.img";
    WriteFile(image, 64 * 1024);
    WriteFile(dir / "plain-file", 1);
    fs::create_directories(dir / "out");

    struct Case {
        std::string scanned, folder;
        OutputFolderVerdict verdict;
    } cases[] = {
        {image, dir / "out", OutputFolderVerdict::kAllowed},
        // Not made yet: the folder above decides.
        {image, dir / "out/new/deeper", OutputFolderVerdict::kAllowed},
        {image, dir / "plain-file", OutputFolderVerdict::kNotAFolder},
        {image, dir / "plain-file/below", OutputFolderVerdict::kNotAFolder},
        // The image itself lies here, but it is not mounted: nothing is on it.
        {image, dir / "", OutputFolderVerdict::kAllowed},
        {dir / "gone.img", dir / "out", OutputFolderVerdict::kInputUnknown},
        {"", dir / "out", OutputFolderVerdict::kInputUnknown},
    };
    for (const Case& c : cases) {
        OutputFolderCheck check = CheckOutputFolder(c.scanned, c.folder);
        EXPECT_EQ(check.verdict, c.verdict) << c.scanned << " -> " << c.folder << ": " << check.reason;
        EXPECT_EQ(check.allowed(), check.reason.empty()) << c.folder;
    }
    EXPECT_EQ(CheckOutputFolder(image, dir / "plain-file").reason, "it is not a folder");
}

TEST(OutputFolder, ReadOnlyToThisUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Scratch dir;
    const std::string image = dir / "card.img";
    WriteFile(image, 4096);
    fs::create_directories(dir / "root-only");
    // The check answers for the process that asks, so ask as nobody.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        OutputFolderCheck check = CheckOutputFolder(image, dir / "root-only/new");
        _exit(check.verdict == OutputFolderVerdict::kPermissionDenied && check.reason == "permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody was not refused a root-owned folder (2: could not become nobody)";
}

// A file system on a loop device over an image: scanning the image or the device
// refuses every folder of that file system, and only those.
TEST(OutputFolder, OnTheScannedImageOrDevice) {
    Scratch dir;
    LoopMount card(dir.path());
    if (!card.ok()) GTEST_SKIP() << card.why();
    const std::string& image = card.image();
    const std::string& loop = card.device();
    const std::string& mounted = card.mount_point();
    const std::string other = dir / "other.img";
    WriteFile(other, 4096);
    fs::create_directories(mounted + "/DCIM");

    struct Case {
        std::string scanned, folder;
        OutputFolderVerdict verdict;
    } cases[] = {
        {image, mounted, OutputFolderVerdict::kOnScannedInput},
        {image, mounted + "/DCIM", OutputFolderVerdict::kOnScannedInput},
        {image, mounted + "/not/yet", OutputFolderVerdict::kOnScannedInput},
        {loop, mounted + "/DCIM", OutputFolderVerdict::kOnScannedInput},
        // Beside the mount, on the file system that holds the image: fine.
        {image, dir / "", OutputFolderVerdict::kAllowed},
        {loop, dir / "recovered", OutputFolderVerdict::kAllowed},
        // Another image has nothing mounted from it.
        {other, mounted + "/DCIM", OutputFolderVerdict::kAllowed},
    };
    for (const Case& c : cases) {
        OutputFolderCheck check = CheckOutputFolder(c.scanned, c.folder);
        EXPECT_EQ(check.verdict, c.verdict) << c.scanned << " -> " << c.folder << ": " << check.reason;
    }
    EXPECT_EQ(CheckOutputFolder(image, mounted).reason, "it lies on the disk or image being scanned");
}

}  // namespace
