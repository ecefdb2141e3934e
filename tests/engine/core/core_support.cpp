/*
 * Builds disk images for the engine tests and runs the search over them in the test's own process.
 * Seeded filler forms the background, fixtures or generated JPEGs are copied over it, and the
 * result is written to a path that the caller passes to the scan in its arguments. During the scan
 * a callback copies each reported file into the result, and the folder names are copied before the
 * partition tree is freed, so the result outlives the tree.
 */
#include "core_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "wire/pod.h"

namespace {

// Xorshift step that updates the caller's state in place. A state of zero would stay zero for
// good, which is why callers add a constant to the multiplied seed.
uint64_t next_random(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

struct Recorder {
    ScanResult* result;
    // Negative means no limit. Zero acts like one, since the count is only checked once a file has
    // been recorded.
    int stop_after_files;
    bool stopping = false;
};

int record(uint64_t total, uint64_t, sPodFile* file, void* user_data) {
    auto* rec = static_cast<Recorder*>(user_data);
    rec->result->callbacks++;
    if (file) {
        EXPECT_EQ(total, 0u) << "found-file calls carry total 0";
        rec->result->files.push_back({file->parent && file->parent->name ? file->parent->name : "",
                                      file->name ? file->name : "", file->offset, file->size, file->modified_time});
        if (rec->stop_after_files >= 0 &&
            rec->result->files.size() >= static_cast<size_t>(rec->stop_after_files))
            rec->stopping = true;
        // A found-file call returns 0 even when the limit is reached; the stop goes out with the
        // next call that carries no file. Files reported in between are still recorded, so the
        // list can exceed the limit.
        return 0;
    }
    return rec->stopping ? kEngineStop : 0;
}

}  // namespace

Bytes fixture(const std::string& relative) {
    return read_file(std::string(PICTAVO_FIXTURES) + "/" + relative);
}

Bytes filler(size_t n, uint64_t seed) {
    Bytes b(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x1234567;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = next_random(x);
        // The last word is cut off at n, so n need not be a multiple of 8.
        for (size_t k = 0; k < 8 && i + k < n; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    // No block may start like a header of any type: make every block start 0x55.
    for (size_t i = 0; i < n; i += 512) b[i] = 0x55;
    return b;
}

Bytes synthetic_jpeg(size_t size, uint64_t seed) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // Quantisation table.
    Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    // The segment length 0x43 is 67: two length bytes, one table byte and these 64 entries.
    // Changing the count means changing the length too.
    for (int i = 0; i < 64; ++i) dqt.push_back(static_cast<uint8_t>(1 + i));
    b.insert(b.end(), dqt.begin(), dqt.end());
    // Frame header.
    Bytes sof = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
    b.insert(b.end(), sof.begin(), sof.end());
    // Huffman table.
    Bytes dht = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    b.insert(b.end(), dht.begin(), dht.end());
    // Start of scan, then scan data with every FF stuffed.
    Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    b.insert(b.end(), sos.begin(), sos.end());
    // Also keeps size - 2 below from wrapping around.
    if (size < b.size() + 2 + 16) throw std::runtime_error("synthetic_jpeg: too small");
    uint64_t x = seed * 0x2545F4914F6CDD1Dull + 99;
    while (b.size() < size - 2) {
        auto v = static_cast<uint8_t>(next_random(x));
        if (v == 0xFF) {
            // A stuffed FF takes two bytes. With size 600 the data ends at 598, so an FF drawn at
            // 597 becomes 0x12 to keep the exact length.
            if (b.size() + 2 > size - 2) v = 0x12;
            else {
                b.push_back(0xFF);
                b.push_back(0x00);
                continue;
            }
        }
        b.push_back(v);
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

TempDir::TempDir() {
    // A writable array, because mkdtemp fills in the X's in place.
    char tmpl[] = "/tmp/pictavo-core-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

Bytes read_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    Bytes b;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

void write_image(const std::string& path, uint64_t size, const std::vector<Placement>& placements,
                 uint64_t seed) {
    Bytes image = filler(size, seed);
    for (const Placement& p : placements) {
        // A placement may end exactly at the image's end. Where placements overlap, the later one
        // wins.
        if (p.offset + p.bytes.size() > size) throw std::runtime_error("placement past the end");
        memcpy(image.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    write_file(path, image);
}

ScanResult scan(const std::vector<std::string>& args, const EngineTuning* tuning,
                int stop_after_files) {
    ScanResult result;
    std::vector<std::string> all = {"search"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of `all`, which must not change until the search
    // returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    sPodDir* partition = NewPodDir("partition", nullptr, nullptr);
    Recorder rec{&result, stop_after_files};
    result.result = search_tuned(static_cast<int>(all.size()), argv.data(), partition, record, &rec,
                                 tuning, &result.stats);
    for (sPodDir* d = partition->first_child; d; d = d->next_brother) result.folders.push_back(d->name);
    FreePodDir(partition);
    return result;
}
