// The Run values of the machine and of every loaded user hive, and the
// Winlogon values Userinit and Shell.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/ConsoleLogSink.h"
#include "cleaner/EntryScan.h"
#include "cleaner/RunReport.h"
#include "engine/StartupAreas.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "paths/Environment.h"
#include "paths/ImagePath.h"
#include "os/HandlesWin.h"
#include "platform/NativeRegistryEx_win.h"
#include "platform/RegistryView.h"
#include "paths/PathText.h"
#include "platform/UserHiveList_win.h"
#include "platform/SystemPaths.h"
#include "rules/StartupRules.h"

#include <windows.h>

#include <cstddef>

using engine::filled;
namespace text = engine::text;

int MorbaneCleaner::autorunPieceCallback(NativeRegistryEx& key, const std::wstring& name, std::wstring& piece,
                                         MorbaneCleaner* self)
{
    if (self->detectionPhase && self->status == kThreatFound)
        return kPieceKeep;
    if (self->refusesRemotePath(name, piece))
        return kPieceKeep;
    const std::wstring path = extractImagePath(piece);
    // The value is rewritten or deleted after all its pieces are judged;
    // checkRunKey reports the outcome of the dropped ones then.
    EntryScan scan(*self, nullptr, &self->removedRunPieces);
    ConsoleLogSink sink;
    report::EventRecord finding;
    finding.key = key.path();
    return engine::runPieceDropped(name, path, !self->detectionPhase, scan, sink, std::move(finding)) ? kPieceRemove :
                                                                                                        kPieceKeep;
}

void MorbaneCleaner::checkRunKey(const std::wstring& keyPath)
{
    // Detection (all that a run with NoCleaningMode does) only reads: a key
    // opened for reading is never taken over, whatever it denies.
    const ACCESS_MASK access32 = detectionPhase ? kKeyRead32 : kKeyModify32;
    const ACCESS_MASK access64 = detectionPhase ? kKeyRead64 : kKeyModify64;
    for (ACCESS_MASK access : {access32, access64}) {
        NativeRegistryEx key(keyPath, access);
        if (!key.opened())
            continue;
        removedRunPieces.clear();
        key.forEachValue(&MorbaneCleaner::autorunPieceCallback, this);
        reportRemovedRunPieces(key);
    }
}

void MorbaneCleaner::reportRemovedRunPieces(NativeRegistryEx& key)
{
    // A dropped piece is gone when its value was rewritten or deleted.
    for (report::EventRecord& removed : removedRunPieces) {
        NTSTATUS outcome = static_cast<NTSTATUS>(0xC0000034); // not changed at all: STATUS_OBJECT_NAME_NOT_FOUND
        for (const auto& change : key.valueChanges())
            if (change.first == removed.value)
                outcome = change.second;
        removed.result = NT_SUCCESS(outcome) ? reportword::kDone : reportword::kFailed;
        if (!NT_SUCCESS(outcome))
            removed.error = static_cast<uint32_t>(outcome);
        // A piece dropped is a value removed, also when others stay in it.
        theRunReport().tally().startupValueChanged(true, NT_SUCCESS(outcome));
        theRunReport().action(std::move(removed));
    }
    removedRunPieces.clear();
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

void MorbaneCleaner::checkWinlogonEntries()
{
    for (const WinlogonRule& row : kWinlogonRules) {
        const HKEY root = row.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, kWinlogonKey, 0, keyAccess(kKeyModify64), &opened) != ERROR_SUCCESS &&
            RegOpenKeyExW(root, kWinlogonKey, 0, keyAccess(kKeyModify32), &opened) != ERROR_SUCCESS) {
            logLine(kLogError,
                    filled(text::kWinlogonKeyNotOpened, {LogHex(static_cast<int32_t>(GetLastError())).text()}));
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
            logLine(kLogError,
                    filled(text::kWinlogonValueNotRead, {LogHex(static_cast<int32_t>(GetLastError())).text()}));
            continue;
        }
        buffer[size / sizeof(wchar_t) < kWinlogonDataChars ? size / sizeof(wchar_t) : kWinlogonDataChars] = 0;
        const std::wstring data(buffer);
        const std::wstring expected = expandEnvironmentStrings(row.defaultData);
        std::vector<report::EventRecord> kept;
        EntryScan scan(*this, L"Winlogon", &kept);
        ConsoleLogSink sink;
        report::EventRecord finding;
        finding.key = std::wstring(row.machine ? L"HKEY_LOCAL_MACHINE\\" : L"HKEY_CURRENT_USER\\") + kWinlogonKey;
        const engine::WinlogonChange change =
            engine::judgeWinlogonValue(row, data, expected, !detectionPhase, scan, sink, std::move(finding));
        if (change == engine::WinlogonChange::None)
            continue;
        // Detection ends at the first infected value.
        if (change == engine::WinlogonChange::Found)
            return;
        LSTATUS changed = ERROR_SUCCESS;
        if (change == engine::WinlogonChange::Delete) {
            changed = RegDeleteValueW(key.get(), row.valueName);
        } else {
            const DWORD bytes = static_cast<DWORD>((expected.size() + 1) * sizeof(wchar_t));
            changed = RegSetValueExW(key.get(), row.valueName, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(expected.c_str()), bytes);
        }
        engine::tellWinlogonChange(sink, row, change, changed == ERROR_SUCCESS);
        // The finding, kept by the scan, becomes the action's record.
        for (report::EventRecord& record : kept) {
            theRunReport().tally().startupValueChanged(change == engine::WinlogonChange::Delete,
                                                       changed == ERROR_SUCCESS);
            record.result = changed == ERROR_SUCCESS ? reportword::kDone : reportword::kFailed;
            if (changed != ERROR_SUCCESS)
                record.error = static_cast<uint32_t>(changed);
            theRunReport().action(std::move(record));
        }
    }
}
