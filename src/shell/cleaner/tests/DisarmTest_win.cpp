// Disarming: the new name, refused and colliding renames, the access-list
// reset, and the verdicts of a file that a handler does not take.

#include "cleaner/LookedAtFile.h"
#include "cleaner/tests/CleanerArea_win.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"

namespace {

using namespace cleanertest;

class Disarm : public CleanerArea {
protected:
    using Rename = std::function<uint32_t(const LookedAtFile&, const std::wstring&)>;

    Disarm() : tree_(folder(L"tree"))
    {
        auto variant = std::make_unique<PathVariant>();
        variant->recognises = [this](const std::wstring& path) { return path.compare(0, tree_.size(), tree_) == 0; };
        variant_ = variant.get();
        cleaner_ = std::make_unique<TestCleaner>(handlersOf(std::move(variant)));
        cleaner_->detectionPhase = false;
        const Rename rename = cleaner_->disarmSystem.rename;
        cleaner_->disarmSystem.rename = [this, rename](const LookedAtFile& file, const std::wstring& to) {
            renames_.push_back(to);
            return renameResult_ ? renameResult_(file, to) : rename(file, to);
        };
        cleaner_->disarmSystem.resetSecurity = [this](const LookedAtFile& file) {
            resets_.push_back(file.path());
            return resetResult_;
        };
    }
    std::wstring file(const std::wstring& name, const std::string& content = "MZ")
    {
        return put(tree_ + L"\\" + name, std::vector<uint8_t>(content.begin(), content.end()));
    }
    // The numbers drawn, one per attempt; the last one repeats.
    void drawNumbers(std::vector<uint32_t> numbers)
    {
        cleaner_->disarmSystem.drawNumber = [numbers, next = std::size_t(0)]() mutable {
            const uint32_t n = numbers[std::min(next, numbers.size() - 1)];
            ++next;
            return n;
        };
    }
    std::wstring failedLine(const std::wstring& path, const wchar_t* hex) const
    {
        return L"ERROR: Failed to disarm the following file: '" + path + L"'. (" + hex;
    }
    int resetLines() const { return countOf(std::wstring(L"INFO: ") + engine::text::kResettingFileSecurity); }

    std::wstring tree_;
    PathVariant* variant_ = nullptr;
    std::unique_ptr<TestCleaner> cleaner_;
    std::vector<std::wstring> renames_;
    std::vector<std::wstring> resets_;
    Rename renameResult_;
    bool resetResult_ = true;
};

TEST_F(Disarm, LockedFileIsReportedWithTheSystemError)
{
    const std::wstring path = file(L"locked.exe");
    // Open without delete sharing: the rename is refused with a sharing
    // violation, which is not retried.
    const HANDLE lock =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(cleaner_->disarmFile(path));
    CloseHandle(lock);
    EXPECT_EQ(renames_.size(), 1u);
    EXPECT_TRUE(resets_.empty());
    EXPECT_TRUE(logged(failedLine(path, L"00000020")));
    EXPECT_TRUE(exists(path));
}

TEST_F(Disarm, AccessDeniedIsRetriedNineTimesWithOneReset)
{
    const std::wstring path = file(L"denied.exe");
    renameResult_ = [](const LookedAtFile&, const std::wstring&) -> uint32_t { return ERROR_ACCESS_DENIED; };
    resetResult_ = false;
    EXPECT_FALSE(cleaner_->disarmFile(path));
    EXPECT_EQ(renames_.size(), 9u);
    EXPECT_EQ(resets_, std::vector<std::wstring>{path});
    EXPECT_EQ(resetLines(), 1);
    EXPECT_EQ(countOf(L"ERROR: " + engine::filled(engine::text::kFileSecurityNotReset, {path})), 1);
    EXPECT_TRUE(logged(failedLine(path, L"00000005")));
    EXPECT_TRUE(exists(path));

    // Once the reset helped, the next attempt renames.
    const std::wstring second = file(L"denied2.exe");
    renames_.clear();
    resets_.clear();
    resetResult_ = true;
    int calls = 0;
    const Rename real = defaultDisarmSystem().rename;
    renameResult_ = [&calls, real](const LookedAtFile& file, const std::wstring& to) -> uint32_t {
        return ++calls == 1 ? ERROR_ACCESS_DENIED : real(file, to);
    };
    drawNumbers({1, 2});
    EXPECT_TRUE(cleaner_->disarmFile(second));
    EXPECT_EQ(renames_.size(), 2u);
    EXPECT_EQ(resets_.size(), 1u);
    EXPECT_TRUE(
        logged(L"INFO: Processed malware's file from: [" + second + L"] to: [" + tree_ + L"\\denied2-0002.exe.virus]"));
}

// A file that already bears the drawn name is never replaced: another
// number is drawn, and the attempt counts.
TEST_F(Disarm, ExistingNameIsKeptAndAnotherNumberDrawn)
{
    const std::wstring path = file(L"a.exe", "malware");
    const std::wstring taken = file(L"a-0042.exe.virus", "keep me");
    drawNumbers({42, 42, 7});
    EXPECT_TRUE(cleaner_->disarmFile(path));
    EXPECT_EQ(renames_, (std::vector<std::wstring>{taken, taken, tree_ + L"\\a-0007.exe.virus"}));
    EXPECT_EQ(bytesOf(taken), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(bytesOf(tree_ + L"\\a-0007.exe.virus"), (std::vector<uint8_t>{'m', 'a', 'l', 'w', 'a', 'r', 'e'}));
    EXPECT_TRUE(resets_.empty());

    // Every attempt collides: nine tries, then the failure with the error.
    const std::wstring blocked = file(L"b.exe", "malware");
    const std::wstring blocker = file(L"b-0042.exe.virus", "keep me");
    renames_.clear();
    drawNumbers({42});
    EXPECT_FALSE(cleaner_->disarmFile(blocked));
    EXPECT_EQ(renames_.size(), 9u);
    EXPECT_TRUE(logged(failedLine(blocked, L"000000B7")) || logged(failedLine(blocked, L"00000050")));
    EXPECT_EQ(bytesOf(blocker), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_TRUE(exists(blocked));
}

TEST_F(Disarm, VerdictsOfFilesNotRenamed)
{
    // Already disarmed: nothing is renamed.
    const std::wstring virus = file(L"old.virus");
    EXPECT_TRUE(cleaner_->disarmFile(virus));
    EXPECT_TRUE(logged(L"INFO: Processed malware's file: [" + virus + L"]"));
    EXPECT_TRUE(renames_.empty());
    // ... and never even tested.
    EXPECT_FALSE(cleaner_->isMaliciousFile(virus));
    EXPECT_FALSE(cleaner_->isMaliciousFile(file(L"old.virus2")));
    EXPECT_TRUE(cleaner_->isMaliciousFile(file(L"old.VIRUS")));
    EXPECT_FALSE(cleaner_->isMaliciousFile(tree_));

    // A file the handler does not take keeps its name.
    variant_->handles = false;
    const std::wstring kept = file(L"kept.exe");
    EXPECT_TRUE(cleaner_->processFile(kept));
    EXPECT_TRUE(logged(L"INFO: File couldn't be processed properly. Most likely it's not malicious: [" + kept +
                       L"]. Leaving it."));
    EXPECT_TRUE(logged(L"ERROR: Couldn't either disinfect file and disarm it!"));
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(renames_.empty());

    // Cleaning without a recognising handler first.
    EXPECT_FALSE(cleaner_->cleanOrDisarmFile(kept));
    EXPECT_TRUE(logged(L"ERROR: VCDF01: Consistency!"));
}

TEST_F(Disarm, RunEntryNames)
{
    const std::wstring malicious = file(L"run.exe");
    struct Case {
        const wchar_t* name;
        bool expected;
    };
    const Case cases[] = {
        {L"", true},
        {L"abcdefgh.exe", true},
        {L"ABCDEFGH.EXE", true},
        {L"Updater", false},
        {L"abcdefg1.exe", false},
        {L"abcdefg.exe", false},
        {L"abcdefghi.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleaner_->isMaliciousRunEntry(c.name, malicious), c.expected) << narrow(c.name);
    EXPECT_FALSE(cleaner_->isMaliciousRunEntry(L"abcdefgh.exe", root_.file(L"elsewhere.exe")));
}

} // namespace
