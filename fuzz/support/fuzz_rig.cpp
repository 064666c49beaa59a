// The shared pieces of the fuzz targets.
#include "support/fuzz_rig.h"

#include "xref/xref_file.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ferrowynd::fuzz {

using namespace ferrowynd::visa;

// Prints the broken rule to stderr before aborting, so the reason shows up next to the input that
// the fuzzer keeps.
void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Always returns at least one record. An empty input gives one empty record, and a trailing
// separator gives a trailing empty record: "a\x1eb\x1e" gives "a", "b" and "". The views point
// into data, so data must outlive them.
std::vector<std::string_view> splitRecords(std::string_view data) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t sep = data.find(kRecordSep);
        out.push_back(data.substr(0, sep));
        if (sep == std::string_view::npos) return out;
        data.remove_prefix(sep + 1);
    }
}

// front() cannot fail because splitRecords never returns an empty list. For a control record
// "\x03\x01", flags becomes 3 and control becomes "\x01". An empty control record leaves flags at
// 0.
OperationInput splitOperationInput(const std::uint8_t* data, std::size_t size) {
    OperationInput in;
    in.replies = splitRecords(std::string_view(reinterpret_cast<const char*>(data), size));
    in.control = in.replies.front();
    in.replies.erase(in.replies.begin());
    if (!in.control.empty()) {
        in.flags = static_cast<unsigned char>(in.control.front());
        in.control.remove_prefix(1);
    }
    return in;
}

// A box with only OK consumes no bit. Each OK/Cancel box takes the next bit, lowest bit of each
// byte first. With bits "\x02", the first box reads bit 0 (Ok) and the second reads bit 1
// (Cancel). The ninth box finds bit/8 = 1 ≥ size 1 and gets Cancel.
ui::Answer QuietPorts::show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon) {
    ++boxes;
    // FUZZ_VERBOSE=1 shows the boxes, to see how far an input gets.
    static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "box %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    if (buttons == ui::Buttons::Ok) return ui::Answer::Ok;
    const std::size_t bit = asked_++;
    if (bit / 8 >= bits_.size()) return ui::Answer::Cancel;
    const bool cancel = (static_cast<unsigned char>(bits_[bit / 8]) >> (bit % 8)) & 1;
    return cancel ? ui::Answer::Cancel : ui::Answer::Ok;
}

namespace {

// The letter of a control record, or 0 for a record of reply data.
char controlOf(std::string_view record) { return record.size() >= 2 && record[0] == kControl ? record[1] : 0; }

}  // namespace

// A 'W' record is consumed only here and fails the write without keeping its bytes. Other writes
// gather in partial_ until one carries END, and then the gathered bytes become one message.
ViStatus ReplyDevice::write(std::string_view bytes, const LinkSettings& settings) {
    const bool end = settings.sendEnd;
    // Set before the 'W' test, so a write after a failure counts even if it fails too.
    if (writeFailed) writtenAfterFailure = true;
    if (!replies_.empty() && controlOf(replies_.front()) == 'W') {
        replies_.pop_front();
        writeFailed = true;
        return VI_ERROR_IO;
    }
    partial_ += bytes;
    if (end) {
        // The moved-from string is in an unspecified state, so it is cleared before the next
        // message gathers in it.
        messages.push_back(std::move(partial_));
        partial_.clear();
    }
    return VI_SUCCESS;
}

// Each read consumes one record. 'T', 'W' or any other letter times out. A record holding only
// kControl is shorter than 2 bytes, so it is read as data.
VirtualDevice::ReadResult ReplyDevice::read(std::size_t count, const LinkSettings&) {
    ++reads;
    if (replies_.empty()) return {VI_ERROR_TMO, {}};
    const std::string_view r = replies_.front();
    replies_.pop_front();
    ReadResult out;
    switch (controlOf(r)) {
        case 0: out = {VI_SUCCESS, std::string(r)}; break;
        case 'E': out = {VI_ERROR_IO, std::string(r.substr(2))}; break;
        case 'M': out = {VI_SUCCESS_MAX_CNT, std::string(r.substr(2))}; break;
        default: return {VI_ERROR_TMO, {}};
    }
    // The rest of an over-long record is dropped, not kept for the next read. For count 4 and
    // record "ABCDEF", the read gives "ABCD" with VI_SUCCESS_MAX_CNT. Error statuses are negative,
    // so they are kept.
    if (out.data.size() > count) {
        out.data.resize(count);
        if (out.status >= VI_SUCCESS) out.status = VI_SUCCESS_MAX_CNT;
    }
    return out;
}

// ctx binds references to state, visa, quiet, main and progress. The header declares ctx after all
// of them, so they are already built here.
Rig::Rig(std::string_view cancelBits, std::vector<std::string_view> replies)
    : quiet(cancelBits),
      bus(std::make_shared<VirtualBus>()),
      device(std::make_shared<ReplyDevice>(std::move(replies))),
      ctx{state, visa, quiet.ports(), main, progress, examplesDir(), nullptr} {
    state.loadDefaults();
    // The device answers at this resource, and main.instAddr names the same instrument for the
    // operation under test.
    bus->attach("GPIB0::9::0::INSTR", device);
    visa.addTransport(bus);
    main.instAddr.text = "GPIB0::9::0";
}

// Called after the operation. Each failed check aborts through fail with its own message.
void Rig::checkClosed() const {
    check(quiet.busyDepth == 0, "the pointer is restored on every way out");
    check(state.g_visaId == 0 && state.g_defRM == 0, "the session is closed on every way out");
    check(visa.openSessionCount() == 0, "no VISA session is left open");
    check(!device->writtenAfterFailure, "nothing is written after a failed write");
}

std::string examplesDir() { return FERROWYND_EXAMPLES; }

// Built once. It prefers /dev/shm when that folder is writable. mkdtemp replaces the XXXXXX in
// pattern in place.
const std::string& scratchDir() {
    static const std::string dir = [] {
        std::string pattern =
            (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/ferrowynd_fuzz.XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) fail("a scratch folder can be made");
        return pattern;
    }();
    // The static makes the exit handler register only once. Inside the handler, scratchDir()
    // returns the folder already built.
    static const bool removed = std::atexit([] {
                                    std::error_code ec;
                                    std::filesystem::remove_all(scratchDir(), ec);
                                }) == 0;
    (void)removed;
    return dir;
}

// The program's own loader reads the example file only on the first call, with throwaway ports and
// models. Later calls copy just the table and its length into state. A failed load, or one that
// raised a box, aborts.
void loadExampleXref(core::ProgramState& state) {
    static const core::ProgramState loaded = [] {
        core::ProgramState s;
        QuietPorts quiet("");
        ui::MainModel main;
        ui::ProgressModel progress;
        BuiltinVisa visa;
        core::Context ctx{s, visa, quiet.ports(), main, progress, examplesDir(), nullptr};
        xref::loadXrefFile(ctx);
        check(s.g_infoTableLen > 0 && quiet.boxes == 0, "examples/dnames.txt loads");
        return s;
    }();
    state.g_infoTable = loaded.g_infoTable;
    state.g_infoTableLen = loaded.g_infoTableLen;
}

}  // namespace ferrowynd::fuzz
