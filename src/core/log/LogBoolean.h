/*
 * Renders a bool as the word True or False and never changes the console colour.
 */
#pragma once
#include "log/ILoggable.h"

// "True" or "False".
class LogBoolean final : public ILoggable {
public:
    explicit LogBoolean(bool value) : value_(value) { }
    std::wstring text() const override { return value_ ? L"True" : L"False"; }
    unsigned colour() const override { return 0; }

private:
    bool value_;
};
