// The rotating log in real folders: what another user may have planted in a
// shared folder is never written through, and the size limit holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "serve/rotating_log.h"

namespace {

constexpr uid_t kNobody = 65534;
// The live file's name. Old files add a number to it, helper.err.log.1 being the first.
constexpr char kName[] = "helper.err.log";

// A file that is missing or cannot be opened reads as an empty string, so the non-empty checks
// below also catch a file that was never made.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a fresh tree with the log folder and, beside it, the file root-only. That file
// lies outside the log folder, so its text can change only through a link that leads to it.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char templ[] = "/tmp/pictavo-log-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        top_ = templ;
        folder_ = top_ + "/logs";
        ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
        target_ = top_ + "/root-only";
        std::ofstream(target_) << "root only\n";
        ASSERT_EQ(chmod(target_.c_str(), 0600), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + top_ + "'").c_str()); }

    std::string In(const std::string& name) const { return folder_ + "/" + name; }

    std::string top_, folder_, target_;
};

// Three lines make 90 bytes and a fourth would make 120, over the limit of 100, so a file holds
// three lines at most. The 12 single lines and the burst of 5 come to 510 bytes, enough for six
// files, while only the live one and two old ones may remain.
TEST_F(LogFolder, APrivateFolderIsWrittenAndRotatedBySizeKeepingWholeLines) {
    RotatingLog log(folder_, kName, 100, 2);
    std::string why;
    ASSERT_TRUE(log.Open(&why)) << why;
    const std::string line = "handshake: a line of thirty b\n";  // 30 bytes
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(log.Append(line.data(), line.size(), &why)) << why;
    // More than a file takes, in one go: cut after whole lines.
    std::string burst;
    for (int i = 0; i < 5; ++i) burst += line;
    ASSERT_TRUE(log.Append(burst.data(), burst.size(), &why)) << why;
    for (const char* suffix : {"", ".1", ".2"}) {
        std::string text = ReadAll(In(std::string(kName) + suffix));
        EXPECT_FALSE(text.empty()) << suffix;
        EXPECT_LE(text.size(), 100u) << suffix;
        EXPECT_EQ(text.size() % line.size(), 0u) << suffix << ": a line was cut";
    }
    EXPECT_NE(access(In(std::string(kName) + ".3").c_str(), F_OK), 0) << "more old files than kept";
    struct stat st;
    ASSERT_EQ(stat(In(kName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

struct FolderCase {
    const char* label;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool safe;
};

// GoogleTest finds this by argument lookup and prints the label where it would otherwise dump the
// struct's bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

class FolderRule : public LogFolder, public ::testing::WithParamInterface<FolderCase> {};

// Open alone has to judge the folder here, since nothing is planted in it. SetUp makes a new
// folder for each case, so no owner or mode carries over.
TEST_P(FolderRule, AFolderAnotherUserCanWriteIsRefusedUnlessSticky) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    const FolderCase& c = GetParam();
    ASSERT_EQ(chown(folder_.c_str(), c.owner, c.group), 0);
    // chmod sets the mode exactly, whereas the mode given to mkdir is cut by the umask.
    ASSERT_EQ(chmod(folder_.c_str(), c.mode), 0);
    RotatingLog log(folder_, kName, 1000, 2);
    std::string why;
    EXPECT_EQ(log.Open(&why), c.safe) << why;
    if (!c.safe) {
        EXPECT_FALSE(why.empty());
    }
}

// The same mode can go either way: 0777 is refused but 01777 accepted, and 0775 is refused for
// group 100 but accepted for group 0. Labels become test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Modes, FolderRule,
    ::testing::Values(FolderCase{"Private", 0755, 0, 0, true},
                      FolderCase{"EveryoneWrites", 0777, 0, 0, false},
                      FolderCase{"EveryoneWritesSticky", 01777, 0, 0, true},
                      FolderCase{"AnotherGroupWrites", 0775, 0, 100, false},
                      FolderCase{"OwnGroupWrites", 0775, 0, 0, true},
                      FolderCase{"AnotherUsersFolder", 0755, kNobody, 0, false},
                      FolderCase{"AnotherUsersFolderSticky", 01755, kNobody, 0, true}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

struct PlantCase {
    const char* label;
    const char* name;  // planted under this name
    // Plants it (folder, the root-only file); the planter then hands it to nobody.
    std::function<bool(const std::string& path, const std::string& target)> plant;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.label; }

class Planted : public LogFolder, public ::testing::WithParamInterface<PlantCase> {};

// In a sticky folder everyone can write, nothing another user put there is
// written to or through, and the writer says why it stops.
TEST_P(Planted, InASharedFolderIsNeverWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files as another user";
    const PlantCase& c = GetParam();
    // The folder rule accepts this mode for root's own folder, so a refusal here must come from
    // the planted entry.
    ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
    std::string path = In(c.name);
    ASSERT_TRUE(c.plant(path, target_));
    // lchown changes a link itself. chown would follow it, handing root-only to nobody or failing
    // on the link that leads nowhere.
    ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
    RotatingLog log(folder_, kName, 1000, 2);
    std::string why;
    EXPECT_FALSE(log.Open(&why));
    EXPECT_FALSE(why.empty());
    // Append must also fail after a refused Open, not open the file by itself.
    EXPECT_FALSE(log.Append("forged\n", 7, &why));
    EXPECT_EQ(ReadAll(target_), "root only\n");
}

// The case at helper.err.log.1 leaves the live name free, so Open has to look at the old names
// too. A planter that cannot create its file returns false, as close(-1) fails, and the test stops
// before it judges the log.
INSTANTIATE_TEST_SUITE_P(
    Forms, Planted,
    ::testing::Values(
        PlantCase{"LinkToARootFile", kName, [](auto& p, auto& t) { return symlink(t.c_str(), p.c_str()) == 0; }},
        PlantCase{"LinkToNowhere", kName, [](auto& p, auto&) { return symlink("/nonexistent/x", p.c_str()) == 0; }},
        PlantCase{"LinkAtAnOldLogsName", "helper.err.log.1",
                  [](auto& p, auto& t) { return symlink(t.c_str(), p.c_str()) == 0; }},
        PlantCase{"AnotherUsersFile", kName,
                  [](auto& p, auto&) { return close(open(p.c_str(), O_CREAT | O_WRONLY, 0666)) == 0; }},
        PlantCase{"Fifo", kName, [](auto& p, auto&) { return mkfifo(p.c_str(), 0666) == 0; }}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.label); });

// A second name for a root file (where the system lets one be made) is not its own log.
TEST_F(LogFolder, AHardLinkToAnotherFileIsRefused) {
    // A hard link is no symlink that a check could spot: the name shows a regular file with the
    // expected owner, but with a link count of 2.
    ASSERT_EQ(link(target_.c_str(), In(kName).c_str()), 0);
    RotatingLog log(folder_, kName, 1000, 2);
    std::string why;
    EXPECT_FALSE(log.Open(&why));
    EXPECT_EQ(ReadAll(target_), "root only\n");
}

}  // namespace
