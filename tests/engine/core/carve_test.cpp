// pictavo-carve as a user runs it: found files copied out byte for byte under their
// type folders with an audit list, the input left as it was, and the usage, version
// and error answers with their exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "core_support.h"

namespace {

struct CarveRun {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

CarveRun carve(const TempDir& dir, const std::string& args) {
    std::string out = dir.file("stdout"), err = dir.file("stderr");
    std::string cmd = std::string("'") + PICTAVO_CARVE + "' " + args + " >'" + out + "' 2>'" + err + "'";
    int raw = system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

int run_quiet(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// An image with a file system on it, attached to a loop device and mounted; all of it
// undone on the way out, before the folder that holds it goes.
struct MountedImage {
    std::string image, device, point;
    bool ready = false;
    explicit MountedImage(const TempDir& dir) : image(dir.file("fs.img")), point(dir.file("mnt")) {
        write_image(image, 8 * kMiB, {});
        if (run_quiet("mkfs.ext2 -q -F '" + image + "'") != 0 || mkdir(point.c_str(), 0755) != 0) return;
        std::string listed = dir.file("loop");
        if (system(("losetup -f --show '" + image + "' >'" + listed + "' 2>/dev/null").c_str()) != 0) return;
        std::ifstream f(listed);
        std::getline(f, device);
        if (device.empty()) return;
        ready = run_quiet("mount '" + device + "' '" + point + "'") == 0;
    }
    ~MountedImage() {
        if (ready) {
            for (int i = 0; i < 50 && run_quiet("umount '" + point + "'") != 0; ++i) usleep(100000);
        }
        if (!device.empty()) run_quiet("losetup -d '" + device + "'");
    }
};

TEST(Carve, CopiesFoundFilesOutWithAnAuditList) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("carve/photo.jpg"), png = fixture("carve/picture.png"), wav = fixture("carve/tone.wav");
    const uint64_t jpg_at = 1 * kMiB - 30 * 1024;  // across a chunk boundary
    const uint64_t png_at = 2 * kMiB + 4096;
    const uint64_t wav_at = 3 * kMiB - 8192 - 512 * 4;
    write_image(image, 3 * kMiB, {{jpg_at, jpg}, {png_at, png}, {wav_at, wav}});
    Bytes before = read_file(image);
    std::string out = dir.file("out");

    CarveRun r = carve(dir, "-q -Q -k 1 -t jpg,png,wav -i '" + image + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string jpg_name = std::to_string(jpg_at / 512) + ".jpg";
    std::string png_name = std::to_string(png_at / 512) + ".png";
    std::string wav_name = std::to_string(wav_at / 512) + ".wav";
    EXPECT_EQ(read_file(out + "/jpg/" + jpg_name), jpg);
    EXPECT_EQ(read_file(out + "/png/" + png_name), png);
    EXPECT_EQ(read_file(out + "/wav/" + wav_name), wav);
    EXPECT_FALSE(exists(out + "/gif"));

    std::string audit = slurp(out + "/audit.txt");
    for (const auto& line : {jpg_name + "\t" + std::to_string(jpg_at) + "\t" + std::to_string(jpg.size()) + "\tjpg\n",
                             png_name + "\t" + std::to_string(png_at) + "\t" + std::to_string(png.size()) + "\tpng\n",
                             wav_name + "\t" + std::to_string(wav_at) + "\t" + std::to_string(wav.size()) + "\twav\n"})
        EXPECT_NE(audit.find(line), std::string::npos) << line << " in\n" << audit;
    EXPECT_EQ(read_file(image), before) << "the input is only read";

    // Found files never overwrite: the output directory must start empty.
    CarveRun again = carve(dir, "-q -Q -t jpg -i '" + image + "' -o '" + out + "'");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("not an empty directory"), std::string::npos);

    // -w writes the audit list only; without -Q a progress line goes to standard error.
    std::string listed = dir.file("listed");
    CarveRun audit_only = carve(dir, "-q -w -k 1 -t jpg,png,wav -i '" + image + "' -o '" + listed + "'");
    ASSERT_EQ(audit_only.status, 0) << audit_only.err;
    EXPECT_FALSE(exists(listed + "/jpg"));
    EXPECT_NE(slurp(listed + "/audit.txt").find(jpg_name), std::string::npos);
    EXPECT_NE(audit_only.err.find("100%"), std::string::npos) << audit_only.err;
    EXPECT_NE(audit_only.err.find("3 files found"), std::string::npos) << audit_only.err;
    EXPECT_NE(audit_only.err.find("MiB/s"), std::string::npos) << "the progress line shows the speed\n" << audit_only.err;
    // The closing summary: files and bytes per type and in total.
    for (const char* line : {"  jpg             1 files  ", "  wav             1 files  ", "  total           3 files  "})
        EXPECT_NE(audit_only.err.find(line), std::string::npos) << line << " in\n" << audit_only.err;
    EXPECT_NE(audit_only.err.find(std::to_string(jpg.size() + png.size() + wav.size()) + " bytes\n"), std::string::npos)
        << audit_only.err;
    // An image file is no device: the failed request is reported, the length taken from its end.
    EXPECT_NE(audit_only.err.find("ioctl: Inappropriate ioctl for device\n"), std::string::npos)
        << audit_only.err;
}

// A file's folder is its own extension, whichever row of the table found it: the full
// scan finds WAVE and AVI through the RIFF row and compound documents through the OLE
// row, and they land where the helper's clients put them.
TEST(Carve, FoldersFollowTheFoundFilesExtensions) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes wav = fixture("carve/tone.wav"), avi = fixture("carve/clip.avi"), doc = fixture("carve/letter.doc");
    write_image(image, 2 * kMiB, {{64 * 1024, wav}, {512 * 1024, avi}, {1 * kMiB, doc}});
    std::string out = dir.file("out");
    CarveRun r = carve(dir, "-q -Q -i '" + image + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/wav/" + std::to_string(64 * 1024 / 512) + ".wav"), wav);
    EXPECT_EQ(read_file(out + "/avi/" + std::to_string(512 * 1024 / 512) + ".avi"), avi);
    EXPECT_EQ(read_file(out + "/doc/" + std::to_string(kMiB / 512) + ".doc"), doc);
    EXPECT_FALSE(exists(out + "/rif"));
    EXPECT_FALSE(exists(out + "/ole"));
    std::string audit = slurp(out + "/audit.txt");
    EXPECT_NE(audit.find(".wav\t" + std::to_string(64 * 1024) + "\t" + std::to_string(wav.size()) + "\twav\n"),
              std::string::npos)
        << audit;
}

// Runs pictavo-carve over image (made a sparse terabyte, far more than any machine scans
// before the signal), waits until the audit list holds every line in listed, then
// interrupts it as Ctrl-C does. stdout is not kept.
CarveRun carve_until_listed(const TempDir& dir, const std::string& image, std::vector<const char*> args,
                            const std::vector<std::string>& listed) {
    EXPECT_EQ(truncate(image.c_str(), static_cast<off_t>(1) << 40), 0) << strerror(errno);
    std::string out = dir.file("out");
    std::string err = dir.file("stderr");
    for (const char* arg : {"-i", image.c_str(), "-o", out.c_str()}) args.push_back(arg);
    args.insert(args.begin(), PICTAVO_CARVE);
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return {-1, "", "fork failed"};
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execv(PICTAVO_CARVE, const_cast<char**>(args.data()));
        _exit(127);
    }
    auto all_listed = [&] {
        std::string audit = slurp(out + "/audit.txt");
        for (const std::string& line : listed)
            if (audit.find(line) == std::string::npos) return false;
        return true;
    };
    for (int i = 0; i < 1200 && !all_listed(); ++i) usleep(100000);
    EXPECT_TRUE(all_listed()) << slurp(out + "/audit.txt");
    kill(pid, SIGINT);
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return {-1, "", "waitpid failed"};
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", slurp(err)};
}

// Ctrl-C during a long scan: what was found before it stays, copied and listed, and
// the program says so and ends with the interrupt's status.
TEST(Carve, AnInterruptedScanKeepsWhatItFound) {
    TempDir dir;
    std::string image = dir.file("huge.img");
    Bytes jpg = fixture("carve/photo.jpg");
    write_image(image, 1 * kMiB, {{4096, jpg}});
    std::string out = dir.file("out");
    CarveRun r = carve_until_listed(dir, image, {"-q", "-t", "jpg"}, {std::to_string(4096 / 512) + ".jpg\t4096\t"});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(read_file(out + "/jpg/" + std::to_string(4096 / 512) + ".jpg"), jpg);
    std::string audit = slurp(out + "/audit.txt");
    EXPECT_NE(audit.find("# interrupted at byte "), std::string::npos) << audit;
    EXPECT_NE(r.err.find("interrupted; the 1 files found so far are kept in " + out), std::string::npos) << r.err;
}

// The files are written as they are found, the picture inside the archive too; once
// the scan is stopped it is taken out again, from its folder and from the list.
TEST(Carve, AnInterruptedScanStillLeavesOutTheFilesFoundInsideOthers) {
    TempDir dir;
    std::string image = dir.file("huge.img");
    Bytes archive = fixture("carve/nested.zip"), png = fixture("carve/picture.png");
    write_image(image, 1 * kMiB, {{8192, archive}});
    std::string out = dir.file("out");
    const std::string zip_line = std::to_string(8192 / 512) + ".zip\t8192\t" + std::to_string(archive.size()) + "\tzip\n";
    CarveRun r = carve_until_listed(dir, image, {"-t", "zip,png"}, {zip_line, "\t" + std::to_string(png.size()) + "\tpng\n"});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(read_file(out + "/zip/" + std::to_string(8192 / 512) + ".zip"), archive);
    EXPECT_FALSE(exists(out + "/png")) << "the picture lies inside the archive";
    EXPECT_FALSE(exists(out + "/audit.txt.new"));
    std::string audit = slurp(out + "/audit.txt");
    EXPECT_NE(audit.find(zip_line), std::string::npos) << audit;
    EXPECT_EQ(audit.find("\tpng\n"), std::string::npos) << audit;
    EXPECT_EQ(audit.rfind("# pictavo-carve ", 0), 0u) << audit;
    EXPECT_NE(audit.find("\n# interrupted at byte "), std::string::npos) << audit;
    // The summary counts what was kept and says what was left out.
    for (const char* said : {"1 files found, 1 written to ", "1 more lay inside other found files and were left out",
                             "  total           1 files  ", "interrupted; the 1 files found so far are kept in "})
        EXPECT_NE(r.err.find(said), std::string::npos) << said << " in\n" << r.err;
    EXPECT_EQ(r.err.find("  png "), std::string::npos) << r.err;
}

TEST(Carve, FilesFoundInsideOthersAreLeftOutUnlessAsked) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes archive = fixture("carve/nested.zip"), png = fixture("carve/picture.png");
    write_image(image, 2 * kMiB, {{8192, archive}});
    const std::string zip_name = std::to_string(8192 / 512) + ".zip";
    // Without -q the PNG stored in the archive is found too, wherever it lies.
    std::string out = dir.file("out");
    CarveRun r = carve(dir, "-Q -t zip,png -i '" + image + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/zip/" + zip_name), archive);
    EXPECT_FALSE(exists(out + "/png")) << "the picture lies inside the archive";
    EXPECT_EQ(slurp(out + "/audit.txt").find(".png"), std::string::npos);

    std::string all = dir.file("all");
    CarveRun n = carve(dir, "-Q -n -t zip,png -i '" + image + "' -o '" + all + "'");
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(read_file(all + "/zip/" + zip_name), archive);
    std::string audit = slurp(all + "/audit.txt");
    EXPECT_NE(audit.find("\t" + std::to_string(png.size()) + "\tpng\n"), std::string::npos) << audit;
}

// A picture stored in pieces: its first piece, then another picture whole. Read on from
// the first piece, the first picture ends at the second's end and so covers it; coded
// data holds no picture of its own, so both are kept, the first one marked, and the
// same whatever the chunk size or wherever a chunk begins.
TEST(Carve, APictureCoveredByAWrongFindIsKeptAndTheCoverMarked) {
    const Bytes first = synthetic_jpeg(60000, 1);
    const Bytes second = synthetic_jpeg(30000, 2);
    const Bytes piece(first.begin(), first.begin() + 20480);  // no end of its own
    const struct {
        const char* what;
        uint64_t at;
    } places[] = {{"within one chunk", 256 * 1024}, {"across a chunk's start", kMiB - 10240}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        TempDir dir;
        const std::string image = dir.file("card.img");
        const uint64_t second_at = place.at + piece.size();
        write_image(image, 3 * kMiB, {{place.at, piece}, {second_at, second}});
        const std::string cover_line = std::to_string(place.at / 512) + ".jpg\t" + std::to_string(place.at) + "\t" +
                                       std::to_string(piece.size() + second.size()) + "\tjpg\tpossibly damaged\n";
        const std::string second_line = std::to_string(second_at / 512) + ".jpg\t" + std::to_string(second_at) + "\t" +
                                        std::to_string(second.size()) + "\tjpg\n";
        for (const char* chunk : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string("-k ") + chunk);
            const std::string out = dir.file(std::string("out") + chunk);
            CarveRun r = carve(dir, std::string("-q -k ") + chunk + " -t jpg -i '" + image + "' -o '" + out + "'");
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string audit = slurp(out + "/audit.txt");
            EXPECT_NE(audit.find(cover_line), std::string::npos) << audit;
            EXPECT_NE(audit.find(second_line), std::string::npos) << audit;
            EXPECT_EQ(read_file(out + "/jpg/" + std::to_string(second_at / 512) + ".jpg"), second);
            EXPECT_NE(r.err.find("1 hold another find where their structure cannot and are possibly damaged"),
                      std::string::npos)
                << r.err;
        }
    }
}

// A deleted picture on an ext2 volume of 1 KiB blocks: past its twelfth block, and
// again past the next 256, pointer blocks lie among its data. Carved with them left out,
// it comes back byte for byte; the volume's superblock turns that on, or -d with -b where
// the superblock is gone.
TEST(Carve, APictureDeletedFromAnExt2VolumeComesBackWhole) {
    TempDir dir;
    const Bytes photo = synthetic_jpeg(400 * 1024, 7);  // direct, single and double pointer blocks
    const std::string staged = dir.file("staged");
    ASSERT_EQ(mkdir(staged.c_str(), 0755), 0);
    write_file(staged + "/photo.jpg", photo);
    const std::string image = dir.file("ext2.img");
    ASSERT_EQ(run_quiet("mkfs.ext2 -q -b 1024 -d '" + staged + "' '" + image + "' 4M"), 0);
    ASSERT_EQ(run_quiet("debugfs -w -R 'rm /photo.jpg' '" + image + "'"), 0);
    const Bytes volume = read_file(image);

    auto carved_photo = [&](const std::string& args, const std::string& out) {
        CarveRun r = carve(dir, args + " -t jpg -i '" + image + "' -o '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Bytes> found;
        const std::string audit = slurp(out + "/audit.txt");
        for (size_t at = audit.find(".jpg\t"); at != std::string::npos; at = audit.find(".jpg\t", at + 1)) {
            const size_t start = audit.rfind('\n', at) + 1;
            found.push_back(read_file(out + "/jpg/" + audit.substr(start, at + 4 - start)));
        }
        return found;
    };
    std::vector<Bytes> found = carved_photo("-q -Q", dir.file("out"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0] == photo) << "carved " << found[0].size() << " bytes of " << photo.size();
    EXPECT_EQ(read_file(image), volume) << "the volume was written to";

    // Without its superblock the volume is not known as ext2: -d and the block size say it.
    Bytes no_superblock = volume;
    std::fill(no_superblock.begin() + 1024, no_superblock.begin() + 2048, 0);
    write_file(image, no_superblock);
    found = carved_photo("-q -Q", dir.file("plain"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0] == photo) << "the pointer blocks are part of what is carved without -d";
    found = carved_photo("-q -Q -d -b 1024", dir.file("forced"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0] == photo) << "carved " << found[0].size() << " bytes of " << photo.size();
}

// The blocks an ext2 volume gives a file, as debugfs lists them (data and pointer
// blocks, in the order the file maps them).
std::vector<uint64_t> file_blocks(const TempDir& dir, const std::string& image, const std::string& name) {
    const std::string listed = dir.file("blocks");
    if (system(("debugfs -R 'blocks /" + name + "' '" + image + "' >'" + listed + "' 2>/dev/null").c_str()) != 0)
        return {};
    std::vector<uint64_t> blocks;
    std::istringstream in(slurp(listed));
    for (uint64_t b = 0; in >> b;) blocks.push_back(b);
    return blocks;
}

// Deleted pictures an ext2 volume of 1 KiB blocks did not store in one run: over the
// structures a block group begins with (bitmaps, inode table, a superblock copy), in its
// first twelve blocks or past them, with blocks of zeros it left unstored, and longer
// than one look at the input. The pointer blocks say where the data goes on; carved by
// them, each comes back byte for byte.
TEST(Carve, PicturesAnExt2VolumeStoredInPiecesComeBackWhole) {
    Bytes sparse = synthetic_jpeg(300 * 1024, 11);
    for (const size_t zeroed : {20, 21, 40, 200})  // whole blocks of zeros, past block 12
        std::fill(sparse.begin() + zeroed * 1024, sparse.begin() + (zeroed + 1) * 1024, 0);
    // A picture longer than one look at the input takes (its chunks are followed on
    // through the pointer blocks past it).
    Bytes big_png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const Bytes& data) {
        Bytes c = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                   uint8_t(data.size())};
        c.insert(c.end(), type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4), data.data(), data.size());
        for (int shift = 24; shift >= 0; shift -= 8) c.push_back(uint8_t(crc >> shift));
        big_png.insert(big_png.end(), c.begin(), c.end());
    };
    chunk("IHDR", {0, 0, 0x0F, 0xA0, 0, 0, 0x0B, 0xB8, 8, 2, 0, 0, 0});
    for (int i = 0; i < 48; ++i) chunk("IDAT", filler(32768, 40 + i));
    chunk("IEND", {});
    const struct {
        const char* name;
        const char* type;
        Bytes photo;
        uint64_t head;  // where the first structures begin: the photo starts this many blocks before
        size_t stored;  // blocks it takes on the volume, pointer blocks with them
    } rows[] = {
        {"over a group's structures past its twelfth block", "jpg", synthetic_jpeg(1536 * 1024, 12), 0, 0},
        {"over a group's structures in its first blocks", "jpg", synthetic_jpeg(200 * 1024, 13), 5, 0},
        {"with blocks of zeros left unstored", "jpg", sparse, 0, 300 - 4 + 3},
        {"longer than one look at the input", "png", big_png, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string image = dir.file("ext2.img");
        const std::string photo = dir.file("photo.jpg");
        write_file(photo, row.photo);
        // Small groups of 1 MiB, each with its bitmaps and inode table.
        const std::string mkfs = "mkfs.ext2 -q -b 1024 -g 1024 -N 256 -E lazy_itable_init=0 '" + image + "' 8M";
        ASSERT_EQ(run_quiet(mkfs), 0);
        if (row.head > 0) {
            // A first file fills the group up to head blocks before the next group's
            // structures, its pointer blocks with it.
            ASSERT_EQ(run_quiet("debugfs -w -R 'write " + photo + " probe' '" + image + "'"), 0);
            const std::vector<uint64_t> probe = file_blocks(dir, image, "probe");
            ASSERT_FALSE(probe.empty());
            const uint64_t next_group = 1 + 1024;
            ASSERT_GT(next_group - row.head, probe[0] + 300);
            const uint64_t room = next_group - row.head - probe[0];
            auto stored = [](uint64_t n) { return n + (n > 12) + (n > 268 ? 1 + (n - 268 + 255) / 256 : 0); };
            uint64_t fill = room;
            while (stored(fill) > room) --fill;
            ASSERT_EQ(stored(fill), room);
            ASSERT_EQ(run_quiet(mkfs), 0);
            write_file(dir.file("fill"), filler(fill * 1024, 3));
            ASSERT_EQ(run_quiet("debugfs -w -R 'write " + dir.file("fill") + " fill' '" + image + "'"), 0);
        }
        ASSERT_EQ(run_quiet("debugfs -w -R 'write " + photo + " photo.jpg' '" + image + "'"), 0);
        // The volume stores the photo as the row says, or the row tests nothing.
        const std::vector<uint64_t> blocks = file_blocks(dir, image, "photo.jpg");
        ASSERT_FALSE(blocks.empty());
        if (row.stored != 0) {
            EXPECT_EQ(blocks.size(), row.stored);
        } else {
            size_t first_jump = 0;
            for (size_t i = 1; i < blocks.size() && first_jump == 0; ++i) {
                if (blocks[i] != blocks[i - 1] + 1) first_jump = i;
            }
            ASSERT_NE(first_jump, 0u) << "stored in one run";
            if (row.head != 0) {
                EXPECT_EQ(first_jump, row.head);
            }
        }
        ASSERT_EQ(run_quiet("debugfs -w -R 'rm /photo.jpg' '" + image + "'"), 0);
        const Bytes volume = read_file(image);

        const std::string out = dir.file("out");
        CarveRun r = carve(dir, std::string("-q -Q -t ") + row.type + " -i '" + image + "' -o '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string name = std::to_string(blocks[0] * 2) + "." + row.type;
        const Bytes carved = read_file(out + "/" + row.type + "/" + name);
        EXPECT_TRUE(carved == row.photo) << "carved " << carved.size() << " bytes of " << row.photo.size() << "\n"
                                         << slurp(out + "/audit.txt");
        EXPECT_EQ(read_file(image), volume) << "the volume was written to";
    }
}

// A superblock that lies about the volume (descriptors of 64 KiB each in a quarter of a
// million groups, groups of no blocks, more blocks than the input holds) costs the scan
// nothing: the volume is carved as it lies, its files found.
TEST(Carve, AnExt2SuperblockThatLiesIsNoTrouble) {
    const struct {
        const char* what;
        uint32_t blocks, per_group, incompat;
        uint16_t desc_size;
    } rows[] = {
        {"wide descriptors of 64 KiB", 0xFFFFFFFFu, 16384, 0x80, 0xFFFF},
        {"groups of no blocks", 0xFFFFFFFFu, 0, 0, 0},
        {"a quarter of a million groups past the input's end", 0xFFFFFFFFu, 16384, 0, 0},
    };
    const Bytes photo = synthetic_jpeg(40000, 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        Bytes superblock(1024, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) superblock[at + i] = uint8_t(v >> (8 * i));
        };
        put32(4, row.blocks);
        put32(20, 1);  // first data block
        put32(32, row.per_group);
        put32(40, 2048);  // inodes per group
        put32(96, row.incompat);
        superblock[56] = 0x53;
        superblock[57] = 0xEF;
        superblock[254] = uint8_t(row.desc_size);
        superblock[255] = uint8_t(row.desc_size >> 8);
        const std::string image = dir.file("card.img");
        write_image(image, 2 * kMiB, {{1024, superblock}, {64 * 1024, photo}});
        const std::string out = dir.file("out");
        CarveRun r = carve(dir, "-q -Q -t jpg -i '" + image + "' -o '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out + "/jpg/128.jpg"), photo);
    }
}

// Photos, movies and documents that say when they were made give their found files
// that date (an office document's, from a member of its archive, inflated); -T names
// the photos and videos by it, " (1)" on a clash.
TEST(Carve, FoundFilesTakeTheDateTheyGiveOfThemselves) {
    TempDir dir;
    const struct {
        const char* fixture;
        const char* type;
        int64_t date;
    } rows[] = {
        {"carve/camera.jpg", "jpg", 1797595200},  // Exif DateTimeOriginal 2026:12:18 12:00:00
        {"carve/dated.mp4", "mp4", 1598570172},   // creation time 2020-08-27 23:16:12 UTC
        {"carve/notes.pdf", "pdf", 1797616998},   // CreationDate D:20261218180318Z
        {"carve/photo.jpg", "jpg", 0},            // no Exif: no date
        {"carve/report.docx", "docx", 1797614701},  // dcterms:created 2026-12-18T17:25:01Z, deflated
        {"carve/slides.pptx", "pptx", 1797614701},
        {"carve/report.odt", "odt", 1797614700},    // meta:creation-date 2026-12-18T17:25:00
        {"carve/slides.odp", "odp", 1797614701},
        {"carve/crops.xlsx", "xlsx", 0},            // made from a CSV: no creation date
        {"carve/crops.ods", "ods", 0},
        {"carve/stored.docx", "docx", 1598562972},  // 2020-08-27T23:16:12+02:00, stored
        {"carve/archive.zip", "zip", 0},            // a plain archive has no such date
    };
    std::vector<Placement> placed;
    uint64_t at = 64 * 1024;
    for (const auto& row : rows) {
        placed.push_back({at, fixture(row.fixture)});
        at += (placed.back().bytes.size() / 4096 + 2) * 4096;
    }
    // The camera's photo twice: the second one's name by date clashes.
    placed.push_back({at, fixture("carve/camera.jpg")});
    const std::string image = dir.file("card.img");
    write_image(image, 2 * kMiB, placed);
    ScanResult r = scan({"-q", "-t", "jpg,mp4,pdf,docx,xlsx,pptx,odt,ods,odp,zip", "-i", image});
    ASSERT_EQ(r.result, kSearchDone);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].fixture);
        auto f = std::find_if(r.files.begin(), r.files.end(), [&](const Found& x) { return x.offset == placed[i].offset; });
        ASSERT_NE(f, r.files.end());
        EXPECT_EQ(f->modified_time, rows[i].date);
    }
    const std::string out = dir.file("out");
    CarveRun c = carve(dir, "-q -Q -T -t jpg,mp4,pdf -i '" + image + "' -o '" + out + "'");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read_file(out + "/jpg/2026-12-18 12.00.00.jpg"), fixture("carve/camera.jpg"));
    EXPECT_EQ(read_file(out + "/jpg/2026-12-18 12.00.00 (1).jpg"), fixture("carve/camera.jpg"));
    EXPECT_EQ(read_file(out + "/mp4/2020-08-27 23.16.12.mp4"), fixture("carve/dated.mp4"));
    EXPECT_EQ(read_file(out + "/jpg/" + std::to_string(placed[3].offset / 512) + ".jpg"), fixture("carve/photo.jpg"));
    // A document keeps its found name.
    EXPECT_EQ(read_file(out + "/pdf/" + std::to_string(placed[2].offset / 512) + ".pdf"), fixture("carve/notes.pdf"));
}

// What a file's own structure holds is part of it: the TIFF structure of a photo's
// Exif segment, a page's root element after its doctype. The every-byte scan finds the
// TIFF structure too (-n keeps it) and the page once; only the file is written, and it
// is not marked.
TEST(Carve, WhatAFilesStructureHoldsIsPartOfIt) {
    const struct {
        const char* fixture;
        const char* types;
        const char* folder;
        bool part_found;
    } rows[] = {{"carve/camera.jpg", "jpg,tif", "jpg", true}, {"carve/page.html", "html,htm", "htm", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        TempDir dir;
        const Bytes file = fixture(row.fixture);
        const std::string image = dir.file("card.img");
        write_image(image, 1 * kMiB, {{64 * 1024 + 77, file}});
        const std::string out = dir.file("out");
        CarveRun r = carve(dir, std::string("-Q -t ") + row.types + " -i '" + image + "' -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string audit = slurp(out + "/audit.txt");
        const std::string line = std::to_string((64 * 1024 + 77) / 512) + "." + row.folder + "\t" +
                                 std::to_string(64 * 1024 + 77) + "\t" + std::to_string(file.size()) + "\t" + row.folder + "\n";
        EXPECT_NE(audit.find(line), std::string::npos) << audit;
        EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 4) << "the header lines and the one file\n" << audit;
        CarveRun n = carve(dir, std::string("-Q -n -t ") + row.types + " -i '" + image + "' -o '" + dir.file("all") + "'");
        ASSERT_EQ(n.status, 0) << n.err;
        const std::string all = slurp(dir.file("all") + "/audit.txt");
        if (row.part_found)
            EXPECT_GT(std::count(all.begin(), all.end(), '\n'), 4) << "-n keeps the part too\n" << all;
        else
            EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4) << "the page, once\n" << all;
    }
}

TEST(Carve, HelpSaysWhichTypesExistInWhichKind) {
    TempDir dir;
    CarveRun r = carve(dir, "-h");
    EXPECT_EQ(r.status, 0);
    for (const char* line : {"  photos: jpg gif bmp png", "  documents: htm doc", " docx ", " sqlite ", "  other: ", " zip "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

TEST(Carve, UsageVersionAndErrors) {
    TempDir dir;
    std::string image = dir.file("card.img");
    write_image(image, 4096, {});
    const struct {
        std::string args;
        int status;
        const char* out_has;
        const char* err_has;
    } cases[] = {
        {"-h", 0, "Usage: pictavo-carve", nullptr},
        {"--help", 0, "Usage: pictavo-carve", nullptr},
        {"-V", 0, "1.0.0\n", nullptr},
        {"--version", 0, "1.0.0\n", nullptr},
        {"-y -i '" + image + "'", 1, nullptr, "Try `pictavo-carve -h` for more information.\n"},
        // A mistyped type is refused before anything is scanned or made, with the list.
        {"-t jgp -i '" + image + "' -o '" + dir.file("o1") + "'", 2, nullptr,
         "unknown file type \"jgp\"\npictavo-carve: known types: all jpg gif"},
        {"-t '' -i '" + image + "' -o '" + dir.file("o2") + "'", 2, nullptr, "known types: all jpg"},
        {"-q -t jpg", 1, nullptr, "no input given"},
        {"-q -t jpg -i '" + dir.file("missing") + "' -o '" + dir.file("o3") + "'", 1, nullptr, "missing"},
        {"-q -t jpg -i '" + dir.path() + "' -o '" + dir.file("o4") + "'", 1, nullptr,
         "is neither a regular file nor a block device"},
        // The output folder is refused with its reason before anything is scanned.
        {"-q -t jpg -i '" + image + "' -o '" + image + "/o5'", 1, nullptr, "/o5: cannot be made: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        CarveRun r = carve(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.out_has) {
            EXPECT_EQ(r.out.rfind(c.out_has, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
        }
        if (c.err_has) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    // The help names every type -t takes.
    CarveRun help = carve(dir, "-h");
    for (const char* type : {" jpg", " png", " wav", " pdf", " zip", " exe"})
        EXPECT_NE(help.out.find(type, help.out.find("Types for -t")), std::string::npos) << type << help.out;
    EXPECT_FALSE(exists(dir.file("o1")));
    EXPECT_FALSE(exists(dir.file("o2")));
    EXPECT_FALSE(exists(dir.file("o3")));
    EXPECT_FALSE(exists(dir.file("o4")));
}

TEST(Carve, NothingIsWrittenOntoTheInput) {
    // Found files written to a file system that lives on the input would overwrite the
    // very sectors being recovered: by the image, or by the loop device reading it.
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    TempDir dir;
    MountedImage fs(dir);
    if (!fs.ready) GTEST_SKIP() << "no loop device or ext2 mount available here";
    for (const std::string& input : {fs.image, fs.device}) {
        for (const std::string& out : {fs.point + "/found", fs.point + "/a/b", fs.point}) {
            SCOPED_TRACE(input + " -> " + out);
            CarveRun r = carve(dir, "-q -Q -t jpg -i '" + input + "' -o '" + out + "'");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("lies on the input being scanned"), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(exists(fs.point + "/found"));
    EXPECT_FALSE(exists(fs.point + "/a"));
    EXPECT_FALSE(exists(fs.point + "/audit.txt"));
    // A folder elsewhere is fine.
    CarveRun elsewhere = carve(dir, "-q -Q -t jpg -i '" + fs.device + "' -o '" + dir.file("out") + "'");
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

}  // namespace
