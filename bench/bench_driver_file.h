// Driver files for the benchmarks, made with the simulator's own driver-file maker so that the
// simulated module accepts them.
#pragma once

#include "core/driver_image.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace ferrowynd::bench {

// A well-formed driver file of exactly size bytes (header, block, one trailing byte), made with the
// simulator's own driver-file maker so that the module accepts it.
inline void writeBenchFile(const std::string& path, std::size_t size) {
    core::DriverImageInfo info{"QBENCH", "Q6499A", "A.01.00", 0};
    // The header's length digits depend on the image size: settle the two together.
    std::size_t image = size;
    for (int i = 0; i < 3; ++i) {
        info.size = static_cast<std::uint32_t>(image);
        image = size - 1 - core::driverFileHeader(info, core::DriverStore::Ram).size();
    }
    info.size = static_cast<std::uint32_t>(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    core::writeDriverFile(out, info, core::DriverStore::Ram);
    out.close();
    if (!out || std::filesystem::file_size(path) != size) {
        std::cerr << "cannot write " << path << " of " << size << " bytes\n";
        std::exit(1);
    }
}

}  // namespace ferrowynd::bench
