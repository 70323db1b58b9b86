#pragma once
// The registry's startup areas examined over a key each program opens (the
// live registry's, or a hive's): a Run key's values, a Winlogon value, a
// service's ImagePath. The steps judge and tell through StartupAreas.h; here
// the values are read, split into pieces and changed. What becomes of a change in the report
// and the figures is the program's.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/RegistryKey.h"
#include "engine/StartupAreas.h"
#include "rules/StartupRules.h"

namespace engine {

class MessageSink;
class StartupScan;

// What became of a value that lost a piece.
struct ValueChange {
    std::wstring name;
    bool deleted = false; // else rewritten with the pieces kept
    RegistryChange made;
};

// One piece of the value of that name in a Run key: its program (as the key
// shows it) judged through runPieceDropped. True when the piece is to be
// dropped.
bool runPieceJudged(ListedValuesKey& key, const std::wstring& valueName, const std::wstring& piece, bool cleaning,
                    StartupScan& scan, MessageSink& sink);

// Every listed value of a Run key, judged on its first pieces
// (runPieceJudged on each; a value judged only in part is
// told). While cleaning, a value with a dropped piece is rewritten with the
// others as stored, or deleted when none is left. The changes, in the order
// of the values.
std::vector<ValueChange> checkRunKey(ListedValuesKey& key, bool cleaning, StartupScan& scan, MessageSink& sink);

struct WinlogonOutcome {
    WinlogonChange change = WinlogonChange::None;
    uint32_t readError = 0; // the value could not be read: nothing judged
    RegistryChange made;    // of a Delete or a Restore
};

// The rule's value, read with at most kWinlogonDataChars characters, judged
// against expected (the default expanded; judgeWinlogonValue); while
// cleaning it is deleted or restored to expected (a string) and the outcome
// told. The line of a failed read is the program's.
WinlogonOutcome checkWinlogonValue(NamedValueKey& key, const WinlogonRule& rule, const std::wstring& expected,
                                   bool cleaning, StartupScan& scan, MessageSink& sink);

// Where a service found to be the threat's goes while cleaning: removed
// after all services are read.
class ServiceQueue {
public:
    virtual ~ServiceQueue() = default;
    virtual void queue(const std::wstring& name) = 0;
};

// One piece of the ImagePath of the service name (its key): its program
// judged through serviceFound (the finding with the key and action); while
// cleaning a service found is queued. True when it was found.
bool servicePieceJudged(ListedValuesKey& key, const std::wstring& name, const std::wstring& piece, bool cleaning,
                        StartupScan& scan, MessageSink& sink, const wchar_t* action, ServiceQueue& queue);

// The ImagePath values of a service's key (name: the service's, eight
// letters), each judged on its first pieces (servicePieceJudged; a value
// judged only in part is told). Nothing is changed. With queuedOnce, the
// pieces after the one that queued the service are only logged.
void examineService(ListedValuesKey& key, const std::wstring& name, bool cleaning, bool queuedOnce, StartupScan& scan,
                    MessageSink& sink, const wchar_t* action, ServiceQueue& queue);

} // namespace engine
