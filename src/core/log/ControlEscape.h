#pragma once
#include <string>
#include <string_view>

// A name from the system as it may be shown on a console or in a log: every
// control character (U+0000 to U+001F, U+007F to U+009F) becomes "<U+XXXX>",
// so that a CR or LF in a file name cannot start a forged log line and an
// escape sequence cannot reach the terminal. '<' and '>' cannot stand in a
// Windows file name, so the escape cannot be mistaken for one.
std::wstring escapeControlCharacters(std::wstring_view text);

// The same for UTF-8 text (the offline program's names); bytes that are not
// part of a control character pass unchanged.
std::string escapeControlCharacters(std::string_view text);
