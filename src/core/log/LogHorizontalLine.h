#pragma once
#include "log/ILoggable.h"

// A run of '-' characters: a dash line as wide as the console, or the 80
// dashes of a log dash-line record.
class LogHorizontalLine final : public ILoggable {
public:
    explicit LogHorizontalLine(int length) : line_(length > 0 ? static_cast<std::size_t>(length) : 0, L'-') { }
    std::wstring text() const override { return line_; }
    unsigned colour() const override { return 0; }

private:
    std::wstring line_;
};
