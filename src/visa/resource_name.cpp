// Parsing VISA resource names into their parts, with a reason for every name that is refused.
#include "visa/resource_name.h"

#include "core/text_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace ferrowynd::visa {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decimal digits only (no sign, no blank), at most max.
std::optional<int> number(std::string_view s, int max) {
    // Accepts at most nine digits, so any value fits in an int and the result of from_chars needs
    // no range check. Leading zeros pass, so "007" gives 7, while "", "+1" and " 1" are refused.
    // With max 65535, "65536" gives nullopt.
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), isDigit)) return std::nullopt;
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    if (v > max) return std::nullopt;
    return v;
}

// A failed parse leaves name empty. The status defaults to a malformed name; callers pass
// VI_ERROR_RSRC_NFOUND for well-formed names of a type or class that is not built in.
ResourceParse fail(std::string why, ViStatus status = VI_ERROR_INV_RSRC_NAME) {
    ResourceParse r;
    r.status = status;
    r.error = std::move(why);
    return r;
}

ResourceParse success(ResourceName name) { return ResourceParse{std::move(name), VI_SUCCESS, {}}; }

// Splits at "::", except inside the brackets of an IPv6 address.
std::optional<std::vector<std::string_view>> splitColons(std::string_view s) {
    // For example, "TCPIP0::[fe80::1]::INSTR" gives three parts: the "::" inside the brackets does
    // not split. A nested '[' or a stray ']' gives nullopt.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    bool bracket = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') {
            if (bracket) return std::nullopt;
            bracket = true;
        } else if (s[i] == ']') {
            if (!bracket) return std::nullopt;
            bracket = false;
        } else if (!bracket && s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            parts.push_back(s.substr(start, i - start));
            start = i + 2;
            // Skips the second colon of the pair so it is not read again as the start of another
            // separator.
            ++i;
        }
    }
    if (bracket) return std::nullopt;
    // The last part is always pushed, so a trailing "::" leaves an empty final part and the result
    // is never empty.
    parts.push_back(s.substr(start));
    return parts;
}

// "GPIB", "GPIB0", "tcpip3": the interface type and its board number (0 when omitted).
struct InterfaceWord {
    std::string type;  // upper case letters (and '-' as in GPIB-VXI)
    std::optional<int> board;
    bool boardValid = true;
};

InterfaceWord interfaceWord(std::string_view word) {
    // Leading letters and dashes form the type; whatever follows must be digits. "gpib-vxi3" gives
    // type GPIB-VXI and board 3. "GPIB0x" gives type GPIB with boardValid false, because "0x" is
    // not a number.
    InterfaceWord w;
    std::size_t i = 0;
    while (i < word.size() && (isAlpha(word[i]) || word[i] == '-')) ++i;
    w.type = upperAscii(word.substr(0, i));
    std::string_view digits = word.substr(i);
    if (digits.empty()) {
        w.board = 0;
    } else {
        w.board = number(digits, 65535);
        w.boardValid = w.board.has_value();
    }
    return w;
}

bool isOtherVisaInterface(const std::string& type) {
    // Types listed here are well-formed names that are only absent here, so they get
    // VI_ERROR_RSRC_NFOUND rather than an invalid-name error.
    static constexpr std::array<std::string_view, 7> kTypes{"ASRL", "USB",  "VXI",     "GPIB-VXI",
                                                            "PXI",  "VICP", "FIREWIRE"};
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool isOtherVisaClass(const std::string& cls) {
    return cls == "INTFC" || cls == "SERVANT" || cls == "BACKPLANE" || cls == "MEMACC" || cls == "RAW";
}

// A host: letters, digits, '-', '.', '_' (names and IPv4), or an IPv6 address in brackets.
std::optional<std::string> hostOf(std::string_view text, std::string* why) {
    // why is written only when nullopt is returned.
    if (text.empty()) {
        *why = "the host is missing";
        return std::nullopt;
    }
    if (text.front() == '[') {
        // A size below 3 refuses "[" and "[]", which hold no address. An address that passes is
        // returned without its brackets; canonical() adds them back whenever the host contains
        // ':'.
        if (text.size() < 3 || text.back() != ']') {
            *why = "an IPv6 address must stand in brackets";
            return std::nullopt;
        }
        std::string_view inner = text.substr(1, text.size() - 2);
        // Only the characters are checked here: hex digits, ':' and '.'.
        const bool ok = std::all_of(inner.begin(), inner.end(), [](char c) {
            return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        });
        if (!ok) {
            *why = "the IPv6 address holds a character that does not belong there";
            return std::nullopt;
        }
        return std::string(inner);
    }
    const bool ok = std::all_of(text.begin(), text.end(),
                                [](char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_'; });
    if (!ok) {
        *why = "the host \"" + std::string(text) + "\" holds a character that does not belong in a host name";
        return std::nullopt;
    }
    return std::string(text);
}

// VXI-11 device names: inst0, gpib0,9, gpib0,9,0, hislip0 ...: letters, digits, ',', '_', '.'.
bool validDeviceName(std::string_view text) {
    // The first character must be a letter, so "0inst" is refused while "gpib0,9" and "hislip0"
    // pass.
    return !text.empty() && isAlpha(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
        return isAlpha(c) || isDigit(c) || c == ',' || c == '_' || c == '.';
    });
}

ResourceParse parseGpib(int board, std::vector<std::string_view> parts) {
    // parts[0] is the interface word. INSTR is dropped only when something precedes it, so
    // "GPIB0::INSTR" shrinks to one part and fails for want of a primary address.
    if (parts.size() > 1 && upperAscii(parts.back()) == "INSTR") parts.pop_back();
    if (parts.size() < 2) return fail("a GPIB resource needs a primary address");
    // After INSTR is dropped, more than three parts means one word too many. With exactly four, a
    // known class such as INTFC gives NFOUND and a word not starting with a digit is an unknown
    // class. Anything else, such as "GPIB0::1::2::3", gets the general form.
    if (parts.size() > 3) {
        const std::string cls = upperAscii(parts.back());
        if (parts.size() == 4 && isOtherVisaClass(cls))
            return fail("the resource class " + cls + " is not available in the built-in VISA", VI_ERROR_RSRC_NFOUND);
        if (parts.size() == 4 && !isDigit(cls.empty() ? ' ' : cls.front()))
            return fail("unknown resource class \"" + std::string(parts.back()) + "\"");
        return fail("expected GPIB<board>::<primary>[::<secondary>][::INSTR]");
    }
    ResourceName name;
    name.kind = ResourceName::Kind::GpibInstr;
    name.board = board;
    const auto primary = number(parts[1], 30);
    if (!primary) {
        // "GPIB0::INTFC" lands here with INTFC in the primary slot, so it is reported as an absent
        // class rather than a bad address.
        if (parts.size() == 2 && isOtherVisaClass(upperAscii(parts[1])))
            return fail("the resource class " + upperAscii(parts[1]) + " is not available in the built-in VISA",
                        VI_ERROR_RSRC_NFOUND);
        return fail("the GPIB primary address must be a number from 0 to 30");
    }
    name.primary = *primary;
    if (parts.size() == 3) {
        const auto secondary = number(parts[2], 30);
        if (!secondary) return fail("the GPIB secondary address must be a number from 0 to 30");
        name.secondary = *secondary;
    }
    return success(std::move(name));
}

ResourceParse parseTcpip(int board, std::vector<std::string_view> parts) {
    if (parts.size() < 2 || parts[1].empty()) return fail("a TCPIP resource needs a host");
    ResourceName name;
    name.board = board;
    std::string why;
    // The last part is taken as the class only when there are more than two parts; "TCPIP0::host"
    // counts as INSTR. In "TCPIP0::host::inst0" the class reads as INST0, so nothing is popped
    // below and inst0 becomes the device.
    const std::string cls = parts.size() > 2 ? upperAscii(parts.back()) : "INSTR";

    if (cls == "SOCKET") {
        // SOCKET needs exactly interface, host, port and class. Port 0 is refused below.
        if (parts.size() != 4) return fail("expected TCPIP<board>::<host>::<port>::SOCKET");
        const auto host = hostOf(parts[1], &why);
        if (!host) return fail(why);
        const auto port = number(parts[2], 65535);
        if (!port || *port == 0) return fail("the socket port must be a number from 1 to 65535");
        name.kind = ResourceName::Kind::TcpipSocket;
        name.host = *host;
        name.port = *port;
        return success(std::move(name));
    }
    if (parts.size() > 2 && cls == "INSTR") parts.pop_back();
    // For example, "TCPIP0::host::inst0::foo" still has four parts with class FOO, and so is an
    // unknown class.
    if (parts.size() > 3) {
        if (parts.size() == 4 && isOtherVisaClass(cls))
            return fail("the resource class " + cls + " is not available in the built-in VISA", VI_ERROR_RSRC_NFOUND);
        if (parts.size() == 4 && cls != "INSTR")
            return fail("unknown resource class \"" + std::string(parts.back()) + "\"");
        return fail("expected TCPIP<board>::<host>[::<device>][::INSTR]");
    }
    name.kind = ResourceName::Kind::TcpipInstr;
    // host,port: the core channel at that port, without asking a portmapper.
    std::string_view hostText = parts[1];
    const std::size_t close = hostText.rfind(']');
    // The comma is searched for only after any closing bracket. "[::1],1024" has its ']' at index
    // 4 and the comma at 5, giving port 1024 and host text "[::1]".
    const std::size_t comma = hostText.find(',', close == std::string_view::npos ? 0 : close);
    if (comma != std::string_view::npos) {
        const auto port = number(hostText.substr(comma + 1), 65535);
        if (!port || *port == 0) return fail("the port after the host must be a number from 1 to 65535");
        name.port = *port;
        hostText = hostText.substr(0, comma);
    }
    const auto host = hostOf(hostText, &why);
    if (!host) return fail(why);
    name.host = *host;
    if (parts.size() == 3) {
        if (!validDeviceName(parts[2]))
            return fail("the device name \"" + std::string(parts[2]) + "\" is not a VXI-11 device name");
        // Stored in lower case so equal names compare equal. When no device is given, the default
        // inst0 stays.
        name.device = lowerAscii(parts[2]);
    }
    return success(std::move(name));
}

}  // namespace

std::string ResourceName::canonical() const {
    // IPv6 hosts, recognisable by their ':', regain the brackets that hostOf removed, so the
    // result parses again.
    const std::string hostText = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    switch (kind) {
        case Kind::GpibInstr: {
            std::string s = "GPIB" + std::to_string(board) + "::" + std::to_string(primary);
            if (secondary) s += "::" + std::to_string(*secondary);
            return s + "::INSTR";
        }
        case Kind::TcpipInstr: {
            std::string s = "TCPIP" + std::to_string(board) + "::" + hostText;
            if (port) {
                s += "," + std::to_string(*port);
                if (device != "inst0") s += "::" + device;
                return s + "::INSTR";
            }
            return s + "::" + device + "::INSTR";
        }
        case Kind::TcpipSocket:
            return "TCPIP" + std::to_string(board) + "::" + hostText + "::" + std::to_string(port.value_or(0)) +
                   "::SOCKET";
    }
    return {};
}

ResourceParse parseResourceName(std::string_view text) {
    if (text.empty()) return fail("the resource name is empty");
    const auto parts = splitColons(text);
    if (!parts) return fail("a bracket of an IPv6 address is not closed, or not opened");
    // The interface word is parsed before the single-colon check, but it is used only after that
    // check passes. So "GPIB0:9" is reported as a separator error.
    const InterfaceWord word = interfaceWord((*parts)[0]);
    if ((*parts)[0].find(':') != std::string_view::npos)
        return fail("the parts of a resource name are separated by \"::\"");
    // The board number is checked only for the two types parsed here.
    if (word.type == "GPIB" || word.type == "TCPIP") {
        if (!word.boardValid) return fail("the board number of " + word.type + " must be a number from 0 to 65535");
        return word.type == "GPIB" ? parseGpib(*word.board, *parts) : parseTcpip(*word.board, *parts);
    }
    // An absent type with a bad board, such as "USBx", falls through to the general message.
    if (isOtherVisaInterface(word.type) && word.boardValid)
        return fail("the interface type " + word.type + " is not available in the built-in VISA", VI_ERROR_RSRC_NFOUND);
    return fail("the resource name does not begin with an interface type such as GPIB or TCPIP");
}

std::string canonicalResourceName(std::string_view text) {
    // Unparseable text comes back unchanged, so canonicalising both sides still matches spellings
    // that differ only in letter case: "gpib0::9::instr" gives "GPIB0::9::INSTR".
    ResourceParse parsed = parseResourceName(text);
    return parsed.name ? parsed.name->canonical() : std::string(text);
}

}  // namespace ferrowynd::visa
