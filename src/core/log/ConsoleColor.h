#pragma once
#include "log/ILoggable.h"

#include <cstdint>

// A switch to a console colour attribute (7 normal, 10 light green, 11 light
// cyan, 12 light red, 14 yellow, 15 bright white). Writes no text, so the
// same pieces can be streamed into the log, where it has no effect.
class ConsoleColor final : public ILoggable {
public:
    explicit ConsoleColor(uint16_t attribute) : attribute_(attribute) { }
    std::wstring text() const override { return std::wstring(); }
    unsigned colour() const override { return attribute_; }

private:
    uint16_t attribute_;
};
