// recovery-report.csv: one row per file under one header, earlier batches'
// rows kept, never written through a link; data kept in the file-system record
// has no offset, and a possibly damaged file says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "domain/recovery_report.h"
#include "wire/pod.h"

// Calls WriteRecoveryReport on fresh temporary folders and compares the complete text of the CSV
// it leaves there, so a changed header, column or line ending fails a test. The later tests read
// the file back through ReadText. Each folder is deleted at the end of its test.
TEST(RecoveryReport, OneRowPerFileUnderItsHeader) {
    char folder[] = "/tmp/pictavo-report-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Three past kPodInRecordOffsets: the tiny.txt row must show an empty offset column, not this
    // number.
    const uint64_t in_record = kPodInRecordOffsets + 3;
    ASSERT_TRUE(WriteRecoveryReport(
        folder, {{"1.jpg", "/DCIM/a,b.jpg", 2048, 512, "jpg", "/out/jpg/1.jpg", "recovered"},
                 {"2.pdf", "", 10, 4096, "pdf", "/out/pdf/2.pdf", "skipped"},
                 {"tiny.txt", "Docs/tiny.txt", 40, in_record, "txt", "/out/p/Docs/tiny.txt", "recovered", true},
                 {"old.jpg", "DCIM/old.jpg", 9000, 8192, "jpg", "/out/p/DCIM/old.jpg", "recovered", false, true}}));
    std::ifstream in(std::string(folder) + "/recovery-report.csv");
    std::stringstream text;
    text << in.rdbuf();
    // The path with a comma comes out quoted, and the target path of a row appears nowhere in the
    // text.
    EXPECT_EQ(text.str(),
              "name,original path,size,offset,type,outcome\n"
              "1.jpg,\"/DCIM/a,b.jpg\",2048,512,jpg,recovered\n"
              "2.pdf,,10,4096,pdf,skipped\n"
              "tiny.txt,Docs/tiny.txt,40,,txt,recovered\n"
              "old.jpg,DCIM/old.jpg,9000,8192,jpg,recovered (possibly damaged)\n");
    // A missing folder is reported as a failure, even with no rows to write.
    EXPECT_FALSE(WriteRecoveryReport(std::string(folder) + "/missing", {}));
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A file that cannot be opened reads as empty text, so the comparison fails.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RecoveryReport, ALaterRecoveryIntoTheFolderKeepsTheEarlierRows) {
    char folder[] = "/tmp/pictavo-report-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_TRUE(WriteRecoveryReport(folder, {{"1.jpg", "", 2048, 512, "jpg", "/out/jpg/1.jpg", "recovered"}}));
    // The second call must add its row below the first one without repeating the header.
    ASSERT_TRUE(WriteRecoveryReport(folder, {{"2.pdf", "", 10, 4096, "pdf", "/out/pdf/2.pdf", "failed"}}));
    EXPECT_EQ(ReadText(std::string(folder) + "/recovery-report.csv"),
              "name,original path,size,offset,type,outcome\n"
              "1.jpg,,2048,512,jpg,recovered\n"
              "2.pdf,,10,4096,pdf,failed\n");
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST(RecoveryReport, IsNeverWrittenThroughALink) {
    char folder[] = "/tmp/pictavo-report-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string elsewhere = std::string(folder) + "/elsewhere";
    std::ofstream(elsewhere) << "keep\n";
    ASSERT_EQ(symlink(elsewhere.c_str(), (std::string(folder) + "/recovery-report.csv").c_str()), 0);
    EXPECT_FALSE(WriteRecoveryReport(folder, {{"1.jpg", "", 2048, 512, "jpg", "/out/jpg/1.jpg", "recovered"}}));
    // The return value alone would not show that the linked file kept its text.
    EXPECT_EQ(ReadText(elsewhere), "keep\n");
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
