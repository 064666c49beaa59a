// The report of an audit: each station's state, its survey's rows and memory, in the console's formats.
#pragma once

#include "cli/inventory.h"
#include "cli/row_fields.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ferrowynd::cli {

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

// "LADDR INSTRUMENT DRIVER: word" for each instrument row that needs attention.
std::vector<std::string> attentionLines(const StatusReport& report);

// Bytes from outside (module replies, inventory texts) as HTML text: markup characters escaped, bytes
// 0xA0..0xFF as the characters U+00A0..U+00FF, other control bytes shown as \xNN.
std::string htmlText(const std::string& bytes);

// format: table, csv, json or html.
void writeAudit(std::ostream& out, const std::vector<StationAudit>& stations, const std::string& format);

}  // namespace ferrowynd::cli
