#pragma once
// The cleaner for Win32/Morbane: it takes the paths named on the command line
// and runs the detection and cleaning phases over the system's areas. Every
// area operation runs in both phases: while detectionPhase is true it only
// finds and records (setting status to 0), afterwards it acts.

#include "cleaner/ICustomArgumentParser.h"
#include "cleaner/IUsermodeCleaner.h"
#include "cleaner/ProcessAction.h"
#include "engine/FileCleaning.h"
#include "engine/WalkRules.h"
#include "report/ReportRecords.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

class IMorbaneVariant;
class LookedAtFile;
struct DirEntry;
class NativeRegistryEx;
class ProgressFront;
struct tagPROCESSENTRY32W;
namespace engine {
class ForwardingHeldFile;
struct ValueChange;
} // namespace engine

class MorbaneCleaner : public IUsermodeCleaner, public ICustomArgumentParser {
public:
    static constexpr const wchar_t* kThreatName = L"Win32/Morbane";

    // DetectionResult and CleaningResult values.
    static constexpr int kThreatFound = 0;
    static constexpr int kThreatNotFound = 2;
    static constexpr int kCleanedRestartAdvisable = 3;
    static constexpr int kFailed = 4;

    // With the variant handlers basic, H/I, J and K, asked in that order.
    MorbaneCleaner();
    ~MorbaneCleaner() override;
    MorbaneCleaner(const MorbaneCleaner&) = delete;
    MorbaneCleaner& operator=(const MorbaneCleaner&) = delete;

    int detect() override;
    int clean(ConsoleProgressLine& progress) override;
    std::wstring threatName() override;

    bool parseArguments(const std::vector<std::wstring>& arguments) override;
    void printUsage() override;

    const std::vector<std::wstring>& userPaths() const { return additionalPaths; }

protected:
    // With the given handlers in place of the real ones (tests).
    explicit MorbaneCleaner(std::vector<std::unique_ptr<IMorbaneVariant>> handlers);

    // Registry startup entries (MorbaneCleanerStartupEntries.cpp).
    void checkAutorunEntries();
    void checkWinlogonEntries();
    // Services (MorbaneCleanerServices.cpp).
    void checkServices();
    bool stopAndDeleteService(const std::wstring& name);

    // The engine's view of a registry area being judged (EntryScan.h).
    class EntryScan;
    // The engine's view of a native registry key (NativeKeyView.h).
    class NativeKeyView;
    // Value-piece callbacks of the registry walks and their helpers.
    static int autorunPieceCallback(NativeRegistryEx& key, const std::wstring& name, std::wstring& piece,
                                    MorbaneCleaner* self);
    static int servicePieceCallback(NativeRegistryEx& key, const std::wstring& valueName, std::wstring& piece,
                                    MorbaneCleaner* self);
    void checkRunKey(const std::wstring& keyPath);
    // The report's action records of the pieces dropped in the key, with
    // the outcome of their value's change.
    void reportRemovedRunPieces(const std::vector<engine::ValueChange>& changes);
    void examineServiceDatabase(const std::wstring& database);

    // Scan paths (MorbaneCleanerScanPaths.cpp).
    bool buildPredefinedPaths();
    bool scanPredefinedPaths();
    bool scanPath(const std::wstring& path, bool limitDepth);
    bool walkPath(const std::wstring& path, bool recursive, int& depth, bool limitDepth);
    // Logs, once per run, that the walk did not follow the link at path.
    void reportSkippedLink(const std::wstring& path);
    // Forgets the folders walked and the files judged: each is walked or
    // judged once per phase.
    void startPhase();

    // The file verdict and disarming (MorbaneCleanerFiles.cpp).
    bool findVariant(const std::wstring& path);
    bool isMaliciousFile(const std::wstring& path);
    // isMaliciousFile, also testing a file that counts as disarmed when
    // examineDisarmed (a file the user named); walked: the listed entry the
    // path shows (its folder and exact name), or null for a given path.
    bool judgeFile(const std::wstring& path, bool examineDisarmed, const DirEntry* walked = nullptr);
    bool isMaliciousRunEntry(const std::wstring& entryName, const std::wstring& imagePath);
    // A file named by a path, judged as that path names it (never cut as a
    // command line).
    bool processFile(const std::wstring& path);
    // A file a walk listed: judged and acted on through the walk's folder
    // and the exact listed name.
    bool processWalkedFile(const DirEntry& entry);
    // The verdict's consequences for the judged file (processFile's steps
    // after the verdict).
    bool processJudgedFile(const std::wstring& file, bool malicious);
    // The engine's view of the file acted on and of the running processes
    // (MorbaneCleanerFiles.cpp).
    class ActedFile;
    class RunningProcesses;
    bool cleanOrDisarmFile(const std::wstring& path);
    // The report's record of what cleanOrDisarmFile did (ok: its result).
    void reportFileAction(report::EventRecord& record, bool ok);
    bool disarmFile(const std::wstring& path);
    // The held look at path (taking one when the verdict held none for it);
    // false, with an ERROR line, when nothing may be done to the file.
    bool mayActOn(const std::wstring& path);
    // A file named on the command line.
    bool isNamedFile(const std::wstring& path) const;
    // A folder given as a place to scan (a predefined path, a path named on
    // the command line, the system drive): a link there is followed. The
    // folders that removed entries named are not scan roots.
    bool isScanRoot(const std::wstring& folder) const;
    // A registry value's text that names a remote or device path: logged
    // with a WARNING and never opened (no verdict).
    bool refusesRemotePath(const std::wstring& valueName, const std::wstring& text);

    // Malware processes (MorbaneCleanerProcesses.cpp).
    bool handleMalwareProcesses(ProcessAction action, const wchar_t* pathFilter);
    std::wstring processImagePath(uint32_t processId);
    int32_t processAction(const tagPROCESSENTRY32W& entry, ProcessAction action);

    bool detectionPhase = true;
    bool variantReserved = false;
    bool hostRestored = false;
    int status = kThreatNotFound;
    std::vector<std::wstring> predefinedPaths;
    std::vector<std::wstring> additionalPaths;
    // The first namedPathCount entries of additionalPaths are the paths
    // named on the command line.
    std::size_t namedPathCount = 0;
    std::vector<std::wstring> maliciousServices;
    // The links below a scan root and the depth bound, said once.
    engine::WalkNotices walkNotices;
    // Of the running phase: the folders walked whole, and the files judged
    // (by volume and file number) with their verdict and what cleaning did
    // to them (acted: cleanOrDisarmFile ran; handled: a handler knew it).
    using FileKey = std::pair<uint64_t, uint64_t>;
    struct Judged {
        bool malicious = false;
        bool acted = false;
        bool handled = false;
    };
    std::set<FileKey> walkedFolders;
    std::map<FileKey, Judged> judgedFiles;
    // The file of the last verdict, and whether it is one already acted on
    // under another name (a hard link): only disarmed.
    std::optional<FileKey> judgedFile;
    bool judgedBefore = false;
    std::vector<std::unique_ptr<IMorbaneVariant>> variants;
    IMorbaneVariant* currentVariant = nullptr;
    // In the cleaning phase: the file of the last verdict and its folder,
    // held until its actions are done.
    std::unique_ptr<LookedAtFile> lookedAt;
    // The Run value pieces dropped in the key being walked, reported once
    // their value has been rewritten.
    std::vector<report::EventRecord> removedRunPieces;
    // Where the last disarmed file is now.
    std::wstring disarmedPath;
    // What the last cleanOrDisarmFile did, for the report and the summary.
    engine::FileCleaning fileOutcome;

    // Whether detection examines the startup entries and services. When
    // false (tests of the other areas only) detection cannot tell a clean
    // system: detect then reports failure instead of "not found", and clean
    // reports failure.
    bool startupAreasExamined = true;

    // Put in front of every file acted on when set (tests: refused renames,
    // fixed numbers, failing host writes, a folder changed before the
    // action); not owned.
    engine::ForwardingHeldFile* heldFiles = nullptr;
    // Put in front of the progress line the cleaning phase shows its
    // percentages on, when set (tests); not owned.
    ProgressFront* progressFront = nullptr;

private:
    int detectAreas();
    void showProgress(ConsoleProgressLine& progress, int percent);
};
