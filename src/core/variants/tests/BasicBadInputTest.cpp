// Damaged samples: cut at every section boundary, bytes flipped in the
// entry stub and in the encrypted record area. The handler must never
// crash, never write anywhere but beside the file (and its scratch file in
// the temporary directory, removed afterwards), and either restore the host
// correctly or report the file as not handled.

#include "variants/tests/BasicTestArea.h"

#include <filesystem>
#include <random>
#include <set>

#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"
#include "variants/BasicLayouts.h"

using namespace basictest;
using factory::OuterKeyMode;

namespace {

// File offsets where the raw data of the headers and of each section begin
// and end, with their neighbours.
std::set<size_t> sectionBoundaries(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> copy = file;
    streams::MemoryStream stream(copy.data(), uint32_t(copy.size()));
    PeImage image(&stream);
    std::set<size_t> cuts;
    auto add = [&](size_t at) {
        for (size_t c : {at - 1, at, at + 1})
            if (c > 0 && c < file.size())
                cuts.insert(c);
    };
    add(image.ntHeaders().OptionalHeader.SizeOfHeaders);
    for (uint32_t i = 1; i <= image.numberOfSections(); ++i) {
        const SectionEntry* s = image.rawSection(i);
        add(s->PointerToRawData);
        add(size_t(s->PointerToRawData) + s->SizeOfRawData);
    }
    return cuts;
}

// Whether a changed byte of the encrypted code area lands in the word of a
// record field (the stub's cipher works word by word). Such a change alters
// the record itself, and the format carries no check that could notice it.
bool hitsRecordField(uint32_t areaOffset, uint32_t layout)
{
    const InfectionLayout& l = kBasicLayouts[layout - 1];
    const uint32_t word = areaOffset & ~3u;
    for (uint32_t rva : {l.rvaPartA, l.rvaPartB, l.rvaKind, l.rvaNameLength, l.rvaHostSize, l.rvaHostKey}) {
        const uint32_t field = rva - 0x1000; // offset in the code area
        if (word < field + 4 && field < word + 4)
            return true;
    }
    return false;
}

class BasicBadInputTest : public BasicArea {
protected:
    enum class Expect { RestoredOrNotHandled, AnythingBesideTheFile };

    // Cleans one damaged copy and checks what happened; the outcome is
    // counted by kind.
    void check(const factory::Sample& s, const std::vector<uint8_t>& damaged, Expect expect, const std::string& what)
    {
        SCOPED_TRACE(what);
        for (const std::wstring& name : sampleEntries())
            removeSample(name);
        const std::wstring path = put(L"damaged.exe", damaged);

        detect(path);
        const CleanResult r = clean(path);
        EXPECT_EQ(bytesOf(path), damaged) << "the examined file was changed";
        std::vector<std::wstring> added = sampleEntries();
        added.erase(std::remove(added.begin(), added.end(), L"damaged.exe"), added.end());
        ASSERT_LE(added.size(), 1u);
        if (!added.empty())
            ++written;

        if (expect == Expect::AnythingBesideTheFile)
            return;
        if (r.result && r.hostRestored) {
            ASSERT_EQ(added, std::vector<std::wstring>{s.restoredName});
            EXPECT_EQ(bytesOf(sampleFile(s.restoredName)), s.restoredBytes);
            ++restored;
        } else {
            EXPECT_FALSE(r.handled);
            EXPECT_TRUE(added.empty());
            ++notHandled;
        }
    }

    std::vector<factory::Sample> samples()
    {
        std::vector<factory::Sample> out;
        for (uint32_t layout : {1u, 3u, 4u, 7u})
            for (OuterKeyMode outer : {OuterKeyMode::Off, OuterKeyMode::On})
                out.push_back(makeBasic(basicSpec(300 + layout, layout, outer, L"host.exe")));
        return out;
    }

    int restored = 0, notHandled = 0, written = 0;
};

} // namespace

TEST_F(BasicBadInputTest, TruncatedSamples)
{
    const std::filesystem::path cwd = std::filesystem::current_path();
    const std::vector<std::wstring> before = entriesOf(cwd);
    for (const factory::Sample& s : samples()) {
        for (size_t cut : sectionBoundaries(s.file)) {
            const std::vector<uint8_t> damaged(s.file.begin(), s.file.begin() + cut);
            check(s, damaged, Expect::RestoredOrNotHandled,
                  "layout " + std::to_string(s.facts.layout) + " cut at " + std::to_string(cut));
        }
    }
    EXPECT_GT(notHandled, 0);
    EXPECT_EQ(entriesOf(cwd), before) << "something was written into the working directory";
}

TEST_F(BasicBadInputTest, FlippedBytesInTheStubAndTheRecord)
{
    const std::filesystem::path cwd = std::filesystem::current_path();
    const std::vector<std::wstring> before = entriesOf(cwd);
    std::mt19937 random(20240601);
    for (const factory::Sample& s : samples()) {
        const uint32_t entry = s.facts.codeOffset + (s.facts.entryRva - s.facts.baseOfCode);
        const uint32_t stubEnd = entry + s.facts.callOffset + 2;
        const uint32_t area = s.facts.codeOffset;
        const uint32_t record = area + s.facts.stubLength;
        for (int i = 0; i < 24; ++i) {
            std::vector<uint8_t> damaged = s.file;
            const uint32_t at = entry + random() % (stubEnd - entry);
            damaged[at] ^= uint8_t(1 + random() % 255);
            // A changed outer-key constant turns the host into other bytes,
            // which nothing in the file can reveal.
            const Expect expect = s.facts.outerLoop ? Expect::AnythingBesideTheFile : Expect::RestoredOrNotHandled;
            check(s, damaged, expect, "layout " + std::to_string(s.facts.layout) + " stub byte " + std::to_string(at));
        }
        for (int i = 0; i < 24; ++i) {
            std::vector<uint8_t> damaged = s.file;
            // Mostly the record area; now and then the second stage's first
            // instruction, which holds the inner key.
            const uint32_t at = i % 6 == 0 ? area + random() % 8 : record + random() % 0x800;
            damaged[at] ^= uint8_t(1 + random() % 255);
            const Expect expect = hitsRecordField(at - area, s.facts.layout) ? Expect::AnythingBesideTheFile :
                                                                               Expect::RestoredOrNotHandled;
            check(s, damaged, expect, "layout " + std::to_string(s.facts.layout) + " code byte " + std::to_string(at));
        }
    }
    EXPECT_GT(restored, 0);
    EXPECT_GT(notHandled, 0);
    EXPECT_EQ(entriesOf(cwd), before) << "something was written into the working directory";
}
