// The survey's rows and the cross-reference lines as csv and json.
#include "cli/row_fields.h"

#include "core/text_rules.h"

#include <nlohmann/json.hpp>

namespace ferrowynd::cli {

namespace {

// Gives the word used for a row's kind in the json "kind" field and the csv kind column; a kind
// outside the switch gives an empty string.
const char* kindName(status::RowKind kind) {
    switch (kind) {
        case status::RowKind::Instrument: return "instrument";
        case status::RowKind::UnusedDriver: return "unused-driver";
        case status::RowKind::Note: return "note";
        case status::RowKind::Separator: return "separator";
    }
    return "";
}

}  // namespace

// A field is quoted only when it holds a comma, a double quote or a line end, and each inner quote
// is doubled: a"b,c becomes "a""b,c" while abc stays as it is.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Every text that goes into the json output passes through here, so the json holds each byte of a
// row as one character.
std::string jsonText(const std::string& s) { return bytesAsCodePoints(s); }

namespace {

// A cell the row shows as question marks only, or not at all, has no value.
std::optional<std::string> cellValue(const std::string& cell) {
    if (cell.empty() || cell.find_first_not_of('?') == std::string::npos) return std::nullopt;
    return cell;
}

// Only plain decimal digits count as a size: "1,024", " 512" or "-3" give no value. Nine digits at
// most keep std::stoll well inside its range (below 10^9), so the call cannot throw.
std::optional<long long> sizeValue(const std::string& cell) {
    if (cell.empty() || cell.size() > 9 || cell.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(cell);
}

// A missing text becomes json null rather than an empty string, so a script can tell "not shown"
// from "shown empty".
nlohmann::json textJson(const std::optional<std::string>& text) {
    return text ? nlohmann::json(jsonText(*text)) : nlohmann::json(nullptr);
}

template <typename T>
nlohmann::json numberJson(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A survey that stopped before its memory step has no figures: the store is null, not an object of
// zeros.
nlohmann::json usageJson(const std::optional<core::ProgramState::Usage>& usage) {
    if (!usage) return nullptr;
    return {{"used", usage->used}, {"available", usage->available}};
}

// A missing number becomes an empty csv field, never 0.
template <typename T>
std::string csvNumber(const std::optional<T>& v) {
    return v ? std::to_string(*v) : std::string();
}

}  // namespace

// The revision comes from the module's own driver listing (loadedRevision), not from the row's
// cell, while instrument and driver go through cellValue so that question marks become null. An
// empty state word becomes null.
nlohmann::json rowJson(const status::RowValues& r) {
    const std::string word = status::rowStateWord(r.state);
    return {{"kind", kindName(r.kind)},
            {"laddr", numberJson(r.laddr)},
            {"instrument", textJson(cellValue(r.instrument))},
            {"driver", textJson(cellValue(r.driver))},
            {"revision", textJson(r.loadedRevision)},
            {"xref_revision", textJson(r.xrefRevision)},
            {"driver_status", jsonText(r.status)},
            {"status", word.empty() ? nlohmann::json(nullptr) : nlohmann::json(word)},
            {"loaded", r.loaded},
            {"out_of_date", r.outOfDate},
            {"size", numberJson(sizeValue(r.size))},
            {"row", jsonText(r.text)}};
}

// Separator rows exist only for the table and are dropped here. The error is given only for an
// incomplete survey, and an empty identity becomes null.
nlohmann::json statusJson(const StatusReport& report) {
    nlohmann::json rows = nlohmann::json::array();
    for (const status::RowValues& r : report.rows)
        if (r.kind != status::RowKind::Separator) rows.push_back(rowJson(r));
    return {{"address", jsonText(report.address)},
            {"identity", report.identity.empty() ? nlohmann::json(nullptr) : nlohmann::json(jsonText(report.identity))},
            {"complete", report.complete},
            {"error", report.complete ? nlohmann::json(nullptr) : nlohmann::json(jsonText(report.error))},
            {"memory", {{"ram", usageJson(report.ram)}, {"flash", usageJson(report.flash)}}},
            {"rows", rows}};
}

std::string statusCsvHeader() {
    return "address,identity,complete,survey_error,ram_used,ram_available,flash_used,flash_available,kind,laddr,"
           "instrument,driver,revision,xref_revision,driver_status,status,loaded,out_of_date,size,row";
}

namespace {

// The module's columns, which every line repeats.
std::string csvModuleFields(const StatusReport& report) {
    // These turn an optional usage into an optional count, so that csvNumber leaves the field
    // empty when the survey wrote no figures.
    auto usedOf = [](const auto& u) { return u ? std::optional<std::int64_t>(u->used) : std::nullopt; };
    auto availableOf = [](const auto& u) { return u ? std::optional<std::int64_t>(u->available) : std::nullopt; };
    const std::string fields[] = {
        csvField(report.address),           csvField(report.identity),
        report.complete ? "true" : "false", csvField(report.complete ? std::string() : report.error),
        csvNumber(usedOf(report.ram)),      csvNumber(availableOf(report.ram)),
        csvNumber(usedOf(report.flash)),    csvNumber(availableOf(report.flash))};
    // Joined with commas between fields and none at the end: eight module columns in the order of
    // statusCsvHeader.
    std::string line = fields[0];
    for (std::size_t i = 1; i < std::size(fields); ++i) line += "," + fields[i];
    return line;
}

// The row's columns after the module's: kind through row in statusCsvHeader, 12 names. Both
// statusCsvLine's array and statusCsvModuleLine's padding depend on this count matching the
// header.
constexpr std::size_t kCsvRowColumns = 12;

}  // namespace

std::string statusCsvModuleLine(const StatusReport& report) {
    // Twelve commas add twelve empty row fields, so this line has the header's 20 columns like
    // every row line.
    return csvModuleFields(report) + std::string(kCsvRowColumns, ',');
}

// The state word is written without csvField.
std::string statusCsvLine(const StatusReport& report, const status::RowValues& r) {
    const std::string fields[kCsvRowColumns] = {kindName(r.kind),
                                                csvNumber(r.laddr),
                                                csvField(cellValue(r.instrument).value_or("")),
                                                csvField(cellValue(r.driver).value_or("")),
                                                csvField(r.loadedRevision.value_or("")),
                                                csvField(r.xrefRevision.value_or("")),
                                                csvField(r.status),
                                                status::rowStateWord(r.state),
                                                r.loaded ? "true" : "false",
                                                r.outOfDate ? "true" : "false",
                                                csvNumber(sizeValue(r.size)),
                                                csvField(r.text)};
    std::string line = csvModuleFields(report);
    for (const std::string& f : fields) line += "," + f;
    return line;
}

std::string statusTableHeader() {
    // The header is laid out on an empty instrument row, so each name starts at the same column as
    // that column's values in the rows below.
    std::string header = status::instrumentRow();
    status::writeField(header, status::kLaddrCol, "LADDR");
    status::writeField(header, status::kInstrumentCol, "INSTRUMENT");
    status::writeField(header, status::kDriverCol, "DRIVER FILE");
    status::writeField(header, status::kRevisionCol, "REVISION");
    status::writeField(header, status::kStatusCol, "STATUS");
    status::writeField(header, status::kSizeCol, "  SIZE");
    return std::string(trimTrailingBlanks(header));
}

// Any format other than "table" or "csv" is written as json.
void printStatus(std::ostream& out, const StatusReport& report, const std::string& format) {
    if (format == "table") {
        // Over the rows as the window's labels stand over its list, each at its column.
        if (!report.rows.empty()) out << statusTableHeader() << "\n";
        // The table prints each row's own text, separators included.
        for (const status::RowValues& r : report.rows) out << r.text << "\n";
        // A survey that stopped early wrote no usage: print none rather than empty figures.
        if (!report.ramText.empty()) out << "Ram usage (used/available): " << report.ramText << "\n";
        if (!report.flashText.empty()) out << "Flash ROM usage: (used/available): " << report.flashText << "\n";
        return;
    }
    if (format == "csv") {
        out << statusCsvHeader() << "\n";
        bool any = false;
        for (const status::RowValues& r : report.rows) {
            if (r.kind == status::RowKind::Separator) continue;
            out << statusCsvLine(report, r) << "\n";
            any = true;
        }
        // A survey without rows still says how it ended.
        if (!any) out << statusCsvModuleLine(report) << "\n";
        return;
    }
    // The version key is set first and the report's keys are merged in after it with update.
    nlohmann::json doc = {{"format_version", kOutputFormatVersion}};
    doc.update(statusJson(report));
    out << doc.dump(2) << "\n";
}

void printXref(std::ostream& out, const std::vector<std::string>& lines,
               const std::vector<xref::CrossRefFields>& fields, const std::string& format) {
    if (format == "table") {
        for (const auto& l : lines) out << l << "\n";
        return;
    }
    if (format == "csv") {
        // The csv is built from the parsed fields alone; the lines are used only by the table and
        // the json.
        out << "instrument,driver,revision,size\n";
        for (const xref::CrossRefFields& f : fields)
            out << csvField(f.instrument) << ',' << csvField(f.driver) << ',' << csvField(f.revision) << ','
                << csvField(f.size) << "\n";
        return;
    }
    nlohmann::json rows = nlohmann::json::array();
    // Lines and fields are paired by index, and the loop stops at the shorter list, so an entry
    // with no partner is left out of the json.
    for (std::size_t i = 0; i < lines.size() && i < fields.size(); ++i) {
        const xref::CrossRefFields& f = fields[i];
        rows.push_back({{"instrument", jsonText(f.instrument)},
                        {"driver", jsonText(f.driver)},
                        {"revision", jsonText(f.revision)},
                        {"size", jsonText(f.size)},
                        {"line", jsonText(lines[i])}});
    }
    out << rows.dump(2) << "\n";
}

}  // namespace ferrowynd::cli
