// The survey behind "Get Driver Status".
#include "status/survey.h"

#include "core/text_rules.h"
#include "session/session.h"
#include "status/driver_list.h"
#include "status/mem_usage.h"
#include "status/status_rows.h"
#include "xref/xref_file.h"

#include <algorithm>
#include <set>

namespace ferrowynd::status {

namespace {

// The reply buffer's size for "VXI:CONF:DNUM?" and every "VXI:CONF:DLIS?", passed to sendCommand
// as the longest reply; runSurvey reuses one buffer of this size for all of them.
constexpr std::size_t kReplyFieldLen = 1054;
constexpr std::size_t kAddressFieldLen = 512;
constexpr std::string_view kBadData = "Unexpected Bad Data";

// Every warning of a survey goes through ctx.ports.box, which surveyInto replaces with a
// LastWarning, so each warning shown here also becomes the reason a survey that stops early
// reports.
void warn(core::Context& ctx, const std::string& text, std::string_view title) {
    ctx.ports.box.show(text, title, ui::Buttons::Ok, ui::Icon::Warning);
}

}  // namespace

// findFrom gives a position counted from 1, or 0 when the text is absent; the search starts at the
// field's 8th character, so a match earlier in the reply does not count.
bool isRegisterBased(std::string_view field) {
    return findFrom(field, ",REG,", 8) != 0 || findFrom(field, ",EXT,A24", 8) != 0;
}

// Needs four commas, each search starting just after the previous one; with fewer the status is
// MissingComma. Example: for "1,2,3,1234,5" the commas are at 2, 4, 6 and 11, and the field is
// substr(6, 4) = "1234".
ModelCodeParse parseModelCodeText(std::string_view reply) {
    ModelCodeParse out;
    std::size_t commas[4] = {};
    std::size_t from = 1;
    for (std::size_t& c : commas) {
        c = findFrom(reply, ",", from);
        if (c == 0) {
            out.status = ModelCodeParse::Status::MissingComma;
            return out;
        }
        from = c + 1;
    }
    // Positions count from 1: the field is the characters after the third comma, before the fourth.
    out.field = reply.substr(commas[2], commas[3] - commas[2] - 1);
    // A number that does not fit 32 bits becomes Overflow, while a field with no leading number
    // yields code 0.
    const std::optional<std::int32_t> code = roundToInt32(leadingNumber(out.field));
    if (!code) {
        out.status = ModelCodeParse::Status::Overflow;
        return out;
    }
    out.code = *code;
    return out;
}

// lookup is set before the switch, so it holds the signed value even for the skipped codes and for
// 0. Example: 65535 becomes -1, which is looked up and returns 0.
std::int16_t classifyModelCode(std::int32_t code, std::int32_t& lookup) {
    // The module reports the code as a signed 16-bit value.
    if (code > 32767) code -= 65536;
    lookup = code;
    switch (code) {
        case 18:
        case 20:
        case 6620:
        case 6621:
        case 6623:
        case 6626: return -2;
        case 0: return -3;
        default: return 0;
    }
}

// p is the position of "CNFG ERROR:" counted from 1, and its 11 characters end at p + 10. The text
// therefore starts one character after the colon. Example: p = 20 gives at = 31. std::min keeps
// substr from throwing when the marker ends the field.
std::optional<ConfigError> findConfigError(std::string_view field) {
    const std::size_t p = findFrom(field, "CNFG ERROR:", 20);
    if (p == 0) return std::nullopt;
    ConfigError e;
    const std::size_t at = std::min(p + 11, field.size());  // position p + 12, counted from 1
    e.text = field.substr(at, 12);
    // The reply's line feed and the buffer's NUL filler end the text: they never go into a row.
    e.text = e.text.substr(0, e.text.find_first_of(std::string_view("\n\0", 2)));
    // numeric needs a digit as the first character of the text and a leading number that fits 16
    // bits. Otherwise the raw text is what the row shows.
    if (at < field.size() && isDigit(field[at])) {
        if (const std::optional<std::int16_t> n = roundToInt16(leadingNumber(e.text))) {
            e.numeric = true;
            e.number = *n;
        }
        // A number beyond 16 bits is shown as the text it is.
    }
    return e;
}

// Error 3 writes only the status cell. Any other error starts at the revision column with a limit
// of its whole length, so it runs on into the status cell and writeField stops it at column 60.
// surveyDevice tells the two cases apart by the returned column.
CellWrite configErrorCell(const ConfigError& error) {
    if (error.numeric && error.number == 3) return {kStatusCol, "MISSING!", 8};
    std::string text = "CNFG ERR ";
    if (error.numeric)
        text += numberText(error.number);
    else
        text += error.text;
    const std::size_t n = text.size();
    return {kRevisionCol, std::move(text), n};
}

// The cell is kStatusCol - kRevisionCol = 11 characters: the loaded text is cut or blank-padded to
// 11. When the cross-reference is newer, "*" is prepended and the 12 characters start at column
// 33, so the revision still begins at column 34.
CellWrite loadedRevisionCell(std::string_view loadedText, float loaded, float xrefRevision) {
    const bool newer = xrefRevision > loaded;
    constexpr std::size_t kCell = kStatusCol - kRevisionCol;
    std::string text(loadedText.substr(0, kCell));
    text.resize(kCell, ' ');
    if (newer) text.insert(0, "*");
    const std::size_t n = text.size();
    return {newer ? kNewerCol : kRevisionCol, std::move(text), n};
}

// kFrom = 36, so substr(35, 7) reads columns 36 to 42. A row shorter than 36 characters gives an
// empty view.
float rowXrefRevision(std::string_view row) {
    // The digits after "A." of the revision cell.
    constexpr std::size_t kFrom = kRevisionCol + 2;
    return static_cast<float>(leadingNumber(row.size() >= kFrom ? row.substr(kFrom - 1, 7) : std::string_view{}));
}

// comma_ starts at the first comma and start_ at 0, so the first next() returns the text before
// that comma.
AddressWalk::AddressWalk(std::string_view field) : field_(field), comma_(findFrom(field, ",", 1)) {}

// start_ is the previous comma's position counted from 1, which is also the index from 0 of the
// character after it. Example: "5,12,40" yields "5", "12", then "40" with everything after it,
// including the field's NUL filler. comma_ then finds the first comma again and the walk starts
// over.
std::string_view AddressWalk::next() {
    const std::string_view text =
        comma_ != 0 ? field_.substr(start_, comma_ - 1 - start_) : field_.substr(std::min(start_, field_.size()));
    start_ = comma_;
    comma_ = findFrom(field_, ",", comma_ + 1);
    return text;
}

// With no NUL, find gives npos and the whole field is shown.
std::string_view shownReply(std::string_view field) { return field.substr(0, field.find('\0')); }

// Both failures return 0, which classifyModelCode turns into -3; surveyDevice then shows its own
// box as well, so a malformed reply gives two warnings.
std::int32_t parseModelCode(core::Context& ctx, std::string_view reply) {
    const ModelCodeParse parsed = parseModelCodeText(reply);
    switch (parsed.status) {
        case ModelCodeParse::Status::MissingComma:
            warn(ctx, "Badly formatted DLIS? data, got:" + std::string(kCrLf) + std::string(shownReply(reply)),
                 kBadData);
            return 0;
        case ModelCodeParse::Status::Overflow:
            warn(ctx,
                 "Error converting model number from: " + std::string(kCrLf) + std::string(shownReply(parsed.field)),
                 kBadData);
            return 0;
        case ModelCodeParse::Status::Ok: break;
    }
    return parsed.code;
}

std::int16_t findXrefIndex(core::Context& ctx, std::string_view reply) {
    std::int32_t code = 0;
    // A skipped code or a code of 0 returns before the table is searched.
    const std::int16_t kind = classifyModelCode(parseModelCode(ctx, reply), code);
    if (kind < 0) return kind;
    // The count is capped at the table's slot count, so a larger g_infoTableLen never indexes past
    // g_infoTable. The first matching entry wins.
    const int len = std::min<int>(ctx.state.g_infoTableLen, core::kInfoTableSlots);
    for (int i = 0; i < len; ++i)
        if (xref::modelCodeOf(ctx.state.g_infoTable[static_cast<std::size_t>(i)]) == code)
            return static_cast<std::int16_t>(i);
    return -1;
}

namespace {

// One device of the survey. False when its query failed: the survey then stops at once.
bool surveyDevice(core::Context& ctx, StatusRows& rows, std::int32_t ladd, std::string& field,
                  std::set<int>& usedIndices, int& rowCount) {
    // Each device starts from a fresh blank row.
    std::string row = instrumentRow();
    const std::string command = "VXI:CONF:DLIS? " + numberText(ladd);
    if (!session::sendCommand(ctx, command, command.size(), kReplyFieldLen, field)) return false;
    // Devices that are not register-based add no row and do not count toward rowCount.
    if (!isRegisterBased(field)) return true;

    const std::int16_t index = findXrefIndex(ctx, field);
    // Skipped model codes add no row.
    if (index == -2) return true;
    if (index == -3) {
        warn(ctx,
             "Address: " + numberText(ladd) +
                 " Bad response, should begin with 6 numeric fields separated by commas, got: " + std::string(kCrLf) +
                 std::string(shownReply(field)),
             kBadData);
        return true;
    }
    bool configError = false;
    RowState state = RowState::UnknownInstrument;
    std::optional<std::string> loadedRevision, xrefRevision;
    std::string driverName;
    // Unknown model: buildMssg fills the row as an unknown instrument, the state stays
    // UnknownInstrument and no revisions are kept.
    if (index == -1) {
        buildMssg(ctx, row, ladd, -1, 0);
    } else {
        driverName = buildMssg(ctx, row, ladd, index, 1);
        // The cross-reference revision is taken from the entry itself, trailing blanks trimmed,
        // not from the row.
        xrefRevision = std::string(
            trimTrailingBlanks(splitXrefEntry(ctx.state.g_infoTable[static_cast<std::size_t>(index)]).revision));
        // Read before any write, because a configuration error or the loaded revision overwrites
        // the revision cell that buildMssg filled.
        const float rowXref = rowXrefRevision(row);
        if (const std::optional<ConfigError> error = findConfigError(field)) {
            const CellWrite cell = configErrorCell(*error);
            writeField(row, cell.column, cell.text, cell.limit);
            // Only an error written at the revision column covers the revision and status cells,
            // and takeConfigError below adjusts the values for it.
            configError = cell.column == kRevisionCol;
            state = configError ? RowState::ConfigError : RowState::MissingDriver;
        } else {
            float revision = 0.0f;
            std::int16_t driverIndex = -1;
            // driverIndex keeps -1 unless the driver list holds driverName.
            findLoadedDriver(ctx.state, driverName, revision, driverIndex);
            if (driverIndex < 0) {
                writeField(row, kRevisionCol, "???????", 7);
                writeField(row, kStatusCol, "LOADED", 7);
                writeField(row, kSizeCol, "??????", 6);
                state = RowState::NotLoaded;
            } else {
                const DriverEntryFields entry =
                    splitDriverEntry(ctx.state.g_driverList[static_cast<std::size_t>(driverIndex)]);
                loadedRevision = std::string(entry.revision);
                const CellWrite cell = loadedRevisionCell(entry.revision, revision, rowXref);
                writeField(row, cell.column, cell.text, cell.limit);
                // Recorded so that listInactiveDrivers leaves this driver out of the unused ones.
                usedIndices.insert(driverIndex);
                state = cell.column == kNewerCol ? RowState::OutOfDate : RowState::Ok;
            }
        }
    }
    // rowValues reads the cells from the row's final text, and the fields set below then add what
    // the text cannot carry.
    RowValues values = rowValues(RowKind::Instrument, std::move(row));
    values.laddr = ladd;
    values.loaded = state == RowState::Ok || state == RowState::OutOfDate;
    values.outOfDate = state == RowState::OutOfDate;
    values.state = state;
    values.loadedRevision = std::move(loadedRevision);
    values.xrefRevision = std::move(xrefRevision);
    values.driverName = std::move(driverName);
    if (configError) takeConfigError(values);
    rows.add(std::move(values));
    ++rowCount;
    return true;
}

// The boxes a survey shows, the last warning kept: it says why a survey that stopped early stopped.
class LastWarning final : public ui::MessageBoxPort {
public:
    explicit LastWarning(ui::MessageBoxPort& box) : box_(box) {}
    // Only warnings are recorded, each replacing the one before. Line breaks become blanks so the
    // reason fits one line. Every box is still shown and its answer returned.
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override {
        if (icon == ui::Icon::Warning) {
            last_ = std::string(title) + ": ";
            for (char c : text) last_ += c == '\r' || c == '\n' ? ' ' : c;
        }
        return box_.show(text, title, buttons, icon);
    }
    const std::string& last() const { return last_; }

private:
    ui::MessageBoxPort& box_;
    std::string last_;
};

// Why a survey stopped early: what ended it without a box, or empty when a box said it.
using EarlyStop = std::optional<std::string>;
// An engaged but empty reason: surveyInto then reports the last warning. nullopt instead means the
// survey ran to its end.
const EarlyStop kByABox = std::string();

// Everything between opening and closing the session; an early return skips the closing lists.
// A survey the user ended (by closing the main window) stops quietly before its next command: it
// has changed nothing on the module. nullopt when it ran to its end.
EarlyStop runSurvey(core::Context& ctx, StatusRows& rows, const LastWarning& boxes) {
    // A reference, so each check sees the flag's current value rather than its value at the start.
    const bool& stopAsked = ctx.main.abortRequested;
    const EarlyStop stopped = std::string("the survey was stopped before it ended");
    if (!readDriverList(ctx)) {
        // The window shows nothing when the list's last entry is neither ROM nor FLASH; where a result
        // is reported, the reason must still be told.
        if (!boxes.last().empty()) return kByABox;
        return std::string(
            "the survey stopped early without a message: the module's driver list does not end with a ROM or "
            "FLASH entry");
    }
    if (stopAsked) return stopped;
    // The cross-reference is loaded only while the table is empty, so it stays loaded across
    // surveys.
    if (ctx.state.g_infoTableLen == 0) {
        xref::loadXrefFile(ctx);
        if (ctx.state.g_infoTableLen == 0) {
            warn(ctx, "Unable to load driver data file 'dnames.txt'. ", kBadData);
            return kByABox;
        }
    }

    // One buffer serves "VXI:CONF:DNUM?" and then every device's "VXI:CONF:DLIS?".
    std::string field(kReplyFieldLen, '\0');
    if (stopAsked) return stopped;
    if (!session::sendCommand(ctx, "VXI:CONF:DNUM?", 14, kReplyFieldLen, field)) {
        warn(ctx,
             "Command module is not responding." + std::string(kCrLf) +
                 "Make sure address matches Command Module switch settings (GPIB 70900 = Visa 'GPIB<n>::9::0')",
             "Device Communication Failed");
        return kByABox;
    }
    // A count of 0 or less runs the device loop zero times, leading to the "No register based
    // instruments found." note.
    const std::optional<std::int16_t> deviceCount = roundToInt16(leadingNumber(field));
    if (!deviceCount) {
        // No mainframe holds that many devices; walking them would only repeat the address list.
        warn(ctx, "Bad device count from VXI:CONF:DNUM?, got: " + std::string(kCrLf) + std::string(shownReply(field)),
             kBadData);
        return kByABox;
    }

    std::string addresses(kAddressFieldLen, '\0');
    if (stopAsked) return stopped;
    // A failed address query returns without a box of its own here.
    if (!session::sendCommand(ctx, "VXI:CONF:DLAD?", 14, kAddressFieldLen, addresses)) return kByABox;

    std::set<int> usedIndices;
    int rowCount = 0;
    AddressWalk walk(addresses);
    // The loop runs deviceCount times whatever the number of addresses; with fewer addresses the
    // walk starts over at the first one.
    for (int device = 1; device <= *deviceCount; ++device) {
        const std::optional<std::int32_t> ladd = roundToInt32(leadingNumber(walk.next()));
        // An address beyond 32 bits names no device: nothing to ask.
        if (!ladd) continue;
        if (stopAsked) return stopped;
        if (!surveyDevice(ctx, rows, *ladd, field, usedIndices, rowCount)) return kByABox;
    }
    if (stopAsked) return stopped;
    // rowCount counts only instrument rows, so the note appears when no device produced one.
    if (rowCount == 0) rows.add(RowKind::Note, "    No register based instruments found.");
    listInactiveDrivers(ctx, usedIndices, rows);
    // Memory usage is updated only at the end of a full run; a survey that stops early leaves it
    // at the state reset by surveyInto.
    updateMemUsage(ctx);
    return std::nullopt;
}

SurveyEnd surveyInto(core::Context& outer, std::vector<RowValues>* values) {
    LastWarning boxes(outer.ports.box);
    // The copied context carries the LastWarning as its box, so every box shown during the survey
    // passes through it.
    core::Context ctx = core::withBox(outer, boxes);
    ui::OperationScope operation(ctx.main);
    StatusRows rows(ctx.main.list1, values);
    rows.clear();
    // Both usages are cleared up front, so a survey that stops early shows none left over from the
    // previous one.
    ctx.state.flashUsage.reset();
    ctx.state.ramUsage.reset();
    ui::BusyScope busy(ctx.ports.busy);
    EarlyStop early = kByABox;
    // An already open session is reused. When opening fails, early stays kByABox, and the reason
    // becomes the last warning or the fallback below. closeIo runs only when the survey ran.
    if (ctx.state.g_visaId != 0 || session::openInstr(ctx)) {
        early = runSurvey(ctx, rows, boxes);
        busy.release();
        session::closeIo(ctx);
    }
    SurveyEnd end;
    end.complete = !early;
    // An empty reason means a box ended the survey; if none was recorded, the generic text below
    // is used.
    if (early) end.error = early->empty() ? boxes.last() : *early;
    if (early && end.error.empty()) end.error = "the survey stopped early without a message";
    return end;
}

}  // namespace

// The result and the row values are both discarded; the rows still go to List1.
void detectDrivClick(core::Context& ctx) { surveyInto(ctx, nullptr); }

SurveyEnd survey(core::Context& ctx, std::vector<RowValues>& values) { return surveyInto(ctx, &values); }

}  // namespace ferrowynd::status
