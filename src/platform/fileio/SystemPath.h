#pragma once
// The form in which a path goes to the system's path-based calls that the
// folder-bound actions make (opening a folder or a file to look at it).
// One place, so that a longer form can be given there for every such call.

#include <string>

namespace fileio {

inline std::wstring systemPath(const std::wstring& path) { return path; }

} // namespace fileio
