// The report of an audit: each station's state, its survey's rows and memory, in the console's formats.
#pragma once

#include "cli/row_fields.h"
#include "fleet/station.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ferrowynd::cli {

using fleet::FolderCheck;
using fleet::FolderFinding;
using fleet::StationAudit;
using fleet::StationState;

// "LADDR INSTRUMENT DRIVER: word" for each instrument row that needs attention.
std::vector<std::string> attentionLines(const StatusReport& report);

// Bytes from outside (module replies, inventory texts) as HTML text: markup characters escaped, bytes
// 0xA0..0xFF as the characters U+00A0..U+00FF, other control bytes shown as \xNN.
std::string htmlText(const std::string& bytes);

// When the audit ran and which cross-reference it judged by: every format says so.
struct AuditRun {
    std::string time;          // UTC, e.g. 2026-12-13T04:52:40Z
    std::string dnamesPath;    // empty when none was found
    std::string dnamesSha256;  // 64 hex digits; empty when it could not be read
};
// "13 stations: 10 ok, 2 drift, 1 unreachable"
std::string auditSummary(const std::vector<StationAudit>& stations);
// format: table, csv, json or html.
void writeAudit(std::ostream& out, const std::vector<StationAudit>& stations, const std::string& format,
                const AuditRun& run);

}  // namespace ferrowynd::cli
