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

// format: table, csv, json or html.
void writeAudit(std::ostream& out, const std::vector<StationAudit>& stations, const std::string& format);

}  // namespace ferrowynd::cli
