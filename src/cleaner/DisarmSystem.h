#pragma once
// What disarming a malware file asks of the system, as replaceable pieces:
// tests put in refusing renames and fixed numbers.

#include <cstdint>
#include <functional>
#include <string>

struct DisarmSystem {
    // Renames the file in place without replacing an existing file; 0 on
    // success, otherwise the system error code.
    std::function<uint32_t(const std::wstring& from, const std::wstring& to)> rename;
    // Opens up the file's access list; true on success.
    std::function<bool(const std::wstring& path)> resetSecurity;
    // A fast-changing number from 0 to 65535, drawn for every attempt.
    std::function<uint32_t()> drawNumber;
};

// MoveFileExW without flags, resetFileSecurity, and the low 16 bits of the
// processor's time-stamp counter.
DisarmSystem defaultDisarmSystem();
