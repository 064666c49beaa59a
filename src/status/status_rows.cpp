// Rows of the STEP 1 list.
#include "status/status_rows.h"

#include "core/text_rules.h"
#include "status/driver_list.h"
#include "xref/xref_file.h"

#include <algorithm>

namespace ferrowynd::status {

std::string instrumentRow() { return std::string(kRowLen, ' '); }

std::string driverRow() { return " --- " + std::string(kRowLen - 5, ' '); }

void writeField(std::string& row, std::size_t col, std::string_view text, std::size_t limit) {
    if (col < 1 || col > row.size()) return;
    const std::size_t k = std::min({limit, text.size(), row.size() + 1 - col});
    row.replace(col - 1, k, text.substr(0, k));
}

void writeField(std::string& row, std::size_t col, std::string_view text) { writeField(row, col, text, text.size()); }

XrefRowFields splitXrefEntry(std::string_view e) {
    XrefRowFields f;
    // A separator that is missing leaves the fields behind it empty: nothing is read beyond the entry.
    if (const auto semi = e.find(';'); semi != std::string_view::npos) {
        const std::string_view rest = e.substr(semi + 1);
        const auto blank = rest.find(' ');
        f.instrument = blank == std::string_view::npos ? rest : rest.substr(0, blank + 1);
    }
    constexpr std::size_t kFileCol = 42;
    if (e.size() < kFileCol) return f;
    const std::string_view tail = e.substr(kFileCol - 1);
    const auto semiF = tail.find(';');
    f.fileName = tail.substr(0, semiF);
    if (semiF == std::string_view::npos) return f;
    const std::string_view afterF = tail.substr(semiF + 1);
    const auto semiR = afterF.find(';');
    f.revision = afterF.substr(0, semiR);
    if (semiR == std::string_view::npos) return f;
    f.size = afterF.substr(semiR + 1);
    return f;
}

std::string padSize(std::string_view size) {
    std::string s(size.size() < 6 ? 6 - size.size() : 0, ' ');
    s.append(size);
    return s;
}

std::string buildMssg(const core::Context& ctx, std::string& mssgStr, std::int32_t ladd, std::int16_t idx,
                      std::int16_t dataType) {
    writeField(mssgStr, 1, numberText(ladd));
    if (dataType != 1 || idx < 0 || idx >= ctx.state.g_infoTableLen || idx >= core::kInfoTableSlots) {
        writeField(mssgStr, 7, "UNKNOWN", 7);
        writeField(mssgStr, 20, "?????????", 9);
        writeField(mssgStr, 34, "???????", 7);
        writeField(mssgStr, 45, "MISSING!", 8);
        writeField(mssgStr, 59, "0", 1);
        return "?";
    }
    const XrefRowFields f = splitXrefEntry(ctx.state.g_infoTable[static_cast<std::size_t>(idx)]);
    writeField(mssgStr, 7, f.instrument);
    writeField(mssgStr, 20, f.fileName);
    writeField(mssgStr, 34, f.revision);
    writeField(mssgStr, 55, padSize(f.size));
    return f.fileName.size() >= 3 ? std::string(f.fileName.substr(0, f.fileName.size() - 3)) : std::string();
}

void processDriverListName(const core::Context& ctx, std::string& mssgStr, std::int16_t idx) {
    const auto& list = ctx.state.g_driverList;
    if (idx < 0 || static_cast<std::size_t>(idx) >= list.size()) return;
    const std::string& e = list[static_cast<std::size_t>(idx)];
    const DriverEntryFields f = splitDriverEntry(e);

    const std::string fileName = std::string(f.name) + ".DU";
    writeField(mssgStr, 20, fileName);
    std::string size;
    if (xref::foundFileSize(ctx.state, size, fileName))
        writeField(mssgStr, 55, padSize(size));
    else
        writeField(mssgStr, 55, " ???? ", 6);
    writeField(mssgStr, 7, f.instrument.substr(0, 12));
    writeField(mssgStr, 34, f.revision);
    if (static_cast<std::size_t>(idx) + 1 == list.size() && f.location.size() > 6)
        writeField(mssgStr, 45, f.location.substr(0, 5), 6);
    else
        writeField(mssgStr, 45, f.location);
    // A driver in ROM takes no driver memory, whatever the cross-reference says.
    if (findFrom(mssgStr, "ROM", 43) != 0) writeField(mssgStr, 55, "     0", 6);
}

void listInactiveDrivers(core::Context& ctx, const std::set<int>& usedIndices) {
    const std::string rule(61, '-');
    ctx.main.list1.add(rule);
    ctx.main.list1.add("    Loaded but non-active drivers shown below");
    ctx.main.list1.add(rule);
    const Segments s = segmentsOf(ctx.state);
    for (const IndexRange& pass : {s.ram, s.flash, s.rom}) {
        for (int i = pass.begin; i < pass.end; ++i) {
            if (usedIndices.count(i) != 0) continue;
            std::string row = driverRow();
            processDriverListName(ctx, row, static_cast<std::int16_t>(i));
            ctx.main.list1.add(std::move(row));
        }
    }
}

}  // namespace ferrowynd::status
