#pragma once
// The Windows cleaner as the engine's StartupScan while it judges a
// registry area: the verdict through the cleaner's look (a remote or
// device path refused first, for the entries that name one unchecked), the
// findings in the run's report in detection (and kept for the action
// records in cleaning), the folders added to the additional paths.
// Windows only.

#include "cleaner/MorbaneCleaner.h"
#include "cleaner/RunReport.h"
#include "engine/StartupScan.h"

class MorbaneCleaner::EntryScan : public engine::StartupScan {
public:
    // refusing: the name a refused remote path is logged under (null: the
    // caller refused already); kept: where cleaning keeps the findings
    // (null: dropped).
    EntryScan(MorbaneCleaner& cleaner, const wchar_t* refusing, std::vector<report::EventRecord>* kept)
        : cleaner_(cleaner), refusing_(refusing), kept_(kept)
    {
    }
    bool isMaliciousProgram(const std::wstring& path) override
    {
        if (refusing_ && cleaner_.refusesRemotePath(refusing_, path))
            return false;
        return cleaner_.isMaliciousFile(path);
    }
    void found(report::EventRecord finding) override
    {
        cleaner_.status = kThreatFound;
        if (cleaner_.detectionPhase) {
            theRunReport().tally().found(finding);
            theRunReport().finding(std::move(finding));
        } else if (kept_) {
            kept_->push_back(std::move(finding));
        }
    }
    void markForScanning(const std::wstring& folder) override { cleaner_.additionalPaths.push_back(folder); }

private:
    MorbaneCleaner& cleaner_;
    const wchar_t* refusing_;
    std::vector<report::EventRecord>* kept_;
};
