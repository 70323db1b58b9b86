// Address conversions, reads of the mapped image and the import walk on
// crafted images whose mapped layout is known here.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "pe/tests/ParsedImage.h"

using petest::ParsedImage;
using petest::TestImage;

namespace {

constexpr uint32_t kNone = PeImage::kNone;

// The default image as mapped: headers [0, 0x1000) with 0x400 file bytes,
// .text [0x1000, 0x3000) with 0x1400 from 0x400, .data [0x3000, 0x5000)
// with 0x200 from 0x1800; the rest zeros.
std::vector<uint8_t> mappedDefault(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> m(0x5000, 0);
    std::memcpy(&m[0], &file[0], 0x400);
    std::memcpy(&m[0x1000], &file[0x400], 0x1400);
    std::memcpy(&m[0x3000], &file[0x1800], 0x200);
    return m;
}

TEST(PeAddress, ConversionsOfTheDefaultImage)
{
    ParsedImage parsed{TestImage{}};
    PeImage& image = parsed.image;
    ASSERT_EQ(image.error(), 0);

    const struct {
        int32_t rva;
        uint32_t offset;
        uint32_t section;
    } rvaCases[] = {
        {0, 0, 0},
        {0x3FF, 0x3FF, 0},
        {0x400, kNone, 0}, // the headers' zero-filled tail
        {0xFFF, kNone, 0},
        {0x1000, 0x400, 1},
        {0x1010, 0x410, 1},
        {0x23FF, 0x17FF, 1},
        {0x2400, kNone, 1}, // .text's zero-filled tail
        {0x2FFF, kNone, 1},
        {0x3000, 0x1800, 2},
        {0x31FF, 0x19FF, 2},
        {0x3200, kNone, 2},
        {0x4FFF, kNone, 2},
        {0x5000, kNone, kNone}, // past the image
        {0x7FFFFFFF, kNone, kNone},
        {-1, kNone, kNone}, // negative: no answer without searching
        {INT_MIN, kNone, kNone},
    };
    for (const auto& c : rvaCases) {
        EXPECT_EQ(image.rvaToOffset(c.rva), c.offset) << std::hex << c.rva;
        EXPECT_EQ(image.sectionOfRva(c.rva), c.section) << std::hex << c.rva;
    }

    const struct {
        uint32_t offset;
        uint32_t rva;
    } offsetCases[] = {
        {0, 0},           {0x3FF, 0x3FF},   {0x400, 0x1000}, {0x17FF, 0x23FF},
        {0x1800, 0x3000}, {0x19FF, 0x31FF}, {0x1A00, kNone}, {0xFFFFFFFF, kNone},
    };
    for (const auto& c : offsetCases)
        EXPECT_EQ(image.offsetToRva(c.offset), c.rva) << std::hex << c.offset;
}

// Reads in random order (so the one-entry cache is hit and replaced) agree
// with the mapped layout, zero-filled tails included; the image stream holds
// the same bytes.
TEST(PeAddress, ReadsMatchTheMappedImage)
{
    ParsedImage parsed{TestImage{}};
    PeImage& image = parsed.image;
    ASSERT_EQ(image.error(), 0);
    const std::vector<uint8_t> mapped = mappedDefault(parsed.file.bytes());

    std::vector<uint8_t> all(0x6000);
    EXPECT_EQ(image.readAtRva(all.data(), 0x6000, 0), 0x5000u); // stops at the end of the table
    all.resize(0x5000);
    EXPECT_EQ(all, mapped);

    // .text's file bytes running into its zero-filled tail.
    uint8_t edge[0x20];
    EXPECT_EQ(image.readAtRva(edge, sizeof edge, 0x23F0), sizeof edge);
    EXPECT_EQ(std::memcmp(edge, &parsed.file.bytes()[0x17F0], 0x10), 0);
    EXPECT_EQ(std::memcmp(edge + 0x10, std::vector<uint8_t>(0x10, 0).data(), 0x10), 0);

    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        const uint32_t rva = rng() % 0x5000;
        const uint32_t len = rng() % 0x1800 + 1;
        std::vector<uint8_t> got(len, 0xCC);
        const uint32_t want = std::min<uint32_t>(len, 0x5000 - rva);
        ASSERT_EQ(image.readAtRva(got.data(), len, rva), want) << std::hex << rva << " " << len;
        ASSERT_EQ(std::memcmp(got.data(), &mapped[rva], want), 0) << std::hex << rva << " " << len;
    }

    streams::CStreamChain* stream = image.imageStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 0x5000u);
    std::vector<uint8_t> viaStream(0x5000);
    EXPECT_EQ(stream->readAt(viaStream.data(), 0x5000, 0), 0x5000);
    EXPECT_EQ(viaStream, mapped);
}

TEST(PeAddress, ReadAcrossAdjacentSections)
{
    TestImage draft;
    draft.sections = {{".text", 0x1000, 0x2000, 0x400, 0x2000}, {".data", 0x3000, 0x1800, 0x2400, 0x200}};
    ParsedImage parsed(draft);
    ASSERT_EQ(parsed.image.error(), 0);
    uint8_t buf[0x20];
    EXPECT_EQ(parsed.image.readAtRva(buf, sizeof buf, 0x2FF0), sizeof buf);
    EXPECT_EQ(std::memcmp(buf, &parsed.file.bytes()[0x23F0], sizeof buf), 0);
}

// Section alignment 0x2000 leaves unmapped gaps after the headers' page and
// after each section's last page.
TEST(PeAddress, ReadStopsAtAGap)
{
    TestImage draft;
    draft.sectionAlignment = 0x2000;
    draft.sections = {{".text", 0x2000, 0x1000, 0x400, 0x1000}, {".data", 0x4000, 0x1000, 0x1400, 0x200}};
    draft.sizeOfImage = 0x6000;
    ParsedImage parsed(draft);
    PeImage& image = parsed.image;
    ASSERT_EQ(image.error(), 0);

    uint8_t buf[0x20];
    EXPECT_EQ(image.readAtRva(buf, sizeof buf, 0xFF0), 0x10u);
    EXPECT_EQ(image.readAtRva(buf, sizeof buf, 0x2FF0), 0x10u);
    EXPECT_EQ(std::memcmp(buf, &parsed.file.bytes()[0x13F0], 0x10), 0);
    EXPECT_EQ(image.readAtRva(buf, sizeof buf, 0x1000), kNone);
    EXPECT_EQ(image.sectionOfRva(0x3000), kNone);
    EXPECT_EQ(image.rvaToOffset(0x3800), kNone);

    // The image stream fails in a gap and reads zeros in a tail.
    streams::CStreamChain* stream = image.imageStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 0x5000u);
    EXPECT_EQ(stream->readAt(buf, sizeof buf, 0x2FF0), -1);
    EXPECT_EQ(stream->readAt(buf, sizeof buf, 0x4800), int32_t(sizeof buf));
    EXPECT_EQ(buf[0] | buf[0x1F], 0);
}

// An empty section shares its address with the next; a last section without
// file bytes (uninitialised data) still answers at its first byte.
TEST(PeAddress, EntriesWithoutFileBytes)
{
    TestImage draft;
    draft.sections = {
        {".text", 0x1000, 0x2000, 0x400, 0x2000},
        {".empty", 0x3000, 0, 0, 0},
        {".data", 0x3000, 0x1000, 0x2400, 0x200},
        {".bss", 0x4000, 0x1000, 0, 0},
    };
    ParsedImage parsed(draft);
    PeImage& image = parsed.image;
    ASSERT_EQ(image.error(), 0);
    EXPECT_EQ(image.section(2)->VirtualSize, 0u);

    EXPECT_EQ(image.sectionOfRva(0x3000), 3u);
    EXPECT_EQ(image.rvaToOffset(0x3000), 0x2400u);
    EXPECT_EQ(image.sectionOfRva(0x4000), 4u);
    EXPECT_EQ(image.sectionOfRva(0x4001), 4u);
    EXPECT_EQ(image.rvaToOffset(0x4001), kNone);

    uint8_t buf[0x20];
    EXPECT_EQ(image.readAtRva(buf, sizeof buf, 0x2FF0), sizeof buf); // through the empty entry
    EXPECT_EQ(std::memcmp(buf, &parsed.file.bytes()[0x23F0], sizeof buf), 0);
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(image.readAtRva(buf, sizeof buf, 0x4000), sizeof buf);
    EXPECT_EQ(buf[0] | buf[0x1F], 0);
}

// Writes a NUL-terminated text at a file offset of the draft.
void put(TestImage& draft, uint32_t offset, const std::string& text)
{
    draft.patches.push_back({offset, std::vector<uint8_t>(text.begin(), text.end() + 1)});
}

void putWords(TestImage& draft, uint32_t offset, std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.begin(), bytes.size());
    draft.patches.push_back({offset, bytes});
}

// .data (RVA 0x3000, file 0x1800) holds two descriptors: one with a lookup
// list, one without (OriginalFirstThunk 0), whose address list has an
// import by ordinal.
TestImage withImports()
{
    TestImage draft;
    draft.directories[pe::kDirectoryImport] = {0x3000, 60};
    putWords(draft, 0x1800, {0x3080, 0, 0, 0x3100, 0x3090, 0, 0, 0, 0x3110, 0x30A0, 0, 0, 0, 0, 0});
    putWords(draft, 0x1880, {0x3120, 0x3130, 0, 0, 0x3120, 0x3130, 0, 0, 0x80000005, 0x3140, 0});
    put(draft, 0x1900, "KERNEL32.dll");
    put(draft, 0x1910, "user32.dll");
    put(draft, 0x1922, "GetProcAddress");
    put(draft, 0x1932, "ExitProcess");
    put(draft, 0x1942, "MessageBoxW");
    return draft;
}

TEST(PeImports, DescriptorsThunksAndNames)
{
    ParsedImage parsed(withImports());
    PeImage& image = parsed.image;
    ASSERT_EQ(image.error(), 0);
    const uint64_t position = parsed.file.stream().tell();
    ASSERT_TRUE(image.buildImports());
    EXPECT_EQ(parsed.file.stream().tell(), position);
    ASSERT_EQ(image.imports().size(), 2u);

    ImportEntry& kernel = image.imports()[0];
    EXPECT_EQ(kernel.image, &image);
    EXPECT_EQ(kernel.descriptor.Name, 0x3100u);
    EXPECT_EQ(kernel.thunkList, 0x3080u); // the lookup list
    EXPECT_EQ(kernel.thunkCount, 2u);
    EXPECT_EQ(kernel.importThunk(1), 0x3130u);
    char name[256];
    EXPECT_EQ(kernel.importName(0, name), 14u);
    EXPECT_STREQ(name, "GetProcAddress");
    EXPECT_EQ(kernel.importName(1, name), 11u);
    EXPECT_STREQ(name, "ExitProcess");

    ImportEntry& user = image.imports()[1];
    EXPECT_EQ(user.thunkList, 0x30A0u); // no lookup list: the address list
    EXPECT_EQ(user.thunkCount, 2u);
    EXPECT_EQ(user.importName(0, name), kNone); // by ordinal
    EXPECT_EQ(user.importName(1, name), 11u);
    EXPECT_STREQ(name, "MessageBoxW");
    EXPECT_EQ(user.importThunk(0x800), ~uint64_t(0)); // past the end of the image
}

TEST(PeImports, MissingTruncatedAndRunaway)
{
    {
        ParsedImage parsed{TestImage{}};
        EXPECT_FALSE(parsed.image.buildImports());
        EXPECT_EQ(parsed.image.error(), 0);
    }
    {
        // The descriptor table runs off the end of the image.
        TestImage draft;
        draft.directories[pe::kDirectoryImport] = {0x4FF8, 20};
        ParsedImage parsed(draft);
        ASSERT_EQ(parsed.image.error(), 0);
        EXPECT_FALSE(parsed.image.buildImports());
        EXPECT_EQ(parsed.image.error(), 1);
    }
    {
        // 100000 descriptors end the walk.
        TestImage draft;
        const uint32_t tableSize = (PeImage::kMaxImports + 1) * 20;
        draft.sections = {{".idata", 0x1000, 0x200000, 0x400, tableSize}};
        draft.sizeOfImage = 0x201000;
        draft.directories[pe::kDirectoryImport] = {0x1000, tableSize};
        std::vector<uint8_t> table(tableSize);
        for (uint32_t i = 0; i < PeImage::kMaxImports + 1; ++i) {
            const uint32_t descriptor[5] = {0, 0, 0, 0x1000, 0x1F0000}; // an empty address list
            std::memcpy(&table[i * 20], descriptor, sizeof descriptor);
        }
        draft.patches.push_back({0x400, table});
        ParsedImage parsed(draft);
        ASSERT_EQ(parsed.image.error(), 0);
        EXPECT_FALSE(parsed.image.buildImports());
        EXPECT_EQ(parsed.image.error(), 2);
        EXPECT_TRUE(parsed.image.importsTruncated());
        EXPECT_EQ(parsed.image.imports().size(), size_t(PeImage::kMaxImports));
    }
}

} // namespace
