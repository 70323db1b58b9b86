/*
 * Counts a run's figures into two sets: looked_ until cleaningStarted, acted_ from then on.
 * fileExamined, nameNotExamined and error count into whichever phase runs; found counts only
 * before cleaning, while fileCleaned, startupValueChanged, serviceRemoved and processEnded always
 * count into acted_. Services are told apart by upper-cased names, each set of names counting a
 * service once.
 */
#include "engine/RunTally.h"

#include "engine/FileCleaning.h"
#include "paths/PathText.h"
#include "report/ReportWords.h"

namespace engine {

void RunTally::fileExamined()
{
    ++running().filesExamined;
}

void RunTally::nameNotExamined()
{
    ++running().filesNotExamined;
}

void RunTally::error()
{
    ++running().errors;
}

void RunTally::found(const report::EventRecord& finding)
{
    // Once cleaning has started, actions are counted instead of findings.
    if (cleaning_)
        return;
    report::Figures& f = looked_;
    switch (finding.area) {
    case report::Area::File:
        ++f.filesMalicious;
        // A malicious file is counted as disarmed, which is what cleaning would do to it.
        ++f.filesDisarmed;
        break;
    case report::Area::RunValue:
    case report::Area::WinlogonValue:
        // kRepair counts as repaired; any other action counts as removed.
        ++(finding.action == reportword::kRepair ? f.startupValuesRepaired : f.startupValuesRemoved);
        break;
    case report::Area::Service:
        // The key is used when there is one, else the name; upper-casing makes "Svc" and "SVC" one
        // service.
        if (servicesFound_.insert(upperCaseOf(finding.key.empty() ? finding.name : finding.key)).second)
            ++f.servicesRemoved;
        break;
    case report::Area::Process: break;
    }
}

void RunTally::fileCleaned(const FileCleaning& outcome)
{
    report::Figures& f = acted_;
    ++f.filesMalicious;
    // A failed cleaning still counts the file as malicious and adds an error.
    if (!outcome.ok)
        ++f.errors;
    // A file no layout fitted is neither infected nor the malware alone.
    if (outcome.handled) {
        if (outcome.hostRestored) {
            ++f.filesInfected;
            ++(outcome.host ? f.hostsRestored : f.hostsNotRestored);
        } else {
            ++f.filesMalwareOnly;
        }
    }
    if (outcome.renamed)
        ++f.filesDisarmed;
}

void RunTally::startupValueChanged(bool removed, bool ok)
{
    // A refused change counts only as an error, never as a value removed or repaired.
    ++(!ok ? acted_.errors : removed ? acted_.startupValuesRemoved : acted_.startupValuesRepaired);
}

void RunTally::serviceRemoved(const std::wstring& service, bool ok)
{
    const std::wstring key = upperCaseOf(service);
    if (ok) {
        // A service the cleaning phase queued more than once counts once.
        if (servicesRemoved_.insert(key).second)
            ++acted_.servicesRemoved;
    } else if (servicesRemoved_.count(key) == 0) {
        ++acted_.errors;
    }
}

void RunTally::processEnded()
{
    ++acted_.processesEnded;
}

} // namespace engine
