// The survey's rows and the cross-reference lines as csv and json.
#include "cli/row_fields.h"

#include <nlohmann/json.hpp>

namespace ferrowynd::cli {

namespace {

std::string trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// Columns from..to, counted from 1, as far as the row reaches.
std::string_view cols(std::string_view row, std::size_t from, std::size_t to) {
    if (from > row.size()) return {};
    return row.substr(from - 1, to - from + 1);
}

const char* kindName(status::RowKind kind) {
    switch (kind) {
        case status::RowKind::Instrument: return "instrument";
        case status::RowKind::UnusedDriver: return "unused-driver";
        case status::RowKind::Note: return "note";
        case status::RowKind::Separator: return "separator";
    }
    return "";
}

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// JSON strings hold one character per byte: bytes above 0x7F become U+0080..U+00FF.
std::string jsonText(const std::string& s) {
    std::string u;
    for (unsigned char c : s) {
        if (c < 0x80) {
            u += static_cast<char>(c);
        } else {
            u += static_cast<char>(0xC0 | (c >> 6));
            u += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return u;
}

}  // namespace

bool needsAttention(const std::vector<status::RowValues>& rows) {
    for (const status::RowValues& r : rows) {
        if (r.kind != status::RowKind::Instrument) continue;
        if (r.outOfDate || r.status == "MISSING!" || r.status == "LOADED") return true;
    }
    return false;
}

void printStatus(std::ostream& out, const ui::MainModel& main, const std::vector<status::RowValues>& rows,
                 const std::string& format) {
    if (format == "table") {
        for (const status::RowValues& r : rows) out << r.text << "\n";
        // A survey that stopped early wrote no usage: print none rather than empty figures.
        if (!main.ramUsed.text.empty()) out << "Ram usage (used/available): " << main.ramUsed.text << "\n";
        if (!main.flashUsed.text.empty()) out << "Flash ROM usage: (used/available): " << main.flashUsed.text << "\n";
        return;
    }
    if (format == "csv") {
        out << "kind,laddr,instrument,driver,revision,status,size,out_of_date\n";
        for (const status::RowValues& r : rows) {
            if (r.kind == status::RowKind::Separator) continue;
            out << kindName(r.kind) << ',' << csvField(r.laddrCell) << ',' << csvField(r.instrument) << ','
                << csvField(r.driver) << ',' << csvField(r.revision) << ',' << csvField(r.status) << ','
                << csvField(r.size) << ',' << (r.outOfDate ? "true" : "false") << "\n";
        }
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const status::RowValues& r : rows) {
        if (r.kind == status::RowKind::Separator) continue;
        list.push_back({{"kind", kindName(r.kind)},
                        {"laddr", jsonText(r.laddrCell)},
                        {"instrument", jsonText(r.instrument)},
                        {"driver", jsonText(r.driver)},
                        {"revision", jsonText(r.revision)},
                        {"status", jsonText(r.status)},
                        {"size", jsonText(r.size)},
                        {"out_of_date", r.outOfDate},
                        {"row", jsonText(r.text)}});
    }
    nlohmann::json doc = {
        {"rows", list}, {"ram_usage", jsonText(main.ramUsed.text)}, {"flash_usage", jsonText(main.flashUsed.text)}};
    out << doc.dump(2) << "\n";
}

void printXref(std::ostream& out, const std::vector<std::string>& lines, const std::string& format) {
    if (format == "table") {
        for (const auto& l : lines) out << l << "\n";
        return;
    }
    struct Fields {
        std::string instrument, driver, revision, size;
    };
    auto split = [](std::string_view line) {
        Fields f;
        f.instrument = trimmed(cols(line, 1, 33));
        f.driver = trimmed(cols(line, 34, 56));
        std::string tail = trimmed(cols(line, 57, line.size()));
        auto semi = tail.find(';');
        f.revision = trimmed(tail.substr(0, semi));
        if (semi != std::string::npos) f.size = trimmed(tail.substr(semi + 1));
        return f;
    };
    if (format == "csv") {
        out << "instrument,driver,revision,size\n";
        for (const auto& l : lines) {
            Fields f = split(l);
            out << csvField(f.instrument) << ',' << csvField(f.driver) << ',' << csvField(f.revision) << ','
                << csvField(f.size) << "\n";
        }
        return;
    }
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& l : lines) {
        Fields f = split(l);
        rows.push_back({{"instrument", jsonText(f.instrument)},
                        {"driver", jsonText(f.driver)},
                        {"revision", jsonText(f.revision)},
                        {"size", jsonText(f.size)},
                        {"line", jsonText(l)}});
    }
    out << rows.dump(2) << "\n";
}

}  // namespace ferrowynd::cli
