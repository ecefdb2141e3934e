// The records the file-system child sends, as the parent reads them: any bytes, cut
// into frames at every length they claim, decoded and, when accepted, encoded again
// to the same payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fs_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FsFrameReader reader;
    reader.Feed(reinterpret_cast<const char*>(data), size);
    std::string payload;
    while (reader.Next(&payload)) {
        FsRecord record;
        if (!DecodeRecord(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &record)) continue;
        std::string again;
        switch (record.kind) {
        case FsRecord::kVolume: again = EncodeVolume(record.volume); break;
        case FsRecord::kFile: again = EncodeFile(record.file); break;
        case FsRecord::kLog: again = EncodeLog(record.log); break;
        case FsRecord::kEnd: again = EncodeEnd(record.files_sent); break;
        }
        if (again.substr(4) != payload) __builtin_trap();
    }
    // The payload alone too, as if framed right.
    FsRecord record;
    DecodeRecord(data, size, &record);
    return 0;
}
