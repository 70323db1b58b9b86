/*
 * Drives ILogger's own streaming operators through a RecordingLogger that keeps every string
 * passed to write and can be told to fail. The tests check one write per operator, chaining, null
 * text and the thrown exception.
 */
#include "log/ILogger.h"
#include "log/LogHex.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Records every write; fails them on request.
class RecordingLogger : public ILogger {
public:
    // The assignment inside the return makes open always succeed and set opened_.
    bool open(const std::wstring&) override { return opened_ = true; }
    void close() override { opened_ = false; }
    bool write(const std::wstring& text) override
    {
        writes.push_back(text);
        return !failWrites;
    }
    ILogger& operator<<(const ILoggable& value) override
    {
        if (!write(value.text()))
            throw LoggerException{};
        return *this;
    }
    using ILogger::operator<<;

    std::vector<std::wstring> writes;
    bool failWrites = false;
};

} // namespace

TEST(ILogger, EachOperatorWritesOnceAndChains)
{
    RecordingLogger log;
    const std::wstring name = L"path";
    // The LogHex in the chain goes through the overridden ILoggable operator, which also makes one
    // write.
    ILogger& same = log << L"a" << name << 0 << -1 << INT_MIN << INT_MAX << LogHex(0x10);
    EXPECT_EQ(&same, &log);
    // INT_MIN and INT_MAX check that the full range of int is written by std::to_wstring.
    const std::vector<std::wstring> expected = {L"a", L"path", L"0", L"-1", L"-2147483648", L"2147483647", L"00000010"};
    EXPECT_EQ(log.writes, expected);
}

TEST(ILogger, NullTextWritesNothingVisible)
{
    RecordingLogger log;
    const wchar_t* none = nullptr;
    log << none;
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0], L"");
}

TEST(ILogger, FailedWriteThrowsLoggerException)
{
    RecordingLogger log;
    log.failWrites = true;
    EXPECT_THROW(log << L"text", LoggerException);
    EXPECT_THROW(log << std::wstring(L"text"), LoggerException);
    EXPECT_THROW(log << 7, LoggerException);
    // Catching the exception checks that reserved keeps its default of 0.
    try {
        log << 1;
    } catch (const LoggerException& e) {
        EXPECT_EQ(e.reserved, 0);
    }
}
