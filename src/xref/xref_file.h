// The cross-reference file dnames.txt: its records, the table g_infoTable, the STEP 2 lines and the
// look-ups on the table.
#pragma once

#include "core/context.h"
#include "core/program_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::xref {

inline constexpr std::size_t kRecordLen = 71;  // 69 characters and CR LF

enum class RecordKind { Comment, Entry, Skipped };
struct Record {
    RecordKind kind = RecordKind::Skipped;
    std::string_view entry;  // the entry's text, for RecordKind::Entry
};
// Decides what a data record is: a comment ("!" first), an entry ended by "=" at or after column 9,
// a skipped record holding "12345678", or otherwise an entry of the whole record.
Record classifyRecord(std::string_view record);

// The STEP 2 line of an entry; nullopt when the entry lacks the ";" the layout needs.
std::optional<std::string> crossRefLine(std::string_view entry);

// The fields a STEP 2 line shows, taken from its entry at the separators the line is laid out by, blanks
// trimmed: the instrument and its description, the driver file, its revision and its size.
struct CrossRefFields {
    std::string instrument, driver, revision, size;
};
CrossRefFields crossRefFields(std::string_view entry);

// The model code of an entry: the leading number of its first 6 characters, rounded; nullopt when it
// does not fit an integer.
std::optional<std::int32_t> modelCodeOf(std::string_view entry);

// The size text of the first entry that holds driverName at or after column 20 (letter case
// ignored); theSize is written only when one does.
bool foundFileSize(const core::ProgramState& state, std::string& theSize, std::string_view driverName);

// Where dnames.txt is: in programDir in any letter case, then in programDir/../share/ferrowynd/.
std::optional<std::string> findDnamesFile(const std::string& programDir);

// Reads dnames.txt and appends its entries to g_infoTable and their lines to the STEP 2 list; with
// fields, each line's fields beside it, in the list's order.
void loadXrefFile(core::Context& ctx, std::vector<CrossRefFields>* fields = nullptr);

}  // namespace ferrowynd::xref
