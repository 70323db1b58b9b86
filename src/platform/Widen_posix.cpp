/*
 * On POSIX, widening text means decoding it as UTF-8.
 */
#include "platform/Widen.h"
#include "platform/fileio/Utf8.h"

std::wstring widen(const std::string& text)
{
    return fileio::utf8ToWide(text);
}
