/*
 * Builds shell command lines for a client and runs them, collecting output and exit status.
 * HelperPerRun starts a helper for each command line and keeps it alive until StopAll or its own
 * end.
 */
#include "client_runs.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

// Output is appended, so text already in *output stays. Both a signal and a failed popen give -1.
int RunShell(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output->append(buffer.data(), n);
    int status = pclose(pipe);
    // A client that died by a signal loses what it had not flushed: say how it ended.
    if (WIFSIGNALED(status)) *output += "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each inner quote closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ClientAt(const std::string& socket, const std::string& client) {
    return "PICTAVO_SOCKET=" + Quote(socket) + " " + Quote(client) + " ";
}

std::string HelperPerRun::ClientCommand(const std::string& client,
                                        const std::vector<std::pair<std::string, std::string>>& environment) {
    auto helper = std::make_unique<HelperProcess>();
    HelperOptions options = AuthorizedByEnvironment();
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    std::string error;
    EXPECT_TRUE(helper->Start(options, &error)) << error;
    std::string socket = helper->socket_path();
    // The list must own the helper, because its destructor would kill the process before the
    // command line is run.
    helpers_.push_back(std::move(helper));
    return ClientAt(socket, client);
}
