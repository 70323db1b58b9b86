// A crafted log costs bounded work: one too large, or of too many entries,
// is not walked to its end but counts as one that could still be applied.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "HiveLog.h"
#include "HiveLogFiles.h"
#include "testsupport/SampleWriter.h"
#include "testsupport/TempDir.h"

namespace {

using namespace offlinetest;

std::wstring judged(const std::filesystem::path& path, uint32_t hivePrimary)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const std::wstring why = offline::pendingLog(fd, std::filesystem::file_size(path), hivePrimary);
    ::close(fd);
    return why;
}

TEST(HiveLog, ACraftedLogIsJudgedWithinItsBounds)
{
    TempDir dir;
    // Sparse: its size costs nothing on the disk, and is judged by itself.
    const auto large = dir.path() / "large.LOG1";
    ASSERT_TRUE(factory::writeBytes(large, logBaseBlock(7)));
    std::filesystem::resize_file(large, offline::kMaxLogBytes + 1);
    EXPECT_EQ(judged(large, 7),
              L"it holds " + std::to_wstring(offline::kMaxLogBytes + 1) + L" bytes, too many to judge");

    // Entries of 512 bytes, without pages, all older than the hive.
    std::vector<uint8_t> many = logBaseBlock(7);
    for (unsigned i = 0; i < offline::kMaxLogEntries; ++i)
        appendEntry(many, 6, 0, 0);
    const auto walked = dir.path() / "walked.LOG1";
    ASSERT_TRUE(factory::writeBytes(walked, many));
    EXPECT_EQ(judged(walked, 7), L"");
    appendEntry(many, 6, 0, 0);
    const auto tooMany = dir.path() / "many.LOG1";
    ASSERT_TRUE(factory::writeBytes(tooMany, many));
    EXPECT_EQ(judged(tooMany, 7),
              L"it holds more than " + std::to_wstring(offline::kMaxLogEntries) + L" entries, too many to judge");
}

} // namespace
