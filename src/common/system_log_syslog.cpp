#include "common/system_log.h"

#include <syslog.h>

#include <cstdarg>

void SystemLog(const char* format, ...) {
    static bool opened = false;
    if (!opened) {
        openlog("Pictavo", LOG_PID, LOG_USER);
        opened = true;
    }
    va_list args;
    va_start(args, format);
    vsyslog(LOG_NOTICE, format, args);
    va_end(args);
}
