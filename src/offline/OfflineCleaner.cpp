// The run over the volume: the hives first (their entries name the files
// to judge before those files are disarmed), then the folders.

#include "OfflineCleaner.h"

#include <fcntl.h>
#include <unistd.h>

#include "OfflineLog.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "os/PosixDescriptor.h"
#include "os/Utf8.h"
#include "paths/NativeRegistryPieces.h"
#include "variants/IMorbaneVariant.h"
#include "variants/VariantHandlers.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

// These are the hive folder's names below the root; each one is matched without regard to case
// through listings_.
const std::vector<std::wstring> kConfigFolder = {L"Windows", L"System32", L"config"};
// Each parent that is found contributes its subfolders as profiles; a volume with both contributes
// both.
const wchar_t* const kProfileParents[] = {L"Users", L"Documents and Settings"};

// inConfig(L"SYSTEM") gives {Windows, System32, config, SYSTEM}.
std::vector<std::wstring> inConfig(const wchar_t* name)
{
    std::vector<std::wstring> names = kConfigFolder;
    names.push_back(name);
    return names;
}

// "X:\name...": a system folder the variables can be built on.
bool isDriveFolder(const std::wstring& path)
{
    // A length over three rejects a bare "C:\", and a '%' marks an unexpanded variable:
    // "C:\Windows" passes, "%SystemDrive%\Windows" does not.
    return path.size() > 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && path[2] == L'\\' && path.find(L'%') == std::wstring::npos;
}

} // namespace

// The variant handlers are made once and tried on every file of the run.
OfflineCleaner::OfflineCleaner(const OfflineOptions& options, OfflineReport& report)
    : options_(options), report_(report), variants_(makeVariantHandlers())
{
}

OfflineCleaner::~OfflineCleaner() = default;

// variables_ keeps its default C:\Windows unless there is a SOFTWARE hive with a SystemRoot value
// whose first piece passes isDriveFolder and is under 200 characters. The note names whichever
// root is in force. This must run before findProfiles, whose variables derive from it.
void OfflineCleaner::findSystemRoot(Hive* software)
{
    if (!software)
        return;
    const HiveNode node = software->child(software->root(), L"Microsoft\\Windows NT\\CurrentVersion");
    const std::optional<HiveValue> value = software->value(node, L"SystemRoot");
    if (!value)
        return;
    const std::vector<std::wstring> pieces = splitValuePieces(value->data.data(), value->data.size());
    if (!pieces.empty() && isDriveFolder(pieces[0]) && pieces[0].size() < 200)
        variables_ = VolumeVariables(pieces[0]);
    note(kLogInfo, L"System folder of the volume: '" + variables_.systemRoot() + L"'");
}

void OfflineCleaner::findProfiles()
{
    for (const wchar_t* parent : kProfileParents) {
        const std::optional<HeldFolder> folder = openFolderPath(root_, {parent}, &listings_);
        if (!folder)
            continue;
        // The parent's name is the last piece of the opened path, not the name that was asked for.
        const std::wstring parentName = folder->path.substr(folder->path.rfind(L'/') + 1);
        for (const std::wstring& name : listFolder(folder->folder.get())) {
            // Links among the profiles ("All Users", "Default User") are
            // never followed.
            if (kindOf(folder->folder.get(), name) != EntryKind::Folder)
                continue;
            // The profile starts from the volume's variables, which are then replaced by ones
            // built for the profile folder's Windows path.
            Profile profile{{parentName, name}, variables_};
            profile.variables = variables_.forProfile(windowsPathOf(profile.names, variables_));
            profiles_.push_back(std::move(profile));
        }
    }
}

// reportMissing is false for DEFAULT and for each NTUSER.DAT, so a profile without a hive is not a
// failure. A hive over kMaxHiveBytes is refused before the general open check. An unflushed hive
// is still returned, with a warning, so it can be read.
std::unique_ptr<Hive> OfflineCleaner::openHive(const std::vector<std::wstring>& names, bool reportMissing)
{
    std::optional<HeldFile> file = openFilePath(root_, names, &listings_);
    if (!file) {
        if (reportMissing) {
            note(kLogError, L"Couldn't open registry hive: '" + windowsPathOf(names, variables_) + L"'");
            failed();
        }
        return nullptr;
    }
    auto hive = std::make_unique<Hive>(std::move(*file), options_.clean, kMaxHiveBytes, &listings_);
    if (hive->opening() == HiveOpening::TooLarge) {
        note(kLogError, L"Registry hive too large, not read: '" + hive->path() + L"' (" +
                            std::to_wstring(hive->size()) + L" bytes; at most " + std::to_wstring(kMaxHiveBytes) +
                            L" are read)");
        failed();
        return nullptr;
    }
    if (!hive->opened()) {
        note(kLogError, L"Couldn't open registry hive: '" + hive->path() + L"'");
        failed();
        return nullptr;
    }
    note(kLogInfo, L"Registry hive: '" + hive->path() + L"'");
    if (!hive->unflushed().empty())
        note(kLogWarning, L"Registry hive '" + hive->path() + L"' was not left consistent by Windows (" +
                              hive->unflushed() +
                              L"): recent changes may be missing from it. It is read for detection only and "
                              L"will not be written.");
    return hive;
}

void OfflineCleaner::commitHive(Hive& hive)
{
    if (!options_.clean)
        return;
    // An unflushed hive with changes is refused, and its changes are listed joined by "; ". An
    // unflushed hive without changes falls through to the changed() check and is left alone.
    if (!hive.unflushed().empty() && !hive.changes().empty()) {
        std::wstring changes;
        for (const std::wstring& change : hive.changes())
            changes += (changes.empty() ? L"" : L"; ") + change;
        note(kLogError, L"Registry hive not written, Windows did not leave it consistent: '" + hive.path() +
                            L"'. It would have changed: " + changes +
                            L". Start Windows once, shut it down properly, and run again.");
        failed();
        return;
    }
    if (!hive.changed())
        return;
    std::wstring backup;
    if (hive.commit(backup)) {
        note(kLogInfo, L"Registry hive written: '" + hive.path() + L"' (the old one kept as '" + backup + L"')", true);
    } else {
        note(kLogError, L"Couldn't write registry hive: '" + hive.path() + L"': " + hive.refusal());
        failed();
    }
    // This is reached after every commit attempt, written or not. The commit may leave a new entry
    // (the kept old hive) in the hive's folder, so that folder's cached listing is dropped.
    listings_.forget(hive.folder());
}

Outcome OfflineCleaner::run()
{
    std::string root;
    // The root arrives as a wide string and is opened by its UTF-8 form.
    fileio::wideToUtf8(options_.root.c_str(), root);
    // The root is the user's word: a link naming it is followed; nothing
    // below it is.
    root_.folder.reset(fileio::handleOfDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    root_.path = options_.root;
    // Trailing slashes are trimmed from the path shown, keeping a lone "/": "/mnt/win//" becomes
    // "/mnt/win".
    while (root_.path.size() > 1 && root_.path.back() == L'/')
        root_.path.pop_back();
    // Nothing has been examined yet, so no hive is opened and no walk runs.
    if (!root_.folder) {
        note(kLogError, L"Couldn't open the volume's root folder: '" + options_.root + L"'");
        return Outcome::NotStarted;
    }
    rootDevice_ = deviceOf(root_.folder.get());
    // A cleaning run counts what it does, not what it finds.
    if (options_.clean)
        tally_.cleaningStarted();
    note(L"", options_.clean ? text::kCleaningPhase : L"DETECTION");

    // A missing SOFTWARE or SYSTEM hive is an error, but the run goes on with what opened; the
    // checks below accept a null machine hive.
    std::unique_ptr<Hive> software = openHive(inConfig(L"SOFTWARE"), true);
    std::unique_ptr<Hive> system = openHive(inConfig(L"SYSTEM"), true);
    findSystemRoot(software.get());
    findProfiles();
    std::vector<UserHive> users;
    // DEFAULT is judged with the system's variables. Each profile's NTUSER.DAT is judged with that
    // profile's variables and shown under its folder name.
    if (std::unique_ptr<Hive> hive = openHive(inConfig(L"DEFAULT"), false))
        users.push_back({std::move(hive), L"\\Registry\\User\\.DEFAULT", variables_});
    for (const Profile& profile : profiles_) {
        std::vector<std::wstring> names = profile.names;
        names.push_back(L"NTUSER.DAT");
        if (std::unique_ptr<Hive> hive = openHive(names, false))
            users.push_back({std::move(hive), L"\\Registry\\User\\" + profile.names.back(), profile.variables});
    }

    say(text::kCheckingServices);
    if (system)
        checkServices(*system);
    say(text::kCheckingAutorunEntries);
    checkAutorunEntries(software.get(), users);
    say(text::kCheckingWinlogonEntries);
    checkWinlogonEntries(software.get(), users);
    // Hives are written only after all three registry checks, so each hive's changes go out in one
    // commit. The writing also comes before the folder walks.
    for (Hive* hive : {software.get(), system.get()})
        if (hive)
            commitHive(*hive);
    for (UserHive& user : users)
        commitHive(*user.hive);

    say(L"Scanning the profile folders...");
    scanProfiles();
    scanGivenPaths();
    scanMarkedPaths();
    if (options_.wholeVolume) {
        say(L"Scanning the whole volume...");
        walkPath({}, false);
    }

    // Every failure is an error of the summary.
    const report::Figures& figures = tally_.figures();
    // If nothing was found, any error or unexamined file gives NotAllExamined. A find in a
    // detection run, or any error while cleaning, gives FoundNotCleaned. Example: a cleaning run
    // with 2 found and 0 errors gives Cleaned.
    if (found_ == 0)
        return figures.errors != 0 || figures.filesNotExamined != 0 ? Outcome::NotAllExamined : Outcome::NothingFound;
    if (!options_.clean || figures.errors != 0)
        return Outcome::FoundNotCleaned;
    return Outcome::Cleaned;
}

} // namespace offline
