// The audit log as a table.
#include "cli/audit_log_table.h"

#include <algorithm>
#include <array>
#include <string>

namespace ferrowynd::cli {

void printAuditTable(std::ostream& out, const std::vector<app::AuditRecord>& records) {
    using Row = std::array<std::string, 8>;
    std::vector<Row> rows{{"TIME", "ADDRESS", "MODULE", "SIMULATED", "TO", "FILES", "OUTCOME", "VERIFIED"}};
    for (const app::AuditRecord& r : records) {
        std::string files;
        for (const app::AuditFile& f : r.files) {
            if (!files.empty()) files += ' ';
            // The whole path: two folders may hold files of the same name.
            files += f.path;
        }
        // The model word of the identity ("...,Q6706B,...") says which module it was.
        std::string module = r.identity;
        if (auto comma = module.find(','); comma != std::string::npos) {
            const auto next = module.find(',', comma + 1);
            module = module.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        }
        rows.push_back({r.time, r.address, module, r.simulated ? "yes" : "no", r.destination, files, r.outcome,
                        r.verification.empty() ? std::string("-") : r.verification});
    }
    std::array<std::size_t, 8> width{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

}  // namespace ferrowynd::cli
