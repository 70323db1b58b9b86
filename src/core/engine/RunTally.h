#pragma once
// The summary's figures, counted one way for both programs from the steps
// of a run. Until cleaning starts they count the findings, as what cleaning
// would do to them; from then on the actions, and findings no longer count.
// Each program tells the tally at the same points: a verdict, a finding, the
// outcome of a file's cleaning, a startup value changed, a service removed,
// a process ended, an error.

#include <set>
#include <string>

#include "report/ReportRecords.h"

namespace engine {

struct FileCleaning;

class RunTally {
public:
    void cleaningStarted() { cleaning_ = true; }
    bool cleaning() const { return cleaning_; }

    // Of the phase running: a verdict on an existing file; a name a walk met
    // and could not judge; a failure that has no action of its own.
    void fileExamined();
    void nameNotExamined();
    void error();

    // A finding as it is recorded (its area and action), before cleaning
    // started: a file is malicious and to be disarmed, a Run or Winlogon
    // value to be removed or repaired, a service to be removed (once,
    // told apart by its key).
    void found(const report::EventRecord& finding);

    // What cleanOrDisarmFile did to a malicious file: a failure is an error.
    void fileCleaned(const FileCleaning& outcome);
    // A Run or Winlogon value deleted (removed) or rewritten (repaired); a
    // change refused (ok false) is an error.
    void startupValueChanged(bool removed, bool ok);
    // service: how the program names the service it removes (a running
    // system: the service manager's name; offline: its key, every control
    // set holding its own). Each counts once, in any letter case, and a
    // failed attempt after it was removed is no error.
    void serviceRemoved(const std::wstring& service, bool ok);
    void processEnded();

    // Of the actions once cleaning started, else of the findings.
    const report::Figures& figures() const { return cleaning_ ? acted_ : looked_; }

private:
    report::Figures& running() { return cleaning_ ? acted_ : looked_; }

    bool cleaning_ = false;
    report::Figures looked_;
    report::Figures acted_;
    // By upper-case name (or key).
    std::set<std::wstring> servicesFound_;
    std::set<std::wstring> servicesRemoved_;
};

} // namespace engine
