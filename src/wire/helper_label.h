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
// Both sides copy the name into those 32 bytes; a longer label would not fit.
static_assert(sizeof(kHelperRightName) - 1 <= kHandshakeRightBytes,
              "HELPER_LABEL + \".read\" must fit in the 32 handshake bytes");
// Development and tests: both programs use this socket path instead when set.
inline constexpr const char kSocketPathEnv[] = "PICTAVO_SOCKET";
