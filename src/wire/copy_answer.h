// What the helper says of one file copy: its progress and its answer.
//
// The answer: a copy that worked is answered "{" + target + "}" as it always
// was (every client reads that); one that was refused or failed is answered
// with the object {"path": target, "failed": reason}, so that the client pairs
// it with its command by the target and can say why. The reason is the
// helper's text, never a path.
//
// The one ambiguity: a target that itself reads as the members of such an
// object ("path":...,"failed":...) would read as a failure. Targets are
// absolute paths and begin with "/", so none does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The failure's message. A "COMMAND:" in the target or the reason is written
// with its colon escaped, so that the message stays one and the target reads
// back exactly.
std::string BuildCopyFailedMessage(std::string_view name, std::string_view target, std::string_view reason);

struct CopyAnswer {
    std::string target;
    bool failed = false;
    std::string reason;  // why, when failed
};

// Reads either form; false for a body that is neither.
bool ReadCopyAnswer(std::string_view body, CopyAnswer* answer);

// Why a copy that the client stopped is not whole. A stopped copy is answered as
// a failure with this reason; the client counts it with the files not copied.
inline constexpr char kCopyStoppedReason[] = "the copy was stopped";

// Progress within one copy, sent a few times a second while a large file is
// copied: "COMMAND:CopyProgress:" + {"path": target, "copied": bytes so far}.
// A client that does not know the name drops it; one that does also takes it as
// a sign that the helper is alive and working. No known name is a prefix of it.
std::string BuildCopyProgressMessage(std::string_view target, uint64_t copied);
// Reads its body; false for anything else.
bool ReadCopyProgress(std::string_view body, std::string* target, uint64_t* copied);
