#pragma once
// Environment variables and %NAME% expansion.

#include <string>

// True when the text holds a '%' whose first and last positions differ: only
// such text is handed to the expansion.
bool hasExpandableReference(const std::wstring& text);
