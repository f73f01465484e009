#pragma once

#include <string>
#include <string_view>

namespace velbo {

struct Utf8 {
    static bool valid(std::string_view bytes);
    // Invalid sequences become U+FFFD.
    static std::string repairing(std::string_view bytes);
};

} // namespace velbo
