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
