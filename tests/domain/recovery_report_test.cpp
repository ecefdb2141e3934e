// recovery-report.csv: fields from the scanned disk stay one field each and
// are never taken for a formula; the file is written whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "domain/recovery_report.h"

TEST(RecoveryReport, FieldsFromTheDiskStayOneFieldEach) {
    struct Case {
        const char* text;
        const char* field;
    } cases[] = {
        {"12345.jpg", "12345.jpg"},
        {"a,b.txt", "\"a,b.txt\""},
        {"say \"hi\".doc", "\"say \"\"hi\"\".doc\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-rf", "'-rf"},
        {"@sum", "'@sum"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(RecoveryReport, OneRowPerFileUnderItsHeader) {
    char folder[] = "/tmp/pictavo-report-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_TRUE(WriteRecoveryReport(folder, {{"1.jpg", "/DCIM/a,b.jpg", 2048, 512, "jpg", "/out/jpg/1.jpg", "recovered"},
                                             {"2.pdf", "", 10, 4096, "pdf", "/out/pdf/2.pdf", "skipped"}}));
    std::ifstream in(std::string(folder) + "/recovery-report.csv");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "name,original path,size,offset,type,outcome\n"
              "1.jpg,\"/DCIM/a,b.jpg\",2048,512,jpg,recovered\n"
              "2.pdf,,10,4096,pdf,skipped\n");
    EXPECT_FALSE(WriteRecoveryReport(std::string(folder) + "/missing", {}));
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
