// Compound documents: the committed Word, Excel and PowerPoint files through the
// doc, xls, ppt and ole types, and damaged copies of them.
#include "cases.h"

namespace {

int64_t i64(size_t v) { return static_cast<int64_t>(v); }

// The committed files: header, FAT at sector 0, directory at sector 1, mini FAT at
// sector 2; each ends with its last sector in use, where the search goes on.
constexpr int64_t kDocLen = 9728;
constexpr int64_t kXlsLen = 7680;
constexpr int64_t kPptLen = 7168;
constexpr size_t kFat = 512;
constexpr size_t kDirectory = 1024;

void rename_entry(Bytes& b, size_t entry, const std::u16string& name) {
    const size_t at = kDirectory + entry * 128;
    for (size_t i = 0; i < 64; ++i) b[at + i] = 0;
    for (size_t i = 0; i < name.size(); ++i) put_u16le(b, at + 2 * i, name[i]);
    put_u16le(b, at + 64, static_cast<uint16_t>(2 * name.size() + 2));
}

TEST(CompoundDocuments, KindsDecideWhichTypesReport) {
    const Bytes doc = with_tail(fixture("letter.doc"), 2048, 0x5A);
    const Bytes xls = with_tail(fixture("budget.xls"), 2048, 0x5A);
    const Bytes ppt = with_tail(fixture("slides.ppt"), 2048, 0x5A);
    const std::vector<Case> cases = {
        {"word document by doc", "doc", doc, Expect::accept(kDocLen, "doc")},
        {"word document by ole", "ole", doc, Expect::accept(kDocLen, "doc")},
        {"word document ignored by xls", "xls", doc, Expect::reject(kDocLen)},
        {"word document ignored by ppt", "ppt", doc, Expect::reject(kDocLen)},
        {"workbook by xls", "xls", xls, Expect::accept(kXlsLen, "xls")},
        {"workbook by ole", "ole", xls, Expect::accept(kXlsLen, "xls")},
        {"workbook ignored by doc", "doc", xls, Expect::reject(kXlsLen)},
        {"presentation by ppt", "ppt", ppt, Expect::accept(kPptLen, "ppt")},
        {"presentation ignored by doc", "doc", ppt, Expect::reject(kPptLen)},
        {"document written by LibreOffice", "doc", with_tail(fixture("minutes.doc"), 2048, 0x5A),
         Expect::accept(13824, "doc")},
        {"workbook written by LibreOffice", "xls", with_tail(fixture("crops.xls"), 2048, 0x5A),
         Expect::accept(5632, "xls")},
    };
    for (const Case& c : cases) check_case(c);
}

TEST(CompoundDocuments, DamagedAndCutDocuments) {
    const Bytes doc = fixture("letter.doc");
    Bytes catalog = doc;
    rename_entry(catalog, 1, u"Catalog");
    Bytes no_kind = doc;
    rename_entry(no_kind, 1, u"Contents");
    Bytes shift = doc;
    put_u16le(shift, 30, 12);
    Bytes difat_many = doc;
    put_u32le(difat_many, 72, 101);
    Bytes no_dir = doc;
    put_u32le(no_dir, 48, 0xFFFFFFFE);
    Bytes far_dir = doc;
    put_u32le(far_dir, 48, 30);  // sector 30 lies past the file's 10240 bytes
    Bytes far_difat = doc;
    put_u32le(far_difat, 68, 40);
    put_u32le(far_difat, 72, 1);
    Bytes cycle = doc;
    put_u32le(cycle, kFat + 1 * 4, 3);  // directory chain 1 -> 3 -> 1 -> ...
    put_u32le(cycle, kFat + 3 * 4, 1);
    Bytes unmarked = doc;
    put_u32le(unmarked, kFat, 0xFFFFFFFE);
    Bytes all_free = doc;
    for (size_t i = 1; i < 128; ++i) put_u32le(all_free, kFat + i * 4, 0xFFFFFFFF);
    Bytes far_fat = doc;  // a second FAT sector, marked as one, past the data
    put_u32le(far_fat, 44, 2);
    put_u32le(far_fat, 76 + 4, 40);
    put_u32le(far_fat, kFat + 40 * 4, 0xFFFFFFFD);
    Bytes punctuation = doc;
    rename_entry(punctuation, 2, u"a.b,c;d!");

    const int64_t dir_failure = (1 + 1) * 512;
    const std::vector<Case> cases = {
        {"a Catalog stream is never reported", "ole", with_tail(catalog, 1024), Expect::reject(dir_failure)},
        {"a name with 4 punctuation marks", "ole", with_tail(punctuation, 1024), Expect::reject(dir_failure)},
        {"no recognised stream is an ole", "ole", with_tail(no_kind, 1024), Expect::accept(kDocLen, "ole")},
        {"no recognised stream is not a doc", "doc", with_tail(no_kind, 1024), Expect::reject(kDocLen)},
        {"a FAT sector the FAT does not mark as one", "doc", with_tail(unmarked, 1024), Expect::reject(dir_failure)},
        {"a FAT with every sector free", "doc", with_tail(all_free, 1024), Expect::reject(dir_failure)},
        {"last sector in use past the data", "doc", doc, Expect::needs_more(), 0, kDocLen - 512},
        {"a FAT sector past the data", "doc", with_tail(far_fat, 1024), Expect::needs_more()},
        {"sector shift 12 in a version 3 header", "doc", with_tail(shift, 1024), Expect::reject(512)},
        {"101 DIFAT sectors", "doc", with_tail(difat_many, 1024), Expect::reject(512)},
        {"no directory sector", "doc", with_tail(no_dir, 1024), Expect::reject(10)},
        {"directory chain of more than 300 sectors", "doc", with_tail(cycle, 1024), Expect::reject(dir_failure)},
        {"header only", "doc", doc, Expect::needs_more(), 0, 500},
        // Literally reported with the length of the data.
        {"document longer than the data", "doc", doc, Expect::needs_more(), 0, 5000},
        // Literally passed over 512 bytes on.
        {"directory past the data", "doc", with_tail(far_dir, 1024), Expect::needs_more()},
        {"DIFAT sector past the data", "doc", with_tail(far_difat, 1024), Expect::needs_more()},
    };
    for (const Case& c : cases) check_case(c);
}

// Version 4: 4096-byte sectors, the header padded to one; FAT at sector 0 (offset 4096),
// directory at sector 1, the last sector in use is 6 (the document's 32768 bytes).
TEST(CompoundDocuments, LargeSectors) {
    constexpr int64_t kLen = 32768;
    const Bytes doc = fixture("large_sectors.doc");
    ASSERT_EQ(i64(doc.size()), kLen);
    Bytes version3 = doc;
    put_u16le(version3, 26, 3);
    Bytes shift10 = doc;
    put_u16le(shift10, 30, 10);
    Bytes free_end = doc;  // the last sector (6) freed: the document ends with sector 5
    put_u32le(free_end, 4096 + 5 * 4, 0xFFFFFFFE);
    put_u32le(free_end, 4096 + 6 * 4, 0xFFFFFFFF);
    const std::vector<Case> cases = {
        {"word document by doc", "doc", with_tail(doc, 8192, 0x5A), Expect::accept(kLen, "doc")},
        {"word document by ole", "ole", with_tail(doc, 8192, 0x5A), Expect::accept(kLen, "doc")},
        {"word document ignored by xls", "xls", with_tail(doc, 8192, 0x5A), Expect::reject(kLen)},
        {"last sector in use decides the length", "doc", with_tail(free_end, 8192, 0x5A),
         Expect::accept(kLen - 4096, "doc")},
        {"sector shift 12 in a version 3 header", "doc", with_tail(version3, 8192), Expect::reject(512)},
        {"sector shift 10", "doc", with_tail(shift10, 8192), Expect::reject(512)},
        {"directory sector past the data", "doc", doc, Expect::needs_more(), 0, 3 * 4096 - 1},
        {"last sector past the data", "doc", doc, Expect::needs_more(), 0, kLen - 1},
        {"cut by the input's end", "doc", doc, Expect::accept(kLen - 100, "doc"), 0, kLen - 100, Guard::after, true},
    };
    for (const Case& c : cases) check_case(c);
}

// A document whose directory is a chain of sectors 1..sectors, four streams in each.
Bytes long_directory(size_t sectors) {
    Bytes b = fixture("letter.doc");
    b.resize(512);
    put_u32le(b, 48, 1);
    b.resize((sectors + 2) * 512 + 4096, 0);
    put_u32le(b, kFat, 0xFFFFFFFD);
    for (size_t n = 1; n <= sectors; ++n) {
        put_u32le(b, kFat + n * 4, n == sectors ? 0xFFFFFFFE : static_cast<uint32_t>(n + 1));
        for (size_t e = 0; e < 4; ++e) {
            const size_t at = (n + 1) * 512 + e * 128;
            const std::string name = "S" + std::to_string(n * 4 + e);
            for (size_t i = 0; i < name.size(); ++i) put_u16le(b, at + 2 * i, static_cast<uint8_t>(name[i]));
            put_u16le(b, at + 64, static_cast<uint16_t>(2 * name.size() + 2));
            b[at + 66] = 2;
        }
    }
    return b;
}

TEST(CompoundDocuments, DirectoryOfMoreThan500EntriesIsRefused) {
    // 125 sectors hold 500 entries: still a document. The FAT's entries left zero count
    // as in use, so it ends with the sector of the FAT's last entry (127).
    const std::vector<Case> cases = {
        {"directory of 500 entries", "ole", long_directory(125), Expect::accept(129 * 512, "ole")},
        {"directory of 504 entries", "ole", long_directory(126), Expect::reject(2 * 512)},
    };
    for (const Case& c : cases) check_case(c);
}

TEST(CompoundDocuments, DocumentLongerThanTheLimitIsCutToTheData) {
    // With max_len bytes available a re-read cannot bring more: the length is the data's.
    Harness h("ole");
    h.spec()->max_len = 5000;
    Outcome out = h.run(fixture("letter.doc"), 0, 5000);
    ASSERT_FALSE(out.null);
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].size, 5000u);
}

}  // namespace
