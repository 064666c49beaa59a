// Fuzz target: a whole "Get Driver Status" against a module whose every reply comes from the input
// (see support/fuzz_rig.h; control record: byte 1 bit 0 = a session is already open, bit 1 =
// dnames.txt is missing; the bytes behind it answer the OK/Cancel boxes). It ends; every way out
// restores the pointer and closes the session; nothing is written after a failed write; every
// status row is 60 characters; a usage text is written only whole.
#include "session/session.h"
#include "status/status_rows.h"
#include "status/survey.h"
#include "support/fuzz_rig.h"

#include <algorithm>

namespace {

using namespace ferrowynd;

bool fixedLine(const std::string& line) {
    return line == std::string(61, '-') || line == "    Loaded but non-active drivers shown below" ||
           line == "    No register based instruments found.";
}

bool usageShape(const std::string& text) {
    const std::size_t slash = text.find(" / ");
    return text.size() > 10 && slash != std::string::npos && text.compare(text.size() - 7, 7, "  bytes") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::OperationInput in = fuzz::splitOperationInput(data, size);
    const unsigned flags = in.flags;
    fuzz::Rig rig(in.control, std::move(in.replies));
    if (flags & 2)
        rig.ctx.programDir = "/nonexistent";
    else
        fuzz::loadExampleXref(rig.state);
    if ((flags & 1) && !ferrowynd::session::openInstr(rig.ctx)) fuzz::fail("the session opens");

    status::detectDrivClick(rig.ctx);

    rig.checkClosed();
    fuzz::check(!rig.main.operationRunning, "the operation has ended");
    for (const std::string& line : rig.main.list1.lines)
        fuzz::check(line.size() == status::kRowLen || fixedLine(line), "a status row is always 60 characters");
    for (const std::string* t : {&rig.main.flashUsed.text, &rig.main.ramUsed.text})
        fuzz::check(t->empty() || usageShape(*t), "a usage text is written whole");
    return 0;
}
