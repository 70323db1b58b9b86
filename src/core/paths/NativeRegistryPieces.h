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

// A value's data is the attacker's: it is judged on its first pieces and
// its first characters, so that one value costs bounded time and log lines
// whatever its size (each judged character may cost a file-system query
// while the program path is looked for). The path a command line starts
// with lies well within the characters judged.
constexpr std::size_t kMaxJudgedPieces = 16;
constexpr std::size_t kMaxJudgedChars = 4096;

// Where one piece lies: its first code unit, its length in units, and how
// many of them are judged.
struct PieceSpan {
    std::size_t start = 0;
    std::size_t units = 0;
    std::size_t judged = 0;
};

// The first pieces of the data, as splitValuePieces finds them, with at most
// maxChars characters judged over all of them, and whether the data was
// cut: more pieces follow (from restByte on, kept as stored) or a listed
// piece is judged only in part.
struct JudgedPieces {
    std::vector<PieceSpan> pieces;
    std::size_t restByte = 0; // where the unlisted pieces start; size when none
    bool cut = false;
};
JudgedPieces findJudgedPieces(const std::uint8_t* data, std::size_t size, std::size_t maxPieces = kMaxJudgedPieces,
                              std::size_t maxChars = kMaxJudgedChars);

// The judged characters of a piece.
std::wstring pieceText(const std::uint8_t* data, const PieceSpan& span);

// What becomes of one listed piece: kept as stored, replaced by text, or
// dropped.
struct PieceOutcome {
    enum Kind { Stored, Replaced, Dropped } kind = Stored;
    std::wstring text; // for Replaced
};

// The new data: the listed pieces as decided, each with its zero unit, then
// the unlisted rest as stored; without a rest, a multi-string gets its
// closing zero unit.
std::vector<std::uint8_t> rewriteValuePieces(const std::uint8_t* data, std::size_t size, const JudgedPieces& found,
                                             const std::vector<PieceOutcome>& outcomes, bool multiString);
