// One line to the system log, printf-style.
#pragma once

void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
