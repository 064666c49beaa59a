// Fuzz target: dnames.txt, read from a file by the program's own loader. The table never holds more
// than its slots; every entry it holds gives a 60-character status row and a STEP 2 line (or the load
// stops at it with a box); a driver file name of an entry is always found again by its size look-up.
#include "status/status_rows.h"
#include "support/fuzz_rig.h"
#include "xref/xref_file.h"

#include <fstream>

using namespace ferrowynd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = fuzz::scratchDir();
    {
        std::ofstream out(dir + "/dnames.txt", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fuzz::fail("the scratch file can be written");
    }
    fuzz::Rig rig("", {});
    rig.ctx.programDir = dir;
    xref::loadXrefFile(rig.ctx);

    const auto& st = rig.state;
    fuzz::check(st.g_infoTableLen >= 0 && st.g_infoTableLen <= core::kInfoTableSlots, "the table holds its slots");
    const int lines = rig.main.crossRef.count();
    fuzz::check(lines == st.g_infoTableLen || (lines + 1 == st.g_infoTableLen && rig.quiet.boxes > 0),
                "each entry has its STEP 2 line, or the load stops at it with a box");
    for (int i = 0; i < st.g_infoTableLen; ++i) {
        const std::string& e = st.g_infoTable[static_cast<std::size_t>(i)];
        fuzz::check(e.size() <= xref::kRecordLen, "an entry lies inside its record");
        xref::modelCodeOf(e);
        std::string row = status::instrumentRow();
        const std::string name = status::buildMssg(rig.ctx, row, 8 * i, static_cast<std::int16_t>(i), 1);
        fuzz::check(row.size() == status::kRowLen, "a status row is always 60 characters");
        const status::XrefRowFields f = status::splitXrefEntry(e);
        if (f.fileName.empty()) continue;
        std::string theSize;
        fuzz::check(xref::foundFileSize(st, theSize, f.fileName), "an entry's file name is found again");
        std::string driverRow = status::driverRow();
        status::writeField(driverRow, 55, status::padSize(theSize));
        fuzz::check(driverRow.size() == status::kRowLen, "a status row is always 60 characters");
        (void)name;
    }
    return 0;
}
