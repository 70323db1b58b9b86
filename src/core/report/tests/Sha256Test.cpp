// SHA-256 against the published test vectors, in one piece and fed in
// uneven pieces across the block boundaries.

#include "report/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A message with its expected digest as 64 lower-case hex characters, compared against toHex.
struct Vector {
    std::string message;
    const char* digest;
};

// A fresh copy is built on every call, including the million-byte message.
std::vector<Vector> vectors()
{
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edge cases.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
}

TEST(Sha256, MatchesTheStandardVectors)
{
    for (const Vector& v : vectors()) {
        EXPECT_EQ(report::toHex(report::sha256(v.message.data(), v.message.size())), v.digest)
            << "message of " << v.message.size() << " bytes";

        report::Sha256 pieces;
        size_t step = 1;
        // The step runs 1, 4, 13, 40, 24, 73, 26… and stays between 1 and 97. This gives uneven
        // pieces that cross the 64-byte block boundaries at varying offsets.
        for (size_t at = 0; at < v.message.size(); at += step, step = step * 3 % 97 + 1)
            pieces.update(v.message.data() + at, std::min(step, v.message.size() - at));
        EXPECT_EQ(report::toHex(pieces.finish()), v.digest) << "in pieces, " << v.message.size() << " bytes";
        // finish starts over.
        pieces.update("abc", 3);
        // vectors()[1] is "abc", so a correct digest here shows finish left no state behind.
        EXPECT_EQ(report::toHex(pieces.finish()), vectors()[1].digest);
    }
}

} // namespace
