#include "domain/recovery_report.h"

#include "domain/csv_field.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

bool WriteRecoveryReport(const std::string& folder, const std::vector<RecoveryReportRow>& rows) {
    std::string path = folder + "/recovery-report.csv";
    // The client runs as the user, so the report is the user's; O_NONBLOCK so a
    // FIFO put in its place does not hang the batch's end.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat st;
    FILE* out = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "a") : nullptr;
    if (!out) {
        close(fd);
        return false;
    }
    if (st.st_size == 0) std::fputs("name,original path,size,offset,type,outcome\n", out);
    for (const RecoveryReportRow& row : rows) {
        const std::string offset = row.in_record ? "" : std::to_string(row.offset);
        const std::string outcome = row.outcome + (row.possibly_damaged ? " (possibly damaged)" : "");
        std::fprintf(out, "%s,%s,%llu,%s,%s,%s\n", CsvField(row.name).c_str(), CsvField(row.original_path).c_str(),
                     static_cast<unsigned long long>(row.size), offset.c_str(), CsvField(row.type).c_str(),
                     CsvField(outcome).c_str());
    }
    bool written = std::ferror(out) == 0;
    return std::fclose(out) == 0 && written;
}
