// The STEP 1 rows and STEP 2 lines as fields, for scripts (csv, json) and for --check.
#pragma once

#include "core/models.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::cli {

struct RowFields {
    std::string kind;  // instrument, unused-driver, note, separator
    std::string laddr, instrument, driver, revision, status, size;
    bool outOfDate = false;
};

RowFields rowFields(std::string_view row);
// True when an instrument has no driver (MISSING!, LOADED with no driver found) or an out-of-date one.
bool needsAttention(const std::vector<std::string>& rows);

void printStatus(std::ostream& out, const ui::MainModel& main, const std::string& format);
void printXref(std::ostream& out, const std::vector<std::string>& lines, const std::string& format);

}  // namespace ferrowynd::cli
