#pragma once
// What the cleaner sees of a variant handler: one generation of the infector
// per implementation, asked in a fixed order.

#include <optional>
#include <string>

#include "report/ReportRecords.h"

class RestoreTarget;
namespace streams {
class FileView;
}

class IMorbaneVariant {
public:
    virtual ~IMorbaneVariant() = default;

    // True when the file at path is infected by, or is, this generation.
    virtual bool detect(const std::wstring& path) = 0;

    // Restores the host program carried by the file, or recognises a file
    // that is the malware alone. True when the file was handled successfully.
    // hostRestored: a host was found (and, on success, written back).
    // reserved: always written as false.
    // handled: set once a layout fitted the file; written only by layout
    // attempts, so the caller initialises all three to false.
    virtual bool clean(const std::wstring& path, bool* hostRestored, bool* reserved, bool* handled) = 0;

    // Where the next cleans write the host (borrowed; null: the folder of
    // the path given to clean, opened by clean itself).
    virtual void setRestoreTarget(RestoreTarget* target) { }

    // The open file the next detects and cleans read (borrowed; null: each
    // opens the file at the path it is given). The path still names the
    // file in the log and, without a restore target, where the host goes.
    // One view serves every handler of a file: what they all read first is
    // read from the file once.
    virtual void setHeldFile(streams::FileView* file) { }

    // The generation's name in reports.
    virtual const wchar_t* name() const { return L""; }

    // The host the last clean wrote: its path, size and digest, taken from
    // the bytes written (not read back from a folder others may change).
    virtual std::optional<report::RestoredHostInfo> restoredHost() const { return std::nullopt; }
};
