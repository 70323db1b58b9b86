#pragma once
// Writer of the basic generation.
//
// File layout (all section raw sizes are multiples of 0x1000, so RVA and
// file offset differ by the same amount everywhere):
//   .text  RVA 0x1000 (BaseOfCode), writable code, 0x6000..0x9000 bytes:
//          [code area: copyLength bytes encrypted by the entry stub]
//          [malware body: code-like filler]
//          [entry stub at the entry point, its junk tail, random padding]
//   .data  [filler][host block or, in malware-only files, a dummy block]
//          [trailer of at least 0x600 bytes, so the host block ends well
//          before the end of the file]
//   .idata optional import directory (kernel32, user32 by name)
//
// Decrypted code area: stubLength bytes of second stage whose first
// instruction carries the inner key as its immediate (it goes on to XOR the
// record area with that key and jump into the body), then the 0x800-byte
// record area XORed word by word with the inner key, holding the record at
// the RVAs of the chosen layout in random filler.
//
// The host block lies within 0x3000 bytes after the entry point, so the two
// iterations of the outer-key loop that the cleaner's emulation runs read
// memory it has mapped (the entry code). Record values of earlier layouts in
// the cleaner's order that would be accepted by accident are broken up.

#include <optional>

#include "testsupport/Factory.h"

namespace factory {

std::optional<Sample> makeBasicSample(const SampleSpec& recipe);

} // namespace factory
