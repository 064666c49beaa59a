// ferrowynd-cli audit: the survey of every station of an inventory, several stations at a time.
#pragma once

#include "app/visa_setup.h"
#include "cli/audit_report.h"
#include "cli/cli_commands.h"
#include "fleet/inventory.h"

#include <functional>
#include <string>
#include <vector>

namespace ferrowynd::cli {

extern const char* const kAuditUsage;

// Surveys the stations, at most jobs at a time, each in a session of its own with its own VISA
// backend and its own messages; a station with no VISA library of its own uses defaults. finished is
// called as each station ends, one call at a time. The result keeps the inventory's order.
std::vector<StationAudit> auditStations(CliEnv& env, const std::vector<fleet::Station>& stations,
                                        const app::VisaOptions& defaults, int jobs,
                                        const std::function<void(const StationAudit&)>& finished);

// args: the arguments after "audit". Returns the exit status.
int runAudit(CliEnv& env, const std::vector<std::string>& args);

}  // namespace ferrowynd::cli
