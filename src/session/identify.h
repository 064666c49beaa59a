// Identification of the command module by "*IDN?": its type number and the Load-switch prompt.
#pragma once

#include "core/context.h"

#include <cstdint>
#include <string_view>

namespace ferrowynd::session {

enum class IdnKind { Model, Loader, Unknown };

struct IdnResult {
    IdnKind kind = IdnKind::Unknown;
    std::int16_t moduleType = 0;  // 6705, 6706, 6626, 6620, 6621; 6706 for Loader; 0 for Unknown
};

// Looks for the known names anywhere in the reply buffer, in their fixed order; the first found decides.
IdnResult classifyIdn(std::string_view buffer);

// Asks "*IDN?" until a known module answers, the user cancels the Load-switch prompt or the exchange
// fails. Sets g_moduleType; g_loaderOn is false on every return.
bool isValidCommander(core::Context& ctx);

}  // namespace ferrowynd::session
