// The fixed help texts of the three steps, shown by the step help window.
#pragma once

#include <string>
#include <string_view>

namespace ferrowynd::app {

// The help window's title for step 1, 2 or 3 ("STEP 1 Help", ...).
std::string_view helpTitle(int step);
// The whole help text of a step: its lines joined by CR LF, no line break at the end.
std::string helpText(int step);

}  // namespace ferrowynd::app
