#pragma once
// What disarming a malware file asks of the system, as replaceable pieces:
// tests put in refusing renames and fixed numbers.

#include <cstdint>
#include <functional>
#include <string>

class LookedAtFile;

struct DisarmSystem {
    // Renames the held file to `to` without replacing an existing file; 0 on
    // success, otherwise the system error code.
    std::function<uint32_t(const LookedAtFile& file, const std::wstring& to)> rename;
    // Opens up the held file's access list; true on success.
    std::function<bool(const LookedAtFile& file)> resetSecurity;
    // A fast-changing number from 0 to 65535, drawn for every attempt.
    std::function<uint32_t()> drawNumber;
};

// The rename through the file's handle within its held folder (a name in
// another folder fails with ERROR_PATH_NOT_FOUND), resetFileSecurity on the
// file reopened with WRITE_DAC, and the low 16 bits of the processor's
// time-stamp counter.
DisarmSystem defaultDisarmSystem();
