#pragma once
#include <cstdint>

// Thrown by value when a log or console write fails; caught only by the entry
// point. Carries no information.
struct LoggerException {
    int32_t reserved = 0;
};
