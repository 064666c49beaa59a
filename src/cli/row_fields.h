// The STEP 1 rows and STEP 2 lines as fields, for scripts (csv, json) and for --check.
#pragma once

#include "core/context.h"
#include "core/models.h"
#include "fleet/station.h"
#include "status/status_rows.h"
#include "status/survey.h"
#include "xref/xref_file.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ferrowynd::cli {

using fleet::StatusReport;

// Raised whenever a field of the csv or json output changes meaning or goes away.
inline constexpr int kOutputFormatVersion = 2;

// A row's cells as typed values: numbers as numbers, null where the row shows question marks.
nlohmann::json rowJson(const status::RowValues& row);
// The report without the format version, as one station of an audit holds it.
nlohmann::json statusJson(const StatusReport& report);
// The module's columns then the row's, as one csv line each; the separators are left out.
std::string statusCsvHeader();
std::string statusCsvLine(const StatusReport& report, const status::RowValues& row);
// The module's columns with the row's left empty: the line of a survey that has no rows.
std::string statusCsvModuleLine(const StatusReport& report);
std::string csvField(const std::string& s);
// JSON strings hold one character per byte: bytes above 0x7F become U+0080..U+00FF.
std::string jsonText(const std::string& s);

// The line over the table's rows: each column's name where the column starts.
std::string statusTableHeader();
void printStatus(std::ostream& out, const StatusReport& report, const std::string& format);
void printXref(std::ostream& out, const std::vector<std::string>& lines,
               const std::vector<xref::CrossRefFields>& fields, const std::string& format);

}  // namespace ferrowynd::cli
