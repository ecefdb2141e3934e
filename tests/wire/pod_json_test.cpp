/*
 * Checks the JSON text in which device trees and found-file records pass between the helper and
 * the client. Trees and files are built with the pod functions, written out and compared with
 * exact text, then read back through ConvertJsonToPodFile on the helper's side and through
 * ParsePodFileRecordText and ParsePodDirRecord on the client's. Owning pointers hold the trees and
 * files, so an assertion that leaves a test early still frees them. The refusal tests also check
 * that a text the client's readers turn down leaves the caller's record as it was.
 */
#include "wire/pod_json.h"

#include "wire/framing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Hold only the root of a tree in this pointer. Appended nodes go with their parent, so a second
// owner for one of them would free it twice.
struct TreeDeleter {
    void operator()(sPodDir* d) const { FreePodDir(d); }
};
using Tree = std::unique_ptr<sPodDir, TreeDeleter>;

// For a file that stands alone. One that was appended to a folder is freed with that folder and
// must not be held here as well.
struct FileDeleter {
    void operator()(sPodFile* f) const { FreePodFile(f); }
};
using File = std::unique_ptr<sPodFile, FileDeleter>;

// Returns a bare pointer because the callers append the node to a tree, which then owns it. Both
// sizes need more than 32 bits (4294967296 is 2 to the power 32), so a writer that cut them to 32
// bits would fail the exact comparison. The type name is duplicated because the node frees its own
// copy.
sPodDir* Partition(const char* name, const char* dir, const char* path, const char* fs) {
    sPodDir* p = NewPodDir(name, dir, path);
    p->size = 8053063680ULL;
    p->free_size = 4294967296ULL;
    p->block_size = 4096;
    p->file_type_name = PodStrDup(fs);
    p->is_removable = 1;
    return p;
}

Tree RootAlone() { return Tree(NewPodDir("root", nullptr, nullptr)); }

// The device's own sizes and flags stay zero; only its partition has values, so the expected text
// shows that the two are not mixed up.
Tree DeviceWithPartition() {
    Tree device(NewPodDir("sdb", "/dev/", "/dev/sdb"));
    AppendPodDir(device.get(), Partition("CARD", "/media/card", "/dev/sdb1", "VFAT"));
    return device;
}

// The first device holds one plain partition; the second is an image file whose partition has two
// type folders. That gives brothers on two levels and a depth of four, enough to show a misplaced
// comma or bracket.
Tree RootWithTwoDevices() {
    Tree root(NewPodDir("root", nullptr, nullptr));
    sPodDir* first = NewPodDir("sdb", "/dev/", "/dev/sdb");
    AppendPodDir(root.get(), first);
    AppendPodDir(first, Partition("A", "/media/a", "/dev/sdb1", "VFAT"));
    sPodDir* image = NewPodDir("card.img", nullptr, "/tmp/card.img");
    image->is_removable = 1;
    AppendPodDir(root.get(), image);
    // The partition of an image repeats the image's name and path and has that path as its dir
    // too, so only the numbers, the flags and the type name tell the two nodes apart in the text.
    sPodDir* part = NewPodDir("card.img", "/tmp/card.img", "/tmp/card.img");
    part->size = 1048576;
    part->block_size = 512;
    part->file_type_name = PodStrDup("UNKNOW");
    part->is_readonly = 1;
    part->is_removable = 1;
    AppendPodDir(image, part);
    sPodDir* jpg = NewPodDir("jpg", nullptr, nullptr);
    AppendPodDir(part, jpg);
    AppendPodFile(jpg, NewPodFile("2048.jpg"));  // files never appear in node JSON
    AppendPodDir(part, NewPodDir("png", nullptr, nullptr));
    return root;
}

// Builds the expected text by joining string literals, so numbers must be passed as quoted text
// too. The closing brace is left out on purpose: the caller adds either "}" or a children_dir
// member and then the brace.
#define NODE(name, dir, path, free, size, bs, fs, ro, rm)                                   \
    "{\"name\":\"" name "\",\"dir\":\"" dir "\",\"path\":\"" path "\",\"free_size\":" free \
    ",\"size\":" size ",\"block_size\":" bs ",\"file_type_name\":\"" fs                   \
    "\",\"is_readonly\":" ro ",\"is_removable\":" rm

// Compares whole strings, so the order of members, the lack of spaces and the absence of
// children_dir on a node without children are all part of what is fixed here.
TEST(PodJson, NodeTextIsExact) {
    struct Case {
        const char* what;
        Tree (*make)();
        std::string expected;
    };
    // Each row names a function that builds its tree instead of holding one: the vector copies its
    // rows from the initializer list, and an owning pointer cannot be copied.
    const std::vector<Case> cases = {
        {"root without devices: nulls as \"\", no children_dir", RootAlone,
         NODE("root", "", "", "0", "0", "0", "", "0", "0") "}"},
        {"device with one partition", DeviceWithPartition,
         NODE("sdb", "/dev/", "/dev/sdb", "0", "0", "0", "", "0", "0") ",\"children_dir\":["
         NODE("CARD", "/media/card", "/dev/sdb1", "4294967296", "8053063680", "4096", "VFAT",
              "0", "1") "}]}"},
        {"brothers in list order, type folders nested, files left out", RootWithTwoDevices,
         NODE("root", "", "", "0", "0", "0", "", "0", "0") ",\"children_dir\":["
         NODE("sdb", "/dev/", "/dev/sdb", "0", "0", "0", "", "0", "0") ",\"children_dir\":["
         NODE("A", "/media/a", "/dev/sdb1", "4294967296", "8053063680", "4096", "VFAT", "0",
              "1") "}]},"
         NODE("card.img", "", "/tmp/card.img", "0", "0", "0", "", "0", "1") ",\"children_dir\":["
         NODE("card.img", "/tmp/card.img", "/tmp/card.img", "0", "1048576", "512", "UNKNOW",
              "1", "1") ",\"children_dir\":["
         NODE("jpg", "", "", "0", "0", "0", "", "0", "0") "},"
         NODE("png", "", "", "0", "0", "0", "", "0", "0") "}]}]}]}"},
    };
    for (const Case& c : cases) {
        Tree tree = c.make();
        EXPECT_EQ(ConvertPodDirToJson(tree.get()), c.expected) << c.what;
    }
}

// Fixes the text of a file record from both writers, the helper's and the client's, so that
// neither can drift from the other.
TEST(PodJson, FileTextIsExact) {
    struct Case {
        const char *name, *dir, *path;
        uint64_t offset, size;
        int32_t block_size;
        std::string expected;
    };
    // The second row has the largest 64-bit offset, which a signed or floating-point writer would
    // spoil. The third shows the escaping: quote, backslash and control characters are escaped,
    // while a slash, braces and the two UTF-8 bytes of "é" go through as they are.
    const std::vector<Case> cases = {
        {"2048.jpg", nullptr, nullptr, 1048576, 53211, 512,
         R"({"name":"2048.jpg","dir":"","path":"","offset":1048576,"size":53211,"block_size":512})"},
        {"9.png", "/media/card", "/home/u/out/png/9.png", 18446744073709551615ULL, 1, 4096,
         R"({"name":"9.png","dir":"/media/card","path":"/home/u/out/png/9.png","offset":18446744073709551615,"size":1,"block_size":4096})"},
        {"q\"b\\s/\n\x01.doc", "caf\xc3\xa9", "}{:", 0, 0, 0,
         R"({"name":"q\"b\\s/\n\u0001.doc","dir":"café","path":"}{:","offset":0,"size":0,"block_size":0})"},
    };
    for (const Case& c : cases) {
        File f(NewPodFile(c.name));
        // The first row passes null for dir and path, and the text must show them as empty
        // strings, not as JSON null, which the reader refuses.
        f->dir = PodStrDup(c.dir);
        f->path = PodStrDup(c.path);
        f->offset = c.offset;
        f->size = c.size;
        f->block_size = c.block_size;
        EXPECT_EQ(ConvertPodFileToJson(f.get()), c.expected) << c.name;

        // The client's form of the same file is the same text.
        PodFileRecord r{c.name, c.dir ? c.dir : "", c.path ? c.path : "", c.offset, c.size,
                        static_cast<uint64_t>(c.block_size)};
        EXPECT_EQ(PodFileRecordToJson(r), c.expected) << c.name;
    }
}

// A client may send any unsigned block_size; the helper keeps its low 32 bits in a
// signed field, and what it writes back must read again as the same record.
TEST(PodJson, EveryBlockSizeAClientSendsWritesBackAndReadsAgain) {
    // The last two 32-bit values and the final one become negative in the helper's field. For
    // example, 2 to the power 32 plus 0x80000200 keeps 0x80000200, which as a signed number is
    // below zero, yet has to be written as 2147484160.
    for (uint64_t sent : {uint64_t{512}, uint64_t{0x7fffffff}, uint64_t{0x80000000}, uint64_t{0xffffffff},
                          (uint64_t{1} << 32) + 0x80000200}) {
        SCOPED_TRACE(sent);
        PodFileRecord r{"1.jpg", "", "/out/1.jpg", 0, 1, sent};
        File first(ConvertJsonToPodFile(PodFileRecordToJson(r).c_str()));
        ASSERT_TRUE(first);
        const std::string again = ConvertPodFileToJson(first.get());
        // Neither the name nor the path holds a hyphen, so one found here can only be the sign of
        // a number. The reader refuses negative numbers, and the record could not be read again.
        EXPECT_EQ(again.find('-'), std::string::npos) << again;
        File second(ConvertJsonToPodFile(again.c_str()));
        ASSERT_TRUE(second) << again;
        EXPECT_EQ(second->block_size, first->block_size);
        // Compared as unsigned, since the stored field may be negative: only the low 32 bits of
        // what was sent are expected to survive.
        EXPECT_EQ(static_cast<uint32_t>(second->block_size), static_cast<uint32_t>(sent));
    }
}

// The strings mix quotes, backslashes in front of quotes, a tab, a DEL byte and braces. Escaping a
// quote without also escaping the backslash before it would end the string too early.
TEST(PodJson, QuotesAndBackslashesSurviveRoundTrips) {
    const char* tricky = "a\"b\\c\\\"d\"\\\t\x7f}{COMMAND";
    File f(NewPodFile(tricky));
    f->dir = PodStrDup("\\\\server\\\"share\"");
    f->path = PodStrDup("/out/\"x\"\\y.jpg");
    f->offset = 7;
    f->size = 9;
    f->block_size = 512;
    File back(ConvertJsonToPodFile(ConvertPodFileToJson(f.get()).c_str()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->name, f->name);
    EXPECT_STREQ(back->dir, f->dir);
    EXPECT_STREQ(back->path, f->path);
    EXPECT_EQ(back->offset, 7u);
    EXPECT_EQ(back->size, 9u);
    EXPECT_EQ(back->block_size, 512);
    // A record read from text belongs to no folder, so its owner frees it directly.
    EXPECT_EQ(back->parent, nullptr);

    // The same strings once more through the client's writer and reader, which use their own
    // record type.
    PodFileRecord r{tricky, "d\\\"", "p\"\\", 1, 2, 3}, got;
    ASSERT_TRUE(ParsePodFileRecordText(PodFileRecordToJson(r), &got));
    EXPECT_EQ(got.name, r.name);
    EXPECT_EQ(got.dir, r.dir);
    EXPECT_EQ(got.path, r.path);
    EXPECT_EQ(got.block_size, 3u);
}

TEST(PodJson, NamesHoldingTheMessagePrefixCannotCutAReply) {
    // A volume label or mount point may read "COMMAND:..."; the reply must stay one message.
    Tree device(NewPodDir("sdc", "/dev/", "/dev/sdc"));
    AppendPodDir(device.get(), Partition("COMMAND:StopSearch:{}", "/media/u/COMMAND:x",
                                         "/dev/sdc1", "BTRFS"));
    const std::string json = ConvertPodDirToJson(device.get());
    EXPECT_EQ(json.find("COMMAND:"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("name":"COMMAND\u003aStopSearch:{}")"), std::string::npos) << json;

    const std::string message = "COMMAND:AddDeviceAndPartition:" + json;
    MessageSplitter splitter;
    std::vector<std::string> out;
    // The splitter ends a message wherever the next prefix begins, so an unescaped label would
    // come out as a second message and leave the first one cut off inside a string.
    ASSERT_TRUE(splitter.Feed(message.data(), message.size(), &out));
    ASSERT_EQ(out, std::vector<std::string>{message});

    rapidjson::Document doc;
    ASSERT_TRUE(ParseJsonObject(json, &doc));
    PodDirRecord r;
    ASSERT_TRUE(ParsePodDirRecord((*PodDirChildren(doc))[0], &r));
    EXPECT_EQ(r.name, "COMMAND:StopSearch:{}");
    EXPECT_EQ(r.dir, "/media/u/COMMAND:x");

    // The doubled prefix in dir checks that the escape is applied at each occurrence in a string,
    // not just at the first.
    PodFileRecord f{"1.jpg", "COMMAND:COMMAND:", "/o/COMMAND:", 0, 1, 512}, back;
    const std::string file_json = PodFileRecordToJson(f);
    EXPECT_EQ(file_json.find("COMMAND:"), std::string::npos) << file_json;
    ASSERT_TRUE(ParsePodFileRecordText(file_json, &back));
    EXPECT_EQ(back.dir, f.dir);
    EXPECT_EQ(back.path, f.path);
}

// The client's record keeps block_size in 64 bits and writes 4294967808 in full; the helper keeps
// the low 32 bits, which here are 512.
TEST(PodJson, ReadingKeepsLowBitsOfBlockSizeAndEmptyStringsStayNull) {
    PodFileRecord r{"2048.jpg", "", "/out/jpg/2048.jpg", 1048576, 4000, (1ULL << 32) + 512};
    std::string text = PodFileRecordToJson(r);
    EXPECT_NE(text.find("\"block_size\":4294967808}"), std::string::npos) << text;
    File f(ConvertJsonToPodFile(text.c_str()));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->block_size, 512);
    EXPECT_STREQ(f->name, "2048.jpg");
    // Empty and absent are one state in the helper's record: an empty string in the text becomes a
    // null pointer, and null is written as an empty string again. Code that uses these fields has
    // to expect null.
    EXPECT_EQ(f->dir, nullptr);
    EXPECT_STREQ(f->path, "/out/jpg/2048.jpg");
    EXPECT_EQ(f->offset, 1048576u);
    EXPECT_EQ(f->size, 4000u);

    // Members in another order and extra members are fine.
    File g(ConvertJsonToPodFile(
        R"({"extra":[1,{"a":2}],"block_size":512,"size":1,"offset":2,"path":"","dir":"d","name":""})"));
    // Members are found by name, so their order does not matter and unknown ones are passed over,
    // even when they hold nested values.
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name, nullptr);
    EXPECT_STREQ(g->dir, "d");
    EXPECT_EQ(g->path, nullptr);
}

// Covers text that is no object, text after the object, missing members, wrong types, numbers out
// of range and very deep nesting, where a reader that recursed without a limit could exhaust the
// stack.
TEST(PodJson, FileTextThatDoesNotFitIsRefused) {
    // Completes an object that begins with a name. It is valid as it stands, so the rows using it
    // are refused only for what is appended after it.
    const char* good_tail = R"("dir":"","path":"","offset":0,"size":0,"block_size":512})";
    const std::vector<std::string> bad = {
        "",
        "not json",
        "[]",
        "\"text\"",
        "{}",
        R"({"name":"a.jpg",)" + std::string(good_tail) + "x",    // trailing text
        R"({"name":"a.jpg",)" + std::string(good_tail) + "{}",   // two objects
        R"({"name":"a.jpg","dir":"","path":"","offset":0,"size":0})",          // no block_size
        R"({"name":1,"dir":"","path":"","offset":0,"size":0,"block_size":512})",
        R"({"name":"a","dir":null,"path":"","offset":0,"size":0,"block_size":512})",
        R"({"name":"a","dir":"","path":"","offset":-1,"size":0,"block_size":512})",
        R"({"name":"a","dir":"","path":"","offset":0,"size":1.5,"block_size":512})",
        R"({"name":"a","dir":"","path":"","offset":0,"size":0,"block_size":"512"})",
        R"({"name":"a","dir":"","path":"","offset":18446744073709551616,"size":0,"block_size":1})",
        R"({"name":"a","dir":"","path":"","offset":0,"size":0,"block_size":512)",   // cut
        R"({"name":"a","dir":"","path":"/o/a\u0000/x","offset":0,"size":0,"block_size":1})",
        std::string(100000, '['),                                                    // deep
        std::string(100000, '{'),
    };
    for (const std::string& text : bad) {
        EXPECT_EQ(ConvertJsonToPodFile(text.c_str()), nullptr) << text.substr(0, 80);
        PodFileRecord r;
        // The row with an escaped zero byte is checked on the helper's side only. Its strings are
        // C strings, where "/o/a", a zero and "/x" would read as the shorter path "/o/a"; for the
        // client nothing is asserted.
        if (text.find("\\u0000") == std::string::npos) {
            EXPECT_FALSE(ParsePodFileRecordText(text, &r)) << text.substr(0, 80);
        }
    }
    EXPECT_EQ(ConvertJsonToPodFile(nullptr), nullptr);
    // By length: the text need not end where the buffer does.
    std::string buffer = R"({"name":"a","dir":"","path":"","offset":0,"size":0,"block_size":1})";
    // With a length given, reading stops there: the appended word lies beyond buffer.size() and is
    // not taken for trailing text, as it would be without the length.
    File f(ConvertJsonToPodFile((buffer + "garbage").c_str(), buffer.size()));
    EXPECT_TRUE(f);
}

// A listed file's later members go from the helper's record to the client's and back
// unchanged; a peer that sends only the first six members still gets its record.
TEST(PodJson, LaterMembersGoBothWays) {
    // The lengths 4096, 512 and 1 add up to the file size of 4609. The runs are not in ascending
    // order, which must be kept, and the last offset is the largest 64-bit value, so it must pass
    // through without being rounded or made signed.
    const sPodRun runs[] = {{1048576, 4096}, {8192, 512}, {18446744073709551615ULL, 1}};
    File f(NewPodFile("IMG_0001.JPG"));
    f->offset = 1048576;
    f->size = 4609;
    f->block_size = 512;
    f->original_path = PodStrDup("DCIM/Ferien \"Sommer\" é/IMG_0001.JPG");
    f->state = kPodFilePartlyOverwritten;
    f->modified_time = -86400;  // before 1970 is a real date on some volumes
    f->possibly_damaged = 1;
    ASSERT_TRUE(SetPodFileRuns(f.get(), runs, 3));
    const std::string expected =
        R"({"name":"IMG_0001.JPG","dir":"","path":"","offset":1048576,"size":4609,"block_size":512,)"
        R"("original_path":"DCIM/Ferien \"Sommer\" é/IMG_0001.JPG","state":3,"modified_time":-86400,)"
        R"("possibly_damaged":1,"runs":[[1048576,4096],[8192,512],[18446744073709551615,1]]})";
    // Has to hold before going on, because the client's reader is given this same text next.
    ASSERT_EQ(ConvertPodFileToJson(f.get()), expected);

    PodFileRecord r;
    ASSERT_TRUE(ParsePodFileRecordText(expected, &r));
    EXPECT_EQ(r.original_path, f->original_path);
    EXPECT_EQ(r.state, kPodFilePartlyOverwritten);
    EXPECT_EQ(r.modified_time, -86400);
    EXPECT_EQ(r.possibly_damaged, 1);
    ASSERT_EQ(r.runs.size(), 3u);
    EXPECT_EQ(r.runs[2].offset, 18446744073709551615ULL);
    EXPECT_EQ(r.runs[0].length, 4096u);
    // Closes the circle: the client's writer gives the helper's text byte for byte, and that text
    // is what the helper reads back below.
    ASSERT_EQ(PodFileRecordToJson(r), expected);

    File back(ConvertJsonToPodFile(PodFileRecordToJson(r).c_str()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->original_path, f->original_path);
    EXPECT_EQ(back->state, f->state);
    EXPECT_EQ(back->modified_time, f->modified_time);
    EXPECT_EQ(back->possibly_damaged, 1);
    // Stops on a wrong count, since the loop below would otherwise read past the end of the runs.
    ASSERT_EQ(back->run_count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->runs[i].offset, runs[i].offset);
        EXPECT_EQ(back->runs[i].length, runs[i].length);
    }

    // A live file in one piece, with only a date: still every member, runs empty.
    File live(NewPodFile("a.txt"));
    live->original_path = PodStrDup("a.txt");
    live->state = kPodFileLive;
    live->modified_time = 1700000000;
    EXPECT_EQ(ConvertPodFileToJson(live.get()),
              R"({"name":"a.txt","dir":"","path":"","offset":0,"size":0,"block_size":0,)"
              R"("original_path":"a.txt","state":1,"modified_time":1700000000,"possibly_damaged":0,"runs":[]})");

    // An older peer's record: the defaults, and it writes back as it came.
    const std::string old = R"({"name":"1.jpg","dir":"","path":"/o/1.jpg","offset":0,"size":9,"block_size":512})";
    File plain(ConvertJsonToPodFile(old.c_str()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->original_path, nullptr);
    EXPECT_EQ(plain->state, kPodFileCarved);
    EXPECT_EQ(plain->modified_time, 0);
    EXPECT_EQ(plain->runs, nullptr);
    EXPECT_EQ(plain->run_count, 0u);
    // All later members are at their defaults, so none is written and an older peer gets back
    // exactly the text it sent.
    EXPECT_EQ(ConvertPodFileToJson(plain.get()), old);
    PodFileRecord old_record;
    ASSERT_TRUE(ParsePodFileRecordText(old, &old_record));
    EXPECT_TRUE(old_record.runs.empty());
    EXPECT_EQ(PodFileRecordToJson(old_record), old);
}

// The later members may be missing, but one that is present has to be valid; a bad value refuses
// the whole record instead of falling back to the default.
TEST(PodJson, LaterMembersOfAnotherTypeAreRefused) {
    const std::string head = R"({"name":"a","dir":"","path":"","offset":0,"size":1,"block_size":512,)";
    std::string many = R"("runs":[)";
    // The loop runs up to and including kPodFileMaxRuns, which makes one run more than the cap.
    for (uint32_t i = 0; i <= kPodFileMaxRuns; ++i) many += (i ? ",[0,1]" : "[0,1]");
    many += "]";
    struct Case {
        std::string tail;
        bool ok;
    };
    // State is accepted from 0 to 3, so 4 and -1 mark both ends. The refused date
    // 9223372036854775808 is one above the largest signed 64-bit value. A run has to be an array
    // of exactly two unsigned numbers.
    const std::vector<Case> cases = {
        {R"("state":2})", true},
        {R"("runs":[]})", true},
        {R"("state":4})", false},
        {R"("state":-1})", false},
        {R"("state":"1"})", false},
        {R"("modified_time":1.5})", false},
        {R"("modified_time":9223372036854775808})", false},
        {R"("possibly_damaged":2})", false},
        {R"("original_path":null})", false},
        {R"("runs":{}})", false},
        {R"("runs":[[1]]})", false},
        {R"("runs":[[1,2,3]]})", false},
        {R"("runs":[[1,-2]]})", false},
        {R"("runs":[1,2]})", false},
        {many + "}", false},
    };
    for (const Case& c : cases) {
        const std::string text = head + c.tail;
        File f(ConvertJsonToPodFile(text.c_str()));
        EXPECT_EQ(f != nullptr, c.ok) << c.tail.substr(0, 60);
        PodFileRecord r;
        // A marker that shows whether the reader wrote anything: on refusal the record must stay
        // as it was, not be left half filled.
        r.name = "untouched";
        EXPECT_EQ(ParsePodFileRecordText(text, &r), c.ok) << c.tail.substr(0, 60);
        if (!c.ok) {
            EXPECT_EQ(r.name, "untouched");
        }
    }
    // Exactly the cap is a record; a zero byte in the original path cuts no C string.
    std::string at_cap = many.substr(0, many.size() - std::string(",[0,1]]").size()) + "]}";
    // at_cap is the list above without its last pair and closing bracket, closed again, so it
    // holds exactly kPodFileMaxRuns runs. Together with the refused row this pins the limit from
    // both sides.
    EXPECT_TRUE(File(ConvertJsonToPodFile((head + at_cap).c_str())));
    EXPECT_FALSE(File(ConvertJsonToPodFile((head + R"("original_path":"a\u0000b"})").c_str())));
}

// Follows the client's way through a reply: parse the text once, then take each node's record and
// its children separately.
TEST(PodJson, ClientReadsNodesAndTheirChildren) {
    Tree root = RootWithTwoDevices();
    rapidjson::Document doc;
    ASSERT_TRUE(ParseJsonObject(ConvertPodDirToJson(root.get()), &doc));
    PodDirRecord r;
    ASSERT_TRUE(ParsePodDirRecord(doc, &r));
    EXPECT_EQ(r.name, "root");
    // The children are pointers into doc, not copies, so they are good only while doc lives and is
    // not parsed again. The second half of this test reuses doc, after which devices and parts
    // must not be touched.
    const rapidjson::Value* devices = PodDirChildren(doc);
    ASSERT_NE(devices, nullptr);
    ASSERT_EQ(devices->Size(), 2u);
    // Index 1 is the image, the second device appended; its only child is the partition whose
    // values are checked here.
    const rapidjson::Value* parts = PodDirChildren((*devices)[1]);
    ASSERT_NE(parts, nullptr);
    ASSERT_TRUE(ParsePodDirRecord((*parts)[0], &r));
    EXPECT_EQ(r.name, "card.img");
    EXPECT_EQ(r.dir, "/tmp/card.img");
    EXPECT_EQ(r.path, "/tmp/card.img");
    EXPECT_EQ(r.file_type_name, "UNKNOW");
    EXPECT_EQ(r.size, 1048576u);
    EXPECT_EQ(r.free_size, 0u);
    EXPECT_EQ(r.block_size, 512u);
    EXPECT_EQ(r.is_readonly, 1);
    EXPECT_EQ(r.is_removable, 1);

    Tree alone = RootAlone();
    ASSERT_TRUE(ParseJsonObject(ConvertPodDirToJson(alone.get()), &doc));
    // A missing children_dir gives null, while an empty array gives a valid pointer to an array of
    // size 0. Callers need the null check before they ask for the size.
    EXPECT_EQ(PodDirChildren(doc), nullptr);
    ASSERT_TRUE(ParseJsonObject(R"({"children_dir":[]})", &doc));
    ASSERT_NE(PodDirChildren(doc), nullptr);
    EXPECT_TRUE(PodDirChildren(doc)->Empty());
}

// Of the members, is_readonly alone is shown to be optional; a node without file_type_name or
// is_removable is refused, and so is one with a value of the wrong type or a negative size.
TEST(PodJson, ClientRefusesNodesThatLackAMemberOrHaveAnotherType) {
    const std::string base =
        R"("name":"n","dir":"d","path":"p","free_size":1,"size":2,"block_size":3)";
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"{" + base + R"(,"file_type_name":"VFAT","is_readonly":1,"is_removable":0})", true},
        {"{" + base + R"(,"file_type_name":"VFAT","is_removable":0})", true},  // no is_readonly
        {"{" + base + R"(,"is_readonly":0,"is_removable":0})", false},         // no type name
        {"{" + base + R"(,"file_type_name":"VFAT","is_readonly":0})", false},
        {"{" + base + R"(,"file_type_name":"VFAT","is_removable":"1"})", false},
        {"{" + base + R"(,"file_type_name":0,"is_removable":1})", false},
        {R"({"name":"n","dir":"d","path":"p","free_size":-1,"size":2,"block_size":3,"file_type_name":"","is_removable":1})",
         false},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        // The text itself is sound JSON in each row, so a refusal below comes from the node reader
        // and not from the parser.
        ASSERT_TRUE(ParseJsonObject(c.text, &doc)) << c.text;
        PodDirRecord r;
        r.name = "untouched";
        EXPECT_EQ(ParsePodDirRecord(doc, &r), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(r.name, "untouched");
        }
    }
    // Parsed directly, because ParseJsonObject is meant for objects. Both node functions must
    // check the type before looking up a member, as rapidjson asserts when a member is sought in
    // an array.
    rapidjson::Document array;
    array.Parse("[1]");
    PodDirRecord r;
    EXPECT_FALSE(ParsePodDirRecord(array, &r));
    EXPECT_EQ(PodDirChildren(array), nullptr);
}

}  // namespace
