// pictavo-cli end to end: the sample card made by the demo's script, scanned
// and recovered through the real helper; every sample comes back byte-exact.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <dirent.h>

#include "client_runs.h"
#include "helper_process.h"
#include "large_movie.h"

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

// Every file below root, by its path relative to root ("jpg/2048.jpg",
// "PICTAVO/DCIM/photo.jpg"), with its bytes.
void CollectFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>* files) {
    DIR* d = opendir((root + "/" + relative).c_str());
    if (!d) return;
    while (dirent* f = readdir(d)) {
        std::string name = f->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            CollectFiles(root, path, files);
        else
            (*files)[path] = ReadFile(root + "/" + path);
    }
    closedir(d);
}

// The recovered files below root; the recovery's own report beside them is not one.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    CollectFiles(root, "", &files);
    files.erase("recovery-report.csv");
    return files;
}

// The recovered files by their bytes: one copy may stand under several names.
std::multimap<std::string, std::string> ByContent(const std::map<std::string, std::string>& files) {
    std::multimap<std::string, std::string> by_content;
    for (const auto& [path, bytes] : files) by_content.emplace(bytes, path);
    return by_content;
}

// Whether a file with bytes was recovered at a path that path_fits accepts.
template <typename PathCheck>
bool RecoveredAs(const std::multimap<std::string, std::string>& by_content, const std::string& bytes,
                 PathCheck path_fits) {
    auto range = by_content.equal_range(bytes);
    for (auto it = range.first; it != range.second; ++it)
        if (path_fits(it->second)) return true;
    return false;
}

std::string ExtensionOf(const std::string& path) {
    std::string ext = path.substr(path.rfind('.') + 1);
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Each sample the card holds, by name, with its type (its extension) and bytes.
template <typename Check>
int ForEachSample(Check check) {
    std::string samples = std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample";
    DIR* d = opendir(samples.c_str());
    if (!d) return 0;
    int checked = 0;
    while (dirent* f = readdir(d)) {
        std::string name = f->d_name;
        if (name[0] == '.' || name == "README.md") continue;
        check(name, name.substr(name.rfind('.') + 1), ReadFile(samples + "/" + name));
        ++checked;
    }
    closedir(d);
    return checked;
}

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
        helpers_.StopAll();
        if (!dir_.empty()) {
            std::string ignored;
            RunShell("rm -rf " + Quote(dir_), &ignored);
        }
    }
    // The command line for one client run, with a helper started for it.
    // helper_environment: more of the helper's environment, for this run.
    std::string Cli(const std::string& arguments,
                    const std::vector<std::pair<std::string, std::string>>& helper_environment = {}) {
        return helpers_.ClientCommand(PICTAVO_CLI_PATH, helper_environment) + arguments;
    }

    HelperPerRun helpers_;
    std::string dir_;
    std::string card_;
};

TEST_F(CliSession, RecoversEverySampleByteExact) {
    std::string out = dir_ + "/recovered ü";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --image " + Quote(card_) + " --out " + Quote(out)), &printed), 0) << printed;
    EXPECT_NE(printed.find("Found "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Recovered "), std::string::npos) << printed;

    const auto by_content = ByContent(FilesBelow(out));
    const int checked = ForEachSample([&](const std::string& name, const std::string& type, const std::string& bytes) {
        // The card's directories are gone, but the file system still lists their
        // files (as orphans), by name; what it does not list is carved by type.
        bool found = RecoveredAs(by_content, bytes, [&](const std::string& path) {
            return path.rfind(type + "/", 0) == 0 ||
                   (path.size() > name.size() &&
                    path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0);
        });
        EXPECT_TRUE(found) << name << " was not recovered byte-exact, by its name or under " << type << "/\n"
                           << printed;
    });
    EXPECT_GE(checked, 8);
}

// Carving alone files every sample under its type, named by its offset.
TEST_F(CliSession, ACarvingOnlyScanFilesEverySampleUnderItsType) {
    std::string out = dir_ + "/carved";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --no-file-system --image " + Quote(card_) + " --out " + Quote(out)), &printed), 0)
        << printed;
    const auto by_content = ByContent(FilesBelow(out));
    const int checked = ForEachSample([&](const std::string& name, const std::string& type, const std::string& bytes) {
        bool found = RecoveredAs(by_content, bytes, [&](const std::string& path) { return path.rfind(type + "/", 0) == 0; });
        EXPECT_TRUE(found) << name << " was not recovered byte-exact under " << type << "/\n" << printed;
    });
    EXPECT_GE(checked, 8);
    EXPECT_EQ(printed.find("Files the file system lists"), std::string::npos) << printed;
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
        EXPECT_TRUE(ExtensionOf(name) == "jpg" || ExtensionOf(name) == "png") << name;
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

// Mistakes are answered before anything is scanned, with what to do instead.
TEST_F(CliSession, MistakesAreNamedBeforeScanning) {
    std::string image = Quote(card_);
    const struct {
        std::string arguments;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"scna --image " + image, 2, {"unknown command \"scna\"", "list, scan and recover"}},
        {"scan --image " + image + " --types jgp", 2, {"unknown type \"jgp\"", "known types are: jpg "}},
        {"recover --image " + image + " --kind photo --types wav --out x", 2, {"scan for photo does not find \"wav\""}},
        {"scan --image " + image + " --kind sideways", 2, {"unknown kind \"sideways\""}},
        {"scan --image " + image + " --colour", 2, {"unknown option \"--colour\" for scan"}},
        {"recover --image " + image, 2, {"recover needs --out"}},
        {"recover --help", 0, {"usage: pictavo-cli list", "--found-list", "photo     jpg gif bmp png"}},
        {"scan --version", 0, {"pictavo-cli "}},
        {"scan --image " + Quote(dir_), 1, {"is not a regular file"}},
        {"scan --image " + Quote(dir_ + "/missing.img"), 1, {"No such file or directory"}},
        {"recover --image " + image + " --found-list " + Quote(dir_ + "/missing.csv") + " --out x", 2,
         {"missing.csv: No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string printed;
        EXPECT_EQ(RunShell(Cli(c.arguments), &printed), c.status) << printed;
        for (const std::string& text : c.said) EXPECT_NE(printed.find(text), std::string::npos) << text << " in\n" << printed;
        EXPECT_EQ(printed.find("Scanning "), std::string::npos) << printed;
    }
    EXPECT_EQ(access((dir_ + "/x").c_str(), F_OK), -1) << "nothing is made";
}

TEST_F(CliSession, WithoutTheHelperItSaysHowToStartIt) {
    std::string printed;
    EXPECT_EQ(RunShell("PICTAVO_SOCKET=" + Quote(dir_ + "/no.socket") + " " + Quote(PICTAVO_CLI_PATH) + " list", &printed),
              1);
    EXPECT_NE(printed.find("the helper is not running on " + dir_ + "/no.socket; start it there with"),
              std::string::npos)
        << printed;
    printed.clear();
    EXPECT_EQ(RunShell(Cli("list"), &printed), 0) << printed;
}

// A user the helper does not let in learns which setting would.
TEST_F(CliSession, AUserTheHelperRefusesIsToldWhatGrantsAccess) {
    if (geteuid() != 0) GTEST_SKIP() << "running the client as another user needs root";
    std::string command = Cli("list");
    const HelperProcess& helper = helpers_.Last();
    std::string folder = helper.socket_path().substr(0, helper.socket_path().rfind('/'));
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(helper.socket_path().c_str(), 0666), 0);
    std::string printed;
    EXPECT_EQ(RunShell("cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent " + command,
                       &printed),
              1);
    for (const char* text : {"does not let this user in", "org.pictavo.helper.read", "PICTAVO_ALLOWED_GROUP"})
        EXPECT_NE(printed.find(text), std::string::npos) << text << " in\n" << printed;
}

// scan writes what it found (CSV or JSON); recover takes an edited list back and
// copies only the files left in it.
TEST_F(CliSession, TheFoundListGoesOutAndComesBack) {
    for (const std::string form : {"csv", "json"}) {
        SCOPED_TRACE(form);
        std::string list = dir_ + "/found." + form;
        std::string printed;
        ASSERT_EQ(RunShell(Cli("scan --image " + Quote(card_) + " --found-list " + Quote(list)), &printed), 0) << printed;
        std::string text = ReadFile(list);
        if (form == "csv") {
            EXPECT_EQ(text.rfind("name,offset,size,type,path,state,date,mark\n", 0), 0u) << text;
        } else {
            EXPECT_EQ(text.rfind("[", 0), 0u) << text;
        }
        // Keep the listed WAVE file and one picture only.
        std::vector<std::string> kept;
        std::istringstream lines(text);
        std::string picked;
        for (std::string line; std::getline(lines, line);) {
            bool wav = line.find("wav") != std::string::npos;
            bool png = line.find("png") != std::string::npos;
            if (wav || png) kept.push_back(form == "json" ? line.substr(0, line.find_last_of('}') + 1) : line);
        }
        ASSERT_EQ(kept.size(), 2u) << text;
        std::ofstream(list) << (form == "csv" ? "name,offset,size,type\n" + kept[0] + "\n" + kept[1] + "\n"
                                              : "[" + kept[0] + ",\n" + kept[1] + "]\n");
        std::string out = dir_ + "/picked-" + form;
        printed.clear();
        ASSERT_EQ(RunShell(Cli("recover --image " + Quote(card_) + " --found-list " + Quote(list) + " --out " + Quote(out)),
                           &printed),
                  0)
            << printed;
        auto recovered = FilesBelow(out);
        ASSERT_EQ(recovered.size(), 2u) << printed;
        std::string samples = std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/";
        for (const auto& [name, bytes] : recovered) {
            EXPECT_TRUE(ExtensionOf(name) == "wav" || ExtensionOf(name) == "png") << name;
            EXPECT_EQ(bytes, ReadFile(samples + (ExtensionOf(name) == "wav" ? "tone.wav" : "chart.png"))) << name;
        }
    }
    std::string bad = dir_ + "/bad.csv";
    std::ofstream(bad) << "name,offset,size,type\n1.jpg,twelve,3,jpg\n";
    std::string printed;
    EXPECT_EQ(RunShell(Cli("recover --image " + Quote(card_) + " --found-list " + Quote(bad) + " --out " + Quote(dir_ + "/b")),
                       &printed),
              2);
    EXPECT_NE(printed.find("bad.csv: line 2 is not a found file"), std::string::npos) << printed;
}

// A photo that does not start on a sector (as inside another file) comes back with
// --deep only.
TEST_F(CliSession, DeepFindsAPhotoOffTheSectors) {
    const std::string photo = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg");
    ASSERT_FALSE(photo.empty());
    std::string image_bytes(256 * 1024, '\0');
    image_bytes.replace(64 * 1024 + 77, photo.size(), photo);
    const std::string image = dir_ + "/embedded.img";
    std::ofstream(image, std::ios::binary) << image_bytes;
    const struct {
        const char* options;
        bool recovered;
    } cases[] = {{"--kind photo", false}, {"--kind photo --deep", true}, {"--deep", true}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir_ + "/deep-" + std::to_string(run++);
        std::string printed;
        ASSERT_EQ(RunShell(Cli("recover --image " + Quote(image) + " " + c.options + " --out " + Quote(out)), &printed), 0)
            << printed;
        bool found = false;
        for (const auto& [name, bytes] : FilesBelow(out)) found |= name.rfind("jpg/", 0) == 0 && bytes == photo;
        EXPECT_EQ(found, c.recovered) << printed;
    }
}

// --name-by-date names a recovered photo by the date it was taken (its Exif date, as a
// carved find has no file system's), two photos of one second with " (1)"; a file that
// gives no date keeps its found name.
TEST_F(CliSession, NameByDateNamesPhotosByTheDateTheyWereTaken) {
    const std::string camera = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/tests/fixtures/carve/camera.jpg");
    const std::string plain = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg");
    ASSERT_FALSE(camera.empty());
    ASSERT_FALSE(plain.empty());
    std::string image_bytes(1024 * 1024, '\0');
    image_bytes.replace(64 * 1024, camera.size(), camera);
    image_bytes.replace(512 * 1024, camera.size(), camera);
    image_bytes.replace(768 * 1024, plain.size(), plain);
    const std::string image = dir_ + "/dated.img";
    std::ofstream(image, std::ios::binary) << image_bytes;
    const std::string out = dir_ + "/by-date";
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --image " + Quote(image) + " --kind photo --name-by-date --out " + Quote(out)),
                       &printed),
              0)
        << printed;
    const auto files = FilesBelow(out);
    ASSERT_TRUE(files.count("jpg/2026-12-18 12.00.00.jpg")) << printed;
    EXPECT_EQ(files.at("jpg/2026-12-18 12.00.00.jpg"), camera);
    ASSERT_TRUE(files.count("jpg/2026-12-18 12.00.00 (1).jpg")) << printed;
    EXPECT_EQ(files.at("jpg/2026-12-18 12.00.00 (1).jpg"), camera);
    ASSERT_TRUE(files.count("jpg/" + std::to_string(768 * 1024 / 512) + ".jpg")) << printed;
}

// A photo deleted from an ext2 volume of 1 KiB blocks has pointer blocks among its
// data; the helper sees the volume's superblock, leaves them out, and the copy follows
// the find's pieces: the photo comes back byte for byte.
TEST_F(CliSession, APhotoDeletedFromAnExt2VolumeIsRecoveredWhole) {
    std::string tools;
    if (RunShell("command -v mkfs.ext2 && command -v debugfs", &tools) != 0) GTEST_SKIP() << "e2fsprogs is needed";
    const std::string photo = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/tests/fixtures/carve/camera.jpg");
    ASSERT_GT(photo.size(), 13u * 1024) << "the photo must reach past its first pointer block";
    const std::string staged = dir_ + "/staged";
    const std::string image = dir_ + "/ext2.img";
    std::string made;
    ASSERT_EQ(RunShell("mkdir -p " + Quote(staged) + " && cp " +
                           Quote(std::string(PICTAVO_SOURCE_DIR) + "/tests/fixtures/carve/camera.jpg") + " " +
                           Quote(staged + "/camera.jpg") + " && mkfs.ext2 -q -b 1024 -d " + Quote(staged) + " " +
                           Quote(image) + " 4M && debugfs -w -R 'rm /camera.jpg' " + Quote(image),
                       &made),
              0)
        << made;
    // The volume still lists the photo (deleted): it comes back once, under its own
    // name. Carving alone finds it too, pointer blocks left out, as a jpg find.
    const struct {
        const char* options;
        const char* folder;
        const char* name;
    } cases[] = {{"", "", "camera.jpg"}, {" --no-file-system", "jpg/", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir_ + "/from-ext2" + (c.name ? "" : "-carved");
        std::string printed;
        ASSERT_EQ(RunShell(Cli("recover --image " + Quote(image) + " --kind photo" + c.options + " --out " + Quote(out)),
                           &printed),
                  0)
            << printed;
        std::vector<std::string> whole;
        for (const auto& [name, bytes] : FilesBelow(out))
            if (bytes == photo) whole.push_back(name);
        ASSERT_EQ(whole.size(), 1u) << printed;
        if (c.name) {
            EXPECT_EQ(whole[0].substr(whole[0].rfind('/') + 1), c.name) << printed;
        }
        EXPECT_EQ(whole[0].rfind(c.folder, 0), 0u) << whole[0];
    }
}

// --types asks the helper for the smallest kind that holds the types, not for
// everything: the helper's log shows the type list the engine was given.
TEST_F(CliSession, TypesLimitTheScanItself) {
    const struct {
        const char* types;
        std::vector<std::string> scanned, not_scanned;  // none at all: the full scan, which names no list
    } cases[] = {
        {"jpg,png", {"jpg", "png"}, {"wav", "pdf"}},
        {"wav", {"wav", "avi"}, {"jpg", "pdf"}},
        {"jpg,pdf", {"jpg", "pdf"}, {"wav", "avi"}},
        // Names only the engine's walks give: the row that gives each is in the kind picked.
        {"heif", {"heic"}, {"wav", "pdf"}},
        {"m4v,3g2,oga", {"mp4", "3gp", "ogg"}, {"jpg", "pdf"}},
        {"svg", {"xml"}, {"jpg", "wav"}},
        {"dng,psb", {"tif", "psd"}, {"wav", "pdf"}},
        {"zip", {}, {}},
        {"mbd", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types);
        std::string printed;
        ASSERT_EQ(RunShell(Cli("scan --image " + Quote(card_) + " --types " + c.types), &printed), 0) << printed;
        std::string log = helpers_.Last().StdoutText();
        size_t at = log.find("-t: ");
        if (c.scanned.empty()) {
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << log;
        std::string list = "," + log.substr(at + 4, log.find('\n', at) - at - 4) + ",";
        for (const std::string& type : c.scanned) EXPECT_NE(list.find("," + type + ","), std::string::npos) << list;
        for (const std::string& type : c.not_scanned) EXPECT_EQ(list.find("," + type + ","), std::string::npos) << list;
    }
}

// Every type a scan of each kind reports is one --types and that --kind accept: an
// image holding every carving fixture is scanned per kind, and the types found are
// asked for again. A type the engine gains without a word in the client's table of
// kinds shows up here.
TEST_F(CliSession, EveryTypeAScanFindsCanBeAskedFor) {
    std::string fixtures = std::string(PICTAVO_SOURCE_DIR) + "/tests/fixtures/carve";
    std::string image = dir_ + "/every.img";
    {
        std::ofstream out(image, std::ios::binary);
        DIR* d = opendir(fixtures.c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> names;
        while (dirent* f = readdir(d))
            if (f->d_name[0] != '.' && std::string(f->d_name).find(".py") == std::string::npos) names.push_back(f->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        uint64_t at = 0;
        for (const std::string& name : names) {
            std::string bytes = ReadFile(fixtures + "/" + name);
            out.seekp(static_cast<std::streamoff>(at));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            at += (bytes.size() / 65536 + 2) * 65536;  // block-aligned, zeros between
        }
        out.seekp(static_cast<std::streamoff>(at));
        out.write("", 1);
    }
    for (const char* kind : {"all", "photo", "media", "document"}) {
        SCOPED_TRACE(kind);
        std::string list = dir_ + "/" + kind + ".csv", printed;
        ASSERT_EQ(RunShell(Cli("scan --image " + Quote(image) + " --kind " + kind + " --found-list " + Quote(list)), &printed),
                  0)
            << printed;
        std::set<std::string> types;
        std::istringstream lines(ReadFile(list));
        std::string line;
        std::getline(lines, line);  // the header
        // The fourth column (path, state and date follow it).
        while (std::getline(lines, line)) {
            size_t at = 0;
            for (int comma = 0; comma < 3; ++comma) at = line.find(',', at) + 1;
            types.insert(line.substr(at, line.find(',', at) - at));
        }
        EXPECT_FALSE(types.empty()) << printed;
        std::string joined;
        for (const std::string& type : types) joined += (joined.empty() ? "" : ",") + type;
        if (types.empty()) continue;
        printed.clear();
        EXPECT_EQ(RunShell(Cli("scan --image " + Quote(image) + " --kind " + kind + " --types " + joined), &printed), 0)
            << printed;
        for (const std::string& type : types) {
            printed.clear();
            EXPECT_EQ(RunShell(Cli("scan --quiet --image " + Quote(image) + " --types " + type), &printed), 0)
                << type << ": " << printed;
        }
    }
}

// Ctrl-C during a long scan: what was found so far is still recovered, and the
// run says the scan was incomplete and ends with the interrupt's status.
TEST_F(CliSession, AnInterruptedScanRecoversWhatItFoundAndSaysSo) {
    std::string image = dir_ + "/huge.img";
    std::string ignored;
    ASSERT_EQ(RunShell("cp " + Quote(card_) + " " + Quote(image), &ignored), 0) << ignored;
    // A sparse terabyte behind the card: far more than any machine scans before the signal.
    ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(1) << 40), 0);
    std::string out = dir_ + "/out", printed_path = dir_ + "/printed";
    std::string command = Cli("recover --image " + Quote(image) + " --kind photo --out " + Quote(out));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec env " + command + " >" + Quote(printed_path) + " 2>&1").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The progress line appears once the first files are filed.
    for (int i = 0; i < 1200 && ReadFile(printed_path).find("scan ") == std::string::npos; ++i) usleep(100000);
    ASSERT_NE(ReadFile(printed_path).find("scan "), std::string::npos) << ReadFile(printed_path);
    kill(pid, SIGINT);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    std::string printed = ReadFile(printed_path);
    ASSERT_TRUE(WIFEXITED(raw)) << printed;
    EXPECT_EQ(WEXITSTATUS(raw), 130) << printed;
    EXPECT_NE(printed.find("the scan was stopped, so it is incomplete"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Recovered "), std::string::npos) << printed;
    EXPECT_FALSE(FilesBelow(out).empty()) << printed;
}

// A copy the helper cannot make is named with the helper's reason, counted as
// failed, and the run ends with a failure; the other copies still come back.
TEST_F(CliSession, ACopyThatFailsIsNamedWithWhyAndFailsTheRun) {
    std::string out = dir_ + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // A file where the jpg folder should be.
    { std::ofstream(out + "/jpg") << "in the way"; }
    std::string printed;
    EXPECT_EQ(RunShell(Cli("recover --no-file-system --kind photo --image " + Quote(card_) + " --out " + Quote(out)),
                       &printed),
              1)
        << printed;
    EXPECT_NE(printed.find("pictavo-cli: could not copy " + out + "/jpg/"), std::string::npos) << printed;
    EXPECT_NE(printed.find(".jpg: cannot create the copy as you: Not a directory\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" failed"), std::string::npos) << printed;
    bool other = false;
    for (const auto& [name, bytes] : FilesBelow(out)) other |= name.rfind("jpg", 0) != 0;
    EXPECT_TRUE(other) << "the pictures of other types come back\n" << printed;
}

// The output folder is checked before the scan: on the scanned disk (an ext4
// volume on a real loop device, scanned by its device or by its image file) or
// where this user may not write, nothing is scanned and nothing is made; a
// partition mounted read-write is scanned with a warning.
TEST_F(CliSession, AnOutputFolderIsRefusedBeforeScanning) {
    std::string printed;
    std::string locked = dir_ + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(RunShell(Cli("recover --image " + Quote(card_) + " --out " + Quote(locked + "/x")), &printed), 1);
        EXPECT_NE(printed.find("cannot recover into " + locked + "/x: permission denied"), std::string::npos) << printed;
        GTEST_SKIP() << "loop devices and mounts need root";
    }
    std::string image = dir_ + "/volume.img", point = dir_ + "/mnt", device;
    ASSERT_EQ(RunShell("truncate -s 16M " + Quote(image) + " && mkfs.ext4 -q -F " + Quote(image), &printed), 0) << printed;
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    printed.clear();
    if (RunShell("losetup -f --show " + Quote(image), &device) != 0) GTEST_SKIP() << "no loop device here: " << device;
    device.erase(device.find_last_not_of("\n") + 1);
    struct Detach {
        std::string device, point;
        bool mounted = false;
        ~Detach() {
            std::string ignored;
            for (int i = 0; mounted && i < 50 && RunShell("umount " + Quote(point), &ignored) != 0; ++i) usleep(100000);
            RunShell("losetup -d " + Quote(device), &ignored);
        }
    } detach{device, point};
    if (RunShell("mount " + Quote(device) + " " + Quote(point), &printed) != 0) GTEST_SKIP() << "cannot mount: " << printed;
    detach.mounted = true;

    for (const std::string& source : {"--image " + Quote(image), "--partition " + Quote(device)}) {
        SCOPED_TRACE(source);
        printed.clear();
        EXPECT_EQ(RunShell(Cli("recover " + source + " --out " + Quote(point + "/found")), &printed), 1) << printed;
        EXPECT_NE(printed.find("cannot recover into " + point + "/found: it lies on the disk or image being scanned"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("Scanning "), std::string::npos) << printed;
    }
    EXPECT_EQ(access((point + "/found").c_str(), F_OK), -1);
    // Another user, who may read the card but not write into the folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    printed.clear();
    EXPECT_EQ(RunShell("cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env " +
                           Cli("recover --image " + Quote(card_) + " --out " + Quote(locked + "/x")),
                       &printed),
              1);
    EXPECT_NE(printed.find("cannot recover into " + locked + "/x: permission denied"), std::string::npos) << printed;

    printed.clear();
    EXPECT_EQ(RunShell(Cli("scan --partition " + Quote(device) + " --kind photo"), &printed), 0) << printed;
    EXPECT_NE(printed.find("warning: " + device + " is mounted read-write at " + point), std::string::npos) << printed;
}

}  // namespace

// A large file's copy (held to 16 MiB/s by the helper's test pace) moves the
// recover line by its bytes before the file is answered.
TEST_F(CliSession, TheRecoverLineMovesWithinALargeFile) {
    const std::string image = dir_ + "/movie.img";
    ASSERT_TRUE(WriteLargeMovieImage(image, uint64_t{48} << 20));
    std::string printed;
    ASSERT_EQ(RunShell(Cli("recover --image " + Quote(image) + " --out " + Quote(dir_ + "/out"),
                           {{"PICTAVO_TEST_COPY_PACE", "16777216"}}),
                       &printed),
              0)
        << printed;
    // Plain lines here, one a tenth of the bytes.
    const std::regex line("recover ([1-9][0-9]?)%: 0 of 1\n");
    const auto within = std::distance(std::sregex_iterator(printed.begin(), printed.end(), line), std::sregex_iterator());
    EXPECT_GE(within, 3) << printed;
    EXPECT_NE(printed.find("Recovered 1 of 1 file"), std::string::npos) << printed;
}

