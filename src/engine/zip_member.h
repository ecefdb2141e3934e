// One member of a ZIP archive, found through its central directory and inflated: what
// the date of an office document is read from. Bounded in what it reads and makes, so
// a hostile archive costs little.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Reads the archive's bytes [at, at + len) into buf: the count read.
using ArchiveReader = std::function<uint64_t(uint64_t at, uint8_t* buf, uint64_t len)>;

constexpr uint64_t kMaxMember = 1u << 20;  // the most a member may take, packed or not

// The member named name of the archive of size bytes read through read, or "" when
// there is none, it is stored otherwise than plainly or deflated, or it takes more
// than kMaxMember bytes.
std::string zip_member(const ArchiveReader& read, uint64_t size, const char* name);
