// Hammers the reading of one archive member (an office document's date lies in one):
// any bytes give the member or nothing, never more than the bound, never a read
// outside the archive, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/zip_member.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ArchiveReader read = [&](uint64_t at, uint8_t* buf, uint64_t len) -> uint64_t {
        Check(at <= size && len <= size - at);
        memcpy(buf, data + at, len);
        return len;
    };
    for (const char* name : {"docProps/core.xml", "meta.xml"}) {
        const std::string member = zip_member(read, size, name);
        Check(member.size() <= kMaxMember);
    }
    return 0;
}
