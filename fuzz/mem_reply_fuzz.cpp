// Fuzz target: the memory replies of the survey's usage boxes, read by the real exchange into the
// one 40-byte buffer all four queries share (records: the replies to "diag:from:ava?",
// "diag:from:size?", "diag:dram:cre?", "diag:dram:cre? max,max"). A usage text is written only
// from numbers its replies hold, and reads back as those numbers.
#include "core/text_rules.h"
#include "session/session.h"
#include "status/mem_usage.h"
#include "support/fuzz_rig.h"

#include <charconv>

namespace {

using namespace ferrowynd;

// " 12 /  34  bytes" back into its two numbers.
bool readUsage(std::string_view text, long long& used, long long& total) {
    auto number = [](std::string_view& t, long long& v) {
        if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc()) return false;
        t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()));
        return true;
    };
    if (!number(text, used) || text.substr(0, 3) != " / ") return false;
    text.remove_prefix(3);
    return number(text, total) && text == "  bytes";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> records =
        fuzz::splitRecords(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::string_view r : records) {
        std::string buffer(40, ' ');
        session::placeReply(buffer, r);
        const std::optional<std::int32_t> one = status::replyInteger(buffer);
        const std::optional<std::int32_t> pair = status::replyFirstOfPair(buffer);
        if (pair) fuzz::check(upToLineFeed(buffer).find(',') != std::string_view::npos, "a pair holds its comma");
        if (one) fuzz::check(hasLeadingNumber(upToLineFeed(buffer)), "a figure is read only from a number");
    }

    fuzz::Rig rig("", records);
    rig.main.flashUsed.text = "flash before";
    rig.main.ramUsed.text = "ram before";
    if (!session::openInstr(rig.ctx)) fuzz::fail("the session opens");
    status::updateMemUsage(rig.ctx);
    session::closeIo(rig.ctx);
    rig.checkClosed();
    long long used = 0, total = 0;
    if (rig.main.flashUsed.text != "flash before") {
        fuzz::check(readUsage(rig.main.flashUsed.text, used, total), "the Flash text reads back as two numbers");
        fuzz::check(used >= -4294967295LL && used <= 4294967295LL, "Flash used is the difference of two figures");
    }
    if (rig.main.ramUsed.text != "ram before") {
        fuzz::check(rig.main.flashUsed.text != "flash before", "RAM is written only after Flash");
        fuzz::check(readUsage(rig.main.ramUsed.text, used, total), "the RAM text reads back as two numbers");
    }
    return 0;
}
