/*
 * Tests of the cleaner's command-line parsing, its threat name and its usage line, each checked in
 * the captured log and in what the console printed. Each test sends the console to an anonymous
 * pipe in SetUp and restores the standard handles in TearDown. shown() drains the pipe without
 * blocking.
 */
#include "cleaner/MorbaneCleaner.h"
#include "console/ConsoleHandler.h"
#include "log/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// The console writes into a pipe that the test reads.
class CleanerArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing reads the pipe until shown() is called, so its 64 KiB (1 << 16) buffer must hold
        // all a test prints; a full pipe would block the console's write.
        ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 16));
        theConsole.attach(write_, GetStdHandle(STD_INPUT_HANDLE));
    }
    void TearDown() override
    {
        // The standard handles go back before the pipe is closed, so later tests never print into
        // a closed handle.
        theConsole.attach(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_INPUT_HANDLE));
        CloseHandle(write_);
        CloseHandle(read_);
    }
    std::string shown() const
    {
        std::string text;
        DWORD available = 0;
        // PeekNamedPipe only reports waiting bytes, so the loop ends once the pipe is empty
        // instead of blocking in ReadFile.
        while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string chunk(available, '\0');
            DWORD read = 0;
            ReadFile(read_, chunk.data(), available, &read, nullptr);
            text.append(chunk, 0, read);
        }
        return text;
    }

    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

TEST_F(CleanerArgumentsTest, KeepsExistingPathsInOrderAndReportsMissingOnes)
{
    LogCapture log;
    const std::wstring directory = log.directory().path().wstring();
    const std::wstring file = log.path(); // the capture file itself exists
    const std::wstring missing = directory + L"\\missing.exe";

    MorbaneCleaner cleaner;
    // "/x" is left out of both the kept paths and the log records, while the missing path is
    // reported and dropped.
    EXPECT_TRUE(cleaner.parseArguments({file, L"/x", missing, directory}));
    EXPECT_EQ(cleaner.userPaths(), (std::vector<std::wstring>{file, directory}));

    const std::vector<std::wstring> records = log.records();
    EXPECT_EQ(records, (std::vector<std::wstring>{
                           L"INFO: User-specified path will be scanned: '" + file,
                           L"ERROR: Specified path doesn't exist: '" + missing + L"'",
                           L"ERROR:   It will be skipped in further scanning.",
                           L"INFO: User-specified path will be scanned: '" + directory,
                       }));
    const std::string text = shown();
    EXPECT_NE(text.find("It will be skipped in further scanning.\r\n"), std::string::npos);
}

TEST_F(CleanerArgumentsTest, AFailedWriteRefusesTheCommandLine)
{
    // With the shared log closed, the record for this missing path can't be written, and
    // parseArguments is expected to return false.
    theLog.close();
    MorbaneCleaner cleaner;
    EXPECT_FALSE(cleaner.parseArguments({L"C:\\certainly\\not\\there"}));
}

TEST_F(CleanerArgumentsTest, NamesTheThreatAndPrintsItsUsageLine)
{
    LogCapture log;
    MorbaneCleaner cleaner;
    EXPECT_EQ(cleaner.threatName(), L"Win32/Morbane");
    EXPECT_EQ(cleaner.threatName().size(), 13u);
    EXPECT_EQ(cleaner.additionalInformation(), L"");
    cleaner.printUsage();
    EXPECT_EQ(log.records(), std::vector<std::wstring>{L"  filename(s) or directory name(s) to scan & disinfect"});
    EXPECT_EQ(shown(), "  filename(s) or directory name(s) to scan & disinfect\r\n");
    EXPECT_EQ(theConsole.attribute(), 14);
}

} // namespace
