#pragma once
// The offline cleaner as the engine's StartupScan while it judges a hive's
// entries: programs are looked up on the volume with the variables of the
// hive's owner (the machine's, or a profile's), every finding is recorded,
// and the folders are marked for the walk that follows the hives.

#include "OfflineCleaner.h"
#include "engine/StartupScan.h"

namespace offline {

class OfflineCleaner::EntryScan : public engine::StartupScan {
public:
    EntryScan(OfflineCleaner& cleaner, const VolumeVariables& variables) : cleaner_(cleaner), variables_(variables) { }
    bool isMaliciousProgram(const std::wstring& path) override
    {
        return cleaner_.isMaliciousWindowsFile(path, variables_);
    }
    void found(report::EventRecord finding) override
    {
        cleaner_.found();
        cleaner_.tally_.found(finding);
        cleaner_.record(std::move(finding));
    }
    void markForScanning(const std::wstring& folder) override { cleaner_.markForScanning(folder, variables_); }

private:
    OfflineCleaner& cleaner_;
    const VolumeVariables& variables_;
};

} // namespace offline
