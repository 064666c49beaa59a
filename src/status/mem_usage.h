// Flash ROM and RAM usage of the command module, shown in the two usage boxes of STEP 1.
#pragma once

#include "core/context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::status {

// A reply buffer read as one integer: the reply (up to its line feed) must start with a number that
// fits 32 bits.
std::optional<std::int32_t> replyInteger(std::string_view buffer);
// A "number,number" reply buffer: the number before the reply's first comma; nullopt when the reply
// holds no comma or the text before it holds no number that fits 32 bits.
std::optional<std::int32_t> replyFirstOfPair(std::string_view buffer);
// " 1048576 /  2097152  bytes"
std::string usageText(long long used, long long total);

// Asks the module for its Flash ROM and RAM figures and writes FlashUsed and RamUsed.
void updateMemUsage(core::Context& ctx);

}  // namespace ferrowynd::status
