// A report whose file stops growing part-way (a full volume, played by the
// process's file-size limit): every line before the failure is whole, none
// is cut, and nothing is written after it.

#include "report/ReportWriter.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

namespace {

// Lowers the file-size limit for the test's lifetime; writes past it fail
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool active_ = false;
};

TEST(ReportWriter, FullVolumeLeavesOnlyWholeLines)
{
    TempDir dir;
    const std::wstring path = dir.file(L"full.jsonl");
    const std::string line = "{\"type\":\"action\",\"n\":\"" + std::string(39, 'x') + "\"}\n"; // 64 bytes
    ASSERT_EQ(line.size(), 64u);
    size_t written = 0;
    {
        FileSizeLimit limit(1000); // room for 15 lines and a piece of the 16th
        ASSERT_TRUE(limit.active());
        report::ReportWriter writer;
        ASSERT_TRUE(writer.open(path));
        while (written < 100 && writer.writeLine(line))
            ++written;
        EXPECT_NE(writer.error(), 0u);
        EXPECT_FALSE(writer.isOpen());
        EXPECT_FALSE(writer.writeLine(line));
    }
    EXPECT_EQ(written, 15u);
    std::string expected;
    for (size_t i = 0; i < written; ++i)
        expected += line;
    const std::vector<unsigned char> bytes = readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

} // namespace
