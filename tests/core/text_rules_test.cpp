// Number texts, leading numbers, rounding and text positions: tables of cases.
#include "core/text_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace ferrowynd {
namespace {

// ---- Number texts ----

struct IntTextCase {
    const char* name;
    long long value;
    const char* text;
};

class NumberTextInt : public ::testing::TestWithParam<IntTextCase> {};

// Non-negative values get a leading blank and negative ones a leading minus, with no other
// padding.
TEST_P(NumberTextInt, BlankOrMinusThenDigits) { EXPECT_EQ(numberText(GetParam().value), GetParam().text); }

// Extreme is the lowest long long, whose magnitude does not fit in a long long, so its digits must
// be produced without negating the value first.
constexpr IntTextCase kIntTextCases[] = {
    {"Forty", 40, " 40"},
    {"MinusTen", -10, "-10"},
    {"Zero", 0, " 0"},
    {"LogicalAddress", 24, " 24"},
    {"Large", 2147483647LL, " 2147483647"},
    {"LargeNegative", -2147483648LL, "-2147483648"},
    {"Extreme", std::numeric_limits<long long>::min(), "-9223372036854775808"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NumberTextInt, ::testing::ValuesIn(kIntTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Because numberText leads positive values with a blank, joining it to a command that already ends
// in a blank gives two blanks before the number.
TEST(NumberTextInt, CommandWithLogicalAddressHasTwoBlanks) {
    EXPECT_EQ("VXI:CONF:DLIS? " + numberText(24), "VXI:CONF:DLIS?  24");
}

struct DoubleTextCase {
    const char* name;
    double value;
    const char* text;
};

class NumberTextDouble : public ::testing::TestWithParam<DoubleTextCase> {};

// Up to fifteen significant digits, with the zero before the decimal point left out and trailing
// zeros dropped.
TEST_P(NumberTextDouble, ShortestFormUpToFifteenDigits) {
    EXPECT_EQ(numberTextDouble(GetParam().value), GetParam().text);
}

// Worked cases: 0.1 + 0.2 is stored a little above .3 but shows .3 at fifteen digits; 1/3 gives
// fifteen 3s; 2/3 rounds its fifteenth digit up to 7; 1.06 × 123456 = 130863.36; 1.06 × 100000
// shows as the whole number 106000.
constexpr DoubleTextCase kDoubleTextCases[] = {
    {"Revision", 1.02, " 1.02"},
    {"BelowOne", 0.05, " .05"},
    {"Half", 0.5, " .5"},
    {"MarginOfLargeSize", 1.06 * 123456, " 130863.36"},
    {"MarginOfRoundSize", 1.06 * 100000, " 106000"},
    {"WholeNumber", 40.0, " 40"},
    {"Zero", 0.0, " 0"},
    {"Negative", -10.0, "-10"},
    {"NegativeFraction", -0.25, "-.25"},
    {"NegativeBelowOne", -2.5, "-2.5"},
    {"TenthNotExact", 0.1, " .1"},
    {"SumNotExact", 0.1 + 0.2, " .3"},
    {"FifteenDigits", 123456789012345.0, " 123456789012345"},
    {"FractionRoundedAtFifteen", 1.0 / 3.0, " .333333333333333"},
    {"TwoThirds", 2.0 / 3.0, " .666666666666667"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NumberTextDouble, ::testing::ValuesIn(kDoubleTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SingleTextCase {
    const char* name;
    float value;
    const char* text;
};

class NumberTextSingle : public ::testing::TestWithParam<SingleTextCase> {};

// Single-precision values show up to seven significant digits, so the float's stored error is
// rounded away.
TEST_P(NumberTextSingle, ShortestFormUpToSevenDigits) {
    EXPECT_EQ(numberTextSingle(GetParam().value), GetParam().text);
}

constexpr SingleTextCase kSingleTextCases[] = {
    // Single precision holds 1.02 as 1.01999998..., which must still read 1.02.
    {"Revision", 1.02f, " 1.02"}, {"OnePointOne", 1.1f, " 1.1"},
    {"Whole", 2.0f, " 2"},        {"TwelveAndAHalf", 12.5f, " 12.5"},
    {"Half", 0.5f, " .5"},        {"Hundredth", 0.01f, " .01"},
    {"Negative", -1.5f, "-1.5"},  {"SevenDigits", 1234567.0f, " 1234567"},
    {"Zero", 0.0f, " 0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NumberTextSingle, ::testing::ValuesIn(kSingleTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Leading number ----

struct LeadingCase {
    const char* name;
    const char* text;
    double value;
    bool any;
};

class LeadingNumber : public ::testing::TestWithParam<LeadingCase> {};

// leadingNumber gives the value of the longest numeric start, and 0 when there is none;
// hasLeadingNumber tells whether any number was found, which tells a real 0 from no number.
TEST_P(LeadingNumber, LongestNumericStart) {
    const LeadingCase& c = GetParam();
    EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(hasLeadingNumber(c.text), c.any) << '"' << c.text << '"';
}

// Rules the table pins down: blanks, tabs and line feeds before the number are skipped but a
// carriage return is not; one sign and one point are allowed, with at least one digit; an exponent
// counts only if digits follow it, so "3E" and "3E+x" both read 3; a lone sign, a lone point or
// only blanks read as no number.
constexpr LeadingCase kLeadingCases[] = {
    {"Plain", "24", 24, true},
    {"StopsAtComma", "24,3", 24, true},
    {"ReplyWithLineFeed", "+1\n", 1, true},
    {"RevisionThenComma", "1.02,", 1.02, true},
    {"BlanksFirst", "   7", 7, true},
    {"TabsAndLineFeedsFirst", "\t\n \n12", 12, true},
    {"CarriageReturnIsNotSkipped", "\r12", 0, false},
    {"PlusSign", "+5", 5, true},
    {"MinusSign", "-5.5x", -5.5, true},
    {"OnePointOnly", "1.2.3", 1.2, true},
    {"PointFirst", ".5", 0.5, true},
    {"TrailingPoint", "5.", 5, true},
    {"SignThenPoint", "-.5", -0.5, true},
    {"PointThenExponent", "5.E3", 5000, true},
    {"PointFirstWithExponent", ".5E1", 5, true},
    {"Exponent", "1.5E3,", 1500, true},
    {"LowerExponentWithSign", "2e-2", 0.02, true},
    {"ExponentWithoutDigits", "3E", 3, true},
    {"ExponentSignWithoutDigits", "3E+x", 3, true},
    {"BlankInsideEnds", "1 2", 1, true},
    {"Letters", "abc", 0, false},
    {"Empty", "", 0, false},
    {"SignOnly", "-", 0, false},
    {"PointOnly", ".", 0, false},
    {"SignAndPoint", "+.", 0, false},
    {"BlanksOnly", "   ", 0, false},
    {"Large", "4294967296", 4294967296.0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, LeadingNumber, ::testing::ValuesIn(kLeadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// leadingNumber takes a string_view, so the view's length bounds the scan whether or not a
// terminator follows it.
TEST(LeadingNumber, StopsAtTheBufferEnd) {
    // A reply buffer read only as far as its length, with no terminator at all.
    std::string buffer = "123456";
    // The view covers only "123" of "123456", so the digits past its length are not read.
    EXPECT_DOUBLE_EQ(leadingNumber(std::string_view(buffer).substr(0, 3)), 123);
    // The view spans four bytes, "7", a NUL and "99"; the scan stops at the NUL and gives 7, so
    // the bytes after it are not read even though they lie inside the view.
    EXPECT_DOUBLE_EQ(leadingNumber(std::string_view("7\0"
                                                    "99",
                                                    4)),
                     7);
}

// ---- Rounding ----

struct RoundCase {
    const char* name;
    double value;
    std::optional<std::int32_t> int32;
    std::optional<std::int16_t> int16;
};

class RoundToInt : public ::testing::TestWithParam<RoundCase> {};

// Halves round to the even neighbour, and an empty optional comes back when the rounded value does
// not fit the target type or the input is infinite or NaN.
TEST_P(RoundToInt, HalvesToEvenOverflowRefused) {
    EXPECT_EQ(roundToInt32(GetParam().value), GetParam().int32);
    EXPECT_EQ(roundToInt16(GetParam().value), GetParam().int16);
}

// Worked edges: 32767.5 rounds to the even 32768, one past the int16 range, so only int32 holds
// it; -32768.5 rounds to the even -32768, still in range; -32768.6 rounds to -32769, out of range;
// 2147483648 is one past the int32 maximum.
const RoundCase kRoundCases[] = {
    {"Exact", 24.0, 24, 24},
    {"Down", 2.4, 2, 2},
    {"Up", 2.6, 3, 3},
    {"HalfToEvenDown", 2.5, 2, 2},
    {"HalfToEvenUp", 3.5, 4, 4},
    {"HalfZero", 0.5, 0, 0},
    {"NegativeHalf", -2.5, -2, -2},
    {"NegativeHalfUp", -3.5, -4, -4},
    {"Int16Max", 32767.0, 32767, 32767},
    {"Int16MaxHalf", 32767.5, 32768, std::nullopt},
    {"Int16Min", -32768.0, -32768, -32768},
    {"Int16BelowMin", -32768.6, -32769, std::nullopt},
    {"Int16MinHalfToEven", -32768.5, -32768, -32768},
    {"Int32Max", 2147483647.0, 2147483647, std::nullopt},
    {"Int32Over", 2147483648.0, std::nullopt, std::nullopt},
    {"Int32Min", -2147483648.0, std::numeric_limits<std::int32_t>::min(), std::nullopt},
    {"Int32Under", -2147483649.0, std::nullopt, std::nullopt},
    {"Infinite", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoundToInt, ::testing::ValuesIn(kRoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Text positions ----

struct FindCase {
    const char* name;
    const char* text;
    const char* needle;
    std::size_t from;
    std::size_t exact;   // findFrom
    std::size_t noCase;  // findFromNoCase
};

class FindFrom : public ::testing::TestWithParam<FindCase> {};

// Positions are one-based and 0 means not found; from says where the search starts.
TEST_P(FindFrom, OneBasedPositions) {
    const FindCase& c = GetParam();
    EXPECT_EQ(findFrom(c.text, c.needle, c.from), c.exact);
    EXPECT_EQ(findFromNoCase(c.text, c.needle, c.from), c.noCase);
}

// Traced rules: from 0 is treated as 1; a from past the text's end finds nothing; an empty needle
// is found at from itself, up to the position just past the end ("abc" from 4 gives 4); bytes
// above 0x7F are compared exactly even in the search that ignores case.
constexpr FindCase kFindCases[] = {
    {"AtStart", "DIAG:BOOT", "DIAG", 1, 1, 1},
    {"Inside", "GPIB0::9::0::INSTR", "::0::INSTR", 1, 9, 9},
    {"FromFourth", "GPIB0::9::0::INSTR", "::0::INSTR", 4, 9, 9},
    {"StartingExactlyAtFrom", "abcabc", "abc", 4, 4, 4},
    {"SkipsEarlier", "abcabc", "abc", 2, 4, 4},
    {"NoneAfterFrom", "abcabc", "abc", 5, 0, 0},
    {"Missing", "VXI:CONF:DNUM?", "DLAD", 1, 0, 0},
    {"CaseDiffers", "diag:boot", "DIAG:BOOT", 1, 0, 1},
    {"CaseDiffersLater", "x DiAg:Boot:Cold", "diag:boot", 1, 0, 3},
    {"FromZeroCountsAsOne", "abc", "a", 0, 1, 1},
    {"FromPastEnd", "abc", "c", 9, 0, 0},
    {"FromJustPastEnd", "abc", "c", 4, 0, 0},
    {"NeedleLongerThanText", "ab", "abc", 1, 0, 0},
    {"EmptyNeedle", "abc", "", 2, 2, 2},
    {"EmptyNeedleAtEnd", "abc", "", 4, 4, 4},
    {"NonLettersExact",
     "\xC4"
     "x",
     "\xE4"
     "x",
     1, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FindFrom, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// upToLineFeed keeps the text before the first line feed, or all of it when there is none;
// trimTrailingBlanks takes off trailing spaces only, so a tab before them stays.
TEST(TextEnds, LineFeedAndTrailingBlanks) {
    EXPECT_EQ(upToLineFeed("Q6706B,A.08\nrest"), "Q6706B,A.08");
    EXPECT_EQ(upToLineFeed("no line feed"), "no line feed");
    EXPECT_EQ(upToLineFeed("\n"), "");
    EXPECT_EQ(trimTrailingBlanks("VI_ERROR_TMO: text   "), "VI_ERROR_TMO: text");
    EXPECT_EQ(trimTrailingBlanks("tab\t "), "tab\t");
    EXPECT_EQ(trimTrailingBlanks("   "), "");
    EXPECT_EQ(trimTrailingBlanks(""), "");
}

}  // namespace
}  // namespace ferrowynd
