// The platform calls behind DomainDr's construction, each in a small file named
// for what it wraps.
#pragma once

#include <string>

// The fixed, root-owned installer the package ships; never derived from how
// this program was started.
inline constexpr const char kHelperInstallerPath[] = "/usr/lib/pictavo/install-helper";

// True when the helper's socket exists, is a socket and is owned by root (the
// service manager made it); otherwise the helper counts as not installed.
bool IsHelperJobPresent(const std::string& socket_path);
// Compares the version file in folder (first 64 bytes) with version; writes the
// version and returns true when it differs or the file is missing.
bool IsDifferentVersion(const std::string& folder, const std::string& version);
// Runs the installer through pkexec. False with *error set on failure.
bool InstallHelper(std::string* error);
// Pre-authorises the helper's right through polkit where polkit runs. Returns
// true to go on; false with *log_line set to the line to log before exiting.
bool PreAuthorise(std::string* log_line);
// Opens a close-on-exec stream socket to path and checks that its peer is root
// (or, when development is set, this user). Returns the descriptor, or -1 with
// *log_line set.
int ConnectHelperSocket(const std::string& path, bool development, std::string* log_line);
// What to tell someone whose helper socket is missing or refuses connections:
// that the helper is not running, and how to start it (the service manager's
// socket, or for a development socket the activator on that path).
std::string HelperNotRunningText(const std::string& socket_path, bool development);
