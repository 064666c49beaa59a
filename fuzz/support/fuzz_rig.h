// What the fuzz targets share: the input cut into records, never-waiting ports, a device on the
// virtual bus that answers with the fuzzer's bytes, and a whole rig around one operation.
//
// Input of the operation targets: records separated by kRecordSep. The first record is the
// target's own control record; every further one is the module's next reply, in order. A reply
// record that starts with kControl and a letter is not data:
//   T  the read times out          E  the read fails (VI_ERROR_IO) after the bytes behind "E"
//   M  the bytes behind "M" end without END (count reached)
//   W  at a write: that write fails (VI_ERROR_IO); at a read: a time-out
// When the records run out, every read times out.
#pragma once

#include "core/context.h"
#include "core/ports.h"
#include "core/program_state.h"
#include "visa/builtin_visa.h"
#include "visa/virtual_bus.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::fuzz {

inline constexpr char kRecordSep = '\x1e';
inline constexpr char kControl = '\x1d';

// A broken invariant: says which, then aborts so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);
inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

std::vector<std::string_view> splitRecords(std::string_view data);

// The input of an operation target: the flags (the control record's first byte), the rest of the
// control record, and the replies.
struct OperationInput {
    unsigned flags = 0;
    std::string_view control;
    std::vector<std::string_view> replies;
};
OperationInput splitOperationInput(const std::uint8_t* data, std::size_t size);

// Boxes answered from a bit string (one bit per OK/Cancel box, 1 = Cancel; Cancel once the bits run
// out, so that a prompt repeated forever ends); a pump and a clock that never wait.
class QuietPorts final : public ui::MessageBoxPort,
                         public ui::BusyPointerPort,
                         public ui::EventPumpPort,
                         public ui::ClockPort,
                         public ui::FileDialogPort {
public:
    explicit QuietPorts(std::string_view cancelBits) : bits_(cancelBits) {}
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override;
    void push() override { ++busyDepth; }
    void pop() override { --busyDepth; }
    void pumpEvents() override { ++pumps; }
    void waitEvents(double maxSeconds) override { now += maxSeconds > 0 ? maxSeconds : 0.001; }
    double secondsSinceMidnight() override { return now; }
    std::optional<std::string> openFiles(const ui::FileDialogRequest&) override { return std::nullopt; }
    ui::Ports ports() { return ui::Ports{*this, *this, *this, *this, *this}; }

    int busyDepth = 0;
    int boxes = 0;
    int pumps = 0;
    double now = 3600.0;

private:
    std::string_view bits_;
    std::size_t asked_ = 0;
};

class ReplyDevice final : public visa::VirtualDevice {
public:
    explicit ReplyDevice(std::vector<std::string_view> replies) : replies_(replies.begin(), replies.end()) {}
    visa::ViStatus write(std::string_view bytes, const visa::LinkSettings& settings) override;
    ReadResult read(std::size_t count, const visa::LinkSettings& settings) override;

    std::vector<std::string> messages;  // whole messages received (writes up to one with END)
    bool writeFailed = false;
    bool writtenAfterFailure = false;
    std::size_t reads = 0;

private:
    std::deque<std::string_view> replies_;
    std::string partial_;
};

// State, models, quiet ports and the built-in VISA with one reply device at GPIB0::9::0.
struct Rig {
    Rig(std::string_view cancelBits, std::vector<std::string_view> replies);
    // After the operation: the pointer restored and no session left open.
    void checkClosed() const;

    core::ProgramState state;
    QuietPorts quiet;
    ui::MainModel main;
    ui::ProgressModel progress;
    visa::BuiltinVisa visa;
    std::shared_ptr<visa::VirtualBus> bus;
    std::shared_ptr<ReplyDevice> device;
    core::Context ctx;
};

// The cross-reference table of examples/dnames.txt, read once by the program's own reader.
void loadExampleXref(core::ProgramState& state);
std::string examplesDir();
// A private folder for the files a target writes, made on first use and removed with them at exit.
const std::string& scratchDir();

}  // namespace ferrowynd::fuzz
