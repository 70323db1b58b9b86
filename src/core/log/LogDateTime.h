#pragma once
#include "log/ILoggable.h"

// The local time at the moment it is rendered, as the log's records begin.
class LogDateTime final : public ILoggable {
public:
    constexpr LogDateTime() noexcept = default;
    std::wstring text() const override;
    unsigned colour() const override { return 0; }
};
