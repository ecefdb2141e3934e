// Whether polkit can be asked: its name on the system bus has an owner, or the
// bus can start it. Without it nobody answers pkcheck, and the caller falls back
// on its own policy.
#pragma once

bool PolkitOnSystemBus();
