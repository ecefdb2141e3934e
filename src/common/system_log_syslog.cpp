#include "common/system_log.h"

#include <syslog.h>

#include <cstdarg>
#include <mutex>

void SystemLog(const char* format, ...) {
    // Several threads log (the receive thread on a lost helper, the GUI thread).
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("Pictavo", LOG_PID, LOG_USER); });
    va_list args;
    va_start(args, format);
    vsyslog(LOG_NOTICE, format, args);
    va_end(args);
}
