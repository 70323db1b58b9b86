#pragma once
// The log file: UTF-16 little-endian text with a byte-order mark (or UTF-8
// without one, for the Linux programs), written through an unbuffered raw
// file stream. The pieces of a record are gathered until its line ends and
// then written with one call, so every record is in the file, whole, as
// soon as it has been written.

#include "log/ILogger.h"
#include "streams/CGenericRawFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class LogFile : public ILogger {
public:
    // The log never grows past 4 GiB.
    static constexpr uint64_t kMaxSize = 4294967295u;

    constexpr LogFile() noexcept = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the file anew (an existing one is replaced) and writes the
    // byte-order mark FF FE. False when either fails; the log is then closed.
    bool open(const std::wstring& path) override;
    // As open, but the file must not exist yet: an existing name (a file, a
    // link, a dangling link) is never opened, truncated or followed, and
    // the call fails instead.
    bool openNew(const std::wstring& path);
    // As openNew, as UTF-8 text without a byte-order mark; characters that
    // are not valid Unicode are written as U+FFFD.
    bool openUtf8(const std::wstring& path);
    void close() override;
    // The text's UTF-16 code units, two bytes each, low byte first; false
    // when the log is not open or not every byte was written. Text that does
    // not end a line waits for the text that does (or for close).
    bool write(const std::wstring& text) override;
    // Writes the value's text (colours write nothing); throws
    // LoggerException when the write fails.
    ILogger& operator<<(const ILoggable& value) override;
    using ILogger::operator<<;

    // A line never ended is still written once this much waits.
    static constexpr size_t kLargestWaiting = 0x10000;

private:
    bool openAs(const std::wstring& path, bool utf8, int32_t mode);
    // Writes what waits; false when not every byte was written.
    bool writeWaiting();

    std::unique_ptr<streams::RawFile> stream_;
    // Made at open: the log is built during static initialisation.
    std::unique_ptr<std::vector<uint8_t>> waiting_;
    bool utf8_ = false;
};
