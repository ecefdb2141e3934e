// The records the file-system child sends its parent over a pipe: length-framed
// binary, every field bounded, so a child running on hostile data can at worst
// send records that are refused.
//
// Frame: u32 payload length (little-endian, at most kFsMaxFrame), then the payload:
// one kind byte and the kind's fields. Integers little-endian; a text is a u32
// length and its bytes.
//   'V' volume: u32 index, u64 offset, u64 size, u8 readable, text type, label, description
//   'F' file:   u32 volume, u8 state, u8 folder, u64 size, i64 modified, i64 created,
//               text path, u32 run count, runs (u64 offset, u64 length), text resident
//   'L' log line: text
//   'E' end of the listing: u64 files sent
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fs_listing.h"

constexpr uint32_t kFsMaxFrame = 1u << 20;
constexpr uint32_t kFsMaxPath = 4096;
constexpr uint32_t kFsMaxShortText = 256;
constexpr uint32_t kFsMaxLogLine = 1024;
constexpr uint32_t kFsMaxResident = 64 * 1024;

struct FsRecord {
    enum Kind : char { kVolume = 'V', kFile = 'F', kLog = 'L', kEnd = 'E' };
    Kind kind = kEnd;
    FsVolume volume;
    FsFile file;
    std::string log;
    uint64_t files_sent = 0;
};

// Whole frames (length included) for each kind; texts longer than their bound are cut.
std::string EncodeVolume(const FsVolume& volume);
std::string EncodeFile(const FsFile& file);
std::string EncodeLog(const std::string& line);
std::string EncodeEnd(uint64_t files_sent);

// Decodes one payload (without its length). False for anything that breaks the
// layout or a bound: unknown kind, short or trailing bytes, texts over their bound
// or holding a zero byte, a state other than live, deleted or partly overwritten,
// a folder with data, runs over kPodFileMaxRuns or not adding up to the size.
bool DecodeRecord(const uint8_t* payload, size_t length, FsRecord* record);

// Cuts a byte stream into payloads. Feed what was read; Next gives each whole
// payload in turn. A length over kFsMaxFrame fails the stream for good.
class FsFrameReader {
public:
    void Feed(const char* data, size_t length);
    // True with the next payload in *payload; false when none is whole yet or failed.
    bool Next(std::string* payload);
    bool failed() const { return failed_; }
    size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    size_t start_ = 0;
    bool failed_ = false;
};
