// Differential test against Debian's python3-pefile on the corpus of real
// PE32 and PE32+ files: entry point, image base, section table, file offsets
// of sample RVAs and the imported names must agree for every file the parser
// accepts, and copies of real files that break one loader rule are rejected.
//
// pefile is a lenient reader, not a loader: where its answer differs by the
// loader's rules (a zero-filled tail has no file offset, say), the
// disagreement is counted under its reason in kKnownDifferences instead of
// failing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/LittleEndian.h"
#include "pe/PeImage.h"
#include "pe/tests/PeCorpus.h"
#include "pe/tests/PeTestSupport.h"
#include "testsupport/RequiredInput.h"

namespace {

using petest::OpenedFile;
using petest::TempDir;

// Interpreter used twice: once to check that the pefile module imports, and once to run the dump
// script over the file list.
const char* const kPython = "/usr/bin/python3";

// A named reason for a disagreement. In kKnownDifferences, id is the key of the differences
// counter. In kKnownRejections, id is compared with a file name, and an empty id never matches
// because of the *k.id test.
struct KnownDifference {
    const char* id;
    const char* reason;
};

// Disagreements that follow from the loader's rules, by reason.
const KnownDifference kKnownDifferences[] = {
    {"zero-filled tail",
     "the RVA lies in an entry past its file bytes (VirtualSize beyond SizeOfRawData, or the headers' page past "
     "SizeOfHeaders): the mapped image has zeros there and no file offset; pefile extrapolates one"},
    {"unmapped",
     "the RVA lies in no entry (past SizeOfImage); pefile answers the RVA itself while it is below the file's length"},
};

// The corpus files a loader refuses too, with the reason (none so far).
const KnownDifference kKnownRejections[] = {
    {"", ""},
};

// Copies of real files, each breaking one rule.
struct Breakage {
    const char* rule;
    // The exact value error() must return for a copy broken by this rule. Any other code,
    // including 0, fails the test.
    int32_t error;
};
// The position of each entry is the case number breakRule applies: 0 to 4 by their own cases, and
// the last one by the default case. Reordering this table without the switch pairs rules with the
// wrong edits.
const Breakage kBreakages[] = {
    {"SizeOfImage one section alignment too large", 2},
    {"first section moved up by one section alignment", 2},
    {"FileAlignment 0x300", 2},
    {"ImageBase with low bits set", 2},
    {"machine ARM64", 3},
    {"last section's raw data cut by one byte", 2},
};

// One file's answers, built from the dump lines between its F and E tags. refused is set by an X
// line.
struct PefileRecord {
    std::string path;
    bool refused = false;
    uint64_t entry = 0, base = 0, magic = 0, sections = 0;
    struct Section {
        std::string name;
        uint32_t va, vs, ptr, srd, characteristics;
    };
    std::vector<Section> table;
    // Pairs of a sample RVA and pefile's file offset for it. A negative offset means pefile gave
    // none, which the comparison treats as agreeing with kNone.
    std::vector<std::pair<uint32_t, int64_t>> rvas;
    struct Dll {
        std::string name;
        std::vector<std::string> functions;
    };
    std::vector<Dll> imports;
};

// Decodes two hex digits per character, so "4142" gives "AB". The dump writes "-" for an empty
// text, and an odd trailing digit is dropped.
std::string unhex(const std::string& h)
{
    std::string out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Record lines start with a tag. F resets and names the record, the other tags fill it, and E
// stores it under its path. A record without E is lost, and a second record with the same path
// replaces the first.
std::map<std::string, PefileRecord> readDump(const std::filesystem::path& dump)
{
    std::map<std::string, PefileRecord> records;
    std::ifstream in(dump);
    PefileRecord r;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "F") {
            std::string p;
            f >> p;
            // Resetting here keeps sections, RVAs and imports of the previous file out of this
            // one.
            r = PefileRecord{};
            r.path = unhex(p);
        } else if (tag == "X") {
            r.refused = true;
        } else if (tag == "H") {
            uint64_t sizeOfImage, sizeOfHeaders;
            // SizeOfImage and SizeOfHeaders are read only to step past them; nothing compares
            // them.
            f >> r.entry >> r.base >> r.magic >> r.sections >> sizeOfImage >> sizeOfHeaders;
        } else if (tag == "S") {
            std::string name;
            PefileRecord::Section s;
            f >> name >> s.va >> s.vs >> s.ptr >> s.srd >> s.characteristics;
            s.name = unhex(name);
            r.table.push_back(s);
        } else if (tag == "R") {
            uint32_t rva;
            int64_t off;
            f >> rva >> off;
            r.rvas.push_back({rva, off});
        } else if (tag == "D") {
            std::string name;
            f >> name;
            r.imports.push_back({unhex(name), {}});
        } else if (tag == "I" && !r.imports.empty()) {
            std::string name;
            f >> name;
            // Names starting with '#' are kept as written, since they mark an import by ordinal
            // that later expects kNone. Every other name arrives hex-encoded.
            r.imports.back().functions.push_back(name[0] == '#' ? name : unhex(name));
        } else if (tag == "E") {
            records[r.path] = r;
        }
    }
    return records;
}

// buf is zeroed and one byte longer than the read, so the text always ends in a NUL. strnlen stops
// at the first NUL or after the got bytes, whichever comes first.
std::string textAtRva(PeImage& image, uint32_t rva)
{
    char buf[256] = {};
    const uint32_t got = image.readAtRva(buf, 255, rva);
    if (got == PeImage::kNone)
        return "<unreadable>";
    return std::string(buf, strnlen(buf, got));
}

std::vector<uint8_t> readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Applies breakage `which` to the bytes of an accepted image; false when the
// file has no room for it.
bool breakRule(size_t which, std::vector<uint8_t>& b, PeImage& image)
{
    const uint32_t lfanew = uint32_t(image.dosHeader().e_lfanew);
    const uint32_t opt = lfanew + pe::kNtPrefix;
    const auto& oh = image.ntHeaders().OptionalHeader;
    const uint32_t table = opt + image.ntHeaders().FileHeader.SizeOfOptionalHeader;
    auto put32 = [&](uint32_t at, uint32_t v) { le::store32(b, at, v); };
    switch (which) {
    case 0:
        // SizeOfImage, like FileAlignment in case 2, sits at the same offset in the PE32 and PE32+
        // optional headers, so the PE32 layout serves both kinds.
        put32(opt + offsetof(pe::ImageOptionalHeader32, SizeOfImage), oh.SizeOfImage + oh.SectionAlignment);
        return true;
    case 1:
        // Entry 1 is the first header stored at the start of the section table, so its
        // VirtualAddress field is at table plus the field's offset.
        put32(table + offsetof(SectionEntry, VirtualAddress),
              image.rawSection(1)->VirtualAddress + oh.SectionAlignment);
        return true;
    case 2: put32(opt + offsetof(pe::ImageOptionalHeader32, FileAlignment), 0x300); return true;
    case 3:
        // ImageBase is at different offsets in the two layouts. Only the low 32 bits are
        // rewritten, adding 0x1000 so the base is no longer a multiple of 64 KiB.
        if (image.isPE32())
            put32(opt + offsetof(pe::ImageOptionalHeader32, ImageBase), uint32_t(oh.ImageBase) + 0x1000);
        else
            put32(opt + offsetof(pe::ImageOptionalHeader64, ImageBase), uint32_t(oh.ImageBase) + 0x1000);
        return true;
    case 4:
        // The Machine field follows the four signature bytes at e_lfanew.
        le::store16(b, lfanew + 4, 0xAA64); // ARM64
        return true;
    default: {
        // Refuses when the last section has no file bytes or already runs past the file. Otherwise
        // it cuts one byte from its end: a PointerToRawData of 0x1800 with SizeOfRawData 0x200
        // leaves a file of 0x19FF bytes.
        const SectionEntry* last = image.rawSection(image.numberOfSections());
        if (!last || last->SizeOfRawData == 0 || uint64_t(last->PointerToRawData) + last->SizeOfRawData > b.size())
            return false;
        b.resize(uint64_t(last->PointerToRawData) + last->SizeOfRawData - 1);
        return true;
    }
    }
}

TEST(PeDifferential, AgreesWithPefileOnTheCorpus)
{
    const auto files = petest::corpusFiles();
    MORBANE_REQUIRE_INPUT(!files.empty(), petest::kCorpusMissing);
    // std::system returns 0 only when the interpreter exits cleanly, which means the import
    // succeeded.
    MORBANE_REQUIRE_INPUT(std::system((std::string(kPython) + " -c 'import pefile' 2>/dev/null").c_str()) == 0,
                          kPython << " has no pefile module (apt-get install python3-pefile)");

    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());

    // First our verdicts, and the broken copies of a sample of small files.
    std::map<std::string, int32_t> verdicts;
    // Each broken copy's path with the kBreakages index that made it.
    std::vector<std::pair<std::filesystem::path, size_t>> broken;
    size_t accepted = 0;
    for (const auto& path : files) {
        OpenedFile file(path);
        ASSERT_EQ(file.stream().getError(), 0) << path;
        PeImage image(&file.stream());
        verdicts[path.string()] = image.error();
        // accepted is incremented only for files the parser accepts, because the test
        // short-circuits on the error first. This means broken copies come from every 25th
        // accepted file, and only if it is at most 512 KiB.
        if (image.error() != 0 || accepted++ % 25 != 0 || file.stream().size() > 512 * 1024)
            continue;
        const std::vector<uint8_t> original = readFile(path);
        for (size_t k = 0; k < std::size(kBreakages); ++k) {
            std::vector<uint8_t> bytes = original;
            if (!breakRule(k, bytes, image))
                continue;
            // The running count prefix keeps copies apart when they share a file name or come from
            // one source.
            const auto copy = tmp.path() / (std::to_string(broken.size()) + "-" + path.filename().string());
            std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            broken.push_back({copy, k});
        }
    }

    // Corpus files and broken copies, one path per line, all handed to the dump script in a single
    // run.
    const auto list = tmp.path() / "files.txt";
    {
        std::ofstream out(list);
        for (const auto& p : files)
            out << p.string() << "\n";
        for (const auto& b : broken)
            out << b.first.string() << "\n";
    }
    const auto dump = tmp.path() / "pefile.txt";
    const std::string command = std::string(kPython) + " '" MORBANE_SOURCE_DIR "/src/core/pe/tests/pefile_dump.py' '" +
                                list.string() + "' > '" + dump.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto records = readDump(dump);
    // Every listed path must yield exactly one stored record, or the lookups below would throw.
    ASSERT_EQ(records.size(), files.size() + broken.size());

    std::map<std::string, size_t> differences;
    size_t pe32 = 0, pe32plus = 0, rvaCompared = 0, functions = 0, dlls = 0;
    for (const auto& path : files) {
        const PefileRecord& py = records.at(path.string());
        const int32_t verdict = verdicts[path.string()];
        // A rejected corpus file always fails. Being listed as known only annotates the message.
        if (verdict != 0) {
            bool known = false;
            for (const auto& k : kKnownRejections)
                known = known || (*k.id && path.filename() == k.id);
            ADD_FAILURE() << path << " rejected with error " << verdict << (known ? " (known)" : "");
            continue;
        }
        ASSERT_FALSE(py.refused) << path << ": pefile refuses a file the parser accepts";

        // The file is reopened and parsed again because the first pass kept only the verdict.
        OpenedFile file(path);
        PeImage image(&file.stream());
        ASSERT_EQ(image.error(), 0);
        const auto& oh = image.ntHeaders().OptionalHeader;
        (image.isPE32() ? pe32 : pe32plus)++;
        EXPECT_EQ(oh.AddressOfEntryPoint, py.entry) << path;
        EXPECT_EQ(oh.ImageBase, py.base) << path;
        // 0x10B is the PE32 optional-header magic and 0x20B the PE32+ one.
        EXPECT_EQ(image.isPE32() ? 0x10Bu : 0x20Bu, py.magic) << path;

        // The table as stored is pefile's; normalised, the same sections in
        // the same order at the same addresses, with VirtualSize the mapped
        // (page-rounded) length, SizeOfRawData the bytes the file backs and
        // PointerToRawData rounded down to 512, as the loader maps them.
        ASSERT_EQ(image.numberOfSections(), py.table.size()) << path;
        for (uint32_t i = 1; i <= image.numberOfSections(); ++i) {
            const SectionEntry& raw = *image.rawSection(i);
            const SectionEntry& norm = *image.section(i);
            const PefileRecord::Section& s = py.table[i - 1];
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.Name), strnlen((const char*)raw.Name, 8)), s.name);
            EXPECT_EQ(raw.VirtualAddress, s.va) << path << " " << i;
            EXPECT_EQ(raw.VirtualSize, s.vs) << path << " " << i;
            EXPECT_EQ(raw.PointerToRawData, s.ptr) << path << " " << i;
            EXPECT_EQ(raw.SizeOfRawData, s.srd) << path << " " << i;
            EXPECT_EQ(raw.Characteristics, s.characteristics) << path << " " << i;
            EXPECT_EQ(norm.VirtualAddress, s.va) << path << " " << i;
            // Checked only where pefile reports file bytes. The mask rounds down to 512, so a
            // PointerToRawData of 0x401 is expected as 0x400.
            if (s.srd != 0 && s.ptr != 0) {
                EXPECT_EQ(norm.PointerToRawData, s.ptr & ~0x1FFu) << path << " " << i;
            }
            // Normalisation may round VirtualSize up to whole pages but never shrinks it below the
            // stored value.
            EXPECT_GE(norm.VirtualSize, s.vs) << path << " " << i;
            EXPECT_LE(norm.SizeOfRawData, norm.VirtualSize) << path << " " << i;
        }

        // When the parser has an offset, it must match pefile's. When neither has one, they agree.
        // When only pefile has one, the case is classified below and counted instead of failing.
        for (const auto& [rva, theirs] : py.rvas) {
            ++rvaCompared;
            const uint32_t ours = image.rvaToOffset(int32_t(rva));
            if (ours != PeImage::kNone) {
                EXPECT_EQ(int64_t(ours), theirs) << path << " rva 0x" << std::hex << rva;
                continue;
            }
            if (theirs < 0)
                continue;
            const uint32_t index = image.sectionOfRva(int32_t(rva));
            if (index != PeImage::kNone) {
                const SectionEntry& e = *image.section(index);
                // The RVA lies past the entry's file bytes, which confirms the zero-filled-tail
                // reason.
                EXPECT_GE(rva - e.VirtualAddress, e.SizeOfRawData) << path << " rva 0x" << std::hex << rva;
                ++differences["zero-filled tail"];
            } else {
                // The RVA falls in no entry, so it must lie at or beyond SizeOfImage.
                EXPECT_GE(rva, oh.SizeOfImage) << path << " rva 0x" << std::hex << rva;
                ++differences["unmapped"];
            }
        }

        // With no imports in pefile, the parser may either fail to build them or build an empty
        // list.
        if (py.imports.empty()) {
            EXPECT_TRUE(!image.buildImports() || image.imports().empty()) << path;
            continue;
        }
        ASSERT_TRUE(image.buildImports()) << path;
        ASSERT_EQ(image.imports().size(), py.imports.size()) << path;
        for (size_t d = 0; d < py.imports.size(); ++d) {
            ImportEntry& entry = image.imports()[d];
            ++dlls;
            EXPECT_EQ(textAtRva(image, entry.descriptor.Name), py.imports[d].name) << path;
            ASSERT_EQ(entry.thunkCount, py.imports[d].functions.size()) << path << " " << py.imports[d].name;
            for (uint32_t k = 0; k < entry.thunkCount; ++k) {
                ++functions;
                char name[256];
                const uint32_t length = entry.importName(k, name);
                const std::string& want = py.imports[d].functions[k];
                // An ordinal import has no name, so importName must answer kNone.
                if (want[0] == '#')
                    EXPECT_EQ(length, PeImage::kNone) << path << " " << want;
                else
                    EXPECT_EQ(std::string(name, length == PeImage::kNone ? 0 : length), want) << path;
            }
        }
    }

    // Per breakage index, how many of its copies pefile still read without refusing; this is
    // reported only, never asserted.
    std::map<size_t, size_t> brokenAcceptedByPefile;
    for (const auto& [copy, k] : broken) {
        OpenedFile file(copy);
        PeImage image(&file.stream());
        // Each copy must be rejected with exactly the error listed for its rule.
        EXPECT_EQ(image.error(), kBreakages[k].error) << copy << ": " << kBreakages[k].rule;
        if (!records.at(copy.string()).refused)
            ++brokenAcceptedByPefile[k];
    }

    std::cout << "corpus: " << files.size() << " files, " << pe32 << " PE32 and " << pe32plus << " PE32+ accepted; "
              << rvaCompared << " RVAs, " << dlls << " import descriptors and " << functions
              << " imported functions compared\n";
    for (const auto& k : kKnownDifferences)
        std::cout << "  differs (" << k.id << "): " << differences[k.id] << " RVAs; " << k.reason << "\n";
    for (size_t k = 0; k < std::size(kBreakages); ++k) {
        size_t made = 0;
        // Counts the copies made for rule k, since some source files had no room for a given
        // breakage.
        for (const auto& b : broken)
            made += b.second == k;
        std::cout << "  broken copies, " << kBreakages[k].rule << ": " << made << " rejected, "
                  << brokenAcceptedByPefile[k] << " of them accepted by pefile\n";
    }
    // The corpus must yield at least 500 accepted files of each kind for the comparison to count.
    EXPECT_GE(pe32, 500u);
    EXPECT_GE(pe32plus, 500u);
}

} // namespace
