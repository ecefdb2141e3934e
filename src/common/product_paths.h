// Where the client keeps its files, and the product's fixed facts.
#pragma once

#include <wx/string.h>

#include <string>

// Set once at start-up (the GUI's and the CLI's), empty until then.
extern wxString kAppSupportDir;
extern wxString kAppTempDir;

// The identifier the per-user folders are named after.
inline constexpr const char kProductIdentifier[] = "org.pictavo.Pictavo";

wxString GetProductVersion();
// $XDG_DATA_HOME (else $HOME/.local/share) + "/" + kProductIdentifier; empty when
// neither variable is set.
wxString DefaultAppSupportDir();
// Where private temporary folders go: $XDG_RUNTIME_DIR when it names a folder,
// else the system's temporary folder ($TMPDIR, else /tmp).
std::string PrivateTempRoot();
