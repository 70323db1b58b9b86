// The Run values of the machine and of every loaded user hive, and the
// Winlogon values Userinit and Shell.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/ConsoleLogSink.h"
#include "cleaner/EntryScan.h"
#include "cleaner/RunReport.h"
#include "cleaner/NativeKeyView.h"
#include "engine/RegistryAreas.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "paths/Environment.h"
#include "os/HandlesWin.h"
#include "platform/NativeRegistryEx_win.h"
#include "platform/RegistryView.h"
#include "platform/UserHiveList_win.h"
#include "platform/Wow64Process.h"
#include "rules/StartupRules.h"

#include <windows.h>

#include <cstddef>
#include <utility>
#include <vector>

using engine::filled;
namespace text = engine::text;

namespace {

// A Winlogon key opened through the Win32 registry: the value read into a
// buffer of the bytes asked for, the system's error when it does not fit.
class WinlogonKeyView : public engine::NamedValueKey {
public:
    WinlogonKeyView(HKEY key, std::wstring shown) : key_(key), shown_(std::move(shown)) { }

    const std::wstring& shownPath() const override { return shown_; }
    uint32_t readValue(const std::wstring& name, std::size_t maxBytes, engine::RegistryValue& value) override
    {
        std::vector<BYTE> buffer(maxBytes);
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(maxBytes);
        const LSTATUS read = RegQueryValueExW(key_, name.c_str(), nullptr, &type, buffer.data(), &size);
        if (read != ERROR_SUCCESS)
            return static_cast<uint32_t>(read);
        buffer.resize(size < maxBytes ? size : maxBytes);
        name_ = name;
        value.name = name;
        value.type = type;
        value.data = std::move(buffer);
        return 0;
    }
    engine::RegistryChange deleteValue() override { return made(RegDeleteValueW(key_, name_.c_str())); }
    engine::RegistryChange setValue(uint32_t type, const std::vector<std::uint8_t>& data) override
    {
        return made(RegSetValueExW(key_, name_.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
    }
    // Each change took effect (or failed) when it was made.
    engine::RegistryChange finishChanges() override { return {}; }
    uint32_t outOfMemory() const override { return ERROR_NOT_ENOUGH_MEMORY; }

private:
    static engine::RegistryChange made(LSTATUS status)
    {
        return status == ERROR_SUCCESS ? engine::RegistryChange{} :
                                         engine::RegistryChange{false, static_cast<uint32_t>(status)};
    }

    HKEY key_;
    std::wstring shown_;
    std::wstring name_;
};

} // namespace

int MorbaneCleaner::autorunPieceCallback(NativeRegistryEx& key, const std::wstring& name, std::wstring& piece,
                                         MorbaneCleaner* self)
{
    // The value walk hands the piece over as its view shows it already.
    NativeKeyView view(*self, key, false);
    EntryScan scan(*self, nullptr, &self->removedRunPieces);
    ConsoleLogSink sink;
    return engine::runPieceJudged(view, name, piece, !self->detectionPhase, scan, sink) ? kPieceRemove : kPieceKeep;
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
        // The value is rewritten or deleted after all its pieces are judged;
        // the outcome of the dropped ones is reported after the key.
        NativeKeyView view(*this, key, isWow64 && (key.access() & KEY_WOW64_32KEY));
        EntryScan scan(*this, nullptr, &removedRunPieces);
        ConsoleLogSink sink;
        reportRemovedRunPieces(engine::checkRunKey(view, !detectionPhase, scan, sink));
    }
}

void MorbaneCleaner::reportRemovedRunPieces(const std::vector<engine::ValueChange>& changes)
{
    // A dropped piece is gone when its value was rewritten or deleted.
    for (report::EventRecord& removed : removedRunPieces) {
        // Not changed at all: STATUS_OBJECT_NAME_NOT_FOUND.
        engine::RegistryChange outcome{false, 0xC0000034};
        for (const engine::ValueChange& change : changes)
            if (change.name == removed.value)
                outcome = change.made;
        removed.result = outcome.ok ? reportword::kDone : reportword::kFailed;
        if (!outcome.ok)
            removed.error = outcome.error;
        // A piece dropped is a value removed, also when others stay in it.
        theRunReport().tally().startupValueChanged(true, outcome.ok);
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
        WinlogonKeyView view(key.get(), std::wstring(row.machine ? L"HKEY_LOCAL_MACHINE\\" : L"HKEY_CURRENT_USER\\") +
                                            kWinlogonKey);
        const std::wstring expected = expandEnvironmentStrings(row.defaultData);
        std::vector<report::EventRecord> kept;
        EntryScan scan(*this, L"Winlogon", &kept);
        ConsoleLogSink sink;
        const engine::WinlogonOutcome outcome =
            engine::checkWinlogonValue(view, row, expected, !detectionPhase, scan, sink);
        if (outcome.readError != 0) {
            // The registry functions return their error rather than setting it.
            SetLastError(static_cast<DWORD>(outcome.readError));
            logLine(kLogError,
                    filled(text::kWinlogonValueNotRead, {LogHex(static_cast<int32_t>(GetLastError())).text()}));
            continue;
        }
        if (outcome.change == engine::WinlogonChange::None)
            continue;
        // Detection ends at the first infected value.
        if (outcome.change == engine::WinlogonChange::Found)
            return;
        // The finding, kept by the scan, becomes the action's record.
        for (report::EventRecord& record : kept) {
            theRunReport().tally().startupValueChanged(outcome.change == engine::WinlogonChange::Delete,
                                                       outcome.made.ok);
            record.result = outcome.made.ok ? reportword::kDone : reportword::kFailed;
            if (!outcome.made.ok)
                record.error = outcome.made.error;
            theRunReport().action(std::move(record));
        }
    }
}
