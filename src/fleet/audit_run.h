// The audit of many stations: each surveyed in a context of its own, several at a time, and judged.
#pragma once

#include "core/ports.h"
#include "core/visa_api.h"
#include "fleet/inventory.h"
#include "fleet/station.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::fleet {

// The VISA layer a station is reached through, made by the program (which knows the backends, the
// simulator among them); the pointer keeps alive whatever the layer needs. Null, with why, when it
// cannot be made.
using StationVisa = std::function<std::shared_ptr<visa::VisaApi>(const Station& station, std::string& why)>;

struct AuditSetup {
    StationVisa visa;
    // Made for one thread: the stations take turns with them. A survey never waits on them.
    ui::ClockPort& clock;
    ui::EventPumpPort& pump;
    std::string programDir;  // where dnames.txt is looked up
};

// Surveys the stations, at most jobs at a time; each station's boxes and failed VISA calls become its
// error when it does not get through. finished is called as each station ends, one call at a time.
// The result keeps the inventory's order.
std::vector<StationAudit> auditStations(const std::vector<Station>& stations, int jobs, const AuditSetup& setup,
                                        const std::function<void(const StationAudit&)>& finished);

// Surveys one station and judges it.
StationAudit auditStation(const Station& station, const AuditSetup& setup);

}  // namespace ferrowynd::fleet
