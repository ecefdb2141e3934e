// Runs of a real client (pictavo-cli) from a shell command line, each against
// a helper of its own: the helper serves one client process and ends with it,
// as it does for each fresh connection the service manager hands it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "helper_process.h"

// Runs command in the shell; its exit status (-1 when it did not exit) and, in
// *output, what it printed, standard error included.
int RunShell(const std::string& command, std::string* output);
// s as one shell word.
std::string Quote(const std::string& s);
// The start of a command line that runs client against the helper on socket:
// "PICTAVO_SOCKET='…' 'client' ".
std::string ClientAt(const std::string& socket, const std::string& client);

class HelperPerRun {
public:
    // Starts a helper (authorizing by the environment, with more of its
    // environment where given) and gives the start of a command line for
    // client pointed at it; a failed start fails the test.
    std::string ClientCommand(const std::string& client,
                              const std::vector<std::pair<std::string, std::string>>& environment = {});
    // The helper started last.
    HelperProcess& Last() { return *helpers_.back(); }
    // Ends every helper started, before the test's folder is removed.
    void StopAll() { helpers_.clear(); }

private:
    std::vector<std::unique_ptr<HelperProcess>> helpers_;
};
