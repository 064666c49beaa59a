// The 60-character rows of the STEP 1 list: the overwrite rule, the rows of present instruments and
// the rows of loaded drivers that no present instrument uses.
#pragma once

#include "core/context.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace ferrowynd::status {

inline constexpr std::size_t kRowLen = 60;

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
void listInactiveDrivers(core::Context& ctx, const std::set<int>& usedIndices);

}  // namespace ferrowynd::status
