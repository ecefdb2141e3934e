// Whether the connected client holds the helper's right (HELPER_LABEL ".read").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "mvr/mvr_info.h"

// Who decides. Where polkit runs (its name is owned or activatable on the system
// bus), polkit, without user interaction, for the client process. Elsewhere the
// service's environment: root, or a member of PICTAVO_ALLOWED_GROUP (a group name
// or number). PICTAVO_AUTHORIZATION=polkit or =environment in the service's
// environment forces one of the two; any other value refuses everyone.
enum class RightPolicy { kNone, kEnvironment, kPolkit };
// Asked once, when the helper starts (it may ask the system bus).
RightPolicy ChooseRightPolicy();

// One client's check. The environment decides at once; polkit answers through
// pkcheck, which may take a while: the check is then pending, and the caller goes
// on with other work until wait_fd is readable (or every few ms where wait_fd is
// -1) and calls PollRightCheck.
struct RightCheck {
    enum State { kRefused, kGranted, kPending };
    State state = kRefused;
    std::string why;    // refused: the reason, without anything that differs per connection
    int wait_fd = -1;   // pending: readable when pkcheck has ended (its pidfd)
    pid_t child = -1;   // pending: the pkcheck process
    std::chrono::steady_clock::time_point deadline{};  // pending: refused after this
    std::string process;  // the process as pkcheck names it, for logs
};

RightCheck StartRightCheck(RightPolicy policy, const ClientIdentity& client);
// Pending: takes pkcheck's answer when it has ended (its status 0 grants), or
// refuses once the deadline has passed; otherwise leaves the check pending.
void PollRightCheck(RightCheck* check);
// Pending: ends pkcheck and refuses.
void CancelRightCheck(RightCheck* check);
