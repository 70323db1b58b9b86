/*
 * Each streaming operator writes its argument's text once, throws LoggerException when the write
 * fails, and returns the logger; a null pointer writes empty text.
 */
#include "log/ILogger.h"

ILogger& ILogger::operator<<(const wchar_t* text)
{
    if (!write(text ? std::wstring(text) : std::wstring()))
        throw LoggerException{};
    return *this;
}

ILogger& ILogger::operator<<(const std::wstring& text)
{
    if (!write(text))
        throw LoggerException{};
    return *this;
}

ILogger& ILogger::operator<<(int value)
{
    if (!write(std::to_wstring(value)))
        throw LoggerException{};
    return *this;
}
