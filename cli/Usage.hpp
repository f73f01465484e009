#pragma once

#include <string_view>

namespace velbo {

// The 25-line usage text, without a trailing line break.
extern const std::string_view usageText;

} // namespace velbo
