#pragma once
// A loaded emulator for tests: a code buffer at kCodeBase (NOPs after the
// code under test), a zeroed data region at kDataBase and the stack. The
// step callback lets a given number of instructions execute and refuses the
// next one, so the instruction pointer then rests just after them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes/LittleEndian.h"
#include "emu/MicroEmulator.h"
#include "streams/GenericMemoryStream.h"

namespace emutest {

constexpr uint32_t kCodeBase = 0x401000;
constexpr uint32_t kCodeSize = 0x1000;
constexpr uint32_t kDataBase = 0x500000;
constexpr uint32_t kDataSize = 0x1000;

enum Reg { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, EFL, kRegCount };

inline uint32_t& RegRef(MicroEmulator& e, Reg r)
{
    uint32_t* const file[kRegCount] = {&e.eax, &e.ecx, &e.edx, &e.ebx, &e.esp, &e.ebp, &e.esi, &e.edi, &e.eflags};
    return *file[r];
}

struct EmulatorRig {
    std::vector<uint8_t> code = std::vector<uint8_t>(kCodeSize, 0x90);
    std::vector<uint8_t> data = std::vector<uint8_t>(kDataSize, 0);
    MicroEmulator emu;
    uint32_t allowed = 0; // instructions to execute
    uint32_t calls = 0;

    static bool Step(MicroEmulator*, void* user)
    {
        auto* rig = static_cast<EmulatorRig*>(user);
        return ++rig->calls <= rig->allowed;
    }

    // Maps the code (the rest of the buffer stays NOP), the data and the stack.
    bool Load(const std::vector<uint8_t>& bytes, bool withStack = true)
    {
        std::memcpy(code.data(), bytes.data(), bytes.size());
        if (!emu.LoadBuffer(code.data(), kCodeSize, Step, kCodeBase, kCodeBase))
            return false;
        auto stream = std::make_unique<streams::MemoryStream>(data.data(), kDataSize);
        if (!emu.AddRegion(stream.release(), kDataSize, kDataBase, true, RA_DEFAULT))
            return false;
        return !withStack || emu.CreateStack();
    }

    // Runs `steps` instructions from the code base (0: from where it stands).
    bool Execute(uint32_t steps, uint32_t startVa = kCodeBase)
    {
        allowed = steps;
        calls = 0;
        return emu.Run(this, 1000, startVa);
    }

    uint32_t Dword(uint32_t address) const { return le::load32(data, address - kDataBase); }
    void SetDword(uint32_t address, uint32_t value) { le::store32(data, address - kDataBase, value); }
};

} // namespace emutest
