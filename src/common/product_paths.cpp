/*
 * Holds the two process-wide folder variables and derives default locations from the environment
 * on each call. DefaultAppSupportDir only composes a path, without creating or checking the
 * folder, whereas PrivateTempRoot accepts a variable only if it names an existing folder.
 */
#include "common/product_paths.h"

#include <sys/stat.h>

#include <cstdlib>

#ifndef PICTAVO_VERSION
#define PICTAVO_VERSION "3.2.12"
#endif

wxString kAppSupportDir;
wxString kAppTempDir;

wxString GetProductVersion() { return wxString::FromUTF8(PICTAVO_VERSION); }

wxString DefaultAppSupportDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative XDG_DATA_HOME is ignored, as the XDG specification demands, and HOME is used
    // instead.
    if (data && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
        base = std::string(home) + "/.local/share";
    } else {
        return wxString();
    }
    return wxString::FromUTF8(base + "/" + kProductIdentifier);
}

static bool IsFolder(const char* path) {
    struct stat st;
    // The null test comes first because getenv returns null for an unset variable.
    return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PrivateTempRoot() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsFolder(runtime)) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    if (IsFolder(tmp)) return tmp;
    return "/tmp";
}
