// The wizard's rules on their own: the type mask, the usage bar, the preview's
// placement, a file's mark, paging through a growing folder, the percentage and the closing
// line of a recovery.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "domain/scan_ledger.h"
#include "domain/zq_dir.h"
#include "window/base/dh_disk_radio_button.h"
#include "window/dh_file_list.h"
#include "window/dh_file_pane.h"
#include "window/dh_recovery_file_dialog.h"
#include "window/dh_recovery_file_window.h"
#include "window/dh_recovery_type_window.h"
#include "window/dh_thumbnail_grid.h"

// The expected masks add 1 for photo, 2 for media and 4 for document, so photo with document gives
// 5. A ticked all overrides the rest with 0, and nothing ticked gives 0 as well, so the mask alone
// cannot tell those two choices apart.
TEST(WizardRules, TypeMask) {
    struct Case {
        bool all, photo, document, media;
        int mask;
    } cases[] = {
        {true, false, false, false, 0},  // start-up
        {false, true, true, false, 5},   {false, false, false, true, 2}, {false, true, true, true, 7},
        {true, true, false, false, 0},   {true, true, true, true, 0},    {false, false, false, false, 0},
        {false, true, false, false, 1},  {false, false, true, false, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecoveryTypeMask(c.all, c.photo, c.document, c.media), c.mask)
            << c.all << c.photo << c.document << c.media;
}

TEST(WizardRules, AFilesMarkSaysWhatIsKnownOfItsBytes) {
    struct Case {
        int32_t state, possibly_damaged;
        const char* text;
    } cases[] = {
        {kPodFileCarved, 0, ""},
        {kPodFileLive, 0, ""},
        {kPodFileCarved, 1, "Possibly damaged"},
        {kPodFileDeleted, 0, "Deleted"},
        {kPodFileDeleted, 1, "Deleted, possibly damaged"},
        {kPodFilePartlyOverwritten, 0, "Deleted, partly overwritten"},
        {kPodFilePartlyOverwritten, 1, "Deleted, partly overwritten"},
    };
    for (const Case& c : cases) {
        ZqFile file;
        file.state = c.state;
        file.possibly_damaged = c.possibly_damaged;
        EXPECT_EQ(FileStateText(&file), wxString(c.text)) << c.state << " " << c.possibly_damaged;
    }
}

// The widths fit a scale of 180 pixels with a cap of 178: 75 of 100 gives 135 and 50 of 100 gives
// 90, while a full disk would give 180 and is held to 178. A share that is negative or not a
// number, as 0 of 0 is, also draws the full 178.
TEST(WizardRules, UsageBarFill) {
    const float gb = 1e9f;
    struct Case {
        float used, total;
        int width;
    } cases[] = {
        {75 * gb, 100 * gb, 135},  // 100 GB with 25 GB free
        {100 * gb, 100 * gb, 178}, // full
        {0, 0, 178},               // size 0
        {0, 100 * gb, 0},
        {50, 100, 90},
        {-1, 100, 178},            // not a number in 0..178
        {std::numeric_limits<float>::quiet_NaN(), 100, 178},
    };
    for (const Case& c : cases) EXPECT_EQ(DiskUsageFillWidth(c.used, c.total), c.width) << c.used << "/" << c.total;
}

// A picture larger than the panel shrinks with its proportions kept, a smaller one keeps its size,
// and both are centred. 1600x1200 in 400x400 is scaled by a quarter to 400x300, which leaves (400
// - 300) / 2 = 50 above it. For 100000x10 the height would be 0.4 / 10, so it is raised to 1 and
// placed at 399 / 2 = 199.
TEST(WizardRules, PreviewPlacement) {
    struct Case {
        wxSize panel, picture;
        wxRect drawn;
    } cases[] = {
        {{400, 400}, {1600, 1200}, {0, 50, 400, 300}},
        {{400, 400}, {100, 50}, {150, 175, 100, 50}},
        {{400, 400}, {1200, 1600}, {50, 0, 300, 400}},
        {{210, 360}, {800, 800}, {0, 75, 210, 210}},
        {{400, 400}, {400, 400}, {0, 0, 400, 400}},
        // Very thin pictures keep a side of at least one pixel.
        {{400, 400}, {100000, 10}, {0, 199, 400, 1}},
        {{400, 400}, {10, 100000}, {199, 0, 1, 400}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewDrawRect(c.panel, c.picture), c.drawn) << c.picture.x << "x" << c.picture.y;
}

TEST(WizardRules, PicturesPreviewedByExactExtension) {
    for (const char* name : {"1.jpg", "2.png", "3.bmp", "4.gif"}) EXPECT_TRUE(IsPreviewPicture(name)) << name;
    for (const char* name : {"1.JPG", "2.wav", "3.pdf", "jpg", "4.jp", "5.jpgx"}) EXPECT_FALSE(IsPreviewPicture(name)) << name;
}

namespace {
// A type folder that grows the way the client's work thread grows it.
struct Folder {
    ZqDir dir;
    // Numbering runs on from the previous call because next is kept: Add(30) followed by Add(10)
    // makes 1.jpg to 40.jpg. A file's name therefore tells its place in the folder.
    void Add(int count) {
        for (int i = 0; i < count; ++i) {
            auto* file = new ZqFile();
            file->name = ZqText(std::to_string(next++) + ".jpg");
            ZqDir::AppendChildZqFile(&dir, file);
        }
    }
    int next = 1;
};

// stoi stops at the first character that is not a digit, so 101.jpg is read as 101.
std::vector<int> Numbers(const FilePager& pager) {
    std::vector<int> numbers;
    for (ZqFile* file : pager.Rows()) numbers.push_back(std::stoi(file->name.utf8()));
    return numbers;
}

// Both ends are included; a last below first gives an empty list.
std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int i = first; i <= last; ++i) numbers.push_back(i);
    return numbers;
}
}  // namespace

TEST(WizardRules, PagingThroughTwoHundredFiftyFiles) {
    Folder folder;
    folder.Add(250);
    FilePager pager;
    pager.First(&folder.dir);
    EXPECT_EQ(Numbers(pager), Range(1, 100));
    // A refused step must leave the pager where it was, so the page stays 1 and the next step
    // shows 101 to 200.
    EXPECT_FALSE(pager.Previous());
    EXPECT_EQ(pager.PageNumber(), 1);
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(Numbers(pager), Range(101, 200));
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(Numbers(pager), Range(201, 250));
    EXPECT_EQ(pager.PageNumber(), 3);
    EXPECT_FALSE(pager.Next());
    ASSERT_TRUE(pager.Previous());
    EXPECT_EQ(Numbers(pager), Range(101, 200));
    EXPECT_EQ(pager.PageNumber(), 2);
    ASSERT_TRUE(pager.Previous());
    EXPECT_EQ(Numbers(pager), Range(1, 100));
}

TEST(WizardRules, PagingAFolderOfTheFoldersViewShowsOnlyItsOwnFiles) {
    // 250 listed pictures, every other one in folder A: in the jpg type folder
    // they alternate, so paging A by the type folder's links would show B's.
    ZqDir partition;
    for (int i = 1; i <= 250; ++i) {
        auto* file = new ZqFile();
        file->name = ZqText(std::to_string(i) + ".jpg");
        file->offset = uint64_t(i) * 512;
        file->state = kPodFileLive;
        file->original_path = ZqText((i % 2 ? "A/" : "B/") + file->name.utf8());
        FileFoundFile(&partition, file, nullptr);
    }
    ZqDir* a = partition.original_root.load()->first_child.load();
    ASSERT_EQ(a->name, "A");
    auto odd = [](int first, int last) {
        std::vector<int> numbers;
        for (int i = first; i <= last; i += 2) numbers.push_back(i);
        return numbers;
    };
    FilePager pager;
    pager.First(a);
    EXPECT_EQ(Numbers(pager), odd(1, 199));
    EXPECT_EQ(pager.PageCount(), 2);
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(Numbers(pager), odd(201, 249));
    EXPECT_FALSE(pager.Next());
    ASSERT_TRUE(pager.Previous());
    EXPECT_EQ(Numbers(pager), odd(1, 199));
    ASSERT_TRUE(pager.Last());
    EXPECT_EQ(Numbers(pager), odd(201, 249));
    // Sorted, the view's folder is still only its own files.
    FileOrder by_name;
    by_name.key = FileOrder::kName;
    by_name.descending = true;
    pager.First(a, by_name);
    EXPECT_EQ(pager.Rows().size(), 100u);
    EXPECT_EQ(Numbers(pager).front(), 99);  // "99.jpg" is the last name of A's in text order
}

// The boundary case: a full page does not prove that another one follows, so Next has to look past
// the hundredth file before it moves.
TEST(WizardRules, PagingExactlyOneHundredFiles) {
    Folder folder;
    folder.Add(100);
    FilePager pager;
    pager.First(&folder.dir);
    EXPECT_EQ(Numbers(pager), Range(1, 100));
    EXPECT_FALSE(pager.Next());
    EXPECT_EQ(pager.PageNumber(), 1);
}

TEST(WizardRules, PagingWhileTheFolderGrows) {
    Folder folder;
    FilePager pager;
    pager.First(&folder.dir);
    EXPECT_TRUE(pager.Rows().empty());
    EXPECT_FALSE(pager.Next());

    folder.Add(30);
    pager.First(&folder.dir);
    EXPECT_EQ(Numbers(pager), Range(1, 30));
    // Ten more arrive: page 1 is completed before there is a page 2.
    folder.Add(10);
    // Next returns true because the rows changed, not because the page did: a short page is filled
    // up first and its number stays.
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(pager.PageNumber(), 1);
    EXPECT_EQ(Numbers(pager), Range(1, 40));
    folder.Add(100);
    // The folder now holds 140 files. This call fills page 1 from 40 to 100 rows, and the one
    // after it moves on to 101 to 140.
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(Numbers(pager), Range(1, 100));
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(pager.PageNumber(), 2);
    EXPECT_EQ(Numbers(pager), Range(101, 140));
    // On page 2 while it grows: still files 101 to 200 once there are enough.
    folder.Add(100);
    // With 240 files page 2 takes only 141 to 200; the last 40 are left for a third page.
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(pager.PageNumber(), 2);
    EXPECT_EQ(Numbers(pager), Range(101, 200));
    ASSERT_TRUE(pager.Previous());
    EXPECT_EQ(Numbers(pager), Range(1, 100));
}

TEST(WizardRules, PercentageNeverFallsAndStaysInRange) {
    struct Case {
        std::vector<int> reports;
        int shown;
    } cases[] = {
        {{5, 12, 40}, 40}, {{40, 12}, 40}, {{-3}, 1}, {{250}, 100}, {{0}, 1}, {{99, 100}, 100},
    };
    for (const Case& c : cases) {
        ScanProgress progress;
        progress.Reset();
        for (int percent : c.reports) progress.Report(percent);
        EXPECT_EQ(progress.Shown(), c.shown);
    }
    ScanProgress progress;
    progress.Report(37);
    EXPECT_EQ(progress.Finish(), 100);
    // Reset may lower the figure, which Report may not. It goes to 1, the same floor that reports
    // of 0 and -3 end on.
    progress.Reset();
    EXPECT_EQ(progress.Shown(), 1);
}

// The short line needs a clean count and a false last argument. One failed file is enough to bring
// out the counts, and so is a true last argument, even with 3 recovered and nothing failed or
// skipped.
TEST(WizardRules, RecoveryClosingLine) {
    EXPECT_EQ(RecoveryOutcomeText(3, 0, 0, false), "Recovery finish.");
    EXPECT_EQ(RecoveryOutcomeText(2, 1, 0, false), "Recovered 2, failed 1, skipped 0.");
    EXPECT_EQ(RecoveryOutcomeText(1, 0, 2, true), "Recovered 1, failed 0, skipped 2.");
    EXPECT_EQ(RecoveryOutcomeText(3, 0, 0, true), "Recovered 3, failed 0, skipped 0.");
}

// The scan page's status line: while it runs, at its end, and when the helper
// could read nothing (the finish's reason, as the client layer passes it on).
TEST(WizardRules, ScanStatusLine) {
    EXPECT_EQ(FormatDuration(3), "3 s");
    EXPECT_EQ(FormatDuration(125), "2 min 5 s");
    EXPECT_EQ(FormatDuration(3780), "1 h 3 min");
    EXPECT_EQ(FormatDuration(-4), "0 s");

    // The time left from 1 % on and after 2 s, at the pace so far.
    // (Counts carry the locale's thousands separator; this test runs in the C locale.)
    EXPECT_EQ(ScanRunningText(1234, 10, 25), wxString::FromUTF8("Files found: 1234 \u00b7 Elapsed: 10 s \u00b7 About 30 s left"));
    EXPECT_EQ(ScanRunningText(0, 1, 50), wxString::FromUTF8("Files found: 0 \u00b7 Elapsed: 1 s"));
    EXPECT_EQ(ScanRunningText(7, 30, 0), wxString::FromUTF8("Files found: 7 \u00b7 Elapsed: 30 s"));

    struct Case {
        const char* trouble;
        uint64_t files;
        bool stopped;
        const char* kinds;
        const char* text;
    } cases[] = {
        {"", 5584, false, "jpg 4000, png 1584", "Files found: 5584 in 3 s: jpg 4000, png 1584"},
        {"", 0, false, "", "Files found: 0 in 3 s"},
        {"", 12, true, "pdf 12", "Stopped. Files found: 12 in 3 s: pdf 12"},
        {"empty", 0, false, "", "/tmp/empty.img is empty: there is nothing to scan."},
        {"unreadable:1", 0, false, "", "Cannot read /tmp/empty.img: permission denied. Nothing was scanned."},
        {"unreadable:13", 0, false, "", "Cannot read /tmp/empty.img: permission denied. Nothing was scanned."},
        {"unreadable:5", 0, false, "", "Cannot read /tmp/empty.img: the disk reports a read error. Nothing was scanned."},
        {"unreadable:0", 0, false, "", "Cannot read /tmp/empty.img: it cannot be opened. Nothing was scanned."},
        {"failed:12", 7, false, "jpg 7", "The scan ended early: the helper ran out of memory. Files found so far: 7"},
        {"failed:0", 0, false, "", "The scan ended early: an error in the helper. Files found so far: 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanEndText(c.trouble, "/tmp/empty.img", c.files, 3, c.stopped, c.kinds), wxString(c.text)) << c.trouble;

    // The helper's finish bodies.
    EXPECT_EQ(ScanTrouble("{}"), "");
    EXPECT_EQ(ScanTrouble("{\"error\":\"empty\"}"), "empty");
    EXPECT_EQ(ScanTrouble("{\"error\":\"unreadable\",\"errno\":1}"), "unreadable:1");
    EXPECT_EQ(ScanTrouble("{\"error\":\"unreadable\"}"), "unreadable:0");
    EXPECT_EQ(ScanTrouble("{\"error\":\"failed\",\"errno\":12}"), "failed:12");
    EXPECT_EQ(ScanTrouble("{\"error\":\"something new\"}"), "");
    EXPECT_EQ(ScanTrouble("not json"), "");
}

TEST(WizardRules, RecoveryProgressLine) {
    EXPECT_EQ(RecoveryProgressText(0, 40, 0, 4000, 0), "0 of 40 files");
    EXPECT_EQ(RecoveryProgressText(10, 40, 1000, 4000, 2), "10 of 40 files");  // too early to tell
    EXPECT_EQ(RecoveryProgressText(10, 40, 1000, 4000, 10), wxString::FromUTF8("10 of 40 files \u00b7 About 30 s left"));
    EXPECT_EQ(RecoveryProgressText(40, 40, 4000, 4000, 10), "40 of 40 files");
    // Nearly done is still not "0 s".
    EXPECT_EQ(RecoveryProgressText(39, 40, 3999, 4000, 10), wxString::FromUTF8("39 of 40 files \u00b7 About 1 s left"));
}

// 1,000 finds of many sizes: sorted by name, size or date either way round
// (ties keep the order found), filtered by a piece of the name and a smallest
// size, paged with the right page count.
TEST(WizardRules, SortAndFilterAThousandFinds) {
    ZqDir dir;
    for (int i = 0; i < 1000; ++i) {
        auto* file = new ZqFile();
        file->name = ZqText(std::to_string(1000 + i) + (i % 2 ? ".JPG" : ".jpg"));
        file->size = uint64_t((i * 37) % 1000) * 1024;
        file->modified_time = 1000 - i;
        ZqDir::AppendChildZqFile(&dir, file);
    }
    auto sorted = [](const std::vector<ZqFile*>& files, auto key) {
        for (size_t i = 1; i < files.size(); ++i)
            if (key(files[i]) < key(files[i - 1])) return false;
        return true;
    };
    FileOrder by_size;
    by_size.key = FileOrder::kSize;
    std::vector<ZqFile*> files = OrderedFiles(&dir, by_size);
    ASSERT_EQ(files.size(), 1000u);
    EXPECT_TRUE(sorted(files, [](ZqFile* f) { return f->size; }));
    by_size.descending = true;
    files = OrderedFiles(&dir, by_size);
    EXPECT_TRUE(sorted(files, [](ZqFile* f) { return ~f->size; }));
    FileOrder by_date;
    by_date.key = FileOrder::kDate;
    EXPECT_EQ(OrderedFiles(&dir, by_date).front()->modified_time, 1);
    FileOrder by_name;
    by_name.key = FileOrder::kName;
    EXPECT_EQ(OrderedFiles(&dir, by_name).back()->name.utf8(), "1999.JPG");

    // "99" (any case) in the name and at least 500 KiB.
    FileOrder filtered;
    filtered.name_contains = "99";
    filtered.min_size = 500 * 1024;
    size_t expected = 0;
    for (ZqFile* f = dir.first_file.load(); f; f = f->next_file.load())
        expected += f->name.utf8().find("99") != std::string::npos && f->size >= 500 * 1024;
    EXPECT_EQ(OrderedFiles(&dir, filtered).size(), expected);
    FileOrder upper;
    upper.name_contains = "jpg";
    EXPECT_EQ(OrderedFiles(&dir, upper).size(), 1000u);

    // Paging a sorted view: 10 pages; Last, Previous, First keep the order.
    FilePager pager;
    pager.First(&dir, by_size);
    EXPECT_EQ(pager.PageCount(), 10);
    EXPECT_TRUE(pager.Last());
    EXPECT_EQ(pager.PageNumber(), 10);
    EXPECT_EQ(pager.Rows().size(), 100u);
    EXPECT_FALSE(pager.Next());
    EXPECT_TRUE(pager.Previous());
    EXPECT_EQ(pager.PageNumber(), 9);
    EXPECT_EQ(pager.Rows().front(), files[800]);
    pager.First(&dir, filtered);
    EXPECT_EQ(pager.PageCount(), int((expected + 99) / 100 > 0 ? (expected + 99) / 100 : 1));
}

// The grid's cells: as many to a row as the width holds, and where the keys
// move: 10 cells, 3 to a row (a last row of one).
TEST(WizardRules, ThumbnailCellsAndKeys) {
    ThumbnailLayout layout(3 * ThumbnailLayout::kCellWidth + 20, 10);
    EXPECT_EQ(layout.columns, 3);
    EXPECT_EQ(layout.Rows(), 4);
    EXPECT_EQ(layout.Cell(4), wxRect(ThumbnailLayout::kCellWidth, ThumbnailLayout::kCellHeight,
                                     ThumbnailLayout::kCellWidth, ThumbnailLayout::kCellHeight));
    EXPECT_EQ(ThumbnailLayout(10, 5).columns, 1) << "a narrow grid keeps one column";
    EXPECT_EQ(ThumbnailLayout(0, 0).Rows(), 0);

    struct Point {
        wxPoint at;
        int cell;
    } points[] = {
        {{0, 0}, 0},
        {{ThumbnailLayout::kCellWidth * 2 + 5, ThumbnailLayout::kCellHeight + 5}, 5},
        {{5, ThumbnailLayout::kCellHeight * 3 + 5}, 9},
        {{ThumbnailLayout::kCellWidth + 5, ThumbnailLayout::kCellHeight * 3 + 5}, -1},  // past the last
        {{ThumbnailLayout::kCellWidth * 3 + 5, 5}, -1},                                // right of the columns
        {{-1, 5}, -1},
    };
    for (const Point& p : points) EXPECT_EQ(layout.At(p.at), p.cell) << p.at.x << "," << p.at.y;

    struct Move {
        int from, key, to;
    } moves[] = {
        {4, WXK_RIGHT, 5},   {5, WXK_RIGHT, 6},     {9, WXK_RIGHT, 9},   {0, WXK_LEFT, 0},
        {4, WXK_DOWN, 7},    {7, WXK_DOWN, 7},      {6, WXK_DOWN, 9},    {1, WXK_UP, 1},
        {4, WXK_UP, 1},      {5, WXK_HOME, 0},      {2, WXK_END, 9},     {1, WXK_PAGEDOWN, 7},
        {0, WXK_PAGEDOWN, 6}, {6, WXK_PAGEDOWN, 9}, {8, WXK_PAGEDOWN, 9}, {8, WXK_PAGEUP, 2},
        {4, WXK_PAGEUP, 1},   {-1, WXK_RIGHT, 0},  {4, 'A', 4},
    };
    for (const Move& m : moves) EXPECT_EQ(layout.Move(m.from, m.key, 2), m.to) << m.from << " key " << m.key;
    EXPECT_EQ(ThumbnailLayout(300, 0).Move(0, WXK_RIGHT, 2), -1);
}
