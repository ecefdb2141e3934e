#include "domain/recovery_report.h"

#include <cstdio>

std::string CsvField(const std::string& text) {
    std::string field = text;
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@'))
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

bool WriteRecoveryReport(const std::string& folder, const std::vector<RecoveryReportRow>& rows) {
    std::string path = folder + "/recovery-report.csv";
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fputs("name,original path,size,offset,type,outcome\n", out);
    for (const RecoveryReportRow& row : rows)
        std::fprintf(out, "%s,%s,%llu,%llu,%s,%s\n", CsvField(row.name).c_str(), CsvField(row.original_path).c_str(),
                     static_cast<unsigned long long>(row.size), static_cast<unsigned long long>(row.offset),
                     CsvField(row.type).c_str(), CsvField(row.outcome).c_str());
    bool written = std::ferror(out) == 0;
    return std::fclose(out) == 0 && written;
}
