// Sending one listed driver file to the module, piece by piece, with the progress window's labels.
#pragma once

#include "core/context.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowynd::download {

inline constexpr std::size_t kPieceSize = 1024;

// "Have downloaded  <sent> bytes of the  <expected> bytes in the driver."
std::string progressText(std::int64_t sent, std::int64_t expected);

// downloadFile: true when every byte but the file's last has gone out, ending with END.
bool downloadFile(core::Context& ctx, std::string_view line);

}  // namespace ferrowynd::download
