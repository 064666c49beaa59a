// The module's driver list and its segments.
#include "status/driver_list.h"

#include "core/text_rules.h"
#include "session/identify.h"
#include "session/session.h"

#include <algorithm>
#include <charconv>

namespace ferrowynd::status {

namespace {

// Size of the reply buffer that readDriverList fills with NULs; parseDriverList is given all of
// it, received text and filler alike.
constexpr std::size_t kListReplyLen = 1054;

// Index of the first entry at or after from that holds needle anywhere, with letter case counting;
// -1 when none does.
int firstHolding(const std::vector<std::string>& entries, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i < entries.size(); ++i)
        if (entries[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
}

}  // namespace

// Splitting never leaves the list empty: a text without ';' still gives one entry, even an empty
// one, so back() below always exists. E.g. "A,B,C,RAM;D,E,F,ROM;G,H,I,FLASH" plus a line feed
// gives three entries, with the last cut to "G,H,I,FLASH", romStart 1 and flashStart 2.
DriverListParse parseDriverList(std::string_view buffer) {
    DriverListParse out;
    const std::string_view text = trimTrailingBlanks(buffer);
    std::size_t from = 0;
    for (;;) {
        const std::size_t semi = text.find(';', from);
        if (semi == std::string_view::npos) {
            out.entries.emplace_back(text.substr(from));
            break;
        }
        out.entries.emplace_back(text.substr(from, semi - from));
        from = semi + 1;
    }

    // The last entry carries the module's line feed and the buffer's filler behind its location word.
    std::string& last = out.entries.back();
    if (const auto p = last.find(",FLASH"); p != std::string::npos) {
        last.resize(p + 6);
        int rom = firstHolding(out.entries, ",ROM", 0);
        if (rom < 0) {
            // No ROM entry: the ROM segment is empty and FLASH starts at the first FLASH entry.
            // Entries ahead of it stay in the RAM segment (none in a list of FLASH drivers only).
            rom = firstHolding(out.entries, ",FLASH", 0);
            out.romStart = static_cast<std::int16_t>(rom);
            out.flashStart = static_cast<std::int16_t>(rom);
        } else {
            out.romStart = static_cast<std::int16_t>(rom);
            // The FLASH search starts behind the ROM entry, so a FLASH entry ahead of it is not
            // taken as the FLASH boundary.
            out.flashStart = static_cast<std::int16_t>(firstHolding(out.entries, ",FLASH", rom + 1));
        }
        out.ok = true;
        return out;
    }
    // A list ending in ROM has no FLASH segment; the ROM search finds at least the last entry, so
    // romStart is never -1 here.
    if (const auto p = last.find(",ROM"); p != std::string::npos) {
        last.resize(p + 4);
        out.romStart = static_cast<std::int16_t>(firstHolding(out.entries, ",ROM", 0));
        out.flashStart = -1;
        out.ok = true;
        return out;
    }
    // Neither word is in the last entry: ok stays false, the entries stay uncut and romStart stays
    // -1.
    out.flashStart = -1;
    return out;
}

// The views point into entry, so entry must outlive the result. The location may itself hold
// commas: "N,I,R,ROM,X" gives location "ROM,X".
DriverEntryFields splitDriverEntry(std::string_view entry) {
    DriverEntryFields f;
    std::string_view* fields[] = {&f.name, &f.instrument, &f.revision};
    std::string_view rest = entry;
    for (std::string_view* field : fields) {
        const auto c = rest.find(',');
        if (c == std::string_view::npos) {
            *field = rest;
            return f;
        }
        *field = rest.substr(0, c);
        rest.remove_prefix(c + 1);
    }
    f.location = rest;
    return f;
}

// Reads at most six characters of digits with one point, so a longer number is cut: "A.01.0234"
// reads as 1.023. The two characters after the second comma are skipped whatever they are.
float revisionNumber(std::string_view entry) {
    const auto c1 = entry.find(',');
    if (c1 == std::string_view::npos) return 0.0f;
    const auto c2 = entry.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return 0.0f;
    // Skip the revision letter and its point: "A.01.02" is read from "01.02".
    const std::size_t start = c2 + 3;
    if (start >= entry.size()) return 0.0f;
    const std::string_view window = entry.substr(start, 6);
    std::size_t n = 0;
    bool point = false, digit = false;
    for (; n < window.size(); ++n) {
        const char c = window[n];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A window without digits, such as ".", gives 0 without calling from_chars.
    if (!digit) return 0.0f;
    double v = 0.0;
    std::from_chars(window.data(), window.data() + n, v);
    return static_cast<float>(v);
}

// Every bound is clamped to [0, n], and a negative ROM start counts as 0. E.g. n = 5, romStart 2
// and flashStart 4 give RAM [0,2), ROM [2,4) and FLASH [4,5); with both at -1, RAM and FLASH are
// empty and the whole list is ROM.
Segments segmentsOf(const core::ProgramState& state) {
    const int n = static_cast<int>(state.g_driverList.size());
    auto clamp = [n](int i) { return std::clamp(i, 0, n); };
    const int rom = state.g_romStart;
    const int flash = state.g_flashStart;
    Segments s;
    s.ram = {0, rom > 0 ? clamp(rom) : 0};
    s.flash = flash >= 0 ? IndexRange{clamp(flash), n} : IndexRange{n, n};
    const int romBegin = clamp(std::max(rom, 0));
    const int romEnd = flash >= 0 ? clamp(flash) : n;
    // The max keeps the ROM range from running backwards when flashStart lies ahead of romStart.
    s.rom = {romBegin, std::max(romBegin, romEnd)};
    return s;
}

bool readDriverList(core::Context& ctx) {
    if (!session::isValidCommander(ctx)) return false;
    std::string reply(kListReplyLen, '\0');
    if (!session::sendCommand(ctx, "DIAG:DRIV:LIST?", 15, kListReplyLen, reply)) return false;
    DriverListParse parsed = parseDriverList(reply);
    // The list and flashStart are replaced before the ok check, so a failed read still leaves the
    // uncut entries and flashStart -1.
    ctx.state.g_driverList = std::move(parsed.entries);
    ctx.state.g_flashStart = parsed.flashStart;
    if (!parsed.ok) return false;  // g_romStart keeps its value; callers stop and read nothing
    ctx.state.g_romStart = parsed.romStart;
    return true;
}

std::string findLoadedDriver(const core::ProgramState& state, std::string_view name, float& revision,
                             std::int16_t& index) {
    index = -1;
    // An empty name would match every entry; it comes only from a malformed cross-reference entry.
    if (name.empty()) return "???";
    // The segments are clamped to the list, so every index read below exists; a nonzero
    // findFromNoCase result counts as a match.
    const Segments s = segmentsOf(state);
    const std::pair<IndexRange, const char*> order[] = {{s.ram, "RAM"}, {s.flash, "FLASH"}, {s.rom, "ROM"}};
    for (const auto& [range, store] : order) {
        for (int i = range.begin; i < range.end; ++i) {
            const std::string& e = state.g_driverList[static_cast<std::size_t>(i)];
            if (findFromNoCase(e, name) != 0) {
                index = static_cast<std::int16_t>(i);
                revision = revisionNumber(e);
                return store;
            }
        }
    }
    return "???";
}

}  // namespace ferrowynd::status
