// The VISA find-expression matcher, as a table of expressions and resource names.
#include "visa/find_expr.h"

#include <gtest/gtest.h>

namespace ferrowynd::visa {
namespace {

struct MatchCase {
    const char* name;
    const char* expr;
    const char* resource;
    bool matches;
};

class FindExprMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FindExprMatch, WholeNameAgainstExpression) {
    const MatchCase& c = GetParam();
    EXPECT_TRUE(findExprValid(c.expr));
    EXPECT_EQ(findExprMatches(c.expr, c.resource), c.matches) << c.expr << " vs " << c.resource;
}

// The address window's search expression.
constexpr const char* kAutoFind = "GPIB[0-9]*::?*::?*::INSTR";

constexpr MatchCase kMatchCases[] = {
    // The address window's search: board, primary, secondary, INSTR.
    {"AutoFindBoard0", kAutoFind, "GPIB0::9::0::INSTR", true},
    {"AutoFindBoard1", kAutoFind, "GPIB1::12::0::INSTR", true},
    {"AutoFindSecondaryTen", kAutoFind, "GPIB0::9::10::INSTR", true},
    {"AutoFindNoBoardDigit", kAutoFind, "GPIB::9::0::INSTR", true},
    {"AutoFindTwoDigitBoard", kAutoFind, "GPIB12::9::0::INSTR", true},
    // Three "::" after the board are needed; a name without a secondary address has two.
    {"AutoFindNoSecondary", kAutoFind, "GPIB0::22::INSTR", false},
    {"AutoFindInterface", kAutoFind, "GPIB0::INTFC", false},
    {"AutoFindTcpip", kAutoFind, "TCPIP0::10.0.0.5::inst0::INSTR", false},
    {"AutoFindTcpipGateway", kAutoFind, "TCPIP0::gw::gpib0,9::INSTR", false},
    {"AutoFindLetterBoard", kAutoFind, "GPIBX::9::0::INSTR", false},
    {"AutoFindLowerCase", kAutoFind, "gpib0::9::0::instr", true},
    // ? is one character, any.
    {"QuestionOne", "GPIB?::9::INSTR", "GPIB0::9::INSTR", true},
    {"QuestionNotTwo", "GPIB?::9::INSTR", "GPIB10::9::INSTR", false},
    {"QuestionNotNone", "GPIB?::9::INSTR", "GPIB::9::INSTR", false},
    // * repeats what stands before it zero or more times, + one or more.
    {"StarZero", "GPIB[0-9]*::9::INSTR", "GPIB::9::INSTR", true},
    {"StarMany", "GPIB[0-9]*::9::INSTR", "GPIB123::9::INSTR", true},
    {"StarOnlyThatElement", "GPIB[0-9]*::9::INSTR", "GPIB0A::9::INSTR", false},
    {"StarOfLiteral", "GPIB0::9*::INSTR", "GPIB0::999::INSTR", true},
    {"StarOfLiteralOther", "GPIB0::9*::INSTR", "GPIB0::19::INSTR", false},
    {"QuestionStarAnything", "?*", "TCPIP0::host::5025::SOCKET", true},
    {"QuestionStarEmpty", "GPIB0::9::INSTR?*", "GPIB0::9::INSTR", true},
    {"PlusNotZero", "GPIB[0-9]+::9::INSTR", "GPIB::9::INSTR", false},
    {"PlusOne", "GPIB[0-9]+::9::INSTR", "GPIB3::9::INSTR", true},
    {"QuestionPlus", "GPIB?+::INSTR", "GPIB0::9::INSTR", true},
    {"QuestionPlusEmpty", "GPIB?+::INSTR", "GPIB::INSTR", false},
    // Classes: a list, ranges, and their complement.
    {"ClassListed", "GPIB[013]::9::INSTR", "GPIB1::9::INSTR", true},
    {"ClassNotListed", "GPIB[013]::9::INSTR", "GPIB2::9::INSTR", false},
    {"ClassRange", "GPIB0::[2-5]::INSTR", "GPIB0::4::INSTR", true},
    {"ClassRangeBelow", "GPIB0::[2-5]::INSTR", "GPIB0::1::INSTR", false},
    {"ClassRangeAbove", "GPIB0::[2-5]::INSTR", "GPIB0::6::INSTR", false},
    {"ClassTwoRanges", "[A-CX-Z]", "Y", true},
    {"ClassTwoRangesGap", "[A-CX-Z]", "M", false},
    {"ClassNegated", "GPIB[^0]::9::INSTR", "GPIB1::9::INSTR", true},
    {"ClassNegatedHit", "GPIB[^0]::9::INSTR", "GPIB0::9::INSTR", false},
    {"ClassNegatedRange", "GPIB0::[^2-5]::INSTR", "GPIB0::7::INSTR", true},
    {"ClassNegatedRangeHit", "GPIB0::[^2-5]::INSTR", "GPIB0::3::INSTR", false},
    {"ClassOneCharacterOnly", "GPIB[0-9]::9::INSTR", "GPIB10::9::INSTR", false},
    // Letter case is ignored, in literals and in classes.
    {"CaseLiteral", "gpib?*instr", "GPIB0::9::0::INSTR", true},
    {"CaseClassRange", "[a-c]", "B", true},
    {"CaseClassList", "[xyz]", "Y", true},
    {"CaseNegatedClass", "[^a-c]", "B", false},
    // The whole name must match, not a part of it.
    {"WholePrefixOnly", "GPIB0::9", "GPIB0::9::INSTR", false},
    {"WholeSuffixOnly", "9::INSTR", "GPIB0::9::INSTR", false},
    {"WholeExact", "GPIB0::9::INSTR", "GPIB0::9::INSTR", true},
    {"EmptyExprEmptyName", "", "", true},
    {"EmptyExprName", "", "GPIB0::9::INSTR", false},
    // Network names.
    {"TcpipInstr", "TCPIP?*::INSTR", "TCPIP0::192.168.1.5::inst0::INSTR", true},
    {"TcpipGateway", "TCPIP?*::gpib0,[0-9]*::INSTR", "TCPIP0::gw.lab::gpib0,9::INSTR", true},
    {"TcpipNotSocket", "TCPIP?*::INSTR", "TCPIP0::host::5025::SOCKET", false},
    {"TcpipSocket", "?*::SOCKET", "TCPIP0::host::5025::SOCKET", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FindExprMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindExprInvalid, UnclosedClassMatchesNothing) {
    for (const char* expr : {"GPIB[0-9::INSTR", "[", "GPIB[^", "?*["}) {
        EXPECT_FALSE(findExprValid(expr)) << expr;
        EXPECT_FALSE(findExprMatches(expr, "GPIB[0-9::INSTR")) << expr;
        EXPECT_FALSE(findExprMatches(expr, "GPIB0::9::INSTR")) << expr;
    }
}

TEST(FindExprLong, ManyStarsOnALongNameStayQuick) {
    // Backtracking without memory would take ages on this; the memo keeps it linear in practice.
    std::string name(400, 'a');
    EXPECT_FALSE(findExprMatches("?*a*?*a*?*a*?*a*?*a*?*a*b", name));
    EXPECT_TRUE(findExprMatches("?*a*?*a*?*a*?*a*?*a*?*a*", name));
}

TEST(FindExprLong, ExpressionAsLongAsACommandLineHolds) {
    // "ferrowynd-cli find" takes the expression from its command line, up to 128 KiB; each "*" is one
    // element, and a matcher that went one call deeper per element ran out of stack here.
    const std::string stars(128 * 1024 - 1, '*');
    EXPECT_TRUE(findExprMatches(stars, "GPIB0::9::0::INSTR"));
    EXPECT_FALSE(findExprMatches(stars + "X", "GPIB0::9::0::INSTR"));
    std::string pluses;
    for (int i = 0; i < 40000; ++i) pluses += "?+";
    EXPECT_FALSE(findExprMatches(pluses, "GPIB0::9::0::INSTR"));  // each "?+" takes at least one character
    EXPECT_TRUE(findExprMatches(pluses.substr(0, 2 * 18), "GPIB0::9::0::INSTR"));
}

}  // namespace
}  // namespace ferrowynd::visa
