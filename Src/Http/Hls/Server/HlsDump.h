#pragma once
// One line of a console dump: standard output, or the log at level 0.

#include "FlumenLog.h"

#include <cstdio>

#define HLS_DUMP_LINE(toConsole, ...)                                                                                  \
    do {                                                                                                               \
        char hlsDumpLine_[512];                                                                                        \
        std::snprintf(hlsDumpLine_, sizeof hlsDumpLine_, __VA_ARGS__);                                                 \
        if (toConsole)                                                                                                 \
            std::fputs(hlsDumpLine_, stdout);                                                                          \
        else                                                                                                           \
            FLUMEN_LOG(::Ostrel::Flumen::logConsole, "%s", hlsDumpLine_);                                              \
    } while (0)
