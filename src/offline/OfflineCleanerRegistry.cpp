// The Run values of the machine (both views) and of every user, and the
// Winlogon values, read from the hives; changed only in memory here, the
// hives are written afterwards.

#include "OfflineCleaner.h"

#include "OfflineEntryScan.h"
#include "OfflineHiveKey.h"
#include "OfflineLog.h"
#include "engine/RegistryAreas.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "report/ReportWords.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

// Placed after "Software\\" in a user hive, or at the start of a path below SOFTWARE in the
// machine hive, to reach the key's 32-bit view; the trailing backslash lets the Run path follow it
// directly.
constexpr const wchar_t* kWow64Node = L"WOW6432Node\\";

} // namespace

void OfflineCleaner::checkRunKey(Hive& hive, const std::wstring& keyPath, const std::wstring& shownPath, bool wow64View,
                                 const VolumeVariables& variables)
{
    // A Run key that the hive lacks is skipped without a word, unlike a missing Winlogon key,
    // which is logged as an error.
    const HiveNode node = hive.child(hive.root(), keyPath);
    if (!node)
        return;
    // The engine's deletions and repairs are only staged in this HiveKey; "rewrite" is the word
    // that names a rewritten value in the hive's list of changes.
    HiveKey key(*this, hive, node, shownPath, L"rewrite", variables, wow64View);
    EntryScan scan(*this, variables);
    OfflineMessages sink;
    // Each returned change is one value that the engine deleted or repaired; each is counted in
    // the tally and reported as a delete or a repair, with its outcome.
    for (const engine::ValueChange& change : engine::checkRunKey(key, options_.clean, scan, sink)) {
        const bool deleted = change.deleted;
        const bool ok = change.made.ok;
        const std::wstring& name = change.name;
        tally_.startupValueChanged(deleted, ok);
        recordValueAction(report::Area::RunValue, shownPath, name, deleted ? reportword::kDelete : reportword::kRepair,
                          ok);
    }
}

void OfflineCleaner::checkAutorunEntries(Hive* machine, std::vector<UserHive>& users)
{
    // Each user hive is checked twice: the WOW6432Node key with wow64View true, so programs named
    // in system32 are looked up in SysWOW64, then the native key.
    for (UserHive& user : users) {
        const std::wstring shown = user.shownRoot + L"\\";
        checkRunKey(*user.hive, std::wstring(L"Software\\") + kWow64Node + kRunKeyBelowSoftware,
                    shown + L"Software\\" + kWow64Node + kRunKeyBelowSoftware, true, user.variables);
        checkRunKey(*user.hive, kRunKey, shown + kRunKey, false, user.variables);
    }
    // Without the machine hive, only the user hives are checked.
    if (!machine)
        return;
    // The hive is opened at its own root, but its keys are shown in the log and report under
    // \Registry\Machine\SOFTWARE\.
    const std::wstring shown = L"\\Registry\\Machine\\SOFTWARE\\";
    checkRunKey(*machine, std::wstring(kWow64Node) + kRunKeyBelowSoftware, shown + kWow64Node + kRunKeyBelowSoftware,
                true, variables_);
    checkRunKey(*machine, kRunKeyBelowSoftware, shown + kRunKeyBelowSoftware, false, variables_);
}

void OfflineCleaner::checkWinlogonValue(Hive& hive, const std::wstring& keyPath, const WinlogonRule& rule,
                                        const VolumeVariables& variables)
{
    const HiveNode node = hive.child(hive.root(), keyPath);
    // A missing Winlogon key is logged with the file-not-found number, 2, and nothing else is done
    // for this rule in this hive.
    if (!node) {
        logRecord(kLogError) << filled(text::kWinlogonKeyNotOpened, {LogHex(kErrorFileNotFound).text()}) << L"\r\n";
        return;
    }
    const std::wstring shownKey = hive.path() + L"\\" + keyPath;
    HiveKey key(*this, hive, node, shownKey, L"restore", variables, false);
    // The expected data is the rule's default with this hive owner's variables expanded; when
    // expansion yields nothing, the default is compared as written.
    const std::wstring expected = variables.expand(rule.defaultData).value_or(rule.defaultData);
    EntryScan scan(*this, variables);
    OfflineMessages sink;
    const engine::WinlogonOutcome outcome = engine::checkWinlogonValue(key, rule, expected, options_.clean, scan, sink);
    // Logged only, as the Windows program does: the value is usually missing.
    if (outcome.readError != 0) {
        logRecord(kLogError) << filled(text::kWinlogonValueNotRead,
                                       {LogHex(static_cast<int32_t>(outcome.readError)).text()})
                             << L"\r\n";
        return;
    }
    // Only a deletion or a restoration is counted and reported; any other outcome leaves nothing
    // to record.
    if (outcome.change != engine::WinlogonChange::Delete && outcome.change != engine::WinlogonChange::Restore)
        return;
    const bool remove = outcome.change == engine::WinlogonChange::Delete;
    const bool ok = outcome.made.ok;
    tally_.startupValueChanged(remove, ok);
    recordValueAction(report::Area::WinlogonValue, shownKey, rule.valueName,
                      remove ? reportword::kDelete : reportword::kRepair, ok);
}

// Returns true only when every value was read and the hive accepted the new set; otherwise it logs
// the reason and the key keeps its old values.
bool OfflineCleaner::changeKey(Hive& hive, HiveNode node, const std::vector<HiveValue>& values, bool complete,
                               const std::wstring& shownKey, const std::wstring& what)
{
    // A key with a value that could not be read is not rewritten: that
    // value would be lost.
    if (complete && hive.setValues(node, values, what))
        return true;
    // The hive's refusal is named only when setValues was tried, which happens only for a complete
    // key; otherwise the unreadable value is the reason.
    note(kLogError, L"Couldn't change registry key [" + shownKey + L"]: " +
                        (complete ? hive.refusal() : L"one of its values could not be read") +
                        L"; the key is left as it was");
    // Each value's failed change is an error of its own.
    return false;
}

// Builds one action record for the report; its result is done when ok and failed otherwise.
void OfflineCleaner::recordValueAction(report::Area area, const std::wstring& key, const std::wstring& value,
                                       const wchar_t* what, bool ok)
{
    report::EventRecord action;
    action.isAction = true;
    action.area = area;
    action.key = key;
    action.value = value;
    action.action = what;
    action.result = ok ? reportword::kDone : reportword::kFailed;
    record(action);
}

void OfflineCleaner::checkWinlogonEntries(Hive* machine, std::vector<UserHive>& users)
{
    for (const WinlogonRule& rule : kWinlogonRules) {
        if (rule.machine) {
            if (machine)
                checkWinlogonValue(*machine, kWinlogonKeyBelowSoftware, rule, variables_);
            continue;
        }
        for (UserHive& user : users)
            checkWinlogonValue(*user.hive, std::wstring(L"Software\\") + kWinlogonKeyBelowSoftware, rule,
                               user.variables);
    }
}

} // namespace offline
