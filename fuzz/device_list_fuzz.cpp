// Fuzz target: the survey's device replies. The first record is the "VXI:CONF:DLAD?" field of
// logical addresses (512 bytes), the second the "VXI:CONF:DNUM?" count and the rest "VXI:CONF:DLIS?"
// fields, each read into the one 1054-byte buffer the survey reuses. Every row the fields make, with
// the configuration-error and revision cells written into it, stays 60 characters; an address text
// lies inside its field; an error text never carries the reply's line feed or filler.
#include "core/text_rules.h"
#include "session/session.h"
#include "status/driver_list.h"
#include "status/status_rows.h"
#include "status/survey.h"
#include "support/fuzz_rig.h"
#include "xref/xref_file.h"

#include <cmath>

namespace {

using namespace ferrowynd;

void writeCell(std::string& row, const status::CellWrite& cell) {
    fuzz::check(cell.column >= 1 && cell.column <= status::kRowLen, "a cell starts inside the row");
    status::writeField(row, cell.column, cell.text, cell.limit);
    fuzz::check(row.size() == status::kRowLen, "a status row is always 60 characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> records =
        fuzz::splitRecords(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::Rig rig("", {});
    fuzz::loadExampleXref(rig.state);

    std::string addresses(512, '\0');
    session::placeReply(addresses, records[0]);
    std::string field(1054, '\0');
    if (records.size() > 1) session::placeReply(field, records[1]);
    const std::optional<std::int16_t> count = roundToInt16(leadingNumber(field));
    status::AddressWalk walk(addresses);
    const int walks = count ? std::min<int>(*count, 600) : 0;
    for (int i = 0; i < walks; ++i) {
        const std::string_view a = walk.next();
        fuzz::check(a.empty() || (a.data() >= addresses.data() && a.data() + a.size() <= addresses.data() + 512),
                    "an address text lies inside its field");
        fuzz::check(a.find(',') == std::string_view::npos, "an address text holds no comma");
    }

    for (std::size_t r = 2; r < records.size(); ++r) {
        session::placeReply(field, records[r]);
        status::isRegisterBased(field);
        const status::ModelCodeParse parsed = status::parseModelCodeText(field);
        std::string row = status::instrumentRow();
        std::int16_t index = -1;
        if (parsed.status == status::ModelCodeParse::Status::Ok) {
            std::int32_t code = 0;
            const std::int16_t kind = status::classifyModelCode(parsed.code, code);
            if (kind == 0)
                for (int i = 0; i < rig.state.g_infoTableLen; ++i)
                    if (xref::modelCodeOf(rig.state.g_infoTable[static_cast<std::size_t>(i)]) == code) {
                        index = static_cast<std::int16_t>(i);
                        break;
                    }
        }
        status::buildMssg(rig.ctx, row, static_cast<std::int32_t>(r) * 8, index, index >= 0);
        fuzz::check(row.size() == status::kRowLen, "a status row is always 60 characters");
        if (const std::optional<status::ConfigError> e = status::findConfigError(field)) {
            fuzz::check(e->text.size() <= 12, "an error text is at most 12 characters");
            fuzz::check(e->text.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos,
                        "an error text ends at the reply's line feed and the filler");
            writeCell(row, status::configErrorCell(*e));
        } else {
            // A loaded revision read as a driver-list entry's, from the field's own text.
            const float loaded = status::revisionNumber(field);
            const float offered = status::rowXrefRevision(row);
            fuzz::check(std::isfinite(loaded) && std::isfinite(offered), "revisions are finite");
            writeCell(row, status::loadedRevisionCell(field, loaded, offered));
        }
    }
    return 0;
}
