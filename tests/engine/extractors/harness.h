// Calls one type's extractor on crafted bytes the way the search does: an engine
// state with a partition node, the type's entry from the type table, and a callback
// that records every found file. The bytes sit in a buffer that ends (or starts) at
// an inaccessible page, so a read past the readable range faults instead of passing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

using Bytes = std::vector<uint8_t>;

struct FoundFile {
    uint64_t offset;
    uint64_t size;
    std::string name;
    bool possibly_damaged = false;
};

// Outcome of one extractor call: null, or the continuation as an offset from the candidate.
struct Outcome {
    bool null = false;
    int64_t next = 0;
    std::vector<FoundFile> files;
};

enum class Guard { after, before };

class GuardedBuffer {
public:
    GuardedBuffer(const Bytes& bytes, Guard guard);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* map_ = nullptr;
    size_t map_len_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

class Harness {
public:
    // A type of several rows (one per way its files start) is run through the given one.
    explicit Harness(const char* type, int row = 0);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Runs the extractor with the candidate at offset at of bytes; available counts from
    // the candidate (-1: to the end). Bytes before the candidate are readable back to
    // the buffer's start. chunk_offset + at is the candidate's absolute offset.
    Outcome run(const Bytes& bytes, size_t at = 0, int64_t available = -1, uint64_t chunk_offset = 0,
                Guard guard = Guard::after);

    SearchSpec* spec() { return spec_; }
    EngineState* state() { return state_; }

private:
    EngineState* state_;
    sPodDir* partition_;
    SearchSpec* spec_;
    std::vector<FoundFile> found_;
    static int record(uint64_t total, uint64_t position, sPodFile* file, void* user_data);
};

// Little builders for crafted files.
void put_u16le(Bytes& b, size_t at, uint16_t v);
void put_u32le(Bytes& b, size_t at, uint32_t v);
void put_u64le(Bytes& b, size_t at, uint64_t v);
void put_u16be(Bytes& b, size_t at, uint16_t v);
void put_u32be(Bytes& b, size_t at, uint32_t v);
void put_text(Bytes& b, size_t at, const std::string& text);
void append(Bytes& b, const std::string& text);
void append(Bytes& b, const Bytes& more);
void append_u16le(Bytes& b, uint16_t v);
void append_u32le(Bytes& b, uint32_t v);
void append_u16be(Bytes& b, uint16_t v);
void append_u32be(Bytes& b, uint32_t v);
Bytes filler(size_t n, uint8_t value = 0);

// A committed fixture file (tests/fixtures/carve/NAME).
Bytes fixture(const std::string& name);

// One image file in a temporary directory, removed with it.
class ImageFile {
public:
    ImageFile();
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    const std::string& path() const { return path_; }
    void write(const Bytes& bytes) const;

private:
    std::string dir_;
    std::string path_;
};

using Carved = std::vector<std::pair<uint64_t, uint64_t>>;  // offset, size
// The files a quick-mode scan of the given types finds in the file at path, in the order found.
Carved carve_file(const std::string& path, const std::string& types, int chunk_mib = 4);
