// The instruction decoder on 32-byte buffers, the size every caller hands
// it. The buffer is a heap block of exactly 32 bytes so that a read past it
// is caught. An optional 33rd input byte chooses the mode (32- or 16-bit)
// and the vendor.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "emu/DecodedInstruction.h"
#include "emu/InstructionShape.h"

namespace {

constexpr size_t kWindow = 32;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]);
    std::memset(window.get(), 0, kWindow);
    std::memcpy(window.get(), data, size < kWindow ? size : kWindow);
    const uint8_t selector = size > kWindow ? data[kWindow] : 0;

    DecodedInstruction in;
    in.mode = (selector & 1) ? 0 : 1;
    in.vendor = (selector >> 1) & 1;
    const uint8_t* next = in.Decode(window.get());

    // The result describes exactly the bytes it consumed.
    if (in.length == 0 || next != window.get() + in.length || in.start != window.get())
        __builtin_trap();
    if (in.mnemonic == MN_INVALID && in.length != 1)
        __builtin_trap();

    // The operand predicates the handlers apply to every decoded instruction.
    IsRegisterImmediateAbove16Bits(in.operands[0], in.operands[1]);
    IsRegisterRegister(in.operands[0], in.operands[1]);
    return 0;
}
