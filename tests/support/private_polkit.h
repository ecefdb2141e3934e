// A real polkitd on a private system bus, for tests of the polkit paths that must
// not depend on (or disturb) the machine's own bus. Needs root.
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

    // Empty when the tools are there, else what is missing (a reason to skip).
    static std::string Missing();

    // Starts the bus and polkitd, and waits until polkit authorizes this process
    // (root) for ready_action. On failure *error holds the daemons' logs.
    bool Start(const std::string& ready_action, std::string* error,
               std::chrono::seconds limit = std::chrono::seconds(30));

    // pkcheck's exit status for pid and action on the private bus (-1 when it did not run).
    int Pkcheck(const std::string& action, pid_t pid) const;

    // The value for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& bus_address() const { return bus_address_; }

private:
    std::string dir_, bus_address_;
    pid_t bus_pid_ = -1, polkitd_pid_ = -1;
};
