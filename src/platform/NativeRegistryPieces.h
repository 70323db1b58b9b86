#pragma once
// The data of a registry value read as a list of string pieces: UTF-16 code
// units, each piece ended by a zero unit, the list ended by an empty piece or
// by the end of the data. Pure byte handling, shared by the value walk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pieces of the data, in order. Never reads past size: a last piece
// without its zero unit ends at the end of the data, and an odd last byte is
// not part of any piece. Data that is empty or starts with a zero unit has no
// pieces.
std::vector<std::wstring> splitValuePieces(const std::uint8_t* data, std::size_t size);

// The data of the given pieces, each followed by a zero unit, and for a
// multi-string one more zero unit at the end. Every character is written as
// one 16-bit little-endian code unit.
std::vector<std::uint8_t> joinValuePieces(const std::vector<std::wstring>& pieces, bool multiString);
