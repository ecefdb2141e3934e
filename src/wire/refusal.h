// A command the helper refuses still gets its reply: "COMMAND:" + name + ":" +
// {"refused": reason}. The reason is the helper's text (what was wrong, never a
// path the client sent); the object has no record's members, so a client reads it
// as a refusal, never as a record.
#pragma once

#include <string>
#include <string_view>

// A "COMMAND:" in reason loses its colon, so that the message stays one.
std::string BuildRefusalMessage(std::string_view name, std::string_view reason);
// True when body is a refusal; *reason gets its text.
bool ReadRefusal(std::string_view body, std::string* reason);
