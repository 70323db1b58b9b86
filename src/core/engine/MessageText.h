#pragma once
// Fills a text of MessageTexts.h: each "{}" of the pattern, left to right,
// gets the next value. The values are not searched again, so a name that
// holds "{}" stays as it is; a "{}" without a value is kept.

#include <initializer_list>
#include <string>

namespace engine {

std::wstring filled(const wchar_t* pattern, std::initializer_list<std::wstring> values = {});

} // namespace engine
