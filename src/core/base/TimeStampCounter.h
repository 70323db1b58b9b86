#pragma once
// The processor's time-stamp counter, read in one place for the scratch and
// temporary names, the disarmed names and the emulated RDTSC.

#include <cstdint>

// The counter; a monotonic clock in nanoseconds where the instruction is not
// available.
uint64_t readTimeStampCounter();
