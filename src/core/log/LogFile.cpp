/*
 * Turns each text into UTF-16LE or UTF-8 bytes and gathers them in a waiting buffer. The buffer
 * goes to the raw file stream in one write when a text ends with a line feed, when it reaches
 * kLargestWaiting bytes, or at close. The three open forms share openAs, which closes any open
 * file first and keeps the new stream only once the UTF-16 byte-order mark is written. opened_,
 * stream_ and waiting_ are set together at open and cleared together at close, and write refuses
 * to work unless all three are present.
 */
#include "log/LogFile.h"

#include <vector>

#include "bytes/LittleEndian.h"
#include "os/Utf8.h"

namespace {

// Appends the UTF-16LE bytes of the text. Where wchar_t is 32-bit,
// characters beyond the basic plane become surrogate pairs.
void appendUtf16le(std::vector<uint8_t>& bytes, const std::wstring& text)
{
    for (const wchar_t c : text) {
        const auto unit = static_cast<uint32_t>(c);
        // Example: U+1F600 gives v = 0xF600, so the pair is D83D then DE00.
        if (unit > 0xFFFF && unit <= 0x10FFFF) {
            const uint32_t v = unit - 0x10000;
            le::append16(bytes, static_cast<uint16_t>(0xD800 | (v >> 10)));
            le::append16(bytes, static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
        } else if (unit > 0x10FFFF) {
            // Values past U+10FFFF can only come from a 32-bit wchar_t and have no UTF-16 form, so
            // they are written as U+FFFD.
            le::append16(bytes, 0xFFFD);
        } else {
            le::append16(bytes, static_cast<uint16_t>(unit));
        }
    }
}

} // namespace

bool LogFile::open(const std::wstring& path)
{
    return openAs(path, false, streams::FileSpec::CreateAlways);
}

bool LogFile::openUtf8(const std::wstring& path)
{
    return openAs(path, true, streams::FileSpec::CreateNew);
}

bool LogFile::openNew(const std::wstring& path)
{
    return openAs(path, false, streams::FileSpec::CreateNew);
}

bool LogFile::openAs(const std::wstring& path, bool utf8, int32_t mode)
{
    close();
    streams::FileSpec fileSpec;
    fileSpec.path = path.c_str();
    fileSpec.mode = mode;
    auto stream = std::make_unique<streams::RawFile>(kMaxSize, &fileSpec);
    // On failure the log stays closed, because close already ran and no member has been assigned
    // yet.
    if (stream->getError() != 0)
        return false;
    static const uint8_t byteOrderMark[2] = {0xFF, 0xFE};
    if (!utf8 && stream->write(byteOrderMark, sizeof(byteOrderMark)) != static_cast<int32_t>(sizeof(byteOrderMark)))
        return false;
    utf8_ = utf8;
    waiting_ = std::make_unique<std::vector<uint8_t>>();
    stream_ = std::move(stream);
    opened_ = true;
    return true;
}

void LogFile::close()
{
    // A record left without its line end still goes to the file.
    if (stream_)
        writeWaiting();
    stream_.reset();
    waiting_.reset();
    opened_ = false;
}

bool LogFile::write(const std::wstring& text)
{
    if (!opened_ || !stream_ || !waiting_)
        return false;
    if (text.empty())
        return true;
    if (utf8_) {
        const std::string shown = fileio::wideToUtf8Shown(text);
        waiting_->insert(waiting_->end(), shown.begin(), shown.end());
    } else {
        appendUtf16le(*waiting_, text);
    }
    // A line ends only when the text's last character is L'\n', so a separate "\r\n" piece sends
    // the record's earlier pieces with it.
    if (text.back() != L'\n' && waiting_->size() < kLargestWaiting)
        return true;
    return writeWaiting();
}

bool LogFile::writeWaiting()
{
    if (!waiting_ || waiting_->empty())
        return true;
    // What could not be written is dropped: the caller hears of it once.
    const bool fits = waiting_->size() <= static_cast<std::size_t>(INT32_MAX);
    const auto length = static_cast<uint32_t>(waiting_->size());
    // A size above INT32_MAX is never passed to the stream, but the buffer is still cleared.
    const bool written = fits && stream_->write(waiting_->data(), length) == static_cast<int32_t>(length);
    waiting_->clear();
    return written;
}

ILogger& LogFile::operator<<(const ILoggable& value)
{
    const std::wstring text = value.text();
    if (!text.empty() && !write(text))
        throw LoggerException{};
    return *this;
}
