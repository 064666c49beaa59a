// What the fleet knows of one module: its survey as a report, and a station's audit with the judgement of
// its expected drivers folder.
#pragma once

#include "core/context.h"
#include "core/program_state.h"
#include "fleet/inventory.h"
#include "status/status_rows.h"
#include "status/survey.h"

#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::fleet {

// One module's survey as the fleet reports it.
struct StatusReport {
    std::string address;
    std::string identity;                 // the *IDN? reply; empty when the module was not reached
    std::vector<status::RowValues> rows;  // the survey's values of List1's rows
    std::optional<core::ProgramState::Usage> ram, flash;
    std::string ramText, flashText;  // the usage boxes' texts
    bool complete = false;           // the survey ran to its end
    std::string error;               // why it stopped early
};
StatusReport statusReport(const core::Context& ctx, std::vector<status::RowValues> rows, const status::SurveyEnd& end);

// True when an instrument has no driver (MISSING!, LOADED with no driver found) or an out-of-date one.
bool needsAttention(const std::vector<status::RowValues>& rows);
bool needsAttention(const status::RowValues& row);

enum class StationState {
    Ok,           // surveyed; every instrument has its newest driver loaded
    Drift,        // surveyed; a driver is missing, not loaded or out of date
    Unreachable,  // the survey did not get through; the error says why
};
const char* stationStateWord(StationState state);  // "ok", "drift", "unreachable"

// An instrument row whose driver the station's expected driver folder judges.
struct FolderFinding {
    enum class Kind {
        OutOfDate,    // loaded at a revision older than the folder's newest
        NotInFolder,  // the folder holds no file of the row's driver
    } kind = Kind::OutOfDate;
    std::size_t rowIndex = 0;          // in the survey's rows (StatusReport::rows)
    std::string folderRevision, file;  // the folder's newest image of the driver, for OutOfDate
};
const char* folderFindingWord(FolderFinding::Kind kind);  // "out-of-date", "not-in-folder"

// The survey's rows against the driver files the inventory says the station is expected to run.
struct FolderCheck {
    std::string folder;
    std::string error;  // the folder cannot be read
    std::vector<FolderFinding> findings;
    bool drifts() const;  // a driver older than the folder's, or a folder that cannot be read
};

struct StationAudit {
    Station station;
    StationState state = StationState::Unreachable;
    std::string error;                  // the boxes and messages the station's survey met, when it did not get through
    StatusReport report;                // as far as the survey came
    std::optional<FolderCheck> folder;  // when the inventory names a folder and the survey got through
};

}  // namespace ferrowynd::fleet
