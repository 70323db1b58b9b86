// The handlers judge the file the look holds: when the folder is renamed
// away and another put in its place, or the file replaced under its name,
// after the look and before any handler has read a byte, every handler
// still reads the held file, in the detection phase and in the cleaning
// phase (where the swap is then refused as before). The file is replaced by
// moving it out of its folder: Wine will not replace a file that is open.

#include "cleaner/tests/CleanerArea_win.h"

#include "variants/VariantHandlers.h"

namespace {

using namespace cleanertest;

// Asked first: makes the swap when the verdict begins, recognises nothing.
class SwapFirst : public IMorbaneVariant {
public:
    explicit SwapFirst(std::function<void()> swap) : swap_(std::move(swap)) { }
    bool detect(const std::wstring&) override
    {
        if (swap_)
            std::exchange(swap_, nullptr)();
        return false;
    }
    bool clean(const std::wstring&, bool*, bool*, bool*) override { return false; }

private:
    std::function<void()> swap_;
};

class HeldFileRead : public CleanerArea { };

TEST_F(HeldFileRead, ASwapAfterTheLookFeedsNoHandlerOtherBytes)
{
    enum class Swap { File, Folder };
    struct Case {
        const char* what;
        Swap swap;
        factory::Generation generation;
    };
    const Case cases[] = {
        {"file replaced, basic", Swap::File, factory::Generation::Basic},
        {"file replaced, H", Swap::File, factory::Generation::H},
        {"file replaced, J", Swap::File, factory::Generation::J},
        {"file replaced, K", Swap::File, factory::Generation::K},
        {"folder swapped, basic", Swap::Folder, factory::Generation::Basic},
        {"folder swapped, I", Swap::Folder, factory::Generation::I},
        {"folder swapped, J", Swap::Folder, factory::Generation::J},
        {"folder swapped, K", Swap::Folder, factory::Generation::K},
    };
    const std::vector<uint8_t> decoy = factory::makeHostProgram(5, L"decoy.exe", 0x1800).bytes;
    int round = 0;
    for (const Case& c : cases) {
        for (bool detection : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (detection ? ", detection" : ", cleaning"));
            const std::wstring sub = folder(L"sub" + std::to_wstring(++round));
            const std::wstring away = root_.file(L"away" + std::to_wstring(round));
            const factory::Sample sample = sampleOf(c.generation, 60 + round, L"host.exe");
            const std::wstring infected = put(sub + L"\\inf.exe", sample.file);
            int swaps = 0;
            auto swap = [&] {
                ++swaps;
                if (c.swap == Swap::File) {
                    ASSERT_TRUE(CreateDirectoryW(away.c_str(), nullptr));
                    ASSERT_TRUE(MoveFileExW(infected.c_str(), (away + L"\\inf.exe").c_str(), 0)) << GetLastError();
                } else {
                    ASSERT_TRUE(MoveFileExW(sub.c_str(), away.c_str(), 0)) << GetLastError();
                    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
                }
                put(infected, decoy);
            };
            std::vector<std::unique_ptr<IMorbaneVariant>> handlers;
            handlers.push_back(std::make_unique<SwapFirst>(swap));
            for (std::unique_ptr<IMorbaneVariant>& handler : makeVariantHandlers())
                handlers.push_back(std::move(handler));
            TestCleaner cleaner(std::move(handlers));
            cleaner.detectionPhase = detection;

            EXPECT_EQ(cleaner.processFile(infected), !detection);
            EXPECT_EQ(swaps, 1);
            if (detection) {
                EXPECT_EQ(cleaner.status, MorbaneCleaner::kThreatFound);
                EXPECT_TRUE(logged(L"WARNING: Found malicious file during detection: '" + infected + L"'"));
            } else {
                EXPECT_TRUE(logged(L"ERROR: File or its folder was replaced since it was examined; nothing is done "
                                   L"to it: '" +
                                   infected + L"'"));
            }
            // Nothing was done to either file.
            EXPECT_EQ(bytesOf(infected), decoy);
            EXPECT_EQ(namesMatching(sub, L"(?!\\.\\.?$).*"), std::vector<std::wstring>{L"inf.exe"});
            EXPECT_EQ(namesMatching(away, L"(?!\\.\\.?$).*"), std::vector<std::wstring>{L"inf.exe"});
            EXPECT_EQ(bytesOf(away + L"\\inf.exe"), sample.file);
        }
    }
}

} // namespace
