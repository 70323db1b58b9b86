/*
 * On POSIX, widening is the same UTF-8 decoding the file layer uses.
 */
#include "os/Widen.h"
#include "os/Utf8.h"

std::wstring widen(const std::string& text)
{
    return fileio::utf8ToWide(text);
}
