#!/usr/bin/python3
"""Test helper of the PE parser's differential test (not shipped).

Reads file paths, one a line, from the file named by the first argument and
prints what the pefile module makes of each, in lines the C++ test reads:

  F <path>                     a new file
  X <message>                  pefile refused the file
  H <entry> <base> <magic> <sections> <SizeOfImage> <SizeOfHeaders>
  S <name> <VA> <VS> <PTR> <SRD> <Characteristics>    as stored
  R <rva> <offset>             pefile's file offset for a sample RVA, -1 for none
  D <dll>                      an import descriptor's DLL name
  I <name>                     its functions in order; "#<n>" for an ordinal
  E                            end of the file's record

Texts are hex-encoded; numbers are decimal.
"""

import random
import sys

import pefile

IMPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]


def hexed(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return data.hex() or "-"


def sample_rvas(pe, size):
    oh = pe.OPTIONAL_HEADER
    rvas = {0, oh.AddressOfEntryPoint, oh.SizeOfHeaders, oh.SizeOfImage}
    rvas.update(x - 1 for x in (oh.SizeOfHeaders, oh.SizeOfImage) if x)
    for s in pe.sections:
        va, vs, raw = s.VirtualAddress, s.Misc_VirtualSize, s.SizeOfRawData
        rvas.update((va, va + 1, va + raw, va + vs // 2))
        rvas.update(va + x - 1 for x in (raw, vs) if x)
    rng = random.Random(size)
    rvas.update(rng.randrange(max(oh.SizeOfImage, 1)) for _ in range(16))
    return sorted(r for r in rvas if 0 <= r < 0x80000000)


def dump(path, out):
    out.write("F %s\n" % hexed(path))
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[IMPORT])
    except Exception as e:  # pefile refuses the file
        out.write("X %s\nE\n" % hexed(str(e)))
        return
    oh = pe.OPTIONAL_HEADER
    out.write("H %d %d %d %d %d %d\n" % (oh.AddressOfEntryPoint, oh.ImageBase, oh.Magic,
                                         pe.FILE_HEADER.NumberOfSections, oh.SizeOfImage, oh.SizeOfHeaders))
    for s in pe.sections:
        out.write("S %s %d %d %d %d %d\n" % (hexed(s.Name.rstrip(b"\0")), s.VirtualAddress, s.Misc_VirtualSize,
                                             s.PointerToRawData, s.SizeOfRawData, s.Characteristics))
    for rva in sample_rvas(pe, len(pe.__data__)):
        try:
            offset = pe.get_offset_from_rva(rva)
        except Exception:
            offset = -1
        out.write("R %d %d\n" % (rva, -1 if offset is None else offset))
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        out.write("D %s\n" % hexed(entry.dll))
        for imp in entry.imports:
            out.write("I %s\n" % (hexed(imp.name) if imp.name is not None else "#%d" % imp.ordinal))
    out.write("E\n")
    pe.close()


def main():
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    out = sys.stdout
    for path in paths:
        dump(path, out)
    out.flush()


if __name__ == "__main__":
    main()
