// All state of the program: one record, owned by the application and passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/visa_types.h"

namespace ferrowynd::core {

inline constexpr int kInfoTableSlots = 141;

struct ProgramState {
    visa::ViSession g_visaId = 0;
    visa::ViSession g_defRM = 0;
    double g_bootDelay = 40.0;
    std::int16_t g_moduleType = 0;
    bool g_loaderOn = false;
    std::int16_t g_infoTableLen = 0;
    std::array<std::string, kInfoTableSlots> g_infoTable{};
    std::vector<std::string> g_driverList;
    std::int16_t g_romStart = -1;
    std::int16_t g_flashStart = -1;
    // Set but read by nothing; kept so the record is complete.
    std::string g_visaPath = "GPIB0::9::0";
    std::int32_t g_instrHandle = 0;
    bool g_downloading = false;

    // Beyond the design's record: the module's last identification reply up to its line feed, for the
    // console's reports and the audit log.
    std::string moduleIdentity;
    // The figures behind the two usage boxes as the last survey read them; unset when it did not.
    struct Usage {
        std::int64_t used = 0;
        std::int64_t available = 0;
    };
    std::optional<Usage> flashUsage, ramUsage;

    // The defaults the main window sets when it loads.
    void loadDefaults() {
        g_loaderOn = false;
        g_instrHandle = 0;
        g_defRM = 0;
        g_visaPath = "GPIB0::9::0";
        g_infoTableLen = 0;
        g_flashStart = -1;
        g_romStart = -1;
        g_moduleType = 0;
        g_bootDelay = 40.0;
    }
};

}  // namespace ferrowynd::core
