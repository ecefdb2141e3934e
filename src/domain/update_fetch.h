// Fetching the update file over http or https, bounded in every way a server
// could stretch it: one deadline for the whole fetch, caps on the headers and
// on the body, redirects followed only to https, certificates checked against
// the system's store. No wx.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "domain/update_document.h"

// The whole check, name lookup to last byte.
constexpr long kUpdateDeadlineMs = 15000;

enum class UpdateFetchError {
    kNone,
    kBadAddress,       // not an http or https address with a host
    kUnreachable,      // no name, no route, connection refused
    kDeadline,         // the whole fetch took longer than its deadline
    kCertificate,      // the server's certificate or name did not check out
    kRedirect,         // a redirect away from https, or too many
    kStatus,           // an answer other than 200
    kHeadersTooLarge,  // the header block passed its cap
    kBodyTooLarge,     // the body passed its cap (announced or sent)
    kTransfer,         // any other failure of the exchange
    kCancelled,        // the owner ended it
};

struct UpdateFetchSettings {
    long deadline_ms = kUpdateDeadlineMs;
    size_t max_header_bytes = 32 * 1024;
    size_t max_body_bytes = kMaxUpdateDocumentBytes;
    int max_redirects = 3;
    // For tests only; empty in the program. A certificate file trusted instead
    // of the system's store, and a "host:port:address:port" rule that sends a
    // connection for host:port elsewhere (the name is still the one checked).
    std::string trusted_certificates;
    std::string connect_to;
    // When set, the owner's way to end a fetch early (its program is closing): the
    // transfer is abandoned within about a second of it turning true.
    const std::atomic<bool>* cancel = nullptr;
};

struct UpdateFetchResult {
    UpdateFetchError error = UpdateFetchError::kNone;
    long status = 0;     // the last HTTP status seen, 0 when none
    std::string body;    // set when error is kNone
    std::string detail;  // what went wrong, for the log
};

// Runs on a worker thread; several may run at once.
UpdateFetchResult FetchUpdateFile(const std::string& url, const UpdateFetchSettings& settings);

// A short English phrase for logs ("no answer within the deadline").
const char* UpdateFetchErrorText(UpdateFetchError error);
