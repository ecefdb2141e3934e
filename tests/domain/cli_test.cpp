// pictavo-cli end to end: the sample card made by the demo's script, scanned
// and recovered through the real helper; every sample comes back byte-exact.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include <dirent.h>

#include "helper_process.h"

#ifndef PICTAVO_SOURCE_DIR
#define PICTAVO_SOURCE_DIR "."
#endif
#ifndef PICTAVO_CLI_PATH
#define PICTAVO_CLI_PATH "pictavo-cli"
#endif

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its exit status and what it printed.
int RunShell(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output->append(buffer.data(), n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    DIR* types = opendir(root.c_str());
    if (!types) return files;
    while (dirent* t = readdir(types)) {
        if (t->d_name[0] == '.') continue;
        std::string folder = root + "/" + t->d_name;
        DIR* d = opendir(folder.c_str());
        if (!d) continue;
        while (dirent* f = readdir(d))
            if (f->d_name[0] != '.') files[std::string(t->d_name) + "/" + f->d_name] = ReadFile(folder + "/" + f->d_name);
        closedir(d);
    }
    closedir(types);
    return files;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The helper serves one client process and ends with it: every run of the
// client gets a helper of its own, as a fresh connection would from the service
// manager.
class CliSession : public testing::Test {
protected:
    void SetUp() override {
        if (BuiltHelperPath().empty()) GTEST_SKIP() << "PictavoHelper is not built";
        char pattern[] = "/tmp/pictavo-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string tools;
        if (RunShell("command -v mcopy && (command -v mkfs.vfat || test -x /usr/sbin/mkfs.vfat || test -x /sbin/mkfs.vfat)",
                &tools) != 0)
            GTEST_SKIP() << "mtools and dosfstools are needed to make the sample card";
        card_ = dir_ + "/card.img";
        std::string made;
        ASSERT_EQ(RunShell(Quote(std::string(PICTAVO_SOURCE_DIR) + "/scripts/make_sample_card.sh") + " " + Quote(card_), &made), 0)
            << made;
    }
    void TearDown() override {
        helpers_.clear();
        if (!dir_.empty()) {
            std::string ignored;
            RunShell("rm -rf " + Quote(dir_), &ignored);
        }
    }
    // The command line for one client run, with a helper started for it.
    std::string Cli(const std::string& arguments) {
        auto helper = std::make_unique<HelperProcess>();
        HelperOptions options;
        options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}};
        std::string error;
        EXPECT_TRUE(helper->Start(options, &error)) << error;
        std::string socket = helper->socket_path();
        helpers_.push_back(std::move(helper));
        return "PICTAVO_SOCKET=" + Quote(socket) + " " + Quote(PICTAVO_CLI_PATH) + " " + arguments;
    }

    std::vector<std::unique_ptr<HelperProcess>> helpers_;
    std::string dir_;
    std::string card_;
};

TEST_F(CliSession, RecoversEverySampleByteExact) {
    std::string out = dir_ + "/recovered ü";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --image " + Quote(card_) + " --out " + Quote(out)), &printed), 0) << printed;
    EXPECT_NE(printed.find("Found "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Recovered "), std::string::npos) << printed;

    auto recovered = FilesBelow(out);
    std::multimap<std::string, std::string> by_content;
    for (const auto& [name, bytes] : recovered) by_content.emplace(bytes, name);
    std::string samples = std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample";
    DIR* d = opendir(samples.c_str());
    ASSERT_NE(d, nullptr);
    int checked = 0;
    while (dirent* f = readdir(d)) {
        std::string name = f->d_name;
        if (name[0] == '.' || name == "README.md") continue;
        std::string type = name.substr(name.rfind('.') + 1);
        auto range = by_content.equal_range(ReadFile(samples + "/" + name));
        bool found = false;
        for (auto it = range.first; it != range.second; ++it) found |= it->second.rfind(type + "/", 0) == 0;
        EXPECT_TRUE(found) << name << " was not recovered byte-exact under " << type << "/\n" << printed;
        ++checked;
    }
    closedir(d);
    EXPECT_GE(checked, 8);
}

TEST_F(CliSession, PicksTypesAndKinds) {
    std::string out = dir_ + "/pictures";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --image " + Quote(card_) + " --kind photo --types jpg,png --out " + Quote(out)),
                  &printed),
              0)
        << printed;
    auto recovered = FilesBelow(out);
    ASSERT_FALSE(recovered.empty());
    for (const auto& [name, bytes] : recovered)
        EXPECT_TRUE(name.rfind("jpg/", 0) == 0 || name.rfind("png/", 0) == 0) << name;
    EXPECT_EQ(printed.find("wav"), std::string::npos) << "a photo scan finds no media\n" << printed;

    printed.clear();
    EXPECT_EQ(RunShell(Cli("scan --image " + Quote(card_) + " --kind document"), &printed), 0) << printed;
    EXPECT_NE(printed.find("pdf"), std::string::npos) << printed;
}

// What the helper reports back (here the image's path as its partition) may hold
// control characters; on a terminal they would be commands, so none is printed.
TEST_F(CliSession, HelperTextsArePrintedWithoutControlCharacters) {
    std::string image = dir_ + "/card\x1b]0;owned\x07\x1b[2J.img";
    std::string ignored;
    ASSERT_EQ(RunShell("cp " + Quote(card_) + " " + Quote(image), &ignored), 0) << ignored;
    std::string printed;
    ASSERT_EQ(RunShell(Cli("scan --image " + Quote(image) + " --kind photo"), &printed), 0) << printed;
    EXPECT_NE(printed.find("Scanning "), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\x07'), std::string::npos) << printed;
}

TEST_F(CliSession, FailuresGiveANonZeroStatus) {
    std::string printed;
    EXPECT_NE(RunShell(Cli("scan --image " + Quote(dir_ + "/missing.img")), &printed), 0) << printed;
    printed.clear();
    EXPECT_EQ(RunShell(Cli("scan --image " + Quote(card_) + " --kind sideways"), &printed), 2) << printed;
    printed.clear();
    EXPECT_NE(RunShell("PICTAVO_SOCKET=" + Quote(dir_ + "/no.socket") + " " + Quote(PICTAVO_CLI_PATH) + " list",
                  &printed),
              0);
    EXPECT_NE(printed.find("error connecting to socket"), std::string::npos) << printed;
    printed.clear();
    EXPECT_EQ(RunShell(Cli("list"), &printed), 0) << printed;
}

}  // namespace
