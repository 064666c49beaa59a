// A GPIB instrument of a scenario that is not a command module: it answers "*IDN?" and nothing else.
#pragma once

#include "sim/reply_device.h"
#include "sim/scenario.h"

#include <memory>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

class Instrument final : public ReplyDevice {
public:
    // config.address in canonical spelling.
    Instrument(InstrumentConfig config, std::shared_ptr<WaitPort> wait, double timeScale, Transcript* transcript);

private:
    void onConnect(bool alone) override;
    void onClear() override { clearInput(); }
    void clearInput();
    visa::ViStatus onWrite(std::string_view bytes, bool end) override;

    InstrumentConfig config_;
    std::string input_;      // the first bytes of the message being received
    bool inputCut_ = false;  // more came than input_ holds
};

}  // namespace ferrowynd::sim
