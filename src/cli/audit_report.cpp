// The audit's report as table, csv, json and one self-contained HTML page.
#include "cli/audit_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace ferrowynd::cli {

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Example: a station named "bench" at "GPIB0::9::0" in drift gives "station bench (GPIB0::9::0):
// drift"; when the name is the address itself, the parenthesis is left out.
std::string heading(const StationAudit& s) {
    std::string h = "station " + s.station.name;
    if (s.station.name != s.station.address) h += " (" + s.station.address + ")";
    return h + ": " + fleet::stationStateWord(s.state);
}

// The row's laddr, instrument and driver cells that hold more than question marks.
std::string rowLabel(const status::RowValues& r) {
    std::string l = r.laddrCell;
    for (const std::string* cell : {&r.instrument, &r.driver})
        if (!cell->empty() && cell->find_first_not_of('?') != std::string::npos) l += " " + *cell;
    return l;
}

// Lines for the table, "laddr instrument driver: what", beginning with the folder.
std::vector<std::string> folderLines(const FolderCheck& check, const std::vector<status::RowValues>& rows) {
    // An unreadable folder yields a single line and no findings, so callers may treat lines[0] as
    // the folder line and the rest as findings.
    if (!check.error.empty()) return {"drivers folder: " + check.error};
    // The first line always names the folder and is present in every case, which is why writeTable
    // and writeHtml read lines[0] without a size check.
    std::vector<std::string> lines{
        "drivers folder: " + check.folder +
        (check.findings.empty() ? ": every instrument's driver as new as its file there" : "")};
    for (const FolderFinding& f : check.findings) {
        // Findings point into the report's rows by index, so rowIndex must be below rows.size().
        const status::RowValues& r = rows[f.rowIndex];
        std::string l = rowLabel(r);
        // The loaded revision is printed empty when the row has none. A not-in-folder finding
        // carries no folder revision or file.
        if (f.kind == FolderFinding::Kind::OutOfDate)
            l += " " + r.loadedRevision.value_or("") + ": out-of-date, the folder has " + f.folderRevision + " (" +
                 f.file + ")";
        else
            l += ": not-in-folder";
        lines.push_back(l);
    }
    return lines;
}

std::size_t attentionCount(const StationAudit& s) {
    // Used for the "Needs attention" column of the HTML summary: rows that need attention plus the
    // folder's findings. A station with no folder check counts only the rows.
    return attentionLines(s.report).size() + (s.folder ? s.folder->findings.size() : 0);
}

std::string usageLine(const std::optional<core::ProgramState::Usage>& usage) {
    // "?" when the report has no figure for this memory; otherwise, for example, "1200 / 4096".
    if (!usage) return "?";
    return std::to_string(usage->used) + " / " + std::to_string(usage->available);
}

std::string dnamesText(const AuditRun& run) {
    // An empty path means no cross-reference was found. An empty hash with a path means the file
    // was found but could not be read.
    if (run.dnamesPath.empty()) return "no dnames.txt";
    return "dnames.txt " + run.dnamesPath + " (sha256 " + (run.dnamesSha256.empty() ? "unreadable" : run.dnamesSha256) +
           ")";
}

void writeTable(std::ostream& out, const std::vector<StationAudit>& stations, const AuditRun& run) {
    // Summary and run line come once, before every station's block.
    out << auditSummary(stations) << "\n";
    out << "ran at " << run.time << ", judged by " << dnamesText(run) << "\n";
    for (const StationAudit& s : stations) {
        out << "\n";
        out << "== " << heading(s) << " ==\n";
        if (!s.report.identity.empty()) out << "identity: " << s.report.identity << "\n";
        // A multi-line error is indented line by line so it stays inside its station's block.
        for (const std::string& l : linesOf(s.error)) out << "  " << l << "\n";
        printStatus(out, s.report, "table");
        for (const std::string& l : attentionLines(s.report)) out << "needs attention: " << l << "\n";
        if (s.folder) {
            const std::vector<std::string> lines = folderLines(*s.folder, s.report.rows);
            // The folder line is unindented and each finding under it gets two spaces, mirroring
            // the HTML's paragraph-and-list layout.
            out << lines[0] << "\n";
            for (std::size_t i = 1; i < lines.size(); ++i) out << "  " << lines[i] << "\n";
        }
    }
}

// The folder's columns of a row: its judgement, and for a driver older than the folder's, the folder's
// revision and file; empty for a row the folder has nothing against.
std::string folderCsv(const std::optional<FolderCheck>& check, std::size_t rowIndex) {
    // Always three columns (state, revision, file), so every CSV line has as many fields as the
    // header.
    if (!check) return ",,";
    // An unreadable folder marks every row "unreadable", with no revision or file.
    if (!check->error.empty()) return "unreadable,,";
    for (const FolderFinding& f : check->findings)
        if (f.rowIndex == rowIndex)
            return std::string(fleet::folderFindingWord(f.kind)) + "," + csvField(f.folderRevision) + "," +
                   csvField(f.file);
    // Reached for a row the folder has nothing against, and for the row-less line, whose index
    // rows.size() matches no finding.
    return ",,";
}

void writeCsv(std::ostream& out, const std::vector<StationAudit>& stations, const AuditRun& run) {
    // The status columns sit between the station's three columns and the folder's and run's
    // columns; every line below follows this order.
    out << "station,state,error," << statusCsvHeader()
        << ",folder_state,folder_revision,folder_file,ran_at,dnames_path,dnames_sha256\n";
    // Built once with a leading comma and appended to every line, so each row repeats when the
    // audit ran and which dnames.txt judged it.
    const std::string runColumns =
        "," + csvField(run.time) + "," + csvField(run.dnamesPath) + "," + csvField(run.dnamesSha256);
    for (const StationAudit& s : stations) {
        // A folder that cannot be read has no row to stand on: its error takes the error column.
        const bool unreadable = s.folder && !s.folder->error.empty();
        const std::string prefix = csvField(s.station.name) + "," + fleet::stationStateWord(s.state) + "," +
                                   csvField(unreadable ? "drivers folder: " + s.folder->error : s.error) + ",";
        bool any = false;
        // i counts every row, separators included, so it matches the rowIndex the folder findings
        // use.
        for (std::size_t i = 0; i < s.report.rows.size(); ++i) {
            const status::RowValues& r = s.report.rows[i];
            // Separator rows carry no instrument and are left out of the CSV.
            if (r.kind == status::RowKind::Separator) continue;
            out << prefix << statusCsvLine(s.report, r) << "," << folderCsv(s.folder, i) << runColumns << "\n";
            any = true;
        }
        // A station without rows still has its line: its module columns, the row's left empty.
        if (!any)
            out << prefix << statusCsvModuleLine(s.report) << "," << folderCsv(s.folder, s.report.rows.size())
                << runColumns << "\n";
    }
}

// Each finding repeats the row's laddr, instrument, driver and revision as rowJson gives them.
// folder_revision and file are null for not-in-folder findings.
nlohmann::json folderJson(const FolderCheck& check, const std::vector<status::RowValues>& rows) {
    nlohmann::json findings = nlohmann::json::array();
    for (const FolderFinding& f : check.findings) {
        const nlohmann::json row = rowJson(rows[f.rowIndex]);
        const bool older = f.kind == FolderFinding::Kind::OutOfDate;
        findings.push_back({{"status", fleet::folderFindingWord(f.kind)},
                            {"laddr", row.at("laddr")},
                            {"instrument", row.at("instrument")},
                            {"driver", row.at("driver")},
                            {"revision", row.at("revision")},
                            {"folder_revision", older ? nlohmann::json(jsonText(f.folderRevision)) : nullptr},
                            {"file", older ? nlohmann::json(jsonText(f.file)) : nullptr}});
    }
    // error is null when the folder was read, so a reader can tell an empty findings list from an
    // unreadable folder.
    return {{"path", jsonText(check.folder)},
            {"error", check.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(jsonText(check.error))},
            {"findings", findings}};
}

void writeJson(std::ostream& out, const std::vector<StationAudit>& stations, const AuditRun& run) {
    nlohmann::json list = nlohmann::json::array();
    for (const StationAudit& s : stations) {
        // Each station is its survey's JSON object with the station's name, address, state, error
        // and folder check added on top.
        nlohmann::json j = statusJson(s.report);
        j["name"] = jsonText(s.station.name);
        j["address"] = jsonText(s.station.address);
        j["state"] = fleet::stationStateWord(s.state);
        j["error"] = s.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(jsonText(s.error));
        j["drivers_folder"] = s.folder ? folderJson(*s.folder, s.report.rows) : nlohmann::json(nullptr);
        list.push_back(std::move(j));
    }
    int counts[3] = {0, 0, 0};
    // The state's enum value indexes counts. The summary below reads index 0 as ok, 1 as drift and
    // 2 as unreachable, as auditSummary does.
    for (const StationAudit& s : stations) ++counts[static_cast<int>(s.state)];
    auto textOrNull = [](const std::string& t) {
        return t.empty() ? nlohmann::json(nullptr) : nlohmann::json(jsonText(t));
    };
    const nlohmann::json doc = {
        {"format_version", kOutputFormatVersion},
        {"ran_at", run.time},
        {"dnames", {{"path", textOrNull(run.dnamesPath)}, {"sha256", textOrNull(run.dnamesSha256)}}},
        {"summary",
         {{"stations", stations.size()}, {"ok", counts[0]}, {"drift", counts[1]}, {"unreachable", counts[2]}}},
        {"stations", list}};
    out << doc.dump(2) << "\n";
}

// The state classes .ok, .drift and .unreachable are named by the station state words, which
// writeHtml writes as class names to colour each state.
constexpr const char* kHtmlHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Driver audit</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
pre { font-family: monospace; background: #f6f6f6; border: 1px solid #ddd; padding: 0.5em; overflow-x: auto; }
.ok { color: #176117; }
.drift { color: #8a5a00; font-weight: bold; }
.unreachable { color: #a01010; font-weight: bold; }
</style>
</head>
<body>
<h1>Driver audit</h1>
)";

void writeHtml(std::ostream& out, const std::vector<StationAudit>& stations, const AuditRun& run) {
    out << kHtmlHead;
    // Every text from a station, module or file goes through htmlText before it enters the page.
    out << "<p>" << htmlText(auditSummary(stations)) << ".</p>\n";
    out << "<p>Ran at " << htmlText(run.time) << ", judged by " << htmlText(dnamesText(run)) << ".</p>\n";
    out << "<table>\n<thead><tr><th>Station</th><th>Address</th><th>State</th><th>Identity</th>"
           "<th>Needs attention</th><th>RAM used / available</th><th>Flash ROM used / available</th></tr></thead>\n"
           "<tbody>\n";
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationAudit& s = stations[i];
        const char* word = fleet::stationStateWord(s.state);
        // Each summary row links to "#s1", "#s2" and so on: i + 1, the same id the station's
        // heading below gets, so the first station is s1.
        out << "<tr><td><a href=\"#s" << i + 1 << "\">" << htmlText(s.station.name) << "</a></td><td>"
            << htmlText(s.station.address) << "</td><td class=\"" << word << "\">" << word << "</td><td>"
            << htmlText(s.report.identity) << "</td><td>" << attentionCount(s) << "</td><td>" << usageLine(s.report.ram)
            << "</td><td>" << usageLine(s.report.flash) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationAudit& s = stations[i];
        const char* word = fleet::stationStateWord(s.state);
        out << "<h2 id=\"s" << i + 1 << "\">" << htmlText(s.station.name) << " <span class=\"" << word << "\">" << word
            << "</span></h2>\n<p>" << htmlText(s.station.address);
        if (!s.report.identity.empty()) out << "<br>\n" << htmlText(s.report.identity);
        out << "</p>\n";
        if (!s.error.empty()) out << "<pre class=\"unreachable\">" << htmlText(s.error) << "</pre>\n";
        // The status table is printed into a string first, so it can be escaped as a whole and
        // left out when the survey produced nothing.
        std::ostringstream rows;
        printStatus(rows, s.report, "table");
        if (!rows.str().empty()) out << "<pre>" << htmlText(rows.str()) << "</pre>\n";
        const std::vector<std::string> attention = attentionLines(s.report);
        if (!attention.empty()) {
            out << "<p>Needs attention:</p>\n<ul>\n";
            for (const std::string& l : attention) out << "<li><code>" << htmlText(l) << "</code></li>\n";
            out << "</ul>\n";
        }
        if (s.folder) {
            const std::vector<std::string> lines = folderLines(*s.folder, s.report.rows);
            // The folder line is a paragraph, and only findings, if any, become a list.
            out << "<p>" << htmlText(lines[0]) << "</p>\n";
            if (lines.size() > 1) {
                out << "<ul>\n";
                for (std::size_t k = 1; k < lines.size(); ++k)
                    out << "<li><code>" << htmlText(lines[k]) << "</code></li>\n";
                out << "</ul>\n";
            }
        }
    }
    out << "</body>\n</html>\n";
}

}  // namespace

// Only rows that fleet::needsAttention picks appear, each as its label and its state word, e.g.
// "24 DVM: missing".
std::vector<std::string> attentionLines(const StatusReport& report) {
    std::vector<std::string> lines;
    for (const status::RowValues& r : report.rows)
        if (fleet::needsAttention(r)) lines.push_back(rowLabel(r) + ": " + status::rowStateWord(r.state));
    return lines;
}

// Each byte is handled on its own, so multi-byte UTF-8 sequences come out as one entity per byte.
std::string htmlText(const std::string& bytes) {
    std::string h;
    for (unsigned char c : bytes) {
        char buf[8];
        switch (c) {
            case '&': h += "&amp;"; continue;
            case '<': h += "&lt;"; continue;
            case '>': h += "&gt;"; continue;
            case '"': h += "&quot;"; continue;
            case '\'': h += "&#39;"; continue;
            case '\n':
            // Newline and tab are kept as they are, so preformatted blocks keep their layout.
            case '\t': h += static_cast<char>(c); continue;
            default: break;
        }
        // Remaining C0 control bytes, DEL and 0x80..0x9F are shown as text, e.g. byte 0x01 gives
        // "\x01" and 0x85 gives "\x85".
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            h += buf;
        } else if (c >= 0xA0) {
            // 0xA0..0xFF as a numeric character reference, e.g. byte 0xE9 gives "&#xE9;", read by
            // the browser as U+00E9.
            std::snprintf(buf, sizeof buf, "&#x%02X;", c);
            h += buf;
        } else {
            h += static_cast<char>(c);
        }
    }
    return h;
}

std::string auditSummary(const std::vector<StationAudit>& stations) {
    int counts[3] = {0, 0, 0};
    // Indexed by the state's enum value, as in writeJson: 0 ok, 1 drift, 2 unreachable.
    for (const StationAudit& s : stations) ++counts[static_cast<int>(s.state)];
    // "station" is singular only for exactly one station; zero stations reads "0 stations: 0 ok, 0
    // drift, 0 unreachable".
    return std::to_string(stations.size()) + (stations.size() == 1 ? " station: " : " stations: ") +
           std::to_string(counts[0]) + " ok, " + std::to_string(counts[1]) + " drift, " + std::to_string(counts[2]) +
           " unreachable";
}

void writeAudit(std::ostream& out, const std::vector<StationAudit>& stations, const std::string& format,
                const AuditRun& run) {
    // Any format other than csv, json or html falls through to the table.
    if (format == "csv")
        writeCsv(out, stations, run);
    else if (format == "json")
        writeJson(out, stations, run);
    else if (format == "html")
        writeHtml(out, stations, run);
    else
        writeTable(out, stations, run);
}

}  // namespace ferrowynd::cli
