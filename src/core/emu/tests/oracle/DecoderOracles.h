/*
 * Wraps Capstone and Zydis as 32-bit x86 decoders that report whether the bytes decode and how
 * long the first instruction is, and gathers real i386 code to feed them. Each wrapper owns its
 * library state and keeps the last decoded instruction inside itself, so last() and operands()
 * describe only the latest decode and are overwritten by the next one. readPe32Code pulls the
 * executable sections out of a PE32 file, and realCodeFiles supplies the DLL paths for it to read.
 */
#pragma once

// Capstone and Zydis as reference decoders for the decoder's differential
// tests and benchmark (32-bit mode; Linux only).

#include <capstone/capstone.h>
#include <Zydis/Zydis.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes/LittleEndian.h"

namespace oracle {

// A failed decode returns this value-initialized, so length is 0 whenever valid is false.
struct Result {
    bool valid = false;
    uint32_t length = 0;
};

class Capstone {
public:
    // If cs_open fails, insn_ stays null and ready() reports false; detail mode puts operand
    // details into the single cs_insn buffer that every decode reuses.
    Capstone()
    {
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle_) == CS_ERR_OK) {
            cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
            insn_ = cs_malloc(handle_);
        }
    }
    ~Capstone()
    {
        if (insn_)
            cs_free(insn_, 1);
        if (handle_)
            cs_close(&handle_);
    }
    Capstone(const Capstone&) = delete;
    Capstone& operator=(const Capstone&) = delete;

    bool ready() const { return insn_ != nullptr; }

    // code, size and address are local copies, so cs_disasm_iter advancing them leaves the
    // caller's pointer and size untouched; only the first instruction at bytes is decoded,
    // reported at the given address.
    Result decode(const uint8_t* bytes, size_t size, uint64_t address = 0x1000)
    {
        const uint8_t* code = bytes;
        if (!cs_disasm_iter(handle_, &code, &size, &address, insn_))
            return {};
        return {true, insn_->size};
    }

    const cs_insn& last() const { return *insn_; }
    std::string registerName(unsigned reg) const
    {
        const char* name = cs_reg_name(handle_, reg);
        return name ? name : "";
    }

private:
    csh handle_ = 0;
    cs_insn* insn_ = nullptr;
};

class Zydis {
public:
    Zydis() { ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32); }

    // Decodes the instruction without its operands, so operands() keeps whatever the last
    // decodeFull left there.
    Result decode(const uint8_t* bytes, size_t size)
    {
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder_, &context_, bytes, size, &instruction_)))
            return {};
        return {true, instruction_.length};
    }

    Result decodeFull(const uint8_t* bytes, size_t size)
    {
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, bytes, size, &instruction_, operands_)))
            return {};
        return {true, instruction_.length};
    }

    const ZydisDecodedInstruction& last() const { return instruction_; }
    const ZydisDecodedOperand* operands() const { return operands_; }

private:
    ZydisDecoder decoder_{};
    ZydisDecoderContext context_{};
    ZydisDecodedInstruction instruction_{};
    ZydisDecodedOperand operands_[ZYDIS_MAX_OPERAND_COUNT]{};
};

// The code sections of a PE32 (i386) file, concatenated; empty for anything else.
inline std::vector<uint8_t> readPe32Code(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads past the end yield 0 instead of failing, so a missing or truncated file fails the
    // signature checks below and the result is empty.
    auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= file.size() ? le::load16(file, at) : 0; };
    auto u32 = [&](size_t at) -> uint32_t { return at + 4 <= file.size() ? le::load32(file, at) : 0; };
    std::vector<uint8_t> code;
    if (u16(0) != 0x5A4D)
        return code;
    const size_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550 || u16(pe + 4) != 0x14C)
        return code;
    const uint32_t sections = u16(pe + 6);
    // The section table follows the 4-byte signature and the 20-byte file header, plus the
    // optional header, whose size is the 16-bit field at pe+20.
    const size_t table = pe + 24 + u16(pe + 20);
    for (uint32_t i = 0; i < sections; ++i) {
        // Section headers are 40 bytes each; raw size, raw file offset and characteristics sit at
        // +16, +20 and +36.
        const size_t s = table + i * 40;
        const uint32_t rawSize = u32(s + 16);
        const uint32_t rawOffset = u32(s + 20);
        const uint32_t characteristics = u32(s + 36);
        if (!(characteristics & 0x20000020u))
            continue; // code or executable
        if (rawOffset >= file.size())
            continue;
        // A raw size that runs past the file's end is clipped: rawOffset 0x400 with rawSize 0x1000
        // in a 0x800-byte file copies 0x400 bytes.
        const size_t size = std::min<size_t>(rawSize, file.size() - rawOffset);
        code.insert(code.end(), file.begin() + rawOffset, file.begin() + rawOffset + size);
    }
    return code;
}

// Real i386 code from the mingw-w64 runtime DLLs of the cross compiler: the
// compiler's own of the thread model installed (win32, the release
// toolchain's, else posix), and two of the target's libraries.
inline std::vector<std::string> realCodeFiles()
{
    const char* const compilerDlls[] = {"libstdc++-6.dll",   "libgfortran-5.dll",  "libgomp-1.dll",
                                        "libquadmath-0.dll", "libgcc_s_dw2-1.dll", "libobjc-4.dll",
                                        "libatomic-1.dll",   "libssp-0.dll"};
    std::string folder = "/usr/lib/gcc/i686-w64-mingw32/12-win32/";
    // Only the first DLL's presence picks the folder; any listed path that does not open reads as
    // empty in readPe32Code.
    if (!std::ifstream(folder + compilerDlls[0]))
        folder = "/usr/lib/gcc/i686-w64-mingw32/12-posix/";
    std::vector<std::string> files;
    for (const char* name : compilerDlls)
        files.push_back(folder + name);
    files.push_back("/usr/i686-w64-mingw32/lib/libwinpthread-1.dll");
    files.push_back("/usr/i686-w64-mingw32/lib/zlib1.dll");
    return files;
}

} // namespace oracle
