/*
 * Tests the conversion between raw registry value bytes (UTF-16LE) and string pieces in both
 * directions. It also tests the bounded pair findJudgedPieces and rewriteValuePieces. That pair
 * examines at most kMaxJudgedPieces pieces and kMaxJudgedChars characters of a value, then
 * rebuilds the bytes from per-piece outcomes, copying everything it did not judge back unchanged.
 */
#include "paths/NativeRegistryPieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// UTF-16LE bytes of text, where L'|' stands for a zero unit.
std::vector<std::uint8_t> utf16(const std::wstring& text)
{
    std::vector<std::uint8_t> bytes;
    for (const wchar_t c : text) {
        // Low byte first: L'A' becomes 0x41 0x00, and '|' becomes 0x00 0x00.
        const auto unit = static_cast<std::uint16_t>(c == L'|' ? 0 : c);
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Splits a copy held in an allocation of exactly its size, so that a read
// past the data shows under AddressSanitizer.
std::vector<std::wstring> splitExact(const std::vector<std::uint8_t>& bytes)
{
    // A one-byte block is still allocated for empty input, but only bytes.size() is passed to the
    // splitter.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return splitValuePieces(exact.get(), bytes.size());
}

struct SplitCase {
    const char* what;
    std::vector<std::uint8_t> data;
    std::vector<std::wstring> pieces;
};

// Appends one extra byte, giving the odd lengths the splitter must handle.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::uint8_t extra)
{
    bytes.push_back(extra);
    return bytes;
}

TEST(NativeRegistryPieces, SplitsWellFormedAndMalformedData)
{
    // The splitter reads whole 16-bit units and stops at the first empty piece, so a leading zero
    // unit yields no pieces. An unterminated last piece is kept, and a trailing odd byte is
    // dropped.
    const std::vector<SplitCase> cases = {
        {"terminated string", utf16(L"C:\\a.exe|"), {L"C:\\a.exe"}},
        {"string without terminator", utf16(L"C:\\a.exe"), {L"C:\\a.exe"}},
        {"multi-string", utf16(L"one|two|three||"), {L"one", L"two", L"three"}},
        {"multi-string without its final zero", utf16(L"one|two|"), {L"one", L"two"}},
        {"multi-string cut inside a piece", utf16(L"one|tw"), {L"one", L"tw"}},
        {"empty piece ends the list", utf16(L"one||hidden|"), {L"one"}},
        {"starts with a zero unit", utf16(L"|C:\\a.exe|"), {}},
        {"empty data", {}, {}},
        {"one byte", {0x41}, {}},
        {"odd length: the last byte is no unit", withByte(utf16(L"ab"), 0x43), {L"ab"}},
        {"odd length after terminator", withByte(utf16(L"ab|"), 0x43), {L"ab"}},
        {"non-ASCII last unit is kept whole", utf16(L"x\x4E2D"), {L"x\x4E2D"}},
        {"first byte zero but not the first unit",
         utf16(L"\x4E00"
               L"b|"),
         {L"\x4E00"
          L"b"}},
        {"binary data", {0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0x03}, {L"\x0201", L"\xFFFF"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(splitExact(c.data), c.pieces) << c.what;
}

TEST(NativeRegistryPieces, SplitOfNullDataIsEmpty)
{
    // A null pointer with a non-zero size yields no pieces instead of being read.
    EXPECT_TRUE(splitValuePieces(nullptr, 8).empty());
}

TEST(NativeRegistryPieces, JoinTerminatesEveryPieceAndTheMultiStringList)
{
    // Every piece gets a terminating zero, and the multi-string form adds one more zero to close
    // the list. An empty list in the plain form produces no bytes at all.
    EXPECT_EQ(joinValuePieces({L"one", L"three"}, true), utf16(L"one|three||"));
    EXPECT_EQ(joinValuePieces({L"C:\\a.exe"}, false), utf16(L"C:\\a.exe|"));
    EXPECT_EQ(joinValuePieces({L"a", L"b"}, false), utf16(L"a|b|"));
    EXPECT_TRUE(joinValuePieces({}, false).empty());
}

TEST(NativeRegistryPieces, JoinWritesSixteenBitUnits)
{
    const std::vector<std::uint8_t> bytes = joinValuePieces({L"\x4E2D"}, false);
    // U+4E2D is written low byte first, 0x2D 0x4E, then the 00 00 terminator, and it splits back
    // into the same single piece.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x2D, 0x4E, 0x00, 0x00}));
    EXPECT_EQ(splitValuePieces(bytes.data(), bytes.size()), (std::vector<std::wstring>{L"\x4E2D"}));
}

} // namespace

namespace {

// Builds "p0|p1|...|" followed by a final "|", a closed list of count pieces; a count of 0 gives
// just "|".
std::wstring manyPieces(std::size_t count)
{
    std::wstring text;
    for (std::size_t i = 0; i < count; ++i)
        text += L"p" + std::to_wstring(i) + L"|";
    return text + L"|";
}

} // namespace

// A value is judged on its first pieces and its first characters, however
// large it is.
TEST(NativeRegistryPieces, HugeValuesAreJudgedOnTheirFirstPiecesAndCharacters)
{
    const std::wstring longPiece = L"C:\\x\\run.exe " + std::wstring(80000, L'\\');
    const struct {
        const char* what;
        std::wstring data;
        std::size_t listed;
        bool cut;
    } cases[] = {
        {"no pieces", manyPieces(0), 0, false},
        {"exactly the judged pieces", manyPieces(kMaxJudgedPieces), kMaxJudgedPieces, false},
        {"one piece more", manyPieces(kMaxJudgedPieces + 1), kMaxJudgedPieces, true},
        {"200,000 pieces", manyPieces(200000), kMaxJudgedPieces, true},
        {"a piece of exactly the judged length", std::wstring(kMaxJudgedChars, L'a') + L"|", 1, false},
        {"and one more piece", std::wstring(kMaxJudgedChars, L'a') + L"|b|", 1, true},
        {"pieces that together pass the judged length",
         std::wstring(2000, L'a') + L"|" + std::wstring(2000, L'b') + L"|" + std::wstring(2000, L'c') + L"||", 3, true},
        {"an 80,000-character piece", longPiece + L"|", 1, true},
        {"a long piece without terminator", longPiece, 1, true},
    };
    // cut is expected whenever any piece or character lies beyond what was judged.
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = utf16(c.data);
        const JudgedPieces found = findJudgedPieces(bytes.data(), bytes.size());
        EXPECT_EQ(found.pieces.size(), c.listed) << c.what;
        EXPECT_EQ(found.cut, c.cut) << c.what;
        std::size_t judgedChars = 0;
        for (const PieceSpan& span : found.pieces) {
            // Spans count 16-bit units from the start of the value, so span.start indexes c.data
            // directly.
            const std::wstring text = pieceText(bytes.data(), span);
            EXPECT_EQ(text, c.data.substr(span.start, text.size())) << c.what;
            judgedChars += text.size();
        }
        // In the 2000-character case the third piece is listed but its span is shortened, so the
        // judged total stays within kMaxJudgedChars.
        EXPECT_LE(judgedChars, kMaxJudgedChars) << c.what;
    }
}

TEST(NativeRegistryPieces, RewritingDropsOrReplacesJudgedPiecesAndKeepsTheRest)
{
    // Three pieces more than can be judged: p0 through the last judged piece get outcomes, and the
    // rest must pass through untouched.
    const std::vector<std::uint8_t> bytes = utf16(manyPieces(kMaxJudgedPieces + 3));
    const JudgedPieces found = findJudgedPieces(bytes.data(), bytes.size());
    ASSERT_EQ(found.pieces.size(), kMaxJudgedPieces);
    // A default PieceOutcome leaves its piece as it was, as p0 and the later judged pieces show.
    std::vector<PieceOutcome> outcomes(found.pieces.size());
    outcomes[1].kind = PieceOutcome::Dropped;
    outcomes[2].kind = PieceOutcome::Replaced;
    outcomes[2].text = L"new";
    std::wstring expected = manyPieces(kMaxJudgedPieces + 3);
    // p1 disappears and p2 becomes "new"; everything after "p0|p1|p2|", including the closing
    // zero, is unchanged.
    expected.replace(0, std::wstring(L"p0|p1|p2|").size(), L"p0|new|");
    EXPECT_EQ(rewriteValuePieces(bytes.data(), bytes.size(), found, outcomes, true), utf16(expected));

    // A piece judged on its first characters is written back whole.
    const std::vector<std::uint8_t> longValue = utf16(std::wstring(80000, L'\\') + L"|" + manyPieces(2));
    const JudgedPieces cut = findJudgedPieces(longValue.data(), longValue.size());
    // The 80,000-backslash piece fills the judged length, so only it is judged. With a default
    // outcome, the rewritten bytes equal the input exactly.
    EXPECT_TRUE(rewriteValuePieces(longValue.data(), longValue.size(), cut, {PieceOutcome{}}, true) == longValue);

    // Without unjudged pieces the list gets its closing zero as a
    // multi-string only.
    const std::vector<std::uint8_t> two = utf16(L"a|b|");
    const JudgedPieces both = findJudgedPieces(two.data(), two.size());
    std::vector<PieceOutcome> dropFirst(2);
    dropFirst[0].kind = PieceOutcome::Dropped;
    // "a|b|" has no closing zero of its own; after dropping "a", the multi-string form adds one
    // ("b||") and the plain form does not ("b|").
    EXPECT_EQ(rewriteValuePieces(two.data(), two.size(), both, dropFirst, true), utf16(L"b||"));
    EXPECT_EQ(rewriteValuePieces(two.data(), two.size(), both, dropFirst, false), utf16(L"b|"));
}
