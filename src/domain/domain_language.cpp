/*
 * Remembers the chosen interface language in a small text file and installs its translations.
 * Numbers read from the file or passed in are resolved through one constant table, which also
 * gives the wx language to load. English is the fallback for a number the table lacks.
 */
#include "domain/domain_language.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/translation.h>

#include "common/app_paths.h"

namespace {
const LanguageEntry kLanguages[] = {
    {46, wxLANGUAGE_CHINESE_SIMPLIFIED, "中文简体"},
    {47, wxLANGUAGE_CHINESE_TRADITIONAL, "中文繁体"},
    {89, wxLANGUAGE_GERMAN, "Deutsch"},
    {58, wxLANGUAGE_ENGLISH, "English"},
    {80, wxLANGUAGE_FRENCH, "Français"},
    {110, wxLANGUAGE_ITALIAN, "Italiano"},
    {112, wxLANGUAGE_JAPANESE, "日本語"},
};
}  // namespace

const LanguageEntry* DomainLanguage::Entries(size_t* count) {
    *count = sizeof kLanguages / sizeof kLanguages[0];
    return kLanguages;
}

const LanguageEntry* DomainLanguage::Find(int number) {
    for (const LanguageEntry& entry : kLanguages)
        if (entry.number == number) return &entry;
    return nullptr;
}

int DomainLanguage::GetDefaultLanguage() {
    std::string path = GetLanguageFilePath().utf8_string();
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        SetDefaultLanguage(kEnglish);
        return kEnglish;
    }
    // At most eight bytes are read into nine, so the text stays terminated. "89" gives 89; "abc"
    // gives 0, which is not in the table and so becomes 58.
    char text[9] = {0};
    size_t n = std::fread(text, 1, 8, file);
    std::fclose(file);
    text[n] = '\0';
    int number = std::atoi(text);
    return Find(number) ? number : kEnglish;
}

// Writes number unchecked; GetDefaultLanguage does the filtering when it reads the file.
bool DomainLanguage::SetDefaultLanguage(int number) {
    std::string path = GetLanguageFilePath().utf8_string();
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::string text = std::to_string(number);
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors that show only when the buffer is flushed.
    return std::fclose(file) == 0 && ok;
}

bool DomainLanguage::SelectLanguage(int number, const wxString& prefix) {
    const LanguageEntry* entry = Find(number);
    if (!entry) entry = Find(kEnglish);
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(AppUtil::getInstallDirectory() + "/" + prefix);
    auto* translations = new wxTranslations();
    // The language must be set before catalogues are added, since it decides which files are
    // looked up.
    translations->SetLanguage(entry->language);
    translations->AddStdCatalog();
    bool loaded = translations->AddCatalog("language");
    wxTranslations::Set(translations);  // deletes the previous one
    // English succeeds even without a catalogue, and so does an unknown number, which was replaced
    // by English above.
    return loaded || entry->number == kEnglish;
}
