// Rows of the STEP 1 list.
#include "status/status_rows.h"

#include "core/text_rules.h"
#include "status/driver_list.h"
#include "xref/xref_file.h"

#include <algorithm>

namespace ferrowynd::status {

namespace {

// Columns from..to of a row, as far as it reaches, blanks trimmed.
std::string cell(std::string_view row, std::size_t from, std::size_t to) {
    // Columns count from 1 and to is inclusive: on a 10-character row, cell(row, 8, 12) gives
    // columns 8 to 10, and a cell that starts at column 11 or later is empty.
    if (from > row.size()) return {};
    return std::string(trimmed(row.substr(from - 1, to - from + 1)));
}

}  // namespace

const char* rowStateWord(RowState state) {
    switch (state) {
        case RowState::None: return "";
        case RowState::Ok: return "ok";
        case RowState::OutOfDate: return "out-of-date";
        case RowState::NotLoaded: return "not-loaded";
        case RowState::MissingDriver: return "missing-driver";
        case RowState::UnknownInstrument: return "unknown-instrument";
        case RowState::ConfigError: return "config-error";
        case RowState::Unused: return "unused";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Only instrument and unused-driver rows are cut into cells, and only instrument rows get a
// logical address cell; separator rows keep just their text.
RowValues rowValues(RowKind kind, std::string text) {
    RowValues v;
    v.kind = kind;
    if (kind == RowKind::Instrument || kind == RowKind::UnusedDriver) {
        const std::string_view row = text;
        if (kind == RowKind::Instrument) v.laddrCell = cell(row, kLaddrCol, kInstrumentCol - 1);
        v.instrument = cell(row, kInstrumentCol, kDriverCol - 1);
        v.driver = cell(row, kDriverCol, kNewerCol - 1);
        v.revision = cell(row, kRevisionCol, kStatusCol - 1);
        v.status = cell(row, kStatusCol, kSizeCol - 1);
        v.size = cell(row, kSizeCol, kRowLen);
    }
    v.text = std::move(text);
    return v;
}

void takeConfigError(RowValues& values) {
    // The config-error text spans the revision and status columns, so all of it goes to status and
    // the revision cell is emptied.
    values.status = cell(values.text, kRevisionCol, kSizeCol - 1);
    values.revision.clear();
}

// The value list is optional; when it is set, it stays parallel to the shown list.
void StatusRows::clear() {
    list_.clear();
    if (values_) values_->clear();
}

void StatusRows::add(RowValues row) {
    // The values are copied before the text is moved into the list; in the other order the copy
    // would hold an emptied text.
    if (values_) values_->push_back(row);
    list_.add(std::move(row.text));
}

std::string instrumentRow() { return std::string(kRowLen, ' '); }

// Same length as an instrument row; the dashes in front mark a driver row.
std::string driverRow() { return " --- " + std::string(kRowLen - 5, ' '); }

// Overwrites in place and never grows the row, writing no more than limit, the text's length or
// the columns left. E.g. a 60-column row, col 58 and "12345" write "123" into columns 58 to 60;
// col 0 or a column beyond the row writes nothing.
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
        // The instrument keeps the blank after it, when there is one.
        f.instrument = blank == std::string_view::npos ? rest : rest.substr(0, blank + 1);
    }
    // From column 42 on, the entry holds the file name, revision and size, separated by ';'.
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

// Right-aligns to six columns: "1234" gives "  1234"; a longer size is kept whole.
std::string padSize(std::string_view size) {
    std::string s(size.size() < 6 ? 6 - size.size() : 0, ' ');
    s.append(size);
    return s;
}

std::string buildMssg(const core::Context& ctx, std::string& mssgStr, std::int32_t ladd, std::int16_t idx,
                      std::int16_t dataType) {
    writeField(mssgStr, kLaddrCol, numberText(ladd));
    // A data type other than 1, or an index outside the filled info table or its slots, gives the
    // MISSING row.
    if (dataType != 1 || idx < 0 || idx >= ctx.state.g_infoTableLen || idx >= core::kInfoTableSlots) {
        writeField(mssgStr, kInstrumentCol, "UNKNOWN", 7);
        writeField(mssgStr, kDriverCol, "?????????", 9);
        writeField(mssgStr, kRevisionCol, "???????", 7);
        writeField(mssgStr, kStatusCol, "MISSING!", 8);
        // Column 59, not right-aligned like the other sizes.
        writeField(mssgStr, kSizeCol + 4, "0", 1);
        return "?";
    }
    const XrefRowFields f = splitXrefEntry(ctx.state.g_infoTable[static_cast<std::size_t>(idx)]);
    writeField(mssgStr, kInstrumentCol, f.instrument);
    writeField(mssgStr, kDriverCol, f.fileName);
    writeField(mssgStr, kRevisionCol, f.revision);
    writeField(mssgStr, kSizeCol, padSize(f.size));
    // The file name without its last three characters: "DRVA.DU" gives "DRVA"; a name shorter than
    // three characters gives an empty string.
    return f.fileName.size() >= 3 ? std::string(f.fileName.substr(0, f.fileName.size() - 3)) : std::string();
}

void processDriverListName(const core::Context& ctx, std::string& mssgStr, std::int16_t idx) {
    const auto& list = ctx.state.g_driverList;
    // An index outside the driver list leaves the row as it was.
    if (idx < 0 || static_cast<std::size_t>(idx) >= list.size()) return;
    const std::string& e = list[static_cast<std::size_t>(idx)];
    const DriverEntryFields f = splitDriverEntry(e);

    const std::string fileName = std::string(f.name) + ".DU";
    writeField(mssgStr, kDriverCol, fileName);
    std::string size;
    if (xref::foundFileSize(ctx.state, size, fileName))
        writeField(mssgStr, kSizeCol, padSize(size));
    else
        writeField(mssgStr, kSizeCol, " ???? ", 6);
    writeField(mssgStr, kInstrumentCol, f.instrument.substr(0, 12));
    writeField(mssgStr, kRevisionCol, f.revision);
    // For the list's last entry, a location longer than six characters shows only its first five.
    if (static_cast<std::size_t>(idx) + 1 == list.size() && f.location.size() > 6)
        writeField(mssgStr, kStatusCol, f.location.substr(0, 5), 6);
    else
        writeField(mssgStr, kStatusCol, f.location);
    // A driver in ROM takes no driver memory, whatever the cross-reference says. The word is looked
    // for from column 43, two columns into the revision cell.
    if (findFrom(mssgStr, "ROM", kStatusCol - 2) != 0) writeField(mssgStr, kSizeCol, "     0", 6);
}

// Three separator rows come first, then every list index not in usedIndices, taken segment by
// segment in the order RAM, FLASH, ROM; each row is tagged with its store and with the revision
// read from the list.
void listInactiveDrivers(core::Context& ctx, const std::set<int>& usedIndices, StatusRows& rows) {
    const std::string rule(61, '-');
    rows.add(RowKind::Separator, rule);
    rows.add(RowKind::Separator, "    Loaded but non-active drivers shown below");
    rows.add(RowKind::Separator, rule);
    const Segments s = segmentsOf(ctx.state);
    const std::pair<IndexRange, const char*> passes[] = {{s.ram, "RAM"}, {s.flash, "FLASH"}, {s.rom, "ROM"}};
    for (const auto& [pass, store] : passes) {
        for (int i = pass.begin; i < pass.end; ++i) {
            if (usedIndices.count(i) != 0) continue;
            std::string row = driverRow();
            processDriverListName(ctx, row, static_cast<std::int16_t>(i));
            RowValues values = rowValues(RowKind::UnusedDriver, std::move(row));
            // The index comes from a clamped segment, so it lies inside the list.
            const DriverEntryFields entry = splitDriverEntry(ctx.state.g_driverList[static_cast<std::size_t>(i)]);
            values.loadedRevision = std::string(entry.revision);
            values.store = store;
            values.loaded = true;
            values.state = RowState::Unused;
            rows.add(std::move(values));
        }
    }
}

void listInactiveDrivers(core::Context& ctx, const std::set<int>& usedIndices) {
    // No value list is kept, so only the row texts reach list1.
    StatusRows rows(ctx.main.list1, nullptr);
    listInactiveDrivers(ctx, usedIndices, rows);
}

}  // namespace ferrowynd::status
