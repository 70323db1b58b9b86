#pragma once
// The running processes, where the program can see them (the Windows
// program; a volume that is not running has none).

#include <string>

namespace engine {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Ends every process whose program is the file at path; false when one
    // could not be ended.
    virtual bool terminate(const std::wstring& path) = 0;
};

} // namespace engine
