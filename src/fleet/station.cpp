// A module's survey report and a station's judgement.
#include "fleet/station.h"

#include <algorithm>

namespace ferrowynd::fleet {

// The rows are taken by value and moved in; everything else is read from the context's state and
// the main window's fields as the survey left them.
StatusReport statusReport(const core::Context& ctx, std::vector<status::RowValues> rows, const status::SurveyEnd& end) {
    StatusReport r;
    r.complete = end.complete;
    r.error = end.error;
    r.address = ctx.main.instAddr.text;
    r.identity = ctx.state.moduleIdentity;
    r.rows = std::move(rows);
    r.ram = ctx.state.ramUsage;
    r.flash = ctx.state.flashUsage;
    r.ramText = ctx.main.ramUsed.text;
    r.flashText = ctx.main.flashUsed.text;
    return r;
}

bool needsAttention(const status::RowValues& r) {
    // Only instrument rows are judged; any other row never needs attention.
    if (r.kind != status::RowKind::Instrument) return false;
    switch (r.state) {
        case status::RowState::OutOfDate:
        case status::RowState::NotLoaded:
        case status::RowState::MissingDriver:
        case status::RowState::UnknownInstrument: return true;
        default: return false;
    }
}

bool needsAttention(const std::vector<status::RowValues>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const status::RowValues& r) { return needsAttention(r); });
}

const char* stationStateWord(StationState state) {
    switch (state) {
        case StationState::Ok: return "ok";
        case StationState::Drift: return "drift";
        case StationState::Unreachable: return "unreachable";
    }
    // Reached only for a value outside the three states, which then gets an empty word.
    return "";
}

const char* folderFindingWord(FolderFinding::Kind kind) {
    // Every kind other than OutOfDate is named "not-in-folder".
    return kind == FolderFinding::Kind::OutOfDate ? "out-of-date" : "not-in-folder";
}

bool FolderCheck::drifts() const {
    // An unreadable folder counts as drift, but drivers missing from the folder do not: only an
    // out-of-date finding does.
    return !error.empty() || std::any_of(findings.begin(), findings.end(), [](const FolderFinding& f) {
        return f.kind == FolderFinding::Kind::OutOfDate;
    });
}

}  // namespace ferrowynd::fleet
