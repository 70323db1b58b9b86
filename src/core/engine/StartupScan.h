#pragma once
// What the engine asks of a program while it judges the registry's startup
// entries: the verdict on a program an entry names, where a finding is
// recorded, and the folders to walk once the entries are removed.

#include <string>

#include "report/ReportRecords.h"

namespace engine {

class StartupScan {
public:
    virtual ~StartupScan() = default;
    // The file an entry names is the threat's (judged through the look the
    // program takes; false when it cannot be opened or may not be).
    virtual bool isMaliciousProgram(const std::wstring& path) = 0;
    // A threat's entry was found (the record of its finding).
    virtual void found(report::EventRecord finding) = 0;
    // A folder that a removed entry named, walked whole afterwards.
    virtual void markForScanning(const std::wstring& folder) = 0;
};

} // namespace engine
