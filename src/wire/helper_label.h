// Names derived from the helper's label, used by both programs.
#pragma once

#ifndef HELPER_LABEL
#define HELPER_LABEL "org.pictavo.helper"
#endif

// The socket the service manager listens on for the helper.
inline constexpr const char kHelperSocketPath[] = "/var/run/" HELPER_LABEL ".socket";
// The right the client must hold; also the 32 handshake bytes, zero-padded.
inline constexpr const char kHelperRightName[] = HELPER_LABEL ".read";
inline constexpr int kHandshakeRightBytes = 32;
// Development and tests: both programs use this socket path instead when set.
inline constexpr const char kSocketPathEnv[] = "PICTAVO_SOCKET";
