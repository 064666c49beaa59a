// The module's driver list ("DIAG:DRIV:LIST?"): its entries, the RAM, ROM and FLASH segments, and
// the look-up of a loaded driver.
#pragma once

#include "core/context.h"
#include "core/program_state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::status {

// The result of splitting and cutting one reply buffer.
struct DriverListParse {
    bool ok = false;                   // the last entry ends with a location word we know
    std::vector<std::string> entries;  // the new list (also when !ok, then uncut)
    std::int16_t romStart = -1;        // valid when ok
    std::int16_t flashStart = -1;      // valid when ok
};

// Splits the whole reply buffer (the received characters and the filler behind them) at ";", cuts
// the terminator and filler off the last entry and finds the segment boundaries.
DriverListParse parseDriverList(std::string_view buffer);

// The revision number of an entry: "DRVA,INSTA,A.01.02,RAM" gives 1.02. An entry with fewer than
// two commas gives 0.
float revisionNumber(std::string_view entry);

// The four fields of an entry as far as they exist; the location is everything after the third comma.
// A missing comma leaves the fields behind it empty, so a malformed entry is never read beyond its end.
struct DriverEntryFields {
    std::string_view name;
    std::string_view instrument;
    std::string_view revision;
    std::string_view location;
};
DriverEntryFields splitDriverEntry(std::string_view entry);

// Index ranges [begin, end) of the three stores, always inside the list.
struct IndexRange {
    int begin = 0;
    int end = 0;
    bool empty() const { return end <= begin; }
};
struct Segments {
    IndexRange ram, rom, flash;
};
Segments segmentsOf(const core::ProgramState& state);

// Identifies the module, reads the driver list into g_driverList and sets g_romStart, g_flashStart.
bool readDriverList(core::Context& ctx);

// The store ("RAM", "FLASH", "ROM") of the first entry holding name (letter case ignored), searching
// RAM, then FLASH, then ROM; "???" and index -1 when none does (revision then unchanged).
std::string findLoadedDriver(const core::ProgramState& state, std::string_view name, float& revision,
                             std::int16_t& index);

}  // namespace ferrowynd::status
