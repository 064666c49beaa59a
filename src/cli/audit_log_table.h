// The audit log as `ferrowynd-cli log` prints it.
#pragma once

#include "app/audit_log.h"

#include <ostream>
#include <vector>

namespace ferrowynd::cli {

// One line per download, oldest first, under a heading; columns as wide as their longest text.
void printAuditTable(std::ostream& out, const std::vector<app::AuditRecord>& records);

}  // namespace ferrowynd::cli
