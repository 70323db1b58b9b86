#include "platform/NativeRegistryEx_win.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/ControlEscape.h"
#include "log/Log.h"
#include "paths/NativeRegistryPieces.h"
#include "platform/NativeRegistrySecurity_win.h"
#include "platform/NtRegistryApi_win.h"
#include "platform/Privileges.h"
#include "platform/Wow64Process.h"
#include "paths/Wow64Path.h"
#include "platform/SystemPaths.h"

#include <atomic>
#include <new>
#include <optional>
#include <vector>

using namespace ntreg;

namespace {

// Rights that change a key or its security. A key opened without any of them
// is only read, and reading never justifies taking a key over.
constexpr ACCESS_MASK kKeyChangingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                           WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

bool onlyReads(ACCESS_MASK access)
{
    return (access & kKeyChangingRights) == 0;
}

void logKey(const wchar_t* level, const wchar_t* text, const std::wstring& path)
{
    logRecord(level) << text << path << L"'" << L"\r\n";
}

std::atomic<bool> backupRoute{true};

} // namespace

NativeRegistryEx::NativeRegistryEx() = default;

NativeRegistryEx::NativeRegistryEx(const std::wstring& fullPath, ACCESS_MASK access)
{
    open(nullptr, fullPath, access);
}

NativeRegistryEx::~NativeRegistryEx() = default;

void NativeRegistryEx::setBackupRoute(bool enabled)
{
    backupRoute = enabled;
}

void NativeRegistryEx::close()
{
    takenOver_.reset();
    NativeRegistry::close();
    opened_ = false;
}

// attempt(access) opens or creates the key with that access, backupAttempt
// does the same with backup semantics.
template <class Attempt, class BackupAttempt>
NTSTATUS NativeRegistryEx::withFallback(ACCESS_MASK access, Attempt attempt, BackupAttempt backupAttempt)
{
    NTSTATUS status = attempt(access);
    if (status != kStatusAccessDenied)
        return status;
    const bool readOnly = onlyReads(access);
    if (backupRoute) {
        // Backup semantics pass by the access list and change nothing: the
        // backup privilege grants reading, the restore privilege changing.
        const EnabledPrivilege backup(kBackupPrivilege);
        std::optional<EnabledPrivilege> restore;
        if (!readOnly)
            restore.emplace(kRestorePrivilege);
        status = backupAttempt(access);
    }
    if (NT_SUCCESS(status)) {
        logKey(kLogInfo, L"Registry key denies access, opened with the backup privileges: '", path());
        return status;
    }
    NativeRegistry::close();
    if (readOnly) {
        logKey(kLogWarning, L"Registry key denies reading, left unchanged: '", path());
        return kStatusAccessDenied;
    }
    return takeOver(access, attempt);
}

// The take-over: the owner becomes Administrators, the access list
// Administrators and Local System, and the key is opened once more with the
// requested access. Each change is recorded as it is made, so that any way
// out of here, or the end of the work on the key, puts it back.
template <class Attempt> NTSTATUS NativeRegistryEx::takeOver(ACCESS_MASK access, Attempt attempt)
{
    EnabledPrivilege takeOwnership(kTakeOwnershipPrivilege);
    EnabledPrivilege restore(kRestorePrivilege);
    // Only the 64-bit view flag survives into the re-opens.
    const ACCESS_MASK view = access & KEY_WOW64_64KEY;
    auto saved = std::make_unique<SavedKeySecurity>(path());
    // Nothing is taken over that could not be put back as it was.
    NTSTATUS status = attempt(view | READ_CONTROL);
    if (NT_SUCCESS(status))
        status = saved->read(handle());
    if (!NT_SUCCESS(status)) {
        NativeRegistry::close();
        logKey(kLogWarning, L"Registry key denies reading its owner and access list, left unchanged: '", path());
        return status;
    }
    if (!NT_SUCCESS(status = attempt(view | WRITE_OWNER))) {
        NativeRegistry::close();
        return status;
    }
    NtKeyHandle writeOwner = takeHandle();
    if (!NT_SUCCESS(status = setKeyOwnerToAdministrators(writeOwner.get())))
        return status;
    saved->ownerChanged(std::move(writeOwner));
    if (!NT_SUCCESS(status = attempt(view | WRITE_DAC))) {
        NativeRegistry::close();
        return status;
    }
    NtKeyHandle writeDac = takeHandle();
    if (!NT_SUCCESS(status = setKeyAccessToAdministratorsAndSystem(writeDac.get())))
        return status;
    saved->accessChanged(std::move(writeDac));
    takeOwnership.disable();
    restore.disable();
    if (!NT_SUCCESS(status = attempt(access))) {
        NativeRegistry::close();
        return status;
    }
    logKey(kLogInfo, L"Registry key taken over until the work on it is done: '", path());
    takenOver_ = std::move(saved);
    return status;
}

NTSTATUS NativeRegistryEx::create(HANDLE root, const std::wstring& path, ULONG* disposition, ACCESS_MASK access,
                                  ULONG options)
{
    // Re-opening relative to our own handle: it must outlive every attempt.
    NtKeyHandle keptRoot;
    if (root && root == handle())
        keptRoot = takeHandle();
    takenOver_.reset();
    const NTSTATUS status = withFallback(
        access, [&](ACCESS_MASK mask) { return NativeRegistry::create(root, path, disposition, mask, options); },
        [&](ACCESS_MASK mask) {
            return NativeRegistry::create(root, path, disposition, mask, options | REG_OPTION_BACKUP_RESTORE);
        });
    opened_ = NT_SUCCESS(status);
    return status;
}

NTSTATUS NativeRegistryEx::open(HANDLE root, const std::wstring& path, ACCESS_MASK access)
{
    NtKeyHandle keptRoot;
    if (root && root == handle())
        keptRoot = takeHandle();
    takenOver_.reset();
    const NTSTATUS status = withFallback(
        access, [&](ACCESS_MASK mask) { return NativeRegistry::open(root, path, mask); },
        [&](ACCESS_MASK mask) { return openWithOptions(root, path, mask, REG_OPTION_BACKUP_RESTORE); });
    opened_ = NT_SUCCESS(status);
    return status;
}

int NativeRegistryEx::forEachValue(ValuePieceCallback callback, MorbaneCleaner* cleaner)
{
    if (!opened_ || !callback)
        return 3;
    // Names first: rewriting or deleting values must not disturb the
    // enumeration.
    valueChanges_.clear();
    std::vector<std::wstring> names;
    listValueNames(names);
    for (const std::wstring& name : names)
        walkValuePieces(name, callback, cleaner);
    return 0;
}

int NativeRegistryEx::walkValuePieces(const std::wstring& name, ValuePieceCallback callback, MorbaneCleaner* cleaner)
{
    ULONG valueCount = 0;
    ULONG maxNameLength = 0;
    if (!NT_SUCCESS(queryKey(valueCount, maxNameLength)) || valueCount == 0)
        return 3;
    ULONG type = 0;
    std::vector<BYTE> data;
    if (!NT_SUCCESS(queryValue(name, type, data)))
        return 3;
    const JudgedPieces found = findJudgedPieces(data.data(), data.size());
    if (found.pieces.empty())
        return 3;
    if (found.cut)
        logRecord(kLogWarning) << escapeControlCharacters(engine::filled(
                                      engine::text::kValueTooLong, {path(), name, std::to_wstring(kMaxJudgedPieces),
                                                                    std::to_wstring(kMaxJudgedChars)}))
                               << L"\r\n";

    const bool mapToWow64 = isWow64 && (access() & KEY_WOW64_32KEY);
    bool changed = false;
    bool keptAny = found.restByte < data.size();
    std::vector<PieceOutcome> outcomes(found.pieces.size());
    for (std::size_t i = 0; i < found.pieces.size(); ++i) {
        std::wstring copy = pieceText(data.data(), found.pieces[i]);
        if (mapToWow64)
            mapSystemDirToWow64(copy);
        const int verdict = callback(*this, name, copy, cleaner);
        if (verdict == kPieceRemove) {
            outcomes[i].kind = PieceOutcome::Dropped;
            changed = true;
            continue;
        }
        keptAny = true;
        // A piece judged on its first characters only is never written back
        // cut; otherwise kept as it was, not in the WOW64 form that is only
        // for judging.
        if (verdict == kPieceChanged && found.pieces[i].judged == found.pieces[i].units) {
            outcomes[i].kind = PieceOutcome::Replaced;
            outcomes[i].text = std::move(copy);
            changed = true;
        }
    }
    if (!changed)
        return 0;
    if (!keptAny) {
        valueChanges_.emplace_back(name, deleteValue(name));
        return 0;
    }
    // A second copy of a value as large as the registry allows may not fit:
    // the value then stays as it is.
    std::vector<std::uint8_t> bytes;
    try {
        bytes = rewriteValuePieces(data.data(), data.size(), found, outcomes, type == REG_MULTI_SZ);
    } catch (const std::bad_alloc&) {
        valueChanges_.emplace_back(name, static_cast<NTSTATUS>(0xC0000017)); // STATUS_NO_MEMORY
        return 3;
    }
    valueChanges_.emplace_back(name, setValue(name, bytes.data(), static_cast<ULONG>(bytes.size()), type));
    return 0;
}

int NativeRegistryEx::forEachSubkey(SubkeyCallback callback, MorbaneCleaner* cleaner)
{
    if (!opened_ || !callback)
        return 0;
    std::vector<std::wstring> names;
    listSubkeyNames(names);
    for (const std::wstring& name : names) {
        NativeRegistryEx subkey;
        if (!NT_SUCCESS(subkey.open(handle(), name, access())))
            continue;
        callback(subkey, path(), name, cleaner);
    }
    return 0;
}
