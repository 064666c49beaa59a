// The memory replies as numbers, and the usage texts.
#include "status/mem_usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ferrowynd::status {
namespace {

// A reply read over the 40-blank buffer, with what an earlier reply left there.
std::string buffer(const std::string& reply, const std::string& before = "") {
    std::string b(40, ' ');
    b.replace(0, before.size(), before);
    b.replace(0, reply.size(), reply);
    return b;
}

struct IntCase {
    const char* name;
    std::string buffer;
    std::optional<std::int32_t> single;
    std::optional<std::int32_t> pair;
};

class MemoryReply : public testing::TestWithParam<IntCase> {};

TEST_P(MemoryReply, ReadsUpToItsOwnLineFeed) {
    EXPECT_EQ(replyInteger(GetParam().buffer), GetParam().single);
    EXPECT_EQ(replyFirstOfPair(GetParam().buffer), GetParam().pair);
}

const IntCase kCases[] = {
    {"Number", buffer("1048576\n"), 1048576, std::nullopt},
    {"LeadingBlanks", buffer("   2097152\n"), 2097152, std::nullopt},
    {"Pair", buffer("65536,2\n"), 65536, 65536},
    {"ZeroPair", buffer("0,0\n"), 0, 0},
    // The comma of an earlier reply behind this one's line feed does not count.
    {"ShortBehindLonger", buffer("524288\n", "65536,2\n,99"), 524288, std::nullopt},
    {"PairBehindLonger", buffer("0,64\n", "65536,12345678\n"), 0, 0},
    {"NoNumber", buffer("ERROR\n"), std::nullopt, std::nullopt},
    {"NoNumberBeforeComma", buffer(",5\n"), std::nullopt, std::nullopt},
    {"Beyond32Bits", buffer("4294967296,1\n"), std::nullopt, std::nullopt},
    {"Negative", buffer("-10\n"), -10, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, MemoryReply, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsageText, NumberTextsAndTheirBlanks) {
    EXPECT_EQ(usageText(2097152 - 1048576, 2097152), " 1048576 /  2097152  bytes");
    EXPECT_EQ(usageText(2097152 - 1048576, 2097152).size(), 26u);
    EXPECT_EQ(usageText(0, 524288), " 0 /  524288  bytes");
    EXPECT_EQ(usageText(0, 524288).size(), 19u);
    EXPECT_EQ(usageText(100 - 110, 100), "-10 /  100  bytes");
}

}  // namespace
}  // namespace ferrowynd::status
