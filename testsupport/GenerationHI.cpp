#include "testsupport/GenerationHI.h"

#include <algorithm>

#include "bytes/LittleEndian.h"
#include "testsupport/HiStubCode.h"
#include "testsupport/HostBlock.h"
#include "testsupport/PeBuilder.h"
#include "testsupport/RecordParts.h"
#include "testsupport/SeededRandom.h"
#include "variants/HiLayouts.h"

namespace factory {

namespace {

// The H and I rows of the cleaner's table.
constexpr const InfectionLayout& kLayoutH = kHiLayouts[0];
constexpr const InfectionLayout& kLayoutI = kHiLayouts[1];

// .text RVA and BaseOfCode. Region, stub and entry offsets in .text are RVAs minus this value.
constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kMinimumText = 0x7000;
// Highest record-area start for I files: an H-layout reading then still
// lies inside the record area, where it can be broken up.
constexpr uint32_t kHighestCodeRva = 0x18C0;

// ChainStream and StubStream are each forked twice, once to probe a size and once to build, so
// both forks draw the same values.
enum Stream : uint64_t {
    ShapeStream = 1,
    KeyStream,
    ChainStream,
    StubStream,
    FillStream,
    SecondStream,
    HostStream,
    OpsStream
};

// In an I file the handler first reads the record area with the H layout;
// a kind it would accept there is broken up.
void breakHReading(uint32_t codeRva, std::vector<uint8_t>& recordPlain)
{
    // If any H field falls outside the record area at this codeRva, the H reading cannot succeed
    // and nothing is changed.
    const InfectionLayout& h = kLayoutH;
    const uint32_t fields[] = {h.rvaPartA, h.rvaPartB, h.rvaKind, h.rvaNameLength, h.rvaHostSize, h.rvaHostKey};
    for (uint32_t rva : fields)
        if (rva < codeRva || rva - codeRva + 4 > kRecordAreaSize)
            return; // the H attempt cannot read all fields
    // The H attempt reads the scratch copy from stubLength 0x28, eight bytes
    // before the I record area.
    const uint32_t at = h.rvaKind - codeRva - 8;
    // The meaning of the accepted kinds comes from acceptedRecordKind. Flipping bit 31 of the
    // dword moves it off them.
    if (acceptedRecordKind(le::load32(recordPlain, at)))
        recordPlain[at + 3] ^= 0x80;
}

} // namespace

std::optional<Sample> makeHiSample(const SampleSpec& recipe, const HiSampleOptions& options)
{
    // Only layout 1 exists for H and I.
    if ((recipe.generation != Generation::H && recipe.generation != Generation::I) || recipe.layout != 1)
        return std::nullopt;
    if (recipe.malwareOnly && recipe.malwareOnlyKind != 0 && recipe.malwareOnlyKind != 4)
        return std::nullopt;
    const bool isI = recipe.generation == Generation::I;
    const InfectionLayout& layout = isI ? kLayoutI : kLayoutH;
    const uint32_t stubLength = layout.stubLength;

    const SeededRandom root(recipe.seed ^ (isI ? 0x49000000u : 0x48000000u));
    SeededRandom shape = root.fork(ShapeStream);
    SeededRandom keys = root.fork(KeyStream);
    SeededRandom fill = root.fork(FillStream);
    SeededRandom second = root.fork(SecondStream);
    SeededRandom hostRandom = root.fork(HostStream);
    SeededRandom opsRandom = root.fork(OpsStream);

    PeOptions pe0;
    pe0.imageBase = 0x400000 + 0x10000 * shape.below(0x40);
    pe0.timeDateStamp = shape.between(0x38000000, 0x4C000000);
    pe0.subsystem = shape.chance(70) ? 2 : 3;
    const uint32_t imageBase = pe0.imageBase;
    // The entry point is 4-aligned within the first 0xC0 bytes of .text.
    const uint32_t entryRva = kTextRva + 4 * shape.below(0x30);
    const uint32_t calls = options.entryCalls ? *options.entryCalls : shape.between(54, 80);
    const bool frameSlot = shape.chance(50);

    // The chain's length does not depend on the stub's address.
    SeededRandom chainProbe = root.fork(ChainStream);
    // The chain is measured with a placeholder target of 0; the real stub VA is used at the
    // rebuild.
    const uint32_t chainLength =
        static_cast<uint32_t>(makeHiEntryChain(chainProbe, imageBase + entryRva, 0, calls).size());

    // Region.
    const uint32_t lowestCode = layout.rvaHostKey + 4 - kRecordAreaSize;
    const uint32_t highestCode = std::min(layout.rvaPartB, kHighestCodeRva);
    uint32_t regionRva = alignUp(entryRva + chainLength, 4) + 4 * shape.below(0x40);
    regionRva = std::max(regionRva, alignUp(lowestCode - stubLength, 4));
    const uint32_t codeRva = regionRva + stubLength;
    // The record area would start too high; the seed is declined.
    if (codeRva > highestCode)
        return std::nullopt;

    const std::vector<uint8_t> plainBlock = plainHostBlock(recipe, hostRandom);
    const uint32_t blockLength = static_cast<uint32_t>(plainBlock.size());
    uint32_t hostAt = 0; // region offset of the host block
    uint32_t regionLength = 0;
    if (recipe.malwareOnly) {
        regionLength = alignUp(stubLength + kRecordAreaSize + shape.between(0x40, 0x400), 4);
    } else {
        // The host follows the record area after up to 0x1FF bytes. With hostAtRegionEnd, hostAt
        // is moved so the block ends 4-aligned and closes the region: hostAt 0x905 with block
        // 0x102 ends at 0xA07, moves to 0x906, and the region is 0xA08.
        hostAt = stubLength + kRecordAreaSize + shape.below(0x200);
        if (options.hostAtRegionEnd) {
            hostAt += (4 - (hostAt + blockLength) % 4) % 4;
            regionLength = hostAt + blockLength;
        } else {
            regionLength = alignUp(hostAt + blockLength + shape.between(1, 0x40), 4);
        }
    }
    const uint32_t regionEnd = regionRva + regionLength;

    // Stub (its size does not depend on the working operand's address).
    uint32_t stubRva = options.stubRva ? options.stubRva : alignUp(regionEnd + shape.between(0x10, 0x400), 4);
    // An override stubRva inside the region is declined.
    if (stubRva < regionEnd)
        return std::nullopt;
    HiStubPlan plan;
    plan.stubVa = imageBase + stubRva;
    plan.regionVa = imageBase + regionRva;
    plan.regionLength = regionLength;
    // The placeholder must encode to the same size as the final working address, because the
    // stub's measured size is used to lay out .text.
    plan.workingVa = frameSlot ? 0 : imageBase + 0x10000; // placeholder of the same size
    plan.ops = randomHiOps(opsRandom);
    plan.bound = options.loopBound;
    plan.movInLoop = options.movInLoop;
    SeededRandom stubProbe = root.fork(StubStream);
    const uint32_t stubSize = static_cast<uint32_t>(makeHiStub(plan, stubProbe).size());
    // At least kMinimumText plus 0..2 pages, or enough pages for the stub and 0x40..0x400 bytes of
    // slack.
    const uint32_t textSize = std::max(kMinimumText + 0x1000 * shape.below(3),
                                       alignUp(stubRva + stubSize + shape.between(0x40, 0x400) - kTextRva, 0x1000));

    PeBuilder pe(pe0);
    const size_t text = pe.addSection(".text", textSize, kSectionCodeWrite);
    const size_t data = pe.addSection(".data", 0x1000 * shape.between(1, 2), kSectionData);
    if (recipe.withImports) {
        std::vector<std::string> kernel = {"GetModuleHandleA", "GetProcAddress", "LoadLibraryA", "VirtualProtect",
                                           "CreateFileW",      "ReadFile",       "CloseHandle",  "ExitProcess"};
        shape.shuffle(kernel);
        kernel.resize(shape.between(3, 8));
        pe.addImportSection(".idata", {{"kernel32.dll", kernel}});
    }
    pe.setBaseOfCode(kTextRva);
    pe.setBaseOfData(pe.sectionRva(data));
    pe.setEntryPoint(entryRva);
    if (!frameSlot)
        plan.workingVa = imageBase + pe.sectionRva(data) + 4 * shape.below(0x100);

    const uint32_t textOffset = pe.sectionFileOffset(text);
    const uint32_t regionOffset = textOffset + regionRva - kTextRva;
    const uint32_t innerKey = keys.key32();
    const uint32_t hostKey = keys.key32();

    // Record.
    SampleFacts facts;
    // partA + partB equals hostAt, the host block's offset in the region.
    const uint32_t partB = hostRandom.below(hostAt + 1);
    setRecordFacts(recipe, hostAt - partB, partB, hostKey, hostRandom, facts);
    std::vector<uint8_t> recordPlain = fill.bytes(kRecordAreaSize);
    storeRecord(layout, codeRva, facts, recordPlain);
    // This runs on the plaintext record, before the inner-key XOR.
    if (isI)
        breakHReading(codeRva, recordPlain);

    // Decrypted region: second stage, record area, filler, host block.
    std::vector<uint8_t> region = makeHiSecondStage(second, imageBase + regionRva, stubLength, innerKey,
                                                    imageBase + codeRva, imageBase + stubRva + stubSize);
    // From here recordPlain holds the inner-key-encrypted record area.
    for (uint32_t i = 0; i < kRecordAreaSize; i += 4)
        le::store32(recordPlain, i, le::load32(recordPlain, i) ^ innerKey);
    region.insert(region.end(), recordPlain.begin(), recordPlain.end());
    // Filler brings the region to regionLength. The host block then overwrites it at hostAt, which
    // lies past the record area.
    const std::vector<uint8_t> rest = fill.bytes(regionLength - region.size());
    region.insert(region.end(), rest.begin(), rest.end());
    if (!recipe.malwareOnly) {
        std::vector<uint8_t> stored = plainBlock;
        encryptHostWords(stored, hostKey);
        std::copy(stored.begin(), stored.end(), region.begin() + hostAt);
    }
    std::vector<uint8_t> encrypted = region;
    encryptHiRegion(plan.ops, encrypted);

    // .text
    std::vector<uint8_t>& textBytes = pe.sectionData(text);
    // All of .text is junk first, so the chain, region and stub copied afterwards overwrite it.
    const std::vector<uint8_t> filler = junkFiller(fill, textSize);
    std::copy(filler.begin(), filler.end(), textBytes.begin());
    SeededRandom chainRandom = root.fork(ChainStream);
    const std::vector<uint8_t> chain = makeHiEntryChain(chainRandom, imageBase + entryRva, imageBase + stubRva, calls);
    std::copy(chain.begin(), chain.end(), textBytes.begin() + (entryRva - kTextRva));
    std::copy(encrypted.begin(), encrypted.end(), textBytes.begin() + (regionRva - kTextRva));
    SeededRandom stubRandom = root.fork(StubStream);
    const std::vector<uint8_t> stub = makeHiStub(plan, stubRandom);
    std::copy(stub.begin(), stub.end(), textBytes.begin() + (stubRva - kTextRva));

    std::vector<uint8_t>& dataBytes = pe.sectionData(data);
    fill.fill(dataBytes.data(), dataBytes.size());

    Sample sample;
    sample.file = pe.build();
    sample.decryptedCode = region;
    facts.layout = 1;
    facts.imageBase = imageBase;
    facts.entryRva = entryRva;
    facts.baseOfCode = kTextRva;
    facts.codeVa = imageBase + codeRva;
    // codeOffset is the record area's file offset. Unlike the basic generation, copyLength is the
    // whole decrypted region.
    facts.codeOffset = regionOffset + stubLength;
    facts.copyLength = regionLength;
    facts.stubLength = stubLength;
    facts.innerKey = innerKey;
    if (!recipe.malwareOnly) {
        facts.hostOffset = regionOffset + hostAt;
        facts.hostBlockLength = blockLength;
        facts.hostBlockVa = imageBase + regionRva + hostAt;
    }
    sample.facts = facts;
    setExpectation(recipe, plainBlock, sample);
    return sample;
}

} // namespace factory
