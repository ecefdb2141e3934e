// Every built-in type's entry, byte for byte, as a scan's type table holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_support.h"
#include "engine/engine_internal.h"
#include "engine/extractors.h"
#include "wire/pod.h"

namespace {

Bytes hex(const char* text) {
    Bytes b;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(static_cast<uint8_t>(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return b;
}
Bytes text(const char* t) { return Bytes(t, t + strlen(t)); }

struct Row {
    const char* name;
    int id;
    const char* extension;
    Bytes header;
    Bytes footer;
    uint64_t max_mib;
    std::vector<Bytes> markers;
    int case_sensitive;
    Extractor extractor;
    const char* kind;
};

const Bytes kOle = hex("D0CF11E0A1B11AE1 0000000000000000");

std::vector<Row> rows() {
    return {
        {"jpg", 0, "jpg", hex("FFD8FF"), hex("FFD9"), 20, {}, 1, extract_jpeg, "all"},
        {"gif", 1, "gif", text("GIF8"), hex("003B"), 1, {hex("00003B")}, 1, extract_gif, "all"},
        {"bmp", 2, "bmp", text("BM"), {}, 2, {}, 1, extract_bmp, "all"},
        {"mpg", 3, "mpg", hex("000001BA"), hex("000001B9"), 50, {hex("000001")}, 1, extract_mpg, "all"},
        {"pdf", 4, "pdf", text("%PDF-1."), text("%%EOF"), 20,
         {text("/L "), text("obj"), text("/Linearized"), text("/Length")}, 1, extract_pdf, "all"},
        {"doc", 5, "doc", kOle, {}, 64, {}, 1, extract_ole, "doc"},
        {"avi", 6, "avi", text("RIFF"), text("INFO"), 20, {}, 1, extract_riff, "avi"},
        {"wmv", 7, "wmv", hex("3026B2758E66CF11"), hex("A1DCAB8C47A9"), 20, {}, 1, extract_wmv, "all"},
        {"htm", 8, "htm", text("<html"), text("</html>"), 8, {}, 0, extract_htm, "all"},
        {"zip", 9, "zip", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "all"},
        {"mov", 10, "mov", text("????ftyp"), {}, 1, {}, 1, extract_isobmff, "mov"},
        {"xls", 11, "xls", kOle, {}, 64, {}, 1, extract_ole, "xls"},
        {"ppt", 12, "ppt", kOle, {}, 64, {}, 1, extract_ole, "ppt"},
        {"wpd", 13, "wpd", hex("FF575043"), {}, 1, {}, 1, nullptr, "all"},
        {"cpp", 14, "cpp", text("#include"), text("char"), 8, {text("int")}, 1, extract_cpp, "all"},
        {"ole", 15, "ole", kOle, {}, 64, {}, 1, extract_ole, "all"},
        {"rif", 17, "rif", text("RIFF"), text("INFO"), 20, {}, 1, extract_riff, "all"},
        {"wav", 18, "wav", text("RIFF"), text("INFO"), 20, {}, 1, extract_riff, "wav"},
        {"vjpeg", 19, "mov", text("????pnot"), {}, 1, {}, 1, extract_isobmff, "mov"},
        {"sxw", 20, "sxw", hex("504B0304"), hex("504B0506"), 10, {}, 1, extract_zip, "sxw"},
        {"sxc", 21, "sxc", hex("504B0304"), hex("504B0506"), 10, {}, 1, extract_zip, "sxc"},
        {"sxi", 22, "sxi", hex("504B0304"), hex("504B0506"), 10, {}, 1, extract_zip, "sxi"},
        {"png", 24, "png", hex("89504E470D0A1A0A"), text("IEND"), 1, {}, 1, extract_png, "all"},
        {"rar", 25, "rar", hex("526172211A0700"), hex("0000000000000000"), 100, {}, 1, extract_rar, "all"},
        {"exe", 26, "exe", text("MZ"), {}, 100, {}, 1, extract_exe, "all"},
        {"html", 40, "htm", text("<!DOCTYPE html"), text("</html>"), 8, {}, 0, extract_htm, "all"},
        {"docx", 41, "docx", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "docx"},
        {"xlsx", 42, "xlsx", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "xlsx"},
        {"pptx", 43, "pptx", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "pptx"},
        {"odt", 44, "odt", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "odt"},
        {"ods", 45, "ods", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "ods"},
        {"odp", 46, "odp", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "odp"},
        {"epub", 47, "epub", hex("504B0304"), hex("504B0506"), 100, {}, 1, extract_zip, "epub"},
        {"sqlite", 48, "sqlite", Bytes{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0},
         {}, 100, {}, 1, extract_sqlite, "all"},
        {"rtf", 49, "rtf", text("{\\rtf"), {}, 100, {}, 1, extract_rtf, "all"},
        {"xml", 50, "xml", text("<?xml"), {}, 16, {}, 1, extract_xml, "all"},
        {"svg", 51, "svg", text("<?xml"), {}, 16, {}, 1, extract_xml, "svg"},
        {"mp4", 60, "mp4", text("????ftyp"), {}, 1, {}, 1, extract_isobmff, "mp4"},
        {"m4a", 61, "m4a", text("????ftyp"), {}, 1, {}, 1, extract_isobmff, "m4a"},
        {"3gp", 62, "3gp", text("????ftyp"), {}, 1, {}, 1, extract_isobmff, "3gp"},
        {"qt", 63, "mov", text("????moov"), {}, 1, {}, 1, extract_isobmff, "mov"},
        {"heic", 64, "heic", text("????ftyp"), {}, 1, {}, 1, extract_isobmff, "heic"},
        {"avif", 65, "avif", text("????ftyp"), {}, 1, {}, 1, extract_isobmff, "avif"},
        {"webp", 66, "webp", text("RIFF"), {}, 20, {}, 1, extract_riff, "webp"},
        {"mkv", 67, "mkv", hex("1A45DFA3"), {}, 1, {}, 1, extract_matroska, "mkv"},
        {"webm", 68, "webm", hex("1A45DFA3"), {}, 1, {}, 1, extract_matroska, "webm"},
        {"mp3", 69, "mp3", text("ID3"), {}, 20, {}, 1, extract_mp3, "mp3"},
        {"mp3", 76, "mp3", hex("FFFB"), {}, 20, {}, 1, extract_mp3, "mp3"},
        {"ogg", 70, "ogg", text("OggS"), {}, 20, {}, 1, extract_ogg, "ogg"},
        {"opus", 71, "opus", text("OggS"), {}, 20, {}, 1, extract_ogg, "opus"},
        {"flac", 72, "flac", text("fLaC"), {}, 40, {}, 1, extract_flac, "flac"},
        {"tif", 73, "tif", hex("49492A00"), {}, 20, {}, 1, extract_tiff, "all"},
        {"tif", 74, "tif", hex("4D4D002A"), {}, 20, {}, 1, extract_tiff, "all"},
        {"psd", 75, "psd", text("8BPS"), {}, 20, {}, 1, extract_psd, "all"},
    };
}

class Table {
public:
    Table() {
        char* argv[] = {const_cast<char*>("search"), nullptr};
        initialize_state(&state_, 1, argv);
        partition_ = NewPodDir("partition", nullptr, nullptr);
        state_.partition = partition_;
    }
    ~Table() {
        free_state(&state_);
        FreePodDir(partition_);
    }
    EngineState state_{};
    sPodDir* partition_;
};

void expect_entry(const SearchSpec& spec, const Row& row, uint64_t max_mib) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(spec.type, row.id);
    EXPECT_STREQ(spec.extension, row.extension);
    EXPECT_EQ(Bytes(spec.header, spec.header + spec.header_len), row.header);
    EXPECT_EQ(Bytes(spec.footer, spec.footer + spec.footer_len), row.footer);
    EXPECT_EQ(spec.max_len, max_mib * kMiB);
    ASSERT_EQ(spec.marker_count, static_cast<int>(row.markers.size()));
    for (int m = 0; m < spec.marker_count; ++m)
        EXPECT_EQ(Bytes(spec.markers[m].value, spec.markers[m].value + spec.markers[m].len), row.markers[m]);
    EXPECT_EQ(spec.case_sensitive, row.case_sensitive);
    EXPECT_EQ(spec.extractor, row.extractor);
    EXPECT_STREQ(spec.kind, row.kind);
    EXPECT_EQ(spec.found_count, 0);
    ASSERT_NE(spec.folder, nullptr);
    EXPECT_STREQ(spec.folder->name, row.extension);
    // The last header byte never skips; a byte not in the header skips its length.
    if (spec.header_len > 0) {
        EXPECT_EQ(spec.header_table[spec.header[spec.header_len - 1]], 0);
    }
}

TEST(TypeTable, EveryBuiltInTypeByName) {
    int count = 0;
    builtin_types(&count);
    EXPECT_EQ(count, static_cast<int>(rows().size()));
    const std::vector<Row> all = rows();
    for (const Row& row : all) {
        // A name gives every row it names, in table order (tif: both byte orders).
        int index = 0, named = 0;
        for (const Row& r : all) {
            if (strcmp(r.name, row.name) != 0) continue;
            if (&r < &row) ++index;
            ++named;
        }
        Table t;
        ASSERT_EQ(set_search_def(&t.state_, row.name, 0, 0), 1) << row.name;
        ASSERT_EQ(t.state_.num_types, named);
        expect_entry(t.state_.search_spec[index], row, row.max_mib);
        if (index == 0) {
            EXPECT_EQ(t.partition_->first_child, t.state_.search_spec[0].folder);
        }
    }
}

const char* const kFullScan[] = {"jpg", "gif", "bmp", "wmv", "mov", "avi", "wav", "htm", "ole",
                                  "zip", "rar", "exe", "png", "mpg", "pdf", "mp4", "m4a", "3gp",
                                  "qt",  "heic", "avif", "webp", "mkv", "webm", "mp3", "mp3", "ogg", "opus", "flac",
                                  "tif", "tif", "psd", "cpp", "html", "sqlite", "rtf", "xml"};
constexpr int kFullScanTypes = sizeof(kFullScan) / sizeof(kFullScan[0]);

// Each file is one type's: RIFF files come from avi and wav, never also from rif.
// C sources and the newer documents are part of the full scan.
TEST(TypeTable, AllAddsTheFullScanInOrderWithTheLargerMaxima) {
    Table t;
    ASSERT_EQ(set_search_def(&t.state_, "all", 0, 0), 1);
    const char* const* order = kFullScan;
    ASSERT_EQ(t.state_.num_types, kFullScanTypes);
    std::vector<Row> all = rows();
    for (int i = 0; i < kFullScanTypes; ++i) {
        // The k-th row of its name where the name stands k times in a row.
        int k = 0;
        while (k < i && strcmp(order[i - k - 1], order[i]) == 0) ++k;
        const Row* row = nullptr;
        for (const Row& r : all)
            if (strcmp(r.name, order[i]) == 0 && !row && k-- == 0) row = &r;
        uint64_t max = row->max_mib;
        if (strcmp(row->name, "pdf") == 0 || strcmp(row->name, "wmv") == 0) max = 40;
        expect_entry(t.state_.search_spec[i], *row, max);
    }
}

TEST(TypeTable, MovAndVjpegGiveTwoMovFolders) {
    Table t;
    ASSERT_EQ(set_search_def(&t.state_, "mov", 0, 0), 1);
    ASSERT_EQ(set_search_def(&t.state_, "vjpeg", 0, 0), 1);
    ASSERT_NE(t.partition_->first_child, t.partition_->last_child);
    EXPECT_STREQ(t.partition_->first_child->name, "mov");
    EXPECT_STREQ(t.partition_->last_child->name, "mov");
    EXPECT_STREQ(t.state_.search_spec[1].extension, "mov");
}

TEST(TypeTable, AMaximumGivenReplacesTheRows) {
    Table t;
    ASSERT_EQ(set_search_def(&t.state_, "jpg", 1, 5), 1);
    EXPECT_EQ(t.state_.search_spec[0].max_len, (uint64_t{1} << 32) + 5);
    EXPECT_EQ(set_search_def(&t.state_, "jpeg", 0, 0), 0);
    EXPECT_EQ(set_search_def(&t.state_, "JPG", 0, 0), 0);
}

TEST(TypeTable, FixedLimitsAreNeverOverrun) {
    Table t;
    // kMaxSearchTypes entries fit; one more is refused, with the table unchanged.
    ASSERT_EQ(set_search_def(&t.state_, "all", 0, 0), 1);
    while (t.state_.num_types < kMaxSearchTypes) ASSERT_EQ(set_search_def(&t.state_, "jpg", 0, 0), 1);
    EXPECT_EQ(t.state_.num_types, kMaxSearchTypes);
    EXPECT_EQ(set_search_def(&t.state_, "jpg", 0, 0), 0);
    EXPECT_EQ(set_search_def(&t.state_, "all", 0, 0), 0);
    EXPECT_EQ(init_builtin(&t.state_, 0, "x", nullptr, nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(t.state_.num_types, kMaxSearchTypes);

    // Five markers fit; a sixth is refused; a null pattern empties the list.
    const uint8_t m[] = {'a', 'b'};
    int pdf = 14;  // pdf of "all"
    ASSERT_EQ(t.state_.search_spec[pdf].type, 4);
    EXPECT_EQ(add_marker(&t.state_, pdf, m, 2), 1);
    EXPECT_EQ(t.state_.search_spec[pdf].marker_count, 5);
    EXPECT_EQ(add_marker(&t.state_, pdf, m, 2), 0);
    EXPECT_EQ(t.state_.search_spec[pdf].marker_count, 5);
    EXPECT_EQ(add_marker(&t.state_, pdf, nullptr, 0), 1);
    EXPECT_EQ(t.state_.search_spec[pdf].marker_count, 0);
    EXPECT_EQ(add_marker(&t.state_, kMaxSearchTypes, m, 2), 0);
}

}  // namespace
