/*
 * Converts registry value data between raw little-endian UTF-16 bytes and a list of string pieces,
 * in both directions. Splitting stops at the first empty piece or at the end of the data. Joining
 * writes each piece followed by its zero unit.
 */
#include "platform/NativeRegistryPieces.h"

namespace {

std::uint16_t unitAt(const std::uint8_t* data, std::size_t index)
{
    // Low byte first: the bytes 0x41, 0x00 give the unit 0x0041.
    return static_cast<std::uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

void appendUnit(std::vector<std::uint8_t>& bytes, std::uint16_t unit)
{
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
}

} // namespace

std::vector<std::wstring> splitValuePieces(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::wstring> pieces;
    if (!data)
        return pieces;
    // An odd last byte is dropped by this division: 5 bytes give 2 units.
    const std::size_t units = size / 2;
    std::size_t start = 0;
    while (start < units) {
        std::wstring piece;
        std::size_t next = start;
        for (; next < units; ++next) {
            const std::uint16_t unit = unitAt(data, next);
            if (unit == 0)
                break;
            piece.push_back(static_cast<wchar_t>(unit));
        }
        if (piece.empty())
            break;  // the empty piece ends the list
        pieces.push_back(std::move(piece));
        // Skips the zero unit that ended the piece; a piece cut off by the end of the data puts
        // start past the end, which ends the loop.
        start = next + 1;
    }
    return pieces;
}

std::vector<std::uint8_t> joinValuePieces(const std::vector<std::wstring>& pieces, bool multiString)
{
    std::vector<std::uint8_t> bytes;
    for (const std::wstring& piece : pieces) {
        for (const wchar_t c : piece)
            appendUnit(bytes, static_cast<std::uint16_t>(c));
        appendUnit(bytes, 0);
    }
    // The extra zero unit is the empty piece that ends a multi-string list.
    if (multiString)
        appendUnit(bytes, 0);
    return bytes;
}
