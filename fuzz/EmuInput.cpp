/*
 * Turns a fuzzer input into a PE32 image and back. makeEmuImage takes a selector and a 24-bit
 * entry offset from the first four bytes, places the rest (capped) as the code section, and adds a
 * patterned data section and an import section. emuInputFor builds such an input from a code
 * section.
 */
#include "EmuInput.h"

#include <algorithm>

#include "testsupport/PeBuilder.h"

namespace fuzz {

bool makeEmuImage(const uint8_t* data, size_t size, EmuInput& out)
{
    // At least one code byte is required, so codeSize is never zero for the modulo below.
    if (size <= kEmuHeaderBytes)
        return false;
    const size_t codeSize = std::min(size - kEmuHeaderBytes, kEmuMaxCode);
    out.selector = data[0];
    // Little-endian 24-bit value folded into the code; e.g. 8 code bytes and bytes 0x0A,0,0 give
    // 10 % 8 = 2.
    out.entryOffset = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) % uint32_t(codeSize);

    factory::PeOptions options;
    options.imageBase = kEmuImageBase;
    factory::PeBuilder pe(options);
    const size_t code = pe.addSection(".text", uint32_t(codeSize), factory::kSectionCodeWrite);
    std::copy(data + kEmuHeaderBytes, data + kEmuHeaderBytes + codeSize, pe.sectionData(code).begin());
    const size_t dataSection = pe.addSection(".data", 0x1000, factory::kSectionData);
    for (size_t i = 0; i < pe.sectionData(dataSection).size(); ++i)
        pe.sectionData(dataSection)[i] = uint8_t(i * 7);
    pe.addImportSection(".idata", {{"kernel32.dll",
                                    {"GetModuleHandleA", "GetProcAddress", "VirtualAlloc", "LoadLibraryA",
                                     "ExitProcess", "GetTickCount"}},
                                   {"user32.dll", {"MessageBoxA"}}});
    pe.setBaseOfCode(pe.sectionRva(code));
    pe.setBaseOfData(pe.sectionRva(dataSection));
    pe.setEntryPoint(pe.sectionRva(code) + out.entryOffset);
    out.file = pe.build();
    return true;
}

std::vector<uint8_t> emuInputFor(uint8_t selector, uint32_t entryOffset, const std::vector<uint8_t>& code)
{
    std::vector<uint8_t> in;
    in.push_back(selector);
    in.push_back(uint8_t(entryOffset));
    in.push_back(uint8_t(entryOffset >> 8));
    in.push_back(uint8_t(entryOffset >> 16));
    // Capped like makeEmuImage, and only the low 24 bits of entryOffset are kept, so an offset
    // below the code size survives the round trip.
    in.insert(in.end(), code.begin(), code.begin() + std::min(code.size(), kEmuMaxCode));
    return in;
}

} // namespace fuzz
