#pragma once
// The file name stored in a host block, made safe to use as a file name in
// the infected file's directory.

#include <cstdint>
#include <string>

// At most nameChars UTF-16 code units from field (little-endian), stopping
// at a NUL. Characters below 0x20 and \ / : ? " < > | ' become '_'; a
// reserved device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and COM or
// LPT with a superscript 1, 2 or 3; any case; alone, with trailing spaces,
// or before a '.') gets a leading '_'. Where wchar_t is 32-bit, a
// valid surrogate pair becomes one character.
std::wstring hostNameFromField(const uint8_t* field, uint32_t nameChars);

// True for a reserved device name as above.
bool isReservedDeviceName(const std::wstring& name);
