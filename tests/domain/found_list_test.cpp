// pictavo-cli's CSV found list: names from the scanned disk are never taken for
// a formula, and the list reads back as it was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/found_list.h"

TEST(FoundList, NamesFromTheDiskAreNeverTakenForAFormulaAndReadBack) {
    struct Case {
        const char* name;
        const char* line;  // as written after the header
    } cases[] = {
        {"=1+2.jpg", "'=1+2.jpg"},
        {"+1.jpg", "'+1.jpg"},
        {"-x.jpg", "'-x.jpg"},
        {"@x.jpg", "'@x.jpg"},
        {"\t=1.jpg", "'\t=1.jpg"},
        {"'=1.jpg", "''=1.jpg"},
        {"a,b.jpg", "\"a,b.jpg\""},
        {"12.jpg", "12.jpg"},
    };
    char folder[] = "/tmp/pictavo-found-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/found.csv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListedFile file;
        file.name = c.name;
        file.offset = 512;
        file.size = 2048;
        file.type = "jpg";
        file.path = std::string("/DCIM/") + c.name;
        file.state = "deleted";
        std::string error;
        ASSERT_TRUE(WriteFoundList(path, {file}, &error)) << error;
        std::ifstream in(path);
        std::string header, line;
        std::getline(in, header);
        std::getline(in, line);
        EXPECT_EQ(line.substr(0, line.find(",512,")), c.line);
        std::vector<ListedFile> read;
        ASSERT_TRUE(ReadFoundList(path, &read, &error)) << error;
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].name, c.name);
        EXPECT_EQ(read[0].path, file.path);
        EXPECT_EQ(read[0].offset, 512u);
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A file whose data the file system keeps in its record has no offset in the list,
// and a possibly damaged one carries its mark, in both forms; both read back, and so
// does a list written before the mark had its column.
TEST(FoundList, DataInTheRecordHasNoOffsetAndMarksReadBack) {
    char folder[] = "/tmp/pictavo-found-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ListedFile tiny;
    tiny.name = "tiny.txt";
    tiny.size = 40;
    tiny.type = "txt";
    tiny.path = "Docs/tiny.txt";
    tiny.state = "live";
    tiny.in_record = true;
    ListedFile damaged;
    damaged.name = "old.jpg";
    damaged.offset = 8192;
    damaged.size = 9000;
    damaged.type = "jpg";
    damaged.path = "DCIM/old.jpg";
    damaged.state = "partly overwritten";
    damaged.mark = "possibly damaged";
    struct Case {
        const char* file;
        const char* tiny_written;  // how the file in the record is written
    } cases[] = {
        {"found.csv", "tiny.txt,,40,txt,Docs/tiny.txt,live,,\n"},
        {"found.json", "{\"name\":\"tiny.txt\",\"offset\":null,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(folder) + "/" + c.file;
        std::string error;
        ASSERT_TRUE(WriteFoundList(path, {tiny, damaged}, &error)) << error;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find(c.tiny_written), std::string::npos) << text.str();
        std::vector<ListedFile> read;
        ASSERT_TRUE(ReadFoundList(path, &read, &error)) << error;
        ASSERT_EQ(read.size(), 2u);
        EXPECT_TRUE(read[0].in_record);
        EXPECT_EQ(read[0].path, tiny.path);
        EXPECT_FALSE(read[1].in_record);
        EXPECT_EQ(read[1].offset, 8192u);
        EXPECT_EQ(read[1].mark, "possibly damaged");
    }
    // Seven columns, as lists were written before the mark.
    const std::string old_list = std::string(folder) + "/old.csv";
    std::ofstream(old_list) << "name,offset,size,type,path,state,date\nold.jpg,8192,9000,jpg,DCIM/old.jpg,deleted,\n";
    std::vector<ListedFile> read;
    std::string error;
    ASSERT_TRUE(ReadFoundList(old_list, &read, &error)) << error;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].offset, 8192u);
    EXPECT_EQ(read[0].mark, "");
    // No offset and no path: nothing to find the file by.
    std::ofstream(old_list) << "tiny.txt,,40,txt,,live,,\n";
    EXPECT_FALSE(ReadFoundList(old_list, &read, &error));
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
