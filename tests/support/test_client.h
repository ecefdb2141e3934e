// The program's own client (DomainDr) as the tests connect it to their helper:
// in development mode, its events to a handler of the test's. For targets that
// link the client (pictavo_domain) besides the support.
#pragma once

#include <string>

#include "domain/domain_dr.h"

// Null with *error set when it cannot connect; events must outlive the client.
inline DomainDr* ConnectTestClient(const std::string& socket_path, wxEvtHandler* events, std::string* error) {
    DomainDr::Options options;
    options.socket_path = socket_path;
    options.development = true;
    options.events = events;
    return DomainDr::Create(options, error);
}
