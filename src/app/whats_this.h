// The context-help topics of the main window, one per topic number.
#pragma once

#include <string_view>

namespace ferrowynd::app {

inline constexpr int kTopicCount = 13;

// The text of topic 1 to 13; empty for any other number.
std::string_view topicText(int topic);

}  // namespace ferrowynd::app
