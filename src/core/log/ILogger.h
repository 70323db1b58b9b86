#pragma once
#include "log/ILoggable.h"
#include "log/LoggerException.h"

#include <string>

// Streaming output implemented by the log file and the console. Every
// streaming operator writes once and throws LoggerException when the write
// fails. Implementations that override operator<<(const ILoggable&) bring the
// others back with `using ILogger::operator<<;`.
class ILogger {
public:
    virtual bool open(const std::wstring& path) = 0;
    virtual void close() = 0;
    virtual bool write(const std::wstring& text) = 0;
    virtual ILogger& operator<<(const ILoggable& value) = 0;

    ILogger& operator<<(const wchar_t* text);
    ILogger& operator<<(const std::wstring& text);
    ILogger& operator<<(int value);

    bool isOpen() const { return opened_; }

protected:
    ~ILogger() = default;
    bool opened_ = false;
};
