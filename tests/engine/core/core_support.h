// Small tools for the engine core tests: image files on disk built from fixtures,
// synthetic pictures of any size, and a scan that records what it found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1048576;

struct Found {
    std::string folder;
    std::string name;
    uint64_t offset;
    uint64_t size;
    int64_t modified_time = 0;  // the date the file gives of itself
    bool operator==(const Found&) const = default;
};

struct ScanResult {
    int result = -1;
    std::vector<Found> files;      // in the order reported
    std::vector<std::string> folders;  // type folders hung under the partition
    uint64_t callbacks = 0;
    EngineStats stats{};
};

// A fixture under tests/fixtures.
Bytes fixture(const std::string& relative);
// Deterministic filler without any header of the built-in types at block starts.
Bytes filler(size_t n, uint64_t seed);
// A JPEG of exactly size bytes (at least 600): real segment structure with
// quantisation and Huffman tables, scan data that never holds FF D9, then FF D9.
Bytes synthetic_jpeg(size_t size, uint64_t seed);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Placement {
    uint64_t offset;
    Bytes bytes;
};
// Writes an image of size bytes: filler with the placements copied in.
void write_image(const std::string& path, uint64_t size, const std::vector<Placement>& placements,
                 uint64_t seed = 1);
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// Runs search_tuned with the given arguments ("search" is put first).
ScanResult scan(const std::vector<std::string>& args, const EngineTuning* tuning = nullptr,
                int stop_after_files = -1);
