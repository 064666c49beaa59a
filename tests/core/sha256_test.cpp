// SHA-256 against the standard's test vectors, whole and fed in uneven pieces.
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrowynd::core {
namespace {

// Builds 3 × 256 = 768 bytes in which each byte value 0 to 255 appears three times; where char is
// signed the values from 128 up become negative chars, so a hash that widens them without masking
// gives a different digest.
std::string everyByte() {
    std::string s;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

struct Case {
    const char* name;
    std::string input;
    const char* digest;
};

// The cases run from empty input through one block, two blocks and a million bytes, so padding is
// tested both when it fits in the last block and when it spills into a new one.
const Case kCases[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Every byte value, so that a sign-extension fault shows.
    {"EveryByteValue", everyByte(), "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
};

class Sha256Vectors : public ::testing::TestWithParam<Case> {};

TEST_P(Sha256Vectors, WholeAndInPiecesGiveTheDigest) {
    const Case& c = GetParam();
    // The one-call form is checked first, then the same input is fed to a fresh Sha256 in uneven
    // pieces, and both must give the same digest.
    EXPECT_EQ(sha256Hex(c.input), c.digest);
    Sha256 pieces;
    // Piece lengths run 1, 14, 27, 40 … 92, 105, then 105 % 97 + 13 = 21, so they seldom line up
    // with the 64-byte block; substr cuts the last piece short at the end of the input, and an
    // empty input adds no piece at all.
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step % 97 + 13)
        pieces.add(std::string_view(c.input).substr(at, step));
    EXPECT_EQ(pieces.hex(), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sha256Vectors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrowynd::core
