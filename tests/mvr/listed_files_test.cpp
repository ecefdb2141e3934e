// The deleted files whose data breaks their format, held by the file-system pass: one
// is offered, marked, only where no other file lies in its data (a listed one offered,
// or a carved find that is whole); a possibly damaged carved find at its start gives
// way to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvr/mvr_listed_files.h"

namespace {

struct Piece {
    uint64_t offset, length;
};

sPodFile* NewFile(const char* name, const std::vector<Piece>& pieces, bool damaged = false) {
    sPodFile* file = NewPodFile(name);
    file->offset = pieces[0].offset;
    for (const Piece& p : pieces) file->size += p.length;
    file->possibly_damaged = damaged ? 1 : 0;
    if (pieces.size() > 1) {
        std::vector<sPodRun> runs;
        for (const Piece& p : pieces) runs.push_back(sPodRun{p.offset, p.length});
        SetPodFileRuns(file, runs.data(), static_cast<uint32_t>(runs.size()));
    }
    return file;
}

int Collect(uint64_t, uint64_t, sPodFile* file, void* user_data) {
    if (file) static_cast<std::vector<std::string>*>(user_data)->push_back(file->name);
    return 0;
}

TEST(ListedFiles, AHeldFileIsOfferedOnlyWhereNothingElseLiesInItsData) {
    // The held file: two pieces, [10000, 14000) and [20000, 22000).
    const std::vector<Piece> held = {{10000, 4000}, {20000, 2000}};
    struct Case {
        const char* what;
        std::vector<Piece> listed;      // a listed file offered ({} for none)
        std::vector<Piece> carved;      // a carved find ({} for none)
        bool carved_damaged;
        bool carved_reported, held_offered;
    };
    const std::vector<Case> cases = {
        {"nothing else", {}, {}, false, true, true},
        {"a listed file over its second piece", {{21000, 5000}}, {}, false, true, false},
        {"a listed file that ends where it starts", {{5000, 5000}}, {}, false, true, true},
        {"a whole carved find at its start", {}, {{10000, 3000}}, false, true, false},
        {"a whole carved find over its second piece", {}, {{19000, 1500}}, false, true, false},
        {"a whole carved find between its pieces", {}, {{14000, 6000}}, false, true, true},
        {"a possibly damaged carved find at its start", {}, {{10000, 9000}}, true, false, true},
        {"a possibly damaged carved find elsewhere", {}, {{30000, 9000}}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sPodDir* folder = NewPodDir("(file system)", nullptr, nullptr);
        ListedFiles listed;
        if (!c.listed.empty()) {
            sPodFile* other = NewFile("other.jpg", c.listed);
            listed.Add(other->offset);
            AppendPodFile(folder, other);
        }
        listed.Hold(folder, NewFile("held.jpg", held, true));
        listed.ListingDone(folder);
        if (!c.carved.empty()) {
            sPodFile* find = NewFile("123.jpg", c.carved, c.carved_damaged);
            EXPECT_EQ(listed.TakeCarvedFind(*find), c.carved_reported);
            FreePodFile(find);
        }
        std::vector<std::string> offered;
        EXPECT_EQ(listed.OfferHeld(Collect, &offered), ListedFiles::End::kDone);
        EXPECT_EQ(offered.size(), c.held_offered ? 1u : 0u);
        EXPECT_EQ(folder->last_file && std::string(folder->last_file->name) == "held.jpg", c.held_offered)
            << "offered under its folder";
        if (c.held_offered) {
            EXPECT_TRUE(listed.StartsAt(10000)) << "then reported once";
        }
        FreePodDir(folder);
    }
}

}  // namespace
