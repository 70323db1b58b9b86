#pragma once
// The report file: UTF-8 JSON Lines, each line in the file as soon as it is
// made, so a run cut off at any point leaves whole lines only.

#include <cstdint>
#include <string>

#include "os/FileIo.h"

namespace report {

class ReportWriter {
public:
    // Creates the file; never opens or replaces an existing one (the name is
    // in a folder others may write to). False when it cannot be created.
    bool open(const std::wstring& path);
    void close();
    bool isOpen() const { return static_cast<bool>(file_); }

    // Appends one whole line in one write. A write that fails or stops short
    // (a full volume) is cut back to the end of the last whole line and ends
    // the report: this and every later call return false.
    bool writeLine(const std::string& line);

    // The system error of the failed open or write; 0 when none failed.
    uint32_t error() const { return error_; }

private:
    void fail();

    fileio::UniqueFile file_;
    uint64_t end_ = 0;
    uint32_t error_ = 0;
};

} // namespace report
