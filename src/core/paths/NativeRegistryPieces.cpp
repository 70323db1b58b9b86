/*
 * Reads a registry value's bytes as zero-ended UTF-16 pieces, limits how much of them is judged,
 * and writes them back. findJudgedPieces records spans rather than text. pieceText turns a span's
 * judged units into text. rewriteValuePieces rebuilds the bytes from the same data and spans plus
 * one outcome per span, so those spans must come from that exact data. splitValuePieces is
 * findJudgedPieces with no limits, and joinValuePieces builds data from text alone.
 */
#include "paths/NativeRegistryPieces.h"

#include <algorithm>
#include <limits>

#include "bytes/LittleEndian.h"

namespace {

std::uint16_t unitAt(const std::uint8_t* data, std::size_t index)
{
    return le::load16(data + 2 * index);
}

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

} // namespace

JudgedPieces findJudgedPieces(const std::uint8_t* data, std::size_t size, std::size_t maxPieces, std::size_t maxChars)
{
    JudgedPieces found;
    // restByte starts at size, meaning there is no unlisted rest; it moves back only when a limit
    // stops the walk.
    found.restByte = size;
    if (!data)
        return found;
    // Rounding down leaves an odd last byte out of every piece; for example, size 7 gives 3 units.
    const std::size_t units = size / 2;
    std::size_t remaining = maxChars;
    std::size_t start = 0;
    while (start < units) {
        std::size_t next = start;
        while (next < units && unitAt(data, next) != 0)
            ++next;
        // A zero unit where a piece would start ends the list, so any bytes after it are neither
        // listed nor kept as rest.
        if (next == start)
            break; // the empty piece ends the list
        // This is checked before the piece is added. With maxPieces 1 and data "ab\0c\0", the
        // second piece starts at unit 3, so restByte becomes 6 and cut is set.
        if (found.pieces.size() == maxPieces || remaining == 0) {
            found.restByte = 2 * start;
            found.cut = true;
            break;
        }
        const std::size_t length = next - start;
        // A piece longer than the characters left is listed whole but judged only in part;
        // remaining then becomes zero, and the next piece stops the walk.
        const std::size_t judged = std::min(length, remaining);
        remaining -= judged;
        found.pieces.push_back(PieceSpan{start, length, judged});
        if (judged < length)
            found.cut = true;
        // Skips the zero unit. A last piece without one has next equal to units, which ends the
        // loop.
        start = next + 1;
    }
    return found;
}

std::wstring pieceText(const std::uint8_t* data, const PieceSpan& span)
{
    std::wstring text(span.judged, L'\0');
    for (std::size_t i = 0; i < span.judged; ++i)
        text[i] = static_cast<wchar_t>(unitAt(data, span.start + i));
    return text;
}

std::vector<std::wstring> splitValuePieces(const std::uint8_t* data, std::size_t size)
{
    // With both limits at their maximum, nothing is cut, so every piece up to the empty one or the
    // end of the data is returned.
    const JudgedPieces found = findJudgedPieces(data, size, kNoLimit, kNoLimit);
    std::vector<std::wstring> pieces;
    pieces.reserve(found.pieces.size());
    for (const PieceSpan& span : found.pieces)
        pieces.push_back(pieceText(data, span));
    return pieces;
}

std::vector<std::uint8_t> joinValuePieces(const std::vector<std::wstring>& pieces, bool multiString)
{
    std::vector<std::uint8_t> bytes;
    for (const std::wstring& piece : pieces) {
        for (const wchar_t c : piece)
            le::append16(bytes, static_cast<std::uint16_t>(c));
        le::append16(bytes, 0);
    }
    if (multiString)
        le::append16(bytes, 0);
    return bytes;
}

std::vector<std::uint8_t> rewriteValuePieces(const std::uint8_t* data, std::size_t size, const JudgedPieces& found,
                                             const std::vector<PieceOutcome>& outcomes, bool multiString)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < found.pieces.size(); ++i) {
        // Spans past the end of outcomes are kept as stored.
        const PieceOutcome::Kind kind = i < outcomes.size() ? outcomes[i].kind : PieceOutcome::Stored;
        if (kind == PieceOutcome::Dropped)
            continue;
        if (kind == PieceOutcome::Replaced) {
            for (const wchar_t c : outcomes[i].text)
                le::append16(bytes, static_cast<std::uint16_t>(c));
        } else {
            const PieceSpan& span = found.pieces[i];
            // Stored copies all of the piece's units, not only the judged ones, so a piece judged
            // in part keeps its full text.
            bytes.insert(bytes.end(), data + 2 * span.start, data + 2 * (span.start + span.units));
        }
        le::append16(bytes, 0);
    }
    // The copied rest already holds its own zero units and list end, so the closing multi-string
    // zero is added only when nothing was cut off.
    if (found.restByte < size)
        bytes.insert(bytes.end(), data + found.restByte, data + size);
    else if (multiString)
        le::append16(bytes, 0);
    return bytes;
}
