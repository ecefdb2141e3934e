/*
 * Builds a file name from a UTC time and the old suffix, for names whose suffix is in a fixed
 * list, compared without regard to case.
 */
#include "wire/date_name.h"

#include <strings.h>

#include <cstring>
#include <ctime>

bool IsPhotoOrVideoName(const char* name) {
    static const char* const kSuffixes[] = {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "heic", "avif", "webp",
                                            "psd", "dng", "nef", "cr2", "arw", "mp4", "mov", "m4v", "3gp", "avi",
                                            "mkv", "webm", "mpg", "wmv"};
    // Only the text after the last dot counts; a null name is treated like one without a dot.
    const char* dot = name ? strrchr(name, '.') : nullptr;
    if (!dot) return false;
    for (const char* s : kSuffixes)
        if (strcasecmp(dot + 1, s) == 0) return true;
    return false;
}

std::string DateFileName(int64_t time, const char* name) {
    if (time == 0 || !IsPhotoOrVideoName(name)) return "";
    const time_t t = static_cast<time_t>(time);
    struct tm parts {};
    if (!gmtime_r(&t, &parts)) return "";
    char text[32];
    if (strftime(text, sizeof(text), "%Y-%m-%d %H.%M.%S", &parts) == 0) return "";
    // The suffix test above guarantees a dot, so strrchr cannot return null.
    return std::string(text) + strrchr(name, '.');
}
