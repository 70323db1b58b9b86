#pragma once
// UTF-8 text as wide text.

#include <string>

// The UTF-8 text as wide text (UTF-16 on Windows, code points elsewhere);
// invalid bytes become U+FFFD.
std::wstring widen(const std::string& text);
