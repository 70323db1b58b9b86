// The emulator's paged copies of a file: the same bytes and results as a
// copy made in advance, reads of only the pages the code touches, and a
// source that is never written.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "emu/EmuStatus.h"
#include "emu/MicroEmulator.h"
#include "emu/PagedCopy.h"
#include "streams/GenericMemoryStream.h"

using namespace emustatus;

namespace {

constexpr uint32_t kBase = 0x401000;
constexpr uint32_t kFrom = 0x200; // where the copied part starts in the file
constexpr uint32_t kSize = 0x6000;

// A file in memory that counts the reads made of it.
class CountingFile : public streams::MemoryStream {
public:
    CountingFile(uint8_t* bytes, uint32_t size) : streams::MemoryStream(bytes, size) { }
    int32_t peekAt(void* buf, uint32_t len, int64_t offset) override
    {
        ++reads;
        return streams::MemoryStream::peekAt(buf, len, offset);
    }
    int reads = 0;
};

// Code at the copy's start that writes dwords across the page boundaries
// at 0x1000 and 0x2000 and at the very end, reads two back and adds a dword
// of page 3 that nothing wrote, then stops at INT3.
std::vector<uint8_t> FileWithCode()
{
    std::vector<uint8_t> file(kFrom + kSize, 0);
    for (uint32_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 7 + 3);
    const std::vector<uint8_t> code = {
        0xB8, 0x11, 0x22, 0x33, 0x44,       // mov eax, 0x44332211
        0xA3, 0xFE, 0x1F, 0x40, 0x00,       // mov [0x401FFE], eax
        0x89, 0x05, 0xFD, 0x2F, 0x40, 0x00, // mov [0x402FFD], eax
        0x89, 0x05, 0xFC, 0x6F, 0x40, 0x00, // mov [0x406FFC], eax (the last dword)
        0x8B, 0x1D, 0xFF, 0x1F, 0x40, 0x00, // mov ebx, [0x401FFF]
        0x03, 0x1D, 0xFD, 0x2F, 0x40, 0x00, // add ebx, [0x402FFD]
        0x03, 0x1D, 0x00, 0x48, 0x40, 0x00, // add ebx, [0x404800]
        0xCC,                               // int3
    };
    std::memcpy(file.data() + kFrom, code.data(), code.size());
    return file;
}

bool StopAtInt3(MicroEmulator* e, void*)
{
    return e->current.mnemonic != MN_INT3;
}

} // namespace

TEST(PagedCopy, RunsAsACopyMadeInAdvanceAndNeverWritesTheFile)
{
    std::vector<uint8_t> file = FileWithCode();
    const std::vector<uint8_t> original = file;

    std::vector<uint8_t> advance(file.begin() + kFrom, file.end());
    MicroEmulator reference;
    ASSERT_TRUE(reference.LoadBuffer(advance.data(), kSize, StopAtInt3, kBase, kBase));
    ASSERT_TRUE(reference.Run(nullptr, 0, 0));

    CountingFile source(file.data(), uint32_t(file.size()));
    MicroEmulator paged;
    ASSERT_TRUE(paged.LoadCopy(&source, kFrom, kSize, StopAtInt3, kBase, kBase));
    ASSERT_TRUE(paged.Run(nullptr, 0, 0));

    EXPECT_EQ(paged.ebx, reference.ebx);
    EXPECT_EQ(paged.eip, reference.eip);
    EXPECT_EQ(paged.executedCount, reference.executedCount);
    std::vector<uint8_t> seen(kSize);
    ASSERT_EQ(paged.AccessMemory(true, kBase, seen.data(), kSize), kSize);
    EXPECT_EQ(seen, advance);
    EXPECT_EQ(file, original) << "the source was written";
}

TEST(PagedCopy, ReadsOnlyThePagesTouched)
{
    std::vector<uint8_t> file = FileWithCode();
    CountingFile source(file.data(), uint32_t(file.size()));
    MicroEmulator emu;
    ASSERT_TRUE(emu.LoadCopy(&source, kFrom, kSize, StopAtInt3, kBase, kBase));
    EXPECT_EQ(source.reads, 0);
    ASSERT_TRUE(emu.Run(nullptr, 0, 0));
    // Pages 0 to 2 (code and the two boundaries), 3 (the read at 0x3800)
    // and 5 (the last dword); page 4 is never touched.
    EXPECT_EQ(source.reads, 5);
    uint8_t byte = 0;
    ASSERT_EQ(emu.AccessMemory(true, kBase + 0x1000, &byte, 1), 1u);
    EXPECT_EQ(source.reads, 5) << "a page is read once";
}

TEST(PagedCopy, AShortSourceFaultsWhereItEnds)
{
    std::vector<uint8_t> file = FileWithCode();
    // The file ends inside the copy's third page.
    CountingFile source(file.data(), kFrom + 0x2800);
    MicroEmulator emu;
    ASSERT_TRUE(emu.LoadCopy(&source, kFrom, kSize, StopAtInt3, kBase, kBase));
    EXPECT_FALSE(emu.Run(nullptr, 0, 0));
    EXPECT_EQ(emu.status, kAccessViolation);
    EXPECT_EQ(emu.faultAddress, 0x402FFDu);

    PagedCopy copy(&source, kFrom, kSize);
    uint8_t bytes[16] = {};
    EXPECT_EQ(copy.peekAt(bytes, 16, 0x0FF8), 16) << "across a page boundary";
    EXPECT_EQ(std::memcmp(bytes, file.data() + kFrom + 0x0FF8, 16), 0);
    EXPECT_EQ(copy.peekAt(bytes, 16, 0x2FF8), -1);
    EXPECT_EQ(copy.peekAt(bytes, 16, kSize - 8), -1) << "the last page can't be read either";
    EXPECT_EQ(copy.peekAt(bytes, 16, kSize), 0);
    EXPECT_EQ(copy.span(0x0FFE, 4), nullptr) << "a span never crosses a page";
    EXPECT_NE(copy.span(0x0FFC, 4), nullptr);
}
