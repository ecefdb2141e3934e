// A real polkitd on a private system bus, for tests of the polkit paths that must
// not depend on (or disturb) the machine's own bus. Needs root. polkitd reads its
// actions from one fixed folder; it gets a private copy of it (in a mount
// namespace of its own) holding the machine's actions and the test's, so that
// nothing is written to the machine's folder and runs side by side (other test
// suites on the same machine) cannot take an action away from each other.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

class PrivatePolkit {
public:
    static constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
    static constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
    static constexpr const char* kPkcheck = "/usr/bin/pkcheck";

    PrivatePolkit() = default;
    PrivatePolkit(const PrivatePolkit&) = delete;
    PrivatePolkit& operator=(const PrivatePolkit&) = delete;
    ~PrivatePolkit();

    static constexpr const char* kActionsDir = "/usr/share/polkit-1/actions";

    // Empty when the tools are there and mount namespaces may be made, else what
    // is missing (a reason to skip).
    static std::string Missing();

    // Starts the bus and polkitd, and waits until polkit authorizes this process
    // (root) for ready_action. action_file, when given, is one more action file
    // polkitd reads. On failure *error holds the daemons' logs.
    bool Start(const std::string& ready_action, std::string* error,
               std::chrono::seconds limit = std::chrono::seconds(30),
               const std::string& action_file = "");

    // pkcheck's exit status for pid and action on the private bus (-1 when it did not run).
    int Pkcheck(const std::string& action, pid_t pid) const;

    // The value for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& bus_address() const { return bus_address_; }

private:
    std::string dir_, bus_address_;
    pid_t bus_pid_ = -1, polkitd_pid_ = -1;
};
