/*
 * Turns found files into CSV or JSON text and back. The writer chooses the form by the path's
 * ending, the reader by the first non-blank character, so a renamed list still reads. A file kept
 * in the file-system record goes out without an offset and is known again by that gap together
 * with its path. The reader checks each entry as it goes and stops at the first bad one, leaving
 * the entries before it in the caller's vector. The small text functions supply the words for the
 * state, date and mark columns.
 */
#include "cli/found_list.h"

#include "domain/csv_field.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

constexpr const char kCsvHeader[] = "name,offset,size,type,path,state,date,mark";
constexpr const char kUnmarkedCsvHeader[] = "name,offset,size,type,path,state,date";
constexpr const char kOldCsvHeader[] = "name,offset,size,type";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Digits only, because strtoull by itself would take leading blanks and a sign. Overflow shows
// only in errno, hence the reset before the call: 18446744073709551615 passes,
// 18446744073709551616 fails.
bool ParseNumber(const std::string& text, uint64_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool Usable(const ListedFile& file) { return !file.name.empty() && !file.type.empty() && file.size > 0; }

void WriteText(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, const std::string& text) {
    w.Key(key);
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

// 0 and any value besides 1, 2 and 3 read as "carved".
const char* StateText(int32_t state) {
    switch (state) {
    case 1: return "live";
    case 2: return "deleted";
    case 3: return "partly overwritten";
    default: return "carved";
    }
}

const char* MarkText(int32_t possibly_damaged) { return possibly_damaged ? "possibly damaged" : ""; }

// 0 stands for an unknown date. The rest is shown in UTC whatever the machine's time zone: 86400
// gives "1970-01-02 00:00:00".
std::string DateText(int64_t seconds) {
    if (seconds == 0) return "";
    time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    if (!gmtime_r(&t, &utc)) return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

bool WriteFoundList(const std::string& path, const std::vector<ListedFile>& files, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The ending is compared with its case, so "list.JSON" is written as CSV.
    if (EndsWith(path, ".json")) {
        out << "[";
        for (size_t i = 0; i < files.size(); ++i) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
            w.StartObject();
            w.Key("name");
            w.String(files[i].name.c_str(), static_cast<rapidjson::SizeType>(files[i].name.size()));
            w.Key("offset");
            // Null and not 0, since 0 is a valid offset and the reader tells the two apart.
            if (files[i].in_record)
                w.Null();
            else
                w.Uint64(files[i].offset);
            w.Key("size");
            w.Uint64(files[i].size);
            WriteText(w, "type", files[i].type);
            WriteText(w, "path", files[i].path);
            WriteText(w, "state", files[i].state);
            WriteText(w, "date", files[i].date);
            WriteText(w, "mark", files[i].mark);
            w.EndObject();
            // The comma goes before each entry but the first, so no trailing comma can break the
            // array; an empty list still gives a valid "[" and "]".
            out << (i ? ",\n " : "\n ") << buffer.GetString();
        }
        out << "\n]\n";
    } else {
        out << kCsvHeader << "\n";
        for (const ListedFile& f : files)
            out << CsvField(f.name) << "," << (f.in_record ? "" : std::to_string(f.offset)) << "," << f.size << ","
                << CsvField(f.type) << "," << CsvField(f.path) << "," << CsvField(f.state) << ","
                << CsvField(f.date) << "," << CsvField(f.mark) << "\n";
    }
    // Closing flushes what is still buffered, so a full disk may show only now; the stream is
    // tested after it.
    out.close();
    if (!out) {
        *error = path + ": could not be written whole";
        return false;
    }
    return true;
}

bool ReadFoundList(const std::string& path, std::vector<ListedFile>* files, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Cleared once the file is open: a path that cannot be opened leaves the caller's vector as it
    // was.
    files->clear();
    size_t first = all.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && all[first] == '[') {
        rapidjson::Document doc;
        doc.Parse(all.c_str(), all.size());
        if (doc.HasParseError() || !doc.IsArray()) {
            *error = path + ": not a JSON array of found files";
            return false;
        }
        for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) {
            const rapidjson::Value& v = doc[i];
            ListedFile f;
            // HasMember comes before each lookup, as RapidJSON does not allow reading a missing
            // member. A negative or fractional offset or size fails IsUint64.
            bool ok = v.IsObject() && v.HasMember("name") && v["name"].IsString() && v.HasMember("offset") &&
                      (v["offset"].IsUint64() || v["offset"].IsNull()) && v.HasMember("size") &&
                      v["size"].IsUint64() && v.HasMember("type") && v["type"].IsString();
            if (ok) {
                f.name = v["name"].GetString();
                f.in_record = v["offset"].IsNull();
                f.offset = f.in_record ? 0 : v["offset"].GetUint64();
                f.size = v["size"].GetUint64();
                f.type = v["type"].GetString();
                for (auto [key, into] :
                     {std::pair{"path", &f.path}, {"state", &f.state}, {"date", &f.date}, {"mark", &f.mark}})
                    if (v.HasMember(key) && v[key].IsString()) *into = v[key].GetString();
                // Without an offset the path is needed to find the file again, so null with no
                // path is refused.
                ok = Usable(f) && (!f.in_record || !f.path.empty());
            }
            if (!ok) {
                *error = path + ": entry " + std::to_string(i + 1) + " is not a found file (name, offset, size, type)";
                return false;
            }
            files->push_back(f);
        }
        return true;
    }
    std::istringstream lines(all);
    std::string line;
    // Blank lines and the header are counted too, so the number in an error is the line an editor
    // shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos ||
            (number == 1 && (line == kCsvHeader || line == kUnmarkedCsvHeader || line == kOldCsvHeader)))
            continue;
        std::vector<std::string> fields;
        ListedFile f;
        bool ok = SplitCsvLine(line, &fields) && (fields.size() == 4 || fields.size() == 7 || fields.size() == 8) &&
                  ParseNumber(fields[2], &f.size);
        if (ok) {
            f.name = fields[0];
            f.type = fields[3];
            if (fields.size() >= 7) {
                f.path = fields[4];
                f.state = fields[5];
                f.date = fields[6];
            }
            if (fields.size() == 8) f.mark = fields[7];
            // No offset: data kept in the file-system record, found again by its path.
            f.in_record = fields[1].empty() && !f.path.empty();
            // With both offset and path empty, in_record stays false and ParseNumber refuses the
            // empty offset.
            ok = Usable(f) && (f.in_record || ParseNumber(fields[1], &f.offset));
        }
        if (!ok) {
            *error = path + ": line " + std::to_string(number) + " is not a found file (name,offset,size,type)";
            return false;
        }
        files->push_back(f);
    }
    return true;
}
