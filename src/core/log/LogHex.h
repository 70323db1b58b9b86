#pragma once
#include "log/ILoggable.h"

#include <cstdint>

// A number as upper-case hexadecimal, at least eight digits. Built from a
// signed 64-bit value: a 32-bit status passed sign-extended with its top bit
// set prints as sixteen digits (FFFFFFFFC0000022).
class LogHex final : public ILoggable {
public:
    explicit LogHex(int64_t value);
    std::wstring text() const override;
    unsigned colour() const override { return 0; }

private:
    wchar_t digits_[64];
};
