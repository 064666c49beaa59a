// Fuzz target: the "DIAG:DRIV:LIST?" reply in its 1054-byte buffer. A list that is taken has its
// segments inside it, one after another and covering it; every row the unused drivers make is 60
// characters; a loaded driver is found only in an entry that holds its name.
#include "core/text_rules.h"
#include "session/session.h"
#include "status/driver_list.h"
#include "status/status_rows.h"
#include "support/fuzz_rig.h"

#include <cmath>

namespace {

using namespace ferrowynd;

// Holds a segment to 0 <= begin <= end <= n, the n being the entry count; it is applied to all
// three segments, taken list or not.
void checkRange(const status::IndexRange& r, int n) {
    fuzz::check(r.begin >= 0 && r.begin <= r.end && r.end <= n, "a segment lies inside the list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A zeroed buffer of the reply size, so that any bytes placeReply leaves past the reply are
    // NULs rather than an earlier reply.
    std::string buffer(1054, '\0');
    session::placeReply(buffer, input);
    status::DriverListParse parsed = status::parseDriverList(buffer);
    // Even an empty or refused input must leave at least one entry.
    fuzz::check(!parsed.entries.empty(), "a list has at least one entry");

    // A rig with no scripted replies and the example cross-reference; the status functions below
    // read the list from its state, not from parsed.
    fuzz::Rig rig("", {});
    fuzz::loadExampleXref(rig.state);
    auto& st = rig.state;
    const int n = static_cast<int>(parsed.entries.size());
    st.g_driverList = parsed.entries;
    st.g_flashStart = parsed.flashStart;
    // A refused list keeps whatever start the last one had: any value must still stay inside.
    st.g_romStart = parsed.ok ? parsed.romStart : static_cast<std::int16_t>(size % 7 - 3);
    if (parsed.ok) {
        const std::string& last = parsed.entries.back();
        // Each size test comes before its compare, so that an entry shorter than the suffix is not
        // compared out of range.
        const bool flash = last.size() >= 6 && last.compare(last.size() - 6, 6, ",FLASH") == 0;
        const bool rom = last.size() >= 4 && last.compare(last.size() - 4, 4, ",ROM") == 0;
        fuzz::check(flash || rom, "a taken list ends in its location word");
        fuzz::check(parsed.romStart >= 0 && parsed.romStart < n, "the ROM start is an index of the list");
        fuzz::check(parsed.flashStart == -1 || (parsed.flashStart >= parsed.romStart && parsed.flashStart < n),
                    "the FLASH start is -1 or an index at or after the ROM start");
    }
    // The ranges are derived from g_driverList, g_romStart and g_flashStart; a taken list must
    // split into RAM, ROM and FLASH in that order.
    const status::Segments s = status::segmentsOf(st);
    for (const auto& r : {s.ram, s.rom, s.flash}) checkRange(r, n);
    if (parsed.ok)
        fuzz::check(s.ram.begin == 0 && s.ram.end == s.rom.begin && s.rom.end == s.flash.begin && s.flash.end == n,
                    "the segments of a taken list cover it in order");

    for (int i = 0; i < n; ++i) {
        const std::string& e = st.g_driverList[static_cast<std::size_t>(i)];
        // Every entry is checked, including those of a refused list.
        const float rev = status::revisionNumber(e);
        fuzz::check(std::isfinite(rev) && rev >= 0.0f, "a revision number is finite and not negative");
        const status::DriverEntryFields f = status::splitDriverEntry(e);
        float found = 0.0f;
        std::int16_t index = -1;
        status::findLoadedDriver(st, f.name, found, index);
        // A negative index after the call means not found; a nonzero findFromNoCase means the
        // entry holds the name, letter case aside.
        if (index >= 0)
            fuzz::check(index < n && findFromNoCase(st.g_driverList[static_cast<std::size_t>(index)], f.name) != 0,
                        "a driver is found in an entry that holds its name");
        else if (!f.name.empty() && parsed.ok)
            fuzz::check(false, "every named driver of a taken list is found");
    }

    // Cleared first, so that only this call's lines are counted: three header lines, then rows of
    // kRowLen.
    rig.main.list1.clear();
    status::listInactiveDrivers(rig.ctx, {});
    const auto& lines = rig.main.list1.lines;
    fuzz::check(lines.size() >= 3, "the header of the unused drivers is always listed");
    for (std::size_t i = 3; i < lines.size(); ++i)
        fuzz::check(lines[i].size() == status::kRowLen, "a status row is always 60 characters");
    // For example, a taken list of 5 entries must give 8 lines.
    if (parsed.ok) fuzz::check(lines.size() == 3 + parsed.entries.size(), "every unused driver gets one row");
    return 0;
}
