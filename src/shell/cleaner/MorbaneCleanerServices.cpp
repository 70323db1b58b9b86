// Installed services with eight-letter names whose program is the threat's.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/CServiceManager.h"
#include "cleaner/ConsoleLogSink.h"
#include "cleaner/EntryScan.h"
#include "engine/StartupAreas.h"
#include "cleaner/RunReport.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "paths/ImagePath.h"
#include "platform/NativeRegistryEx_win.h"
#include "paths/PathText.h"
#include "platform/SystemPaths.h"
#include "rules/StartupRules.h"

#include <vector>

using engine::filled;
namespace text = engine::text;

namespace {

const wchar_t* const kServiceDatabases[] = {
    L"System\\CurrentControlSet\\services",
    L"System\\ControlSet001\\services",
    L"System\\ControlSet002\\services",
};

} // namespace

int MorbaneCleaner::servicePieceCallback(NativeRegistryEx& key, const std::wstring& valueName, std::wstring& piece,
                                         MorbaneCleaner* self)
{
    if (self->detectionPhase && self->status == kThreatFound)
        return kPieceKeep;
    const std::wstring& keyPath = key.path();
    const size_t slash = keyPath.rfind(L'\\');
    if (slash == std::wstring::npos)
        return kPieceKeep;
    const std::wstring serviceName = keyPath.substr(slash + 1);
    if (valueName != kServiceImageValue)
        return kPieceKeep;
    if (self->refusesRemotePath(serviceName, piece))
        return kPieceKeep;
    const std::wstring image = extractImagePath(piece);
    EntryScan scan(*self, nullptr, nullptr);
    ConsoleLogSink sink;
    report::EventRecord finding;
    finding.key = keyPath;
    finding.action = reportword::kStopAndDelete;
    if (!engine::serviceFound(serviceName, image, !self->detectionPhase, scan, sink, std::move(finding)) ||
        self->detectionPhase)
        return kPieceKeep;
    self->maliciousServices.push_back(serviceName);
    CServiceManager manager;
    if (manager.stopService(serviceName))
        logRecord(kLogInfo) << L"Malicious service has been stopped." << L"\r\n";
    else
        logRecord(kLogInfo) << L"Couldn't stop malicious service." << L"\r\n";
    return kPieceKeep;
}

void MorbaneCleaner::examineServiceDatabase(const std::wstring& database)
{
    const std::wstring databasePath = L"\\Registry\\Machine\\" + database;
    // Read only, in both phases: no service key is ever taken over.
    for (ACCESS_MASK access : {kKeyRead32, kKeyRead64}) {
        NativeRegistryEx services(databasePath, access);
        if (!services.opened())
            continue;
        std::vector<std::wstring> names;
        services.listSubkeyNames(names);
        for (const std::wstring& name : names) {
            NativeRegistryEx subkey;
            if (subkey.open(services.handle(), name, access) < 0)
                continue;
            if (detectionPhase && status == kThreatFound)
                continue;
            if (!isEightLetterServiceName(name))
                continue;
            for (ACCESS_MASK view : {kKeyRead32, kKeyRead64}) {
                NativeRegistryEx service(databasePath + L"\\" + name, view);
                if (service.opened())
                    service.forEachValue(&MorbaneCleaner::servicePieceCallback, this);
            }
        }
    }
}

void MorbaneCleaner::checkServices()
{
    bool first = true;
    for (const wchar_t* database : kServiceDatabases) {
        if (!first && detectionPhase && status == kThreatFound)
            return;
        first = false;
        examineServiceDatabase(database);
    }
}

bool MorbaneCleaner::stopAndDeleteService(const std::wstring& name)
{
    CServiceManager manager;
    if (!manager.stopService(name))
        logRecord(kLogWarning) << L"Couldn't stop specified service: '" << shown(name) << L"'" << L"\r\n";
    return manager.uninstallService(name);
}
