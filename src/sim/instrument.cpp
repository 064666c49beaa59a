// The plain instrument: "*IDN?" in any letter case, with or without its line end, gets the scenario's idn.
#include "sim/instrument.h"

#include "sim/command_text.h"

namespace ferrowynd::sim {

Instrument::Instrument(InstrumentConfig config, std::shared_ptr<WaitPort> wait, double timeScale,
                       Transcript* transcript)
    : ReplyDevice(config.address, transcript, std::move(wait), timeScale), config_(std::move(config)) {}

namespace {
// "*IDN?" with a line end is all it understands: a longer message need not be kept, and a client that
// sends without END for ever must not grow the server's memory.
constexpr std::size_t kKeptInput = 8;
}  // namespace

void Instrument::onConnect(bool alone) {
    if (alone) clearInput();
}

void Instrument::clearInput() {
    input_.clear();
    inputCut_ = false;
}

visa::ViStatus Instrument::onWrite(std::string_view bytes, bool end) {
    const std::size_t room = kKeptInput - input_.size();
    inputCut_ = inputCut_ || bytes.size() > room;
    input_.append(bytes.substr(0, room));
    if (end) {
        const std::string_view message = withoutLineEnd(input_);
        bool idn = !inputCut_ && message.size() == 5;
        for (std::size_t i = 0; idn && i < 5; ++i)
            idn = (message[i] >= 'a' && message[i] <= 'z' ? message[i] - 32 : message[i]) == "*IDN?"[i];
        if (idn)
            reply_ = config_.idn + "\n";
        else
            reply_.reset();
        clearInput();
    }
    return visa::VI_SUCCESS;
}

}  // namespace ferrowynd::sim
