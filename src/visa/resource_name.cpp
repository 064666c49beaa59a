// Parsing VISA resource names into their parts.
#include "visa/resource_name.h"

#include <charconv>
#include <vector>

namespace ferrowynd::visa {

namespace {

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lowerText(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::optional<int> number(std::string_view s, int max) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > max) return std::nullopt;
    return v;
}

std::vector<std::string_view> splitColons(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto p = s.find("::");
        if (p == std::string_view::npos) {
            parts.push_back(s);
            return parts;
        }
        parts.push_back(s.substr(0, p));
        s.remove_prefix(p + 2);
    }
}

ResourceParse fail(std::string why) {
    ResourceParse r;
    r.status = VI_ERROR_INV_RSRC_NAME;
    r.error = std::move(why);
    return r;
}

// "GPIB", "GPIB0", "TCPIP3": the interface word and its board number (0 when omitted).
bool interfaceWord(std::string_view word, std::string_view kind, int* board) {
    std::string u = upper(word);
    if (u.compare(0, kind.size(), kind) != 0) return false;
    std::string_view digits = std::string_view(word).substr(kind.size());
    if (digits.empty()) {
        *board = 0;
        return true;
    }
    auto n = number(digits, 65535);
    if (!n) return false;
    *board = *n;
    return true;
}

}  // namespace

std::string ResourceName::canonical() const {
    switch (kind) {
    case Kind::GpibInstr: {
        std::string s = "GPIB" + std::to_string(board) + "::" + std::to_string(primary);
        if (secondary) s += "::" + std::to_string(*secondary);
        return s + "::INSTR";
    }
    case Kind::TcpipInstr:
        if (port) return "TCPIP" + std::to_string(board) + "::" + host + "," + std::to_string(*port) + "::INSTR";
        return "TCPIP" + std::to_string(board) + "::" + host + "::" + device + "::INSTR";
    case Kind::TcpipSocket:
        return "TCPIP" + std::to_string(board) + "::" + host + "::" + std::to_string(port.value_or(0)) + "::SOCKET";
    }
    return {};
}

ResourceParse parseResourceName(std::string_view text) {
    if (text.empty()) return fail("the resource name is empty");
    std::vector<std::string_view> parts = splitColons(text);
    ResourceName name;
    int board = 0;
    if (interfaceWord(parts[0], "GPIB", &board)) {
        name.kind = ResourceName::Kind::GpibInstr;
        name.board = board;
        if (parts.size() > 1 && upper(parts.back()) == "INSTR") parts.pop_back();
        if (parts.size() < 2 || parts.size() > 3) return fail("expected GPIB<board>::<primary>[::<secondary>][::INSTR]");
        auto primary = number(parts[1], 30);
        if (!primary) return fail("the GPIB primary address must be a number from 0 to 30");
        name.primary = *primary;
        if (parts.size() == 3) {
            auto secondary = number(parts[2], 31);
            if (!secondary) return fail("the GPIB secondary address must be a number from 0 to 31");
            name.secondary = *secondary;
        }
        return ResourceParse{name, VI_SUCCESS, {}};
    }
    if (interfaceWord(parts[0], "TCPIP", &board)) {
        name.board = board;
        if (parts.size() < 2 || parts[1].empty()) return fail("a TCPIP resource needs a host");
        std::string_view host = parts[1];
        std::string cls = parts.size() > 2 ? upper(parts.back()) : "INSTR";
        if (cls == "SOCKET") {
            if (parts.size() != 4) return fail("expected TCPIP<board>::<host>::<port>::SOCKET");
            auto port = number(parts[2], 65535);
            if (!port) return fail("the socket port must be a number from 0 to 65535");
            name.kind = ResourceName::Kind::TcpipSocket;
            name.host = std::string(host);
            name.port = *port;
            return ResourceParse{name, VI_SUCCESS, {}};
        }
        name.kind = ResourceName::Kind::TcpipInstr;
        if (parts.size() > 2 && cls == "INSTR") parts.pop_back();
        if (parts.size() > 3) return fail("expected TCPIP<board>::<host>[::<device>][::INSTR]");
        auto comma = host.find(',');
        if (comma != std::string_view::npos) {
            auto port = number(host.substr(comma + 1), 65535);
            if (!port) return fail("the port after the host must be a number from 0 to 65535");
            name.port = *port;
            host = host.substr(0, comma);
            if (host.empty()) return fail("a TCPIP resource needs a host");
        }
        name.host = std::string(host);
        if (parts.size() == 3) {
            if (parts[2].empty()) return fail("the device name is empty");
            name.device = lowerText(parts[2]);
        }
        return ResourceParse{name, VI_SUCCESS, {}};
    }
    return fail("unknown interface type in resource name");
}

}  // namespace ferrowynd::visa
