// The read-ahead window against plain positioned reads: on a mixed image, with files
// on block starts, across chunk boundaries, larger than a chunk and at the end of the
// input, both report the same files in the same order; the window reads each byte once.
// A mapped image file reports the same again, and a file cut short under a mapped scan
// ends that scan early without ending the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "core_support.h"
#include "engine/input_window.h"

namespace {

const char* kFixtures[] = {"carve/photo.jpg",   "carve/picture.png", "carve/picture.gif",
                           "carve/picture.bmp", "carve/clip.avi",    "carve/tone.wav",
                           "carve/clip.mov",    "carve/clip.mpg",    "carve/clip.wmv",
                           "carve/archive.zip", "carve/minutes.sxw", "carve/letter.doc",
                           "carve/budget.xls",  "carve/slides.ppt",  "carve/accessibility.dll",
                           "mvr/page.htm",      "carve/clip.mp4",    "carve/photo.heic"};

constexpr uint64_t kSize = 9 * kMiB + 3072 + 417;  // the last picture ends the input on a block start

struct Mixed {
    TempDir dir;
    std::string image;
    std::vector<Placement> placements;
    Bytes big1 = synthetic_jpeg(1536 * 1024, 21);  // larger than a 1 MiB chunk
    Bytes big2 = synthetic_jpeg(2600 * 1024, 22);
    uint64_t big1_at = 1 * kMiB - 64 * 1024;
    uint64_t big2_at = 4 * kMiB + 512 * 9;

    Mixed() {
        image = dir.file("mixed.img");
        placements.push_back({big1_at, big1});
        placements.push_back({big2_at, big2});
        // Each fixture three times: on a block start, across a chunk boundary, near the end.
        uint64_t start = 3 * kMiB;
        uint64_t end_zone = (kSize - 700 * 1024) / 4096 * 4096;
        int i = 0;
        for (const char* name : kFixtures) {
            Bytes b = fixture(name);
            placements.push_back({start, b});
            start += (b.size() + 4095) / 4096 * 4096 + 4096;
            uint64_t across = (7 * kMiB) - b.size() / 2 - ((7 * kMiB - b.size() / 2) % 512);
            if (i == 0) placements.push_back({across, b});
            placements.push_back({end_zone + 4096, b});
            end_zone += (b.size() + 4095) / 4096 * 4096;
            ++i;
        }
        // One more picture ending exactly with the input.
        Bytes tail = fixture("mvr/photo.jpg");
        placements.push_back({kSize - tail.size(), tail});
        write_image(image, kSize, placements, 77);
    }
};

struct Failing {
    std::set<uint64_t> bad;
};
long failing_read(int fd, void* buf, size_t len, uint64_t offset, void* ctx) {
    auto* f = static_cast<Failing*>(ctx);
    for (uint64_t s = offset / 512 * 512; s < offset + len; s += 512) {
        if (!f->bad.count(s)) continue;
        if (s <= offset) {
            errno = EIO;
            return -1;
        }
        len = s - offset;
        break;
    }
    return static_cast<long>(pread(fd, buf, len, static_cast<off_t>(offset)));
}

void expect_found(const std::vector<Found>& files, uint64_t offset, uint64_t size) {
    for (const Found& f : files)
        if (f.offset == offset && f.size == size) return;
    ADD_FAILURE() << "no file of " << size << " bytes at " << offset;
}

TEST(WindowAgainstPlainReads, SameFilesOnAMixedImage) {
    Mixed m;
    const std::vector<std::vector<std::string>> runs = {
        {"-q", "-k", "1", "-i", m.image},  // every type of "all"
        {"-q", "-k", "1", "-t",
         "jpg,png,gif,bmp,mpg,avi,wmv,mov,wav,vjpeg,rif,qt,pdf,doc,htm,xls,ppt,cpp,sxw,sxc,sxi,wpd", "-i", m.image},
        {"-k", "2", "-t", "jpg,png,gif,bmp,rif,htm,zip,exe", "-i", m.image},  // every position
        {"-q", "-k", "1", "-s", "3", "-i", m.image},  // a start inside the first page
        // A start 1 MiB and a page in: the mapping lies at no large page's start of the file.
        {"-q", "-k", "1", "-s", "2056", "-i", m.image},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
        // Bytes after the skipped blocks.
        const auto skip_arg = std::find(args.begin(), args.end(), "-s");
        const uint64_t skipped = skip_arg == args.end() ? 0 : std::stoull(*(skip_arg + 1)) * 512;
        const uint64_t scanned = kSize - skipped;
        EngineTuning plain{};
        plain.plain_reads = 1;
        EngineTuning inline_window{};
        inline_window.no_read_thread = 1;
        inline_window.no_map = 1;
        EngineTuning window{};
        window.no_map = 1;
        ScanResult p = scan(args, &plain);
        ScanResult w = scan(args, &window);
        ScanResult wi = scan(args, &inline_window);
        EngineTuning mapped_inline{};
        mapped_inline.no_read_thread = 1;
        ScanResult mapped = scan(args);  // the image file mapped
        ScanResult mi = scan(args, &mapped_inline);
        ASSERT_EQ(p.result, kSearchDone);
        // Every placement of the first two runs' types is found (each fixture three or
        // two times, both large pictures, the one ending the input), each file once
        // (a RIFF file by one of rif, avi and wav).
        EXPECT_GE(p.files.size(), 32u);
        EXPECT_EQ(w.files, p.files);
        EXPECT_EQ(wi.files, p.files);
        EXPECT_EQ(mapped.files, p.files);
        EXPECT_EQ(mi.files, p.files);
        EXPECT_EQ(mi.stats.bytes_read, scanned);
        EXPECT_EQ(w.folders, p.folders);
        EXPECT_EQ(mapped.folders, p.folders);
        EXPECT_EQ(mapped.stats.bytes_read, scanned);
        EXPECT_EQ(mapped.stats.rereads, p.stats.rereads);
        EXPECT_EQ(mapped.stats.window_rereads, mapped.stats.rereads);
        if (skipped <= m.big1_at) expect_found(p.files, m.big1_at, m.big1.size());
        expect_found(p.files, m.big2_at, m.big2.size());
        // The window reads the input once; the plain path reads the longer looks again.
        EXPECT_EQ(w.stats.bytes_read, scanned);
        EXPECT_EQ(wi.stats.bytes_read, scanned);
        EXPECT_GT(p.stats.bytes_read, scanned);
        EXPECT_EQ(w.stats.rereads, p.stats.rereads);
        EXPECT_EQ(w.stats.window_rereads, w.stats.rereads);
    }
}

TEST(WindowAgainstPlainReads, SameFilesWithUnreadableSectors) {
    Mixed m;
    Failing f;
    for (uint64_t s = 512 * 3; s < kSize; s += 997 * 512) f.bad.insert(s);
    f.bad.insert(m.big2_at + 1000 * 512);
    EngineTuning plain{};
    plain.plain_reads = 1;
    plain.read = failing_read;
    plain.read_ctx = &f;
    EngineTuning window{};
    window.read = failing_read;
    window.read_ctx = &f;
    ScanResult p = scan({"-q", "-k", "1", "-i", m.image}, &plain);
    ScanResult w = scan({"-q", "-k", "1", "-i", m.image}, &window);
    ASSERT_EQ(p.result, kSearchDone);
    EXPECT_EQ(w.files, p.files);
    EXPECT_EQ(w.stats.read_errors, f.bad.size());
    expect_found(w.files, m.big2_at, m.big2.size());
    expect_found(w.files, kSize - fixture("mvr/photo.jpg").size(), fixture("mvr/photo.jpg").size());
}

}  // namespace

namespace {

struct Cutter {
    std::string image;
    uint64_t cut_to;
    bool cut = false;
    uint64_t files = 0;
};
// Cuts the image short at the first progress report past the start.
int cut_on_progress(uint64_t, uint64_t position, sPodFile* file, void* user_data) {
    auto* c = static_cast<Cutter*>(user_data);
    if (file) c->files++;
    if (!c->cut && position > 0) {
        c->cut = truncate(c->image.c_str(), static_cast<off_t>(c->cut_to)) == 0;
    }
    return 0;
}

}  // namespace

TEST(MappedInput, FileCutShortDuringTheScan) {
    // The cut lands inside pages already brought in for the scan and before others.
    // With pictures up to 20 MiB every page is brought in at the first large one; with
    // gif and png only, pages past the cut are found missing before the scan looks.
    // Where that happens is only certain when the scanning thread brings the pages in
    // itself: the faulting-in thread may have brought in the whole input before the
    // cut, or not yet reached it. With that thread the scan must still end well.
    struct Case {
        uint64_t cut_to;
        const char* types;
    };
    EngineTuning no_thread{};
    no_thread.no_read_thread = 1;
    for (const EngineTuning* tuning : {static_cast<const EngineTuning*>(&no_thread),
                                       static_cast<const EngineTuning*>(nullptr)}) {
        for (const Case& k : {Case{0, "all"}, Case{2 * kMiB + 1000, "all"}, Case{5 * kMiB, "all"},
                              Case{5 * kMiB + 100, "gif,png"}}) {
            SCOPED_TRACE(std::to_string(k.cut_to) + " " + k.types + (tuning ? "" : " with the thread"));
            const uint64_t cut_to = k.cut_to;
            std::string types = k.types;
            Mixed m;
            Cutter c{m.image, cut_to};
            std::string image = m.image;
            std::vector<char*> argv = {const_cast<char*>("search"), const_cast<char*>("-q"),
                                       const_cast<char*>("-Q"), const_cast<char*>("-k"),
                                       const_cast<char*>("1"), const_cast<char*>("-t"), types.data(),
                                       const_cast<char*>("-i"), image.data(), nullptr};
            sPodDir* partition = NewPodDir("partition", nullptr, nullptr);
            EngineStats stats{};
            int r = search_tuned(static_cast<int>(argv.size()) - 1, argv.data(), partition,
                                 cut_on_progress, &c, tuning, &stats);
            FreePodDir(partition);
            EXPECT_EQ(r, kSearchDone);
            EXPECT_TRUE(c.cut);
            // Pages brought in before the cut and gone after it count as unreadable; pages
            // found missing first end the input there.
            if (tuning && types == "all") {
                EXPECT_GT(stats.read_errors, 0u);
            }
            if (tuning && types != "all") {
                EXPECT_LT(stats.bytes_read, kSize);
            }
            // The same image whole still gives every file.
            Mixed again;
            ScanResult whole = scan({"-q", "-k", "1", "-t", types, "-i", again.image});
            EXPECT_GT(whole.files.size(), c.files);
        }
    }
}

TEST(WindowAgainstPlainReads, PictureEndingAroundAChunkEnd) {
    // The footer ends before, exactly at, across and after the first 1 MiB chunk's end;
    // the longer look goes on from where the chunk's own search stopped.
    TempDir dir;
    for (int d : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(d);
        const uint64_t at = kMiB - 600 * 512;
        Bytes jpeg = synthetic_jpeg(600 * 512 + d, 40 + d);
        std::string image = dir.file("edge.img");
        write_image(image, 3 * kMiB, {{at, jpeg}}, 5);
        EngineTuning plain{};
        plain.plain_reads = 1;
        for (const EngineTuning* tuning : {static_cast<const EngineTuning*>(nullptr),
                                           static_cast<const EngineTuning*>(&plain)}) {
            ScanResult r = scan({"-q", "-k", "1", "-t", "jpg", "-i", image}, tuning);
            ASSERT_EQ(r.files.size(), 1u);
            EXPECT_EQ(r.files[0].offset, at);
            EXPECT_EQ(r.files[0].size, jpeg.size());
        }
    }
}

bool one_processor() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof(cpus), &cpus) != 0 || CPU_COUNT(&cpus) < 2;
}

const uint8_t kJpegFooter[2] = {0xFF, 0xD9};

// An image file mapped with threads that note the JPEG footer's places ahead.
struct NotingWindow {
    std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
    InputInfo input;
    std::unique_ptr<InputWindow> window;

    NotingWindow(const std::string& image, int fd, uint64_t size)
        : input{const_cast<char*>(image.c_str()), size, fd, 0, 512, 0} {
        state->program_name = "test";
        state->mode = ENGINE_QUIET;
        window.reset(open_mapped_input(state.get(), &input, 0, size, true, kJpegFooter));
    }
};

TEST(MappedInput, NotedFooterPlacesMatchASearch) {
    // The thread notes places up to 64 MiB past the kept start and then waits, so the
    // notes' edge stays put while questions across it are asked; then the start moves
    // on and the notes follow. Footers lie on the notes' edges, on the edges of the
    // thread's 4 MiB steps, back to back and after a lone first byte. Answers must not
    // depend on how far the notes have come.
    if (one_processor()) GTEST_SKIP() << "one processor: a mapped input notes nothing ahead";
    TempDir dir;
    const uint64_t size = 140 * kMiB + 123;
    std::map<uint64_t, uint8_t> written;  // the rest of the (sparse) file reads as zeros
    auto put_pair = [&](uint64_t p) {
        written[p] = 0xFF;
        written[p + 1] = 0xD9;
    };
    for (uint64_t p : {uint64_t{0}, 4 * kMiB - 1, 4 * kMiB - 2, 12 * kMiB + 1, 64 * kMiB - 4,
                       64 * kMiB - 1, 108 * kMiB - 1, 108 * kMiB, 128 * kMiB - 1, size - 2})
        put_pair(p);
    written[100 * kMiB - 1] = 0xFF;  // a first byte alone
    std::string image = dir.file("pairs.img");
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, b] : written) ASSERT_EQ(pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
    std::vector<uint64_t> real;
    for (const auto& [at, b] : written) {
        auto next = written.find(at + 1);
        if (b == 0xFF && next != written.end() && next->second == 0xD9) real.push_back(at);
    }
    auto first_pair = [&](uint64_t from, uint64_t to) {
        auto it = std::lower_bound(real.begin(), real.end(), from);
        return it != real.end() && *it + 2 <= to ? *it : UINT64_MAX;
    };

    NotingWindow noting(image, fd, size);
    InputWindow* window = noting.window.get();
    ASSERT_TRUE(window);
    const uint8_t* pair = kJpegFooter;

    auto ask = [&](uint64_t kept) {
        std::vector<std::pair<uint64_t, uint64_t>> questions;
        for (uint64_t p : real)
            for (int64_t d : {-3, -2, -1, 0, 1, 2}) {
                auto from = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(p) + d));
                if (from < kept) continue;
                for (uint64_t len : {uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{4096}, 5 * kMiB})
                    questions.push_back({from, std::min(size, from + len)});
            }
        for (const auto& [from, to] : questions) {
            if (to < from + 2) continue;  // no room for a footer: left to the caller
            uint64_t at = 0;
            uint64_t got = 0;
            ASSERT_TRUE(window->view(from, to - from, &got));
            ASSERT_TRUE(window->find_pair(pair, from, to, &at)) << from << " " << to;
            ASSERT_EQ(at, first_pair(from, to)) << "from " << from << " to " << to;
        }
    };
    ask(0);  // while the first notes are made
    usleep(300 * 1000);
    ask(0);
    window->release(44 * kMiB);
    ask(44 * kMiB);
    usleep(300 * 1000);
    ask(44 * kMiB);
    noting.window.reset();
    close(fd);
}

TEST(MappedInput, AFooterOverAndOverIsSearchedWhereNotesWouldNotFit) {
    // 6 MiB of nothing but the pair, zeros, then one pair: the threads stop noting
    // (the notes would take more memory than they save), and every answer the window
    // still gives is the search's, before and after they stop.
    if (one_processor()) GTEST_SKIP() << "one processor: a mapped input notes nothing ahead";
    TempDir dir;
    const uint64_t dense = 6 * kMiB;
    const uint64_t size = 10 * kMiB;
    const uint64_t lone = 8 * kMiB + 7;
    Bytes bytes(size, 0);
    for (uint64_t p = 0; p < dense; p += 2) {
        bytes[p] = 0xFF;
        bytes[p + 1] = 0xD9;
    }
    bytes[lone] = 0xFF;
    bytes[lone + 1] = 0xD9;
    std::string image = dir.file("pairs.img");
    write_file(image, bytes);
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    NotingWindow noting(image, fd, size);
    InputWindow* window = noting.window.get();
    ASSERT_TRUE(window);
    const uint8_t* pair = kJpegFooter;
    auto first_pair = [&](uint64_t from, uint64_t to) {
        for (uint64_t p = from; p + 2 <= to; ++p)
            if (bytes[p] == 0xFF && bytes[p + 1] == 0xD9) return p;
        return UINT64_MAX;
    };
    // Each round moves the kept start on, so the threads go further.
    for (uint64_t kept : {uint64_t{0}, 3 * kMiB, 7 * kMiB}) {
        window->release(kept);
        for (uint64_t from : {uint64_t{1}, 2 * kMiB + 1, dense - 3, dense - 1, dense, lone - 1, lone, lone + 1}) {
            if (from < kept) continue;
            const uint64_t to = std::min(size, from + 5 * kMiB);
            uint64_t got = 0;
            ASSERT_TRUE(window->view(from, to - from, &got));
            uint64_t at = 0;
            if (window->find_pair(pair, from, to, &at)) {
                EXPECT_EQ(at, first_pair(from, to)) << from;
            }
        }
    }
    noting.window.reset();
    close(fd);
}

TEST(MappedInput, ABusErrorSentByAProcessStillEndsIt) {
    // A mapped scan leaves its bus-error handler in place for the scans after it; a
    // signal that no fault raised must still end the process as it did before.
    TempDir dir;
    std::string image = dir.file("small.img");
    write_image(image, 256 * 1024, {{4096, fixture("mvr/photo.jpg")}});
    EXPECT_EXIT(
        {
            ScanResult r = scan({"-q", "-Q", "-t", "jpg", "-i", image});
            if (r.files.size() != 1) _exit(2);
            kill(getpid(), SIGBUS);
            usleep(500000);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}
