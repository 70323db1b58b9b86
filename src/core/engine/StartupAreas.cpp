/*
 * The judgement steps that both programs run on startup entries: each logs the entry, asks
 * StartupScan for a verdict on the program it names, records a finding through scan.found in
 * detection and cleaning alike, and while cleaning marks the program's folder to be walked. None
 * of them touches the registry; the returned value tells the caller what to change.
 */
#include "engine/StartupAreas.h"

#include "engine/MessageSink.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "engine/StartupScan.h"
#include "log/Log.h"
#include "paths/PathText.h"
#include "report/ReportWords.h"

namespace engine {

bool runPieceDropped(const std::wstring& valueName, const std::wstring& path, bool cleaning, StartupScan& scan,
                     MessageSink& sink, report::EventRecord finding)
{
    sink.log(kLogInfo, filled(text::kAutorunEntry, {valueName, path}));
    // isMaliciousRunEntry decides from the value's name together with the verdict on its program.
    if (!isMaliciousRunEntry(valueName, scan.isMaliciousProgram(path)))
        return false;
    finding.area = report::Area::RunValue;
    finding.value = valueName;
    finding.path = path;
    // A Run value's finding is always a deletion, so RunTally counts it as removed.
    finding.action = reportword::kDelete;
    scan.found(std::move(finding));
    if (!cleaning) {
        sink.log(kLogWarning, filled(text::kAutorunValueFound, {valueName}));
        // In detection the finding is recorded but the piece is kept.
        return false;
    }
    sink.log(kLogWarning, filled(text::kAutorunValueDeleted, {valueName}));
    const std::wstring directory = directoryOf(path);
    sink.log(kLogInfo, filled(text::kAutorunFolderMarked, {directory}));
    scan.markForScanning(directory);
    return true;
}

WinlogonChange judgeWinlogonValue(const WinlogonRule& rule, const std::wstring& data, const std::wstring& expected,
                                  bool cleaning, StartupScan& scan, MessageSink& sink, report::EventRecord finding)
{
    sink.log(kLogInfo, filled(text::kWinlogonValueData, {kWinlogonKey, rule.valueName, data}));
    // The data is judged against expected; data that is not infected records nothing.
    if (!isInfectedWinlogonData(data, expected))
        return WinlogonChange::None;
    // An empty expected means there is no default to restore, so the value is deleted.
    const bool remove = expected.empty();
    finding.area = report::Area::WinlogonValue;
    finding.value = rule.valueName;
    finding.path = data;
    // A repair counts in RunTally as a repaired value, a deletion as a removed one.
    finding.action = remove ? reportword::kDelete : reportword::kRepair;
    scan.found(std::move(finding));
    if (!cleaning) {
        sink.log(kLogWarning, filled(text::kWinlogonValueFound, {rule.valueName}));
        return WinlogonChange::Found;
    }
    // The data may name several programs; each is logged separately only when the data was split.
    const WinlogonEntries entries = winlogonEntries(data);
    for (const std::wstring& entry : entries.entries) {
        if (entries.separated)
            sink.log(kLogInfo, filled(text::kWinlogonSeparatedEntry, {entry}));
        // Only the programs judged to be the threat's have their folders marked.
        if (!scan.isMaliciousProgram(entry))
            continue;
        const std::wstring directory = directoryOf(entry);
        sink.log(kLogInfo, filled(text::kWinlogonFolderMarked, {directory}));
        scan.markForScanning(directory);
    }
    // The caller makes the change and then tells its outcome through tellWinlogonChange.
    return remove ? WinlogonChange::Delete : WinlogonChange::Restore;
}

void tellWinlogonChange(MessageSink& sink, const WinlogonRule& rule, WinlogonChange change, bool ok)
{
    // Any change other than Delete is told with the restore wording.
    const bool remove = change == WinlogonChange::Delete;
    if (ok)
        sink.log(kLogWarning,
                 filled(remove ? text::kWinlogonValueDeleted : text::kWinlogonValueRestored, {rule.valueName}));
    else
        sink.log(kLogError,
                 filled(remove ? text::kWinlogonValueNotDeleted : text::kWinlogonValueNotRestored, {rule.valueName}));
}

bool serviceFound(const std::wstring& name, const std::wstring& image, bool cleaning, StartupScan& scan,
                  MessageSink& sink, report::EventRecord finding)
{
    sink.log(kLogInfo, filled(text::kCheckingService, {name, image}));
    if (!scan.isMaliciousProgram(image))
        return false;
    // The action is not set here; the caller's finding already carries it.
    finding.area = report::Area::Service;
    finding.name = name;
    finding.path = image;
    scan.found(std::move(finding));
    if (!cleaning) {
        sink.log(kLogWarning, filled(text::kServiceFound, {name}));
        // Detection also returns true, and servicePieceJudged queues the service only while
        // cleaning.
        return true;
    }
    sink.log(kLogInfo, filled(text::kServiceQueued, {name}));
    const std::wstring directory = directoryOf(image);
    scan.markForScanning(directory);
    sink.log(kLogInfo, filled(text::kServiceFolderMarked, {directory}));
    return true;
}

} // namespace engine
