// Bad input: real files truncated at every header boundary and with random
// bytes of their headers and section tables changed. Parsing must never
// crash or touch memory outside the bytes given (the sanitizer build checks
// that), and must end with an error or with a model whose every answer lies
// inside the file.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "pe/PeImage.h"
#include "pe/tests/PeCorpus.h"
#include "pe/tests/PeTestSupport.h"
#include "testsupport/RequiredInput.h"
#include "streams/GenericMemoryStream.h"

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Offsets where a header, a table or a section's data begins or ends.
std::set<uint64_t> boundaries(PeImage& image, uint64_t fileSize)
{
    std::set<uint64_t> at = {0, 2, 0x3C, 0x40};
    const uint64_t lfanew = uint32_t(image.dosHeader().e_lfanew);
    const uint64_t table = lfanew + pe::kNtPrefix + image.ntHeaders().FileHeader.SizeOfOptionalHeader;
    for (uint64_t o :
         {lfanew, lfanew + 4, lfanew + pe::kNtPrefix, lfanew + pe::kNtPrefix + 2, lfanew + pe::kNtFixedPart32,
          lfanew + pe::kNtFixedPart64, table, uint64_t(image.ntHeaders().OptionalHeader.SizeOfHeaders)})
        at.insert(o);
    for (uint32_t i = 1; i <= image.numberOfSections(); ++i) {
        at.insert(table + 40 * i);
        const SectionEntry& s = *image.rawSection(i);
        at.insert(s.PointerToRawData);
        at.insert(uint64_t(s.PointerToRawData) + s.SizeOfRawData);
    }
    std::set<uint64_t> cuts;
    for (uint64_t o : at)
        for (uint64_t c : {o - 1, o, o + 1})
            if (c < fileSize)
                cuts.insert(c);
    return cuts;
}

// A model without error: every entry in order, backed only by the file, and
// every answer inside the file.
void checkConsistent(PeImage& image, const std::vector<uint8_t>& bytes, std::mt19937& rng)
{
    const uint32_t n = image.numberOfSections();
    ASSERT_NE(image.section(n), nullptr);
    for (uint32_t i = 0; i <= n; ++i) {
        const SectionEntry& e = *image.section(i);
        ASSERT_LE(e.SizeOfRawData, e.VirtualSize) << i;
        ASSERT_LE(uint64_t(e.VirtualAddress) + e.VirtualSize, 0xFFFFFFFFu) << i;
        if (e.SizeOfRawData != 0) {
            ASSERT_LE(uint64_t(e.PointerToRawData) + e.SizeOfRawData, bytes.size()) << i;
        }
        if (i < n) {
            ASSERT_LE(uint64_t(e.VirtualAddress) + e.VirtualSize, image.section(i + 1)->VirtualAddress) << i;
        }
    }
    const SectionEntry& last = *image.section(n);
    ASSERT_NE(image.imageStream(), nullptr);
    ASSERT_EQ(image.imageStream()->size(), uint64_t(last.VirtualAddress) + last.VirtualSize);

    const uint32_t end = last.VirtualAddress + last.VirtualSize;
    for (int k = 0; k < 64 && end != 0; ++k) {
        const uint32_t rva = rng() % end;
        const uint32_t offset = image.rvaToOffset(int32_t(rva));
        uint8_t byte = 0;
        if (offset != PeImage::kNone && image.sectionOfRva(int32_t(rva)) != PeImage::kNone &&
            image.section(image.sectionOfRva(int32_t(rva)))->SizeOfRawData != 0) {
            ASSERT_LT(offset, bytes.size());
            ASSERT_EQ(image.readAtRva(&byte, 1, rva), 1u);
            ASSERT_EQ(byte, bytes[offset]) << std::hex << rva;
        }
        const uint32_t back = image.offsetToRva(rng() % uint32_t(bytes.size()));
        if (back != PeImage::kNone) {
            ASSERT_NE(image.sectionOfRva(int32_t(back)), PeImage::kNone);
        }
        uint8_t chunk[512];
        const uint32_t got = image.readAtRva(chunk, sizeof chunk, rva);
        ASSERT_TRUE(got == PeImage::kNone || got <= sizeof chunk);
        image.imageStream()->readAt(chunk, sizeof chunk, rva);
    }
    if (image.buildImports()) {
        char name[256];
        for (ImportEntry& entry : image.imports())
            for (uint32_t t = 0; t < entry.thunkCount && t < 64; ++t) {
                const uint32_t length = entry.importName(t, name);
                ASSERT_TRUE(length == PeImage::kNone || (length < 256 && name[length] == 0));
            }
    }
}

// Parses bytes from an exactly sized block of memory, so that any access
// past them is an out-of-bounds access the sanitizer reports.
void parseAndCheck(const std::vector<uint8_t>& bytes, std::mt19937& rng)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    streams::MemoryStream stream(block.get(), uint32_t(bytes.size()));
    PeImage image(&stream);
    if (image.error() == 0)
        checkConsistent(image, bytes, rng);
    else
        EXPECT_TRUE(image.error() >= 1 && image.error() <= 4);
}

TEST(PeBadInput, MutatedCorpusFiles)
{
    const auto files = petest::corpusFiles();
    MORBANE_REQUIRE_INPUT(!files.empty(), petest::kCorpusMissing);

    std::mt19937 rng(20240601);
    size_t parsed = 0, sample = 0;
    for (size_t f = 0; f < files.size(); f += 13) {
        const std::vector<uint8_t> original = readFile(files[f]);
        if (original.size() > (4u << 20))
            continue;
        ++sample;
        streams::MemoryStream probeStream(const_cast<uint8_t*>(original.data()), uint32_t(original.size()));
        PeImage probe(&probeStream);
        ASSERT_EQ(probe.error(), 0) << files[f];

        // Truncations at every boundary of the headers, table and sections.
        for (uint64_t cut : boundaries(probe, original.size())) {
            std::vector<uint8_t> bytes(original.begin(), original.begin() + cut);
            parseAndCheck(bytes, rng);
            ++parsed;
            ASSERT_FALSE(HasFatalFailure()) << files[f] << " cut at " << cut;
        }

        // Random changes in the headers and the section table.
        const uint64_t table =
            uint32_t(probe.dosHeader().e_lfanew) + pe::kNtPrefix + probe.ntHeaders().FileHeader.SizeOfOptionalHeader;
        const uint64_t headerEnd = std::min<uint64_t>(original.size(), table + 40 * probe.numberOfSections());
        static const uint8_t kSpecial[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0x10};
        for (int m = 0; m < 60; ++m) {
            std::vector<uint8_t> bytes = original;
            const int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                uint8_t& b = bytes[rng() % headerEnd];
                b = rng() % 2 ? uint8_t(b ^ (1u << (rng() % 8))) : kSpecial[rng() % std::size(kSpecial)];
            }
            parseAndCheck(bytes, rng);
            ++parsed;
            ASSERT_FALSE(HasFatalFailure()) << files[f] << " mutation " << m;
        }
    }
    std::cout << "bad input: " << parsed << " variants of " << sample << " corpus files parsed\n";
}

// The same through the read-only buffered file stream the cleaner uses:
// files cut at each boundary of one real file's headers.
TEST(PeBadInput, TruncatedFilesThroughTheFileStream)
{
    const auto files = petest::corpusFiles();
    MORBANE_REQUIRE_INPUT(!files.empty(), petest::kCorpusMissing);
    petest::TempDir tmp;
    std::mt19937 rng(5);
    for (size_t f = 0; f < files.size(); f += files.size() / 4) {
        const std::vector<uint8_t> original = readFile(files[f]);
        streams::MemoryStream probeStream(const_cast<uint8_t*>(original.data()), uint32_t(original.size()));
        PeImage probe(&probeStream);
        ASSERT_EQ(probe.error(), 0) << files[f];
        for (uint64_t cut : boundaries(probe, original.size())) {
            if (cut > 0x10000)
                continue;
            const auto path = tmp.path() / "cut.exe";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), cut);
            petest::OpenedFile file(path);
            PeImage image(&file.stream());
            std::vector<uint8_t> bytes(original.begin(), original.begin() + cut);
            if (image.error() == 0)
                checkConsistent(image, bytes, rng);
            ASSERT_FALSE(HasFatalFailure()) << files[f] << " cut at " << cut;
        }
    }
}

} // namespace
