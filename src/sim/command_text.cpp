// Reading command texts the simulated command module receives.
#include "sim/command_text.h"

namespace ferrowynd::sim {

namespace {

// Carriage return and line feed count as blanks too, so trim also strips a line end that
// withoutLineEnd left behind.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Only one line end goes: "A\n\n" keeps "A\n". CR LF is tested before a lone LF so that both of
// its bytes go, while a lone CR stays.
std::string_view withoutLineEnd(std::string_view command) {
    if (command.ends_with("\r\n"))
        command.remove_suffix(2);
    else if (command.ends_with('\n'))
        command.remove_suffix(1);
    return command;
}

CommandParts splitCommand(std::string_view command) {
    // For "vxi:conf:dlis? 24\r\n" the header becomes "VXI:CONF:DLIS?" and params "24". For "*SRE
    // 16" they are "*SRE" and "16".
    command = trim(withoutLineEnd(command));
    std::size_t end = 0;
    // The header ends at a blank, or right behind its "?": "VXI:CONF:DLIS?24" is read leniently too.
    while (end < command.size() && !isBlank(command[end])) {
        // end is moved past the "?" before the break, so the "?" stays in the header.
        if (command[end++] == '?') break;
    }
    CommandParts parts;
    parts.header = std::string(command.substr(0, end));
    // Only the header is upper-cased. Params keep their letter case, so callers that compare
    // params must fold case themselves.
    for (char& c : parts.header)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    parts.params = std::string(trim(command.substr(end)));
    return parts;
}

std::optional<long long> leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // A sign with no digits after it, as in "-" or "+x", leaves i == first and gives nothing.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t first = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The check comes before the multiply, so value stays below about 10^15 and cannot
        // overflow. A 16th digit gives nothing.
        if (value > 100000000000000LL) return std::nullopt;  // far beyond anything a module holds
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (i == first) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::pair<long long, long long>> integerPair(std::string_view text) {
    // The split is at the first comma. For "1,2,3", b is "2,3", which fails digitsOnly.
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view a = trim(text.substr(0, comma)), b = trim(text.substr(comma + 1));
    auto x = leadingInteger(a), y = leadingInteger(b);
    if (!x || !y) return std::nullopt;
    // Nothing but the two numbers: "1000,2 drivers" is not a memory layout.
    auto digitsOnly = [](std::string_view s) {
        // Blanks inside a number also fail here, because trim removed only the outer ones. "65536,
        // 2" gives (65536, 2), but "655 36,2" gives nothing.
        std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        for (; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    if (!digitsOnly(a) || !digitsOnly(b)) return std::nullopt;
    return std::make_pair(*x, *y);
}

}  // namespace ferrowynd::sim
