// One simulated VXI mainframe with its command module, as a device on the virtual bus.
#pragma once

#include "sim/reply_device.h"
#include "sim/scenario.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::sim {

struct StoredDriver {
    std::string name;
    std::string instrument;
    std::string revision;
    long long size = 0;
    std::string entry;  // the text this driver has in the driver list
};

class Mainframe final : public ReplyDevice {
public:
    // wait: the clock of deaf periods and restarts, and the waits of calls that get no answer;
    // timeScale: how much of its length each such wait takes (1: real time).
    Mainframe(MainframeConfig config, std::shared_ptr<WaitPort> wait, double timeScale, Transcript* transcript);
    ~Mainframe() override;

    // The front panel: the Run/Load switch (true = Load) and power.
    void setSwitchLoad(bool load);
    bool switchLoad() const;
    void cyclePower();  // off, then on: a restart

    // Live views for the front panel and tests.
    std::vector<StoredDriver> ramDrivers() const;
    std::vector<StoredDriver> romDrivers() const;
    std::vector<StoredDriver> flashDrivers() const;
    // Flash images received in loader mode, waiting for DIAG:DRIV:INST.
    std::vector<StoredDriver> pendingFlashDrivers() const;
    // What the module last did with driver data or a memory command, in words ("" at first).
    std::string lastNote() const;
    // True while a restart or a deaf fault keeps the module from answering.
    bool deafNow() const;
    std::string driverListReply() const;  // what DIAG:DRIV:LIST? answers now
    // Called (on the thread that changed it) whenever switch, power or stores change.
    void setOnChange(std::function<void()> callback);

private:
    void onConnect(bool alone) override;
    void onClear() override;
    visa::ViStatus onWrite(std::string_view bytes, bool end) override;
    visa::ViStatus readStatus() override;
    bool takeChange() override;
    void afterChange() override;
    void notifyChange();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ferrowynd::sim
