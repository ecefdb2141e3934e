// The seven interface languages. Files and menu ids keep the program's own
// language numbers (46, 47, 58, 80, 89, 110, 112), which are not this wx's
// wxLanguage values; one table maps between them.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

struct LanguageEntry {
    int number;         // in language.txt and as the menu id
    wxLanguage language;
    const char* label;  // UTF-8, shown untranslated
};

class DomainLanguage {
public:
    static constexpr int kEnglish = 58;
    // The seven languages in menu order.
    static const LanguageEntry* Entries(size_t* count);
    // The entry of number, or null when it is none of the seven.
    static const LanguageEntry* Find(int number);
    // The saved number; 58 when the file is missing (it is then written),
    // unreadable or holds no known number.
    static int GetDefaultLanguage();
    static bool SetDefaultLanguage(int number);
    // Makes number's catalogue "language" the one in effect: wx's own
    // catalogue and the product's, looked up under the data folder's prefix
    // ("Themes" or "Language"). Works without the system locale being generated.
    static bool SelectLanguage(int number, const wxString& prefix);
};
