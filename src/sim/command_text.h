// How the simulated command module reads the text of a command it received.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

// The command without its line end, a line feed or CR LF: "*IDN?\n", "*IDN?\r\n" and "*IDN?" are the
// same command (some VISA libraries end every write with CR LF).
std::string_view withoutLineEnd(std::string_view command);

struct CommandParts {
    std::string header;  // the first word, in capitals: header words match whatever their letter case
    std::string params;  // the rest, blanks at both ends removed
};
CommandParts splitCommand(std::string_view command);

// The integer at the start of text after blanks and tabs (an optional sign, then digits), as a module
// reads a numeric parameter: "  24" gives 24, "3 drivers" gives 3, "x" gives nothing.
std::optional<long long> leadingInteger(std::string_view text);

// "a,b": two integers separated by a comma, blanks allowed around both.
std::optional<std::pair<long long, long long>> integerPair(std::string_view text);

}  // namespace ferrowynd::sim
