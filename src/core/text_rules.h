// How numbers and positions are written and read in commands, replies and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd {

inline constexpr std::string_view kCrLf = "\r\n";

// Number text: one leading blank when not negative, else a minus sign, then the digits.
std::string numberText(long long value);
// Real numbers in their shortest form with up to 15 significant digits, no trailing zeros and
// no zero ahead of the point below 1: 0.05 gives " .05", 130863.36 gives " 130863.36".
std::string numberTextDouble(double value);
// The same for single precision, up to 7 significant digits: 1.02f gives " 1.02".
std::string numberTextSingle(float value);

// The value of the longest start of text that reads as a decimal number, after blanks, tabs and
// line feeds; 0 when there is none.
double leadingNumber(std::string_view text);
// Whether text starts (after the same skipping) with a number at all.
bool hasLeadingNumber(std::string_view text);

// Round half to even; nullopt when the value does not fit.
std::optional<std::int16_t> roundToInt16(double value);
std::optional<std::int32_t> roundToInt32(double value);

// Position (from 1) of the first occurrence of needle that starts at position from (counted from 1)
// or later; 0 when there is none. Letter case compared exactly.
std::size_t findFrom(std::string_view text, std::string_view needle, std::size_t from = 1);
// The same, letter case ignored (ASCII letters only; other bytes compare exactly).
std::size_t findFromNoCase(std::string_view text, std::string_view needle, std::size_t from = 1);

// The text up to (not including) the first line feed, or the whole text.
std::string_view upToLineFeed(std::string_view text);
// The text with the blanks at its end removed.
std::string_view trimTrailingBlanks(std::string_view text);
// The text without any of the characters in strip at either end (blanks unless told otherwise).
std::string_view trimmed(std::string_view text, std::string_view strip = " ");

// ASCII only: bytes other than the letters and digits of ASCII are never changed or matched.
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
std::string upperAscii(std::string_view text);
std::string lowerAscii(std::string_view text);
bool equalNoCase(std::string_view a, std::string_view b);

// An unsigned 32-bit number, most significant byte first (the order of driver images and SHA-256),
// from the first four bytes.
std::uint32_t bigEndian32(const unsigned char* bytes);
inline std::uint32_t bigEndian32(std::string_view bytes) {
    return bytes.size() < 4 ? 0 : bigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()));
}

// Bytes as text for a JSON file, one character per byte: byte b becomes U+00bb, in UTF-8. The reverse
// takes such text back to its bytes; nullopt when it holds a character above U+00FF or bad UTF-8.
std::string bytesAsCodePoints(std::string_view bytes);
std::optional<std::string> codePointsAsBytes(std::string_view text);

}  // namespace ferrowynd
