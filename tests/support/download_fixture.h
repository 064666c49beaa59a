// For the download tests: driver files of exact sizes and the writes a simulated module received.
#pragma once

#include "sim/transcript.h"
#include "support/sim_fixture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::test {

inline constexpr std::string_view kRamHeader = "DIAG:DRIV:LOAD ";
inline constexpr std::string_view kFlashHeader = "DIAG:DRIV:LOAD:FLASH ";

// A well-formed driver file of exactly fileSize bytes: header, "#", count digit, length digits, a
// simulator driver image (name, instrument, revision) filling the block, and one trailing byte.
// Blocks too small for an image hold filler; files too small for any block are plain text.
std::string driverFileBytes(std::size_t fileSize, std::string_view header = kRamHeader,
                            const std::string& name = "DRVT", const std::string& instrument = "INSTT",
                            const std::string& revision = "A.01.00");
// A well-formed file whose block holds filler with imageSize in its bytes 4 to 7.
std::string driverFileWithImageSize(std::uint32_t imageSize, std::size_t blockLength = 64,
                                    std::string_view header = kRamHeader);

// Every write the simulated mainframes received, in order.
std::vector<sim::TranscriptEntry> simWrites(const SimFixture& f);

}  // namespace ferrowynd::test
