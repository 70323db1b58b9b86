#pragma once
// A test whose input is missing (the real-file corpus, a Python module, the
// runtime DLLs of a toolchain) is skipped on a developer's machine, but fails
// in CI (CI=true, as .ci/run runs): a CI run cannot pass without running it.
// What the system itself cannot do (what Wine does not show) is no missing
// input; such tests keep a plain GTEST_SKIP.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

inline bool inContinuousIntegration()
{
    const char* value = std::getenv("CI");
    return value && (std::string(value) == "true" || std::string(value) == "1");
}

} // namespace testsupport

// In a test body: returns from it, failing in CI and skipping elsewhere,
// unless `present` holds. `why` is anything a gtest message takes.
#define MORBANE_REQUIRE_INPUT(present, why)                                                                            \
    switch (0)                                                                                                         \
    case 0:                                                                                                            \
    default:                                                                                                           \
        if (present) {                                                                                                 \
        } else if (testsupport::inContinuousIntegration())                                                             \
            GTEST_FAIL() << why << " (a required input when CI=true)";                                                 \
        else                                                                                                           \
            GTEST_SKIP() << why
