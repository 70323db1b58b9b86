#pragma once
// Environment variables and %NAME% expansion.

#include <optional>
#include <string>

// True when the text holds a '%' whose first and last positions differ: only
// such text is handed to the expansion.
bool hasExpandableReference(const std::wstring& text);

// Windows only. The variable's value, or empty when it is unset or empty.
std::wstring getEnvironmentVariable(const std::wstring& name);

// Windows only. The text with its %NAME% references expanded into at most
// kPathBufferChars characters; the text unchanged when it has no reference,
// or when the expansion fails or does not fit.
std::wstring expandEnvironmentStrings(const std::wstring& text);

// Windows only. As expandEnvironmentStrings, but tells a failed or overlong
// expansion (nullopt) from text that needs none (the text itself).
std::optional<std::wstring> tryExpandEnvironmentStrings(const std::wstring& text);
