// The records the child sends: what goes in comes out, and every payload that
// breaks a bound is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fs_records.h"

namespace {

// Checks the record encoders against the frame reader and the decoder. Decode feeds one whole
// frame to a fresh reader and passes the payload on to DecodeRecord, so false can come from either
// step. Listed gives a valid deleted file, which the tests send as it is or spoil in one way. The
// last test drives the reader directly with pieces of a stream.
bool Decode(const std::string& frame, FsRecord* r) {
    FsFrameReader reader;
    reader.Feed(frame.data(), frame.size());
    std::string payload;
    return reader.Next(&payload) &&
           DecodeRecord(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), r);
}

FsFile Listed() {
    FsFile f;
    f.volume = 2;
    f.path = "DCIM/Ferien Sommer/IMG 1.JPG";
    f.size = 6000;
    f.modified_time = -5;
    f.created_time = 1700000000;
    f.state = kPodFileDeleted;
    // The lengths add up to the size, 4096 + 1000 + 904 = 6000, and the cases that move the size
    // by one depend on that. The middle run carries a marker where the others have an offset.
    f.runs = {{4096, 4096}, {kFsRunZeros, 1000}, {65536, 904}};
    return f;
}

TEST(FsRecords, EachKindComesBackAsSent) {
    FsVolume v;
    v.index = 3;
    v.offset = 1 << 20;
    v.size = 1 << 30;
    v.type = "fat32";
    v.label = "KARTE";
    v.description = "Win95 FAT32 (0x0c)";
    v.readable = true;
    // Reused for every decode below, so later kinds are read into a record that has already held
    // another.
    FsRecord r;
    ASSERT_TRUE(Decode(EncodeVolume(v), &r));
    EXPECT_EQ(r.kind, FsRecord::kVolume);
    EXPECT_EQ(r.volume.index, 3u);
    EXPECT_EQ(r.volume.size, v.size);
    EXPECT_EQ(r.volume.label, "KARTE");
    EXPECT_TRUE(r.volume.readable);

    const FsFile f = Listed();
    ASSERT_TRUE(Decode(EncodeFile(f), &r));
    EXPECT_EQ(r.kind, FsRecord::kFile);
    EXPECT_EQ(r.file.path, f.path);
    EXPECT_EQ(r.file.modified_time, -5);
    ASSERT_EQ(r.file.runs.size(), 3u);
    EXPECT_EQ(r.file.runs[1].offset, kFsRunZeros);

    FsFile resident;
    resident.path = "tiny.txt";
    // The explicit length keeps the zero byte; built from the bare literal, the string would stop
    // after "a".
    resident.resident = std::string("a\0b", 3);
    resident.size = 3;
    ASSERT_TRUE(Decode(EncodeFile(resident), &r));
    EXPECT_EQ(r.file.resident, resident.resident);

    ASSERT_TRUE(Decode(EncodeLog("volume 0: cannot read"), &r));
    EXPECT_EQ(r.log, "volume 0: cannot read");
    ASSERT_TRUE(Decode(EncodeEnd(42), &r));
    EXPECT_EQ(r.files_sent, 42u);
}

TEST(FsRecords, FilesThatBreakABoundAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(FsFile*);
    };
    // Each case spoils a fresh copy of the valid file. For the lengths that wrap, UINT64_MAX + 2
    // comes to 1 in 64 bits, the very size given, so a plain sum would let the file through.
    const std::vector<Case> cases = {
        {"runs short of the size", [](FsFile* f) { f->size += 1; }},
        {"runs past the size", [](FsFile* f) { f->size -= 1; }},
        {"an empty run", [](FsFile* f) { f->runs.push_back({0, 0}); }},
        {"lengths that wrap", [](FsFile* f) { f->runs = {{0, UINT64_MAX}, {0, 2}}; f->size = 1; }},
        {"carved state", [](FsFile* f) { f->state = kPodFileCarved; }},
        {"unknown state", [](FsFile* f) { f->state = 4; }},
        {"no path", [](FsFile* f) { f->path.clear(); }},
        {"a zero byte in the path", [](FsFile* f) { f->path = std::string("a\0b", 3); }},
        {"a folder with data", [](FsFile* f) { f->is_folder = true; }},
        {"runs and resident data", [](FsFile* f) { f->resident = "x"; }},
        {"too many runs", [](FsFile* f) {
             // One-byte runs and a size equal to their number keep the sum right, which leaves the
             // run count as the only bound broken.
             f->runs.assign(kPodFileMaxRuns + 1, sPodRun{0, 1});
             f->size = kPodFileMaxRuns + 1;
         }},
    };
    for (const Case& c : cases) {
        FsFile f = Listed();
        c.spoil(&f);
        FsRecord r;
        EXPECT_FALSE(Decode(EncodeFile(f), &r)) << c.what;
    }
    // Cut anywhere, or with a byte more, a record is refused.
    const std::string frame = EncodeFile(Listed());
    // Skips the four length bytes of the frame, since DecodeRecord takes the bare payload.
    const std::string payload = frame.substr(4);
    for (size_t cut = 0; cut < payload.size(); ++cut) {
        FsRecord r;
        EXPECT_FALSE(DecodeRecord(reinterpret_cast<const uint8_t*>(payload.data()), cut, &r)) << cut;
    }
    const std::string longer = payload + "x";
    FsRecord r;
    EXPECT_FALSE(DecodeRecord(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), &r));
}

TEST(FsRecords, FramesAreCutRightWhereverAReadEnds) {
    const std::string stream = EncodeLog("one") + EncodeFile(Listed()) + EncodeEnd(1);
    // Steps of 1 to 3 split even the four-byte length, so the reader has to hold part of it
    // between feeds.
    for (size_t step = 1; step <= 7; ++step) {
        FsFrameReader reader;
        std::vector<std::string> payloads;
        for (size_t at = 0; at < stream.size(); at += step) {
            reader.Feed(stream.data() + at, std::min(step, stream.size() - at));
            std::string p;
            while (reader.Next(&p)) payloads.push_back(p);
        }
        ASSERT_EQ(payloads.size(), 3u) << step;
        // The first byte of a payload is the record's kind.
        EXPECT_EQ(payloads[2][0], FsRecord::kEnd);
    }
    FsFrameReader reader;
    // Low byte first, this is 0x00100001 = 1048577. No payload follows, so the reader must fail on
    // the length alone and not wait for more.
    const std::string over = std::string("\x01\x00\x10\x00", 4);  // 1 MiB + 1
    reader.Feed(over.data(), over.size());
    std::string p;
    EXPECT_FALSE(reader.Next(&p));
    EXPECT_TRUE(reader.failed());
}

}  // namespace
