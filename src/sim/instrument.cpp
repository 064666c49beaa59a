// The plain instrument: "*IDN?" in any letter case, with or without its line end, gets the scenario's idn.
#include "sim/instrument.h"

#include "sim/command_text.h"

namespace ferrowynd::sim {

Instrument::Instrument(InstrumentConfig config, std::shared_ptr<WaitPort> wait, double timeScale,
                       Transcript* transcript)
    : ReplyDevice(config.address, transcript, std::move(wait), timeScale), config_(std::move(config)) {}

void Instrument::onConnect(bool alone) {
    if (alone) input_.clear();
}

visa::ViStatus Instrument::onWrite(std::string_view bytes, bool end) {
    input_.append(bytes);
    if (end) {
        const std::string_view message = withoutLineEnd(input_);
        bool idn = message.size() == 5;
        for (std::size_t i = 0; idn && i < 5; ++i)
            idn = (message[i] >= 'a' && message[i] <= 'z' ? message[i] - 32 : message[i]) == "*IDN?"[i];
        if (idn)
            reply_ = config_.idn + "\n";
        else
            reply_.reset();
        input_.clear();
    }
    return visa::VI_SUCCESS;
}

}  // namespace ferrowynd::sim
