/*
 * Tests LogFile against files in fresh temporary directories by reading back the raw bytes. They
 * cover the byte-order mark and record layout, UTF-16LE and UTF-8 encoding, when waiting pieces
 * reach the disk, create-always against create-new opening, and reopening. They also cover failure
 * on closed, bad or read-only paths. The helpers build expected UTF-16LE bytes and turn file bytes
 * back into code units after the mark.
 */
#include "log/ConsoleColor.h"
#include "log/Log.h"
#include "log/LogBoolean.h"
#include "log/LogFile.h"
#include "log/LogHex.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each char16_t becomes two bytes, low first; a u16string literal already holds surrogate pairs,
// so the result fits any width of wchar_t.
Bytes utf16le(const std::u16string& text)
{
    Bytes bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

// The file's text after its byte-order mark, one wchar_t per code unit.
std::wstring unitsAfterBom(const Bytes& bytes)
{
    std::wstring text;
    // Starts at 2 to skip the mark; a trailing odd byte is ignored.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

const Bytes kBom = {0xFF, 0xFE};

} // namespace

TEST(LogFile, NewLogStartsWithByteOrderMarkThenTheBeginRecord)
{
    TempDir dir;
    const std::wstring path = dir.file(L"run.log");
    ASSERT_TRUE(theLog.open(path));
    EXPECT_TRUE(theLog.isOpen());
    logRecord() << L"Begin" << L"\r\n";
    logRecord(kLogInfo) << L"Checking autorun entries..." << L"\r\n";
    // 0xC0000022 cast to int32_t is negative, so LogHex prints sixteen digits; ConsoleColor adds
    // no text, so -1 is followed directly by the line end.
    logRecord(kLogError) << L"Status: " << LogHex(static_cast<int32_t>(0xC0000022u)) << L" " << LogBoolean(false)
                         << L" " << -1 << ConsoleColor(12) << L"\r\n";
    theLog.close();
    EXPECT_FALSE(theLog.isOpen());

    const Bytes bytes = readBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), kBom);
    ASSERT_EQ(bytes.size() % 2, 0u);
    // Pattern for the stamp logRecord writes: four-digit year, two-digit fields, three-digit
    // milliseconds, then "] - ".
    const std::wstring stamp = L"\\[\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] - ";
    const std::wregex expected(stamp + L"Begin\r\n" + stamp + L"INFO: Checking autorun entries\\.\\.\\.\r\n" + stamp +
                               L"ERROR: Status: FFFFFFFFC0000022 False -1\r\n");
    // On failure only the length of the text is printed.
    EXPECT_TRUE(std::regex_match(unitsAfterBom(bytes), expected)) << "log text: " << unitsAfterBom(bytes).size();
}

TEST(LogFile, WritesUtf16LittleEndianCodeUnitsWithoutTerminator)
{
    TempDir dir;
    const std::wstring path = dir.file(L"units.log");
    LogFile log;
    ASSERT_TRUE(log.open(path));
    // Latin, a BMP character with a high byte, and one beyond the BMP that
    // must become a surrogate pair whatever the width of wchar_t.
    EXPECT_TRUE(log.write(L"A\u00E9\u20AC"));
    EXPECT_TRUE(log.write(L"\U0001F600"));
    // Empty text returns true and adds no bytes.
    EXPECT_TRUE(log.write(L""));
    // The line end sends the whole line in one write, with no terminator after it.
    log << L"\r\n";
    log.close();

    Bytes expected = kBom;
    const Bytes body = utf16le(u"A\u00E9\u20AC\U0001F600\r\n");
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(readBytes(path), expected);
}

TEST(LogFile, Utf8LogHasNoByteOrderMarkAndReplacesWhatIsNotUnicode)
{
    TempDir dir;
    const std::wstring path = dir.file(L"utf8.log");
    LogFile log;
    ASSERT_TRUE(log.openUtf8(path));
    EXPECT_TRUE(log.write(L"A\u00E9\u20AC\U0001F600"));
    // A lone surrogate (a name no UTF-8 text can hold) never fails the log.
    std::wstring lone = L"x";
    // The lone high surrogate is expected as EF BF BD, the UTF-8 form of U+FFFD.
    lone += static_cast<wchar_t>(0xD800);
    EXPECT_TRUE(log.write(lone));
    log << L"\r\n";
    log.close();

    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x\xEF\xBF\xBD\r\n";
    EXPECT_EQ(readBytes(path), Bytes(text.begin(), text.end()));
}

// A record's pieces reach the file together when its line ends; what never
// ends a line still reaches it at close, or once enough waits.
TEST(LogFile, RecordsReachTheFileWholeWhenTheirLineEnds)
{
    TempDir dir;
    const std::wstring path = dir.file(L"live.log");
    LogFile log;
    ASSERT_TRUE(log.open(path));
    EXPECT_EQ(readBytes(path), kBom);
    log << L"x" << L"y";
    // Pieces without a line end wait, so the file still holds only the mark.
    EXPECT_EQ(readBytes(path), kBom);
    log << L"\r\n";
    EXPECT_EQ(readBytes(path), (Bytes{0xFF, 0xFE, 'x', 0, 'y', 0, '\r', 0, '\n', 0}));
    log << L"z";
    // close writes the unfinished z.
    log.close();
    EXPECT_EQ(readBytes(path), (Bytes{0xFF, 0xFE, 'x', 0, 'y', 0, '\r', 0, '\n', 0, 'z', 0}));

    // open replaces the file, so the size checked below counts only the new mark and text.
    ASSERT_TRUE(log.open(path));
    // kLargestWaiting is 0x10000 bytes, so this piece is 32767 characters, or 65534 bytes, and
    // waits. Adding b makes 65536 bytes, which is not below the limit, so write sends everything
    // without a line end.
    const std::wstring piece(LogFile::kLargestWaiting / 2 - 1, L'a');
    log << piece;
    EXPECT_EQ(readBytes(path), kBom);
    log << L"b";
    EXPECT_EQ(readBytes(path).size(), 2 + 2 * (piece.size() + 1));
}

TEST(LogFile, OpenReplacesAnExistingFile)
{
    TempDir dir;
    const std::wstring path = dir.file(L"old.log");
    // The 1000 bytes are written first so that any leftover tail would show in the bytes read
    // back.
    writeBytes(path, std::string(1000, 'z'));
    LogFile log;
    ASSERT_TRUE(log.open(path));
    log << L"n";
    log.close();
    EXPECT_EQ(readBytes(path), (Bytes{0xFF, 0xFE, 'n', 0}));
}

TEST(LogFile, TheNewFormsNeverOpenAnExistingName)
{
    TempDir dir;
    const std::wstring existing = dir.file(L"existing.log");
    writeBytes(existing, std::string(10, 'z'));
    std::vector<std::wstring> names = {existing};
#ifndef _WIN32
    // A link to a file, and one to nothing: neither is followed.
    const std::wstring linked = dir.file(L"linked.log"), dangling = dir.file(L"dangling.log");
    // The links are made only off Windows; the dangling one points to a name that never exists.
    std::filesystem::create_symlink(std::filesystem::path(existing), std::filesystem::path(linked));
    std::filesystem::create_symlink(std::filesystem::path(dir.file(L"nothing")), std::filesystem::path(dangling));
    names.insert(names.end(), {linked, dangling});
#endif
    for (const std::wstring& name : names) {
        LogFile log;
        // Each name is tried with both create-new forms on a fresh LogFile.
        EXPECT_FALSE(log.openNew(name));
        EXPECT_FALSE(log.openUtf8(name));
    }
    // The existing file keeps its ten bytes, and the dangling link's target was never created.
    EXPECT_EQ(readBytes(existing), Bytes(10, 'z'));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.file(L"nothing"))));
}

TEST(LogFile, ReopeningReleasesTheFirstFile)
{
    TempDir dir;
    const std::wstring first = dir.file(L"first.log");
    const std::wstring second = dir.file(L"second.log");
    LogFile log;
    ASSERT_TRUE(log.open(first));
    log << L"1";
    // The second open closes the first file, writing its waiting 1 before the new file is made.
    ASSERT_TRUE(log.open(second));
    log << L"2";
    log.close();
    EXPECT_EQ(readBytes(first), (Bytes{0xFF, 0xFE, '1', 0}));
    EXPECT_EQ(readBytes(second), (Bytes{0xFF, 0xFE, '2', 0}));
    // Released: the first file can be removed while the log object lives.
    std::error_code error;
    // Removal must succeed while the log object still lives with the second file open.
    EXPECT_TRUE(std::filesystem::remove(first, error)) << error.message();
}

TEST(LogFile, WritingWhenNotOpenFailsAndStreamingThrows)
{
    LogFile log;
    EXPECT_FALSE(log.isOpen());
    // Before any open, write fails and every streaming form throws.
    EXPECT_FALSE(log.write(L"text"));
    EXPECT_THROW(log << L"text", LoggerException);
    EXPECT_THROW(log << std::wstring(L"text"), LoggerException);
    EXPECT_THROW(log << 0, LoggerException);
    // LogHex goes through LogFile's own operator, which throws when the write of its non-empty
    // text fails.
    EXPECT_THROW(log << LogHex(1), LoggerException);
    // A colour has no text, so nothing is written and nothing fails.
    EXPECT_NO_THROW(log << ConsoleColor(14));
}

TEST(LogFile, TheProcessWideLogStartsClosed)
{
    // Every test that opens it closes it again.
    EXPECT_FALSE(theLog.isOpen());
    // logRecord throws on its first piece, because theLog is closed.
    EXPECT_THROW(logRecord(kLogInfo) << L"lost", LoggerException);
    // ConsoleColor's empty text skips the write, so streaming it to a closed log does not throw.
    EXPECT_NO_THROW(theLog << ConsoleColor(7));
}

TEST(LogFile, WritingAfterCloseThrowsAndLeavesTheFileAsItWas)
{
    TempDir dir;
    const std::wstring path = dir.file(L"closed.log");
    LogFile log;
    ASSERT_TRUE(log.open(path));
    log.close();
    // close cleared opened_, so even the first piece throws and the file keeps only its mark.
    EXPECT_THROW(log << L"late", LoggerException);
    EXPECT_EQ(readBytes(path), kBom);
}

TEST(LogFile, BadPathsFailWithoutLeavingAFile)
{
    TempDir dir;
    std::vector<std::wstring> badPaths = {
        L"",
        dir.file(L"missing-dir/x.log"),
        dir.file(std::wstring(300, L'n') + L".log"),
    };
#ifdef _WIN32
    // Windows-only cases: a backslash path into the missing folder, and a name with '<' and '>'.
    badPaths.push_back(dir.file(L"missing-dir") + L"\\x.log");
    badPaths.push_back(dir.file(L"bad<name>.log"));
#endif
    for (const std::wstring& path : badPaths) {
        LogFile log;
        EXPECT_FALSE(log.open(path)) << path.size();
        EXPECT_FALSE(log.isOpen());
        EXPECT_THROW(log << L"x", LoggerException);
    }
    // No failed open may leave anything in the directory.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(LogFile, ReadOnlyFileIsNotReplaced)
{
    TempDir dir;
    const std::wstring path = dir.file(L"readonly.log");
    writeBytes(path, "keep");
    // Removes write permission for owner, group and others.
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    const auto makeWritable = [&] {
        std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    };
#ifndef _WIN32
    // If appending still succeeds, this process ignores the permissions, so the test restores
    // write access and skips.
    if (std::ofstream(std::filesystem::path(path), std::ios::app)) {
        makeWritable();
        GTEST_SKIP() << "this process may write read-only files (root)";
    }
#endif
    LogFile log;
    EXPECT_FALSE(log.open(path));
    EXPECT_FALSE(log.isOpen());
    // The failed open must not truncate the file.
    EXPECT_EQ(readBytes(path), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(dir.entries().size(), 1u);
    makeWritable();
}
