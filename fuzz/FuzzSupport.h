#pragma once

#include "app/Logger.h"

#include <cstring>

// The log echoes every line to standard error: send the log nowhere and close the fuzzer's
// standard error for the code under test, so libFuzzer's own output stays readable.
inline void quietFuzzerLog(int* argc, char*** argv)
{
    static char quietFlag[] = "-close_fd_mask=2";
    static char** args = [&] {
        char** a = new char*[static_cast<size_t>(*argc) + 2];
        std::memcpy(a, *argv, sizeof(char*) * static_cast<size_t>(*argc));
        a[*argc] = quietFlag;
        a[*argc + 1] = nullptr;
        return a;
    }();
    *argv = args;
    ++*argc;
    Logger::instance()->filePath = "/dev/null";
}
