// Instruction dispatch of the micro-emulator and the handlers that only
// move data or flags.

#include <cstdint>

#include "base/TimeStampCounter.h"
#include "bytes/LittleEndian.h"
#include "emu/EmuFlags.h"
#include "emu/MicroEmulator.h"

using namespace emustatus;
using namespace emuflags;

namespace {

// Condition code of a Jcc or SETcc mnemonic, or -1.
int ConditionOf(uint32_t mnemonic)
{
    // Each Jcc and its SETcc twin map to the same condition code, so one evaluation by
    // ConditionHolds serves both; -1 marks mnemonics that are neither, which Execute reports as
    // illegal.
    switch (mnemonic) {
    case MN_JO:
    case MN_SETO: return CC_O;
    case MN_JNO:
    case MN_SETNO: return CC_NO;
    case MN_JB:
    case MN_SETB: return CC_B;
    case MN_JNB:
    case MN_SETNB: return CC_NB;
    case MN_JZ:
    case MN_SETZ: return CC_Z;
    case MN_JNZ:
    case MN_SETNZ: return CC_NZ;
    case MN_JNA:
    case MN_SETNA: return CC_NA;
    case MN_JA:
    case MN_SETA: return CC_A;
    case MN_JS:
    case MN_SETS: return CC_S;
    case MN_JNS:
    case MN_SETNS: return CC_NS;
    case MN_JP:
    case MN_SETP: return CC_P;
    case MN_JNP:
    case MN_SETNP: return CC_NP;
    case MN_JL:
    case MN_SETL: return CC_L;
    case MN_JNL:
    case MN_SETNL: return CC_NL;
    case MN_JNG:
    case MN_SETNG: return CC_NG;
    case MN_JG:
    case MN_SETG: return CC_G;
    default: return -1;
    }
}

bool IsSetcc(uint32_t mnemonic)
{
    // Only reached after ConditionOf succeeded, so this range test, with MN_SETALC excluded,
    // separates SETcc from Jcc.
    return mnemonic >= MN_SETA && mnemonic <= MN_SETZ && mnemonic != MN_SETALC;
}

} // namespace

void MicroEmulator::Execute()
{
    // Cleared per instruction; handlers check it after their accesses, so a fault seen here
    // belongs to this step.
    stepFault_ = false;
    const Disasm_Argument* op = current.operands;
    const uint32_t mnemonic = current.mnemonic;

    // Cases that return skip the final Advance: control transfers set eip or fail themselves, and
    // illegal instructions stop with a status.
    switch (mnemonic) {
    // Control transfers move the instruction pointer themselves.
    case MN_JMP: Branch(); return;
    case MN_CALL: ExecuteCall(); return;
    case MN_RET: ExecuteReturn(); return;
    case MN_JCXZ:
    case MN_JECXZ: ExecuteJumpIfCountZero(); return;
    case MN_LOOP:
    case MN_LOOPNZ:
    case MN_LOOPZ: ExecuteLoop(); return;

    case MN_MOV:
    // MOVZX relies on Read returning the source zero-extended; the write is skipped when the read
    // faulted.
    case MN_MOVZX: {
        const uint32_t value = Read(op[1]);
        if (!stepFault_)
            Write(op[0], value);
        break;
    }
    case MN_LEA: Write(op[0], Address(op[1])); break;
    case MN_XCHG: ExecuteExchange(); break;
    case MN_ADD:
    case MN_ADC:
    case MN_SUB:
    case MN_SBB:
    case MN_AND:
    case MN_OR:
    case MN_XOR:
    case MN_CMP:
    case MN_TEST: ExecuteArithmetic(); break;
    case MN_INC:
    case MN_DEC: ExecuteIncDec(); break;
    case MN_NEG:
    case MN_NOT: ExecuteNegNot(); break;
    case MN_SHL:
    case MN_SHR:
    case MN_ROL:
    case MN_ROR:
    case MN_RCL:
    case MN_RCR: ExecuteShift(); break;
    case MN_MUL:
    case MN_IMUL: ExecuteMultiply(); break;
    case MN_DIV:
    case MN_IDIV: ExecuteDivide(); break;
    case MN_CBW:
    case MN_CWD:
    case MN_CWDE: ExecuteSignExtend(); break;
    case MN_BSWAP:
        // Only a 32-bit register is swapped; any other operand leaves the instruction a no-op.
        // 0x11223344 becomes 0x44332211.
        if (op[0].kind == OPK_REGISTER && op[0].size == OPS_DWORD) {
            uint32_t& r = Register32(op[0]);
            r = (r >> 24) | ((r >> 8) & 0xFF00) | ((r << 8) & 0xFF0000) | (r << 24);
        }
        break;
    case MN_CLC: eflags &= ~CF; break;
    case MN_STC: eflags |= CF; break;
    case MN_CMC: eflags ^= CF; break;
    case MN_CLD: eflags &= ~DF; break;
    case MN_STD: eflags |= DF; break;
    case MN_CLI: eflags &= ~IF; break;
    case MN_STI: eflags |= IF; break;
    // AH supplies the new low flag byte, limited to the bits in kSahfFlags.
    case MN_SAHF: eflags = ApplyFlags(eflags, kSahfFlags, (eax >> 8) & 0xFF); break;
    case MN_PUSH: ExecutePush(); break;
    case MN_POP: ExecutePop(); break;
    case MN_PUSHF:
    case MN_PUSHFD: ExecutePushFlags(); break;
    case MN_POPF:
    case MN_POPFD: ExecutePopFlags(); break;
    case MN_PUSHA:
    case MN_PUSHAD: ExecutePushAll(); break;
    case MN_POPA:
    case MN_POPAD: ExecutePopAll(); break;
    case MN_LEAVE: ExecuteLeave(); break;
    case MN_LODS: ExecuteLods(); break;
    case MN_INT:
        // Only INT 3 is accepted, as a no-op like INT3; any other vector sets kIllegalInstruction
        // without advancing.
        if ((uint32_t(op[0].value) & 0xFF) != 3) {
            SetStatus(kIllegalInstruction);
            return;
        }
        break;
    case MN_INT3:
    case MN_NOP: break;
    case MN_RDTSC: {
        // The host's time-stamp counter is returned as is in EDX:EAX.
        const uint64_t tsc = readTimeStampCounter();
        eax = uint32_t(tsc);
        edx = uint32_t(tsc >> 32);
        break;
    }
    default: {
        const int cc = ConditionOf(mnemonic);
        if (cc < 0) {
            SetStatus(kIllegalInstruction);
            return;
        }
        if (!IsSetcc(mnemonic)) {
            ExecuteConditionalJump(uint32_t(cc));
            return;
        }
        // SETcc stores 1 or 0 in its destination.
        Write(op[0], ConditionHolds(eflags, uint32_t(cc)) ? 1 : 0);
        break;
    }
    }
    // Every case that breaks reaches this, so eip moves past the instruction here.
    Advance();
}

void MicroEmulator::ExecuteExchange()
{
    // The memory operand is written first, while the registers its address
    // is made of still hold their old values.
    const bool memoryFirst = current.operands[1].kind == OPK_MEMORY;
    const Disasm_Argument& first = current.operands[memoryFirst ? 1 : 0];
    const Disasm_Argument& second = current.operands[memoryFirst ? 0 : 1];
    // Both values are read before either write, so a read fault leaves both operands untouched.
    const uint32_t firstValue = Read(first);
    const uint32_t secondValue = Read(second);
    if (stepFault_)
        return;
    Write(first, secondValue);
    if (!stepFault_)
        Write(second, firstValue);
}

void MicroEmulator::ExecuteSignExtend()
{
    switch (current.mnemonic) {
    // CBW sign-extends AL into AX and keeps the upper half of EAX: AL 0x80 gives AX 0xFF80. CWDE
    // extends AX into all of EAX.
    case MN_CBW: eax = (eax & 0xFFFF0000u) | (SignExtend(eax & 0xFF, kByte) & 0xFFFF); break;
    case MN_CWDE: eax = SignExtend(eax & 0xFFFF, kWord); break;
    default: // CWD
        // CWD fills DX with copies of AX's sign bit, leaving the rest of EDX.
        edx = (edx & 0xFFFF0000u) | ((eax & 0x8000) ? 0xFFFFu : 0);
        break;
    }
}

void MicroEmulator::ExecuteLods()
{
    // The accumulator of the string operand's size, loaded from DS:ESI.
    const Disasm_Argument& source =
        current.operands[1].kind == OPK_STRING_SOURCE ? current.operands[1] : current.operands[0];
    const Width w = WidthOfSize(source.size);
    const uint32_t bytes = w.bits / 8;
    // An FS or GS override fails as an access violation at ESI.
    if (current.segmentOverride == REG_FS || current.segmentOverride == REG_GS) {
        faultAddress = esi;
        Fail(kAccessViolation);
        return;
    }
    // Zeroed so the four-byte load sees zeros past the bytes copied; the mask then keeps only the
    // width.
    uint8_t raw[4] = {};
    // A short copy returns with EAX and ESI unchanged.
    if (AccessMemory(true, esi, raw, bytes) != bytes)
        return;
    const uint32_t value = le::load32(raw);
    eax = (eax & ~w.mask) | (value & w.mask);
    // With DF set ESI steps back by the element size, through unsigned wraparound, otherwise
    // forward.
    esi += (eflags & DF) ? uint32_t(0) - bytes : bytes;
}
