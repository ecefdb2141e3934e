// Small text helpers of the desktop program.
#pragma once

#include <wx/string.h>

class StringUtil {
public:
    // The year of the build date (the text after its last blank).
    static wxString GetCompileYear();
    // Compares two dotted version texts number by number ("3.2.9" < "3.2.12"):
    // -1, 0 or 1. Missing parts count as 0. A text that is not dotted decimal
    // numbers compares as older than any valid one, and two such texts as equal.
    static int CompareVersions(const wxString& a, const wxString& b);
};
