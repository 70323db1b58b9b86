// The processor's time-stamp counter; a monotonic clock in nanoseconds where
// the instruction is not available.

#include "base/TimeStampCounter.h"

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#define MORBANE_HAVE_RDTSC 1
#elif defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#define MORBANE_HAVE_RDTSC 1
#else
#include <chrono>
#endif

uint64_t readTimeStampCounter()
{
#ifdef MORBANE_HAVE_RDTSC
    return __rdtsc();
#else
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}
