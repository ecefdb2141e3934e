/*
 * Builds every data path from the folder that getInstallDirectory picks, which it does by probing
 * candidates for Themes/face.xml and falling back to the running program's own folder. The
 * language file is the exception: it hangs off kAppSupportDir, so its path means something only
 * after start-up has set that variable. Nothing is cached, so a change in the environment shows in
 * the next call.
 */
#include "common/app_paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <wx/filename.h>

#include "common/product_paths.h"

#ifndef PICTAVO_DATA_DIR_DEFAULT
#define PICTAVO_DATA_DIR_DEFAULT ""
#endif

namespace {
// Words are joined by "+" in the build's product text; titles show blanks.
constexpr const char kProductAliasText[] = "Pictavo+Photo+Recovery";
constexpr const char kSupportFixedDisk[] = "1";

wxString ExeFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // program at /opt/p/bin/Pictavo gives /opt/p/bin.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return wxString();
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return wxString::FromUTF8(slash == std::string::npos ? std::string() : path.substr(0, slash));
}
}  // namespace

wxString GetLanguageFilePath() { return kAppSupportDir + "/language.txt"; }

wxString GetProductOptionFile() { return AppUtil::getInstallDirectory() + "/option.cfg"; }

wxString GetProductAlias() {
    wxString alias = wxString::FromUTF8(kProductAliasText);
    alias.Replace("+", " ");
    return alias;
}

wxString GetWholeProductAlias() { return GetProductAlias(); }

int IsSupportFixedDisk() { return std::atoi(kSupportFixedDisk); }

wxString AppUtil::getInstallDirectory() {
    // A set variable wins without a look at the folder; an empty one counts as unset.
    if (const char* env = std::getenv("PICTAVO_DATA_DIR"); env && env[0]) return wxString::FromUTF8(env);
    wxString built = wxString::FromUTF8(PICTAVO_DATA_DIR_DEFAULT);
    if (!built.empty() && wxFileName::FileExists(built + "/Themes/face.xml")) return built;
    // A relocated installation or the build tree: bin/Pictavo beside share/pictavo.
    wxString exe = ExeFolder();
    // With the program in /opt/p/bin this starts as /opt/p/bin/../share/pictavo, and Normalize
    // folds it to /opt/p/share/pictavo.
    wxFileName beside(exe + "/../share/pictavo", "");
    beside.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    if (wxFileName::FileExists(beside.GetPath() + "/Themes/face.xml")) return beside.GetPath();
    return exe;
}

wxString AppUtil::getAppRunDirectory() { return getInstallDirectory(); }
