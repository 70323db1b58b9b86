// The Run values of the machine and of every loaded user hive, and the
// Winlogon values Userinit and Shell.

#include "cleaner/MorbaneCleaner.h"

#include "log/Log.h"
#include "log/LogHex.h"
#include "paths/Environment.h"
#include "paths/ImagePath.h"
#include "platform/HandlesWin.h"
#include "platform/NativeRegistryEx_win.h"
#include "paths/PathText.h"
#include "platform/UserHiveList_win.h"
#include "platform/SystemPaths.h"

#include <windows.h>

#include <cstddef>

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kWinlogonKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr size_t kWinlogonDataChars = 260;
constexpr size_t kMaxSeparateEntry = 260;

struct WinlogonRow {
    HKEY root;
    const wchar_t* valueName;
    const wchar_t* defaultData;  // empty: the value must not exist
};

const WinlogonRow kWinlogonTable[] = {
    {HKEY_LOCAL_MACHINE, L"Userinit", L"%SystemRoot%\\system32\\userinit.exe,"},
    {HKEY_CURRENT_USER, L"Userinit", L""},
    {HKEY_LOCAL_MACHINE, L"Shell", L"explorer.exe"},
};

} // namespace

int MorbaneCleaner::autorunPieceCallback(NativeRegistryEx&, const std::wstring& name, std::wstring& piece,
                                         MorbaneCleaner* self)
{
    if (self->detectionPhase && self->status == kThreatFound)
        return kPieceKeep;
    const std::wstring path = extractImagePath(piece);
    logRecord(kLogInfo) << L"Autorun entry: [" << name << L"] = '" << path << L"'" << L"\r\n";
    if (!self->isMaliciousRunEntry(name, path))
        return kPieceKeep;
    self->status = kThreatFound;
    if (self->detectionPhase) {
        logRecord(kLogWarning) << L"Found infected autorun value [" << name << L"]" << L"\r\n";
        return kPieceKeep;
    }
    logRecord(kLogWarning) << L"Deleted infected autorun value [" << name << L"]" << L"\r\n";
    const std::wstring directory = directoryOf(path);
    logRecord(kLogInfo) << L"Autorun's image base path has been marked for further scanning: '" << directory << L"'"
                        << L"\r\n";
    self->additionalPaths.push_back(directory);
    return kPieceRemove;
}

void MorbaneCleaner::checkRunKey(const std::wstring& keyPath)
{
    // Detection (all that a run with NoCleaningMode does) only reads: a key
    // opened for reading is never taken over, whatever it denies.
    const ACCESS_MASK access32 = detectionPhase ? kKeyRead32 : kKeyModify32;
    const ACCESS_MASK access64 = detectionPhase ? kKeyRead64 : kKeyModify64;
    for (ACCESS_MASK access : {access32, access64}) {
        NativeRegistryEx key(keyPath, access);
        if (key.opened())
            key.forEachValue(&MorbaneCleaner::autorunPieceCallback, this);
    }
}

void MorbaneCleaner::checkAutorunEntries()
{
    UserHiveList hives;
    hives.refresh();
    for (const std::wstring& hive : hives.names())
        checkRunKey(L"\\Registry\\User\\" + hive + L"\\" + kRunKey);
    if (!detectionPhase || status != kThreatFound)
        checkRunKey(std::wstring(L"\\Registry\\Machine\\") + kRunKey);
}

void MorbaneCleaner::markWinlogonEntry(const std::wstring& entry)
{
    if (!isMaliciousFile(entry))
        return;
    const std::wstring directory = directoryOf(entry);
    logRecord(kLogInfo) << L"Winlogon image's base path marked for further scanning: '" << directory << L"'"
                        << L"\r\n";
    additionalPaths.push_back(directory);
}

void MorbaneCleaner::checkWinlogonSeparateEntries(const std::wstring& data)
{
    if (data.find(L',') == std::wstring::npos) {
        markWinlogonEntry(data);
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = data.find(L',', start);
        if (comma == std::wstring::npos)
            break;
        const size_t length = comma - start + 1;  // with its comma
        if (length < 3 || length > kMaxSeparateEntry)
            break;
        const std::wstring entry = data.substr(start, length - 1);
        logRecord(kLogInfo) << L"Checking winlogon's separated entry: [" << entry << L"]" << L"\r\n";
        markWinlogonEntry(entry);
        start = comma + 1;
    }
}

void MorbaneCleaner::checkWinlogonEntries()
{
    for (const WinlogonRow& row : kWinlogonTable) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(row.root, kWinlogonKey, 0, kKeyModify64, &opened) != ERROR_SUCCESS &&
            RegOpenKeyExW(row.root, kWinlogonKey, 0, kKeyModify32, &opened) != ERROR_SUCCESS) {
            logRecord(kLogError) << L"VCCW01: " << LogHex(static_cast<int32_t>(GetLastError())) << L"\r\n";
            continue;
        }
        const UniqueRegistryKey key(opened);

        // One character is kept for the terminator that is added after reading.
        wchar_t buffer[kWinlogonDataChars + 1] = {};
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(kWinlogonDataChars * sizeof(wchar_t));
        const LSTATUS read =
            RegQueryValueExW(key.get(), row.valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        if (read != ERROR_SUCCESS) {
            // The registry functions return their error rather than setting it.
            SetLastError(static_cast<DWORD>(read));
            logRecord(kLogError) << L"VCCW02: " << LogHex(static_cast<int32_t>(GetLastError())) << L"\r\n";
            continue;
        }
        buffer[size / sizeof(wchar_t) < kWinlogonDataChars ? size / sizeof(wchar_t) : kWinlogonDataChars] = 0;
        const std::wstring data(buffer);
        logRecord(kLogInfo) << L"Winlogon value's data: path:[" << kWinlogonKey << L"\\" << row.valueName
                            << L"], data: [" << data << L"]" << L"\r\n";

        const std::wstring expected = expandEnvironmentStrings(row.defaultData);
        if (data == expected)
            continue;

        status = kThreatFound;
        if (detectionPhase) {
            logRecord(kLogWarning) << L"Found infected Winlogon value [" << row.valueName << L"]" << L"\r\n";
            return;
        }
        checkWinlogonSeparateEntries(data);
        if (expected.empty()) {
            if (RegDeleteValueW(key.get(), row.valueName) == ERROR_SUCCESS)
                logRecord(kLogWarning) << L"Deleted infected Winlogon value [" << row.valueName << L"]" << L"\r\n";
            else
                logRecord(kLogError) << L"Coulnd't delete infected Winlogon value [" << row.valueName << L"]"
                                     << L"\r\n";
        } else {
            const DWORD bytes = static_cast<DWORD>((expected.size() + 1) * sizeof(wchar_t));
            if (RegSetValueExW(key.get(), row.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(expected.c_str()),
                               bytes) == ERROR_SUCCESS)
                logRecord(kLogWarning) << L"Restored probably malicious Winlogon value [" << row.valueName << L"]"
                                       << L"\r\n";
            else
                logRecord(kLogError) << L"Couldn't restore probably malicious Winlogon value [" << row.valueName
                                     << L"]" << L"\r\n";
        }
    }
}
