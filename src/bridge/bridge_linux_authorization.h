// Whether the connected client holds the helper's right (HELPER_LABEL ".read").
#pragma once

#include "mvr/mvr_info.h"

// Where polkit runs (its name is owned or activatable on the system bus), it
// decides, without user interaction, for the client process. Elsewhere the
// service's environment decides: root, or a member of PICTAVO_ALLOWED_GROUP
// (a group name or number). PICTAVO_AUTHORIZATION=polkit or =environment in the
// service's environment forces one of the two.
bool ClientHoldsRight(const ClientIdentity& client);
