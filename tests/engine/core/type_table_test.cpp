// What a scan's type table holds that carving the fixtures does not show: every row
// copied whole into its own entry, by name and through "all", the limits "all" raises,
// the types that never produce a file, the case rule of markup headers, the folders
// and the fixed limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core_support.h"
#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "wire/pod.h"

namespace {

class Table {
public:
    Table() {
        char* argv[] = {const_cast<char*>("search"), nullptr};
        initialize_state(&state_, 1, argv);
        partition_ = NewPodDir("partition", nullptr, nullptr);
    }
    ~Table() {
        free_state(&state_);
        FreePodDir(partition_);
    }
    EngineState state_{};
    sPodDir* partition_;
};

Bytes bytes(const uint8_t* p, int len) { return Bytes(p, p + len); }

std::vector<Bytes> row_markers(const TypeRow& row) {
    std::vector<Bytes> markers;
    for (int m = 0; m < kMaxMarkers && row.markers[m]; ++m) markers.push_back(bytes(row.markers[m], row.marker_lens[m]));
    return markers;
}

// The entry holds the row's values in copies of its own: the entry's patterns are
// freed with the state while the table stays.
void expect_entry(const SearchSpec& spec, const TypeRow& row, uint64_t max_len) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(spec.type, row.id);
    EXPECT_STREQ(spec.extension, row.extension);
    EXPECT_NE(spec.extension, row.extension);
    EXPECT_EQ(bytes(spec.header, spec.header_len), bytes(row.header, row.header_len));
    EXPECT_EQ(bytes(spec.footer, spec.footer_len), bytes(row.footer, row.footer_len));
    if (row.header_len > 0) {
        EXPECT_NE(spec.header, row.header);
    }
    if (row.footer_len > 0) {
        EXPECT_NE(spec.footer, row.footer);
    }
    EXPECT_EQ(spec.max_len, max_len);
    std::vector<Bytes> markers;
    for (int m = 0; m < spec.marker_count; ++m) markers.push_back(bytes(spec.markers[m].value, spec.markers[m].len));
    EXPECT_EQ(markers, row_markers(row));
    EXPECT_EQ(spec.case_sensitive, row.case_sensitive);
    EXPECT_EQ(spec.extractor, row.extractor);
    EXPECT_STREQ(spec.kind, row.kind);
    EXPECT_EQ(spec.found_count, 0);
    // The last header byte never skips.
    if (spec.header_len > 0) {
        EXPECT_EQ(spec.header_table[spec.header[spec.header_len - 1]], 0);
    }
}

// The rows a name stands for, in table order (tif: one per byte order).
std::vector<const TypeRow*> rows_named(const char* name) {
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    std::vector<const TypeRow*> named;
    for (int i = 0; i < count; ++i)
        if (strcmp(rows[i].name, name) == 0) named.push_back(&rows[i]);
    return named;
}

TEST(TypeTable, EveryNameAddsItsRowsCopiedWholeWithTheirFolders) {
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        const std::vector<const TypeRow*> named = rows_named(rows[i].name);
        if (named.front() != &rows[i]) continue;  // the name was added with its first row
        Table t;
        ASSERT_EQ(set_search_def(&t.state_, rows[i].name, 0, 0), 1) << rows[i].name;
        ASSERT_EQ(t.state_.num_types, static_cast<int>(named.size())) << rows[i].name;
        EXPECT_EQ(t.partition_->first_child, nullptr) << "filling the table hangs no folder";
        for (size_t k = 0; k < named.size(); ++k) expect_entry(t.state_.search_spec[k], *named[k], named[k]->max_len);
        hang_type_folders(&t.state_, t.partition_);
        const sPodDir* folder = t.partition_->first_child;
        for (size_t k = 0; k < named.size(); ++k, folder = folder->next_brother) {
            ASSERT_NE(folder, nullptr) << rows[i].name;
            EXPECT_EQ(folder, t.state_.search_spec[k].folder);
            EXPECT_STREQ(folder->name, named[k]->extension);
        }
        EXPECT_EQ(folder, nullptr);
    }
}

TEST(TypeTable, AllAddsItsTypesInOrderWithTheirMaximaThroughAll) {
    Table t;
    ASSERT_EQ(set_search_def(&t.state_, "all", 0, 0), 1);
    int n = 0;
    for (const char* name : full_scan_type_names()) {
        const std::vector<const TypeRow*> named = rows_named(name);
        ASSERT_FALSE(named.empty()) << name;
        for (const TypeRow* row : named) {
            ASSERT_LT(n, t.state_.num_types);
            expect_entry(t.state_.search_spec[n++], *row, row->max_len_all);
        }
    }
    EXPECT_EQ(t.state_.num_types, n);
}

// The lists of kinds, the full scan and -h name a type by its first row: every row of
// a name must be scanned by the same kinds and be in the full scan or not, or a scan
// would take some of a type's rows and leave the others.
TEST(TypeTable, TheRowsOfANameShareTheirScans) {
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    for (int i = 0; i < count; ++i) {
        const TypeRow* first = find_builtin_type(rows[i].name);
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(rows[i].kinds, first->kinds) << rows[i].name;
        EXPECT_EQ(rows[i].full_scan, first->full_scan) << rows[i].name;
    }
}

// The helper scans a user's choice of kinds (any of the three, 1 to 7) with the engine's
// names of those kinds: every choice must fit one scan's entries, or that scan fails.
TEST(TypeTable, EveryChoiceOfKindsFitsOneScan) {
    for (int mask = 1; mask <= 7; ++mask) {
        SCOPED_TRACE(mask);
        Table t;
        const std::string names = type_names_of_kinds(mask);
        ASSERT_FALSE(names.empty());
        for (size_t from = 0; from <= names.size();) {
            const size_t comma = std::min(names.find(',', from), names.size());
            const std::string name = names.substr(from, comma - from);
            EXPECT_EQ(set_search_def(&t.state_, name.c_str(), 0, 0), 1) << name;
            from = comma + 1;
        }
    }
}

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

// The patterns of the types no fixture is carved as (the fixture carves find the others
// by theirs).
TEST(TypeTable, PatternsOfTheTypesNoFixtureIsCarvedAs) {
    struct Case {
        const char* name;
        size_t nth;  // which row of the name
        Bytes header;
        Bytes footer;
        std::vector<Bytes> markers;
    };
    const Bytes ole = hex("D0CF11E0A1B11AE1 0000000000000000");
    const Case cases[] = {
        {"htm", 0, text("<html"), text("</html>"), {}},
        {"ole", 0, ole, {}, {}},
        {"rif", 0, text("RIFF"), text("INFO"), {}},
        {"vjpeg", 0, text("????pnot"), {}, {}},
        {"sxc", 0, hex("504B0304"), hex("504B0506"), {}},
        {"sxi", 0, hex("504B0304"), hex("504B0506"), {}},
        {"rar", 0, hex("526172211A0700"), hex("0000000000000000"), {}},
        {"cpp", 0, text("#include"), text("char"), {text("int")}},
        {"wpd", 0, hex("FF575043"), {}, {}},
        {"mp3", 1, hex("FFFB"), {}, {}},  // a stream without a tag, from its first frame
        // the other layer III forms: with checksums, MPEG-2 and MPEG-2.5
        {"mp3", 2, hex("FFFA"), {}, {}},
        {"mp3", 3, hex("FFF3"), {}, {}},
        {"mp3", 4, hex("FFF2"), {}, {}},
        {"mp3", 5, hex("FFE3"), {}, {}},
        {"mp3", 6, hex("FFE2"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<const TypeRow*> named = rows_named(c.name);
        ASSERT_LT(c.nth, named.size());
        const TypeRow* row = named[c.nth];
        EXPECT_EQ(bytes(row->header, row->header_len), c.header);
        EXPECT_EQ(bytes(row->footer, row->footer_len), c.footer);
        EXPECT_EQ(row_markers(*row), c.markers);
    }
}

// Values no fixture carve depends on: the larger limits through "all", the markup
// headers found in any case, and a type that never produces a file.
TEST(TypeTable, LimitsCaseRulesAndTypesWithoutFiles) {
    struct Case {
        const char* name;
        uint64_t max_mib;
        uint64_t max_mib_all;  // through "all"
        int case_sensitive;
        bool produces_files;
    };
    const Case cases[] = {
        {"jpg", 20, 20, 1, true}, {"pdf", 20, 40, 1, true},  {"wmv", 20, 40, 1, true},
        {"htm", 8, 8, 0, true},   {"html", 8, 8, 0, true},   {"wpd", 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TypeRow* row = find_builtin_type(c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->max_len, c.max_mib * kMiB);
        EXPECT_EQ(row->max_len_all, c.max_mib_all * kMiB);
        EXPECT_EQ(row->case_sensitive, c.case_sensitive);
        EXPECT_EQ(row->extractor != nullptr, c.produces_files);
    }
}

TEST(TypeTable, MovAndVjpegGiveTwoMovFolders) {
    Table t;
    ASSERT_EQ(set_search_def(&t.state_, "mov", 0, 0), 1);
    ASSERT_EQ(set_search_def(&t.state_, "vjpeg", 0, 0), 1);
    hang_type_folders(&t.state_, t.partition_);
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
    int pdf = 0;  // pdf of "all"
    while (pdf < t.state_.num_types && t.state_.search_spec[pdf].type != 4) ++pdf;
    ASSERT_LT(pdf, t.state_.num_types);
    EXPECT_EQ(add_marker(&t.state_, pdf, m, 2), 1);
    EXPECT_EQ(t.state_.search_spec[pdf].marker_count, 5);
    EXPECT_EQ(add_marker(&t.state_, pdf, m, 2), 0);
    EXPECT_EQ(t.state_.search_spec[pdf].marker_count, 5);
    EXPECT_EQ(add_marker(&t.state_, pdf, nullptr, 0), 1);
    EXPECT_EQ(t.state_.search_spec[pdf].marker_count, 0);
    EXPECT_EQ(add_marker(&t.state_, kMaxSearchTypes, m, 2), 0);
}

// The list -h prints: every name of the table once over the kinds and "other", however
// many rows the name has.
TEST(TypeTable, TheTypeListNamesEachTypeOnce) {
    const std::string list = type_list_text();
    std::vector<std::string> names;
    for (size_t line = list.find('\n') + 1; line < list.size();) {
        const size_t end = list.find('\n', line);
        size_t word = list.find(':', line) + 1;
        while (word < end) {
            const size_t next = std::min(list.find(' ', word + 1), end);
            if (next > word + 1) names.push_back(list.substr(word + 1, next - word - 1));
            word = next;
        }
        line = end + 1;
    }
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(std::count(names.begin(), names.end(), rows[i].name), 1);
    }
}

}  // namespace
