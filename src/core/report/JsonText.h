#pragma once
// JSON string literals from wide text, as UTF-8.

#include <string>

namespace report {

// Appends `text` to `out` as a quoted JSON string in UTF-8. The text is
// UTF-16 code units on Windows and code points elsewhere: a surrogate pair
// becomes its one character; a surrogate without its partner (a name the
// file system accepts but Unicode does not) is kept as a "\uD8xx" escape, so
// the exact name survives and the output stays valid UTF-8; a value past
// U+10FFFF becomes U+FFFD. Quotes, backslashes, control characters and the
// two line separators that break JavaScript readers are escaped.
void appendJsonString(std::string& out, const std::wstring& text);

} // namespace report
