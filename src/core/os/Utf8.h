#pragma once
// Conversion between wide text and UTF-8 for the POSIX side of the file
// layer (wchar_t holds UTF-32 there, UTF-16 on Windows).

#include <string>

namespace fileio {

// False for text that is not valid Unicode (lone surrogates, values past
// 0x10FFFF); `out` is then unspecified.
bool wideToUtf8(const wchar_t* text, std::string& out);
// For text that is only shown (log records, console lines): what is not
// valid Unicode becomes U+FFFD instead of failing; NULs are kept.
std::string wideToUtf8Shown(const std::wstring& text);
// Invalid sequences become U+FFFD.
std::wstring utf8ToWide(const std::string& text);

} // namespace fileio
