#pragma once
#include <string>

// A value that renders itself into a logger: characters to write and an
// optional console colour to switch to (0 = no change).
class ILoggable {
public:
    virtual std::wstring text() const = 0;
    virtual unsigned colour() const = 0;

protected:
    ~ILoggable() = default;
};
