#include "platform/NativeRegistryEx_win.h"
#include "log/Log.h"
#include "platform/NativeRegistryPieces.h"
#include "platform/NativeRegistrySecurity_win.h"
#include "platform/NtRegistryApi_win.h"
#include "platform/Privileges.h"
#include "platform/Wow64Process.h"
#include "platform/Wow64Path.h"

#include <new>
#include <vector>

using namespace ntreg;

namespace {

// The two privileges that let an administrator take a key over, switched on
// for one fallback and off again on every path out of it.
class OwnershipPrivileges {
public:
    OwnershipPrivileges()
    {
        enablePrivilege(kTakeOwnershipPrivilege);
        enablePrivilege(kRestorePrivilege);
    }
    ~OwnershipPrivileges() { disable(); }
    OwnershipPrivileges(const OwnershipPrivileges&) = delete;
    OwnershipPrivileges& operator=(const OwnershipPrivileges&) = delete;

    void disable()
    {
        if (!enabled_)
            return;
        enabled_ = false;
        disablePrivilege(kTakeOwnershipPrivilege);
        disablePrivilege(kRestorePrivilege);
    }

private:
    bool enabled_ = true;
};

// attempt(access) opens or creates the key with that access. When the first
// attempt is denied: take ownership, replace the access list, and try once
// more with the requested access.
template <class Attempt>
NTSTATUS withOwnershipFallback(NativeRegistry& key, ACCESS_MASK access, Attempt attempt)
{
    NTSTATUS status = attempt(access);
    if (status != kStatusAccessDenied)
        return status;

    OwnershipPrivileges privileges;
    // Only the 64-bit view flag survives into the re-opens.
    const ACCESS_MASK view = access & KEY_WOW64_64KEY;
    if (!NT_SUCCESS(status = attempt(view | WRITE_OWNER)) ||
        !NT_SUCCESS(status = setKeyOwnerToAdministrators(key.handle())) ||
        !NT_SUCCESS(status = attempt(view | WRITE_DAC)) ||
        !NT_SUCCESS(status = setKeyAccessToAdministratorsAndSystem(key.handle())))
        return status;
    privileges.disable();
    return attempt(access);
}

} // namespace

NativeRegistryEx::NativeRegistryEx(const std::wstring& fullPath, ACCESS_MASK access)
{
    open(nullptr, fullPath, access);
}

NTSTATUS NativeRegistryEx::create(HANDLE root, const std::wstring& path, ULONG* disposition, ACCESS_MASK access,
                                  ULONG options)
{
    // Re-opening relative to our own handle: it must outlive every attempt.
    NtKeyHandle keptRoot;
    if (root && root == handle())
        keptRoot = takeHandle();
    const NTSTATUS status = withOwnershipFallback(*this, access, [&](ACCESS_MASK mask) {
        return NativeRegistry::create(root, path, disposition, mask, options);
    });
    opened_ = NT_SUCCESS(status);
    return status;
}

NTSTATUS NativeRegistryEx::open(HANDLE root, const std::wstring& path, ACCESS_MASK access)
{
    NtKeyHandle keptRoot;
    if (root && root == handle())
        keptRoot = takeHandle();
    const NTSTATUS status = withOwnershipFallback(*this, access, [&](ACCESS_MASK mask) {
        return NativeRegistry::open(root, path, mask);
    });
    opened_ = NT_SUCCESS(status);
    return status;
}

int NativeRegistryEx::forEachValue(ValuePieceCallback callback, MorbaneCleaner* cleaner)
{
    if (!opened_ || !callback)
        return 3;
    // Names first: rewriting or deleting values must not disturb the
    // enumeration.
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
        logRecord(kLogWarning) << L"Registry value [" << path() << L"\\" << name << L"] is too long: judged on its first "
                               << static_cast<int>(kMaxJudgedPieces) << L" pieces and "
                               << static_cast<int>(kMaxJudgedChars) << L" characters" << L"\r\n";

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
        deleteValue(name);
        return 0;
    }
    // A second copy of a value as large as the registry allows may not fit:
    // the value then stays as it is.
    std::vector<std::uint8_t> bytes;
    try {
        bytes = rewriteValuePieces(data.data(), data.size(), found, outcomes, type == REG_MULTI_SZ);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    setValue(name, bytes.data(), static_cast<ULONG>(bytes.size()), type);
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
