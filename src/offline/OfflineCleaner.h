#pragma once
// Cleans a Windows volume that is not running, mounted at a Linux folder:
// the machine's and the users' Run values, the Winlogon values and the
// services of every control set (through the hives), the profile folders,
// the paths given and, on request, the whole volume. Without cleaning it
// only reports, and changes nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FolderListings.h"
#include "Hive.h"
#include "NtfsSecurity.h"
#include "OfflineReport.h"
#include "VolumeFiles.h"
#include "VolumePaths.h"
#include "engine/FileCleaning.h"
#include "engine/FolderWalk.h"
#include "engine/RunTally.h"
#include "engine/WalkRules.h"
#include "rules/StartupRules.h"
#include "streams/FileView.h"

class IMorbaneVariant;

namespace offline {

struct OfflineOptions {
    bool clean = false;
    bool wholeVolume = false;
    std::wstring root;
    std::vector<std::wstring> paths; // relative to the root, Windows or '/' form
};

// The outcome, as the exit code tells it.
// NotAllExamined: nothing found, but something could not be examined (a
// failure, or a name not examined): the volume is not known to be clean.
// NotStarted: the root could not be opened, or files not reached at all.
enum class Outcome { NothingFound, NotAllExamined, FoundNotCleaned, Cleaned, NotStarted };

class OfflineCleaner {
public:
    // report: where findings and actions are recorded (borrowed).
    OfflineCleaner(const OfflineOptions& options, OfflineReport& report);
    ~OfflineCleaner();
    OfflineCleaner(const OfflineCleaner&) = delete;
    OfflineCleaner& operator=(const OfflineCleaner&) = delete;

    Outcome run();
    const report::Figures& figures() const { return tally_.figures(); }

private:
    struct Profile {
        std::vector<std::wstring> names; // below the root
        VolumeVariables variables;
    };
    // A user's hive with the variables of that user's profile.
    struct UserHive {
        std::unique_ptr<Hive> hive;
        std::wstring shownRoot; // "\Registry\User\<profile folder>"
        VolumeVariables variables;
    };

    // The volume's own facts.
    void findSystemRoot(Hive* software);
    void findProfiles();
    std::unique_ptr<Hive> openHive(const std::vector<std::wstring>& names, bool reportMissing);
    void commitHive(Hive& hive);

    // Registry areas; the engine's view of one being judged
    // (OfflineEntryScan.h).
    class EntryScan;
    // The engine's view of a hive's key (OfflineHiveKey.h).
    class HiveKey;
    void checkRunKey(Hive& hive, const std::wstring& keyPath, const std::wstring& shownPath, bool wow64View,
                     const VolumeVariables& variables);
    void checkAutorunEntries(Hive* machine, std::vector<UserHive>& users);
    void checkWinlogonValue(Hive& hive, const std::wstring& keyPath, const WinlogonRule& rule,
                            const VolumeVariables& variables);
    void checkWinlogonEntries(Hive* machine, std::vector<UserHive>& users);
    void checkServices(Hive& system);
    // Sets the key's values (what: the change, for the log); an ERROR and
    // false when the hive refuses.
    bool changeKey(Hive& hive, HiveNode node, const std::vector<HiveValue>& values, bool complete,
                   const std::wstring& shownKey, const std::wstring& what);
    void recordValueAction(report::Area area, const std::wstring& key, const std::wstring& value, const wchar_t* what,
                           bool ok);
    void checkServiceDatabase(Hive& system, HiveNode services, const std::wstring& shownPath);

    // Files.
    std::optional<HeldFile> openWindowsFile(const std::wstring& windowsPath, const VolumeVariables& variables);
    bool isMaliciousWindowsFile(const std::wstring& windowsPath, const VolumeVariables& variables);
    bool isMaliciousFile(const HeldFile& file, bool examineDisarmed);
    void processFile(HeldFile file, bool examineDisarmed);
    // The engine's view of the file acted on (OfflineCleanerFiles.cpp).
    class ActedFile;
    engine::FileCleaning cleanOrDisarmFile(HeldFile& file);
    void recordRestore(const IMorbaneVariant& variant, const HeldFile& file, bool cleaned);
    // An ERROR when the host could not take its infected file's descriptor.
    void keepDescriptor(const std::wstring& path, DescriptorRead read, int error);
    void recordDisarm(const std::wstring& path, const std::wstring& newPath, bool ok, uint32_t error);
    std::wstring extractImagePath(const std::wstring& text, const VolumeVariables& variables);
    void markForScanning(const std::wstring& windowsDirectory, const VolumeVariables& variables);

    // Walks.
    void scanProfiles();
    void scanGivenPaths();
    void scanMarkedPaths();
    // The engine's view of a folder walked (OfflineCleanerWalk.cpp).
    class ListedFolder;
    void walkFolder(HeldFolder folder, bool limitDepth);
    // False when the folder cannot be opened.
    bool walkPath(const std::vector<std::wstring>& names, bool limitDepth);

    void found() { ++found_; }
    // A failure with no action of its own (a failed action is counted with
    // it).
    void failed() { tally_.error(); }
    void record(report::EventRecord event) { report_.event(std::move(event)); }

    OfflineOptions options_;
    OfflineReport& report_;
    engine::RunTally tally_;
    HeldFolder root_;
    // The listings of the folders looked up without regard to case.
    FolderListings listings_;
    uint64_t rootDevice_ = 0;
    VolumeVariables variables_{L"C:\\Windows"};
    std::vector<Profile> profiles_;
    std::vector<std::unique_ptr<IMorbaneVariant>> variants_;
    IMorbaneVariant* currentVariant_ = nullptr;
    // The verdict's view of the file, read again by the clean that follows.
    std::unique_ptr<streams::FileView> currentFile_;
    bool hostRestored_ = false;
    // Folders below the root that removed entries pointed to (names below
    // the root), walked whole afterwards.
    std::vector<std::vector<std::wstring>> markedFolders_;
    // Files already judged in a walk (device, inode): met once only.
    std::set<std::pair<uint64_t, uint64_t>> walked_;
    // Folders walked whole (device, inode): walked once.
    std::set<engine::FolderKey> walkedFolders_;
    // The links not followed and the depth bound, said once (a run is one
    // walk phase).
    engine::WalkNotices notices_;
    unsigned found_ = 0;
};

} // namespace offline
