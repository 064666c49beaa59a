// Number texts and text positions shared by every subsystem.
#include "core/text_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ferrowynd {

namespace {

// ASCII letters only, the same in every locale, unlike toupper.
char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// 5 gives " 5", 0 gives " 0", and -5 gives "-5".
std::string numberText(long long value) {
    if (value < 0) return std::to_string(value);
    return " " + std::to_string(value);
}

namespace {

std::string realText(double value, int digits) {
    // Zero gives " 0", including negative zero, which compares equal to 0.0.
    if (value == 0.0) return " 0";
    char buf[64];
    // to_chars, not printf: the decimal point must not follow the user's locale.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::general, digits);
    std::string s(buf, res.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    // The general form already drops trailing zeros; drop the zero ahead of the point below 1.
    if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
    return (value < 0 ? "-" : " ") + s;
}

}  // namespace

std::string numberTextDouble(double value) { return realText(value, 15); }
// Widened exactly to double, 1.02f is about 1.0199999809; rounding to 7 digits hides that and
// gives " 1.02".
std::string numberTextSingle(float value) { return realText(static_cast<double>(value), 7); }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the numeric start of text beginning at i (after skipping); 0 when no digit.
std::size_t numberSpan(std::string_view text, std::size_t i, bool* any) {
    // An optional sign, then digits with at most one point; a bare sign or a lone "." holds no
    // digit, so the result is 0.
    std::size_t j = i;
    *any = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    bool point = false;
    while (j < text.size()) {
        char c = text[j];
        if (isDigit(c)) {
            *any = true;
            ++j;
        } else if (c == '.' && !point) {
            point = true;
            ++j;
        } else {
            break;
        }
    }
    if (!*any) return 0;
    // The exponent is taken only when at least one digit follows it: "2e" reads as 2 and "2e-3" as
    // 0.002.
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        std::size_t digitsStart = k;
        while (k < text.size() && isDigit(text[k])) ++k;
        if (k > digitsStart) j = k;
    }
    // "-1.5e3x" starting at its minus sign spans 6 characters.
    return j - i;
}

std::size_t skipLead(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    return i;
}

}  // namespace

double leadingNumber(std::string_view text) {
    std::size_t i = skipLead(text);
    bool any = false;
    std::size_t n = numberSpan(text, i, &any);
    if (!any) return 0.0;
    std::string_view s = text.substr(i, n);
    // from_chars rejects a leading '+', so it is removed here; a leading '-' is kept.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::string digits(s);
    if (!digits.empty() && digits.back() == '.') digits.pop_back();  // "5." reads as 5
    double v = 0.0;
    // Any failure leaves v at 0; this includes out of range, so "1e999" reads as 0.
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

bool hasLeadingNumber(std::string_view text) {
    bool any = false;
    // Only whether a digit was seen matters; the span's length is discarded.
    numberSpan(text, skipLead(text), &any);
    return any;
}

namespace {
template <typename T>
std::optional<T> roundTo(double value) {
    // NaN and the infinities never fit.
    if (!std::isfinite(value)) return std::nullopt;
    double r = std::nearbyint(value);  // the default rounding mode rounds halves to even
    // The rounded value is checked against the range: 32767.4 gives 32767, 32767.5 rounds to the
    // even 32768 and is refused, and -32768.5 rounds to -32768 and fits.
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(r);
}
}  // namespace

std::optional<std::int16_t> roundToInt16(double value) { return roundTo<std::int16_t>(value); }
std::optional<std::int32_t> roundToInt32(double value) { return roundTo<std::int32_t>(value); }

std::size_t findFrom(std::string_view text, std::string_view needle, std::size_t from) {
    // A start position of 0 is treated as 1.
    if (from < 1) from = 1;
    // Starting one past the end is still allowed, and there only an empty needle matches.
    if (from - 1 > text.size()) return 0;
    auto p = text.find(needle, from - 1);
    // Converts to a position counted from 1: "abcabc", "c" from 4 searches from index 3, finds
    // index 5 and returns 6.
    return p == std::string_view::npos ? 0 : p + 1;
}

std::size_t findFromNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (from < 1) from = 1;
    // A start beyond the end leaves the loop below without a pass, so the result is 0.
    if (needle.size() > text.size()) return 0;
    // ASCII only, whatever the user's locale: other bytes compare exactly.
    for (std::size_t i = from - 1; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerChar(text[i + k]) == lowerChar(needle[k])) ++k;
        if (k == needle.size()) return i + 1;
    }
    return 0;
}

std::string_view upToLineFeed(std::string_view text) {
    auto p = text.find('\n');
    return p == std::string_view::npos ? text : text.substr(0, p);
}

std::string_view trimTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string_view trimmed(std::string_view text, std::string_view strip) {
    const std::size_t first = text.find_first_not_of(strip);
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot miss once find_first_not_of has found a character.
    return text.substr(first, text.find_last_not_of(strip) + 1 - first);
}

std::string upperAscii(std::string_view text) {
    std::string r(text);
    for (char& c : r) c = upperChar(c);
    return r;
}

std::string lowerAscii(std::string_view text) {
    std::string r(text);
    for (char& c : r) c = lowerChar(c);
    return r;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upperChar(x) == upperChar(y); });
}

std::uint32_t bigEndian32(const unsigned char* p) {
    // The bytes 00 00 01 02 give 258.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string bytesAsCodePoints(std::string_view bytes) {
    std::string out;
    // Reserves a guess that a quarter of the bytes are 0x80 or above and take two bytes each.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // 0xE9 becomes C3 A9 and 0x80 becomes C2 80; the lead byte is always C2 or C3.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::optional<std::string> codePointsAsBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        // Only U+0080..U+00FF: lead byte C2 or C3 and one continuation byte.
        if ((b != 0xC2 && b != 0xC3) || i + 1 >= text.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(text[++i]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        // C3 A9 gives (3 << 6) | 0x29, which is 0xE9.
        out.push_back(static_cast<char>(((b & 0x03) << 6) | (c & 0x3F)));
    }
    return out;
}

}  // namespace ferrowynd
