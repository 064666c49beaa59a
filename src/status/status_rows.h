// The 60-character rows of the STEP 1 list: the overwrite rule, the rows of present instruments and
// the rows of loaded drivers that no present instrument uses.
#pragma once

#include "core/context.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::status {

inline constexpr std::size_t kRowLen = 60;

// The cells of a row, by the column (counted from 1) where each starts; a cell runs up to the
// column before the next one, the size cell to the row's end. Every row is written by these.
inline constexpr std::size_t kLaddrCol = 1;
inline constexpr std::size_t kInstrumentCol = 7;
inline constexpr std::size_t kDriverCol = 20;
inline constexpr std::size_t kNewerCol = 33;  // "*": the cross-reference offers a newer revision
inline constexpr std::size_t kRevisionCol = 34;
inline constexpr std::size_t kStatusCol = 45;
inline constexpr std::size_t kSizeCol = 55;

enum class RowKind { Instrument, UnusedDriver, Note, Separator };

// What a row means for the instrument or driver it names, beyond its text.
enum class RowState {
    None,               // a note or a separator
    Ok,                 // the driver is loaded at the newest revision the cross-reference knows
    OutOfDate,          // loaded; the cross-reference offers a newer revision ("*")
    NotLoaded,          // the cross-reference names a driver the module's list lacks ("LOADED", "???????")
    MissingDriver,      // the module reports the instrument's driver missing (configuration error 3)
    UnknownInstrument,  // the cross-reference does not know the instrument's model code
    ConfigError,        // any other configuration error
    Unused,             // a loaded driver no present instrument uses
};
// "ok", "out-of-date", ... ; empty for None.
const char* rowStateWord(RowState state);

// One row of the STEP 1 list with its values, as the survey writes it.
struct RowValues {
    RowKind kind = RowKind::Note;
    std::string text;                   // the row as List1 shows it
    std::optional<std::int32_t> laddr;  // an instrument's logical address
    // The cells as the row shows them, blanks trimmed; empty where the kind of row has none.
    std::string laddrCell, instrument, driver, revision, status, size;
    bool loaded = false;     // the module's driver list holds the row's driver
    bool outOfDate = false;  // the "*" of a loaded driver
    RowState state = RowState::None;
    // The revisions as their sources wrote them, never read back from the row's cells: the loaded
    // driver's own driver-list text, and the cross-reference entry's.
    std::optional<std::string> loadedRevision, xrefRevision;
    // For a loaded driver no instrument uses: the store its driver-list entry names ("RAM", "ROM", "FLASH").
    std::string store;
    // The name the instrument's driver is looked up by in the driver list (from the cross-reference).
    std::string driverName;
};

// The values of a finished row of this kind, its cells taken at the columns above.
RowValues rowValues(RowKind kind, std::string text);
// For a row whose configuration error's text was written over its revision and status cells.
void takeConfigError(RowValues& values);

// List1, and the values of its rows when they are kept: every row of a survey is added here.
class StatusRows {
public:
    StatusRows(ui::ListModel& list, std::vector<RowValues>* values) : list_(list), values_(values) {}
    void clear();
    void add(RowValues row);
    void add(RowKind kind, std::string text) { add(rowValues(kind, std::move(text))); }

private:
    ui::ListModel& list_;
    std::vector<RowValues>* values_;
};

// A fresh instrument row (60 blanks) and a fresh driver row (" --- " and 55 blanks).
std::string instrumentRow();
std::string driverRow();

// Overwrites row from column col (from 1) with at most limit characters of text, never past
// column 60; the row's length never changes.
void writeField(std::string& row, std::size_t col, std::string_view text, std::size_t limit);
void writeField(std::string& row, std::size_t col, std::string_view text);

// The fields of a cross-reference entry as the status rows read them. A missing separator leaves the
// fields behind it empty; the driver name is the file name less its last three characters (empty
// when it has fewer).
struct XrefRowFields {
    std::string_view instrument;  // after the first ";", up to and including the first blank after it
    std::string_view fileName;    // from column 42 to the first ";" at or after it
    std::string_view revision;    // up to the next ";"
    std::string_view size;        // everything after that ";"
};
XrefRowFields splitXrefEntry(std::string_view entry);

// A size text right-aligned in six characters (longer texts are left as they are).
std::string padSize(std::string_view size);

// Fills an instrument row: from g_infoTable[idx] when dataType is 1, as an unknown instrument when 0.
// Returns the name under which the driver is looked up in the driver list ("?" for an unknown one).
std::string buildMssg(const core::Context& ctx, std::string& mssgStr, std::int32_t ladd, std::int16_t idx,
                      std::int16_t dataType);

// Fills a driver row from g_driverList[idx].
void processDriverListName(const core::Context& ctx, std::string& mssgStr, std::int16_t idx);

// Appends the header of the unused drivers and a row for each loaded driver whose index is not in
// usedIndices: RAM first, then FLASH, then ROM.
void listInactiveDrivers(core::Context& ctx, const std::set<int>& usedIndices, StatusRows& rows);
void listInactiveDrivers(core::Context& ctx, const std::set<int>& usedIndices);

}  // namespace ferrowynd::status
