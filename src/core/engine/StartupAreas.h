#pragma once
// The judgement of the startup areas both programs examine, entry by entry:
// a piece of a Run value, a Winlogon value's data, a service's program.
// Each program reads and changes its registry (the live one, or a hive)
// around these steps; the steps log, record the findings and mark the
// folders, the same way in both.

#include <string>

#include "report/ReportRecords.h"
#include "rules/StartupRules.h"

namespace engine {

class MessageSink;
class StartupScan;

// One program named by a Run value (path: cut out of the piece): logged and
// judged; a finding is recorded (finding: its key, with area, value, path
// and action filled here). While cleaning the piece is dropped and its
// folder marked. True when the piece is to be dropped.
bool runPieceDropped(const std::wstring& valueName, const std::wstring& path, bool cleaning, StartupScan& scan,
                     MessageSink& sink, report::EventRecord finding);

// What is to become of a Winlogon value.
enum class WinlogonChange { None, Found, Delete, Restore };

// A Winlogon value's data against its rule (expected: the expanded default):
// logged and judged; an infected value's finding is recorded (finding: its
// key). While cleaning, the programs its data names that are the threat's
// have their folders marked; the value is then to be deleted (no default)
// or restored; in detection it is only Found.
WinlogonChange judgeWinlogonValue(const WinlogonRule& rule, const std::wstring& data, const std::wstring& expected,
                                  bool cleaning, StartupScan& scan, MessageSink& sink, report::EventRecord finding);

// The line after the change was made (ok) or refused.
void tellWinlogonChange(MessageSink& sink, const WinlogonRule& rule, WinlogonChange change, bool ok);

// A service (an eight-letter name) and the program its ImagePath names:
// logged and judged; a finding is recorded (finding: its key and action).
// While cleaning the service is queued for removal and its program's folder
// marked. True when the service is the threat's.
bool serviceFound(const std::wstring& name, const std::wstring& image, bool cleaning, StartupScan& scan,
                  MessageSink& sink, report::EventRecord finding);

} // namespace engine
