// The report file: lines appended whole, an existing file left alone.

#include "report/ReportWriter.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace {

std::string contents(const std::wstring& path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReportWriter, AppendsWholeLinesAndNeverTakesAnExistingFile)
{
    TempDir dir;
    const std::wstring path = dir.file(L"run.jsonl");
    {
        report::ReportWriter writer;
        ASSERT_TRUE(writer.open(path));
        EXPECT_TRUE(writer.writeLine("{\"a\":1}\n"));
        // Not a line: refused, and the report goes on.
        EXPECT_FALSE(writer.writeLine("{\"b\":2}"));
        EXPECT_FALSE(writer.writeLine(""));
        EXPECT_TRUE(writer.writeLine("{\"c\":3}\n"));
        // Each line is in the file before the writer is closed.
        EXPECT_EQ(contents(path), "{\"a\":1}\n{\"c\":3}\n");
    }
    report::ReportWriter second;
    EXPECT_FALSE(second.open(path));
    EXPECT_NE(second.error(), 0u);
    EXPECT_FALSE(second.writeLine("{}\n"));
    EXPECT_EQ(contents(path), "{\"a\":1}\n{\"c\":3}\n");
}

} // namespace
