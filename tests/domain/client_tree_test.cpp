// The client tree built from the helper's reply texts, and the filing of found
// files under the scanned partition.
#include <gtest/gtest.h>
#include <wx/datetime.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/domain_reply.h"
#include "domain/zq_dir.h"
#include "wire/pod.h"

namespace {

// The text is copied out of the temporary buffer that utf8_str() returns, so the result outlives
// it. Comparing UTF-8 bytes lets the expected values be plain string literals.
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// "name[child,child[...]]" for folders, for comparing whole trees.
std::string Shape(const ZqDir* dir) {
    // Recursion writes one folder per call: the name, the file system in parentheses if there is
    // one, then the children in list order. A folder without children ends before the bracket, so
    // "sdb" alone means that no partition was linked under it.
    std::string text = U(dir->name);
    if (!dir->fs_type.empty()) text += " (" + U(dir->fs_type) + ")";
    if (!dir->first_child) return text;
    text += "[";
    for (const ZqDir* c = dir->first_child; c; c = c->next_brother) {
        if (c != dir->first_child) text += ",";
        text += Shape(c);
    }
    return text + "]";
}

// Children must be finished JSON objects already joined with commas, as nested Node() calls give.
// An empty string leaves the children_dir key out altogether, which is not the same as an empty
// array. Texts are pasted in unescaped, so a quote or backslash in an argument would break the
// JSON.
std::string Node(const std::string& name, const std::string& path, const std::string& fs,
                 const std::string& children = "") {
    // The numbers are fixed for every node. The image device test expects exactly these back: size
    // 2048, block size 512 and removable 1.
    std::string json = "{\"name\":\"" + name + "\",\"dir\":\"\",\"path\":\"" + path +
                       "\",\"free_size\":1,\"size\":2048,\"block_size\":512,\"file_type_name\":\"" + fs +
                       "\",\"is_readonly\":0,\"is_removable\":1";
    if (!children.empty()) json += ",\"children_dir\":[" + children + "]";
    return json + "}";
}

// Success and the presence of a tree are separate results: a well-formed root without children_dir
// is ok and still gives a null tree.
struct DeviceListCase {
    const char* what;
    std::string json;
    bool ok;
    const char* shape;  // null: no device list
};

TEST(ClientTree, DeviceListFromReplyTexts) {
    // The same defect weighs differently by level. An element that has only a name is dropped and
    // its sibling sdb stays, while a root lacking its members fails the whole reply. The root with
    // an empty array has to be written out by hand, since Node() cannot produce one.
    const std::vector<DeviceListCase> cases = {
        {"no children_dir: no device list", Node("root", "", ""), true, nullptr},
        {"empty array: a root without devices", "{\"name\":\"root\",\"dir\":\"\",\"path\":\"\",\"free_size\":0,"
                                                "\"size\":0,\"block_size\":0,\"file_type_name\":\"\",\"is_readonly\":0,"
                                                "\"is_removable\":0,\"children_dir\":[]}",
         true, "root"},
        {"device without children_dir has no partitions", Node("root", "", "", Node("sdb", "/dev/sdb", "")), true,
         "root[sdb]"},
        {"partitions show their file-system type",
         Node("root", "", "",
              Node("sdb", "/dev/sdb", "", Node("CARD", "/dev/sdb1", "VFAT") + "," + Node("DATA", "/dev/sdb2", "")) +
                  "," + Node("sdc", "/dev/sdc", "", Node("USB", "/dev/sdc1", "EXFAT"))),
         true, "root[sdb[CARD (VFAT),DATA],sdc[USB (EXFAT)]]"},
        {"levels below partitions are not read",
         Node("root", "", "", Node("sdb", "/dev/sdb", "", Node("P", "/dev/sdb1", "", Node("deep", "", "")))), true,
         "root[sdb[P]]"},
        {"an element lacking a member is left out",
         Node("root", "", "", "{\"name\":\"bad\"}," + Node("sdb", "/dev/sdb", "")), true, "root[sdb]"},
        {"not JSON", "{\"name\":", false, nullptr},
        {"root lacking members", "{\"name\":\"root\",\"children_dir\":[]}", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected value, so a BuildDeviceList that never wrote its
        // result would fail the case.
        bool ok = !c.ok;
        ZqDir* root = BuildDeviceList(c.json, &ok);
        EXPECT_EQ(ok, c.ok);
        if (!c.shape) {
            EXPECT_EQ(root, nullptr);
        } else {
            // ASSERT rather than EXPECT, because Shape() dereferences the root straight away.
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(Shape(root), c.shape);
        }
        // The caller owns the returned tree. Deleting null does nothing, so the cases without a
        // device list need no branch of their own.
        delete root;
    }
}

// For an image the outer node becomes the device itself and its one child the partition; there is
// no root above them as in a device list. The name and path hold a non-ASCII letter, so a
// conversion through the wrong charset would show.
TEST(ClientTree, ImageDeviceKeepsItsNumbersAndUtf8Path) {
    std::string json = Node("Karte-ü.img", "/home/ü/Karte-ü.img", "UNKNOW",
                            Node("Karte-ü.img", "/home/ü/Karte-ü.img", "UNKNOW"));
    ZqDir* device = BuildImageDevice(json);
    ASSERT_NE(device, nullptr);
    // load() hands gtest a plain pointer to compare instead of the shared link object itself.
    ASSERT_NE(device->first_child.load(), nullptr);
    ZqDir* partition = device->first_child;
    EXPECT_EQ(U(partition->path), "/home/ü/Karte-ü.img");
    EXPECT_EQ(U(partition->name), "Karte-ü.img");
    EXPECT_EQ(U(partition->fs_type), "UNKNOW");
    EXPECT_EQ(partition->size, 2048u);
    EXPECT_EQ(partition->block_size, 512u);
    EXPECT_EQ(partition->removable, 1);
    EXPECT_EQ(partition->parent, device);
    delete device;
}

// Goes through BuildFoundFile, so test files are made from the same kind of text as real finds.
// The raw pointer is the caller's until it is filed under a folder. The default size of 100 leaves
// name and offset to tell the finds apart.
ZqFile* Found(const std::string& name, uint64_t offset, uint64_t size = 100) {
    std::string json = "{\"name\":\"" + name + "\",\"dir\":\"\",\"path\":\"\",\"offset\":" + std::to_string(offset) +
                       ",\"size\":" + std::to_string(size) + ",\"block_size\":512}";
    return BuildFoundFile(json);
}

// "folder:file,file;folder:file" in list order.
std::string Filing(const ZqDir* partition) {
    std::string text;
    // Walks the type folders by next_brother and the files in each by next_file, so the text shows
    // arrival order as well as membership. For example, 1.jpg, 2.png, 3.jpg give
    // "jpg:1.jpg,3.jpg;png:2.png".
    for (const ZqDir* f = partition->first_child; f; f = f->next_brother) {
        if (!text.empty()) text += ";";
        text += U(f->name) + ":";
        for (const ZqFile* file = f->first_file; file; file = file->next_file) {
            if (file != f->first_file) text += ",";
            text += U(file->name);
        }
    }
    return text;
}

// The filing text describes the end state, while the reports describe the return values along the
// way: FileFoundFile returns a folder only for the arrival that created it.
struct FilingCase {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> arrivals;
    const char* filing;
    std::vector<std::string> new_folder_reports;  // the first file of each new folder
};

TEST(ClientTree, FilingByExtension) {
    // The extension limit is tested from both sides: eight letters, "abcdefgh", get a folder of
    // their own, nine go under "other". "7" and "7." have no extension at all, and "x.tar.gz" goes
    // there despite its ending. Since "other" is a single folder, four such arrivals report just
    // one new folder.
    const std::vector<FilingCase> cases = {
        {"folders in order of first arrival", {{"1.jpg", 512}, {"2.png", 1024}, {"3.jpg", 1536}},
         "jpg:1.jpg,3.jpg;png:2.png", {"1.jpg", "2.png"}},
        {"extension exactly as written", {{"1.jpg", 512}, {"2.JPG", 1024}}, "jpg:1.jpg;JPG:2.JPG", {"1.jpg", "2.JPG"}},
        {"the same found file twice is filed once", {{"8.avi", 4096}, {"8.avi", 4096}, {"9.wav", 8192}},
         "avi:8.avi;wav:9.wav", {"8.avi", "9.wav"}},
        {"same name at another offset is another file", {{"8.avi", 4096}, {"8.avi", 8192}}, "avi:8.avi,8.avi",
         {"8.avi"}},
        {"untrusted names go under other", {{"x.tar.gz", 512}, {"../../etc/passwd.jpg", 1024}, {"7", 1536}, {"7.", 2048}},
         "other:x.tar.gz,../../etc/passwd.jpg,7,7.", {"x.tar.gz"}},
        {"over-long or odd extensions are untrusted", {{"1.abcdefghi", 512}, {"2.j-g", 1024}, {"3.abcdefgh", 1536}},
         "other:1.abcdefghi,2.j-g;abcdefgh:3.abcdefgh", {"1.abcdefghi", "3.abcdefgh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZqDir partition;
        std::vector<std::string> reports;
        for (const auto& [name, offset] : c.arrivals) {
            ZqFile* file = Found(name, offset);
            ASSERT_NE(file, nullptr);
            // The file is not touched after this call, because a duplicate is not linked into the
            // partition. Passing null as the last argument is allowed when the caller does not
            // need to know whether the file was filed.
            ZqDir* made = FileFoundFile(&partition, file, nullptr);
            if (made) {
                EXPECT_EQ(made->parent, &partition);
                // A new folder already holds the file that caused it when it is returned, so
                // first_file can be read without a null check.
                reports.push_back(U(made->first_file.load()->name));
            }
        }
        EXPECT_EQ(Filing(&partition), c.filing);
        EXPECT_EQ(reports, c.new_folder_reports);
    }
}

// The received name still decides what the list shows, but the name on disk is made from the
// offset when the name is refused: offset 123456 becomes "123456.bin". An accepted name is kept as
// it is. Both pointers stay valid after filing because the two files differ and the partition
// holds them.
TEST(ClientTree, UntrustedNamesAreNeverUsedOnDisk) {
    ZqDir partition;
    ZqFile* bad = Found("../../x.jpg", 123456);
    ZqFile* good = Found("2048.jpg", 1048576);
    FileFoundFile(&partition, bad, nullptr);
    FileFoundFile(&partition, good, nullptr);
    EXPECT_FALSE(bad->name_trusted);
    EXPECT_EQ(bad->DiskName(), "123456.bin");
    EXPECT_TRUE(good->name_trusted);
    EXPECT_EQ(good->DiskName(), "2048.jpg");
}

// The compact record keeps what the list and the wire need: the texts as sent
// (UTF-8 both ways), the arrival date in ISO form, duplicates told apart by
// name, offset and size.
TEST(ClientTree, FoundFileRecordKeepsItsTextsDateAndIdentity) {
    // This file is never filed under a folder, so no folder would free it; the unique_ptr does.
    std::unique_ptr<ZqFile> file(Found("Bild-ü.jpg", 4096));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name.utf8(), "Bild-ü.jpg");
    EXPECT_EQ(wxString(file->name), wxString::FromUTF8("Bild-ü.jpg"));
    EXPECT_EQ(wxString(file->found_date), wxDateTime::Today().FormatISODate());
    // The date a file was made reads as the local calendar date the list shows.
    for (const int64_t t : {int64_t{1598570172}, int64_t{946684800}, int64_t{1797595200}})
        EXPECT_EQ(wxString(ZqDate::OfTime(t)), wxDateTime(static_cast<time_t>(t)).FormatISODate()) << t;
    // The path is assigned from a wxString and read back as UTF-8, the opposite direction to the
    // name above, which arrived as UTF-8.
    file->path = wxString::FromUTF8("/home/ü/out/jpg/8.jpg");
    EXPECT_EQ(file->path.utf8(), "/home/ü/out/jpg/8.jpg");

    ZqDir partition;
    // Each row after the repeat changes one part of the identity against the first: size 101, then
    // offset 4608, then the name. Any one difference is enough for a file to be filed.
    struct Case {
        std::string name;
        uint64_t offset, size;
        bool filed;
    } cases[] = {
        {"8.jpg", 4096, 100, true},
        {"8.jpg", 4096, 100, false},  // the same report twice
        {"8.jpg", 4096, 101, true},
        {"8.jpg", 4608, 100, true},
        {"8.png", 4096, 100, true},
    };
    for (const Case& c : cases) {
        // Preset to the wrong answer, so the call must really write the flag for the row to pass.
        bool filed = !c.filed;
        FileFoundFile(&partition, Found(c.name, c.offset, c.size), &filed);
        EXPECT_EQ(filed, c.filed) << c.name << " " << c.offset << " " << c.size;
    }
    // Deleting the files forgets them (the caller clears the name index, as it
    // must): found again, they are filed again.
    partition.DeleteChild();
    // dir_map leads from an extension to its folder. Left as it was, "jpg" would still lead to a
    // deleted folder when the next find arrives. ClearScanResults empties this index itself;
    // DeleteChild leaves it to the caller.
    partition.dir_map.clear();
    bool filed = false;
    FileFoundFile(&partition, Found("8.jpg", 4096), &filed);
    EXPECT_TRUE(filed);
}

// A new file is selected only when its folder has both user_set and check_state set. The state is
// read as each file arrives, so changing it between arrivals changes the outcome for the later
// file.
TEST(ClientTree, UserSetFolderDecidesSelectionOfLaterFiles) {
    ZqDir partition;
    FileFoundFile(&partition, Found("1.jpg", 512), nullptr);
    FileFoundFile(&partition, Found("2.png", 1024), nullptr);
    ZqDir* jpg = partition.dir_map["jpg"];
    ZqDir* png = partition.dir_map["png"];
    // Stops the test before a folder missing from the index is dereferenced.
    ASSERT_TRUE(jpg && png);

    jpg->user_set = true;
    jpg->check_state = 1;
    FileFoundFile(&partition, Found("3.jpg", 1536), nullptr);
    // Files are appended at the end, so last_file is the one that has just arrived.
    EXPECT_EQ(jpg->last_file->selected.load(), 1) << "checked by the user: selected";

    jpg->check_state = 0;
    FileFoundFile(&partition, Found("4.jpg", 2048), nullptr);
    EXPECT_EQ(jpg->last_file->selected.load(), 0) << "cleared by the user: not selected";

    png->check_state = 1;  // set, but not by the user
    FileFoundFile(&partition, Found("5.png", 2560), nullptr);
    EXPECT_EQ(png->last_file->selected.load(), 0) << "never touched: not selected";
}

TEST(ClientTree, DeletingScanResultsStartsTheNextScanAfresh) {
    // All three levels are on the heap because deleting the root deletes everything linked below
    // it. A partition on the stack would be destroyed twice.
    ZqDir* root = new ZqDir();
    ZqDir* device = new ZqDir();
    ZqDir* partition = new ZqDir();
    ZqDir::AppendChildZqDir(root, device);
    ZqDir::AppendChildZqDir(device, partition);
    FileFoundFile(partition, Found("1.jpg", 512), nullptr);
    FileFoundFile(partition, Found("2.png", 1024), nullptr);

    // Clears what hangs below the partition but keeps the partition itself in the tree, so the
    // next scan can file into the same object.
    partition->ClearScanResults();
    EXPECT_EQ(partition->first_child.load(), nullptr);
    EXPECT_EQ(partition->last_child, nullptr);
    EXPECT_TRUE(partition->dir_map.empty());
    // The same files found again in the next scan make new folders and are not
    // taken for duplicates of the deleted ones.
    bool filed = false;
    // Two separate checks: a non-null result shows that the jpg folder was made anew, and the flag
    // shows that the old find no longer counts as a duplicate.
    EXPECT_NE(FileFoundFile(partition, Found("1.jpg", 512), &filed), nullptr);
    EXPECT_TRUE(filed);
    EXPECT_EQ(Filing(partition), "jpg:1.jpg");
    // Destroying the root frees devices, partitions, folders and files below it.
    delete root;
}

// A file the file system listed, as the helper's record has it.
ZqFile* Listed(const std::string& original_path, int32_t state, uint64_t offset) {
    // The name is the part after the last slash. Without a slash rfind returns npos, and npos + 1
    // wraps round to 0, so "top.png" is taken whole.
    ZqFile* file = Found(original_path.substr(original_path.rfind('/') + 1), offset);
    // Path and state have to be set before the file is filed, since filing is what places it in
    // the Folders view and counts it as live.
    file->original_path = ZqText(original_path);
    file->state = state;
    return file;
}

// The Folders view: "name(files below, live below):file,file[child,child]", the
// files through the view's own links, checked against their back links.
std::string ViewShape(const ZqDir* dir) {
    std::string text = U(dir->name) + "(" + std::to_string(dir->files_below.load()) + "," +
                       std::to_string(dir->live_below.load()) + ")";
    // Holds the previous file while walking forward. Each back link must point to it, null for the
    // first file, and at the end it must equal last_file, which also covers an empty folder. A
    // broken link adds "!links" or "!last" to the text, so the comparison fails and shows where.
    const ZqFile* before = nullptr;
    for (const ZqFile* file = dir->first_file; file; file = file->next_in_folder) {
        text += (before ? "," : ":") + U(file->name);
        if (file->prev_in_folder != before) text += "!links";
        before = file;
    }
    if (before != dir->last_file) text += "!last";
    if (!dir->first_child) return text;
    text += "[";
    for (const ZqDir* c = dir->first_child; c; c = c->next_brother) text += (c != dir->first_child ? "," : "") + ViewShape(c);
    return text + "]";
}

// One file sits in two lists at once: its type folder links it by next_file, the Folders view by
// next_in_folder. Both are checked after the same arrivals, so a change to one that disturbs the
// other shows up here.
TEST(ClientTree, ListedFilesFormTheFoldersViewBesideTheTypeFolders) {
    struct Arrival {
        std::string original_path;  // "" for a carved find
        int32_t state;
        uint64_t offset;
    };
    struct ViewCase {
        const char* what;
        std::vector<Arrival> arrivals;
        const char* view;    // null: no Folders view
        const char* filing;  // the type folders, unchanged by the view
    };
    // In the first case the root counts 4 files, 2 of them live: b.jpg and top.png. DCIM counts
    // c.jpg and the two in 100, of which only b.jpg is live, giving (3,1); a partly overwritten
    // file is not live. The view's root has no name, so its text begins with the bracket. In
    // "y.jpg,Notes(1,1)" the comma separates two folders, not two files.
    const std::vector<ViewCase> cases = {
        {"folders nest as on the disk, counts include what is below",
         {{"DCIM/100/a.jpg", kPodFileDeleted, 512}, {"DCIM/100/b.jpg", kPodFileLive, 1024},
          {"top.png", kPodFileLive, 1536}, {"DCIM/c.jpg", kPodFilePartlyOverwritten, 2048}},
         "(4,2):top.png[DCIM(3,1):c.jpg[100(2,1):a.jpg,b.jpg]]", "jpg:a.jpg,b.jpg,c.jpg;png:top.png"},
        {"empty parts of a path name no folder",
         {{"A//B/c.jpg", kPodFileLive, 512}, {"/A/B/d.jpg", kPodFileLive, 1024}}, "(2,2)[A(2,2)[B(2,2):c.jpg,d.jpg]]",
         "jpg:c.jpg,d.jpg"},
        {"a folder whose files are all deleted has none live",
         {{"Holiday/x.jpg", kPodFileDeleted, 512}, {"Holiday/y.jpg", kPodFileDeleted, 1024},
          {"Notes/n.pdf", kPodFileLive, 1536}},
         "(3,1)[Holiday(2,0):x.jpg,y.jpg,Notes(1,1):n.pdf]", "jpg:x.jpg,y.jpg;pdf:n.pdf"},
        {"carved finds stay out; a listed file reported twice is there once",
         {{"", kPodFileCarved, 4096}, {"P/q.jpg", kPodFileLive, 512}, {"P/q.jpg", kPodFileLive, 512}},
         "(1,1)[P(1,1):q.jpg]", "jpg:4096.jpg,q.jpg"},
        {"only carved finds: no view", {{"", kPodFileCarved, 4096}}, nullptr, "jpg:4096.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZqDir partition;
        for (const Arrival& arrival : c.arrivals)
            FileFoundFile(&partition,
                          arrival.original_path.empty() ? Found(std::to_string(arrival.offset) + ".jpg", arrival.offset)
                                                        : Listed(arrival.original_path, arrival.state, arrival.offset),
                          nullptr);
        // Stays null until a file with an original path is filed, so a scan with nothing but
        // carved finds has no view.
        const ZqDir* view = partition.original_root.load();
        EXPECT_EQ(view ? ViewShape(view) : std::string("none"), c.view ? c.view : "none");
        EXPECT_EQ(Filing(&partition), c.filing);
        // Its folders are none of the partition's children.
        for (const ZqDir* f = partition.first_child; f; f = f->next_brother) EXPECT_FALSE(f->in_folders_view);
    }
}

TEST(ClientTree, TheFoldersViewGoesWithTheScanAndFreesNoFileTwice) {
    ZqDir partition;
    // Bytes that are no UTF-8 still name a folder.
    FileFoundFile(&partition, Listed("\xff\xfe/x.jpg", kPodFileDeleted, 512), nullptr);
    // The second folder gives the view more than one child, so clearing has to take down a list of
    // folders and not just a single one.
    FileFoundFile(&partition, Listed("Keep/y.jpg", kPodFileLive, 1024), nullptr);
    ZqDir* view = partition.original_root.load();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->first_child.load(), nullptr);
    EXPECT_FALSE(view->first_child.load()->name.empty());
    // The type folders own the files; the view's folders are freed without them.
    partition.ClearScanResults();
    EXPECT_EQ(partition.original_root.load(), nullptr);
    EXPECT_EQ(partition.first_child.load(), nullptr);
    // The same file as before the clearing. Counts of (1,1) show that neither the old totals nor
    // the old identity were carried over.
    FileFoundFile(&partition, Listed("Keep/y.jpg", kPodFileLive, 1024), nullptr);
    ASSERT_NE(partition.original_root.load(), nullptr);
    EXPECT_EQ(ViewShape(partition.original_root.load()), "(1,1)[Keep(1,1):y.jpg]");
}

// Appends directly, without the filing step, to test the links alone. The vector only remembers
// the expected order; the files belong to the folder once appended.
TEST(ClientTree, LinksStayConsistentInBothDirections) {
    ZqDir folder;
    std::vector<ZqFile*> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(new ZqFile());
        ZqDir::AppendChildZqFile(&folder, files.back());
    }
    EXPECT_EQ(folder.first_file.load(), files.front());
    EXPECT_EQ(folder.last_file, files.back());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i]->parent, &folder);
        // The ends are the special cases: file 0 has no predecessor and file 4 no successor, and
        // both links must be null there.
        EXPECT_EQ(files[i]->prev_file, i ? files[i - 1] : nullptr);
        EXPECT_EQ(files[i]->next_file.load(), i + 1 < files.size() ? files[i + 1] : nullptr);
    }
}

TEST(ClientWire, FileCommandCarriesUtf8TargetAndTheRecord) {
    ZqFile file;
    file.name = "2048.jpg";
    file.offset = 1048576;
    file.size = 782;
    file.block_size = 512;
    // The target is passed separately and fills "path"; the record's own path is not used. Quotes
    // in it are escaped for JSON, while ü goes out as plain UTF-8. This record has no original
    // path or runs, so the text ends at block_size without any of the keys for listed files.
    std::string text = BuildFileCommand(kCmdRecoverySelectedFile, file, "/home/ü/Bilder \"neu\"/jpg/2048.jpg");
    EXPECT_EQ(text,
              "COMMAND:RecoverySelectedFile:{\"name\":\"2048.jpg\",\"dir\":\"\",\"path\":\"/home/ü/Bilder "
              "\\\"neu\\\"/jpg/2048.jpg\",\"offset\":1048576,\"size\":782,\"block_size\":512}");
}

// A listed file's name, state, date and runs come in with the find and go back with
// its copy, so the helper can follow the pieces.
TEST(ClientWire, AListedFileGoesBackWithItsRunsAndState) {
    // The runs are pairs of offset and length: 4096 + 1904 = 6000, the file's size, and the first
    // one starts at the file's own offset, 8192. State 2 is read as kPodFileDeleted.
    const std::string found =
        R"({"name":"IMG_0001.JPG","dir":"","path":"","offset":8192,"size":6000,"block_size":512,)"
        R"("original_path":"DCIM/Ürlaub/IMG_0001.JPG","state":2,"modified_time":1600000000,)"
        R"("possibly_damaged":0,"runs":[[8192,4096],[20480,1904]]})";
    std::unique_ptr<ZqFile> file(BuildFoundFile(found));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->original_path.utf8(), "DCIM/Ürlaub/IMG_0001.JPG");
    EXPECT_EQ(file->state, kPodFileDeleted);
    EXPECT_EQ(file->modified_time, 1600000000);
    ASSERT_EQ(file->runs.size(), 2u);
    const std::string sent = BuildFileCommand(kCmdRecoverySelectedFile, *file, "/o/x.jpg");
    // The command must equal the received text byte for byte, key order included, apart from the
    // target. The 9 characters replaced are "path":"" with its quotes; the leading quote keeps the
    // search from matching inside original_path.
    EXPECT_EQ(sent, "COMMAND:RecoverySelectedFile:" +
                        std::string(found).replace(found.find(R"("path":"")"), 9, R"("path":"/o/x.jpg")"));
}

// A path travels inside a message that is delimited by braces and begins with COMMAND:. Braces are
// accepted when they pair up in order, as in "a{b}c". "}{" has equal numbers of each but closes
// before it opens, so counting alone would not be enough.
TEST(ClientWire, PathsThatCouldCutTheStreamAreRefused) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/ü/Wiederhergestellt", true},
        {"/tmp/a{b}c", true},
        {"/tmp/COMMAND:x", false},
        {"/tmp/x}", false},
        {"/tmp/{x", false},
        {"/tmp/}{", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(IsSendablePath(path), ok) << path;
}

TEST(ClientWire, RepliesAreRecognisedByTheClientTable) {
    struct Case {
        std::string message;
        CommandId name;
        ScanMessageKind scan;
        std::string body;
    };
    // A kind of scan message that is not known, "odd", is read as kFinish. An empty body in a row
    // means that the body is not compared.
    const std::vector<Case> cases = {
        {"COMMAND:FindRecoveryDirList:percent:{42}", CommandId::kFindRecoveryDirList, ScanMessageKind::kPercent, "{42}"},
        {"COMMAND:FindRecoveryDirList:finish:{}", CommandId::kFindRecoveryDirList, ScanMessageKind::kFinish, "{}"},
        {"COMMAND:FindRecoveryDirList:file:{\"a\":1}", CommandId::kFindRecoveryDirList, ScanMessageKind::kFile,
         "{\"a\":1}"},
        {"COMMAND:FindRecoveryDirList:odd:{}", CommandId::kFindRecoveryDirList, ScanMessageKind::kFinish, ""},
        {"COMMAND:RecoverySelectedFile:{/o/jpg/1.jpg}", CommandId::kRecoverySelectedFile, ScanMessageKind::kFinish,
         "{/o/jpg/1.jpg}"},
        {"COMMAND:StopSearch:{}", CommandId::kStopSearch, ScanMessageKind::kFinish, "{}"},
    };
    for (const auto& c : cases) {
        Reply reply;
        ASSERT_TRUE(ParseReply(c.message, &reply)) << c.message;
        EXPECT_EQ(reply.name, c.name) << c.message;
        // The kind of scan message has a meaning only for FindRecoveryDirList, so the scan column
        // of the other rows is not compared.
        if (c.name == CommandId::kFindRecoveryDirList) {
            EXPECT_EQ(reply.scan, c.scan) << c.message;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << c.message;
        }
    }
    Reply reply;
    // An unknown command name makes the parse fail as a whole, unlike an unknown kind within a
    // known scan command.
    EXPECT_FALSE(ParseReply("COMMAND:Nonsense:{}", &reply));
    EXPECT_EQ(ParsePercent("{42}"), 42);
    // Only the outer braces are removed; a colon inside the argument does not split it, although
    // colons separate the parts of the message around it.
    EXPECT_EQ(BraceArgument("{/a/b:c}"), "/a/b:c");
}

}  // namespace
