#!/usr/bin/env python3
"""Generates src/core/emu/OpcodeTables.h from src/core/emu/tools/opcode_map.txt.

Usage: gen_opcode_tables.py          rewrite the generated header
       gen_opcode_tables.py --check  exit 1 when the header is not current

The tree of tables follows the decoder's fixed selection order: F3 pair,
escape, vendor pair, three-byte escape, mandatory prefix, ModRM.reg group,
register/memory form, operand size, address size, (x87 table), ModRM.rm.
Each level appears at most once on a path, as the decoder requires.
Mnemonic ids come from Mnemonic.h, flag bits and operand-type codes from
OpcodeEntry.h, so that the decoder's headers stay their only definition.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EMU = os.path.dirname(HERE)
MAP_FILE = os.path.join(HERE, "opcode_map.txt")
MNEMONIC_FILE = os.path.join(EMU, "Mnemonic.h")
ENTRY_FILE = os.path.join(EMU, "OpcodeEntry.h")
OUT_FILE = os.path.join(EMU, "OpcodeTables.h")

LEVELS = ["f3pair", "esc", "vendor", "esc3", "pfx", "reg", "form", "opsize", "addrsize", "rm"]
SLOTS = {
    "f3pair": [0, 1],
    "esc": list(range(256)),
    "vendor": ["intel", "amd"],
    "esc3": list(range(256)),
    "pfx": ["none", "F3", "66", "F2"],
    "reg": list(range(8)),
    "form": ["r", "m"],
    "opsize": [16, 32],
    "addrsize": [16, 32],
    "rm": list(range(8)),
}
# The flag of each level's selector entries, by its name in OpcodeEntry.h
# (the vendor pair is both vendor marks together).
SELECTOR_FLAG_NAMES = {
    "f3pair": ["F3_PAIR"],
    "esc": ["ESCAPE"],
    "vendor": ["INTEL", "AMD"],
    "esc3": ["ESCAPE3"],
    "pfx": ["MANDATORY_PREFIX"],
    "reg": ["GROUP_REG"],
    "form": ["FORM_PAIR"],
    "opsize": ["OPSIZE_PAIR"],
    "addrsize": ["ADDRSIZE_PAIR"],
    "rm": ["GROUP_RM"],
}

PREFIX_BYTES = {0x26: 0, 0x2E: 1, 0x36: 2, 0x3E: 3, 0x64: 4, 0x65: 5, 0x66: 6, 0x67: 7, 0xF0: 8, 0xF2: 9, 0xF3: 10}

# Operand types that are decoded from the ModRM byte.
MODRM_TYPES = set("Gb Gw Rd Gd Gv Sw Pq Cd Dd Td Eb Ew Ed Ev M Mp Ma Ms Mq MwRv Mb Qq Qd Nq STi "
                  "FMw FMd FMq FMdr FMqr FMtr FMtb FMe Vx Wx Ww Wd Wq".split())
# Operand types that may name memory (and so make an instruction access it).
MEMORY_TYPES = set("Eb Ew Ed Ev Mp Ma Ms Mq MwRv Mb Qq Qd Wx Ww Wd Wq Ob Ov "
                   "FMw FMd FMq FMdr FMqr FMtr FMtb FMe".split())
# Operand types whose memory form is word or dword sized: carried as OF_MARK_100.
WORD_DWORD_TYPES = set("Ew Ed Ev MwRv FMw FMd FMdr".split())

CONDITIONAL = set("JO JNO JB JNB JZ JNZ JNA JA JS JNS JP JNP JL JNL JNG JG JCXZ JECXZ LOOP LOOPZ LOOPNZ".split())
TRANSFER = CONDITIONAL | set("JMP CALL RET RETF IRET INT INT3 INTO SYSCALL SYSRET SYSENTER SYSEXIT".split())
STRING_WRITES = set("MOVS STOS INS".split())
STRING_READS = set("CMPS LODS SCAS OUTS".split())
# Instructions whose first operand is memory but only read.
READ_ONLY_FIRST = set("CMP TEST BT PUSH CALL JMP VERR VERW LLDT LTR LMSW LGDT LIDT VMPTRLD VMXON VMCLEAR".split())
X87_WRITES = set("FST FSTP FIST FISTP FISTTP FBSTP FNSTCW FNSTENV FNSAVE FNSTSW".split())
# Hints and address-only forms: no memory access.
NO_ACCESS = set("NOP NOPHINT PREFETCH PREFETCHW PREFETCHNOP PREFETCHNTA PREFETCHT0 PREFETCHT1 PREFETCHT2 "
                "INVLPG CLFLUSH".split())
LOCKABLE = set("ADD OR ADC SBB AND SUB XOR INC DEC NEG NOT BTS BTR BTC CMPXCHG XADD CMPXCHG8B XCHG".split())

KEY_RE = re.compile(r"^(?:(66|F2|F3)\+)?([0-9A-F]{2}(?:\.[0-9A-F]{2})*)((?:/[0-7]|~[rm]|=[0-7]|@16|@32|\^16|\^32|%intel|%amd)*)$")
PART_RE = re.compile(r"/[0-7]|~[rm]|=[0-7]|@16|@32|\^16|\^32|%intel|%amd")
ATTRIBUTES = set("r w noaccess modrm rp intel amd mark40 anypfx".split())


class MapError(Exception):
    pass


def read_constants(path, prefix):
    """Name (without the prefix) to value of each "PREFIX_NAME = value," line."""
    values = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*%s_(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)," % prefix, line)
            if m:
                values[m.group(1)] = int(m.group(2), 0)
    return values


def read_mnemonics():
    return read_constants(MNEMONIC_FILE, "MN")


def read_operand_types():
    codes = read_constants(ENTRY_FILE, "OT")
    del codes["LAST"]
    return codes


# The bits of OpcodeEntry::flags, by name without the OF_ prefix.
F = read_constants(ENTRY_FILE, "OF")
SELECTOR_FLAG = {level: sum(F[n] for n in names) for level, names in SELECTOR_FLAG_NAMES.items()}
VENDOR_MARKS = SELECTOR_FLAG["vendor"]
# Bits that make an entry a selector on their own (the vendor marks only together).
SELECTOR_BITS = sum(F[n] for n in ("GROUP_REG OPSIZE_PAIR ADDRSIZE_PAIR ESCAPE X87_ESCAPE GROUP_RM "
                                   "MANDATORY_PREFIX LOW3_CONSUMED FORM_PAIR F3_PAIR ESCAPE3").split())


class Row:
    def __init__(self, lineno, key, mnemonic, operands, attrs):
        self.lineno = lineno
        self.key = key
        self.mnemonic = mnemonic
        self.operands = operands
        self.attrs = attrs
        self.sel = {level: None for level in LEVELS}
        self.x87 = None  # (opcode low bits, reg, form) for D8 to DF

    def remaining(self, level):
        i = LEVELS.index(level)
        return tuple(self.sel[l] for l in LEVELS[i + 1:])


def parse_map(mnemonics, types):
    rows = []
    with open(MAP_FILE) as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cols = line.split()
            if len(cols) < 3:
                raise MapError("line %d: too few columns" % lineno)
            key, mnemonic, ops = cols[0], cols[1], cols[2]
            attrs = set(cols[3:])
            if not attrs <= ATTRIBUTES:
                raise MapError("line %d: unknown attribute %s" % (lineno, attrs - ATTRIBUTES))
            if mnemonic not in mnemonics:
                raise MapError("line %d: unknown mnemonic %s" % (lineno, mnemonic))
            operands = [] if ops == "-" else ops.split(",")
            if len(operands) > 3 or any(o not in types for o in operands):
                raise MapError("line %d: bad operands %s" % (lineno, ops))
            m = KEY_RE.match(key)
            if not m:
                raise MapError("line %d: bad key %s" % (lineno, key))
            row = Row(lineno, key, mnemonic, operands, attrs)
            prefix, byte_text, parts = m.group(1), m.group(2), m.group(3)
            opbytes = [int(b, 16) for b in byte_text.split(".")]
            row.b0 = opbytes[0]
            if row.b0 == 0x0F:
                if len(opbytes) < 2:
                    raise MapError("line %d: 0F needs a second byte" % lineno)
                row.sel["esc"] = opbytes[1]
                if opbytes[1] in (0x38, 0x3A):
                    if len(opbytes) != 3:
                        raise MapError("line %d: three-byte opcode expected" % lineno)
                    row.sel["esc3"] = opbytes[2]
                    if opbytes[1] == 0x38:
                        row.sel["vendor"] = "intel"
                elif len(opbytes) != 2:
                    raise MapError("line %d: too many opcode bytes" % lineno)
                row.sel["pfx"] = prefix  # None: the no-prefix entry, or all with anypfx
            else:
                if len(opbytes) != 1:
                    raise MapError("line %d: too many opcode bytes" % lineno)
                if prefix and prefix != "F3":
                    raise MapError("line %d: only F3 pairs exist in the one-byte map" % lineno)
                if prefix:
                    row.sel["f3pair"] = 1
            for part in PART_RE.findall(parts):
                kind, value = part[0], part[1:]
                level = {"/": "reg", "~": "form", "=": "rm", "@": "opsize", "^": "addrsize", "%": "vendor"}[kind]
                row.sel[level] = int(value) if kind in "/=@^" else value
            if 0xD8 <= row.b0 <= 0xDF:
                if row.sel["reg"] is None or row.sel["form"] is None:
                    raise MapError("line %d: x87 rows name the group entry and the form" % lineno)
                row.x87 = (row.b0 & 7, row.sel["reg"], row.sel["form"])
                row.sel["reg"] = row.sel["form"] = None
            rows.append(row)
    return rows


class Generator:
    def __init__(self, mnemonics, types):
        self.mnemonics = mnemonics
        self.types = types
        self.pool = []      # list of (entries, comments)
        self.index = {}     # entries tuple -> pool index
        self.leaf_count = 0

    def add_table(self, entries, comments):
        key = tuple(entries)
        if key in self.index:
            return self.index[key]
        at = sum(len(t[0]) for t in self.pool)
        self.pool.append((entries, comments))
        self.index[key] = at
        return at

    def leaf_flags(self, row, path, x87_register):
        ops = row.operands
        mn = row.mnemonic
        a = row.attrs
        flags = 0
        if "rp" in a or x87_register:
            flags |= F["REGISTER_PAIR"]
        elif "modrm" in a or any(o in MODRM_TYPES for o in ops):
            flags |= F["MODRM"]
        memory_first = bool(ops) and ops[0] in MEMORY_TYPES
        memory_any = any(o in MEMORY_TYPES for o in ops)
        if "r" in a:
            flags |= F["READS"]
        elif "w" in a:
            flags |= F["WRITES"]
        elif "noaccess" in a or mn in NO_ACCESS:
            pass
        elif mn in STRING_WRITES:
            flags |= F["WRITES"]
        elif mn in STRING_READS:
            flags |= F["READS"]
        elif memory_first:
            if mn in READ_ONLY_FIRST or (row.x87 is not None and mn not in X87_WRITES):
                flags |= F["READS"]
            else:
                flags |= F["WRITES"]
        elif memory_any:
            flags |= F["READS"]
        if mn in STRING_WRITES or mn in STRING_READS:
            flags |= F["STRING"]
        if mn in CONDITIONAL:
            flags |= F["CONDITIONAL"]
        if mn in TRANSFER:
            flags |= F["TRANSFER"]
        if mn in LOCKABLE and (memory_first or (mn == "XCHG" and memory_any)):
            flags |= F["LOCKABLE"]
        if any(o in WORD_DWORD_TYPES for o in ops):
            flags |= F["MARK_100"]
        if "mark40" in a:
            flags |= F["MARK_40"]
        if "intel" in a:
            flags |= F["INTEL"]
        if "amd" in a:
            flags |= F["AMD"]
        if flags & VENDOR_MARKS and not any(l in path for l in LEVELS[LEVELS.index("vendor"):]):
            # The decoder's vendor step would read the mark as a selector.
            raise MapError("line %d: a vendor-marked leaf must lie below a vendor, prefix or group table"
                           % row.lineno)
        return flags

    def leaf(self, row, path, x87_register=False):
        self.leaf_count += 1
        ops = [self.types[o] for o in row.operands] + [0] * (3 - len(row.operands))
        entry = (self.mnemonics[row.mnemonic], self.leaf_flags(row, path, x87_register), tuple(ops))
        return entry, row.mnemonic + " " + (",".join(row.operands) or "-")

    def build(self, rows, li, path, x87_register=False):
        """Returns (entry, comment) for the rows below one selection point."""
        for l in range(li, len(LEVELS)):
            if any(r.sel[LEVELS[l]] is not None for r in rows):
                break
        else:
            if not rows:
                return (0, 0, (0, 0, 0)), "invalid"
            if len(rows) > 1:
                raise MapError("rows %s select the same entry" % ", ".join(str(r.lineno) for r in rows))
            return self.leaf(rows[0], path, x87_register)
        level = LEVELS[l]
        entries, comments = [], []
        for slot in SLOTS[level]:
            explicit = [r for r in rows if r.sel[level] == slot]
            taken = {r.remaining(level) for r in explicit}
            implicit = [r for r in rows if r.sel[level] is None
                        and (level != "pfx" or "anypfx" in r.attrs or slot == "none")
                        and r.remaining(level) not in taken]
            e, c = self.build(explicit + implicit, l + 1, path + [level], x87_register)
            entries.append(e)
            comments.append("%s %s: %s" % (level, slot if not isinstance(slot, int) or level not in ("esc", "esc3")
                                           else "%02X" % slot, c))
        at = self.add_table(entries, comments)
        return (at, SELECTOR_FLAG[level], (0, 0, 0)), "%s table at %d" % (level, at)

    def generate(self, rows):
        main_rows = [r for r in rows if r.x87 is None]
        x87_rows = [r for r in rows if r.x87 is not None]
        # Root first, so that it starts the pool at index 0.
        self.pool.append(([None] * 256, [None] * 256))
        root_entries, root_comments = self.pool[0]
        for b in range(256):
            if b in PREFIX_BYTES:
                root_entries[b], root_comments[b] = (PREFIX_BYTES[b], F["PREFIX"], (0, 0, 0)), "prefix"
            elif 0xD8 <= b <= 0xDF:
                root_entries[b], root_comments[b] = (0, F["X87_ESCAPE"], (0, 0, 0)), "x87 escape"
            else:
                sub = [r for r in main_rows if r.b0 == b]
                root_entries[b], root_comments[b] = self.build(sub, 0, [])
        self.index[tuple(root_entries)] = 0
        x87_entries, x87_comments = [], []
        for op in range(8):
            for reg in range(8):
                for form in ("m", "r"):
                    sub = [r for r in x87_rows if r.x87 == (op, reg, form)]
                    e, c = self.build(sub, LEVELS.index("rm"), ["x87"], x87_register=(form == "r"))
                    x87_entries.append(e)
                    x87_comments.append("%02X /%d %s: %s" % (0xD8 + op, reg, "reg" if form == "r" else "mem", c))
        for r in rows:
            if r.b0 in PREFIX_BYTES:
                raise MapError("line %d: %02X is a prefix" % (r.lineno, r.b0))
        return x87_entries, x87_comments

    def render(self, x87_entries, x87_comments):
        names = {v: k for k, v in self.mnemonics.items()}
        type_names = {v: k for k, v in self.types.items()}

        def entry_text(e, selector):
            target, flags, ops = e
            if flags & F["PREFIX"] or selector(flags):
                t = str(target)
            else:
                t = "MN_" + names[target] if target else "MN_INVALID"
            return "{%s, 0x%08X, {%s}}," % (t, flags, ", ".join("OT_" + type_names[o] if o else "OT_NONE" for o in ops))

        def is_selector(flags):
            return bool(flags & SELECTOR_BITS) or (flags & VENDOR_MARKS) == VENDOR_MARKS

        total = sum(len(t[0]) for t in self.pool)
        out = []
        out.append("#pragma once")
        out.append("")
        out.append("// Generated by src/core/emu/tools/gen_opcode_tables.py from src/core/emu/tools/opcode_map.txt.")
        out.append("// Do not edit: change the map and run the generator.")
        out.append("")
        out.append("#include <cstdint>")
        out.append("")
        out.append('#include "emu/Mnemonic.h"')
        out.append('#include "emu/OpcodeEntry.h"')
        out.append("")
        out.append("// Every table of the decoder but the x87 table; the root table is entries 0 to 255.")
        out.append("// A selector entry's target is the index of its sub-table here.")
        out.append("inline constexpr uint32_t kOpcodeTableSize = %d;" % total)
        out.append("inline constexpr OpcodeEntry kOpcodeTable[kOpcodeTableSize] = {")
        at = 0
        for i, (entries, comments) in enumerate(self.pool):
            out.append("    // [%d] %s" % (at, "root" if i == 0 else "sub-table"))
            for j, (e, c) in enumerate(zip(entries, comments)):
                label = ("%02X " % j) if i == 0 else ""
                out.append("    %-56s // %s%s" % (entry_text(e, is_selector), label, c))
            at += len(entries)
        out.append("};")
        out.append("")
        out.append("// x87 table: index ((opcode & 7) * 8 + ModRM.reg) * 2 + (1 for the register form).")
        out.append("inline constexpr OpcodeEntry kX87Table[128] = {")
        for e, c in zip(x87_entries, x87_comments):
            out.append("    %-56s // %s" % (entry_text(e, is_selector), c))
        out.append("};")
        out.append("")
        out.append("inline constexpr uint32_t kOpcodeLeafRows = %d; // rows of the map" % self.leaf_count)
        out.append("")
        return "\n".join(out)


def main():
    check = "--check" in sys.argv[1:]
    mnemonics = read_mnemonics()
    types = read_operand_types()
    try:
        rows = parse_map(mnemonics, types)
        gen = Generator(mnemonics, types)
        x87_entries, x87_comments = gen.generate(rows)
    except MapError as e:
        print("opcode_map.txt: %s" % e, file=sys.stderr)
        return 2
    text = gen.render(x87_entries, x87_comments)
    if check:
        try:
            with open(OUT_FILE) as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("%s is not current: run %s" % (OUT_FILE, os.path.relpath(__file__)), file=sys.stderr)
            return 1
        print("OpcodeTables.h is current")
        return 0
    with open(OUT_FILE, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
