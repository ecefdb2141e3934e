/*
 * Takes the year from the compiler's date text and orders dotted version numbers. CompareVersions
 * has ParseVersion split both texts into numbers and compares them pairwise, falling back to
 * validity alone when either text fails to parse.
 */
#include "common/string_util.h"

#include <cstdint>
#include <vector>

namespace {
// The parts of a dotted version, or false when it is not one.
bool ParseVersion(const wxString& text, std::vector<uint64_t>* parts) {
    parts->clear();
    std::string s = text.ToStdString();
    if (s.empty()) return false;
    uint64_t value = 0;
    bool digits = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            // Stops while value * 10 + 9 still fits, so the next line can't overflow.
            if (value > (UINT64_MAX - 9) / 10) return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
            digits = true;
        } else if (c == '.' && digits) {
            // A dot needs a digit before it and the text must end in a digit, so ".1", "1..2" and
            // "1." are all invalid.
            parts->push_back(value);
            value = 0;
            digits = false;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    parts->push_back(value);
    return true;
}
}  // namespace

wxString StringUtil::GetCompileYear() {
    wxString date = wxString::FromAscii(__DATE__);
    return date.AfterLast(' ');
}

int StringUtil::CompareVersions(const wxString& a, const wxString& b) {
    std::vector<uint64_t> pa, pb;
    bool va = ParseVersion(a, &pa), vb = ParseVersion(b, &pb);
    if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);
    size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        // Padding with 0 makes "3.2" equal to "3.2.0" and older than "3.2.1".
        uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
