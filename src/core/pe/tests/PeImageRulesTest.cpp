// The loader's rules of the header and section steps: one crafted image per
// rule, each with the error it must give.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "pe/tests/ParsedImage.h"

using petest::ParsedImage;
using petest::TestImage;

namespace {

using Mutation = void (*)(TestImage&);

// One table row. `name` labels a failure and, after cleaning, the generated test name. `mutate`
// edits a default valid `TestImage`. `error` is the expected `PeImage::error()`, where 0 means
// accepted.
struct RuleCase {
    const char* name;
    Mutation mutate;
    int32_t error;
};

// Section alignment below a page: each section lies in the file where it
// lies in memory.
void lowAlignment(TestImage& t)
{
    // Both alignments are 0x200, below a page.
    t.fileAlignment = 0x200;
    t.sectionAlignment = 0x200;
    t.sizeOfHeaders = 0x200;
    t.sizeOfImage = 0x800;
    // Each section's VirtualAddress equals its PointerToRawData: .a at 0x200 and .b at 0x600. The
    // raw range of .a (0x200 + 0x400) ends exactly where .b starts. The rows below break this
    // layout one field at a time.
    t.sections = {{".a", 0x200, 0x300, 0x200, 0x400}, {".b", 0x600, 0x100, 0x600, 0x200}};
}

// Switches the builder to the PE32+ optional header with an AMD64 machine and a base above 4 GiB;
// later rows call it first and then add their own change.
void pe32Plus(TestImage& t)
{
    t.pe32 = false;
    t.machine = pe::kMachineAmd64;
    t.imageBase = 0x140000000;
}

// The smallest header form: NT headers at offset 4, over the DOS header,
// whose e_lfanew is then the section alignment.
void overlappingHeaders(TestImage& t)
{
    // The optional header then starts at 0x1C, so its SectionAlignment field lands on e_lfanew at
    // 0x3C. It is written after the DOS header, so sectionAlignment must equal lfanew for the file
    // to point at its own headers.
    t.lfanew = 4;
    t.sectionAlignment = 4;
    t.fileAlignment = 4;
    t.sizeOfHeaders = 0x200;
    t.sizeOfImage = 0x1000;
    t.sections.clear();
    // A directory count far beyond 16 with a file of only 0xB0 bytes;
    // PeNormalisation.OverlappingHeaders checks the count is cut to 7.
    t.numberOfRvaAndSizes = 0x7FFFFFFF;
    t.sizeOfOptionalHeader = 8;
    t.fileSize = 0xB0;
}

// Every row starts from the default valid TestImage and changes only what its name says; the
// expected codes 1, 2 and 3 are compared as they stand.
const RuleCase kRuleCases[] = {
    {"valid PE32", [](TestImage&) {}, 0},
    {"valid PE32+", pe32Plus, 0},
    {"file shorter than the DOS header", [](TestImage& t) { t.fileSize = 63; }, 1},
    {"no MZ", [](TestImage& t) { t.dosMagic = 0x4D5A; }, 1},
    {"e_lfanew past the end of the file", [](TestImage& t) { t.lfanewField = 0x10000; }, 1},
    {"e_lfanew with the top bit set", [](TestImage& t) { t.lfanewField = 0x80000080; }, 1},
    {"file ends inside the file header", [](TestImage& t) { t.fileSize = 0x80 + 20; }, 1},
    {"bad PE signature", [](TestImage& t) { t.signature = 0x00005850; }, 2},
    {"file ends before the magic", [](TestImage& t) { t.fileSize = 0x80 + 24 + 1; }, 1},
    {"unknown magic 0x10C", [](TestImage& t) { t.magic = 0x10C; }, 3},
    {"ROM image magic 0x107", [](TestImage& t) { t.magic = 0x107; }, 3},
    {"PE32 magic with machine AMD64", [](TestImage& t) { t.machine = pe::kMachineAmd64; }, 0},
    {"PE32+ magic with machine i386",
     [](TestImage& t) {
         // Only the machine is swapped back, so the magic and the machine disagree, as in the row
         // above, and both rows are still accepted.
         pe32Plus(t);
         t.machine = pe::kMachineI386;
     },
     0},
    {"machine 0x01C0", [](TestImage& t) { t.machine = 0x01C0; }, 3},
    {"machine 0xAA64", [](TestImage& t) { t.machine = 0xAA64; }, 3},
    {"SizeOfOptionalHeader 0", [](TestImage& t) { t.sizeOfOptionalHeader = 0; }, 2},
    {"SizeOfOptionalHeader short of the PE32 fixed part", [](TestImage& t) { t.sizeOfOptionalHeader = 0x5F; }, 2},
    {"SizeOfOptionalHeader short of the PE32+ fixed part",
     [](TestImage& t) {
         pe32Plus(t);
         t.sizeOfOptionalHeader = 0x6F;
     },
     2},
    {"SizeOfOptionalHeader exactly the PE32 fixed part",
     [](TestImage& t) {
         // With no directories, 0x60 bytes hold the whole optional header, and the section table
         // is written straight after it.
         t.sizeOfOptionalHeader = 0x60;
         t.numberOfRvaAndSizes = 0;
     },
     0},
    {"file ends inside the optional header", [](TestImage& t) { t.fileSize = 0x80 + 24 + 0x40; }, 1},
    {"headers over the DOS header (e_lfanew 4)", overlappingHeaders, 0},
    {"FileAlignment 0", [](TestImage& t) { t.fileAlignment = 0; }, 2},
    {"FileAlignment 0x300", [](TestImage& t) { t.fileAlignment = 0x300; }, 2},
    {"SectionAlignment 0", [](TestImage& t) { t.sectionAlignment = 0; }, 2},
    {"SectionAlignment 0x1800", [](TestImage& t) { t.sectionAlignment = 0x1800; }, 2},
    {"FileAlignment 0x200 with SectionAlignment 0x100", [](TestImage& t) { t.sectionAlignment = 0x100; }, 2},
    {"FileAlignment 0x100 with SectionAlignment 0x1000", [](TestImage& t) { t.fileAlignment = 0x100; }, 2},
    {"SectionAlignment below FileAlignment",
     [](TestImage& t) {
         // File alignment is larger than section alignment, although each is a power of two of its
         // own.
         t.fileAlignment = 0x2000;
         t.sectionAlignment = 0x1000;
     },
     2},
    {"ImageBase 0x00401000", [](TestImage& t) { t.imageBase = 0x00401000; }, 2},
    {"PE32+ ImageBase 0x140008000",
     [](TestImage& t) {
         // 0x140008000 is not a multiple of 0x10000, like the PE32 base 0x00401000 above; the
         // passing bases 0x400000, 0x140000000 and 0x7FF700000000 are.
         pe32Plus(t);
         t.imageBase = 0x140008000;
     },
     2},
    {"PE32+ ImageBase with only high bits",
     [](TestImage& t) {
         pe32Plus(t);
         t.imageBase = 0x7FF700000000;
     },
     0},
    {"section table cut by the end of the file",
     [](TestImage& t) {
         // Both raw ranges are emptied so the file ends where the test sets it. The section table
         // starts at `sectionTableOffset()`, and 50 bytes in, the second 40-byte entry is cut.
         t.sections[1].PointerToRawData = 0;
         t.sections[1].SizeOfRawData = 0;
         t.sections[0].SizeOfRawData = 0;
         t.fileSize = t.sectionTableOffset() + 50;
     },
     1},
    {"no sections", [](TestImage& t) { t.sections.clear(); }, 2},
    {"SizeOfHeaders 0", [](TestImage& t) { t.sizeOfHeaders = 0; }, 2},
    {"first section below SizeOfHeaders", [](TestImage& t) { t.sizeOfHeaders = 0x1200; }, 2},
    {"first section above the rounded headers",
     [](TestImage& t) {
         // Moving both sections up a page puts the first at 0x2000, above the headers rounded to a
         // page (0x400 becomes 0x1000). SizeOfImage grows by the same page, so that is the only
         // rule broken.
         for (auto& s : t.sections)
             s.VirtualAddress += 0x1000;
         t.sizeOfImage += 0x1000;
     },
     2},
    {"sections out of address order", [](TestImage& t) { std::swap(t.sections[0], t.sections[1]); }, 2},
    {"gap between two sections",
     [](TestImage& t) {
         // .text ends at 0x1000 + 0x2000 (0x1234 rounded to a page) = 0x3000, so .data at 0x4000
         // leaves a page unmapped; 0x4000 + 0x2000 = 0x6000 keeps SizeOfImage matching.
         t.sections[1].VirtualAddress = 0x4000;
         t.sizeOfImage = 0x6000;
     },
     2},
    {"section overlapping the previous one",
     [](TestImage& t) {
         // 0x2000 lies inside .text's rounded range [0x1000, 0x3000); 0x2000 + 0x2000 gives the
         // new SizeOfImage.
         t.sections[1].VirtualAddress = 0x2000;
         t.sizeOfImage = 0x4000;
     },
     2},
    {"VirtualAddress with bit 31 right after a huge section",
     [](TestImage& t) {
         // 0x1000 + 0x7FFFF000 = 0x80000000, so the sections touch, and 0x80000000 + 0x2000 is the
         // image end; only bit 31 of the address breaks a rule.
         t.sections[0].VirtualSize = 0x7FFFF000;
         t.sections[1].VirtualAddress = 0x80000000;
         t.sizeOfImage = 0x80002000;
     },
     2},
    {"VirtualSize with bit 31",
     [](TestImage& t) {
         // From 0x3000, a size of 0x80000000 ends at 0x80003000, which SizeOfImage matches.
         t.sections[1].VirtualSize = 0x80000000;
         t.sizeOfImage = 0x80003000;
     },
     2},
    {"VirtualSize 0 takes SizeOfRawData",
     [](TestImage& t) {
         // With VirtualSize 0, SizeOfRawData 0x200 is used and rounded to a page: 0x3000 + 0x1000
         // = 0x4000.
         t.sections[1].VirtualSize = 0;
         t.sizeOfImage = 0x4000;
     },
     0},
    {"PointerToRawData with bit 31 in a middle section",
     [](TestImage& t) {
         // The builder skips raw ranges at 0x10000000 or above when sizing the file, so the file
         // still ends at 0x1A00. A pointer with bit 31 and a small size is accepted;
         // RawDataCutOrDropped shows it maps nothing.
         t.sections[0].PointerToRawData = 0x80000000;
         t.sections[0].SizeOfRawData = 0x200;
     },
     0},
    {"PointerToRawData and SizeOfRawData with bit 31",
     [](TestImage& t) {
         // With the pointer and the size both having bit 31, the image is rejected.
         t.sections[0].PointerToRawData = 0x80000000;
         t.sections[0].SizeOfRawData = 0x80000000;
     },
     2},
    {"PointerToRawData with bit 31 whose sum wraps",
     [](TestImage& t) {
         // 0xFFFFFE00 + 0x400 wraps to 0x200 in 32 bits.
         t.sections[0].PointerToRawData = 0xFFFFFE00;
         t.sections[0].SizeOfRawData = 0x400;
     },
     2},
    {"raw range beyond 32 bits",
     [](TestImage& t) {
         // 0x7FFFFE00 + 0x80000400 = 0x100000200, which does not fit in 32 bits.
         t.sections[0].PointerToRawData = 0x7FFFFE00;
         t.sections[0].SizeOfRawData = 0x80000400;
     },
     2},
    {"last section's stored raw range ends 1 byte past the file", [](TestImage& t) { t.fileSize = 0x1A00 - 1; }, 2},
    {"middle section's stored raw range ends 1 byte past the file",
     [](TestImage& t) {
         // The raw ranges swap places. .data now covers 0x400..0x600, and .text covers
         // 0x600..0x1A00, ending the file. One byte short is accepted, and .text is cut to 0x13FF
         // bytes.
         t.sections[0].PointerToRawData = 0x600;
         t.sections[1].PointerToRawData = 0x400;
         t.fileSize = 0x1A00 - 1;
     },
     0},
    {"last section's rounded raw range beyond the file, stored one inside",
     [](TestImage& t) {
         // The stored end is 0x1800 + 0x100 = 0x1900, exactly the file size. Rounded to 0x200 it
         // would reach 0x1A00, past the file, yet the image is accepted.
         t.sections[1].SizeOfRawData = 0x100;
         t.fileSize = 0x1900;
     },
     0},
    {"SizeOfImage one page too large", [](TestImage& t) { t.sizeOfImage = 0x6000; }, 2},
    {"SizeOfImage one page too small", [](TestImage& t) { t.sizeOfImage = 0x4000; }, 2},
    {"SizeOfImage rounding up to the end", [](TestImage& t) { t.sizeOfImage = 0x4001; }, 0},
    {"data directories in the gap after the headers",
     [](TestImage& t) {
         // The headers start at 0xF80, so the directory array sits near file 0x1000. That is past
         // SizeOfHeaders 0x200 and short of the only section's raw data at 0x1200. The section
         // lies at 0x2000, the first page of the 0x2000 alignment.
         t.sectionAlignment = 0x2000;
         t.lfanew = 0xF80;
         t.sizeOfHeaders = 0x200;
         t.sections = {{".text", 0x2000, 0x1000, 0x1200, 0x200}};
         t.sizeOfImage = 0x4000;
     },
     2},
    {"low alignment", lowAlignment, 0},
    {"low alignment without sections",
     [](TestImage& t) {
         // Under low alignment an image with no sections is accepted, while the normal-alignment
         // "no sections" row gives 2.
         lowAlignment(t);
         t.sections.clear();
     },
     0},
    {"low alignment, VirtualAddress differs from PointerToRawData",
     [](TestImage& t) {
         // .b's file position 0x400 now differs from its address 0x600.
         lowAlignment(t);
         t.sections[1].PointerToRawData = 0x400;
     },
     2},
    {"low alignment, SizeOfRawData below VirtualSize",
     [](TestImage& t) {
         // 0x401 exceeds .a's SizeOfRawData of 0x400.
         lowAlignment(t);
         t.sections[0].VirtualSize = 0x401;
     },
     2},
    {"low alignment, VirtualAddress with bit 31",
     [](TestImage& t) {
         // Address and pointer still match, but both have bit 31.
         lowAlignment(t);
         t.sections[1].VirtualAddress = t.sections[1].PointerToRawData = 0x80000000;
     },
     2},
    {"low alignment, SectionAlignment differs from FileAlignment",
     [](TestImage& t) {
         // Section alignment 0x400 no longer equals file alignment 0x200.
         lowAlignment(t);
         t.sectionAlignment = 0x400;
     },
     2},
    {"low alignment, sections out of order",
     [](TestImage& t) {
         // Unlike the normal-alignment "sections out of address order" row, this one is accepted;
         // LowAlignmentSorted shows the loader sorts them.
         lowAlignment(t);
         std::swap(t.sections[0], t.sections[1]);
     },
     0},
};

class PeRules : public ::testing::TestWithParam<RuleCase> { };

TEST_P(PeRules, GivesItsError)
{
    TestImage draft;
    GetParam().mutate(draft);
    ParsedImage parsed(draft);
    EXPECT_EQ(parsed.image.error(), GetParam().error) << GetParam().name;
    // Only an accepted image is required to expose an image stream; for a rejected one the stream
    // is not checked.
    if (GetParam().error == 0) {
        EXPECT_NE(parsed.image.imageStream(), nullptr);
    }
}

// Test names may hold only letters, digits and underscores, and the row index keeps them unique.
// Row 2 becomes 2_file_shorter_than_the_DOS_header.
INSTANTIATE_TEST_SUITE_P(Table, PeRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             std::string name;
                             // The cast to unsigned char keeps `std::isalnum` defined for bytes
                             // above 0x7F.
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return std::to_string(info.index) + "_" + name;
                         });

// The normalised table of a normal image, in file order.
TEST(PeNormalisation, NormalAlignment)
{
    TestImage draft;
    draft.sections[0].PointerToRawData = 0x410; // rounds down to 0x400
    draft.sections[0].SizeOfRawData = 0x1000;
    ParsedImage parsed(draft);
    ASSERT_EQ(parsed.image.error(), 0);
    PeImage& image = parsed.image;
    ASSERT_EQ(image.numberOfSections(), 2u);
    EXPECT_FALSE(image.lowAlignment());

    // Index 0 is an entry for the headers that `numberOfSections()` does not count. It starts at
    // 0, spans one page and takes raw bytes 0..0x400, where the first raw data now starts. Table
    // entries follow from index 1, so `section(3)` is null.
    const SectionEntry& h = *image.section(0);
    EXPECT_EQ(h.VirtualAddress, 0u);
    EXPECT_EQ(h.VirtualSize, 0x1000u);
    EXPECT_EQ(h.SizeOfRawData, 0x400u);
    EXPECT_EQ(h.PointerToRawData, 0u);
    EXPECT_EQ(h.Characteristics, 0xE0000000u);
    EXPECT_EQ(h.Name[0], 0);

    const SectionEntry& text = *image.section(1);
    EXPECT_EQ(text.VirtualAddress, 0x1000u);
    EXPECT_EQ(text.VirtualSize, 0x2000u);     // 0x1234 rounded to a page
    EXPECT_EQ(text.PointerToRawData, 0x400u); // rounded down to 512
    EXPECT_EQ(text.SizeOfRawData, 0x1200u);   // 0x1000 + the 0x10 cut off, rounded to 0x200
    // .data's VirtualSize 0x1800 is rounded to a page; its raw size stays 0x200.
    const SectionEntry& data = *image.section(2);
    EXPECT_EQ(data.VirtualSize, 0x2000u);
    EXPECT_EQ(data.SizeOfRawData, 0x200u);
    EXPECT_EQ(image.section(3), nullptr);
    EXPECT_EQ(image.rawSection(1)->PointerToRawData, 0x410u); // as stored
}

TEST(PeNormalisation, RawDataCutOrDropped)
{
    {
        // A middle section reaching past the end of the file is cut there.
        TestImage draft;
        draft.sections[0].PointerToRawData = 0x600;
        draft.sections[1].PointerToRawData = 0x400;
        draft.fileSize = 0x1A00 - 1;
        ParsedImage parsed(draft);
        ASSERT_EQ(parsed.image.error(), 0);
        // 0x1A00 - 1 - 0x600 = 0x13FF: .text keeps only what the file holds.
        EXPECT_EQ(parsed.image.section(1)->SizeOfRawData, 0x1A00u - 1 - 0x600);
    }
    {
        // A file pointer with bit 31 maps nothing from the file.
        TestImage draft;
        draft.sections[0].PointerToRawData = 0x80000000;
        draft.sections[0].SizeOfRawData = 0x200;
        ParsedImage parsed(draft);
        ASSERT_EQ(parsed.image.error(), 0);
        EXPECT_EQ(parsed.image.section(1)->SizeOfRawData, 0u);
        EXPECT_EQ(parsed.image.rvaToOffset(0x1000), 0x80000000u); // the exact-start answer
        // One byte into the section there are no raw bytes, so the answer is kNone.
        EXPECT_EQ(parsed.image.rvaToOffset(0x1001), PeImage::kNone);
    }
}

// Low alignment: sorted by address, each section reaching to the next.
TEST(PeNormalisation, LowAlignmentSorted)
{
    TestImage draft;
    lowAlignment(draft);
    // After the swap, .b comes first in the table; sorting puts .a back at index 1.
    std::swap(draft.sections[0], draft.sections[1]);
    ParsedImage parsed(draft);
    ASSERT_EQ(parsed.image.error(), 0);
    PeImage& image = parsed.image;
    EXPECT_TRUE(image.lowAlignment());
    // The headers entry reaches up to .a at 0x200.
    EXPECT_EQ(image.section(0)->VirtualSize, 0x200u);
    EXPECT_EQ(image.section(0)->SizeOfRawData, 0x200u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.section(1)->Name)), ".a");
    EXPECT_EQ(image.section(1)->VirtualSize, 0x400u); // up to .b
    EXPECT_EQ(image.section(1)->SizeOfRawData, 0x400u);
    EXPECT_EQ(image.section(2)->VirtualAddress, 0x600u);
    // 0x600 + 0xA00 = 0x1000.
    EXPECT_EQ(image.section(2)->VirtualSize, 0xA00u);   // up to SizeOfImage rounded to a page
    EXPECT_EQ(image.section(2)->SizeOfRawData, 0x200u); // what the file holds
    EXPECT_EQ(image.rvaToOffset(0x650), 0x650u);
    // 0x850 lies inside .b's VirtualSize but past its raw end 0x600 + 0x200 = 0x800.
    EXPECT_EQ(image.rvaToOffset(0x850), PeImage::kNone);
}

// Headers over the DOS header: a directory count beyond 16 is cut to what
// the file can hold after the fixed part.
TEST(PeNormalisation, OverlappingHeaders)
{
    TestImage draft;
    overlappingHeaders(draft);
    ParsedImage parsed(draft);
    ASSERT_EQ(parsed.image.error(), 0);
    // 0xB0 bytes of file, the fixed part ends at 4 + 0x78: room for 6.5 entries.
    EXPECT_EQ(parsed.image.ntHeaders().OptionalHeader.NumberOfRvaAndSizes, 7u);
    // With no sections, the headers entry spans SizeOfImage 0x1000 and the whole 0xB0-byte file.
    EXPECT_EQ(parsed.image.section(0)->VirtualSize, 0x1000u);
    EXPECT_EQ(parsed.image.section(0)->SizeOfRawData, 0xB0u);
}

TEST(PeHeaders, WidenedAndNarrowed)
{
    TestImage draft;
    // The builder copies this directory into the optional header, so the widened headers must show
    // it.
    draft.directories[1] = {0x3100, 0x28};
    ParsedImage parsed(draft);
    ASSERT_EQ(parsed.image.error(), 0);
    PeImage& image = parsed.image;
    EXPECT_TRUE(image.isPE32());
    EXPECT_EQ(image.ntHeaders().OptionalHeader.ImageBase, 0x400000u);
    EXPECT_EQ(image.ntHeaders().OptionalHeader.SizeOfStackReserve, 0x100000u);
    EXPECT_EQ(image.ntHeaders().OptionalHeader.DataDirectory[1].VirtualAddress, 0x3100u);
    // For PE32, `baseOfData()` gives the builder's BaseOfData of 0x3000.
    EXPECT_EQ(image.baseOfData(), 0x3000u);

    pe::ImageNtHeaders32 h32;
    // Narrowing the headers back to PE32 must reproduce the file's bytes at e_lfanew byte for
    // byte.
    image.ntHeaders32(h32);
    const std::vector<uint8_t>& file = parsed.file.bytes();
    EXPECT_EQ(std::memcmp(&h32, &file[draft.lfanew], sizeof h32), 0);

    TestImage spec64;
    pe32Plus(spec64);
    ParsedImage parsed64(spec64);
    ASSERT_EQ(parsed64.image.error(), 0);
    EXPECT_FALSE(parsed64.image.isPE32());
    EXPECT_EQ(parsed64.image.ntHeaders().OptionalHeader.ImageBase, 0x140000000u);
    EXPECT_EQ(parsed64.image.baseOfData(), 0x1000u); // BaseOfCode
    // Narrowing a PE32+ image keeps the low 32 bits of ImageBase, so 0x140000000 becomes
    // 0x40000000.
    EXPECT_EQ(parsed64.image.ntHeaders32(h32).OptionalHeader.ImageBase, 0x40000000u);
}

} // namespace
