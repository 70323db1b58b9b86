/*
 * Builds a basic-generation infected PE. A writable .text holds three parts: a code area the entry
 * stub decrypts, a code-like body, and the stub itself. A .data section holds the host block,
 * encrypted word by word with the host key and optionally with an outer layer. Every part draws
 * from its own stream forked from one root seed by salt. makeBasicSample first fills a plaintext
 * record and lets breakEarlierLayouts spoil accidental matches of earlier layouts. It then adds
 * the inner-key XOR and the stub cipher, and finally records the facts and the expected restored
 * output.
 */
#include "testsupport/GenerationBasic.h"

#include <algorithm>

#include "bytes/LittleEndian.h"
#include "testsupport/BasicLayouts.h"
#include "testsupport/BasicStub.h"
#include "testsupport/HostBlock.h"
#include "testsupport/JunkCode.h"
#include "testsupport/PeBuilder.h"
#include "testsupport/RecordParts.h"
#include "testsupport/SeededRandom.h"
#include "testsupport/X86Encoder.h"

namespace factory {

using namespace x86;

namespace {

// Bytes after the entry point that count as mapped entry code when checking where the outer loop's
// two emulated iterations read.
constexpr uint32_t kEntryCodeWindow = 0x3000;

// Salts of the independent random streams of one sample.
enum Stream : uint64_t { ShapeStream = 1, KeyStream, StubStream, FillStream, SecondStream, HostStream };

// The second stage: its first instruction carries the inner key; it XORs
// the record area with it and jumps into the malware body.
std::vector<uint8_t> secondStage(SeededRandom& r, uint32_t codeVa, uint32_t stubLength, uint32_t innerKey,
                                 uint32_t bodyVa)
{
    // ESP is left out. After the shuffle, the first three registers become key, pointer and
    // counter, so the three are always distinct.
    std::vector<Reg> regs = {EAX, ECX, EDX, EBX, ESI, EDI};
    r.shuffle(regs);
    const Reg k = regs[0], d = regs[1], n = regs[2];
    Assembler a(codeVa);
    // Every form carries innerKey as its 32-bit immediate, which is what the decrypted code area's
    // first instruction must hold.
    const uint32_t form = r.below(3);
    if (form == 0) {
        a.movImm(k, innerKey);
    } else if (form == 1) {
        a.movImm(k, innerKey, true);
    } else {
        const Alu ops[] = {Alu::Add, Alu::Or, Alu::Xor, Alu::Sub, Alu::And};
        a.aluRegImm32(r.pick(ops), k, innerKey);
    }
    // d starts at the record area, just past the stub, and n counts its dwords. The loop XORs each
    // dword at [d] with k and steps 4 bytes until n reaches zero, then jumps into the body.
    a.movImm(d, codeVa + stubLength);
    a.movImm(n, kRecordAreaSize / 4);
    const Label top = a.newLabel();
    a.bind(top);
    a.aluMemReg(Alu::Xor, d, k);
    a.aluRegImm8(Alu::Add, d, 4);
    a.dec(n);
    a.jcc(Cond::NZ, top);
    a.jmpToVa(bodyVa);
    // Junk after the final jump is never reached by that loop. It is emitted only while at least
    // 16 bytes remain before stubLength.
    JunkPolicy policy;
    policy.writable = kAllButEsp;
    while (a.offset() + 16 <= stubLength)
        emitJunk(a, r, policy);
    a.finish();
    std::vector<uint8_t> out = a.code();
    // Random bytes fill any shortfall, e.g. 0x2A bytes of code in a 0x30-byte stub get 6 random
    // bytes. resize also cuts the code if it ran past stubLength.
    if (out.size() < stubLength) {
        const std::vector<uint8_t> pad = r.bytes(stubLength - out.size());
        out.insert(out.end(), pad.begin(), pad.end());
    }
    out.resize(stubLength);
    return out;
}

// Code-like filler of exactly n bytes.
std::vector<uint8_t> codeFiller(SeededRandom& r, uint32_t n)
{
    // Junk is emitted until at least n bytes exist and then truncated to n, so the last
    // instruction can be cut off.
    Assembler a;
    JunkPolicy policy;
    policy.writable = kAllButEsp;
    policy.favouredPercent = 34;
    while (a.offset() < n)
        emitJunk(a, r, policy);
    std::vector<uint8_t> out = a.code();
    out.resize(n);
    return out;
}

// Overlap test for the half-open ranges [a, a+aLen) and [b, b+bLen). Adjacent ranges do not
// overlap: (10, 4, 14, 32) gives false because 14 < 14 fails.
bool overlaps(uint32_t a, uint32_t aLen, uint32_t b, uint32_t bLen)
{
    return a < b + bLen && b < a + aLen;
}

// Key byte for position i of a little-endian word-wise XOR. With key 0x11223344 and i = 5, i % 4 =
// 1 gives 0x33.
uint32_t innerKeyByte(uint32_t key, uint32_t i)
{
    return (key >> (8 * (i % 4))) & 0xFF;
}

// The kinds makeBasicSample stores: 1 for an infected file, 0 or 4 for a malware-only one.
bool acceptedKind(uint32_t v)
{
    return v == 0 || v == 1 || v == 4;
}

// Breaks up record values that an earlier layout of the cleaner's order
// would read as a valid kind. Such a layout gets past the emulation only
// when it copies at least as much as the true one, so its fields lie in the
// plaintext record area (recordPlain, before the inner-key layer) or beyond
// the copied area in the raw body (text).
bool breakEarlierLayouts(const InfectionLayout& chosen, uint32_t chosenIndex, uint32_t innerKey,
                         std::vector<uint8_t>& recordPlain, std::vector<uint8_t>& text)
{
    // Both values are offsets relative to the code area and the record area. The 32 bytes from
    // recordStart, where partB lies, are treated as the true record that must stay untouched.
    const uint32_t copyLength = chosen.stubLength + kRecordAreaSize;
    const uint32_t recordStart = chosen.rvaPartB - kBasicBaseOfCode - chosen.stubLength;
    for (uint32_t j = 0; j < chosenIndex; ++j) {
        const InfectionLayout& l = kBasicLayouts[j];
        // Only layouts ahead of the chosen one in kBasicLayouts are checked. One whose stub is
        // shorter is skipped.
        if (l.stubLength < chosen.stubLength)
            continue;                                    // its copy is too short: the stub faults
        const uint32_t x = l.rvaKind - kBasicBaseOfCode; // offset in the code area
        // Case one: the earlier layout's kind field lies wholly inside the chosen copy, where it
        // reads the plaintext record. Flipping bit 31 takes 0, 1 and 4 out of the accepted set,
        // e.g. 1 becomes 0x80000001.
        if (x + 4 <= copyLength) {
            const uint32_t i = x - chosen.stubLength;
            if (!acceptedKind(le::load32(recordPlain, i)))
                continue;
            // A spot inside the true record cannot be altered, so the whole build is declined.
            if (overlaps(i, 4, recordStart, 32))
                return false;
            recordPlain[i + 3] ^= 0x80;
        } else {
            // Case two: the field runs past the copy. Each byte is rebuilt as the earlier layout
            // would see it: the inner-key-encrypted record byte inside the copy, or the raw body
            // byte past it. That byte is then XORed with the key byte at its offset from that
            // layout's stub end.
            uint32_t v = 0;
            for (uint32_t t = 0; t < 4; ++t) {
                const uint32_t at = x + t;
                const uint32_t plain = at < copyLength ? recordPlain[at - chosen.stubLength] ^
                                                             innerKeyByte(innerKey, at - chosen.stubLength) :
                                                         text[at];
                v |= ((plain ^ innerKeyByte(innerKey, at - l.stubLength)) & 0xFF) << (8 * t);
            }
            // Flipping the raw byte flips the same bit of the value read, because every layer is
            // an XOR.
            if (acceptedKind(v))
                text[x + 3] ^= 0x80;
        }
    }
    return true;
}

} // namespace

std::optional<Sample> makeBasicSample(const SampleSpec& recipe)
{
    // The layout is 1-based: 1..kBasicLayoutCount.
    if (recipe.layout < 1 || recipe.layout > kBasicLayoutCount)
        return std::nullopt;
    if (recipe.malwareOnly && recipe.malwareOnlyKind != 0 && recipe.malwareOnlyKind != 4)
        return std::nullopt;
    const InfectionLayout& layout = kBasicLayouts[recipe.layout - 1];
    // The stub decrypts the second stage plus the 0x800-byte record area.
    const uint32_t copyLength = layout.stubLength + kRecordAreaSize;

    // root stays const. The stub takes its stream straight from root.fork(StubStream) rather than
    // from a stored copy.
    const SeededRandom root(recipe.seed);
    SeededRandom shape = root.fork(ShapeStream);
    SeededRandom keys = root.fork(KeyStream);
    SeededRandom fill = root.fork(FillStream);
    SeededRandom second = root.fork(SecondStream);
    SeededRandom hostRandom = root.fork(HostStream);

    PeOptions options;
    // Subsystem 2 is a Windows GUI program and 3 a console program.
    options.imageBase = 0x400000 + 0x10000 * shape.below(0x40);
    options.timeDateStamp = shape.between(0x38000000, 0x4C000000);
    options.subsystem = shape.chance(70) ? 2 : 3;
    // shape.chance is drawn only in Random mode. Forcing On or Off therefore shifts every later
    // shape draw (textSize, gap, trailer, imports) for the same seed.
    const bool outer =
        recipe.outerKey == OuterKeyMode::On || (recipe.outerKey == OuterKeyMode::Random && shape.chance(50));
    const uint32_t textSize = 0x6000 + 0x1000 * shape.below(4);
    const uint32_t gap = shape.between(0x10, 0x3FF);
    const uint32_t trailer = shape.between(0x600, 0xC00);

    // Host block (decrypted), or a dummy block for the outer loop to walk.
    std::vector<uint8_t> nameField = utf16Bytes(recipe.host.name);
    // The terminator is two zero bytes (a UTF-16 NUL). The padding follows it, and both count in
    // nameLength through nameField.size().
    if (recipe.nameTerminator)
        nameField.insert(nameField.end(), {0, 0});
    const std::vector<uint8_t> padding = hostRandom.bytes(recipe.nameFieldPadding);
    nameField.insert(nameField.end(), padding.begin(), padding.end());
    HostBlockParts parts;
    // These three words are drawn even for a malware-only file, which instead gets a random dummy
    // block of 0x40..0x200 bytes.
    parts.seed = hostRandom.next32();
    parts.unused1 = hostRandom.next32();
    parts.unused2 = hostRandom.next32();
    parts.nameField = nameField;
    parts.host = recipe.host.bytes;
    const std::vector<uint8_t> plainBlock =
        recipe.malwareOnly ? hostRandom.bytes(hostRandom.between(0x40, 0x200)) : assembleHostBlock(parts);
    const uint32_t blockLength = static_cast<uint32_t>(plainBlock.size());

    PeBuilder pe(options);
    const size_t text = pe.addSection(".text", textSize, kSectionCodeWrite);
    // The data section is at least 0x3000 bytes and big enough for gap + block + trailer. For
    // example, 0x100 + 0x2500 + 0x800 = 0x2E00 rounds up to 0x3000.
    const uint32_t dataSize = std::max<uint32_t>(0x3000, alignUp(gap + blockLength + trailer, 0x1000));
    const size_t data = pe.addSection(".data", dataSize, kSectionData);
    if (recipe.withImports) {
        std::vector<std::string> kernel = {"GetModuleHandleA", "GetProcAddress", "LoadLibraryA", "VirtualAlloc",
                                           "CreateFileW",      "WriteFile",      "CloseHandle",  "ExitProcess"};
        shape.shuffle(kernel);
        kernel.resize(shape.between(3, 8));
        std::vector<PeImport> imports = {{"kernel32.dll", kernel}};
        if (shape.chance(50))
            imports.push_back({"user32.dll", {"MessageBoxA"}});
        pe.addImportSection(".idata", imports);
    }
    pe.setBaseOfCode(kBasicBaseOfCode);
    pe.setBaseOfData(pe.sectionRva(data));

    const uint32_t imageBase = options.imageBase;
    const uint32_t codeVa = imageBase + kBasicBaseOfCode;
    // The same gap applies to both the file offset and the VA of the block, since section raw
    // sizes are page multiples.
    const uint32_t blockOffset = pe.sectionFileOffset(data) + gap;
    const uint32_t blockVa = imageBase + pe.sectionRva(data) + gap;

    // Keys.
    const uint32_t innerKey = keys.key32();
    const uint32_t hostKey = keys.key32();
    const uint32_t outerKey = keys.key32();

    // Entry stub.
    BasicStubPlan plan;
    plan.codeVa = codeVa;
    plan.copyLength = copyLength;
    plan.outerLoop = outer;
    // The outer loop starts where the block's file offset rounds down to a multiple of 4. For
    // example, an offset ending in 2 starts it 2 bytes before blockVa.
    plan.outerStartVa = blockVa - blockOffset % 4;
    plan.outerEndVa = blockVa + outerLayerEnd(blockLength, blockOffset);
    plan.outerKey = outerKey;
    const BasicStub stub = makeBasicStub(plan, root.fork(StubStream));
    // The stub plus 0x20..0x200 bytes of slack, 4-aligned, sits at the end of .text, and the entry
    // point is its first byte.
    const uint32_t stubRegion = alignUp(static_cast<uint32_t>(stub.code.size()) + shape.between(0x20, 0x200), 4);
    const uint32_t stubStart = textSize - stubRegion;
    const uint32_t entryRva = pe.sectionRva(text) + stubStart;
    pe.setEntryPoint(entryRva);
    // The outer loop's two emulated iterations must stay inside the entry code.
    if (blockVa + 8 > imageBase + entryRva + kEntryCodeWindow - 16)
        return std::nullopt;

    // Record area.
    std::vector<uint8_t> recordPlain = fill.bytes(kRecordAreaSize);
    SampleFacts facts;
    // Kind 4 gets random parts below 0x10000; kind 0 leaves both parts 0.
    facts.kind = recipe.malwareOnly ? recipe.malwareOnlyKind : 1;
    if (recipe.malwareOnly) {
        if (facts.kind == 4) {
            facts.partA = fill.below(0x10000);
            facts.partB = fill.below(0x10000);
        }
    } else {
        // The distance from the start of .text to the host block is split at random into partA +
        // partB, e.g. 0x7100 = 0x5100 + 0x2000. The two always sum to the distance.
        const uint32_t distance = blockOffset - pe.sectionFileOffset(text);
        facts.partB = fill.below(distance + 1);
        facts.partA = distance - facts.partB;
        facts.nameLength = static_cast<uint32_t>(nameField.size());
        facts.hostSize = static_cast<uint32_t>(recipe.host.bytes.size());
        facts.hostKey = hostKey;
    }
    // Overrides are applied before storing, so both the file and facts hold the stored values
    // while the host block keeps the true ones.
    applyRecordOverrides(recipe.overrides, facts);
    storeRecord(layout, kBasicBaseOfCode + layout.stubLength, facts, recordPlain);

    // .text: encrypted code area, body, stub.
    std::vector<uint8_t>& textBytes = pe.sectionData(text);
    // The body and padding go in before breakEarlierLayouts, which may flip body bytes. The code
    // area at [0, copyLength) is written only afterwards.
    const uint32_t bodyStart = copyLength;
    const std::vector<uint8_t> body = codeFiller(fill, stubStart - bodyStart);
    std::copy(body.begin(), body.end(), textBytes.begin() + bodyStart);
    std::copy(stub.code.begin(), stub.code.end(), textBytes.begin() + stubStart);
    const std::vector<uint8_t> pad = fill.bytes(textSize - stubStart - stub.code.size());
    std::copy(pad.begin(), pad.end(), textBytes.begin() + stubStart + stub.code.size());
    if (!breakEarlierLayouts(layout, recipe.layout - 1, innerKey, recordPlain, textBytes))
        return std::nullopt;

    std::vector<uint8_t> decrypted =
        secondStage(second, codeVa, layout.stubLength, innerKey, codeVa + bodyStart + second.below(0x100));
    // Only the record area is inner-key encrypted. decrypted, and so decryptedCode, is what the
    // stub produces: a plain second stage followed by the still-encrypted record.
    std::vector<uint8_t> recordEncrypted = recordPlain;
    for (uint32_t i = 0; i < kRecordAreaSize; i += 4)
        le::store32(recordEncrypted, i, le::load32(recordEncrypted, i) ^ innerKey);
    decrypted.insert(decrypted.end(), recordEncrypted.begin(), recordEncrypted.end());
    std::vector<uint8_t> encrypted = decrypted;
    encryptWithStubCipher(stub.cipher, encrypted);
    std::copy(encrypted.begin(), encrypted.end(), textBytes.begin());

    // .data: filler, host block, trailer.
    std::vector<uint8_t>& dataBytes = pe.sectionData(data);
    fill.fill(dataBytes.data(), dataBytes.size());
    // Only a real host block gets the host-key words and, when enabled, the outer layer keyed by
    // file offset. The dummy block is stored as drawn.
    std::vector<uint8_t> storedBlock = plainBlock;
    if (!recipe.malwareOnly) {
        encryptHostWords(storedBlock, hostKey);
        if (outer)
            applyOuterLayer(storedBlock, blockOffset, outerKey);
    }
    std::copy(storedBlock.begin(), storedBlock.end(), dataBytes.begin() + gap);

    Sample sample;
    // Built only after every section's bytes are final.
    sample.file = pe.build();
    sample.hasHost = !recipe.malwareOnly;
    sample.decryptedCode = decrypted;

    facts.layout = recipe.layout;
    facts.imageBase = imageBase;
    facts.entryRva = entryRva;
    facts.baseOfCode = kBasicBaseOfCode;
    facts.codeVa = codeVa;
    facts.codeOffset = pe.sectionFileOffset(text);
    facts.copyLength = copyLength;
    facts.stubLength = layout.stubLength;
    facts.innerKey = innerKey;
    facts.outerLoop = outer;
    // The drawn outer key is reported as 0 when there is no outer loop.
    facts.outerKey = outer ? outerKey : 0;
    facts.callOffset = stub.callOffset;
    facts.callRegister = stub.callRegister;
    facts.stubInstructions = stub.instructionsBeforeCall;
    facts.regImmCount = stub.regImmCount;
    facts.regRegCount = stub.regRegCount;
    if (!recipe.malwareOnly) {
        facts.hostOffset = blockOffset;
        facts.hostBlockLength = blockLength;
        facts.hostBlockVa = blockVa;
    }
    sample.facts = facts;

    // What the cleaner writes back, following its reading of the record.
    setExpectation(recipe, plainBlock, sample);
    return sample;
}

} // namespace factory
