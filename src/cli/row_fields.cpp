// Splitting the fixed-width rows back into their cells.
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

RowFields rowFields(std::string_view row) {
    RowFields f;
    if (row.find_first_not_of('-') == std::string_view::npos ||
        row.find("Loaded but non-active") != std::string_view::npos) {
        f.kind = "separator";
        return f;
    }
    if (row.find("No register based instruments found.") != std::string_view::npos) {
        f.kind = "note";
        return f;
    }
    f.kind = row.substr(0, 5) == " --- " ? "unused-driver" : "instrument";
    if (f.kind == "instrument") f.laddr = trimmed(cols(row, 1, 6));
    f.instrument = trimmed(cols(row, 7, 19));
    f.driver = trimmed(cols(row, 20, 32));
    f.outOfDate = f.kind == "instrument" && cols(row, 33, 33) == "*";
    std::string revision = trimmed(cols(row, 34, 44));
    if (revision.rfind("CNFG ERR", 0) == 0) {
        f.status = trimmed(cols(row, 34, 54));  // a configuration error fills the revision and status cells
    } else {
        f.revision = revision;
        f.status = trimmed(cols(row, 45, 54));
    }
    f.size = trimmed(cols(row, 55, 60));
    return f;
}

bool needsAttention(const std::vector<std::string>& rows) {
    for (const auto& r : rows) {
        RowFields f = rowFields(r);
        if (f.kind != "instrument") continue;
        if (f.outOfDate || f.status == "MISSING!" || f.status == "LOADED") return true;
    }
    return false;
}

void printStatus(std::ostream& out, const ui::MainModel& main, const std::string& format) {
    if (format == "table") {
        for (const auto& r : main.list1.lines) out << r << "\n";
        // A survey that stopped early wrote no usage: print none rather than empty figures.
        if (!main.ramUsed.text.empty()) out << "Ram usage (used/available): " << main.ramUsed.text << "\n";
        if (!main.flashUsed.text.empty()) out << "Flash ROM usage: (used/available): " << main.flashUsed.text << "\n";
        return;
    }
    if (format == "csv") {
        out << "kind,laddr,instrument,driver,revision,status,size,out_of_date\n";
        for (const auto& r : main.list1.lines) {
            RowFields f = rowFields(r);
            if (f.kind == "separator") continue;
            out << f.kind << ',' << csvField(f.laddr) << ',' << csvField(f.instrument) << ',' << csvField(f.driver)
                << ',' << csvField(f.revision) << ',' << csvField(f.status) << ',' << csvField(f.size) << ','
                << (f.outOfDate ? "true" : "false") << "\n";
        }
        return;
    }
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& r : main.list1.lines) {
        RowFields f = rowFields(r);
        if (f.kind == "separator") continue;
        rows.push_back({{"kind", f.kind},
                        {"laddr", jsonText(f.laddr)},
                        {"instrument", jsonText(f.instrument)},
                        {"driver", jsonText(f.driver)},
                        {"revision", jsonText(f.revision)},
                        {"status", jsonText(f.status)},
                        {"size", jsonText(f.size)},
                        {"out_of_date", f.outOfDate},
                        {"row", jsonText(r)}});
    }
    nlohmann::json doc = {
        {"rows", rows}, {"ram_usage", jsonText(main.ramUsed.text)}, {"flash_usage", jsonText(main.flashUsed.text)}};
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
