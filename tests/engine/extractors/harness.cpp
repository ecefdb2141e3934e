/*
 * Drives the engine from tests at two levels. Harness hands crafted bytes straight to one type's
 * extractor: run copies the readable range into a GuardedBuffer, points the engine state at it,
 * calls extract_file and returns what the record callback gathered. carve_file instead runs the
 * complete search on an image on disk, which ImageFile can create and remove. The put and append
 * helpers build the crafted bytes, growing the vector as needed. Failures of setup throw, so a
 * test stops instead of checking empty data.
 */
#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "wire/pod.h"

// Rounds the size up to whole pages and adds one inaccessible page. With 4096-byte pages, 5000
// bytes take two pages plus the guard. Guard::after starts the data at 3192, so its last byte
// touches the guard at 8192; Guard::before starts it at 4096, right behind the guard. Only the
// guarded side faults at once: the other side has readable zero bytes up to the page's edge.
GuardedBuffer::GuardedBuffer(const Bytes& bytes, Guard guard) : size_(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (bytes.size() + page - 1) / page;
    map_len_ = (pages + 1) * page;
    void* m = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    map_ = static_cast<uint8_t*>(m);
    uint8_t* start;
    if (guard == Guard::after) {
        mprotect(map_ + pages * page, page, PROT_NONE);
        start = map_ + pages * page - bytes.size();
    } else {
        mprotect(map_, page, PROT_NONE);
        start = map_ + page;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) memcpy(start, bytes.data(), bytes.size());
    data_ = start;
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_len_); }

// The state starts zeroed, and the callback gets this object as its user data, so the object must
// stay at one address.
Harness::Harness(const char* type, int row) {
    state_ = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    partition_ = NewPodDir("partition", nullptr, nullptr);
    state_->block = 512;
    state_->chunk = 4;
    state_->callback = &Harness::record;
    state_->user_data = this;
    // The order of the tests matters: set_search_def has to run before num_types says how many
    // rows the type has.
    if (set_search_def(state_, type, 0, 0) != 1 || row < 0 || state_->num_types <= row)
        throw std::runtime_error(std::string("unknown type or row ") + type);
    hang_type_folders(state_, partition_);
    spec_ = &state_->search_spec[row];
}

Harness::~Harness() {
    free_state(state_);
    free(state_);
    FreePodDir(partition_);
}

int Harness::record(uint64_t total, uint64_t, sPodFile* file, void* user_data) {
    auto* self = static_cast<Harness*>(user_data);
    if (total == 0 && file)
        self->found_.push_back(FoundFile{file->offset, file->size, file->name, file->possibly_damaged != 0});
    return 0;
}

// For 100 bytes with at 10 and available 20, the buffer holds the first 30 bytes, and the guard
// page follows the last of them.
Outcome Harness::run(const Bytes& bytes, size_t at, int64_t available, uint64_t chunk_offset, Guard guard) {
    if (available < 0) available = static_cast<int64_t>(bytes.size() - at);
    // Only the readable range goes into the guarded buffer.
    Bytes readable(bytes.begin(), bytes.begin() + static_cast<long>(at + static_cast<size_t>(available)));
    GuardedBuffer buffer(readable, guard);
    const uint8_t* candidate = buffer.data() + at;
    state_->data_begin = buffer.data();
    // Finds and comment are cleared first, so one Harness can run several inputs without carrying
    // results over.
    found_.clear();
    spec_->comment[0] = '\0';
    const uint8_t* r = extract_file(state_, at, candidate, static_cast<uint64_t>(available), spec_, chunk_offset);
    // The buffer is unmapped on return, so the state must not keep pointing into it.
    state_->data_begin = nullptr;
    Outcome outcome;
    outcome.null = r == nullptr;
    // Also 0 when the extractor returned null; the null flag tells the two apart.
    outcome.next = r ? r - candidate : 0;
    outcome.files = found_;
    return outcome;
}

// Writes over existing bytes, or grows the vector with zeros up to the end of the value. 0x1234 is
// stored as 34 12.
void put_u16le(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void put_u32le(Bytes& b, size_t at, uint32_t v) {
    put_u16le(b, at, v & 0xFFFF);
    put_u16le(b, at + 2, v >> 16);
}
void put_u64le(Bytes& b, size_t at, uint64_t v) {
    put_u32le(b, at, static_cast<uint32_t>(v));
    put_u32le(b, at + 4, static_cast<uint32_t>(v >> 32));
}
// High byte first: 0x1234 is stored as 12 34.
void put_u16be(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = v >> 8;
    b[at + 1] = v & 0xFF;
}
void put_u32be(Bytes& b, size_t at, uint32_t v) {
    put_u16be(b, at, v >> 16);
    put_u16be(b, at + 2, v & 0xFFFF);
}
void put_text(Bytes& b, size_t at, const std::string& text) {
    if (b.size() < at + text.size()) b.resize(at + text.size());
    memcpy(b.data() + at, text.data(), text.size());
}
void append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append_u16le(Bytes& b, uint16_t v) { put_u16le(b, b.size(), v); }
void append_u32le(Bytes& b, uint32_t v) { put_u32le(b, b.size(), v); }
void append_u16be(Bytes& b, uint16_t v) { put_u16be(b, b.size(), v); }
void append_u32be(Bytes& b, uint32_t v) { put_u32be(b, b.size(), v); }
Bytes filler(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(PICTAVO_FIXTURES) + "/carve/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ImageFile::ImageFile() {
    char dir[] = "/tmp/pictavo-image-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = dir_ + "/image.bin";
}

// If write was never called, unlink fails harmlessly and the empty directory is still removed.
ImageFile::~ImageFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

// Opening with "wb" truncates, so each call replaces the whole image.
void ImageFile::write(const Bytes& bytes) const {
    FILE* f = fopen(path_.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path_);
    const size_t n = fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (n != bytes.size()) throw std::runtime_error("cannot write " + path_);
}

namespace {
int collect_carved(uint64_t total, uint64_t, sPodFile* file, void* user_data) {
    if (total == 0 && file) static_cast<Carved*>(user_data)->push_back({file->offset, file->size});
    return 0;
}
}  // namespace

Carved carve_file(const std::string& path, const std::string& types, int chunk_mib) {
    sPodDir* partition = NewPodDir("image", nullptr, path.c_str());
    Carved found;
    std::vector<std::string> args = {"search", "-q", "-Q", "-k", std::to_string(chunk_mib), "-t", types, "-i", path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = search(static_cast<int>(args.size()), argv.data(), partition, collect_carved, &found);
    // Freed before the result is checked, so the throw below does not leak it; the finds are plain
    // numbers and do not refer to it.
    FreePodDir(partition);
    if (rc != 0) throw std::runtime_error("search failed");
    return found;
}
