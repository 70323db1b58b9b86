// Disarming: the new name, refused and colliding renames, the access-list
// reset, and the verdicts of a file that a handler does not take.

#include "cleaner/tests/CleanerArea_win.h"
#include "engine/ForwardingHeldFile.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"

namespace {

using namespace cleanertest;

class Disarm : public CleanerArea {
protected:
    // Answers a rename in place of the system while it gives a value.
    using Rename = std::function<std::optional<uint32_t>()>;

    // The rename, the reset and the number as the test sets them, every
    // rename and reset recorded.
    class Recording : public engine::ForwardingHeldFile {
    public:
        explicit Recording(Disarm& test) : test_(test) { }
        uint32_t rename(const std::wstring& newName) override
        {
            test_.renames_.push_back(pathNamed(newName));
            if (test_.renameResult_)
                if (const std::optional<uint32_t> error = test_.renameResult_())
                    return *error;
            return real().rename(newName);
        }
        bool resetSecurity() override
        {
            test_.resets_.push_back(path());
            return test_.resetResult_;
        }
        uint32_t drawNumber() override
        {
            if (test_.numbers_.empty())
                return real().drawNumber();
            // The last one repeats.
            return test_.numbers_[std::min(test_.next_++, test_.numbers_.size() - 1)];
        }

    private:
        Disarm& test_;
    };

    Disarm() : tree_(folder(L"tree")), recording_(*this)
    {
        auto variant = std::make_unique<PathVariant>();
        variant->recognises = [this](const std::wstring& path) { return path.compare(0, tree_.size(), tree_) == 0; };
        variant_ = variant.get();
        cleaner_ = std::make_unique<TestCleaner>(handlersOf(std::move(variant)));
        cleaner_->detectionPhase = false;
        cleaner_->heldFiles = &recording_;
    }
    std::wstring file(const std::wstring& name, const std::string& content = "MZ")
    {
        return put(tree_ + L"\\" + name, std::vector<uint8_t>(content.begin(), content.end()));
    }
    // The numbers drawn, one per attempt; the last one repeats.
    void drawNumbers(std::vector<uint32_t> numbers)
    {
        numbers_ = std::move(numbers);
        next_ = 0;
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
    std::vector<uint32_t> numbers_;
    std::size_t next_ = 0;
    Recording recording_;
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
    renameResult_ = []() -> std::optional<uint32_t> { return ERROR_ACCESS_DENIED; };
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
    renameResult_ = [&calls]() -> std::optional<uint32_t> {
        if (++calls == 1)
            return ERROR_ACCESS_DENIED;
        return std::nullopt;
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
