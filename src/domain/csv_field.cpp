/*
 * Writes and splits CSV fields so that text survives the round trip. The writer adds the formula
 * guard before quoting, and the reader undoes them in the opposite order, quotes first.
 */
#include "domain/csv_field.h"

#include <string_view>

namespace {

// Whether a spreadsheet would read text as a formula, counting a text that is
// already guarded, so that the guard comes off unambiguously.
bool StartsLikeFormula(const std::string& text, size_t from = 0) {
    while (from < text.size() && text[from] == '\'') ++from;
    return from < text.size() && std::string_view("=+-@\t\r").find(text[from]) != std::string_view::npos;
}

}  // namespace

std::string CsvField(const std::string& text) {
    std::string field = StartsLikeFormula(text) ? "'" + text : text;
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields) {
    fields->assign(1, "");
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one; the extra step skips its second half,
            // which would otherwise close the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields->back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields->back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields->emplace_back();
        } else {
            fields->back() += c;
        }
    }
    // Exactly one ' comes off: the text '=1 is written as ''=1 and reads back as '=1, while 'abc
    // was never guarded and stays whole.
    for (std::string& field : *fields)
        if (!field.empty() && field[0] == '\'' && StartsLikeFormula(field, 1)) field.erase(0, 1);
    return !quoted;
}
