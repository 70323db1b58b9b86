#pragma once
// The file verdict, then the restore, then the disarm: what both programs
// do to a file, over the file each holds (HeldFile), its processes
// (ProcessTable) and its messages (MessageSink).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/ReportRecords.h"

class IMorbaneVariant;
namespace streams {
class FileView;
}

namespace engine {

class HeldFile;
class MessageSink;
class ProcessTable;

// A file whose bare name's extension counts as disarmed is judged only
// when the user named it (a host left inside a ".virus" file).
bool countsAsDisarmed(const std::wstring& name);

// The verdict: the first handler that recognises the held bytes, or null
// (also when there are none to read).
IMorbaneVariant* firstRecognising(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers,
                                  streams::FileView* contents, const std::wstring& path);

// What cleanOrDisarmFile did to a file.
struct FileCleaning {
    // The file could still be acted on (the one looked at): the restore
    // was tried, or the missing handler logged; false leaves it untouched.
    bool acted = false;
    bool handled = false;      // a layout fitted the file
    bool cleaned = false;      // the handler's clean succeeded
    bool hostRestored = false; // a host was found (written when cleaned)
    bool reserved = false;
    std::optional<report::RestoredHostInfo> host;
    bool renameTried = false;  // the name did not count as disarmed
    bool renamed = false;      // and the rename succeeded
    std::wstring disarmedPath; // where the file is now
    uint32_t error = 0;        // of the last failed rename
    bool ok = false;
};

// Restores the host of a file the handler recognised (variant; null is a
// fault, logged), ends its processes (processes may be null) and disarms
// it. actedOnBefore: another name of a file already cleaned (a hard link):
// its host is restored once, this name is only disarmed.
FileCleaning cleanOrDisarmFile(IMorbaneVariant* variant, bool actedOnBefore, HeldFile& file, ProcessTable* processes,
                               MessageSink& sink);

// Renames the file to its disarmed name (disarmedName on the bare name,
// nine numbers at most, the access list opened once when denied); a name
// that counts as disarmed already is kept. True when the file is disarmed.
bool disarmFile(HeldFile& file, MessageSink& sink, FileCleaning& outcome);

// The line that tells the user what cleaning did to the file.
void tellFileOutcome(MessageSink& sink, const std::wstring& path, bool ok, bool hostRestored);

} // namespace engine
