// The body of a scan's "finish" message: {} for a scan that read its input, else
// why it could read nothing, so that a user never takes an unread disk for an
// empty one: {"error":"unreadable","errno":N} (N 0 when no reason is known) or
// {"error":"empty"}; or, for a scan that stopped part-way through on an error of
// its own (a full memory), {"error":"failed","errno":N} (N 0 when no reason is
// known). A client that knows none of these forms reads a plain end.
#pragma once

#include <string>
#include <string_view>

enum class ScanEndTrouble { kNone, kUnreadable, kEmpty, kFailed };

struct ScanEnd {
    ScanEndTrouble trouble = ScanEndTrouble::kNone;
    int error = 0;  // the errno of kUnreadable or kFailed, 0 when unknown
};

std::string BuildScanEndBody(const ScanEnd& end);
// Any body gives an end: one that is not an object, or names no trouble this
// side knows, is a plain end.
ScanEnd ReadScanEndBody(std::string_view body);
