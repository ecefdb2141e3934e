// Where the desktop program finds its installed data, and the product texts it
// shows. Everything is computed on each call from the environment and the
// process-wide folders.
#pragma once

#include <wx/string.h>

// kAppSupportDir + "/language.txt".
wxString GetLanguageFilePath();
// The data folder + "/option.cfg".
wxString GetProductOptionFile();
// The product's name as titles show it.
wxString GetProductAlias();
wxString GetWholeProductAlias();
// 1: the partition page offers fixed disks as well as removable ones.
int IsSupportFixedDisk();

class AppUtil {
public:
    // The folder that holds option.cfg, Themes and Language. In this order:
    // $PICTAVO_DATA_DIR when set; the folder compiled in at build time when it holds
    // Themes/face.xml; share/pictavo beside the running program's folder (a
    // relocated installation, the build tree); the folder of the running program
    // (/proc/self/exe). Never
    // derived from argv[0], which is a bare name when the program is found on PATH.
    static wxString getInstallDirectory();
    static wxString getAppRunDirectory();
};
