// The Run values of the machine (both views) and of every user, and the
// Winlogon values, read from the hives; changed only in memory here, the
// hives are written afterwards.

#include "OfflineCleaner.h"

#include "OfflineEntryScan.h"
#include "OfflineLog.h"
#include "engine/StartupAreas.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "paths/NativeRegistryPieces.h"
#include "paths/PathText.h"
#include "paths/Wow64Path.h"
#include "report/ReportWords.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

// The system's error numbers that the Windows program logs for a missing
// key or value and for data longer than its buffer.
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorMoreData = 234;

constexpr const wchar_t* kWow64Node = L"WOW6432Node\\";

bool sameNoCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && matchesNoCaseAt(a, 0, b);
}

} // namespace

void OfflineCleaner::checkRunKey(Hive& hive, const std::wstring& keyPath, const std::wstring& shownPath, bool wow64View,
                                 const VolumeVariables& variables)
{
    const HiveNode node = hive.child(hive.root(), keyPath);
    if (!node)
        return;
    bool complete = true;
    std::vector<HiveValue> values = hive.values(node, &complete);
    bool keyChanged = false;
    std::vector<HiveValue> kept;
    // The changed values, and whether each is deleted (else rewritten).
    std::vector<std::pair<std::wstring, bool>> changes;
    EntryScan scan(*this, variables);
    OfflineMessages sink;
    const std::wstring systemDir = variables.systemRoot() + L"\\system32";
    const std::wstring wow64Dir = variables.systemRoot() + L"\\SysWOW64";
    for (HiveValue& value : values) {
        const JudgedPieces found = findJudgedPieces(value.data.data(), value.data.size());
        if (found.cut)
            note(kLogWarning, filled(text::kValueTooLong, {shownPath, value.name, std::to_wstring(kMaxJudgedPieces),
                                                           std::to_wstring(kMaxJudgedChars)}));
        bool keptAny = found.restByte < value.data.size();
        bool valueChanged = false;
        std::vector<PieceOutcome> outcomes(found.pieces.size());
        for (std::size_t i = 0; i < found.pieces.size(); ++i) {
            std::wstring text = pieceText(value.data.data(), found.pieces[i]);
            // A 32-bit program's system folder is the WOW64 one.
            if (wow64View)
                mapSystemDirToWow64(text, systemDir, wow64Dir);
            const std::wstring path = extractImagePath(text, variables);
            report::EventRecord finding;
            finding.key = shownPath;
            if (!engine::runPieceDropped(value.name, path, options_.clean, scan, sink, std::move(finding))) {
                keptAny = true;
                continue;
            }
            outcomes[i].kind = PieceOutcome::Dropped;
            valueChanged = true;
        }
        if (valueChanged) {
            keyChanged = true;
            changes.emplace_back(value.name, !keptAny);
            if (!keptAny)
                continue;
            value.data =
                rewriteValuePieces(value.data.data(), value.data.size(), found, outcomes, value.type == kRegMultiSz);
        }
        kept.push_back(std::move(value));
    }
    if (!keyChanged)
        return;
    std::wstring what;
    for (const auto& [name, deleted] : changes)
        what += (what.empty() ? L"" : L", ") + std::wstring(deleted ? L"delete [" : L"rewrite [") + shownPath + L"\\" +
                name + L"]";
    const bool ok = changeKey(hive, node, kept, complete, shownPath, what);
    for (const auto& [name, deleted] : changes) {
        tally_.startupValueChanged(deleted, ok);
        recordValueAction(report::Area::RunValue, shownPath, name, deleted ? reportword::kDelete : reportword::kRepair,
                          ok);
    }
}

void OfflineCleaner::checkAutorunEntries(Hive* machine, std::vector<UserHive>& users)
{
    for (UserHive& user : users) {
        const std::wstring shown = user.shownRoot + L"\\";
        checkRunKey(*user.hive, std::wstring(L"Software\\") + kWow64Node + kRunKeyBelowSoftware,
                    shown + L"Software\\" + kWow64Node + kRunKeyBelowSoftware, true, user.variables);
        checkRunKey(*user.hive, kRunKey, shown + kRunKey, false, user.variables);
    }
    if (!machine)
        return;
    const std::wstring shown = L"\\Registry\\Machine\\SOFTWARE\\";
    checkRunKey(*machine, std::wstring(kWow64Node) + kRunKeyBelowSoftware, shown + kWow64Node + kRunKeyBelowSoftware,
                true, variables_);
    checkRunKey(*machine, kRunKeyBelowSoftware, shown + kRunKeyBelowSoftware, false, variables_);
}

void OfflineCleaner::checkWinlogonValue(Hive& hive, const std::wstring& keyPath, const WinlogonRule& rule,
                                        const VolumeVariables& variables)
{
    const HiveNode node = hive.child(hive.root(), keyPath);
    if (!node) {
        logRecord(kLogError) << filled(text::kWinlogonKeyNotOpened, {LogHex(kErrorFileNotFound).text()}) << L"\r\n";
        return;
    }
    bool complete = true;
    std::vector<HiveValue> values = hive.values(node, &complete);
    HiveValue* value = nullptr;
    for (HiveValue& entry : values)
        if (sameNoCase(entry.name, rule.valueName))
            value = &entry;
    // The Windows program reads at most kWinlogonDataChars characters.
    if (!value || value->data.size() > kWinlogonDataChars * 2) {
        logRecord(kLogError) << filled(text::kWinlogonValueNotRead,
                                       {LogHex(value ? kErrorMoreData : kErrorFileNotFound).text()})
                             << L"\r\n";
        return;
    }
    const std::vector<std::wstring> pieces = splitValuePieces(value->data.data(), value->data.size());
    const std::wstring data = pieces.empty() ? std::wstring() : pieces[0];
    const std::wstring expected = variables.expand(rule.defaultData).value_or(rule.defaultData);
    const std::wstring shownKey = hive.path() + L"\\" + keyPath;
    EntryScan scan(*this, variables);
    OfflineMessages sink;
    report::EventRecord finding;
    finding.key = shownKey;
    const engine::WinlogonChange change =
        engine::judgeWinlogonValue(rule, data, expected, options_.clean, scan, sink, std::move(finding));
    if (change != engine::WinlogonChange::Delete && change != engine::WinlogonChange::Restore)
        return;
    const bool remove = change == engine::WinlogonChange::Delete;
    if (remove) {
        values.erase(values.begin() + (value - values.data()));
    } else {
        value->type = kRegSz;
        value->data = joinValuePieces({expected}, false);
    }
    const bool ok =
        changeKey(hive, node, values, complete, shownKey,
                  std::wstring(remove ? L"delete [" : L"restore [") + shownKey + L"\\" + rule.valueName + L"]");
    engine::tellWinlogonChange(sink, rule, change, ok);
    tally_.startupValueChanged(remove, ok);
    recordValueAction(report::Area::WinlogonValue, shownKey, rule.valueName,
                      remove ? reportword::kDelete : reportword::kRepair, ok);
}

bool OfflineCleaner::changeKey(Hive& hive, HiveNode node, const std::vector<HiveValue>& values, bool complete,
                               const std::wstring& shownKey, const std::wstring& what)
{
    // A key with a value that could not be read is not rewritten: that
    // value would be lost.
    if (complete && hive.setValues(node, values, what))
        return true;
    note(kLogError, L"Couldn't change registry key [" + shownKey + L"]: " +
                        (complete ? hive.refusal() : L"one of its values could not be read") +
                        L"; the key is left as it was");
    // Each value's failed change is an error of its own.
    return false;
}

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
