#pragma once
// Fixed buffer sizes, in UTF-16 code units with the terminator, of the
// system calls behind the path helpers. A result that does not fit is treated
// as a failure of the call.

#include <cstddef>

constexpr std::size_t kPathBufferChars = 260;   // expansion, system, temp and current directories
constexpr std::size_t kDeviceTargetChars = 256; // target of a drive's device name
constexpr std::size_t kTempNameChars = 32;      // a formatted scratch file name
