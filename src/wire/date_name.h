// Names by date: a photo or a video whose record holds the date it was made can be
// recovered as "2020-08-27 23.16.12.jpg" (its own suffix kept) instead of its found
// name. Both the carver and the desktop side name files so.
#pragma once

#include <cstdint>
#include <string>

// Whether name's suffix is a photo's or a video's.
bool IsPhotoOrVideoName(const char* name);
// "YYYY-MM-DD HH.MM.SS" of time (seconds since 1970, UTC) with name's suffix, for a
// photo or a video with a date; "" otherwise (the file keeps its name). Clashes are the
// caller's to number (" (1)", " (2)", ...).
std::string DateFileName(int64_t time, const char* name);
