// The VISA find-expression grammar (?, *, [...], [^...]) over resource names.
#pragma once

#include <string_view>

namespace ferrowynd::visa {

// True when the whole resource name matches the expression. Letter case is ignored, as the
// standard ignores it in resource names. An expression with an unclosed '[' matches nothing.
bool findExprMatches(std::string_view expr, std::string_view resource);
// False for an expression that cannot be parsed (an unclosed '[').
bool findExprValid(std::string_view expr);

}  // namespace ferrowynd::visa
