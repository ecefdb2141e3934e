// CSV fields as both programs write and read them: the recovery report and
// pictavo-cli's found list. Names and paths come from the scanned disk, so a
// field is never split by what it holds and never taken for a formula by a
// spreadsheet.
#pragma once

#include <string>
#include <vector>

// One field: a field that starts like a formula (=, +, -, @, tab or carriage
// return first, after any number of ') gets a ' in front; then it is quoted,
// with quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Splits one line of such fields and takes the formula guard off again, so what
// CsvField wrote reads back as it was; false on an unclosed quote.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields);
