// The basic handler's edge cases: which files it recognises, which records
// it rejects, and where and under which name the host is written.

#include "variants/tests/BasicTestArea.h"

#include <cstring>
#include <filesystem>

#include "bytes/LittleEndian.h"
#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"
#include "testsupport/PeBuilder.h"

using namespace basictest;
using factory::OuterKeyMode;

namespace {

constexpr uint8_t kMovEax20000[] = {0xB8, 0x00, 0x00, 0x02, 0x00}; // register, immediate >= 0x10000
constexpr uint8_t kMovEaxFFFF[] = {0xB8, 0xFF, 0xFF, 0x00, 0x00};  // register, immediate below it
constexpr uint8_t kXorEaxEax[] = {0x31, 0xC0};                     // two registers

void append(std::vector<uint8_t>& code, const uint8_t* bytes, size_t n, uint32_t times)
{
    for (uint32_t i = 0; i < times; ++i)
        code.insert(code.end(), bytes, bytes + n);
}

// regImm register-immediate loads, regReg register pairs, then fillers
// that match neither, up to 100 instructions; then NOPs up to size bytes.
std::vector<uint8_t> shapedCode(uint32_t regImm, uint32_t regReg, size_t size)
{
    std::vector<uint8_t> code;
    append(code, kMovEax20000, sizeof kMovEax20000, regImm);
    append(code, kXorEaxEax, sizeof kXorEaxEax, regReg);
    append(code, kMovEaxFFFF, sizeof kMovEaxFFFF, 100 - regImm - regReg);
    if (code.size() < size)
        code.resize(size, 0x90);
    return code;
}

// A PE32 image with one code section of sectionSize bytes holding code at
// codeAt, where the entry point is.
std::vector<uint8_t> imageWithCodeAt(const std::vector<uint8_t>& code, uint32_t sectionSize, uint32_t codeAt)
{
    factory::PeBuilder pe;
    const size_t text = pe.addSection(".text", sectionSize, factory::kSectionCodeWrite);
    std::vector<uint8_t>& bytes = pe.sectionData(text);
    std::copy(code.begin(), code.begin() + std::min<size_t>(code.size(), sectionSize - codeAt), bytes.begin() + codeAt);
    pe.setEntryPoint(pe.sectionRva(text) + codeAt);
    pe.setBaseOfCode(pe.sectionRva(text));
    return pe.build();
}

// The same image with a PE32+ optional header (ImageBase and the four
// stack and heap sizes widened to 64 bits, no BaseOfData).
std::vector<uint8_t> asPe32Plus(const std::vector<uint8_t>& file)
{
    const uint32_t nt = le::load32(file, 0x3C);
    const size_t optional = nt + 24;
    const uint16_t sections = le::load16(file, nt + 6);
    const uint8_t* o32 = file.data() + optional;
    std::vector<uint8_t> o64;
    auto copy = [&](size_t from, size_t to) { o64.insert(o64.end(), o32 + from, o32 + to); };
    auto widen = [&](size_t at) {
        copy(at, at + 4);
        o64.insert(o64.end(), 4, 0);
    };
    copy(0, 24);  // magic .. BaseOfCode
    widen(28);    // ImageBase
    copy(32, 72); // SectionAlignment .. DllCharacteristics
    for (size_t at = 72; at < 88; at += 4)
        widen(at); // stack and heap sizes
    copy(88, 224); // LoaderFlags, NumberOfRvaAndSizes, data directories
    o64[0] = 0x0B;
    o64[1] = 0x02;

    std::vector<uint8_t> out = file;
    const std::vector<uint8_t> table(file.begin() + optional + 224, file.begin() + optional + 224 + 40 * sections);
    std::copy(o64.begin(), o64.end(), out.begin() + optional);
    std::copy(table.begin(), table.end(), out.begin() + optional + o64.size());
    out[nt + 4] = 0x64; // AMD64
    out[nt + 5] = 0x86;
    out[nt + 20] = uint8_t(o64.size());
    out[nt + 21] = 0;
    return out;
}

} // namespace

TEST_F(BasicArea, APe32PlusImageIsNeverDetected)
{
    const factory::Sample s = makeBasic(basicSpec(41, 1, OuterKeyMode::Off));
    const std::vector<uint8_t> plus = asPe32Plus(s.file);
    std::vector<uint8_t> copy = plus;
    streams::MemoryStream stream(copy.data(), uint32_t(copy.size()));
    PeImage parsed(&stream);
    ASSERT_EQ(parsed.error(), PeImage::kErrorNone) << "the converted image must still be a valid image";
    ASSERT_FALSE(parsed.isPE32());

    EXPECT_TRUE(detect(put(L"pe32.exe", s.file)));
    const std::wstring path = put(L"pe32plus.exe", plus);
    EXPECT_FALSE(detect(path));
    const CleanResult r = clean(path);
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.handled);
}

// The entry point must lie in the last 2 x entryCodeSize bytes of the first
// section's raw data; the stub's shapes alone do not suffice.
TEST_F(BasicArea, EntryPointMustLieNearTheEndOfTheFirstSection)
{
    const std::vector<uint8_t> code = shapedCode(100, 0, 0x3000);
    const uint32_t section = 0x10000;
    EXPECT_TRUE(detect(put(L"at-limit.exe", imageWithCodeAt(code, section, section - 0x6000))));
    EXPECT_FALSE(detect(put(L"before-limit.exe", imageWithCodeAt(code, section, section - 0x6001))));
    EXPECT_FALSE(detect(put(L"far-before.exe", imageWithCodeAt(code, section, 0x1000))));
}

TEST_F(BasicArea, FiftyMatchingInstructionsOfOneShapeAreNeeded)
{
    struct Case {
        uint32_t regImm, regReg;
        bool detected;
    };
    const Case cases[] = {
        {49, 0, false}, {50, 0, true}, {0, 49, false}, {0, 50, true}, {49, 49, false}, {50, 49, true}, {0, 0, false},
    };
    for (const Case& c : cases) {
        const std::wstring name = L"shapes" + std::to_wstring(c.regImm) + L"_" + std::to_wstring(c.regReg) + L".exe";
        const std::wstring path = put(name, imageWithCodeAt(shapedCode(c.regImm, c.regReg, 0x600), 0x1000, 0));
        EXPECT_EQ(detect(path), c.detected) << c.regImm << " register-immediate, " << c.regReg << " register pairs";
    }
}

// A file that ends soon after its entry point: the counter needs 100
// instructions that each start at least 17 bytes before the end.
TEST_F(BasicArea, AShortFileAtTheEntryPointNeedsRoomForAHundredInstructions)
{
    const std::vector<uint8_t> code = shapedCode(100, 0, 0); // 500 bytes; the last starts at 495
    const std::vector<uint8_t> enough = imageWithCodeAt(code, 0x400, 0x400 - 512);
    const std::vector<uint8_t> tooShort = imageWithCodeAt(code, 0x400, 0x400 - 511);
    ASSERT_EQ(enough.size(), tooShort.size());
    EXPECT_TRUE(detect(put(L"enough.exe", enough)));
    EXPECT_FALSE(detect(put(L"short.exe", tooShort)));
}

// Records with a host whose sizes or key are out of range fit no layout.
TEST_F(BasicArea, RecordsWithOutOfRangeFieldsAreRejected)
{
    struct Case {
        const char* what;
        factory::RecordOverrides overrides;
    };
    std::vector<Case> cases(4);
    cases[0].what = "nameLength 0x200";
    cases[0].overrides.nameLength = 0x200;
    cases[1].what = "hostKey 0";
    cases[1].overrides.hostKey = 0;
    cases[2].what = "hostKey 0xFFFFFFFF";
    cases[2].overrides.hostKey = 0xFFFFFFFF;
    cases[3].what = "host block beyond the end of the file";
    cases[3].overrides.partA = 0x7FFFFFFF;
    for (const Case& c : cases) {
        for (uint32_t layout : {1u, 7u}) {
            factory::SampleSpec recipe = basicSpec(50 + layout, layout, OuterKeyMode::Random, L"rejected.exe");
            recipe.overrides = c.overrides;
            const factory::Sample s = makeBasic(recipe);
            const std::wstring path = put(L"r" + std::to_wstring(layout) + L".exe", s.file);
            const std::vector<std::wstring> before = sampleEntries();
            EXPECT_TRUE(detect(path));
            const CleanResult r = clean(path);
            EXPECT_FALSE(r.result) << c.what << ", layout " << layout;
            EXPECT_FALSE(r.handled) << c.what << ", layout " << layout;
            // The last layout's attempt saw a host before rejecting it.
            if (layout == 7) {
                EXPECT_TRUE(r.hostRestored) << c.what;
            }
            EXPECT_EQ(sampleEntries(), before);
        }
    }
}

// Where the host goes and what it is called.
TEST_F(BasicArea, TheHostGetsItsStoredNameOrAFreeOneBesideTheInfectedFile)
{
    // On Windows a trailing dot is not part of a file name.
#ifdef _WIN32
    const std::wstring numberedNoExtension = L"plain_1";
#else
    const std::wstring numberedNoExtension = L"plain_1.";
#endif
    struct Case {
        std::wstring stored;
        std::wstring infected;
        std::vector<std::wstring> existing;
        std::wstring restored;
        uint32_t padding = 0;
        bool terminator = false;
    };
    const Case cases[] = {
        {L"same.exe", L"same.exe", {}, L"same_original.exe"},
        {L"same.exe", L"same.exe", {L"same_original.exe"}, L"same_original_1.exe"},
        {L"taken.exe", L"x.exe", {L"taken.exe"}, L"taken_1.exe"},
        {L"taken.exe", L"x.exe", {L"taken.exe", L"taken_1.exe"}, L"taken_2.exe"},
        {L"plain", L"x.exe", {L"plain"}, numberedNoExtension},
        {L"..\\up.exe", L"x.exe", {}, L".._up.exe"},
        {L"a:b/c?.exe", L"x.exe", {}, L"a_b_c_.exe"},
        {L"CON.exe", L"x.exe", {}, L"_CON.exe"},
        {L"nul", L"x.exe", {}, L"_nul"},
        {L"Com3.tar.gz", L"x.exe", {}, L"_Com3.tar.gz"},
        {L"lpt9", L"x.exe", {}, L"_lpt9"},
        {L"console.exe", L"x.exe", {}, L"console.exe"},
        {L"com10.exe", L"x.exe", {}, L"com10.exe"},
        {L"odd.exe", L"x.exe", {}, L"odd.exe", 1, false},
        {L"ended.exe", L"x.exe", {}, L"ended.exe", 3, true},
    };
    uint64_t seed = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(factory::utf8Of(c.stored) + " beside " + factory::utf8Of(c.infected));
        for (const std::wstring& name : sampleEntries())
            removeSample(name);
        ++seed;
        factory::SampleSpec recipe = basicSpec(seed, 1 + uint32_t(seed % 7), OuterKeyMode::Random, c.stored);
        recipe.nameFieldPadding = c.padding;
        recipe.nameTerminator = c.terminator;
        const factory::Sample s = makeBasic(recipe);
        const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
        for (const std::wstring& name : c.existing)
            put(name, kept);
        const std::wstring infected = put(c.infected, s.file);

        const CleanResult r = clean(infected);
        EXPECT_TRUE(r.result);
        EXPECT_TRUE(r.hostRestored);
        EXPECT_EQ(bytesOf(sampleFile(c.restored)), s.restoredBytes);
        EXPECT_EQ(bytesOf(infected), s.file);
        for (const std::wstring& name : c.existing)
            EXPECT_EQ(bytesOf(sampleFile(name)), kept) << "an existing file was overwritten";
        EXPECT_EQ(sampleEntries().size(), c.existing.size() + 2) << "exactly one file is added";
    }
}

// A directory of the host's name ends the search; the write then fails.
TEST_F(BasicArea, ADirectoryOfTheHostsNameMakesTheRestoreFail)
{
    const factory::Sample s = makeBasic(basicSpec(90, 4, OuterKeyMode::Off, L"folder.exe"));
    std::filesystem::create_directory(factory::pathOf(sampleFile(L"folder.exe")));
    const CleanResult r = clean(put(L"x.exe", s.file));
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(r.handled);
    EXPECT_TRUE(r.hostRestored);
    EXPECT_EQ(sampleEntries(), (std::vector<std::wstring>{L"folder.exe", L"x.exe"}));
}

// A path without a backslash restores into "C:\" (on Windows; elsewhere
// the '/' path's own directory).
TEST_F(BasicArea, APathWithoutABackslashRestoresIntoTheDriveRoot)
{
    const std::wstring hostName =
        L"morbane-root-test-" + std::to_wstring(::testing::UnitTest::GetInstance()->random_seed()) + L".exe";
    const factory::Sample s = makeBasic(basicSpec(91, 2, OuterKeyMode::On, hostName));
    std::wstring path = put(L"x.exe", s.file);
    std::replace(path.begin(), path.end(), L'\\', L'/');
    ASSERT_EQ(path.find(L'\\'), std::wstring::npos);
    const CleanResult r = clean(path);
    EXPECT_TRUE(r.result);
#ifdef _WIN32
    const std::wstring restored = L"C:\\" + hostName;
    EXPECT_EQ(bytesOf(restored), s.restoredBytes);
    std::filesystem::remove(factory::pathOf(restored));
#else
    EXPECT_EQ(bytesOf(sampleFile(hostName)), s.restoredBytes);
#endif
}
