// "Get Driver Status": the survey of the instruments in the mainframe.
#pragma once

#include "core/context.h"
#include "status/status_rows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::status {

// How a survey ended: it ran to the memory usage, or it stopped early, and why.
struct SurveyEnd {
    bool complete = false;
    std::string error;  // empty when complete: the box that ended it ("title: text"), or what ended it silently
};

// DetectDriv Click.
void detectDrivClick(core::Context& ctx);
// The same survey, keeping each STEP 1 row's values in List1's order (the console's csv and json).
SurveyEnd survey(core::Context& ctx, std::vector<RowValues>& values);

// The index of the device's entry in g_infoTable; -1 when its model code is in no entry, -2 for a
// device the survey skips, -3 when the reply yields no usable model code (after parseModelCode's box).
std::int16_t findXrefIndex(core::Context& ctx, std::string_view reply);
// The model code of a "VXI:CONF:DLIS?" reply; 0, after a box, when there is none.
std::int32_t parseModelCode(core::Context& ctx, std::string_view reply);

// --- The parses behind them, free of I/O and boxes ---

// Whether a reply field describes a register-based device (",REG," or ",EXT,A24" from its 8th character).
bool isRegisterBased(std::string_view field);

struct ModelCodeParse {
    enum class Status { Ok, MissingComma, Overflow } status = Status::Ok;
    std::int32_t code = 0;   // 0 also for a field without a number
    std::string_view field;  // the text between the third and the fourth comma
};
ModelCodeParse parseModelCodeText(std::string_view reply);

// -2 for the model codes the survey skips, -3 for 0, otherwise the code as a signed 16-bit value
// (65535 reads as -1) to be looked up; returned in `lookup`.
std::int16_t classifyModelCode(std::int32_t code, std::int32_t& lookup);

// "CNFG ERROR:" at or after the field's 20th character.
struct ConfigError {
    bool numeric = false;     // a digit 12 characters after the start of "CNFG ERROR:" and a 16-bit number
    std::int16_t number = 0;  // when numeric
    std::string_view text;    // the 12 characters from there, ended early by the reply's line feed or NUL
};
std::optional<ConfigError> findConfigError(std::string_view field);

// The text a configuration error writes, and its column: ("MISSING!", 45), ("CNFG ERR  5", 34), ...
struct CellWrite {
    std::size_t column = 0;
    std::string text;
    std::size_t limit = 0;
};
CellWrite configErrorCell(const ConfigError& error);

// The revision cell of a loaded driver: the revision text of its own driver-list entry, cut to the
// cell and blanking the rest of it (so nothing of the cross-reference text is left behind), with the
// "*" at column 33 when the cross-reference revision is greater than the loaded one.
CellWrite loadedRevisionCell(std::string_view loadedText, float loaded, float xrefRevision);

// The cross-reference revision as the survey reads it back from the row: columns 36 to 42.
float rowXrefRevision(std::string_view row);

// Walks the logical addresses of a "VXI:CONF:DLAD?" field, starting over after the last one.
class AddressWalk {
public:
    explicit AddressWalk(std::string_view field);
    // The next address text (the characters between two commas, or after the last to the field's end).
    std::string_view next();

private:
    std::string_view field_;
    std::size_t start_ = 0;  // positions count from 1; 0 = before the first character
    std::size_t comma_ = 0;
};

// A reply field as a box shows it: up to its first NUL.
std::string_view shownReply(std::string_view field);

}  // namespace ferrowynd::status
