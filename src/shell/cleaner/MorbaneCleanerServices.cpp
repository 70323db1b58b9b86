// Installed services with eight-letter names whose program is the threat's.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/CServiceManager.h"
#include "cleaner/ConsoleLogSink.h"
#include "cleaner/EntryScan.h"
#include "cleaner/NativeKeyView.h"
#include "engine/RegistryAreas.h"
#include "console/ConsoleMessages.h"
#include "log/Log.h"
#include "platform/NativeRegistryEx_win.h"
#include "platform/Wow64Process.h"
#include "report/ReportWords.h"
#include "rules/StartupRules.h"

#include <vector>

namespace {

// CurrentControlSet is a link to one of the numbered sets, so the same service can be met more
// than once across these keys.
const wchar_t* const kServiceDatabases[] = {
    L"System\\CurrentControlSet\\services",
    L"System\\ControlSet001\\services",
    L"System\\ControlSet002\\services",
};

// A service found while cleaning: queued, and stopped at once.
class StoppedAtOnce : public engine::ServiceQueue {
public:
    // The vector is the cleaner's own list, which must outlive this queue.
    explicit StoppedAtOnce(std::vector<std::wstring>& queued) : queued_(queued) { }
    void queue(const std::wstring& name) override
    {
        // The service is queued before the stop is tried, so one that refuses to stop is still
        // queued for removal.
        queued_.push_back(name);
        CServiceManager manager;
        if (manager.stopService(name))
            logRecord(kLogInfo) << L"Malicious service has been stopped." << L"\r\n";
        else
            logRecord(kLogInfo) << L"Couldn't stop malicious service." << L"\r\n";
    }

private:
    std::vector<std::wstring>& queued_;
};

} // namespace

// Acts only on the ImagePath value of a key whose path has a backslash; the service's name is the
// text after the last one. It always returns kPieceKeep, so the piece walk never rewrites the
// value, and a malicious service is handled through the queue instead.
int MorbaneCleaner::servicePieceCallback(NativeRegistryEx& key, const std::wstring& valueName, std::wstring& piece,
                                         MorbaneCleaner* self)
{
    const std::wstring& keyPath = key.path();
    const size_t slash = keyPath.rfind(L'\\');
    if (slash == std::wstring::npos || valueName != kServiceImageValue)
        return kPieceKeep;
    // The value walk hands the piece over as its view shows it already.
    NativeKeyView view(*self, key, false);
    EntryScan scan(*self, nullptr, nullptr);
    ConsoleLogSink sink;
    StoppedAtOnce queue(self->maliciousServices);
    engine::servicePieceJudged(view, keyPath.substr(slash + 1), piece, !self->detectionPhase, scan, sink,
                               reportword::kStopAndDelete, queue);
    return kPieceKeep;
}

void MorbaneCleaner::examineServiceDatabase(const std::wstring& database)
{
    const std::wstring databasePath = L"\\Registry\\Machine\\" + database;
    EntryScan scan(*this, nullptr, nullptr);
    ConsoleLogSink sink;
    StoppedAtOnce queue(maliciousServices);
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
            // Using continue rather than break means that, once a threat is found in detection,
            // the remaining names are still opened but none is examined.
            if (detectionPhase && status == kThreatFound)
                continue;
            if (!isEightLetterServiceName(name))
                continue;
            // Each service is opened again by its full path in both views, whatever view listed
            // its name.
            for (ACCESS_MASK view : {kKeyRead32, kKeyRead64}) {
                NativeRegistryEx service(databasePath + L"\\" + name, view);
                if (!service.opened())
                    continue;
                // Every piece of the service's ImagePath queues it again:
                // the cleaning phase removes it once.
                NativeKeyView values(*this, service, isWow64 && (service.access() & KEY_WOW64_32KEY));
                engine::examineService(values, name, !detectionPhase, false, scan, sink, reportword::kStopAndDelete,
                                       queue);
            }
        }
    }
}

// The first database is always examined. During detection, a threat found in one database skips
// the databases after it.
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

// A failed stop is only logged. Removal is tried anyway, and the result is that of the removal
// alone.
bool MorbaneCleaner::stopAndDeleteService(const std::wstring& name)
{
    CServiceManager manager;
    if (!manager.stopService(name))
        logRecord(kLogWarning) << L"Couldn't stop specified service: '" << shown(name) << L"'" << L"\r\n";
    return manager.uninstallService(name);
}
