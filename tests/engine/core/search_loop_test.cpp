// The search loop over real image files: quick-mode alignment, candidates that need
// a longer look (inside a chunk and near the end of the input), continuations that
// would not move on, short last chunks, stops, unreadable sectors, block devices,
// and the naming of found files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core_support.h"
#include "engine/engine_internal.h"
#include "engine/extractors.h"
#include "engine/found_file.h"
#include "wire/pod.h"

namespace {

// --- quick mode and real extractors -----------------------------------------------

TEST(SearchLoop, QuickModeTestsBlockStartsOnly) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    const uint64_t aligned = 1 * kMiB + 512 * 3;
    const uint64_t unaligned = 2 * kMiB + 100;
    write_image(image, 3 * kMiB, {{aligned, jpg}, {unaligned, jpg}});

    ScanResult quick = scan({"-q", "-k", "1", "-t", "jpg", "-i", image});
    ASSERT_EQ(quick.result, kSearchDone);
    EXPECT_EQ(quick.files, (std::vector<Found>{{"jpg", "2051.jpg", aligned, jpg.size()}}));

    ScanResult full = scan({"-k", "1", "-t", "jpg", "-i", image});
    EXPECT_EQ(full.files, (std::vector<Found>{{"jpg", "2051.jpg", aligned, jpg.size()},
                                              {"jpg", "4096.jpg", unaligned, jpg.size()}}));
}

// Skipped blocks are not searched, and found offsets stay offsets in the input, so a
// copy taken at them reads the file.
TEST(SearchLoop, SkippedBlocksAreNotSearchedAndOffsetsStayAbsolute) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    write_image(image, 1 * kMiB, {{2048, jpg}, {8192, jpg}});
    ScanResult r = scan({"-q", "-s", "8", "-t", "jpg", "-i", image});
    EXPECT_EQ(r.files, (std::vector<Found>{{"jpg", "16.jpg", 8192, jpg.size()}}));
    EXPECT_EQ(r.stats.bytes_read, 1 * kMiB - 4096);
}

// An input named by a descriptor link is the file held open, even once its name
// is gone and taken by another file.
TEST(SearchLoop, AnInputGivenByItsDescriptorIsTheFileHeldOpen) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    write_image(image, 64 * 1024, {{4096, jpg}});
    int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(image.c_str()), 0);
    write_image(image, 64 * 1024, {});  // another file under the old name
    ScanResult r = scan({"-q", "-t", "jpg", "-i", "/proc/self/fd/" + std::to_string(fd)});
    close(fd);
    EXPECT_EQ(r.files, (std::vector<Found>{{"jpg", "8.jpg", 4096, jpg.size()}}));
}

TEST(SearchLoop, AnInputShorterThanABlockHasItsFirstBlockTested) {
    TempDir dir;
    Bytes gif = fixture("mvr/drawing.gif");
    ASSERT_LT(gif.size(), 512u);
    write_file(dir.file("tiny.gif"), gif);
    ScanResult r = scan({"-q", "-t", "gif", "-i", dir.file("tiny.gif")});
    EXPECT_EQ(r.files, (std::vector<Found>{{"gif", "0.gif", 0, gif.size()}}));
}

// A false JPEG header near the end of a chunk needs a longer look and is then
// passed over; the real picture after it in the same chunk must still be found.
TEST(SearchLoop, TheRestOfAChunkIsSearchedAfterALongerLook) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    // APP0 claims 65520 bytes: more than the 40960 left in the chunk.
    Bytes fake = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 'J', 'F', 'I', 'F', 0};
    const uint64_t fake_at = 1 * kMiB - 40960;
    const uint64_t jpg_at = 1 * kMiB - 20480;
    write_image(image, 3 * kMiB, {{fake_at, fake}, {jpg_at, jpg}});
    ScanResult r = scan({"-q", "-k", "1", "-t", "jpg", "-i", image});
    EXPECT_EQ(r.files, (std::vector<Found>{{"jpg", std::to_string(jpg_at / 512) + ".jpg", jpg_at, jpg.size()}}));
    EXPECT_EQ(r.stats.rereads, 1u);
}

// A picture that crosses a chunk boundary with far less than the type's 20 MiB
// limit left in the input is found: the longer look reads what there is.
TEST(SearchLoop, CandidatesNearTheEndOfTheInputAreReadToTheEnd) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes big = synthetic_jpeg(300000, 3);
    Bytes last = synthetic_jpeg(5000, 4);
    const uint64_t size = 2 * kMiB + 400 * 1024;
    const uint64_t big_at = 2 * kMiB - 100 * 1024;   // crosses into the short last chunk
    const uint64_t last_at = size - last.size();      // ends with the input, in one chunk
    write_image(image, size, {{big_at, big}, {last_at - last_at % 512, last}});
    ScanResult r = scan({"-q", "-k", "1", "-t", "jpg", "-i", image});
    uint64_t last_placed = last_at - last_at % 512;
    EXPECT_EQ(r.files, (std::vector<Found>{{"jpg", std::to_string(big_at / 512) + ".jpg", big_at, big.size()},
                                           {"jpg", std::to_string(last_placed / 512) + ".jpg", last_placed, last.size()}}));
}

// A document whose end marker is the input's last bytes is carved to the end of
// the input; the same document inside the input keeps the byte after its marker.
TEST(SearchLoop, ADocumentEndingWithTheInputIsCarvedToItsEnd) {
    std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    while (body.size() < 700) body += "% a line of the document that is not its end\n";
    body += "%%EOF";
    for (bool at_end : {true, false}) {
        SCOPED_TRACE(at_end ? "ends the input" : "inside the input");
        // Inside the input the marker's line end is the document's last byte.
        const std::string whole = at_end ? body : body + "\n";
        const Bytes pdf(whole.begin(), whole.end());
        TempDir dir;
        std::string image = dir.file("card.img");
        const uint64_t at = 3 * kMiB - 64 * 1024;
        const uint64_t size = at_end ? at + pdf.size() : 3 * kMiB;
        write_image(image, size, {{at, pdf}});
        for (const char* chunk : {"1", "4"}) {
            ScanResult r = scan({"-q", "-k", chunk, "-t", "pdf", "-i", image});
            EXPECT_EQ(r.files, (std::vector<Found>{{"pdf", std::to_string(at / 512) + ".pdf", at, pdf.size()}}))
                << "chunk " << chunk << " MiB";
        }
    }
}

// A compound document whose last sector in use lies past the end of the input is cut
// to the input's end rather than dropped.
TEST(SearchLoop, ACompoundDocumentCutByTheInputsEndIsKept) {
    Bytes doc = fixture("carve/letter.doc");
    ASSERT_GT(doc.size(), 1024u);
    doc.resize(doc.size() - 512);
    TempDir dir;
    std::string image = dir.file("card.img");
    const uint64_t at = 2 * kMiB;
    write_image(image, at + doc.size(), {{at, doc}});
    ScanResult r = scan({"-q", "-k", "1", "-t", "doc", "-i", image});
    EXPECT_EQ(r.files, (std::vector<Found>{{"doc", std::to_string(at / 512) + ".doc", at, doc.size()}}));
}

// Types that share a header see the same file: the first type in the list reports
// it, the others do not report it again.
TEST(SearchLoop, AFileFoundByTwoTypesIsReportedOnce) {
    const Bytes doc = fixture("carve/letter.doc"), sxw = fixture("carve/minutes.sxw");
    TempDir dir;
    std::string image = dir.file("card.img");
    const uint64_t doc_at = 64 * 1024, sxw_at = 1 * kMiB + 4096;
    write_image(image, 2 * kMiB, {{doc_at, doc}, {sxw_at, sxw}});
    ScanResult r = scan({"-q", "-t", "doc,ole,zip,sxw", "-i", image});
    EXPECT_EQ(r.files, (std::vector<Found>{{"doc", std::to_string(doc_at / 512) + ".doc", doc_at, doc.size()},
                                           {"zip", std::to_string(sxw_at / 512) + ".sxw", sxw_at, sxw.size()}}));
}

// A C source longer than a chunk is one file: the next chunks' passes go on after it
// instead of finding it again from their starts.
TEST(SearchLoop, ASourceLongerThanAChunkIsFoundOnce) {
    // Every block starts with an include line, so every chunk starts with a candidate.
    std::string text;
    for (int i = 0; text.size() < 1536 * 1024; ++i) {
        std::string block = "#include <part" + std::to_string(i) + ".h>\nint value" + std::to_string(i) + ";\n";
        block.resize(511, ' ');
        text += block + "\n";
    }
    const Bytes source(text.begin(), text.end());
    TempDir dir;
    std::string image = dir.file("card.img");
    const uint64_t at = 4096;
    write_image(image, 3 * kMiB, {{at, source}, {at + source.size(), Bytes(512, 0)}});
    ScanResult r = scan({"-q", "-k", "1", "-t", "cpp", "-i", image});
    EXPECT_EQ(r.files, (std::vector<Found>{{"cpp", std::to_string(at / 512) + ".cpp", at, source.size()}}));
}

// --- the loop with a probe in place of the extractor --------------------------------

struct ProbeCall {
    uint64_t absolute;    // candidate's offset in the input
    uint64_t available;
    bool tail_zero;       // the 128 bytes after the available ones are zeros
};

struct Probe {
    std::vector<ProbeCall> calls;
    std::function<int64_t(const ProbeCall&)> answer;  // continuation from the candidate, -1 null
    bool check_tail = false;
    Bytes image;
};
Probe* g_probe = nullptr;

PICTAVO_EXTRACTOR(probe_extractor) {
    const uint8_t* candidate = cand.start;
    ProbeCall call{cand.absolute, cand.available, true};
    if (g_probe->check_tail)
        for (int i = 0; i < 128; ++i) call.tail_zero = call.tail_zero && candidate[cand.available + i] == 0;
    // The bytes are the input's, as far as they are available.
    const Bytes& img = g_probe->image;
    EXPECT_EQ(
        memcmp(candidate, img.data() + call.absolute, std::min<uint64_t>(cand.available, img.size() - call.absolute)),
        0);
    EXPECT_LE(call.absolute + cand.available, img.size());
    if (g_probe->calls.size() > 1000) {
        ADD_FAILURE() << "the search does not move on";
        return nullptr;
    }
    g_probe->calls.push_back(call);
    int64_t next = g_probe->answer(call);
    return next < 0 ? nullptr : candidate + next;
}

struct Rig {
    std::string path;
    EngineState state{};
    sPodDir* partition = nullptr;

    Rig(const std::string& image, int chunk_mib, uint64_t max_len, int mode, bool plain) : path(image) {
        char* argv[] = {const_cast<char*>("search"), nullptr};
        initialize_state(&state, 1, argv);
        partition = NewPodDir("p", nullptr, nullptr);
        state.mode = mode;
        state.chunk = chunk_mib;
        state.tuning.plain_reads = plain ? 1 : 0;
        set_search_def(&state, "jpg", static_cast<uint32_t>(max_len >> 32), static_cast<uint32_t>(max_len));
        hang_type_folders(&state, partition);
        state.search_spec[0].extractor = probe_extractor;
    }
    ~Rig() {
        free_state(&state);
        FreePodDir(partition);
    }
    void run() {
        InputInfo input{};
        input.name = const_cast<char*>(path.c_str());
        input.fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(input.fd, 0);
        input.sector_size = 512;
        input.total_bytes = find_file_size(input.fd, &input.sector_size);
        search_stream(&state, &input);
        close(input.fd);
    }
};

const Bytes kJpgHead = {0xFF, 0xD8, 0xFF, 0xE0};

std::vector<uint64_t> offsets(const std::vector<ProbeCall>& calls) {
    std::vector<uint64_t> out;
    for (const ProbeCall& c : calls) out.push_back(c.absolute);
    return out;
}

class ProbeTest : public ::testing::TestWithParam<bool> {  // plain reads or the window
protected:
    void SetUp() override { g_probe = &probe; }
    void TearDown() override { g_probe = nullptr; }
    void make(uint64_t size, const std::vector<uint64_t>& heads) {
        std::vector<Placement> placements;
        for (uint64_t at : heads) placements.push_back({at, kJpgHead});
        write_image(dir.file("card.img"), size, placements);
        probe.image = read_file(dir.file("card.img"));
    }
    TempDir dir;
    Probe probe;
};

// Answers at or before the candidate, and nulls with the whole limit in the chunk,
// move on to just past the header: the next block in quick mode.
TEST_P(ProbeTest, ContinuationsThatWouldNotMoveOn) {
    make(1 * kMiB, {0, 1024, 2048, 4096, 8192});
    probe.answer = [](const ProbeCall& c) -> int64_t {
        switch (c.absolute) {
            case 0: return 0;        // the candidate itself
            case 1024: return -4;    // before it
            case 2048: return -1;    // null, but 4096 bytes (the limit) are there
            default: return 1;
        }
    };
    Rig rig(dir.file("card.img"), 1, 4096, ENGINE_QUICK | ENGINE_QUIET, GetParam());
    rig.run();
    // Each candidate once: no longer look, no second visit.
    EXPECT_EQ(offsets(probe.calls), (std::vector<uint64_t>{0, 1024, 2048, 4096, 8192}));
    EXPECT_EQ(rig.state.stats.rereads, 0u);
}

// Null with less than the limit in the chunk: one longer look with min(limit, bytes
// left in the input); its continuation maps back into the chunk and the pass goes on.
TEST_P(ProbeTest, ALongerLookContinuesThePass) {
    const uint64_t size = 2 * kMiB + 3000;
    const uint64_t near_end = 1 * kMiB - 512;
    make(size, {near_end - 8192, near_end, 2 * kMiB});
    probe.answer = [&](const ProbeCall& c) -> int64_t {
        if (c.absolute == near_end - 8192) return c.available < 10000 ? -1 : 600;  // longer look: on
        if (c.absolute == near_end) return -1;                                    // both times null
        return 10;
    };
    Rig rig(dir.file("card.img"), 1, 20 * kMiB, ENGINE_QUICK | ENGINE_QUIET, GetParam());
    rig.run();
    ASSERT_EQ(offsets(probe.calls),
              (std::vector<uint64_t>{near_end - 8192, near_end - 8192, near_end, near_end, 2 * kMiB}));
    EXPECT_EQ(probe.calls[0].available, 8192u + 512);
    EXPECT_EQ(probe.calls[1].available, size - (near_end - 8192));
    EXPECT_EQ(probe.calls[3].available, size - near_end);
    // In the last chunk everything to the end is already there: no second look.
    EXPECT_EQ(probe.calls[4].available, size - 2 * kMiB);
    EXPECT_EQ(rig.state.stats.rereads, 2u);
}

// The last chunk is short: what follows its data reads as zeros, not as the
// previous chunk's bytes.
TEST_P(ProbeTest, AShortLastChunkHasAZeroedTail) {
    const uint64_t size = 1 * kMiB + 1000;
    make(size, {1 * kMiB + 512});
    probe.answer = [](const ProbeCall&) -> int64_t { return 4; };
    probe.check_tail = true;
    Rig rig(dir.file("card.img"), 1, 1000, ENGINE_QUICK | ENGINE_QUIET, GetParam());
    rig.run();
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].available, 488u);
    EXPECT_TRUE(probe.calls[0].tail_zero);
}

INSTANTIATE_TEST_SUITE_P(Reads, ProbeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "plain" : "window"; });

// --- stops -----------------------------------------------------------------------

TEST(SearchLoop, AStopEndsTheScan) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    std::vector<Placement> placements;
    for (uint64_t mib = 0; mib < 8; ++mib) placements.push_back({mib * kMiB + 4096, jpg});
    write_image(image, 48 * kMiB, placements);
    for (const char* quiet : {"-q", "-Q"}) {
        for (int plain = 0; plain < 2; ++plain) {
            SCOPED_TRACE(std::string(quiet) + (plain ? " plain" : " window"));
            EngineTuning tuning{};
            tuning.plain_reads = plain;
            ScanResult r = scan({"-q", quiet, "-k", "1", "-t", "jpg,png", "-i", image}, &tuning, 1);
            EXPECT_EQ(r.files.size(), 1u);
            // Not read to its end: one chunk, or what the window holds ahead (22 MiB).
            EXPECT_LE(r.stats.bytes_read, plain ? 1 * kMiB : 24 * kMiB);
        }
    }
}

// --- read errors -----------------------------------------------------------------

struct BadSectors {
    std::mutex mutex;              // the window reads on two threads
    std::set<uint64_t> bad;        // always fail
    std::set<uint64_t> flaky;      // fail once
    std::set<uint64_t> failed_once;
    int attempts_on_bad = 0;
};

long failing_read(int fd, void* buf, size_t len, uint64_t offset, void* ctx) {
    auto* s = static_cast<BadSectors*>(ctx);
    std::unique_lock<std::mutex> lock(s->mutex);
    for (uint64_t sector = offset / 512 * 512; sector < offset + len; sector += 512) {
        bool always = s->bad.count(sector) > 0;
        bool once = s->flaky.count(sector) > 0 && !s->failed_once.count(sector);
        if (!always && !once) continue;
        if (sector <= offset) {
            if (once) s->failed_once.insert(sector);
            if (always) s->attempts_on_bad++;
            errno = EIO;
            return -1;
        }
        len = sector - offset;  // a device returns what lies before the bad sector
        break;
    }
    lock.unlock();
    return static_cast<long>(pread(fd, buf, len, static_cast<off_t>(offset)));
}

TEST(SearchLoop, UnreadableSectorsReadAsZerosAndTheScanGoesOn) {
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes a = synthetic_jpeg(200000, 1);
    Bytes b = fixture("mvr/photo.jpg");
    const uint64_t a_at = 8192, b_at = 3 * kMiB + 512;
    write_image(image, 4 * kMiB, {{a_at, a}, {b_at, b}});
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain ? "plain" : "window");
        BadSectors sectors;
        sectors.bad = {a_at + 100 * 512, 2 * kMiB + 512 * 7};  // inside a's scan data; in filler
        sectors.flaky = {b_at};                               // b's first sector, readable on retry
        EngineTuning tuning{};
        tuning.plain_reads = plain;
        tuning.read = failing_read;
        tuning.read_ctx = &sectors;
        ScanResult r = scan({"-q", "-k", "1", "-t", "jpg", "-i", image}, &tuning);
        ASSERT_EQ(r.result, kSearchDone);
        // a keeps its length (zeros cannot end it early); b after the errors is found.
        EXPECT_EQ(r.files, (std::vector<Found>{{"jpg", "16.jpg", a_at, a.size()},
                                               {"jpg", std::to_string(b_at / 512) + ".jpg", b_at, b.size()}}));
        EXPECT_EQ(r.stats.read_errors, 2u);
        EXPECT_EQ(r.stats.bytes_read, 4 * kMiB - 2 * 512);
        EXPECT_EQ(sectors.failed_once.size(), 1u);
        // Each bad sector: the read that reached it and one retry.
        EXPECT_EQ(sectors.attempts_on_bad, 4);
    }
}

// --- block devices ---------------------------------------------------------------

TEST(SearchLoop, ABlockDeviceIsScannedLikeItsImage) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    TempDir dir;
    std::string image = dir.file("card.img");
    Bytes jpg = fixture("mvr/photo.jpg");
    write_image(image, 2 * kMiB, {{1 * kMiB - 4096, synthetic_jpeg(9000, 5)}, {1 * kMiB + 512, jpg}});
    std::string cmd = "losetup --find --show --read-only '" + image + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char dev[128] = "";
    if (p) {
        if (!fgets(dev, sizeof(dev), p)) dev[0] = '\0';
        pclose(p);
    }
    std::string device(dev);
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    if (device.empty()) GTEST_SKIP() << "no loop device available here";
    int fd = open(device.c_str(), O_RDONLY);
    int sector = 0;
    uint64_t size = fd >= 0 ? find_file_size(fd, &sector) : 0;
    if (fd >= 0) close(fd);
    ScanResult on_device = scan({"-q", "-k", "1", "-t", "jpg", "-i", device});
    ScanResult on_image = scan({"-q", "-k", "1", "-t", "jpg", "-i", image});
    std::string detach = "losetup -d '" + device + "'";
    EXPECT_EQ(system(detach.c_str()), 0);
    EXPECT_EQ(size, 2 * kMiB);
    EXPECT_EQ(sector, 512);
    EXPECT_EQ(on_device.files.size(), 2u);
    EXPECT_EQ(on_device.files, on_image.files);
    EXPECT_EQ(on_device.stats.input_bytes, 2 * kMiB);
}

// --- found-file records ----------------------------------------------------------

struct Seen {
    std::vector<std::pair<uint64_t, uint64_t>> calls;  // total, position
};
int note(uint64_t total, uint64_t position, sPodFile*, void* user_data) {
    static_cast<Seen*>(user_data)->calls.push_back({total, position});
    return kEngineStop;  // ignored for found-file calls
}

TEST(FoundFiles, NamesCountOffsetsInBlocks) {
    char* argv[] = {const_cast<char*>("search"), nullptr};
    EngineState state{};
    initialize_state(&state, 1, argv);
    sPodDir* partition = NewPodDir("p", nullptr, nullptr);
    Seen seen;
    state.callback = note;
    state.user_data = &seen;
    ASSERT_EQ(set_search_def(&state, "jpg", 0, 0), 1);
    hang_type_folders(&state, partition);
    SearchSpec* spec = &state.search_spec[0];
    EXPECT_EQ(write_to_disk(&state, spec, 100, nullptr, 512), 1);
    EXPECT_EQ(write_to_disk(&state, spec, 200, nullptr, 1024), 1);
    free(spec->extension);
    spec->extension = strdup("jfif");  // a suffix an extractor chose
    EXPECT_EQ(write_to_disk(&state, spec, 300, nullptr, 1500), 1);
    state.block = 4096;
    EXPECT_EQ(write_to_disk(&state, spec, 400, nullptr, 8192), 1);

    std::vector<std::string> names;
    for (sPodFile* f = spec->folder->first_file; f; f = f->next_file) {
        names.push_back(f->name);
        EXPECT_EQ(f->parent, spec->folder);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1.jpg", "2.jpg", "2.jfif", "2.jfif"}));
    EXPECT_EQ(spec->folder->first_file->size, 100u);
    EXPECT_EQ(spec->folder->first_file->offset, 512u);
    EXPECT_EQ(spec->folder->first_file->block_size, 512);
    EXPECT_EQ(spec->folder->last_file->block_size, 4096);
    EXPECT_EQ(state.files_found, 4);
    EXPECT_EQ(spec->found_count, 4);
    EXPECT_EQ(seen.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 512}, {0, 1024}, {0, 1500}, {0, 8192}}));
    free_state(&state);
    FreePodDir(partition);
}

}  // namespace
