// The STEP 1 rows and STEP 2 lines as fields, for scripts (csv, json) and for --check.
#pragma once

#include "core/models.h"
#include "status/status_rows.h"

#include <ostream>
#include <string>
#include <vector>

namespace ferrowynd::cli {

// True when an instrument has no driver (MISSING!, LOADED with no driver found) or an out-of-date one.
bool needsAttention(const std::vector<status::RowValues>& rows);

// rows: the survey's values of List1's rows.
void printStatus(std::ostream& out, const ui::MainModel& main, const std::vector<status::RowValues>& rows,
                 const std::string& format);
void printXref(std::ostream& out, const std::vector<std::string>& lines, const std::string& format);

}  // namespace ferrowynd::cli
