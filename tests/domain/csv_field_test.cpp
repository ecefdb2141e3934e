// CSV fields from the scanned disk stay one field each, are never taken for a
// formula, and read back as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/csv_field.h"

TEST(CsvField, FieldsFromTheDiskStayOneFieldEach) {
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
        {"\t=1+2", "'\t=1+2"},
        {"\r=1+2", "\"'\r=1+2\""},
        {"'=1+2", "''=1+2"},
        {"'quoted'", "'quoted'"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
        std::vector<std::string> fields;
        EXPECT_TRUE(SplitCsvLine(CsvField(c.text) + ",7," + CsvField(c.text), &fields)) << c.text;
        EXPECT_EQ(fields, (std::vector<std::string>{c.text, "7", c.text})) << c.text;
    }
}
