// The services of every control set of the SYSTEM hive: offline there is
// no CurrentControlSet, Select\Current names the one in use, examined first.

#include "OfflineCleaner.h"

#include <cstdio>

#include "OfflineEntryScan.h"
#include "OfflineHiveKey.h"
#include "OfflineLog.h"
#include "engine/RegistryAreas.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "paths/PathText.h"
#include "report/ReportWords.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

// "ControlSet" and three digits, without regard to case.
bool isControlSetName(const std::wstring& name)
{
    // Exactly 13 characters: "ControlSet" matched without case, then three ASCII digits;
    // "controlset002" passes, while "ControlSet1" and "ControlSet0001" do not.
    if (name.size() != 13 || !matchesNoCaseAt(name, 0, L"ControlSet"))
        return false;
    for (std::size_t i = 10; i < 13; ++i)
        if (name[i] < L'0' || name[i] > L'9')
            return false;
    return true;
}

std::wstring controlSetName(uint32_t number)
{
    wchar_t name[32];
    // number % 1000 keeps the name at three digits, so it fits what isControlSetName accepts: 1
    // gives "ControlSet001", and 1002 gives "ControlSet002".
    std::swprintf(name, sizeof(name) / sizeof(name[0]), L"ControlSet%03u", number % 1000);
    return name;
}

// A service found while cleaning: its key, deleted after all are read.
class QueuedKey : public engine::ServiceQueue {
public:
    // Holds the node of the service key being examined, so each queued name is paired with the key
    // that it came from.
    QueuedKey(std::vector<std::pair<std::wstring, HiveNode>>& queued, HiveNode node) : queued_(queued), node_(node) { }
    void queue(const std::wstring& name) override { queued_.emplace_back(name, node_); }

private:
    // A reference to checkServiceDatabase's list, which must outlive this object.
    std::vector<std::pair<std::wstring, HiveNode>>& queued_;
    HiveNode node_;
};

} // namespace

void OfflineCleaner::checkServiceDatabase(Hive& system, HiveNode services, const std::wstring& shownPath)
{
    std::vector<std::pair<std::wstring, HiveNode>> malicious;
    EntryScan scan(*this, variables_);
    OfflineMessages sink;
    for (const auto& [name, node] : system.children(services)) {
        // Keys whose names fail isEightLetterServiceName are not examined at all.
        if (!isEightLetterServiceName(name))
            continue;
        HiveKey key(*this, system, node, shownPath + L"\\" + name, L"rewrite", variables_, false);
        QueuedKey queue(malicious, node);
        // A key is deleted once, whatever number of pieces name the threat.
        engine::examineService(key, name, options_.clean, true, scan, sink, reportword::kDelete, queue);
    }
    for (const auto& [name, node] : malicious) {
        // The deletion's outcome decides both the report's done or failed and which of the two log
        // lines follows.
        const bool ok = system.deleteKey(node, L"delete [" + shownPath + L"\\" + name + L"]");
        report::EventRecord action;
        action.isAction = true;
        action.area = report::Area::Service;
        action.key = shownPath + L"\\" + name;
        action.name = name;
        action.action = reportword::kDelete;
        action.result = ok ? reportword::kDone : reportword::kFailed;
        record(action);
        // Every control set holds a service of its own: told apart by key.
        tally_.serviceRemoved(action.key, ok);
        if (ok)
            note(kLogInfo, filled(text::kServiceDeleted, {name}), true);
        else
            note(kLogError, filled(text::kServiceNotDeleted, {name}) + L": " + system.refusal());
    }
}

void OfflineCleaner::checkServices(Hive& system)
{
    std::vector<std::wstring> sets;
    const HiveNode select = system.child(system.root(), L"Select");
    // When Current is absent or not a four-byte DWORD, no set is put first and the control sets
    // are taken in the order the hive lists them.
    if (const std::optional<HiveValue> current = system.value(select, L"Current")) {
        if (current->type == kRegDword && current->data.size() == 4) {
            // Little-endian: bytes 01 00 00 00 give 1, and so "ControlSet001".
            const uint32_t number = uint32_t(current->data[0]) | uint32_t(current->data[1]) << 8 |
                                    uint32_t(current->data[2]) << 16 | uint32_t(current->data[3]) << 24;
            sets.push_back(controlSetName(number));
            note(kLogInfo, L"Control set in use: " + sets.back());
        }
    }
    // The set in use is not added twice: a child that matches sets.front(), without case, is
    // skipped.
    for (const auto& child : system.children(system.root()))
        if (isControlSetName(child.first) && (sets.empty() || !matchesNoCaseAt(child.first, 0, sets.front())))
            sets.push_back(child.first);
    for (const std::wstring& set : sets) {
        const HiveNode services = system.child(system.root(), set + L"\\Services");
        // A control set without a Services key is passed over.
        if (services)
            checkServiceDatabase(system, services, L"\\Registry\\Machine\\SYSTEM\\" + set + L"\\Services");
    }
}

} // namespace offline
